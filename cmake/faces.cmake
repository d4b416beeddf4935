# The face models, compiled into the executable (see cmake/inference.cmake and models/README.md).
set_property(GLOBAL APPEND PROPERTY ORVANTA_EMBEDDED_MODELS
  face_detection "${PROJECT_SOURCE_DIR}/models/face_detection.onnx"
  face_feature "${PROJECT_SOURCE_DIR}/models/face_feature.onnx")

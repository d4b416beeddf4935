# The built-in classifiers of the image classification, compiled in when their files are there
# (see cmake/inference.cmake): by default models/yolov8n-cls.onnx and models/yolov8s-cls.onnx,
# or the files these two settings name. A build without them still runs user-chosen model files;
# choosing a built-in model then fails the run with a clear error. The development presets
# embed the project's small colour classifier as the first one, so that tests and end-to-end
# runs go through the embedded path; they leave the second one out.
set(ORVANTA_MODEL_YOLOV8N_CLS "${PROJECT_SOURCE_DIR}/models/yolov8n-cls.onnx" CACHE FILEPATH
    "The ONNX file embedded as the built-in classifier yolov8n-cls")
set(ORVANTA_MODEL_YOLOV8S_CLS "${PROJECT_SOURCE_DIR}/models/yolov8s-cls.onnx" CACHE FILEPATH
    "The ONNX file embedded as the built-in classifier yolov8s-cls")
set_property(GLOBAL APPEND PROPERTY ORVANTA_EMBEDDED_MODELS yolov8n-cls "${ORVANTA_MODEL_YOLOV8N_CLS}")
set_property(GLOBAL APPEND PROPERTY ORVANTA_EMBEDDED_MODELS yolov8s-cls "${ORVANTA_MODEL_YOLOV8S_CLS}")

# The classification benchmark reads the project's test models.
function(orvanta_classify_bench_sources)
  if(TARGET classify_bench)
    target_compile_definitions(classify_bench PRIVATE ORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
cmake_language(DEFER CALL orvanta_classify_bench_sources)

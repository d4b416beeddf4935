# libFuzzer targets over the EXIF codec, the JPEG segment walks and the image opener's own
# readers (tests/fuzz/*_fuzz.cpp).
# Built only with -DORVANTA_BUILD_FUZZ=ON and clang, in a build folder of their own
# (tools/test.d/fuzz.sh, make fuzz). The codec sources are compiled into each target directly,
# with the fuzzer's instrumentation.
if(ORVANTA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANTA_BUILD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(ORVANTA_FUZZ_CODEC
    ${PROJECT_SOURCE_DIR}/src/metadata/exif_reader.cpp
    ${PROJECT_SOURCE_DIR}/src/metadata/exif_writer.cpp
    ${PROJECT_SOURCE_DIR}/src/metadata/jpeg_segments.cpp
    ${PROJECT_SOURCE_DIR}/src/util/paths.cpp
    ${PROJECT_SOURCE_DIR}/src/image_util/formats.cpp
    ${PROJECT_SOURCE_DIR}/src/image_util/jpeg_codec.cpp
    ${PROJECT_SOURCE_DIR}/src/image_util/resample.cpp)
  find_package(JPEG REQUIRED)
  file(GLOB ORVANTA_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src IN LISTS ORVANTA_FUZZ_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${ORVANTA_FUZZ_CODEC})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${ORVANTA_WARNINGS} -g -O1 -fno-omit-frame-pointer
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt JPEG::JPEG)
  endforeach()
endif()

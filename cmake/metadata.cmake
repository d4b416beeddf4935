# Photo metadata: the tests build small real JPEGs with libjpeg-turbo.
find_package(JPEG REQUIRED)
target_link_libraries(orvanta_core PUBLIC JPEG::JPEG)

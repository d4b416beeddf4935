# The image opener: libjpeg-turbo for JPEG (linked by metadata.cmake) and libvips 8.14 for the
# other formats, its loaders called by name.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips>=8.14)
target_link_libraries(orvanta_core PUBLIC PkgConfig::VIPS)

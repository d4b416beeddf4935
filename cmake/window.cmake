# The window: the embedded front end (a brotli asset table generated at build time) and the
# GTK/WebKitGTK shell linked into the application.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(orvanta_core PUBLIC PkgConfig::BROTLIDEC)
if(ORVANTA_SANITIZE)
  # JavaScriptCore releases its own shared_ptr objects through the copy of that code the
  # executable exports; the vptr check cannot see the library's type information and reports
  # every such call. The other checks stay on.
  target_compile_options(orvanta_core PUBLIC -fno-sanitize=vptr)
endif()
# The end-to-end tests drive a long job of their own; release builds do not have it.
target_compile_definitions(orvanta_core PRIVATE $<$<CONFIG:Debug>:ORVANTA_TEST_COMMANDS>)

# The front end's build output when there is one, else our placeholder page.
set(ORVANTA_WEB_DIST "" CACHE PATH "A built front end to embed (default: web/dist, else web/placeholder)")
if(ORVANTA_WEB_DIST)
  set(ORVANTA_ASSET_DIR ${ORVANTA_WEB_DIST})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/web/dist/index.html)
  set(ORVANTA_ASSET_DIR ${PROJECT_SOURCE_DIR}/web/dist)
else()
  set(ORVANTA_ASSET_DIR ${PROJECT_SOURCE_DIR}/web/placeholder)
endif()
message(STATUS "Embedded front end: ${ORVANTA_ASSET_DIR}")
file(GLOB_RECURSE ORVANTA_ASSET_FILES CONFIGURE_DEPENDS ${ORVANTA_ASSET_DIR}/*)

# The generator shares only the content-type table (and its extension rule) with the core.
add_executable(orvanta_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp
                                    ${PROJECT_SOURCE_DIR}/src/app/mime.cpp
                                    ${PROJECT_SOURCE_DIR}/src/util/paths.cpp)
target_include_directories(orvanta_embed_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(orvanta_embed_assets PRIVATE ${ORVANTA_WARNINGS})
target_link_libraries(orvanta_embed_assets PRIVATE PkgConfig::BROTLIENC)

set(ORVANTA_ASSET_CPP ${PROJECT_BINARY_DIR}/gen/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${ORVANTA_ASSET_CPP}
  COMMAND orvanta_embed_assets ${ORVANTA_ASSET_DIR} ${ORVANTA_ASSET_CPP}
  DEPENDS orvanta_embed_assets ${ORVANTA_ASSET_FILES}
  COMMENT "Embedding the front end from ${ORVANTA_ASSET_DIR}"
  VERBATIM)
add_library(orvanta_assets STATIC ${ORVANTA_ASSET_CPP})
target_include_directories(orvanta_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
# Start-up in the core refers to the table, so everything that links the core gets it.
target_link_libraries(orvanta_core PUBLIC orvanta_assets)

function(orvanta_configure_app target)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  target_link_libraries(${target} PRIVATE PkgConfig::GTK3 PkgConfig::WEBKITGTK
                                          PkgConfig::APPINDICATOR)
  # The tray library's headers use deprecated GLib declarations.
  target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
endfunction()

# The asset tests build their own small tables with the encoder. The test target is defined
# after the modules, so the link is added once the directory is processed.
cmake_language(DEFER CALL target_link_libraries orvanta_tests PRIVATE PkgConfig::BROTLIENC)

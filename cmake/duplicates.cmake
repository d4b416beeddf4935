# The trash probe: runs one removal command with the environment it is given, so that the tests
# can send files to the trash of a private HOME and XDG_DATA_HOME (GLib reads both once per
# process, before the test could set them).
add_executable(orvanta_trash_probe ${PROJECT_SOURCE_DIR}/tests/duplicates/trash_probe.cpp)
target_include_directories(orvanta_trash_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(orvanta_trash_probe PRIVATE ${ORVANTA_WARNINGS})
target_link_libraries(orvanta_trash_probe PRIVATE orvanta_core)
cmake_language(DEFER CALL add_dependencies orvanta_tests orvanta_trash_probe)

# The share program: built beside the executable, where the application looks for it (never
# through PATH). It links the core for the share root and its command-line rules.
add_executable(orvanta-net ${PROJECT_SOURCE_DIR}/tools/orvanta-net/main.cpp)
target_compile_options(orvanta-net PRIVATE ${ORVANTA_WARNINGS})
target_link_libraries(orvanta-net PRIVATE orvanta_core)
# The tests run the real program for its listing.
cmake_language(DEFER CALL add_dependencies orvanta_tests orvanta-net)

# Against a real SMB server on the loopback interface of a private network namespace.
add_test(NAME smb_integration
  COMMAND ${PROJECT_SOURCE_DIR}/tests/smb/with_samba.sh $<TARGET_FILE:orvanta_tests> --gtest_filter=SmbLive.*)
set_tests_properties(smb_integration PROPERTIES LABELS smb-integration TIMEOUT 300)

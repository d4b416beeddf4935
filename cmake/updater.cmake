# The updater: libcurl for HTTPS (the OpenSSL flavour, so TLS and the signature check share
# one library); the tests serve updates with cpp-httplib over a certificate they make.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
target_link_libraries(orvanta_core PUBLIC PkgConfig::CURL)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
cmake_language(DEFER CALL target_link_libraries orvanta_tests PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL)

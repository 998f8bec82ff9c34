# HTTP downloads (libcurl) and the ZIP reader's codecs.
pkg_check_modules(CURL_CORE REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ZLIB_CORE REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LZMA_CORE REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD_CORE REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SODIUM_CORE REQUIRED IMPORTED_TARGET libsodium)
find_package(BZip2 REQUIRED)
target_link_libraries(quillmarsh_core PUBLIC
  PkgConfig::CURL_CORE PkgConfig::ZLIB_CORE PkgConfig::LZMA_CORE PkgConfig::ZSTD_CORE PkgConfig::SODIUM_CORE BZip2::BZip2)

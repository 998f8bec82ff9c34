# The PNG optimiser: zlib inflate for reading, libdeflate for compression and CRC-32.
pkg_check_modules(PNG_OPT REQUIRED IMPORTED_TARGET libdeflate zlib)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::PNG_OPT)

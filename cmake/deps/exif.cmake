# EXIF tags of image files (libexiv2).
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::EXIV2)

# Name tables of the user's font files (FreeType).
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::FREETYPE)

# SVG rendering (librsvg on cairo), its text filter (libxml2); libpng reads PNG files in the tests.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo libxml-2.0 libpng)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::RSVG)

# Raster loading (libvips, and libjpeg for a second look at JPEG scans), curve fitting (libpotrace) and the runtime
# library of background removal, opened with dlopen.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
find_library(POTRACE_LIBRARY potrace REQUIRED)
find_path(POTRACE_INCLUDE_DIR potracelib.h REQUIRED)
target_include_directories(quillmarsh_core PUBLIC ${POTRACE_INCLUDE_DIR})
find_package(JPEG REQUIRED)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::VIPS JPEG::JPEG ${POTRACE_LIBRARY} ${CMAKE_DL_LIBS})

# Where scripts/setup installs the ONNX Runtime package; QUILLMARSH_ONNXRUNTIME_LIB
# in the environment overrides it.
set(QUILLMARSH_ONNXRUNTIME_LIB
  "${CMAKE_SOURCE_DIR}/third_party/onnxruntime/node_modules/onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.18.0"
  CACHE FILEPATH "ONNX Runtime 1.18 shared library")
target_compile_definitions(quillmarsh_core PUBLIC QUILLMARSH_ONNXRUNTIME_LIB="${QUILLMARSH_ONNXRUNTIME_LIB}")

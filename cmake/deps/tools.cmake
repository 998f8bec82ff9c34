# The release server's default address, for the tool installs of the core.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/release_server.cpp
  TARGET_DIRECTORY quillmarsh_core
  PROPERTIES COMPILE_DEFINITIONS "QUILLMARSH_RELEASE_SERVER=\"${QUILLMARSH_RELEASE_SERVER}\"")

# Checks that every #include in src/ points down the layers (or stays in its
# own layer). Run: cmake -DSRC=<repo>/src -P tests/layers.cmake
#
# Layers, lowest first; the first pattern that matches a path decides.
set(LAYERS
  "0 ^errors\\.h$ ^thelib/(result|os_error|unique_fd)\\.h$"
  "1 ^thelib/platform/"
  "2 ^thelib/"
  "3 ^app/(package|resource|release|release_server)\\. ^config/"
  "4 ^commands/"
  "5 ^functions/"
  "6 ^app/"
  "7 ^shell/"
  "8 ^main/")

function(layer_of path out)
  foreach(row ${LAYERS})
    separate_arguments(parts UNIX_COMMAND "${row}")
    list(POP_FRONT parts rank)
    foreach(pattern ${parts})
      if(path MATCHES "${pattern}")
        set(${out} ${rank} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(bad "")
foreach(file ${files})
  layer_of(${file} own)
  if(own STREQUAL "")
    string(APPEND bad "\n  ${file}: in no layer")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^#include \"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
    if(NOT EXISTS ${SRC}/${target})
      continue()  # generated or outside src/
    endif()
    layer_of(${target} theirs)
    if(theirs GREATER own)
      string(APPEND bad "\n  ${file} (layer ${own}) includes ${target} (layer ${theirs})")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes that point up:${bad}")
endif()
list(LENGTH files n)
message(STATUS "${n} files, every include points down")

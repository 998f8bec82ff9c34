# -DQUILLMARSH_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer for
# everything built on the core (the fuzz run's build, tests/CMakeLists.txt).
option(QUILLMARSH_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUILLMARSH_SANITIZE)
  target_compile_options(quillmarsh_core PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(quillmarsh_core PUBLIC -fsanitize=address,undefined)
endif()

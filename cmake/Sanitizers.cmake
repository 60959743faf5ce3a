# -DTARNWELL_SANITIZE=address,undefined or =thread instruments everything built here.
if(TARNWELL_SANITIZE)
  add_compile_options(-fsanitize=${TARNWELL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARNWELL_SANITIZE})
  # GCC warns that ThreadSanitizer does not model the fences inside Asio's headers; that is a
  # note about the tool's coverage, not about our code, and must not fail a -Werror build.
  if(TARNWELL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
endif()
# Fuzz builds: coverage instrumentation for libFuzzer in every target, not only the fuzzers.
if(TARNWELL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

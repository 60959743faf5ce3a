# -DTARNWELL_SANITIZE=address,undefined or =thread instruments everything built here.
if(TARNWELL_SANITIZE)
  add_compile_options(-fsanitize=${TARNWELL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARNWELL_SANITIZE})
endif()
# Fuzz builds: coverage instrumentation for libFuzzer in every target, not only the fuzzers.
if(TARNWELL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

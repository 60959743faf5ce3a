# One interface target carrying the project's warning flags; every project target links it.
add_library(tarnwell_warnings INTERFACE)
target_compile_options(tarnwell_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(TARNWELL_WERROR)
  target_compile_options(tarnwell_warnings INTERFACE -Werror)
endif()

# GCC 12 reports every Asio coroutine frame as freed by a "mismatched" operator delete (a false
# positive fixed in GCC 13); the warning fires in each function that is a coroutine, so it is
# switched off for that compiler rather than suppressed file by file.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tarnwell_warnings INTERFACE -Wno-mismatched-new-delete)
endif()

# One interface target carrying the project's warning flags; every project target links it.
add_library(tarnwell_warnings INTERFACE)
target_compile_options(tarnwell_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(TARNWELL_WERROR)
  target_compile_options(tarnwell_warnings INTERFACE -Werror)
endif()

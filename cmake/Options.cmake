# Build switches and language settings shared by every target.
option(TARNWELL_BUILD_TESTS "Build the GoogleTest suites" ON)
option(TARNWELL_BUILD_BENCH "Build the benchmarks in bench/" OFF)
option(TARNWELL_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
option(TARNWELL_WERROR "Treat compiler warnings as errors" OFF)
set(TARNWELL_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# tarnwell_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|e2e])
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(tarnwell_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARNWELL_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock tarnwell_warnings)
  # The folder (core, openrpc, mivo_proc_sdk, ...) is a label too, so one area can run alone.
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS};${area}" TIMEOUT 120)
endfunction()

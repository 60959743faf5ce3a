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
  # The folder (core, openrpc, mivo_proc_sdk, ...) labels every test in it, so one area can run
  # alone. It is a directory label because a list in the discovered tests' PROPERTIES loses its
  # separators on the way through test discovery.
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  get_property(directory_labels DIRECTORY PROPERTY LABELS)
  if(NOT area IN_LIST directory_labels)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${area})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABELS} TIMEOUT 120)
endfunction()

# tugline_test(<name> SOURCES <files...> LIBS <libraries...>)
# One GoogleTest executable whose cases CTest runs one by one.
function(tugline_test name)
  cmake_parse_arguments(TEST "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  target_link_libraries(${name} PRIVATE ${TEST_LIBS} tugline_testing tugline_testing_compare
                        tugline_warnings GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Tests run the binary that TUGLINE_BINARY names: building a test brings
  # it up to date too, so ctest never runs a stale one.
  add_dependencies(${name} tugline)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TUGLINE_BINARY=$<TARGET_FILE:tugline>")
endfunction()

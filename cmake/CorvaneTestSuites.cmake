# Test registration: one CTest test per GoogleTest suite of a test program.
#
# corvane_test_suites(<program> WORKING_DIRECTORY <dir> TIMEOUT <seconds>)
#   registers <program>'s suites with CTest, each as a test named
#   <layer>/<suite> (the program's name without "_tests") that runs the program once with --gtest_filter=<suite>.*: the
#   cases of a suite share one process (a server that a suite or a global
#   environment starts comes up once for all of them), and GoogleTest's
#   per-case lines in the output name the case that failed. The suites are
#   read from the program (--gtest_list_tests) when ctest starts and the
#   program is newer than the last reading, so new test files and cases
#   need nothing but a rebuild.
#
#   A suite of more than CORVANE_CASES_PER_TEST cases is split into parts
#   named <layer>/<suite>#<n>, each running an even share of its cases, so that no
#   single process holds the run up on a machine with few cores.
#
#   Every test has the labels <program> and the suite name: `ctest -R Suite`
#   and `ctest -L Suite` run one suite (all its parts), `ctest -L
#   <program>` one program.

set(CORVANE_CASES_PER_TEST 10)

function(corvane_test_suites prog)
  cmake_parse_arguments(S "" "WORKING_DIRECTORY;TIMEOUT" "" ${ARGN})
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(_tests "${_dir}/${prog}_suites.cmake")
  set(_include "${_dir}/${prog}_suites_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(_program \"$<TARGET_FILE:${prog}>\")
if(NOT EXISTS \"${_tests}\" OR _program IS_NEWER_THAN \"${_tests}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    -D \"PROGRAM=\${_program}\"
    -D \"PROGRAM_NAME=${prog}\"
    -D \"OUTPUT=${_tests}\"
    -D \"WORKING_DIRECTORY=${S_WORKING_DIRECTORY}\"
    -D \"TIMEOUT=${S_TIMEOUT}\"
    -D \"CASES_PER_TEST=${CORVANE_CASES_PER_TEST}\"
    -P \"${PROJECT_SOURCE_DIR}/cmake/CorvaneListSuites.cmake\"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR \"listing the suites of ${prog} failed\")
  endif()
endif()
include(\"${_tests}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

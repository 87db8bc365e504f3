# Test registration: one CTest test per GoogleTest suite of a test program.
#
# corvane_test_suites(<program> WORKING_DIRECTORY <dir> TIMEOUT <seconds>
#                     [TMPDIR <folder>] [PACK | WHOLE])
#   registers <program>'s suites with CTest, each as a test named
#   <layer>/<suite> (the program's name without "_tests") that runs the program once with --gtest_filter=<suite>.*: the
#   cases of a suite share one process (a server that a suite or a global
#   environment starts comes up once for all of them), and GoogleTest's
#   per-case lines in the output name the case that failed. The suites are
#   read from the program (--gtest_list_tests) when ctest starts and the
#   program (or the settings of this registration, or the script that
#   reads them) is newer than the last reading, so new test files and cases
#   need nothing but a rebuild.
#
#   A suite of more than CORVANE_CASES_PER_TEST cases is split into parts
#   named <layer>/<suite>#<n>, each running an even share of its cases, so that no
#   single process holds the run up on a machine with few cores. The cases
#   of a value-parameterised suite are grouped by their parameter, so that a
#   part starts the server of one back end, not of all of them.
#
#   With WHOLE, no suite is split: for programs whose suites each start
#   service processes and their peers once per process (seconds each), so
#   that a part would start them all again for a share of the cases.
#
#   With PACK, suites of at most CORVANE_CASES_PER_TEST cases that follow
#   one another share one test and process, up to CORVANE_CASES_PER_PACK
#   cases, named <layer>/<suite>+<suite>+...: each start of a sanitizer
#   test program costs a few tenths of a second, which hundreds of small
#   suites add up to minutes on a machine with two cores. `ctest -R Suite`
#   still finds the test of a suite, and its per-case lines name a case
#   that failed.
#
#   The suites listed in CORVANE_TEST_COSTS with their running times start
#   first, the longest first (see CorvaneListSuites.cmake).
#
#   The tests of the suites listed in CORVANE_TEST_WAITS, which spend most
#   of their time waiting, run up to CORVANE_SIDE_BY_SIDE at a time in one
#   CTest test named <layer>/<test>,<test>,... (each still its own process,
#   its output printed under its name).
#
#   Every test runs with TMPDIR set to <folder> when one is given.
#
#   Every test has the labels <program> and the suite name: `ctest -R Suite`
#   and `ctest -L Suite` run one suite (all its parts), `ctest -L
#   <program>` one program.

set(CORVANE_CASES_PER_TEST 10)
# The running times of the suites that take seconds, measured on two cores
# in the sanitizer build: "<layer>/<suite> <whole seconds>" lines.
set(CORVANE_TEST_COSTS "${PROJECT_SOURCE_DIR}/cmake/test-costs.txt")
set(CORVANE_CASES_PER_PACK 24)
# The suites that mostly wait, and how many of their tests one CTest test
# runs side by side (cmake/side-by-side.sh).
set(CORVANE_TEST_WAITS "${PROJECT_SOURCE_DIR}/cmake/test-waits.txt")
set(CORVANE_SIDE_BY_SIDE 3)

# The tests make their files in temporary folders (TMPDIR): on a memory file
# system where the machine has a writable one, since the tests save settings,
# queues and databases thousands of times, and each save's fsync waits for
# the disk, for long when other builds keep it busy. The code is the same;
# only a power loss, which no test makes, would tell the two apart. Empty:
# the system's temporary folder.
if(NOT DEFINED CORVANE_TEST_TMPDIR)
  set(_tmp "")
  if(IS_DIRECTORY /dev/shm)
    execute_process(COMMAND test -w /dev/shm RESULT_VARIABLE _writable)
    if(_writable EQUAL 0)
      set(_tmp /dev/shm)
    endif()
  endif()
  set(CORVANE_TEST_TMPDIR "${_tmp}" CACHE PATH
    "Temporary folder of the tests (empty: the system's)")
endif()

function(corvane_test_suites prog)
  cmake_parse_arguments(S "PACK;WHOLE" "WORKING_DIRECTORY;TIMEOUT;TMPDIR" "" ${ARGN})
  set(_pack_cases 0)
  if(S_PACK)
    set(_pack_cases ${CORVANE_CASES_PER_PACK})
  endif()
  set(_cases_per_test ${CORVANE_CASES_PER_TEST})
  if(S_WHOLE)
    set(_cases_per_test 0)
  endif()
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(_tests "${_dir}/${prog}_suites.cmake")
  set(_include "${_dir}/${prog}_suites_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(_program \"$<TARGET_FILE:${prog}>\")
if(NOT EXISTS \"${_tests}\" OR \"\${_program}\" IS_NEWER_THAN \"${_tests}\"
   OR \"${_include}\" IS_NEWER_THAN \"${_tests}\"
   OR \"${PROJECT_SOURCE_DIR}/cmake/CorvaneListSuites.cmake\" IS_NEWER_THAN \"${_tests}\"
   OR \"${CORVANE_TEST_COSTS}\" IS_NEWER_THAN \"${_tests}\"
   OR \"${CORVANE_TEST_WAITS}\" IS_NEWER_THAN \"${_tests}\"
   OR \"${PROJECT_SOURCE_DIR}/cmake/side-by-side.sh\" IS_NEWER_THAN \"${_tests}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    -D \"PROGRAM=\${_program}\"
    -D \"PROGRAM_NAME=${prog}\"
    -D \"OUTPUT=${_tests}\"
    -D \"WORKING_DIRECTORY=${S_WORKING_DIRECTORY}\"
    -D \"TIMEOUT=${S_TIMEOUT}\"
    -D \"CASES_PER_TEST=${_cases_per_test}\"
    -D \"CASES_PER_PACK=${_pack_cases}\"
    -D \"TEST_TMPDIR=${S_TMPDIR}\"
    -D \"COSTS=${CORVANE_TEST_COSTS}\"
    -D \"WAITS=${CORVANE_TEST_WAITS}\"
    -D \"SIDE_BY_SIDE=${CORVANE_SIDE_BY_SIDE}\"
    -D \"RUNNER=${PROJECT_SOURCE_DIR}/cmake/side-by-side.sh\"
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

# Run by ctest (cmake -P) through corvane_test_suites(): reads the suites
# and cases of PROGRAM with --gtest_list_tests and writes to OUTPUT the
# add_test() calls of its CTest tests, one per suite, or per part of a
# suite of more than CASES_PER_TEST cases; with CASES_PER_PACK above 0,
# one per pack of small suites that follow one another, up to that many
# cases.
#
# Input: PROGRAM, PROGRAM_NAME, OUTPUT, WORKING_DIRECTORY, TIMEOUT,
# CASES_PER_TEST (0: no suite is split, nor packed), CASES_PER_PACK (0: no
# packs), TEST_TMPDIR (the tests' TMPDIR; empty: left as it is), COSTS (the
# file of the suites' running times, cmake/test-costs.txt; empty: none).

cmake_policy(VERSION 3.20)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# The comments after a parameterised name ("  # GetParam() = ...") hold
# any text; without them every line is a name: "Suite." or "  Case".
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)$")
    set(case "${CMAKE_MATCH_1}")
    if(suite AND NOT case MATCHES "^DISABLED_")
      list(APPEND "cases_${suite}" "${case}")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    # A suite whose own name (after a prefix of a parameterised suite) is
    # DISABLED_ does not run.
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set("cases_${suite}" "")
    endif()
  endif()
endforeach()

# Tests are named <layer>/<suite>: two programs may hold suites of one name.
string(REGEX REPLACE "_tests$" "" layer "${PROGRAM_NAME}")
set(out "# Generated from ${PROGRAM_NAME} --gtest_list_tests.\n")

# The order in which ctest starts the tests: the costliest first, so that
# on a machine with few cores a long test does not start last while the
# other cores have nothing left to run. A clean clone has no timings of its
# own, so the suites that take seconds have their running times in COSTS
# ("<layer>/<suite> <whole seconds>" lines); a test of such suites gets their
# times as its COST (a part of a suite its share). ctest prefers a COST to
# the timings of its earlier runs, so every other test has none: those run
# after the listed ones, ordered by what ctest measured before.
if(COSTS AND EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines REGEX "^${layer}/[^ ]+ +[0-9]+$")
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^${layer}/([^ ]+) +([0-9]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set("seconds_${key}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
# Sets <var> to the listed time of Suite, in tenths of a second, divided by
# Parts; to nothing when the suite is not listed.
function(suite_cost var suite parts)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  set(result "")
  if(DEFINED "seconds_${key}")
    math(EXPR result "${seconds_${key}} * 10 / ${parts}")
  endif()
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

set(environment "")
if(TEST_TMPDIR)
  set(environment " ENVIRONMENT [==[TMPDIR=${TEST_TMPDIR}]==]")
endif()
# Tenths: the test's cost in tenths of a second; empty: no COST.
macro(add_one name filter tenths labels)
  set(cost "")
  if(NOT "${tenths}" STREQUAL "")
    math(EXPR whole "${tenths} / 10")
    math(EXPR tenth "${tenths} % 10")
    set(cost " COST ${whole}.${tenth}")
  endif()
  string(APPEND out
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " TIMEOUT ${TIMEOUT}${cost} LABELS [==[${PROGRAM_NAME};${labels}]==]${environment})\n")
endmacro()

if(NOT CASES_PER_PACK)
  set(CASES_PER_PACK 0)
endif()
# The pack being filled: its suites and their number of cases.
set(pack_suites "")
set(pack_count 0)
macro(flush_pack)
  if(pack_suites)
    list(JOIN pack_suites "+" pack_name)
    set(pack_filter "")
    foreach(s IN LISTS pack_suites)
      list(APPEND pack_filter "${s}.*")
    endforeach()
    list(JOIN pack_filter ":" pack_filter)
    set(pack_cost "")
    foreach(s IN LISTS pack_suites)
      suite_cost(c "${s}" 1)
      if(NOT "${c}" STREQUAL "")
        if("${pack_cost}" STREQUAL "")
          set(pack_cost 0)
        endif()
        math(EXPR pack_cost "${pack_cost} + ${c}")
      endif()
    endforeach()
    add_one("${layer}/${pack_name}" "${pack_filter}" "${pack_cost}" "${pack_suites}")
  endif()
  set(pack_suites "")
  set(pack_count 0)
endmacro()

foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  if(count EQUAL 0)
    continue()
  endif()
  if(count LESS_EQUAL CASES_PER_TEST AND CASES_PER_PACK GREATER 0)
    math(EXPR with "${pack_count} + ${count}")
    if(with GREATER CASES_PER_PACK)
      flush_pack()
    endif()
    list(APPEND pack_suites "${suite}")
    math(EXPR pack_count "${pack_count} + ${count}")
    continue()
  endif()
  if(count LESS_EQUAL CASES_PER_TEST OR CASES_PER_TEST EQUAL 0)
    suite_cost(c "${suite}" 1)
    add_one("${layer}/${suite}" "${suite}.*" "${c}" "${suite}")
    continue()
  endif()
  math(EXPR parts "(${count} + ${CASES_PER_TEST} - 1) / ${CASES_PER_TEST}")
  math(EXPR last "${parts} - 1")
  foreach(p RANGE ${last})
    set("part_${p}" "")
  endforeach()
  # The cases of a value-parameterised suite ("Case/Param") are grouped by
  # their parameter and cut into runs that follow one another, so that a
  # part meets as few parameters as it can: a parameter is often a server
  # (a database back end, say) that each process starts for itself.
  set(params "")
  foreach(case IN LISTS "cases_${suite}")
    if(NOT case MATCHES "/([^/]+)$")
      set(params "")
      break()
    endif()
    string(MAKE_C_IDENTIFIER "p_${CMAKE_MATCH_1}" param)
    if(NOT param IN_LIST params)
      list(APPEND params "${param}")
      set("by_${param}" "")
    endif()
    list(APPEND "by_${param}" "${case}")
  endforeach()
  if(params)
    set(ordered "")
    foreach(param IN LISTS params)
      list(APPEND ordered ${by_${param}})
    endforeach()
    set(i 0)
    foreach(case IN LISTS ordered)
      math(EXPR p "${i} * ${parts} / ${count}")
      list(APPEND "part_${p}" "${suite}.${case}")
      math(EXPR i "${i} + 1")
    endforeach()
  else()
    # Round robin, so that slow cases written side by side spread over
    # the parts.
    set(i 0)
    foreach(case IN LISTS "cases_${suite}")
      math(EXPR p "${i} % ${parts}")
      list(APPEND "part_${p}" "${suite}.${case}")
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
  foreach(p RANGE ${last})
    list(JOIN "part_${p}" ":" filter)
    math(EXPR n "${p} + 1")
    suite_cost(c "${suite}" ${parts})
    add_one("${layer}/${suite}#${n}" "${filter}" "${c}" "${suite}")
  endforeach()
endforeach()
flush_pack()

file(WRITE "${OUTPUT}" "${out}")

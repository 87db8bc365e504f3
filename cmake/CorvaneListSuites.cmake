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
# file of the suites' running times, cmake/test-costs.txt; empty: none),
# WAITS (the file of the suites that mostly wait, cmake/test-waits.txt;
# empty: none), SIDE_BY_SIDE (at most that many of their tests share one
# CTest test, run side by side; 0 or 1: none) and RUNNER (the script that
# runs them, cmake/side-by-side.sh).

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

# The suites that spend most of their running time waiting (a service's
# answer, a timer, a peer) rather than computing: "<layer>/<suite>" lines.
# Their tests (a suite, a part of one, or a pack holding one) are not
# started one by one but up to SIDE_BY_SIDE of them together in one CTest
# test, named <layer>/<test>,<test>,..., each its own process as before
# (side-by-side.sh): on a machine with two cores a waiting test then
# overlaps the waiting of others instead of holding one of the two slots.
set(waiting_suites "")
if(WAITS AND EXISTS "${WAITS}" AND SIDE_BY_SIDE GREATER 1)
  file(STRINGS "${WAITS}" wait_lines REGEX "^${layer}/[^ ]+ *$")
  foreach(line IN LISTS wait_lines)
    if(line MATCHES "^${layer}/([^ ]+)")
      list(APPEND waiting_suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
# The tests kept for running side by side: name, filter, cost, labels.
set(side_names "")
set(side_filters "")
set(side_costs "")
set(side_labels "")

set(environment "")
if(TEST_TMPDIR)
  set(environment " ENVIRONMENT [==[TMPDIR=${TEST_TMPDIR}]==]")
endif()
# Tenths: the test's cost in tenths of a second; empty: no COST.
macro(add_one name filter tenths labels)
  set(waits FALSE)
  foreach(s IN ITEMS ${labels})
    if(s IN_LIST waiting_suites)
      set(waits TRUE)
    endif()
  endforeach()
  if(waits)
    list(APPEND side_names "${name}")
    list(APPEND side_filters "${filter}")
    if("${tenths}" STREQUAL "")
      list(APPEND side_costs "-")
    else()
      list(APPEND side_costs "${tenths}")
    endif()
    string(REPLACE ";" "," joined_labels "${labels}")
    list(APPEND side_labels "${joined_labels}")
  else()
    write_one("${name}" "[==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==]" "${tenths}"
      "${labels}")
  endif()
endmacro()
# Writes the add_test() of one CTest test running Command.
macro(write_one name command tenths labels)
  set(cost "")
  if(NOT "${tenths}" STREQUAL "")
    math(EXPR whole "${tenths} / 10")
    math(EXPR tenth "${tenths} % 10")
    set(cost " COST ${whole}.${tenth}")
  endif()
  string(APPEND out
    "add_test([==[${name}]==] ${command})\n"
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

# The waiting tests, the longest first, go side by side in groups of
# SIDE_BY_SIDE: tests of like length together, so that a group takes
# about as long as its longest member. A group's COST is its longest
# member's.
list(LENGTH side_names side_count)
if(side_count GREATER 0)
  set(order "")
  math(EXPR last "${side_count} - 1")
  foreach(i RANGE ${last})
    list(GET side_costs ${i} c)
    if(c STREQUAL "-")
      set(c 0)
    endif()
    # Sorted as text: the cost padded to six digits, longest first.
    math(EXPR key "999999 - ${c}")
    string(LENGTH "${key}" len)
    while(len LESS 6)
      set(key "0${key}")
      string(LENGTH "${key}" len)
    endwhile()
    list(APPEND order "${key}:${i}")
  endforeach()
  list(SORT order)
  set(group "")
  list(LENGTH order order_count)
  set(taken 0)
  foreach(entry IN LISTS order)
    string(REGEX REPLACE "^[0-9]+:" "" i "${entry}")
    list(APPEND group ${i})
    math(EXPR taken "${taken} + 1")
    list(LENGTH group group_size)
    if(group_size EQUAL SIDE_BY_SIDE OR taken EQUAL order_count)
      set(group_name "")
      set(command "[==[${RUNNER}]==] [==[${PROGRAM}]==]")
      set(group_cost "")
      set(group_labels "")
      foreach(j IN LISTS group)
        list(GET side_names ${j} member)
        list(GET side_filters ${j} member_filter)
        list(GET side_costs ${j} member_cost)
        list(GET side_labels ${j} member_labels)
        string(REGEX REPLACE "^${layer}/" "" short "${member}")
        list(APPEND group_name "${short}")
        string(APPEND command " [==[${member}]==] [==[${member_filter}]==]")
        if(NOT member_cost STREQUAL "-" AND
           ("${group_cost}" STREQUAL "" OR member_cost GREATER group_cost))
          set(group_cost ${member_cost})
        endif()
        string(REPLACE "," ";" member_labels "${member_labels}")
        list(APPEND group_labels ${member_labels})
      endforeach()
      list(REMOVE_DUPLICATES group_labels)
      list(JOIN group_name "," group_name)
      if(group_size EQUAL 1)
        list(GET group 0 j)
        list(GET side_filters ${j} member_filter)
        set(command "[==[${PROGRAM}]==] [==[--gtest_filter=${member_filter}]==]")
      endif()
      write_one("${layer}/${group_name}" "${command}" "${group_cost}" "${group_labels}")
      set(group "")
    endif()
  endforeach()
endif()

file(WRITE "${OUTPUT}" "${out}")

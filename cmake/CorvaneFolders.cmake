# Layer and folder helpers.
#
# Every top-level folder is one layer: a static library corvane_<layer>
# that links only the layers below it, and a test program <layer>_tests
# that links only its own library (and, through it, the lower ones).
#
# corvane_layer(<layer> [DEPENDS <lower layer>...] [LIBS <system library>...]
#               [DISK_TMPDIR] [PACK_SUITES | WHOLE_SUITES])
#   creates the layer's library and test program; call it first in the
#   top-level folder's CMakeLists.txt, before its corvane_folder() and
#   corvane_subfolders() calls. It also makes the link check
#   <layer>_link_check: a program that links every object of the layer's
#   library, so that a reference to a symbol of a higher layer fails the
#   build even when no test happens to use the object that holds it. The
#   test program's suites are its CTest tests (corvane_test_suites), run
#   with their temporary folders in CORVANE_TEST_TMPDIR, or with DISK_TMPDIR
#   in the system's. With PACK_SUITES, small suites share a process (see
#   corvane_test_suites): for programs whose suites leave no state behind
#   that another suite would meet. With WHOLE_SUITES, no suite is split
#   into parts (see corvane_test_suites).
#
# corvane_folder() adds the sources of the calling folder to the library of
# its layer (every *.cpp except *_test.cpp) and its tests (*_test.cpp) to
# the layer's test program. New files are picked up when the build re-runs
# CMake (CONFIGURE_DEPENDS), so parallel work on one folder never fights
# over a hand-kept list.

include(CorvaneTestSuites)
include(CorvaneJoinedTests)

# Test files compiled together (corvane_joined_tests); OFF compiles each on
# its own.
option(CORVANE_JOIN_TESTS "Compile the test files of a folder in joined sources" ON)
set(CORVANE_TESTS_PER_UNIT 8)

# The standard headers that most sources include, and for the test programs
# GoogleTest and GoogleMock: compiled once into a precompiled header that
# every library (corvane_precompiled_library) or every test program
# (corvane_precompiled_tests) starts from, instead of once per source. The
# targets that own them are made with the first layer, so that they get the
# flags of every layer and test program.
#
# An optimised build (Release, the demo's and the benchmarks' build) gives
# its libraries a smaller header of the standard headers that leave out
# libstdc++'s <bits/char_traits.h> (the strings, streams, threads, clocks,
# smart pointers and paths), and its test programs none: that header turns
# off -Warray-bounds and -Wstringop-overflow/-overread for the standard
# string code with diagnostic pragmas, which g++ 12 does not keep in a
# precompiled header, so inlined standard string code would warn there
# where the same source read as text does not.
set(CORVANE_PRECOMPILE ON)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(CORVANE_PRECOMPILE_TESTS ON)
  set(CORVANE_PRECOMPILED_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <set> <sstream> <string> <string_view> <thread> <vector>)
else()
  set(CORVANE_PRECOMPILE_TESTS OFF)
  set(CORVANE_PRECOMPILED_HEADERS
    <algorithm> <cstdint> <cstdio> <cstring> <functional> <map> <optional> <set> <tuple>
    <unordered_map> <utility> <vector>)
endif()

function(corvane_precompiled_owners)
  if(NOT CORVANE_PRECOMPILE OR TARGET corvane_precompiled_library)
    return()
  endif()
  set(_cxx "")
  foreach(h IN LISTS CORVANE_PRECOMPILED_HEADERS)
    list(APPEND _cxx "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  add_library(corvane_precompiled_library OBJECT "${PROJECT_SOURCE_DIR}/cmake/layer_anchor.cpp")
  target_include_directories(corvane_precompiled_library PRIVATE "${PROJECT_SOURCE_DIR}")
  corvane_warnings(corvane_precompiled_library)
  target_precompile_headers(corvane_precompiled_library PRIVATE ${_cxx})
  if(CORVANE_TESTS AND CORVANE_PRECOMPILE_TESTS)
    add_library(corvane_precompiled_tests OBJECT "${PROJECT_SOURCE_DIR}/cmake/layer_anchor.cpp")
    target_include_directories(corvane_precompiled_tests PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(corvane_precompiled_tests PRIVATE GTest::gmock GTest::gtest)
    corvane_warnings(corvane_precompiled_tests)
    corvane_test_sanitizers(corvane_precompiled_tests)
    target_precompile_headers(corvane_precompiled_tests PRIVATE ${_cxx}
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  endif()
endfunction()

# Splits Files into the sources (set in <src_var>) and the test files,
# *_test.cpp (set in <tests_var>).
function(corvane_split_sources files src_var tests_var)
  set(_src ${files})
  list(FILTER _src EXCLUDE REGEX "_test\\.cpp$")
  set(_tests ${files})
  list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
  set(${src_var} "${_src}" PARENT_SCOPE)
  set(${tests_var} "${_tests}" PARENT_SCOPE)
endfunction()

# The compiled part of the shared test helpers (testsupport/*.cpp; the rest
# of them are headers), built once for every test program: what a header
# would instantiate again in each test file that includes it.
function(corvane_testsupport_library)
  if(NOT CORVANE_TESTS OR TARGET corvane_testsupport)
    return()
  endif()
  file(GLOB _all CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/testsupport/*.cpp")
  corvane_split_sources("${_all}" _src _tests)
  # The helpers' own tests run in the test program of the first layer.
  set_property(GLOBAL PROPERTY CORVANE_TESTSUPPORT_TESTS "${_tests}")
  add_library(corvane_testsupport STATIC ${_src})
  target_include_directories(corvane_testsupport PUBLIC "${PROJECT_SOURCE_DIR}")
  corvane_warnings(corvane_testsupport)
  corvane_test_sanitizers(corvane_testsupport)
endfunction()

function(corvane_layer name)
  cmake_parse_arguments(L "DISK_TMPDIR;PACK_SUITES;WHOLE_SUITES" "" "DEPENDS;LIBS" ${ARGN})
  corvane_precompiled_owners()
  corvane_testsupport_library()
  set(lib corvane_${name})
  add_library(${lib} STATIC "${PROJECT_SOURCE_DIR}/cmake/layer_anchor.cpp")
  target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}")
  set(_deps "")
  foreach(dep IN LISTS L_DEPENDS)
    list(APPEND _deps corvane_${dep})
  endforeach()
  target_link_libraries(${lib} PUBLIC ${_deps} ${L_LIBS})
  corvane_warnings(${lib})
  if(CORVANE_PRECOMPILE)
    target_precompile_headers(${lib} REUSE_FROM corvane_precompiled_library)
  endif()
  set_property(GLOBAL PROPERTY CORVANE_CURRENT_LAYER ${lib})
  set_property(GLOBAL APPEND PROPERTY CORVANE_LAYERS ${lib})

  add_executable(${name}_link_check "${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp")
  target_link_libraries(${name}_link_check PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" ${_deps} ${L_LIBS})

  set_property(GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM "")
  if(NOT CORVANE_TESTS)
    return()
  endif()
  set(prog ${name}_tests)
  add_executable(${prog} "${PROJECT_SOURCE_DIR}/cmake/test_main_anchor.cpp")
  target_link_libraries(${prog} PRIVATE ${lib} corvane_testsupport GTest::gmock GTest::gtest
    GTest::gtest_main)
  get_property(_helper_tests GLOBAL PROPERTY CORVANE_TESTSUPPORT_TESTS)
  if(_helper_tests)
    target_sources(${prog} PRIVATE ${_helper_tests})
    set_property(GLOBAL PROPERTY CORVANE_TESTSUPPORT_TESTS "")
  endif()
  corvane_test_paths(${prog} SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  corvane_warnings(${prog})
  corvane_test_sanitizers(${prog})
  if(CORVANE_PRECOMPILE_TESTS)
    target_precompile_headers(${prog} REUSE_FROM corvane_precompiled_tests)
  endif()
  set(_tmpdir "${CORVANE_TEST_TMPDIR}")
  if(L_DISK_TMPDIR)
    set(_tmpdir "")
  endif()
  set(_pack "")
  if(L_PACK_SUITES)
    set(_pack PACK)
  elseif(L_WHOLE_SUITES)
    set(_pack WHOLE)
  endif()
  corvane_test_suites(${prog} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" TIMEOUT 600
    TMPDIR "${_tmpdir}" ${_pack})
  set_property(GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM ${prog})
endfunction()

function(corvane_folder)
  file(GLOB _all CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  corvane_split_sources("${_all}" _src _tests)
  get_property(_lib GLOBAL PROPERTY CORVANE_CURRENT_LAYER)
  if(_src)
    target_sources(${_lib} PRIVATE ${_src})
  endif()
  get_property(_prog GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM)
  if(CORVANE_TESTS AND _tests AND _prog)
    corvane_joined_tests(${_prog} ${_tests})
  endif()
endfunction()

# corvane_joined_tests(<program> <test file>...)
#   adds the test files of one folder to <program>, CORVANE_TESTS_PER_UNIT
#   of them (in the order of their names) compiled as one source: a
#   generated file in the build folder that includes them. Each test file
#   compiled on its own reads GoogleTest, GoogleMock and the headers of the
#   code under test again and instantiates their templates again, which
#   is most of its compile time; a joined source does that once. The test
#   files listed in CORVANE_OWN_UNIT_TESTS (cmake/CorvaneJoinedTests.cmake),
#   whose own helpers share a name with those of another test file of the
#   folder, and all of them with CORVANE_JOIN_TESTS OFF, are compiled on
#   their own. The includes name the files relative to the source folder,
#   so the compile cache serves a clone of the tree at another folder.
function(corvane_joined_tests prog)
  set(_files ${ARGN})
  list(SORT _files)
  set(_batch "")
  set(_batches "")
  set(_n 0)
  foreach(f IN LISTS _files)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${f}")
    if(NOT CORVANE_JOIN_TESTS OR _rel IN_LIST CORVANE_OWN_UNIT_TESTS)
      target_sources(${prog} PRIVATE "${f}")
      continue()
    endif()
    list(APPEND _batch "${_rel}")
    list(LENGTH _batch _size)
    if(_size EQUAL CORVANE_TESTS_PER_UNIT)
      list(JOIN _batch "|" _joined)
      list(APPEND _batches "${_joined}")
      set(_batch "")
    endif()
  endforeach()
  if(_batch)
    list(JOIN _batch "|" _joined)
    list(APPEND _batches "${_joined}")
  endif()
  foreach(_joined IN LISTS _batches)
    string(REPLACE "|" ";" _batch "${_joined}")
    list(LENGTH _batch _size)
    if(_size EQUAL 1)
      target_sources(${prog} PRIVATE "${PROJECT_SOURCE_DIR}/${_batch}")
      continue()
    endif()
    set(_body "// Generated by CMake: test files of ${prog} compiled as one source.\n")
    foreach(_rel IN LISTS _batch)
      string(APPEND _body "#include \"${_rel}\"\n")
    endforeach()
    set(_file "${CMAKE_CURRENT_BINARY_DIR}/${prog}_joined_${_n}.cpp")
    file(GENERATE OUTPUT "${_file}" CONTENT "${_body}")
    target_sources(${prog} PRIVATE "${_file}")
    math(EXPR _n "${_n} + 1")
  endforeach()
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(corvane_subfolders)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(child IN LISTS _children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# corvane_test_paths(<target> <NAME> <path> [<NAME> <path>...])
#   gives the tests of <target> the paths they need (the source tree, the
#   programs they run) as the constants that testsupport/BuildPaths.h
#   declares, in a source generated for the target in the calling folder.
#   The paths stay out of the compile lines of the test files, so that the
#   compile cache serves a clone of the tree at any other folder.
function(corvane_test_paths target)
  set(_args ${ARGN})
  list(LENGTH _args _n)
  math(EXPR _odd "${_n} % 2")
  if(_n EQUAL 0 OR _odd)
    message(FATAL_ERROR "corvane_test_paths(${target}): give NAME path pairs")
  endif()
  set(_body "// Generated by CMake for ${target}: the paths its tests use.\n")
  string(APPEND _body "#include \"testsupport/BuildPaths.h\"\n\nnamespace corvane::testing::paths {\n")
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _args ${_i} _name)
    list(GET _args ${_j} _value)
    string(APPEND _body "extern const char ${_name}[] = \"${_value}\";\n")
  endforeach()
  string(APPEND _body "}  // namespace corvane::testing::paths\n")
  list(GET _args 0 _first)
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths_${_first}.cpp")
  file(GENERATE OUTPUT "${_file}" CONTENT "${_body}")
  target_sources(${target} PRIVATE "${_file}")
endfunction()

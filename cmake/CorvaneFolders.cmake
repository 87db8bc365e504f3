# Folder helpers.
#
# corvane_folder() adds the sources of the calling folder to the library
# (every *.cpp except *_test.cpp) and its tests (*_test.cpp) to the test
# program of its top-level folder. New files are picked up when the build
# re-runs CMake (CONFIGURE_DEPENDS), so parallel work on one folder never
# fights over a hand-kept list.
#
# corvane_test_program(name) creates the test program of a top-level folder;
# call it in the top-level folder before its add_subdirectory() calls.

function(corvane_test_program name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  add_executable(${name} "${PROJECT_SOURCE_DIR}/cmake/test_main_anchor.cpp")
  target_link_libraries(${name} PRIVATE corvane GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  corvane_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
  set_property(GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM ${name})
endfunction()

function(corvane_folder)
  file(GLOB _all CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  set(_src "")
  set(_tests "")
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests "${f}")
    else()
      list(APPEND _src "${f}")
    endif()
  endforeach()
  if(_src)
    target_sources(corvane PRIVATE ${_src})
  endif()
  get_property(_prog GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM)
  if(CORVANE_TESTS AND _tests AND _prog)
    target_sources(${_prog} PRIVATE ${_tests})
  endif()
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

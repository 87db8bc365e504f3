# Layer and folder helpers.
#
# Every top-level folder is one layer: a static library corvane_<layer>
# that links only the layers below it, and a test program <layer>_tests
# that links only its own library (and, through it, the lower ones).
#
# corvane_layer(<layer> [DEPENDS <lower layer>...] [LIBS <system library>...])
#   creates the layer's library and test program; call it first in the
#   top-level folder's CMakeLists.txt, before its corvane_folder() and
#   corvane_subfolders() calls. It also makes the link check
#   <layer>_link_check: a program that links every object of the layer's
#   library, so that a reference to a symbol of a higher layer fails the
#   build even when no test happens to use the object that holds it.
#
# corvane_folder() adds the sources of the calling folder to the library of
# its layer (every *.cpp except *_test.cpp) and its tests (*_test.cpp) to
# the layer's test program. New files are picked up when the build re-runs
# CMake (CONFIGURE_DEPENDS), so parallel work on one folder never fights
# over a hand-kept list.

function(corvane_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;LIBS" ${ARGN})
  set(lib corvane_${name})
  add_library(${lib} STATIC "${PROJECT_SOURCE_DIR}/cmake/layer_anchor.cpp")
  target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}")
  set(_deps "")
  foreach(dep IN LISTS L_DEPENDS)
    list(APPEND _deps corvane_${dep})
  endforeach()
  target_link_libraries(${lib} PUBLIC ${_deps} ${L_LIBS})
  corvane_warnings(${lib})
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
  target_link_libraries(${prog} PRIVATE ${lib} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${prog} PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  corvane_warnings(${prog})
  gtest_discover_tests(${prog}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
  set_property(GLOBAL PROPERTY CORVANE_CURRENT_TEST_PROGRAM ${prog})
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
  get_property(_lib GLOBAL PROPERTY CORVANE_CURRENT_LAYER)
  if(_src)
    target_sources(${_lib} PRIVATE ${_src})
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

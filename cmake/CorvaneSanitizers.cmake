# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build.
#
# The sanitizer build links its programs at a fixed address (-no-pie): the
# checks' data is tens of megabytes of pointers per test program, which a
# position-independent program relocates page by page at every start, and
# the tests start these programs (and mailadm and the services) thousands
# of times. The Release build keeps position-independent programs.
if(CORVANE_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san} "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# The test programs' own sources (the test files and the precompiled header
# they start from) leave out two checks of UndefinedBehaviorSanitizer: the
# alignment and null checks of every load, store and member access, which
# make up most of what it adds to the compile time of a test file (about a
# quarter of it: GoogleTest's and the standard library's templates that
# each test file instantiates again). The libraries, the programs the tests
# start and every other check stay as they are, so the code under test is
# checked in full. What the test files give up: a misaligned access, or a
# member access through a null pointer that reads nothing, in the test code
# itself or in an inline function of a header whose copy the test program
# takes from a test file (the linker keeps the first copy it meets, and the
# test files come first); a read through a null pointer still stops the
# test, as AddressSanitizer reports the fault.
function(corvane_test_sanitizers target)
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=alignment,null)
  endif()
endfunction()

# Every program of the sanitizer build registers with AddressSanitizer only
# the globals its code can reach (cmake/sanitizer_globals.cpp): the records
# of UndefinedBehaviorSanitizer's checks, most of a program's globals, stay
# out, which nearly halves the time a short run takes to start and stop. The file
# itself is built without the sanitizers: it runs inside their start-up.
if(CORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_library(corvane_sanitizer_globals OBJECT "${PROJECT_SOURCE_DIR}/cmake/sanitizer_globals.cpp")
  target_compile_options(corvane_sanitizer_globals PRIVATE -fno-sanitize=all -O2)
  target_link_libraries(corvane_sanitizer_globals PUBLIC ${CMAKE_DL_LIBS})
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:corvane_sanitizer_globals>")
endif()

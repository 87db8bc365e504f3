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

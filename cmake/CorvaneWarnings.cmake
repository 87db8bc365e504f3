# Warning flags shared by every target of the project.
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wunused-parameter)
  # g++ 12's optimiser reports -Wrestrict inside std::string's own copy
  # when it has inlined a string assigned or concatenated from a literal (a
  # false positive of that release, mended in g++ 13). Optimised builds of
  # that compiler go without it; every other warning stays on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
  endif()
endfunction()

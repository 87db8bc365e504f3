# Warning flags shared by every target of the project.
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wunused-parameter)
endfunction()

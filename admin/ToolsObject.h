// The program-start object ("CorvaneServer.Tools"): starts a program with
// parameters on the machine where it runs. It has no remote form.
//
// The program is started directly with an argument vector, never through a
// shell, so quotes, '$(...)', ';', '|' and the like in the parameters reach
// it as they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/AutoObject.h"

namespace corvane {

// The arguments of a parameter text: separated by blanks or tabs; a part in
// double quotes keeps its blanks (the quotes themselves are dropped), and
// \" stands for a double quote. No other character is special.
std::vector<std::string> SplitProgramParameters(std::string_view parameters);

// Dispatched name: executefile (window handle, operation, file, parameters,
// folder, show mode); only the file and the parameters are used.
class TTools : public TAutoObject {
  public:
    TTools() = default;
    std::string_view TraceClassName() const override { return "TTools"; }

    // Starts File (searched on PATH when it holds no '/') with the
    // arguments of Parameters, its standard input on /dev/null, in a
    // session of its own, without waiting for it; the started process is
    // never left behind as a zombie of this one. The program's process id,
    // or -1 when it could not be started (no file, not found, not
    // executable).
    std::int32_t ExecuteFile(std::string_view file, std::string_view parameters);

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane

// The object handlers that this build does not offer yet. Each answers
// with CommandNotAvailable; a handler that is built moves to its own
// module and leaves this file.
#include "cli/CommandHandlers.h"

namespace corvane {

void AccountCommand(TMailAdm& program, TProcessItem, const std::string&, std::int32_t) {
    CommandNotAvailable(program, "account");
}

}  // namespace corvane

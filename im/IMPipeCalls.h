// What the IM service's handler of pipe request 4111 reaches outside the
// IM side. The start-up wiring fills the hooks in every process.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// "SIPReferCall": the call dialer connects the local user Caller (the first
// argument) with Callee (the second) through Phone (the third, '' for the
// user's own choice); the reply text: "1" when the call started, "0" when
// it was refused. Unset: "0".
THook<std::string(std::string_view, std::string_view, std::string_view)>& SIPReferCallHook();

}  // namespace corvane

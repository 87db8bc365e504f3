// The challenge-response call of the SMTP service: pipe request 4107, by
// which the administration interface and the challenge web pages reach the
// quarantine, the sender lists and greylisting of the running service.
//
// A request is a ';'-joined list of Base64 fields: the function name, then
// up to four arguments (missing ones are empty; numbers are decimal text,
// 0 when invalid). The name is compared without regard to ASCII case. The
// reply is the routine's text, "1"/"0" for a Boolean, or empty for an
// unknown function. The pipe layer serves the request only to the
// service's own user and root, and runs it in the pipe thread that read it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Runs the function named by Request (the payload of a 4107 request, its
// fields still Base64-coded) and sets Reply; empty for an empty or unknown
// name. Exceptions of the routines pass to the caller.
void HandleChallengeCall(std::string_view request, std::string& reply);

}  // namespace corvane

// A groupware call over an open BEEP session: the call name and its four
// arguments go out as one message on channel 0, and the one frame that
// answers it carries the reply text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/beep/BEEPClient.h"

namespace corvane {

// The port of the groupware server's BEEP listener.
constexpr std::uint16_t kGroupwareBEEPPort = 5229;
// The content type of a groupware call over BEEP.
inline constexpr std::string_view kGroupwareBEEPContentType = "application/corvane-calendar";

// The payload of a call: the standard base64 forms (no line breaks, an
// empty text an empty field) of Name, A1, A2, A3 and A4 joined by ';'.
std::string BuildCalendarCallPayload(std::string_view name, std::string_view a1,
                                     std::string_view a2, std::string_view a3, std::string_view a4);

// Sends the call as a complete "MSG" of kGroupwareBEEPContentType and reads
// the one frame that answers it. True when the answer is an "RPY": Reply is
// its body (without the MIME headers and the closing CR LF). False, Reply
// '', when the message could not be sent, no whole frame came back, or the
// server answered with anything but "RPY" (an "ERR" refuses the call: its
// body goes to ErrorText when given). The session carries one call at a
// time; it is not reconnected here.
bool BEEPCallCalendar(TBEEPSession& session, std::string& reply, std::string_view name,
                      std::string_view a1, std::string_view a2, std::string_view a3,
                      std::string_view a4, std::string* errorText = nullptr);

}  // namespace corvane

// The groupware call interface: one entry that serves every groupware call
// by name, whichever transport (the local pipe or BEEP) brought it.
//
// A request text is five ';'-separated fields, each the base64 text of one
// string: the call name, then the arguments A1 to A4 (further fields are
// ignored, missing ones are empty). The name is compared after ASCII
// lower-casing; an unknown name replies "-1", an empty one replies '' and
// logs nothing. The groupware log gets one "<<< " line per call and one
// ">>> " line per reply, whole at the extended level and shortened at the
// others, with passwords, tickets, connection strings and session keys
// masked at every level.
#pragma once

#include <string>
#include <string_view>

#include "groupware/store/GWCallRoutines.h"

namespace corvane {

// Serves one request; Reply gets the reply text. Connection is the
// caller's (its name is the log source), or nullptr for a local call. An
// Exception raised by the routine is logged to the error log as
// "GroupWare Server " + its message and leaves Reply empty.
void DispatchGroupWareCall(std::string_view request, std::string& reply,
                           TCalendarConnection* connection);

// For tests of the dispatcher itself: serves the call Name (lower case,
// not one of the table's) with Routine, which gets the four arguments and
// returns the reply text; nullptr removes it.
using TGWExtraCall = std::string (*)(const std::string& arg1, const std::string& arg2,
                                     const std::string& arg3, const std::string& arg4);
void SetGroupWareExtraCall(std::string_view name, TGWExtraCall routine);

// The request line and the reply line of one call as the groupware log
// gets them (the masks applied); Extended chooses the whole form.
std::string GroupWareRequestLogLine(std::string_view name, const std::string (&args)[5],
                                    bool extended);
std::string GroupWareReplyLogLine(std::string_view name, std::string_view reply, bool extended);

}  // namespace corvane

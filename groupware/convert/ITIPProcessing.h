// Scheduling messages (invitations, replies, cancellations) on calendar
// texts.
#pragma once

#include <cstdint>
#include <string>

#include "groupware/session/GWSessions.h"

namespace corvane {

// Builds or applies the scheduling message Method names for Data (or the
// stored event EventID) in entry Index of Session. Not served yet: '' with
// the session's LastError 4.
std::string ProcessITIP(TGWSessionObject& session, std::int32_t index, const std::string& sessionID,
                        const std::string& eventID, const std::string& data,
                        const std::string& method);

}  // namespace corvane

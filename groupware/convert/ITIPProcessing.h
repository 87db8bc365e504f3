// Scheduling messages (invitations, replies, cancellations) on calendar
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "groupware/session/GWSessions.h"

namespace corvane {

// The most recipients one SEND_ITIP mails; the others get a refusal line.
inline constexpr std::size_t kMaxITIPRecipients = 100;

// Builds or applies the scheduling message Method ("NAME" or "NAME=value")
// names for Data (or the stored event EventID) in entry Index of Session:
// REQUEST, PUBLISH and CANCEL give the rewritten calendar, REPLY the
// session user's answer (storing or deleting the event), SEND_ITIP mails
// the calendar (always as the session user) or answers a free/busy
// request with one "Attendee&Status&Data&" line per recipient; an empty
// name applies the calendar's own METHOD (a REQUEST is accepted). '' when
// there is nothing to do.
std::string ProcessITIP(TGWSessionObject& session, std::int32_t index, const std::string& sessionID,
                        const std::string& eventID, const std::string& data,
                        const std::string& method);

}  // namespace corvane

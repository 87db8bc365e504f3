// The challenge mail of the quarantine (mail/antispam/Quarantine.h): the
// message that asks the sender of a parked message to visit the challenge
// page and type the word shown there.
//
// Its subject and body are the built-in texts or those of "challenge.txt"
// in the anti-spam folder (first line the subject, the rest the body),
// expanded with the variables of the parked message, every "%s" replaced
// by the page's URL. The file is written in the stored form of generated
// messages (mail/outgoing/GeneratedMessages.h) and delivered like one. It
// carries "Auto-Submitted: auto-replied" and is never sent to the null
// sender or in answer to a message that is itself automatic.
#pragma once

#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

// The built-in subject ("%s": the URL) and the 21 lines of the built-in
// body, each line ended by CR LF.
extern const std::string_view kChallengeSubject;
std::string DefaultChallengeBody();

// The URL of the challenge page of Folder: the trimmed SpamChallengeURL or,
// when empty, the server's "/reports/" URL, with a '/' at its end, then
// "?folder=" and Folder.
std::string ChallengeURL(std::string_view folder);

// Whether Conn's message must get no automatic answer: its envelope
// sender is the null sender, or its Auto-Submitted field is anything but
// "no", or it carries a Precedence of bulk, junk or list.
bool IsAutomaticMessage(TSMTPConnection& conn);

// The whole challenge message for the parked message Conn, from From to
// To, in the stored form (dot-stuffed body, CR LF line ends).
std::string BuildChallengeMessage(TSMTPConnection& conn, std::string_view to,
                                  std::string_view folder);

// Sends the challenge mail for Folder to To (the envelope sender of the
// parked message Conn). Nothing (false) with SpamChallengeManual, for an
// empty or null To, or for an automatic message; false when the file
// could not be written or delivered.
bool SendChallengeMessage(TSMTPConnection& conn, std::string_view to, std::string_view folder);

}  // namespace corvane

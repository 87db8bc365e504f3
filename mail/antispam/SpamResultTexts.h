// The texts that show an anti-spam result to people: the reason text with
// its details, the one-letter codes of the heuristic tests and of the
// bypasses, the action names, the anti-spam log line of every recipient,
// and the tag put in front of the Subject of a message marked as spam.
//
// The reason text names each reason bit that is set, in a fixed order,
// with its detail after '=' (scores with two decimals and a point, the
// letters of the tests, the matching rule), items separated by ','; the
// score of the other tests stands after "Other=" and is followed by ':'.
// An example: "SpamAssassin=3.10,Bayes=99.87%,Other=2.00:Body=PE,Bypass=T".
// Every text is at most 255 characters. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

// The kinds of letters FormatTestLetters gives.
enum : std::int32_t {
    tlkBody = 0,     // the body and HTML tests, over SpamTests
    tlkCharset = 1,  // the charset tests, over SpamTests
    tlkBypass = 2,   // the bypass bits, over Bits
    tlkCloud = 3,    // the cloud classification answer, over SpamTests
};

// The letters of Kind: the body tests "PENIBRSFK", the charset tests "FM"
// and the bypass bits "WTQOSBMJGKUHRZX" in their fixed order for each bit
// set; the cloud answer "Y" (spam), else "H" (bulk), else "N". Kinds 0, 1
// and 3 read Conn's SpamTests and give '' without Conn; kind 2 reads Bits.
// '' for any other kind.
std::string FormatTestLetters(const TSMTPConnection* conn, std::uint32_t bits, std::int32_t kind);

// The name of an action ("NONE", "DELETE", "SPAM", "QUARANTINE",
// "REJECT"); '' for any other value.
std::string GetSpamActionName(std::uint16_t action);

// The reason text of Reason and Bypass bits. Conn gives the details and
// the "Other" score; without it only the names appear. RecipientIndex
// selects the recipient whose matching rule the content-filter item
// shows; -1 the rule all recipients share. The last character (the
// closing ',' or ':') is removed.
std::string FormatReasonText(std::uint16_t reason, const TSMTPConnection* conn,
                             std::uint16_t bypass, std::int32_t recipientIndex);

// Writes the anti-spam log lines, as the anti-spam logging level allows.
// Without Conn, Text is one line of source "SYSTEM" (only at the debug and
// extended levels). With Conn, one line per recipient marked as spam, or
// per recipient at the debug and extended levels:
// "<queue id> '<sender>' '<recipient>' 1 score <s> reason [<text>] action
// <name>", sender and recipient as bare addresses, with the client address
// as the source ("SYSTEM" when empty).
void LogSpamResult(TSMTPConnection* conn, std::string_view text);

// Puts the AddSubjectString tag (message variables expanded; one UTF-8
// encoded word when it holds a byte of 128 or above) in front of the
// Subject of Conn's message file, unless the Subject begins with it
// already; a message without a Subject gets one. The message is written
// anew under a new unique name in its folder, which Target receives; with
// DeleteOld the old file is deleted. False, Target unchanged, when
// AddSubject is off or the file cannot be read or written.
bool TagSpamSubject(TSMTPConnection& conn, std::string& target, bool deleteOld);

// Installs LogSpamResult, FormatReasonText and the tagged copy of
// TagSpamSubject into their delivery seams. Called by the mail layer's
// hook installer.
void InstallSpamResultTextHooks();

}  // namespace corvane

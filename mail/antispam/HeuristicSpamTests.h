// The fixed spam tests that need no learning: the body and HTML tests, the
// sender tests and the content-hash test with the expiry of its files.
//
// Each test that matches adds its score setting (Trunc(100 x setting)
// hundredths) to the message's SpamScore and, for the body tests, a bit
// of SpamTests; each group adds what it added to OtherScore as well.
//
// The content-hash test counts the copies of one message text in one
// file per text, SpamFolderPath() + "hash/" + the lower-case MD5 digest
// of the text, holding two lines ended by CR LF: the count and the Unix
// time of the latest counted copy. A file is read and rewritten under one
// lock that holds between the threads and the processes of an
// installation, so two copies counted at once are both counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

// The lock file of the content-hash folder (its name begins with '.', so
// expiry leaves it alone).
inline constexpr std::string_view kContentHashLockName = ".lock";

// Text S as the HTML tests compare it: lower-cased (ASCII) and trimmed;
// with LettersOnly only 'a' to 'z' and bytes above 127 kept, each tab,
// line feed or blank made one blank, every one-letter word dropped; then
// line feeds and tabs become blanks, carriage returns go, and runs of
// blanks become one.
std::string NormalizeSpamText(std::string_view s, bool lettersOnly);

// The body and HTML tests of Conn's message, given its count of HTML and
// of plain text parts and whether it has body text: the missing or unlike
// text alternative, external image sources, HTML without text, scripts,
// the further HTML words, the blank message, at most one Received field,
// embedded images and the blocked keywords, each as the settings switch
// it on. True when one matched.
bool RunBodyTests(TSMTPConnection& conn, std::int32_t htmlParts, std::int32_t textParts,
                  bool hasBodyText);

// The sender tests: a sender domain that does not exist, a HELO name whose
// address is not the client's, a client that takes no SMTP connection on
// port 25. Each match adds its score and srSender to Reasons.
void RunSenderTests(TSMTPConnection& conn, std::uint16_t& reasons);

// Whether a TCP connection to Address, Port is taken within TimeoutMs
// (1 to 60,000; other values mean 3,000). True for an empty address and
// when the attempt cannot be made here (no route, not an address); false
// when the connection is refused or not taken in time.
bool IsTCPPortOpen(std::string_view address, std::uint16_t port, std::int32_t timeoutMs);

// IsTCPPortOpen of Address, port 25, with SpamRemoteSMTPConnectTimeout.
bool IsSMTPPortOpen(std::string_view address);

// The text the content-hash test counts for Conn's message by Mode: 0 the
// Subject and From values, 1 those and the text parts, 2 the text parts
// alone (at most 65,536 characters of text); '' for any other mode.
std::string ContentHashText(const TSMTPConnection& conn, std::int32_t mode);

// The content-hash file of Text.
std::string ContentHashFileName(std::string_view text);

// Counts Conn's recipients as copies of its text (a count whose latest
// copy is older than SpamHashThresholdExpire minutes starts again) and
// rewrites the file. True when the count reached SpamHashThreshold: then
// the score grows with the count past the threshold, added to SpamScore
// and OtherScore. False, nothing counted, for an empty text.
bool CheckContentHash(TSMTPConnection& conn);

// With SpamHashActive, deletes every content-hash file (not those whose
// name begins with '.') untouched for SpamHashExpire minutes. The number
// deleted.
std::int32_t ExpireContentHashes();

// Installs the body, sender and content-hash tests into their anti-spam
// stage seams. Called by the mail layer's hook installer.
void InstallHeuristicSpamTestHooks();

}  // namespace corvane

// The envelope commands of the SMTP session: MAIL, with its parameters,
// the size limits, the AUTH sender test, POP-before-SMTP, the DNS-based
// sender checks that act later at each RCPT, and the restart of a kept
// CHECKPOINT transaction; and RCPT, with its ordered policy checks, the
// classification of local recipients and the relay decision.
//
// Relaying: a recipient outside the local domains is accepted only from
// an authenticated client, a trusted address (the relay IP list,
// relay.dat, or a recent POP3/IMAP log-in from it with POP-before-SMTP),
// or when redirect.dat or external delivery sends the recipient on; every
// other client gets "550 5.7.1 <rcpt>... we do not relay <sender>". An
// address is judged by its domain after the last '@' only: '%'-hacks,
// source routes ("@a,@b:user@c") and quoted local parts never name a
// local domain by their other parts.
//
// A kept CHECKPOINT transaction belongs to the client address and the
// authenticated identity that made it (a file beside it records them) and
// lives kCheckpointLifetimeSeconds; another client that names its TRANSID
// starts a fresh transaction that is not kept, and an expired one is
// deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class TSMTPServerThread;
struct TSMTPConnection;

// How long a kept CHECKPOINT transaction can be taken up again.
inline constexpr std::int64_t kCheckpointLifetimeSeconds = 24 * 60 * 60;

// The MAIL command of Session (its line in Conn.CommandLine); leaves its
// reply in the frame. Never raises for bad input.
void HandleMailCommand(TSMTPServerThread& session);

// The RCPT command of Session; leaves its reply in the frame or sends the
// replies that go out at once itself.
void HandleRcptCommand(TSMTPServerThread& session);

// The address parameter of an envelope command line: the text after
// Keyword (" FROM:" or " TO:", found in the upper-cased line) up to the
// next blank; when it lacks '<' or '>' but the rest of the line holds
// both, the text between the last '<' and the '>' after it. '' when the
// keyword is missing.
std::string EnvelopeAddressParameter(std::string_view line, std::string_view keyword);

// A block-list text made fit for a reply line: control characters (CR and
// LF among them) removed, blanks trimmed, at most 200 characters.
std::string SafeDNSBLText(std::string_view text);

// The owner file of a kept transaction (FileName + ".own"): one line of
// its client address and authenticated login ('-' for none).
std::string CheckpointOwnerFile(std::string_view fileName);
// Writes the owner file of Conn's kept transaction FileName (AuthLogin:
// the authenticated login, '' for none); false when it was not written.
bool WriteCheckpointOwner(std::string_view fileName, const TSMTPConnection& conn,
                          std::string_view authLogin);

}  // namespace corvane

// The delivery of a message that a download client fetched from a remote
// account: who receives it (for a domain POP account, the addresses found
// in its headers; otherwise the account's forwarding address), its hand-off
// to the server's normal processing as if it had come by SMTP, or its
// filing into a target folder (a forwarding address that is a folder, or
// the folder of a migration).
//
// The side files of an account are its UIDL file path with a suffix:
// ".hdr" (header names that carry the envelope recipients, one a line),
// ".rt" (a routing table), ".dom" (domain conversions "old=new") and
// ".rules.dat" (rules applied to every message). A file that cannot be
// read counts as empty.
//
// The answer tells the client whether the remote copy may go: only a
// message that was delivered or filed (or a duplicate of one seen earlier
// in the session) is deleted on the server or remembered as fetched. A
// message that could not be delivered is kept in the bad-mail folder of
// the download (RemoteBadMailFolder) with a log line naming the file, and
// stays on the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/remote/RemoteScheduling.h"

namespace corvane {

class TCustomWinSocket;

// What became of one downloaded message.
enum class TDownloadResult : std::uint8_t {
    Delivered,     // handed to the incoming processing (or dropped by the account's rules)
    Filed,         // moved into the target folder
    Duplicate,     // its Message-Id was seen before in this session; the file is left in place
    NotDelivered,  // refused, no recipient or a failure: kept locally or refused, not stored
};

// Whether the client may delete the remote copy (and remember its UID).
inline bool RemoteCopyMayGo(TDownloadResult result) {
    return result != TDownloadResult::NotDelivered;
}

// The process-wide counters of account migration, shared by every client
// thread.
struct TMigrationCounters {
    std::atomic<std::uint32_t> Users{0};
    std::atomic<std::uint32_t> Messages{0};
    std::atomic<std::uint32_t> Aliases{0};
    std::atomic<std::uint32_t> TotalUsers{0};
    std::atomic<std::uint32_t> Errors{0};
};
TMigrationCounters& MigrationCounters();

// Delivers or files the downloaded message Conn.MessageFile (see above).
// ParseRecipients (forced on in mcMigrate) finds the recipients in the
// headers; Socket, when given, names the remote server in the log line;
// Mode is mcNone for ordinary remote accounts. In a migration phase the
// message is counted and filed, and with mcMigrate the account's aliases
// and domain are learnt from its single recipient. The file is gone
// afterwards unless the answer is Duplicate.
TDownloadResult ProcessDownloadedMessage(TPOP3ClientConnection& conn, bool parseRecipients,
                                         TCustomWinSocket* socket, TMigrateConnection mode);

// The stored form the client should write a message of Conn in: the IMAP
// form when its messages are filed into an IMAP-style target folder, else
// the queue form. ProcessDownloadedMessage converts a file written in the
// other form.
TMessageFileForm DownloadFileForm(const TPOP3ClientConnection& conn);

// The addresses of the "for" clauses of Received values (separated by the
// byte 255), lower-cased: with All every one followed by ';', else the one
// of the last value that has one.
std::string ParseReceivedForAddresses(std::string_view values, bool all);

// Every value of the header HeaderName ("To: ") in the message file,
// unfolded and trimmed, joined by "; ".
std::string GetAllHeaderValues(std::string_view messageFile, std::string_view headerName);

// Value with every ',' and ';' outside double quotes replaced by the byte 0.
std::string SplitRecipientValue(std::string_view value);

// Rewrites the domain of Address by the table file TableFile (lines
// "old=new", comments removed, text up to a first '@' dropped); an empty
// new domain stands for AccountDomain. The first matching line wins; no
// match leaves Address as it was.
void ConvertRecipientDomain(std::string& address, std::string_view tableFile,
                            std::string_view accountDomain);

// The folder that Conn's messages are filed into, with its trailing '/':
// the target folder (below the mail folder unless absolute), and for an
// IMAP account the remote folder name below it. '' when there is no target
// folder or the result would leave the mail folder (a ".." part, a remote
// folder name that is absolute, starts with '~' or holds control bytes).
std::string GetDownloadFolder(const TPOP3ClientConnection& conn);

// Where undeliverable downloaded messages are kept: the mail folder +
// "_badmail/".
std::string RemoteBadMailFolder();

}  // namespace corvane

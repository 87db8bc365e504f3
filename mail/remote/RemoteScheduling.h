// The download side of remote accounts: the state of one download
// session, the choice of the next account to download, the download
// memory (the UIDL file of the messages already fetched and left on the
// server) and the notice that tells a domain administrator that a remote
// account keeps failing.
//
// The UIDL file of an account (its DataFile, resolved against the
// installation folder when relative) is a text file with one line per
// message fetched and kept on the server, in download order:
//     <uid>|<file time in Unix seconds>|<size in bytes>
// Lines are only ever appended. A line that cannot be appended is logged
// with the file's path: the message is then fetched again next time (a
// duplicate, never a loss).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/delivery/StoredMessage.h"
#include "mail/remote/RemoteAccountList.h"
#include "store/RemoteAccounts.h"

namespace corvane {

// The protocol state of a POP3 download session (one byte). Scoped: other
// state enumerations use the same member names.
enum class TPOP3ClientState : std::uint8_t {
    csNone,
    csCapa,
    csUser,
    csPassword,
    csUIDL,
    csStat,
    csQuit,
    csRetr,
    csEnd,
};

// The state of one download session, owned by its client thread and handed
// by reference to the delivery of each downloaded message.
struct TPOP3ClientConnection {
    TPOP3ClientState State = TPOP3ClientState::csNone;
    std::string Line;            // the client's last server line
    std::string ClientIP;        // the host that sent the current message, from its first Received
    std::string MessageFile;     // the local file of the current downloaded message
    std::string UID;             // the client's unique id of the current message
    std::string Buffer;          // the client's read buffer
    std::string SeenMessageIds;  // ";" + id + ";" for every Message-Id seen in this session
    TRemoteConfig Config{};      // the account being downloaded
    std::int32_t MessageNumber = 0;  // the client's current message number
    std::int32_t MessageTotal = 0;   // the client's message count on the server
    std::int32_t MessageSize = 0;    // the client's size of the current message
    std::string AliasList;           // ';'-list of aliases learnt for a migrated account
    std::string Domain;              // local domain of a migrated account
    std::int32_t MessageCount = 0;   // messages handled in this session
    std::string IMAPFolder;          // the remote IMAP folder being downloaded
    // The stored form in which the client wrote MessageFile. Delivery takes
    // the queue form; a file filed into an IMAP folder is turned unstuffed.
    TMessageFileForm MessageFileForm = kQueueFileForm;
};

// The download memory: one message fetched and left on the server.
struct TUIDLRecord {
    std::string UID;             // at most 127 characters in the file's readers
    std::uint32_t FileTime = 0;  // modification time of the downloaded file, Unix seconds
    std::uint32_t Size = 0;      // its size in bytes
};
using TUIDLList = std::vector<TUIDLRecord>;

// The next remote account of List to download, under tlStandard: an enabled
// account that is not running and has RunNow set wins at once; otherwise
// the due account (IsInSchedule on its LastRun and schedule) that has
// waited longest, the earlier one on equal LastRun. Account is set to it,
// or nullptr. When one is found but Online is false, the answer is false
// and, when its schedule forces dialling or it has RunNow, a dial-up
// connection is asked for. The caller marks the account Running, clears
// RunNow and sets LastRun before it starts the download.
bool PickNextRemoteAccount(TRemoteAccountList& list, TRemoteAccount*& account, bool online);

// The download memory of Text: with FromFile, Text is the UIDL file's path
// (a missing or unreadable file gives an empty list) and each line gives
// UID, file time and size, split at '|' with runs of '|' counted as one
// (invalid numbers give 0). Otherwise Text is a server's multi-line UIDL
// answer: its first and last lines (status and ".") are skipped and each
// line between gives the second blank-separated word as UID.
TUIDLList ParseUIDLList(std::string_view text, bool fromFile);

// True when UID is empty or not in List (exact comparison); when it is
// found, false with the first match's file time and size.
bool IsNewUIDL(std::string_view uid, const TUIDLList& list, std::uint32_t& fileTime,
               std::uint32_t& size);

// A message id as the download memory keeps it: '|' separates the fields
// of a memory line, so it and the escape character '%' are written as
// "%7C" and "%25". Ids are remembered and looked up in this form.
std::string EscapeDownloadMemoryKey(std::string_view id);

// Appends "UID|FileTime|Size" and CR LF to the UIDL file Path (relative to
// the installation folder), creating its folders when needed. Nothing for
// an empty UID. False, with a log line naming the path, when the line could
// not be written.
bool AppendUIDLRecord(std::string_view path, std::string_view uid, std::uint32_t fileTime,
                      std::uint32_t size);

// The path of one of the account's data files: its DataFile (relative to
// the installation folder when not absolute) + Suffix; '' when the account
// has no DataFile.
std::string RemoteDataFilePath(const TRemoteConfig& config, std::string_view suffix);

// The session outcome a download client reports when it ends.
inline constexpr std::uint8_t kRemoteOutcomeNone = 0;          // no log-in reached
inline constexpr std::uint8_t kRemoteOutcomeLoggedIn = 1;      // logged in, session done
inline constexpr std::uint8_t kRemoteOutcomeFailed = 2;        // failed after it started
inline constexpr std::uint8_t kRemoteOutcomeLoginRefused = 3;  // the server refused the log-in

// Tells the domain administrator of a remote account that keeps failing,
// once per run of failures: Outcome 2 or 3 sends the notice when none was
// sent since the last good session, the account asks for it (NotifyAdmin)
// and its domain has an administrator address; any other outcome ends the
// run (ProblemNotified cleared). Account's flags are changed under
// tlStandard. The message goes from the system sender of the first domain;
// its subject and text are the replaceable texts stRemoteAccountProblem
// and stRemoteAccountProblemText. True when a notice was handed to
// delivery.
bool SendRemoteAccountProblemNotice(std::uint8_t outcome, TRemoteAccount& account);

}  // namespace corvane

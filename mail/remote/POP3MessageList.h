// The message list of a POP3 server session: the session record with its
// messages in mailbox order, the multi-line LIST and UIDL answers, the
// lookup of one message by its position and the unique id that a message
// file shows to POP3 clients.
//
// Message numbers are positions in the list (1-based) and stay fixed for
// the whole session: a message marked deleted keeps its number, and the
// listings skip it, so numbers can be skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/AccountRecord.h"

namespace corvane {

// The states of a POP3 server session (one byte). Scoped: the service
// kinds and the SMTP states use the same member names.
enum class TPOP3State : std::uint8_t {
    stNone,    // authorization, nothing given yet
    stUser,    // USER accepted
    stPass,    // PASS or APOP tried
    stTrans,   // transaction
    stUpdate,  // QUIT given: marked messages are deleted at the end
};

// One message of the session.
struct TPOP3Message {
    bool Deleted = false;   // marked by DELE in this session
    std::string FileName;   // the message file, full path
    std::int32_t Size = 0;  // size in bytes
    std::string UID;        // the unique id shown to the client
    // Whether Size was checked against the end of the file (until then it
    // is what a file in its layout's form gives).
    bool SizeChecked = false;
};

// The session record of a POP3 server session.
struct TPOP3Connection {
    TPOP3State State = TPOP3State::stNone;
    std::string Stamp;           // the APOP time stamp of the greeting
    std::string Line;            // the last command line, trimmed
    std::string Domain;          // the domain of the authenticated account
    std::string UserName;        // the name given with USER, APOP or AUTH
    TUserSetting UserSetting{};  // the authenticated account
    std::int64_t TotalSize = 0;  // octets of the messages not marked deleted
    std::int32_t Last = 0;       // the highest message number deleted so far
    std::int32_t Count = 0;      // messages in the maildrop
    std::vector<TPOP3Message> Messages;
};

// The lines of a multi-line LIST (UIDL false: number, blank, size) or UIDL
// (true: number, blank, unique id) answer for every message not marked
// deleted, in list order, each ended by CR LF; Count receives the number
// of lines. The empty text (Count 0) for an empty list. The terminating
// "." line is not part of it.
std::string BuildPOP3Listing(bool uidl, const TPOP3Connection& session, std::int32_t& count);
inline std::string BuildMessageListing(bool uidl, const TPOP3Connection& session,
                                       std::int32_t& count) {
    return BuildPOP3Listing(uidl, session, count);
}

// The entry at the 0-based Index of the session's messages into Item;
// false (Item untouched) when Index is outside the list.
bool GetMessageListItem(const TPOP3Connection& session, std::int32_t index, TPOP3Message& item);

// The unique id of a message file: its name without folder, cut before
// the first '.' (a name without '.' gives ''), then cut before the first
// '-'; then "@" and the server's primary host name (trimmed) follow,
// unless bare ids are switched on. "ABC12-1.imap" gives "ABC12@<host>".
void MakePOP3MessageUID(std::string_view fileName, std::string& uid);
inline std::string MakeUIDL(std::string_view fileName) {
    std::string uid;
    MakePOP3MessageUID(fileName, uid);
    return uid;
}

// Whether unique ids leave out "@" and the host name (off at process start).
bool BarePOP3MessageUIDs();
void SetBarePOP3MessageUIDs(bool bare);

}  // namespace corvane

// The record of one IMAP session: what the command handlers, the folder
// model, the rights checks and the groupware link share while a client is
// connected. The session thread of the IMAP service makes one per
// connection, cleared, and frees it when the connection ends; this layer
// only reads and fills its fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/MailboxInfo.h"
#include "store/AccountRecord.h"

namespace corvane {

// The message store of the selected folder; defined with the store.
class TMessageStoreObject;

// The state of an IMAP session.
enum TIMAPState : std::uint8_t {
    istNone,          // not authenticated
    istAuthenticate,  // authenticated, nothing selected
    istSelect,        // a mailbox is selected
};

struct TIMAPConnection {
    // The current command line as received, trimmed, with every literal
    // continuation appended.
    std::string Line;
    std::string Tag;       // the current command's tag (at most 63 characters)
    std::string SavedTag;  // Tag kept while AUTHENTICATE reads further lines
    TIMAPState State = istNone;
    // The logged-in account's record.
    TUserSetting Account;
    // First alias + '@' + LoginDomain, in lower case: the session's identity
    // for rights, notifications and the groupware link.
    std::string LoginAddress;
    // The password the client logged in with; the groupware link logs in to
    // the groupware store with it. Never logged or shown.
    std::string Password;
    std::string RightsMailbox;  // the mailbox whose rights SessionRights holds
    std::string LoginDomain;    // the master domain of the account's domain cluster
    std::string Challenge;      // the CRAM-MD5 challenge
    std::string SelectedName;   // the selected mailbox as the client named it
    std::string SelectedPath;   // the selected mailbox's folder directory
    TMailboxInfo SelectedMailbox;
    bool SelectedIsGroupware = false;  // its groupware flag
    bool SelectedIsShared = false;     // its kind is not NoSharing
    bool ReadOnly = false;             // selected with EXAMINE
    std::int32_t LastRecent = 0;       // the RECENT count last reported
    std::int32_t LastExists = 0;       // the EXISTS count last reported
    std::int32_t FlagsExtTime = 0;     // flagsext.dat's modification time last seen
    std::int32_t FlagsTime = 0;        // flags.dat's modification time last seen
    // A groupware folder's change stamp last seen (in place of FlagsTime);
    // a different stamp counts as a change.
    std::uint32_t GWStamp = 0;
    bool Silent = false;  // a STORE asked for .SILENT
    TACL SessionRights;   // the rights on RightsMailbox
    // The message store of the selected folder: made at session start,
    // freed at its end, by the session thread that owns it.
    TMessageStoreObject* Store = nullptr;
    // The link to the groupware store; none until the log-in makes it in
    // groupware mode.
    std::unique_ptr<TGWLinkHandle> GroupwareLink;
    bool GroupwareMode = false;
};

}  // namespace corvane

// What the account store asks of the components built above it when it
// saves, renames or deletes accounts and checks their limits: the
// groupware server's calls, welcome and quota mails, the
// spam-folder layout, the challenge-response sender store, the directory
// synchronisation and the shared IMAP folders.
//
// Each is a hook installed by the start-up code of the component that
// provides it; while one is unset the store skips that step (a call
// expecting a text gets '', a test gets its neutral answer). The
// groupware result readers live here too, since the store reads the
// groupware server's answers itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"

namespace corvane {

struct TUserSetting;

struct TAccountStoreServices {
    // One call of the groupware server over its local pipe (request 4105):
    // a function name and four text arguments in, the reply text out; ''
    // when the call fails. Installed by the pipe-call code.
    THook<std::string(std::string_view function, std::string_view arg1, std::string_view arg2,
                      std::string_view arg3, std::string_view arg4)>
        GroupwareCall;

    // Delivery (installed by the delivery code): the welcome messages of
    // messages.dat to a new account; the quota warning ("Warning: mailbox
    // close to quota", or the domain form) to the ';'-list Recipients; the
    // move of the spam folder's messages between the plain and the IMAP
    // layout.
    THook<void(const TUserSetting& setting, std::string_view domain)> SendWelcomeMessages;
    THook<void(bool isDomain, std::string_view recipients)> SendQuotaWarning;
    THook<void(std::string_view mailboxFolder, bool toIMAP)> MoveSpamFolderFiles;

    // Anti-spam (installed by the anti-spam code): renames an owner's rows
    // of the challenge-response sender store, or with an empty NewOwner
    // removes them.
    THook<void(std::string_view oldOwner, std::string_view newOwner, std::int32_t flag)>
        ChangeSenderDBOwner;

    // Directory synchronisation of a domain (installed by the directory
    // code); Mode 0 created, 1 changed, 2 deleted.
    THook<void(std::string_view domain, const TUserSetting& oldSetting,
               const TUserSetting& newSetting, std::int32_t mode)>
        SyncLDAPDomain;

    // Shared IMAP folders (installed by the IMAP code): the entry of an
    // owner added, updated or removed (Share false); a title in IMAP
    // modified UTF-7; the IMAP folder rights of a groupware default-rights
    // value.
    THook<bool(std::string_view owner, std::string_view title, std::string_view members,
               std::string_view rights, bool share)>
        UpdateSharedFolder;
    THook<std::string(std::u16string_view name)> EncodeIMAPUTF7;
    THook<std::string(std::int32_t rights)> RightsToFolderRights;
};
TAccountStoreServices& AccountStoreServices();

// ---------------------------------------------------------------------------
// Groupware calls and answers

// The groupware session of the super-user (C_GW_SuperUser and
// C_GW_SuperPass): "LoginUser" on construction, "LogoutUser" on
// destruction when a session was returned. Nothing is called while
// C_GW_General_Disable is 1 or no groupware call is installed.
class TGroupwareSession {
  public:
    TGroupwareSession();
    ~TGroupwareSession();
    TGroupwareSession(const TGroupwareSession&) = delete;
    TGroupwareSession& operator=(const TGroupwareSession&) = delete;

    // Whether a session id was returned.
    bool Active() const { return !session_.empty(); }
    const std::string& Id() const { return session_; }
    // One call with the given arguments (the session is not added).
    std::string Call(std::string_view function, std::string_view arg1 = {},
                     std::string_view arg2 = {}, std::string_view arg3 = {},
                     std::string_view arg4 = {}) const;

  private:
    std::string session_;
};

// Whether groupware calls are made at all: C_GW_General_Disable is not 1.
bool GroupwareEnabled();

// Groupware result texts: a header line of column names, each followed by
// "&", then one line per row of percent-encoded values, each followed by
// "&"; every line ends with CR LF.
//
// The column names of the first line of Text (up to its first LF, trimmed
// of blanks and control characters, "&" added at its end), lower-cased, in
// order; the first empty name ends the list.
std::vector<std::string> ParseResultColumnNames(std::string_view text);
// Deletes Text up to and including its first LF (all of it without one);
// with EnsureCRLF a remaining text that does not end with LF gets CR LF.
void RemoveFirstLine(std::string& text, bool ensureCRLF);
// ParseResultColumnNames into Columns, then RemoveFirstLine(Result, true);
// true when Columns holds a name.
bool ReadResultHeader(std::string& result, std::vector<std::string>& columns);
// The field at Index of a row (split at "&", empty fields counted), trimmed
// of blanks and control characters (a trailing CR too) and percent-decoded
// with "+" read as a blank; '' past the last field.
std::string GetResultFieldAt(std::string_view row, std::size_t index);
// The position of ColumnName (ASCII case ignored) in Columns; -1 when the
// header does not name it.
std::int32_t FindResultColumn(const std::vector<std::string>& columns, std::string_view columnName);
// The named field of a row (GetResultFieldAt of FindResultColumn); '' for a
// column the header does not name.
std::string GetResultField(std::string_view row, std::string_view columnName,
                           const std::vector<std::string>& columns);
// The rows of a result after its header, empty lines left out.
std::vector<std::string> SplitResultRows(std::string_view result);

// The groupware rights mask of a default-rights value: 0 read 0x60, 1
// read-write-modify-delete 0x7A, 2 admin 0x1FE, 3 read-write 0x62, 4
// read-write-modify 0x72, anything else none; a value with bit 31 set is a
// mask already. Bit 0 is always cleared and bit 31 set.
std::uint32_t FriendRightsToMask(std::uint32_t rights);

}  // namespace corvane

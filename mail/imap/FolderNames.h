// IMAP folder names and the folders on disk that stand for them.
//
// An IMAP folder is a directory below the account's mailbox directory,
// named as the client names it on the wire (modified UTF-7, '/' between
// levels), except that INBOX is the directory "inbox" and the spam folder
// (whose IMAP name is a setting of the anti-spam code, "Spam" by default)
// is "~spam". Directory names that begin with '~' are private: no client
// name reaches them except through the spam mapping.
//
// Modified UTF-7 itself is the platform layer's one codec
// (platform/text/IMAPUTF7.h): EncodeIMAPUTF7 takes UTF-16 units and
// DecodeIMAPUTF7ToUTF16 gives them back; the UTF-8 forms beside them serve
// the settings and the groupware store.
//
// A name that comes from a client, a peer server or a rule is checked with
// IsValidIMAPFolderName before anything else, and its directory is joined
// under its root with JoinIMAPFolderPath, never with a path join that
// would let a part climb out.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/IMAPUTF7.h"

namespace corvane {

struct TUserSetting;

// The hierarchy separator of IMAP folder names.
inline constexpr char kIMAPSeparator = '/';
// The directory of the spam folder in every mailbox.
inline constexpr std::string_view kSpamFolderName = "~spam";
// The prefix that is always accepted before another account's address.
inline constexpr std::string_view kOtherUserPrefix = "~";

// Maps Name in place. A name that reads "inbox" in any letter case becomes
// the inbox word ("INBOX" with UpperInbox, else "inbox"), and so does the
// first part of a name that begins with those five letters followed by
// Separator or '*' ("Inbox/Sent" becomes "inbox/Sent"; "INBOXES" stays).
// With SpamMapping, a name equal to the spam folder's IMAP name (ignoring
// ASCII case) becomes "~spam". UpperInbox false gives the storage name
// below the mailbox directory; true the name the server shows.
void MapIMAPFolderName(std::string& name, bool spamMapping, char separator, bool upperInbox);

// Whether Account sees the IMAP spam folder: the anti-spam engine and the
// IMAP spam folder are on, the account is a user account whose spam-folder
// mode asks for the folder (the default mode follows the anti-spam
// settings), and the spam folder's IMAP name is not empty. The result is
// what MapIMAPFolderName takes as SpamMapping.
bool HasIMAPSpamFolder(const TUserSetting& account);

// Normalises a folder name written by an administrator or a rule: '/',
// '\' and Separator all separate levels, empty levels are dropped, the
// levels are joined with Separator, and the inbox is mapped as
// MapIMAPFolderName does (DiskForm: "inbox", else "INBOX"; no spam
// mapping).
void NormalizeIMAPFolderName(std::string& folderName, bool diskForm, char separator);

// Whether Name, as a client or a peer server sent it, may name a folder:
// not empty; valid modified UTF-7 (IsValidIMAPUTF7), so no raw control,
// DEL or 8-bit byte; no control character encoded either; no level that
// is empty, "." or ".." (so no leading, trailing or doubled '/'); and a
// leading '~' only as another account's name, "~" or SharedPrefix
// followed by an address (a first level holding '@').
bool IsValidIMAPFolderName(std::string_view name, std::string_view sharedPrefix = kOtherUserPrefix);

// Whether some level of Name could stand for a file the server keeps in a
// mailbox or folder directory (acl.dat, subscribed.dat, flags.dat,
// imapindex.dat, dir.lock, message files): a level ending with ".dat",
// ".lock", ".imap", ".tmp" or ".cpy", ignoring case. Such a folder would
// take the place of that file, so CREATE and RENAME refuse it.
bool HasReservedFolderLevel(std::string_view name);

// Joins the storage path Folder (levels separated by '/', one trailing '/'
// allowed; '' for Root itself) under the directory Root and gives the
// folder's directory, ending with '/', in Path. False, Path '', when a
// level is empty, "." or "..", holds NUL or a control character, or when
// the result, with symbolic links resolved, does not lie inside Root (so
// also when Root does not exist). Levels that do not exist yet are judged
// by their names.
bool JoinIMAPFolderPath(std::string_view root, std::string_view folder, std::string& path);

}  // namespace corvane

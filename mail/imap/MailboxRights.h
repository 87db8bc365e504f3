// A user's rights on a resolved mailbox, and the check the session runs
// before a command acts on a mailbox that is not the user's own.
//
// The owner of a mailbox holds "lrswipkcdexta" on every folder of it
// ("lrswipkdeta" on the spam folder); everybody holds "lr" on his mail
// archive. Anybody else gets what the owner's acl.dat grants
// (GetEffectiveRights), less r, w, i, p, t and e at the root of a
// container tree (another account's root, a public folder publishing the
// whole mailbox or with a container root) and less x, c and d on the spam
// folder.
//
// A session keeps the rights of the last mailbox it asked about (TACL in
// the session record, RightsMailbox its name), so a run of commands on one
// shared folder reads acl.dat once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap/IMAPRights.h"
#include "mail/imap/MailboxInfo.h"

namespace corvane {

struct TIMAPConnection;

// The ACL folder key of a resolved mailbox: its share folder and folder
// path joined ('' stands for ".").
std::string ACLFolderKeyOf(const TMailboxInfo& info);

// User's rights letters on Info ("8" at the end when inherited). True
// unless the rights cannot be had.
bool GetMyRights(const TMailboxInfo& info, std::string_view user, std::string& rights,
                 bool rootRestrict);
// GetMyRights for an own mailbox or a public folder that User sees; a
// public folder hidden from User gives no letters (true).
bool GetMailboxRights(const TMailboxInfo& info, std::string& rights, std::string_view user,
                      bool rootRestrict, std::string_view userDomain = {});

// Stores Rights (at most 63 letters) as the session's rights with one flag
// per letter.
void SetSessionRights(TIMAPConnection& session, std::string_view rights);
// Computes the session's rights on Info unless they are those of the
// mailbox already cached (a tree root is always computed afresh): a
// groupware folder asks the groupware link, any other the owner's
// acl.dat. When they cannot be had the session holds none.
void RefreshSessionRights(TIMAPConnection& session, const TMailboxInfo& info);

// Whether the session's cached rights allow Action. For raStore, Flags
// are the flag bits the command changes (for a replacing STORE the old
// flags XOR the new ones, see StoreRightsFlags): t for \Deleted, s for
// \Seen, w for any other bit, nothing when no bit changes. ReadOnly (an
// account migration pending) allows reading and listing only.
bool IsRightGranted(const TIMAPConnection& session, TRightAction action, bool readOnly,
                    std::uint32_t flags);

// The entry point of the commands: true at once for the user's own folders
// (not groupware, not the spam folder); otherwise the cached rights are
// refreshed for Info and asked.
bool CheckMailboxRight(TIMAPConnection& session, TRightAction action, const TMailboxInfo& info,
                       std::uint32_t flags = 0, bool readOnly = false);

// How a STORE changes flags.
enum class TStoreFlagsMode : std::uint8_t { Replace, Add, Remove };
// The flag bits a STORE on one message changes, which its rights check
// must cover: the named bits for Add and Remove, the bits that differ
// between the old and the new flags for Replace (so "FLAGS ()" on a
// flagged message needs the rights of every flag it clears).
std::uint32_t StoreRightsFlags(TStoreFlagsMode mode, std::uint32_t oldFlags, std::uint32_t named);

}  // namespace corvane

// Delivery to a mailing-list account: the size limit, the members-only
// test for messages that came without an SMTP session, moderation, and the
// hand-over to the list distribution (StartListDelivery, ListThread.h);
// also the member routines the list server uses.
//
// Moderation. A list with a password approves a message whose
// "X-Approved: " field equals the password, or whose subject holds it (the
// password is cut out). Every other message of a moderated list waits:
// client moderation sends the approval copy back to the sender, who sends
// it again with the password. Server moderation (and every moderated list
// without a password, which therefore has no password route) holds the
// message in the list folder under a name that carries 128 random bits and
// sends the approval copy to the owner, with "$$msg-id:<held name>$$" in
// its subject and the list address as Reply-To. The owner's answer with
// that token releases the held message, or deletes it when its subject
// starts with "-DELETE". A token is only ever a bare held-file name
// (IsHeldMessageName) inside the list folder, never a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// Delivers Conn's message to the mailing list Account for Recipient (the
// list address as the sender wrote it). True when the recipient is served
// (distributed, held, refused for its size or for a sender who is no
// member); false only when not even the working copy of the message could
// be written. Conn.FileName names the same file afterwards.
bool DeliverToMailingList(TSMTPConnection& conn, const TUserSetting& account,
                          std::string_view recipient);

// Whether Name has the form of a held message's name: a stem of letters,
// digits and '_', '-', 32 lower-case hex digits and ".tmp"; no path parts.
bool IsHeldMessageName(std::string_view name);

// Adds the member lines of the list Account in Domain to *List (nothing
// when List is nullptr): the member file's or the SQL source's lines, or
// the user accounts the source names.
void LoadListMembers(const TUserSetting& account, std::string_view domain,
                     std::vector<std::string>* list);

// Writes the member lines of the list's SQL source into a new unique
// temporary ".tmp" file, whose name FileName receives whether or not the
// query ran (a database error leaves the file empty or missing).
void ExportSQLMembers(const TUserSetting& account, std::string& fileName);

// Appends "<description> <alias@Domain>" + CR LF to Output when Address
// (case ignored) is a member of the list with the receive right.
void WriteListMemberships(std::string& output, const TUserSetting& account,
                          std::string_view address, std::string_view domain);

// The check of the SMTP session for members-only lists: whether Conn's
// sender may post to the list Account.
bool CheckListPostingRights(TSMTPConnection& conn, const TUserSetting& account);

// Installs CheckListPostingRights into CheckListPostingRightsHook.
void InstallMailingListHooks();

}  // namespace corvane

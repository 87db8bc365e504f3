// Group lists: the members of user groups and mailing lists, and member
// texts (';'-lists of addresses, domains and group references) in settings.
//
// A member file holds one member per line. Comments are stripped, empty
// lines skipped; the member item is the text before the line's first ';'
// and the rest is carried along as the member's extra text (a display
// name, rights). Item forms, tested in this order:
//   Name <address>    the address in angle brackets;
//   [domain]          every user account of the domain;
//   [group@domain]    the members of that group or list account;
//   anything else     an address, which may hold the wildcards '*' and '?'.
//
// Nested groups are followed to kMaxGroupNesting levels, and a group
// already being scanned further up is not entered again, so cycles of any
// length end. Member files are read and rewritten without locking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TUserSetting;

// Which accounts ListDomainUsers lists: those of one domain, of every
// domain, the domain administrators or the server administrators.
enum TDomainListUsers : std::uint8_t { dlDomain, dlAll, dlDomainAdmins, dlAdmins };

// How deep nested group references are followed.
inline constexpr int kMaxGroupNesting = 16;

// Options of ScanGroupMembers: with both bits set, collected lines are the
// member item alone. Bit 1 is added when the scanned group is a user group.
enum : std::int32_t { gsoItemsOnly = 0x01, gsoUserGroup = 0x02 };

// The text between the first '[' and the following ']' (to the end when no
// ']' follows); the text itself when it holds no '['.
std::string StripBrackets(std::string_view text);
// Whether the text starts with '[' and ends with ']'.
bool IsBracketed(std::string_view text);
// '[' + Text + ']'.
std::string AddBrackets(std::string_view text);

// The member file of Group (an address, brackets allowed): the account must
// be a user group, or a mailing list whose members come from its list file;
// the file is the first ';'-item of its list-file field, relative names
// taken against the installation folder. '' for any other account or none,
// and for a file name that IsConfinedAccountPath refuses.
// Setting receives the account's record when one was found.
std::string GetGroupMemberFile(std::string_view group, TUserSetting& setting);

// Whether Group is '[' + the account's main alias + '@' + Domain + ']'
// (ignoring letter case).
bool IsAccountGroupReference(const TUserSetting& setting, std::string_view domain,
                             std::string_view group);

// Test mode when Address is not empty: whether Address (already bare and
// lower-cased; with '*' it is a mask) is a member of Group; MatchInfo, when
// given, receives Suffix or the matching line's text between its first and
// second ';'. Collect mode otherwise: every member line goes to Members
// (nested groups and domain references expanded; the result then means
// nothing). With IsFile, Group is the member file's name. A group without a
// member file is read as a domain reference. UsersOnly limits expanded
// domains to user accounts that take list mail and are not disabled.
bool ScanGroupMembers(std::string_view group, std::vector<std::string>* members,
                      std::string_view address, bool isFile, bool allowNesting,
                      std::string* matchInfo, std::int32_t options, std::string_view suffix,
                      bool usersOnly);

// Whether Address (its part in angle brackets when it has one, lower-cased)
// is a member of Group; MatchInfo as for ScanGroupMembers.
bool IsGroupMember(std::string_view address, std::string_view group, bool allowNesting,
                   std::string* matchInfo = nullptr);

// A ';'-separated member text: items trimmed, empty ones dropped, a bare
// name without '@' read as "[name]". Test mode (Address not empty): whether
// Address is one of the items or a member of a bracketed group or domain.
// Collect mode: plain items and the members of bracketed items go to
// Members.
bool ScanMemberText(std::string_view text, std::vector<std::string>* members,
                    std::string_view address, bool usersOnly);

// Whether Address (bare, lower-cased) is listed in the member text,
// groups and domains expanded to their user accounts.
bool IsInMemberText(std::string_view address, std::string_view text);

// Adds one line per listed account to Members: "alias@domain", or for a
// user with a full name "Name <alias@domain>"; with a Suffix, ';' and the
// suffix follow. dlDomain lists Domain; the other modes walk every domain
// in index order, the administrator modes listing only user accounts with
// the right. A domain whose pass fails is left out. Always true.
bool ListDomainUsers(std::string_view domain, std::vector<std::string>& members,
                     TDomainListUsers mode, std::string_view suffix, bool usersOnly);

// One line per user group (with Lists, per mailing list fed by its list
// file) of which Address is a direct member: the group's address, ';' and
// the member line's extra text, each line ended by a line feed. A group is
// scanned only when its member file can name the address: what each member
// file names (the domains of its members and whether one has wildcards) is
// kept for the life of the process, one entry per member file, and read
// again when the file changes.
std::string GetAccountGroups(std::string_view address, bool lists);

// Rewrites the member file of Group, walking its lines from the last:
// every line whose item (brackets removed; for "Name <address>" the
// address) matches the wildcard Pattern, ignoring case, is removed and,
// unless RemoveOnly, replaced by NewMember (Pattern when empty); a
// NewMember holding '*' becomes the old item's local part, '@' and
// NewMember's domain. Brackets, display names and extra texts are kept.
// Without '*' in NewMember only the last matching line is replaced. When
// nothing matched and no NewMember was given, Pattern is appended. The
// file is replaced atomically and a user group's groupware group brought
// up to date. True when a line was written for the new member; false too
// when Group has no member file or the file cannot be written.
bool ReplaceGroupMember(std::string_view pattern, std::string_view group, bool removeOnly,
                        std::string_view newMember);

// ReplaceGroupMember with RemoveOnly and no NewMember.
bool RemoveGroupMember(std::string_view pattern, std::string_view group);

// Replaces OldAddress (a wildcard pattern such as "*@old.test" allowed) by
// NewAddress in the member file of every group and list that lists it.
void RenameInGroupLists(std::string_view oldAddress, std::string_view newAddress);

// Removes Address (a wildcard pattern allowed) from the member file of
// every group and list that lists it.
void RemoveFromGroupLists(std::string_view address);

}  // namespace corvane

// Rules about account names, aliases and log-in names shared by the
// account store, the administration interface and the services: which
// characters a name may hold, how an alias list splits into e-mail and
// phone aliases, how a mailbox carries an extension, how a log-in name
// written with another separator becomes an address, how a full name
// splits, and the checks that keep a forward from looping and new aliases
// unique. None of them keeps state.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct TUserSetting;

// Whether every character of Name is below 128 and one of A..Z (either
// case), 0..9 and ! # $ % & ' * + - . / ; = ? @ [ ] ^ _ ` { | } ~. Without
// NoAt ';', '[' and ']' are refused as well (they delimit alias lists and
// pattern groups); with NoAt '@' is. True for an empty name.
bool HasValidNameChars(std::string_view name, bool noAt);

// Whether every character is in 32..126 (true for an empty text).
bool IsPrintableText(std::string_view text);

// Whether every character is a digit, '#', '*', '+' or '-' (true for an
// empty alias).
bool IsPhoneAlias(std::string_view alias);

// Splits the ';'-list Aliases (items trimmed): the first item and every
// item that is not a phone alias go to EmailAliases, the others to
// PhoneAliases, each joined with ';'. True.
bool SplitAliasList(std::string_view aliases, std::string& emailAliases, std::string& phoneAliases);

// Drops the quotes around a quoted Mailbox (its first and last
// characters); then, when it holds the first character of
// C_Mail_SMTP_Other_MailboxSeparator, gives true, the text after it as
// Extension (when asked) and, unless KeepMailbox, cuts Mailbox before it.
bool SplitMailboxExtension(std::string& mailbox, std::string* extension, bool keepMailbox);

// The log-in name with '@' restored: without '@', every '%' becomes '@';
// still without, every '&' and then every '/' becomes '@'.
void NormalizeLoginAddress(std::string_view login, std::string& address);

// The full name (the first ';'-item of the name field) split into its first
// word and the rest; an empty first word takes the first alias; an empty
// rest takes the first name, which then becomes empty. True.
bool SplitAccountName(const TUserSetting& setting, std::string& lastName, std::string& firstName);

// False when the account forwards to itself: an item of U_ForwardTo equals
// one of its aliases, or an alias + "@" + Domain (lower case). True when the
// forward list is empty.
bool CheckForwardLoop(const TUserSetting& setting, std::string_view domain);

// Whether the items of the ';'-list NewAliases that do not match OwnAliases
// are free in Domain (across its cluster).
bool CheckNewAliasesFree(std::string_view domain, std::string_view ownAliases,
                         std::string_view newAliases);

}  // namespace corvane

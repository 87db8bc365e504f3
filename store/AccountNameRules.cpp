/*
 * Checks and splits account names, alias lists, mailbox names and log-in names as plain text work
 * on the arguments. Two functions reach beyond them: SplitMailboxExtension reads the separator
 * from the server settings, and CheckNewAliasesFree asks the account store through IsAliasFree.
 * Alias lists are taken apart with SplitToArray, sorted or filtered item by item, and put together
 * again by JoinItems. Results go to the reference arguments, so a caller must look at the returned
 * value to know whether an optional part, such as an extension, was found.
 */
#include "store/AccountNameRules.h"

#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"

namespace corvane {
namespace {

// A separator is added only once there is text before it, so empty items at the front leave no ';'
// behind.
std::string JoinItems(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

}  // namespace

bool HasValidNameChars(std::string_view name, bool noAt) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-./;=?@[]^_`{|}~";
    for (const char ch : name) {
        // Where char is signed, a byte such as 0xC3 is negative and would slip past the test for
        // 128 without this cast.
        const auto code = static_cast<unsigned char>(ch);
        if (code >= 128) return false;
        const char upper = UpperCaseChar(ch);
        const bool alnum = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9');
        // kSpecials contains '@', ';', '[' and ']' too; the two tests below take out those that
        // noAt rules out.
        if (!alnum && kSpecials.find(upper) == std::string_view::npos) return false;
        if (!noAt && (ch == ';' || ch == '[' || ch == ']')) return false;
        if (noAt && ch == '@') return false;
    }
    return true;
}

bool IsPrintableText(std::string_view text) {
    for (const char ch : text) {
        const auto code = static_cast<unsigned char>(ch);
        if (code < 32 || code > 126) return false;
    }
    return true;
}

bool IsPhoneAlias(std::string_view alias) {
    for (const char ch : alias)
        if (!((ch >= '0' && ch <= '9') || ch == '#' || ch == '*' || ch == '+' || ch == '-'))
            return false;
    return true;
}

bool SplitAliasList(std::string_view aliases, std::string& emailAliases,
                    std::string& phoneAliases) {
    std::vector<std::string> items;
    SplitToArray(aliases, ';', items, true);
    std::vector<std::string> email;
    std::vector<std::string> phone;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The first item is the main alias, so it stays in the e-mail list even when it looks like
        // a phone number: "100;200" gives "100" and "200".
        if (i > 0 && IsPhoneAlias(items[i]))
            phone.push_back(items[i]);
        else
            email.push_back(items[i]);
    }
    emailAliases = JoinItems(email);
    phoneAliases = JoinItems(phone);
    return true;
}

bool SplitMailboxExtension(std::string& mailbox, std::string* extension, bool keepMailbox) {
    // The quotes are dropped for good, even when no extension is found and false is returned, or
    // when keepMailbox is set.
    if (mailbox.find('"') != std::string::npos) {
        mailbox = mailbox.size() >= 2 ? mailbox.substr(1, mailbox.size() - 2) : std::string();
    }
    const char separator = MailServer().C_Mail_SMTP_Other_MailboxSeparator;
    // A zero separator turns extensions off. Here and when no separator is found, extension keeps
    // its old value.
    if (separator == '\0') return false;
    const std::size_t at = mailbox.find(separator);
    if (at == std::string::npos) return false;
    // The extension must be copied before the mailbox is cut, which discards that text. The split
    // is at the first separator, so "john+a+b" gives "a+b".
    if (extension) *extension = mailbox.substr(at + 1);
    if (!keepMailbox) mailbox.resize(at);
    return true;
}

void NormalizeLoginAddress(std::string_view login, std::string& address) {
    address = std::string(login);
    if (address.find('@') != std::string::npos) return;
    for (char& ch : address)
        if (ch == '%') ch = '@';
    // Once '%' has produced an '@', the other separators are ordinary characters: "a%b&c/d"
    // becomes "a@b&c/d".
    if (address.find('@') != std::string::npos) return;
    for (char& ch : address)
        if (ch == '&') ch = '@';
    for (char& ch : address)
        if (ch == '/') ch = '@';
}

bool SplitAccountName(const TUserSetting& setting, std::string& lastName, std::string& firstName) {
    const std::string fullName = Trim(AccountFullName(setting));
    firstName = GetFieldCollapsed(fullName, 0, ' ');
    lastName = Trim(GetFieldCollapsed(fullName, 1, ' ', true));
    // The order of these two steps matters: the alias stands in for a missing first name and then
    // moves on to the last name. An account without a name and with the alias "info" gets the last
    // name "info" and no first name.
    if (firstName.empty()) firstName = MainAlias(setting);
    if (lastName.empty()) {
        lastName = firstName;
        firstName.clear();
    }
    return true;
}

bool CheckForwardLoop(const TUserSetting& setting, std::string_view domain) {
    const std::string forward = LowerCase(setting.Variant.User.ForwardTo.view());
    if (Trim(forward).empty()) return true;
    const std::string aliases = LowerCase(setting.Aliases.view());
    if (MatchItemLists(forward, aliases, false)) return false;
    const std::string suffix = '@' + LowerCase(domain);
    std::vector<std::string> items;
    SplitToArray(aliases, ';', items, false);
    std::string qualified;
    for (const std::string& alias : items) {
        // An empty item would otherwise add the bare "@example.com" to the list.
        if (alias.empty()) continue;
        if (!qualified.empty()) qualified += ';';
        qualified += alias + suffix;
    }
    return !MatchItemLists(forward, qualified, false);
}

bool CheckNewAliasesFree(std::string_view domain, std::string_view ownAliases,
                         std::string_view newAliases) {
    std::string list = Trim(newAliases);
    // 254 characters and the closing ';' make 255, the capacity of the record's Aliases field.
    if (list.size() >= 255) list.resize(254);
    if (list.empty() || list.back() != ';') list += ';';
    std::vector<std::string> items;
    SplitToArray(list, ';', items, true);
    std::vector<std::string> others;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        // The account's own aliases are already in the store and would be reported as taken.
        if (MatchAliasList(item, ownAliases)) continue;
        others.push_back(item);
    }
    return IsAliasFree(domain, JoinItems(others), true);
}

}  // namespace corvane

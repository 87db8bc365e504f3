// The settings document of an account. Reading never returns the
// password. Writing checks everything first (the password, the rule file)
// and only then touches the account, its files and the SMTP service's
// sender lists, so a refused document leaves all of them as they were.
#include "groupware/store/GWAccountSettings.h"

#include <exception>
#include <filesystem>
#include <vector>

#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/rules/RuleLines.h"
#include "net/pipe/PipeUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kResponderFile = "responder.dat";
constexpr std::string_view kRuleFile = "filter.dat";

std::string DomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

// Writes Text as the account's file Name, or deletes it for an empty Text.
void WriteAccountFile(const std::string& folder, std::string_view name, std::string_view text) {
    // Folder and name are joined without a separator, so the folder must already end with one.
    const std::string path = folder + std::string(name);
    if (text.empty()) {
        // With an error code the removal does not throw, so clearing a file that does not exist is
        // no error.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    ReplaceFileAtomic(path, text, true);
}

// A folder value of a rule item that stays inside the account: relative,
// without ".." steps.
bool IsAccountFolder(std::string_view value) {
    // Decoded before the checks, so an encoded step such as "%2E%2E" is seen as "..". An empty
    // value names no folder and is accepted.
    const std::string folder = URLDecode(value);
    if (folder.empty()) return true;
    if (folder[0] == '/' || folder[0] == '\\' || folder.find(':') != std::string::npos)
        return false;
    std::string step;
    // The added slash closes the last step, so "a/.." is refused like "a/../b". A step must be
    // exactly ".." to be refused; a folder named "..x" passes.
    for (const char c : folder + "/") {
        if (c == '/' || c == '\\') {
            if (step == "..") return false;
            step.clear();
        } else {
            step += c;
        }
    }
    return true;
}

// Whether every line of a client's rule file may stand in an account's
// rules: no item that files into or copies to a folder outside the account,
// and no message text with header directives (administrators set those).
bool AccountRulesAllowed(std::string_view content) {
    TStringArray lines;
    SplitStringEx(StrReplace(std::string(content), "\r", "", ReplaceAll), '\n', lines, false);
    // The section is handed to each ParseRuleLine call and kept between lines, so the lines must
    // be parsed in file order.
    BWActionType section = aatReject;
    for (const std::string& line : lines) {
        if (Trim(line).empty()) continue;
        std::string text, items;
        BWActionType action = section;
        ParseRuleLine(line, text, action, items, section);
        TStringArray list;
        SplitStringEx(items, ',', list, false);
        for (const std::string& item : list) {
            if (item.empty()) continue;
            const char kind = UpperCaseChar(item[0]);
            // An item is a kind letter, one character that is skipped, and the value. An item of
            // one or two characters therefore has an empty value.
            const std::string value = item.size() > 2 ? item.substr(2) : std::string();
            if ((kind == 'O' || kind == 'P') && !IsAccountFolder(value)) return false;
            // The value is searched in decoded form, so "%24%24" is found just like "$$".
            if (kind == 'M' && URLDecode(value).find("$$") != std::string::npos) return false;
        }
    }
    return true;
}

// Builds the document from the account record plus two files in its mailbox folder, the responder
// message and the rules. The password element is added empty.
std::string ReadSettings(const TUserSetting& account) {
    TXMLObject root;
    TXMLObject* settings = root.AddChild("settings");
    std::string folder;
    GetAccountMailboxPath(account.Variant.User.MailboxPath.str(), false, {}, folder);
    const auto& u = account.Variant.User;
    TXMLObject* forwarder = settings->AddChild("forwarder");
    forwarder->AddChild("forwardto", u.ForwardTo.str());
    forwarder->AddChild("null", u.NullAccount ? "1" : "0");
    TXMLObject* responder = settings->AddChild("responder");
    // One byte holds both numbers: the mode in the low two bits and the days or count "after" in
    // the six bits above. A stored 30 reads as mode 2 and after 7.
    responder->AddChild("mode", std::to_string(u.Responder & 3));
    responder->AddChild("after", std::to_string(u.Responder >> 2));
    responder->AddChild("message", LoadFileToString(folder + std::string(kResponderFile)), xetXML);
    // ResponderFile holds a file name, a semicolon and the "between" text. Without a semicolon
    // there is no such text and the element stays empty.
    const std::string respondWith = u.ResponderFile.str();
    const std::size_t semi = respondWith.find(';');
    responder->AddChild("between",
                        semi == std::string::npos ? std::string() : respondWith.substr(semi + 1),
                        xetXML);
    settings->AddChild("rules")->AddChild(
        "content", LoadFileToString(folder + std::string(kRuleFile)), xetXML);
    settings->AddChild("password");
    return settings->GetXML(false, false);
}

}  // namespace

// Document is the result when loading and the input when saving. An empty address loads as an
// empty settings element but cannot be saved. Sections missing from a saved document leave their
// part of the account alone.
bool LoadSaveAccountSettings(std::string_view address, std::string& document, bool save) {
    try {
        if (!save && address.empty()) {
            document = "<settings/>";
            return true;
        }
        // A local copy: changes to it reach the stored account only through SaveAccountByAddress
        // at the end.
        TUserSetting account;
        if (address.empty() || !FindAccount(address, account, false)) return false;
        if (!save) {
            document = ReadSettings(account);
            return true;
        }
        TXMLObject root;
        root.ParseXML(document);
        const TXMLObject* settings = root.FindChild("settings");
        if (!settings) return false;
        auto& u = account.Variant.User;
        std::string folder;
        GetAccountMailboxPath(u.MailboxPath.str(), false, {}, folder);

        // Checks first: nothing is written for a refused document.
        const TXMLObject* password = settings->FindChild("password");
        std::string newPassword;
        if (password) {
            newPassword = password->GetChildValue("newpassword");
            // An empty new password means no change, and the old one is then not asked for.
            // Otherwise the old password must match exactly, and the new one must pass the text
            // and length checks, plus the policy where it is switched on.
            if (!newPassword.empty()) {
                const std::string current = password->GetChildValue("oldpassword");
                if (current.empty() || current != u.Password.str()) return false;
                if (!IsPrintableText(newPassword) || !IsPasswordLengthAllowed(newPassword))
                    return false;
                if (MailServer().Config.C_Accounts_Policies_Pass_Enable &&
                    !CheckPasswordPolicy(newPassword, u.Mailbox.view(), account.Aliases.view()))
                    return false;
            }
        }
        const TXMLObject* rules = settings->FindChild("rules");
        const std::string ruleText = rules ? rules->GetChildValue("content", xetXML) : "";
        // A rules element with empty content passes this check and later deletes the rule file,
        // while a missing element keeps the file as it is.
        if (rules && !AccountRulesAllowed(ruleText)) return false;

        bool changed = false;
        if (const TXMLObject* forwarder = settings->FindChild("forwarder")) {
            std::string forward = Trim(forwarder->GetChildValue("forwardto"));
            const std::string aliases = account.Aliases.str();
            // The account's main address in the domain the caller used. With the address as given
            // and the bare alias text, it is one of the three forms compared below; a match keeps
            // the earlier forwarding address.
            const std::string self = MainAlias(account) + "@" + DomainOf(address);
            // Forwarding to the account itself would loop.
            if (!forward.empty() && (forward == aliases || LowerCase(forward) == LowerCase(self) ||
                                     LowerCase(forward) == LowerCase(address)))
                forward = u.ForwardTo.str();
            u.ForwardTo = forward;
            // The flag needs a forwarding address, so clearing the address also clears the flag,
            // whatever the document says.
            u.NullAccount = !forward.empty() && Trim(forwarder->GetChildValue("null")) == "1";
            changed = true;
        }
        if (const TXMLObject* responder = settings->FindChild("responder")) {
            std::string respondWith = u.ResponderFile.str();
            // The old name must be read before ResponderFile is overwritten below, which leaves
            // the part before the semicolon empty.
            const std::string oldFile = respondWith.substr(0, respondWith.find(';'));
            // An old responder file goes; only one of the domain's own.
            if (!Trim(oldFile).empty() && IsAccountFolder(URLEncode(Trim(oldFile)))) {
                // The name was encoded for the check above because IsAccountFolder decodes its
                // argument; this way a percent sign in the name is tested literally. A relative
                // name is looked up in the domain's autoresp folder.
                const std::string path = JoinPathIfRelative(
                    ConfigFolder() + LowerCase(DomainOf(address)) + "/autoresp/", Trim(oldFile));
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
            const auto mode =
                static_cast<std::uint32_t>(StrToNum(responder->GetChildValue("mode")));
            const auto after =
                static_cast<std::uint32_t>(StrToNum(responder->GetChildValue("after")));
            // The reverse of the split in ReadSettings: mode 2 and after 7 give 2 | 28 = 30. The
            // mask keeps eight bits, so "after" has room for 0 to 63.
            u.Responder = static_cast<std::uint8_t>((mode | (after << 2)) & 0xFF);
            WriteAccountFile(folder, kResponderFile, responder->GetChildValue("message", xetXML));
            // The leading semicolon marks an empty file name, and the text is cut to 126
            // characters, 127 with the semicolon.
            u.ResponderFile = ";" + responder->GetChildValue("between", xetXML).substr(0, 126);
            changed = true;
        }
        if (!newPassword.empty()) {
            u.Password = newPassword;
            changed = true;
        }
        // The rules live in a file and not in the account record, so writing them does not set
        // changed.
        if (rules) WriteAccountFile(folder, kRuleFile, ruleText);
        if (const TXMLObject* lists = settings->FindChild("bwlist")) {
            for (const auto& entry : lists->Children) {
                const std::string sender = Trim(entry->GetValue());
                if (sender.empty()) continue;
                std::string reply;
                // Delete goes before AddItem so that an earlier entry for the sender gives way to
                // the new one. An element named "white" sends "1", any other name "0". The replies
                // do not affect the result.
                PipeCallSMTP(reply, "Delete", address, sender);
                PipeCallSMTP(reply, "AddItem", address, sender, entry->Name == "white" ? "1" : "0");
            }
        }
        // A document with just rules or sender lists has done its work by now, so the account
        // record need not be saved.
        if (!changed) return true;
        return SaveAccountByAddress(address, account, {});
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane

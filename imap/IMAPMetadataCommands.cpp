#include "imap/IMAPMetadataCommands.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ServerPaths.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/IMAPSyntax.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/os/IniFile.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCompleted = " Completed";
constexpr std::string_view kPermissionDenied = " Permission denied";
constexpr std::string_view kMetadataError = " Metadata error";
constexpr std::string_view kValueKey = "value";
constexpr std::string_view kMetadataFile = "metadata.dat";
// The longest value one entry gives back.
constexpr std::size_t kMaxValueLength = 255;

// What one command works on: the server's file or a mailbox's.
struct TMetadataTarget {
    std::string File;
    std::string ClientName;  // '' for the server
    bool IsServer = false;
    bool IsInbox = false;
    bool IsSpam = false;
    TMailboxInfo Info;
};

// The arguments as both commands read them.
struct TMetadataArguments {
    std::string Name;
    std::string Entries;     // argument 3
    std::string Attributes;  // argument 4, without its parentheses ('' for RFC 5464)
    bool OlderForm = false;
};

// Text without one pair of enclosing parentheses.
std::string_view WithoutParens(std::string_view text) {
    if (!text.empty() && text.front() == '(') text.remove_prefix(1);
    if (!text.empty() && text.back() == ')') text.remove_suffix(1);
    return text;
}

// False (the reply set) when argument 3 is missing.
bool ReadArguments(TIMAPServerThread& s, TMetadataArguments& a) {
    TIMAPSessionFrame& f = s.Frame();
    const std::string& line = f.Conn.Line;
    a.Name = s.GetMailboxArgument(line, 2);
    a.Entries = Trim(s.GetArgument(line, 3, false, nullptr));
    const std::string four = Trim(s.GetArgument(line, 4, false, nullptr));
    // A list that does not close here goes on in a literal that was never
    // asked for: refused before the client sends it.
    const auto unclosed = [](std::string_view list) {
        return !list.empty() && list.front() == '(' && list.back() != ')';
    };
    if (a.Entries.empty() || unclosed(a.Entries) || unclosed(four)) {
        f.Reply = s.TaggedReply(" BAD", " Arguments invalid");
        return false;
    }
    a.OlderForm = !four.empty();
    if (a.OlderForm) a.Attributes = std::string(WithoutParens(four));
    return true;
}

// Resolves the target; false (the reply set) when it cannot be used.
bool ResolveTarget(TIMAPServerThread& s, const std::string& name, TMetadataTarget& t) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (name.empty()) {
        t.IsServer = true;
        t.File = SetTrailingSlash(ConfigFolder()) + std::string(kMetadataFile);
        return true;
    }
    if (!ResolveMailbox(c, name, t.Info, false, true)) {
        f.Reply = s.TaggedReply(" BAD", " Invalid mailbox name");
        return false;
    }
    if (!CheckMailboxRight(c, raList, t.Info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kPermissionDenied);
        return false;
    }
    t.File = t.Info.Specific.FolderDir + std::string(kMetadataFile);
    t.ClientName = ToClientFolderName(t.Info.General.IMAPName);
    t.IsInbox = SameText(name, "inbox");
    t.IsSpam = IsSpamFolderMailbox(t.Info);
    return true;
}

// The session's groupware link, when it has one.
TIMAPGWLink* GroupwareLinkOf(TIMAPConnection& c) {
    return dynamic_cast<TIMAPGWLink*>(c.GroupwareLink.get());
}

// The stored value of Entry, or the folder type's default; false (the
// reply set) when the file cannot be read. A groupware folder has no file:
// its folder type is the groupware's, every other entry is empty.
bool GetMetadataValue(TIMAPServerThread& s, const TMetadataTarget& t, std::string_view entry,
                      std::string& value) {
    value.clear();
    if (!t.IsServer && t.Info.Specific.IsGroupwareFolder) {
        TIMAPGWLink* link = GroupwareLinkOf(s.Frame().Conn);
        if (link && SameText(entry, kFolderTypeEntry) && !link->GetGWFolderType(t.Info, value))
            value.clear();
        return true;
    }
    if (!ReadIniString(t.File, entry, kValueKey, value)) {
        s.Frame().Reply = s.TaggedReply(" NO", kMetadataError);
        return false;
    }
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    if (value.empty() && SameText(entry, kFolderTypeEntry)) {
        if (t.IsInbox)
            value = "mail.inbox";
        else if (t.IsSpam)
            value = "junkemail";
    }
    return true;
}

// The state check, the arguments and the target of both commands; false
// when the reply is set.
bool BeginMetadataCommand(TIMAPServerThread& s, TMetadataArguments& a, TMetadataTarget& t) {
    return !RefusedBeforeLogin(s) && ReadArguments(s, a) && ResolveTarget(s, a.Name, t);
}

void HandleGetMetadata(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TMetadataArguments a;
    TMetadataTarget t;
    if (!BeginMetadataCommand(s, a, t)) return;
    std::string line = "* METADATA " + QuoteIMAPString(t.ClientName) + " ";
    bool any = false;
    if (a.OlderForm) {
        const std::vector<std::string> items = SplitMetadataList(a.Attributes);
        const std::string attribute = items.empty() ? std::string() : items.front();
        std::string value;
        if (!GetMetadataValue(s, t, "/public" + a.Entries + "/" + attribute, value)) return;
        line += QuoteIMAPString(a.Entries) + " (" + QuoteIMAPString(attribute) + " " +
                QuoteIMAPString(value) + ")";
        any = !value.empty();
    } else {
        std::vector<std::string> entries;
        if (a.Entries.front() == '(')
            entries = SplitMetadataList(WithoutParens(a.Entries));
        else
            entries.push_back(a.Entries);
        line += '(';
        for (const std::string& entry : entries) {
            std::string value;
            if (!GetMetadataValue(s, t, entry, value)) return;
            if (value.empty()) continue;
            if (any) line += ' ';
            line += QuoteIMAPString(entry) + " " + QuoteIMAPString(value);
            any = true;
        }
        line += ')';
    }
    if (any) s.SendBuffer(line + "\r\n");
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// Whether the session may write the target's entries.
bool MayWrite(TIMAPServerThread& s, TMetadataTarget& t) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (t.IsServer) return c.Account.Kind == aaUser && c.Account.Variant.User.Admin;
    // A change of a plain flag stands for w.
    return CheckMailboxRight(c, raStore, t.Info, kFlagFlagged, f.MigrationPending);
}

// Stores one entry; false (the reply set) ends the command. In groupware
// mode a folder type written onto a mail folder makes it a groupware
// folder, and one written onto a groupware folder can make it the default
// folder of its type; neither touches metadata.dat.
bool SetMetadataValue(TIMAPServerThread& s, TMetadataTarget& t, const std::string& entry,
                      const std::string& value) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const bool typeEntry = SameText(entry, kFolderTypeEntry);
    TIMAPGWLink* link = GroupwareLinkOf(c);
    if (!t.IsServer && t.Info.Specific.IsGroupwareFolder) {
        if (typeEntry && link && link->SetGWFolderType(t.Info, value)) {
            f.Reply = s.TaggedReply(" OK", kCompleted);
            return true;
        }
        f.Reply = s.TaggedReply(" NO", kMetadataError);
        return false;
    }
    char type = 0;
    bool isDefault = false;
    if (!t.IsServer && c.GroupwareMode && link && typeEntry &&
        ParseGWFolderType(value, type, isDefault)) {
        if (!CheckMailboxRight(c, raDeleteMailbox, t.Info, 0, f.MigrationPending)) {
            f.Reply = s.TaggedReply(" NO", kPermissionDenied);
            return false;
        }
        if (!link->ConvertToGWFolder(t.Info, value, c)) {
            f.Reply = s.TaggedReply(" NO", kMetadataError);
            return false;
        }
        UpdateSubscription(c, t.Info.General.IMAPName, {}, true);
        f.Reply = s.TaggedReply(" OK", kCompleted);
        // A selection of the folder goes on in the groupware folder (the
        // mail folder held no message).
        TMailboxInfo now;
        if (c.State == istSelect && c.SelectedMailbox.General.IMAPName == t.Info.General.IMAPName &&
            ResolveMailbox(c, t.Info.General.IMAPName, now, false, true)) {
            c.SelectedPath = now.Specific.FolderDir;
            c.SelectedIsShared = now.General.Kind != NoSharing;
            c.SelectedIsGroupware = now.Specific.IsGroupwareFolder;
            c.SelectedMailbox = now;
            c.GWStamp = 0;
            RequestMailboxCheck(c);
        }
        // The other pairs of the command are not for the new folder.
        return false;
    }
    if (!WriteIniString(t.File, entry, kValueKey, value)) {
        f.Reply = s.TaggedReply(" NO", kMetadataError);
        return false;
    }
    f.Reply = s.TaggedReply(" OK", kCompleted);
    return true;
}

void HandleSetMetadata(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TMetadataArguments a;
    TMetadataTarget t;
    if (!BeginMetadataCommand(s, a, t)) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (a.OlderForm) {
        const std::vector<std::string> items = SplitMetadataList(a.Attributes);
        if (items.size() >= 2) pairs.emplace_back("/public" + a.Entries + "/" + items[0], items[1]);
    } else {
        const std::vector<std::string> items = SplitMetadataList(WithoutParens(a.Entries));
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            pairs.emplace_back(items[i], items[i + 1]);
    }
    if (!pairs.empty() && !MayWrite(s, t)) {
        f.Reply = s.TaggedReply(" NO", kPermissionDenied);
        return;
    }
    f.Reply = s.TaggedReply(" OK", kCompleted);
    for (const auto& [entry, value] : pairs)
        if (!SetMetadataValue(s, t, entry, value)) return;
}

}  // namespace

std::vector<std::string> SplitMetadataList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string item;
        const bool quoted = text[i] == '"';
        if (quoted) {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                item += text[i];
            }
            ++i;  // the closing quote
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') item += text[i++];
        }
        if (quoted || !item.empty()) items.push_back(std::move(item));
    }
    return items;
}

void InstallIMAPMetadataCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.GetMetadata.Set(HandleGetMetadata);
    h.SetMetadata.Set(HandleSetMetadata);
}

}  // namespace corvane

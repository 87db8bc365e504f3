#include "mail/messages/ListFiles.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/AccessLists.h"
#include "core/ConfigLines.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/rules/DNSChecks.h"
#include "mail/rules/PatternGroups.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// How deep includes may nest; the chain of names already entered stops
// every cycle before that.
constexpr int kMaxIncludeDepth = 16;

// ---------------------------------------------------------------------------
// A list file read into its tests

enum class TLineKind : std::uint8_t {
    Pattern,        // address or domain pattern with wildcards
    ClientIP,       // the client's IP against an address list
    ResolveHost,    // "a:": the client's IP against a host's address
    BlockListZone,  // "w:"
    Trusted,        // "t:"
    LocalSender,    // "l:"
    Include,        // "f:" or braces
};

struct TListLine {
    TLineKind Kind;
    std::string Text;
    bool Sender = false;      // Pattern: test the sender
    bool Recipients = false;  // Pattern: test the recipients
    bool HasAt = false;       // Pattern: an address pattern
};

// The tests of one list file. Every line is a test whose match lists the
// message, so the order of the tests does not change the answer: exact
// patterns and addresses are looked up first, the lines that may ask DNS
// or read another file come last.
struct TListFile {
    std::unordered_set<std::string> SenderAddresses;
    std::unordered_set<std::string> SenderDomains;
    std::unordered_set<std::string> RecipientAddresses;
    std::unordered_set<std::string> RecipientDomains;
    std::unordered_set<std::string> ClientIPs;  // plain dotted IPv4 items
    std::vector<TListLine> Quick;               // in file order
    std::vector<TListLine> Slow;                // in file order
};

bool IsPlainIPv4(std::string_view s) {
    std::uint32_t value;
    return ParseIPv4Address(s, value);
}

// Whether every item of an address list is an address, mask or group, so
// that testing it needs no DNS.
bool IsAddressOnlyList(std::string_view list) {
    const std::vector<std::string> items = SplitListItems(list);
    if (items.empty()) return false;
    for (const std::string& item : items)
        if (!IsIPAddressOrMask(item) && !IsPatternGroupRef(item)) return false;
    return true;
}

void AddClientIPTest(TListFile& list, std::string text) {
    if (text.empty()) return;
    if (IsPlainIPv4(text)) {
        list.ClientIPs.insert(std::move(text));
        return;
    }
    const bool quick = IsAddressOnlyList(text);
    (quick ? list.Quick : list.Slow).push_back({TLineKind::ClientIP, std::move(text)});
}

void AddPattern(TListFile& list, std::string pattern, bool sender, bool recipients) {
    // An empty pattern names nothing.
    if (pattern.empty()) return;
    const bool hasAt = pattern.find('@') != std::string::npos;
    if (pattern.find_first_of("*?") == std::string::npos) {
        if (sender) (hasAt ? list.SenderAddresses : list.SenderDomains).insert(pattern);
        if (recipients) (hasAt ? list.RecipientAddresses : list.RecipientDomains).insert(pattern);
        return;
    }
    list.Quick.push_back({TLineKind::Pattern, std::move(pattern), sender, recipients, hasAt});
}

void AddInclude(TListFile& list, std::string_view name) {
    const std::string trimmed = Trim(name);
    if (trimmed.empty()) return;
    list.Slow.push_back({TLineKind::Include, JoinPathIfRelative(ConfigFolder(), trimmed)});
}

// One line (trimmed, without comments) into its test. Raw keeps the
// letter case for the name of an included file.
void CompileLine(TListFile& list, const std::string& raw) {
    if (raw.empty()) return;
    const std::string lower = LowerCase(raw);
    std::string_view rest = lower;
    std::string_view restRaw = raw;
    bool sender = false;
    bool recipients = false;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = rest[0];
        rest.remove_prefix(2);
        restRaw.remove_prefix(2);
        switch (letter) {
            case 's':
                sender = true;
                break;
            case 'r':
                recipients = true;
                break;
            case 'f':
                AddInclude(list, restRaw);
                return;
            case 'a':
                if (const std::string host = Trim(rest); !host.empty())
                    list.Slow.push_back({TLineKind::ResolveHost, host});
                return;
            case 'w':
                if (const std::string zone = Trim(rest); !zone.empty())
                    list.Slow.push_back({TLineKind::BlockListZone, zone});
                return;
            case 't':
                list.Quick.push_back({TLineKind::Trusted, {}});
                AddClientIPTest(list, Trim(rest));
                return;
            case 'l':
                list.Quick.push_back({TLineKind::LocalSender, {}});
                AddClientIPTest(list, Trim(rest));
                return;
            default:
                AddClientIPTest(list, Trim(rest));
                return;
        }
    } else if (IsIPAddressOrMask(rest) || IsPatternGroupRef(rest)) {
        AddClientIPTest(list, std::string(rest));
        return;
    } else {
        sender = recipients = true;
    }
    if (!rest.empty() && rest.front() == '@') {
        rest.remove_prefix(1);
        restRaw.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() == '{' && rest.find('}') != std::string_view::npos) {
        AddInclude(list, restRaw.substr(1, restRaw.find('}') - 1));
        return;
    }
    AddPattern(list, Trim(rest), sender, recipients);
}

std::shared_ptr<const TListFile> CompileListFile(const TPatternItem& item) {
    auto list = std::make_shared<TListFile>();
    for (const std::string& line : item.Lines) CompileLine(*list, line);
    return list;
}

// The compiled form of each list file, made again when the pattern-file
// cache hands out another item for the file.
struct TCompiledEntry {
    std::shared_ptr<const TPatternItem> Source;
    std::shared_ptr<const TListFile> List;
};

std::shared_ptr<const TListFile> CompiledListFile(const std::string& path,
                                                  const std::shared_ptr<const TPatternItem>& item) {
    static std::mutex mutex;
    static std::unordered_map<std::string, TCompiledEntry> compiled;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = compiled.find(path); it != compiled.end() && it->second.Source == item)
            return it->second.List;
    }
    std::shared_ptr<const TListFile> list = CompileListFile(*item);
    std::lock_guard<std::mutex> lock(mutex);
    compiled[path] = TCompiledEntry{item, list};
    return list;
}

// ---------------------------------------------------------------------------
// The message as the tests see it

struct TListEntry {
    std::string Local;    // local part without its sub-address extension
    std::string Domain;   // lower case
    std::string Address;  // Local "@" Domain
};

struct TListSubject {
    explicit TListSubject(const TSMTPConnection& conn) : Conn(conn) {}
    const TSMTPConnection& Conn;
    bool Trusted = false;
    std::string ClientIP;
    std::string PlainClientIP;  // an IPv4-mapped address as IPv4
    std::vector<TListEntry> Entries;
    std::string Sender;  // whole bare address, lower case, extension kept
    std::string SenderLocal;
    std::string SenderDomain;
};

// A recipient address as an entry: bare, lower case, the primary domain
// when it has none, without its sub-address extension. False for ''.
bool MakeEntry(std::string_view address, TListEntry& entry) {
    const std::string bare = LowerCase(ExtractAddress(address, true));
    if (bare.empty()) return false;
    std::string mailbox, domain;
    SplitAddress(bare, mailbox, domain, false);
    SplitMailboxExtension(mailbox, nullptr, false);
    entry.Local = LowerCase(mailbox);
    entry.Domain = LowerCase(domain);
    entry.Address = entry.Local + "@" + entry.Domain;
    return true;
}

TListSubject MakeSubject(const TSMTPConnection& conn, std::string_view address) {
    TListSubject s(conn);
    s.Trusted = conn.Authenticated || conn.LocalClient;
    s.ClientIP = GetConnectionRemoteIP(conn);
    s.PlainClientIP = UnmapIPv4Address(s.ClientIP);
    TListEntry entry;
    if (!address.empty()) {
        if (MakeEntry(address, entry)) s.Entries.push_back(entry);
    } else {
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
            if (MakeEntry(GetRecipientAt(conn.Recipients, i), entry)) s.Entries.push_back(entry);
        if (MakeEntry(conn.CurrentRecipient.view(), entry)) s.Entries.push_back(entry);
    }
    s.Sender = LowerCase(ExtractAddress(conn.MailFrom.view(), true));
    SplitAddress(s.Sender, s.SenderLocal, s.SenderDomain, true);
    s.SenderLocal = LowerCase(s.SenderLocal);
    return s;
}

// The last entry of the local rule: the given address, else the recipient
// command being handled.
bool LastEntry(const TListSubject& s, std::string_view address, TListEntry& entry) {
    return MakeEntry(address.empty() ? s.Conn.CurrentRecipient.view() : address, entry);
}

// ---------------------------------------------------------------------------
// The tests

bool MatchesPattern(const TListSubject& s, const TListLine& line) {
    if (line.Recipients)
        for (const TListEntry& e : s.Entries)
            if (MatchWildcard(line.HasAt ? e.Address : e.Domain, line.Text)) return true;
    if (line.Sender && MatchWildcard(line.HasAt ? s.Sender : s.SenderDomain, line.Text))
        return true;
    return false;
}

bool Passes(const TListSubject& s, const std::string& path, std::string_view address,
            std::vector<std::string>& visited, int depth);

bool LineMatches(const TListSubject& s, const TListLine& line, const std::string& path,
                 std::string_view address, std::vector<std::string>& visited, int depth) {
    switch (line.Kind) {
        case TLineKind::Pattern:
            return MatchesPattern(s, line);
        case TLineKind::ClientIP:
            return !s.ClientIP.empty() && MatchAddressList(s.ClientIP, line.Text);
        case TLineKind::ResolveHost: {
            if (s.ClientIP.empty()) return false;
            const std::string resolved = ResolveHostName(line.Text);
            return !resolved.empty() && MatchAddressList(s.ClientIP, resolved);
        }
        case TLineKind::BlockListZone: {
            if (s.ClientIP.empty()) return false;
            std::string reason;
            return !CheckDNSBlockLists(s.ClientIP, {}, reason, line.Text);
        }
        case TLineKind::Trusted:
            return s.Trusted;
        case TLineKind::LocalSender:
            return s.Trusted && !s.SenderDomain.empty() && IsLocalDomain(s.SenderDomain, false);
        case TLineKind::Include: {
            const std::string name = LowerCase(line.Text);
            const std::string current = LowerCase(path);
            if (name == current || depth >= kMaxIncludeDepth) return false;
            for (const std::string& v : visited)
                if (v == name) return false;
            if (!FileExists(line.Text)) return false;
            visited.push_back(current);
            const bool passes = Passes(s, line.Text, address, visited, depth + 1);
            visited.pop_back();
            return !passes;
        }
    }
    return false;
}

bool Passes(const TListSubject& s, const std::string& path, std::string_view address,
            std::vector<std::string>& visited, int depth) {
    bool exists = false;
    const std::shared_ptr<const TPatternItem> item = LoadPatternFile(path, &exists);
    if (!exists) return true;

    // A message between two addresses of one local domain, from a session
    // that proved who sent it.
    if (s.Trusted && !s.SenderLocal.empty()) {
        TListEntry last;
        if (LastEntry(s, address, last) && !last.Local.empty() && last.Domain == s.SenderDomain &&
            IsLocalDomain(s.SenderDomain, false) && FileExists(path + ".local.dat"))
            return false;
    }

    const std::shared_ptr<const TListFile> list = CompiledListFile(path, item);
    for (const TListEntry& e : s.Entries)
        if (list->RecipientAddresses.count(e.Address) || list->RecipientDomains.count(e.Domain))
            return false;
    if (list->SenderAddresses.count(s.Sender) || list->SenderDomains.count(s.SenderDomain))
        return false;
    if (!s.PlainClientIP.empty() && list->ClientIPs.count(s.PlainClientIP)) return false;
    for (const TListLine& line : list->Quick)
        if (LineMatches(s, line, path, address, visited, depth)) return false;
    for (const TListLine& line : list->Slow)
        if (LineMatches(s, line, path, address, visited, depth)) return false;
    return true;
}

}  // namespace

bool PassesListFile(const TSMTPConnection& conn, std::string_view listFile,
                    std::string_view address) {
    if (listFile.empty()) return true;
    const std::string path = JoinPathIfRelative(ConfigFolder(), listFile);
    const TListSubject subject = MakeSubject(conn, address);
    std::vector<std::string> visited;
    return Passes(subject, path, address, visited, 0);
}

bool TarpitApplies(const TSMTPConnection& conn) {
    if (conn.Authenticated || conn.LocalClient) return false;
    return PassesListFile(conn, ConfigFolder() + "tarpitbypass.dat");
}

bool AddressPassesListFile(std::string_view address, std::string_view listFile) {
    try {
        auto conn = std::make_unique<TSMTPConnection>();
        conn->MailFrom = address;
        LoadRecipientList(*conn, address);
        const bool passes = PassesListFile(*conn, listFile);
        ResetSMTPConnection(*conn, false);
        return passes;
    } catch (...) {
        return true;
    }
}

void InstallListFileHooks() {
    PassesListFileHook().Set(
        [](TSMTPConnection& conn, std::string_view listFile, std::string_view address) {
            return PassesListFile(conn, listFile, address);
        });
    TarpitAppliesHook().Set([](TSMTPConnection& conn) { return TarpitApplies(conn); });
}

}  // namespace corvane

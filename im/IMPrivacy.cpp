/*
 * Keeps a user's privacy lists in a line-based keyed file and decides from them whether one kind
 * of stanza between two JIDs is blocked. A change rewrites the whole file under the folder's lock,
 * while readers take tlFile just for the load and then work on their own copy. ApplyPrivacyFile
 * turns a decoded file into session state and, when asked, into XML; LoadPrivacy and
 * PushPrivacyLists both go through it. IsPrivacyBlocked walks the parsed rules and turns to the
 * roster files for group and subscription rules. Storing a list leaves signed-in sessions as they
 * are, so PushPrivacyLists has to follow before their rules change.
 */
#include "im/IMPrivacy.h"

#include <exception>
#include <mutex>
#include <utility>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMRoster.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kPrivacyNS = "jabber:iq:privacy";
constexpr std::string_view kPrivacyFile = "privacy.dat";

// Exists tells a missing file from an empty one: ApplyPrivacyFile fails on the first but accepts
// the second as a file without lists.
struct TKeyedFile {
    bool Exists = false;
    std::string Header;
    std::vector<std::pair<std::string, std::string>> Pairs;
};

// Reads and decodes Folder + FileName.
TKeyedFile ReadKeyedFile(std::string_view folder, std::string_view fileName) {
    TKeyedFile file;
    const std::string path = std::string(folder) + std::string(fileName);
    // An empty folder stands for an account that was not found; without this test the bare file
    // name would be looked up in the current directory.
    if (folder.empty() || !FileExists(path)) return file;
    std::string text;
    {
        TGlobalLockGuard fileLock(tlFile);
        text = LoadFileToString(path);
    }
    file.Exists = true;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end still counts.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        at = end + 1;
    }
    if (lines.empty()) return file;
    file.Header = URLDecode(lines[0], true);
    // Decoding comes after the split, so an encoded line break inside a value cannot cut it in
    // two. A key without its value line is dropped: with the lines header, a, 1, b the loop takes
    // a/1 at i = 1 and stops at i = 3, since 4 < 4 fails.
    for (std::size_t i = 1; i + 1 < lines.size(); i += 2)
        file.Pairs.emplace_back(URLDecode(lines[i], true), URLDecode(lines[i + 1], true));
    return file;
}

std::string LineOf(std::string_view value) {
    std::string line;
    AppendURLEncoded(line, value);
    line += "\r\n";
    return line;
}

// The IM folder of the user account of BareJID(JID); '' when none.
std::string AccountIMFolder(std::string_view jid) {
    TUserSetting account;
    if (!FindAccountOfType(BareJID(jid), account, aaUser)) return {};
    return GetIMFolder(account);
}

// The roster item of Peer in Owner's roster (in Folder), else in the
// domain's shared roster; false when in neither.
bool FindRosterItem(const std::string& folder, std::string_view owner, const std::string& peer,
                    std::string_view group, TRosterItem& found) {
    TRoster roster;
    if (!folder.empty()) LoadRoster(folder, roster, peer, group, false, false, nullptr);
    // The shared roster is consulted just when the owner's own roster gives nothing, so the
    // owner's own item for a peer takes precedence.
    if (roster.empty()) {
        const std::string shared = GetDomainRosterFolder(owner);
        if (!shared.empty()) LoadRoster(shared, roster, peer, group, true, false, nullptr);
    }
    if (roster.empty()) return false;
    found = roster.front();
    return true;
}

// The list pairs of a privacy file applied as LoadPrivacy says.
bool ApplyPrivacyFile(const TKeyedFile& file, TPrivacy& privacy, TXMPPNode* xmlOut,
                      std::string_view requested, bool loadItems, bool useDefault) {
    if (!file.Exists) return false;
    // This runs before UseDefault can change the active name below, so the XML reports the name
    // the caller came with.
    if (requested.empty() && !privacy.ActiveList.empty() && xmlOut != nullptr)
        xmlOut->AddChild("active").SetAttribute("name", privacy.ActiveList);
    // An empty header leaves Privacy.DefaultList as it was; a caller that reuses its state has to
    // clear an old name itself, as PushPrivacyLists does. This step must precede the item loading,
    // which may copy the default name.
    if (requested.empty() && !file.Header.empty()) {
        if (xmlOut != nullptr) xmlOut->AddChild("default").SetAttribute("name", file.Header);
        privacy.DefaultList = file.Header;
    }
    if (loadItems) {
        if (useDefault) privacy.ActiveList = privacy.DefaultList;
        // Cleared before the search, so an active name that no stored list bears ends with no
        // rules instead of the previous ones.
        privacy.Items.clear();
    }
    bool found = false;
    for (const auto& [name, listXML] : file.Pairs) {
        if (!requested.empty() && name != requested) continue;
        found = true;
        if (xmlOut != nullptr) {
            TXMPPNode list;
            // A stored list that does not parse is left out of the XML, yet still counts as found.
            if (ParseXMPPTree(listXML, list)) xmlOut->Children.push_back(std::move(list));
        }
        if (loadItems && name == privacy.ActiveList) ParsePrivacyList(privacy, listXML);
        if (!requested.empty()) break;
    }
    return requested.empty() || found;
}

}  // namespace

std::string ReadKeyedValue(std::string_view folder, std::string_view fileName, std::string_view key,
                           std::string* header) {
    const TKeyedFile file = ReadKeyedFile(folder, fileName);
    if (header != nullptr) *header = file.Header;
    if (key.empty()) return {};
    for (const auto& [k, v] : file.Pairs)
        if (k == key) return v;
    return {};
}

TKeyedWrite WriteKeyedValue(std::string_view folder, std::string_view fileName,
                            std::string_view key, std::string_view value,
                            const std::string* newHeader) {
    if (folder.empty() || fileName.empty()) return TKeyedWrite::Failed;
    const std::string path = std::string(folder) + std::string(fileName);
    // Held from the read to the replace: if two writers both read the old pairs, the later replace
    // would drop the earlier one's key. The order is folder lock first, then tlFile, which
    // ReadKeyedFile takes and releases on its own.
    std::lock_guard<std::mutex> folderLock(IMFolderLock(folder));
    const TKeyedFile file = ReadKeyedFile(folder, fileName);
    std::string content = LineOf(newHeader != nullptr ? *newHeader : file.Header);
    for (const auto& [k, v] : file.Pairs) {
        // The old pair is skipped and the new one appended, so storing a in a, b, c gives b, c, a.
        if (k == key) continue;
        content += LineOf(k);
        content += LineOf(v);
    }
    if (!value.empty()) {
        content += LineOf(key);
        content += LineOf(value);
    }
    // The limit applies to the encoded text, where a character such as % takes three bytes, and is
    // checked before the file is touched.
    if (content.size() > kIMKeyedFileMaxBytes) return TKeyedWrite::TooLarge;
    TGlobalLockGuard fileLock(tlFile);
    return ReplaceFileAtomic(path, content, true) ? TKeyedWrite::Written : TKeyedWrite::Failed;
}

void ParsePrivacyList(TPrivacy& privacy, std::string_view listXML) {
    privacy.Items.clear();
    TXMPPNode list;
    if (!ParseXMPPTree(listXML, list)) return;
    for (const TXMPPNode& node : list.Children) {
        if (node.Name != "item") continue;
        TPrivacyItem item;
        // A missing type means everybody, while an unknown one becomes ptNone, which matches
        // nobody, so a misspelt type cannot turn into a rule for all.
        const std::string type = node.Attribute("type");
        if (type == "jid")
            item.ItemType = ptJID;
        else if (type == "group")
            item.ItemType = ptGroup;
        else if (type == "subscription")
            item.ItemType = ptSubscription;
        else if (type.empty() || type == "all")
            item.ItemType = ptAll;
        else
            item.ItemType = ptNone;
        item.Value = node.Attribute("value");
        // The comparison is exact: a missing action or "Allow" denies.
        item.Action = node.Attribute("action") == "allow" ? paAllow : paDeny;
        bool content = false;
        for (const TXMPPNode& child : node.Children)
            if (!child.IsText()) content = true;
        // Any child element, even an unknown one, limits the rule to the kinds named; text between
        // the tags does not. An item with just <message/> leaves iq and both presence directions
        // unchecked, and one without child elements covers all four.
        if (content) {
            item.Checks[pcMessage] = node.Child("message") != nullptr;
            item.Checks[pcIQ] = node.Child("iq") != nullptr;
            item.Checks[pcPresenceIn] = node.Child("presence-in") != nullptr;
            item.Checks[pcPresenceOut] = node.Child("presence-out") != nullptr;
        } else {
            item.Checks[pcMessage] = item.Checks[pcIQ] = item.Checks[pcPresenceIn] =
                item.Checks[pcPresenceOut] = true;
        }
        item.Checks[pcAny] = true;
        privacy.Items.push_back(std::move(item));
    }
}

bool LoadPrivacy(std::string_view folder, TPrivacy& privacy, TXMPPNode* xmlOut,
                 std::string_view requested, bool loadItems, bool useDefault) {
    try {
        return ApplyPrivacyFile(ReadKeyedFile(folder, kPrivacyFile), privacy, xmlOut, requested,
                                loadItems, useDefault);
    } catch (const std::exception&) {
        return false;
    }
}

void PushPrivacyLists(std::string_view jid, std::string_view folder) {
    // The file is read once, outside tlStandard; each session gets its own
    // active name.
    const TKeyedFile file = ReadKeyedFile(folder, kPrivacyFile);
    // The counter runs on across calls, so the sessions of one push, and successive pushes, get
    // different ids.
    static std::atomic<std::uint32_t> pushes{0};
    // Held until the last session is served, because the session pointers and their Data are used
    // throughout the loop.
    TGlobalLockGuard standardLock(tlStandard);
    std::vector<TIMSessionObject*> sessions;
    if (!FindSessions(jid, sessions, true, false)) return;
    for (TIMSessionObject* session : sessions) {
        TXMPPNode iq;
        iq.Name = "iq";
        iq.SetAttribute("type", "set");
        iq.SetAttribute("id", "privacy-push-" + std::to_string(++pushes));
        iq.SetAttribute("to", session->Data.JID);
        TXMPPNode& query = iq.AddChild("query");
        query.SetAttribute("xmlns", kPrivacyNS);
        // Each session's active list is read anew too: a changed list
        // counts at once in every session that uses it.
        ApplyPrivacyFile(file, session->Data.Privacy, &query, "", true, false);
        // With a missing file ApplyPrivacyFile returns before it clears anything, so a session
        // without an active list drops its rules here.
        if (session->Data.Privacy.ActiveList.empty()) session->Data.Privacy.Items.clear();
        if (!file.Exists || file.Header.empty()) session->Data.Privacy.DefaultList.clear();
        QueueSessionOutput(*session, iq.XML());
    }
}

bool IsPrivacyBlocked(TPrivacyCheck check, std::string_view peer, std::string_view owner,
                      const TPrivacy* privacy) {
    const std::string p = LowerCase(peer);
    const std::string o = LowerCase(owner);
    // Decided before any lock or file is touched; an empty JID on either side blocks nothing.
    if (p.empty() || o.empty() || BareJID(p) == BareJID(o)) return false;
    TPrivacy state;
    std::string folder;
    bool folderKnown = false;
    if (privacy == nullptr) {
        bool found = false;
        {
            TGlobalLockGuard standardLock(tlStandard);
            if (const TIMSessionObject* s = FirstSessionOf(o)) {
                // The state is copied so that the rules can be walked, and roster files read,
                // after tlStandard is released.
                state = s->Data.Privacy;
                found = true;
                if (s->Connection != nullptr) {
                    folder = s->Connection->UserFolder;
                    folderKnown = !folder.empty();
                }
            }
        }
        if (!found) {
            folder = AccountIMFolder(o);
            folderKnown = true;
            if (folder.empty()) return false;
            // The state is still blank here, so UseDefault makes the file's default list the
            // active one; without a default no rules are loaded and nothing is blocked.
            LoadPrivacy(folder, state, nullptr, "", true, true);
        }
        privacy = &state;
    }
    const std::string bare = BareJID(p);
    // Looks the folder up when a group or subscription rule first needs it. folderKnown is set
    // even for an empty result, so a failed look-up is not repeated for each rule.
    const auto ownerFolder = [&]() -> const std::string& {
        if (!folderKnown) {
            folder = AccountIMFolder(o);
            folderKnown = true;
        }
        return folder;
    };
    for (const TPrivacyItem& item : privacy->Items) {
        if (!item.Checks[check]) continue;
        bool match = false;
        switch (item.ItemType) {
            case ptJID: {
                // Letter case does not count on either side.
                const std::string value = LowerCase(item.Value);
                std::string j = p;
                if (value.find('/') == std::string::npos) j = BareJID(j);
                if (value.find('@') == std::string::npos) {
                    const std::size_t at = j.find('@');
                    if (at != std::string::npos) {
                        const std::size_t next = j.find('@', at + 1);
                        j = j.substr(at + 1, next == std::string::npos ? next : next - at - 1);
                    }
                }
                match = j == value;
                break;
            }
            case ptGroup: {
                TRosterItem found;
                // An empty group name must not reach the look-up, where it means any group, as the
                // subscription case below uses it.
                match = !item.Value.empty() &&
                        FindRosterItem(ownerFolder(), o, bare, item.Value, found);
                break;
            }
            case ptSubscription: {
                TRosterItem found;
                if (FindRosterItem(ownerFolder(), o, bare, "", found)) {
                    // The low two bits hold the directions. A contact with 3 matches "both" and
                    // also "from" and "to"; one with 1 matches "to" alone, and one with 0 "none".
                    const std::int32_t s = found.Subscription;
                    match = (item.Value == "both" && (s & 3) == 3) ||
                            (item.Value == "from" && (s & rsFrom) != 0) ||
                            (item.Value == "to" && (s & rsTo) != 0) ||
                            (item.Value == "none" && (s & 3) == 0);
                } else {
                    match = item.Value == "none";
                }
                break;
            }
            case ptAll:
                match = true;
                break;
            case ptNone:
                break;
        }
        // The first matching rule decides, so an allow placed before a general deny exempts its
        // peer.
        if (match) return item.Action == paDeny;
    }
    return false;
}

}  // namespace corvane

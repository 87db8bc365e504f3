/*
 * Keeps the access rights of mail folders in a text file and answers what an identifier may do.
 * The file has one line per identifier, but most code here works on a table keyed by folder, so
 * ParseACLText and FormatACLText turn it around on the way in and out. A stored value is the
 * rights mask plus one: 0 means no entry, 1 an entry that grants nothing. Readers use the nearest
 * folder that has an entry and ignore those above it. Writers load, change and save the whole
 * table, and SetACLEntry sends its notices after releasing the file lock.
 */
#include "mail/imap/ACLTable.h"

#include <algorithm>
#include <cstdio>

#include "core/AtomicFile.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPRights.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

// ---------------------------------------------------------------------------
// TCaseKeyedList

template <class V>
std::size_t TCaseKeyedList<V>::TCaseHash::operator()(std::string_view key) const noexcept {
    // Case is folded before hashing because TCaseEqual ignores it: "Inbox" and "INBOX" must give
    // the same hash. Keys that compare equal but hash differently would be missed by Find.
    std::size_t h = 14695981039346656037ull;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(LowerCaseChar(c));
        h *= 1099511628211ull;
    }
    return h;
}

template <class V>
bool TCaseKeyedList<V>::TCaseEqual::operator()(std::string_view a,
                                               std::string_view b) const noexcept {
    return SameText(a, b);
}

template <class V>
V* TCaseKeyedList<V>::Find(std::string_view key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

template <class V>
const V* TCaseKeyedList<V>::Find(std::string_view key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

template <class V>
V& TCaseKeyedList<V>::Ensure(std::string_view key) {
    const auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second;
    // The size before the append is the position of the new item, so the index is filled first.
    // The append may move the stored items, which makes references from an earlier Find or Ensure
    // invalid.
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), V{});
    return items_.back().second;
}

template <class V>
bool TCaseKeyedList<V>::Remove(std::string_view key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing moves every later item down by one, so the stored positions are rebuilt. Removal
    // therefore costs time in proportion to the list, but keeps the order of the items.
    Reindex();
    return true;
}

template <class V>
void TCaseKeyedList<V>::Reindex() {
    index_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
}

template class TCaseKeyedList<std::uint32_t>;
template class TCaseKeyedList<std::string>;
template class TCaseKeyedList<TACLEntry>;

// ---------------------------------------------------------------------------
// TACLTable

std::uint32_t TACLTable::Get(std::string_view key1, std::string_view key2) const {
    const TACLEntry* entry = entries_.Find(key1);
    if (!entry) return 0;
    const std::uint32_t* value = entry->Find(key2);
    return value ? *value : 0;
}

void TACLTable::Set(std::string_view key1, std::string_view key2, std::uint32_t value) {
    entries_.Ensure(key1).Ensure(key2) = value;
}

TACLTable TACLTable::Transposed() const {
    TACLTable out;
    // A first key whose entry has no second keys leaves no trace in the result. That matters when
    // saving a folder table, as an empty folder entry would be lost.
    for (const auto& [key1, entry] : entries_.Items())
        for (const auto& [key2, value] : entry.Items()) out.Set(key2, key1, value);
    return out;
}

// ---------------------------------------------------------------------------
// Identifiers and keys

namespace {

constexpr std::string_view kAnyone = "anyone";
constexpr std::string_view kDefaultsKey = "*";
constexpr std::string_view kRootKey = ".";

// The position of the first ',' or ';' of Line at or after From, npos when
// none (find_first_of would scan its set once per byte).
std::size_t FindItemSeparator(std::string_view line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i)
        if (line[i] == ',' || line[i] == ';') return i;
    return std::string_view::npos;
}

// A stored value (mask + 1) as a mask.
std::uint32_t MaskOf(std::uint32_t value) {
    return value == 0 ? 0 : value - 1;
}

std::string WithoutQuotes(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '"') out += c;
    return out;
}

// The letters written for a stored value: normalised, never "8".
std::string StoredLetters(std::uint32_t value) {
    return NormalizeRightsLetters(RightsMaskToLetters(MaskOf(value), false));
}

std::string SplitRights(std::string_view& rights) {
    // Takes a leading sign off the view and returns it: "+lr" gives "+" and leaves "lr", while
    // "lr" gives empty text, which SetACLEntry treats as replacement.
    std::string op;
    if (!rights.empty() && (rights.front() == '+' || rights.front() == '-')) {
        op = rights.front();
        rights.remove_prefix(1);
    }
    return op;
}

// The nearest entry of Key or an ancestor ('' ends the walk), with the
// key at which it was found; nullptr when none.
const TACLEntry* NearestEntry(const TACLTable& table, std::string key, bool& inherited,
                              std::string* foundKey, std::string_view root, bool bounded) {
    // The walk for "a/b" tries "a/b", "a" and ".", and then ends, since the parent of "." is
    // empty. When bounded, it stops with null as soon as the key leaves root. inherited is set
    // once the walk moves up, even if nothing is found in the end.
    inherited = false;
    if (key.empty()) key = kRootKey;
    while (!key.empty()) {
        if (bounded && !(root.empty() || root == kRootKey || IsFolderKeyAtOrBelow(key, root)))
            return nullptr;
        if (const TACLEntry* entry = table.Find(key)) {
            if (foundKey) *foundKey = key;
            return entry;
        }
        inherited = true;
        key = ParentFolderKey(key);
    }
    return nullptr;
}

}  // namespace

namespace {

// ParseACLIdentifier into reused buffers; the display name only when asked
// for (the readers of rights never need it).
void ParseIdentifierItem(std::string_view item, std::string& identifier, std::string* display) {
    // The last '<' marks the identifier, so a display name may contain one: "Team <Group1>" gives
    // "group1" and "Team". Without brackets the last blank divides them, so "Big Team group1"
    // gives "group1" and "Big Team". A missing '>' takes the rest of the text, and one trailing
    // dot is dropped.
    std::string_view id = item;
    std::string_view before;
    const std::size_t lt = item.rfind('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = item.find('>', lt + 1);
        id = item.substr(lt + 1,
                         gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1);
        before = item.substr(0, lt);
    } else {
        const std::string_view trimmed = TrimView(item);
        const std::size_t blank = trimmed.rfind(' ');
        if (blank != std::string_view::npos) {
            id = trimmed.substr(blank + 1);
            before = trimmed.substr(0, blank);
        }
    }
    id = TrimView(id);
    if (!id.empty() && id.back() == '.') id.remove_suffix(1);
    identifier.assign(id);
    for (char& c : identifier) c = LowerCaseChar(c);
    if (display) *display = URLDecode(WithoutQuotes(TrimView(before)));
}

}  // namespace

void ParseACLIdentifier(std::string_view item, std::string& identifier, std::string& display) {
    ParseIdentifierItem(item, identifier, &display);
}

std::string FormatACLIdentifier(std::string_view identifier, std::string_view display) {
    if (display.empty()) return std::string(identifier);
    return std::string(display) + " <" + std::string(identifier) + ">";
}

bool IsSafeACLIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.front() == ' ' || identifier.back() == ' ') return false;
    for (const char c : identifier) {
        // The byte is compared as unsigned, since a signed char above 0x7F would be negative and
        // count as a control character. The signs refused below have a meaning in the file; a line
        // break or comma inside an identifier would be read back as another line or item.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        if (c == ',' || c == ';' || c == '=' || c == '<' || c == '>') return false;
    }
    return true;
}

std::string ParentFolderKey(std::string_view key, bool stripSlash) {
    // For example, "a/b" gives "a", "a" gives ".", and "." gives empty text, which ends an upward
    // walk. Without stripSlash a key "a/b/" would give "a/b" and not "a".
    if (stripSlash && !key.empty() && key.back() == '/') key.remove_suffix(1);
    if (key == kRootKey) return {};
    const std::size_t slash = key.rfind('/');
    if (slash == std::string_view::npos) return std::string(kRootKey);
    return Trim(key.substr(0, slash));
}

std::string JoinFolderKey(std::string_view base, std::string_view path) {
    std::string key(base);
    if (!key.empty() && key.back() != '/') key += '/';
    key += path;
    if (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

bool IsFolderKeyAtOrBelow(std::string_view key, std::string_view root) {
    if (key.size() < root.size() || !SameText(key.substr(0, root.size()), root)) return false;
    // The character after the prefix must be a slash, so "ab" is not below "a" but "a/b" is.
    return key.size() == root.size() || key[root.size()] == '/';
}

// ---------------------------------------------------------------------------
// The file

TACLTable ParseACLText(std::string_view text, bool byFolder, TACLDisplayTable* display,
                       const TACLReadFilter* filter) {
    if (!byFolder) filter = nullptr;
    TACLTable table;
    std::string identifier;
    std::string name;
    std::string decoded;
    std::vector<bool> seen(filter ? filter->Keys.size() : 0);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // ';' separates items as ',' does.
        std::size_t pos = FindItemSeparator(line, 0);
        ParseIdentifierItem(line.substr(0, pos), identifier, display ? &name : nullptr);
        if (identifier.empty()) continue;
        if (display && !name.empty()) display->Ensure(identifier) = name;
        // The identifier is already lower case and is compared with User exactly, so User has to
        // be given in lower case. Groups are kept because membership is decided later, in
        // GetEffectiveRights.
        const bool keep = !filter || identifier == filter->User || identifier == kAnyone ||
                          IsBracketed(identifier);
        while (pos != std::string_view::npos) {
            const std::size_t next = FindItemSeparator(line, pos + 1);
            const std::string_view item = line.substr(
                pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
            pos = next;
            const std::size_t eq = item.find('=');
            std::string_view key = TrimView(item.substr(0, eq));
            // Only a key with one of these signs is decoded. key then points into decoded, which
            // is declared outside the loops and stays unchanged until a later item needs it.
            if (std::any_of(key.begin(), key.end(), [](char c) { return c == '%' || c == '+'; })) {
                decoded = URLDecode(key);
                key = TrimView(decoded);
            }
            if (key.empty()) continue;
            if (filter) {
                const auto wanted =
                    std::find_if(filter->Keys.begin(), filter->Keys.end(),
                                 [key](const std::string& k) { return SameText(k, key); });
                // Folders outside the filter vanish from the table. A caller that goes on to
                // GetEffectiveRights needs the folder, its ancestors and "*" among the keys, or
                // the search would miss entries.
                if (wanted == filter->Keys.end()) continue;
                // An empty entry is still added, because NearestEntry stops at the first entry it
                // finds. Without it the search would move on to the parent and grant rights that
                // this folder's own entry replaces.
                if (!keep) {
                    // The entry exists; who else is in it does not count.
                    const auto index = static_cast<std::size_t>(wanted - filter->Keys.begin());
                    if (!seen[index]) table.Ensure(key);
                    seen[index] = true;
                    continue;
                }
            }
            const std::uint32_t mask = eq == std::string_view::npos
                                           ? 0
                                           : RightsLettersToMask(TrimView(item.substr(eq + 1)));
            // Adding one keeps an entry without rights apart from no entry at all; an item without
            // '=' is stored as 1. When a folder is repeated for an identifier, the last item wins.
            if (byFolder)
                table.Set(key, identifier, mask + 1);
            else
                table.Set(identifier, key, mask + 1);
        }
    }
    return table;
}

std::string FormatACLText(const TACLTable& table, bool byFolder, const TACLDisplayTable* display) {
    const TACLTable byIdentifier = byFolder ? table.Transposed() : TACLTable();
    const TACLTable& lines = byFolder ? byIdentifier : table;
    std::string text;
    for (const auto& [identifier, folders] : lines.Entries().Items()) {
        // An identifier with characters that would break up its line is left out together with its
        // rights, and the omission is logged; the other identifiers are still written.
        if (!IsSafeACLIdentifier(identifier)) {
            CallLoggingProc("ACL: identifier not written: " + URLEncode(identifier));
            continue;
        }
        const std::string* name = display ? display->Find(identifier) : nullptr;
        text += FormatACLIdentifier(identifier, name ? URLEncode(*name) : std::string());
        // Value 0 is left out, but value 1 is written, so an entry that grants nothing is still
        // there after the next load.
        for (const auto& [key, value] : folders.Items())
            if (value != 0) text += "," + URLEncode(key) + "=" + StoredLetters(value);
        text += "\r\n";
    }
    return text;
}

TACLTable LoadACL(std::string_view fileName, bool byFolder, TACLDisplayTable* display,
                  const TACLReadFilter* filter) {
    if (display) display->Clear();
    if (fileName.empty() || !FileExists(fileName)) return {};
    try {
        return ParseACLText(LoadFileToString(fileName), byFolder, display, filter);
    } catch (const std::exception& e) {
        CallLoggingProc("ACL: cannot read " + std::string(fileName) + ": " + e.what());
        return {};
    }
}

bool SaveACL(const TACLTable& table, std::string_view fileName, bool byFolder,
             const TACLDisplayTable* display) {
    if (ReplaceFileAtomic(fileName, FormatACLText(table, byFolder, display), true)) return true;
    CallLoggingProc("ACL: cannot write " + std::string(fileName));
    return false;
}

TMailboxFileLock::TMailboxFileLock(std::string_view fileName) : global_(tlFile) {
    const std::string name(fileName);
    const std::size_t slash = name.rfind('/');
    // The lock on a file beside the table is added only when its folder exists; a name without a
    // folder part gets the global lock alone.
    if (slash != std::string::npos && FolderExists(name.substr(0, slash + 1)))
        file_.emplace(name + ".lock");
}

// ---------------------------------------------------------------------------
// Rights of one identifier

std::uint32_t GetEffectiveRights(const TACLTable& byFolder, std::string_view folderKey,
                                 std::string_view user, bool exact, bool& inherited) {
    const std::string who = LowerCase(user);
    // The first stored value other than 0 wins and rights are not added together: the identifier's
    // own, then the first matching group in table order, then anyone, then the defaults under "*".
    // A stored 1 also ends the search, so a user set to no rights gets mask 0 even if anyone has
    // more. With exact, only the identifier's own value in the nearest entry counts.
    std::uint32_t value = 0;
    if (const TACLEntry* entry =
            NearestEntry(byFolder, std::string(folderKey), inherited, nullptr, {}, false)) {
        if (const std::uint32_t* own = entry->Find(who)) value = *own;
        if (!exact && value == 0) {
            for (const auto& [identifier, v] : entry->Items())
                if (IsBracketed(identifier) && IsGroupMember(who, identifier, true)) {
                    value = v;
                    break;
                }
            if (const std::uint32_t* anyone = entry->Find(kAnyone); value == 0 && anyone)
                value = *anyone;
        }
    }
    if (!exact && value == 0) value = byFolder.Get(kDefaultsKey, who);
    if (!exact && value == 0) value = byFolder.Get(kDefaultsKey, kAnyone);
    return MaskOf(value);
}

bool HasAnyRights(const TACLTable& byFolder, std::string_view identifier) {
    for (const auto& item : byFolder.Entries().Items()) {
        bool inherited = false;
        // Each key has its own entry, so the search ends where it starts. Passing true for exact
        // leaves out groups, anyone and the defaults.
        if (GetEffectiveRights(byFolder, item.first, identifier, true, inherited) != 0) return true;
    }
    return false;
}

bool NormalizeACLIdentifier(std::string_view identifier, std::string& display, bool resolve,
                            std::string& result, bool noDomain) {
    display.clear();
    const std::string lower = LowerCase(Trim(identifier));
    if (lower == kAnyone || lower == "@") {
        result = Trim(identifier);
        return true;
    }
    std::string id;
    ParseACLIdentifier(identifier, id, display);
    const bool group = IsBracketed(id);
    if (group) id = id.substr(1, id.size() - 2);
    // A bare account name is completed with the primary domain. In brackets, the lack of '@' means
    // a whole domain instead, which is why groups are left alone here and checked with
    // GetDomainIndex below.
    if (!noDomain && !group && id.find('@') == std::string::npos) {
        std::string primary;
        GetDomainName(0, primary);
        id += "@" + primary;
    }
    if (resolve) {
        if (!group || id.find('@') != std::string::npos) {
            TUserSetting account;
            if (!FindAccount(id, account, false)) return false;
            GetAccountAddress(account, id);
            id = LowerCase(id);
        } else if (GetDomainIndex(id, true) < 0) {
            return false;
        }
    }
    id = Trim(id);
    result = group ? "[" + id + "]" : id;
    return true;
}

bool NotifyACLChange(std::string_view owner, std::string_view identifier,
                     std::string_view folderKey, bool noGroupware, std::uint32_t newRights,
                     std::uint32_t oldRights) {
    if (noGroupware || newRights == oldRights || SameText(identifier, kAnyone) ||
        folderKey == kRootKey || !SendACLNotificationHook().IsSet())
        return false;
    std::string name(folderKey);
    MapIMAPFolderName(name, false, kIMAPSeparator, true);
    return SendACLNotificationHook().CallOr(false, owner, identifier, name,
                                            IMAPRightsToGWMask(newRights));
}

bool SetACLEntry(std::string_view folderKey, std::string_view identifier, std::string_view owner,
                 std::int32_t* change, TGWLinkHandle* groupwareLink, bool notify,
                 bool materializeInherited, bool deleteEntry, std::string_view rightsIn,
                 bool noGroupware, std::string_view aclFile) {
    std::string display;
    std::string id;
    // A new identifier must name an account, a group or a domain, so that no
    // text a client chose reaches the file; a deletion may name one that is
    // gone, but never one that could not have been written.
    if (!NormalizeACLIdentifier(identifier, display, !deleteEntry, id, deleteEntry)) return false;
    id = LowerCase(id);
    if (id != "@" && !IsSafeACLIdentifier(id)) return false;
    if (SameText(id, owner)) return true;
    const std::string key = folderKey.empty() ? std::string(kRootKey) : std::string(folderKey);

    struct TNotice {
        std::uint32_t New = 0;
        std::uint32_t Old = 0;
        bool Due = false;
    } notice;
    TACLTable before;
    const bool keepBefore = !noGroupware && (groupwareLink != nullptr || change != nullptr);
    TACLTable table;
    bool saved = false;
    {
        // Load, change and save share one lock, so that a change made by another holder of the
        // lock in between is not overwritten.
        TMailboxFileLock lock(aclFile);
        TACLDisplayTable names;
        table = LoadACL(aclFile, true, &names);
        if (keepBefore) before = table;
        // The identifier "@" removes the folder's whole entry, after which the folder inherits
        // again.
        if (id == "@") {
            table.Remove(key);
        } else {
            // A folder's own entry replaces what it inherits. If "a" lists x and y, setting z on
            // "a/b" would leave only z there, so the inherited entry is copied first.
            if (materializeInherited && !table.Find(key)) {
                bool inherited = false;
                std::string found;
                if (const TACLEntry* entry =
                        NearestEntry(table, ParentFolderKey(key), inherited, &found, {}, false)) {
                    // Ensure may move the stored entries, so the source is copied before the new
                    // one is added.
                    const TACLEntry copy = *entry;
                    table.Ensure(key) = copy;
                }
            }
            if (deleteEntry) {
                if (TACLEntry* entry = table.Find(key)) {
                    const std::uint32_t* had = entry->Find(id);
                    notice.Old = had ? MaskOf(*had) : 0;
                    entry->Remove(id);
                    // An empty entry would not survive saving, and the folder would inherit again.
                    // The stored 1 for anyone keeps it in place with no rights.
                    if (entry->Empty()) entry->Ensure(kAnyone) = 1;
                    notice.Due = notify;
                }
            } else {
                std::string_view letters = rightsIn;
                const std::string op = SplitRights(letters);
                const std::uint32_t wanted =
                    RightsLettersToMask(NormalizeRightsLetters(LowerCase(letters)));
                const std::uint32_t old = MaskOf(table.Get(key, id));
                // With old 6 and wanted 3, "+" gives 7, "-" gives 4 and no sign gives 3.
                std::uint32_t mask = op == "+"   ? (old | wanted)
                                     : op == "-" ? (old & ~wanted)
                                                 : wanted;
                // The mark that SyncSharedAccountACL uses to find its own entries survives an
                // edit, so the entry can still be removed when the member leaves.
                if (old & kRightAutomatic) mask |= kRightAutomatic;
                notice = {mask, old, notify};
                table.Set(key, id, mask + 1);
                if (!display.empty()) names.Ensure(id) = display;
            }
        }
        saved = SaveACL(table, aclFile, true, &names);
    }
    if (!saved) return false;
    // The notices leave the file's locks first: the groupware may look up
    // accounts, which takes locks of its own.
    if (notice.Due) NotifyACLChange(owner, id, key, noGroupware, notice.New, notice.Old);
    if (keepBefore) {
        // The groupware link follows rights in the whole file, not in one folder. Losing one of
        // two folders changes nothing; only the first grant (1) and the last removal (2) are
        // reported.
        const bool had = HasAnyRights(before, id);
        const bool has = HasAnyRights(table, id);
        if (has != had) {
            if (change) *change = has ? 1 : 2;
            if (groupwareLink)
                GWFolderSeams().SetGWFolderRight.CallOr(false, *groupwareLink, "\\", identifier,
                                                        rightsIn, !has);
        }
    }
    return true;
}

bool GetACLEntries(std::string_view aclFile, std::string_view folderKey,
                   std::vector<std::string>* identifiers, std::string_view root, bool* inherited,
                   std::vector<std::string>* rights) {
    if (!identifiers || !rights) return false;
    const std::string key = folderKey.empty() ? std::string(kRootKey) : std::string(folderKey);
    const bool spam = SameText(key, kSpamFolderName);
    TACLDisplayTable names;
    TACLTable table;
    {
        TGlobalLockGuard lock(tlFile);
        table = LoadACL(aclFile, true, &names);
    }
    bool up = false;
    if (const TACLEntry* entry = NearestEntry(table, key, up, nullptr, root, true)) {
        for (const auto& [identifier, value] : entry->Items()) {
            std::uint32_t mask = MaskOf(value);
            if (spam) mask &= ~(kRightDeleteMailbox | kRightLegacyCreate | kRightLegacyDelete);
            const std::string* name = names.Find(identifier);
            identifiers->push_back(FormatACLIdentifier(identifier, name ? *name : std::string()));
            rights->push_back(NormalizeRightsLetters(RightsMaskToLetters(mask, up)));
        }
    }
    // The vectors are appended to, so this placeholder for a folder without entries is added only
    // if the caller passed them empty.
    if (identifiers->empty()) {
        identifiers->emplace_back(kAnyone);
        rights->emplace_back();
    }
    if (inherited) *inherited = up;
    return true;
}

// ---------------------------------------------------------------------------
// Upkeep

bool RemoveACLFolderTree(std::string_view aclFile, std::string_view folderKey) {
    std::string root(folderKey);
    if (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) return true;
    TMailboxFileLock lock(aclFile);
    if (!FileExists(aclFile)) return true;
    TACLDisplayTable names;
    TACLTable table = LoadACL(aclFile, true, &names);
    std::vector<std::string> gone;
    // Keys are collected first, since Remove shifts the list that the loop walks.
    for (const auto& item : table.Entries().Items())
        if (IsFolderKeyAtOrBelow(item.first, root)) gone.push_back(item.first);
    if (gone.empty()) return true;
    for (const std::string& key : gone) table.Remove(key);
    return SaveACL(table, aclFile, true, &names);
}

bool SyncSharedAccountACL(const std::vector<std::string>& members, std::string_view aclFile,
                          std::string_view folderKey, std::uint32_t rights) {
    const std::string key = folderKey.empty() ? std::string("inbox") : std::string(folderKey);
    TACLDisplayTable names;
    TACLTable table = LoadACL(aclFile, true, &names);
    TACLEntry& entry = table.Ensure(key);
    TCaseKeyedList<bool> memberSet;
    for (const std::string& m : members) {
        // Only the text before the first ';' counts; without one, substr takes the whole string.
        // "Team1;x" gives "team1".
        const std::string member = LowerCase(Trim(m.substr(0, m.find(';'))));
        if (member.empty()) continue;
        if (!IsSafeACLIdentifier(member)) {
            CallLoggingProc("ACL: member not written to " + std::string(aclFile) + ": " +
                            URLEncode(member));
            continue;
        }
        memberSet.Ensure(member) = true;
    }
    std::vector<std::string> gone;
    for (const auto& [identifier, value] : entry.Items())
        if ((MaskOf(value) & kRightAutomatic) && !memberSet.Find(identifier))
            gone.push_back(identifier);
    for (const std::string& identifier : gone) entry.Remove(identifier);
    // A member that already has an entry keeps its rights, so changes made through SetACLEntry are
    // not reset; the rights argument applies to new members only.
    for (const auto& item : memberSet.Items())
        if (!entry.Find(item.first)) entry.Ensure(item.first) = (rights | kRightAutomatic) + 1;
    return SaveACL(table, aclFile, true, &names);
}

}  // namespace corvane

#include "mail/imap/FolderTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/IMAPSyntax.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// Deeper trees are not walked: the walk recurses once per level.
constexpr int kMaxWalkDepth = 128;
constexpr std::string_view kInbox = "inbox";

struct TWalk {
    std::string Base;  // MailboxDir + ShareFolder, ending with '/'
    std::string_view ShareFolder;
    bool ShowContainers;
    bool RootNoSelect;
    bool SubscribedOnly;
    const TListPattern* Pattern;
    TNameList* Attributes;
    TNameList* Names;
    bool HideRoot;
    std::uint32_t RequiredRights;
    TACLTable* ACL;
    std::string_view User;
    std::string_view Prefix;
    TSharingType Kind;
    bool SpamMapping;
    bool UseCache;
    // Whether the start folder's file system counts subfolders in a
    // folder's links and moves its times with every change (its device);
    // Settled the time before which a change counts as settled.
    bool LocalFileSystem = false;
    dev_t Device = 0;
    std::int64_t Settled = 0;
};

std::string WithoutTrailingSlash(std::string_view text) {
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string LastLevel(std::string_view relPath) {
    const std::size_t slash = relPath.rfind('/');
    return std::string(slash == std::string_view::npos ? relPath : relPath.substr(slash + 1));
}

// Whether the folder's flags.dat carries the subscription mark: its first
// line begins with the folder's attribute bits as eight hexadecimal digits.
// Read only; a folder without the file is not subscribed.
bool IsSubscribedFolder(const std::string& dir) {
    const std::string text = ReadFileHead(dir + std::string(kIMAPFlagsFileName));
    if (text.empty()) return false;
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = std::string_view(text).substr(0, end);
    return (HexToInt(line.substr(0, 8)) & kFolderSubscribed) != 0;
}

// A subfolder entry that may be walked: a real directory, not a link.
bool IsWalkableDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// File systems whose folders count one link for each subfolder and change
// their modification and status-change times (in nanoseconds) whenever an
// entry in them is made, removed or renamed; and the link count of a folder
// without subfolders.
constexpr std::array<std::int64_t, 3> kLocalFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x01021994,  // tmpfs
};
constexpr nlink_t kLeafLinkCount = 2;
// A folder changed this recently may change again within the same tick of
// the file system's clock without its times moving: what it holds is not
// remembered then.
constexpr std::int64_t kSettledNanoseconds = 100'000'000;

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a folder held when a walk last opened it: while the folder's times
// stand as they were then (subdirs.dat is only ever replaced by a rename,
// which moves them), it holds the same entries. A folder with subfolders
// keeps the names of its subdirs.dat, which count while that file's status
// stands as it was too.
struct TLeafState {
    struct timespec MTime {};
    struct timespec CTime {};
    std::int32_t CacheTime = 0;  // subdirs.dat's modification time, 0 for none
    bool Container = false;
    bool Listed = false;  // a folder with subfolders: Names and the file's status
    std::vector<std::string> Names;
    ino_t CacheInode = 0;
    off_t CacheSize = 0;
    struct timespec CacheMTime {};
    struct timespec CacheCTime {};
};

bool SameCacheFile(const TLeafState& state, const struct stat& cache) {
    return state.Listed && state.CacheInode == cache.st_ino && state.CacheSize == cache.st_size &&
           SameTime(state.CacheMTime, cache.st_mtim) && SameTime(state.CacheCTime, cache.st_ctim);
}

// The leaves that walks found in this process, by device and inode, so
// that a later walk takes a leaf by the one look-up in its parent. Bounded:
// when full it starts again empty.
class TLeafMemo {
  public:
    bool Find(const struct stat& entry, TLeafState& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = leaves_.find(Key(entry));
        if (it == leaves_.end() || !SameTime(it->second.MTime, entry.st_mtim) ||
            !SameTime(it->second.CTime, entry.st_ctim))
            return false;
        state = it->second;
        return true;
    }
    void Store(const struct stat& entry, const TLeafState& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (leaves_.size() >= kMaxLeaves) leaves_.clear();
        leaves_[Key(entry)] = state;
    }

  private:
    static constexpr std::size_t kMaxLeaves = 1u << 16;
    struct TKey {
        dev_t Device;
        ino_t Inode;
        bool operator==(const TKey&) const = default;
    };
    struct THash {
        std::size_t operator()(const TKey& k) const noexcept {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.Inode) *
                                                  0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(k.Device));
        }
    };
    static TKey Key(const struct stat& entry) { return {entry.st_dev, entry.st_ino}; }

    std::mutex mutex_;
    std::unordered_map<TKey, TLeafState, THash> leaves_;
};

TLeafMemo& LeafMemo() {
    static TLeafMemo memo;
    return memo;
}

// A folder of the walk: held open (the walk opens each level below the one
// before it, so a level is found by one look-up in its parent and a link is
// never followed), known as a leaf from an earlier walk, or walked by its
// path (when it could not be opened: no permission, no descriptor left).
struct TWalkFolder {
    TConfinedFolder Folder;
    bool HasEntry = false;
    struct stat Entry {};  // the folder's own status, a link not followed
    bool Known = false;
    TLeafState Leaf;
};

void NoteFileSystem(TWalk& w, TWalkFolder& start) {
    struct statfs fs {};
    if (!start.Folder.IsOpen() || ::fstatfs(start.Folder.Fd(), &fs) != 0 ||
        ::fstat(start.Folder.Fd(), &start.Entry) != 0)
        return;
    start.HasEntry = true;
    w.LocalFileSystem = std::find(kLocalFileSystems.begin(), kLocalFileSystems.end(),
                                  static_cast<std::int64_t>(fs.f_type)) != kLocalFileSystems.end();
    w.Device = start.Entry.st_dev;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    w.Settled = Nanoseconds(now) - kSettledNanoseconds;
}

// Whether the folder has no subfolder by its link count (a folder mounted
// from another file system is never judged so).
bool IsLeaf(const TWalk& w, const TWalkFolder& f) {
    return w.LocalFileSystem && f.HasEntry && f.Entry.st_dev == w.Device &&
           f.Entry.st_nlink == kLeafLinkCount;
}

// Whether a leaf's state may be remembered: its times lie before the walk
// began, by more than one tick of the file system's clock.
bool IsSettled(const TWalk& w, const TWalkFolder& f) {
    return Nanoseconds(f.Entry.st_mtim) < w.Settled && Nanoseconds(f.Entry.st_ctim) < w.Settled;
}

// Remembers the open folder's state (its container mark read now) unless
// wrapper.dat is a link, whose target may change without the folder
// changing. Whether the folder is a container.
bool RememberFolder(TWalkFolder& at) {
    bool throughLink = false;
    at.Leaf.Container = FolderHasWrapperAt(at.Folder, &throughLink);
    at.Leaf.MTime = at.Entry.st_mtim;
    at.Leaf.CTime = at.Entry.st_ctim;
    if (!throughLink) LeafMemo().Store(at.Entry, at.Leaf);
    return at.Leaf.Container;
}

// Finds the subfolder Sub of the folder Parent (the path Dir): false when
// it is no walkable folder (missing, a link, not a folder).
bool FindSubfolder(const TWalk& w, const TWalkFolder& parent, const std::string& dir,
                   const std::string& sub, TWalkFolder& child) {
    if (!parent.Folder.IsOpen()) return IsWalkableDirectory(dir + sub);
    if (!ConfinedStat(parent.Folder, sub, child.Entry) || !S_ISDIR(child.Entry.st_mode))
        return false;
    child.HasEntry = true;
    if (IsLeaf(w, child) && LeafMemo().Find(child.Entry, child.Leaf) && !child.Leaf.Listed &&
        (!w.UseCache || IsSubdirsCacheTimeFresh(child.Leaf.CacheTime))) {
        child.Known = true;
        return true;
    }
    const int fd =
        ::openat(parent.Folder.Fd(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    child.Folder = TConfinedFolder(fd);
    // Swapped for a link or removed since: not walked.
    return fd >= 0 || (error != ELOOP && error != ENOTDIR && error != ENOENT);
}

// The ACL key of a folder of the walk: the share folder and the storage
// path joined, the inbox in lower case, "." for the mailbox root.
std::string FolderKey(const TWalk& w, const std::string& storagePath) {
    const std::string key = SameText(storagePath, kInbox) ? std::string(kInbox) : storagePath;
    std::string k = JoinFolderKey(w.ShareFolder, key);
    return k.empty() ? std::string(".") : k;
}

std::uint32_t RightsOf(const TWalk& w, const std::string& key) {
    bool inherited = false;
    return GetEffectiveRights(*w.ACL, key, w.User, false, inherited);
}

// The inbox is made when it is first selected; until then it is listed
// all the same, in another account's tree only for a user who holds the
// required rights on it.
void AddMissingInbox(const TWalk& w) {
    if (w.Kind != NoSharing && w.Kind != UserSharing) return;
    if (w.ACL &&
        (RightsOf(w, FolderKey(w, std::string(kInbox))) & w.RequiredRights) != w.RequiredRights)
        return;
    const std::string inbox =
        w.Prefix.empty() ? std::string(kInbox) : std::string(w.Prefix) + "/INBOX";
    if (MatchesListPattern(inbox, w.Pattern))
        AddListEntry(w.Names, inbox, true, w.Attributes, {}, false);
}

bool Walk(TWalk& w, const std::string& relPath, int depth, TWalkFolder& at) {
    const TConfinedFolder& folder = at.Folder;
    // The folder on disk: RelPath is a storage path below Base.
    const std::string dir = relPath.empty() ? w.Base : w.Base + relPath + "/";
    if (!folder.IsOpen() && !at.Known && !FolderExists(dir)) {
        // A walk that starts at a missing inbox (LIST "" INBOX) lists it.
        if (depth == 0 && SameText(relPath, kInbox)) AddMissingInbox(w);
        return false;
    }

    bool shown = true;
    if (w.SubscribedOnly) shown = w.Kind == NoSharing && IsSubscribedFolder(dir);

    bool isSpam = false;
    if (!IsListableFolderName(LastLevel(relPath), w.Kind != NoSharing, w.SpamMapping, isSpam))
        return false;
    // The name the client sees: the spam folder under its IMAP name.
    std::string name = relPath;
    if (isSpam) {
        const std::size_t slash = relPath.rfind('/');
        name = (slash == std::string::npos ? std::string() : relPath.substr(0, slash + 1)) +
               SpamSettings()->SpamIMAPFolderUTF7;
    }

    std::uint32_t rights = 0;
    if (w.ACL) {
        const std::string k = FolderKey(w, relPath);
        rights = RightsOf(w, k);
        // Descendants without an entry of their own find this folder's.
        w.ACL->Set(k, w.User, rights + 1);
        if (relPath.empty() && w.Kind == UserSharing && k == ".") rights = kRightLookup;
    }

    int container = -1;  // whether the folder is a container, -1 when not known yet
    bool hasChildren = false;
    bool childShown = false;
    bool inboxSeen = false;
    if (!isSpam && depth < kMaxWalkDepth) {
        TStringList subfolders;
        if (at.Known) {
            // A leaf as it was: no subfolders, and its cache is fresh.
        } else if (folder.IsOpen() && (IsLeaf(w, at) || !w.UseCache)) {
            // A folder without subfolders has none to walk, whatever its
            // cache lists; the cache is only kept up to date then.
            const bool leaf = IsLeaf(w, at);
            if (leaf && w.UseCache) at.Leaf.CacheTime = SubdirsCacheTimeAt(folder);
            if (!leaf || (w.UseCache && !IsSubdirsCacheTimeFresh(at.Leaf.CacheTime))) {
                ListSubfoldersAt(folder, dir, subfolders, w.UseCache);
            } else if (IsSettled(w, at)) {
                RememberFolder(at);
                at.Known = true;
            }
        } else if (folder.IsOpen()) {
            // A folder with subfolders: the names of its subdirs.dat as they
            // were, while the folder and that file stand as they were.
            struct stat cache {};
            const bool cacheFresh =
                ConfinedStat(folder, kSubdirsCacheName, cache) && S_ISREG(cache.st_mode) &&
                IsSubdirsCacheTimeFresh(static_cast<std::int32_t>(cache.st_mtime));
            TLeafState known;
            if (cacheFresh && LeafMemo().Find(at.Entry, known) && SameCacheFile(known, cache)) {
                for (const std::string& sub : known.Names) subfolders.Add(sub);
                container = known.Container ? 1 : 0;
            } else {
                ListSubfoldersAt(folder, dir, subfolders, true);
                if (cacheFresh && IsSettled(w, at) && Nanoseconds(cache.st_mtim) < w.Settled &&
                    Nanoseconds(cache.st_ctim) < w.Settled) {
                    at.Leaf.Listed = true;
                    for (const std::string& sub : subfolders) at.Leaf.Names.push_back(sub);
                    at.Leaf.CacheInode = cache.st_ino;
                    at.Leaf.CacheSize = cache.st_size;
                    at.Leaf.CacheMTime = cache.st_mtim;
                    at.Leaf.CacheCTime = cache.st_ctim;
                    container = RememberFolder(at) ? 1 : 0;
                }
            }
        } else {
            ListSubfolders(dir, subfolders, w.UseCache);
        }
        for (const std::string& sub : subfolders) {
            if (!IsConfinedName(sub)) continue;
            TWalkFolder subFolder;
            if (!FindSubfolder(w, at, dir, sub, subFolder)) continue;
            // Private folders of the account count as no children.
            bool subIsSpam = false;
            if (IsListableFolderName(sub, w.Kind != NoSharing, w.SpamMapping, subIsSpam))
                hasChildren = true;
            if (SameText(sub, kInbox)) inboxSeen = true;
            const std::string child = relPath.empty() ? sub : relPath + "/" + sub;
            if (Walk(w, child, depth + 1, subFolder)) childShown = true;
        }
    }

    if (shown && w.ACL) shown = (rights & w.RequiredRights) == w.RequiredRights;
    if (shown && w.HideRoot && relPath.empty()) shown = false;
    bool isContainer = false;
    if (shown && (at.Known          ? at.Leaf.Container
                  : container >= 0  ? container == 1
                  : folder.IsOpen() ? FolderHasWrapperAt(folder)
                                    : FolderHasWrapper(dir))) {
        isContainer = true;
        shown = false;
    }
    bool noSelect = false;
    if (!shown && childShown && (!isContainer || w.ShowContainers)) {
        shown = true;
        noSelect = true;
    }

    bool result = false;
    bool rootListed = false;
    if (shown) {
        if (relPath.empty() && !w.Prefix.empty())
            AddNoSelectParents(w.Names, w.Prefix, w.Pattern, w.Attributes);
        if (w.Kind == UserSharing || (w.Kind == PublicSharing && w.ShareFolder.empty()))
            MapIMAPFolderName(name, false, kIMAPSeparator, true);
        std::string fullName = w.Prefix.empty() ? name : std::string(w.Prefix) + "/" + name;
        fullName = WithoutTrailingSlash(fullName);
        std::string attrs = isSpam ? std::string(kAttrNoInferiors) : std::string();
        if (noSelect || (relPath.empty() && w.Kind == UserSharing) ||
            (relPath.empty() && w.Kind == PublicSharing && w.RootNoSelect))
            attrs += " " + std::string(kAttrNoSelect);
        attrs = Trim(attrs);
        if (!fullName.empty()) {
            result = true;
            // The pattern was mapped to storage names, so the spam folder
            // matches by its directory name as well as by its IMAP name.
            const bool matches =
                MatchesListPattern(fullName, w.Pattern) ||
                (isSpam && MatchesListPattern(
                               w.Prefix.empty() ? relPath : std::string(w.Prefix) + "/" + relPath,
                               w.Pattern));
            if (matches) {
                AddListEntry(w.Names, fullName, true, w.Attributes, attrs, hasChildren);
                if (relPath.empty()) rootListed = true;
            }
        }
    }

    if (relPath.empty()) {
        if (!inboxSeen) AddMissingInbox(w);
        if (!rootListed && !w.Prefix.empty()) {
            if (MatchesListPattern(w.Prefix, w.Pattern))
                AddListEntry(w.Names, w.Prefix, false, w.Attributes,
                             std::string(kAttrHasChildren) + " " + std::string(kAttrNoSelect),
                             true);
            AddNoSelectParents(w.Names, w.Prefix, w.Pattern, w.Attributes);
        }
    }
    return result;
}

// Reference relative to the tree named Root: '' for Root itself and for a
// Root below Reference (the whole tree is walked, the pattern chooses),
// the rest below Root for a Reference below it; false when Reference lies
// elsewhere. Levels compare without regard to case.
bool ReferenceInTree(std::string_view reference, std::string_view root, std::string& relative) {
    relative.clear();
    if (reference.empty()) return true;
    if (IsFolderKeyAtOrBelow(reference, root)) {
        if (reference.size() > root.size()) relative = reference.substr(root.size() + 1);
        return true;
    }
    return IsFolderKeyAtOrBelow(root, reference);
}

TACLTable LoadOwnerACL(const std::string& aclFile) {
    TGlobalLockGuard lock(tlFile);
    return LoadACL(aclFile, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Patterns

std::string ListPatternBase(std::string_view pattern) {
    const std::size_t wildcard = pattern.find_first_of("*%");
    if (wildcard == std::string_view::npos) return WithoutTrailingSlash(pattern);
    const std::size_t slash = pattern.substr(0, wildcard).rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(pattern.substr(0, slash));
}

TListPattern::TListPattern(std::string_view text) : text_(text) {}

bool TListPattern::Matches(std::string_view name) const {
    // The set of pattern positions the name read so far can stand at, one
    // pass over the name: no position is tried twice for one byte, so the
    // cost never grows beyond the name's length times the pattern's.
    const std::size_t m = text_.size();
    std::vector<char> now(m + 1, 0), next(m + 1, 0);
    // A wildcard also matches nothing: the position after it is reached.
    const auto close = [&](std::vector<char>& states) {
        for (std::size_t j = 0; j < m; ++j)
            if (states[j] && (text_[j] == '*' || text_[j] == '%')) states[j + 1] = 1;
    };
    now[0] = 1;
    close(now);
    for (const char c : name) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t j = 0; j < m; ++j) {
            if (!now[j]) continue;
            const char p = text_[j];
            // '*' stands for any byte but a line feed, '%' for any byte but
            // the hierarchy separator (a name it lists with a line break is
            // sent as a literal), as the patterns always matched.
            const bool wild = (p == '*' && c != '\n') || (p == '%' && c != kIMAPSeparator);
            if (wild) {
                next[j] = 1;
                any = true;
            } else if (p == c) {
                next[j + 1] = 1;
                any = true;
            }
        }
        if (!any) return false;
        close(next);
        now.swap(next);
    }
    return now[m] != 0;
}

TListPatternPtr CompileListPattern(std::string_view pattern) {
    return std::make_unique<TListPattern>(pattern);
}

bool MatchesListPattern(std::string_view name, const TListPattern* pattern) {
    return !pattern || pattern->Matches(name);
}

// ---------------------------------------------------------------------------
// Entries

void AddListEntry(TNameList* names, std::string_view name, bool showChildInfo,
                  TNameList* attributes, std::string_view attrs, bool hasChildren) {
    if (names) names->push_back(ToClientFolderName(name));
    if (!attributes) return;
    std::string text;
    if (showChildInfo) text = hasChildren ? kAttrHasChildren : kAttrHasNoChildren;
    if (!attrs.empty()) {
        text += ' ';
        text += attrs;
    }
    attributes->push_back(Trim(text));
}

void AddNoSelectParents(TNameList* names, std::string_view name, const TListPattern* pattern,
                        TNameList* attributes) {
    std::string_view current = name;
    for (std::size_t slash = current.rfind('/'); slash != std::string_view::npos;
         slash = current.rfind('/')) {
        current = current.substr(0, slash);
        if (!MatchesListPattern(current, pattern)) continue;
        // Two public folders below one level list that level once.
        const std::string client = ToClientFolderName(current);
        if (names && std::find(names->begin(), names->end(), client) != names->end()) continue;
        AddListEntry(names, current, true, attributes, kAttrNoSelect, true);
    }
}

bool IsListableFolderName(std::string_view name, bool /*shared*/, bool spamMapping, bool& isSpam) {
    if (name.empty() || name.front() != '~') return true;
    if (spamMapping && SameText(name, kSpamFolderName)) {
        isSpam = true;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Walks

bool WalkFolderTree(std::string_view mailboxDir, std::string_view shareFolder,
                    std::string_view relPath, bool showContainers, bool rootNoSelect,
                    bool subscribedOnly, const TListPattern* pattern, TNameList* attributes,
                    TNameList* names, bool hideRoot, std::uint32_t requiredRights, TACLTable* acl,
                    std::string_view user, std::string_view prefix, TSharingType kind,
                    bool spamMapping) {
    if (requiredRights != 0 && !acl) return false;
    const std::string base = SetTrailingSlash(std::string(mailboxDir) + std::string(shareFolder));
    if (base.empty()) return false;
    const std::string rel = WithoutTrailingSlash(relPath);
    // The starting folder comes from the client's reference: it must stay
    // inside the tree, level by level and through links.
    std::string dir;
    if (!rel.empty() && !JoinIMAPFolderPath(base, rel, dir)) return false;
    TWalk w{base,
            shareFolder,
            showContainers,
            rootNoSelect,
            subscribedOnly,
            pattern,
            attributes,
            names,
            hideRoot,
            requiredRights,
            acl,
            user,
            prefix,
            kind,
            spamMapping,
            MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable != dctNone};
    // The starting folder is opened as the cache routines open it; when
    // that fails (a link on the way, say) it is walked by its path.
    TWalkFolder start;
    start.Folder = OpenMailboxFolder(rel.empty() ? base : base + rel + "/");
    NoteFileSystem(w, start);
    return Walk(w, rel, 0, start);
}

void ListSharedNamespaces(std::string_view reference, std::string_view user,
                          const TListPattern* pattern, TNameList* changed, bool showContainers,
                          const TUserSetting* account, bool includeOtherUsers, bool subscribedOnly,
                          TNameList* attributes, TNameList* names, std::uint32_t requiredRights) {
    // Visibility may ask the account store: the table is copied first.
    for (const TGeneralMailboxInfo& entry : GetSharedFolderTable()) {
        if (entry.ShareName.empty() || !IsShareVisibleTo(entry, user)) continue;
        std::string ref;
        if (!ReferenceInTree(reference, entry.ShareName, ref)) continue;
        TMailboxInfo info;
        info.General = entry;
        info.General.Kind = PublicSharing;
        info.General.FolderPath.clear();
        info.General.IMAPName = entry.ShareName;
        if (!ResolveIMAPFolder(info, false, true)) continue;
        TACLTable acl = LoadOwnerACL(info.Specific.ACLFile);
        const bool rootNoSelect = info.Specific.ShareFolder.empty() ? true : entry.RootNoSelect;
        const std::size_t before = names ? names->size() : 0;
        WalkFolderTree(info.Specific.OwnerMailbox, info.Specific.ShareFolder, ref, showContainers,
                       rootNoSelect, subscribedOnly, pattern, attributes, names, false,
                       requiredRights, &acl, user, entry.ShareName, PublicSharing,
                       info.Specific.SpamMapping);
        if (names && changed && names->size() > before)
            changed->push_back(ToClientFolderName(entry.ShareName));
    }

    if (!includeOtherUsers) return;
    TUserSetting found;
    if (!account) {
        if (!FindAccount(user, found, false)) return;
        account = &found;
    }
    std::string address;
    if (IsOtherUserRoot(reference, address)) {
        if (!SameText(address, user))
            ListOtherUserTree(address, reference, user, showContainers, subscribedOnly, attributes,
                              names, requiredRights, pattern);
        return;
    }
    std::vector<std::string> owners;
    {
        TGlobalLockGuard lock(tlFile);
        LoadSharingUsers(*account, user, owners);
    }
    for (const std::string& line : owners) {
        const std::string owner = Trim(line);
        if (owner.empty() || SameText(owner, user)) continue;
        ListOtherUserTree(owner, reference, user, showContainers, subscribedOnly, attributes, names,
                          requiredRights, pattern);
    }
}

std::string ListOtherUserTree(std::string_view owner, std::string_view reference,
                              std::string_view user, bool showContainers, bool subscribedOnly,
                              TNameList* attributes, TNameList* names, std::uint32_t requiredRights,
                              const TListPattern* pattern) {
    const std::string root = SharedAccountPrefix() + std::string(owner);
    std::string ref;
    if (!reference.empty()) {
        if (reference == root) {
            ref.clear();
        } else if (reference.size() > root.size() && reference.substr(0, root.size()) == root &&
                   reference[root.size()] == '/') {
            ref = reference.substr(root.size() + 1);
        } else {
            return {};
        }
    }
    TMailboxInfo info;
    info.General.Kind = UserSharing;
    info.General.Owner = owner;
    info.General.ShareName = root;
    info.General.IMAPName = root;
    if (!ResolveIMAPFolder(info, false, true)) return {};
    // The reference names folders as the client sees them: INBOX and the
    // spam folder are found under their storage names.
    MapIMAPFolderName(ref, info.Specific.SpamMapping, kIMAPSeparator, false);
    TACLTable acl = LoadOwnerACL(info.Specific.ACLFile);
    WalkFolderTree(info.Specific.OwnerMailbox, info.Specific.ShareFolder, ref, showContainers,
                   false, subscribedOnly, pattern, attributes, names, false, requiredRights, &acl,
                   user, root, UserSharing, info.Specific.SpamMapping);
    return info.Specific.OwnerMailbox;
}

// ---------------------------------------------------------------------------
// LIST

bool CollectListEntries(TIMAPConnection& session, std::string_view reference,
                        std::string_view pattern, bool subscribedOnly, TNameList& names,
                        TNameList& attributes) {
    const TUserSetting& account = session.Account;
    const bool spamMapping = HasIMAPSpamFolder(account);
    std::string p = std::string(reference) + std::string(pattern);
    MapIMAPFolderName(p, spamMapping, kIMAPSeparator, false);
    if (p.empty()) return false;
    const std::string base = ListPatternBase(p);
    const TListPatternPtr matcher = CompileListPattern(p);
    const bool showContainers = !session.GroupwareMode;

    std::string root;
    GetAccountFolder(account, session.LoginAddress, root);
    if (!root.empty())
        WalkFolderTree(root, {}, base, showContainers, false, subscribedOnly, matcher.get(),
                       &attributes, &names, false, 0, nullptr, {}, {}, NoSharing, spamMapping);

    if (IsGroupwareAllowed(account)) {
        std::string user;
        GetAccountAddress(account, user);
        ListSharedNamespaces(base, LowerCase(user), matcher.get(), nullptr, showContainers,
                             &account, true, subscribedOnly, &attributes, &names, kRightLookup);
    }

    if (session.GroupwareMode && session.GroupwareLink) {
        const TListPattern* re = matcher.get();
        const TListNameMatcher matches = [re](std::string_view name) {
            return MatchesListPattern(name, re);
        };
        GWFolderSeams().ListGWFolders.CallOr(false, *session.GroupwareLink, matches, names,
                                             attributes);
    }

    const TMailServer& s = MailServer();
    const std::string archive = IMAPArchiveName();
    if (s.Config.C_System_Tools_AutoArchive_Enable && s.C_System_Tools_AutoArchive_IMAPArchive &&
        !archive.empty() && (base.empty() || IsFolderKeyAtOrBelow(base, archive))) {
        TMailboxInfo info;
        if (ResolveMailbox(session, archive, info, false, true, true)) {
            const std::string below =
                base.size() > archive.size() ? base.substr(archive.size() + 1) : std::string();
            WalkFolderTree(info.Specific.FolderDir, {}, below, false, false, subscribedOnly,
                           matcher.get(), &attributes, &names, false, 0, nullptr, {}, archive,
                           VirtualReadOnlyFolder, false);
        }
    }
    return true;
}

std::string FormatListLines(std::string_view commandWord, const TNameList& names,
                            const TNameList& attributes) {
    std::string out;
    const std::size_t count = std::min(names.size(), attributes.size());
    for (std::size_t i = 0; i < count; ++i) {
        out += "* ";
        out += commandWord;
        out += " (";
        out += attributes[i];
        out += ") \"/\" ";
        out += QuoteIMAPString(names[i]);
        out += "\r\n";
    }
    return out;
}

std::string FormatListSeparatorLine(std::string_view commandWord) {
    return "* " + std::string(commandWord) + " (" + std::string(kAttrNoSelect) + ") \"/\" \"\"\r\n";
}

}  // namespace corvane

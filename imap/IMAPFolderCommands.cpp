#include "imap/IMAPFolderCommands.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ACLFile.h"
#include "core/MailboxFolders.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/FolderTree.h"
#include "mail/imap/IMAPSyntax.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/imap/SubscriptionFile.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCompleted = " Completed";
constexpr std::string_view kArgumentsInvalid = " Arguments invalid";
constexpr std::string_view kInvalidMailbox = " Invalid mailbox name";
constexpr std::string_view kMailboxMissing = " Mailbox does not exist";
constexpr std::string_view kMailboxExists = " Mailbox already exists";
constexpr std::string_view kCannotCreate = " Could not create the mailbox";
constexpr std::string_view kCannotDelete = " Mailbox could not be deleted";
constexpr std::string_view kCannotRename = " Could not rename the mailbox";
constexpr std::string_view kInsufficientRights = " Insufficient rights";
// The deepest folder level DELETE looks at below the folder it removes.
constexpr int kMaxFolderDepth = 128;

bool IsInboxName(std::string_view name) {
    return SameText(name, "inbox");
}

// Name less one final '/'.
std::string_view NoFinalSlash(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

TIMAPConnection& ConnOf(TIMAPServerThread& s) {
    return s.Frame().Conn;
}

// Sends the untagged Lines and the completion line in one piece.
void SendWithCompletion(TIMAPServerThread& s, std::string lines) {
    lines += s.TaggedReply(" OK", kCompleted);
    lines += "\r\n";
    s.SendBuffer(lines);
    s.Frame().ReplySent = true;
}

// The reference and pattern argument Index of LIST and LSUB.
std::string ListArgument(TIMAPServerThread& s, std::int32_t index) {
    return SanitizeMailboxName(Trim(s.GetArgument(ConnOf(s).Line, index, false, nullptr)));
}

// Whether a client may give Name to a new folder. A backslash is refused:
// LIST could never show such a folder.
bool IsCreatableName(std::string_view name) {
    return name.find('\\') == std::string_view::npos &&
           IsValidIMAPFolderName(name, SharedAccountPrefix()) && !HasReservedFolderLevel(name);
}

// Leaves the selected state without expunge when the selected folder lies
// at or below Folder.
void LeaveSelectionBelow(TIMAPServerThread& s, std::string_view folder) {
    const TIMAPConnection& c = ConnOf(s);
    if (c.State == istSelect && !c.SelectedPath.empty() && IsSubPath(folder, c.SelectedPath, false))
        CloseSelectedMailbox(s, false);
}

// The session's groupware link in groupware mode; nullptr otherwise.
TIMAPGWLink* GroupwareLinkOf(TIMAPConnection& c) {
    if (!c.GroupwareMode) return nullptr;
    return dynamic_cast<TIMAPGWLink*>(c.GroupwareLink.get());
}

// Sets or clears the subscription mark of an own folder in its flags.dat.
void MarkSubscribed(TIMAPConnection& c, const TMailboxInfo& info, bool subscribed) {
    if (info.General.Kind != NoSharing || info.Specific.IsGroupwareFolder) return;
    TMessageStoreObject store;
    if (!store.Open(info, false, nullptr, c.GroupwareLink.get(), false)) return;
    store.Lock(true);
    const std::uint32_t flags = subscribed ? (store.FolderFlags | kFolderSubscribed)
                                           : (store.FolderFlags & ~kFolderSubscribed);
    if (flags != store.FolderFlags) {
        store.FolderFlags = flags;
        store.SaveFlags();
    }
    store.Unlock();
    store.CloseFolder(info, false, c.GroupwareLink.get(), false, true);
}

// SUBSCRIBE, UNSUBSCRIBE, CREATE and DELETE of another account's root:
// the account enters or leaves the session account's sharingimapusers.dat
// and the root its subscriptions. The completion text.
std::string SubscribeOtherUser(TIMAPServerThread& s, std::string_view address, bool remove) {
    TIMAPConnection& c = ConnOf(s);
    bool ok = false;
    if (remove)
        ok = UpdateSharingUsers(c.Account, c.LoginAddress, address, false);
    else
        ok = AccountExists(address) && UpdateSharingUsers(c.Account, c.LoginAddress, address, true);
    if (ok) UpdateSubscription(c, SharedAccountPrefix() + std::string(address), {}, remove);
    // The groupware keeps its own entry for the other account's folders.
    bool linked = false;
    if (TIMAPGWLink* link = GroupwareLinkOf(c)) {
        linked = link->SubscribeGWSharedFolder(address, remove);
        if (linked && !ok && !remove) UpdateSharingUsers(c.Account, c.LoginAddress, address, true);
    }
    if (!ok && !linked) return s.TaggedReply(" NO", kCannotCreate);
    return s.TaggedReply(" OK", kCompleted);
}

// ---------------------------------------------------------------------------
// LIST, LSUB, NAMESPACE, STATUS

void HandleList(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string reference = ListArgument(s, 2);
    const std::string pattern = ListArgument(s, 3);
    const std::string joined = reference + pattern;
    if (joined.empty()) {
        SendWithCompletion(s, FormatListSeparatorLine(f.Cmd));
        return;
    }
    if (f.Cmd == "LSUB") {
        std::vector<std::string> list;
        LoadSubscriptions(c, list);
        bool inbox = false;
        for (const std::string& one : list) inbox = inbox || IsInboxName(one);
        if (!inbox) list.insert(list.begin(), "INBOX");
        std::string mask = joined;
        for (char& ch : mask)
            if (ch == '%') ch = '*';
        const bool oneLevel = joined.find('%') != std::string::npos;
        const std::string deeper = oneLevel ? mask + "/*" : std::string();
        TNameList names;
        for (std::string& one : list)
            if (MatchWildcard(one, mask) && (!oneLevel || !MatchWildcard(one, deeper)))
                names.push_back(std::move(one));
        SendWithCompletion(s, FormatListLines(f.Cmd, names, TNameList(names.size())));
        return;
    }
    TNameList names, attributes;
    CollectListEntries(c, reference, pattern, false, names, attributes);
    SendWithCompletion(s, FormatListLines(f.Cmd, names, attributes));
}

void HandleNamespace(TIMAPServerThread& s) {
    TIMAPConnection& c = ConnOf(s);
    const std::string prefix = SharedAccountPrefix();
    std::string line =
        "* NAMESPACE ((\"\" \"/\")) ((" + QuoteIMAPString(ToClientFolderName(prefix)) + " \"/\")";
    if (prefix != kOtherUserPrefix) line += " (\"~\" \"/\")";
    line += ") ";
    TNameList roots;
    if (IsGroupwareAllowed(c.Account)) {
        std::string user;
        GetAccountAddress(c.Account, user);
        TNameList names;
        ListSharedNamespaces({}, LowerCase(user), nullptr, &roots, true, nullptr, false, false,
                             nullptr, &names, kRightLookup);
    }
    if (roots.empty()) {
        line += "NIL";
    } else {
        line += '(';
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (i > 0) line += ' ';
            line += '(' + QuoteIMAPString(roots[i] + "/") + " \"/\")";
        }
        line += ')';
    }
    SendWithCompletion(s, line + "\r\n");
}

void HandleStatus(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    std::string name = s.GetMailboxArgument(c.Line, 2);
    const std::string head = c.Line.substr(0, 255);
    const std::size_t open = head.find('(');
    const std::size_t close = head.find(')');
    std::string items;
    if (open == std::string::npos || close == std::string::npos || close < open)
        name.clear();
    else
        items = UpperCase(head.substr(open + 1, close - open - 1));
    if (name.empty() || Trim(items).empty()) {
        f.Reply = s.TaggedReply(" NO", kArgumentsInvalid);
        return;
    }
    TMailboxInfo info;
    // A folder the user may not even see answers as a missing one.
    if (!ResolveMailbox(c, name, info, false, true) ||
        !CheckMailboxRight(c, raList, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    if (!CheckMailboxRight(c, raRead, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    // A store of its own: the selected one keeps its messages, numbers
    // and lock reference.
    TMessageStoreObject store;
    if (!store.Open(info, false, nullptr, c.GroupwareLink.get(), false)) {
        f.Reply = s.TaggedReply(" NO", " Mailbox error");
        return;
    }
    std::string values;
    const auto add = [&](std::string_view word, std::uint64_t n) {
        if (items.find(word) == std::string::npos) return;
        if (!values.empty()) values += ' ';
        values += word;
        values += ' ';
        values += std::to_string(n);
    };
    add("MESSAGES", static_cast<std::uint64_t>(store.Count()));
    add("RECENT", store.RecentCount);
    add("UIDNEXT", static_cast<std::uint64_t>(store.LastUID) + 1);
    add("UIDVALIDITY", store.UIDValidity);
    add("UNSEEN", store.UnseenCount);
    store.CloseFolder(info, false, c.GroupwareLink.get(), false, true);
    f.Reply = "* STATUS " + QuoteIMAPString(ToClientFolderName(info.General.IMAPName)) + " (" +
              values + ")\r\n" + s.TaggedReply(" OK", kCompleted);
}

// ---------------------------------------------------------------------------
// SUBSCRIBE, UNSUBSCRIBE

void HandleSubscribe(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const bool remove = f.Cmd == "UNSUBSCRIBE";
    if (RefusedBeforeLogin(s)) return;
    const std::string name = s.GetMailboxArgument(c.Line, 2);
    std::string address;
    if (IsOtherUserRoot(name, address)) {
        SubscribeOtherUser(s, address, remove);
        f.Reply = s.TaggedReply(" OK", kCompleted);
        return;
    }
    if (name.empty()) {
        f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
        return;
    }
    TMailboxInfo info;
    const bool resolved = ResolveMailbox(c, name, info, false, true);
    if (resolved) MarkSubscribed(c, info, !remove);
    if (!remove && !resolved &&
        (!IsSubscriptionLine(name) || !IsAboveSharedRoot(name, c.LoginAddress))) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    UpdateSubscription(c, name, {}, remove);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// The folder Name would be made in: the nearest existing folder above it
// (Parent), the part of Name below it (Rest) and the directory of the new
// folder (NewPath). False, the reply set, when Name exists already
// (ExistsStatus and " Mailbox already exists") or nothing above it exists
// or it would lie below the spam folder (NO and FailText).
bool ResolveNewFolder(TIMAPServerThread& s, std::string_view name, std::string_view existsStatus,
                      std::string_view failText, TMailboxInfo& parent, std::string& rest,
                      std::string& newPath) {
    TIMAPConnection& c = ConnOf(s);
    TMailboxInfo existing;
    if (ResolveMailbox(c, name, existing, false, true)) {
        s.Frame().Reply = s.TaggedReply(existsStatus, kMailboxExists);
        return false;
    }
    // The spam folder has no subfolders (\NoInferiors).
    if (!ResolveNearestMailbox(c, name, parent, false, true, false, rest) ||
        IsSpamFolderMailbox(parent)) {
        s.Frame().Reply = s.TaggedReply(" NO", failText);
        return false;
    }
    // Below the own mailbox root the spam folder's name is its directory.
    if (parent.General.Kind == NoSharing && parent.General.FolderPath.empty())
        MapIMAPFolderName(rest, HasIMAPSpamFolder(c.Account), kIMAPSeparator, false);
    if (!JoinIMAPFolderPath(parent.Specific.FolderDir, rest, newPath)) {
        s.Frame().Reply = s.TaggedReply(" NO", failText);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// CREATE

void HandleCreate(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (RefusedBeforeLogin(s)) return;
    const std::string name = s.GetMailboxArgument(c.Line, 2);
    if (name.empty() || IsInboxName(name)) {
        f.Reply = s.TaggedReply(" NO", kArgumentsInvalid);
        return;
    }
    if (!IsCreatableName(name)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    std::string address;
    if (IsOtherUserRoot(name, address)) {
        f.Reply = SubscribeOtherUser(s, address, false);
        return;
    }
    TMailboxInfo info;
    std::string rest, newPath;
    if (!ResolveNewFolder(s, name, " NO", kCannotCreate, info, rest, newPath)) return;
    if (!CheckMailboxRight(c, raCreate, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    if (!EnsureFolder(newPath)) {
        f.Reply = s.TaggedReply(" NO", kCannotCreate);
        return;
    }
    // A container of that name becomes a real folder.
    RemoveFile(newPath + "wrapper.dat");
    UpdateSubscription(c, name, {}, false);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// ---------------------------------------------------------------------------
// DELETE

// The first folder below Info (its IMAP name) on which the session lacks
// the delete right; '' when it holds it on all of them. Own folders need
// no look.
std::string FirstUndeletable(TIMAPConnection& c, const TMailboxInfo& info, bool readOnly) {
    if (info.General.Kind == NoSharing) return {};
    std::error_code ec;
    const fs::path root(NoFinalSlash(info.Specific.FolderDir));
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it.depth() >= kMaxFolderDepth) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code statError;
        if (!it->is_directory(statError) || it->is_symlink(statError)) continue;
        const std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (ec) break;
        TMailboxInfo child = info;
        child.General.FolderPath =
            info.General.FolderPath.empty() ? rel : info.General.FolderPath + "/" + rel;
        child.General.IMAPName = info.General.IMAPName + "/" + rel;
        child.Specific.FolderDir = info.Specific.FolderDir + rel + "/";
        if (!CheckMailboxRight(c, raDeleteMailbox, child, 0, readOnly))
            return child.General.IMAPName;
    }
    return {};
}

// The refusal of a DELETE that would remove Folder without the right.
std::string RefusedDelete(TIMAPServerThread& s, const std::string& folder) {
    std::string text(kInsufficientRights);
    if (IsSubscriptionLine(folder)) text += " on " + ToClientFolderName(folder);
    return s.TaggedReply(" NO", text);
}

void HandleDelete(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (RefusedBeforeLogin(s)) return;
    const std::string name = s.GetMailboxArgument(c.Line, 2);
    if (name.empty()) {
        f.Reply = s.TaggedReply(" NO", kArgumentsInvalid);
        return;
    }
    if (IsInboxName(name)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    std::string address;
    if (IsOtherUserRoot(name, address)) {
        f.Reply = SubscribeOtherUser(s, address, true);
        return;
    }
    TMailboxInfo info;
    const bool real = ResolveMailbox(c, name, info, false, true);
    if (!real && !ResolveMailbox(c, name, info, false, false, true)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    if (real && info.General.Kind == PublicSharing && info.General.FolderPath.empty()) {
        f.Reply = s.TaggedReply(" BAD", kCannotDelete);
        return;
    }
    // A folder the user may not even see answers as a missing one.
    if (!CheckMailboxRight(c, raList, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    if (!CheckMailboxRight(c, raDeleteMailbox, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    const std::string refused = FirstUndeletable(c, info, f.MigrationPending);
    if (!refused.empty()) {
        f.Reply = RefusedDelete(s, refused);
        return;
    }
    LeaveSelectionBelow(s, info.Specific.FolderDir);
    TIMAPGWLink* link = GroupwareLinkOf(c);
    if (real && info.Specific.IsGroupwareFolder) {
        // The store's folder goes; its directory only held the message index.
        if (!link || !link->DeleteGWFolderForMailbox(info)) {
            f.Reply = s.TaggedReply(" NO", kCannotDelete);
            return;
        }
        DeleteMailFolder(info.Specific.FolderDir);
        UpdateSubscription(c, name, {}, true);
        f.Reply = s.TaggedReply(" OK", kCompleted);
        return;
    }
    if (!DeleteMailFolder(info.Specific.FolderDir) && real) {
        f.Reply = s.TaggedReply(" NO", kCannotDelete);
        return;
    }
    RemoveACLFolderTree(info.Specific.ACLFile, ACLFolderKeyOf(info));
    if (real) UpdateSubscription(c, name, {}, true);
    // A groupware folder of the same name (a container of groupware
    // folders) goes with it.
    TMailboxInfo other;
    if (real && link && ResolveMailbox(c, name, other, true, false) &&
        other.Specific.IsGroupwareFolder)
        link->DeleteGWFolderForMailbox(other);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// ---------------------------------------------------------------------------
// RENAME

// Moves the messages of INBOX (their files, index and flags, no subfolder)
// into NewPath, under the inbox's mailbox lock; INBOX is left empty and
// gets a new UIDVALIDITY.
bool MoveInboxMessages(const std::string& inbox, const std::string& newPath) {
    if (!EnsureFolder(newPath)) return false;
    TMailboxLock* lock = AcquireMailboxLockOf(inbox);
    lock->Enter();
    bool ok = true;
    std::error_code ec;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        const std::string file = it->path().filename().string();
        // What belongs to INBOX itself stays: its access list, annotations,
        // lock file and the caches of its subfolders.
        static constexpr std::string_view kStaying[] = {"acl.dat", "metadata.dat", "dir.lock",
                                                        kSubdirsCacheName, kFolderSizeCacheName};
        if (std::find(std::begin(kStaying), std::end(kStaying), file) != std::end(kStaying))
            continue;
        if (!MoveMailItem(inbox + file, newPath + file)) ok = false;
    }
    if (ec) ok = false;
    lock->Leave();
    ReleaseMailboxLockOf(inbox);
    return ok;
}

void HandleRename(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    if (RefusedBeforeLogin(s)) return;
    const std::string oldName = s.GetMailboxArgument(c.Line, 2);
    const std::string newName = s.GetMailboxArgument(c.Line, 3);
    std::string address;
    if (oldName.empty() || newName.empty() || IsInboxName(newName) ||
        IsOtherUserRoot(oldName, address) || IsOtherUserRoot(newName, address)) {
        f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
        return;
    }
    if (!IsCreatableName(newName)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    TMailboxInfo info;
    if (!ResolveMailbox(c, oldName, info, false, true) &&
        !ResolveMailbox(c, oldName, info, false, false, true)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    // Any owner's INBOX gives up its messages only: the folder stays.
    const bool isInbox =
        !info.Specific.IsGroupwareFolder &&
        SameText(NoFinalSlash(info.Specific.FolderDir), info.Specific.OwnerMailbox + "inbox");
    if (info.General.Kind == PublicSharing && info.General.FolderPath.empty()) {
        f.Reply = s.TaggedReply(" BAD", kCannotRename);
        return;
    }
    // A folder the user may not even see answers as a missing one.
    if (!CheckMailboxRight(c, raList, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    TMailboxInfo target;
    std::string rest, newPath;
    if (!ResolveNewFolder(s, newName, " BAD", kCannotRename, target, rest, newPath)) return;
    // The source's x and the new parent's k, whoever owns them; the own
    // folders pass at once.
    if (!CheckMailboxRight(c, raDeleteMailbox, info, 0, f.MigrationPending) ||
        !CheckMailboxRight(c, raCreate, target, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    LeaveSelectionBelow(s, info.Specific.FolderDir);
    // A folder cannot move into itself.
    if (!isInbox && IsSubPath(info.Specific.FolderDir, newPath, false)) {
        f.Reply = s.TaggedReply(" NO", kCannotRename);
        return;
    }
    TIMAPGWLink* link = GroupwareLinkOf(c);
    if (info.Specific.IsGroupwareFolder) {
        // The store renames the folder; its message index moves along.
        if (!link || !link->RenameGWFolder(info, newName)) {
            f.Reply = s.TaggedReply(" NO", kCannotRename);
            return;
        }
        EnsureWrapperFolders(newPath, target.Specific.FolderDir);
        MoveMailItem(NoFinalSlash(info.Specific.FolderDir), NoFinalSlash(newPath));
        UpdateSubscription(c, oldName, newName, false);
        f.Reply = s.TaggedReply(" OK", kCompleted);
        return;
    }
    EnsureFolder(GetParentFolder(newPath));
    if (isInbox) {
        if (!MoveInboxMessages(info.Specific.FolderDir, newPath)) {
            f.Reply = s.TaggedReply(" NO", kCannotRename);
            return;
        }
        UpdateSubscription(c, newName, {}, false);
        f.Reply = s.TaggedReply(" OK", kCompleted);
        return;
    }
    if (!MoveMailItem(NoFinalSlash(info.Specific.FolderDir), NoFinalSlash(newPath))) {
        f.Reply = s.TaggedReply(" NO", kCannotRename);
        return;
    }
    const std::string oldKey = ACLFolderKeyOf(info);
    const std::string targetKey = ACLFolderKeyOf(target);
    std::string newKey = rest;
    if (!targetKey.empty()) newKey = targetKey + "/" + rest;
    // Entries of another owner's file would mean nothing there: a folder
    // moved to another owner takes the rights of its new place.
    if (info.Specific.ACLFile == target.Specific.ACLFile)
        RenameACLFolderTree(info.Specific.ACLFile, oldKey, newKey);
    else
        RemoveACLFolderTree(info.Specific.ACLFile, oldKey);
    UpdateSubscription(c, oldName, newName, false);
    // A groupware folder of the old name (a container of groupware
    // folders) takes the new name too.
    TMailboxInfo other;
    if (link && ResolveMailbox(c, oldName, other, true, false) && other.Specific.IsGroupwareFolder)
        link->RenameGWFolder(other, newName);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

}  // namespace

bool RefusedBeforeLogin(TIMAPServerThread& session) {
    if (session.Frame().Conn.State != istNone) return false;
    session.Frame().Reply = session.TaggedReply(" BAD", " Invalid command in this state");
    return true;
}

std::string SubscriptionFileOf(const TIMAPConnection& session) {
    std::string root;
    GetAccountFolder(session.Account, session.LoginAddress, root);
    if (root.empty()) return {};
    return SetTrailingSlash(root) + std::string(kSubscriptionFileName);
}

bool LoadSubscriptions(TIMAPConnection& session, std::vector<std::string>& list) {
    const std::string file = SubscriptionFileOf(session);
    if (file.empty() || !EnsureSubscriptionFile(session, file)) return false;
    for (std::string& line : SubscriptionLines(LoadFileToString(file)))
        list.push_back(std::move(line));
    return true;
}

bool UpdateSubscription(TIMAPConnection& session, std::string_view name, std::string_view newName,
                        bool remove) {
    const std::string file = SubscriptionFileOf(session);
    if (file.empty() || !IsSubscriptionLine(name) ||
        (!newName.empty() && !IsSubscriptionLine(newName)))
        return false;
    if (!EnsureSubscriptionFile(session, file)) return false;
    TMailboxFileLock lock(file);
    std::vector<std::string> list = SubscriptionLines(LoadFileToString(file));
    bool changed = false;
    if (newName.empty()) {
        std::size_t found = list.size();
        for (std::size_t i = 0; i < list.size() && found == list.size(); ++i)
            if (SameText(list[i], name)) found = i;
        if (remove && found < list.size()) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(found));
            changed = true;
        } else if (!remove && found == list.size()) {
            list.emplace_back(name);
            changed = true;
        }
    } else {
        const std::string below = std::string(name) + "/";
        for (std::string& line : list) {
            if (line == name) {
                line = newName;
                changed = true;
            } else if (line.compare(0, below.size(), below) == 0) {
                line = std::string(newName) + line.substr(name.size());
                changed = true;
            }
        }
    }
    return changed && SaveSubscriptionLines(file, list);
}

void InstallIMAPFolderCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.List.Set(HandleList);
    h.Namespace.Set(HandleNamespace);
    h.Status.Set(HandleStatus);
    h.Subscribe.Set(HandleSubscribe);
    h.Unsubscribe.Set(HandleSubscribe);
    h.Create.Set(HandleCreate);
    h.Delete.Set(HandleDelete);
    h.Rename.Set(HandleRename);
}

}  // namespace corvane

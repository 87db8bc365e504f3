/*
 * Carries out the IMAP commands that open, close, check, expunge, flag and copy within the
 * selected mailbox, and tells the client what changed in it. SELECT fills the session's
 * TIMAPConnection and loads its store; the later commands work on that store, and
 * CloseSelectedMailbox ends the selection. A handler checks rights and read-only state first,
 * changes the store under its lock, sends change notices after unlocking and leaves its tagged
 * answer in the frame's Reply. NotifyMailboxChanges compares the folder's files with the times and
 * counts kept in the connection and sends untagged lines for the differences.
 * InstallIMAPMailboxCommands must run to enter these functions in the handler table.
 */
#include "imap/IMAPMailboxCommands.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "core/MailboxFolders.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPChangeNotices.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageSets.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStateFiles.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// These texts begin with a space because they are appended directly to the command word, as in
// "SELECT" + " Completed".
constexpr std::string_view kCompleted = " Completed";
constexpr std::string_view kArgumentsInvalid = " Arguments invalid";
constexpr std::string_view kInsufficientRights = " Insufficient rights";
constexpr std::string_view kMailboxMissing = " No sufficient rights/mailbox not found";

std::int32_t NowSeconds() {
    return static_cast<std::int32_t>(std::time(nullptr));
}

TIMAPConnection& ConnOf(TIMAPServerThread& s) {
    return s.Frame().Conn;
}

// The name part of a path.
std::string BaseName(std::string_view path) {
    // "cur/a/5.msg" gives "5.msg", a path without a slash comes back whole, and one that ends in a
    // slash gives an empty name.
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file folder whose directory vanished under the session.
bool SelectedFolderGone(const TIMAPConnection& c) {
    return !c.SelectedIsGroupware && !FolderExists(c.SelectedPath);
}

// The tagged refusal of a change in a read-only selection.
std::string ReadOnlyReply(TIMAPServerThread& s) {
    return s.EchoedTag() + " NO [READ-ONLY] " + s.Frame().Cmd + " Mailbox is read-only";
}

// The UID forms answer with "UID " before the command word.
void MarkUIDForm(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    // The prefix test keeps a second call from producing "UID UID COPY". After this call a UID
    // command no longer equals its bare word, so comparisons with "COPY" or "X-MOVE" match the
    // sequence form only.
    if (!f.SequenceMode && f.Cmd.rfind("UID ", 0) != 0) f.Cmd = "UID " + f.Cmd;
}

// Updates the session's store from disk (FullReload: loads it anew).
bool RefreshMailbox(TIMAPServerThread& s, bool fullReload) {
    TIMAPConnection& c = ConnOf(s);
    // Open works on a copy of the stamp, so a failed refresh leaves GWStamp as it was and the next
    // refresh starts from the same point.
    std::uint32_t stamp = c.GWStamp;
    if (!c.Store->Open(c.SelectedMailbox, !fullReload, &stamp, c.GroupwareLink.get(), false))
        return false;
    c.GWStamp = stamp;
    return true;
}

std::string CountLine(std::int32_t n, std::string_view word) {
    return "* " + std::to_string(n) + " " + std::string(word) + "\r\n";
}

// The old selection is closed before the new name is even parsed, so a SELECT that fails for
// whatever reason leaves no mailbox selected. The Selected fields must be filled before
// RefreshMailbox, which opens the store from SelectedMailbox.
void HandleSelect(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    CloseSelectedMailbox(s, false);
    const std::string name = s.GetMailboxArgument(c.Line, 2);
    if (name.empty()) {
        f.Reply = s.TaggedReply(" NO", kArgumentsInvalid);
        return;
    }
    TMailboxInfo info;
    // A folder the user may not even see answers as a missing one.
    if (!ResolveMailbox(c, name, info) ||
        !CheckMailboxRight(c, raList, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", " Mailbox does not exist");
        return;
    }
    if (!CheckMailboxRight(c, raRead, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    const bool examine = f.Cmd == "EXAMINE";
    c.State = istSelect;
    c.ReadOnly = examine;
    c.SelectedPath = info.Specific.FolderDir;
    c.SelectedName = name;
    c.SelectedIsShared = info.General.Kind != NoSharing;
    c.SelectedIsGroupware = info.Specific.IsGroupwareFolder;
    c.SelectedMailbox = info;
    // The stamp belongs to the folder selected before; it is reset so that the new folder is not
    // compared with it.
    c.GWStamp = 0;

    if (!RefreshMailbox(s, true)) {
        f.Reply = s.TaggedReply(" NO", " Mailbox error");
        // The state was already set to istSelect above, so a failed load has to take it back, or
        // later commands would run on a store that did not open.
        c.State = istAuthenticate;
        c.SelectedPath.clear();
        return;
    }
    TMessageStoreObject& store = *c.Store;
    // The counts below describe the freshly loaded store in full, so lines queued during the load
    // must not reach the client as later changes. LastExists and LastRecent are the base
    // NotifyMailboxChanges compares with.
    store.Pending.clear();
    c.LastExists = store.Count();
    c.LastRecent = static_cast<std::int32_t>(store.RecentCount);
    c.FlagsTime = c.FlagsExtTime = NowSeconds();

    std::string text =
        "* FLAGS (\\Seen \\Answered \\Flagged \\Deleted \\Draft \\Recent "
        "$Forwarded $Redirected Junk NonJunk)\r\n";
    text += CountLine(c.LastExists, "EXISTS");
    text += CountLine(c.LastRecent, "RECENT");
    text += "* OK [UIDVALIDITY " + std::to_string(store.UIDValidity) + "] UID validity\r\n";
    if (store.FirstUnseen != 0) {
        const std::string n = std::to_string(store.FirstUnseen);
        text += "* OK [UNSEEN " + n + "] Message " + n + " is first unseen\r\n";
    } else {
        text += "* OK [UNSEEN 0]\r\n";
    }
    // LastUID is widened before the addition, so a value of 4294967295 gives 4294967296 and not 0.
    text += "* OK [UIDNEXT " + std::to_string(static_cast<std::uint64_t>(store.LastUID) + 1) +
            "] Predicted next UID\r\n";
    // Only the flags and keywords of the flag set are kept, so no "\\*":
    // a new keyword would last for the session only.
    text += "* OK [PERMANENTFLAGS (" + (examine ? std::string() : FlagsToText(kPermanentFlags)) +
            ")]\r\n";
    text += s.EchoedTag() + " OK " + (examine ? "[READ-ONLY] " : "[READ-WRITE] ") + f.Cmd +
            std::string(kCompleted) + "\r\n";
    s.SendBuffer(text);
    // The tagged line has already gone out at the end of the same buffer, so Reply stays unset and
    // ReplySent records that the answer is complete.
    f.ReplySent = true;
}

// Asks for an expunge on closing, which CloseSelectedMailbox drops for a read-only selection.
// Unlike EXPUNGE, no untagged lines tell the client which messages went.
void HandleClose(TIMAPServerThread& s) {
    CloseSelectedMailbox(s, true);
    s.Frame().Reply = s.TaggedReply(" OK", kCompleted);
}

// Differs from CLOSE only in the false: messages marked \Deleted stay in the folder.
void HandleUnselect(TIMAPServerThread& s) {
    CloseSelectedMailbox(s, false);
    s.Frame().Reply = s.TaggedReply(" OK", kCompleted);
}

void HandleCheck(TIMAPServerThread& s) {
    s.Frame().Reply = s.TaggedReply(" OK", kCompleted);
}

// Deletes the groupware item of Item through the session's link.
bool DeleteGWItemForMessage(TIMAPConnection& c, const TMessageStoreItem& item) {
    // Without a link there is nothing to delete through; false is also the fallback handed to
    // CallOr.
    if (!c.GroupwareLink) return false;
    return GWFolderSeams().DeleteGWFolderItem.CallOr(false, *c.GroupwareLink, item.FileName,
                                                     c.SelectedMailbox);
}

// Deletes the messages themselves, then saves the flags, and leaves it to NotifyMailboxChanges to
// refresh the store and report the result. The item positions therefore stay fixed while the loop
// counts from 1 to count.
void HandleExpunge(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    MarkUIDForm(s);
    if (SelectedFolderGone(c)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    if (!CheckMailboxRight(c, raExpunge, c.SelectedMailbox, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    if (c.ReadOnly) {
        f.Reply = ReadOnlyReply(s);
        return;
    }
    // UID EXPUNGE removes only the \Deleted messages of its UID set.
    TMessageSet set;
    // Plain EXPUNGE takes no set, so an empty one is an error only here. With UIDs 11 and 13
    // marked \Deleted, UID EXPUNGE 12:14 removes 13 and keeps 11.
    if (!f.SequenceMode) {
        ParseMessageSet(Trim(s.GetArgument(c.Line, 2, false, nullptr)), set);
        if (set.empty()) {
            f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
            return;
        }
    }
    TMessageStoreObject& store = *c.Store;
    store.Lock(false);
    bool any = false;
    std::vector<std::string> notices;
    const std::int32_t count = store.Count();
    for (std::int32_t n = 1; n <= count; ++n) {
        TMessageStoreItem& item = store.Item(n);
        if (!(item.Flags & kFlagDeleted)) continue;
        bool matched = false;
        if (!f.SequenceMode &&
            !MessageInSet(set, n, static_cast<std::int32_t>(item.UID), matched, false, count))
            continue;
        // Set for a matching message even if its deletion fails below; a notice, however, is
        // queued only for a mail file that was really deleted.
        any = true;
        if (c.SelectedIsGroupware) {
            DeleteGWItemForMessage(c, item);
        } else {
            const std::string path = store.MessageFilePath(item);
            if (!path.empty() && DeleteMailFile(path))
                notices.push_back(IMAPChangeInfo(path, item.UID, c.SelectedName));
        }
    }
    if (any) {
        store.LoadFlags();
        store.SaveFlags();
    }
    store.Unlock();
    for (const std::string& info : notices)
        SendIMAPChangeNotice(c.LoginAddress, TNotificationAction::naDelete, info);
    // Called before the tagged reply is set, so the untagged lines about the removed messages
    // precede the OK. HoldsExpungeBack lets both EXPUNGE and UID EXPUNGE through.
    NotifyMailboxChanges(s);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// Applies one flag change to a set of messages. The command is parsed and the rights for the whole
// set are checked before the first item is touched, so a refusal changes nothing. A set that
// matches no message saves nothing and still answers OK.
void HandleStore(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    MarkUIDForm(s);
    TMessageSet set;
    ParseMessageSet(Trim(s.GetArgument(c.Line, 2, false, nullptr)), set);
    const std::string dataItem = UpperCase(Trim(s.GetArgument(c.Line, 3, false, nullptr)));
    std::string flagText;
    const std::size_t open = c.Line.find('(');
    // A parenthesised list may hold several flags, so it is cut from the raw line; if the closing
    // parenthesis is missing, the rest of the line is taken. Without parentheses the fourth
    // argument is the flag text.
    if (open != std::string::npos) {
        const std::size_t close = c.Line.find(')', open);
        flagText = Trim(c.Line.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    } else {
        flagText = Trim(s.GetArgument(c.Line, 4, false, nullptr));
    }
    if (dataItem.empty()) {
        f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
        return;
    }
    if (SelectedFolderGone(c)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    std::string_view item = dataItem;
    bool silent = false;
    // "+FLAGS.SILENT" becomes "+FLAGS". Asking for more than 7 characters leaves a bare ".SILENT"
    // uncut, and it then fails as an unknown data item.
    if (item.size() > 7 && item.substr(item.size() - 7) == ".SILENT") {
        silent = true;
        item.remove_suffix(7);
    }
    TStoreFlagsMode mode;
    if (item == "FLAGS")
        mode = TStoreFlagsMode::Replace;
    else if (item == "+FLAGS")
        mode = TStoreFlagsMode::Add;
    else if (item == "-FLAGS")
        mode = TStoreFlagsMode::Remove;
    else {
        f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
        return;
    }
    if (c.ReadOnly) {
        f.Reply = ReadOnlyReply(s);
        return;
    }
    // Silent lives in the connection, beyond this handler; NotifyMailboxChanges sets it back to
    // false on each of its ways out.
    if (silent) c.Silent = true;
    // \Recent is the server's: it is kept and never set by a client.
    const std::uint32_t named = TextToFlags(flagText) & ~kFlagRecent;
    // With old flags \Recent \Seen and \Flagged named, Replace gives \Recent \Flagged, Add gives
    // all three, and Remove gives the old value unchanged because \Flagged was not set.
    const auto newFlags = [&](std::uint32_t old) -> std::uint32_t {
        switch (mode) {
            case TStoreFlagsMode::Replace:
                return (old & kFlagRecent) | named;
            case TStoreFlagsMode::Add:
                return old | named;
            case TStoreFlagsMode::Remove:
                break;
        }
        return old & ~named;
    };

    TMessageStoreObject& store = *c.Store;
    store.Lock(false);
    const std::int32_t count = store.Count();
    const std::vector<std::int32_t> hits =
        MessagesInSet(set, f.SequenceMode, count,
                      [&](std::int32_t n) { return static_cast<std::int32_t>(store.Item(n).UID); });
    // Gathers the bits affected over all hits, since the same STORE can change different bits in
    // different messages. One rights check then covers the whole set.
    std::uint32_t changing = 0;
    for (const std::int32_t n : hits)
        changing |= StoreRightsFlags(mode, store.Item(n).Flags, named);
    // The rights of every bit this STORE changes, before anything changes.
    if (!CheckMailboxRight(c, raStore, c.SelectedMailbox, changing, f.MigrationPending)) {
        // The lock was taken before the rights check because the check depends on the current
        // flags, so this early return has to release it.
        store.Unlock();
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    std::string lines;
    std::vector<std::string> notices;
    for (const std::int32_t n : hits) {
        TMessageStoreItem& it = store.Item(n);
        const std::uint32_t value = newFlags(it.Flags);
        if (value != it.Flags) it.SetFlags(value);
        if (!c.SelectedIsGroupware)
            notices.push_back(
                IMAPChangeInfo(store.MessageFilePath(it), it.UID, c.SelectedName, &it.Flags));
        // A groupware item whose new flags hold \Deleted is passed on for deletion here and does
        // not wait for an EXPUNGE.
        if (c.SelectedIsGroupware && (value & kFlagDeleted)) DeleteGWItemForMessage(c, it);
        if (!c.Silent) lines += FlagsFetchLine(f.SequenceMode, n, it) + "\r\n";
    }
    if (!hits.empty()) {
        store.LoadFlags();
        MarkFlagsChecked(c);
        store.SaveAll();
        if (!lines.empty()) s.SendBuffer(lines);
    }
    store.Unlock();
    for (const std::string& info : notices)
        SendIMAPChangeNotice(c.LoginAddress, TNotificationAction::naUpdate, info);
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

// One message picked for copying, noted down before anything is written. Size is -1 when its
// message file could not be had, and stays 0 for a copy between groupware folders, where no file
// is involved.
struct TCopySource {
    std::uint32_t UID = 0;
    std::uint32_t Flags = 0;
    std::string Path;  // the message file (a groupware item's rendered message)
    std::int64_t Size = 0;
    std::string ItemID;     // a groupware item's id
    bool Rendered = false;  // Path is a temporary file of this copy
};

// Copies the messages of Set into Dest. ErrorCode 1: the quota refused.
// Nothing is left in Dest unless every message was copied. Between
// groupware folders the items are copied by the groupware; a mail
// message put into a groupware folder is imported as an item, and an
// item put into a mail folder is written as its message.
bool CopyMessages(TIMAPServerThread& s, const TMailboxInfo& dest, bool isMove,
                  std::int32_t& errorCode, const TMessageSet& set) {
    // Works in stages under the lock of both stores: collect the sources, check the quota, create
    // the copies, then either undo them or enter them in the destination's index. Sources of a
    // move are deleted last, so a failure before that point loses no message.
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    // Cleared first, so a copy that fails or matches nothing cannot answer with the UIDs of an
    // earlier one.
    f.CopyUIDText.clear();
    errorCode = 0;
    if (c.State != istSelect) return false;
    const bool srcGW = c.SelectedIsGroupware;
    const bool destGW = dest.Specific.IsGroupwareFolder;
    // The cast yields null for a missing link as well as for one of another type. That matters
    // only if one side is a groupware folder; plain mail copies go on without a link.
    auto* link = dynamic_cast<TIMAPGWLink*>(c.GroupwareLink.get());
    if ((srcGW || destGW) && !link) return false;

    TMessageStoreObject& src = *c.Store;
    // The destination gets a store object of its own, separate from the session's store, even if
    // it is the selected folder.
    TMessageStoreObject dst;
    if (!dst.Open(dest, false, nullptr, c.GroupwareLink.get(), false)) return false;
    LockTwoMailboxes(src, dst);

    std::vector<TCopySource> sources;
    bool ok = true;
    std::int64_t total = 0;
    const std::int32_t count = src.Count();
    bool matched = false;
    for (std::int32_t n = 1; n <= count && ok; ++n) {
        TMessageStoreItem& it = src.Item(n);
        if (!MessageInSet(set, n, static_cast<std::int32_t>(it.UID), matched, f.SequenceMode,
                          count))
            continue;
        TCopySource one;
        one.UID = it.UID;
        one.Flags = it.Flags;
        if (srcGW) {
            one.ItemID = it.FileName;
            if (!destGW) {
                one.Rendered =
                    link->ExportGWItemAsMessage(c.SelectedMailbox, it.FileName, one.Path, true);
                one.Size = one.Rendered ? GetFileSizeEx(one.Path) : -1;
            }
        } else {
            one.Path = src.MessageFilePath(it);
            one.Size = one.Path.empty() ? -1 : GetFileSizeEx(one.Path);
        }
        // One unavailable message fails the whole copy: the loop ends, and since nothing has been
        // created yet there is nothing to undo. Between groupware folders Size is 0, so this test
        // does not apply.
        if (one.Size < 0) ok = false;  // the message file is gone
        total += std::max<std::int64_t>(one.Size, 0);
        sources.push_back(std::move(one));
    }
    // A move into another owner's folder fills that owner's mailbox.
    if (ok &&
        (!isMove ||
         !SameText(MailboxOwnerAddress(c, c.SelectedMailbox), MailboxOwnerAddress(c, dest))) &&
        !sources.empty() && !CopyQuotaAllows(c, dest, total)) {
        // The only failure given a code of its own; HandleCopy turns it into the "Mailbox size"
        // answer.
        errorCode = 1;
        ok = false;
    }

    std::vector<std::string> made;  // the new files, or the new items' ids
    std::vector<std::pair<TNotificationAction, std::string>> notices;
    TMailFileLinks links(src.Path, dest.Specific.FolderDir);
    for (std::size_t i = 0; ok && i < sources.size(); ++i) {
        if (destGW) {
            std::string id;
            const bool placed =
                srcGW ? link->CopyGWItem(c.SelectedMailbox, sources[i].ItemID, dest, id)
                      : link->ImportMessageToGWFolder(sources[i].Path, dest, id);
            if (!placed) {
                ok = false;
                break;
            }
            // Entered only after success, because a failed import or copy is not taken to have
            // left an id to delete.
            made.push_back(id);
            continue;
        }
        std::string target;
        GetIMAPMessageFileName(dest.Specific.FolderDir, false, 0, target, false);
        if (target.empty()) {
            ok = false;
            break;
        }
        // Entered before the file is placed, so that a half-written target is among those removed
        // when the copy fails.
        made.push_back(target);
        // A second link to the message is its copy where the file system
        // allows it: nothing is written again. A rendered item moves in.
        const bool placed = sources[i].Rendered
                                ? MoveMailItem(sources[i].Path, target)
                                : links.Link(BaseName(sources[i].Path), BaseName(target)) ||
                                      CopyMailFile(sources[i].Path, target);
        // Comparing with the size noted at the start catches a short copy, and also a source that
        // changed size in the meantime.
        if (!placed || GetFileSizeEx(target) != sources[i].Size) ok = false;
    }
    // Runs after success and failure alike. Rendered files already moved to their target are no
    // longer at Path, so only those a stopped loop left over are removed.
    for (const TCopySource& one : sources)
        if (one.Rendered && FileExists(one.Path)) RemoveFile(one.Path);
    if (!ok) {
        // Nothing of a failed copy stays behind: the destination's index
        // was not touched.
        for (const std::string& made1 : made) {
            if (destGW)
                link->DeleteGWItemForMessage(made1, dest);
            else
                DeleteMailFile(made1);
        }
    } else {
        std::string srcUIDs, dstUIDs;
        // Position of the first new item: with 20 items present it is 20, and SaveAdded is told to
        // start there.
        const std::size_t firstNew = dst.Items.size();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string name = destGW ? made[i] : BaseName(made[i]);
            auto item = std::make_unique<TMessageStoreItem>(
                dst, destGW ? "0|" + name : TMessageStoreObject::GetMessageKey(name));
            item->UID = dst.NextUID();
            item->FileName = name;
            if (destGW)
                item->Title = name;
            else
                item->FileSize = static_cast<std::uint32_t>(sources[i].Size);
            item->FileTime = NowSeconds();
            item->Mark = dst.Generation;
            // The item is owned through a unique_ptr, so this reference stays valid when push_back
            // moves the pointer or the vector grows.
            TMessageStoreItem& added = *item;
            dst.Items.push_back(std::move(item));
            // The copy keeps the source's flags and is marked \Recent in its new folder, whether
            // or not the source was.
            added.SetFlags(sources[i].Flags | kFlagRecent);
            srcUIDs += ',';
            srcUIDs += std::to_string(sources[i].UID);
            dstUIDs += ',';
            dstUIDs += std::to_string(added.UID);
            if (!destGW) {
                notices.emplace_back(TNotificationAction::naAdd,
                                     IMAPChangeInfo(made[i], added.UID, dest.General.IMAPName));
                if (isMove && !srcGW)
                    notices.emplace_back(
                        TNotificationAction::naDelete,
                        IMAPChangeInfo(sources[i].Path, sources[i].UID, c.SelectedName));
            }
        }
        // Also guards the substr(1) calls, which drop the leading comma and would throw on an
        // empty string. UIDs 12 and 15 copied as 40 and 41 under UIDVALIDITY 7 give "[COPYUID 7
        // 12,15 40,41] ".
        if (!sources.empty()) {
            dst.SaveAdded(firstNew);
            f.CopyUIDText = "[COPYUID " + std::to_string(dst.UIDValidity) + " " +
                            srcUIDs.substr(1) + " " + dstUIDs.substr(1) + "] ";
            if (isMove) {
                // Every destination exists now: the sources may go.
                for (const TCopySource& one : sources) {
                    if (srcGW)
                        link->DeleteGWItemForMessage(one.ItemID, c.SelectedMailbox);
                    else
                        DeleteMailFile(one.Path);
                }
                // Only a move alters the source folder, so a plain copy leaves its flags unsaved.
                src.LoadFlags();
                src.SaveFlags();
            }
        }
    }
    UnlockTwoMailboxes(src, dst);
    dst.CloseFolder(dest, false, c.GroupwareLink.get(), false, true);
    for (const auto& [action, info] : notices) SendIMAPChangeNotice(c.LoginAddress, action, info);
    return ok;
}

void HandleCopy(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    // Must be read before MarkUIDForm, which turns "X-MOVE" into "UID X-MOVE"; afterwards a UID
    // move would be taken for a copy.
    const bool isMove = f.Cmd == "X-MOVE";
    MarkUIDForm(s);
    TMessageSet set;
    ParseMessageSet(Trim(s.GetArgument(c.Line, 2, false, nullptr)), set);
    const std::string destName = s.GetMailboxArgument(c.Line, 3);
    if (destName.empty()) {
        f.Reply = s.TaggedReply(" BAD", kArgumentsInvalid);
        return;
    }
    TMailboxInfo dest;
    if (!ResolveMailbox(c, destName, dest)) {
        // TRYCREATE tells the client that creating the mailbox and repeating the command may help,
        // so it is given only when the name does not resolve.
        f.Reply = s.EchoedTag() + " NO [TRYCREATE] " + f.Cmd + " Invalid mailbox name";
        return;
    }
    if (SelectedFolderGone(c)) {
        f.Reply = s.TaggedReply(" NO", kMailboxMissing);
        return;
    }
    // Copying needs the right to copy into the destination and to read the source. A move must
    // also be allowed to set \Deleted in the source and to expunge there, as it does the work of
    // all three commands.
    bool allowed = CheckMailboxRight(c, raCopy, dest, 0, f.MigrationPending) &&
                   CheckMailboxRight(c, raRead, c.SelectedMailbox, 0, f.MigrationPending);
    if (allowed && isMove)
        allowed =
            CheckMailboxRight(c, raStore, c.SelectedMailbox, kFlagDeleted, f.MigrationPending) &&
            CheckMailboxRight(c, raExpunge, c.SelectedMailbox, 0, f.MigrationPending);
    if (!allowed || (c.ReadOnly && SameText(destName, c.SelectedName))) {
        f.Reply = s.TaggedReply(" NO", kInsufficientRights);
        return;
    }
    // A move takes the messages out of the selected folder.
    if (isMove && c.ReadOnly) {
        f.Reply = ReadOnlyReply(s);
        return;
    }
    std::int32_t errorCode = 0;
    if (!CopyMessages(s, dest, isMove, errorCode, set)) {
        f.Reply =
            s.TaggedReply(" NO", errorCode == 1 ? " Copy error: Mailbox size" : " Copy error");
        return;
    }
    // CopyUIDText brings its own trailing space, so the line is spaced correctly with it or
    // without: "OK [COPYUID 7 12,15 40,41] UID COPY Completed" or "OK COPY Completed".
    f.Reply = s.EchoedTag() + " OK " + f.CopyUIDText + f.Cmd + std::string(kCompleted);
}

}  // namespace

// Message 3 with UID 12 and \Seen gives "* 3 FETCH (UID 12 FLAGS (\Seen))", or without the UID
// part in sequence mode. The line end is left to the caller.
std::string FlagsFetchLine(bool sequenceMode, std::int32_t seqNo, const TMessageStoreItem& item) {
    std::string line = "* " + std::to_string(seqNo) + " FETCH (";
    if (!sequenceMode) line += "UID " + std::to_string(item.UID) + " ";
    return line + "FLAGS (" + FlagsToText(item.Flags) + "))";
}

// Charges the size to the destination's owner, not to the user who copies. The session's own
// account is used for an unshared folder, otherwise the owner is looked up, and an owner who
// cannot be found refuses the copy. Groupware folders and accounts of a kind other than aaUser are
// not checked.
bool CopyQuotaAllows(const TIMAPConnection& c, const TMailboxInfo& dest, std::int64_t size) {
    if (dest.Specific.IsGroupwareFolder) return true;
    TUserSetting owner;
    const std::string address = MailboxOwnerAddress(c, dest);
    if (dest.General.Kind == NoSharing)
        owner = c.Account;
    else if (!FindAccount(address, owner))
        return false;
    if (owner.Kind != aaUser) return true;
    const std::size_t at = address.find('@');
    const std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    return CheckAccountQuota(owner, address, domain, size);
}

void MarkFlagsChecked(TIMAPConnection& conn) {
    conn.FlagsTime = NowSeconds();
}

void RequestMailboxCheck(TIMAPConnection& conn) {
    // With 0 here, a file time from 0 upwards passes the >= test in NotifyMailboxChanges, so its
    // next check refreshes the store.
    conn.FlagsTime = 0;
}

// Only a selection with a store is closed, but the reset below runs in any case, so callers need
// not ask first whether something is selected. A read-only selection is closed without expunging,
// whatever the caller passed.
void CloseSelectedMailbox(TIMAPServerThread& session, bool expunge) {
    TIMAPConnection& c = ConnOf(session);
    if (c.State == istSelect && c.Store) {
        if (!c.ReadOnly)
            c.Store->CloseFolder(c.SelectedMailbox, expunge, c.GroupwareLink.get(), true, false);
        else
            c.Store->CloseFolder(c.SelectedMailbox, false, c.GroupwareLink.get(), false, true);
    }
    c.State = istAuthenticate;
    c.SelectedPath.clear();
    c.ReadOnly = false;
}

// Sequence numbers shift when a message goes: once message 2 is reported expunged, the client's
// message 5 is number 4. UID commands do not depend on these numbers, so they return false at
// once.
bool HoldsExpungeBack(const TIMAPSessionFrame& f) {
    if (!f.SequenceMode) return false;
    if (f.Cmd == "FETCH" || f.Cmd == "STORE" || f.Cmd == "SEARCH" || f.Cmd == "SORT" ||
        f.Cmd == "THREAD")
        return true;
    // COPY and X-MOVE may hear of expunged messages once they are done
    // (X-MOVE of its own sources), never before they read their set.
    return !f.CommandDone && (f.Cmd == "COPY" || f.Cmd == "X-MOVE");
}

// Brings the session's store up to date and reports the difference. Each way out clears Silent, so
// that .SILENT holds for a single command.
void NotifyMailboxChanges(TIMAPServerThread& session) {
    TIMAPSessionFrame& f = session.Frame();
    TIMAPConnection& c = f.Conn;
    if (c.State != istSelect || f.Cmd == "SELECT" || f.Cmd == "EXAMINE" || f.Cmd == "LOGOUT") {
        c.Silent = false;
        return;
    }
    if (HoldsExpungeBack(f)) {
        // The folder is not looked at again: a refresh would renumber the
        // messages under the client. A flag write of the command itself
        // (STORE, FETCH setting \Seen) marks the flags checked; that must
        // not hide what other sessions changed before it, so the next
        // command that may hear of expunged messages looks in any case.
        if (f.Cmd == "FETCH" || f.Cmd == "STORE") RequestMailboxCheck(c);
        c.Silent = false;
        return;
    }
    // Whole seconds: a write in the same second as the last check counts.
    // Added messages change only imapindex.dat (their lines carry their
    // UIDs).
    bool changed =
        GetFileModTime(c.SelectedPath + std::string(kIMAPFlagsFileName)) >= c.FlagsTime ||
        GetFileModTime(c.SelectedPath + std::string(kIMAPIndexFileName)) >= c.FlagsTime;
    if (!c.SelectedIsGroupware)
        changed = changed ||
                  GetFileModTime(c.SelectedPath + std::string(kFlagsExtFileName)) >= c.FlagsExtTime;
    // Kept because RefreshMailbox overwrites GWStamp; the two are compared below to see whether a
    // groupware folder changed.
    const std::uint32_t stampBefore = c.GWStamp;
    // A groupware folder's change shows only in its stamp, which the
    // refresh brings.
    if (c.SelectedIsGroupware) changed = true;
    if (changed) {
        // Taken before the refresh, so a write that lands while the store is being read is not
        // older than the stored check time and is found by the next check.
        const std::int32_t now = NowSeconds();
        if (RefreshMailbox(session, f.ForceFullReload)) {
            // Cleared only after a successful refresh. If it fails, the flag and the old check
            // times remain, and the next check tries again.
            f.ForceFullReload = false;
            TMessageStoreObject& store = *c.Store;
            std::string text;
            // The queued lines go out ahead of the new EXISTS count. They also force that count:
            // one message lost and one added leaves it at 10, which the comparison with LastExists
            // alone would miss.
            for (const std::string& line : store.Pending) text += line + "\r\n";
            const bool hadPending = !store.Pending.empty();
            store.Pending.clear();
            const std::int32_t exists = store.Count();
            if (exists != c.LastExists || hadPending ||
                (c.SelectedIsGroupware && c.GWStamp != stampBefore)) {
                c.LastRecent = static_cast<std::int32_t>(store.CountRecent());
                text += CountLine(exists, "EXISTS");
                text += CountLine(c.LastRecent, "RECENT");
            }
            c.LastExists = exists;
            c.FlagsTime = c.FlagsExtTime = now;
            if (!text.empty()) session.SendBuffer(text);
        }
    }
    c.Silent = false;
}

void InstallIMAPMailboxCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.Select.Set(HandleSelect);
    h.Close.Set(HandleClose);
    h.Unselect.Set(HandleUnselect);
    h.Check.Set(HandleCheck);
    h.Expunge.Set(HandleExpunge);
    h.Store.Set(HandleStore);
    h.Copy.Set(HandleCopy);
    h.NotifyMailboxChanges.Set(NotifyMailboxChanges);
    // Closing through this entry never expunges; only the CLOSE command asks for that.
    h.CloseMailbox.Set([](TIMAPServerThread& s) { CloseSelectedMailbox(s, false); });
}

}  // namespace corvane

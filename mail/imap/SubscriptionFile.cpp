/*
 * Reads, merges and replaces an account's line-based subscription list. Text comes in through
 * SubscriptionLines, which drops empty lines, and goes out through SaveSubscriptionLines, which
 * filters the names and replaces the whole file. The save takes no lock itself, so
 * MergeSubscriptions and EnsureSubscriptionFile hold the file's lock around it.
 * MoveSubscriptionsInto deletes its source only after the merge has reported success, so a failed
 * move can be repeated.
 */
#include "mail/imap/SubscriptionFile.h"

#include "core/AtomicFile.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/FolderTree.h"
#include "mail/imap/IMAPConnection.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"

namespace corvane {

bool IsSubscriptionLine(std::string_view name) {
    if (name.empty()) return false;
    // Read as unsigned, UTF-8 bytes from 0x80 up pass the test; as signed values they would be
    // negative and count as below 0x20.
    for (const unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

std::vector<std::string> SubscriptionLines(std::string_view text) {
    TStringList lines;
    lines.SetText(text);
    std::vector<std::string> result;
    for (const std::string& line : lines)
        if (!line.empty()) result.push_back(line);
    return result;
}

bool SaveSubscriptionLines(const std::string& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // A refused name is dropped without failing the save, so the result speaks only of the
        // file write.
        if (!IsSubscriptionLine(line)) continue;
        text += line;
        text += '\n';
    }
    return ReplaceFileAtomic(file, text, true);
}

bool MergeSubscriptions(const std::string& file, const std::vector<std::string>& names) {
    // Held from the load to the save: two merges that loaded the same list would otherwise each
    // write it back without the other's names.
    TMailboxFileLock lock(file);
    std::vector<std::string> list = SubscriptionLines(LoadFileToString(file));
    bool changed = false;
    for (const std::string& name : names) {
        if (!IsSubscriptionLine(name)) continue;
        bool listed = false;
        // The search also covers names added earlier in this call, so {"Work", "work"} adds only
        // "Work".
        for (const std::string& line : list)
            if (SameText(line, name)) {
                listed = true;
                break;
            }
        if (listed) continue;
        list.push_back(name);
        changed = true;
    }
    return !changed || SaveSubscriptionLines(file, list);
}

bool EnsureSubscriptionFile(TIMAPConnection& session, const std::string& file) {
    if (FileExists(file)) return true;
    // The listing runs before the file lock: its look-ups take locks of
    // their own.
    TNameList names, attributes;
    CollectListEntries(session, "", "*", true, names, attributes);
    TMailboxFileLock lock(file);
    // Another caller may have made the file while the listing ran; saving now would overwrite its
    // changes.
    if (FileExists(file)) return true;
    return SaveSubscriptionLines(file, names);
}

bool EnsureAccountSubscriptionFile(const TUserSetting& account, std::string_view address,
                                   std::string& file) {
    file.clear();
    std::string root;
    GetAccountFolder(account, address, root);
    if (root.empty()) return false;
    if (root.back() != '/') root += '/';
    file = root + std::string(kSubscriptionFileName);
    TIMAPConnection session;
    session.Account = account;
    session.LoginAddress = LowerCase(address);
    session.State = istAuthenticate;
    return EnsureSubscriptionFile(session, file);
}

bool MoveSubscriptionsInto(const std::string& source, const std::string& target) {
    const std::string from = source + std::string(kSubscriptionFileName);
    if (!FileExists(from)) return true;
    if (!MergeSubscriptions(target + std::string(kSubscriptionFileName),
                            SubscriptionLines(LoadFileToString(from))))
        return false;
    RemoveFile(from);
    // The work folder's lock file goes too, so no copy of it follows the tree.
    RemoveFile(from + ".lock");
    return true;
}

}  // namespace corvane

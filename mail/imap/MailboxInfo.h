// The resolved target of an IMAP mailbox name: which tree it belongs to,
// whose it is, and where its folder, its owner's mailbox and its access
// control file are on disk.
//
// The general part is the shared-folder table's entry type
// (core/SharedFolders.h): the name as the client wrote it, the folder path
// below the root of its tree, the owner, the visible name and the sharing
// kind. The specific part holds what resolving it found. The folder model
// fills both; the groupware link fills them for a groupware folder seen
// through IMAP.
#pragma once

#include <string>

#include "core/SharedFolders.h"
#include "store/AccountRecord.h"

namespace corvane {

struct TSpecificMailboxInfo {
    TSharingType Kind = NoSharing;  // copied from the general part
    // The owner's primary address (first alias, '@', domain); the owner
    // address as given when the account was not found.
    std::string OwnerAddress;
    std::string ACLFile;       // OwnerMailbox + "acl.dat"
    std::string OwnerMailbox;  // the owner's mailbox directory, ending with '/'
    std::string ShareRoot;     // OwnerMailbox + ShareFolder, ending with '/'
    std::string FolderDir;     // ShareRoot + the folder path, ending with '/'
    // Where a public folder's tree begins below OwnerMailbox; '' for the
    // other kinds.
    std::string ShareFolder;
    // A groupware folder seen through IMAP (set only by the groupware
    // link), with its folder type letter.
    bool IsGroupwareFolder = false;
    char GroupwareType = 0;
    // Whether the owner sees the IMAP spam folder (HasIMAPSpamFolder);
    // false for the archive and for groupware folders.
    bool SpamMapping = false;
};

struct TMailboxInfo {
    // A cleared description: an own folder, nothing resolved.
    TMailboxInfo() { General.Kind = NoSharing; }

    TGeneralMailboxInfo General;
    // The owner's account record, for the kinds NoSharing and
    // VirtualReadOnlyFolder (the account whose folder or archive it is).
    TUserSetting Account;
    TSpecificMailboxInfo Specific;
};

}  // namespace corvane

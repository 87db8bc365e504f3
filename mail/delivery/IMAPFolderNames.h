// IMAP folder names as the mailbox folders on disk know them: the INBOX
// prefix and the separator in one fixed form, and the shared IMAP folders
// that the POP3 and IMAP service publishes under visible names.
//
// The shared folders are resolved by the POP3 and IMAP service; code of the
// lower layers reaches them through SharedIMAPFolderHook, which that service
// installs. Until then no folder name names a shared folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// Whether FolderName (as an IMAP client writes it) names a shared IMAP
// folder; when it does, Path receives that folder's directory. Unset: false
// (no folder is shared), Path unchanged.
using TSharedIMAPFolderHook = THook<bool(std::string_view folderName, std::string& path)>;
TSharedIMAPFolderHook& SharedIMAPFolderHook();

// Normalises the IMAP folder name FolderName in place: every '/' and '\'
// becomes Separator, repeated and trailing separators are dropped, and a
// first segment that reads "inbox" in any letter case becomes "INBOX"
// (with DiskForm "inbox", the name of the inbox folder in a mailbox on
// disk). Other segments keep their letter case.
void NormalizeIMAPFolderName(std::string& folderName, bool diskForm, char separator);

}  // namespace corvane

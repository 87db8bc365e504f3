// The shared IMAP folders that the POP3 and IMAP service publishes under
// visible names, as the delivery code asks about them. (Folder names
// themselves are mail/imap/FolderNames.h.)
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

}  // namespace corvane

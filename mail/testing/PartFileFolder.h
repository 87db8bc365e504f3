// The temporary folder in which an IMAP session's parts cache keeps its
// part files, for the tests of the cache and of the walks that fill it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/MailServerRecord.h"
#include "platform/os/FileNames.h"

namespace corvane::testing {

// Points the temporary path at Root + "temp/" and makes that folder.
inline void UsePartFileFolder(const std::string& root) {
    MailServer().C_System_Storage_Dir_TempPath = root + "temp/";
    std::filesystem::create_directories(root + "temp/");
}

// The number of ".imap" part files in the service's temporary folder.
inline int CountPartFiles() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(GetServiceTempFolder(), ec))
        if (e.path().extension() == ".imap") ++n;
    return n;
}

}  // namespace corvane::testing

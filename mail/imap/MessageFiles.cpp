#include "mail/imap/MessageFiles.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

bool LiveCacheUpdate() {
    return MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate != 0;
}

}  // namespace

std::string IMAPMessageFileSuffix(std::uint32_t flags, bool temp) {
    std::string suffix;
    if (flags != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "-%08X", flags);
        suffix = hex;
    }
    suffix += temp ? ".tmp" : ".imap";
    return suffix;
}

void GetIMAPMessageFileName(std::string_view path, bool keepName, std::uint32_t flags,
                            std::string& result, bool temp) {
    const std::string suffix = IMAPMessageFileSuffix(flags, temp);
    if (keepName) {
        result = std::string(path) + suffix;
        return;
    }
    result = GetUniqueFileName(path, suffix, false);
    // The name is reserved by an empty file: it counts as one more file.
    if (LiveCacheUpdate() && FileExists(result)) UpdateFileFolderSize(result, 0, 1);
}

bool TouchFlagsExtFile(std::string_view folder) {
    const std::string name = SetTrailingSlash(folder) + std::string(kFlagsExtFileName);
    std::error_code ec;
    const bool existed = fs::exists(name, ec);
    if (existed) {
        fs::last_write_time(name, fs::file_time_type::clock::now(), ec);
        if (!ec) return true;
    }
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f && EnsureFolder(folder)) f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool closed = std::fclose(f) == 0;
    if (!existed && LiveCacheUpdate()) UpdateFileFolderSize(name, 0, 1);
    return closed;
}

}  // namespace corvane

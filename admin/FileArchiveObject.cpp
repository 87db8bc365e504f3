#include "admin/FileArchiveObject.h"

#include <sys/stat.h>

#include "core/archive/ArchivePacker.h"
#include "platform/os/LoggingHook.h"
#include "platform/rtl/Classes.h"

namespace corvane {

namespace {

// The packer takes texts of at most 255 characters.
constexpr std::size_t kPackerTextLimit = 255;

bool Fits(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) {
        if (t.size() > kPackerTextLimit) return false;
    }
    return true;
}

bool FileExists(std::string_view name) {
    struct stat st {};
    return ::stat(std::string(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder, or a folder followed by a file-name mask.
bool FolderAccessible(std::string_view folder) {
    struct stat st {};
    std::string path(folder);
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path.find_first_of("*?", slash) == std::string::npos) {
        return false;
    }
    path.resize(slash + 1);
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Pack(std::string_view archive, std::string_view folder, bool append,
          std::string_view password) {
    // Checked first, so a mistyped folder does not replace an archive with
    // an empty one.
    if (!FolderAccessible(folder)) {
        CallLoggingProc("Internal packer: Folder " + std::string(folder) + " not accessible");
        return false;
    }
    return PackFolder(archive, folder, append, "", "", true, 0, 0, false, password, false,
                      static_cast<TZCompressionLevel>(2), false, nullptr, nullptr, false);
}

}  // namespace

bool TIDP::AddFiles(std::string_view archive, std::string_view folder) {
    if (!Fits({archive, folder})) return false;
    return Pack(archive, folder, false, "");
}

bool TIDP::AddFilesEx(std::string_view archive, std::string_view folder,
                      std::string_view password) {
    if (!Fits({archive, folder, password})) return false;
    return Pack(archive, folder, FileExists(archive), password);
}

std::string TIDP::ListFiles(std::string_view archive) {
    if (!Fits({archive})) return {};
    TStringList lines;
    if (!ListArchive(archive, lines, false)) return {};
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool TIDP::RestoreFiles(std::string_view archive, std::string_view folder) {
    return RestoreFilesEx(archive, folder, "", "");
}

bool TIDP::RestoreFilesEx(std::string_view archive, std::string_view folder, std::string_view masks,
                          std::string_view password) {
    if (!Fits({archive, folder, masks, password})) return false;
    std::int32_t errorCode = 0;
    return UnpackArchive(archive, folder, errorCode, true, "", masks, password, false);
}

std::span<const TMethodRow> TIDP::MethodTable() const {
    static constexpr TMethodRow kRows[] = {
        Method<&TIDP::AddFiles>("AddFiles"),
        Method<&TIDP::AddFilesEx>("AddFilesEx"),
        Method<&TIDP::ListFiles>("ListFiles"),
        Method<&TIDP::RestoreFiles>("RestoreFiles"),
        Method<&TIDP::RestoreFilesEx>("RestoreFilesEx"),
    };
    return kRows;
}

}  // namespace corvane

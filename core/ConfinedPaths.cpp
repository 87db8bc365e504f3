#include "core/ConfinedPaths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/os/WholeFile.h"

namespace corvane {
namespace {

std::string RealFolder(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.c_str(), nullptr), &::free);
    return real ? SetTrailingSlash(real.get()) : std::string();
}

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string TServerPath::Name() const {
    return Parts.empty() ? std::string() : Parts.back();
}

std::string TServerPath::Text() const {
    if (Parts.empty()) return Root;
    return Root + Joined(Parts, Parts.size());
}

std::string TServerPath::ParentText() const {
    if (Parts.size() <= 1) return Root;
    return Root + Joined(Parts, Parts.size() - 1) + "/";
}

bool SplitServerPath(std::string_view path, TServerPath& out) {
    out = TServerPath();
    if (path.empty() || path.front() != '/' ||
        path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos ||
        PathClimbsOut(path))
        return false;
    const std::string mail = SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
    const std::string install = SetTrailingSlash(InstallFolder());
    const std::string text = SetTrailingSlash(path);
    for (const std::string& root : {mail, install}) {
        if (root.size() < 2 || root.front() != '/') continue;
        for (const std::string& form : {root, RealFolder(root)}) {
            if (form.empty() || text.compare(0, form.size(), form) != 0) continue;
            std::vector<std::string> parts;
            if (!SplitConfinedParts(std::string_view(text).substr(form.size()), parts))
                return false;
            out.Root = root;
            out.Parts = std::move(parts);
            return true;
        }
    }
    return false;
}

TConfinedFolder OpenServerFolder(const TServerPath& path, std::size_t count, bool create) {
    if (path.Root.empty()) return {};
    return OpenConfinedFolder(path.Root, Joined(path.Parts, count), create);
}

TConfinedFolder OpenServerParent(const TServerPath& path, bool create) {
    if (path.Parts.empty()) return {};
    return OpenServerFolder(path, path.Parts.size() - 1, create);
}

bool IsServerPathWithoutLinks(std::string_view path) {
    TServerPath p;
    if (!SplitServerPath(path, p)) return false;
    TConfinedFolder current = OpenConfinedFolder(p.Root, "");
    if (!current.IsOpen()) return false;
    for (std::size_t i = 0; i < p.Parts.size(); ++i) {
        struct stat st {};
        if (!ConfinedStat(current, p.Parts[i], st)) return errno == ENOENT;
        if (S_ISLNK(st.st_mode)) return false;
        if (i + 1 == p.Parts.size()) return true;
        if (!S_ISDIR(st.st_mode)) return false;
        current = OpenConfinedFolderAt(current, p.Parts[i]);
        if (!current.IsOpen()) return false;
    }
    return true;
}

}  // namespace corvane

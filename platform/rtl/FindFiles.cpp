#include "platform/rtl/FindFiles.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace corvane {

namespace {

bool HasWildcards(std::string_view mask) {
    return mask.find_first_of("*?") != std::string_view::npos;
}

// Fills the fields of Rec from the entry Name in Folder; false when the
// entry cannot be examined.
bool Examine(const std::string& folder, const std::string& name, TSearchRec& rec) {
    const std::string full = folder + name;
    struct stat link {};
    if (::lstat(full.c_str(), &link) != 0) return false;
    struct stat st = link;
    std::int32_t attr = 0;
    if (S_ISLNK(link.st_mode)) {
        attr |= faSymLink;
        if (::stat(full.c_str(), &st) != 0) st = link;  // a dangling link shows itself
    }
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) attr |= faSysFile;
    if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
    if (!name.empty() && name[0] == '.') attr |= faHidden;
    rec.Attr = attr;
    rec.Size = static_cast<std::int64_t>(st.st_size);
    rec.Time = static_cast<std::int32_t>(st.st_mtime);
    rec.Name = name;
    return true;
}

bool AttrAccepted(std::int32_t entryAttr, std::int32_t searchAttr) {
    return (entryAttr & ~searchAttr & (faHidden | faSysFile | faVolumeId | faDirectory)) == 0;
}

bool Match(const char* n, const char* nEnd, const char* m, const char* mEnd) {
    // Iterative glob match with one backtrack point per '*'.
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (n != nEnd) {
        if (m != mEnd && (*m == '?' || *m == *n)) {
            ++n;
            ++m;
        } else if (m != mEnd && *m == '*') {
            starM = ++m;
            starN = n;
        } else if (starM) {
            m = starM;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m != mEnd && *m == '*') ++m;
    return m == mEnd;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*") return true;
    return Match(name.data(), name.data() + name.size(), mask.data(), mask.data() + mask.size());
}

TSearchRec::~TSearchRec() {
    FindClose(*this);
}

void TSearchRec::Clear() {
    FindClose(*this);
    Time = 0;
    Size = 0;
    Attr = 0;
    Name.clear();
    folder_.clear();
    mask_.clear();
    searchAttr_ = 0;
}

std::int32_t FindFirst(std::string_view path, std::int32_t attr, TSearchRec& rec) {
    rec.Clear();
    if (path.find('\0') != std::string_view::npos) return ENOENT;
    const std::size_t slash = path.rfind('/');
    rec.folder_ =
        slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
    rec.mask_ = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    rec.searchAttr_ = attr;
    if (rec.mask_.empty()) return ENOENT;
    if (!HasWildcards(rec.mask_)) {
        // A plain name finds that entry alone.
        if (!Examine(rec.folder_, rec.mask_, rec)) return errno ? errno : ENOENT;
        if (!AttrAccepted(rec.Attr, attr)) return ENOENT;
        return 0;
    }
    rec.dir_ = ::opendir(rec.folder_.empty() ? "." : rec.folder_.c_str());
    if (!rec.dir_) return errno ? errno : ENOENT;
    return FindNext(rec);
}

std::int32_t FindNext(TSearchRec& rec) {
    if (!rec.dir_) return ENOENT;
    for (;;) {
        errno = 0;
        dirent* d = ::readdir(rec.dir_);
        if (!d) return errno ? errno : ENOENT;
        const std::string name = d->d_name;
        if (!MatchesMask(name, rec.mask_)) continue;
        if (!Examine(rec.folder_, name, rec)) continue;  // gone meanwhile
        if (!AttrAccepted(rec.Attr, rec.searchAttr_)) continue;
        return 0;
    }
}

void FindClose(TSearchRec& rec) {
    if (rec.dir_) {
        ::closedir(rec.dir_);
        rec.dir_ = nullptr;
    }
}

}  // namespace corvane

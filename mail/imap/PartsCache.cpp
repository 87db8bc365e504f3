/*
 * Keeps the parts of one message as files on disk, with two maps keyed alike: one from a part's
 * key to its file entry, one to its byte range. StorePart builds a file in steps and AddPartFile
 * takes over a finished one; LookupPart later hands out the file's name, not its content.
 * CurrentKey and Complete are set from outside and only compared or reset here, so storing a part
 * does not by itself make CheckMessage answer for a message.
 */
#include "mail/imap/PartsCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/LogUnit.h"
#include "platform/os/FileNames.h"

namespace corvane {

namespace {

// Empty data still creates the file, or empties it when append is false.
bool WriteTo(const std::string& fileName, std::string_view data, bool append) {
    const int fd = ::open(fileName.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (!data.empty()) {
        // write may take only part of the data, so the view is shortened by what was taken and the
        // loop goes on with the rest.
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    // close comes first in the condition, so the descriptor is released even after a failed write,
    // and an error reported only at closing counts too.
    return ::close(fd) == 0 && ok;
}

void DeletePartFile(const std::string& fileName) {
    if (!fileName.empty()) ::unlink(fileName.c_str());
}

}  // namespace

TPartsCache::~TPartsCache() {
    Clear();
}

void TPartsCache::Clear() {
    CurrentKey.clear();
    Complete = false;
    HeadersKept = false;
    // The files go before the entries, since the entries hold the only record of their names.
    for (const auto& [key, part] : items_) DeletePartFile(part->FileName);
    items_.clear();
    ranges_.clear();
}

TCacheType TPartsCache::CheckMessage(std::string_view key) const {
    if (key != CurrentKey) return tNoCache;
    return Complete ? tFullCache : tHeaderCache;
}

void TPartsCache::AddPartFile(std::string_view key, std::string_view fileName, bool flag) {
    auto it = items_.find(key);
    if (it == items_.end()) {
        it = items_.emplace(std::string(key), std::make_unique<TCachedPart>()).first;
    } else if (it->second->FileName != fileName) {
        // Registering the same name again must not delete the file, because the entry goes on
        // using it.
        DeletePartFile(it->second->FileName);
    }
    TCachedPart& part = *it->second;
    part.FileName = std::string(fileName);
    part.Flag = flag;
    part.State = statusAll;
}

bool TPartsCache::StorePart(std::string_view key, std::string_view data, bool flag, bool rewrite) {
    auto it = items_.find(key);
    // The first append moves a part to statusFullheader, so a part takes at most one append; later
    // calls write nothing and still report success.
    if (it != items_.end() &&
        (it->second->State == statusFullheader || it->second->State == statusAll))
        return true;
    if (it == items_.end()) {
        auto part = std::make_unique<TCachedPart>();
        part->FileName = GetUniqueTempFileName(".imap", false);
        it = items_.emplace(std::string(key), std::move(part)).first;
    }
    TCachedPart& part = *it->second;
    const bool ok = WriteTo(part.FileName, data, !rewrite);
    if (rewrite) {
        part.State = statusMIMEonly;
        part.Flag = flag;
    } else {
        part.State = statusFullheader;
    }
    if (!ok) WriteLog(0, ltError, "SYSTEM", "IMAP: Error writing part file " + part.FileName, 1);
    return ok;
}

bool TPartsCache::LookupPart(std::string_view number, std::string& fileName, bool& flag,
                             bool anyState) const {
    fileName.clear();
    std::string key = ".";
    key += number;
    const auto it = items_.find(key);
    if (it == items_.end()) return false;
    const TCachedPart& part = *it->second;
    // The file is checked at each lookup, because it can vanish while its entry remains.
    struct stat st {};
    if (::stat(part.FileName.c_str(), &st) != 0) return false;
    if (!anyState && part.State != statusAll) return false;
    fileName = part.FileName;
    flag = part.Flag;
    return true;
}

void TPartsCache::SetPartRange(std::string_view key, const TMimePartRange& range) {
    auto it = ranges_.find(key);
    if (it == ranges_.end()) {
        ranges_.emplace(std::string(key), range);
    } else {
        it->second = range;
    }
}

bool TPartsCache::LookupPartRange(std::string_view number, TMimePartRange& range) const {
    std::string key = ".";
    key += number;
    const auto it = ranges_.find(key);
    if (it == ranges_.end()) return false;
    range = it->second;
    return true;
}

}  // namespace corvane

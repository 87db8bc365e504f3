// Directory search: the entries of a folder that match a name mask and an
// attribute set, one after another (FindFirst, FindNext, FindClose).
//
// A search path is a folder part and a mask: "dir/*.txt", "dir/*", or a
// single name without wildcards ("dir/file"), which finds that entry
// alone. '*' matches any run of characters, '?' one character; "*.*"
// matches every name; matching is case-sensitive. "." and ".." are found
// like other folders.
//
// Attributes: names that begin with '.' are hidden, folders carry
// faDirectory, entries without write permission for their owner
// faReadOnly, symbolic links faSymLink (with the size, time and folder bit
// of their target when it exists). An entry is found only when every
// faHidden, faSysFile, faVolumeId and faDirectory bit it carries is in the
// attribute set asked for; faAnyFile finds everything.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

enum : std::int32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeId = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faSymLink = 0x40,
    faAnyFile = 0x3F,
};

// One found entry, and the state of the search that found it.
class TSearchRec {
  public:
    TSearchRec() = default;
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    // Modification time, seconds since 1970-01-01 UTC.
    std::int32_t Time = 0;
    std::int64_t Size = 0;
    std::int32_t Attr = 0;
    std::string Name;

    // Ends the search and clears the fields.
    void Clear();

  private:
    friend std::int32_t FindFirst(std::string_view path, std::int32_t attr, TSearchRec& rec);
    friend std::int32_t FindNext(TSearchRec& rec);
    friend void FindClose(TSearchRec& rec);

    DIR* dir_ = nullptr;
    std::string folder_;
    std::string mask_;
    std::int32_t searchAttr_ = 0;
};

// Starts a search for Path with the attribute set Attr and fills Rec with
// the first entry found: 0, or an error number (ENOENT when nothing
// matches). Any search Rec held before is ended first.
std::int32_t FindFirst(std::string_view path, std::int32_t attr, TSearchRec& rec);
// The next entry of the search: 0, or an error number (ENOENT at the end).
std::int32_t FindNext(TSearchRec& rec);
// Ends the search; the found fields stay readable.
void FindClose(TSearchRec& rec);

// Whether Name matches Mask ('*', '?', "*.*" for everything).
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace corvane

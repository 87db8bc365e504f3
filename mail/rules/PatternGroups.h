// Named pattern groups of groups.dat and pattern files: whether an address,
// a host name, an IP address or a text belongs to a group, and the member
// lines of a group.
//
// groups.dat (configuration folder) is a sequence of groups separated by
// empty lines. A group starts with its name in square brackets on the first
// line of the file or the first line after an empty line; the non-empty
// lines up to the next empty line are its items. Each line is trimmed and
// loses its comment. An item is an IP address or mask ("10.0.0.0/8",
// "192.168.*.*", "172.16-31.*.*"), a group reference ("[Other]"), a file
// include ("{trusted.txt}", relative names in the configuration folder) or
// an address pattern with '*' and '?' ("*@example.com" for whole
// addresses, "example.com" or "*.example.com" for domains), letter case
// ignored. A pattern file has the same items, one per line, and no groups.
//
// Loaded files are cached by path and read again when the file changes
// (another modification time, size or inode; a file changed less than a
// second before it was read is read again at every test until it has been
// quiet that long, since file times move in clock ticks). Every routine
// may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ServerRoutines.h"  // IsPatternGroupRef
#include "platform/rtl/TObject.h"

namespace corvane {

// One loaded file: its lines, trimmed and without comments, and the file's
// modification time when it was read. Shared: a holder keeps the lines
// valid while the cache replaces the entry.
class TPatternItem : public TObject {
  public:
    std::vector<std::string> Lines;
    std::int32_t ModTime = 0;
};

// Whether Value (an address, host name or text) or IP belongs to Group (a
// group name in square brackets, letter case ignored), or with IsFile to
// the pattern file named by Group. An IP item is tested against IP when it
// is given, else against Value, and only when that is an IP address; the
// other items are tested against Value. With MatchText every item is
// sought as plain text in Value (lower-cased unless MatchCase; as a whole
// word with WholeWord). Item, when given, receives the loaded file (no
// lines when it could not be read). A missing file, an unknown group, or Value
// and IP both empty: false. Nested references and includes are followed at
// most kMaxPatternDepth deep; a group naming itself is skipped.
bool MatchPatternGroup(std::string_view value, std::string_view group, std::string_view ip = {},
                       bool isFile = false, bool matchText = false, bool matchCase = false,
                       bool wholeWord = false, std::shared_ptr<const TPatternItem>* item = nullptr);
constexpr std::int32_t kMaxPatternDepth = 8;

// The item lines of Group (name in square brackets or bare) in groups.dat,
// in file order, with nested group references and file includes replaced
// by their own items (each group and file once). Empty when the group does
// not exist.
std::vector<std::string> PatternGroupMembers(std::string_view group);

// The lines of the file Path from the cache, trimmed and without comments,
// read again when the file changed; list files and block-list files are
// read through it too. Never null: a missing or unreadable file has no
// lines. Exists, when given, tells whether the file exists.
std::shared_ptr<const TPatternItem> LoadPatternFile(std::string_view path, bool* exists = nullptr);

// Whether S holds a '[' (a bracketed IPv6 bind address, or a group
// reference among address items).
bool ContainsOpenBracket(std::string_view s);

// Empties the file cache; always true.
bool ClearPatternCache();

// Installs the pattern-group matcher of the server routines (MatchItemLists
// and the access lists) and the group members of the listener binding.
// Start-up calls it once; tests may too.
void InstallPatternGroupHooks();

}  // namespace corvane

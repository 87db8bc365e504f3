// A small file logger of its own for SQL statements and debug files.
//
// Each database connection carries one TDebugStruct and appends the
// statements it runs (all of them, or the failed ones) to the file the
// settings name. Parts of the file name enclosed in '"' are date-and-time
// formats expanded at each write, so logs/sql"yyyymmdd".log starts a new
// file every day. Lines end with CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane {

// Flags of a log.
enum : std::uint32_t {
    dlfTime = 0x1,        // "yyyy-mm-dd hh:nn:ss" and a blank before the line
    dlfThreadId = 0x2,    // "[", the thread number, "]" and a blank (after the time)
    dlfFirstLine = 0x4,   // only the text up to its first line feed
    dlfDeleteOld = 0x80,  // delete the existing file when the log is set up
    dlfStdOut = 0x100,    // write the bare text to standard output instead of the file
    dlfNothing = 0x200,   // write nothing
};

// One log: its file, level, flags, lock and whether it is set up.
struct TDebugStruct {
    std::string FileName;
    // Stored, not consulted.
    std::int32_t Level = 0;
    std::uint32_t Flags = 0;
    // Serialises the writers of this log; made when the log is set up.
    std::unique_ptr<std::recursive_mutex> Lock;
    // A log that is not set up writes nothing.
    bool Ready = false;
};

// The log used when a caller names none; not set up at start.
TDebugStruct& DBLogDefault();

// Sets up Log (the default log when nullptr): file name, flags, level, its
// lock, Ready. With dlfDeleteOld the file the date-expanded name gives now
// is deleted. Set a log up before its first writer starts; setting it up
// again keeps its lock.
void InitDebugStruct(std::string_view fileName, TDebugStruct* log, std::uint32_t flags,
                     std::int32_t level);

// Writes Text as one line to Log (the default log when nullptr) with the
// log's own flags when Flags is 0. Nothing happens when the log is not set
// up or has dlfNothing. The file (its folder made when missing) is opened
// for appending and closed again; true when the line was written to it.
// Never raises.
bool AppendLogLine(std::string_view text, TDebugStruct* log = nullptr, std::int32_t level = 0,
                   std::uint32_t flags = 0);

}  // namespace corvane

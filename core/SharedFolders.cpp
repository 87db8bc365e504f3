#include "core/SharedFolders.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/ServerPaths.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

TSharedFolderTable& Table() {
    static TSharedFolderTable* const table = new TSharedFolderTable;
    return *table;
}

// Guards Table(): sessions read it all the time, changes are rare.
std::shared_mutex& TableLock() {
    static std::shared_mutex* const lock = new std::shared_mutex;
    return *lock;
}

TSharedFolderTable ReadTableFile(const std::string& file, bool* exists) {
    TSharedFolderTable table;
    for (const std::string& line : ReadConfigLines(file, exists))
        table.push_back(ParseSharedFolderLine(line));
    return table;
}

bool WriteTableFile(const std::string& file, const TSharedFolderTable& table) {
    if (!table.empty()) return ReplaceFileAtomic(file, FormatSharedFolders(table), true);
    if (std::remove(file.c_str()) == 0 || !FileExists(file)) return true;
    CallLoggingProc("Shared folders: cannot delete " + file);
    return false;
}

std::string DefaultFile(std::string_view fileName) {
    return fileName.empty() ? ConfigFolder() + "sharedimap.dat" : std::string(fileName);
}

std::string WithoutTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

TGeneralMailboxInfo ParseSharedFolderLine(std::string_view line) {
    TGeneralMailboxInfo entry;
    const std::string owner = GetField(line, 0, ';');
    const std::size_t slash = owner.find('/');
    entry.Owner = Trim(owner.substr(0, slash));
    if (slash != std::string::npos)
        entry.OwnerFolder = WithoutTrailingSlashes(Trim(owner.substr(slash + 1)));
    entry.ShareName = WithoutTrailingSlashes(GetField(line, 1, ';'));
    entry.Allowed = GetField(line, 2, ';');
    entry.RootNoSelect = GetField(line, 3, ';') == "1";
    return entry;
}

std::string FormatSharedFolders(const TSharedFolderTable& table) {
    std::string text;
    for (const TGeneralMailboxInfo& e : table) {
        text += e.Owner;
        if (!e.OwnerFolder.empty()) text += "/" + e.OwnerFolder;
        text += ";" + e.ShareName + ";" + e.Allowed + ";" + (e.RootNoSelect ? "1" : "0") + "\r\n";
    }
    return text;
}

bool LoadSharedFolders(std::string_view fileName) {
    const std::string file = DefaultFile(fileName);
    bool exists = false;
    TSharedFolderTable table;
    {
        TGlobalLockGuard lock(tlFile);
        table = ReadTableFile(file, &exists);
    }
    std::unique_lock<std::shared_mutex> write(TableLock());
    Table() = std::move(table);
    return exists;
}

bool SaveSharedFolders(std::string_view fileName) {
    const std::string file = DefaultFile(fileName);
    const TSharedFolderTable table = GetSharedFolderTable();
    TGlobalLockGuard lock(tlFile);
    std::optional<TInterProcessLock> fileLock;
    if (!LockFileForWriting(file, fileLock)) return false;
    return WriteTableFile(file, table);
}

bool ChangeSharedFolders(std::string_view fileName,
                         const std::function<bool(TSharedFolderTable& table)>& change) {
    const std::string file = DefaultFile(fileName);
    TGlobalLockGuard lock(tlFile);
    std::optional<TInterProcessLock> fileLock;
    if (!LockFileForWriting(file, fileLock)) return false;
    TSharedFolderTable table = ReadTableFile(file, nullptr);
    if (!change(table)) return false;
    if (!WriteTableFile(file, table)) return false;
    std::unique_lock<std::shared_mutex> write(TableLock());
    Table() = std::move(table);
    return true;
}

TSharedFolderTable GetSharedFolderTable() {
    std::shared_lock<std::shared_mutex> read(TableLock());
    return Table();
}

void SetSharedFolderTable(TSharedFolderTable table) {
    std::unique_lock<std::shared_mutex> write(TableLock());
    Table() = std::move(table);
}

void ReadSharedFolderTable(const std::function<void(const TSharedFolderTable& table)>& visit) {
    std::shared_lock<std::shared_mutex> read(TableLock());
    visit(Table());
}

}  // namespace corvane

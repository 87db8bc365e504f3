#include "core/SharedFolders.h"

#include <cstdio>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/ServerPaths.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

TSharedFolderTable& Table() {
    static TSharedFolderTable* const table = new TSharedFolderTable;
    return *table;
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
    TGlobalLockGuard lock(tlFile);
    Table().clear();
    bool exists = false;
    for (const std::string& line : ReadConfigLines(file, &exists))
        Table().push_back(ParseSharedFolderLine(line));
    return exists;
}

bool SaveSharedFolders(std::string_view fileName) {
    const std::string file = DefaultFile(fileName);
    TGlobalLockGuard lock(tlFile);
    if (!Table().empty()) return ReplaceFileAtomic(file, FormatSharedFolders(Table()), true);
    if (std::remove(file.c_str()) == 0 || !FileExists(file)) return true;
    CallLoggingProc("Shared folders: cannot delete " + file);
    return false;
}

TSharedFolderTable GetSharedFolderTable() {
    TGlobalLockGuard lock(tlFile);
    return Table();
}

void SetSharedFolderTable(TSharedFolderTable table) {
    TGlobalLockGuard lock(tlFile);
    Table() = std::move(table);
}

}  // namespace corvane

// A fresh SQLite file for a bench: an empty temporary folder of its own
// with one database file made by the statements given.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace corvane::bench {

// Empties (or makes) FolderName under the system's temporary folder, runs
// SQL on a new groupware.db there and returns the file's path.
inline std::string FreshSQLiteFile(const std::string& folderName, const char* sql) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / folderName;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "groupware.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

}  // namespace corvane::bench

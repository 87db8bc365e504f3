// Raw file access for tests, independent of the library's own file helpers
// (which are what the tests check).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::testing {

// The bytes of a file ('' when it cannot be read).
inline std::string ReadRaw(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the bytes as the whole file.
inline void WriteRaw(const std::string& name, const std::string& data) {
    std::ofstream out(name, std::ios::binary);
    out << data;
}

// The regular files in Folder (and in every folder below it when
// Recursive) whose names end in Ext and are longer than it, as full paths,
// sorted; none when Folder cannot be read.
inline std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& ext,
                                              bool recursive = false) {
    std::vector<std::string> paths;
    const auto take = [&](const std::filesystem::directory_entry& e) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            paths.push_back(e.path().string());
    };
    std::error_code ec;
    if (recursive)
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) take(e);
    else
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) take(e);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace corvane::testing

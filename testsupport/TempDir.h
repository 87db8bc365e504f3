// A temporary folder of a test's own, removed with everything in it when the
// object goes out of scope. Tests write files only below such a folder; testsupport/TestFiles.h
// reads and writes them raw.
#pragma once

#include <stdlib.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing '/'.
    const std::string& Path() const { return path_; }
    // The folder with a trailing '/', as the library's folder texts are.
    std::string Folder() const { return path_ + "/"; }
    // A name inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The folder of test fixtures beside a test source: FixturePath("platform/os", "passwd").
inline std::string FixturePath(const std::string& folder, const std::string& name) {
    return std::string(CORVANE_SOURCE_DIR) + "/" + folder + "/testdata/" + name;
}

}  // namespace corvane::testing

// A temporary installation for the benchmarks: a folder of its own under
// the temporary directory (testsupport/TempDir.h) holding config/ and
// mail/, with the global locks created, the server paths (installation and
// configuration folder) and the mail path pointed at it. The folder goes,
// with everything in it, when the object does. Benchmarks that need more
// (a domain, the interface, queue folders, list files) build on it;
// MailAdmInstallation is the same folder with an empty settings file, for
// benchmarks that run mailadm on it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"

namespace corvane::bench {

class BenchInstallation {
  public:
    BenchInstallation() {
        std::filesystem::create_directories(Root() + "config");
        std::filesystem::create_directories(Root() + "mail");
        CreateGlobalLocks(true);
        UseMailFolder("mail/");
    }
    BenchInstallation(const BenchInstallation&) = delete;
    BenchInstallation& operator=(const BenchInstallation&) = delete;

    // Points the server paths at this installation and the mail path at
    // Root() + Mail (a folder name ending in '/').
    void UseMailFolder(const std::string& mail) const {
        TServerPaths paths;
        paths.InstallFolder = Root();
        paths.ConfigFolder = Root() + "config/";
        SetServerPaths(paths);
        MailServer().C_System_Storage_Dir_MailPath = Root() + mail;
    }
    // The folder, with a trailing '/'.
    std::string Root() const { return dir_.Folder(); }

  private:
    testing::TempDir dir_;
};

// A folder of its own with config/ and an empty config/settings.cfg, on
// which mailadm (in this process or as a program) starts with the defaults;
// nothing in this process is pointed at it.
class MailAdmInstallation {
  public:
    MailAdmInstallation() {
        std::filesystem::create_directories(dir_.File("config"));
        std::ofstream(dir_.File("config/settings.cfg")).close();
    }
    // The folder, without a trailing '/'.
    const std::string& Path() const { return dir_.Path(); }

  private:
    testing::TempDir dir_;
};

}  // namespace corvane::bench

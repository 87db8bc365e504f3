// A throw-away installation for tests of core code: a temporary folder with
// config/ and mail/, the paths and the settings record pointed at it (file
// storage, folder caches trusted while fresh, no live update). Everything is
// put back when it goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/DataModel.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"

namespace corvane::testing {

class CoreInstallation {
  public:
    CoreInstallation()
        : savedPaths_(GetServerPaths()),
          savedSettings_(std::make_unique<TMailServer>(MailServer())) {
        CreateGlobalLocks(true);
        std::filesystem::create_directories(dir_.File("config"));
        std::filesystem::create_directories(dir_.File("mail"));
        TServerPaths paths;
        paths.InstallFolder = dir_.Folder();
        paths.ConfigFolder = ConfigFolder();
        SetServerPaths(paths);
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_MailPath = MailFolder();
        s.C_System_Storage_Dir_LogPath = dir_.Folder() + "logs/";
        ReleaseLogState();
        s.Config.C_System_Storage_Accounts_StorageMode = dbStandard;
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
        s.C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 0;
    }
    ~CoreInstallation() {
        ReleaseLogState();
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    CoreInstallation(const CoreInstallation&) = delete;
    CoreInstallation& operator=(const CoreInstallation&) = delete;

    std::string Root() const { return dir_.Folder(); }
    std::string ConfigFolder() const { return dir_.Folder() + "config/"; }
    std::string MailFolder() const { return dir_.Folder() + "mail/"; }
    std::string Config(const std::string& name) const { return ConfigFolder() + name; }
    std::string Mail(const std::string& name) const { return MailFolder() + name; }

  private:
    TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

}  // namespace corvane::testing

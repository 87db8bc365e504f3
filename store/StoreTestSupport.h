// A throw-away installation for tests of the domain and account store and
// of the mailbox folders: a temporary folder with config/ and mail/, the
// paths and the settings record pointed at it, and the process-wide domain
// list and caches emptied. Everything is put back when it goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "platform/os/LoggingHook.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "testsupport/TempDir.h"

namespace corvane::testing {

class TestInstallation {
  public:
    TestInstallation()
        : savedPaths_(GetServerPaths()),
          savedSettings_(std::make_unique<TMailServer>(MailServer())),
          savedLoggingProc_(GetLoggingProc()) {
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
        s.Config.DomainListConverted = 1;
        s.C_Accounts_Global_Accounts_DisableCache = 0;
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
        s.C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 0;
        s.C_Accounts_Global_Domains_Literals = 0;
        ResetStore();
    }
    ~TestInstallation() {
        // An installation without a configuration folder loads as empty.
        TServerPaths paths = GetServerPaths();
        paths.ConfigFolder = dir_.Folder() + "gone/";
        SetServerPaths(paths);
        ResetStore();
        // Subdomain mode follows config/subdomains.dat at each settings
        // load; a load of the empty installation turns it off again.
        if (SubdomainMode()) LoadSettingsWithoutRefresh();
        ReleaseLogState();
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
        SetLoggingProc(savedLoggingProc_);
    }

    // Loads the settings of this installation (its settings.cfg, when there
    // is one) without refreshing the components: the values kept with the
    // settings, such as the subdomain mode, follow its files.
    void LoadSettingsWithoutRefresh() const {
        LoadSettings(false, true, false);
        SetLoggingProc(savedLoggingProc_);
    }
    TestInstallation(const TestInstallation&) = delete;
    TestInstallation& operator=(const TestInstallation&) = delete;

    std::string Root() const { return dir_.Folder(); }
    std::string ConfigFolder() const { return dir_.Folder() + "config/"; }
    std::string MailFolder() const { return dir_.Folder() + "mail/"; }
    std::string Config(const std::string& name) const { return ConfigFolder() + name; }
    std::string Mail(const std::string& name) const { return MailFolder() + name; }

    // Appends the names to the domain list in this order.
    void AddDomains(std::initializer_list<const char*> names) const {
        for (const char* name : names) AddDomainToTable(name, 1);
    }

  private:
    static void ResetStore() {
        SetDomainStoreDatabase(nullptr);
        SetDomainClusterLoader(nullptr);
        SetLocalAddressProc(nullptr);
        SetSettingsDatabaseLayer({});
        ResetPrimaryDomainBinding();
        SetCacheClockProc(nullptr);
        ReleaseAccountAndDomainCaches();
        ReleaseDomainClusters();
        AccountFilterHook().Reset();
        MailServer().Config.C_System_Storage_Accounts_StorageMode = dbStandard;
        MailServer().DomainCount = 0;
        LoadDomainList();
    }

    TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TLoggingProc savedLoggingProc_;
};

}  // namespace corvane::testing

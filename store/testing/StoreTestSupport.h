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
#include "core/testing/CoreTestSupport.h"
#include "platform/os/LoggingHook.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "testsupport/TempDir.h"

namespace corvane::testing {

class TestInstallation : public CoreInstallation {
  public:
    TestInstallation() : savedLoggingProc_(GetLoggingProc()) {
        MailServer().Config.DomainListConverted = 1;
        MailServer().C_Accounts_Global_Accounts_DisableCache = 0;
        MailServer().C_Accounts_Global_Domains_Literals = 0;
        ResetStore();
    }
    ~TestInstallation() {
        // An installation without a configuration folder loads as empty.
        TServerPaths paths = GetServerPaths();
        paths.ConfigFolder = Root() + "gone/";
        SetServerPaths(paths);
        ResetStore();
        // Subdomain mode follows config/subdomains.dat at each settings
        // load; a load of the empty installation turns it off again.
        if (SubdomainMode()) LoadSettingsWithoutRefresh();
        SetLoggingProc(savedLoggingProc_);
    }

    // Loads the settings of this installation (its settings.cfg, when there
    // is one) without refreshing the components: the values kept with the
    // settings, such as the subdomain mode, follow its files.
    void LoadSettingsWithoutRefresh() const {
        LoadSettings(false, true, false);
        SetLoggingProc(savedLoggingProc_);
    }
    // Appends the names to the domain list in this order.
    void AddDomains(std::initializer_list<const char*> names) const {
        for (const char* name : names) AddDomainToTable(name, 1);
    }

  private:
    static void ResetStore() {
        DomainStoreDatabase().Reset();
        DomainClusterLoaderHook().Set(nullptr);
        LocalAddressHook().Set(nullptr);
        ResetDatabaseLayer();
        ResetPrimaryDomainBinding();
        CacheClockHook().Set(nullptr);
        ReleaseAccountAndDomainCaches();
        ReleaseDomainClusters();
        AccountFilterHook().Reset();
        MailServer().Config.C_System_Storage_Accounts_StorageMode = dbStandard;
        MailServer().DomainCount = 0;
        LoadDomainList();
    }

    TLoggingProc savedLoggingProc_;
};

}  // namespace corvane::testing

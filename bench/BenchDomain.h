// The benchmark installation (BenchInstallation.h) with the mail layer's
// hooks installed, the settings at their defaults, a log folder of its own
// and one domain, bench.test, with a blank domain configuration: for the
// benchmarks that deliver or filter mail in a domain. A benchmark sets its
// own settings and adds its accounts after this is made; the account and
// domain caches go when it does.
#pragma once

#include <cstring>

#include "bench/BenchInstallation.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"

namespace corvane::bench {

class BenchDomainInstallation : public BenchInstallation {
  public:
    BenchDomainInstallation() {
        InstallMailHooks();
        TMailServer& s = MailServer();
        ApplySettingsDefaults(false);
        s.C_System_Storage_Dir_LogPath = Root() + "logs/";
        s.Config.DomainListConverted = 1;
        s.DomainCount = 0;
        LoadDomainList();
        AddDomainToTable("bench.test", 1);
        TDomainConfig config;
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        SaveDomainConfig(config, 0, true, "");
    }
    ~BenchDomainInstallation() { ReleaseAccountAndDomainCaches(); }
};

}  // namespace corvane::bench

// The benchmark installation (BenchInstallation.h) for the benchmarks of
// the mail layer: BenchMailInstallation has the mail layer's hooks
// installed and puts the settings of a mail host in place on request;
// BenchDomainInstallation adds the settings at their defaults, a log folder
// of its own and one domain, bench.test, with a blank domain configuration,
// for the benchmarks that deliver or filter mail in a domain. A benchmark
// sets its own settings and adds its accounts after this is made; the
// account and domain caches go when a domain installation does.
#pragma once

#include <cstring>
#include <string>

#include "bench/BenchInstallation.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"

namespace corvane::bench {

class BenchMailInstallation : public BenchInstallation {
  public:
    BenchMailInstallation() { InstallMailHooks(); }

    // The settings at their defaults with Host as the host name, a log
    // folder of the installation's own and duplicate suppression off.
    void MailSettings(const std::string& host) const {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = host;
        s.C_System_Storage_Dir_LogPath = Root() + "logs/";
        ApplySettingsDefaults(false);
        s.C_Mail_SMTP_Other_Dedupe = 0;
    }
};

class BenchDomainInstallation : public BenchMailInstallation {
  public:
    BenchDomainInstallation() {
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

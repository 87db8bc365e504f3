// A throw-away installation for the tests of the configuration-variable
// interface: the store's test installation with a settings.cfg written
// from its record, the interface not started, and, when it goes away, the
// interface and the running-service kind put back.
#pragma once

#include <string>

#include "api/APIConfiguration.h"
#include "api/APIConstants.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "net/service/ServiceTable.h"
#include "store/StoreTestSupport.h"

namespace corvane::testing {

class APITestInstallation : public TestInstallation {
  public:
    explicit APITestInstallation(bool writeSettings = true) : savedService_(RunningServiceType()) {
        ResetAPIConfiguration();
        if (writeSettings) {
            MailServer().C_Mail_SMTP_General_HostName = "mail.example.test";
            SaveSettings(true, false, "test");
        }
    }
    ~APITestInstallation() {
        ResetAPIConfiguration();
        SetConfigUpdateClock(nullptr);
        ServiceIdentitySwitchHook().Reset();
        ServicePipeCallHook().Reset();
        SetRunningServiceType(savedService_);
    }
    std::string SettingsFile() const { return Config("settings.cfg"); }

  private:
    TServiceType savedService_;
};

}  // namespace corvane::testing

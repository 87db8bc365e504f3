// A throw-away installation for the tests of the configuration-variable
// interface: the store's test installation with a settings.cfg written
// from its record, the interface not started, and, when it goes away, the
// interface and the running-service kind put back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "net/service/ServiceTable.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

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

// Every file below Root (but the logs, where a refusal may leave its line)
// with a digest of its content: a picture of the installation, one line
// per entry.
inline std::string Tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string().substr(root.size());
        if (path.rfind("logs", 0) == 0) continue;
        files[path] = entry.is_regular_file()
                          ? std::to_string(std::hash<std::string>{}(ReadRaw(entry.path().string())))
                          : "<dir>";
    }
    std::string text;
    for (const auto& [path, digest] : files) text += path + " " + digest + "\n";
    return text;
}

}  // namespace corvane::testing

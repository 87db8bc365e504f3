// A throw-away installation for the tests of the configuration-variable
// interface: the store's test installation with a settings.cfg written
// from its record, the interface not started, and, when it goes away, the
// interface and the running-service kind put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "net/service/ServiceTable.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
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

// Starts the interface on Inst for tests of accounts: the password policy
// and the account cache off, log-ins by the full address when
// LoginByAddress (else by mailbox name), the domains Names added with empty
// records, and the waits of the log-in code skipped. False when a step
// fails.
inline bool StartForAccountTests(const APITestInstallation& inst,
                                 std::initializer_list<const char*> names, bool loginByAddress) {
    if (InitAPIConfiguration(inst.Root()) != 0) return false;
    TMailServer& s = MailServer();
    s.Config.C_Accounts_Policies_Pass_Enable = 0;
    s.Config.C_Accounts_Policies_Login_LoginSettings = loginByAddress ? 1 : 0;
    s.C_Accounts_Global_Accounts_DisableCache = 1;
    inst.AddDomains(names);
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(names.size()); ++i)
        if (!SaveDomainConfig(config, i, true, "")) return false;
    LoginClock().Sleep.Set([](std::uint32_t) {});
    return true;
}

// Rewrites the program version kept in the settings file File (its
// C_SettingsVersion) as Version: the file as another version would have
// written it.
inline void StampSettingsVersion(const std::string& file, std::string_view version) {
    constexpr std::size_t kOffset = offsetof(TMailServer, C_SettingsVersion);
    constexpr std::size_t kCapacity = sizeof(TMailServer::C_SettingsVersion) - 1;
    std::string bytes = ReadRaw(file);
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    if (bytes.size() < kOffset + kCapacity + 1) bytes.resize(kOffset + kCapacity + 1, '\0');
    const std::string text(version.substr(0, kCapacity));
    bytes[kOffset] = static_cast<char>(text.size());
    bytes.replace(kOffset + 1, kCapacity, text + std::string(kCapacity - text.size(), '\0'));
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    WriteRaw(file, bytes);
}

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

// An installation for anti-spam tests: a temporary installation whose spam
// folder is its own "spam/", with the default settings, no stage hooks
// and the anti-spam settings at their defaults; settings are applied by
// writing spam.dat there and reading it back.
#pragma once

#include <filesystem>
#include <string>

#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

class SpamTestInstallation : public TestInstallation {
  public:
    SpamTestInstallation() {
        ApplySettingsDefaults(false);
        ResetSpamStageHooks();
        TServerPaths paths = GetServerPaths();
        paths.SpamFolder = Root() + "spam/";
        SetServerPaths(paths);
        std::filesystem::create_directories(paths.SpamFolder);
        ResetSpamSettings();
    }
    ~SpamTestInstallation() {
        ResetSpamSettings();
        ResetSpamStageHooks();
    }

    // Makes Settings the current anti-spam settings through spam.dat;
    // false when they could not be read back.
    bool Apply(const TSpamSettings& settings) const {
        WriteRaw(SpamSettingsFileName(), SpamSettingsText(settings));
        return LoadSaveSpamConfig("", false);
    }
    // Writes Text as a new message file in the mail folder; its name.
    std::string WriteMessage(const std::string& text) {
        const std::string name = Mail("m" + std::to_string(++files_) + ".tmp");
        WriteRaw(name, text);
        return name;
    }

  private:
    int files_ = 0;
};

}  // namespace corvane::testing

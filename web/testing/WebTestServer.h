// For the tests of the web driver: an installation of its own with a
// webserver.dat, a driver serving it, and curl as the client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/os/OSLayer.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/driver/WebDriver.h"

namespace corvane::testing {

class TWebTestServer {
  public:
    TWebTestServer() = default;
    ~TWebTestServer() {
        driver_.reset();
        ClearWebSettings(false);
        WebSettingsStamp() = -1;
    }
    TWebTestServer(const TWebTestServer&) = delete;
    TWebTestServer& operator=(const TWebTestServer&) = delete;

    // The installation's root folder, ending with '/'.
    std::string Root() const { return inst_.Root(); }
    // Writes webserver.dat with the HOST elements Hosts (no upgrade steps),
    // loads it and opens a driver with Options on a free port without
    // housekeeping; false with Error when the driver cannot listen.
    bool Open(const std::string& hosts, TWebDriverOptions options, std::string& error) {
        WriteRaw(inst_.Config("webserver.dat"),
                 "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>" + hosts +
                     "</WEB>");
        WebSettingsStamp() = -1;
        LoadWebSettings({}, false);
        return Listen(std::move(options), error);
    }
    // Writes the older site file webserver.cfg with Text (and no
    // webserver.dat), lets the settings load convert it, and opens a driver
    // as Open does.
    bool OpenLegacy(const std::string& text, TWebDriverOptions options, std::string& error) {
        WriteRaw(inst_.Config("webserver.cfg"), text);
        WebSettingsStamp() = -1;
        LoadWebSettings({}, false);
        return Listen(std::move(options), error);
    }
    // The URL of Path on the driver, http or https as it listens.
    std::string URL(const std::string& path, bool tls = false) const {
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(driver_ ? driver_->Port() : 0) + path;
    }

  private:
    bool Listen(TWebDriverOptions options, std::string& error) {
        options.Port = 0;
        options.Housekeeping = false;
        driver_ = std::make_unique<TWebDriver>(options);
        return driver_->Open(&error);
    }

    CoreInstallation inst_;
    std::unique_ptr<TWebDriver> driver_;
};

// What curl prints for Args (silent, with a 20-second limit).
inline std::string CurlOutput(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::int32_t code = 0;
    return RunArgvOutput(argv, code);
}

}  // namespace corvane::testing

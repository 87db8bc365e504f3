// The server process of the installation tests, started in the test
// program on an installation that the mailadm program made: the mailadm
// commands of the suite run on it first, the process's paths, settings
// record and logging hook are kept and put back when the object goes, and
// the session settings are those of the SMTP test site. A suite makes one
// in its SetUpTestSuite (with ASSERT_NO_FATAL_FAILURE around Start) and
// deletes it in its TearDownTestSuite, after its server is gone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/os/LoggingHook.h"
#include "smtp/testing/SMTPTestSite.h"
#include "startup/ServerStartup.h"

namespace corvane::testing {

class ServerInstallation {
  public:
    ServerInstallation() = default;
    ServerInstallation(const ServerInstallation&) = delete;
    ServerInstallation& operator=(const ServerInstallation&) = delete;
    ~ServerInstallation() {
        if (!started_) return;
        SetLoggingProc(savedLoggingProc_);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    // Makes the installation with the host name Host, runs each of
    // Commands on it with mailadm, and starts the server process on it
    // with the SMTP test site's session settings and Host as its host
    // name; a failed step fails the calling test (its output with it).
    void Start(const std::string& host, const std::vector<std::vector<std::string>>& commands) {
        inst_ = std::make_unique<MailAdmInstallation>(host);
        for (const std::vector<std::string>& words : commands) {
            const MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        savedLoggingProc_ = GetLoggingProc();
        started_ = true;
        SetServerPaths(TServerPaths{});
        ASSERT_TRUE(InitServerProcess(inst_->Path(), true));
        SMTPTestSite::Settings();
        MailServer().C_Mail_SMTP_General_HostName = host;
    }

    const MailAdmInstallation& Installation() const { return *inst_; }

  private:
    std::unique_ptr<MailAdmInstallation> inst_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TLoggingProc savedLoggingProc_ = nullptr;
    bool started_ = false;
};

}  // namespace corvane::testing

// The installation the delivery tests of the start-up wiring work on: a
// folder made by mailadm with the accounts a test asks for, set up as the
// process's server (InitServerProcess), with the process's server paths,
// settings and logging procedure put back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/os/LoggingHook.h"
#include "startup/ServerStartup.h"

namespace corvane::testing {

class DeliveryInstallationTest : public ::testing::Test {
  protected:
    // Saves the process state, runs each mailadm command (its words after
    // "-q -p <installation>") and starts the server on the installation. A
    // failing command or start fails the test (check HasFatalFailure).
    void MakeInstallation(const std::vector<std::vector<std::string>>& commands) {
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        savedLoggingProc_ = GetLoggingProc();
        for (const std::vector<std::string>& words : commands) {
            const MailAdmRun run = inst_.Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        SetServerPaths(TServerPaths{});
        ASSERT_TRUE(InitServerProcess(inst_.Path(), true));
    }

    // Puts back what MakeInstallation saved.
    void TearDown() override {
        if (!savedSettings_) return;
        ReleaseLogState();
        SetLoggingProc(savedLoggingProc_);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    MailAdmInstallation inst_{"mail.one.test"};

  private:
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TLoggingProc savedLoggingProc_ = nullptr;
};

}  // namespace corvane::testing

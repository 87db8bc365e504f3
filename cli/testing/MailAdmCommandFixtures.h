// Fixtures of the tests that drive mailadm's object commands: a table of
// command lines with the output and exit code each must give, and a remote
// endpoint in the test process that mailadm (a child process) administers
// over loopback.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/RpcEndpoint.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "config/APIConfiguration.h"

namespace corvane::testing {

// One command line and what it must give.
struct MailAdmStep {
    std::vector<std::string> words;
    int exitCode;
    std::string output;
};

// Runs the steps in order through Run, comparing exit code and output.
inline void ExpectSteps(const std::function<MailAdmRun(const std::vector<std::string>&)>& run,
                        const std::vector<MailAdmStep>& steps) {
    for (const MailAdmStep& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.words));
        const MailAdmRun result = run(step.words);
        EXPECT_EQ(result.exitCode, step.exitCode) << result.errors;
        EXPECT_EQ(result.output, step.output);
    }
}

// An endpoint on loopback that lets the administrator "admin" in with
// Password; nullptr (and a test failure) when it did not open.
inline std::unique_ptr<TRpcEndpoint> OpenAdminEndpoint(std::string password) {
    TRpcEndpointOptions options;
    options.AdministratorPassword =
        [password](std::string_view login) -> std::optional<std::string> {
        if (login == "admin") return password;
        return std::nullopt;
    };
    auto endpoint = std::make_unique<TRpcEndpoint>(options);
    std::string error;
    if (endpoint->Open(&error)) return endpoint;
    ADD_FAILURE() << "the endpoint did not open: " << error;
    return nullptr;
}

// An installation with a host name (so that domains and accounts can be
// saved) on which the steps run locally.
class MailAdmLocalFixture : public ::testing::Test {
  protected:
    // Runs mailadm on the installation with Words.
    MailAdmRun Run(const std::vector<std::string>& words) {
        std::vector<std::string> all{"-p", inst_.Path()};
        all.insert(all.end(), words.begin(), words.end());
        return RunMailAdm(all);
    }
    void Expect(const std::vector<MailAdmStep>& steps) {
        ExpectSteps([this](const std::vector<std::string>& w) { return Run(w); }, steps);
    }
    MailAdmInstallation inst_{"mail.example.test"};
};

// The remote endpoint in this process serves its twins from the fixture
// installation Remote() (host name remote.example.test); mailadm, a child
// process, reaches it on loopback as the administrator "admin" with
// kPassword. The child runs on no installation (no path, no INSTALLDIR),
// as on a machine that only administers a remote server; Local() (host name
// local.example.test) is an installation beside it that a remote run must
// neither use nor change.
class MailAdmRemoteFixture : public ::testing::Test {
  protected:
    // The password's '/', ':' and '@' must travel encoded.
    static constexpr const char* kPassword = "pa:ss/wo@rd";

    void SetUp() override {
        testing::StartAdministrationProcess();
        ::setenv("INSTALLDIR", remote_.Path().c_str(), 1);
        ASSERT_EQ(InitAPIConfiguration(remote_.Path()), 0);
        endpoint_ = OpenAdminEndpoint(kPassword);
        ASSERT_NE(endpoint_, nullptr);
    }
    void TearDown() override {
        if (endpoint_) endpoint_->Close();
        ResetAPIConfiguration();
        ::unsetenv("INSTALLDIR");
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(endpoint_->Port()); }
    // Runs mailadm without an installation with Words and Input.
    MailAdmRun Run(const std::vector<std::string>& words, const std::string& input = "") {
        return RunMailAdm(words, input, {"INSTALLDIR="});
    }
    // Runs mailadm against the endpoint with Options, the remote option
    // and Words.
    MailAdmRun RunRemote(const std::vector<std::string>& words,
                         const std::vector<std::string>& options = {}) {
        std::vector<std::string> all = options;
        all.insert(all.end(), {"-r", std::string("admin,") + kPassword + "," + Host()});
        all.insert(all.end(), words.begin(), words.end());
        return Run(all);
    }
    void ExpectRemote(const std::vector<MailAdmStep>& steps) {
        ExpectSteps([this](const std::vector<std::string>& w) { return RunRemote(w); }, steps);
    }
    // Runs mailadm directly on installation Inst.
    static MailAdmRun RunOn(const MailAdmInstallation& inst,
                            const std::vector<std::string>& words) {
        std::vector<std::string> all{"-p", inst.Path()};
        all.insert(all.end(), words.begin(), words.end());
        return RunMailAdm(all);
    }

    const MailAdmInstallation& Remote() const { return remote_; }
    const MailAdmInstallation& Local() const { return local_; }

  private:
    MailAdmInstallation remote_{"remote.example.test"};
    MailAdmInstallation local_{"local.example.test"};
    std::unique_ptr<TRpcEndpoint> endpoint_;
};

}  // namespace corvane::testing

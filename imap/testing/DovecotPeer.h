// The one dovecot peer of the download-client tests of a test program:
// started on first use with its users made at once (the peer may not see a
// passwd-file changed twice within one second), stopped when the program's
// tests end. Its namespace lists the folders below INBOX with the
// separator "." (INBOX, INBOX.Sent, ...), as many servers do.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imap/DownloadClient.h"
#include "mail/MailHooks.h"
#include "mail/testing/DownloadTestSupport.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/DovecotInstance.h"

namespace corvane::testing {

inline constexpr int kDovecotPeerUsers = 48;
inline constexpr const char* kDovecotPeerPassword = "s3cret-Pw";

inline std::string DovecotPeerUser(int i) {
    return "user" + std::to_string(i) + "@remote.test";
}

class DovecotPeerEnvironment : public ::testing::Environment {
  public:
    static DovecotInstance& Get() {
        if (!instance_) instance_ = Start("");
        return *instance_;
    }
    // A peer for a log-in meant to be refused, one that no refusal of the
    // program has used yet: the same users and the same certificate on
    // other ports. After a refused log-in dovecot holds back the next
    // log-ins from the same address for seconds (its authentication
    // penalty); with each refusal on a peer of its own, no log-in waits
    // for one before it.
    static DovecotInstance& NextRefusing() {
        const DovecotInstance& main = Get();
        refusing_.push_back(Start("ssl_cert = <" + main.CertificateFile() + "\nssl_key = <" +
                                  main.KeyFile() + "\n"));
        return *refusing_.back();
    }
    // A user no other case of the program has used yet.
    static std::string NextUser() {
        EXPECT_LT(next_, kDovecotPeerUsers);
        return DovecotPeerUser(++next_);
    }
    void TearDown() override {
        for (const auto& peer : refusing_) peer->Terminate();
        if (instance_) instance_->Terminate();
        refusing_.clear();
        instance_.reset();
    }

  private:
    static std::unique_ptr<DovecotInstance> Start(const std::string& extraConfig) {
        auto peer = std::make_unique<DovecotInstance>(
            "namespace inbox {\n  inbox = yes\n  prefix = INBOX.\n  separator = .\n}\n" +
            extraConfig);
        if (peer->Ready())
            for (int i = 1; i <= kDovecotPeerUsers; ++i)
                peer->AddUser(DovecotPeerUser(i), kDovecotPeerPassword);
        return peer;
    }

    static inline std::unique_ptr<DovecotInstance> instance_;
    static inline std::vector<std::unique_ptr<DovecotInstance>> refusing_;
    static inline int next_ = 0;
};

inline ::testing::Environment* const kDovecotPeerEnvironment =
    ::testing::AddGlobalTestEnvironment(new DovecotPeerEnvironment);

inline DovecotInstance& DovecotPeer() {
    return DovecotPeerEnvironment::Get();
}
inline DovecotInstance& RefusingDovecotPeer() {
    return DovecotPeerEnvironment::NextRefusing();
}

// The local side of a download test: the delivery settings, the domain
// example.com with the POP3 user ann, and the peer's self-signed
// certificate as the authority the clients trust. False when ann could
// not be saved.
inline bool PrepareDownloadInstallation(const TestInstallation& inst) {
    InstallMailHooks();
    InstallDeliveryHooks();
    UseDownloadDeliverySettings();
    AddDomainWithConfig(inst, "example.com", MakeDomainConfig());
    if (!AddPOP3User("example.com", "ann")) return false;
    std::filesystem::copy_file(DovecotPeer().CertificateFile(), inst.Config("ca.pem"),
                               std::filesystem::copy_options::overwrite_existing);
    ResetPOP3ClientTLSContext();
    return true;
}

}  // namespace corvane::testing

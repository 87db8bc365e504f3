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
        if (!instance_) {
            instance_ = std::make_unique<DovecotInstance>(
                "namespace inbox {\n  inbox = yes\n  prefix = INBOX.\n  separator = .\n}\n");
            if (instance_->Ready())
                for (int i = 1; i <= kDovecotPeerUsers; ++i)
                    instance_->AddUser(DovecotPeerUser(i), kDovecotPeerPassword);
        }
        return *instance_;
    }
    // A user no other case of the program has used yet.
    static std::string NextUser() {
        EXPECT_LT(next_, kDovecotPeerUsers);
        return DovecotPeerUser(++next_);
    }
    void TearDown() override { instance_.reset(); }

  private:
    static inline std::unique_ptr<DovecotInstance> instance_;
    static inline int next_ = 0;
};

inline ::testing::Environment* const kDovecotPeerEnvironment =
    ::testing::AddGlobalTestEnvironment(new DovecotPeerEnvironment);

inline DovecotInstance& DovecotPeer() {
    return DovecotPeerEnvironment::Get();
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

/*
 * Runs the list functions on certificates made by TestPKI and lets the openssl tool confirm names
 * and hashes. The fixture points the certificate base folder at the temporary folder, so relative
 * names resolve there, and restores it afterwards. The authority test is one sequence of install,
 * list and delete on the same folder and bundle, in which each step builds on what the one before
 * left. The address test loads a hand-written list, saves it and loads it again.
 */
#include "core/CertificateLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/testing/TLSTestSupport.h"
#include "net/tls/SSLContexts.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

class CertListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!LoadSSLLibraries()) GTEST_SKIP() << "no OpenSSL libraries";
        savedBase_ = CertificateBaseFolder();
        // From here on "cert.pem" and "b.pem" mean files in dir_.
        SetCertificateBaseFolder(dir_.Folder());
    }
    void TearDown() override { SetCertificateBaseFolder(savedBase_); }
    // Takes the hash from openssl itself, independent of the code under test. The line end is cut
    // off because the hash becomes part of a file name.
    static std::string Hash(const std::string& pem) {
        std::string h =
            testing::MustRun("openssl x509 -hash -noout -in " + testing::ShellQuote(pem));
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
        return h;
    }
    testing::TempDir dir_;
    std::string savedBase_;
};

TEST_F(CertListTest, InstalledAuthoritiesAreFoundByOpenSSL) {
    // Two authorities with one subject share a hash: .0 and .1.
    testing::TestPKI first, second;
    // Not created here: the first installation has to make it.
    const std::string folder = dir_.Folder() + "_certs/";
    ASSERT_TRUE(InstallCACertificate(folder, first.CAFile()));
    ASSERT_TRUE(InstallCACertificate(folder, second.CAFile()));
    const std::string hash = Hash(first.CAFile());
    EXPECT_EQ(hash.size(), 8u);
    EXPECT_EQ(testing::ReadRaw(folder + hash + ".0"), testing::ReadRaw(first.CAFile()));
    EXPECT_EQ(testing::ReadRaw(folder + hash + ".1"), testing::ReadRaw(second.CAFile()));
    for (const testing::TestPKI* pki : {&first, &second}) {
        pki->Issue("leaf", "host.example.org", "");
        // Both issuers have the same subject, so verifying the second leaf works only if openssl
        // goes on from .0 to .1.
        const testing::ToolResult r =
            testing::RunTool("openssl verify -CApath " + testing::ShellQuote(folder) + " " +
                             testing::ShellQuote(pki->File("leaf.crt")));
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    testing::WriteRaw(dir_.File("junk.pem"), "not a certificate\n");
    EXPECT_FALSE(InstallCACertificate(folder, dir_.File("junk.pem")));
    EXPECT_FALSE(InstallCACertificate(folder, dir_.File("missing.pem")));

    // The list: the folder's files (not its subfolders), then the bundle.
    fs::create_directories(folder + "sub");
    testing::TestPKI third;
    const std::string bundle = dir_.File("ca.pem");
    // The first authority is in the bundle twice, with the third between its copies, so the order
    // left after a deletion tells which copy went.
    testing::WriteRaw(bundle, testing::ReadRaw(first.CAFile()) + testing::ReadRaw(third.CAFile()) +
                                  testing::ReadRaw(first.CAFile()));
    TCAObjectList list;
    LoadCACertificateList(folder, bundle, list);
    // Two installed files and three bundle certificates; the folder "sub" does not count.
    ASSERT_EQ(list.size(), 5u);
    int marked = 0;
    for (const auto& e : list) {
        // Adds 1 for each entry from the bundle.
        marked += e->Marked;
        EXPECT_EQ(e->Info.CommonName.view(), "Test CA");
        if (e->Marked) {
            EXPECT_EQ(e->FileName.view(), bundle);
        }
    }
    EXPECT_EQ(marked, 3);

    // Deleting a bundle entry that is there twice removes the first copy.
    const TCAObject& bundled = *list[2];
    ASSERT_TRUE(bundled.Marked);
    ASSERT_TRUE(DeleteCACertificate(folder, bundle, bundled));
    const TCertInfoArray left = GetCertInfoArray(bundle, false, false);
    ASSERT_EQ(left.size(), 2u);
    // What is left is third, then first. The final line feed of the file is trimmed and replaced
    // by CR LF, hence the text less one character.
    EXPECT_EQ(testing::ReadRaw(bundle),
              testing::ReadRaw(third.CAFile()) +
                  testing::ReadRaw(first.CAFile())
                      .substr(0, testing::ReadRaw(first.CAFile()).size() - 1) +
                  "\r\n");
    // Only the subject differs from the real entry, and the subject alone decides a match.
    TCAObject other = bundled;
    other.Info.Subject = "/CN=nobody";
    const std::string before = testing::ReadRaw(bundle);
    ASSERT_TRUE(DeleteCACertificate(folder, bundle, other));  // no match: unchanged
    EXPECT_EQ(testing::ReadRaw(bundle), before);
    // The test authorities share one subject, so the same entry matches whichever certificate now
    // comes first: this call takes one of the two left, the next call the last.
    ASSERT_TRUE(DeleteCACertificate(folder, bundle, bundled));
    EXPECT_EQ(GetCertInfoArray(bundle, false, false).size(), 1u);
    ASSERT_TRUE(DeleteCACertificate(folder, bundle, bundled));
    EXPECT_FALSE(fs::exists(bundle));  // nothing left: the bundle is deleted

    // A folder entry is a bare name inside the folder.
    TCAObject entry;
    entry.FileName = hash + ".0";
    EXPECT_TRUE(DeleteCACertificate(folder, bundle, entry));
    EXPECT_FALSE(fs::exists(folder + hash + ".0"));
    testing::WriteRaw(dir_.File("outside.pem"), "x");
    // Seen from _certs/ this path leads to the file just written, so its survival shows that the
    // name was refused.
    entry.FileName = "../outside.pem";
    EXPECT_FALSE(DeleteCACertificate(folder, bundle, entry));
    EXPECT_TRUE(fs::exists(dir_.File("outside.pem")));
}

TEST_F(CertListTest, AddressListLoadAndSave) {
    testing::TestPKI pki;
    const std::string leaf = pki.Issue("b", "b.example.org", "");
    // Both copies lie in the base folder under the names the list uses, so their details can be
    // read.
    fs::copy_file(leaf, dir_.File("b.pem"));
    fs::copy_file(pki.Issue("d", "default.example.org", ""), dir_.File("cert.pem"));
    const std::string file = dir_.File("cert.dat");
    // Covers a second '=' in a line, a blank line, and spaces around an entry.
    testing::WriteRaw(file, "10.0.0.5=certs/a.pem=old\r\n\r\n  10.0.0.6=b.pem  \n");
    TIPObjectList list;
    LoadCertificateList(file, list, "Default");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->IP.view(), "Default");
    EXPECT_EQ(list[0]->CertificateFile.view(), "cert.pem");
    EXPECT_EQ(list[0]->Info.CommonName.view(), "default.example.org");
    EXPECT_EQ(list[1]->IP.view(), "10.0.0.5");
    EXPECT_EQ(list[1]->CertificateFile.view(), "certs/a.pem=old");
    // There is no file of that name, so the entry is kept with its details all zero.
    EXPECT_EQ(list[1]->Info.SubjectHash, 0);
    EXPECT_EQ(list[2]->CertificateFile.view(), "b.pem");
    EXPECT_EQ(list[2]->Info.CommonName.view(), "b.example.org");

    ASSERT_TRUE(SaveCertificateList(file, list));
    // The default entry is not written, and the blank line and outer spaces are gone.
    EXPECT_EQ(testing::ReadRaw(file), "10.0.0.5=certs/a.pem=old\r\n10.0.0.6=b.pem\r\n");
    // Only the default entry remains, which means there is nothing to save and the file is
    // deleted.
    list.resize(1);
    ASSERT_TRUE(SaveCertificateList(file, list));
    EXPECT_FALSE(fs::exists(file));
    // A missing list file still yields the default entry.
    LoadCertificateList(file, list, "Default");
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace corvane

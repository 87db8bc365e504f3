/*
 * Checks that the settings file is written and read back correctly, then signs queued messages
 * from start to finish. The signing tests set up local domains, a cluster and settings files,
 * write a dot-stuffed message and pass its path with a set of facts to SignOutgoingMessage, which
 * changes the path when it signs. Results are read from the tags of the new signature and checked
 * with the server's own verifier; one test also asks a Python verifier. Keys and the DNS zone come
 * from the shared SenderAuthPeers object, while the installation and the message folder are new
 * for each test.
 */
#include "mail/senderauth/DomainKeySettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/testing/SenderAuthTestSupport.h"
#include "platform/mime/HeaderFields.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::SenderAuthPeers;
using testing::WriteRaw;

// Gives -1 when stat fails, so a missing file cannot pass for one with mode 0. The mask drops the
// file type bits, which lets a regular file compare equal to plain 0600.
int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST(DomainKeyFileTest, SavedSettingsLoadBack) {
    testing::TempDir dir;
    const std::string file = dir.File("domainkey.dat");
    TDomainKey key;
    key.Active = true;
    key.Selector = "sel";
    key.Canon = cmNoFws;
    key.PrivateKey = SenderAuthPeers::Shared().Key1024();
    // An older file readable by others is replaced by one that is not.
    WriteRaw(file, "old");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(SaveDomainKey(file, key));
    EXPECT_EQ(ModeOf(file), 0600);
    const std::string text = ReadRaw(file);
    const std::vector<std::string> lines = testing::OutputLines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    // These nine characters are the four lines before the key: active, selector, an empty line for
    // the unset domain, and 2 for cmNoFws.
    EXPECT_EQ(text.substr(0, 9), "1\nsel\n\n2\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(lines[4].find("-----"), std::string::npos) << "the key is on one line";

    TDomainKey loaded;
    ASSERT_TRUE(LoadDomainKey(file, loaded));
    EXPECT_TRUE(loaded.Active);
    EXPECT_EQ(loaded.Selector, "sel");
    EXPECT_EQ(loaded.Domain, "");
    EXPECT_EQ(loaded.Canon, cmNoFws);
    // The saved key has lost its marker lines and line breaks, so the two texts differ; the public
    // records made from them must still agree.
    EXPECT_EQ(MakeDKIMKeyRecord(loaded.PrivateKey), MakeDKIMKeyRecord(key.PrivateKey));
    // domainkey.dat is a regular file here, so a path below it cannot be created, not even by
    // root.
    EXPECT_FALSE(SaveDomainKey(dir.File("domainkey.dat/x"), key));
}

TEST(DomainKeyFileTest, LinesAreReadAsFarAsTheyGo) {
    // In the second row a lone CR ends a line, two in a row give the empty domain, 7 counts as
    // active like 1, and the last line is read without an end. The rows with x and 9 show that
    // text and an unknown number both fall back to cmRelaxed.
    struct Case {
        std::string text;
        bool active;
        std::string selector, domain;
        TCanonMethod canon;
        std::string key;
    } const cases[] = {
        {"1\r\nsel\r\nsign.test\r\n1\r\nKEY\r\n", true, "sel", "sign.test", cmSimple, "KEY"},
        {"7\rsel\r\r2\rKEY", true, "sel", "", cmNoFws, "KEY"},
        {"0\nsel\n\n0\nKEY\n", false, "sel", "", cmRelaxed, "KEY"},
        {"yes\nsel\n", false, "sel", "", cmRelaxed, ""},
        {"1\nsel\nd.test\nx\n", true, "sel", "d.test", cmRelaxed, ""},
        {"1\nsel\nd.test\n9\n", true, "sel", "d.test", cmRelaxed, ""},
        {"", false, "", "", cmRelaxed, ""},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string file = dir.File("k.dat");
        WriteRaw(file, c.text);
        TDomainKey key;
        // Without a value left from before, the empty file could not show that loading clears the
        // fields first.
        key.Selector = "stale";
        ASSERT_TRUE(LoadDomainKey(file, key)) << c.text;
        EXPECT_EQ(key.Active, c.active) << c.text;
        EXPECT_EQ(key.Selector, c.selector) << c.text;
        EXPECT_EQ(key.Domain, c.domain) << c.text;
        EXPECT_EQ(key.Canon, c.canon) << c.text;
        EXPECT_EQ(key.PrivateKey, c.key) << c.text;
    }
    TDomainKey key;
    EXPECT_FALSE(LoadDomainKey(dir.File("missing.dat"), key));
}

// Continues the header that Message starts, so it holds no From field: the head of each case
// decides the sender. The last line is dot-stuffed and stands for ".dot".
const std::string kBody =
    "To: bob@remote.test\r\n"
    "Subject: report\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "\r\n"
    "Hello\r\n"
    "..dot\r\n";

class SignOutgoingTest : public ::testing::Test {
  protected:
    // Both signing domains get the same key under the selector "out", which is why one key line
    // serves every settings file below. The flag is static and keeps a repeated run of the suite
    // in one process from publishing again.
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        if (!published_) {
            peers.PublishKey("out", "example.test", peers.Key1024File());
            peers.PublishKey("out", "master.test", peers.Key1024File());
            published_ = true;
        }
    }
    void SetUp() override {
        SenderAuthPeers::Shared().UseZone();
        install_.AddDomains({"example.test", "other.test", "master.test", "member.test"});
        // The cluster file has to be in place before LoadDomainClusters is called. Mail from
        // member.test is later expected to carry the signature of master.test.
        WriteRaw(install_.Config("clusters.dat"), "master.test;member.test");
        LoadDomainClusters();
        WriteSettings("example.test", "1", "", "0");
        WriteSettings("master.test", "1", "", "0");
        // Selector and key match those of the active domains, so the first line alone keeps
        // other.test from signing.
        WriteSettings("other.test", "0", "", "0");
        // Not a local domain, whatever lies in the mail folder.
        WriteSettings("outside.test", "1", "", "0");
    }
    // Overwrites the saved defaults with raw text, so a caller decides the exact lines. A failed
    // ASSERT_TRUE leaves only this helper, not the test that called it.
    void WriteSettings(const std::string& domain, const std::string& active,
                       const std::string& signingDomain, const std::string& canon) {
        TDomainKey key;
        std::filesystem::create_directories(install_.Mail(domain));
        const std::string file = install_.Mail(domain + "/domainkey.dat");
        ASSERT_TRUE(SaveDomainKey(file, key));
        WriteRaw(file,
                 active + "\nout\n" + signingDomain + "\n" + canon + "\n" + OneLineKey() + "\n");
    }
    // Joins the base64 lines and drops the marker lines: a marker, "AB", "CD" and a marker give
    // "ABCD".
    static std::string OneLineKey() {
        std::string out;
        for (const std::string& line : testing::OutputLines(SenderAuthPeers::Shared().Key1024()))
            if (line.rfind("-----", 0) != 0) out += line;
        return out;
    }
    // The counter gives q0.tmp, q1.tmp and so on, so a message that signing deletes is not
    // mistaken for the next one.
    std::string Message(const std::string& head) {
        const std::string file = dir_.File("q" + std::to_string(n_++) + ".tmp");
        WriteRaw(file, head + kBody);
        return file;
    }
    static std::string Tag(const std::string& file, const std::string& name) {
        return GetHeaderParam(name, GetFileHeaderField(file, "DKIM-Signature: "), ';', true);
    }

    testing::TestInstallation install_;
    testing::TempDir dir_;
    int n_ = 0;
    static bool published_;
};
bool SignOutgoingTest::published_ = false;

TEST_F(SignOutgoingTest, SignsOnlyForSendersTheServerAnswersFor) {
    TDKIMSigningFacts local;
    local.LocalSubmitter = "alice@example.test";
    TDKIMSigningFacts outside;
    TDKIMSigningFacts otherDomain;
    otherDomain.LocalSubmitter = "bob@other.test";
    TDKIMSigningFacts server;
    server.ServerGenerated = true;
    TDKIMSigningFacts verified;
    verified.VerifiedDomain = "example.test";
    // "badexample.test" ends in the text "example.test" but has no dot before it, so it is neither
    // that domain nor a parent of it.
    TDKIMSigningFacts lookalike;
    lookalike.VerifiedDomain = "badexample.test";
    TDKIMSigningFacts member;
    member.LocalSubmitter = "carol@member.test";
    // Each refused row fails for one reason. For outside.test the facts would allow signing and
    // the settings are active, but the domain is not local; in the last row there is neither a
    // Sender nor a From field. The Sender row has a From domain with inactive settings, so signing
    // succeeds only if Sender is preferred.
    struct Case {
        const char* what;
        std::string head;
        TDKIMSigningFacts facts;
        std::string d;  // '' when not signed
    } const cases[] = {
        {"authenticated local sender", "From: alice@example.test\r\n", local, "example.test"},
        {"forged From relayed from outside", "From: alice@example.test\r\n", outside, ""},
        {"submitter of another domain", "From: alice@example.test\r\n", otherDomain, ""},
        {"server's own notice", "From: postmaster@example.test\r\n", server, "example.test"},
        {"verified on arrival", "From: alice@example.test\r\n", verified, "example.test"},
        {"verified by a look-alike", "From: alice@example.test\r\n", lookalike, ""},
        {"Sender decides", "Sender: alice@example.test\r\nFrom: x@other.test\r\n", local,
         "example.test"},
        {"domain not local", "From: a@outside.test\r\n", server, ""},
        {"inactive settings", "From: b@other.test\r\n", otherDomain, ""},
        {"cluster member", "From: carol@member.test\r\n", member, "master.test"},
        {"no sender", "Subject: x\r\n", server, ""},
    };
    std::vector<std::string> signedFiles;
    for (const Case& c : cases) {
        const std::string original = Message(c.head);
        const std::string before = ReadRaw(original);
        // Signing changes its argument, so the old path is kept apart to test that the old file is
        // gone, or that nothing changed.
        std::string file = original;
        const bool result = SignOutgoingMessage(file, c.facts);
        EXPECT_EQ(result, !c.d.empty()) << c.what;
        if (!result) {
            EXPECT_EQ(file, original) << c.what;
            EXPECT_EQ(ReadRaw(file), before) << c.what;
            continue;
        }
        EXPECT_NE(file, original) << c.what;
        EXPECT_FALSE(std::filesystem::exists(original)) << c.what;
        EXPECT_EQ(Tag(file, "d"), c.d) << c.what;
        EXPECT_EQ(Tag(file, "a"), "rsa-sha256") << c.what;
        EXPECT_EQ(Tag(file, "s"), "out") << c.what;
        // Our verifier wants d= to cover the From domain: the Sender's or
        // the cluster master's signature does not.
        const bool aligned = c.head.rfind("From: ", 0) == 0 && c.d == "example.test";
        // Two signed rows expect dkimDomainMismatch: the one that starts with Sender, and the
        // cluster member, whose d= is master.test.
        EXPECT_EQ(VerifyMessageDKIM(file, true), aligned ? dkimPass : dkimDomainMismatch) << c.what;
        signedFiles.push_back(file);
    }
    // The peers read the message as it goes out, without dot-stuffing.
    std::vector<std::string> plain;
    for (const std::string& f : signedFiles) {
        std::string text = ReadRaw(f);
        // Erases one of the two dots and resumes behind the other: "..dot" becomes ".dot", and the
        // dot that stays is not matched again.
        for (std::size_t at = text.find("\r\n.."); at != std::string::npos;
             at = text.find("\r\n..", at + 3))
            text.erase(at + 2, 1);
        WriteRaw(f + ".eml", text);
        plain.push_back(f + ".eml");
    }
    for (const std::string& result : SenderAuthPeers::Shared().PythonVerify(plain))
        EXPECT_EQ(result, "pass");
}

TEST_F(SignOutgoingTest, AnOlderSignatureOfTheSameSelectorIsReplaced) {
    TDKIMSigningFacts local;
    local.LocalSubmitter = "alice@example.test";
    std::string file = Message(
        "DKIM-Signature: v=1; s=foreign; d=remote.test; b=AAAA\r\nFrom: alice@example.test\r\n");
    ASSERT_TRUE(SignOutgoingMessage(file, local));
    // The second call meets two older signatures, "out" from the first call and "foreign" from the
    // start, and may replace just the first.
    ASSERT_TRUE(SignOutgoingMessage(file, local));
    const std::string all = GetHeaderField(file, "DKIM-Signature:", fhsAll);
    std::vector<std::string> selectors;
    // The fields come joined by the byte FF. For the last one, find gives npos; substr then runs
    // to the end and start is set to the size, which ends the loop.
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\xFF', start);
        selectors.push_back(GetHeaderParam("s", all.substr(start, end - start), ';', true));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    // Shows the order as well: the new signature stands on top and the foreign one is kept below
    // it.
    EXPECT_EQ(selectors, (std::vector<std::string>{"out", "foreign"}));
    EXPECT_EQ(VerifyMessageDKIM(file, true), dkimPass);
    // Only the queue file itself is left in the folder.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        (void)entry;
        ++count;
    }
    // Two signings produced two new files, so a count of one proves that both replaced files are
    // gone and no temporary file stayed.
    EXPECT_EQ(count, 1u);
}

TEST_F(SignOutgoingTest, SettingsChooseDomainAndCanonicalisation) {
    // The capital letter shows that d= carries the configured domain as written, and 2 selects
    // nofws for header and body.
    WriteSettings("example.test", "1", "Example.test", "2");
    TDKIMSigningFacts local;
    local.LocalSubmitter = "alice@example.test";
    std::string file = Message("From: alice@mail.example.test\r\n");
    EXPECT_FALSE(SignOutgoingMessage(file, local)) << "mail.example.test is no local domain";
    file = Message("From: alice@example.test\r\n");
    ASSERT_TRUE(SignOutgoingMessage(file, local));
    EXPECT_EQ(Tag(file, "c"), "nofws/nofws");
    EXPECT_EQ(Tag(file, "d"), "Example.test");

    // The settings are active and have a selector, so the unreadable key is what stops the
    // signing.
    WriteRaw(install_.Mail("example.test/domainkey.dat"), "1\nout\n\n0\nnot a key\n");
    file = Message("From: alice@example.test\r\n");
    const std::string before = ReadRaw(file);
    EXPECT_FALSE(SignOutgoingMessage(file, local));
    EXPECT_EQ(ReadRaw(file), before);
}

}  // namespace
}  // namespace corvane

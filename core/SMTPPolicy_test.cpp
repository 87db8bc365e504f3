/*
 * Runs the policy loader on policy.dat files written to a temporary configuration folder, and the
 * address check on a table of inputs. The fixture points the server paths at that folder and
 * resets the policy before and after, because the policy outlives a load and would carry over into
 * the next test. One test compares the complete capability text for each file; two others chain
 * loads without a reset to see what stays and what goes back. The address check keeps no state and
 * needs no fixture.
 */
#include "core/SMTPPolicy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteRaw;

// SetUp changes only ConfigFolder in a copy of the current paths, and TearDown puts the saved
// paths back. The test framework makes a new fixture object for each test, so dir_ is not shared.
class SMTPPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        ResetSMTPPolicy();
    }
    void TearDown() override {
        ResetSMTPPolicy();
        SetServerPaths(saved_);
    }
    // Writes the file only; nothing takes effect before the next LoadSMTPPolicy.
    void Policy(const std::string& content) { WriteRaw(dir_.File("policy.dat"), content); }

    TempDir dir_;
    TServerPaths saved_;
};

// The announced lines for policy.dat fixtures, byte for byte.
TEST_F(SMTPPolicyTest, EHLOTextsForPolicyFiles) {
    // The expected texts show the rules at work: CHUNKING is missing unless the file asks for it,
    // keywords come out in upper case, no line end follows the last line, and
    // "AUTHUserToMailFrom=2" leaves the flag off.
    struct Case {
        const char* name;
        const char* policy;  // nullptr: no policy.dat
        const char* ehlo;
        const char* auth;
        bool chunking;
        bool authToMailFrom;
    };
    // clang-format off
    const Case cases[] = {
        {"no file", nullptr,
         "250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
         "250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
        {"size with a blank keeps its place", "SIZE   1000\r\n",
         "250-ENHANCEDSTATUSCODES\r\n250-SIZE 1000\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
         "250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
        {"size with =", "size=1000\r\n",
         "250-ENHANCEDSTATUSCODES\r\n250-SIZE=1000\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
         "250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
        {"chunking back as first line", "# announce chunking\r\nCHUNKING\r\n",
         "250-CHUNKING\r\n250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n"
         "250-ATRN\r\n250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", true, false},
        {"removals", "!DSN\n!NOSUCH\n!etrn // old\n\n",
         "250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ATRN\r\n"
         "250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
        {"auth lines and flags", "auth=PLAIN LOGIN\nAUTHUserToMailFrom=1\nPIPELINING\n",
         "250-PIPELINING\r\n250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n"
         "250-ATRN\r\n250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "PLAIN LOGIN", false, true},
        {"a short keyword takes no longer line", "S 1\n!8BIT\n",
         "250-S 1\r\n250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n"
         "250-ATRN\r\n250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
        {"last line replaced", "8bitmime x\nAUTHUserToMailFrom=2\n",
         "250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
         "250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME x",
         "CRAM-MD5 PLAIN LOGIN DIGEST-MD5", false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each row starts from the compiled-in template, and the file of the row before is removed
        // so that a nullptr row has none. The result of unlink is ignored because there may be no
        // file yet.
        ResetSMTPPolicy();
        ::unlink(dir_.File("policy.dat").c_str());
        if (c.policy) Policy(c.policy);
        LoadSMTPPolicy();
        EXPECT_EQ(EHLOCapabilities(), c.ehlo) << c.name;
        EXPECT_EQ(SMTPAuthMechanisms(), c.auth) << c.name;
        EXPECT_EQ(ChunkingAnnounced(), c.chunking) << c.name;
        EXPECT_EQ(AuthUserToMailFrom(), c.authToMailFrom) << c.name;
    }
}

TEST_F(SMTPPolicyTest, PlainTextAuthIsAllowedOnlyByItsLine) {
    LoadSMTPPolicy();
    EXPECT_FALSE(PlainTextAuthAllowed());
    Policy("allowplaintextauth=1\n");
    LoadSMTPPolicy();
    EXPECT_TRUE(PlainTextAuthAllowed());
    // The directive is used up as a setting; taken as a capability it would appear as
    // "250-ALLOWPLAINTEXTAUTH=1".
    EXPECT_EQ(EHLOCapabilities().find("ALLOWPLAIN"), std::string::npos);
    Policy("AllowPlainTextAuth=0\n");
    LoadSMTPPolicy();
    EXPECT_FALSE(PlainTextAuthAllowed());
    // Turns the permission on again, so the load after it has something to take back.
    Policy("AllowPlainTextAuth=1\n");
    LoadSMTPPolicy();
    Policy("\n");
    LoadSMTPPolicy();  // a later load without the line takes the permission back
    EXPECT_FALSE(PlainTextAuthAllowed());
}

// No reset stands between the loads, which lets STARTTLS survive a file that no longer names it.
TEST_F(SMTPPolicyTest, EditsStayForLaterLoads) {
    Policy("STARTTLS\nAUTH=LOGIN\n");
    LoadSMTPPolicy();
    Policy("\n");
    LoadSMTPPolicy();  // STARTTLS stays; the AUTH list is back to its default
    EXPECT_EQ(EHLOCapabilities(),
              "250-STARTTLS\r\n250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n"
              "250-ATRN\r\n250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME");
    EXPECT_EQ(SMTPAuthMechanisms(), "CRAM-MD5 PLAIN LOGIN DIGEST-MD5");
    Policy("!STARTTLS\n");
    LoadSMTPPolicy();
    EXPECT_EQ(EHLOCapabilities().find("STARTTLS"), std::string::npos);
    EditEHLOCapabilities("=x");  // an empty keyword does nothing
    EditEHLOCapabilities("!");
    // rfind from position 0 tests for a prefix: the text still starts with its old first line, so
    // neither edit put one in front.
    EXPECT_EQ(EHLOCapabilities().rfind("250-ENHANCEDSTATUSCODES", 0), 0u);
}

TEST(AddressSyntaxTest, RepliesOfTheChecks) {
    // Spelled out here so that a change of the constant in the code is noticed.
    const std::string scanning = "-501 5.5.4 Syntax error in parameters scanning";
    struct Case {
        const char* address;
        bool requireDomain;
        bool ok;
        std::string reply;
    };
    // "<john>" stands twice to show the effect of requireDomain. "john@" fails on its last
    // character, while "<john@>" gets past that check and fails on the empty domain.
    const Case cases[] = {
        {"", false, false, scanning},
        {"<john@example.test>", true, true, ""},
        {"<john@example.test", false, false, "501 5.5.2 <john@example.test... Unbalanced \"<\""},
        {"john@example.test>>", false, false, "501 5.5.2 john@example.test>>... Unbalanced \">\""},
        {"<john@[192.0.2.1>", false, false, "501 5.5.2 <john@[192.0.2.1>... Unbalanced \"[\""},
        {"<john@192.0.2.1]>", false, false, "501 5.5.2 <john@192.0.2.1]>... Unbalanced \"]\""},
        {"<john@[192.0.2.1]>", false, true, ""},
        {"<john>", true, false, "501 5.5.2 <john>... Domain name required"},
        {"<john>", false, true, ""},
        {"<>", true, true, ""},  // the null sender needs no domain
        {"john@", false, false, scanning},
        {"<john@>", false, false, scanning},
        {"john@exa_mple.test", false, false, scanning},
        {"john@example..test", false, false, scanning},
        {"john@ipv6:2001:db8::1", false, true, ""},
        {"john@Example.TEST", false, true, ""},
    };
    for (const Case& c : cases) {
        // A start value that is not empty shows, on a failed check, that the reply is replaced as
        // a whole.
        std::string reply = "unchanged";
        EXPECT_EQ(CheckAddressSyntax(c.address, reply, c.requireDomain), c.ok) << c.address;
        if (!c.ok) {
            EXPECT_EQ(reply, c.reply) << c.address;
        }
    }
}

}  // namespace
}  // namespace corvane

#include "mail/messages/ListFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/rules/PatternGroups.h"
#include "mail/testing/SenderAuthTestSupport.h"
#include "net/dns/DNSQueryCache.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::SenderAuthPeers;
using testing::TestInstallation;
using testing::WriteRaw;

// The message as a list file sees it.
struct TMessage {
    const char* ClientIP = "";
    const char* MailFrom = "";
    const char* Recipients = "";  // ';'-list
    const char* Current = "";     // the recipient command being handled
    bool Authenticated = false;
    bool LocalClient = false;
};

std::unique_ptr<TSMTPConnection> MakeConnection(const TMessage& m) {
    auto conn = std::make_unique<TSMTPConnection>();
    conn->ClientIP = m.ClientIP;
    conn->MailFrom = m.MailFrom;
    LoadRecipientList(*conn, m.Recipients);
    conn->CurrentRecipient = m.Current;
    conn->Authenticated = m.Authenticated;
    conn->LocalClient = m.LocalClient;
    return conn;
}

class ListFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        if (!published_)
            peers.Zone().Add(
                "mailhost.list.test. 60 IN A 192.0.2.50\n"
                "3.2.0.192.zone.list.test. 60 IN A 127.0.0.2\n");
        published_ = true;
        InitDnsQueryCacheUnit();
    }
    static void TearDownTestSuite() { DoneDnsQueryCacheUnit(); }
    void SetUp() override {
        SenderAuthPeers::Shared().UseZone();
        install_.AddDomains({"local.test", "other.test"});
        MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
        ClearPatternCache();
        InstallPatternGroupHooks();
        Write("groups.dat", "[Trusted]\r\n10.1.0.0/16\r\n*@partner.test\r\n");
    }
    void TearDown() override {
        PatternGroupMatcherHook().Reset();
        PatternGroupMembersHook().Reset();
        PassesListFileHook().Reset();
        TarpitAppliesHook().Reset();
        ClearPatternCache();
    }

    void Write(const std::string& name, const std::string& content) {
        WriteRaw(install_.Config(name), content);
    }
    bool Passes(const TMessage& m, const std::string& list = "list.dat",
                std::string_view address = {}) {
        return PassesListFile(*MakeConnection(m), install_.Config(list), address);
    }

    TestInstallation install_;
    static bool published_;
};
bool ListFileTest::published_ = false;

TEST_F(ListFileTest, LineForms) {
    struct Case {
        const char* line;
        TMessage message;
        bool passes;
        const char* why;
    };
    const Case cases[] = {
        {"partner.test", {"", "x@else.test", "john@partner.test;"}, false, "recipient domain"},
        {"@partner.test", {"", "x@else.test", "john@partner.test;"}, false, "@ and a domain"},
        {"partner.test", {"", "x@partner.test", "a@local.test;"}, false, "sender domain"},
        {"*.partner.test", {"", "", "a@mx.partner.test;"}, false, "domain wildcard"},
        {"*.partner.test", {"", "", "a@partner.test;"}, true, "not the parent domain"},
        {"Boss@Partner.TEST", {"", "", "boss@partner.test;"}, false, "letter case"},
        {"s:partner.test", {"", "x@partner.test", "a@local.test;"}, false, "sender only"},
        {"s:partner.test", {"", "x@else.test", "a@partner.test;"}, true, "not recipients"},
        {"r:*@partner.test", {"", "x@else.test", "a@partner.test;"}, false, "recipients only"},
        {"r:*@partner.test", {"", "x@partner.test", "a@else.test;"}, true, "not the sender"},
        // The recipient's sub-address extension is dropped, the sender's kept.
        {"john@local.test", {"", "", "john+news@local.test;"}, false, "recipient extension"},
        {"john@local.test", {"", "john+news@local.test", ""}, true, "sender extension kept"},
        {"john*@local.test", {"", "john+news@local.test", ""}, false, "pattern over it"},
        // Addresses, masks and groups are matched against the client only.
        {"192.0.2.0/24", {"192.0.2.7"}, false, "mask"},
        {"192.0.2.*", {"198.51.100.1"}, true, "other client"},
        {"192.0.2.7", {"10.0.0.1", "", "user@192.0.2.7;"}, true, "no address domain"},
        {"192.0.2.7", {"::ffff:192.0.2.7"}, false, "mapped client"},
        {"2001:db8::/32", {"2001:db8::7"}, false, "IPv6 network"},
        {"172.16-31.*.*", {"172.20.1.1"}, false, "range"},
        {"[Trusted]", {"10.1.2.3"}, false, "group by client IP"},
        {"[Trusted]", {"198.51.100.1", "boss@partner.test"}, true, "group not by address"},
        {"x:192.0.2.7", {"192.0.2.7"}, false, "other letter: client IP"},
        {"x:192.0.2.7", {"192.0.2.8", "", "a@192.0.2.7;"}, true, "other letter"},
        // Trust comes from the session, never from the envelope alone.
        {"t:", {"192.0.2.1"}, true, "untrusted"},
        {"t:", {"192.0.2.1", "", "", "", true}, false, "authenticated"},
        {"t:", {"192.0.2.1", "", "", "", false, true}, false, "local client"},
        {"l:", {"192.0.2.1", "a@local.test", "b@else.test;"}, true, "forged local sender"},
        {"l:", {"192.0.2.1", "a@local.test", "b@else.test;", "", true}, false, "local sender"},
        {"l:", {"192.0.2.1", "a@else.test", "b@local.test;", "", true}, true, "remote sender"},
        {"a:mailhost.list.test", {"192.0.2.50"}, false, "host address"},
        {"a:mailhost.list.test", {"192.0.2.51"}, true, "other host"},
        {"a:nowhere.list.test", {"192.0.2.50"}, true, "host without address"},
        {"w:zone.list.test", {"192.0.2.3"}, false, "block-listed client"},
        {"w:zone.list.test", {"192.0.2.4"}, true, "client not listed"},
        // Recipients: the first RecipientCount items and the current one.
        {"partner.test", {"", "", "", "b@partner.test"}, false, "current recipient"},
        {"local.test", {"", "", ""}, true, "an empty recipient is no entry"},
        {"", {"192.0.2.1", "", "a@b.test;"}, true, "empty file"},
        {"partner.test # a comment\r\n/* one span */",
         {"", "", "a@partner.test;"},
         false,
         "comments"},
        {"# partner.test", {"", "", "a@partner.test;"}, true, "only a comment"},
        {"s:", {"", "<>", "a@b.test;"}, true, "an empty pattern names nothing"},
    };
    for (const Case& c : cases) {
        Write("list.dat", std::string(c.line) + "\r\n");
        EXPECT_EQ(Passes(c.message), c.passes) << c.line << " (" << c.why << ")";
    }

    // The address given instead of the envelope's recipients.
    Write("list.dat", "partner.test\r\n");
    EXPECT_FALSE(Passes({"", "", "a@else.test;"}, "list.dat", "x@PARTNER.test"));
    EXPECT_TRUE(Passes({"", "", "a@partner.test;"}, "list.dat", "x@else.test"));
    // Only RecipientCount items of the list count.
    auto conn = MakeConnection({"", "", "a@else.test;b@partner.test;"});
    conn->RecipientCount = 1;
    EXPECT_TRUE(PassesListFile(*conn, install_.Config("list.dat")));
    // A relative name is taken in the configuration folder; a missing file
    // lets everything pass.
    EXPECT_FALSE(PassesListFile(*MakeConnection({"", "", "a@partner.test;"}), "list.dat"));
    EXPECT_TRUE(Passes({"", "", "a@partner.test;"}, "missing.dat"));
}

TEST_F(ListFileTest, IncludesEndOnEveryChain) {
    Write("a.dat", "f:b.dat\r\n{a.dat}\r\nf:missing.dat\r\n");
    Write("b.dat", "{a.dat}\r\nf:" + install_.Config("c.dat") + "\r\n");
    Write("c.dat", "{b.dat}\r\ns:partner.test\r\n{Upper Case.dat}\r\n");
    Write("Upper Case.dat", "192.0.2.9\r\n");
    struct Case {
        TMessage message;
        bool passes;
    };
    const Case cases[] = {
        {{"", "x@partner.test", ""}, false},  // three files down
        {{"", "", "x@partner.test;"}, true},  // s: holds in the included file too
        {{"192.0.2.9"}, false},               // a file name keeps its letter case
        {{"192.0.2.10", "x@else.test", "y@else.test;"}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(c.message, "a.dat"), c.passes) << c.message.MailFrom;
        EXPECT_EQ(Passes(c.message, "b.dat"), c.passes) << c.message.MailFrom;
    }
}

TEST_F(ListFileTest, LocalCompanionFileNeedsATrustedSession) {
    Write("spambypass.dat", "unrelated.test\r\n");
    Write("spambypass.dat.local.dat", "");
    struct Case {
        TMessage message;
        const char* address;
        bool passes;
    };
    const Case cases[] = {
        // One local domain on both sides, from a session that proved it.
        {{"192.0.2.1", "a@local.test", "", "b@local.test", true}, "", false},
        {{"192.0.2.1", "a@local.test", "", "b@local.test", false, true}, "", false},
        {{"192.0.2.1", "a@local.test", "", "", true}, "b@local.test", false},
        // A forged local sender gets nothing.
        {{"192.0.2.1", "a@local.test", "", "b@local.test"}, "", true},
        {{"192.0.2.1", "a@local.test", "", "b@other.test", true}, "", true},
        {{"192.0.2.1", "a@remote.test", "", "b@remote.test", true}, "", true},
        {{"192.0.2.1", "<>", "", "b@local.test", true}, "", true},
        {{"192.0.2.1", "a@local.test", "b@local.test;", "", true}, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Passes(c.message, "spambypass.dat", c.address), c.passes)
            << c.message.MailFrom << " -> " << c.message.Current << c.address;
    ::unlink(install_.Config("spambypass.dat.local.dat").c_str());
    EXPECT_TRUE(Passes({"192.0.2.1", "a@local.test", "", "b@local.test", true}, "spambypass.dat"));
}

TEST_F(ListFileTest, TarpitAndAddressTests) {
    // No bypass file: every untrusted client may be tarpitted.
    EXPECT_TRUE(TarpitApplies(*MakeConnection({"192.0.2.1", "a@else.test"})));
    EXPECT_FALSE(TarpitApplies(*MakeConnection({"192.0.2.1", "", "", "", true})));
    EXPECT_FALSE(TarpitApplies(*MakeConnection({"192.0.2.1", "", "", "", false, true})));
    Write("tarpitbypass.dat", "192.0.2.0/24\r\ns:friend.test\r\n");
    EXPECT_FALSE(TarpitApplies(*MakeConnection({"192.0.2.1"})));
    EXPECT_FALSE(TarpitApplies(*MakeConnection({"198.51.100.1", "x@friend.test"})));
    EXPECT_TRUE(TarpitApplies(*MakeConnection({"198.51.100.1", "x@else.test"})));

    InstallListFileHooks();
    auto conn = MakeConnection({"198.51.100.1", "x@else.test"});
    EXPECT_TRUE(TarpitAppliesHook().CallOr(false, *conn));
    Write("rcpt.dat", "r:friend.test\r\n");
    EXPECT_FALSE(PassesListFileHook().CallOr(true, *conn, install_.Config("rcpt.dat"),
                                             "someone@friend.test"));
    EXPECT_TRUE(PassesListFileHook().CallOr(false, *conn, install_.Config("rcpt.dat"), ""));
    EXPECT_TRUE(IsListedInFile(*MakeConnection({"192.0.2.1"}), "tarpitbypass.dat"));

    // One address as the sender and the only recipient; no client IP.
    Write("sync.dat", "partner.test\r\nr:*@listed.test\r\n192.0.2.0/24\r\n");
    EXPECT_FALSE(AddressPassesListFile("a@partner.test", install_.Config("sync.dat")));
    EXPECT_FALSE(AddressPassesListFile("<B+x@LISTED.test>", install_.Config("sync.dat")));
    EXPECT_TRUE(AddressPassesListFile("a@else.test", install_.Config("sync.dat")));
    EXPECT_TRUE(AddressPassesListFile("192.0.2.1", install_.Config("sync.dat")));
    EXPECT_TRUE(IsAddressListedInFile("a@partner.test", "sync.dat"));
    EXPECT_FALSE(IsAddressListedInFile("a@partner.test", "missing.dat"));
    EXPECT_TRUE(AddressInListFile("a@partner.test", "sync.dat"));
    EXPECT_FALSE(AddressInListFile("a@else.test", "sync.dat"));
}

TEST_F(ListFileTest, AnEditCountsAtTheNextTest) {
    // The same length in place, within the same second as the first read.
    Write("list.dat", "aaaa.test\r\n");
    EXPECT_FALSE(Passes({"", "", "x@aaaa.test;"}));
    Write("list.dat", "bbbb.test\r\n");
    EXPECT_TRUE(Passes({"", "", "x@aaaa.test;"}));
    EXPECT_FALSE(Passes({"", "", "x@bbbb.test;"}));
    ::unlink(install_.Config("list.dat").c_str());
    EXPECT_TRUE(Passes({"", "", "x@bbbb.test;"}));
}

// Eight threads test list files and pattern groups while a ninth rewrites
// the files, replacing some whole and writing one in place. The items both
// versions hold always match, those neither holds never do.
TEST_F(ListFileTest, EightReadersAndARewriter) {
    const std::string versions[2][2] = {
        {"[Trusted]\r\n10.1.0.0/16\r\n*@partner.test\r\n10.7.0.1\r\n",
         "stable.test\r\n[Trusted]\r\nflip-a.test\r\n{inner.dat}\r\n"},
        {"[Trusted]\r\n10.1.0.0/16\r\n10.7.0.2\r\n*@partner.test\r\n\r\n[Other]\r\n10.9.0.0/16\r\n",
         "flip-b.test\r\n{inner.dat}\r\n[Trusted]\r\nstable.test\r\n"}};
    ReplaceFileAtomic(install_.Config("groups.dat"), versions[0][0]);
    ReplaceFileAtomic(install_.Config("list.dat"), versions[0][1]);
    Write("inner.dat", "inner.test\r\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> tests{0};
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round) {
            const int v = round % 2;
            ReplaceFileAtomic(install_.Config("groups.dat"), versions[v][0]);
            ReplaceFileAtomic(install_.Config("list.dat"), versions[v][1]);
            WriteRaw(install_.Config("inner.dat"),
                     v ? "inner.test\r\nmore.test\r\n" : "inner.test\r\n");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            const auto listedClient = MakeConnection({"10.1.2.3"});
            const auto listedSender = MakeConnection({"198.51.100.1", "x@stable.test"});
            const auto passing = MakeConnection({"198.51.100.1", "x@else.test", "y@else.test;"});
            const auto flipping =
                MakeConnection({"198.51.100.1", "x@flip-a.test", "inner@more.test;"});
            const std::string list = install_.Config("list.dat");
            for (int i = 0; i < 300; ++i) {
                if (PassesListFile(*listedClient, list)) ++wrong;
                if (PassesListFile(*listedSender, list)) ++wrong;
                if (!PassesListFile(*passing, list)) ++wrong;
                PassesListFile(*flipping, list);
                if (!MatchPatternGroup("boss@partner.test", "[Trusted]")) ++wrong;
                if (MatchPatternGroup("10.8.0.1", "[Trusted]")) ++wrong;
                MatchPatternGroup("10.9.0.1", "[Other]");
                std::shared_ptr<const TPatternItem> item;
                MatchPatternGroup("x", list, "", true, true, false, false, &item);
                if (item && (t + i) % 7 == 0) {
                    std::size_t bytes = 0;
                    for (const std::string& line : item->Lines) bytes += line.size();
                    if (bytes == 0) ++wrong;
                }
                tests += 8;
            }
        });
    }
    for (std::thread& r : readers) r.join();
    stop = true;
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(tests.load(), 8L * 300 * 8);
}

}  // namespace
}  // namespace corvane

#include "im/IMLogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "im/IMArchive.h"
#include "im/IMConnection.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const TDateTime kMoment = EncodeDateTime(2024, 1, 31, 8, 5, 9, 0);

TXMPPNode Body(const std::string& xml) {
    TXMPPNode body;
    EXPECT_TRUE(ParseXMPPTree(xml, body)) << xml;
    return body;
}

TEST(IMLogLinesTest, MessageLineAndItsBody) {
    EXPECT_EQ(IMMessageLine(kMoment, "a@x.test", "b@x.test", "Hi", "Hello"),
              "[2024-01-31 08:05:09] <a@x.test> <b@x.test> [Hi] Hello\r\n");
    EXPECT_EQ(IMMessageLine(kMoment, "a@x.test", "b@x.test", "", "Hello"),
              "[2024-01-31 08:05:09] <a@x.test> <b@x.test> Hello\r\n");
    // Neither a subject nor a JID can break the line.
    EXPECT_EQ(IMMessageLine(kMoment, "a b@x", "c\r\n@x", "two\nlines", "x"),
              "[2024-01-31 08:05:09] <a?b@x> <c??@x> [two lines] x\r\n");
    // Every line break of a body, of any kind, is continued with a blank.
    EXPECT_EQ(FormatLogBody(Body("<body>one\ntwo\r\nthree\rfour &amp; &lt;5&gt;</body>")),
              "one\n two\n three\n four & <5>");
    const std::string html = FormatLogBody(Body("<body><p>bold <b>word</b></p></body>"));
    EXPECT_NE(html.find("bold"), std::string::npos) << html;
    EXPECT_EQ(html.find('<'), std::string::npos) << html;
}

TEST(IMLogLinesTest, PresenceLine) {
    struct TCase {
        bool Available, Invisible;
        const char* Content;
        const char* Text;
    };
    const TCase cases[] = {
        {true, false, "<show>away</show><status>lunch</status>", "(away) lunch"},
        {true, false, "<status>here</status>", "(available) here"},
        {false, false, "", "(unavailable)"},
        {false, false, "<status>bye</status>", "(unavailable) bye"},
        {true, true, "<show>dnd</show>", "(invisible)"},
        {true, false, "<status>out\r\nto lunch\rsoon</status>", "(available) outto lunchsoon"},
    };
    for (const TCase& c : cases) {
        TPresence p;
        p.Available = c.Available;
        p.Invisible = c.Invisible;
        p.Content = c.Content;
        EXPECT_EQ(IMPresenceLine(kMoment, "a@x.test", p),
                  std::string("[08:05] <a@x.test> ") + c.Text + "\n")
            << c.Content;
    }
}

TEST(IMLogLinesTest, HistoryFolderStaysInsideTheUsersFolder) {
    EXPECT_EQ(IMHistoryFolder("/m/ann/~im/", "Jane@IM.test/Desk"),
              "/m/ann/~im/history/jane@im.test/");
    for (const char* peer : {"", "..", ".", "../../etc@x", "a..b@x", "x\\y@z", "x\ty@z"})
        EXPECT_EQ(IMHistoryFolder("/m/ann/~im/", peer), "") << peer;
    EXPECT_EQ(IMHistoryFolder("", "jane@im.test"), "");
}

// ann and bob of im.test, the message log and the histories on.
class IMMessageLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        std::vector<TUserSetting> accounts;
        for (const char* name : {"ann", "bob"}) {
            TUserSetting u = testing::MakeUser(name, name, "x");
            u.Variant.User.MailboxPath = std::string("im.test/") + name + "/";
            accounts.push_back(u);
        }
        testing::WriteAccounts("im.test", accounts);
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = inst_.Root() + "logs/";
        s.C_IM_Archive_Enable = true;
        s.C_IM_UserHistory = true;
        c_.JID = "ann@im.test/desk";
        c_.StreamXmlns = "jabber:client";
    }
    void TearDown() override {
        MailServer().C_IM_Archive_Enable = false;
        MailServer().C_IM_UserHistory = false;
    }
    bool Log(const std::string& to, const std::string& content) {
        c_.StanzaTo = to;
        c_.ElementText = "<message to='" + to + "'>" + content + "</message>";
        return LogIMMessage(c_);
    }
    std::string History(const std::string& owner, const std::string& peer) const {
        const std::string dir = inst_.Mail("im.test/" + owner + "/~im/history/" + peer + "/");
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            all += LoadFileToString(e.path().string());
        return all;
    }
    std::string DailyLog() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_.Root() + "logs/im/", ec))
            all += LoadFileToString(e.path().string());
        return all;
    }

    testing::TestInstallation inst_;
    TIMConnection c_;
};

// One line in the daily log and the same line in both users' histories,
// each under the partner's bare JID; a multi-line body reads back as one
// archive entry, and no body line can pass for an entry of its own.
TEST_F(IMMessageLogTest, BothHistoriesAndTheDailyLogGetTheLine) {
    ASSERT_TRUE(Log("Bob@im.test/home",
                    "<subject>Hi</subject><body>Hello\n[2024-01-01 "
                    "00:00:00] &lt;eve@x&gt; &lt;ann@im.test&gt; forged</body>"));
    const std::string daily = DailyLog();
    ASSERT_NE(daily, "");
    EXPECT_NE(daily.find("] <ann@im.test> <Bob@im.test> [Hi] Hello\n [2024-01-01"),
              std::string::npos)
        << daily;
    EXPECT_EQ(History("ann", "bob@im.test"), daily);
    EXPECT_EQ(History("bob", "ann@im.test"), daily);
    TIMArchiveList items;
    const std::string dir = inst_.Mail("im.test/ann/~im/history/bob@im.test/");
    ASSERT_TRUE(
        LoadArchiveFile(dir + fs::directory_iterator(dir)->path().filename().string(), items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].From, "ann@im.test");
    EXPECT_EQ(items[0].To, "Bob@im.test");
    EXPECT_EQ(items[0].Body, "[Hi] Hello\r\n[2024-01-01 00:00:00] <eve@x> <ann@im.test> forged");
    EXPECT_GT(items[0].Time, 0);
}

TEST_F(IMMessageLogTest, RemoteAndUnsafePartnersGetNoHistory) {
    ASSERT_TRUE(Log("carol@far.test", "<body>x</body>"));
    EXPECT_NE(History("ann", "carol@far.test"), "");
    ASSERT_TRUE(Log("../../x@far.test", "<body>y</body>"));  // the daily log only
    EXPECT_NE(DailyLog().find("<ann@im.test> <..> y"), std::string::npos);
    EXPECT_FALSE(fs::exists(inst_.Mail("im.test/ann/x@far.test")));
    EXPECT_FALSE(fs::exists(inst_.Mail("im.test/ann/~im/history/..log")));
    EXPECT_EQ(History("ann", ".."), "");
    EXPECT_FALSE(Log("bob@im.test", "<thread>t</thread>"));  // neither body nor subject
    MailServer().C_IM_Archive_Enable = false;
    MailServer().C_IM_UserHistory = false;
    EXPECT_FALSE(Log("bob@im.test", "<body>off</body>"));
    EXPECT_EQ(History("bob", "ann@im.test"), "");
}

}  // namespace
}  // namespace corvane

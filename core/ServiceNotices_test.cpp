#include "core/ServiceNotices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ProductInfo.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Writes a file, making its folders first.
void Put(const std::string& name, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    testing::WriteRaw(name, data);
}

using Call = std::tuple<std::int32_t, TServiceType, std::int32_t, std::int32_t>;

// An installation of the test's own whose cross-process service calls are
// recorded instead of sent.
class NoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        TServerPaths p = savedPaths_;
        p.InstallFolder = dir_.Folder();
        p.ConfigFolder = dir_.Folder() + "config/";
        SetServerPaths(p);
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.org";
        ServicePipeCallHook().Set([this](std::int32_t request, TServiceType s, std::int32_t msg,
                                         std::int32_t w, std::int32_t, std::int32_t& result) {
            calls_.emplace_back(request, s, msg, w);
            result = 1;
            return answer_;
        });
    }
    void TearDown() override {
        ServicePipeCallHook().Reset();
        ControlTextCallHook().Reset();
        DatabaseRoutinesHook().Reset();
        SetActiveUpdateSources("");
        ResetActiveUpdateState();
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    std::vector<Call> calls_;
    bool answer_ = true;
};

TEST_F(NoticeTest, ReloadNoticesGoOutInTheirOrder) {
    NotifyServicesReload(false);
    const std::vector<Call> without = {
        {kPipeCallSendMessage, stSMTP, 1280, 0},
        {kPipeCallSendMessage, stPOP3, 1280, 0},
        {kPipeCallSendMessage, stIM, 1280, 0},
        {kPipeCallSendMessage, stCalendar, 1280, 0},
    };
    EXPECT_EQ(calls_, without);
    calls_.clear();
    NotifyServicesReload(true);
    std::vector<Call> with = without;
    with.emplace_back(kPipeCallSendMessage, stControl, 1280, 0);
    EXPECT_EQ(calls_, with);
}

TEST_F(NoticeTest, ReloadBeforeThePoolClosesIncludesControl) {
    ReloadServicesAndCloseDB();
    const std::vector<Call> expected = {
        {kPipeCallPostMessage, stSMTP, 1280, 257},    {kPipeCallPostMessage, stPOP3, 1280, 257},
        {kPipeCallPostMessage, stIM, 1280, 257},      {kPipeCallPostMessage, stCalendar, 1280, 257},
        {kPipeCallPostMessage, stControl, 1280, 257},
    };
    EXPECT_EQ(calls_, expected);
}

// The update notice acts for the update account and an accepted source
// only, and once per file.
TEST_F(NoticeTest, ActiveUpdateNeedsAccountSourceAndSubject) {
    TMailServer& s = MailServer();
    s.C_AV_General_ActiveUpdate = 1;
    s.C_AV_General_ActiveAddress = "avupdate@example.org";
    s.AVUpdateNoticeCount = 5;
    SetActiveUpdateSources("updates@vendor.example;other@vendor.example");
    const std::string good = dir_.File("good.msg");
    testing::WriteRaw(
        good, "From: updates@vendor.example\r\nSubject: ANTIVIRUS Active Update now\r\n\r\nx\r\n");
    const std::string plain = dir_.File("plain.msg");
    testing::WriteRaw(plain, "Subject: Hello\r\n\r\nx\r\n");

    struct Case {
        std::string file, recipient, sender;
        bool acts;
    };
    const Case cases[] = {
        {good, "someone@example.org", "updates@vendor.example", false},    // other account
        {good, "avupdate@example.org", "mallory@evil.example", false},     // unknown source
        {good, "avupdate@example.org", "", false},                         // no source
        {plain, "avupdate@example.org", "updates@vendor.example", false},  // other subject
        {good, "<AVUpdate@example.org>", "Updates@Vendor.Example", true},  // acts
        {good, "avupdate@example.org", "updates@vendor.example", false},   // same file again
    };
    std::int32_t count = 5;
    for (const Case& c : cases) {
        calls_.clear();
        EXPECT_EQ(ProcessActiveUpdateMessage(c.file, c.recipient, c.sender), c.acts)
            << c.recipient << " " << c.sender;
        if (c.acts) {
            ++count;
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0], Call(kPipeCallPostMessage, stControl, 1280, 0));
        } else {
            EXPECT_TRUE(calls_.empty());
        }
        EXPECT_EQ(std::int32_t{s.AVUpdateNoticeCount}, count);
    }
    s.C_AV_General_ActiveUpdate = 0;
    ResetActiveUpdateState();
    EXPECT_FALSE(
        ProcessActiveUpdateMessage(good, "avupdate@example.org", "updates@vendor.example"));
}

TEST_F(NoticeTest, ActiveUpdateReportsAFailedReload) {
    TMailServer& s = MailServer();
    s.C_AV_General_ActiveUpdate = 1;
    s.C_AV_General_ActiveAddress = "avupdate@example.org";
    SetActiveUpdateSources("updates@vendor.example");
    const std::string good = dir_.File("good.msg");
    testing::WriteRaw(good, "Subject: Antivirus Active Update\r\n\r\n");
    answer_ = false;
    EXPECT_FALSE(
        ProcessActiveUpdateMessage(good, "avupdate@example.org", "updates@vendor.example"));
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NoticeTest, SMSQueryAndGatewayCall) {
    struct Case {
        std::string number, text, sender, user, expected;
    };
    const Case cases[] = {
        {"4420?user=x&maxmsgs=3", "Hi", "", "", "data=Hi&number=4420&sender=&maxmsgs=3&user=x"},
        {"4420", "a\r\nb  c", "John <j@x.org>", "",
         "data=a%20b%20c&number=4420&sender=j%40x.org&maxmsgs=1&"},
        {"4420", "t", "", "bob", "data=t&number=4420&sender=&authenticated=1&maxmsgs=1&user=bob"},
    };
    for (const Case& c : cases) {
        const std::string q = BuildSMSQuery(c.number, c.text, c.sender, c.user);
        // Parameters after the number may come in any order; compare their sets.
        auto params = [](const std::string& s) {
            std::vector<std::string> out;
            std::size_t start = 0;
            while (start < s.size()) {
                std::size_t end = s.find('&', start);
                if (end == std::string::npos) end = s.size();
                if (end > start) out.push_back(s.substr(start, end - start));
                start = end + 1;
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(params(q), params(c.expected)) << q;
        EXPECT_EQ(q.rfind("data=", 0), 0u);
    }
    std::string seenFunction, seenArg;
    ControlTextCallHook().Set([&](std::string&, std::string_view f, std::string_view a) {
        seenFunction = std::string(f);
        seenArg = std::string(a);
        return true;
    });
    EXPECT_FALSE(SendSMSViaHTTP("1", "", "", ""));
    EXPECT_TRUE(seenFunction.empty());
    EXPECT_TRUE(SendSMSViaHTTP("4420?maxmsgs=3", "Hi", "", ""));
    EXPECT_EQ(seenFunction, "SMSHTTP");
    EXPECT_NE(seenArg.find("maxmsgs=3"), std::string::npos);
    EXPECT_EQ(seenArg.find("maxmsgs=1"), std::string::npos);
}

// A loopback server of the product-news document.
TEST_F(NoticeTest, ProductNewsFromTheNewsDocument) {
    const std::string script =
        "import http.server, sys, threading\n"
        "body = b'<?xml version=\"1.0\"?><PRODUCTS><ITEM><NEWS url=\"https://x.example/n\" "
        "date=\"2024-01-05\">Version &amp; notes</NEWS></ITEM></PRODUCTS>'\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(200 if self.path == '/news.xml' else 404)\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "    def log_message(self, *a):\n"
        "        pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
        "print('PORT', s.server_address[1], flush=True)\n"
        "sys.stdin.read()\n";
    testing::WriteRaw(dir_.File("news.py"), script);
    testing::PeerProcess peer({"/usr/bin/python3", dir_.File("news.py")});
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line, 20000));
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    const TProductInformation saved = ProductInformation();
    TProductInformation info = saved;
    info.ProductsXmlUrl = "http://127.0.0.1:" + line.substr(5) + "/news.xml";
    SetProductInformation(info);
    std::string url, date, content;
    EXPECT_TRUE(FetchProductNews("NEWS", url, date, content));
    EXPECT_EQ(url, "https://x.example/n");
    EXPECT_EQ(date, "2024-01-05");
    EXPECT_EQ(content, "Version & notes");
    EXPECT_FALSE(FetchProductNews("OTHER", url, date, content));
    info.ProductsXmlUrl = "http://127.0.0.1:" + line.substr(5) + "/missing.xml";
    SetProductInformation(info);
    EXPECT_FALSE(FetchProductNews("NEWS", url, date, content));
    SetProductInformation(saved);
}

TEST(NoticeHelpers, ReplaceTemplateVariable) {
    std::string t = "<a x=\"%%N%%\">%%N%%</a>%%M%%";
    ReplaceTemplateVariable(t, "N", "a<b&\"c\">");
    EXPECT_EQ(t, "<a x=\"a&lt;b&amp;&quot;c&quot;&gt;\">a&lt;b&amp;&quot;c&quot;&gt;</a>%%M%%");
    std::string self = "%%N%%";
    ReplaceTemplateVariable(self, "N", "%%N%%");
    EXPECT_EQ(self, "%%N%%");
    std::string none = "plain & text";
    ReplaceTemplateVariable(none, "N", "x");
    EXPECT_EQ(none, "plain & text");
}

TEST(NoticeHelpers, CompareNumberCondition) {
    struct Case {
        const char* condition;
        std::int32_t value;
        bool expected;
    };
    const Case cases[] = {
        {"5", 6, true},
        {"5", 5, false},
        {">=5", 5, true},
        {">=5", 4, false},
        {"<5", 4, true},
        {"<5", 5, false},
        {"<=5", 5, true},
        {"=5", 5, true},
        {"==5", 6, false},
        {">x", 1, true},
        {"<0", 0, false},
        {"", 0, false},
        {">4294967295", -1, false},
        {"<=4294967295", -1, true},
        {" > 7 ", 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareNumberCondition(c.condition, c.value), c.expected)
            << c.condition << " " << c.value;
}

TEST(NoticeHelpers, CheckDomainFeatureAccess) {
    struct Case {
        std::uint8_t mode;
        bool enabled, a, b, c, d, expected;
    };
    const Case cases[] = {
        {0, true, false, false, false, false, true}, {0, false, false, false, false, false, false},
        {1, true, false, true, false, false, true},  {5, true, false, true, false, false, true},
        {3, true, false, true, false, false, false}, {0, true, false, true, false, false, false},
        {9, true, true, true, false, false, true},   {0, true, true, true, true, false, true},
        {0, true, true, true, false, false, false},  {5, true, true, true, true, false, false},
        {0, true, true, false, false, false, true},  {3, true, true, false, false, false, true},
        {5, true, true, false, false, false, false}, {5, true, true, false, false, true, true},
        {7, true, true, false, false, true, false},  {9, false, true, false, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckDomainFeatureAccess(c.mode, c.enabled, c.a, c.b, c.c, c.d), c.expected)
            << int(c.mode) << c.enabled << c.a << c.b << c.c << c.d;
}

TEST(NoticeHelpers, SmallOnes) {
    std::string s = "ab\r";
    EXPECT_TRUE(DropSingleTrailingChar(s, 1));
    EXPECT_EQ(s, "ab");
    EXPECT_FALSE(DropSingleTrailingChar(s, 2));
    EXPECT_EQ(s, "ab");
    for (int i = 0; i < 20; ++i) {
        const std::string name = MakeRemoteDataFileName("/f", "joe@x.org;other");
        ASSERT_EQ(name.rfind("/f/remote.joe@x.org.", 0), 0u) << name;
        const std::string hex = name.substr(20, name.size() - 24);
        EXPECT_EQ(name.substr(name.size() - 4), ".dat");
        EXPECT_EQ(hex.size() % 2, 0u) << name;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
        EXPECT_LT(std::stoul(hex, nullptr, 16), 65535u);
    }
}

TEST_F(NoticeTest, SystemStatsSumTheFolders) {
    TMailServer& s = MailServer();
    s.C_System_Storage_Dir_MailPath = dir_.Folder() + "mail/";
    s.DomainCount = 2;
    Put(dir_.File("mail/a.org/joe/1.imap"), "12345");
    Put(dir_.File("mail/a.org/joe/2.imap"), "123");
    Put(dir_.File("mail/b.org/ann/1.imap"), "1234567890");
    SysStatsAccountsHook().Set(
        [&](std::string_view domain, std::string_view account, TSysStatsAccounts& f) {
            f.AllAccounts = 2;
            f.DomainAccounts = domain == "a.org" ? 1 : 0;
            if (account == "joe@a.org") {
                f.AccountFound = true;
                f.AccountMailbox = dir_.Folder() + "mail/a.org/joe/";
                f.AccountDomain = "a.org";
            }
        });
    TSysStats st{};
    ASSERT_TRUE(GetSystemStats(st, "b.org", "joe@a.org"));
    SysStatsAccountsHook().Reset();
    EXPECT_EQ(decltype(st.DomainCount){st.DomainCount}, 2u);
    EXPECT_EQ(decltype(st.AccountCount){st.AccountCount}, 2u);
    EXPECT_EQ(decltype(st.MailBytes){st.MailBytes}, 18);
    EXPECT_EQ(decltype(st.MailBytesAgain){st.MailBytesAgain}, 18);
    EXPECT_EQ(decltype(st.MailFiles){st.MailFiles}, 3u);
    EXPECT_EQ(decltype(st.DomainBytes){st.DomainBytes}, 10);
    EXPECT_EQ(decltype(st.DomainFiles){st.DomainFiles}, 1u);
    EXPECT_EQ(decltype(st.AccountBytes){st.AccountBytes}, 8);
    EXPECT_EQ(decltype(st.AccountFiles){st.AccountFiles}, 2u);
    EXPECT_EQ(decltype(st.AccountDomainBytes){st.AccountDomainBytes}, 8);
    EXPECT_GT(std::int64_t{st.MailTotalBytes}, 0);
}

TEST_F(NoticeTest, DatabaseRoutinesOnlyWhenTheLayerIsLoaded) {
    int closed = 0;
    DatabaseRoutinesHook().Set([&] {
        TDatabaseRoutines r;
        r.CloseAllConnections = [&] { ++closed; };
        return r;
    });
    if (!DatabaseLayerLoaded()) {
        EXPECT_FALSE(CloseDatabaseConnections());
        EXPECT_EQ(closed, 0);
    }
    EXPECT_FALSE(UpgradeAccountDatabase(0, ""));
}

}  // namespace
}  // namespace corvane

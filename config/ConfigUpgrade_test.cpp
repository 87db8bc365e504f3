// The configuration upgrade on a throw-away installation, with test daemons
// standing in for the running services.
#include "config/ConfigUpgrade.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/APIConfiguration.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/WebSettings.h"
#include "mail/contentfilter/ContentFilterStorage.h"
#include "mail/rules/RuleConversion.h"
#include "store/AccountUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/ServiceDaemons.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;

// Writes Data as the whole file, its folders created.
void WriteFile(const std::string& name, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    testing::WriteRaw(name, data);
}

namespace fs = std::filesystem;
using testing::APITestInstallation;
using testing::FakeServices;

// The upgrade's error lines, each searched for Part.
class UpgradeLog {
  public:
    bool Has(const std::string& part) const {
        for (const std::string& line : tap_.With("Upgrade: "))
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    testing::ErrorLogTap tap_;
};

// A loopback HTTP listener that answers every request with "ok" and keeps
// the request lines.
class LoopbackWeb {
  public:
    LoopbackWeb() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackWeb() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[1024];
            for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request.substr(0, request.find("\r\n")));
            }
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(c, reply.data(), reply.size());
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

class ConfigUpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The IMAP-rules page is asked for on this installation's own
        // loopback listener.
        MailServer().Config.C_System_Services_BindIPAddress = "127.0.0.1";
        MailServer().Config.C_System_Services_Control_Port = web_.Port();
        SaveOldSettings();
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        AntiSpamSettingsHook().Set([this](TAntiSpamSettings& s, bool save) {
            if (save)
                spam_ = s;
            else
                s = spam_;
            return true;
        });
    }
    void TearDown() override {
        AntiSpamSettingsHook().Reset();
        RuleLinesToContentXMLHook().Reset();
    }
    // The settings saved as the version installed before would have
    // written them: older than every step.
    void SaveOldSettings() const {
        ASSERT_TRUE(SaveSettings(false, false, "test"));
        testing::StampSettingsVersion(inst_.SettingsFile(), kOldProgram);
    }
    // No upgrade has run yet: no record, the settings of the old version.
    void ForgetRecord() const {
        fs::remove(inst_.Config("upgrade.dat"));
        testing::StampSettingsVersion(inst_.SettingsFile(), kOldProgram);
    }
    static constexpr std::string_view kOldProgram = "7.0.0 Linux";
    static std::vector<std::string> Sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    static std::vector<std::string> Expect(const std::string& prefix, std::vector<int> numbers) {
        std::vector<std::string> out;
        for (int n : numbers) out.push_back(prefix + std::to_string(n));
        return Sorted(out);
    }

    LoopbackWeb web_;
    APITestInstallation inst_;
    TAntiSpamSettings spam_;
};

TEST_F(ConfigUpgradeTest, StepsNewerThanTheOldVersionReachTheirServices) {
    FakeServices services(inst_.Root());
    for (TServiceType t : {stSMTP, stPOP3, stCalendar, stControl, stIM}) services.Start(t);

    struct Case {
        const char* oldVersion;
        std::vector<std::string> smtp, pop3, cal;
    };
    const std::string smtp4 = "smtp 1280 4 ";
    const std::string cal = "cal 1280 3845 ";
    const Case cases[] = {
        // The step of the old version itself is done; every later one runs.
        {"8.5.7-5",
         Expect(smtp4, {27, 42, 46}),
         {"pop3 1280 2 0"},
         Expect(cal, {23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 35,
                      36, 37, 38, 39, 40, 41, 43, 44, 45, 47, 48})},
        // A dated old version is older than the undated final step.
        {"10.0.0 (2009-05-20)", Expect(smtp4, {46}), {}, Expect(cal, {47, 48})},
        {"10.0.0", {}, {}, {}},
        {"9.3",
         Expect(smtp4, {42, 46}),
         {"pop3 1280 2 0"},
         Expect(cal, {31, 32, 33, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 47, 48})},
        {"7.4.6",
         {"smtp 1280 4 3", "smtp 1280 4 4", "smtp 1280 2 9", "smtp 1280 2 10", "smtp 1280 4 11",
          "smtp 1280 4 15", "smtp 1280 4 16", "smtp 1280 4 18", "smtp 1280 2 21", "smtp 1280 2 22",
          "smtp 1280 4 27", "smtp 1280 4 42", "smtp 1280 4 46"},
         {"pop3 1280 2 0"},
         Expect(cal, {5,  6,  8,  12, 13, 14, 19, 20, 23, 24, 25, 26, 28, 29, 30,
                      31, 32, 33, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 47, 48})},
    };
    for (const Case& c : cases) {
        ForgetRecord();
        for (TServiceType t : {stSMTP, stPOP3, stCalendar, stControl, stIM})
            services.ForgetNoted(t);
        EXPECT_TRUE(ProcessUpgradeTasks(c.oldVersion, inst_.Root())) << c.oldVersion;
        services.WaitForNoted(stSMTP, c.smtp.size() + 1);
        services.WaitForNoted(stPOP3, c.pop3.size() + 1);
        services.WaitForNoted(stCalendar, c.cal.size() + 1);
        services.WaitForNoted(stControl, 1);
        services.WaitForNoted(stIM, 1);
        // Every service heard the reload notice once. The notices are posted
        // without waiting and the daemon handles them in parallel, so the
        // order in which it notes them is not the order they were sent.
        for (TServiceType t : {stSMTP, stPOP3, stCalendar, stControl, stIM}) {
            const std::vector<std::string> noted = services.Noted(t);
            const std::string reload = GetServiceShortName(t) + " 1280 257 0";
            EXPECT_EQ(std::count(noted.begin(), noted.end(), reload), 1) << c.oldVersion;
        }
        EXPECT_EQ(services.NotedTasks(stSMTP), Sorted(c.smtp)) << c.oldVersion;
        EXPECT_EQ(services.NotedTasks(stPOP3), c.pop3) << c.oldVersion;
        EXPECT_EQ(services.NotedTasks(stCalendar), c.cal) << c.oldVersion;
        EXPECT_EQ(ReadUpgradeRecord(), std::string(c.oldVersion) == "10.0.0" ? "" : "10.0.0")
            << c.oldVersion;
    }

    // The runs from 8.5.7-5 and from 7.4.6 asked for the IMAP-rules page of
    // the small installation.
    const std::string page = "GET /admin/tools/convert_imap_rules.html HTTP/1.1";
    EXPECT_EQ(web_.Requests(), (std::vector<std::string>{page, page}));
    // Older than every step: the first tasks too, the groupware's in front.
    ForgetRecord();
    services.ForgetNoted(stSMTP);
    services.ForgetNoted(stCalendar);
    EXPECT_TRUE(ProcessUpgradeTasks("7.1.2", inst_.Root()));
    services.WaitForNoted(stSMTP, 4);
    services.WaitForNoted(stCalendar, 2);
    const std::vector<std::string> smtpTasks = services.NotedTasks(stSMTP);
    const std::vector<std::string> calTasks = services.NotedTasks(stCalendar);
    EXPECT_NE(std::find(smtpTasks.begin(), smtpTasks.end(), "smtp 1280 2 0"), smtpTasks.end());
    EXPECT_NE(std::find(calTasks.begin(), calTasks.end(), "cal 1280 3841 0"), calTasks.end());
}

TEST_F(ConfigUpgradeTest, LocalStepsChangeTheStoredSettingsOnce) {
    FakeServices services(inst_.Root());
    TMailServer& s = MailServer();
    s.Config.C_Mail_SMTP_Delivery_UndelivAfter = 4;
    s.Config.C_Mail_SMTP_Delivery_UndelivWarning = 2;
    s.C_Mail_Security_Tarpit_Msg_Value = 3;
    s.Config.BindToAddresses = 0;
    s.Config.C_System_Adv_Protocols_DNSTimeout = 9;
    s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
    SaveOldSettings();
    // The in-memory record differs from the file: the steps work on the
    // stored settings.
    s.Config.C_Mail_SMTP_Delivery_UndelivAfter = 77;
    spam_.SpamChallengeURL = "https://mail.example.test/challenge/x/challenge";

    UpgradeLog log;
    // No service runs: the tasks are reported, the local steps still done.
    EXPECT_FALSE(ProcessUpgradeTasks("8.3.15", inst_.Root()));
    EXPECT_TRUE(log.Has("task 16 (1280, 4) not delivered: the SMTP service does not run"));
    EXPECT_TRUE(log.Has("task 48 (1280, 3845) not delivered: the GroupWare service does not run"));
    EXPECT_TRUE(log.Has("task 0 (1280, 2) not delivered: the POP3&IMAP service does not run"));
    EXPECT_TRUE(log.Has("the step of version 8.3.17 is not recorded as done"));
    // The local steps are recorded; the steps of the undelivered tasks are
    // left for the next run.
    EXPECT_EQ(ReadUpgradeRecord(), "8.3.16");
    const std::vector<std::string> done = ReadUpgradeStepsDone();
    for (const char* local :
         {"8.5.3", "8.5.7-5", "8.5.7-6", "8.6.9", "8.9.0-1", "8.9.8-3", "10.0.0 (2009-05-20)"})
        EXPECT_NE(std::find(done.begin(), done.end(), local), done.end()) << local;
    for (const char* task : {"8.3.17", "8.5.6-1", "10.0.0 (2008-11-13)", "10.0.0"})
        EXPECT_EQ(std::find(done.begin(), done.end(), task), done.end()) << task;

    const auto check = [&](const char* when) {
        ASSERT_TRUE(LoadSettings(true)) << when;
        EXPECT_EQ(+s.Config.C_Mail_SMTP_Delivery_UndelivAfter, 5760) << when;
        EXPECT_EQ(+s.Config.C_Mail_SMTP_Delivery_UndelivWarning, 120) << when;
        EXPECT_EQ(+s.C_Mail_Security_Tarpit_Msg_Value, 3072) << when;
        EXPECT_EQ(s.Config.C_System_Services_BindIPAddress.str(), "") << when;
        EXPECT_EQ(+s.Config.C_System_Adv_Protocols_DNSTimeout, 3) << when;
        EXPECT_EQ(+s.C_System_Adv_Protocols_DNSRetry, 1) << when;
        EXPECT_EQ(+s.C_AV_Avast, 1) << when;
        EXPECT_EQ(+s.C_AV_AVG, 0) << when;
        EXPECT_EQ(+s.C_SMSService_ProcessingMode, 3) << when;
        EXPECT_EQ(+s.C_FTPService_ProcessingMode, 3) << when;
        EXPECT_EQ(+s.C_Accounts_Global_Accounts_DirectoryCacheDisable, 2) << when;
        EXPECT_EQ(spam_.SpamChallengeURL, "https://mail.example.test/reports/x/reports") << when;
    };
    check("first run");
    // A second run with the same old version does the local steps no more
    // (although the first run saved the settings as this version); it
    // tries the undelivered tasks again.
    EXPECT_FALSE(ProcessUpgradeTasks("8.3.15", inst_.Root()));
    check("second run");
    // A newer old version than the record decides on its own.
    EXPECT_TRUE(ProcessUpgradeTasks("10.0.0", inst_.Root()));
    check("third run");
}

TEST_F(ConfigUpgradeTest, SettingsThatCannotBeLoadedStopTheRun) {
    fs::remove(inst_.SettingsFile());
    UpgradeLog log;
    EXPECT_FALSE(ProcessUpgradeTasks("8.5.6-1", inst_.Root()));
    EXPECT_TRUE(log.Has("stopped at the step of version 8.5.7-5"));
    EXPECT_FALSE(log.Has("task 22")) << "8.5.6-1 itself is done";
    EXPECT_FALSE(fs::exists(inst_.SettingsFile()));
    EXPECT_EQ(ReadUpgradeRecord(), "8.5.6-1") << "no step was carried out";
    EXPECT_EQ(ReadUpgradeStepsDone(), std::vector<std::string>{});

    // Stopped after steps were done, the record keeps those done: the
    // folder moves, not the steps of the tasks no service received.
    fs::remove(inst_.Config("upgrade.dat"));
    EXPECT_FALSE(ProcessUpgradeTasks("8.5.2", inst_.Root()));
    EXPECT_EQ(ReadUpgradeRecord(), "8.5.2");
    EXPECT_EQ(ReadUpgradeStepsDone(), std::vector<std::string>{"8.5.3"});
}

// A word that is no version runs nothing; a new installation, whose
// settings this version wrote, is not rescaled by an upgrade "from" an old
// version, with or without the record of earlier runs.
TEST_F(ConfigUpgradeTest, OnlyVersionsOlderThanTheStoredSettingsRunSteps) {
    FakeServices services(inst_.Root());
    services.Start(stSMTP);
    struct Case {
        const char* word;
        bool version;
    };
    const Case words[] = {
        {"banana", false},  {"", false},        {"8.0.3", true},
        {"9.3", true},      {"8.5.7-5", true},  {"10.0.0 (2009-05-20)", true},
        {"8", true},        {"8.0.3.1", false}, {"8..3", false},
        {"8.0.3-", false},  {"8.0.3 ", false},  {"8.0.3 a b", false},
        {"8.100.0", false}, {"-1", false},      {"8.0.3\n", false},
    };
    for (const Case& c : words) EXPECT_EQ(IsUpgradeVersion(c.word), c.version) << c.word;

    UpgradeLog log;
    EXPECT_FALSE(ProcessUpgradeTasks("banana", inst_.Root()));
    EXPECT_TRUE(log.Has("\"banana\" is not a version; no step was run"));
    EXPECT_EQ(services.Noted(stSMTP), std::vector<std::string>{}) << "not even the reload notice";
    EXPECT_FALSE(fs::exists(inst_.Config("upgrade.dat")));

    // The settings of a new installation, written by this version.
    MailServer().Config.C_Mail_SMTP_Delivery_UndelivAfter = 2880;
    MailServer().C_Mail_Security_Tarpit_Msg_Value = 5;
    ASSERT_TRUE(SaveSettings(false, false, "test"));
    for (int run = 0; run < 2; ++run) {
        fs::remove(inst_.Config("upgrade.dat"));
        EXPECT_TRUE(ProcessUpgradeTasks("8.0.3", inst_.Root())) << run;
        ASSERT_TRUE(LoadSettings(true));
        EXPECT_EQ(+MailServer().Config.C_Mail_SMTP_Delivery_UndelivAfter, 2880) << run;
        EXPECT_EQ(+MailServer().C_Mail_Security_Tarpit_Msg_Value, 5) << run;
    }
    EXPECT_TRUE(
        log.Has("the settings were written by version 10.0.0: no step newer than 8.0.3 "
                "was due"));
    services.WaitForNoted(stSMTP, 2);
    EXPECT_EQ(services.NotedTasks(stSMTP), std::vector<std::string>{});
}

// A step whose task no service received is run again by the next upgrade;
// the steps done are not.
TEST_F(ConfigUpgradeTest, AStepWhoseTaskWasNotDeliveredRunsAgain) {
    FakeServices services(inst_.Root());
    services.Start(stCalendar);
    // 8.9.5-3 asks the SMTP service and 10.0.0 (2009-04-23) the POP3
    // service, neither of which runs; the groupware service gets its tasks.
    // The daemon notes the tasks in any order: every one of them (and the
    // reload notice) must be in before the second run, or a late one would
    // count as a task of that run.
    EXPECT_FALSE(ProcessUpgradeTasks("8.9.5-2", inst_.Root()));
    const std::vector<std::string> calendarTasks = Expect(
        "cal 1280 3845 ", {28, 29, 30, 31, 32, 33, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 47, 48});
    services.WaitForNoted(stCalendar, calendarTasks.size() + 1);
    EXPECT_EQ(services.NotedTasks(stCalendar), calendarTasks);
    // Done up to the last step before the old version; 8.9.5-3 is open.
    EXPECT_EQ(ReadUpgradeRecord(), "8.9.3-8");

    services.Start(stSMTP);
    services.Start(stPOP3);
    services.ForgetNoted(stCalendar);
    EXPECT_TRUE(ProcessUpgradeTasks("8.9.5-2", inst_.Root()));
    services.WaitForNoted(stSMTP, 4);
    EXPECT_EQ(services.NotedTasks(stSMTP),
              Sorted({"smtp 1280 4 27", "smtp 1280 4 42", "smtp 1280 4 46"}));
    // The groupware tasks were delivered the first time: only the reload.
    services.WaitForNoted(stCalendar, 1);
    EXPECT_EQ(services.NotedTasks(stCalendar), std::vector<std::string>{});
    EXPECT_EQ(ReadUpgradeRecord(), "10.0.0");
    EXPECT_EQ(ReadUpgradeStepsDone(), std::vector<std::string>{});
}

TEST_F(ConfigUpgradeTest, FoldersMoveAsideButNeverOverExistingOnes) {
    WriteFile(inst_.Config("certs/server.pem"), "cert");
    WriteFile(inst_.Config("_certs/old.pem"), "old");
    WriteFile(inst_.Config("remotewatchdog/list.dat"), "watch");
    WriteFile(inst_.Mail("forward/q1.tmp"), "queued");
    UpgradeLog log;
    ProcessUpgradeTasks("8.5.2-9", inst_.Root());
    EXPECT_EQ(ReadRaw(inst_.Config("_remotewatchdog/list.dat")), "watch");
    EXPECT_FALSE(fs::exists(inst_.Config("remotewatchdog")));
    EXPECT_EQ(ReadRaw(inst_.Mail("_outgoing/q1.tmp")), "queued");
    EXPECT_FALSE(fs::exists(inst_.Mail("forward")));
    // The existing target keeps its files and the source stays.
    EXPECT_EQ(ReadRaw(inst_.Config("certs/server.pem")), "cert");
    EXPECT_EQ(ReadRaw(inst_.Config("_certs/old.pem")), "old");
    EXPECT_FALSE(fs::exists(inst_.Config("_certs/server.pem")));
    EXPECT_TRUE(log.Has(inst_.Config("certs") + " not moved: " + inst_.Config("_certs/") +
                        " exists already"));
}

TEST_F(ConfigUpgradeTest, RuleFilesBecomeContentFilterXML) {
    const std::string xmlFile = inst_.Config("smsrules.dat");
    const std::string rulesFile = inst_.Config("smsout.dat");
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<filters/>";
    WriteFile(xmlFile, xml);
    WriteFile(rulesFile, "1 rule line\r\n");
    UpgradeLog log;

    // Without the rules code the rule lines stay as they are.
    EXPECT_FALSE(ConvertRuleFileToXML(rulesFile));
    EXPECT_EQ(ReadRaw(rulesFile), "1 rule line\r\n");
    EXPECT_TRUE(log.Has(rulesFile + " not converted"));

    std::vector<std::string> seen;
    RuleLinesToContentXMLHook().Set([&](std::string_view lines, bool accountFile) {
        seen.push_back(std::string(lines) + (accountFile ? "|account" : "|server"));
        return lines == "empty\r\n" ? std::string() : "<converted/>";
    });
    EXPECT_TRUE(ConvertRuleFileToXML(xmlFile));
    EXPECT_EQ(ReadRaw(xmlFile), xml) << "already XML";
    EXPECT_TRUE(ConvertRuleFileToXML(rulesFile));
    EXPECT_EQ(ReadRaw(rulesFile), "<converted/>");
    EXPECT_TRUE(ConvertRuleFileToXML(inst_.Config("missing.dat")));
    EXPECT_FALSE(fs::exists(inst_.Config("missing.dat")));
    // Rules that give no XML are kept.
    WriteFile(rulesFile, "empty\r\n");
    EXPECT_FALSE(ConvertRuleFileToXML(rulesFile));
    EXPECT_EQ(ReadRaw(rulesFile), "empty\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"1 rule line\r\n|server", "empty\r\n|server"}));
}

TEST_F(ConfigUpgradeTest, IMGatewaysMoveToTheMultiProtocolModule) {
    WriteFile(inst_.Config("imservices.dat"),
              "# gateways\r\n[icq.example.test]\r\nname=ICQ\r\nmodule=modules\\ICQ.DLL\r\n"
              "params=old\r\nns=jabber:iq:gateway\r\nns=jabber:iq:register\r\n\r\n"
              "[conference.example.test]\r\ntype=public\r\n\r\n"
              "[gw@Aim.Example.Test]\r\nmodule=aol.dll\r\n");
    WriteFile(inst_.Config("imicq.dat"), "  john:secret:x\r\n\r\nnocolon\r\n");
    WriteFile(inst_.Config("impurple.dat"), "old:line");
    EXPECT_TRUE(ConvertIMGatewaysToPurple());
    // The account file of AOL is missing: nothing is added for it.
    EXPECT_EQ(ReadRaw(inst_.Config("impurple.dat")),
              "old:line\r\njohn:icq.example.test:secret:x\r\nnocolon\r\n");
    const TServiceNodes nodes = ParseIMServices(ReadRaw(inst_.Config("imservices.dat")));
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].Module, "modules/libpurple.so");
    EXPECT_EQ(nodes[0].Params, "protocol=prpl-icq");
    EXPECT_EQ(nodes[0].Name, "ICQ");
    EXPECT_EQ(nodes[0].NamespaceText, "jabber:iq:gateway;jabber:iq:register");
    EXPECT_EQ(nodes[1].Module, "");
    EXPECT_EQ(nodes[1].Type, "public");
    EXPECT_EQ(nodes[2].SectionName(), "gw@aim.example.test");
    EXPECT_EQ(nodes[2].Params, "protocol=prpl-aim");

    // Converted once: a second run changes nothing.
    const std::string services = ReadRaw(inst_.Config("imservices.dat"));
    EXPECT_TRUE(ConvertIMGatewaysToPurple());
    EXPECT_EQ(ReadRaw(inst_.Config("imservices.dat")), services);
    EXPECT_EQ(ReadRaw(inst_.Config("impurple.dat")),
              "old:line\r\njohn:icq.example.test:secret:x\r\nnocolon\r\n");

    // Accounts that cannot be moved keep their gateway's module.
    const std::string list = "[msn.example.test]\r\nmodule=msn.dll\r\n";
    WriteFile(inst_.Config("imservices.dat"), list);
    WriteFile(inst_.Config("immsn.dat"), "ann:pw\r\n");
    fs::remove(inst_.Config("impurple.dat"));
    fs::create_directories(inst_.Config("impurple.dat"));
    UpgradeLog log;
    EXPECT_FALSE(ConvertIMGatewaysToPurple());
    EXPECT_EQ(ReadRaw(inst_.Config("imservices.dat")), list);
    EXPECT_TRUE(log.Has("msn.example.test keeps its module"));
}

TEST_F(ConfigUpgradeTest, SharedFolderAccessEntriesMoveToThePublishedFolder) {
    inst_.AddDomains({"example.test"});
    TUserSetting john;
    john.Aliases = "john";
    john.Variant.User.MailboxPath = inst_.Mail("example.test/john/");
    std::int32_t recordNo = -1;
    ASSERT_TRUE(WriteAccountRecord("example.test", john, recordNo));
    WriteFile(inst_.Config("sharedimap.dat"),
              "john@example.test/Projects/;Team;*;0\r\n"
              "ghost@example.test;Team;;0\r\n"
              "john@example.test;Public;example.test;1\r\n");
    const std::string acl = inst_.Mail("example.test/john/acl.dat");
    WriteFile(acl,
              "anyone,Team=lr,team/Sub=lrs,Teamwork=l,Public=lr\r\n"
              "Mary <mary@example.test>;Team=lrswi;Projects=l;inbox=r\r\n");
    EXPECT_TRUE(UpgradeSharedFolderACLs());
    EXPECT_EQ(ReadRaw(acl),
              "anyone,Projects=lr,Projects/Sub=lrs,Teamwork=l,inbox=lr\r\n"
              "Mary <mary@example.test>,Projects=lrswi,inbox=r\r\n");
    // Moved once: nothing is left to move.
    const std::string after = ReadRaw(acl);
    EXPECT_TRUE(UpgradeSharedFolderACLs());
    EXPECT_EQ(ReadRaw(acl), after);
}

TEST_F(ConfigUpgradeTest, TheWebmailUpgradeScriptRunsThroughThePHPRunner) {
    UpgradeLog log;
    RunWebmailUpgradeScript(inst_.Root());
    EXPECT_TRUE(log.Has("no webmail upgrade script " + inst_.Root() +
                        "html/webmail/server/upgrade.php to run"));

    const std::string runner = inst_.Root() + "scripts/php.sh";
    WriteFile(runner, "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/../php.ran\"\nexit 3\n");
    fs::permissions(runner, fs::perms::owner_all);
    WriteFile(inst_.Root() + "html/webmail/server/upgrade.php", "<?php ?>");
    RunWebmailUpgradeScript(inst_.Root());
    EXPECT_EQ(ReadRaw(inst_.Root() + "php.ran"),
              inst_.Root() + "html/webmail/server/upgrade.php\n");
    EXPECT_TRUE(log.Has("the webmail upgrade script " + inst_.Root() +
                        "html/webmail/server/upgrade.php failed"));
}

TEST(ConfigUpgradeWebHost, StepsAddWhatIsMissing) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TWebSettings& web = WebSettings();
    const TWebSettings saved = web;
    web = TWebSettings();
    bool changed = false;
    UpgradeWebHostSettings(1, changed);
    EXPECT_FALSE(changed) << "no site";

    web.Sites.resize(1);
    TWebHost& site = web.Sites[0];
    site.EXTENSIONS.push_back({".php", "/usr/bin/php-cgi", "", apCGI});
    site.EXTENSIONS.push_back({".pl", "var/perlsocket", "[perl]", apFastCGI});
    site.REDIRECT.push_back({"^/old$", "/new", false});

    // A site that maps ".php" already keeps its handler.
    UpgradeWebHostSettings(1, changed);
    EXPECT_FALSE(changed);
    ASSERT_EQ(site.EXTENSIONS.size(), 2u);
    EXPECT_EQ(site.EXTENSIONS[0].MODULE, "/usr/bin/php-cgi");

    // The order of the web server; only step 7 changes something on the
    // second round.
    const int order[] = {0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10};
    for (int round = 0; round < 2; ++round) {
        for (int step : order) {
            changed = false;
            UpgradeWebHostSettings(step, changed);
            EXPECT_EQ(changed, (round == 0 && step != 1) || step == 7) << round << " step " << step;
        }
    }
    ASSERT_GE(site.REDIRECT.size(), 4u);
    EXPECT_EQ(site.REDIRECT[0].WHAT, "^/$");
    EXPECT_EQ(site.REDIRECT[0].TO, "- [C]");
    EXPECT_TRUE(site.REDIRECT[0].REGEX);
    EXPECT_EQ(site.REDIRECT[1].WHAT, "^(OPTIONS)|(PROPFIND)|(REPORT)");
    EXPECT_EQ(site.REDIRECT[1].TO, "/webdav/ [R,V=THE_REQUEST,C,L]");
    EXPECT_EQ(site.REDIRECT[2].WHAT, "^/old$");
    EXPECT_EQ(site.REDIRECT.size(), 4u);
    // Step 7 moved the title of the FastCGI extension handler.
    EXPECT_EQ(site.EXTENSIONS[1].MODULE, "var/perlsocket;[perl]");
    EXPECT_EQ(site.EXTENSIONS[1].TITLE, "");
    ASSERT_EQ(web.ModuleTimeouts.size(), 1u);
    EXPECT_EQ(web.ModuleTimeouts[0].TITLE, "[activesync]");
    EXPECT_EQ(web.ModuleTimeouts[0].TIMEOUT, 1800000);
    std::vector<std::string> specials;
    for (const TWebSpecial& s : site.SPECIAL) specials.push_back(s.TITLE + "|" + s.MODULE);
    EXPECT_EQ(specials, (std::vector<std::string>{"webdav/|[webdav]",
                                                  "Microsoft-Server-ActiveSync|[activesync]",
                                                  "autodiscover/|[autodiscover]", "wcs/|[wcs]"}));
    ASSERT_EQ(site.DIRECTORIES.size(), 2u);
    EXPECT_EQ(site.DIRECTORIES[0].ALIAS, "/install/download/");
    EXPECT_EQ(site.DIRECTORIES[1].ALIAS, "/install/doc/");
    ASSERT_EQ(site.ERRORS.size(), 1u);
    EXPECT_EQ(site.ERRORS[0].TYPE, wesURL);

    // A site with a document root of its own is left alone.
    site.PATH = "/srv/www/";
    site.REDIRECT.clear();
    changed = false;
    UpgradeWebHostSettings(10, changed);
    UpgradeWebHostSettings(7, changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(site.REDIRECT.empty());
    web = saved;
}

// With the rules code in place the upgrade writes content-filter XML into
// the rule-line files, once: a converted file starts with the declaration
// and is left alone by the next run.
TEST_F(ConfigUpgradeTest, RuleFilesConvertWithTheRulesCode) {
    RuleLinesToContentXMLHook().Set([](std::string_view lines, bool accountFile) {
        return RuleLinesToContentXML(lines, accountFile);
    });
    const std::string file = inst_.Config("smsrules.dat");
    WriteFile(file, "1\r\nfriend@example.com\r\n0(T=Spam):S~casino\r\n");
    ASSERT_TRUE(ConvertRuleFileToXML(file));
    const std::string xml = ReadRaw(file);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CONTENTFILTER>", 0), 0u)
        << xml;
    TContentFilters filters;
    ASSERT_TRUE(ParseContentFiltersXML(xml, filters));
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[1].Actions.Accept);  // the section's action
    EXPECT_EQ(filters[2].Title, "Spam");
    ASSERT_TRUE(ConvertRuleFileToXML(file));
    EXPECT_EQ(ReadRaw(file), xml);
}

}  // namespace
}  // namespace corvane

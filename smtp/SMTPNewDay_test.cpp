// The SMTP service's daily maintenance. An installation of 1,000 accounts
// made by mailadm (in files, and converted to SQLite account storage) gets
// a few accounts and domains with the options of the daily work and
// message files of set ages; the day's work then runs in child processes
// under faketime on four days in a row. The parent checks, with mailadm and
// the files, which accounts were disabled or deleted, which mail was
// forwarded (parsed by python3's email) or deleted by age, which notices
// and warnings went out, and the SMTP log lines of every deletion.
#include "smtp/SMTPNewDay.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigHooks.h"
#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "platform/os/OSLayer.h"
#include "smtp/SMTPHooks.h"
#include "smtp/SMTPService.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/AccountRecord.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;
using testing::WriteRaw;

constexpr int kUsers = 1000;
constexpr std::int64_t kDay = 86400;

// ---------------------------------------------------------------------------
// The rules on their own

TEST(SMTPNewDayRules, IsMessageOlderCountsWholeDaysAndNeverSelectsWithoutDays) {
    const TDateTime today = 46000.75;  // evening: only the day counts
    struct Case {
        TDateTime file;
        std::int32_t days;
        bool atLeast;
        bool older;
    } cases[] = {
        {46000.0 - 7 + 0.9, 7, false, true},  // seven days ago, late in the day
        {46000.0 - 8, 7, false, false},       // eight days: already forwarded yesterday
        {46000.0 - 6, 7, false, false},      {46000.0 - 30, 30, true, true},
        {46000.0 - 31.5, 30, true, true},    {46000.0 - 29, 30, true, false},
        {46000.0 + 0.1, 0, true, false},  // 0 days must not select today's mail
        {46000.0 - 400, 0, true, false},     {46000.0 - 3, -2, true, false},
        {46000.0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.days));
        EXPECT_EQ(IsMessageOlder(c.file, c.days, c.atLeast, today), c.older);
    }
}

TEST(SMTPNewDayRules, AnExpiredAccountsMailboxIsDeletedOnlyInsideItsDomain) {
    TMailServer saved = MailServer();
    MailServer().C_System_Storage_Dir_MailPath = "/srv/mail/";
    struct Case {
        const char* path;
        bool allowed;
        const char* folder;
    } cases[] = {
        {"one.test/ann/", true, "/srv/mail/one.test/ann/"},
        {"  one.test/ann  ", true, "/srv/mail/one.test/ann/"},
        {"one.test/a/b/", true, "/srv/mail/one.test/a/b/"},
        {"ann", true, ""},  // no folder of its own: nothing to delete
        {"", true, ""},
        {"one.test/", true, ""},
        {"one.test/../two.test/bob/", false, ""},
        {"one.test/ann/../../../etc/", false, ""},
        {"one.test\\..\\x\\", false, ""},
        {"/srv/mail/one.test/ann/", false, ""},  // absolute
        {"/etc/", false, ""},
        {"c:/mail/one.test/ann/", false, ""},
        {"two.test/bob/", false, ""},  // another domain's mailbox
        {"one.testx/bob/", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder = "unset";
        EXPECT_EQ(ExpiredMailboxFolder(c.path, "one.test", folder), c.allowed);
        EXPECT_EQ(folder, c.folder);
    }
    MailServer() = saved;
}

// The users and lists the walk reads in SQL storage.
TEST(SMTPNewDayRules, TheWalkFilterTakesUsersWithItsOptionsAndMailingLists) {
    struct Case {
        const char* name;
        TAliasAttribute kind;
        void (*set)(TUserAccount&);
        bool passes;
    } cases[] = {
        {"plain user", aaUser, [](TUserAccount&) {}, false},
        {"delete older", aaUser, [](TUserAccount& u) { u.DeleteOlder = 1; }, true},
        {"forward older", aaUser, [](TUserAccount& u) { u.ForwardOlder = 1; }, true},
        {"delete expired", aaUser, [](TUserAccount& u) { u.DeleteWhenExpired = 1; }, true},
        {"expiry date", aaUser, [](TUserAccount& u) { u.ExpiryOn = 1; }, true},
        {"notice only", aaUser, [](TUserAccount& u) { u.ExpiryNotice = 1; }, false},
        {"mailing list", aaMailingList, [](TUserAccount&) {}, true},
        {"list server", aaListServer, [](TUserAccount&) {}, false},
        {"executable", aaExecutable, [](TUserAccount& u) { u.DeleteOlder = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUserSetting setting;
        setting.Kind = c.kind;
        if (c.kind == aaUser) c.set(setting.Variant.User);
        EXPECT_EQ(PassesDailyWalkFilter(setting), c.passes);
    }
}

// One maintenance thread at a time: a second start while the first waits
// for the standard lock is refused, and the end of the thread (whatever its
// work did) lets the next one start.
TEST(SMTPNewDayThread, OnlyOneMaintenanceThreadRunsAtATime) {
    testing::TempDir dir;
    fs::create_directories(dir.File("config"));
    const TServerPaths savedPaths = GetServerPaths();
    TServerPaths paths;
    paths.InstallFolder = dir.Folder();
    paths.ConfigFolder = dir.Folder() + "config/";
    SetServerPaths(paths);
    CreateGlobalLocks(true);
    std::atomic<int> trainings{0};
    SMTPServiceSeams().ProcessSpamTrainingFolders.Set([&](bool force) {
        EXPECT_FALSE(force);
        ++trainings;
        throw std::runtime_error("training failed");
    });
    {
        TGlobalLockGuard standard(tlStandard);
        ASSERT_TRUE(StartSMTPNewDayThread());
        EXPECT_TRUE(SMTPNewDayThreadRunning());
        EXPECT_FALSE(StartSMTPNewDayThread());
        EXPECT_EQ(trainings.load(), 0);  // still waiting for the lock
    }
    ASSERT_TRUE(testing::Eventually([] { return !SMTPNewDayThreadRunning(); }, 60000));
    EXPECT_EQ(trainings.load(), 1);
    ASSERT_TRUE(StartSMTPNewDayThread());
    ASSERT_TRUE(testing::Eventually([] { return !SMTPNewDayThreadRunning(); }, 60000));
    EXPECT_EQ(trainings.load(), 2);
    SMTPServiceSeams().ProcessSpamTrainingFolders.Reset();
    ReapFinishedThreads();
    SetServerPaths(savedPaths);
}

// ---------------------------------------------------------------------------
// The installation

// Runs the day's work on the installation CORVANE_NEWDAY_CHILD names, as the
// service does, and prints the counts and the SMTP log lines for the parent
// test.
TEST(SMTPNewDayChild, RunOneDay) {
    const char* folder = std::getenv("CORVANE_NEWDAY_CHILD");
    if (!folder) GTEST_SKIP() << "run by another test";
    InitOSLayer();
    CreateGlobalLocks(true);
    InstallConfigHooks();
    InstallSMTPHooks();
    SetInstallFolder(folder);
    InitServerPaths();
    ASSERT_TRUE(LoadSettings(true, false, true));
    MailServer().C_Mail_SMTP_Other_Dedupe = 0;
    MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
    MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
    testing::SMTPLogTap log;
    TSMTPNewDayWork work;
    work.StartTime = Now();
    work.RunDailyWork();
    const TNewDayCounts& c = work.Counts;
    const std::map<std::string, std::int32_t> counts = {
        {"visited", c.AccountsVisited},
        {"forwarded", c.MessagesForwarded},
        {"mailDeleted", c.MessagesDeleted},
        {"accountNotices", c.AccountNotices},
        {"passwordNotices", c.PasswordNotices},
        {"disabled", c.AccountsDisabled},
        {"deleted", c.AccountsDeleted},
        {"refused", c.DeletesRefused},
        {"digests", c.DigestLists},
        {"quotaWarnings", c.QuotaWarnings},
        {"domainNotices", c.DomainNotices},
        {"domainsDeleted", c.DomainsDeleted},
        {"settingsSaved", c.SettingsSaved},
    };
    for (const auto& [name, value] : counts) std::printf("COUNT %s %d\n", name.c_str(), value);
    for (const std::string& line : log.Lines()) std::printf("LOG %s\n", line.c_str());
}

// Prints, sorted, one line per message file of a folder: its subject, a
// bar and its text lines joined with " / ".
const char* kMailScript = R"PY(
import os, sys, email
from email import policy
lines = []
folder = sys.argv[1]
for name in (os.listdir(folder) if os.path.isdir(folder) else []):
    if not name.endswith('.imap'):
        continue
    msg = email.message_from_bytes(open(os.path.join(folder, name), 'rb').read(), policy=policy.default)
    part = msg.get_body(preferencelist=('plain',))
    text = part.get_content() if part is not None else ''
    lines.append(str(msg['Subject']) + ' | ' + ' / '.join(l.strip() for l in text.splitlines() if l.strip()))
for line in sorted(lines):
    print(line)
)PY";

struct DayRun {
    std::map<std::string, int> counts;
    std::vector<std::string> log;
    std::string output;
};

enum class Storage { Files, SQLite };

class SMTPNewDayInstallationTest : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        const std::time_t now = std::time(nullptr);
        base_ = now - now % kDay + 12 * 3600;  // today at noon, UTC
        baseDay_ = static_cast<std::int32_t>(base_ / kDay) + 25569;
        fs::create_directories(dir_.File("config"));
        WriteRaw(dir_.File("config/settings.cfg"), "");
        WriteRaw(dir_.File("mail.py"), kMailScript);
        MakeInstallation();
    }

    std::string Day(int offset) const { return std::to_string(baseDay_ + offset); }

    testing::ToolResult MailAdm(const std::string& words) const {
        return testing::RunTool(
            std::string(CORVANE_MAILADM) + " -q -p " + ShellQuote(dir_.Path()) + " " + words, 240);
    }

    void MakeInstallation() {
        const std::string fw = "fw@one.test";
        std::string batch =
            "modify system c_mail_smtp_general_hostname mail.one.test\n"
            "modify system c_accounts_global_domains_warndomainsize 90\n"
            "modify system c_accounts_global_domains_usediskquota 1\n"
            "modify system c_accounts_global_domains_useexpiration 1\n";
        if (GetParam() == Storage::Files)
            batch +=
                "modify system c_accounts_policies_pass_expiration 1 "
                "c_accounts_policies_pass_expireafter 30 c_accounts_policies_pass_notification 1 "
                "c_accounts_policies_pass_notifybefore 5\n";
        const std::string admin = " d_adminemail admin@one.test";
        batch += "create domain one.test" + admin + "\n";
        batch += "create domain keep.test d_diskquota 10" + admin + "\n";
        batch += "create domain old.test d_expires 1 d_deleteexpired 1 d_expireson " + Day(-1) +
                 admin + "\n";
        batch += "create domain old2.test d_expires 1 d_deleteexpired 1 d_expireson " + Day(-3) +
                 admin + "\n";
        batch +=
            "create domain soon.test d_expires 1 d_deleteexpired 1 d_notifyexpire 1 "
            "d_notifybeforeexpires 10 d_expireson " +
            Day(10) + admin + "\n";
        batch += "create account admin@one.test\ncreate account " + fw + "\n";
        batch += "create account list@one.test u_type 1 m_digestconfirmed 1\n";
        batch += "create account plain@one.test u_type 1\n";
        batch += "create account server@one.test u_type 1 m_digestconfirmed 1 m_listserver 1\n";
        batch += "create account victim@keep.test\n";
        for (int i = 0; i < kUsers; ++i) {
            batch += "create account u" + std::to_string(i) + "@one.test";
            switch (i) {
                case 1:  // expired yesterday: disabled once
                    batch += " u_accountvalid 1 u_accountvalidtill " + Day(-1);
                    break;
                case 2:  // expired yesterday and to be deleted
                    batch += " u_accountvalid 1 u_deleteexpire 1 u_accountvalidtill " + Day(-1);
                    break;
                case 3:
                    batch += " u_deleteolder 1 u_deleteolderdays 30";
                    break;
                case 4:
                    batch += " u_forwardolder 1 u_forwardolderdays 7 u_forwardolderto " + fw;
                    break;
                case 5:  // expires in five days, told five days before
                    batch +=
                        " u_accountvalid 1 u_validityreport 1 u_validityreportdays 5 "
                        "u_accountvalidtill " +
                        Day(5);
                    break;
                case 11:  // a POP3 mailbox forwarding its mail
                    batch +=
                        " u_accounttype 0 u_forwardolder 1 u_forwardolderdays 7 "
                        "u_forwardolderto " +
                        fw;
                    break;
                case 10:  // inactive for 25 of its 30 days, told five days before
                    batch += " u_validityreport 1 u_validityreportdays 5 u_inactivefor 30";
                    break;
                case 7:  // delete older than 0 days: deletes nothing
                    batch += " u_deleteolder 1 u_deleteolderdays 0";
                    break;
                case 8:  // to be deleted, but its mailbox is another domain's
                    batch += " u_accountvalid 1 u_deleteexpire 1 u_accountvalidtill " + Day(-2) +
                             " u_mailboxpath keep.test/victim/";
                    break;
                default:
                    break;
            }
            batch += "\n";
        }
        WriteRaw(dir_.File("batch.txt"), batch);
        const testing::ToolResult made =
            MailAdm("file batch " + ShellQuote(dir_.File("batch.txt")));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        if (GetParam() == Storage::SQLite) {
            const testing::ToolResult tables = MailAdm("create tables 0 'accounts.db;;;;7;3'");
            ASSERT_EQ(tables.exitCode, 0) << tables.output;
            const testing::ToolResult converted = MailAdm("set storage 1");
            ASSERT_EQ(converted.exitCode, 0) << converted.output;
            ASSERT_TRUE(fs::exists(dir_.File("accounts.db")));
        }

        // The message files, dated back from today's noon.
        Message("u3/inbox/a29.imap", "a29", 29);
        Message("u3/inbox/a30.imap", "a30", 30);
        Message("u3/inbox/a31.imap", "a31", 31);
        Message("u3/~spam/s40.imap", "s40", 40);
        Message("u4/inbox/m6.imap", "m6", 6);
        Message("u4/inbox/m7.imap", "m7", 7);
        Message("u4/inbox/m8.imap", "m8", 8);
        Message("u11/p7.tmp", "p7", 7);
        Message("u11/p9.tmp", "p9", 9);
        Message("u7/inbox/z0.imap", "z0", 0);
        Message("u7/inbox/z10.imap", "z10", 10);
        Message("u2/inbox/gone.imap", "gone", 1);
        // The other domain's mailbox that u8 names, over keep.test's quota.
        SetBigFile(true);
        // The password of u6 was changed 25 days ago: five days are left.
        const std::string passchg = Mail("u6/passchg.dat");
        fs::create_directories(Mail("u6"));
        WriteRaw(passchg, "");
        SetAge(passchg, 25);
        const std::string active = Mail("u10/active.dat");
        fs::create_directories(Mail("u10"));
        WriteRaw(active, "");
        SetAge(active, 25);
    }

    std::string Mail(const std::string& name) const { return dir_.File("mail/one.test/" + name); }

    void SetAge(const std::string& file, int days) const {
        const std::time_t when = base_ - days * kDay;
        utimbuf times{when, when};
        ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
    }

    // A message file: an IMAP one holds its lines as they are, a POP3 one
    // (".tmp") in the stored form, a leading dot doubled.
    void Message(const std::string& name, const std::string& subject, int days) const {
        const std::string file = Mail(name);
        const bool stored = fs::path(file).extension() == ".tmp";
        fs::create_directories(fs::path(file).parent_path());
        WriteRaw(file, "From: Sender <sender@example.org>\r\nTo: someone@one.test\r\nSubject: " +
                           subject + "\r\nMessage-Id: <" + subject +
                           "@example.org>\r\n\r\nText of " + subject + "\r\n" +
                           (stored ? ".." : ".") + "dot line\r\n");
        SetAge(file, days);
    }

    // keep.test's mailbox holds 20 kB (over its 10 kB quota) or 1 kB.
    void SetBigFile(bool big) const {
        const std::string file = dir_.File("mail/keep.test/victim/inbox/big.imap");
        fs::create_directories(fs::path(file).parent_path());
        WriteRaw(file, std::string(big ? 20 * 1024 : 1024, 'x'));
    }

    // Runs the day's work in a child under faketime, Offset days after
    // today, at noon.
    DayRun RunDay(int offset) const {
        const std::time_t when = base_ + offset * kDay;
        std::tm tm{};
        gmtime_r(&when, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "@%Y-%m-%d %H:%M:%S", &tm);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command =
            "env TZ=UTC NO_FAKE_STAT=1 CORVANE_NEWDAY_CHILD=" + ShellQuote(dir_.Path()) +
            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f " +
            ShellQuote(stamp) + " " + ShellQuote(self) +
            " --gtest_filter=SMTPNewDayChild.RunOneDay";
        const testing::ToolResult result = testing::RunTool(command, 280);
        if (std::getenv("CORVANE_NEWDAY_SHOW")) std::fputs(result.output.c_str(), stderr);
        DayRun run;
        run.output = result.output;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::istringstream in(result.output);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("COUNT ", 0) == 0) {
                std::istringstream words(line.substr(6));
                std::string name;
                int value = 0;
                words >> name >> value;
                run.counts[name] = value;
            } else if (line.rfind("LOG ", 0) == 0) {
                run.log.push_back(line.substr(4));
            }
        }
        return run;
    }

    // The messages of a folder as kMailScript prints them.
    std::vector<std::string> Messages(const std::string& folder) const {
        const std::string out =
            testing::ToolOutput("/usr/bin/python3 " + ShellQuote(dir_.File("mail.py")) + " " +
                                ShellQuote(folder) + " 2>&1");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string Show(const std::string& object, const std::string& name,
                     const std::string& variable) const {
        return MailAdm("display " + object + " " + name + " " + variable).output;
    }

    static int LinesWith(const DayRun& run, const std::string& text) {
        int n = 0;
        for (const std::string& l : run.log)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    testing::TempDir dir_;
    std::time_t base_ = 0;
    std::int32_t baseDay_ = 0;
};

TEST_P(SMTPNewDayInstallationTest, FourDaysOfMaintenance) {
    if (HasFatalFailure()) return;
    const bool files = GetParam() == Storage::Files;

    // ---- today
    DayRun day = RunDay(0);
    // u10's inactivity notice only in files: SQL storage reads only the
    // users whose options the walk's filter names.
    std::map<std::string, int> expected = {
        {"forwarded", 2},
        {"mailDeleted", 3},
        {"accountNotices", files ? 2 : 1},
        {"passwordNotices", files ? 1 : 0},
        {"disabled", 2},
        {"deleted", 1},
        {"refused", 1},
        {"digests", 1},
        {"quotaWarnings", 1},
        {"domainNotices", 1},
        {"domainsDeleted", 2},
        {"settingsSaved", 1},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(day.counts[name], value) << name;
    // Every user and list of every domain in files; in SQL storage only
    // those the filter lets through.
    if (files)
        EXPECT_EQ(day.counts["visited"], kUsers + 3 + 3);
    else
        EXPECT_EQ(day.counts["visited"], 8 + 3);

    // Forward 7: the message of seven days, from an IMAP and a POP3
    // mailbox, its lines as they were; the files stay.
    EXPECT_TRUE(fs::exists(Mail("u4/inbox/m7.imap")));
    EXPECT_TRUE(fs::exists(Mail("u11/p7.tmp")));
    const std::vector<std::string> fw1 = Messages(Mail("fw/inbox"));
    EXPECT_EQ(fw1, (std::vector<std::string>{"m7 | Text of m7 / .dot line",
                                             "p7 | Text of p7 / .dot line"}))
        << day.output;
    EXPECT_EQ(LinesWith(day,
                        "Forwarded mails older than 7 days from 'u4@one.test' to "
                        "'fw@one.test'"),
              1);
    // Delete 30: 30 days and more, the spam folder too; 0 days deletes nothing.
    for (const char* gone : {"u3/inbox/a30.imap", "u3/inbox/a31.imap", "u3/~spam/s40.imap"})
        EXPECT_FALSE(fs::exists(Mail(gone))) << gone;
    EXPECT_TRUE(fs::exists(Mail("u3/inbox/a29.imap")));
    EXPECT_TRUE(fs::exists(Mail("u7/inbox/z0.imap")));
    EXPECT_TRUE(fs::exists(Mail("u7/inbox/z10.imap")));
    // One summary line for the inbox, one for the spam folder.
    EXPECT_EQ(LinesWith(day, "Deleted mails older than 30 days from 'u3@one.test'"), 2);
    EXPECT_EQ(LinesWith(day, "of 'u3@one.test': older than 30 days (U_DeleteOlder)"), 3);
    EXPECT_EQ(LinesWith(day, "u7@one.test"), 0);

    // Expiry: u1 disabled for receiving, u2 deleted with its mailbox, u8
    // kept (its mailbox is keep.test's) and disabled instead.
    EXPECT_EQ(Show("account", "u1@one.test", "u_accountdisabled"),
              "u1@one.test\nu_accountdisabled: 2\n\n");
    EXPECT_EQ(Show("account", "u2@one.test", "u_alias").find("u_alias: u2"), std::string::npos);
    EXPECT_FALSE(fs::exists(Mail("u2")));
    EXPECT_EQ(LinesWith(day, "Deleted account 'u2@one.test': it expired (U_DeleteExpire)"), 1);
    EXPECT_EQ(Show("account", "u8@one.test", "u_accountdisabled"),
              "u8@one.test\nu_accountdisabled: 2\n\n");
    EXPECT_TRUE(fs::exists(dir_.File("mail/keep.test/victim/inbox/big.imap")));
    EXPECT_EQ(LinesWith(day,
                        "Expired account 'u8@one.test' not deleted: its mailbox path "
                        "'keep.test/victim/' lies outside"),
              1);
    EXPECT_EQ(Show("account", "u9@one.test", "u_accountdisabled"),
              "u9@one.test\nu_accountdisabled: 0\n\n");

    // The notices: u5's expiry, u6's password, and the administrator's
    // quota warning and domain expiry notice.
    const std::vector<std::string> u5 = Messages(Mail("u5/inbox"));
    ASSERT_EQ(u5.size(), 1u) << day.output;
    EXPECT_EQ(u5[0].rfind("Warning: system report | ", 0), 0u) << u5[0];
    EXPECT_NE(u5[0].find("u5@one.test"), std::string::npos) << u5[0];
    EXPECT_EQ(Messages(Mail("u6/inbox")).size(), files ? 1u : 0u);
    EXPECT_EQ(Messages(Mail("u10/inbox")).size(), files ? 1u : 0u);
    const std::vector<std::string> admin1 = Messages(Mail("admin/inbox"));
    ASSERT_EQ(admin1.size(), 2u) << day.output;
    EXPECT_EQ(admin1[0].rfind("Warning: domain close to quota | ", 0), 0u) << admin1[0];
    EXPECT_EQ(admin1[1],
              "Warning: system report | Warning: system report / Your domain soon.test will "
              "expire in 10 days / Please, contact the postmaster of the server");

    // The expired domains went, the others stay.
    const std::string domains = MailAdm("display domain '*' d_expires").output;
    EXPECT_EQ(domains.find("old.test"), std::string::npos) << domains;
    EXPECT_EQ(domains.find("old2.test"), std::string::npos) << domains;
    for (const char* kept : {"one.test", "keep.test", "soon.test"})
        EXPECT_NE(domains.find(kept), std::string::npos) << kept << domains;

    // ---- tomorrow: the next message is forwarded, the next one deleted,
    // and nothing is disabled, deleted or warned again.
    day = RunDay(1);
    expected = {
        {"forwarded", 1},     {"mailDeleted", 1},    {"accountNotices", 0}, {"passwordNotices", 0},
        {"disabled", 0},      {"deleted", 0},        {"refused", 1},        {"quotaWarnings", 0},
        {"domainNotices", 0}, {"domainsDeleted", 0}, {"settingsSaved", 0},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(day.counts[name], value) << name;
    const std::vector<std::string> fw2 = Messages(Mail("fw/inbox"));
    EXPECT_EQ(
        fw2, (std::vector<std::string>{"m6 | Text of m6 / .dot line", "m7 | Text of m7 / .dot line",
                                       "p7 | Text of p7 / .dot line"}));
    EXPECT_FALSE(fs::exists(Mail("u3/inbox/a29.imap")));
    EXPECT_EQ(Show("account", "u1@one.test", "u_accountdisabled"),
              "u1@one.test\nu_accountdisabled: 2\n\n");
    EXPECT_EQ(Messages(Mail("admin/inbox")).size(), 2u);

    // ---- keep.test drops below its threshold, then crosses it again: one
    // more warning.
    SetBigFile(false);
    day = RunDay(2);
    EXPECT_EQ(day.counts["quotaWarnings"], 0);
    EXPECT_EQ(day.counts["forwarded"], 0);
    EXPECT_EQ(day.counts["mailDeleted"], 0);
    SetBigFile(true);
    day = RunDay(3);
    EXPECT_EQ(day.counts["quotaWarnings"], 1);
    const std::vector<std::string> admin2 = Messages(Mail("admin/inbox"));
    ASSERT_EQ(admin2.size(), 3u);
    EXPECT_EQ(admin2[1].rfind("Warning: domain close to quota | ", 0), 0u) << admin2[1];
    EXPECT_EQ(Messages(Mail("fw/inbox")).size(), 3u);
    EXPECT_TRUE(fs::exists(Mail("u7/inbox/z0.imap")));
    EXPECT_TRUE(fs::exists(Mail("u7/inbox/z10.imap")));
}

INSTANTIATE_TEST_SUITE_P(Storages, SMTPNewDayInstallationTest,
                         ::testing::Values(Storage::Files, Storage::SQLite),
                         [](const ::testing::TestParamInfo<Storage>& info) {
                             return info.param == Storage::Files ? "Files" : "SQLite";
                         });

}  // namespace
}  // namespace corvane

// The daily traffic counters of an account and the statistics report.
#include "store/UserStatistics.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::MakeAccount;
using testing::MakeDomainConfig;
using testing::MakeUser;

int ThisYear() {
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(Date(), y, m, d);
    return y;
}

TUserStat Stat(TDateTime day, std::uint32_t recv, std::uint32_t recvBytes, std::uint32_t sent,
               std::uint32_t sentBytes, std::uint32_t out, std::uint32_t outBytes) {
    TUserStat s;
    s.Day = day;
    s.MessagesReceived = recv;
    s.BytesReceived = recvBytes;
    s.MessagesSent = sent;
    s.BytesSent = sentBytes;
    s.MessagesSentOut = out;
    s.BytesSentOut = outBytes;
    return s;
}

std::string Bytes(const std::vector<TUserStat>& records) {
    return std::string(reinterpret_cast<const char*>(records.data()),
                       records.size() * sizeof(TUserStat));
}

std::vector<TUserStat> ReadStats(const std::string& file) {
    const std::string bytes = testing::ReadRaw(file);
    EXPECT_EQ(bytes.size() % sizeof(TUserStat), 0u) << file;
    std::vector<TUserStat> records(bytes.size() / sizeof(TUserStat));
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), bytes.size());
    return records;
}

void ExpectCounters(const TUserStat& r, std::uint32_t recv, std::uint32_t recvBytes,
                    std::uint32_t sent, std::uint32_t sentBytes, std::uint32_t out,
                    std::uint32_t outBytes) {
    EXPECT_EQ(r.MessagesReceived, recv);
    EXPECT_EQ(r.BytesReceived, recvBytes);
    EXPECT_EQ(r.MessagesSent, sent);
    EXPECT_EQ(r.BytesSent, sentBytes);
    EXPECT_EQ(r.MessagesSentOut, out);
    EXPECT_EQ(r.BytesSentOut, outBytes);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Two domains with three users, each with a folder of its own.
class UserStatisticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
        s.Config.C_Accounts_Global_Domains_UseUserLimits = 0;
        AddDomainWithConfig(inst_, "one.test", MakeDomainConfig());
        AddDomainWithConfig(inst_, "two.test", MakeDomainConfig());
        john_ = User("john;jo", "one.test/john");
        mary_ = User("mary", "one.test/mary");
        bob_ = User("bob", "two.test/bob");
        testing::WriteAccounts("one.test", {john_, mary_});
        testing::WriteAccounts("two.test", {bob_});
        year_ = ThisYear();
    }

    static TUserSetting User(const std::string& aliases, const std::string& path) {
        TUserSetting u = MakeUser(aliases, aliases.substr(0, aliases.find(';')));
        u.Variant.User.MailboxPath = path;
        return u;
    }
    std::string Folder(const std::string& path) const { return inst_.Mail(path + "/"); }
    TDateTime Day(int yearOffset, int month, int day) const {
        return EncodeDate(year_ + yearOffset, month, day);
    }
    void WriteStats(const std::string& path, const std::vector<TUserStat>& records,
                    int yearOffset = 0) const {
        std::string file = Folder(path) + "userstat.dat";
        if (yearOffset != 0)
            file = Folder(path) + "~stat/" + std::to_string(year_ + yearOffset) + ".dat";
        fs::create_directories(fs::path(file).parent_path());
        testing::WriteRaw(file, Bytes(records));
    }
    void WriteAccess(const std::string& path, TDateTime sent, TDateTime received, TDateTime login,
                     const std::string& ip) const {
        TUserAccess a;
        std::memset(static_cast<void*>(&a), 0, sizeof a);
        a.LastSent = sent;
        a.LastReceived = received;
        a.LastLogin = login;
        a.LastLoginAddress = ip;
        fs::create_directories(Folder(path));
        testing::WriteRaw(Folder(path) + "useraccess.dat",
                          std::string(reinterpret_cast<const char*>(&a), sizeof a));
    }
    // Sets the modification time of an account folder (its Created column).
    static void SetFolderTime(const std::string& folder, std::time_t when) {
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(folder.c_str(), &times), 0) << folder;
    }
    // The statistics of the three accounts: john across the year boundary,
    // mary and bob in January.
    void WriteFixture() const {
        WriteStats("one.test/john",
                   {Stat(Day(-1, 12, 30), 1, 2048, 2, 4096, 3, 1000),
                    Stat(Day(-1, 12, 31), 4, 5 * 1024, 5, 6 * 1024 + 1023, 6, 7 * 1024)},
                   -1);
        WriteStats("one.test/john", {Stat(Day(0, 1, 2), 10, 10 * 1024, 0, 0, 1, 100),
                                     Stat(Day(0, 1, 5), 99, 99, 99, 99, 99, 99)});
        WriteAccess("one.test/john", EncodeDateTime(year_, 1, 2, 8, 5, 9, 0),
                    EncodeDateTime(year_, 1, 3, 23, 59, 58, 0), 0, "192.0.2.1");
        testing::WriteRaw(Folder("one.test/john") + "1.imap", std::string(10240, 'x'));
        WriteStats("one.test/mary", {Stat(Day(0, 1, 3), 7, 3000, 1, 1024, 0, 0)});
        WriteStats("two.test/bob", {Stat(Day(0, 1, 4), 2, 2048, 0, 0, 0, 0)});
        WriteAccess("two.test/bob", 0, 0, EncodeDateTime(year_, 1, 4, 12, 0, 0, 0), "198.51.100.7");
        SetFolderTime(Folder("one.test/john"), Stamp(1, 1));
        SetFolderTime(Folder("one.test/mary"), Stamp(1, 2));
        SetFolderTime(Folder("two.test/bob"), Stamp(1, 3));
    }
    // Local noon of a day of this year, as Unix seconds.
    std::time_t Stamp(int month, int day) const {
        std::tm t{};
        t.tm_year = year_ - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }
    std::string Noon(int month, int day) const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d 12:00:00", year_, month, day);
        return buf;
    }
    std::string Date(int yearOffset, int month, int day) const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year_ + yearOffset, month, day);
        return buf;
    }
    // Files and bytes of a folder tree, counted here.
    static std::pair<std::int64_t, std::int64_t> Totals(const std::string& folder) {
        std::int64_t files = 0, bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            ++files;
            bytes += static_cast<std::int64_t>(e.file_size());
        }
        return {files, bytes};
    }
    std::vector<std::string> Export(const std::string& from, const std::string& to,
                                    const std::string& masks, TUserStatMode mode = usmPeriod) {
        const std::string out = inst_.Root() + "report.csv";
        EXPECT_TRUE(ExportUserStatistics(from, to, masks, out, mode, false));
        return Lines(testing::ReadRaw(out));
    }

    testing::TestInstallation inst_;
    TUserSetting john_, mary_, bob_;
    int year_ = 0;
};

// ---------------------------------------------------------------------------
// Daily counters

TEST_F(UserStatisticsTest, UpdatesOfOneDayShareOneRecord) {
    const std::string file = Folder("one.test/john") + "userstat.dat";
    AddUserStatistics("john@one.test", john_, Stat(0, 1, 100, 0, 0, 0, 0));
    AddUserStatistics("john@one.test", john_, Stat(0, 0, 0, 1, 50, 3, 150));
    std::vector<TUserStat> records = ReadStats(file);
    ASSERT_EQ(records.size(), 1u) << "the folder and the file are made on first use";
    EXPECT_EQ(records[0].Day, corvane::Date());
    ExpectCounters(records[0], 1, 100, 1, 50, 3, 150);

    // The counters are 32-bit and wrap.
    AddUserStatistics("john@one.test", john_, Stat(0, 0xFFFFFFFFu, 0, 0, 0, 0, 0));
    records = ReadStats(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].MessagesReceived, 0u);
}

TEST_F(UserStatisticsTest, ANewDayAppendsARecord) {
    const TDateTime today = corvane::Date();
    const TDateTime earlier = EncodeDate(year_, 1, 1);
    if (earlier == today) GTEST_SKIP() << "no earlier day of this year today";
    WriteStats("one.test/john", {Stat(earlier, 5, 5, 5, 5, 5, 5)});
    AddUserStatistics("john@one.test", john_, Stat(0, 1, 2, 3, 4, 5, 6));
    const std::vector<TUserStat> records = ReadStats(Folder("one.test/john") + "userstat.dat");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Day, earlier);
    ExpectCounters(records[0], 5, 5, 5, 5, 5, 5);
    EXPECT_EQ(records[1].Day, today);
    ExpectCounters(records[1], 1, 2, 3, 4, 5, 6);
    EXPECT_FALSE(fs::exists(Folder("one.test/john") + "~stat"));
}

TEST_F(UserStatisticsTest, TheFirstUpdateOfAYearMovesLastYearsFile) {
    const std::vector<TUserStat> old = {Stat(Day(-1, 3, 1), 1, 1, 1, 1, 1, 1),
                                        Stat(Day(-1, 12, 31), 2, 2, 2, 2, 2, 2)};
    WriteStats("one.test/john", old);
    AddUserStatistics("john@one.test", john_, Stat(0, 7, 0, 0, 0, 0, 0));
    const std::string archived =
        Folder("one.test/john") + "~stat/" + std::to_string(year_ - 1) + ".dat";
    EXPECT_EQ(testing::ReadRaw(archived), Bytes(old));
    const std::vector<TUserStat> records = ReadStats(Folder("one.test/john") + "userstat.dat");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Day, corvane::Date());
    ExpectCounters(records[0], 7, 0, 0, 0, 0, 0);
}

TEST_F(UserStatisticsTest, OnlyUsersOrAnAddressCount) {
    // A list without an address has no folder to count in.
    AddUserStatistics("", MakeAccount(aaMailingList, "news"), Stat(0, 1, 1, 1, 1, 1, 1));
    for (const auto& e : fs::recursive_directory_iterator(inst_.MailFolder()))
        EXPECT_NE(e.path().filename(), "userstat.dat") << e.path();
    // With its address it counts in its own folder.
    AddUserStatistics("news@two.test", MakeAccount(aaMailingList, "news"),
                      Stat(0, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(ReadStats(inst_.Mail("two.test/news/userstat.dat")).size(), 1u);
}

// ---------------------------------------------------------------------------
// Report

TEST_F(UserStatisticsTest, PeriodRowsAcrossTheYearBoundary) {
    WriteFixture();
    const std::vector<std::string> lines = Export(Date(-1, 12, 31), Date(0, 1, 4), "*");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kUserStatHeader);
    const auto [johnFiles, johnBytes] = Totals(Folder("one.test/john"));
    const auto [maryFiles, maryBytes] = Totals(Folder("one.test/mary"));
    const auto [bobFiles, bobBytes] = Totals(Folder("two.test/bob"));
    // john: 31 December from ~stat, 2 January from userstat.dat.
    EXPECT_EQ(lines[1], "one.test,john;jo,14,15,5,6,7,7," + std::to_string(year_) +
                            "/01/02 08:05:09," + std::to_string(year_) + "/01/03 23:59:58,," +
                            std::to_string(johnFiles) + "," + std::to_string(johnBytes / 1024) +
                            "," + Noon(1, 1) + ",192.0.2.1,");
    EXPECT_EQ(lines[2], "one.test,mary,7,2,1,1,0,0,,,," + std::to_string(maryFiles) + "," +
                            std::to_string(maryBytes / 1024) + "," + Noon(1, 2) + ",,");
    EXPECT_EQ(lines[3], "two.test,bob,2,2,0,0,0,0,,," + std::to_string(year_) + "/01/04 12:00:00," +
                            std::to_string(bobFiles) + "," + std::to_string(bobBytes / 1024) + "," +
                            Noon(1, 3) + ",198.51.100.7,");
    EXPECT_EQ(lines[4], "-,-,0,0,0,0,0,0,,,,0,0,,,");
    // Totals: amounts are the summed bytes divided once.
    const std::int64_t received = 5 * 1024 + 10 * 1024 + 3000 + 2048;
    const std::int64_t sent = 6 * 1024 + 1023 + 1024;
    EXPECT_EQ(lines[5], "*,*,23," + std::to_string(received / 1024) + ",6," +
                            std::to_string(sent / 1024) + ",7," +
                            std::to_string((7 * 1024 + 100) / 1024) + "," + std::to_string(year_) +
                            "/01/02 08:05:09," + std::to_string(year_) + "/01/03 23:59:58," +
                            std::to_string(year_) + "/01/04 12:00:00," +
                            std::to_string(johnFiles + maryFiles + bobFiles) + "," +
                            std::to_string((johnBytes + maryBytes + bobBytes) / 1024) + "," +
                            Noon(1, 3) + ",,");
}

TEST_F(UserStatisticsTest, MasksAndLimits) {
    WriteFixture();
    struct Case {
        std::string masks;
        std::vector<std::string> rows;  // domain,alias of each row before the totals
    };
    const Case cases[] = {
        {"*", {"one.test,john;jo", "one.test,mary", "two.test,bob", "-,-"}},
        {"", {"one.test,john;jo", "one.test,mary", "two.test,bob", "-,-"}},
        {"one.test", {"one.test,john;jo", "one.test,mary"}},
        {"@ONE.test", {"one.test,john;jo", "one.test,mary"}},
        {"jo@one.test", {"one.test,john;jo"}},
        {"mary@*.test", {"one.test,mary"}},
        {"bob@one.test", {}},
        {"two.test;@one.test", {"one.test,john;jo", "one.test,mary", "two.test,bob"}},
        {"t?o.test", {"two.test,bob"}},
        {"*|2", {"one.test,john;jo", "one.test,mary", "-,-"}},
        {"*.test|1", {"one.test,john;jo"}},
        {"nothing.test", {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Export(Date(0, 1, 1), Date(0, 1, 31), c.masks);
        ASSERT_EQ(lines.size(), c.rows.size() + 2) << c.masks;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(lines[i + 1].substr(0, c.rows[i].size() + 1), c.rows[i] + ",") << c.masks;
        EXPECT_EQ(lines.back().substr(0, 4), "*,*,") << c.masks;
    }
}

TEST_F(UserStatisticsTest, DaySeriesArePaddedWithZeroDays) {
    WriteFixture();
    // From 28 December: two days before john's first record.
    const std::vector<std::string> lines =
        Export(Date(-1, 12, 28), Date(0, 1, 3), "jo@one.test", usmDays);
    ASSERT_EQ(lines.size(), 3u);
    const std::string row = lines[1];
    EXPECT_EQ(row.substr(0, row.find("," + std::to_string(year_) + "/")),
              "one.test,john;jo,0;0;1;4;0;10;,0;0;2;5;0;10;,0;0;2;5;0;0;,0;0;4;6;0;0;,"
              "0;0;3;6;0;1;,0;0;0;7;0;0;")
        << row;
    // The totals stay one sum per counter.
    EXPECT_EQ(lines[2].substr(0, lines[2].find("," + std::to_string(year_) + "/")),
              "*,*,15,17,7,10,10,8");
}

TEST_F(UserStatisticsTest, QuotaColumn) {
    struct Case {
        bool userLimitOn;
        std::int32_t userLimit;  // kB
        bool domainLimits;
        std::int32_t domainLimit;  // kB
        std::int64_t bytes;
        std::string text;
    };
    const Case cases[] = {
        {true, 1000, false, 0, 5120000, "100 %"},  // 500 % capped
        {true, 1000, false, 0, 512000, "50 %"},    // half of 1,000 kB
        {true, 1000, false, 0, 1023999, "99 %"},
        {true, 1000, false, 0, 1024000, "100 %"},  // exactly full
        {true, 1000, false, 0, 0, "0 %"},
        {false, 0, true, 2000, 512000, "25 %"},    // the domain's user limit
        {true, 4000, true, 2000, 512000, "12 %"},  // the account's own limit wins
        {false, 0, false, 2000, 512000, ""},       // domain limits not used
        {false, 0, true, 0, 512000, ""},
    };
    for (const Case& c : cases) {
        TDomainConfig config = MakeDomainConfig();
        config.D_UserMailbox = c.domainLimit;
        SaveDomainConfig(config, 0, false, "");
        MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = c.domainLimits;
        TUserSetting quota = User("quota", "one.test/quota");
        quota.Variant.User.MailboxLimitOn = c.userLimitOn;
        quota.Variant.User.MailboxLimit = c.userLimit;
        testing::WriteAccounts("one.test", {quota});
        fs::remove_all(Folder("one.test/quota"));
        fs::create_directories(Folder("one.test/quota"));
        if (c.bytes > 0)
            testing::WriteRaw(Folder("one.test/quota") + "1.imap",
                              std::string(static_cast<std::size_t>(c.bytes), 'x'));
        const std::vector<std::string> lines = Export(Date(0, 1, 1), Date(0, 1, 2), "one.test");
        ASSERT_EQ(lines.size(), 3u);
        const std::string& row = lines[1];
        EXPECT_EQ(row.substr(row.rfind(',') + 1), c.text) << c.bytes << " " << c.userLimit;
    }
}

TEST_F(UserStatisticsTest, AReportThatCannotBeWrittenFails) {
    EXPECT_FALSE(ExportUserStatistics("2026/01/01", "2026/01/02", "*",
                                      inst_.Root() + "missing/report.csv", usmPeriod, false));
    // A folder in the way of the file.
    fs::create_directories(inst_.Root() + "dir.csv");
    EXPECT_FALSE(ExportUserStatistics("2026/01/01", "2026/01/02", "*", inst_.Root() + "dir.csv",
                                      usmPeriod, false));
}

TEST_F(UserStatisticsTest, PerDomainRowsSumTheirAccounts) {
    WriteFixture();
    const std::string out = inst_.Root() + "domains.csv";
    ASSERT_TRUE(
        ExportUserStatistics(Date(0, 1, 1), Date(0, 1, 31), "*.test", out, usmPeriod, true));
    const std::vector<std::string> lines = Lines(testing::ReadRaw(out));
    ASSERT_EQ(lines.size(), 4u);
    const std::string y = std::to_string(year_);
    // john's two January days and mary's day.
    const std::string one =
        "one.test,,116,13,100,1,100,0," + y + "/01/02 08:05:09," + y + "/01/03 23:59:58,,";
    EXPECT_EQ(lines[1].substr(0, one.size()), one);
    EXPECT_EQ(lines[2].substr(0, lines[2].find("," + y + "/")), "two.test,,2,2,0,0,0,0,,");
    EXPECT_EQ(lines[3].substr(0, lines[3].find("," + y + "/")), "*,*,118,15,100,1,100,0");
}

// The report judged by the standard library's csv reader: every row's
// counters and the totals recomputed from the statistics files themselves.
TEST_F(UserStatisticsTest, PythonRecomputesTheReport) {
    WriteFixture();
    const std::string out = inst_.Root() + "report.csv";
    const std::string from = Date(-1, 12, 29);
    const std::string to = Date(0, 1, 4);
    ASSERT_TRUE(ExportUserStatistics(from, to, "*", out, usmPeriod, false));
    const char* script = R"PY(
import csv, datetime, os, struct, sys
out, mail, frm, to, year = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
def day(text):
    d = datetime.date(*map(int, text.split('/')))
    return (d - datetime.date(1899, 12, 30)).days
lo, hi = day(frm), day(to)
def counters(folder):
    c = [0] * 6
    for name in [os.path.join(folder, '~stat', '%d.dat' % (year - 1)),
                 os.path.join(folder, 'userstat.dat')]:
        if not os.path.exists(name):
            continue
        data = open(name, 'rb').read()
        for i in range(0, len(data) - 31, 32):
            d, rm, sm, om, rb, sb, ob = struct.unpack('<d6I', data[i:i + 32])
            if lo <= int(d) <= hi:
                for k, v in enumerate((rm, rb, sm, sb, om, ob)):
                    c[k] += v
    return c
def columns(c):
    return [str(v // 1024 if k % 2 else v) for k, v in enumerate(c)]
with open(out, newline='') as f:
    rows = list(csv.reader(f))
assert rows[0][0] == '[Domain]' and len(rows[0]) == 16, rows[0]
total = [0] * 6
files = size = 0
for r in rows[1:-1]:
    assert len(r) == 16, r
    if r[0] == '-':
        c = [int(v) * (1024 if k % 2 else 1) for k, v in enumerate(r[2:8])]
    else:
        folder = os.path.join(mail, r[0], r[1].split(';')[0])
        c = counters(folder)
        assert r[2:8] == columns(c), (r, c)
        for root, dirs, names in os.walk(folder):
            for n in names:
                files += 1
                size += os.path.getsize(os.path.join(root, n))
    total = [a + b for a, b in zip(total, c)]
last = rows[-1]
assert last[:2] == ['*', '*'], last
assert last[2:8] == columns(total), (last, total)
assert last[11:13] == [str(files), str(size // 1024)], (last, files, size)
print('OK', len(rows) - 2)
)PY";
    const testing::ClientLines result = testing::RunPythonLines(
        testing::TempDir(), script, {out, inst_.MailFolder(), from, to, std::to_string(year_)});
    EXPECT_EQ(result, std::vector<std::string>{"OK 4"});
}

// ---------------------------------------------------------------------------
// Cumulative form

TEST_F(UserStatisticsTest, CumulativeTotalsOfAYear) {
    const std::string source = inst_.Root() + "year.dat";
    const std::string target = inst_.Root() + "year.cum";
    testing::WriteRaw(source, Bytes({Stat(EncodeDate(2025, 1, 2), 1, 10, 0, 0, 0, 0),
                                     Stat(EncodeDate(2025, 1, 5), 2, 20, 1, 0, 0, 0)}));
    ASSERT_TRUE(BuildCumulativeUserStat(source, target));
    const std::string bytes = testing::ReadRaw(target);
    ASSERT_EQ(bytes.size(), 5 * sizeof(TUserStat64)) << "one record per day up to the last";
    std::vector<TUserStat64> days(5);
    std::memcpy(days.data(), bytes.data(), bytes.size());
    const std::int64_t received[] = {0, 1, 1, 1, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(days[i].MessagesReceived, received[i]) << i;

    struct Case {
        TDateTime from, to;
        bool ok;
        std::int64_t received, bytes;
    };
    const Case cases[] = {
        {EncodeDate(2025, 1, 1), EncodeDate(2025, 1, 31), true, 3, 30},
        {EncodeDate(2025, 1, 3), EncodeDate(2025, 1, 5), true, 2, 20},
        {EncodeDate(2025, 1, 2), EncodeDate(2025, 1, 2), true, 1, 10},
        {EncodeDate(2025, 1, 6), EncodeDate(2025, 2, 1), true, 0, 0},  // past the end
        {EncodeDate(2025, 1, 5), EncodeDate(2025, 1, 4), false, 0, 0},
    };
    for (const Case& c : cases) {
        TUserStat64 totals{};
        EXPECT_EQ(GetUserStatTotals(target, totals, c.from, c.to), c.ok);
        EXPECT_EQ(totals.MessagesReceived, c.received);
        EXPECT_EQ(totals.BytesReceived, c.bytes);
    }
    TUserStat64 totals{};
    EXPECT_FALSE(GetUserStatTotals(inst_.Root() + "none.cum", totals, 1, 2));
}

}  // namespace
}  // namespace corvane

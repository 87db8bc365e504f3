// Greylisting on a real SQLite anti-spam database: the time windows on an
// injected clock (the rows read back with the sqlite3 shell), the key and
// owner modes, the cases that accept at once (fail open), entry editing and
// listing, and the daily expiry.
#include "mail/antispam/Greylisting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "mail/antispam/AntiSpamTables.h"
#include "mail/testing/SpamTestSupport.h"
#include "platform/text/DateUtils.h"
#include "store/DBRoutineTable.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ShellQuote;
using testing::SpamTestInstallation;
using testing::ToolOutput;

// TDateTime counts days, so test offsets are written as multiples of these fractions: 130 *
// kSecond is 130 seconds.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kHour = 1.0 / 24.0;

// Gives each test its own installation folder with an anti-spam database, a connection record for
// one message and a fixed start time. Checks go through the real table routines, while the results
// are read by a separate sqlite3 process, so a test sees what reached the file and not what the
// code under test reports.
class GreylistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& m = MailServer();
        m.C_AS_General_Enable = 1;
        m.C_AS_General_ProcessingMode = 0;
        m.AccountDBType = dbtDefault;
        m.C_System_SQLLogPath = "";
        m.C_System_SQLLogType = 0;
        // The table's hooks again: an earlier installation's end took them out.
        RemoveDBRoutineTable();
        InstallDBRoutineTable();
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        // The connection string names its file relative to the installation folder, so the folder
        // has to be set before the tables are created.
        DBSetInstallFolder(inst_.Root());
        Settings([](TSpamSettings&) {});
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(kConnection));
        // The answer whether the tables are usable is kept between checks. One left from an
        // earlier test would describe a different database.
        ForgetAntiSpamTablesState();
        // Mixed case and angle brackets are deliberate: the rows expected later are bare and
        // lower-case, so normalising is tested along the way.
        conn_.ClientIP = "192.0.2.7";
        conn_.MailFrom = "<Ann@Remote.test>";
        conn_.Host = "MX.remote.test";
        conn_.CurrentRecipient = "Joe@Example.com";
    }
    void TearDown() override {
        ForgetAntiSpamTablesState();
        // inst_ is destroyed only after TearDown has returned, so the connections are closed while
        // its folder still exists.
        DBCloseAllConnections();
        RemoveDBRoutineTable();
        MailServer().C_AS_General_Enable = 0;
    }

    // Applies the test's greylisting settings, changed by Change.
    template <class F>
    void Settings(F change) {
        // Starts from a default record on every call, so changes do not add up: a call with an
        // empty change restores the standard test settings. Windows and key mode stay at their
        // defaults, on which the timed tests rely.
        TSpamSettings s;
        s.SpamGLActive = true;
        s.SpamWList = false;
        s.SpamChallengeConnection = kConnection;
        change(s);
        // A failing ASSERT leaves only this helper; the calling test carries on with the settings
        // it had.
        ASSERT_TRUE(inst_.Apply(s));
    }

    // Error output is merged into the result, so a failed statement shows up as unexpected text
    // and cannot pass for an empty answer.
    std::string Shell(const std::string& sql) const {
        return ToolOutput("sqlite3 " + ShellQuote(inst_.Root() + "spam/antispam.db") + " " +
                          ShellQuote(sql) + " 2>&1");
    }
    // Every IPs row as "address|email|state|day|second" lines.
    std::string Rows() const {
        return Shell(
            "SELECT ipAddress, ipEmail, ipAuthorized, ipCreationDate, ipCreationTime FROM IPs "
            "ORDER BY ipAddress, ipEmail;");
    }
    // Whether the only IPs row has State and a time within a second of Time.
    ::testing::AssertionResult OnlyRow(const std::string& state, TDateTime time) const {
        // The row stores a day number and the seconds within that day. Joined into one count of
        // seconds, they can be compared across midnight.
        const std::vector<std::string> rows = testing::OutputLines(
            Shell("SELECT ipAuthorized, ipCreationDate * 86400 + ipCreationTime FROM IPs;"));
        // 64 bits are needed: a Julian day near 2.46 million times 86400 is about 2.1e11. The
        // fraction is rounded, not cut, because 10:00:00 as a binary fraction of a day may fall
        // just under 36000 seconds.
        const long long expected = static_cast<long long>(DateToJulianDay(time)) * 86400 +
                                   std::llround((time - std::floor(time)) * 86400.0);
        // Must come before rows[0] is touched; an empty table is reported as a failure with its
        // row count.
        if (rows.size() != 1) return ::testing::AssertionFailure() << rows.size() << " rows";
        const std::size_t bar = rows[0].find('|');
        const long long stored = std::stoll(rows[0].substr(bar + 1));
        if (rows[0].substr(0, bar) != state || std::llabs(stored - expected) > 1)
            return ::testing::AssertionFailure()
                   << rows[0] << ", expected " << state << " at " << expected;
        return ::testing::AssertionSuccess();
    }

    // The part before the first semicolon is the file that Shell opens as well, so both sides look
    // at the same database.
    static constexpr const char* kConnection = "spam/antispam.db;;;;7;3";
    SpamTestInstallation inst_;
    TSMTPConnection conn_;
    const TDateTime t0_ = EncodeDateTime(2026, 3, 1, 10, 0, 0, 0);
};

// In the first case the refusal at 60 seconds leaves the row time at t0, the pass at 130 seconds
// moves it, and day 20 is accepted although far past the pending window, because only "0" rows are
// tested against it. In the second case the retry at 30 hours resets the row, so 60 seconds later
// is too early again and the wait is counted from the reset.
TEST_F(GreylistTest, TimeWindows) {
    struct Step {
        double at;  // days after t0
        bool accepted;
        std::string state;  // of the row afterwards
        double rowTime;     // days after t0
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } const cases[] = {
        {"retry too early, then after the wait; a passed row stays as it is",
         {{60 * kSecond, false, "0", 0},
          {130 * kSecond, true, "1", 130 * kSecond},
          {20.0, true, "1", 130 * kSecond}}},
        {"a retry after the pending window starts again",
         {{30 * kHour, false, "0", 30 * kHour},
          {30 * kHour + 60 * kSecond, false, "0", 30 * kHour},
          {30 * kHour + 130 * kSecond, true, "1", 30 * kHour + 130 * kSecond}}},
        {"a retry just inside the pending window passes", {{23 * kHour, true, "1", 23 * kHour}}},
    };
    for (const Case& c : cases) {
        // Emptying the table makes the attempt at t0 below the first one seen in each case.
        Shell("DELETE FROM IPs;");
        EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_)) << c.name;
        EXPECT_EQ(Shell("SELECT ipAddress, ipEmail FROM IPs;"),
                  "ann@remote.test|joe@example.com\n");
        EXPECT_TRUE(OnlyRow("0", t0_)) << c.name;
        // The steps of a case build on one another: each finds the row as the step before left it.
        for (const Step& s : c.steps) {
            EXPECT_EQ(CheckGreylistAt(conn_, nullptr, false, t0_ + s.at), s.accepted)
                << c.name << " at " << s.at;
            EXPECT_TRUE(OnlyRow(s.state, t0_ + s.rowTime)) << c.name << " at " << s.at;
        }
    }
}

TEST_F(GreylistTest, KeyAndOwnerModes) {
    struct Case {
        std::int32_t mode;
        std::string sender, helo, key;
    } const cases[] = {
        {0, "<Ann@Remote.test>", "mx", "192.0.2.7"},
        {1, "<Ann@Remote.test>", "mx", "ann@remote.test"},
        {1, "<>", "mx", "blank:192.0.2.7"},
        {2, "<Ann@Remote.test>", "mx", "ann@remote.test@192.0.2.7"},
        {2, "<>", "mx", "blank:192.0.2.7"},
        {3, "<Ann@Remote.test>", "MX.Remote.test", "192.0.2.7@mx.remote.test"},
        {3, "<Ann@Remote.test>", "", "blank:192.0.2.7"},
        {4, "<Ann@Remote.test>", "mx", "blank:192.0.2.7"},
    };
    // GreylistKey reads only the connection record, so these cases need no rows and no settings.
    for (const Case& c : cases) {
        conn_.MailFrom = c.sender;
        conn_.Host = c.helo;
        EXPECT_EQ(GreylistKey(conn_, c.mode), c.key) << c.mode << " " << c.sender;
    }
    EXPECT_EQ(GreylistOwner("Joe@Example.com", 0), "joe@example.com");
    EXPECT_EQ(GreylistOwner("<Joe@Example.com>", 1), "example.com");

    // With the domain as owner, one pass counts for every recipient of it.
    conn_.MailFrom = "<ann@remote.test>";
    Settings([](TSpamSettings& s) { s.SpamGLOwnerMode = 1; });
    // Joe's retry at 130 seconds turns the "example.com" row to "1". Bea at the same domain then
    // passes at 140 seconds without a refusal of her own, while her example.org address has no row
    // yet and is refused at 150 seconds.
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_));
    EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_ + 130 * kSecond));
    conn_.CurrentRecipient = "bea@example.com";
    EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_ + 140 * kSecond));
    conn_.CurrentRecipient = "bea@example.org";
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_ + 150 * kSecond));
    EXPECT_EQ(Shell("SELECT ipEmail, ipAuthorized FROM IPs ORDER BY ipEmail;"),
              "example.com|1\nexample.org|0\n");
}

// Acceptance alone would not tell an exemption from a row that has passed, so each case also
// requires the table to stay empty.
TEST_F(GreylistTest, AcceptedWithoutAnEntry) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } const cases[] = {
        {"anti-spam off", [] { MailServer().C_AS_General_Enable = 0; }},
        {"client listed in greylist.dat",
         [this] { testing::WriteRaw(inst_.Config("greylist.dat"), "192.0.2.*\r\n"); }},
        {"sender listed in spambypass.dat",
         [this] { testing::WriteRaw(inst_.Root() + "spam/spambypass.dat", "remote.test\r\n"); }},
        {"no database connection",
         [this] {
             Settings([](TSpamSettings& s) {
                 // A driver number that names no back end never connects.
                 s.SpamChallengeConnection = "spam/antispam.db;;;;7;99";
             });
         }},
        {"sender whitelisted by its domain",
         [this] {
             Settings([](TSpamSettings& s) { s.SpamWList = true; });
             Shell(
                 "INSERT INTO Senders (SndEmail, SndAuthorized, SndOwner, SndDomain) "
                 "VALUES ('remote.test', '1', 'joe@example.com', 'example.com');");
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_)) << c.name;
        EXPECT_EQ(Rows(), "") << c.name;
        // Put the test's state back.
        MailServer().C_AS_General_Enable = 1;
        // Runs after every case, whether or not it made the file; removing one that does not exist
        // merely returns an error, which is ignored.
        std::remove(inst_.Config("greylist.dat").c_str());
        std::remove((inst_.Root() + "spam/spambypass.dat").c_str());
        Shell("DELETE FROM Senders;");
        Settings([](TSpamSettings&) {});
    }
    // A blacklisted sender (and with the lists off, a whitelisted one) is
    // greylisted as any other.
    Settings([](TSpamSettings& s) { s.SpamWList = true; });
    Shell(
        "INSERT INTO Senders (SndEmail, SndAuthorized, SndOwner, SndDomain) "
        "VALUES ('ann@remote.test', '0', 'joe@example.com', 'example.com');");
    // The lookup finds a row with state "0". Only "1" exempts a sender, so the check goes on,
    // finds no IPs row and refuses.
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_));
}

TEST_F(GreylistTest, LookupFailureCountsAsNoRow) {
    // A table whose columns do not match makes the lookup fail: the attempt
    // is refused and a new pending row is tried, without a crash.
    Shell("DROP TABLE IPs; CREATE TABLE IPs (ipAddress VARCHAR(127), ipEmail VARCHAR(127));");
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_));
    // At 200 seconds a stored pending row would have let this through. The second refusal shows
    // that the first attempt left nothing behind.
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_ + 200 * kSecond));
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM IPs;"), "0\n");
}

// Without usable tables every lookup would answer "no row" and refuse
// every sender for ever: greylisting accepts instead, says why once, and
// works again once the tables answer.
TEST_F(GreylistTest, UnusableTablesFailOpenWithOneErrorLine) {
    // Closed first, so that the next check opens the overwritten file and not a connection to the
    // old one.
    DBCloseAllConnections();
    const std::string database = inst_.Root() + "spam/antispam.db";
    testing::WriteRaw(database, std::string(4096, 'x'));  // no database at all
    testing::ErrorLogTap errors;
    // The times lie before the wait, after it, and past the pending window; with a working table
    // some of them would be refused.
    const double attempts[] = {0, 60 * kSecond, 130 * kSecond, 2 * kHour, 30 * kHour};
    std::size_t afterFirst = 0;
    for (const double at : attempts) {
        EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_ + at)) << at;
        // A snapshot of the log after the first attempt. An equal count at the end proves that the
        // four later attempts added no line.
        if (at == 0) afterFirst = errors.Lines().size();
    }
    EXPECT_EQ(errors.Lines().size(), afterFirst) << "no line per message:\n" << errors.Text();
    // Counted separately from the total, since the first attempt may also log lines of other
    // origin.
    std::size_t greylisting = 0;
    for (const std::string& line : errors.Lines())
        if (line.find("Greylisting accepts every recipient") != std::string::npos) ++greylisting;
    EXPECT_EQ(greylisting, 1u) << errors.Text();

    // A working database again: once the kept answer has gone (a minute
    // on), greylisting works.
    DBCloseAllConnections();
    std::remove(database.c_str());
    ASSERT_TRUE(DBRoutines().DBCreateSenderTables(kConnection));
    // The file is good again, yet the check still accepts: the kept answer does not follow the
    // injected time, so 32 hours on t0's clock do not age it.
    EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_ + 32 * kHour)) << "still kept";
    ForgetAntiSpamTablesState();
    // With the answer forgotten the tables are examined anew, and the missing row now leads to a
    // refusal.
    EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_ + 32 * kHour));
    EXPECT_TRUE(OnlyRow("0", t0_ + 32 * kHour));
}

// The tables a new installation lacks are made in its SQLite file, at the
// service's start or at the first check, and greylisting then works; the
// white-list lookup needs the Senders table as well.
TEST_F(GreylistTest, MissingTablesAreMadeInTheInstallationsDatabase) {
    const std::string tables = "SELECT name FROM sqlite_master ORDER BY type, name;";
    // The names as the fixture created them, in a fixed order, serve as the pattern for the text
    // comparison at the end of each case.
    const std::string made = Shell(tables);
    // Guards that comparison: had the listing failed or come back empty, two equal bad texts would
    // match.
    ASSERT_NE(made.find("IPs"), std::string::npos) << made;
    struct Case {
        const char* name;
        const char* drop;
        bool atStart;
        bool whiteList;
    } const cases[] = {
        {"both tables, at start", "DROP TABLE IPs; DROP TABLE Senders;", true, false},
        {"both tables, at the first check", "DROP TABLE IPs; DROP TABLE Senders;", false, false},
        {"the Senders table with the white list on", "DROP TABLE Senders;", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings([&](TSpamSettings& s) { s.SpamWList = c.whiteList; });
        // No connection from the previous case stays open over the DROP, and the remembered table
        // state is cleared after it, so the check has to discover the loss itself.
        DBCloseAllConnections();
        Shell(c.drop);
        ForgetAntiSpamTablesState();
        if (c.atStart) {
            // Lives only in this block, so it covers the creation at start and not the checks that
            // follow.
            testing::ErrorLogTap errors;
            EXPECT_TRUE(CreateMissingAntiSpamTables());
            EXPECT_EQ(errors.Text(), "");
            EXPECT_TRUE(CreateMissingAntiSpamTables()) << "nothing to do the second time";
        }
        // A refusal is the proof wanted here: if the tables were still missing, the check would
        // fail open and accept.
        EXPECT_FALSE(CheckGreylistAt(conn_, nullptr, false, t0_));
        EXPECT_TRUE(CheckGreylistAt(conn_, nullptr, false, t0_ + 130 * kSecond));
        EXPECT_TRUE(OnlyRow("1", t0_ + 130 * kSecond));
        EXPECT_EQ(Shell(tables), made);
        Shell("DELETE FROM IPs;");
    }
}

TEST_F(GreylistTest, EditingReportsTheTablesResult) {
    EXPECT_TRUE(SetGreylistEntry("ann@remote.test", "joe@example.com", "0", false, false));
    EXPECT_TRUE(SetGreylistEntry("bob@remote.test", "joe@example.com", "0", false, false));
    // Update is set because the row exists already; the listing below must show two rows, not
    // three.
    EXPECT_TRUE(SetGreylistEntry("ann@remote.test", "joe@example.com", "1", true, false));
    EXPECT_EQ(Shell("SELECT ipAddress, ipAuthorized FROM IPs ORDER BY ipAddress;"),
              "ann@remote.test|1\nbob@remote.test|0\n");
    // A passed entry made by hand lets the sender through.
    EXPECT_TRUE(CheckGreylist(conn_, nullptr, false));

    // The listing joins the fields with semicolons in the order key, owner, state. The expected
    // text stops before the time, which comes from the real clock.
    const std::string list = ListGreylist("joe@example.com", "", 0, 0);
    EXPECT_NE(list.find("ann@remote.test;joe@example.com;1;"), std::string::npos) << list;
    EXPECT_NE(list.find("bob@remote.test;joe@example.com;0;"), std::string::npos) << list;
    EXPECT_EQ(ListGreylist("nobody@example.com", "", 0, 0), "");

    // A removal goes by key and owner, so the state may be left empty.
    EXPECT_TRUE(SetGreylistEntry("bob@remote.test", "joe@example.com", "", false, true));
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM IPs;"), "1\n");

    // Failures are reported, not answered with success.
    Shell("DROP TABLE IPs;");
    EXPECT_FALSE(SetGreylistEntry("ann@remote.test", "joe@example.com", "1", true, false));
    EXPECT_EQ(ListGreylist("", "", 0, 0), "");
    MailServer().C_AS_General_Enable = 0;
    // The table is still gone at this point, but with anti-spam off the function returns before it
    // gets to the database.
    EXPECT_FALSE(SetGreylistEntry("ann@remote.test", "joe@example.com", "1", false, false));
}

// With {12, 30}, 12 div 24 is 0 and is raised to 1 day: p2 and p5 go, while p1, exactly one day
// old, stays. Likewise s31 goes and s30 stays. With {72, 30} the limit is 3 days and only p5 goes
// among the pending rows.
TEST_F(GreylistTest, DailyExpiry) {
    // ExpireGreylist takes no time argument, so the rows are dated back from the real current day
    // and not from t0_.
    const std::int32_t today = DateToJulianDay(Date());
    auto insert = [&](const char* key, const char* state, std::int32_t daysAgo) {
        Shell(std::string("INSERT INTO IPs VALUES ('") + key + "', 'joe@example.com', '" + state +
              "', " + std::to_string(today - daysAgo) + ", 0);");
    };
    struct Case {
        std::int32_t pending, authorized;
        bool active;
        std::string left;
    } const cases[] = {
        // Pending rows go after max(hours div 24, 1) days, passed ones
        // after the authorized days; 0 keeps them.
        {12, 30, true, "p0|p1|s29|s30|"},
        {72, 30, true, "p0|p1|p2|s29|s30|"},
        {24, 0, true, "p0|p1|s29|s30|s31|"},
        {0, 30, true, "p0|p1|p2|p5|s29|s30|"},
        {24, 30, false, "p0|p1|p2|p5|s29|s30|s31|"},
    };
    for (const Case& c : cases) {
        Shell("DELETE FROM IPs;");
        for (auto [key, days] : {std::pair{"p0", 0}, {"p1", 1}, {"p2", 2}, {"p5", 5}})
            insert(key, "0", days);
        for (auto [key, days] : {std::pair{"s29", 29}, {"s30", 30}, {"s31", 31}})
            insert(key, "1", days);
        Settings([&](TSpamSettings& s) {
            s.SpamGLPending = c.pending;
            s.SpamGLAuthorized = c.authorized;
            s.SpamGLActive = c.active;
        });
        // With greylisting inactive the function reports false and removes nothing, so the
        // expected result equals the active flag.
        EXPECT_EQ(ExpireGreylist(), c.active) << c.pending << " " << c.authorized;
        std::string left;
        for (const std::string& line :
             testing::OutputLines(Shell("SELECT ipAddress FROM IPs ORDER BY ipAddress;")))
            left += line + '|';
        EXPECT_EQ(left, c.left) << c.pending << " " << c.authorized << " " << c.active;
    }
}

}  // namespace
}  // namespace corvane

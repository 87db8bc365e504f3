/*
 * Runs the sender and IP routines against SQLite, MySQL and Firebird, and checks what they store
 * by reading the tables with the back end's own client, so that a routine is not judged merely by
 * another routine. The parameterised fixture picks the back end, makes empty tables before a test
 * and drops them afterwards; its connection string is shared by the helpers that add, find, list
 * and read rows. Within a test the steps build on one another, so expected rows depend on the
 * calls above them. A second fixture, on SQLite alone, drives the account and domain stores' hooks
 * and reads the database file with the sqlite3 tool.
 */
#include "store/SenderTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "store/AccountServices.h"
#include "store/DomainRename.h"
#include "store/SQLAccountTables.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/DBBackendCases.h"

namespace corvane {
namespace {

// Registration happens while static objects are initialised, before the tests run. googletest owns
// the environment from then on, so nothing here deletes it; the variable exists just to make the
// call.
[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

// Connection String with its dialect field (4) set to Dialect.
std::string WithDialect(const std::string& connection, int dialect) {
    // Empty fields are kept, because the position of a field is its meaning: "a.db;;;;;3" with
    // dialect 7 becomes "a.db;;;;7;3".
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t semi = connection.find(';', from);
        // For the last field semi is npos, and substr cuts the huge length down to the rest of the
        // string, so that field is stored before the loop ends.
        fields.push_back(connection.substr(from, semi - from));
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    // Short strings grow to six fields so that fields[4] exists, and longer ones keep what they
    // have: "x" with dialect 7 gives "x;;;;7;".
    fields.resize(std::max<std::size_t>(fields.size(), 6));
    fields[4] = std::to_string(dialect);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? ";" : "") + fields[i];
    return out;
}

// Parentheses are needed here: with braces the two arguments could be taken as a list of
// characters instead of a count and a character.
std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Fixture for one back end at a time. The members are filled in SetUp, and conn_ stays empty when
// the back end is skipped or has no connection.
class SenderTablesTest : public ::testing::TestWithParam<testing::DBBackendKind> {
  protected:
    void SetUp() override {
        target_ = testing::DBBackendTargetOf(GetParam());
        // Skipping leaves SetUp at once and the test body does not run, but TearDown still does;
        // that is why TearDown looks at conn_ before it drops anything.
        if (!target_.Skip.empty()) GTEST_SKIP() << target_.Skip;
        ASSERT_FALSE(target_.Connection.empty()) << target_.Failure;
        // Pooled connections of an earlier test are closed before the install folder changes under
        // them.
        DBCloseAllConnections();
        DBSetInstallFolder(inst_.Root());
        conn_ = WithDialect(target_.Connection, Dialect());
        // Tables left by a run that never reached TearDown go first. The result is ignored, since
        // usually there is nothing to drop; the creation below is what must succeed.
        DBDropSenderTables(conn_);
        ASSERT_TRUE(DBCreateSenderTables(conn_)) << DBGetLastError();
    }
    void TearDown() override {
        // Dropping needs a connection, so it comes before the pool is closed and the install
        // folder reset.
        if (!conn_.empty()) DBDropSenderTables(conn_);
        DBCloseAllConnections();
        DBSetInstallFolder("");
    }

    // The dialect number of the back end's SQL.
    int Dialect() const {
        // Valid only once target_ is set. Whatever is neither MariaDB nor Firebird counts as
        // SQLite and gets 7, the dialect of the default connection string.
        if (target_.IsMariaDB()) return 3;
        return target_.Firebird ? 6 : 7;
    }

    // The rows of SQL as the back end's own client shows them, columns
    // joined by '|', each row ended by a line feed.
    std::string Client(const std::string& sql) const {
        // Also used for UPDATE and INSERT statements, to make rows that the routines themselves
        // would not write. A tab inside a value would turn into '|' as well, so test data should
        // hold none.
        if (target_.Firebird) return FirebirdClient(sql);
        std::string out = target_.ReadWithClient(sql).output;
        std::replace(out.begin(), out.end(), '\t', '|');
        return out;
    }
    // isql's list form has one "NAME value" line per column and a blank
    // line after each row; NULL reads as empty, as sqlite3 shows it.
    std::string FirebirdClient(const std::string& sql) const {
        // The closing semicolon is added here, so callers pass a statement without one.
        const testing::ToolResult r = target_.ReadWithClient("SET LIST ON;\n" + sql + ";");
        std::string out, row;
        bool inRow = false;
        // Does nothing when no column has been read since the last row, so leading or repeated
        // blank lines give no empty rows.
        auto endRow = [&] {
            if (inRow) out += row + "\n";
            row.clear();
            inRow = false;
        };
        std::size_t at = 0;
        while (at < r.output.size()) {
            // Output without a final line feed still yields its last line; at then moves past the
            // end and the loop stops.
            std::size_t end = r.output.find('\n', at);
            if (end == std::string::npos) end = r.output.size();
            std::string line = r.output.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) {
                endRow();
                continue;
            }
            // The name ends at the first blank and the padding after it is skipped, so "SNDFOLDER
            // f1" gives "f1". Leading blanks of a value are lost this way, and a line with a name
            // alone gives an empty value.
            const std::size_t gap = line.find(' ');
            std::string value;
            if (gap != std::string::npos) {
                const std::size_t from = line.find_first_not_of(' ', gap);
                if (from != std::string::npos) value = line.substr(from);
            }
            if (value == "<null>") value.clear();
            // The separator depends on inRow and not on row being non-empty, so an empty first
            // column keeps its place: the values "" and "0" give "|0".
            if (inRow) row += '|';
            row += value;
            inRow = true;
        }
        // Closes the last row when no blank line follows it.
        endRow();
        return out;
    }

    // The IP and word are fixed, and the tests that read those columns expect these values. A
    // failed assertion returns from this helper alone; the calling test goes on.
    void Add(const std::string& email, const std::string& owner, const std::string& status,
             const std::string& folder = "", const std::string& subject = "") {
        TSenderRow row;
        row.Email = email;
        row.Owner = owner;
        row.Authorized = status;
        row.Folder = folder;
        row.IP = "192.0.2.7";
        row.Word = "ABCD1234";
        row.Subject = subject;
        ASSERT_TRUE(DBAddSender(conn_, row)) << DBGetLastError();
    }

    // The status DBFindSender finds, or "none".
    std::string Found(const std::string& sender, const std::string& owner, int separate) {
        std::string status, folder, foundOwner;
        const std::int32_t r =
            DBFindSender(conn_, sender, owner, separate, status, folder, &foundOwner);
        if (r < 0) return "error";
        return r == 0 ? "none" : status + ":" + foundOwner;
    }

    // A false result comes back as the text "false", which no listing equals because its lines end
    // in CR LF. The starting text would show up if the routine returned true without filling the
    // buffer. Count 0 asks for the routine's default of 1000 rows.
    std::string List(const std::string& owner, const std::string& filter, int count = 0,
                     int start = 0) {
        std::string buffer = "untouched";
        if (!DBListSenders(conn_, owner, filter, buffer, count, start)) return "false";
        return buffer;
    }

    // Lives until the fixture is destroyed, which is after TearDown, so the installation is still
    // there while tables are dropped and connections closed.
    testing::TestInstallation inst_;
    testing::DBBackendTarget target_;
    std::string conn_;
};

TEST_P(SenderTablesTest, AddedRowsAsStored) {
    const std::string today = std::to_string(DateToJulianDay(Now()));
    Add("Bob@Example.TEST", "Alice@Local.TEST", "2", "f1", "a;b;c");
    // The key has 206 characters and its last 127 are all 'k', so the "blank:" prefix is what gets
    // cut away.
    Add("blank:" + Repeat('k', 200), "alice@local.test", "2", "f2", Repeat('s', 200));
    EXPECT_FALSE(DBAddSender(conn_, TSenderRow{"", "o@x", "1", "", "", "", ""}));
    EXPECT_FALSE(DBAddSender(conn_, TSenderRow{"a@x", "", "1", "", "", "", ""}));

    EXPECT_EQ(Client("SELECT SndEmail, SndAuthorized, SndFolder, SndOwner, SndDomain, SndSubject, "
                     "SndIP, SndWord FROM Senders WHERE SndFolder = 'f1'"),
              "bob@example.test|2|f1|alice@local.test|local.test|a b c|192.0.2.7|ABCD1234\n");
    EXPECT_EQ(Client("SELECT SndCreatedOn FROM Senders WHERE SndFolder = 'f1'"), today + "\n");
    EXPECT_EQ(Client("SELECT SndEmail, SndSubject FROM Senders WHERE SndFolder = 'f2'"),
              Repeat('k', 127) + "|" + Repeat('s', 127) + "\n")
        << "the key keeps its last 127 characters, the subject its first";
    std::string status, folder;
    // The lookup is given the full key and must cut it exactly as the insert did, or it would
    // compare 206 characters with the 127 stored.
    EXPECT_EQ(DBFindSender(conn_, "blank:" + Repeat('k', 200), "alice@local.test", 1, status,
                           folder, nullptr),
              1)
        << "a long key is found again";
    EXPECT_EQ(folder, "f2");
}

// A subject in 8-bit ISO-8859-1 (an unencoded header) is stored as its
// UTF-8 text, cut at 127 bytes on a whole character; UTF-8 stays as it is.
TEST_P(SenderTablesTest, SubjectsThatAreNotUtf8AreStoredAsText) {
    // A lone E9 or E8 byte followed by plain ASCII is not valid UTF-8, which marks the subject as
    // 8-bit text; E9 is then stored as C3 A9.
    Add("latin@a.test", "alice@local.test", "2", "f1", "Caf\xe9 cr\xe8me");
    Add("long@a.test", "alice@local.test", "2", "f2", std::string(100, '\xe9'));
    Add("utf8@a.test", "alice@local.test", "2", "f3", "Caf\xc3\xa9 \xe2\x82\xac");
    const std::string all = List("alice@local.test", "ORDER BY SndEmail");
    ASSERT_NE(all, "false");
    EXPECT_NE(all.find(";Caf\xc3\xa9 cr\xc3\xa8me;"), std::string::npos) << all;
    std::string cut;
    // 100 characters become 200 bytes. Byte 127 would be the first half of the 64th character, so
    // 63 whole characters, 126 bytes, remain.
    for (int i = 0; i < 63; ++i) cut += "\xc3\xa9";
    // The separators on both sides belong to the search text, so a subject that is one character
    // too long does not match.
    EXPECT_NE(all.find(";" + cut + ";"), std::string::npos) << all;
    EXPECT_NE(all.find(";Caf\xc3\xa9 \xe2\x82\xac;"), std::string::npos) << all;
}

TEST_P(SenderTablesTest, FindByOwnerMode) {
    Add("spammer.test", "alice@local.test", "0");  // a bare domain entry
    Add("friend@a.test", "local.test", "1");       // the owner's domain
    Add("all@a.test", "*", "1");                   // everybody's entry
    Add("dom@a.test", "carol", "3");               // matched by SndDomain only
    Add("mine@a.test", "alice@local.test", "1");
    Client("UPDATE Senders SET SndDomain = 'local.test' WHERE SndOwner = 'carol'");

    struct Case {
        const char* Sender;
        const char* Owner;
        int Separate;
        const char* Expected;
    } cases[] = {
        {"Anyone@Spammer.TEST", "alice@local.test", 1, "0:alice@local.test"},
        {"anyone@spammer.test", "bob@local.test", 1, "none"},
        {"anyone@spammer.test", "bob@elsewhere.test", 0, "0:alice@local.test"},
        {"friend@a.test", "bob@local.test", 1, "1:local.test"},
        {"friend@a.test", "bob@elsewhere.test", 1, "none"},
        {"all@a.test", "anybody@any.test", 1, "1:*"},
        {"mine@a.test", "bob@local.test", 1, "none"},
        {"mine@a.test", "bob@local.test", 0, "1:alice@local.test"},
        {"dom@a.test", "bob@local.test", 1, "none"},
        {"dom@a.test", "bob@local.test", 2, "3:carol"},
        {"nobody@a.test", "alice@local.test", 0, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(c.Sender, c.Owner, c.Separate), c.Expected)
            << c.Sender << " for " << c.Owner << " mode " << c.Separate;
}

TEST_P(SenderTablesTest, AuthorizeDeleteReassignExpire) {
    Add("s@a.test", "alice@local.test", "2", "fa");
    Add("s@a.test", "bob@local.test", "2", "fb");
    Add("t@a.test", "bob@local.test", "1", "fc");
    // Inserted through the client because DBAddSender refuses an empty owner. The row has no
    // folder and no creation day either, which matters for the checks below.
    Client(
        "INSERT INTO Senders (SndEmail, SndOwner, SndAuthorized) VALUES ('s@a.test', NULL, "
        "'0')");

    // With separate users only the owner's row changes, without every row.
    ASSERT_TRUE(DBAuthorizeSender(conn_, "S@A.test", "Alice@Local.test", "1", 1));
    // The row with the NULL folder sorts first with "0", then fa, now "1", then Bob's fb, still
    // "2".
    EXPECT_EQ(Client("SELECT SndAuthorized FROM Senders WHERE SndEmail = 's@a.test' ORDER BY "
                     "SndFolder"),
              "0\n1\n2\n");
    std::string status, owner;
    ASSERT_TRUE(DBGetSendersByFolder(conn_, "fb", status, owner));
    EXPECT_EQ(status + " " + owner, "2 bob@local.test");
    EXPECT_FALSE(DBGetSendersByFolder(conn_, "nothing", status, owner));

    // Expired: not authorised and created on or before the day.
    std::vector<TExpiredSender> expired = DBGetExpiredSenders(conn_, Now());
    std::vector<std::string> names;
    for (const TExpiredSender& e : expired) names.push_back(e.Folder + ";" + e.Owner);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fb;bob@local.test"}));
    // The rows were created today, so a limit of yesterday takes none of them.
    EXPECT_TRUE(DBGetExpiredSenders(conn_, Now() - 1).empty());

    // An empty owner deletes only the row without owner.
    ASSERT_TRUE(DBDeleteSender(conn_, "", "s@a.test"));
    // Alice's and Bob's rows for the same address remain.
    EXPECT_EQ(Client("SELECT COUNT(*) FROM Senders WHERE SndEmail = 's@a.test'"), "2\n");
    ASSERT_TRUE(DBDeleteSendersByFolder(conn_, "fa"));
    EXPECT_EQ(Client("SELECT SndFolder FROM Senders ORDER BY SndFolder"), "fb\nfc\n");

    EXPECT_FALSE(DBReassignSenderOwner(conn_, "", "x@local.test", false));
    ASSERT_TRUE(DBReassignSenderOwner(conn_, "Bob@local.test", "robert@local.test", false));
    // Both remaining rows, fb and fc, were Bob's, hence a single distinct owner.
    EXPECT_EQ(Client("SELECT DISTINCT SndOwner FROM Senders"), "robert@local.test\n");
    // With the remove flag set the new owner plays no part.
    ASSERT_TRUE(DBReassignSenderOwner(conn_, "robert@local.test", "", true));
    EXPECT_EQ(Client("SELECT COUNT(*) FROM Senders"), "0\n");

    // The same address under two domains shows that the owner's domain decides the deletion, not
    // the sender's.
    Add("u@a.test", "alice@local.test", "1");
    Add("u@a.test", "alice@other.test", "1");
    EXPECT_FALSE(DBDeleteSendersByDomain(conn_, ""));
    ASSERT_TRUE(DBDeleteSendersByDomain(conn_, "Local.TEST"));
    EXPECT_EQ(Client("SELECT SndOwner FROM Senders"), "alice@other.test\n");
}

TEST_P(SenderTablesTest, IPRecords) {
    // 13:14:15.7 is 46800 + 840 + 15 = 47655 whole seconds; the fraction is dropped when the row
    // is stored.
    const TDateTime when = Date() - 3 + (13 * 3600 + 14 * 60 + 15.7) / 86400.0;
    // 201 characters, of which the last 127 are kept: 26 ones, the '|' and 100 twos.
    const std::string key = Repeat('1', 100) + "|" + Repeat('2', 100);
    ASSERT_TRUE(DBSetIPRecord(conn_, key, "alice@local.test", "0", when, false, false));
    EXPECT_EQ(
        Client("SELECT ipAddress, ipAuthorized, ipCreationDate, ipCreationTime FROM IPs"),
        key.substr(key.size() - 127) + "|0|" + std::to_string(DateToJulianDay(when)) + "|47655\n");
    std::string status;
    TDateTime time = 0;
    ASSERT_EQ(DBGetIPRecord(conn_, key, "alice@local.test", status, time), 1);
    EXPECT_EQ(status, "0");
    // The tolerance is under 9 milliseconds, so a time that had kept its 0.7 seconds would fail
    // here.
    EXPECT_NEAR(time, Date() - 3 + 47655 / 86400.0, 1e-7);
    EXPECT_EQ(DBGetIPRecord(conn_, key, "bob@local.test", status, time), 0);

    // Midnight is stored as 0 seconds, which is the ";0;" in the listing at the end of this test.
    ASSERT_TRUE(DBSetIPRecord(conn_, key, "alice@local.test", "1", Date(), true, false));
    ASSERT_EQ(DBGetIPRecord(conn_, key, "alice@local.test", status, time), 1);
    EXPECT_EQ(status, "1");
    EXPECT_NEAR(time, Date(), 1e-7);

    ASSERT_TRUE(
        DBSetIPRecord(conn_, "192.0.2.1", "bob@local.test", "0", Date() - 10, false, false));
    ASSERT_TRUE(
        DBSetIPRecord(conn_, "192.0.2.2", "bob@local.test", "1", Date() - 10, false, false));
    // Pending rows older than five days go; passed rows and recent ones stay.
    ASSERT_TRUE(DBDeleteExpiredIPs(conn_, "0", 5));
    EXPECT_EQ(Client("SELECT ipAuthorized FROM IPs ORDER BY ipAuthorized"), "1\n1\n");
    // Removal needs just the address and e-mail; status and time are left blank.
    ASSERT_TRUE(DBSetIPRecord(conn_, "192.0.2.2", "bob@local.test", "", 0, false, true));
    EXPECT_EQ(Client("SELECT COUNT(*) FROM IPs"), "1\n");

    std::string buffer;
    ASSERT_TRUE(DBListIPs(conn_, "Alice@Local.test", "", buffer, 0, 0));
    EXPECT_EQ(buffer, key.substr(key.size() - 127) + ";alice@local.test;1;" +
                          std::to_string(DateToJulianDay(Date())) + ";0;\r\n");
}

TEST_P(SenderTablesTest, ListingPagesCountsAndOrders) {
    // Even rows get status "0" and odd ones "1". Bob's row, also "1", is the sixth and must stay
    // out of Alice's listings.
    for (int i = 0; i < 5; ++i)
        Add("s" + std::to_string(i) + "@a.test", "alice@local.test", i % 2 ? "1" : "0",
            "f" + std::to_string(i), "subject " + std::to_string(i));
    Add("other@a.test", "bob@local.test", "1");
    // Each back end has its own way to join texts and name characters by code; in MySQL's default
    // mode || is a logical OR, so CONCAT is used there.
    const char* lineBreaks = target_.IsMariaDB() ? "CONCAT('two', CHAR(13), CHAR(10), 'lines')"
                             : target_.Firebird
                                 ? "'two' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'lines'"
                                 : "'two' || char(13) || char(10) || 'lines'";
    Client(std::string("UPDATE Senders SET SndSubject = ") + lineBreaks +
           " WHERE SndFolder = 'f0'");
    const std::string day = std::to_string(DateToJulianDay(Now()));

    const std::string all = List("alice@local.test", "ORDER BY SndEmail");
    ASSERT_NE(all, "false");
    // Stops before the creation second, which differs from run to run; the columns after it are
    // checked separately.
    const std::string first = "s0@a.test;" + day + ";f0;0;alice@local.test;";
    EXPECT_EQ(all.substr(0, first.size()), first);
    EXPECT_NE(all.find(";local.test;twolines;\r\n"), std::string::npos) << all;
    // Five line feeds for five rows also prove that the line break inside the subject of s0 was
    // removed.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);

    // Emails lists the expected first columns separated by blanks, "" meaning no rows. In
    // SndFolder=f%32 the value decodes to "f2", and SndAuthorized=0 agrees with s2, so one row
    // comes back. A value holding quotes is compared as one text, and a pair naming Bob is joined
    // by AND to Alice's own condition, so both find nothing.
    struct Case {
        const char* Filter;
        int Count;
        int Start;
        const char* Emails;  // first column of each line
        // False where the order part is left out of the statement, so the back end may return rows
        // in any order.
        bool Ordered = true;
    } cases[] = {
        {"ORDER BY SndEmail DESC", 2, 0, "s4@a.test s3@a.test"},
        {"ORDER BY SndEmail", 2, 3, "s3@a.test s4@a.test"},
        {"order by sndauthorized desc, SndEmail|0|", 0, 0,
         "s1@a.test s3@a.test s0@a.test s2@a.test s4@a.test"},
        {"ORDER BY SndEmail|0|sndauthorized=1", 0, 0, "s1@a.test s3@a.test"},
        {"ORDER BY SndEmail|0|SndFolder=f%32&SndAuthorized=0", 0, 0, "s2@a.test"},
        // Injection attempts list nothing beyond Alice's own rows.
        {"ORDER BY SndEmail|0|SndAuthorized=1' OR '1'='1", 0, 0, ""},
        {"OR 1=1", 0, 0, "s0@a.test s1@a.test s2@a.test s3@a.test s4@a.test", false},
        {"ORDER BY SndEmail; DROP TABLE Senders", 0, 0,
         "s0@a.test s1@a.test s2@a.test s3@a.test s4@a.test", false},
        {"ORDER BY SndEmail|0|SndOwner=bob@local.test", 0, 0, ""},
        {"ORDER BY SndEmail -- x|0|SndEmail=s1@a.test", 0, 0, "s1@a.test"},
    };
    for (const Case& c : cases) {
        std::string text = List("alice@local.test", c.Filter, c.Count, c.Start);
        std::string emails;
        if (text != "false") {
            // Takes the text before the first ';' of each line and steps over the CR LF, relying
            // on each line ending with one.
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = text.find("\r\n", at);
                if (!emails.empty()) emails += ' ';
                emails += text.substr(at, text.find(';', at) - at);
                at = end + 2;
            }
        }
        std::string expected = c.Emails;
        if (!c.Ordered) {
            // Without ordering the rows may come in any order.
            std::vector<std::string> got, want;
            // The bound is inclusive so that an empty text still gives one empty entry and cannot
            // pass for a missing list.
            for (std::size_t a = 0; a <= emails.size();) {
                std::size_t b = emails.find(' ', a);
                if (b == std::string::npos) b = emails.size();
                got.push_back(emails.substr(a, b - a));
                a = b + 1;
            }
            for (std::size_t a = 0; a <= expected.size();) {
                std::size_t b = expected.find(' ', a);
                if (b == std::string::npos) b = expected.size();
                want.push_back(expected.substr(a, b - a));
                a = b + 1;
            }
            // Just the received addresses are sorted, so an unordered case must list its expected
            // ones in ascending order.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << c.Filter;
        } else {
            EXPECT_EQ(emails, expected) << c.Filter;
        }
    }

    // The count switch: one line with the number of rows.
    EXPECT_EQ(List("alice@local.test", "ORDER BY SndEmail|1"), "5;\r\n");
    // With no owner given, Bob's row counts beside s1 and s3.
    EXPECT_EQ(List("", "|1|SndAuthorized=1"), "3;\r\n");
    EXPECT_EQ(List("alice@local.test", "|x"), "5;\r\n") << "one '|' alone counts";
    // The pair is split at its first '=', so "1 OR 1=1" is the whole value and equals no status. A
    // count of zero is still a row, hence a true result.
    EXPECT_EQ(List("", "|1|SndAuthorized=1 OR 1=1"), "0;\r\n") << DBGetLastError();
    // Unknown column names list nothing.
    EXPECT_EQ(List("", "|0|1=1"), "false");
    // The first pair is valid, but one unknown name refuses the whole listing.
    EXPECT_EQ(List("", "|0|SndEmail=x&(SELECT 1)=1"), "false");
    EXPECT_EQ(List("nobody@local.test", ""), "false") << "no rows, buffer untouched";
    // A page that starts past every row is empty, at the end of the range
    // too, and no statement fails.
    LogDBError("no error yet");
    EXPECT_EQ(List("alice@local.test", "ORDER BY SndEmail", 2, 5), "false");
    // Start is the largest 32-bit signed value, so adding the count to it in that type would
    // overflow.
    EXPECT_EQ(List("alice@local.test", "ORDER BY SndEmail", 1000, 2147483647), "false");
    EXPECT_EQ(DBGetLastError(), "no error yet");
    // Alice's five rows and Bob's one remain, so the DROP TABLE text in an order part was never
    // run.
    EXPECT_EQ(Client("SELECT COUNT(*) FROM Senders"), "6\n") << "the table is still there";
}

// A value longer than the column it is compared with matches no row: the
// statement runs, finds nothing and changes nothing.
TEST_P(SenderTablesTest, LongerValuesThanTheColumnMatchNothing) {
    Add("s@a.test", "alice@local.test", "2", "f1");
    ASSERT_TRUE(DBSetIPRecord(conn_, "192.0.2.1", "alice@local.test", "0", Now(), false, false));
    const std::string longText = Repeat('x', 200);  // columns hold 1 to 127 characters
    // 201 characters in Alice's own domain, so the length of the owner is what is tested.
    const std::string longOwner = Repeat('o', 190) + "@local.test";
    const std::string rows = "SELECT SndEmail, SndAuthorized, SndFolder, SndOwner FROM Senders";
    const std::string ipRows = "SELECT ipAddress, ipEmail, ipAuthorized FROM IPs";
    const std::string before = Client(rows) + Client(ipRows);
    // Checking the starting rows keeps the final comparison from passing on two empty outputs.
    ASSERT_EQ(before, "s@a.test|2|f1|alice@local.test\n192.0.2.1|alice@local.test|0\n");

    // A true result says that the statement ran, not that it changed a row; changes are caught by
    // comparing the tables at the end. For "expire ips", -5 days puts the limit five days ahead,
    // so the row is old enough to go and just the status "00", longer than the stored "0", keeps
    // it.
    struct Case {
        const char* What;
        std::function<bool()> Run;
    } cases[] = {
        {"authorize", [&] { return DBAuthorizeSender(conn_, "s@a.test", longOwner, "1", 1); }},
        {"delete sender", [&] { return DBDeleteSender(conn_, longOwner, "s@a.test"); }},
        {"delete by folder", [&] { return DBDeleteSendersByFolder(conn_, longText); }},
        {"delete by domain", [&] { return DBDeleteSendersByDomain(conn_, longText); }},
        {"reassign", [&] { return DBReassignSenderOwner(conn_, longOwner, "x@y.test", false); }},
        {"remove owner", [&] { return DBReassignSenderOwner(conn_, longOwner, "", true); }},
        {"expire ips", [&] { return DBDeleteExpiredIPs(conn_, "00", -5); }},
        {"update ip",
         [&] { return DBSetIPRecord(conn_, "192.0.2.1", longOwner, "1", Now(), true, false); }},
        {"delete ip",
         [&] { return DBSetIPRecord(conn_, "192.0.2.1", longOwner, "", 0, false, true); }},
        {"count senders", [&] { return List(longOwner, "|1|SndFolder=" + longText) == "0;\r\n"; }},
        {"count ips",
         [&] {
             std::string buffer;
             return DBListIPs(conn_, "", "|1|ipAuthorized=" + longText, buffer, 0, 0) &&
                    buffer == "0;\r\n";
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.Run()) << c.What << ": " << DBGetLastError();

    // The lookups find nothing, and they raise no error doing so.
    LogDBError("no error yet");
    std::string status, folder, owner;
    EXPECT_EQ(DBFindSender(conn_, "s@a.test", longOwner, 1, status, folder, nullptr), 0);
    TDateTime time = 0;
    EXPECT_EQ(DBGetIPRecord(conn_, "192.0.2.1", longOwner, status, time), 0);
    EXPECT_FALSE(DBGetSendersByFolder(conn_, longText, status, owner));
    EXPECT_EQ(DBGetLastError(), "no error yet");
    EXPECT_EQ(Client(rows) + Client(ipRows), before);
}

TEST_P(SenderTablesTest, FailuresAreReported) {
    // The last field is 99 where the default connection has 3; no connection can be had for it,
    // hence -1 below and not 0.
    const std::string noBackEnd = "x;;;;7;99";
    std::string status, folder;
    EXPECT_EQ(DBFindSender(noBackEnd, "a@b.test", "o@b.test", 1, status, folder, nullptr), -1);
    TDateTime time = 0;
    EXPECT_EQ(DBGetIPRecord(noBackEnd, "192.0.2.1", "o@b.test", status, time), -1);
    EXPECT_FALSE(DBSetIPRecord(noBackEnd, "192.0.2.1", "o@b.test", "0", Now(), false, false));

    // Tables that were just read and written can be dropped.
    Add("a@b.test", "o@b.test", "1");
    EXPECT_EQ(DBFindSender(conn_, "a@b.test", "o@b.test", 1, status, folder, nullptr), 1);
    ASSERT_TRUE(DBDropSenderTables(conn_)) << DBGetLastError();
    // The connection still works and just the table is gone, so the answer is 0, the same as for
    // no row; the logged error is the difference.
    EXPECT_EQ(DBFindSender(conn_, "a@b.test", "o@b.test", 1, status, folder, nullptr), 0);
    EXPECT_FALSE(DBGetLastError().empty());
    EXPECT_EQ(DBGetIPRecord(conn_, "192.0.2.1", "o@b.test", status, time), 0);
    EXPECT_FALSE(DBAuthorizeSender(conn_, "a@b.test", "o@b.test", "1", 1));
    // An empty list stands for both no expired senders and a failed statement.
    EXPECT_TRUE(DBGetExpiredSenders(conn_, Now()).empty());
    std::string buffer;
    EXPECT_FALSE(DBListSenders(conn_, "", "", buffer, 0, 0));
    ASSERT_TRUE(DBCreateSenderTables(conn_));
}

// Each test runs once per back end, with the back end's name as suffix. googletest needs these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, SenderTablesTest,
                         ::testing::Values(testing::DBBackendKind::SQLite,
                                           testing::DBBackendKind::MySQL,
                                           testing::DBBackendKind::Firebird),
                         [](const auto& info) { return testing::DBBackendName(info.param); });

// The stores' hooks reach the sender rows of the configured database.
class SenderStoreHooksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DBCloseAllConnections();
        InstallDBRoutineTable();
        // The hooks do nothing while the database layer is not loaded, so the test would see no
        // changes without this.
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        // SQLite creates a missing database file but not the folder it lies in.
        ForceDirectories(InstallFolder() + "spam");
        MailServer().C_AS_General_Enable = true;
        // A file other than the default antispam.db, so changes seen there prove that the
        // configured connection was used. It must be set before the next line asks for the
        // connection, or the tables would be made in the default database.
        SenderConnectionHook().Set([] { return std::string("spam/other.db;;;;7;3"); });
        ASSERT_TRUE(DBCreateSenderTables(SenderDatabaseConnection()));
    }
    // The routine table, the connection hook and the anti-spam switch are shared by the whole
    // process, so they are put back for the tests that follow.
    void TearDown() override {
        RemoveDBRoutineTable();
        SenderConnectionHook().Reset();
        MailServer().C_AS_General_Enable = false;
        DBCloseAllConnections();
        DBSetInstallFolder("");
    }
    // Reads the file named by the connection string from outside the pool, so just committed
    // changes are seen.
    std::string Shell(const std::string& sql) const {
        return testing::ToolOutput("sqlite3 " +
                                   testing::ShellQuote(InstallFolder() + "spam/other.db") + " " +
                                   testing::ShellQuote(sql));
    }
    testing::TestInstallation inst_;
};

TEST_F(SenderStoreHooksTest, OwnerAndDomainChanges) {
    const std::string conn = SenderDatabaseConnection();
    // One address under three owners, so the owner column alone tells which rows a hook touched.
    ASSERT_TRUE(DBAddSender(conn, TSenderRow{"s@a.test", "old@local.test", "1", "", "", "", ""}));
    ASSERT_TRUE(DBAddSender(conn, TSenderRow{"s@a.test", "x@gone.test", "1", "", "", "", ""}));
    ASSERT_TRUE(DBAddSender(conn, TSenderRow{"s@a.test", "y@keep.test", "1", "", "", "", ""}));

    AccountStoreServices().ChangeSenderDBOwner.CallIfSet("old@local.test", "new@local.test", 0);
    EXPECT_EQ(Shell("SELECT SndOwner FROM Senders ORDER BY SndOwner"),
              "new@local.test\nx@gone.test\ny@keep.test\n");
    AccountStoreServices().ChangeSenderDBOwner.CallIfSet("new@local.test", "", 0);
    DomainStorageServices().DeleteSenderDomain.CallIfSet("gone.test");
    EXPECT_EQ(Shell("SELECT SndOwner FROM Senders"), "y@keep.test\n");

    // The switch is turned off while the hooks stay in place, which shows that it is read at each
    // call and not when they are installed.
    MailServer().C_AS_General_Enable = false;
    AccountStoreServices().ChangeSenderDBOwner.CallIfSet("y@keep.test", "", 0);
    EXPECT_EQ(Shell("SELECT SndOwner FROM Senders"), "y@keep.test\n")
        << "nothing changes while anti-spam is off";
}

}  // namespace
}  // namespace corvane

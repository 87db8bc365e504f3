// One suite of statements, values and row moves run on every back end
// against its real server: SQLite, MySQL (MariaDB), ODBC (the MariaDB
// driver, narrow and wide, and the SQLite driver) and Firebird. What a back
// end writes is read back by that database's own command-line client.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "db/DBInterface.h"
#include "db/FirebirdClient.h"
#include "db/SQLText.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/ODBCLeakCheck.h"

namespace {
// The Firebird client loads its authentication plugins and
// unloads them again; a plugin with thread-local data, unmapped, leaves
// entries the leak check cannot read at exit. Kept loaded here, they and the
// client library itself stay mapped for the life of the test program, so a
// client thread that ends late never runs in unmapped code.
[[maybe_unused]] const bool gKeepFirebirdPlugins = [] {
    const char* const folder = "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/";
    for (const char* name : {"libSrp.so", "libLegacy_Auth.so"})
        corvane::LoadLibrary(std::string(folder) + name);
    corvane::LoadLibrary("libfbclient.so.2");
    return true;
}();
}  // namespace

namespace corvane {
namespace {

using testing::DBBackendKind;
using testing::DBBackendTarget;

[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

class BackendSuite : public ::testing::TestWithParam<DBBackendKind> {
  protected:
    void SetUp() override {
        target_ = testing::DBBackendTargetOf(GetParam());
        if (!target_.Skip.empty()) GTEST_SKIP() << target_.Skip;
        ASSERT_TRUE(target_.Failure.empty()) << target_.Failure;
        conn_ = std::make_unique<TDBConnection>(target_.SQLiteFile.empty() ? "" : "/", dbtDefault,
                                                "", 0, "");
        conn_->SetConnectionString(target_.Connection);
        ASSERT_NO_THROW(conn_->Connect());
        ASSERT_TRUE(conn_->Connected());
        q_.SetConnection(conn_.get());
        // A table of this test's own, so the tests of one server do not meet.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        table_ = "t_";
        for (char c : std::string(info->name()))
            table_ += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        table_ = table_.substr(0, 28);
        try {
            Exec("DROP TABLE " + table_);
        } catch (const Exception&) {
        }
        Done();
    }
    void TearDown() override {
        if (!conn_) return;
        try {
            Done();
        } catch (...) {
        }
    }

    // Runs a statement without rows.
    void Exec(const std::string& sql) {
        q_.SQL().Clear();
        q_.SQL().Add(sql);
        q_.Execute(false);
    }
    void Open(const std::string& sql) {
        Done();
        q_.SQL().Clear();
        q_.SQL().Add(sql);
        q_.Open();
    }
    // Ends the statement (Firebird commits there); the refusal of ODBC to
    // close a statement without result is of no interest here.
    void Done() {
        try {
            q_.Close();
        } catch (const EODBCException&) {
        }
    }
    // Runs a statement without rows, with values bound.
    void ExecBound(const std::string& sql, const TDBParams& params) {
        q_.SQL().Clear();
        q_.SQL().Add(sql);
        q_.Execute(false, params);
        Done();
    }
    void OpenBound(const std::string& sql, const TDBParams& params) {
        Done();
        q_.SQL().Clear();
        q_.SQL().Add(sql);
        q_.Open(params);
    }
    // The first column of every row of a query with values bound.
    std::vector<std::string> BoundColumn(const std::string& sql, const TDBParams& params) {
        std::vector<std::string> out;
        OpenBound(sql, params);
        while (!q_.GetEOF()) {
            out.push_back(q_.Fields()[0].AsString());
            q_.Next();
        }
        Done();
        return out;
    }
    // The column type of bytes that need not be text.
    std::string BlobType() const {
        switch (target_.Kind) {
            case DBBackendKind::SQLite:
            case DBBackendKind::ODBCSQLite:
                return "blob";
            case DBBackendKind::Firebird:
                return "blob sub_type binary";
            default:
                return "longblob";
        }
    }
    // The hexadecimal form of the stored value as the server's own client
    // reads it (sqlite3 and mariadb only; '' for Firebird, whose isql has
    // no such function).
    std::string ClientHex(const std::string& column, int id) {
        if (target_.Kind == DBBackendKind::Firebird) return std::string();
        const testing::ToolResult r =
            target_.ReadWithClient("SELECT hex(" + column + ") FROM " + table_ +
                                   " WHERE id = " + std::to_string(id) + ";");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string hex;
        for (char c : r.output)
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        return hex;
    }
    std::string Quote(std::string_view s) { return QuoteSQLString(q_, s); }
    std::string Field(const char* name) { return q_.FieldByName(name).AsString(); }

    // The rows of a one-column query.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        Open(sql);
        while (!q_.GetEOF()) {
            out.push_back(q_.Fields()[0].AsString());
            q_.Next();
        }
        Done();
        return out;
    }

    void CreateNumbered(int rows) {
        Exec("CREATE TABLE " + table_ + " (id integer, name varchar(40))");
        Done();
        for (int i = 1; i <= rows; ++i) {
            Exec("INSERT INTO " + table_ + " (id, name) VALUES (" + std::to_string(i) + ", " +
                 Quote("row " + std::to_string(i)) + ")");
            Done();
        }
    }

    bool Typed() const {
        return target_.Kind == DBBackendKind::MySQL || target_.Kind == DBBackendKind::Firebird;
    }

    DBBackendTarget target_;
    std::unique_ptr<TDBConnection> conn_;
    TDBQuery q_;
    std::string table_;
};

TEST_P(BackendSuite, RowsGoInAndComeBackInOrder) {
    CreateNumbered(3);
    Open("SELECT id, name FROM " + table_ + " ORDER BY id");
    std::vector<std::string> seen;
    while (!q_.GetEOF()) {
        seen.push_back(Field("id") + ":" + Field("NAME"));
        EXPECT_EQ(q_.FieldByName("id").AsInteger(), static_cast<int>(seen.size()));
        q_.Next();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:row 1", "2:row 2", "3:row 3"}));
    q_.Next();  // past the end stays at the end
    EXPECT_TRUE(q_.GetEOF());
    Done();

    Exec("UPDATE " + table_ + " SET name = 'two' WHERE id = 2");
    Done();
    Exec("DELETE FROM " + table_ + " WHERE id = 3");
    Done();
    // A statement that touches no row is no error.
    Exec("UPDATE " + table_ + " SET name = 'none' WHERE id = 99");
    Done();
    EXPECT_EQ(Column("SELECT name FROM " + table_ + " ORDER BY id"),
              (std::vector<std::string>{"row 1", "two"}));
}

TEST_P(BackendSuite, ValuesKeepTheirTypeAndText) {
    Exec("CREATE TABLE " + table_ + " (id integer, big bigint, amount " + target_.Float() +
         ", name varchar(200), on_day date, at_time " + target_.Stamp() + ")");
    Done();
    struct Case {
        int id;
        std::string big, amount, name, day, stamp;
    };
    // clang-format off
    const Case cases[] = {
        {1, "9000000000", "1.5", "O'Brien \\ back\\slash", "2024-05-06", "2024-05-06 12:34:56"},
        {2, "-7", "-2.25", "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC", "1999-12-31", "2000-01-01 00:00:01"},
        {3, "0", "0.125", "", "2024-02-29", "2024-02-29 23:59:59"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Exec("INSERT INTO " + table_ + " (id, big, amount, name, on_day, at_time) VALUES (" +
             std::to_string(c.id) + ", " + c.big + ", " + c.amount + ", " + Quote(c.name) + ", '" +
             c.day + "', '" + c.stamp + "')");
        Done();
    }
    Exec("INSERT INTO " + table_ + " (id) VALUES (4)");
    Done();

    Open("SELECT id, big, amount, name, on_day, at_time FROM " + table_ + " ORDER BY id");
    for (const Case& c : cases) {
        ASSERT_FALSE(q_.GetEOF()) << c.id;
        EXPECT_EQ(q_.FieldByName("id").AsInteger(), c.id);
        EXPECT_EQ(Field("big"), c.big);
        EXPECT_EQ(Field("amount"), c.amount);
        EXPECT_EQ(Field("name"), c.name);
        EXPECT_EQ(Field("on_day"), c.day);
        EXPECT_EQ(Field("at_time"), c.stamp);
        if (Typed()) {
            // Dates are day numbers behind their text.
            const TDBVariant day = q_.FieldByName("on_day").AsVariant();
            ASSERT_TRUE(day.IsFloat());
            EXPECT_EQ(FormatDateTime("yyyy-mm-dd", std::stod(day.AsText())), c.day);
        }
        q_.Next();
    }
    ASSERT_FALSE(q_.GetEOF());
    EXPECT_EQ(q_.FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(Field("name"), "");  // NULL reads as ''
    EXPECT_EQ(Field("big"), "");
    EXPECT_EQ(q_.FieldByName("big").AsInteger(), 0);
    q_.Next();
    EXPECT_TRUE(q_.GetEOF());
    Done();
}

TEST_P(BackendSuite, TheServersOwnClientReadsWhatWeWrote) {
    Exec("CREATE TABLE " + table_ + " (id integer, name varchar(200))");
    Done();
    const std::string name =
        "O'Brien \\ Gr\xC3\xBC\xC3\x9F"
        "e";
    Exec("INSERT INTO " + table_ + " (id, name) VALUES (42, " + Quote(name) + ")");
    Done();
    const testing::ToolResult r = target_.ReadWithClient("SELECT id, name FROM " + table_ + ";");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("42"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("O'Brien"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Gr\xC3\xBC\xC3\x9F"
                            "e"),
              std::string::npos)
        << r.output;
    // The backslash arrived as one backslash (MariaDB's batch output
    // escapes it once more).
    const std::string oneBackslash = target_.IsMariaDB() ? " \\\\ " : " \\ ";
    EXPECT_NE(r.output.find("O'Brien" + oneBackslash + "Gr"), std::string::npos) << r.output;
}

TEST_P(BackendSuite, AnEmptyResultIsAtItsEnd) {
    CreateNumbered(2);
    Open("SELECT id FROM " + table_ + " WHERE id > 5");
    EXPECT_TRUE(q_.GetEOF());
    q_.Next();
    EXPECT_TRUE(q_.GetEOF());
    Done();
}

TEST_P(BackendSuite, MoveByReadsTheRowItReaches) {
    CreateNumbered(6);
    struct Step {
        int by;
        int id;  // 0: at the end
    };
    const Step steps[] = {{2, 3}, {1, 4}, {1, 5}, {3, 0}};
    Open("SELECT id FROM " + table_ + " ORDER BY id");
    for (const Step& s : steps) {
        q_.MoveBy(s.by);
        if (s.id == 0) {
            EXPECT_TRUE(q_.GetEOF());
        } else {
            ASSERT_FALSE(q_.GetEOF()) << s.by;
            EXPECT_EQ(q_.FieldByName("id").AsInteger(), s.id) << "MoveBy(" << s.by << ")";
        }
    }
    Done();
}

TEST_P(BackendSuite, TransactionsCommitAndRollBack) {
    Exec("CREATE TABLE " + table_ + " (id integer)");
    Done();
    q_.StartTransaction();
    Exec("INSERT INTO " + table_ + " (id) VALUES (1)");
    q_.Rollback();
    EXPECT_TRUE(Column("SELECT id FROM " + table_).empty());

    q_.StartTransaction();
    Exec("INSERT INTO " + table_ + " (id) VALUES (2)");
    Exec("INSERT INTO " + table_ + " (id) VALUES (3)");
    q_.Commit();
    EXPECT_EQ(Column("SELECT id FROM " + table_ + " ORDER BY id"),
              (std::vector<std::string>{"2", "3"}));
    const testing::ToolResult r = target_.ReadWithClient("SELECT id FROM " + table_ + ";");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find('3'), std::string::npos) << r.output;
}

TEST_P(BackendSuite, AFailingStatementRaisesTheBackEndsErrorAndTheConnectionGoesOn) {
    q_.SQL().Clear();
    q_.SQL().Add("SELECT missing_col FROM no_such_table_here");
    std::string message;
    bool rightClass = false;
    try {
        q_.Open();
    } catch (const Exception& e) {
        message = e.Message();
        switch (target_.Kind) {
            case DBBackendKind::SQLite:
                rightClass = dynamic_cast<const ESQLiteException*>(&e) != nullptr;
                break;
            case DBBackendKind::MySQL:
                rightClass = dynamic_cast<const EMySQLError*>(&e) != nullptr;
                break;
            case DBBackendKind::Firebird:
                rightClass = dynamic_cast<const EFBLError*>(&e) != nullptr;
                break;
            default:
                rightClass = dynamic_cast<const EODBCException*>(&e) != nullptr;
                break;
        }
    }
    EXPECT_TRUE(rightClass) << message;
    EXPECT_NE(UpperCase(message).find("NO_SUCH_TABLE_HERE"), std::string::npos) << message;
    Done();
    CreateNumbered(1);
    EXPECT_EQ(Column("SELECT name FROM " + table_), std::vector<std::string>{"row 1"});
}

TEST_P(BackendSuite, AFieldNotInTheResultRaisesTheLookupError) {
    CreateNumbered(1);
    Open("SELECT id FROM " + table_);
    EXPECT_THROW(q_.FieldByName("missing"), EDatabaseError);
    Done();
}

TEST_P(BackendSuite, LongTextsComeBackWhole) {
    Exec("CREATE TABLE " + table_ + " (id integer, body " + target_.LongText() + ")");
    Done();
    const bool firebird = target_.Kind == DBBackendKind::Firebird;
    const std::size_t sizes[] = {100, 1048575, 1048576, 1048577, 3000000};
    for (std::size_t n : sizes) {
        std::string body(n, 'x');
        if (!firebird)
            for (std::size_t i = 0; i < n; i += 997) body[i] = static_cast<char>('a' + i % 26);
        Exec("DELETE FROM " + table_);
        Done();
        // A Firebird statement holds at most 64 KiB of text: the server
        // makes the long value there.
        Exec("INSERT INTO " + table_ + " (id, body) VALUES (1, " +
             (firebird ? "RPAD(CAST('' AS BLOB SUB_TYPE TEXT), " + std::to_string(n) + ", 'x')"
                       : "'" + body + "'") +
             ")");
        Done();
        Open("SELECT body FROM " + table_);
        ASSERT_FALSE(q_.GetEOF());
        const std::string back = Field("body");
        EXPECT_EQ(back.size(), n);
        EXPECT_TRUE(back == body) << n;
        Done();
    }
}

// Values that would end or bend a literal go in bound and come back byte
// for byte; the statement around them stays what it was.
TEST_P(BackendSuite, BoundValuesArriveWholeAndChangeNoStatement) {
    Exec("CREATE TABLE " + table_ + " (id integer, name varchar(200), body " + target_.LongText() +
         ")");
    Done();
    ExecBound("INSERT INTO " + table_ + " (id, name, body) VALUES (?, ?, ?)",
              {TDBVariant(std::int64_t{0}), TDBVariant("keep"), TDBVariant("keep")});
    std::string longText;
    for (int i = 0; i < 20000; ++i) longText += "a'b\\c--d; ";
    struct Case {
        const char* what;
        std::string value;
    };
    const Case cases[] = {
        {"quote", "'"},
        {"comment", "--"},
        {"escaped quote", "\\'"},
        {"injection", "'; DELETE FROM " + table_ + "; --"},
        {"mixed",
         "O'Brien \\ \"x\" ?; /* */ Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"empty", ""},
        {"long", longText},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool fits = c.value.size() <= 200;
        ExecBound("INSERT INTO " + table_ + " (id, name, body) VALUES (?, ?, ?)",
                  {TDBVariant(std::int64_t{id}), fits ? TDBVariant(c.value) : TDBVariant(),
                   TDBVariant(c.value)});
        // A query with rows finds it by the bound value itself.
        if (fits && !c.value.empty()) {
            EXPECT_EQ(BoundColumn("SELECT id FROM " + table_ + " WHERE name = ?", {c.value}),
                      std::vector<std::string>{std::to_string(id)});
        }
        OpenBound("SELECT name, body FROM " + table_ + " WHERE id = ?",
                  {TDBVariant(std::int64_t{id})});
        ASSERT_FALSE(q_.GetEOF());
        EXPECT_EQ(Field("name"), fits ? c.value : std::string());
        const std::string body = Field("body");
        EXPECT_EQ(body.size(), c.value.size());
        EXPECT_TRUE(body == c.value);
        Done();
        if (fits && target_.Kind != DBBackendKind::Firebird) {
            EXPECT_EQ(ClientHex("name", id), BytesToHex(c.value, true));
        }
        ++id;
    }
    // Nothing else changed: every row is there, the first one untouched.
    const testing::ToolResult r = target_.ReadWithClient("SELECT COUNT(*) FROM " + table_ + ";");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(std::to_string(id)), std::string::npos) << r.output;
    EXPECT_EQ(Column("SELECT name FROM " + table_ + " WHERE id = 0"),
              std::vector<std::string>{"keep"});
    // An update and a delete through bound values touch only their row.
    ExecBound("UPDATE " + table_ + " SET name = ? WHERE id = ?",
              {TDBVariant("' OR '1'='1"), TDBVariant(std::int64_t{1})});
    ExecBound("DELETE FROM " + table_ + " WHERE name = ?", {TDBVariant("' OR '1'='1")});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM " + table_),
              std::vector<std::string>{std::to_string(id - 1)});
    EXPECT_EQ(Column("SELECT name FROM " + table_ + " WHERE id = 0"),
              std::vector<std::string>{"keep"});
}

TEST_P(BackendSuite, BoundBytesNumbersAndNullsKeepTheirValue) {
    Exec("CREATE TABLE " + table_ + " (id integer, big bigint, amount " + target_.Float() +
         ", data " + BlobType() + ")");
    Done();
    std::string bytes;
    for (int round = 0; round < 40; ++round)
        for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    ExecBound("INSERT INTO " + table_ + " (id, big, amount, data) VALUES (?, ?, ?, ?)",
              {TDBVariant(std::int64_t{1}), TDBVariant(std::int64_t{-9000000000}), TDBVariant(2.5),
               TDBVariant(bytes)});
    ExecBound("INSERT INTO " + table_ + " (id, big, amount, data) VALUES (?, ?, ?, ?)",
              {TDBVariant(std::int64_t{2}), TDBVariant(), TDBVariant(), TDBVariant()});
    OpenBound("SELECT big, amount FROM " + table_ + " WHERE id = ?", {TDBVariant(std::int64_t{1})});
    ASSERT_FALSE(q_.GetEOF());
    EXPECT_EQ(Field("big"), "-9000000000");
    EXPECT_EQ(Field("amount"), "2.5");
    Done();
    // The bytes as the server holds them.
    if (target_.Kind == DBBackendKind::Firebird) {
        OpenBound("SELECT data FROM " + table_ + " WHERE id = ?", {TDBVariant(std::int64_t{1})});
        ASSERT_FALSE(q_.GetEOF());
        EXPECT_TRUE(Field("data") == bytes);
        Done();
    } else {
        EXPECT_EQ(ClientHex("data", 1), BytesToHex(bytes, true));
    }
    EXPECT_EQ(BoundColumn("SELECT id FROM " + table_ +
                              " WHERE big IS NULL AND amount IS NULL AND "
                              "data IS NULL AND id = ?",
                          {TDBVariant(std::int64_t{2})}),
              std::vector<std::string>{"2"});
}

// A bound text compared through the dialect's text operand matches the
// row it names and, longer than the column, matches none without an error.
TEST_P(BackendSuite, ABoundTextLongerThanItsColumnMatchesNoRow) {
    CreateNumbered(2);
    const std::string sql = "SELECT id FROM " + table_ +
                            " WHERE name = " + std::string(BoundTextOperand(conn_->Syntax()));
    EXPECT_EQ(BoundColumn(sql, {TDBVariant("row 2")}), std::vector<std::string>{"2"});
    EXPECT_TRUE(BoundColumn(sql, {TDBVariant("row 2" + std::string(300, 'x'))}).empty());
    EXPECT_TRUE(BoundColumn(sql, {TDBVariant(std::string(8000, 'r'))}).empty());
}

TEST_P(BackendSuite, BoundQueriesMoveAndRunAgain) {
    CreateNumbered(6);
    OpenBound("SELECT id FROM " + table_ + " WHERE id > ? AND name <> ? ORDER BY id",
              {TDBVariant(std::int64_t{1}), TDBVariant("row 4")});
    ASSERT_FALSE(q_.GetEOF());
    EXPECT_EQ(q_.FieldByName("id").AsInteger(), 2);
    q_.MoveBy(2);  // 2, 3, 5: the row left out stays out when the statement runs again
    ASSERT_FALSE(q_.GetEOF());
    EXPECT_EQ(q_.FieldByName("id").AsInteger(), 5);
    q_.MoveBy(1);
    ASSERT_FALSE(q_.GetEOF());
    EXPECT_EQ(q_.FieldByName("id").AsInteger(), 6);
    q_.Next();
    EXPECT_TRUE(q_.GetEOF());
    Done();
    // The same query object runs a plain statement next.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM " + table_), std::vector<std::string>{"6"});
}

TEST_P(BackendSuite, APlaceholderCountThatDiffersIsRefusedBeforeAnythingRuns) {
    CreateNumbered(1);
    struct Case {
        const char* what;
        std::string sql;
        TDBParams params;
    };
    const std::string insert = "INSERT INTO " + table_ + " (id, name) VALUES ";
    const Case cases[] = {
        {"too few", insert + "(?, ?)", {TDBVariant(std::int64_t{7})}},
        {"too many", insert + "(?, 'x')", {TDBVariant(std::int64_t{7}), TDBVariant("y")}},
        {"none expected", insert + "(7, 'x')", {TDBVariant("y")}},
        {"none given", insert + "(?, ?)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            ExecBound(c.sql, c.params);
        } catch (const Exception& e) {
            message = e.Message();
        }
        Done();
        EXPECT_NE(message.find("placeholders but"), std::string::npos) << message;
    }
    // A '?' inside a literal is text, not a placeholder.
    ExecBound(insert + "(?, 'what?')", {TDBVariant(std::int64_t{8})});
    EXPECT_EQ(Column("SELECT name FROM " + table_ + " ORDER BY id"),
              (std::vector<std::string>{"row 1", "what?"}));
}

INSTANTIATE_TEST_SUITE_P(AllBackEnds, BackendSuite,
                         ::testing::Values(DBBackendKind::SQLite, DBBackendKind::MySQL,
                                           DBBackendKind::ODBCMariaDB,
                                           DBBackendKind::ODBCMariaDBWide,
                                           DBBackendKind::ODBCSQLite, DBBackendKind::Firebird),
                         [](const ::testing::TestParamInfo<DBBackendKind>& info) {
                             return std::string(testing::DBBackendName(info.param));
                         });

}  // namespace
}  // namespace corvane

#include "store/UsersRowFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "db/DBInterface.h"
#include "db/SQLSchema.h"
#include "platform/rtl/SysDateTime.h"
#include "store/PasswordUnit.h"
#include "store/SQLAccountTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

class UsersRowFormatTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        SQLStoreTest::SetUp();
        ASSERT_TRUE(DBCreateAccountTables());
    }

    // Saves Setting as a row of Domain (Id -1: a new row) and returns the
    // save's answer.
    bool Save(const TUserSetting& setting, std::int32_t& id,
              std::string_view domain = "Example.COM") {
        TPooledDBQuery q(AcquireAccountDBQuery());
        return q && WriteUserRow(*q, setting, domain, id);
    }
    // Reads row Id back.
    bool Load(std::int32_t id, TUserSetting& setting, std::string& domain,
              bool headerOnly = false) {
        TPooledDBQuery q(AcquireAccountDBQuery());
        if (!q) return false;
        q->SQL().Clear();
        q->SQL().Add("SELECT * FROM Users WHERE U_ID = " + std::to_string(id));
        q->Open();
        if (q->GetEOF()) return false;
        return ReadUserRow(q.get(), setting, domain, headerOnly);
    }
    // Saves, loads and expects the very same record bytes back.
    void ExpectRoundTrip(const TUserSetting& setting, const char* what) {
        std::int32_t id = -1;
        ASSERT_TRUE(Save(setting, id)) << what << ": " << DBGetLastError();
        TUserSetting back;
        std::string domain;
        ASSERT_TRUE(Load(id, back, domain)) << what;
        EXPECT_EQ(domain, "example.com") << what;
        for (std::size_t i = 0; i < sizeof(TUserSetting); ++i) {
            const auto a = reinterpret_cast<const std::uint8_t*>(&setting)[i];
            const auto b = reinterpret_cast<const std::uint8_t*>(&back)[i];
            if (a != b) {
                ADD_FAILURE() << what << ": byte " << i << " is " << int(b) << ", saved " << int(a);
                break;
            }
        }
    }
    static void Common(TUserSetting& s, TAliasAttribute kind) {
        s.Kind = kind;
        s.AntiSpamIndex = 4711;
        s.NameComment = "Name 'quoted' \\ 100% x_y;comment";
        s.AccessFlags = 0x41;
        s.Aliases = "first;second";
    }
};

// Every field of every kind (the shared record of each kind), with texts an
// SQL statement has to quote or escape, a size above the signed 32-bit
// range, a flag byte with its high bit set and a whole day as the expiry
// date in place of the record's own.
TEST_F(UsersRowFormatTest, EveryKindRoundTrips) {
    for (TUserSetting s : testing::EveryKindRecords()) {
        Common(s, s.Kind);
        const char* what = "list";
        switch (s.Kind) {
            case aaUser:
                what = "user";
                s.Variant.User.Password = "p'a\\ss%_";
                s.Variant.User.AuthModeValue = "DOMAIN\\user";
                s.Variant.User.MaxMessageSize = 4000000000u;
                s.Variant.User.ServiceFlags = 0xA5;
                // The column holds the day alone.
                s.Variant.User.ExpiryDate = EncodeDate(2026, 5, 1);
                break;
            case aaExecutable:
                what = "executable";
                break;
            case aaNotification:
                what = "notification";
                break;
            case aaStaticRoute:
                what = "route";
                break;
            case aaCatalog:
                what = "catalog";
                break;
            default:
                s.Variant.List.ModeratedPassword = "modpass'";
                break;
        }
        ExpectRoundTrip(s, what);
    }
}

TEST_F(UsersRowFormatTest, PackedColumnsAsStored) {
    TUserSetting user;
    Common(user, aaUser);
    user.Variant.User.NullAccount = 1;
    user.Variant.User.SpamAdmin = 1;
    user.Variant.User.ETRN = 1;
    user.Variant.User.SpamFolder = sfmNoFolder;
    user.Variant.User.ReplyFrom = "r@x.test";
    user.Variant.User.ClientFlags = 2;
    std::int32_t id = -1;
    ASSERT_TRUE(Save(user, id));
    EXPECT_EQ(id, 1) << "the first row of an empty table";
    EXPECT_EQ(Shell("SELECT U_NULL, U_ETRN, U_ForceFromAddress, U_Alias, U_Domain FROM Users;"),
              "5|3|r@x.test||2|0|first;second|example.com\n");

    TUserSetting list;
    Common(list, aaMailingList);
    list.Variant.List.MaxMembers = 1000;
    list.Variant.List.ListFlags = 3;
    id = -1;
    ASSERT_TRUE(Save(list, id));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Shell("SELECT U_NumberSendLimit FROM Users WHERE U_ID = 2;"), "256003\n");

    // The reading side of the stored examples.
    Shell(
        "UPDATE Users SET U_NULL = '5', U_ETRN = '3', U_ForceFromAddress = 'only' WHERE U_ID = 1;");
    TUserSetting back;
    std::string domain;
    ASSERT_TRUE(Load(1, back, domain));
    EXPECT_TRUE(back.Variant.User.NullAccount);
    EXPECT_TRUE(back.Variant.User.SpamAdmin);
    EXPECT_FALSE(back.Variant.User.AddEnvelopeTo);
    EXPECT_TRUE(back.Variant.User.ETRN);
    EXPECT_EQ(back.Variant.User.SpamFolder, sfmNoFolder);
    EXPECT_EQ(back.Variant.User.ReplyFrom.str(), "only");
    EXPECT_EQ(back.Variant.User.AlternateEmail.str(), "");
    EXPECT_EQ(back.Variant.User.ClientFlags, 0);
}

TEST_F(UsersRowFormatTest, StatementTexts) {
    TUserSetting s;
    s.Aliases = "John;JD";
    s.Variant.User.Mailbox = "John";
    std::string sql, error;
    ASSERT_TRUE(
        BuildUserRowStatement(DBDetailsOf(dbtSQLite), s, "Example.com", 7, true, true, sql, error));
    EXPECT_EQ(sql.rfind("INSERT INTO Users (U_Type,U_ID,U_Alias,U_Domain,U_AntiSpamIndex,U_Name,"
                        "U_AVScan,U_Mailbox,",
                        0),
              0u)
        << sql;
    EXPECT_NE(sql.find(") \r\nVALUES (0,7,';john;jd;','example.com',0,'',0,'john',"),
              std::string::npos)
        << sql;
    EXPECT_EQ(sql.back(), ')');
    ASSERT_TRUE(BuildUserRowStatement(DBDetailsOf(dbtSQLite), s, "example.com", 7, false, false,
                                      sql, error));
    EXPECT_EQ(sql.rfind("UPDATE Users SET U_Type=0,U_ID=7,U_Alias='john;jd',", 0), 0u) << sql;
    EXPECT_EQ(sql.substr(sql.size() - 15), " WHERE U_ID = 7");
    // A backslash dialect doubles the backslashes of a text.
    s.NameComment = "a\\b";
    ASSERT_TRUE(BuildUserRowStatement(DBDetailsOf(dbtMySQL), s, "x", 1, false, false, sql, error));
    EXPECT_NE(sql.find("U_Name='a\\\\b'"), std::string::npos) << sql;
}

TEST_F(UsersRowFormatTest, AliasRowsFollowTheAccount) {
    TUserSetting s;
    Common(s, aaUser);
    s.Aliases = "John;JD;";
    std::int32_t id = -1;
    ASSERT_TRUE(Save(s, id));
    EXPECT_EQ(Shell("SELECT A_Alias, A_Domain, A_UserID FROM Aliases ORDER BY A_Alias;"),
              "jd|example.com|1\njohn|example.com|1\n");
    s.Aliases = "solo";
    ASSERT_TRUE(Save(s, id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Shell("SELECT A_Alias, A_UserID FROM Aliases;"), "solo|1\n");
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "1\n");
}

TEST_F(UsersRowFormatTest, WithoutAliasesTableTheListIsFramed) {
    Shell("DROP TABLE Aliases;");
    DBSetDefaultConnection("");
    DBSetDefaultConnection(Conn());
    TUserSetting s;
    Common(s, aaUser);
    s.Aliases = "a;b";
    std::int32_t id = -1;
    ASSERT_TRUE(Save(s, id));
    EXPECT_EQ(Shell("SELECT U_Alias FROM Users;"), ";a;b;\n");
    TUserSetting back;
    std::string domain;
    ASSERT_TRUE(Load(id, back, domain));
    EXPECT_EQ(back.Aliases.str(), "a;b");

    // The framing counts against the column.
    s.Aliases = std::string(254, 'a');
    id = -1;
    EXPECT_FALSE(Save(s, id));
    EXPECT_NE(DBGetLastError().find("U_Alias"), std::string::npos);
    s.Aliases = std::string(253, 'a');
    EXPECT_TRUE(Save(s, id));
}

TEST_F(UsersRowFormatTest, RefusedRecordsLeaveTheTableAlone) {
    TUserSetting good;
    Common(good, aaUser);
    std::int32_t id = -1;
    ASSERT_TRUE(Save(good, id));
    const std::string before = Shell("SELECT * FROM Users; SELECT * FROM Aliases;");

    struct Case {
        const char* what;
        std::function<void(TUserSetting&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"NUL in a text", [](TUserSetting& s) { s.NameComment = std::string("a\0b", 3); }, "NUL"},
        {"text longer than its column",
         [](TUserSetting& s) { s.Variant.User.IMAPMailbox = std::string(64, 'i'); },
         "U_IMAPMailbox"},
        {"forward text over 127",
         [](TUserSetting& s) { s.Variant.User.ForwardOlderTo = std::string(128, 'f'); },
         "U_ForwardOlderTo"},
        {"one alias over 63", [](TUserSetting& s) { s.Aliases = "ok;" + std::string(64, 'a'); },
         "A_Alias"},
        {"bar in reply-from", [](TUserSetting& s) { s.Variant.User.ReplyFrom = "a|b@x.test"; },
         "'|'"},
        {"members beyond 24 bits",
         [](TUserSetting& s) {
             s.Kind = aaMailingList;
             s.Variant.List.MaxMembers = 1 << 24;
         },
         "M_MaxMembers"},
        {"negative members",
         [](TUserSetting& s) {
             s.Kind = aaMailingList;
             s.Variant.List.MaxMembers = -1;
         },
         "M_MaxMembers"},
    };
    for (const Case& c : cases) {
        for (std::int32_t target : {-1, 1}) {
            TUserSetting s = good;
            c.change(s);
            testing::ErrorLogTap tap;
            std::int32_t saveId = target;
            EXPECT_FALSE(Save(s, saveId)) << c.what;
            EXPECT_EQ(saveId, target) << c.what;
            ASSERT_EQ(tap.With("DB lib ").size(), 1u) << c.what;
            EXPECT_NE(tap.With("DB lib ")[0].find(c.reason), std::string::npos)
                << tap.With("DB lib ")[0];
            EXPECT_EQ(Shell("SELECT * FROM Users; SELECT * FROM Aliases;"), before) << c.what;
        }
    }

    // The largest member count that fits and hostile texts round-trip.
    TUserSetting list = good;
    list.Kind = aaMailingList;
    list.Variant.List.MaxMembers = (1 << 24) - 1;
    list.Variant.List.ListFlags = 255;
    list.Variant.List.OwnerAddress = "o'; DROP TABLE Users; --";
    list.Variant.List.HeaderFile = "\\'\\\\%_\"";
    ExpectRoundTrip(list, "hostile list");
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "2\n");
}

TEST_F(UsersRowFormatTest, HeaderOnlyAndUnknownKinds) {
    TUserSetting s;
    Common(s, aaUser);
    s.Variant.User.DomainAdmin = 1;
    s.Variant.User.Admin = 1;
    s.Variant.User.Mailbox = "box";
    s.Variant.User.MailboxLimit = 5;
    std::int32_t id = -1;
    ASSERT_TRUE(Save(s, id));
    TUserSetting back;
    std::string domain;
    ASSERT_TRUE(Load(id, back, domain, true));
    EXPECT_EQ(back.Aliases.str(), "first;second");
    EXPECT_EQ(back.NameComment.str(), s.NameComment.str());
    EXPECT_TRUE(back.Variant.User.DomainAdmin);
    EXPECT_TRUE(back.Variant.User.Admin);
    EXPECT_EQ(back.Variant.User.Mailbox.str(), "");
    EXPECT_EQ(back.Variant.User.MailboxLimit, 0);
    EXPECT_EQ(back.AntiSpamIndex, 0);

    Shell("UPDATE Users SET U_Type = 9, U_Mailbox = 'x';");
    ASSERT_TRUE(Load(id, back, domain));
    EXPECT_EQ(back.Kind, 9);
    EXPECT_EQ(back.AntiSpamIndex, 4711);
    EXPECT_EQ(back.Variant.User.Mailbox.str(), "");

    EXPECT_FALSE(ReadUserRow(nullptr, back, domain, false));
}

TEST_F(UsersRowFormatTest, PasswordIsStoredCoded) {
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    TUserSetting s;
    Common(s, aaUser);
    s.Variant.User.Password = "plain-secret";
    std::int32_t id = -1;
    ASSERT_TRUE(Save(s, id));
    const std::string stored = Shell("SELECT U_Password FROM Users;");
    EXPECT_EQ(stored.rfind("~#1", 0), 0u) << stored;
    TUserSetting back;
    std::string domain;
    ASSERT_TRUE(Load(id, back, domain));
    EXPECT_EQ(back.Variant.User.Password.str(), "plain-secret");

    // A list's moderation password is stored as it is.
    TUserSetting list;
    Common(list, aaMailingList);
    list.Variant.List.ModeratedPassword = "mod";
    id = -1;
    ASSERT_TRUE(Save(list, id)) << DBGetLastError();
    EXPECT_EQ(Shell("SELECT U_Password FROM Users WHERE U_ID = 2;"), "mod\n");
    MailServer().C_Accounts_Policies_Pass_Encrypt = 0;
}

}  // namespace
}  // namespace corvane

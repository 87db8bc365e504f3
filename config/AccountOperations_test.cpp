// The account operations on a throw-away installation: the lists and
// records they answer, the checks of an add and an update with their codes
// (and users.cfg byte for byte unchanged after every refusal), the
// enumeration with and without a filter routine, deletion and log-in.
#include "config/AccountOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TUserSetting));

TUserSetting User(const std::string& aliases, const std::string& mailbox = "",
                  const std::string& password = "pw") {
    TUserSetting s;
    s.Kind = aaUser;
    s.Aliases = aliases;
    s.Variant.User.Mailbox = mailbox;
    s.Variant.User.Password = password;
    return s;
}

TUserSetting OfKind(TAliasAttribute kind, const std::string& aliases) {
    TUserSetting s;
    s.Kind = kind;
    s.Aliases = aliases;
    return s;
}

std::int32_t Add(const TUserSetting& s, const char* domain = "example.com") {
    return APIAddAccount(domain, s);
}

std::int32_t Update(std::int32_t recordNo, const TUserSetting& s, std::string_view expected = {}) {
    return APIUpdateAccount("example.com", recordNo, s, expected);
}

TUserSetting Load(std::int32_t recordNo, std::int32_t* result = nullptr) {
    TUserSetting s;
    const std::int32_t r = APILoadAccountRecord("example.com", recordNo, s);
    if (result) *result = r;
    return s;
}

class AccountOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartForAccountTests(inst_, {"example.com", "other.test"}, false));
    }
    void TearDown() override {
        LoginClock().Sleep.Reset();
        AccountFilterRoutineHook().Reset();
        UserStatisticsExportHook().Reset();
    }
    std::string UsersFile() const { return inst_.Config("example.com/users.cfg"); }
    std::string UsersBytes() const {
        return fs::exists(UsersFile()) ? testing::ReadRaw(UsersFile()) : std::string();
    }

    testing::APITestInstallation inst_;
};

TEST_F(AccountOperationsTest, ListsMainAliasesEachEndedByNul) {
    for (const char* a : {"ann;anna", "bob", "cy;cyril;c"}) ASSERT_GE(Add(User(a)), 0) << a;
    const std::string expected("ann\0bob\0cy\0\0", 12);

    std::string list = "x";
    ASSERT_EQ(APIListAccounts("EXAMPLE.com", list), 12);
    EXPECT_EQ(list, expected);

    EXPECT_EQ(APIListAccounts("other.test", list), 1);
    EXPECT_EQ(list, std::string(1, '\0'));
    EXPECT_EQ(APIGetAccountCount("example.com"), 3);
    EXPECT_EQ(APIGetAccountCount("other.test"), 0);
    EXPECT_EQ(APIFindAccountRecordNo("example.com", "CYRIL"), 2);
    EXPECT_EQ(APIFindAccountRecordNo("example.com", "nobody"), -1);
}

TEST_F(AccountOperationsTest, NotStartedAndUnknownDomain) {
    TUserSetting s = User("zed");
    std::string list = "kept";
    TAPIAccountQuery* query = nullptr;
    // Unknown domain: never the primary domain in its place.
    EXPECT_EQ(Add(s, "nowhere.test"), E_FAILURE);
    EXPECT_EQ(APIGetAccountCount("nowhere.test"), E_FAILURE);
    EXPECT_EQ(APIListAccounts("nowhere.test", list), E_FAILURE);
    EXPECT_EQ(list, "kept");
    EXPECT_EQ(APIDeleteAccount("nowhere.test", 0), E_FAILURE);
    EXPECT_FALSE(APIFindInitQueryAll(query, "nowhere.test"));
    EXPECT_EQ(query, nullptr);
    EXPECT_FALSE(fs::exists(inst_.Config("nowhere.test")));

    ResetAPIConfiguration();
    EXPECT_EQ(Add(s), E_CONFIG);
    EXPECT_EQ(Update(0, s), E_CONFIG);
    EXPECT_EQ(APIGetAccountCount("example.com"), E_CONFIG);
    EXPECT_EQ(APIListAccounts("example.com", list), E_CONFIG);
    EXPECT_EQ(APIDeleteAccount("example.com", 0), E_CONFIG);
    EXPECT_EQ(APIFindAccountRecordNo("example.com", "zed"), E_CONFIG);
    EXPECT_EQ(APICheckPasswordPolicy("x", "y", "z"), E_CONFIG);
    EXPECT_FALSE(APIFindInitQueryAll(query, "example.com"));
    EXPECT_FALSE(fs::exists(UsersFile()));
}

TEST_F(AccountOperationsTest, AddOfAUserFillsMailboxAndPath) {
    const std::int32_t n = Add(User("Jo.Doe;jd"));
    ASSERT_EQ(n, 0);
    EXPECT_EQ(Add(User("second")), 1);
    const TUserSetting s = Load(0);
    EXPECT_EQ(s.Variant.User.Mailbox.str(), "Jo.Doe");
    const std::string path = s.Variant.User.MailboxPath.str();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    EXPECT_NE(path.find("Jo.Doe"), std::string::npos) << path;

    // A path the caller gives keeps its text and gains the '/'.
    TUserSetting given = User("pat");
    given.Variant.User.MailboxPath = "example.com/patricia";
    EXPECT_EQ(Add(given), 2);
    EXPECT_EQ(Load(2).Variant.User.MailboxPath.str(), "example.com/patricia/");
}

TEST_F(AccountOperationsTest, AddRefusalsLeaveTheStoreUnchanged) {
    ASSERT_EQ(Add(User("bob;robert", "bob", "pw1")), 0);
    struct Case {
        const char* name;
        TUserSetting setting;
        std::int32_t expected;
    };
    TUserSetting loop = User("carl");
    loop.Variant.User.ForwardTo = "carl@example.com";
    TUserSetting listBad = OfKind(aaMailingList, "list one");
    const Case cases[] = {
        {"alias in use", User("new;ROBERT"), E_CONFLICT},
        {"empty alias list", User(""), E_INVALID},
        {"blank main alias", User(" ;x"), E_INVALID},
        {"bad alias character", User("a b"), E_INVALID},
        {"list with bad alias", listBad, E_INVALID},
        {"mailbox with ';'", User("dan", "d;n"), E_INVALID},
        {"same mailbox and password", User("bobby", "bob", "pw1"), E_CONFLICT},
        {"control character in password",
         User("eve", "",
              "se\x1f"
              "cret"),
         E_PASSWORD},
        {"DEL in password", User("eve", "", "se\x7f"), E_PASSWORD},
        {"forward to itself", loop, E_INVALID},
    };
    const std::string before = UsersBytes();
    for (const Case& c : cases) {
        EXPECT_EQ(Add(c.setting), c.expected) << c.name;
        EXPECT_EQ(UsersBytes(), before) << c.name;
    }

    // The password policy applies when it is on.
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 1;
    MailServer().Config.C_Accounts_Policies_Pass_MinLength = 8;
    EXPECT_EQ(Add(User("frank", "", "short")), E_PASSWORD);
    EXPECT_EQ(APICheckPasswordPolicy("short", "frank", "frank"), 0);
    EXPECT_EQ(APICheckPasswordPolicy("long enough pass", "frank", "frank"), 1);
    EXPECT_EQ(UsersBytes(), before);
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 0;
    EXPECT_EQ(APICheckPasswordPolicy("short", "frank", "frank"), 1);
}

TEST_F(AccountOperationsTest, UpdateChecksNewAliasesOnly) {
    ASSERT_EQ(Add(User("ann;anna")), 0);
    ASSERT_EQ(Add(User("bob")), 1);
    const std::string before = UsersBytes();

    TUserSetting ann = Load(0);
    ann.Aliases = "ann;anna;BOB";
    EXPECT_EQ(Update(0, ann), E_CONFLICT);
    EXPECT_EQ(UsersBytes(), before);

    ann.Aliases = "anna;ann";
    EXPECT_EQ(Update(0, ann), S_OK);
    ann.Aliases = "anna;ann;annie";
    EXPECT_EQ(Update(0, ann), S_OK);
    EXPECT_EQ(Load(0).Aliases.str(), "anna;ann;annie");
    EXPECT_EQ(Load(1).Aliases.str(), "bob");

    // Other kinds are not checked for free aliases, but for names.
    ASSERT_EQ(Add(OfKind(aaMailingList, "list")), 2);
    TUserSetting list = Load(2);
    list.Aliases = "list;bad alias";
    EXPECT_EQ(Update(2, list), E_INVALID);
}

TEST_F(AccountOperationsTest, UpdateChecksAPasswordOnlyWhenItChanges) {
    // A record stored before the rule keeps its odd password through updates
    // that leave it alone.
    TUserSetting odd = User("gus", "gus", "old\x01pw");
    std::int32_t n = -1;
    ASSERT_TRUE(WriteAccountRecord("example.com", odd, n));
    TUserSetting gus = Load(0);
    gus.NameComment = "Gus;comment";
    EXPECT_EQ(Update(0, gus), S_OK);
    gus.Variant.User.Password = "new\x02pw";
    EXPECT_EQ(Update(0, gus), E_PASSWORD);
    gus.Variant.User.Password = "fine pass";
    EXPECT_EQ(Update(0, gus), S_OK);
    EXPECT_EQ(Load(0).Variant.User.Password.str(), "fine pass");

    // Another user with the same mailbox and password.
    ASSERT_EQ(Add(User("hal", "hal", "hal-pw")), 1);
    gus = Load(0);
    gus.Variant.User.Mailbox = "hal";
    gus.Variant.User.Password = "hal-pw";
    EXPECT_EQ(Update(0, gus), E_CONFLICT);
}

TEST_F(AccountOperationsTest, UpdateWritesOnlyOverTheAccountItWasGiven) {
    ASSERT_EQ(Add(User("ann")), 0);
    ASSERT_EQ(Add(User("bob")), 1);
    TUserSetting bob = Load(1);
    bob.NameComment = "Bob;changed";
    const std::string before = UsersBytes();

    // No such record: an update never appends.
    EXPECT_EQ(Update(2, bob), E_FAILURE);
    EXPECT_EQ(Update(-1, bob), E_FAILURE);
    EXPECT_EQ(UsersBytes(), before);

    // The records moved: bob is now record 0, carol record 1. An update of
    // the account read as record 1 finds bob again by his aliases and
    // leaves carol alone; one of an account that no record carries any
    // more writes nothing.
    ASSERT_EQ(Add(User("carol")), 2);
    ASSERT_EQ(APIDeleteAccount("example.com", 0), S_OK);
    const std::string moved = UsersBytes();
    EXPECT_EQ(Update(0, bob, "ann"), E_FAILURE);
    EXPECT_EQ(Update(1, bob, "ann"), E_FAILURE);
    EXPECT_EQ(UsersBytes(), moved);
    EXPECT_EQ(Update(1, bob, "BOB"), S_OK);
    EXPECT_EQ(Load(0).NameComment.str(), "Bob;changed");
    EXPECT_EQ(Load(1).Aliases.str(), "carol");
    EXPECT_EQ(APIGetAccountCount("example.com"), 2);
}

TEST_F(AccountOperationsTest, ListServersTravelAsTypeSix) {
    TUserSetting list = OfKind(aaMailingList, "news");
    list.Variant.List.ListServer = 1;
    std::int32_t n = -1;
    ASSERT_TRUE(WriteAccountRecord("example.com", list, n));
    ASSERT_EQ(Add(OfKind(aaMailingList, "plain")), 1);
    ASSERT_EQ(Add(OfKind(aaListServer, "server")), 2);

    EXPECT_EQ(Load(0).Kind, aaListServer);
    EXPECT_EQ(Load(1).Kind, aaMailingList);
    TUserSetting stored;
    ASSERT_EQ(LoadAccountRecord("example.com", stored, 2), 3);
    EXPECT_TRUE(stored.Variant.List.ListServer);

    TAPIAccountQuery* query = nullptr;
    ASSERT_TRUE(APIFindInitQueryAll(query, "example.com"));
    std::vector<TAliasAttribute> kinds;
    TUserSetting s;
    while (APIFindNext(query, s)) kinds.push_back(s.Kind);
    APIFindDone(query);
    EXPECT_EQ(query, nullptr);
    EXPECT_EQ(kinds, (std::vector<TAliasAttribute>{aaListServer, aaMailingList, aaListServer}));

    std::int32_t r = 0;
    Load(3, &r);
    EXPECT_EQ(r, E_FAILURE);
    // A failed load leaves the caller's record as it was.
    s.Aliases = "kept";
    EXPECT_EQ(APILoadAccountRecord("example.com", 3, s), E_FAILURE);
    EXPECT_EQ(s.Aliases.str(), "kept");
}

TEST_F(AccountOperationsTest, EnumerationWithAndWithoutFilter) {
    TAPIAccountQuery* query = reinterpret_cast<TAPIAccountQuery*>(&query);
    EXPECT_FALSE(APIFindInitQueryAll(query, "other.test"));
    EXPECT_EQ(query, nullptr);
    APIFindDone(query);
    TUserSetting none;
    EXPECT_FALSE(APIFindNext(nullptr, none));

    for (const char* a : {"alice", "bert", "amy", "carl"}) ASSERT_GE(Add(User(a)), 0);
    auto walk = [](std::string_view filter) {
        std::vector<std::string> seen;
        TAPIAccountQuery* q = nullptr;
        if (!APIFindInitQuery(q, "example.com", filter)) {
            EXPECT_EQ(q, nullptr);
            return seen;
        }
        TUserSetting s;
        while (APIFindNext(q, s)) seen.push_back(s.Aliases.str());
        APIFindDone(q);
        return seen;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(walk(""), (V{"alice", "bert", "amy", "carl"}));
    // Without a routine of its own the query decides the filter itself.
    EXPECT_EQ(walk("U_Alias like 'a%'"), (V{"alice", "amy"}));

    AccountFilterRoutineHook().Set([](const TUserInfo& info) {
        return info.Filter.view() == "starts with a" && info.Setting.Aliases.view()[0] == 'a';
    });
    EXPECT_EQ(walk("starts with a"), (V{"alice", "amy"}));
    EXPECT_EQ(walk("something else"), V{});
    // A filter longer than 255 characters is cut.
    AccountFilterRoutineHook().Set([](const TUserInfo& info) { return info.Filter.size() == 255; });
    EXPECT_EQ(walk(std::string(300, 'f')).size(), 4u);
}

TEST_F(AccountOperationsTest, DeleteRemovesTheRecordThenTheMail) {
    ASSERT_EQ(Add(User("ann")), 0);
    ASSERT_EQ(Add(User("bob")), 1);
    const std::string folder = inst_.MailFolder() + Load(0).Variant.User.MailboxPath.str();
    fs::create_directories(folder + "inbox");
    testing::WriteRaw(folder + "inbox/1.eml", "mail");
    const std::string bobFolder = inst_.MailFolder() + Load(1).Variant.User.MailboxPath.str();
    fs::create_directories(bobFolder);

    const std::string before = UsersBytes();
    EXPECT_EQ(APIDeleteAccount("example.com", 5), E_FAILURE);
    EXPECT_EQ(APIDeleteAccount("example.com", -1), E_FAILURE);
    EXPECT_EQ(UsersBytes(), before);
    EXPECT_TRUE(fs::exists(folder + "inbox/1.eml"));

    EXPECT_EQ(APIDeleteAccount("example.com", 0), S_OK);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(bobFolder));
    EXPECT_EQ(APIGetAccountCount("example.com"), 1);
    EXPECT_EQ(Load(0).Aliases.str(), "bob");
}

TEST_F(AccountOperationsTest, AuthenticateAnswersTheRecordAndItsDomain) {
    ASSERT_EQ(Add(User("ann", "ann", "right"), "other.test"), 0);
    TUserSetting s;
    std::int32_t index = -9;
    EXPECT_EQ(APIAuthenticateAccount("ann", "right", "", index, s), kSize);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(s.Aliases.str(), "ann");

    index = -9;
    EXPECT_EQ(APIAuthenticateAccount("ann", "wrong", "192.0.2.7", index, s), E_FAILURE);
    EXPECT_EQ(index, -9);
}

TEST_F(AccountOperationsTest, UserStatisticsExportGoesToTheExporter) {
    EXPECT_EQ(APIExportUserStatistics(1, 2, "*", "", 0), E_PARAMS);
    EXPECT_EQ(APIExportUserStatistics(1, 2, "*", "out.csv", 0), E_FAILURE);
    std::string seen;
    UserStatisticsExportHook().Set([&](TDateTime from, TDateTime to, std::string_view masks,
                                       std::string_view file, std::int32_t flag) {
        seen = std::to_string(static_cast<int>(from)) + std::to_string(static_cast<int>(to)) +
               std::string(masks) + std::string(file) + std::to_string(flag);
        return true;
    });
    EXPECT_EQ(APIExportUserStatistics(1, 2, "*@x", "out.csv", 7), S_OK);
    EXPECT_EQ(seen, "12*@xout.csv7");
}

}  // namespace
}  // namespace corvane

// The account filter: a table of filters decided on a few records (the
// word rules, "like" and "not like", quotes, unknown variables, letter
// case), hostile filters that must fail cleanly, and filtered enumerations
// over a throw-away installation.
#include "config/AccountFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "config/testing/APITestSupport.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"

namespace corvane {
namespace {

constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TUserSetting));

// The search result indexes the table unchecked, so a test may pass only names that the variable
// table holds.
std::int32_t IdOf(std::string_view name) {
    return APIVariables()[static_cast<std::size_t>(FindAPIVariable(name))].ID;
}

// Builds the record in memory, without the store. Only a user gets a password and the mailbox
// limit; for a mailing list maxBox is ignored. The check inside is an EXPECT because ASSERT macros
// need a function that returns void.
TUserSetting Account(TAliasAttribute kind, const std::string& aliases, std::int32_t maxBox = 0) {
    TUserSetting s;
    s.Kind = kind;
    s.Aliases = aliases;
    if (kind == aaUser) {
        s.Variant.User.Password = "pw";
        // Goes through the setter by variable ID, as API callers do; 4 is the byte size of maxBox.
        EXPECT_EQ(SetAccountValue(s, IdOf("U_MaxBox"), &maxBox, 4), S_OK);
    }
    return s;
}

class AccountFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        // With the password policy off, APIAddAccount takes the short password that Account gives
        // its users.
        MailServer().Config.C_Accounts_Policies_Pass_Enable = 0;
        MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
        inst_.AddDomains({"example.com"});
        TDomainConfig config;
        // The record is saved as plain zero bytes, so no field carries a stray stack value into
        // the domain file. The cast to void* keeps compilers from warning about memset on a class
        // type.
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        ASSERT_TRUE(SaveDomainConfig(config, 0, true, ""));
    }
    // The hook is one object for the whole process, and a filtered query leaves a routine in it.
    // Without the reset, the enumeration test, which requires an empty hook at its start, would
    // depend on the order of the tests.
    void TearDown() override { AccountFilterRoutineHook().Reset(); }

    // Whether Setting passes Filter.
    static bool Passes(const TUserSetting& setting, const std::string& filter) {
        // Calls the matcher directly, so neither the store nor the installed hooks take part.
        // Filter holds at most 255 characters, and a longer text is cut by the assignment.
        TUserInfo info;
        info.Setting = setting;
        info.Filter = filter;
        return MatchAccountFilter(info);
    }

    testing::APITestInstallation inst_;
};

TEST(NextFilterWordTest, ReadsTheWordAfterTheBlank) {
    const std::string text = "U_Alias not like 'jo%' ";
    // "U_Alias" has seven characters, so the blank is at 7. Offset 0 starts at 8, on "not"; offset
    // 4 starts at 12, on "like".
    const std::size_t blank = text.find(' ');
    EXPECT_EQ(NextFilterWord(text, blank, 0), "not");
    EXPECT_EQ(NextFilterWord(text, blank, 4), "like");
    EXPECT_EQ(NextFilterWord("U_Alias  like ", 7, 0), "") << "two blanks: an empty word";
    EXPECT_EQ(NextFilterWord("U_Alias ", 7, 0), "");
    // The start would be 7 + 1 + 40 = 48, far past the eight characters of the text.
    EXPECT_EQ(NextFilterWord("U_Alias ", 7, 40), "");
    EXPECT_EQ(NextFilterWord("U_Alias like", 7, 0), "like") << "up to the end";
}

TEST_F(AccountFilterTest, DecidesEachRecordAsTheFilterSays) {
    // The records differ in one respect each: john has two aliases in mixed case and a limit of 1,
    // the list shares the "jo" start but not the kind, and the last two hold a quote and an
    // underscore, which the rewriting must not mistake for syntax.
    const TUserSetting john = Account(aaUser, "John;jsmith", 1);
    const TUserSetting ann = Account(aaUser, "ann");
    const TUserSetting list = Account(aaMailingList, "jolist");
    const TUserSetting quote = Account(aaUser, "o'brien");
    const TUserSetting under = Account(aaUser, "a_b");

    // One expected answer for each record, in the order in which the records are declared above.
    struct Case {
        const char* filter;
        bool john, ann, list, quote, under;
    };
    // In 'jo_n;%' the '_' stands for one character and matches the "h" of "john;jsmith", while
    // "jolist" fails at its fourth character. The pattern 'ANN' matches "ann", yet U_Alias = 'Ann'
    // does not: "like" ignores the case of its pattern, but a comparison sets the text as written
    // against the lower-cased value. M_ListFile is empty for the list as well, because Account
    // never fills it.
    const Case cases[] = {
        {"", true, true, true, true, true},
        {"U_Type = 0", true, true, false, true, true},
        {"U_Type=0", true, true, false, true, true},
        {"U_Type = 1", false, false, true, false, false},
        // The alias list is compared in lower case, whatever its case.
        {"U_Alias like 'jo%'", true, false, true, false, false},
        {"U_Alias not like 'jo%'", false, true, false, true, true},
        {"U_Alias like 'jo_n;%'", true, false, false, false, false},
        {"U_Alias like 'ANN'", false, true, false, false, false},
        {"(U_Type=0) and (U_MaxBox=1)", true, false, false, false, false},
        {"(U_Type=0)and(U_MaxBox=0)", false, true, false, true, true},
        {"(U_Alias like 'jo%') and (U_Type = 1)", false, false, true, false, false},
        // Quotes inside a value are doubled, in a comparison and in "like".
        {"U_Alias = 'o''brien'", false, false, false, true, false},
        {"U_Alias like 'o''b%'", false, false, false, true, false},
        {"U_Alias like 'o%'", false, false, false, true, false},
        // A quoted text holding '_' is a text, not a variable.
        {"U_Alias = 'a_b'", false, false, false, false, true},
        {"U_Alias like 'a_b'", false, false, false, false, true},
        // An unknown variable has an empty value.
        {"U_NoSuchVariable = ''", true, true, true, true, true},
        {"U_NoSuchVariable = 'x'", false, false, false, false, false},
        {"U_NoSuchVariable like '%'", true, true, true, true, true},
        // A variable of another kind of account has an empty value too.
        {"M_ListFile = ''", true, true, true, true, true},
        // Two blanks: "like" is left to the evaluator, which fails.
        {"U_Alias  like 'jo%'", false, false, false, false, false},
        {"U_Alias = 'Ann'", false, false, false, false, false},
        {"U_Alias = 'ann'", false, true, false, false, false},
        // The filter is a condition of the expression language, nothing more.
        {"(U_Alias = 'x') or (1=1)", true, true, true, true, true},
        {"true", true, true, true, true, true},
        {"1 = 2", false, false, false, false, false},
    };
    // EXPECT lets the loop go on after a mismatch, and the filter printed with it names the
    // failing row.
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(john, c.filter), c.john) << c.filter;
        EXPECT_EQ(Passes(ann, c.filter), c.ann) << c.filter;
        EXPECT_EQ(Passes(list, c.filter), c.list) << c.filter;
        EXPECT_EQ(Passes(quote, c.filter), c.quote) << c.filter;
        EXPECT_EQ(Passes(under, c.filter), c.under) << c.filter;
    }
}

// Two-character comparison operators reach the evaluator whole, with or
// without blanks around them.
TEST_F(AccountFilterTest, ComparisonsOfTwoCharactersHold) {
    // The aliases matter as much as the limits here, since two rows compare texts by order.
    const TUserSetting one = Account(aaUser, "one", 1);
    const TUserSetting none = Account(aaUser, "none", 0);
    struct Case {
        const char* filter;
        bool one, none;
    };
    // "one" sorts after 'o' because it is longer, and for the same reason "none" sorts after 'n',
    // so U_Alias <= 'n' passes neither. "==" and "=>" are no operators of the language and fail
    // both records, including the one whose limit is 1.
    const Case cases[] = {
        {"U_MaxBox >= 1", true, false},  {"U_MaxBox>=1", true, false},
        {"U_MaxBox <= 0", false, true},  {"U_MaxBox<=0", false, true},
        {"U_MaxBox <> 0", true, false},  {"(U_MaxBox<>1)and(U_Type=0)", false, true},
        {"U_MaxBox > 0", true, false},   {"U_MaxBox<1", false, true},
        {"U_Alias >= 'o'", true, false}, {"U_Alias <= 'n'", false, false},
        {"U_MaxBox == 1", false, false}, {"U_MaxBox => 1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(one, c.filter), c.one) << c.filter;
        EXPECT_EQ(Passes(none, c.filter), c.none) << c.filter;
    }
}

// The pattern of "like" is the quoted text that follows that "like", in
// single or double quotes; a quote later in the filter is no pattern.
TEST_F(AccountFilterTest, ALikePatternIsTheQuotedTextAfterItsOwnOperator) {
    // The two records are told apart by their comments and by U_Admin, which is set for sales
    // only.
    TUserSetting sales = Account(aaUser, "sally");
    TUserSetting admin = Account(aaUser, "adam");
    const std::int32_t yes = 1;
    for (TUserSetting* s : {&sales, &admin}) {
        // The comment "1" is a trap: if "like" took the later '1' of "u_comment like and u_comment
        // = '1'" for its pattern, admin would pass a filter that must fail.
        const std::string comment = s == &sales ? "Sales team" : "1";
        // The size is that of the text alone, without a terminating zero.
        ASSERT_EQ(SetAccountValue(*s, IdOf("U_Comment"), comment.data(),
                                  static_cast<std::int32_t>(comment.size())),
                  S_OK);
    }
    ASSERT_EQ(SetAccountValue(sales, IdOf("U_Admin"), &yes, 4), S_OK);
    struct Case {
        const char* filter;
        bool sales, admin;
    };
    // The row joined by "or" shows that two patterns stay with their own operators: admin passes
    // by '1', sales by '%team'. The first two rows also show that the number in U_Admin equals
    // both 1 and the quoted '1'.
    const Case cases[] = {
        // The help's own example: the pattern is "%sales%", not the '1'
        // that follows.
        {"u_comment like \"%sales%\" and u_admin = '1'", true, false},
        {"u_comment like '%sales%' and u_admin = 1", true, false},
        {"u_comment like \"%sales%\"", true, false},
        {"u_comment not like \"%sales%\"", false, true},
        {"u_comment like \"o'b%\"", false, false},
        {"(u_comment like '1') or (u_comment like '%team')", true, true},
        // No quoted text right after "like": no pattern at all.
        {"u_comment like %sales% and u_admin = '1'", false, false},
        {"u_comment like and u_comment = '1'", false, false},
        {"u_comment like u_name = '1'", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(sales, c.filter), c.sales) << c.filter;
        EXPECT_EQ(Passes(admin, c.filter), c.admin) << c.filter;
    }
}

// Needs no fixture, as the check judges the text alone and is given no record.
TEST(CheckAccountFilterTest, RefusesWhatDoesNotReadAsACondition) {
    struct Case {
        // A std::string, not a char pointer, because one row holds a zero byte that would end a C
        // string early.
        std::string filter;
        bool valid;
    };
    // "1=1) or (1=1" would become valid if it were merely put in brackets, so it must be judged as
    // it stands. The row with the zero byte is 10 + 1 + 5 = 16 characters long. The last row has
    // 11 + 250 + 1 = 262 characters and is refused for exceeding 255, although its quotes are
    // closed.
    const Case cases[] = {
        {"", true},
        {"U_Type = 0", true},
        {"U_MaxBox >= 1", true},
        {"(U_Alias like 'jo%') and (U_Type <= 1)", true},
        {"u_comment like \"%sales%\" and u_admin = 1", true},
        {"U_NoSuchVariable = ''", true},
        {"u_comment like \"%sales%\" and u_admin = '1'", true},
        {"u_comment like %sales%", false},
        {"u_comment like", false},
        {"U_Alias like 'jo%", false},
        {"U_Alias = 'ann", false},
        {"U_Alias = \"ann\"", false},
        {"1=1) or (1=1", false},
        {"U_Type = 0 or", false},
        {"U_Alias", false},
        {"U_Type == 0", false},
        {"nonsense", false},
        {"   ", false},
        {std::string("U_Type = 0\0 or 1", 16), false},
        {"U_Alias = '" + std::string(250, 'a') + "'", false},
    };
    for (const Case& c : cases) {
        // Starts with a text so that an accepted filter has to clear it; an empty start would hide
        // a check that leaves Problem untouched.
        std::string problem = "stale";
        EXPECT_EQ(CheckAccountFilter(c.filter, problem), c.valid) << c.filter;
        EXPECT_EQ(problem.empty(), c.valid) << c.filter << ": " << problem;
    }
}

// Filters that are not conditions of this language, or try to break out of
// it, pass no record and never crash.
TEST_F(AccountFilterTest, HostileFiltersPassNothing) {
    // The list's alias is exactly "a", so filters starting with U_Alias = 'a' have a record whose
    // first comparison holds and must still fail as a whole.
    const std::vector<TUserSetting> records = {Account(aaUser, "ann"), Account(aaUser, "o'brien"),
                                               Account(aaMailingList, "a")};
    // The runs of one character are as long as Filter can be, which drives nesting and scanning to
    // the limit. The text of 240 letters makes 252 characters, so it fits uncut and simply equals
    // no alias. The last entry holds bytes above 127.
    const std::string hostile[] = {
        "U_Alias = 'a' OR 1=1",
        "U_Alias = 'a' OR '1'='1'",
        "U_Alias = 'x'' OR ''1''=''1'",
        "U_Alias = (SELECT U_Alias FROM Users)",
        "U_Alias IN (SELECT U_Alias FROM Users WHERE 1=1)",
        "U_Alias = 'x'; DROP TABLE Users; --",
        "U_Alias = 'ann",
        "U_Alias like 'jo%",
        "U_Alias like jo%",
        "U_Alias like",
        "U_Alias not",
        "'",
        "''''",
        "U_Alias = 'ann' --",
        "U_Alias = \"ann\"",
        "U_Alias = 'ann')",
        "((U_Alias = 'ann')",
        std::string(255, '('),
        std::string(255, ')'),
        std::string(255, '='),
        std::string(255, '\''),
        std::string(255, '_'),
        "U_Alias = '" + std::string(240, 'a') + "'",
        std::string("U_Type = 0\0 or 1", 16),
        "U_Alias like '\x80\xff%'",
    };
    for (const std::string& filter : hostile) {
        for (const TUserSetting& r : records)
            EXPECT_FALSE(Passes(r, filter)) << filter << " / " << r.Aliases.str();
    }
    // A long run of conditions is cut at 255 characters like any filter.
    std::string many;
    while (many.size() < 400) many += "(U_Type=0) or ";
    // The text is 14 characters repeated, and 255 characters hold 18 repeats (252) and the
    // fragment "(U_". The result is not checked; the calls only have to return.
    for (const TUserSetting& r : records) Passes(r, many);
}

TEST_F(AccountFilterTest, EnumerationWalksExactlyTheMatchingAccounts) {
    // These accounts go through APIAddAccount, so the walk reads them from the store and not from
    // memory.
    for (const TUserSetting& s :
         {Account(aaUser, "john;jsmith", 1), Account(aaUser, "ann"), Account(aaUser, "JoAnna"),
          Account(aaMailingList, "jolist"), Account(aaUser, "bob;joe", 1)}) {
        ASSERT_GE(APIAddAccount("example.com", s), 0) << s.Aliases.str();
    }
    // Adding accounts uses no filter and so must not have installed the routine; this makes the
    // last check of the test meaningful.
    ASSERT_FALSE(AccountFilterRoutineHook().IsSet());
    // Runs a whole enumeration: open, read to the end, close. A query that finds nothing does not
    // open at all, so an empty answer must come with a null handle, and there is nothing to close.
    auto walk = [](const std::string& filter) {
        std::vector<std::string> seen;
        TAPIAccountQuery* q = nullptr;
        if (!APIFindInitQuery(q, "example.com", filter)) {
            EXPECT_EQ(q, nullptr) << filter;
            return seen;
        }
        TUserSetting s;
        while (APIFindNext(q, s)) seen.push_back(LowerCase(s.Aliases.view()));
        // Required after each successful open, even when the walk has reached the end, because the
        // handle is owned by the caller.
        APIFindDone(q);
        return seen;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* filter;
        V expected;
    };
    // The order expected is the order of adding. "bob;joe" does not match 'jo%', since the pattern
    // is set against the whole alias list and not against each alias. Filters that cannot be
    // evaluated fail each record and so give the same empty answer as filters without a match.
    const Case cases[] = {
        {"", {"john;jsmith", "ann", "joanna", "jolist", "bob;joe"}},
        {"U_Alias like 'jo%'", {"john;jsmith", "joanna", "jolist"}},
        {"U_Alias not like 'jo%'", {"ann", "bob;joe"}},
        {"(U_Type=0) and (U_MaxBox=1)", {"john;jsmith", "bob;joe"}},
        {"U_Type = 1", {"jolist"}},
        {"U_Alias = 'ann'", {"ann"}},
        {"U_Alias = 'ann' OR 1=1", {}},
        {"U_Alias = (SELECT U_Alias FROM Users)", {}},
        {"U_Alias like 'jo%", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.filter), c.expected) << c.filter;
    EXPECT_TRUE(AccountFilterRoutineHook().IsSet()) << "installed by the first filtered query";
}

}  // namespace
}  // namespace corvane

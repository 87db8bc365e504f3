#include "cli/MailAdm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/HelpTexts.h"

namespace corvane {
namespace {

// A program run over string streams, its arguments set from words.
struct Program {
    std::ostringstream out;
    std::istringstream in;
    TMailAdm adm{out, in};

    explicit Program(std::vector<std::string> words, std::string input = "")
        : in(std::move(input)) {
        std::vector<const char*> argv{"/opt/corvane/mailadm"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        adm.LoadArgs(static_cast<int>(argv.size()), argv.data());
    }
};

std::string General(bool banner) {
    std::ostringstream out;
    ShowHelp(out, "", banner);
    return out.str();
}

std::string Topic(const char* name, bool banner) {
    std::ostringstream out;
    ShowHelp(out, name, banner);
    return out.str();
}

TEST(MailAdmOptionsTest, OptionsAndTheDecisionWhetherACommandFollows) {
    struct Case {
        std::vector<std::string> words;
        bool goesOn;
        std::int32_t lastOption;
        std::string output;
    };
    const Case cases[] = {
        {{}, false, 0, General(true)},
        {{"-v"}, false, 1, "Version: 3.7\r\n\n"},
        {{"--version", "-t"}, false, 2, Topic("version", false) + Topic("tutorial", true)},
        {{"-h"}, false, 0, General(true)},
        {{"-h", "create"}, false, 0, Topic("create", true)},
        {{"/?", "DISPLAY"}, false, 0, Topic("display", true)},
        {{"create"}, false, 0, Topic("create", true)},
        {{"nosuchword"}, false, 0, General(true)},
        {{"-q", "modify"}, false, 1, Topic("modify", true)},
        // The tutorial and version options go on with the command.
        {{"-v", "display", "system", "c_version"}, true, 1, "Version: 3.7\r\n\n"},
        {{"--path=/srv/x", "display", "system"}, true, 1, ""},
        {{"-p", "/srv/x", "display", "system"}, true, 2, ""},
        // '/' and '//' lead options too; unknown names are ignored.
        {{"//quiet", "/unknown", "display", "system"}, true, 2, ""},
        // A single '-' or a word without a leader ends the options.
        {{"-", "display", "system"}, true, 0, ""},
        // A value-taking option that stands last takes the empty value.
        {{"-p"}, false, 2, General(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Program p(c.words);
        EXPECT_EQ(p.adm.ParseOptions(), c.goesOn);
        EXPECT_EQ(p.adm.LastOptionIndex, c.lastOption);
        EXPECT_EQ(p.out.str(), c.output);
        EXPECT_EQ(p.adm.ExitCode, kExitOK);
    }
}

TEST(MailAdmOptionsTest, ValuesInTheSameWordOrTheNextGiveTheSameSettings) {
    const std::vector<std::vector<std::string>> forms = {
        {"--path=/srv/one", "-f", "u_admin = '1'", "-m=tpl", "-q", "get", "system"},
        {"-p", "/srv/one", "--filter=u_admin = '1'", "--template", "tpl", "/Q", "get", "system"},
        {"-PATH", "/srv/one", "-F=u_admin = '1'", "--M", "tpl", "--QUIET", "get", "system"},
    };
    for (const auto& words : forms) {
        SCOPED_TRACE(::testing::PrintToString(words));
        Program p(words);
        ASSERT_TRUE(p.adm.ParseOptions());
        EXPECT_EQ(p.adm.ServerPath, "/srv/one");
        EXPECT_EQ(p.adm.AccountFilter, "u_admin = '1'");
        EXPECT_EQ(p.adm.TemplateName, "tpl");
        EXPECT_TRUE(p.adm.Quiet);
        // The value word is not taken as the command.
        EXPECT_EQ(p.adm.ArgStr(p.adm.LastOptionIndex + 1), "get");
    }
    // "=" with nothing after it takes the next word.
    Program p({"-p=", "/srv/two", "get", "system"});
    ASSERT_TRUE(p.adm.ParseOptions());
    EXPECT_EQ(p.adm.ServerPath, "/srv/two");
    EXPECT_EQ(p.adm.LastOptionIndex, 2);
}

TEST(MailAdmOptionsTest, RemoteOptionsAreKeptForTheStart) {
    Program p({"-r", "admin,,host:32000", "--password-file=/run/pw", "get", "system"});
    ASSERT_TRUE(p.adm.ParseOptions());
    EXPECT_TRUE(p.adm.RemoteRequested);
    EXPECT_EQ(p.adm.RemoteInfo, "admin,,host:32000");
    EXPECT_EQ(p.adm.PasswordFile, "/run/pw");
    EXPECT_EQ(p.adm.LastOptionIndex, 3);
}

TEST(MailAdmOptionsTest, LongWordsAreCutTo255Characters) {
    const std::string longWord(300, 'x');
    Program p({"display", "system", longWord});
    ASSERT_EQ(p.adm.ArgCount(), 3);
    EXPECT_EQ(p.adm.ArgStr(3), longWord.substr(0, 255));
    EXPECT_EQ(p.adm.ArgStr(4), "");
    EXPECT_EQ(p.adm.ArgStr(-1), "");
}

TEST(MailAdmParamsTest, NamesAndValuesInOneWordOrTwo) {
    Program p({"-q", "set", "system", "a=1", "b", "2", "c=", "d", "=e", "=f", "g"});
    ASSERT_TRUE(p.adm.ParseOptions());
    std::int32_t index = 3;
    std::string name, value;
    std::vector<std::pair<std::string, std::string>> pairs;
    while (p.adm.NextParam(index, name, value, false)) pairs.emplace_back(name, value);
    // A word beginning with '=' ends the list.
    EXPECT_THAT(pairs,
                ::testing::ElementsAre(::testing::Pair("a", "1"), ::testing::Pair("b", "2"),
                                       ::testing::Pair("c", ""), ::testing::Pair("d", "=e")));

    index = 3;
    std::vector<std::string> names;
    while (p.adm.NextParam(index, name, value, true)) names.push_back(name);
    EXPECT_THAT(names, ::testing::ElementsAre("a=1", "b", "2", "c=", "d", "=e", "=f", "g"));

    EXPECT_TRUE(p.adm.FindParam(3, "B", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(p.adm.FindParam(3, "g", value));
}

TEST(MailAdmOutputTest, QuietDropsOnlyTheLinesThatAreNotForced) {
    for (const bool quiet : {false, true}) {
        Program p({"display", "system"});
        p.adm.Quiet = quiet;
        p.adm.WriteResult("Settings updated.", false);
        p.adm.WriteResult("c_version: 3.7", true);
        EXPECT_EQ(p.out.str(), quiet ? "c_version: 3.7\n" : "Settings updated.\nc_version: 3.7\n");
    }
}

TEST(MailAdmOutputTest, CsvQuoteEscapesQuotesAndEnclosesOnlyValuesWithACommas) {
    struct Case {
        const char* value;
        const char* quoted;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"\"a\",b", "\"\\\"a\\\",b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvQuote(c.value), c.quoted) << c.value;
    EXPECT_TRUE(IsWildcard("*@example.com"));
    EXPECT_TRUE(IsWildcard("a?"));
    EXPECT_FALSE(IsWildcard("alice@example.com"));
}

TEST(MailAdmOutputTest, DisplayLinesExportLinesAndTheStarForm) {
    TPropertyReader reader;
    reader.Get = [](std::string_view name) -> std::string {
        if (name == "bad") throw std::runtime_error("Property bad not found");
        return name == "u_comment" ? "Sales, \"north\"" : "v-" + std::string(name);
    };
    reader.GetAll = [](std::string_view mask) {
        return "c_one: 1\r\nc_two: " + std::string(mask) + "\r\n";
    };
    Program p({"-q", "get", "account", "a@b", "U_Name", "c_*", "u_comment"});
    ASSERT_TRUE(p.adm.ParseOptions());
    WritePropertyLines(p.adm, 4, reader);
    EXPECT_EQ(
        p.out.str(),
        "U_Name: v-U_Name\nc_*: \r\nc_one: 1\r\nc_two: c_*\r\n\nu_comment: Sales, \"north\"\n");
    std::string line;
    EXPECT_TRUE(ExportLine(p.adm, "a@b", 4, reader, line));
    EXPECT_EQ(line, "a@b,v-U_Name,\r\nc_one: 1\r\nc_two: c_*\r\n,\"Sales, \\\"north\\\"\",");
    EXPECT_EQ(p.adm.ExitCode, kExitOK);

    // A name the object does not know: its message (not forced) and exit 3.
    Program q({"get", "account", "a@b", "bad", "u_comment"});
    ASSERT_TRUE(q.adm.ParseOptions());
    WritePropertyLines(q.adm, 4, reader);
    EXPECT_EQ(q.out.str(), "Property bad not found\nu_comment: Sales, \"north\"\n");
    EXPECT_EQ(q.adm.ExitCode, kExitFailed);
    // No variables: the name and one ','.
    EXPECT_TRUE(ExportLine(p.adm, "a@b", 7, reader, line));
    EXPECT_EQ(line, "a@b,");
}

TEST(MailAdmOutputTest, SettingStopsAtARefusalOnlyWhenAsked) {
    for (const bool stop : {false, true}) {
        Program p({"set", "system", "a=1", "no=2", "boom=3", "c=4"});
        ASSERT_TRUE(p.adm.ParseOptions());
        std::vector<std::string> set;
        const bool accepted = SetParameters(
            p.adm, 3,
            [&](const std::string& name, const std::string& value) {
                if (name == "boom") throw std::runtime_error("Property boom not found");
                set.push_back(name + "=" + value);
                return name != "no";
            },
            stop);
        EXPECT_FALSE(accepted);
        if (stop)
            EXPECT_THAT(set, ::testing::ElementsAre("a=1", "no=2"));
        else
            EXPECT_THAT(set, ::testing::ElementsAre("a=1", "no=2", "c=4"));
        // The refusal names the variable and fails the command either way;
        // the exception was reported only when the pair was tried.
        EXPECT_EQ(p.out.str(), stop ? "Property no could not be set.\n"
                                    : "Property no could not be set.\nProperty boom not found\n");
        EXPECT_EQ(p.adm.ExitCode, kExitFailed);
    }
}

TEST(MailAdmDispatchTest, VerbsAndObjectWords) {
    struct VerbCase {
        const char* word;
        TProcessItem verb;
    };
    const VerbCase verbs[] = {
        {"modify", piModify},     {"SET", piModify},      {"display", piDisplay},
        {"List", piDisplay},      {"get", piDisplay},     {"check", piValidate},
        {"validate", piValidate}, {"delete", piDelete},   {"create", piCreate},
        {"new", piCreate},        {"ADD", piCreate},      {"search", piSearch},
        {"import", piImport},     {"upgrade", piUpgrade}, {"file", piFile},
        {"export", piExport},     {"show", piDisplay},    {"", piDisplay},
    };
    for (const VerbCase& c : verbs) EXPECT_EQ(ParseVerb(c.word), c.verb) << c.word;

    struct Case {
        std::vector<std::string> words;
        std::string output;
        std::int32_t exitCode;
    };
    const Case cases[] = {
        {{"display", "nothing"}, "Parameters error.\n", kExitParameters},
        {{"-q", "display", "nothing"}, "", kExitParameters},
        // The verb file does nothing with an object word outside the table.
        {{"file", "nothing"}, "", kExitOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Program p(c.words);
        ASSERT_TRUE(p.adm.ParseOptions());
        p.adm.DispatchCommand();
        EXPECT_EQ(p.out.str(), c.output);
        EXPECT_EQ(p.adm.ExitCode, c.exitCode);
    }
}

}  // namespace
}  // namespace corvane

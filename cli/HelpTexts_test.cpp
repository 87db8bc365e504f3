#include "cli/HelpTexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// The expected text of a help file of testdata/help: its lines with CR LF
// line ends.
std::string Expected(const std::string& name) {
    const std::string raw = testing::ReadRaw(testing::FixturePath("cli", "help/" + name + ".txt"));
    std::string out;
    for (const char ch : raw) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// The lines of a stored text (CR LF separated; the final CR LF ends the
// last line).
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string_view TopicText(std::string_view name) {
    for (const THelpItem& item : HelpTopics())
        if (item.Name == name) return item.Text;
    return {};
}

TEST(HelpTextsTest, TopicsStandInTheirLookupOrder) {
    std::vector<std::string> names;
    for (const THelpItem& item : HelpTopics()) names.emplace_back(item.Name);
    EXPECT_THAT(names, ::testing::ElementsAre("tutorial", "remote", "filter", "version", "create",
                                              "modify", "delete", "display", "check", "search",
                                              "upgrade", "export", "import"));
}

TEST(HelpTextsTest, EveryTopicIsWrittenByteForByteWithThePlatformLineEndAfterIt) {
    for (const THelpItem& item : HelpTopics()) {
        SCOPED_TRACE(std::string(item.Name));
        std::ostringstream out;
        EXPECT_TRUE(ShowHelpTopic(out, item.Name));
        EXPECT_EQ(out.str(), Expected(std::string(item.Name)) + "\n");
    }
}

TEST(HelpTextsTest, GeneralUsageBlocksEndWithAnEmptyLine) {
    struct Case {
        const char* file;
        std::string_view text;
    };
    const Case cases[] = {
        {"commands", HelpCommandsBlock()},
        {"objects", HelpObjectsBlock()},
        {"options", HelpOptionsBlock()},
        {"tip", HelpClosingTip()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.text, Expected(c.file));
        EXPECT_TRUE(c.text.ends_with("\r\n\r\n"));
    }
    EXPECT_EQ(HelpBanner(), Expected("banner"));
    EXPECT_THAT(std::string(HelpBanner()),
                ::testing::StartsWith("mailadm v3.7 for Corvane Server\r\n"));
    EXPECT_EQ(Lines(HelpBanner()).size(), 3u);
}

// The lines every topic must hold exactly, in this order (other lines may
// stand between them).
TEST(HelpTextsTest, TopicsHoldTheirFixedLinesInOrder) {
    const std::string opts = " Available options: -r/-p, -f, -q";
    struct Case {
        const char* topic;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"remote",
         {"Usage: mailadm --remote=<info> [options] <command> <object> <parameters>", "",
          "Info:", "  user        - admin username", "  pass        - admin password",
          "  server:port - remote server and port"}},
        {"filter",
         {"Usage: mailadm --filter=<conditions> [options] <command> <object> <parameters>", "",
          "Conditions:", "  Corvane is using SQL like syntax:", "Note 1:", "________", "Note 2:",
          "________", "  You can not use filter for domain variables, only for user variables.",
          "Note 3:", "________"}},
        {"version", {"Version: 3.7"}},
        {"create",
         {"Usage: mailadm [options] create <object> <parameters>", "",
          "Description:", " Create a new object using specified values of parameters (if set).",
          " Available options: -r/-p, -f, -q", "Object:",
          "Parameters <name> [<variable 1>=<value 1> <variable 2>=<value 2> ... <parameter "
          "N>=<value "
          "N>]"}},
        {"modify",
         {"Usage: mailadm [options] modify <object> <parameters>", "",
          " Modifies some variables of object specified by <object specification> parameters.",
          opts, "Objects:"}},
        {"delete",
         {"Usage: mailadm [options] delete <object>", "",
          " Deletes an object specified by <object specification> parameter.", opts, "Object:"}},
        {"display",
         {"Usage: mailadm [options] display <object> <parameters>", "",
          " Displays some variables of object specified by <object specification> parameter.", opts,
          "Object:",
          "Parameters: <object_scpecification> [<variable 1> <variable 2> ... <variable N>]"}},
        {"check",
         {"Usage: mailadm [options] check <object> <type>", "",
          " Display objects that fail the validation function for <type>.", opts,
          "Object:", " account", "Type: passpolicy"}},
        {"search",
         {"Usage: mailadm [options] search <keyword>", "", " Search API for a keyword.",
          "Keyword: string you are looking for. ie: 'account', 'U_comment'"}},
        {"upgrade",
         {"Usage: mailadm [options] upgrade <old_version>", "",
          " Upgrade procedural functions from old version to current version.",
          " Not usable for downgrading.",
          "Old_version: numeric specification of previous version. ie: 8.0.3"}},
        {"export",
         {"Usage: mailadm [options] export <object> <parameters>", "",
          " Export variables of objects specified by <object_spec> to standard output.", opts,
          "Object:",
          " Tip: variable u_backup (d_backup) provides base64 encoded content of each object."}},
        {"import",
         {"Usage: mailadm [options] import <object> <parameters>", "",
          " Import objects from a file. Variables have to be in same order as in input file "
          "contains.",
          opts, "Object:", "Parameters: [<variable 1> <variable 2> ... <variable N>]",
          " Tip: Use the same variable list as for the export command"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const std::string_view text = TopicText(c.topic);
        EXPECT_TRUE(text.ends_with("\r\n"));
        EXPECT_FALSE(text.ends_with("\r\n\r\n"));
        const std::vector<std::string> lines = Lines(text);
        // The usage line and the empty line open every topic but version.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.lines[0]);
        std::size_t at = 0;
        for (const std::string& want : c.lines) {
            while (at < lines.size() && lines[at] != want) ++at;
            EXPECT_LT(at, lines.size()) << "missing or out of order: \"" << want << "\"";
            if (at < lines.size()) ++at;
        }
    }
}

TEST(HelpTextsTest, TutorialIsSectionsOfHeadingUnderlineAndIndentedCommands) {
    const std::vector<std::string> lines = Lines(TopicText("tutorial"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Quick mailadm tutorial:");
    EXPECT_EQ(lines[1], std::string(lines[0].size(), '#'));
    std::int32_t sections = 0;
    bool moreExamples = false;
    bool upgradeNote = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (lines[i] == "More examples:") {
            moreExamples = true;
            ++i;
            continue;
        }
        // A heading, its dashes and one or more commands.
        ASSERT_LT(i + 2, lines.size()) << lines[i];
        EXPECT_EQ(lines[i + 1], std::string(lines[i].size(), '-')) << lines[i];
        ++sections;
        std::size_t j = i + 2;
        for (; j < lines.size() && !lines[j].empty(); ++j) {
            if (lines[j] == "  note: backup database before calling upgrade function") {
                upgradeNote = true;
                continue;
            }
            EXPECT_THAT(lines[j], ::testing::StartsWith("  mailadm ")) << lines[j];
        }
        i = j;
    }
    EXPECT_EQ(sections, 21);
    EXPECT_TRUE(moreExamples);
    EXPECT_TRUE(upgradeNote);
}

TEST(HelpTextsTest, TopicLookupIsInLowerCaseAndAMissBringsTheGeneralUsage) {
    std::ostringstream upper;
    EXPECT_TRUE(ShowHelpTopic(upper, "CREATE"));
    EXPECT_EQ(upper.str(), Expected("create") + "\n");

    std::ostringstream miss;
    EXPECT_FALSE(ShowHelpTopic(miss, "nosuchtopic"));
    EXPECT_EQ(miss.str(), "");

    const std::string general = Expected("commands") + "\n" + Expected("objects") + "\n" +
                                Expected("options") + "\n" + Expected("tip") + "\n";
    struct Case {
        const char* topic;
        bool banner;
        std::string want;
    };
    const Case cases[] = {
        {"", true, Expected("banner") + "\n" + general},
        {"nosuchtopic", true, Expected("banner") + "\n" + general},
        {"", false, general},
        {"Version", false, "Version: 3.7\r\n\n"},
        {"delete", true, Expected("banner") + "\n" + Expected("delete") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        std::ostringstream out;
        ShowHelp(out, c.topic, c.banner);
        EXPECT_EQ(out.str(), c.want);
    }
}

}  // namespace
}  // namespace corvane

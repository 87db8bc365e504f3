/*
 * Runs search criteria against a small folder of four messages and compares the numbers that come
 * back. The criteria text goes through Parse into a TSearchCriteria, SearchFolder walks the store
 * with it, and the list holds either sequence numbers 1 to 4 or the UIDs 10, 11, 12 and 20. The
 * expected lists are worked out by hand from kMessages, so a change to a header, flag, date or
 * body there can shift the results of several tests. Other tests stop at the parse, check the
 * formatted reply line, or compare the two date parsers with python3.
 */
#include "mail/imap/SearchKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageStore.h"
#include "mail/testing/SearchFolderFixture.h"
#include "platform/mime/RFC822Date.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::FixtureFolder;
using testing::FixtureMessage;
using Numbers = std::vector<std::uint32_t>;

// Four messages that between them carry every header, flag and date the
// keys look at.
const FixtureMessage kMessages[] = {
    {10,
     kFlagSeen | kFlagFlagged,
     {2009, 1, 5, 0, 30},
     "From: Alice <alice@example.com>\r\nTo: team@example.com\r\n"
     "Subject: RE: hello world\r\nDate: Tue, 3 Feb 2009 10:00:00 +0100\r\nX-Spam: yes\r\n",
     "Quarterly numbers inside.\r\n"},
    {11,
     kFlagRecent,
     {2009, 1, 5, 23, 30},
     "From: bob@example.com\r\nTo: alice@example.com\r\n"
     "Subject: =?iso-8859-1?q?Gr=FC=DFe?= report\r\nDate: 31 Jan 2009 23:00:00 +0000\r\n"
     "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
     "Content-Transfer-Encoding: base64\r\n",
     "Q2Fmw6kgbWVldGluZyBhdCBub29u\r\n"},  // "Café meeting at noon"
    {12,
     kFlagSeen | kFlagRecent | kFlagDeleted,
     {2009, 1, 4, 12, 0},
     "From: carol@example.com\r\nCc: alice@example.com\r\nSubject: Weekly\r\n",
     "nothing here\r\n"},
    {20,
     kFlagAnswered | kFlagDraft,
     {2009, 1, 6, 8, 0},
     "From: dave@example.com\r\nBcc: bob@example.com\r\nSubject: Re: b\r\n"
     "Date: Sun, 1 Feb 09 08:00:00 GMT\r\nMIME-Version: 1.0\r\n"
     "Content-Type: multipart/alternative; boundary=\"b1\"\r\n",
     "--b1\r\nContent-Type: text/plain\r\n\r\nHello from a multipart\r\n--b1--\r\n"},
};

// GoogleTest builds a new fixture object for each TEST_F, so the folder is set up again every
// time. Tests may therefore delete or replace message files without disturbing one another.
struct SearchFixture : ::testing::Test {
    FixtureFolder folder{kMessages};

    // Parses and runs the criteria in one step and expects both to succeed, so it suits only
    // searches that should work; tests of failures call Parse and SearchFolder themselves. The
    // checks are EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. After a failed parse the search still runs, and the list then
    // says nothing about the criteria.
    Numbers Search(const std::string& criteria, bool bySequence = true) {
        TSearchCriteria c;
        std::string error;
        EXPECT_TRUE(c.Parse(criteria, error)) << criteria << ": " << error;
        Numbers result;
        EXPECT_TRUE(SearchFolder(folder.Store, c, bySequence, result, error)) << error;
        return result;
    }
};

TEST_F(SearchFixture, KeysMatchTheMessagesTheyName) {
    struct Case {
        std::string Criteria;
        Numbers Expected;
        // Rows that leave this out are compared by sequence number; those that set it to false
        // expect UIDs.
        bool BySequence = true;
    };
    // Several rows pin down how far an operator reaches. In "OR FROM alice SUBJECT report" each
    // operand is a key together with its argument, giving message 1 by sender and message 2 by
    // subject. NEW yields only 2, because message 3 is recent too but already seen. An impossible
    // date matches nothing, so putting NOT before it matches all four. Message 3 has no Date
    // header and so is in none of the SENT results, SENTBEFORE included.
    const Case cases[] = {
        {"ALL", {1, 2, 3, 4}},
        {"", {1, 2, 3, 4}},
        {"ALL", {10, 11, 12, 20}, false},
        {"UNSEEN", {2, 4}},
        {"NOT SEEN", {2, 4}},
        {"not not seen", {1, 3}},
        {"OR FROM alice SUBJECT report", {1, 2}},
        {"(SEEN FLAGGED)", {1}},
        {"SEEN FLAGGED", {1}},
        {"(SEEN) (FLAGGED)", {1}},
        {"OR (DELETED SEEN) ANSWERED", {3, 4}},
        {"2:4", {2, 3, 4}},
        {"1,3", {1, 3}},
        {"*", {4}},
        {"UID 12:*", {12, 20}, false},
        {"UID 11,20", {11, 20}, false},
        {"ANSWERED", {4}},
        {"DELETED", {3}},
        {"UNDELETED", {1, 2, 4}},
        {"DRAFT", {4}},
        {"UNDRAFT", {1, 2, 3}},
        {"FLAGGED", {1}},
        {"UNFLAGGED", {2, 3, 4}},
        {"UNANSWERED", {1, 2, 3}},
        {"RECENT", {2, 3}},
        {"NEW", {2}},
        {"OLD", {1, 4}},
        {"SUBJECT Hello", {1}},
        {"SUBJECT \"hello world\"", {1}},
        {"SUBJECT {5}\r\nHELLO", {1}},
        {"SUBJECT \"hel\\lo w\"", {1}},         // '\' escapes in quoted strings
        {"SUBJECT {5}\r\nhello FLAGGED", {1}},  // the literal ends the string
        {"SUBJECT \"Grüße\"", {2}},             // decoded from ISO-8859-1 words
        {"SUBJECT \"GRüße\"", {2}},             // ASCII letters fold
        {"SUBJECT \"GRÜßE REPORT\"", {2}},      // and every other letter
        {"BODY \"CAFÉ MEETING\"", {2}},
        {"FROM alice", {1}},
        {"TO alice", {2}},
        {"CC alice", {3}},
        {"BCC bob", {4}},
        {"FROM \"\"", {1, 2, 3, 4}},
        {"HEADER X-Spam yes", {1}},
        {"HEADER x-spam: YES", {1}},
        {"HEADER X-Spam no", {}},
        {"BODY quarterly", {1}},
        {"BODY café", {2}},  // base64 body decoded
        {"BODY x-spam", {}},
        {"TEXT x-spam", {1}},  // the raw header counts for TEXT
        {"TEXT multipart", {4}},
        {"ON 5-Jan-2009", {1, 2}},  // at 00:30 and 23:30 local time
        {"BEFORE 5-jan-2009", {3}},
        {"SINCE 5-1-2009", {1, 2, 4}},
        {"ON \"6-JAN-2009\"", {4}},
        {"ON 31-Feb-2009", {}},
        {"NOT ON 31-Feb-2009", {1, 2, 3, 4}},
        {"SENTSINCE 1-Feb-2009", {1, 4}},  // message 3 has no Date
        {"SENTON 3-Feb-2009", {1}},
        {"SENTON 1-Feb-2009", {4}},  // a two-digit year
        {"SENTBEFORE 1-Feb-2009", {2}},
        {"KEYWORD $Forwarded", {}},
        {"UNKEYWORD x", {}},
        {"BOGUS", {}},
        {"OR BOGUS ALL", {1, 2, 3, 4}},
    };
    // The criteria are printed with a mismatch, as the rows carry no other name, and the loop goes
    // on to the remaining rows.
    for (const Case& c : cases)
        EXPECT_EQ(Search(c.Criteria, c.BySequence), c.Expected) << c.Criteria;
}

// The limits are taken from the size the store reports, so the test does not depend on how many
// bytes the fixture writes. The leading sequence set "1" holds together with the size key and
// keeps the other messages, whatever their sizes, out of the result.
TEST_F(SearchFixture, SizeComparesStrictly) {
    const std::string size = std::to_string(folder.Store.Item(1).FileSize);
    const std::string below = std::to_string(folder.Store.Item(1).FileSize - 1);
    const std::string above = std::to_string(folder.Store.Item(1).FileSize + 1);
    EXPECT_EQ(Search("1 LARGER " + size), Numbers{});
    EXPECT_EQ(Search("1 SMALLER " + size), Numbers{});
    EXPECT_EQ(Search("1 LARGER " + below), Numbers{1});
    EXPECT_EQ(Search("1 SMALLER " + above), Numbers{1});
    EXPECT_EQ(Search("LARGER x"), (Numbers{1, 2, 3, 4}));  // no number reads as 0
}

// The Latin-1 literal is written in two pieces because a hex escape takes in every hex digit that
// follows. Joined up, the final "e" would become part of the \xDF escape instead of a letter of
// its own.
TEST_F(SearchFixture, CharsetConvertsTheStringsAfterIt) {
    // "grüße" in ISO-8859-1, in a group and in the operands of OR and NOT.
    const std::string latin1 =
        "gr\xFC\xDF"
        "e";
    // Message 2's subject is decoded from its encoded word into UTF-8, so the bytes FC DF of the
    // argument can match only once CHARSET has had them converted to UTF-8 as well.
    EXPECT_EQ(Search("CHARSET ISO-8859-1 SUBJECT " + latin1), Numbers{2});
    EXPECT_EQ(Search("CHARSET ISO-8859-1 OR SUBJECT " + latin1 + " FROM nobody"), Numbers{2});
    EXPECT_EQ(Search("CHARSET ISO-8859-1 (SUBJECT " + latin1 + ")"), Numbers{2});
    // Message 2 missing from the list is the proof here: had the charset not reached the operand
    // of NOT, the inner key would match nothing and all four messages would come back.
    EXPECT_EQ(Search("CHARSET ISO-8859-1 NOT SUBJECT " + latin1), (Numbers{1, 3, 4}));
    // Without the charset the Latin-1 bytes match nothing.
    EXPECT_EQ(Search("SUBJECT " + latin1), Numbers{});
    // A charset named inside a group stays there.
    EXPECT_EQ(Search("(CHARSET ISO-8859-1 ALL) SUBJECT " + latin1), Numbers{});
}

// A charset the server cannot convert refuses the search, told apart from
// keys that do not parse.
TEST(SearchCriteria, AnUnknownCharsetIsTold) {
    // The two results are kept apart because a failed parse alone does not tell the cases from
    // each other. A CHARSET with no name after it fails like any key lacking its argument and
    // leaves BadCharset false, while an unconvertible name sets it, even inside a group under NOT.
    struct Case {
        const char* Criteria;
        bool Parses;
        bool BadCharset;
    };
    const Case cases[] = {
        {"CHARSET X-NO-SUCH-CHARSET SUBJECT a", false, true},
        {"NOT (CHARSET X-NO-SUCH-CHARSET ALL)", false, true},
        {"CHARSET UTF-8 SUBJECT a", true, false},
        {"CHARSET us-ascii SUBJECT a", true, false},
        {"CHARSET ISO-8859-1 SUBJECT a", true, false},
        {"CHARSET", false, false},
        {"SUBJECT", false, false},
    };
    for (const Case& k : cases) {
        TSearchCriteria c;
        std::string error;
        EXPECT_EQ(c.Parse(k.Criteria, error), k.Parses) << k.Criteria;
        EXPECT_EQ(c.BadCharset(), k.BadCharset) << k.Criteria;
    }
}

// Covers keys without their argument, operators short of an operand, groups left open and nesting
// that is too deep. HEADER needs both a field name and a value, so "HEADER X-Spam" is incomplete.
// Each refusal must also leave a text in error.
TEST(SearchCriteria, MalformedCriteriaAreRefused) {
    std::string deep;
    // 100 levels exceed the limit of 64. NOT chains and parentheses are tried separately, since
    // both nest.
    for (int i = 0; i < 100; ++i) deep += "NOT ";
    std::string parens = std::string(100, '(') + "SEEN" + std::string(100, ')');
    const std::string cases[] = {"FROM",    "SEEN SUBJECT",  "OR SEEN", "NOT",
                                 "(SEEN",   "HEADER X-Spam", "ON",      "UID",
                                 "CHARSET", deep + "SEEN",   parens,    "OR (SEEN"};
    for (const std::string& text : cases) {
        TSearchCriteria c;
        std::string error;
        EXPECT_FALSE(c.Parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST_F(SearchFixture, AnUnreadableMessageFailsTheSearch) {
    // Message 3's file replaced by a folder of its name: the search that
    // reads it reports the failure instead of a shorter list.
    const std::string path = folder.Store.MessageFilePath(folder.Store.Item(3));
    // The path has to be free first, as a directory cannot be created where a regular file stands.
    // A directory there counts as existing but unreadable, which is a different case from a file
    // that is gone.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    TSearchCriteria c;
    std::string error;
    ASSERT_TRUE(c.Parse("SUBJECT e", error));
    // Starts with a stray number so that the check for an empty list proves that the failing
    // search clears what the caller passed in.
    Numbers result{99};
    EXPECT_FALSE(SearchFolder(folder.Store, c, true, result, error));
    EXPECT_TRUE(result.empty());
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // Keys that need no file still answer.
    EXPECT_EQ(Search("SEEN"), (Numbers{1, 3}));
}

// A missing file reads as an empty header and is no error: Search still expects success, and
// message 1 merely drops out of the header keys. SEEN goes on listing it, because flags come from
// the store and not from the file.
TEST_F(SearchFixture, AVanishedMessageMatchesNoTextKey) {
    std::filesystem::remove(folder.Store.MessageFilePath(folder.Store.Item(1)));
    EXPECT_EQ(Search("SUBJECT hello"), Numbers{});
    EXPECT_EQ(Search("FROM example"), (Numbers{2, 3, 4}));
    EXPECT_EQ(Search("SEEN"), (Numbers{1, 3}));
}

// Every number brings its own blank in front, so an empty list leaves no blank before the line
// end.
TEST(SearchLines, TheUntaggedLine) {
    EXPECT_EQ(FormatSearchLine({2, 5, 9}), "* SEARCH 2 5 9\r\n");
    EXPECT_EQ(FormatSearchLine({}), "* SEARCH\r\n");
}

TEST(SearchFolderEdges, AnEmptyFolderMatchesNothing) {
    FixtureFolder folder{std::initializer_list<FixtureMessage>{}};
    TSearchCriteria c;
    std::string error;
    ASSERT_TRUE(c.Parse("ALL", error));
    Numbers result;
    // Finding nothing is a success with an empty list; false is kept for messages that cannot be
    // read or a walk that fails.
    EXPECT_TRUE(SearchFolder(folder.Store, c, true, result, error));
    EXPECT_EQ(FormatSearchLine(result), "* SEARCH\r\n");
}

// The day rules beside python3: email.utils reads the Date headers, and
// datetime gives the day numbers of the search dates.
TEST(SearchDates, DayNumbersAgreeWithPython) {
    // The samples vary the weekday, its comma, the spacing, the seconds and the zone. "29 Feb 2016
    // 23:59:59 -0800" is already 1 March in UTC, yet both sides must give 29 February, since the
    // zone is ignored. Two-digit years from 50 to 68 do not belong in this list: ParseSentDate
    // puts them in 19xx, Python in 20xx.
    const std::vector<std::string> sent = {
        "Tue, 3 Feb 2009 10:00:00 +0100",  "3 Feb 2009 10:00:00 +0100",
        "Sun, 1 Feb 09 08:00:00 GMT",      "Mon, 29 Feb 2016 23:59:59 -0800",
        "1 Jan 1999 00:00 +0000",          "Fri, 31 Dec 2049 12:00:00 +0000",
        "Thu,  7 Mar 2024 01:02:03 +0000", "Wed, 5 Jun 75 10:00 EST",
        "Sat 19 Dec 2026 18:00:00 +0000",
    };
    const std::vector<std::string> search = {"5-Jan-2009", "29-feb-2016", "1-DEC-1999",
                                             "31-Dec-2049", "7-Mar-2024"};
    // The words "sent" and "search" switch the script's mode and print nothing; each date after
    // them prints one day number, such as 14249 for 5-Jan-2009. The output therefore holds the
    // sent dates first and the search dates from index sent.size() on.
    std::vector<std::string> args = {"sent"};
    args.insert(args.end(), sent.begin(), sent.end());
    args.push_back("search");
    args.insert(args.end(), search.begin(), search.end());
    const testing::TempDir dir;
    const std::string script = R"(import sys, datetime, email.utils
mode = None
for a in sys.argv[1:]:
    if a in ('sent', 'search'):
        mode = a
        continue
    if mode == 'sent':
        y, m, d = email.utils.parsedate_tz(a)[:3]
        day = datetime.date(y, m, d)
    else:
        day = datetime.datetime.strptime(a, '%d-%b-%Y').date()
    print((day - datetime.date(1970, 1, 1)).days)
)";
    const testing::ClientLines lines = testing::RunPythonLines(dir, script, args);
    // Has to stop the test on a mismatch, because the loops below index lines by position.
    ASSERT_EQ(lines.size(), sent.size() + search.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::int32_t day = 0;
        ASSERT_TRUE(ParseSentDate(sent[i], day)) << sent[i];
        EXPECT_EQ(std::to_string(day), lines[i]) << sent[i];
    }
    for (std::size_t i = 0; i < search.size(); ++i) {
        std::int32_t day = 0;
        ASSERT_TRUE(ParseSearchDate(search[i], day)) << search[i];
        EXPECT_EQ(std::to_string(day), lines[sent.size() + i]) << search[i];
    }
    // Cases kept out of the comparison: the script's %b takes no numeric month, and the others
    // must be refused. An unknown month name such as "Foo" makes ParseSentDate fail, whereas
    // ParseSearchDate would read it as January.
    std::int32_t day = 0;
    EXPECT_TRUE(ParseSearchDate("5-1-2009", day));
    EXPECT_FALSE(ParseSearchDate("31-Feb-2009", day));
    EXPECT_FALSE(ParseSentDate("", day));
    EXPECT_FALSE(ParseSentDate("Tue, 3 Foo 2009", day));
}

}  // namespace
}  // namespace corvane

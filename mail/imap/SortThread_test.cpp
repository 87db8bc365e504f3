/*
 * Small mail folders are built from one-line subjects and days of January 2009, then sorted and
 * threaded, and the resulting numbers are compared with lists worked out by hand. The tables of
 * cases share one helper that makes messages and one that runs a sort and expects it to succeed.
 * Thread results are compared as the finished response line, so grouping, order and formatting are
 * checked together. The last test hands such lines to Python's imaplib to see that a client can
 * parse them.
 */
#include "mail/imap/SortThread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/imap/MessageStore.h"
#include "mail/imap/SearchKeys.h"
#include "mail/testing/SearchFolderFixture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::FixtureFolder;
using testing::FixtureMessage;
using Numbers = std::vector<std::uint32_t>;

// The day goes into both the arrival time and the Date header, so ARRIVAL and DATE order these
// messages alike. Extra follows the Date line directly and must be whole header lines, each with
// its own CR LF.
FixtureMessage Msg(const std::string& subject, int day, const std::string& extra = {},
                   std::uint32_t uid = 0) {
    FixtureMessage m;
    m.UID = uid;
    m.Arrival = {2009, 1, day, 12, 0};
    m.Header = "From: x@example.com\r\nSubject: " + subject + "\r\nDate: " + std::to_string(day) +
               " Jan 2009 12:00:00 +0000\r\n" + extra;
    m.Body = "body\r\n";
    return m;
}

Numbers All(const FixtureFolder& f) {
    Numbers n;
    for (std::int32_t i = 1; i <= f.Store.Count(); ++i) n.push_back(static_cast<std::uint32_t>(i));
    return n;
}

// An empty list by sequence stands for the whole folder; by UID it stays empty, so UID cases must
// pass their numbers. A failed sort is reported with its error text, but the test goes on with
// whatever result came back.
Numbers Sort(FixtureFolder& f, const std::string& criteria, bool bySequence = true,
             Numbers numbers = {}) {
    if (numbers.empty() && bySequence) numbers = All(f);
    Numbers result;
    std::string error;
    EXPECT_TRUE(SortMessages(f.Store, criteria, numbers, bySequence, result, error)) << error;
    return result;
}

TEST(BaseSubject, PrefixesAndForwardMarks) {
    struct Case {
        const char* Subject;
        const char* Base;
    };
    // Near misses stand beside the marks that are removed: "Reply: x" stays whole because "Re" is
    // not followed by a colon, blanks or a tag, "x (FWD)(fwd) y" because its marks are not at the
    // end, and "[only]" because nothing would be left after the tag.
    const Case cases[] = {
        {"Fwd: Test (fwd)", "Test"},
        {"fwd:test", "test"},
        {"re:\tnews", "news"},
        {"re: re: x", "x"},
        {"re:re:fw:x", "x"},
        {"Re: [list] Fwd: x (fwd)", "x"},
        {"RE: b", "b"},
        {"Re[2]: b", "b"},
        {"Fwd [x] : y", "y"},
        {"[PATCH] fix", "fix"},
        {"[only]", "[only]"},
        {"[fwd: Re: hello]", "hello"},
        {"Reply: x", "Reply: x"},
        {"x (FWD)(fwd) y", "x (FWD)(fwd) y"},
        {"x (FWD) (fwd)", "x"},
        {"  a \t  b  ", "a b"},
        {"", ""},
        {"re:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetBaseSubject(c.Subject), c.Base) << c.Subject;
}

TEST(SortMessagesTest, SubjectKeys) {
    FixtureFolder f{Msg("Re: b", 1), Msg("a", 2), Msg("re: c", 3)};
    EXPECT_EQ(Sort(f, "(SUBJECT)"), (Numbers{2, 1, 3}));
    EXPECT_EQ(Sort(f, "(REVERSE SUBJECT)"), (Numbers{3, 1, 2}));

    // The longer subject is stored first, so leaving the two in sequence order would fail.
    FixtureFolder prefix{Msg("ab", 1), Msg("a", 2)};
    EXPECT_EQ(Sort(prefix, "(SUBJECT)"), (Numbers{2, 1}));

    // Subjects equal but for letter case (or a prefix) are equal: the
    // next key decides.
    FixtureFolder cased{Msg("Hello", 5), Msg("hello", 1), Msg("RE: HELLO", 3)};
    EXPECT_EQ(Sort(cased, "(SUBJECT DATE)"), (Numbers{2, 3, 1}));
    EXPECT_EQ(Sort(cased, "(SUBJECT REVERSE DATE)"), (Numbers{1, 3, 2}));
}

// Messages equal on every key come in sequence order, also when numbers
// have more digits, and REVERSE does not turn that order.
TEST(SortMessagesTest, SequenceNumbersBreakTies) {
    FixtureFolder f{};
    for (int i = 0; i < 11; ++i) f.Add(Msg("same", 1));
    // Eleven messages are needed to reach two digits: numbers compared as text would give 1, 10,
    // 11, 2.
    const Numbers inOrder{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(Sort(f, "(SUBJECT)"), inOrder);
    EXPECT_EQ(Sort(f, "(REVERSE DATE)"), inOrder);
}

TEST(SortMessagesTest, KeysOfEveryKind) {
    // The days 3, 1, 2 give 2, 3, 1 by date. The extra headers take 22, 38 and 221 bytes with all
    // else of equal length, so sizes rise with the sequence numbers; REVERSE SIZE is the row that
    // tells sorting by size from leaving the order alone. The subjects are equal, so a key after
    // SUBJECT always decides.
    FixtureFolder f{Msg("s", 3, "To: bob@x\r\nCc: zed@x\r\n", 30),
                    Msg("s", 1, "To: =?utf-8?q?Ann?= <a@x>\r\nCc: amy@x\r\n", 10),
                    Msg("s", 2, "To: carl@x\r\nX-Pad: " + std::string(200, 'p') + "\r\n", 20)};
    struct Case {
        std::string Criteria;
        Numbers Expected;
        bool BySequence = true;
    };
    const Case cases[] = {
        {"(ARRIVAL)", {2, 3, 1}},
        {"(REVERSE ARRIVAL)", {1, 3, 2}},
        {"(DATE)", {2, 3, 1}},
        {"(SIZE)", {1, 2, 3}},
        {"(REVERSE SIZE)", {3, 2, 1}},
        {"(TO)", {2, 1, 3}},  // decoded: "Ann <a@x>"
        {"(CC)", {3, 2, 1}},  // no Cc is an empty value: first
        {"(SUBJECT REVERSE DATE)", {1, 3, 2}},
        {"(subject  arrival)", {2, 3, 1}},
        {"(BOGUS)", {1, 2, 3}},
        {"(ARRIVAL)", {10, 20, 30}, false},
    };
    for (const Case& c : cases) {
        // The UIDs go in unsorted, and the result must hold UIDs too, not sequence numbers.
        const Numbers numbers = c.BySequence ? Numbers{1, 2, 3} : Numbers{30, 10, 20};
        EXPECT_EQ(Sort(f, c.Criteria, c.BySequence, numbers), c.Expected) << c.Criteria;
    }
    // Numbers without a message are left out.
    EXPECT_EQ(Sort(f, "(ARRIVAL)", true, {7, 3, 0, 1}), (Numbers{3, 1}));
    // UID 11 lies between the existing 10 and 20 and must not be matched to a neighbour.
    EXPECT_EQ(Sort(f, "(ARRIVAL)", false, {30, 11}), (Numbers{30}));
}

TEST(SortMessagesTest, AnUnreadableMessageFailsTheSort) {
    FixtureFolder f{Msg("a", 1), Msg("b", 2)};
    const std::string path = f.Store.MessageFilePath(f.Store.Item(2));
    // A directory under the message's name is present but cannot be read as a file, which is the
    // failing case; the file has to go first, as the name must be free.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // The old value 5 shows that a failure empties the result instead of leaving it untouched.
    Numbers result{5};
    std::string error;
    EXPECT_FALSE(SortMessages(f.Store, "(SUBJECT)", {1, 2}, true, result, error));
    EXPECT_TRUE(result.empty());
    EXPECT_NE(error.find(path), std::string::npos) << error;
    std::vector<std::vector<std::uint32_t>> threads;
    EXPECT_FALSE(ThreadMessages(f.Store, {1, 2}, true, threads, error));
    EXPECT_TRUE(threads.empty());
}

TEST(ThreadMessagesTest, OrderedSubjectThreads) {
    struct Case {
        std::vector<FixtureMessage> Messages;
        std::string Line;
    };
    // In the second row, sorting by subject and date gives 3, 2 (x, days 2 and 3) and then 1 (y,
    // day 1); ordering the threads by first date moves (1) to the front. In the last row the
    // subject sort puts 2 (m) before 1 (z), and the equal dates let the lower number lead again.
    const Case cases[] = {
        {{Msg("x", 1), Msg("re:x", 2), Msg("y", 3)}, "* THREAD (1 2) (3)\r\n"},
        // Threads come in the order of their first messages' dates.
        {{Msg("y", 1), Msg("re:x", 3), Msg("x", 2)}, "* THREAD (1) (3 2)\r\n"},
        {{Msg("b", 1), Msg("a", 2)}, "* THREAD (1) (2)\r\n"},
        {{Msg("only", 1)}, "* THREAD (1)\r\n"},
        {{Msg("Hello", 2), Msg("RE: hello", 1)}, "* THREAD (2 1)\r\n"},
        {{Msg("fwd:a (fwd)", 3), Msg("a", 1), Msg("b", 2)}, "* THREAD (2 1) (3)\r\n"},
        // Equal dates: the thread of the lower number first.
        {{Msg("z", 4), Msg("m", 4)}, "* THREAD (1) (2)\r\n"},
    };
    for (const Case& c : cases) {
        FixtureFolder f{};
        for (const FixtureMessage& m : c.Messages) f.Add(m);
        std::vector<std::vector<std::uint32_t>> threads;
        std::string error;
        ASSERT_TRUE(ThreadMessages(f.Store, All(f), true, threads, error)) << error;
        EXPECT_EQ(FormatThreadLine(threads), c.Line) << c.Messages.front().Header;
    }
    EXPECT_TRUE(IsThreadAlgorithm("orderedsubject"));
    EXPECT_FALSE(IsThreadAlgorithm("REFERENCES"));
}

TEST(SortLines, TheUntaggedLines) {
    EXPECT_EQ(FormatSortLine({3, 1, 2}), "* SORT 3 1 2\r\n");
    EXPECT_EQ(FormatSortLine({}), "* SORT\r\n");
    EXPECT_EQ(FormatThreadLine({{3, 7}, {1}, {2, 4, 5}}), "* THREAD (3 7) (1) (2 4 5)\r\n");
}

// python3 imaplib, as a client, reads the three lines as it reads a
// server's: SEARCH, SORT and THREAD give their data, an empty SEARCH an empty one.
TEST(SortLines, ImaplibReadsTheLines) {
    // The subclass replaces imaplib's connection methods, so no socket is opened. The PREAUTH
    // greeting lets select work without a login, and CAPABILITY needs an answer because the
    // constructor asks for it. Each command gets its scripted untagged line, then an OK with the
    // client's own tag, without which imaplib would keep reading. The fourth argument replaces the
    // SEARCH reply for the last search.
    const std::string script = R"(import imaplib, sys
replies = {'SEARCH': sys.argv[1], 'SORT': sys.argv[2], 'THREAD': sys.argv[3]}
class Scripted(imaplib.IMAP4):
    def open(self, host='', port=0, timeout=None):
        self.pending = bytearray(b'* PREAUTH ready\r\n')
    def send(self, data):
        tag, word = data.split(b' ')[:2]
        word = word.strip().decode().upper()
        out = {'CAPABILITY': '* CAPABILITY IMAP4rev1 SORT THREAD=ORDEREDSUBJECT\r\n',
               'SELECT': '* 3 EXISTS\r\n', 'LOGOUT': '* BYE\r\n'}.get(word, replies.get(word, ''))
        self.pending += out.encode() + tag + b' OK ' + word.encode() + b' Completed\r\n'
    def readline(self):
        end = self.pending.index(b'\n') + 1
        line = bytes(self.pending[:end])
        del self.pending[:end]
        return line
    def shutdown(self):
        pass
m = Scripted()
m.select('INBOX')
print(m.search(None, 'ALL')[1])
print(m.sort('(REVERSE ARRIVAL)', 'UTF-8', 'ALL')[1])
print(m.thread('ORDEREDSUBJECT', 'UTF-8', 'ALL')[1])
replies['SEARCH'] = sys.argv[4]
print(m.search(None, 'KEYWORD', 'x')[1])
m.logout()
)";
    const testing::TempDir dir;
    const testing::ClientLines lines =
        testing::RunPythonLines(dir, script,
                                {FormatSearchLine({2, 5, 9}), FormatSortLine({3, 1, 2}),
                                 FormatThreadLine({{1, 2}, {3}}), FormatSearchLine({})});
    // An empty SEARCH line reads as b''; had the line been absent, imaplib would give None.
    const std::vector<std::string> expected = {"[b'2 5 9']", "[b'3 1 2']", "[b'(1 2) (3)']",
                                               "[b'']"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace corvane

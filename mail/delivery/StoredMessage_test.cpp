// Tests of the stored-form writer: the same stored bytes for a message
// sent with DATA (dot-stuffed) and with BDAT (plain), whatever the block
// edges, and bare line ends turned into CR LF without ever making a line
// of a single dot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/delivery/StoredMessage.h"

namespace corvane {
namespace {

// The writer's result for Input fed in two blocks cut at Cut, finished as
// a whole message.
std::string Write(const std::string& input, bool stuffed, std::size_t cut) {
    TStoredFormWriter writer;
    writer.Start(stuffed);
    std::string out;
    writer.Feed(input.substr(0, cut), out);
    writer.Feed(input.substr(cut), out);
    writer.Finish();
    return out;
}

TEST(StoredFormWriter, DataAndBdatGiveTheSameBytesAtEveryBlockEdge) {
    struct Case {
        std::string plain, stored;
    };
    const std::vector<Case> cases = {
        {".\r\n.x\r\n..\r\nend\r\n", "..\r\n..x\r\n...\r\nend"},
        {"a\r\n\r\n", "a\r\n"},
        {"no line end", "no line end"},
        {".", ".."},
        {"", ""},
    };
    for (const Case& t : cases) {
        const std::string stuffed = StuffMessageText(t.plain);
        for (std::size_t cut = 0; cut <= t.plain.size(); ++cut)
            EXPECT_EQ(Write(t.plain, false, cut), t.stored) << t.plain << " cut " << cut;
        for (std::size_t cut = 0; cut <= stuffed.size(); ++cut)
            EXPECT_EQ(Write(stuffed, true, cut), t.stored) << stuffed << " cut " << cut;
    }
}

TEST(StoredFormWriter, BareLineEndsBecomeCRLFAndNeverALoneDot) {
    struct Case {
        std::string input, stored;
    };
    const std::vector<Case> cases = {
        {"a\n.\nb\r\n", "a\r\n..\r\nb"},   {"a\r.\nb\r\n", "a\r\n..\r\nb"},
        {"a\n.\r\nb\r\n", "a\r\n..\r\nb"}, {"a\r\n.\nb\r\n", "a\r\n..\r\nb"},
        {"a\r\n.\rb\r\n", "a\r\n..\r\nb"}, {"a\r\n..x\r\n", "a\r\n..x"},
        {"a\n..x\r\n", "a\r\n...x"},       {"a\rb\r\n", "a\r\nb"},
    };
    for (const Case& t : cases)
        for (std::size_t cut = 0; cut <= t.input.size(); ++cut)
            EXPECT_EQ(Write(t.input, true, cut), t.stored) << cut;
}

TEST(StoredFormWriter, FlushGivesBackWhatIsHeld) {
    TStoredFormWriter writer;
    writer.Start(true);
    std::string out;
    writer.Feed("part\r\n", out);
    EXPECT_EQ(out, "part");
    writer.Flush(out);
    EXPECT_EQ(out, "part\r\n");
}

// An IMAP file holds the whole plain message: the stored form without its
// dots and with the last line end it leaves out, and back again.
TEST(MailboxForms, PlainFormKeepsTheLastLineEnd) {
    struct Case {
        std::string stored;
        std::string plain;
    };
    const Case cases[] = {
        {"Subject: a\r\n\r\n..dot\r\nend", "Subject: a\r\n\r\n.dot\r\nend\r\n"},
        {"Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlainFormOfStoredText(c.stored), c.plain) << c.stored;
        EXPECT_EQ(StoredFormOfPlainText(c.plain), c.stored) << c.plain;
        TDotUnstuffer blocks;
        std::string fed;
        for (std::size_t i = 0; i < c.stored.size(); i += 3)
            fed += blocks.Feed(c.stored.substr(i, 3));
        EXPECT_EQ(fed + blocks.Finish(), c.plain) << c.stored;
    }
    // A plain message with a bare LF at its end loses just that LF.
    EXPECT_EQ(StoredFormOfPlainText("x\r\n.y\n"), "x\r\n..y");
}

}  // namespace
}  // namespace corvane

// FETCH and UID FETCH: the item grammar, the responses byte for byte over a
// raw loopback client (item order, UID first under UID FETCH, \Seen and its
// deferred FLAGS lines, sections and partial ranges, batching), a file
// renamed by a flag change or deleted under the session, and real clients
// (python3 imaplib with the email package as the judge of every part,
// Mail::IMAPClient, mutt) reading what we send.
#include "imap/IMAPFetchCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "imap/testing/DovecotPeer.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "imap/testing/IMAPTestSite.h"
#include "mail/imap/MessageFlags.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::IMAPTestClient;
using testing::ReadRaw;
using testing::WriteRaw;

// ---------------------------------------------------------------------------
// The item grammar

TEST(FetchItemsTest, ItemsText) {
    EXPECT_EQ(FetchItemsText("a1 FETCH 1:* (FLAGS  UID)"), "FLAGS  UID");
    EXPECT_EQ(FetchItemsText("a1  FETCH   1   FAST"), "FAST");
    EXPECT_EQ(FetchItemsText("a1 FETCH 1 ( BODY[HEADER.FIELDS (FROM)] )"),
              "BODY[HEADER.FIELDS (FROM)]");
    EXPECT_EQ(FetchItemsText("a1 FETCH 1"), "");
}

TEST(FetchItemsTest, Grammar) {
    struct Case {
        const char* token;
        bool sequenceMode;
        // The fields set, as letters: F flags, D date, U uid, B body,
        // S structure, Z size, E envelope, P peek, W whole, T text, R part,
        // M mime, H header, L header fields, N fields not, < partial.
        const char* fields;
        const char* itemName;
        const char* section;
        const char* fieldList;
        int origin, count;
    };
    const Case cases[] = {
        {"FAST", true, "FDZ", "", "", "", 0, 0},
        {"all", true, "FDZE", "", "", "", 0, 0},
        {"FULL", true, "FDBZE", "", "", "", 0, 0},
        {"BODY", true, "B", "", "", "", 0, 0},
        {"BodyStructure", true, "BS", "", "", "", 0, 0},
        {"UID", true, "U", "", "", "", 0, 0},
        // UID FETCH sends the UID anyway.
        {"UID", false, "", "", "", "", 0, 0},
        {"RFC822.SIZE", true, "Z", "", "", "", 0, 0},
        {"BODY[]", true, "W", "BODY[]", "", "", 0, 0},
        {"body.peek[]<0.10>", true, "PW<", "BODY[]<0>", "", "", 0, 10},
        {"RFC822", true, "W", "RFC822", "", "", 0, 0},
        {"RFC822.TEXT", true, "T", "RFC822.TEXT", "", "", 0, 0},
        {"RFC822.HEADER", true, "PH", "RFC822.HEADER", "", "", 0, 0},
        {"BODY[TEXT]", true, "T", "BODY[TEXT]", "", "", 0, 0},
        {"Body[Header]", true, "H", "Body[Header]", "", "", 0, 0},
        {"BODY[1.2]", true, "R", "BODY[1.2]", "1.2", "", 0, 0},
        {"BODY.PEEK[2.MIME]", true, "PM", "BODY[2.MIME]", "2", "", 0, 0},
        {"BODY[2.HEADER]<5.7>", true, "H<", "BODY[2.HEADER]<5>", "2", "", 5, 7},
        {"BODY[3.1.TEXT]", true, "T", "BODY[3.1.TEXT]", "3.1", "", 0, 0},
        {"BODY.PEEK[HEADER.FIELDS (From  \"To\")]", true, "PL",
         "BODY[HEADER.FIELDS (From  \"To\")]", "", " FROM TO ", 0, 0},
        {"BODY[1.HEADER.FIELDS.NOT (SUBJECT)]", true, "LN", "BODY[1.HEADER.FIELDS.NOT (SUBJECT)]",
         "1", " SUBJECT ", 0, 0},
        // A partial range after the field list stays part of the item.
        {"BODY[HEADER.FIELDS (DATE)]<0.20>", true, "L<", "BODY[HEADER.FIELDS (DATE)]<0>", "",
         " DATE ", 0, 20},
        {"BODY[MIME]", true, "", "BODY[MIME]", "", "", 0, 0},
        {"BODY[NONSENSE]", true, "", "BODY[NONSENSE]", "", "", 0, 0},
        {"XYZ", true, "", "", "", "", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.token);
        const TFetchItems items = ParseFetchItems(k.token, k.sequenceMode, false);
        ASSERT_EQ(items.size(), 1u);
        const TParameter& e = items[0];
        std::string fields;
        const std::pair<bool, char> bits[] = {
            {e.WantFlags, 'F'},         {e.WantInternalDate, 'D'},
            {e.WantUID, 'U'},           {e.WantBody, 'B'},
            {e.WantBodyStructure, 'S'}, {e.WantSize, 'Z'},
            {e.WantEnvelope, 'E'},      {e.Peek, 'P'},
            {e.WantWhole, 'W'},         {e.WantText, 'T'},
            {e.WantPart, 'R'},          {e.WantMime, 'M'},
            {e.WantHeader, 'H'},        {e.WantHeaderFields, 'L'},
            {e.FieldsNot, 'N'},         {e.Partial, '<'},
        };
        for (const auto& [on, letter] : bits)
            if (on) fields += letter;
        EXPECT_EQ(fields, k.fields);
        EXPECT_EQ(e.ItemName, k.itemName);
        EXPECT_EQ(e.Section, k.section);
        EXPECT_EQ(e.FieldList, k.fieldList);
        EXPECT_EQ(e.Origin, k.origin);
        EXPECT_EQ(e.Count, k.count);
    }
}

TEST(FetchItemsTest, ListOrderAndReadOnly) {
    const TFetchItems items =
        ParseFetchItems("FLAGS BODY[HEADER.FIELDS (A B)] XYZ BODY[]<0.5> UID", true, true);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].WantFlags);
    EXPECT_TRUE(items[1].WantHeaderFields);
    EXPECT_TRUE(items[3].WantWhole);
    EXPECT_TRUE(items[4].WantUID);
    // EXAMINE makes every item a PEEK.
    for (const TParameter& e : items) EXPECT_TRUE(e.Peek);
    EXPECT_TRUE(FetchItemsReadSections(items));
    EXPECT_FALSE(FetchItemsReadSections(ParseFetchItems("FLAGS UID BODYSTRUCTURE", true, false)));
}

TEST(FetchItemsTest, PartialRange) {
    struct Case {
        const char* token;
        std::int64_t first, length;  // the section before the range
        std::int64_t wantFirst, wantLength;
    };
    const Case cases[] = {
        {"BODY[]", 0, 3000, 0, 3000},
        {"BODY[]<0.10>", 0, 3000, 0, 10},
        {"BODY[]<2990.100>", 0, 3000, 2990, 10},
        {"BODY[]<5000.10>", 0, 3000, 5000, 0},
        {"BODY[]<3000.10>", 0, 3000, 3000, 0},
        {"BODY[TEXT]<4.4>", 100, 50, 104, 4},
        {"BODY[]<0.0>", 0, 3000, 0, 0},
        // A negative number leaves the section whole.
        {"BODY[]<-5.10>", 0, 3000, 0, 3000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.token);
        const TParameter e = ParseFetchItems(k.token, true, false).at(0);
        const TSectionBytes got = ApplyPartialRange(e, {k.first, k.length});
        EXPECT_EQ(got.Length, k.wantLength);
        if (got.Length) {
            EXPECT_EQ(got.First, k.wantFirst);
        }
    }
}

TEST(FetchItemsTest, HeaderFields) {
    const std::string header =
        "Received: from a\r\n\tby b\r\nSubject: one\r\n\ttwo\r\n  three\r\nFrom: x@example.com\r\n"
        "X-Note without colon\r\nSubject: again \t\r\nTo: y@example.com\r\n\r\nbody: not a "
        "field\r\n";
    struct Case {
        const char* token;
        std::string out;
    };
    const Case cases[] = {
        // Folded fields come as stored: the tab and the blanks stay.
        {"BODY[HEADER.FIELDS (SUBJECT FROM)]",
         "Subject: one\r\n\ttwo\r\n  three\r\nFrom: x@example.com\r\nSubject: again \t\r\n\r\n"},
        {"BODY[HEADER.FIELDS (subject)]",
         "Subject: one\r\n\ttwo\r\n  three\r\nSubject: again \t\r\n\r\n"},
        {"BODY[HEADER.FIELDS.NOT (SUBJECT RECEIVED)]",
         "From: x@example.com\r\nTo: y@example.com\r\n\r\n"},
        {"BODY[HEADER.FIELDS (NOWHERE)]", "\r\n"},
        // A name is matched whole, never as a part of another.
        {"BODY[HEADER.FIELDS (SUBJ TO)]", "To: y@example.com\r\n\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.token);
        EXPECT_EQ(SelectHeaderFields(ParseFetchItems(k.token, true, false).at(0), header), k.out);
    }
}

// ---------------------------------------------------------------------------
// Sessions

std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const std::string_view l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// A multipart message: a text part and an attached message.
const std::string kTwoParts = Lines({
    "From: Ann <ann@example.org>",
    "Subject: two parts",
    "  folded",
    "To: bob@example.net",
    "Content-Type: multipart/mixed; boundary=\"b\"",
    "",
    "--b",
    "Content-Type: text/plain",
    "",
    "hello",
    "--b",
    "Content-Type: message/rfc822",
    "",
    "Subject: inner",
    "",
    "inner body",
    "--b--",
});

std::string Literal(std::string_view name, std::string_view bytes) {
    return std::string(name) + " {" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
}

std::string Between(const std::string& text, std::string_view from, std::string_view to) {
    const std::size_t a = text.find(from);
    const std::size_t b = text.find(to, a);
    return text.substr(a, b - a);
}

class IMAPFetchTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPFetchCommand();
    }
    void TearDown() override {
        MailServer().C_System_Services_IMAP_FileNameFlags = 0;
        IMAPMailboxFixture::TearDown();
    }
    // INBOX with the messages Texts, UIDs 10, 20, ..., the flags Flags
    // ("key,UID,flags" index lines).
    static std::string FillWith(const std::vector<std::string>& texts,
                                const std::vector<std::uint32_t>& flags) {
        std::vector<std::string> index;
        for (std::size_t i = 0; i < texts.size(); ++i)
            index.push_back("m" + std::to_string(i + 1) + "," + std::to_string(10 * (i + 1)) + "," +
                            std::to_string(flags[i]));
        const std::string dir = Fill("inbox", index, 10 * texts.size(), 7);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string path = dir + "m" + std::to_string(i + 1) + ".imap";
            WriteRaw(path, texts[i]);
        }
        return dir;
    }
};

TEST_F(IMAPFetchTest, ItemsInOrder) {
    const std::string size = std::to_string(kTwoParts.size());
    struct Case {
        const char* command;
        std::string reply;
    };
    const Case cases[] = {
        {"a2 FETCH 1 (FLAGS UID)",
         "* 1 FETCH (FLAGS (\\Seen) UID 10)\r\na2 OK FETCH Completed\r\n"},
        {"a2 UID FETCH 20 FLAGS",
         "* 2 FETCH (UID 20 FLAGS (\\Answered))\r\na2 OK UID FETCH Completed\r\n"},
        {"a2 FETCH 1 (UID UID)", "* 1 FETCH (UID 10)\r\na2 OK FETCH Completed\r\n"},
        {"a2 UID FETCH 1:* (RFC822.SIZE UID)", "* 1 FETCH (UID 10 RFC822.SIZE " + size +
                                                   ")\r\n* 2 FETCH (UID 20 RFC822.SIZE " + size +
                                                   ")\r\na2 OK UID FETCH Completed\r\n"},
        {"a2 FETCH 2 (XYZ FLAGS)", "* 2 FETCH (FLAGS (\\Answered))\r\na2 OK FETCH Completed\r\n"},
        {"a2 FETCH 9 FLAGS", "a2 OK FETCH Completed\r\n"},
        {"a2 FETCH 1", "a2 BAD FETCH Arguments invalid\r\n"},
        {"a2 FETCH x FLAGS", "a2 BAD FETCH Arguments invalid\r\n"},
    };
    FillWith({kTwoParts, kTwoParts}, {kFlagSeen, kFlagAnswered});
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(c->Command(k.command), k.reply);
    }
    c->Command("a9 LOGOUT");
}

TEST_F(IMAPFetchTest, MacrosAndDates) {
    FillWith({kTwoParts}, {0});
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    const std::string fast = c->Command("a2 FETCH 1 FAST");
    const std::string all = c->Command("a3 FETCH 1 ALL");
    const std::string full = c->Command("a4 FETCH 1 FULL");
    c->Command("a9 LOGOUT");
    // FLAGS, RFC822.SIZE, then INTERNALDATE as dd-Mon-yyyy hh:mm:ss +zzzz.
    const std::string size = std::to_string(kTwoParts.size());
    const std::string head = "* 1 FETCH (FLAGS () RFC822.SIZE " + size;
    EXPECT_EQ(fast.rfind(head + " INTERNALDATE \"", 0), 0u) << fast;
    const std::string date = Between(fast, "INTERNALDATE \"", ")\r\n");
    EXPECT_TRUE(testing::MatchesPattern(date,
                                        "INTERNALDATE \"[0-3][0-9]-[A-Z][a-z][a-z]-[0-9]{4} "
                                        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] [-+][0-9]{4}\""))
        << date;
    EXPECT_EQ(all.rfind(head + " ENVELOPE (NIL \"two parts  folded\" ((\"Ann\" NIL \"ann\" "
                               "\"example.org\")) ",
                        0),
              0u)
        << all;
    EXPECT_NE(all.find(") " + date + ")\r\n"), std::string::npos) << all;
    // FULL adds the BODY structure at the end.
    EXPECT_NE(full.find(date + " BODY ((\"text\" \"plain\""), std::string::npos) << full;
    EXPECT_NE(full.find("\"mixed\" (\"boundary\" \"b\") NIL NIL))\r\na4 OK"), std::string::npos)
        << full;
}

TEST_F(IMAPFetchTest, Sections) {
    const std::string& m = kTwoParts;
    const std::string header = m.substr(0, m.find("\r\n\r\n") + 4);
    const std::string text = m.substr(header.size());
    const std::string inner = "Subject: inner\r\n\r\ninner body";
    struct Case {
        const char* item;
        std::string literal;  // the item and literal in the response; '' for none
    };
    const Case cases[] = {
        {"BODY.PEEK[]", Literal("BODY[]", m)},
        {"RFC822.HEADER", Literal("RFC822.HEADER", header)},
        {"BODY.PEEK[HEADER]", Literal("BODY[HEADER]", header)},
        {"BODY.PEEK[TEXT]", Literal("BODY[TEXT]", text)},
        {"BODY.PEEK[1]", Literal("BODY[1]", "hello")},
        {"BODY.PEEK[1.MIME]", Literal("BODY[1.MIME]", "Content-Type: text/plain\r\n\r\n")},
        {"BODY.PEEK[1.HEADER]", Literal("BODY[1.HEADER]", "")},
        {"BODY.PEEK[2]", Literal("BODY[2]", inner)},
        {"BODY.PEEK[2.HEADER]", Literal("BODY[2.HEADER]", "Subject: inner\r\n\r\n")},
        {"BODY.PEEK[2.TEXT]", Literal("BODY[2.TEXT]", "inner body")},
        {"BODY.PEEK[2.1]", Literal("BODY[2.1]", "inner body")},
        {"BODY.PEEK[9]", ""},
        {"BODY.PEEK[]<0.10>", Literal("BODY[]<0>", m.substr(0, 10))},
        {"BODY.PEEK[]<5000.10>", Literal("BODY[]<5000>", "")},
        {"BODY.PEEK[2]<9.7>", Literal("BODY[2]<9>", inner.substr(9, 7))},
        {"BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)]",
         Literal("BODY[HEADER.FIELDS (SUBJECT FROM)]",
                 "From: Ann <ann@example.org>\r\nSubject: two parts\r\n  folded\r\n\r\n")},
        {"BODY.PEEK[HEADER.FIELDS.NOT (SUBJECT FROM CONTENT-TYPE)]",
         Literal("BODY[HEADER.FIELDS.NOT (SUBJECT FROM CONTENT-TYPE)]",
                 "To: bob@example.net\r\n\r\n")},
        {"BODY.PEEK[2.HEADER.FIELDS (SUBJECT)]",
         Literal("BODY[2.HEADER.FIELDS (SUBJECT)]", "Subject: inner\r\n\r\n")},
        {"BODY.PEEK[1.HEADER.FIELDS (CONTENT-TYPE)]",
         Literal("BODY[1.HEADER.FIELDS (CONTENT-TYPE)]", "Content-Type: text/plain\r\n\r\n")},
    };
    FillWith({kTwoParts}, {kFlagSeen});
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.item);
        const std::string got = k.literal.empty() ? "" : k.literal + " ";
        EXPECT_EQ(c->Command("a2 FETCH 1 (UID " + std::string(k.item) + " FLAGS)"),
                  "* 1 FETCH (UID 10 " + got + "FLAGS (\\Seen))\r\na2 OK FETCH Completed\r\n");
    }
    // Two sections of one message in one response.
    EXPECT_EQ(c->Command("a3 FETCH 1 (BODY[1] BODY[2.TEXT])"),
              "* 1 FETCH (" + Literal("BODY[1]", "hello") + " " +
                  Literal("BODY[2.TEXT]", "inner body") + ")\r\na3 OK FETCH Completed\r\n");
    c->Command("a9 LOGOUT");
}

TEST_F(IMAPFetchTest, SeenIsSetAndAnnounced) {
    struct Case {
        const char* name;
        const char* open;
        const char* fetch;
        bool seen;  // \Seen set on message 1 (UID 10)
        std::string reply;
    };
    const std::string body = Literal("BODY[TEXT]", "x\r\n");
    const Case cases[] = {
        {"BODY[] sets \\Seen", "SELECT", "a2 FETCH 1 BODY[TEXT]", true,
         "* 1 FETCH (" + body + ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"},
        {"UID FETCH announces with the UID", "SELECT", "a2 UID FETCH 10 (FLAGS BODY[TEXT])", true,
         "* 1 FETCH (UID 10 FLAGS () " + body + ")\r\n* 1 FETCH (UID 10 FLAGS (\\Seen))\r\n"},
        {"header fields set it", "SELECT", "a2 FETCH 1 BODY[HEADER.FIELDS (X)]", true,
         "* 1 FETCH (" + Literal("BODY[HEADER.FIELDS (X)]", "\r\n") +
             ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"},
        {"two sections, one line", "SELECT", "a2 FETCH 1 (BODY[TEXT] BODY[TEXT])", true,
         "* 1 FETCH (" + body + " " + body + ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"},
        {"PEEK", "SELECT", "a2 FETCH 1 BODY.PEEK[TEXT]", false, "* 1 FETCH (" + body + ")\r\n"},
        {"RFC822.HEADER", "SELECT", "a2 FETCH 1 RFC822.HEADER", false,
         "* 1 FETCH (" + Literal("RFC822.HEADER", "S: a\r\n\r\n") + ")\r\n"},
        {"EXAMINE", "EXAMINE", "a2 FETCH 1 BODY[TEXT]", false, "* 1 FETCH (" + body + ")\r\n"},
        {"already seen", "SELECT", "a2 FETCH 2 BODY[TEXT]", false, "* 2 FETCH (" + body + ")\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string dir =
            FillWith({"S: a\r\n\r\nx\r\n", "S: a\r\n\r\nx\r\n"}, {0, kFlagSeen});
        auto c = LoggedIn();
        c->Command(std::string("a1 ") + k.open + " INBOX");
        const std::string tag =
            "a2 OK " +
            std::string(std::string_view(k.fetch).substr(3, 9) == "UID FETCH" ? "UID FETCH"
                                                                              : "FETCH") +
            " Completed\r\n";
        EXPECT_EQ(c->Command(k.fetch), k.reply + tag);
        // Saved for the other sessions: the index holds \Seen (2).
        EXPECT_EQ(ReadRaw(dir + "imapindex.dat").substr(0, 8), k.seen ? "m1,10,2\r" : "m1,10,0\r");
        EXPECT_EQ(c->Command("a3 FETCH 1 FLAGS"), std::string("* 1 FETCH (FLAGS (") +
                                                      (k.seen ? "\\Seen" : "") +
                                                      "))\r\na3 OK FETCH Completed\r\n");
        c->Command("a9 LOGOUT");
    }
}

// Many responses go out in blocks, each logged; the client gets them all
// in order.
TEST_F(IMAPFetchTest, ResponsesAreBatched) {
    std::vector<std::string> texts(200, "S: a\r\n\r\nx\r\n");
    FillWith(texts, std::vector<std::uint32_t>(200, 0));
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    testing::IMAPLogTap log;
    const std::string reply = c->Command("a2 FETCH 1:* (UID FLAGS)");
    c->Command("a9 LOGOUT");
    std::string want;
    for (int n = 1; n <= 200; ++n)
        want +=
            "* " + std::to_string(n) + " FETCH (UID " + std::to_string(10 * n) + " FLAGS ())\r\n";
    EXPECT_EQ(reply, want + "a2 OK FETCH Completed\r\n");
    std::size_t blocks = 0;
    for (const std::string& line : log.Lines())
        if (line.find(">>> * ") != std::string::npos &&
            line.find(" FETCH (UID ") != std::string::npos)
            ++blocks;
    // About 5,000 characters: more than one block, far fewer than 200.
    EXPECT_GE(blocks, 2u);
    EXPECT_LE(blocks, 4u);
}

// In file-name flags mode \Seen renames the file while it is fetched; the
// items after it still find the file by its key.
TEST_F(IMAPFetchTest, RenamedFileIsFoundByItsKey) {
    MailServer().C_System_Services_IMAP_FileNameFlags = 1;
    const std::string dir = FillWith({kTwoParts}, {0});
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    const std::string reply = c->Command("a2 FETCH 1 (BODY[1] BODY[2.TEXT] ENVELOPE)");
    EXPECT_EQ(reply.rfind("* 1 FETCH (" + Literal("BODY[1]", "hello") + " " +
                              Literal("BODY[2.TEXT]", "inner body") + " ENVELOPE (",
                          0),
              0u)
        << reply;
    EXPECT_TRUE(fs::exists(dir + "m1-00000002.imap"));
    // Renamed again behind the session's back.
    fs::rename(dir + "m1-00000002.imap", dir + "m1-00000006.imap");
    EXPECT_EQ(c->Command("a3 FETCH 1 BODY.PEEK[1]"),
              "* 1 FETCH (" + Literal("BODY[1]", "hello") + ")\r\na3 OK FETCH Completed\r\n");
    c->Command("a9 LOGOUT");
}

// A literal's length is that of the file as it is open, whatever the
// store noted: a file rewritten under the session is sent as it is now.
// And a file that gives fewer bytes than its size promised (here a sysfs
// file, 4,096 bytes by its size, a few by its content) is padded to the
// length announced, so the next response still starts where it should.
TEST_F(IMAPFetchTest, LiteralLengthComesFromTheOpenFile) {
    const std::string dir = FillWith({kTwoParts, kTwoParts}, {kFlagSeen, kFlagSeen});
    const std::string sys = "/sys/devices/system/cpu/online";
    const bool haveShortFile =
        fs::exists(sys) && fs::file_size(sys) > ReadRaw(sys).size() && !ReadRaw(sys).empty();
    if (haveShortFile) {
        fs::remove(dir + "m2.imap");
        fs::create_symlink(sys, dir + "m2.imap");
    }
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    const std::string now = "Subject: rewritten\r\n\r\nlonger than the store knew it\r\n";
    WriteRaw(dir + "m1.imap", now);
    EXPECT_EQ(c->Command("a2 FETCH 1 (BODY[] UID)"),
              "* 1 FETCH (" + Literal("BODY[]", now) + " UID 10)\r\na2 OK FETCH Completed\r\n");
    if (haveShortFile) {
        const std::string content = ReadRaw(sys);
        const std::string padded = content + std::string(4096 - content.size(), ' ');
        EXPECT_EQ(
            c->Command("a3 FETCH 2 (BODY[] UID)"),
            "* 2 FETCH (" + Literal("BODY[]", padded) + " UID 20)\r\na3 OK FETCH Completed\r\n");
    }
    EXPECT_EQ(c->Command("a4 NOOP"), "a4 OK NOOP Completed\r\n");
    c->Command("a9 LOGOUT");
    if (!haveShortFile) GTEST_SKIP() << "no file shorter than its size at " << sys;
}

// A message file deleted by another process between SELECT and FETCH:
// the stream stays well-formed, the command says so, and the next command
// that may hear of it has the message reported expunged.
TEST_F(IMAPFetchTest, MessageFileGoneUnderTheSession) {
    const std::string dir = FillWith({kTwoParts, kTwoParts, kTwoParts}, {0, 0, 0});
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    // Gone without a word to the folder's files: the change check before
    // the FETCH sees nothing new.
    fs::remove(dir + "m2.imap");
    fs::last_write_time(dir + "flags.dat",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string reply = c->Command("a2 FETCH 1:3 (UID BODY.PEEK[1] ENVELOPE FLAGS)");
    const std::string one = "(UID 10 " + Literal("BODY[1]", "hello");
    EXPECT_EQ(reply.rfind("* 1 FETCH " + one, 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n* 2 FETCH (UID 20 FLAGS ())\r\n* 3 FETCH (UID 30 " +
                         Literal("BODY[1]", "hello")),
              std::string::npos)
        << reply;
    // FETCH itself must not renumber the messages: the next command that
    // may hear of it reports the message expunged.
    EXPECT_EQ(reply.find("EXPUNGE\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("a2 NO [EXPUNGEISSUED] FETCH Some messages no longer exist\r\n"))
        << reply;
    EXPECT_EQ(c->Command("a3 NOOP"),
              "* 2 EXPUNGE\r\n* 2 EXISTS\r\n* 0 RECENT\r\na3 OK NOOP Completed\r\n");
    EXPECT_EQ(c->Command("a4 FETCH 2 UID"), "* 2 FETCH (UID 30)\r\na4 OK FETCH Completed\r\n");
    c->Command("a9 LOGOUT");
}

// A groupware folder's items are no message files: FETCH gives what the
// message store holds of them and leaves every item that needs the message
// itself out, and the stream stays well-formed.
TEST_F(IMAPFetchTest, GroupwareFolderGivesWhatTheStoreHolds) {
    testing::FakeGWFolderLink gw(Folder("inbox").substr(0, Folder("inbox").size() - 6));
    IMAPCommandHandlers().EnableGroupwareLink.Set([&gw](TIMAPServerThread& s) {
        s.Frame().Conn.GroupwareLink = gw.MakeSessionLink();
        s.Frame().Conn.GroupwareMode = true;
    });
    auto c = LoggedIn();
    const std::string select = c->Command("a1 EXAMINE Calendar");
    ASSERT_NE(select.find("a1 OK"), std::string::npos) << select;
    // The header fields of an item without its summary are empty.
    const std::string fields = Literal("BODY[HEADER.FIELDS (SUBJECT)]", "\r\n");
    EXPECT_EQ(c->Command("a2 FETCH 1:* (UID FLAGS ENVELOPE BODYSTRUCTURE BODY.PEEK[] "
                         "BODY.PEEK[HEADER.FIELDS (SUBJECT)])"),
              "* 1 FETCH (UID 1 FLAGS (\\Seen) " + fields +
                  ")\r\n* 2 FETCH (UID 2 FLAGS (\\Seen) " + fields +
                  ")\r\na2 OK FETCH Completed\r\n");
    c->Command("a9 LOGOUT");
    IMAPCommandHandlers().EnableGroupwareLink.Reset();
}

// ---------------------------------------------------------------------------
// Real clients

// INBOX with the fixture messages (multipart/alternative inside
// multipart/mixed, attached messages with and without a multipart inside,
// an empty multipart, 8-bit headers, parameters with '"' and '\'), two
// messages the email package made, and one of 300 KB whose literal takes
// several blocks. Returns the source file of each message in order.
class IMAPFetchPeerTest : public IMAPFetchTest {
  protected:
    std::vector<std::string> FillFixtures() {
        const std::string src = std::string(CORVANE_SOURCE_DIR) + "/imap/testdata/";
        std::vector<std::string> files = {src + "fetch_mixed.eml", src + "fetch_empty.eml",
                                          src + "fetch_plain.eml"};
        int rc = -1;
        testing::ToolOutput(std::string(testing::kPython) + " " +
                                testing::ShellQuote(peerDir_ + "/structure_peer.py") +
                                " generate " + testing::ShellQuote(scratch_.Path()),
                            &rc);
        EXPECT_EQ(rc, 0);
        files.push_back(scratch_.File("gen_1.eml"));
        files.push_back(scratch_.File("gen_2.eml"));
        std::string big =
            "From: big@example.com\r\nSubject: big\r\nContent-Type: multipart/mixed; "
            "boundary=\"z\"\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\nsmall\r\n--z\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        for (int i = 0; i < 4000; ++i)
            big += std::string(76, static_cast<char>('A' + i % 26)) + "\r\n";
        big += "--z--\r\n";
        WriteRaw(scratch_.File("big.eml"), big);
        files.push_back(scratch_.File("big.eml"));
        std::vector<std::string> texts;
        for (const std::string& f : files) texts.push_back(ReadRaw(f));
        FillWith(texts, std::vector<std::uint32_t>(texts.size(), 0));
        return files;
    }
    const std::string peerDir_ = std::string(CORVANE_SOURCE_DIR) + "/mail/imap/testdata";
    testing::TempDir scratch_;
};

// imaplib fetches everything; the email package finds the same part tree,
// the same bytes in every section and the same envelope addresses.
TEST_F(IMAPFetchPeerTest, ImaplibAndTheEmailPackageAgree) {
    const std::vector<std::string> files = FillFixtures();
    std::vector<std::string> args = {std::to_string(site_->Port()), peerDir_};
    args.insert(args.end(), files.begin(), files.end());
    int rc = -1;
    const testing::ClientLines lines = testing::RunPythonLines(
        scratch_, ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/imap/testdata/fetch_peer.py"), args,
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"checked " + std::to_string(files.size()) + " messages"}));
}

// Mail::IMAPClient reads every BODYSTRUCTURE and ENVELOPE we send, and
// its part list of each message matches ours.
TEST_F(IMAPFetchPeerTest, MailIMAPClientParsesStructuresAndEnvelopes) {
    const std::vector<std::string> files = FillFixtures();
    const std::string perl = R"(
use strict; use warnings; use Mail::IMAPClient;
my $imap = Mail::IMAPClient->new(Server => '127.0.0.1', Port => $ARGV[0],
    User => 'joe@example.com', Password => 'Secret1', Uid => 1) or die "connect: $@";
$imap->select('INBOX') or die "select: " . $imap->LastError;
for my $uid (map { 10 * $_ } 1 .. $ARGV[1]) {
    my $bs = $imap->get_bodystructure($uid);
    my $env = $imap->get_envelope($uid);
    my $from = $env ? scalar(() = $env->from_addresses) : -1;
    my @parts = $bs ? grep { /^[\d.]+$/ } $bs->parts : ();
    printf "%d %s %d %s\n", $uid, $bs ? lc($bs->bodytype) : 'FAIL', $from, join(',', @parts);
    my $first = $imap->bodypart_string($uid, '1');
    print "FAIL part 1 of $uid\n" unless defined $first;
}
$imap->logout;
)";
    const std::string script = scratch_.File("client.pl");
    WriteRaw(script, perl);
    int rc = -1;
    const std::vector<std::string> lines = testing::OutputLines(testing::ToolOutput(
        "perl " + testing::ShellQuote(script) + " " + std::to_string(site_->Port()) + " " +
            std::to_string(files.size()) + " 2>&1",
        &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lines.size(), files.size()) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) EXPECT_EQ(line.find("FAIL"), std::string::npos) << line;
    ASSERT_GE(lines.size(), 3u);
    // The first fixture: alternative 1 (1.1, 1.2), the pdf 2, attached
    // messages 3 (3.1, 3.2 of its alternative) and 4 (its body 4.1).
    EXPECT_EQ(lines[0], "10 multipart 1 1,1.1,1.2,2,3,3.1,3.2,4,4.1") << lines[0];
}

// The size and lines of every part in BODYSTRUCTURE are those of the bytes
// its BODY[n] returns (its length and its line ends), for a single-part
// message and inside multiparts and attached messages; dovecot, holding
// the same messages, gives the same figures.
TEST_F(IMAPFetchTest, StructureSizesAreThoseOfTheSectionsAndDovecotsToo) {
    auto& dovecot = testing::DovecotPeer();
    if (!dovecot.Ready()) GTEST_SKIP() << "dovecot: " << dovecot.Error();
    const std::vector<std::string> texts = {
        kTwoParts,
        "From: a@example.com\r\nSubject: single\r\n\r\nline one\r\nline two\r\n",
        "From: a@example.com\r\nSubject: blank line before the boundary\r\n"
        "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n"
        "Content-Type: text/plain\r\n\r\nfirst\r\nsecond\r\n\r\n--q\r\n"
        "Content-Type: application/octet-stream\r\n\r\nAAAA\r\n--q--\r\n",
    };
    FillWith(texts, std::vector<std::uint32_t>(texts.size(), 0));
    const std::string user = testing::DovecotPeerEnvironment::NextUser();
    for (const std::string& t : texts) dovecot.AddMessage(user, t);
    const std::string script = R"PY(
import imaplib, re, sys
def parse(data):
    pos = 0
    def value():
        nonlocal pos
        while data[pos:pos + 1] == b' ':
            pos += 1
        if data[pos:pos + 1] == b'(':
            pos += 1
            items = []
            while data[pos:pos + 1] != b')':
                items.append(value())
                while data[pos:pos + 1] == b' ':
                    pos += 1
            pos += 1
            return items
        if data[pos:pos + 1] == b'"':
            end = pos + 1
            while data[end:end + 1] != b'"':
                end += 2 if data[end:end + 1] == b'\\' else 1
            text = data[pos + 1:end]
            pos = end + 1
            return text
        m = re.match(rb'[^ ()]+', data[pos:])
        pos += m.end()
        return m.group(0)
    return value()
def leaves(b, num, out):
    if isinstance(b[0], list):
        i = 0
        while isinstance(b[i], list):
            leaves(b[i], num + [i + 1], out)
            i += 1
        return
    kind = (b[0] + b'/' + b[1]).lower()
    where = '.'.join(map(str, num or [1]))
    if kind == b'message/rfc822':
        out.append((where, int(b[6]), int(b[9])))
        inner = b[8]
        leaves(inner, num if isinstance(inner[0], list) else num + [1], out)
    elif b[0].lower() == b'text':
        out.append((where, int(b[6]), int(b[7])))
    else:
        out.append((where, int(b[6]), None))
def figures(port, user, password, count):
    m = imaplib.IMAP4('127.0.0.1', port)
    m.login(user, password)
    m.select('INBOX')
    result = []
    for n in range(1, count + 1):
        typ, data = m.fetch(str(n), '(BODYSTRUCTURE)')
        raw = data[0] if isinstance(data[0], bytes) else data[0][0]
        bs = parse(raw[raw.index(b'BODYSTRUCTURE ') + 14:])
        parts = []
        leaves(bs, [], parts)
        for where, size, lines in parts:
            typ, data = m.fetch(str(n), '(BODY.PEEK[%s])' % where)
            section = data[0][1]
            if size != len(section) or (lines is not None and lines != section.count(b'\n')):
                print('ours' if port == int(sys.argv[1]) else 'dovecot', n, where, size, lines,
                      'for', len(section), 'bytes', section.count(b'\n'), 'line ends')
            result.append((n, where, size, lines))
    m.logout()
    return result
count = int(sys.argv[4])
ours = figures(int(sys.argv[1]), 'joe@example.com', 'Secret1', count)
theirs = figures(int(sys.argv[5]), sys.argv[6], sys.argv[7], count)
print('same' if ours == theirs else 'ours %r\ndovecot %r' % (ours, theirs))
)PY";
    testing::TempDir dir;
    int rc = -1;
    const std::string out = testing::RunPython(
        dir, script,
        {std::to_string(site_->Port()), "", "", std::to_string(texts.size()),
         std::to_string(dovecot.IMAPPort()), user, testing::kDovecotPeerPassword},
        &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "same\n");
}

// mutt shows the index of INBOX, opens the first message, and pipes its
// first part and the whole message out, all from keys its start-up file
// pushes. (Screens behind pushed keys are never drawn, so the files show
// what it read.)
TEST_F(IMAPFetchTest, MuttShowsTheIndexAndOpensAMessage) {
    const std::string inbox =
        FillWith({kTwoParts, "From: b@example.com\r\nSubject: second one\r\n\r\nbody\r\n"}, {0, 0});
    testing::TempDir dir;
    const std::string rc = testing::WriteTestFile(
        dir, "muttrc",
        "set imap_user=\"joe@example.com\"\nset imap_pass=\"Secret1\"\n"
        "set imap_authenticators=\"login\"\nset header_cache=\"\"\nset quit=yes\n"
        "set ssl_starttls=no\nset ssl_force_tls=no\nset move=no\nset mark_old=no\n"
        "set wait_key=no\nset sort=mailbox-order\nset folder=\"imap://127.0.0.1:" +
            std::to_string(site_->Port()) +
            "/\"\nset spoolfile=\"+INBOX\"\n"
            "push \"<display-message><view-attachments><pipe-entry>cat > " +
            dir.File("part") + "<enter><exit><exit><pipe-message>cat > " + dir.File("whole") +
            "<enter><quit>\"\n");
    const testing::ToolResult r = testing::RunTool(
        "sh -c " + testing::ShellQuote("HOME=" + dir.Path() +
                                       " TERM=xterm timeout 30 script -qec 'mutt -n -F " + rc +
                                       " -f imap://127.0.0.1:" + std::to_string(site_->Port()) +
                                       "/INBOX' /dev/null < /dev/null"),
        60);
    // The index: both subjects (the folded one unfolded).
    for (const char* step : {"two parts folded", "second one", "Mutt: =INBOX [Msgs:2"})
        EXPECT_NE(r.output.find(step), std::string::npos) << step << "\n" << r.output;
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
    EXPECT_EQ(ReadRaw(dir.File("part")), "hello");
    const std::string whole = ReadRaw(dir.File("whole"));
    EXPECT_NE(whole.find("Subject: two parts"), std::string::npos) << whole;
    EXPECT_NE(whole.find("inner body"), std::string::npos) << whole;
    // Reading it set \Seen on the first message only.
    EXPECT_EQ(ReadRaw(inbox + "imapindex.dat"), "m1,10,2\r\nm2,20,0\r\n");
}

}  // namespace
}  // namespace corvane

/*
 * These tests check that a stored message file is turned into the right BODYSTRUCTURE, BODY and
 * ENVELOPE text, and that part numbers lead to the right bytes. Tables of messages with exact
 * expected text drive the first checks; the same tables are written out again for the peer script
 * and serve as seeds for random damage. Most tests go through GetMessagePart or
 * GetMessagePartRange with a TPartsCache, which keeps ranges and part files between calls, so the
 * order of calls within a test matters. Sizes in the expected texts are byte counts of the message
 * literals, so an edit to a message also changes its expected text.
 */
#include "mail/imap/BodyStructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "mail/imap/Envelope.h"
#include "mail/testing/PartFileFolder.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Message text from its lines, CR LF between them and none after the last,
// as an IMAP message file holds it.
std::string Msg(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const std::string_view l : lines) {
        // The break is added once there is text before it, so a list has to start with a non-empty
        // line. Empty strings further on work as blank lines: {"A: 1", "", "x"} gives "A: 1", two
        // line breaks and "x".
        if (!out.empty()) out += "\r\n";
        out += l;
    }
    return out;
}

// One message and the exact text expected for it. The structure field includes the keyword and the
// blank after it, because the tests compare whole strings and cut the keyword off by length.
struct MimeFixture {
    const char* name;
    std::string text;
    const char* structure;  // the BODYSTRUCTURE item
};

// Part numbers follow the nesting: 1 is the multipart/alternative, 1.1 and 1.2 are its texts, and
// 2 is the PDF. The preamble and epilogue lines belong to no part. Content-Type has to stay the
// first header line of each part, since the range test expects every MIME header it reads here to
// begin with it.
const std::string kAlternative = Msg({
    "From: \"Ann Example\" <ann@Example.ORG>",
    "To: bob@example.net",
    "Subject: alternative inside mixed",
    "Content-Type: multipart/mixed; boundary=\"outer\"",
    "",
    "This is a preamble.",
    "--outer",
    "Content-Type: multipart/alternative; boundary=inner",
    "",
    "--inner",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "plain text",
    "--inner",
    "Content-Type: text/html; charset=utf-8",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "<p>html</p>",
    "--inner--",
    "",
    "--outer",
    "Content-Type: application/pdf; name=\"report.pdf\"",
    "Content-Transfer-Encoding: base64",
    "Content-Disposition: attachment; filename=\"report.pdf\"",
    "Content-ID: <pdf@example.org>",
    "",
    "JVBERi0xLjQK",
    "AAAA",
    "--outer--",
    "epilogue",
});

// Part 1 is a text, 2 an attached message with a multipart body, and 3 an attached message with a
// plain body. The multipart inside part 2 takes no number of its own, so its texts are 2.1 and
// 2.2, while the single text of part 3 is 3.1. The closing line of b2 directly precedes a b1 line,
// so the attached message ends in "--b2--".
const std::string kEmbedded = Msg({
    "From: carl@example.com",
    "Subject: forwarded",
    "Content-Type: multipart/mixed; boundary=\"b1\"",
    "",
    "--b1",
    "Content-Type: text/plain",
    "",
    "see attached",
    "--b1",
    "Content-Type: message/rfc822",
    "Content-Disposition: inline",
    "",
    "From: Dora <dora@Example.COM>",
    "To: eve@example.com, frank@example.com",
    "Subject: inner",
    "Date: Tue, 1 Dec 2026 10:00:00 +0000",
    "Message-Id: <inner@example.com>",
    "Content-Type: multipart/alternative; boundary=\"b2\"",
    "",
    "--b2",
    "Content-Type: text/plain",
    "",
    "inner one",
    "--b2",
    "Content-Type: text/enriched",
    "",
    "inner two",
    "--b2--",
    "--b1",
    "Content-Type: message/rfc822",
    "",
    "Subject: single",
    "",
    "just text",
    "--b1--",
});

// The two numbers after the encoding of a text part are its size in bytes and its count of line
// breaks. The first message has the body "line one", "line two", "end": 8 + 2 + 8 + 2 + 3 = 23
// bytes with 2 breaks, hence "23 2". The break in front of a boundary line counts for the boundary
// and not for the part, so "plain text" is "10 0". An attached message also ends in a line count:
// part 2 of kEmbedded has 16 lines and so 15 breaks.
const std::vector<MimeFixture>& Fixtures() {
    static const std::vector<MimeFixture> fixtures = {
        {"plain without content type",
         Msg({"From: a@example.com", "Subject: hi", "", "line one", "line two", "end"}),
         "BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 23 2 NIL "
         "NIL NIL)"},
        {"charset and encoding given",
         Msg({"Content-Type: Text/Plain; Charset=\"UTF-8\"; format=flowed",
              "Content-Transfer-Encoding: 8bit", "", "x"}),
         "BODYSTRUCTURE (\"text\" \"plain\" (\"Charset\" \"UTF-8\" \"format\" \"flowed\") NIL NIL "
         "\"8bit\" 1 0 NIL NIL NIL)"},
        {"multipart/alternative inside multipart/mixed", kAlternative,
         "BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 10 0 NIL "
         "NIL NIL)(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 11 0 NIL "
         "NIL NIL) \"alternative\" (\"boundary\" \"inner\") NIL NIL)(\"application\" \"pdf\" "
         "(\"name\" \"report.pdf\") \"<pdf@example.org>\" NIL \"base64\" 18 NIL (\"attachment\" "
         "(\"filename\" \"report.pdf\")) NIL) \"mixed\" (\"boundary\" \"outer\") NIL NIL)"},
        {"message/rfc822 with a multipart inside", kEmbedded,
         "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 12 0 NIL "
         "NIL NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 311 (\"Tue, 1 Dec 2026 10:00:00 "
         "+0000\" \"inner\" ((\"Dora\" NIL \"dora\" \"example.com\")) ((\"Dora\" NIL \"dora\" "
         "\"example.com\")) ((\"Dora\" NIL \"dora\" \"example.com\")) ((NIL NIL \"eve\" "
         "\"example.com\") (NIL NIL \"frank\" \"example.com\")) NIL NIL NIL "
         "\"<inner@example.com>\") ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL "
         "\"7bit\" 9 0 NIL NIL NIL)(\"text\" \"enriched\" (\"charset\" \"us-ascii\") NIL NIL "
         "\"7bit\" 9 0 NIL NIL NIL) \"alternative\" (\"boundary\" \"b2\") NIL NIL) 15 NIL "
         "(\"inline\" NIL) NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 28 (NIL \"single\" NIL "
         "NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL "
         "\"7bit\" 9 0 NIL NIL NIL) 2 NIL NIL NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL)"},
        {"empty multipart",
         Msg({"Content-Type: multipart/mixed; boundary=e", "", "nothing here", "--e--"}),
         "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL "
         "NIL NIL) \"mixed\" (\"boundary\" \"e\") NIL NIL)"},
        {"multipart whose boundary never comes",
         Msg({"Content-Type: multipart/related; boundary=\"never\"", "", "--other", "text"}),
         "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL "
         "NIL NIL) \"related\" (\"boundary\" \"never\") NIL NIL)"},
        {"multipart without boundary is one part",
         Msg({"Content-Type: multipart/mixed", "", "--x", "", "body", "--x--"}),
         "BODYSTRUCTURE (\"multipart\" \"mixed\" NIL NIL NIL \"7bit\" 18 NIL NIL NIL)"},
        {"parameters holding quote and backslash",
         Msg({"Content-Type: multipart/mixed; boundary=\"=_x?y\"", "", "--=_x?y",
              "Content-Type: application/octet-stream; name=\"we\\\"ird\\\\x.bin\"; x=1",
              "Content-Disposition: attachment; filename=\"we\\\"ird\\\\x.bin\"",
              "Content-ID: <q\"id\\@x>", "", "AA", "--=_x?y--"}),
         "BODYSTRUCTURE ((\"application\" \"octet-stream\" (\"name\" \"we\\\"ird\\\\x.bin\" \"x\" "
         "\"1\") \"<q\\\"id\\\\@x>\" NIL \"7bit\" 2 NIL (\"attachment\" (\"filename\" "
         "\"we\\\"ird\\\\x.bin\")) "
         "NIL) "
         "\"mixed\" (\"boundary\" \"=_x?y\") NIL NIL)"},
        {"8-bit parameter as a literal",
         Msg({"Content-Type: text/plain; charset=iso-8859-1; name=\"caf\xe9.txt\"", "", "x"}),
         "BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"iso-8859-1\" \"name\" "
         "{8}\r\ncaf\xe9.txt) NIL NIL \"7bit\" 1 0 NIL NIL NIL)"},
    };
    // The table is built on the first call and then shared by the tests of the process, so callers
    // get a reference to const and copy a text before they change it.
    return fixtures;
}

// Gives each test its own installation, message folder and cache. Members are destroyed in reverse
// order, so the cache goes first, while the folder and the installation still exist. The domain
// primary.test is the one an address without a domain gets in the envelope tests: "bob" becomes
// mailbox bob at primary.test.
struct BodyStructureFixture : ::testing::Test {
    testing::TestInstallation inst;
    testing::TempDir dir;
    TPartsCache cache;
    BodyStructureFixture() {
        // The part file folder is set up under the root of this installation, which needs inst to
        // be constructed already; it is, being a member declared before the constructor body runs.
        testing::UsePartFileFolder(inst.Root());
        inst.AddDomains({"primary.test"});
    }
    std::string Write(const std::string& name, const std::string& text) {
        return testing::WriteTestFile(dir, name, text);
    }
    // An empty part number together with a true last argument asks for the structure text of the
    // whole message. With false in that place, as in other tests, the same call returns the path
    // of a part file. The shared cache member is used, so asking for another message here also
    // affects what earlier calls left in it.
    std::string Structure(const std::string& path, bool extended = true) {
        bool isMessage = false;
        return GetMessagePart(cache, path, false, {}, isMessage, extended, true);
    }
    // Counts files in the common folder and not those of one cache, so a test using two caches
    // sees the files of both.
    int TempParts() { return testing::CountPartFiles(); }
};

TEST_F(BodyStructureFixture, TextsOfTheFixtureMessages) {
    int i = 0;
    for (const MimeFixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        // Each message gets a file name of its own, m0.imap, m1.imap and so on, so the shared
        // cache is asked about a new path each time and cannot answer from the message before.
        const std::string path = Write("m" + std::to_string(i++) + ".imap", f.text);
        EXPECT_EQ(Structure(path), f.structure);
        // BODY is the same structure under its own keyword.
        std::string body = f.structure;
        // "BODYSTRUCTURE" has 13 characters. Replacing just these leaves the blank and the list as
        // they are, so the fields at the end of each part are expected after BODY too.
        body.replace(0, 13, "BODY");
        EXPECT_EQ(Structure(path, false), body);
    }
    // A file that does not exist gives the keyword and its blank with no list behind it, which
    // callers can tell from a structure by the absent parenthesis.
    EXPECT_EQ(Structure(dir.File("missing.imap")), "BODYSTRUCTURE ");
}

TEST_F(BodyStructureFixture, PartFilesAndRangesHoldThePartsBytes) {
    const std::string path = Write("alt.imap", kAlternative);
    struct Case {
        const char* number;
        const char* content;  // the part's content in the message
        bool isMessage;
    };
    // The contents are exact bytes without the break before the next boundary. Part 1 is a
    // multipart, so its content is the raw text from the first inner boundary on. It stops right
    // after "--inner--": the blank line that follows in the message falls in no range listed here.
    const Case cases[] = {
        {"1.1", "plain text", false},
        {"1.2", "<p>html</p>", false},
        {"1",
         "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain text\r\n--inner\r\n"
         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n<p>html</p>\r\n--inner--",
         false},
        {"2", "JVBERi0xLjQK\r\nAAAA", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        TMimePartRange range;
        // This must succeed before the substrings below are taken, because a range left at unset
        // values would make the following comparisons meaningless; hence ASSERT and not EXPECT.
        ASSERT_TRUE(GetMessagePartRange(cache, path, c.number, range));
        EXPECT_EQ(kAlternative.substr(range.BodyStart, range.BodyEnd - range.BodyStart), c.content);
        const std::string mime =
            kAlternative.substr(range.HeaderStart, range.BodyStart - range.HeaderStart);
        EXPECT_TRUE(mime.starts_with("Content-Type: ")) << mime;
        // The blank line that ends the MIME header counts to the header, so HeaderStart to
        // BodyStart followed by BodyStart to BodyEnd gives the part file without a gap. The file
        // comparison below relies on that.
        EXPECT_TRUE(mime.ends_with("\r\n\r\n")) << mime;

        // Starts with the opposite of the expected value, so a call that left the flag alone would
        // fail the check.
        bool isMessage = true;
        const std::string file =
            GetMessagePart(cache, path, false, c.number, isMessage, false, false);
        ASSERT_NE(file, "");
        EXPECT_EQ(isMessage, c.isMessage);
        EXPECT_EQ(testing::ReadTestFile(file), mime + c.content);
        const std::string header =
            GetMessagePart(cache, path, true, c.number, isMessage, false, false);
        // Compared by prefix, because the part was copied whole just above and the file returned
        // for the header may hold more than the header. A test further down, with nothing copied
        // before, asks for equality.
        EXPECT_TRUE(testing::ReadTestFile(header).starts_with(mime)) << c.number;
    }
    bool isMessage = false;
    // A number that is not in the message gives an empty path here and false from the range
    // lookup. Part 1 has two children, so 1.3 is the first number past its end.
    EXPECT_EQ(GetMessagePart(cache, path, false, "9", isMessage, false, false), "");
    TMimePartRange none;
    EXPECT_FALSE(GetMessagePartRange(cache, path, "1.3", none));

    // The attached message: its own header and body, and the parts inside it.
    const std::string fwd = Write("fwd.imap", kEmbedded);
    // For an attached message, BodyStart is where its own header begins and TextStart where that
    // header has ended. BodyStart to BodyEnd is thus the complete attached message, and BodyStart
    // to TextStart its header alone.
    TMimePartRange msg, inner, single;
    ASSERT_TRUE(GetMessagePartRange(cache, fwd, "2", msg));
    EXPECT_TRUE(msg.IsMessage);
    const std::string embedded = kEmbedded.substr(msg.BodyStart, msg.BodyEnd - msg.BodyStart);
    EXPECT_TRUE(embedded.starts_with("From: Dora")) << embedded;
    EXPECT_TRUE(embedded.ends_with("--b2--")) << embedded;
    EXPECT_TRUE(kEmbedded.substr(msg.BodyStart, msg.TextStart - msg.BodyStart)
                    .ends_with("boundary=\"b2\"\r\n\r\n"));
    ASSERT_TRUE(GetMessagePartRange(cache, fwd, "2.2", inner));
    EXPECT_EQ(kEmbedded.substr(inner.BodyStart, inner.BodyEnd - inner.BodyStart), "inner two");
    ASSERT_TRUE(GetMessagePartRange(cache, fwd, "3.1", single));
    EXPECT_EQ(kEmbedded.substr(single.BodyStart, single.BodyEnd - single.BodyStart), "just text");
    // Part 2.1 is a plain text and has nothing below it, so going one level deeper must fail and
    // not fall back to the text itself.
    EXPECT_FALSE(GetMessagePartRange(cache, fwd, "2.1.1", none));

    const std::string part2 = GetMessagePart(cache, fwd, false, "2", isMessage, false, false);
    EXPECT_TRUE(isMessage);
    EXPECT_EQ(testing::ReadTestFile(part2),
              "Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" + embedded);
    // Before any part was copied whole, the header file of the attached
    // message holds its MIME header and its own header.
    TPartsCache headers;
    const std::string head2 = GetMessagePart(headers, fwd, true, "2", isMessage, false, false);
    EXPECT_TRUE(isMessage);
    EXPECT_EQ(testing::ReadTestFile(head2),
              "Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" +
                  kEmbedded.substr(msg.BodyStart, msg.TextStart - msg.BodyStart));

    // Another message empties the cache: only its own files stay.
    const int before = TempParts();
    EXPECT_GT(before, 0);
    // A request for a different path makes the cache drop the files of fwd.imap. The files held by
    // the second cache stay, so the count is only expected to fall, not to reach zero.
    Structure(Write("plain.imap", Msg({"Subject: x", "", "y"})));
    EXPECT_LT(TempParts(), before);
    // Both caches own files in the counted folder, so both have to be cleared before the count can
    // be zero.
    cache.Clear();
    headers.Clear();
    EXPECT_EQ(TempParts(), 0);
}

// Finding a part's range writes no part file; a header section asked for
// afterwards still gets a file with the part's MIME header alone.
TEST_F(BodyStructureFixture, RangesAloneWriteNoPartFile) {
    const std::string path = Write("alt.imap", kAlternative);
    const int before = TempParts();
    TMimePartRange range;
    // The range lookup walks the message and fills the cache without copying. The header request
    // after it uses the same cache, which tests that a part known by range alone still gets its
    // file written.
    ASSERT_TRUE(GetMessagePartRange(cache, path, "1.2", range));
    EXPECT_EQ(TempParts(), before);
    bool isMessage = true;
    const std::string header = GetMessagePart(cache, path, true, "1.2", isMessage, false, false);
    ASSERT_NE(header, "");
    EXPECT_FALSE(isMessage);
    EXPECT_EQ(testing::ReadTestFile(header),
              kAlternative.substr(range.HeaderStart, range.BodyStart - range.HeaderStart));
}

// The walk of a message that only asks for one part copies that part alone;
// its ranges come from the header walk before it.
TEST_F(BodyStructureFixture, ATargetedWalkCopiesOnlyThePartAskedFor) {
    const std::string path = Write("alt.imap", kAlternative);
    // Calls the walk directly, without the header walk that GetMessagePart puts before it. That is
    // why the cache knows the file of part 1.2 afterwards but no range for it, and why part 1.1
    // has no entry. The returned text is empty because a walk for one part builds no structure.
    EXPECT_EQ(WalkMessageStructure(path, cache, true, "1.2", true, {}, false, tNoScan), "");
    std::string file;
    bool flag = false;
    ASSERT_TRUE(cache.LookupPart("1.2", file, flag, false));
    EXPECT_TRUE(testing::ReadTestFile(file).ends_with("\r\n\r\n<p>html</p>"));
    EXPECT_FALSE(cache.LookupPart("1.1", file, flag, true));
    TMimePartRange range;
    EXPECT_FALSE(cache.LookupPartRange("1.2", range));
}

// Hostile structures stay bounded: deep nesting, a part count past the cap
// and a line of several megabytes without an end.
TEST_F(BodyStructureFixture, HostileStructuresStayBounded) {
    std::string deep;
    // Each round opens a multipart inside the one before, with boundaries d0 to d499, and none is
    // ever closed. The walk has to end all open levels when the file ends.
    for (int i = 0; i < 500; ++i)
        deep += "Content-Type: multipart/mixed; boundary=d" + std::to_string(i) + "\r\n\r\n--d" +
                std::to_string(i) + "\r\n";
    deep += "\r\nleaf";
    const std::string text = Structure(Write("deep.imap", deep));
    EXPECT_TRUE(text.starts_with("BODYSTRUCTURE ((((")) << text.substr(0, 40);
    // Neither the boundary names nor the leaf contain a parenthesis, so each one counted comes
    // from the list syntax. Equal counts show that levels given up at the depth limit are still
    // closed in the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '('), std::count(text.begin(), text.end(), ')'));

    std::string many = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
    // Writes 50 parts more than the cap. The checks below fix where numbering stops: part 1999 is
    // still found and 2001 is not, so they need changing along with kMaxMimeParts.
    for (int i = 0; i < kMaxMimeParts + 50; ++i) many += "--m\r\n\r\nx\r\n";
    many += "--m--";
    const std::string manyText = Structure(Write("many.imap", many));
    TMimePartRange range;
    EXPECT_TRUE(GetMessagePartRange(cache, dir.File("many.imap"), "1999", range));
    EXPECT_FALSE(GetMessagePartRange(cache, dir.File("many.imap"), "2001", range));

    // 5 * 1024 * 1024 is 5242880 bytes without a line break, so the expected size is that number
    // and the line count is 0. A reader that works by lines or blocks must neither split nor
    // shorten it.
    const std::string longLine(5 * 1024 * 1024, 'a');
    const std::string path =
        Write("long.imap", "Content-Type: multipart/mixed; boundary=l\r\n\r\n--l\r\n\r\n" +
                               longLine + "\r\n--l--");
    EXPECT_EQ(Structure(path),
              "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" " +
                  std::to_string(longLine.size()) +
                  " 0 NIL NIL NIL) \"mixed\" (\"boundary\" \"l\") NIL NIL)");
    bool isMessage = false;
    const std::string file = GetMessagePart(cache, path, false, "1", isMessage, false, false);
    // The part has no header fields, only the blank line that ends its header. Its file therefore
    // holds those 2 bytes and then the line: 5242882 in total.
    EXPECT_EQ(fs::file_size(file), longLine.size() + 2);
}

// A header and the envelope text expected for it, again with the keyword in front.
struct EnvelopeCase {
    const char* name;
    std::string header;
    const char* envelope;
};

// The first case has no Reply-To, so the From list stands three times, with the domain in lower
// case and the mailbox unchanged. The second shows the ten positions, each NIL. The third takes
// the charset of its encoded words from Content-Type and has a group without members, which still
// gives an opening and a closing entry. Its subject literal is split before the "e", because a hex
// escape would otherwise take that letter as a further digit.
const std::vector<EnvelopeCase>& EnvelopeCases() {
    static const std::vector<EnvelopeCase> cases = {
        {"every field",
         Msg({"Date: Mon, 7 Dec 2026 09:30:00 +0100", "Subject: say \"hi\" \\ now",
              "From: \"Doe, John\" <JDoe@Example.COM>", "To: ann@example.org, bob",
              "Cc: Team: carl@example.net, (Dora D) dora@example.net;", "Bcc: <eve@example.net>",
              "In-Reply-To: <prev@example.com>", "Message-ID: <id1@example.com>", "", "body"}),
         "ENVELOPE (\"Mon, 7 Dec 2026 09:30:00 +0100\" \"say \\\"hi\\\" \\\\ now\" ((\"Doe, John\" "
         "NIL \"JDoe\" \"example.com\")) ((\"Doe, John\" NIL \"JDoe\" \"example.com\")) ((\"Doe, "
         "John\" NIL \"JDoe\" \"example.com\")) ((NIL NIL \"ann\" \"example.org\") (NIL NIL "
         "\"bob\" "
         "\"primary.test\")) ((NIL NIL \"Team\" NIL) (NIL NIL \"carl\" \"example.net\") (\"Dora "
         "D\" "
         "NIL \"dora\" \"example.net\") (NIL NIL NIL NIL)) ((NIL NIL \"eve\" \"example.net\")) "
         "\"<prev@example.com>\" \"<id1@example.com>\")"},
        {"missing fields", Msg({"X-Other: 1", "", "body"}),
         "ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)"},
        {"8-bit subject and name as encoded words",
         Msg({"Subject: Gr\xfc\xdf"
              "e",
              "From: J\xf6rg <joerg@example.de>", "Reply-To: list@example.de",
              "To: undisclosed-recipients:;", "Content-Type: text/plain; charset=iso-8859-1", "",
              "x"}),
         "ENVELOPE (NIL \"=?iso-8859-1?B?R3L832U=?=\" ((\"=?iso-8859-1?B?SvZyZw==?=\" NIL "
         "\"joerg\" "
         "\"example.de\")) ((\"=?iso-8859-1?B?SvZyZw==?=\" NIL \"joerg\" \"example.de\")) ((NIL "
         "NIL "
         "\"list\" \"example.de\")) ((NIL NIL \"undisclosed-recipients\" NIL) (NIL NIL NIL NIL)) "
         "NIL "
         "NIL NIL NIL)"},
    };
    return cases;
}

TEST_F(BodyStructureFixture, EnvelopesOfTheFixtureHeaders) {
    int i = 0;
    for (const EnvelopeCase& c : EnvelopeCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("e" + std::to_string(i++) + ".imap", c.header);
        EXPECT_EQ(BuildEnvelope(path, false), c.envelope);
    }
    // A CR or LF that reaches a string makes it a literal.
    EXPECT_EQ(QuoteEnvelopeString("a\r\nb", ""), "{4}\r\na\r\nb");
    // Blank items between separators yield no entry, and a ';' with no group open adds no group
    // end, so nothing is left and the list is NIL.
    EXPECT_EQ(FormatAddressList(" , ;", ""), "NIL");
}

// python3's email package takes the fixture messages and messages it makes
// itself apart: it must find the same part numbers, types, parameters and
// envelope addresses, and the bytes of each part where our ranges say;
// Mail::IMAPClient's parser must read every structure and envelope.
TEST_F(BodyStructureFixture, IndependentParsersAgree) {
    testing::TempDir work;
    const std::string script =
        std::string(CORVANE_SOURCE_DIR) + "/mail/imap/testdata/structure_peer.py";
    const std::string python = std::string(testing::kPython) + " " + testing::ShellQuote(script);
    // The script puts its own messages into the work folder first. Ours are added afterwards, and
    // the check run at the end reads both kinds from there.
    const testing::ToolResult generated =
        testing::RunClient(python + " generate " + testing::ShellQuote(work.Path()));
    ASSERT_EQ(generated.exitCode, 0) << generated;
    // One counter runs through both loops, so no two files share a number: the nine messages
    // become fix_0 to fix_8 and the headers start at env_9.
    int n = 0;
    for (const MimeFixture& f : Fixtures()) Write("fix_" + std::to_string(n++) + ".eml", f.text);
    for (const EnvelopeCase& c : EnvelopeCases())
        Write("env_" + std::to_string(n++) + ".eml", c.header);
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".eml")
            fs::copy(e.path(), work.File(e.path().filename().string()));

    int messages = 0;
    for (const auto& e : fs::directory_iterator(work.Path())) {
        // The loop writes .bs, .env and .ranges files into the folder it is iterating. Whether the
        // iterator shows files added meanwhile is unspecified, so the extension test keeps them
        // out of the work and out of the count.
        if (e.path().extension() != ".eml") continue;
        ++messages;
        const std::string path = e.path().string();
        const std::string base = (e.path().parent_path() / e.path().stem()).string();
        // A new cache for each message, so the ranges written below belong to this message alone.
        TPartsCache own;
        bool isMessage = false;
        std::string structure = GetMessagePart(own, path, false, {}, isMessage, true, true);
        ASSERT_TRUE(structure.starts_with("BODYSTRUCTURE (")) << path;
        // "BODYSTRUCTURE " is 14 characters with its blank, so the file starts at the opening
        // parenthesis. The envelope is asked for in nested form for the same reason: it comes
        // without a keyword.
        testing::WriteRaw(base + ".bs", structure.substr(14));
        testing::WriteRaw(base + ".env", BuildEnvelope(path, true));
        std::string ranges;
        // One line per part: number, four offsets, then the two flags as 1 or 0. The first
        // character of a cache key is not part of the number and is cut off. The script reads
        // these lines, so the order of the columns must match on both sides.
        for (const auto& [key, r] : own.PartRanges())
            ranges += key.substr(1) + " " + std::to_string(r.HeaderStart) + " " +
                      std::to_string(r.BodyStart) + " " + std::to_string(r.BodyEnd) + " " +
                      std::to_string(r.TextStart) + " " + (r.IsMessage ? "1" : "0") + " " +
                      (r.IsMultipart ? "1" : "0") + "\n";
        testing::WriteRaw(base + ".ranges", ranges);
    }
    const testing::ToolResult report =
        testing::RunClient(python + " check " + testing::ShellQuote(work.Path()));
    EXPECT_EQ(report.exitCode, 0) << report;
    // The exit code alone would not show that messages were passed over, so the script's own count
    // must equal the number of files handled here.
    EXPECT_NE(report.output.find("checked " + std::to_string(messages) + " messages"),
              std::string::npos)
        << report;
}

// Messages damaged at random (bytes replaced by the characters MIME and
// IMAP care about, boundary lines put in, the file cut short) still give
// structures and envelopes that a strict IMAP reader takes as well-formed
// values of the right shape, and the walk keeps inside its buffers.
TEST_F(BodyStructureFixture, DamagedMessagesGiveWellFormedTexts) {
    std::vector<std::string> seeds;
    for (const MimeFixture& f : Fixtures()) seeds.push_back(f.text);
    for (const EnvelopeCase& c : EnvelopeCases()) seeds.push_back(c.header);
    const std::string_view specials = "-\r\n\"\\;=()<>:@,{}\x80\xff";
    const std::string_view inserts[] = {"\r\n--outer\r\n",
                                        "\r\n--b1--\r\n",
                                        "\r\nContent-Type: message/rfc822\r\n\r\n",
                                        "\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n",
                                        "\r\n\r\n",
                                        "\"",
                                        "\\"};
    // The fixed start value gives the same 300 messages on each run, so a failure can be repeated.
    // Changing it, or the order of the calls to next, changes them all.
    std::uint32_t seed = 20261219;
    // A linear congruential generator whose unsigned arithmetic wraps at 32 bits by definition.
    // The shift drops the lowest bits, which repeat after short cycles in such a generator. The
    // range must not be zero, since it is a divisor.
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    testing::TempDir work;
    for (int i = 0; i < 300; ++i) {
        std::string m = seeds[next(static_cast<std::uint32_t>(seeds.size()))];
        const int edits = 1 + static_cast<int>(next(6));
        // A cut at position 0 can leave nothing, and an empty message would give next a range of
        // zero, so the edits stop there. The empty message is still tested.
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const std::size_t at = next(static_cast<std::uint32_t>(m.size()));
            switch (next(3)) {
                case 0:
                    m[at] = specials[next(static_cast<std::uint32_t>(specials.size()))];
                    break;
                case 1:
                    m.insert(at, inserts[next(std::size(inserts))]);
                    break;
                default:
                    // Cuts the file in one of four cases that get here, about one edit in twelve.
                    // Otherwise this edit does nothing, which keeps most messages long enough for
                    // the other kinds of damage.
                    if (next(4) == 0) m.resize(at);
                    break;
            }
        }
        const std::string base = work.File("d" + std::to_string(i));
        testing::WriteRaw(base + ".eml", m);
        TPartsCache own;
        bool isMessage = false;
        const std::string structure =
            GetMessagePart(own, base + ".eml", false, {}, isMessage, true, true);
        // However damaged or short the message is, a list must follow the keyword; the substr
        // below counts on that.
        ASSERT_TRUE(structure.starts_with("BODYSTRUCTURE (")) << m;
        testing::WriteRaw(base + ".bs", structure.substr(14));
        testing::WriteRaw(base + ".env", BuildEnvelope(base + ".eml", true));
        // Every recorded range lies inside the file, in order, and every
        // numbered part gets its part file.
        std::vector<std::string> numbers;
        // The numbers are copied out first and used after the loop, because the calls for part
        // files work on the same cache whose ranges are being iterated here.
        for (const auto& [key, r] : own.PartRanges()) {
            numbers.push_back(key.substr(1));
            EXPECT_LE(r.HeaderStart, r.BodyStart) << key;
            EXPECT_LE(r.BodyStart, r.TextStart) << key;
            EXPECT_LE(r.TextStart, r.BodyEnd) << key;
            EXPECT_LE(r.BodyEnd, static_cast<std::int64_t>(m.size())) << key;
        }
        for (const std::string& number : numbers)
            EXPECT_NE(GetMessagePart(own, base + ".eml", false, number, isMessage, false, false),
                      "")
                << number;
    }
    const std::string script =
        std::string(CORVANE_SOURCE_DIR) + "/mail/imap/testdata/structure_peer.py";
    // Starts as a failure, so a run that never sets it does not pass.
    int rc = -1;
    const std::string report =
        testing::ToolOutput(std::string(testing::kPython) + " " + testing::ShellQuote(script) +
                                " syntax " + testing::ShellQuote(work.Path()) + " 2>&1",
                            &rc);
    EXPECT_EQ(rc, 0) << report;
    // The number equals the loop bound above; the two have to be changed together.
    EXPECT_NE(report.find("read 300 messages"), std::string::npos) << report;
}

}  // namespace
}  // namespace corvane

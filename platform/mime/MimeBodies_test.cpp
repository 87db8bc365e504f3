/*
 * Checks the part walk, the body coders and the reading of uuencode begin lines against fixed
 * expectations, and the walk also against a manifest written by a Python script. The walk tests
 * write a message into a temporary directory, pass its path to Extract and compare the fields of
 * the Extracted it returns. Slices are tested by feeding the line counter of one result into the
 * next call, as a caller paging through a long body would.
 */
#include "platform/mime/MimeBodies.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::FixturePath;
using testing::TempDir;
using testing::ToolOutput;
using testing::WriteTestFile;

// All that one ExtractMessageText call hands back. The text starts empty, so it holds only what
// that call appended.
struct Extracted {
    bool result = false;
    std::string text;
    std::int32_t lineCounter = 0;
    TMIMEPartInfo info;
    std::string partName;
};

// The line counter goes in as a start value and comes back in the result. Both optional outputs
// are always passed, so the calls without them are not covered by this helper.
Extracted Extract(const std::string& file, std::string_view mask = {}, std::int32_t maxLines = 0,
                  std::int32_t lineCounter = 0, std::int32_t maxSize = 0, bool skipNamed = false,
                  bool attachmentMode = false) {
    Extracted e;
    e.lineCounter = lineCounter;
    e.result = ExtractMessageText(file, e.text, maxSize, e.lineCounter, mask, &e.info, maxLines,
                                  skipNamed, attachmentMode, &e.partName);
    return e;
}

// Line ends as LF, without the line end of the last line.
std::string Normalized(std::string s) {
    // Applied to both sides of a comparison, so a difference in line end style or in trailing line
    // ends does not count.
    s = StrReplace(s, "\r\n", "\n", ReplaceAll);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(MimeBodiesPeer, PartsAndTextsMatchPythonsView) {
    TempDir dir;
    int exitCode = -1;
    ToolOutput(std::string(testing::kPython) + " " +
                   testing::ShellQuote(FixturePath("platform/mime", "make_messages.py")) + " " +
                   testing::ShellQuote(dir.Path()),
               &exitCode);
    // The manifest exists only if the script succeeded, so a failure ends the test here.
    ASSERT_EQ(exitCode, 0);
    std::istringstream manifest(testing::ReadTestFile(dir.File("manifest.txt")));
    std::string name, mask, number, hexText, hexCharset, hexSubject;
    int attachment = 0, skipNamed = 0, multipart = 0, cases = 0;
    // A token read with >> is never empty, so each value carries one extra character in front;
    // dropping it lets an empty value through.
    auto bytes = [](const std::string& h) { return HexToBytes(h.substr(1), 2); };
    while (manifest >> name >> mask >> attachment >> skipNamed >> number >> hexText >> hexCharset >>
           hexSubject >> multipart) {
        SCOPED_TRACE(name + " mask " + mask + (attachment ? " attachment" : "") +
                     (skipNamed ? " skip-named" : ""));
        const std::string file = dir.File(name + ".eml");
        // "-" stands for the empty mask, which could not be a token of its own.
        const Extracted e =
            Extract(file, mask == "-" ? "" : mask, 0, 0, 0, skipNamed != 0, attachment != 0);
        EXPECT_FALSE(e.result);  // read to the end
        EXPECT_EQ(e.info.PartNumber, number);
        // The walk reports the charset as the message spells it, so its case is levelled before
        // comparing.
        EXPECT_EQ(LowerCase(e.info.Charset), bytes(hexCharset));
        EXPECT_EQ(e.info.InMultipart, multipart != 0);
        EXPECT_EQ(Normalized(e.text), Normalized(bytes(hexText)));
        const std::string subject = bytes(hexSubject);
        // An empty subject in the manifest means there is no header check for this case.
        if (!subject.empty()) {
            EXPECT_EQ(DecodeMimeWords(GetFileHeaderField(file, "Subject: ")), subject);
        }
        ++cases;
    }
    // An empty or unreadable manifest would otherwise pass without a single comparison.
    EXPECT_GE(cases, 10);
}

// Each test gets a fresh directory and a count from 0, so its first message is "m0.eml";
// PlainMessage opens that name directly.
class MimeBodies : public ::testing::Test {
  protected:
    std::string Message(const std::string& content) {
        return WriteTestFile(dir_, "m" + std::to_string(n_++) + ".eml", content);
    }
    TempDir dir_;
    int n_ = 0;
};

TEST_F(MimeBodies, PlainMessage) {
    const Extracted e = Extract(Message("Subject: x\r\n\r\nline1\r\nline2\r\n"));
    EXPECT_FALSE(e.result);
    EXPECT_EQ(e.text, "line1\r\nline2\r\n");
    EXPECT_EQ(e.info.PartNumber, "1");
    EXPECT_FALSE(e.info.InMultipart);
    EXPECT_EQ(e.lineCounter, 2);

    std::string text = "kept";
    // The failed call leaves the counter at 0, so the next call skips nothing and takes both
    // lines.
    std::int32_t counter = 0;
    EXPECT_FALSE(ExtractMessageText(dir_.File("missing"), text, 0, counter));
    EXPECT_EQ(text, "kept");
    // Text is appended to.
    EXPECT_FALSE(ExtractMessageText(dir_.File("m0.eml"), text, 0, counter));
    EXPECT_EQ(text, "keptline1\r\nline2\r\n");
}

TEST_F(MimeBodies, HtmlPartsBecomeTextOnlyWithoutAMask) {
    const std::string file = Message(
        "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n<p>Caf=E9<br>World &amp; more</p>\r\n");
    // The byte E9 of iso-8859-1 becomes C3 A9 in UTF-8, <br> becomes a line end and &amp; a plain
    // '&'.
    EXPECT_EQ(Extract(file).text, "Caf\xC3\xA9\r\nWorld & more");
    // With a mask the markup and the entity stay, but transfer decoding and charset conversion
    // still take place.
    EXPECT_EQ(Extract(file, "text/html").text, "<p>Caf\xC3\xA9<br>World &amp; more</p>\r\n");
    EXPECT_EQ(Extract(file, "text/plain").text, "");
}

TEST_F(MimeBodies, DotLines) {
    // "..x" and ".y" each lose one dot. The "." line ends the message, so "after" is read but not
    // collected, and the result is false.
    const Extracted e = Extract(Message("Subject: x\r\n\r\n..x\r\n.y\r\n.\r\nafter\r\n"));
    EXPECT_EQ(e.text, ".x\r\ny\r\n");
    EXPECT_FALSE(e.result);
}

TEST_F(MimeBodies, SlicesByLinesAndSize) {
    std::string body;
    for (int i = 1; i <= 30; ++i) body += "L" + std::to_string(i) + "\r\n";
    const std::string file = Message("Subject: long\r\n\r\n" + body);

    // The tenth line is read and reaches the limit before it is collected, which leaves nine lines
    // and a counter of 9.
    const Extracted first = Extract(file, "", 10);
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.text, "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8\r\nL9\r\n");
    EXPECT_EQ(first.lineCounter, 9);
    // The next call skips the lines already taken.
    const Extracted second = Extract(file, "", 20, first.lineCounter);
    EXPECT_TRUE(second.result);
    EXPECT_EQ(second.text.substr(0, 5), "L10\r\n");
    EXPECT_EQ(second.text.substr(second.text.size() - 5), "L19\r\n");
    EXPECT_EQ(second.lineCounter, 19);
    const Extracted rest = Extract(file, "", 0, second.lineCounter);
    EXPECT_FALSE(rest.result);
    EXPECT_EQ(rest.text.substr(0, 5), "L20\r\n");
    EXPECT_EQ(rest.lineCounter, 30);

    // Each of the first lines is four characters with its line end, so three of them reach 12 and
    // the fourth is not taken.
    const Extracted sized = Extract(file, "", 0, 0, 12);
    EXPECT_TRUE(sized.result);
    EXPECT_EQ(sized.text, "L1\r\nL2\r\nL3\r\n");
}

TEST_F(MimeBodies, MultipartWithoutClosingBoundaryAndPreamble) {
    const std::string file = Message(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n"
        "Content-Type: image/gif\r\n\r\nGIF\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "text one\r\ntext two\r\n");
    const Extracted e = Extract(file);
    EXPECT_EQ(e.text, "text one\r\ntext two\r\n");
    EXPECT_EQ(e.info.PartNumber, "2");
    EXPECT_TRUE(e.info.InMultipart);
    // The GIF is passed over as the first leaf, and it matches the mask as well; the text part is
    // the first one that is neither.
    const Extracted attachment = Extract(file, "image/*", 0, 0, 0, false, true);
    EXPECT_EQ(attachment.info.PartNumber, "2");
}

TEST_F(MimeBodies, DeepNestingIsBounded) {
    // Far more nested multiparts than any real message: the walk stays
    // bounded and still reads the whole file.
    std::string message = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    const int depth = 500;
    for (int i = 1; i <= depth; ++i)
        message += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                   std::to_string(i) + "\r\n\r\n";
    message += "--b" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
    const Extracted deep = Extract(Message(message));
    // False means the walk got to the end of the file although the nesting limit kept it from
    // entering every level.
    EXPECT_FALSE(deep.result);

    // A few levels are walked in full.
    std::string shallow = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i <= 5; ++i)
        shallow += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                   std::to_string(i) + "\r\n\r\n";
    // Only the innermost multipart is closed. The leaf lies below five nested multiparts, each the
    // first part of its parent, which gives six ones in its number.
    shallow += "--b5\r\nContent-Type: text/plain\r\n\r\nfound\r\n--b5--\r\n";
    const Extracted e = Extract(Message(shallow));
    EXPECT_EQ(e.text, "found\r\n");
    EXPECT_EQ(e.info.PartNumber, "1.1.1.1.1.1");
}

TEST(MimeContent, DecodeAndEncode) {
    EXPECT_EQ(DecodeMimeContent(me7bit, "x"), "x\r\n");
    // The '=' at the end is a soft break and takes the line end with it, while the decoded "=3D"
    // in the next check is an ordinary character.
    EXPECT_EQ(DecodeMimeContent(meQuoted, "a="), "a");
    EXPECT_EQ(DecodeMimeContent(meQuoted, "a=3D"), "a=\r\n");
    EXPECT_EQ(DecodeMimeContent(meBase64, "QUJD"), "ABC");
    // A uuencoded line says by its first character how many bytes it holds.
    EXPECT_EQ(DecodeMimeContent(meUuencode, "#0V%T"), "Cat");
    // The second line starts with '"' (34), a count of 2, so the third byte of its group is
    // dropped.
    EXPECT_EQ(DecodeMimeContent(meUuencode, "#0V%T\r\n\"0V$`\r\n"), "CatCa");
    EXPECT_EQ(DecodeMimeContent(meUuencode, "begin 644 report.txt"), "");
    EXPECT_EQ(DecodeMimeContent(meUuencode, "end"), "");
    EXPECT_EQ(DecodeMimeContent(meUuencode, "`"), "");
    // 'M' asks for 45 bytes and no characters follow, so all of them are 0.
    EXPECT_EQ(DecodeMimeContent(meUuencode, "M"), std::string(45, '\0'));

    // One blank fills "ab" up to three bytes and "abcd" needs two; "abc" needs none.
    EXPECT_EQ(EncodeMimeText(meBase64, "ab"), "YWIg");
    EXPECT_EQ(EncodeMimeText(meBase64, "abc"), "YWJj");
    EXPECT_EQ(EncodeMimeText(meBase64, "abcd"), "YWJjZCAg");
    EXPECT_EQ(EncodeMimeText(meQuoted, "a\r\n="), "a=0D=0A=3D");
    EXPECT_EQ(EncodeMimeText(meUuencode, "x\r\n"), "x\r\n");
    EXPECT_EQ(EncodeMimeText(me7bit, "x"), "x");
}

TEST(MimeContent, ParseUUBeginLine) {
    // The refused lines each break one rule: four or two mode digits, no name, the digit 9, an
    // empty field between two blanks, another first word. "My File.txt" shows that the name ends
    // at a blank.
    const struct {
        const char* line;
        bool result;
        const char* name;
    } cases[] = {
        {"begin 644 report.txt", true, "report.txt"},
        {"BEGIN 600 My File.txt", true, "My"},
        {"begin 6444 a", false, ""},
        {"begin 644", false, ""},
        {"begin 649 x.txt", false, ""},
        {"begin 644  x.txt", false, ""},
        {"begin 64 report", false, ""},
        {"started 644 a.txt", false, ""},
    };
    for (const auto& c : cases) {
        std::string name = "stale";
        EXPECT_EQ(ParseUUBeginLine(c.line, name), c.result) << c.line;
        if (c.result) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
    // Only the first 255 characters of the line are read.
    std::string name;
    // "begin 644 " takes ten of the 255 characters, which leaves 245 for the name.
    EXPECT_TRUE(ParseUUBeginLine("begin 644 " + std::string(300, 'a'), name));
    EXPECT_EQ(name, std::string(245, 'a'));
}

}  // namespace
}  // namespace corvane

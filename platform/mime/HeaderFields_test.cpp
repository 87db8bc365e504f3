#include "platform/mime/HeaderFields.h"

#include <gtest/gtest.h>

#include "platform/os/WholeFile.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteTestFile;

const std::string kHeader =
    "Subject: a\r\n"
    " b\r\n"
    "Received: r1\r\n"
    "\tcont\r\n"
    "X-Tab: v\r\n"
    "\t\tx\r\n"
    "Received: r2\r\n"
    "X-Empty:\r\n"
    "\r\n"
    "Subject: in the body\r\n";

struct FieldCase {
    const char* field;
    TFileHeaderString mode;
    const char* startAfter;
    std::string expected;
    bool found;
};

const FieldCase kFieldCases[] = {
    {"Subject: ", fhsNormal, "", "a b", true},
    {"subject:", fhsNormal, "", "a b", true},
    {"Subject: ", fhsAll, "", "Subject: a\r\n b\r\n\xFF", true},
    {"Received: ", fhsNormal, "", "r1 cont", true},
    {"Received: ", fhsLast, "", "r2", true},
    {"Received: ", fhsCount, "", "2", true},
    {"Received: ", fhsAll, "", "Received: r1\r\n\tcont\r\n\xFFReceived: r2\r\n\xFF", true},
    // Only the first character of a continuation is replaced by the blank.
    {"X-Tab: ", fhsNormal, "", "v \tx", true},
    {"X-Empty: ", fhsNormal, "", "", true},
    {"Missing: ", fhsCount, "", "0", false},
    {"Missing: ", fhsNormal, "", "", false},
    // The start marker line itself is not matched; fields above it are not seen,
    // and a field after the empty line belongs to the body.
    {"Subject: ", fhsNormal, "Received:", "", false},
    {"Received: ", fhsNormal, "Received:", "r2", true},
    {"Received: ", fhsCount, "x-tab:", "1", true},
    // A name without its colon matches longer names that begin with it.
    {"X-Ta", fhsNormal, "", "b: v \tx", true},
};

class HeaderFieldSources : public ::testing::TestWithParam<bool> {};

TEST_P(HeaderFieldSources, ModesMarkersAndContinuations) {
    TempDir dir;
    const bool fromFile = GetParam();
    const std::string file = WriteTestFile(dir, "msg.eml", kHeader + "body\r\n");
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(std::string(c.field) + " mode " + std::to_string(c.mode) + " after " +
                     c.startAfter);
        bool found = !c.found;
        const std::string value =
            fromFile
                ? GetHeaderFieldEx(file, c.field, found, c.mode, c.startAfter, "")
                : GetHeaderFieldEx("no-such-file", c.field, found, c.mode, c.startAfter, kHeader);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(found, c.found);
    }
}

INSTANTIATE_TEST_SUITE_P(TextAndFile, HeaderFieldSources, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Text"; });

TEST(HeaderFields, ShortcutsAndMissingSources) {
    TempDir dir;
    const std::string file = WriteTestFile(dir, "m.eml", kHeader);
    EXPECT_EQ(GetFileHeaderField(file, "Received: "), "r1 cont");
    EXPECT_EQ(GetHeaderFieldFromText(kHeader, "X-Tab: "), "v \tx");
    EXPECT_EQ(GetHeaderField(file, "Received: ", fhsLast), "r2");

    bool found = true;
    EXPECT_EQ(GetHeaderFieldEx(dir.File("missing"), "Subject: ", found, fhsCount, "", ""), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(GetHeaderFieldEx("", "Subject: ", found, fhsNormal, "", ""), "");
    EXPECT_EQ(GetFileHeaderField(dir.Path(), "Subject: "), "");  // a folder
}

TEST(HeaderFields, LineEndsOfFilesAndTexts) {
    TempDir dir;
    // A file line ends at LF, CR LF or a lone CR; header text breaks lines
    // only at LF and drops trailing blanks.
    const std::string header = "Subject: a  \rFrom: b\n\nbody";
    const std::string file = WriteTestFile(dir, "m.eml", header);
    EXPECT_EQ(GetFileHeaderField(file, "From: "), "b");
    EXPECT_EQ(GetFileHeaderField(file, "Subject: "), "a");
    EXPECT_EQ(GetHeaderFieldFromText(header, "Subject: "), "a  \rFrom: b");
    EXPECT_EQ(GetHeaderField(file, "Subject: ", fhsAll), "Subject: a  \r\n\xFF");
}

TEST(HeaderFields, LastLineAfterAFieldIsStillExamined) {
    // The line that ends a field's continuation is looked at even when it is
    // the last one of the source.
    EXPECT_EQ(GetHeaderField("", "To: ", fhsCount, "", "To: a\r\nTo: b"), "2");
    EXPECT_EQ(GetHeaderField("", "To: ", fhsLast, "", "To: a\r\n x\r\nTo: b"), "b");
}

TEST(HeaderFields, ReadingStopsAtTheLimits) {
    std::string many;
    for (int i = 0; i < 2047; ++i) many += "X-N: " + std::to_string(i) + "\r\n";
    // Line 2048 is still read, line 2049 is not.
    EXPECT_EQ(GetHeaderFieldFromText(many + "Subject: in\r\n", "Subject: "), "in");
    EXPECT_EQ(GetHeaderFieldFromText(many + "X: 1\r\nSubject: out\r\n", "Subject: "), "");
    EXPECT_EQ(GetHeaderField("", "X-N: ", fhsCount, "", many + "X-N: last\r\nX-N: over\r\n"),
              "2048");

    const std::string longLine = "X-Long: " + std::string(65535, 'a') + "\r\n";
    EXPECT_EQ(GetHeaderFieldFromText("Subject: early\r\n" + longLine, "Subject: "), "early");
    EXPECT_EQ(GetHeaderFieldFromText(longLine + "Subject: late\r\n", "Subject: "), "");
    // A field whose continuation runs past the limit keeps what was read.
    std::string folded = "Subject: s\r\n";
    for (int i = 0; i < 3000; ++i) folded += " c\r\n";
    const std::string value = GetHeaderFieldFromText(folded, "Subject: ");
    EXPECT_EQ(value.substr(0, 5), "s c c");
    EXPECT_LE(value.size(), 2u * 2048u + 1u);
}

// Lines read once answer every field as the file itself does, with the
// file's own line ends, blanks and reading limits.
TEST(HeaderFields, LinesReadOnceAnswerAsTheFile) {
    TempDir dir;
    std::string many;
    for (int i = 0; i < 2047; ++i) many += "X-N: " + std::to_string(i) + "\r\n";
    std::string folded = "Subject: s\r\n";
    for (int i = 0; i < 3000; ++i) folded += " c  \r\n";
    const std::string longLine = "X-Long: " + std::string(65535, 'a') + "\r\n";
    const std::string files[] = {
        kHeader,
        "Subject: a  \rFrom: b\n\nbody",
        // A line of blanks is a continuation in a file, not the header's end.
        "Subject: a\r\n   \r\nFrom: b\r\n\r\n",
        "Subject: a\r\n b  \r\n\tc\t\r\nTo: x",
        many + "Subject: in\r\nFrom: out\r\n",
        many + "X: 1\r\nSubject: out\r\n",
        "Subject: early\r\n" + longLine + "From: late\r\n",
        folded + "From: after\r\n",
        "",
        "\r\nSubject: body\r\n",
    };
    const char* const fields[] = {"Subject: ",  "From: ",   "To: ",      "X-N: ", "X-Tab: ",
                                  "Received: ", "X-Long: ", "Missing: ", "X-Ta"};
    int n = 0;
    for (const std::string& text : files) {
        const std::string file = WriteTestFile(dir, "m" + std::to_string(n++) + ".eml", text);
        bool opened = false;
        const std::vector<std::string> lines = ReadHeaderFileLines(file, opened);
        EXPECT_TRUE(opened);
        for (const char* field : fields) {
            SCOPED_TRACE(text.substr(0, 40) + " / " + field);
            EXPECT_EQ(GetHeaderFieldFromLines(lines, field), GetFileHeaderField(file, field));
        }
    }
    bool opened = true;
    EXPECT_TRUE(ReadHeaderFileLines(dir.File("missing"), opened).empty());
    EXPECT_FALSE(opened);
    EXPECT_TRUE(ReadHeaderFileLines("", opened).empty());
    EXPECT_FALSE(opened);
    EXPECT_EQ(GetHeaderFieldFromLines({}, "Subject: "), "");
}

struct ValueCase {
    std::string header;
    const char* field;
    const char* expected;
};

TEST(HeaderFields, GetHeaderValueMatchesOnlyAtLineStarts) {
    const ValueCase cases[] = {
        {"Content-Length: 5\r\n", "Content-Length: ", "5"},
        {"X-Original-Content-Length: 9\r\nContent-Length: 5\r\n", "Content-Length: ", "5"},
        {"X-Original-Content-Length: 9\r\n", "Content-Length: ", ""},
        {"Host: x\r\ncontent-length:  7 \n", "Content-Length: ", "7"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=b; path=/\r\n\r\n", "Set-Cookie: ", "a=b; path=/"},
        {"HTTP/1.1 302\r\nLocation: /x", "Location: ", ""},  // no line feed after it
        {"Subject: a\r\n", "", ""},
        {"", "Subject: ", ""},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(GetHeaderValue(c.header, c.field), c.expected);
    }
}

struct ParamCase {
    const char* name;
    const char* text;
    bool wholeName;
    const char* expected;
};

TEST(HeaderFields, GetHeaderParam) {
    const ParamCase cases[] = {
        {"charset", "text/plain; charset=\"UTF-8\"", false, "UTF-8"},
        {"charset", "text/plain; charset=us-ascii; format=flowed", false, "us-ascii"},
        {"CHARSET", "text/plain; Charset=Latin1", false, "Latin1"},
        {"name", "attachment; filename=\"a.txt\"", false, "a.txt"},
        {"name", "attachment; filename=\"a.txt\"", true, ""},
        {"name", "x; filename=\"a\"; name=\"b\"", true, "b"},
        {"boundary", "multipart/mixed;\tboundary=\"=_x\"", true, ""},
        {"boundary", "multipart/mixed;\tboundary=\"=_x\"", false, "=_x"},
        {"boundary", "multipart/mixed;\r\n boundary=\" b \"", true, "b"},
        {"a", "a=b\"c\"d; e", false, "bcd"},
        {"a", "a= spaced ; e", false, "spaced"},
        {"missing", "text/plain; charset=x", false, ""},
        // An empty name answers at once, whatever the header holds.
        {"", "text/plain; charset=x", false, ""},
        {"", "text/plain; charset=x", true, ""},
        {"", "=x", true, ""},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.text);
        EXPECT_EQ(GetHeaderParam(c.name, c.text, ';', c.wholeName), c.expected);
    }
}

struct PartHeader {
    std::string contentType, charset, boundary, name, transferEncoding, text;
    TMIMEHeaderParams params;
};

PartHeader ReadPart(const std::string& path, std::string_view firstLine, bool skipBlank,
                    std::string* nextLine = nullptr) {
    PartHeader h;
    TTextFile f;
    AssignTextFileName(f, path);
    EXPECT_TRUE(f.Reset());
    h.text = ReadMimePartHeader(f, h.contentType, h.charset, h.boundary, h.name, h.transferEncoding,
                                &h.params, firstLine, skipBlank);
    if (nextLine) f.ReadLine(*nextLine);
    return h;
}

TEST(HeaderFields, ReadMimePartHeaderPicksContentFields) {
    TempDir dir;
    const std::string header =
        "Content-Type: Multipart/Mixed;\r\n"
        "\tboundary=\"=_b1\"; charset=ISO-8859-1\r\n"
        "Content-Transfer-Encoding:  Base64 \r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-ID: <id@x> \r\n"
        "\r\n";
    const std::string file = WriteTestFile(dir, "p.eml", header + "first body line\r\n");
    std::string next;
    const PartHeader h = ReadPart(file, "", false, &next);
    EXPECT_EQ(h.contentType, "multipart/mixed");
    EXPECT_EQ(h.boundary, "=_b1");
    EXPECT_EQ(h.charset, "ISO-8859-1");
    EXPECT_EQ(h.transferEncoding, "base64");
    EXPECT_EQ(h.name, "report.pdf");
    EXPECT_EQ(h.params.ContentTypeLine,
              "Content-Type: Multipart/Mixed; boundary=\"=_b1\"; charset=ISO-8859-1");
    EXPECT_EQ(h.params.Disposition, "attachment; filename=\"report.pdf\"");
    EXPECT_EQ(h.params.ContentID, "<id@x>");
    EXPECT_EQ(h.text, header);
    EXPECT_EQ(next, "first body line");  // the file stands at the body

    // The name parameter of Content-Type wins over the disposition's file name.
    const std::string named =
        WriteTestFile(dir, "n.eml",
                      "Content-Disposition: inline; filename=d.txt\r\nContent-Type: text/plain; "
                      "name=\"c.txt\"\r\n\r\n");
    EXPECT_EQ(ReadPart(named, "", false).name, "c.txt");
}

TEST(HeaderFields, ReadMimePartHeaderFirstLineBlankLineAndLimits) {
    TempDir dir;
    const std::string file =
        WriteTestFile(dir, "s.eml", "\r\nContent-Type: text/html\r\n\r\nbody\r\n");
    const PartHeader skipped = ReadPart(file, "", true);
    EXPECT_EQ(skipped.contentType, "text/html");
    EXPECT_EQ(skipped.text, "Content-Type: text/html\r\n\r\n");
    const PartHeader stopped = ReadPart(file, "", false);
    EXPECT_EQ(stopped.contentType, "");
    EXPECT_EQ(stopped.text, "\r\n");

    const std::string rest = WriteTestFile(dir, "f.eml", " charset=koi8-r\r\n\r\nx\r\n");
    const PartHeader first = ReadPart(rest, "Content-Type: text/plain;", false);
    EXPECT_EQ(first.contentType, "text/plain");
    EXPECT_EQ(first.charset, "koi8-r");
    EXPECT_EQ(first.text, "Content-Type: text/plain;\r\n charset=koi8-r\r\n\r\n");

    // A header that ends with the file still has its last field read, also
    // when that is the first line given.
    const std::string cut =
        WriteTestFile(dir, "c.eml", "Subject: x\r\nContent-Type: Text/HTML; charset=utf-8");
    const PartHeader atEnd = ReadPart(cut, "", false);
    EXPECT_EQ(atEnd.contentType, "text/html");
    EXPECT_EQ(atEnd.charset, "utf-8");
    const std::string empty = WriteTestFile(dir, "e.eml", "");
    EXPECT_EQ(ReadPart(empty, "Content-Type: image/png", false).contentType, "image/png");

    // Short outputs are cut to 255 characters.
    const std::string longBoundary(300, 'b');
    const std::string big = WriteTestFile(
        dir, "b.eml", "Content-Type: multipart/mixed; boundary=" + longBoundary + "\r\n\r\n");
    EXPECT_EQ(ReadPart(big, "", false).boundary, longBoundary.substr(0, 255));

    // A header without an end is read up to the limit and no further.
    std::string endless;
    for (int i = 0; i < 5000; ++i) endless += "X-" + std::to_string(i) + ": v\r\n";
    const std::string huge = WriteTestFile(dir, "h.eml", endless);
    const PartHeader limited = ReadPart(huge, "", false);
    EXPECT_LE(limited.text.size(), 65535u + 64u);
    EXPECT_EQ(std::count(limited.text.begin(), limited.text.end(), '\n'), 2049);
}

TEST(HeaderFields, LoadMessageHeader) {
    TempDir dir;
    const std::string file = WriteTestFile(dir, "m.eml", "From: a\nSubject: b\n\nbody\n");
    EXPECT_EQ(LoadMessageHeader(file), "From: a\r\nSubject: b\r\n\r\n");
    EXPECT_EQ(LoadMessageHeader(dir.File("missing")), "");
}

struct FoldCase {
    std::string line;
    char foldChar;
    std::int32_t maxLen;
    std::string expected;
};

TEST(HeaderFields, FoldLongLine) {
    const FoldCase cases[] = {
        {"aaaa bbbb cccc", '\t', 5, "aaaa\r\n\tbbbb\r\n\tcccc"},
        {"short line", '\t', 10, "short line"},
        {"nospacesinthislongline", '\t', 5, "nospacesinthislongline"},
        {"a b c", '\t', 0, "a b c"},
        {"a b c", '\t', -3, "a b c"},
        // A blank used as the fold character is not folded again.
        {"a b c", ' ', 1, "a\r\n b\r\n c"},
        {"To: one@example.com, two@example.com, three@example.com", ' ', 20,
         // The count runs from the CR of the previous fold.
         "To: one@example.com,\r\n two@example.com, three@example.com"},
        // No continuation of blanks alone.
        {"aaaa bbbb    \t  ", '\t', 5, "aaaa\r\n\tbbbb    \t  "},
        {"aaaaaaa     ", '\t', 3, "aaaaaaa     "},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        FoldLongLine(line, c.foldChar, c.maxLen);
        EXPECT_EQ(line, c.expected);
    }
}

TEST(HeaderFields, FoldedHeaderReadsBackAsTheLine) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += "word" + std::to_string(i) + " ";
    line = "Subject: " + line + "end";
    std::string folded = line;
    FoldLongLine(folded, '\t', 76);
    EXPECT_NE(folded, line);
    // Unfolding turns each CR LF TAB back into the blank it replaced.
    EXPECT_EQ("Subject: " + GetHeaderFieldFromText(folded + "\r\n", "Subject: "), line);

    // Trailing blanks never become a line of their own that would end the
    // header for the readers of header text.
    for (std::int32_t maxLen = 1; maxLen < 30; ++maxLen) {
        std::string subject =
            "Subject: several words with blanks at the end" + std::string(40, ' ');
        FoldLongLine(subject, ' ', maxLen);
        EXPECT_EQ(GetHeaderFieldFromText(subject + "\r\nTo: x\r\n", "To: "), "x") << maxLen;
    }
}

}  // namespace
}  // namespace corvane

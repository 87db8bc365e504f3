// Random bytes and cut or damaged messages through every parser of the
// MIME modules: nothing may crash, hang or read out of bounds (the suite
// runs under the address and undefined-behaviour sanitizers), and the
// coders' round trips hold for any input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlEntities.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteTestFile;

// Bytes weighted towards the characters the parsers give a meaning.
std::string RandomText(std::mt19937& rng, std::size_t maxLen) {
    // Delimiters of headers, addresses, HTML, URLs and encoded words, along with a few letters,
    // digits and two bytes above ASCII.
    static const std::string special = "=?_<>&;#\"'()\\/:,.@-\r\n\t {}%+*xuB Q01\xFF\xC3";
    // Both ends are included, so empty texts occur too.
    std::uniform_int_distribution<std::size_t> len(0, maxLen);
    std::string s(len(rng), '\0');
    for (char& c : s) {
        const unsigned r = rng();
        // The two lowest bits decide: three values of four pick from the list, the fourth gives an
        // arbitrary byte, zero included. Each pick uses bits above those two, so it does not
        // depend on the decision.
        c = (r & 3) != 0 ? special[(r >> 2) % special.size()] : static_cast<char>(r >> 8);
    }
    return s;
}

// One message with folded and encoded header fields, a multipart inside a multipart, an enclosed
// message and a named attachment, using quoted-printable, base64 and uuencode, so that a cut or a
// damaged spot can hit any of them.
const std::string kMessage =
    "Received: from a\r\n\tby b\r\n"
    "Subject: =?utf-8?B?w6k=?= =?iso-8859-1?Q?a=E9_b?=\r\n"
    "From: \"Doe, J\" <j@x.example>\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "preamble\r\n--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
    "--inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9 =\r\nsoft\r\n..dot\r\n"
    "--inner\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "PHA+SGVsbG8gPGI+V29ybGQ8L2I+ICZhbXA7PC9wPg==\r\n--inner--\r\n"
    "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
    "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
    "begin 644 a.txt\r\n#0V%T\r\n`\r\nend\r\n"
    "--outer\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--outer--\r\n";

// Most calls drop their result, because only returning normally matters for them; the checks in
// between state what must hold for any text. Pieces of the same text also serve as field names,
// parameters and values.
void ParseText(const std::string& s) {
    bool found = false;
    // The field name and the other arguments are cut from the text itself, so they may be empty or
    // contain line ends.
    for (const TFileHeaderString mode : {fhsNormal, fhsLast, fhsAll, fhsCount})
        GetHeaderFieldEx("", s.substr(0, 9), found, mode, s.substr(0, 3), s);
    GetHeaderFieldFromText(s, "Subject: ");
    GetHeaderValue(s, "Content-Length: ");
    GetHeaderValue(s, s.substr(0, 4));
    GetHeaderParam("boundary", s, ';', true);
    GetHeaderParam(s.substr(0, 2), s, ';', false);
    std::string folded = s;
    // The length limit runs from 0 to 6 and so includes zero.
    FoldLongLine(folded, ' ', static_cast<std::int32_t>(s.size() % 7));

    for (const TDecodeMode mode : {dmUTF8, dmWideString, dmNone})
        DecodeMimeWords(s, mode, true, "iso-8859-1");
    DecodeQuotedPrintable(s, false);
    DecodeQuotedPrintable(s, true);
    CompactCharsetName(s);
    // Decoding ends a text in CR LF unless it ends in a soft break. The encoder makes no soft
    // breaks, so exactly one line end is added.
    EXPECT_EQ(DecodeQuotedPrintable(EncodeQuotedChars(s, false, false), false), s + "\r\n");
    // In header mode the decoder turns '_' into a blank, so this holds only as long as the encoder
    // escapes a real '_'.
    EXPECT_EQ(DecodeQuotedPrintable(EncodeQuotedChars(s, true, false), true), s + "\r\n");
    // The text may hold bytes that are not valid UTF-8, and they have to come back unchanged.
    EXPECT_EQ(DecodeMimeWords(EncodeMimeWord(s, "", meBase64), dmNone), s);

    for (const bool bare : {false, true}) ExtractAddress(s, bare, true, true, ';');
    StripParenComments(s, true);
    GetAddressDomain(s);
    GetAddressMailbox(s);
    TStringList addresses, names;
    ParseAddressList(s, &addresses, &names, true, true);
    // The two lists are read by common index, so an address without a name still needs an entry in
    // the other list.
    EXPECT_EQ(addresses.Count(), names.Count());
    std::string address, name;
    SplitAddressAndName(s, address, name, true);
    FormatAddress(s, s, false);
    EncodeAddressList(s, meQuoted, "utf-8");

    // The parity of the length picks the charset argument, so both forms get their share of the
    // texts.
    HtmlToText(s, s.size() % 2 ? "iso-8859-1" : "");
    StripXMLTags(s, true, true, true);
    StripXMLTags("http://" + s, true, false, false);
    DecodeHTMLEntities(s);
    // Random text hardly ever begins like an RTF document, so one call puts the opening in front.
    RtfToText("{\\rtf1" + s);
    RtfToText(s);
    // Each encoder is paired with the decoder flag that undoes it; the call further down decodes
    // raw text, where '%' may be followed by anything.
    EXPECT_EQ(URLDecode(URLEncode(s), false), s);
    EXPECT_EQ(URLDecode(URLEncodeComponent(s), true), s);
    URLDecode(s, false);
    ExtractUrl(s, "", 0, true);
    ExtractUrl(s, "", static_cast<std::int32_t>(s.size() / 2), false);
    ExtractUrls(s);
    ExtractUrls("www." + s);
    GetOrSetUrlParam("a", s, '&', false, "", true);
    GetOrSetUrlParam("a", s, '&', true, s.substr(0, 3), false);
    GetOrSetUrlParam("a", s, '&', true, "", false);
    RemoveDuplicateQueryParams(s);
    NormalizePathPattern(s, true);
    RemoveDotDotSegments(s);

    DecodeMimeContent(meUuencode, s);
    DecodeMimeContent(meBase64, s);
    std::string uuName;
    ParseUUBeginLine(s, uuName);
}

// Runs one file through the readers, the part walk and the header editors. The same file name is
// written again on every call, so ParseFile calls sharing a directory must not overlap.
void ParseFile(const TempDir& dir, const std::string& content) {
    const std::string file = WriteTestFile(dir, "fuzz.eml", content);
    GetFileHeaderField(file, "Subject: ");
    GetHeaderField(file, "Received: ", fhsAll, "From:");
    LoadMessageHeader(file, true);
    GetMessageFileCharset(file);
    {
        // The inner scope ends the life of this text file before the calls below open the same
        // path.
        TTextFile f;
        AssignTextFileName(f, file);
        ASSERT_TRUE(f.Reset());
        std::string ct, cs, b, n, te;
        TMIMEHeaderParams params;
        ReadMimePartHeader(f, ct, cs, b, n, te, &params, "Content-Type: text/plain;", false);
    }
    // The three masks are the default with its HTML conversion, HTML kept as it is, and
    // everything. In attachment mode "*" matches each leaf, so no part is chosen at all.
    for (const char* mask : {"", "text/html", "*"}) {
        for (const bool attachment : {false, true}) {
            std::string text;
            std::int32_t counter = 0;
            TMIMEPartInfo info;
            std::string partName;
            ExtractMessageText(file, text, 0, counter, mask, &info, 0, !attachment, attachment,
                               &partName);
            std::string slice;
            // Starting at 3 drives the skipping of lines, together with limits of 40 characters
            // and 7 lines, and with neither PartInfo nor PartName given.
            std::int32_t sliceCounter = 3;
            ExtractMessageText(file, slice, 40, sliceCounter, mask, nullptr, 7, false, false,
                               nullptr);
        }
    }
    std::string header, newFile;
    ASSERT_TRUE(ReadMessageHeaderBlock(file, header));
    // The header block has to be an exact prefix of the file, because its size marks where the
    // body starts in the last check.
    EXPECT_LE(header.size(), content.size());
    EXPECT_EQ(header, content.substr(0, header.size()));
    // The value comes from the content and may itself contain line ends or control characters.
    EXPECT_TRUE(AddHeaderToMessageFile(file, "X-F: ", content.substr(0, 20), dir.File("out.eml"),
                                       false, newFile));
    EXPECT_TRUE(RemoveHeaderFieldEx(file, "Subject: ", "v", true, dir.File("out.eml"), false, false,
                                    newFile));
    EXPECT_TRUE(RemoveHeaderField(file, "X-*", dir.File("out.eml"), true, newFile));
    // Whatever the header, the body after it is copied byte for byte.
    const std::string edited = testing::ReadTestFile(dir.File("out.eml"));
    std::string newHeader;
    ASSERT_TRUE(ReadMessageHeaderBlock(dir.File("out.eml"), newHeader));
    EXPECT_TRUE(edited.ends_with(content.substr(header.size())));
}

TEST(MimeFuzz, RandomTextsThroughTheTextParsers) {
    // A fixed seed repeats the same texts on every run, so the index in the trace is enough to
    // find a failing one again.
    std::mt19937 rng(20240607);
    for (int i = 0; i < 400; ++i) {
        // The first 350 texts have at most 200 bytes; the last 50 may have up to 3000.
        const std::string s = RandomText(rng, i < 350 ? 200 : 3000);
        SCOPED_TRACE(i);
        ParseText(s);
    }
}

TEST(MimeFuzz, CutAndDamagedMessagesThroughTheFileParsers) {
    TempDir dir;
    // Steps of 13 put the cuts inside header names, boundaries, encoded groups and line ends
    // alike. A cut of 0 gives the empty file.
    for (std::size_t cut = 0; cut <= kMessage.size(); cut += 13) {
        SCOPED_TRACE(cut);
        ParseFile(dir, kMessage.substr(0, cut));
        ParseText(kMessage.substr(0, cut));
    }
    std::mt19937 rng(77);
    for (int i = 0; i < 60; ++i) {
        // Each round starts from the intact message and applies eight edits, which may overlap.
        std::string damaged = kMessage;
        for (int k = 0; k < 8; ++k) {
            const std::string noise = RandomText(rng, 12);
            // The remainder needs a text that is not empty. An insertion only adds, and a
            // replacement removes no more bytes than it puts in, so the message never gets
            // shorter.
            const std::size_t at = rng() % damaged.size();
            if (rng() % 2)
                damaged.insert(at, noise);
            else
                damaged.replace(at, std::min(noise.size(), damaged.size() - at), noise);
        }
        SCOPED_TRACE(i);
        ParseFile(dir, damaged);
    }
    // Files of pure noise, up to 4000 bytes, with no message structure to begin with.
    for (int i = 0; i < 40; ++i) ParseFile(dir, RandomText(rng, 4000));
}

// The straightforward forms of the algorithms, editing the text in place;
// the library's forms build their results in one pass and must agree.
std::string LiteralDecodeQuotedPrintable(std::string_view text, bool headerMode) {
    // The line end is added before decoding, so a '=' at the end of the text forms a soft break
    // with it: "a=" gives "a".
    std::string s = std::string(text) + "\r\n";
    if (headerMode) std::replace(s.begin(), s.end(), '_', ' ');
    // Going from the end to the start matters, since a decoded character can complete an earlier
    // escape: "=3=44" first becomes "=3D" and then "=".
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] != '=') continue;
        // Reached when a later soft break took the line end away: in "==" the second '=' removes
        // the CR LF, and the first is left with nothing after it.
        if (i + 1 >= s.size()) {
            s.erase(i, 1);
            continue;
        }
        const char next = s[i + 1];
        if (next == '\r') {
            // A soft break is removed as three characters with CR LF, or as two with a CR alone.
            s.erase(i, i + 2 < s.size() && s[i + 2] == '\n' ? 3 : 2);
        } else if (next == '\n') {
            s.erase(i, 2);
        } else if (next == ' ') {
            // The '=' turns into CR LF and the blank stays behind it, so "= x" becomes a line end
            // followed by " x".
            s[i] = '\r';
            s.insert(i + 1, "\n");
        } else if (std::isalnum(static_cast<unsigned char>(next))) {
            // Any letter or digit counts as the start of an escape, not just hex digits. One
            // character may be all that is left, as in "=4=" once the final soft break is gone,
            // hence the use of the actual size.
            const std::string hex = s.substr(i + 1, 2);
            s.replace(i, 1 + hex.size(), 1, static_cast<char>(HexToInt(hex)));
        }
    }
    return s;
}

std::string LiteralStripParenComments(std::string s) {
    for (;;) {
        const std::size_t p = s.find('(');
        if (p == std::string::npos) break;
        // The search starts at the beginning of the text and not at the '(', so nested comments
        // end at the first ')': "(a(b)c)" leaves "c)".
        std::size_t q = s.find(')');
        // Without any ')' the '(' goes together with the character after it: "a(bc" becomes "ac".
        if (q == std::string::npos) q = p + 1;
        // A ')' in front of the first '(' stops the work, so "a)b(c)" is returned unchanged.
        if (q <= p) break;
        s.erase(p, q - p + 1);
    }
    return s;
}

std::string LiteralFoldLongLine(std::string s, char foldChar, std::size_t maxLen) {
    if (s.size() <= maxLen) return s;
    std::size_t c = 0;
    for (;;) {
        // The step must be at least 1, or the loop would not advance and c - 1 would wrap around;
        // the test passes 3 to 22.
        c += maxLen;
        if (c >= s.size()) break;
        // The fold goes to the first blank at or after the limit, so a line can be longer than the
        // limit. With 4, "aaaa bbbb cc" is folded at both blanks.
        const std::size_t q = s.find(' ', c - 1);
        if (q == std::string::npos) continue;
        // No fold among the blanks that end the line.
        if (s.find_first_not_of(" \t\r\n", q) == std::string::npos) continue;
        s[q] = foldChar;
        s.insert(q, "\r\n");
        // The next step counts from just behind the inserted CR, not from the start of the old
        // line.
        c = q + 1;
    }
    return s;
}

TEST(MimeFuzz, OnePassFormsMatchTheLiteralAlgorithms) {
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        const std::string s = RandomText(rng, 120);
        SCOPED_TRACE(s);
        // These assertions end the test at the first mismatch, and the trace then shows the text
        // that caused it.
        ASSERT_EQ(DecodeQuotedPrintable(s, false), LiteralDecodeQuotedPrintable(s, false));
        ASSERT_EQ(DecodeQuotedPrintable(s, true), LiteralDecodeQuotedPrintable(s, true));
        ASSERT_EQ(StripParenComments(s, false), LiteralStripParenComments(s));
        const std::size_t maxLen = 3 + rng() % 20;
        for (const char foldChar : {'\t', ' '}) {
            // FoldLongLine changes its argument, so each fold character needs a fresh copy.
            std::string folded = s;
            FoldLongLine(folded, foldChar, static_cast<std::int32_t>(maxLen));
            ASSERT_EQ(folded, LiteralFoldLongLine(s, foldChar, maxLen));
        }
    }
}

TEST(MimeFuzz, UrlListsStayBounded) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "http://";
    const std::string urls = ExtractUrls(text);
    // 5000 starts of a URL yield 1000 lines, the most that one list holds.
    EXPECT_EQ(std::count(urls.begin(), urls.end(), '\n'), 1000);
    EXPECT_LE(urls.size(), 1000u * (8192u + 2u));
    // The address is longer than 9000 characters and is cut to 8192; the other two are its CR LF.
    EXPECT_EQ(ExtractUrls("a http://x.example/" + std::string(9000, 'p')).size(), 8192u + 2u);
}

}  // namespace
}  // namespace corvane

/*
 * Runs the extraction on messages built in the test and compares the resulting list and the files
 * on disk with what is expected. The helpers build a message as plain CR LF text, dot-stuff it and
 * write it into a temporary folder, so the extractor reads the stored form while the expected
 * contents are written unstuffed. A table covers names, encodings and nesting. Separate tests
 * cover header fields, the item cap, missing messages and names-only runs, and the last test
 * compares sizes and SHA-1 digests with those from Python and, where installed, two other
 * extractors.
 */
#include "mail/antivirus/AttachmentExtraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash/StringDigests.h"
#include "mail/delivery/StoredMessage.h"
#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::WriteRaw;

// Lines joined with CR LF, the way a message is stored.
std::string Crlf(const std::vector<std::string>& lines) {
    // Each element gets its own line end, the last one included, so an empty string in the list
    // becomes the blank line that ends a header. Because the result ends at a line start, two
    // results can be put one after the other, with raw lines between them, as the uuencode and
    // odd-line cases do.
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Writes Text in the stored (dot-stuffed) form and returns the path.
std::string WriteMessage(const TempDir& dir, const std::string& text,
                         const std::string& name = "msg.tmp") {
    // Callers pass text without stuffing. A body line ".dot line" lies in the file as "..dot
    // line", and a test that expects ".dot line" back therefore also checks that one dot is
    // removed.
    const std::string path = dir.File(name);
    WriteRaw(path, StuffMessageText(text));
    return path;
}

// True when path lies directly in folder, not deeper and not beside it. Both sides are resolved
// first, so links and ".." steps are followed before comparing: "work/p.tmp" gives "p.tmp" and
// passes, while "work/sub/p.tmp" holds a '/' and "work/../x" gives "../x", and both fail. The
// folder has to exist, since canonical throws for a missing one.
bool Inside(const std::string& folder, const std::string& path) {
    const std::string rel =
        fs::relative(fs::weakly_canonical(path), fs::canonical(folder)).string();
    return !rel.empty() && rel.rfind("..", 0) != 0 && rel.find('/') == std::string::npos;
}

// The uuencoded form of Data as uuencode writes it (45 bytes a line).
std::string UUEncode(const std::string& data) {
    std::string out;
    // Each line starts with its byte count as the character 32 + count. A full line of 45 bytes
    // starts with 'M' (77), and a rest of 14 bytes starts with '.' (46).
    for (std::size_t i = 0; i < data.size(); i += 45) {
        const std::string chunk = data.substr(i, 45);
        out += static_cast<char>(32 + chunk.size());
        for (std::size_t j = 0; j < chunk.size(); j += 3) {
            // A last group of one or two bytes is filled up with zeros. It still yields four
            // characters, and the count at the start of the line tells the decoder how many of the
            // bytes are real.
            unsigned char b[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && j + k < chunk.size(); ++k)
                b[k] = static_cast<unsigned char>(chunk[j + k]);
            const unsigned v[4] = {static_cast<unsigned>(b[0] >> 2),
                                   static_cast<unsigned>(((b[0] & 3) << 4) | (b[1] >> 4)),
                                   static_cast<unsigned>(((b[1] & 15) << 2) | (b[2] >> 6)),
                                   static_cast<unsigned>(b[2] & 63)};
            // The value 0 would become a space (32 + 0), which can get lost at a line end. The
            // backquote stands for it instead: 96 - 32 is 64, whose low six bits are 0 as well.
            for (unsigned x : v) out += x == 0 ? '`' : static_cast<char>(32 + x);
        }
        out += "\r\n";
    }
    // A line with the count 0 ends the data. The "begin" and "end" lines are not part of the
    // result, so the caller adds them.
    return out + "`\r\n";
}

// What one list item must look like. A name that starts with '*' is compared by its ending alone,
// because the extractor makes up the rest; any other name, the empty one of a uuencoded block
// included, must match exactly.
struct Expected {
    std::string name;  // "*" for a generated name (checked by its extension)
    bool isBody;
    std::string content;  // the decoded bytes
};

// One row of the table: a message in unstuffed form, the mode to extract it with and the items in
// list order. The title goes into the trace, so a failure names its row.
struct Case {
    const char* title;
    std::string message;
    std::uint8_t mode;
    std::vector<Expected> items;  // the whole-message item excluded
};

// Gives n repeatable bytes. Since 7 is odd, each full run of 256 bytes holds every byte value
// once, including NUL, CR, LF and '.'. The i / 256 term shifts each run by one, so byte 0 is 0 and
// byte 256 is 1; without it the runs would be identical and a swapped or repeated block could go
// unnoticed.
std::string Binary(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// In the unencoded parts the expected content keeps the CR LF of the last line before the
// boundary, so "1" comes back as "1\r\n". The base64 parts hold just the decoded bytes: "TVqQ"
// gives the three bytes 4D 5A 90. A nameless text/plain part is absent from the mode 0 rows, while
// a nameless text/html part is listed as a body with a generated name.
std::vector<Case> Cases() {
    const std::string bin = Binary(2000);
    std::string longLine = Base64Encode(bin);  // one line of 2,668 characters
    std::string oddLines;                      // base64 cut into lines of 7 characters
    // Seven is no multiple of four, so the groups of four characters run across line ends. The
    // 2,668 characters make 381 full lines and a last line of one character. A decoder that
    // treated each line separately would lose bytes here.
    for (std::size_t i = 0; i < longLine.size(); i += 7) oddLines += longLine.substr(i, 7) + "\r\n";
    const std::string uuData = Binary(59);  // 45 + 14 bytes: the last line starts with '.'
    return {
        {"single text part, mode 0: nothing",
         Crlf({"Subject: hi", "Content-Type: text/plain", "", "hello", ".dot line"}),
         0,
         {}},
        {"single text part, mode 1: one generated body item",
         Crlf({"Subject: hi", "Content-Type: text/plain", "", "hello", ".dot line"}),
         1,
         {{"*.tmp", true, "hello\r\n.dot line\r\n"}}},
        {"unannounced boundary",
         Crlf({"Subject: no mime", "", "preamble", "--frontier",
               "Content-Type: application/octet-stream; name=\"a.bin\"",
               "Content-Transfer-Encoding: base64", "", "SGVsbG8=", "--frontier--"}),
         0,
         {{"a.bin", false, "Hello"}}},
        {"nested multipart, a nameless html body and an attachment",
         Crlf({"Content-Type: multipart/mixed; boundary=\"outer\"",
               "",
               "--outer",
               "Content-Type: multipart/alternative; boundary=\"inner\"",
               "",
               "--inner",
               "Content-Type: text/plain",
               "",
               "plain",
               "--inner",
               "Content-Type: text/html",
               "",
               "<p>x</p>",
               "--inner--",
               "--outer",
               "Content-Type: application/octet-stream; name=\"x.exe\"",
               "Content-Transfer-Encoding: base64",
               "",
               "TVqQ",
               "--outer--"}),
         0,
         {{"*.html", true, "<p>x</p>\r\n"}, {"x.exe", false, "MZ\x90"}}},
        {"names are cleaned and encoded words decoded",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: application/octet-stream; name=\"a/b:c?.exe\"", "", "1", "--b",
               "Content-Type: application/octet-stream",
               "Content-Disposition: attachment; filename=\"=?utf-8?B?w6kuZG9j?=\"", "", "2",
               "--b--"}),
         0,
         {{"abc.exe", false, "1\r\n"}, {"\xc3\xa9.doc", false, "2\r\n"}}},
        {"duplicate names keep their own contents",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: application/x; name=\"x.exe\"", "", "first", "--b",
               "Content-Type: application/x; name=\"x.exe\"", "", "second", "--b--"}),
         0,
         {{"x.exe", false, "first\r\n"}, {"x.exe", false, "second\r\n"}}},
        {"hostile names stay data",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: application/x; name=\"../../x\"", "", "a", "--b",
               "Content-Type: application/x; name=\"/etc/passwd\"", "", "b", "--b",
               "Content-Type: application/x; name=\"$(touch /tmp/x).com\"", "", "c", "--b",
               "Content-Type: application/x; name=\"..\"", "", "d", "--b--"}),
         0,
         {{"....x", false, "a\r\n"},
          {"etcpasswd", false, "b\r\n"},
          {"$(touch tmpx).com", false, "c\r\n"},
          {"..", false, "d\r\n"}}},
        {"a uuencoded block is extracted within its part and on its own",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: text/plain; name=\"notes.txt\"", ""}) +
             "begin 644 ../../x\r\n" + UUEncode(uuData) + "end\r\n" + Crlf({"--b--"}),
         0,
         {{"notes.txt", false, "begin 644 ../../x\r\n" + UUEncode(uuData) + "end\r\n"},
          {"", true, uuData}}},
        {"message/rfc822 takes the enclosed header",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: message/rfc822", "",
               "Content-Type: application/pdf; name=\"inner.pdf\"",
               "Content-Transfer-Encoding: base64", "", "JVBERg==", "--b--"}),
         0,
         {{"inner.pdf", false, "%PDF"}}},
        {"quoted-printable",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: text/plain; name=\"q.txt\"",
               "Content-Transfer-Encoding: quoted-printable", "", "a=3Db=", "c", "--b--"}),
         0,
         {{"q.txt", false, "a=bc\r\n"}}},
        {"long and oddly cut base64 lines decode whole",
         Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
               "Content-Type: application/x; name=\"long.bin\"",
               "Content-Transfer-Encoding: base64", "", longLine, "--b",
               "Content-Type: application/x; name=\"odd.bin\"", "Content-Transfer-Encoding: base64",
               ""}) +
             oddLines + Crlf({"--b--"}),
         0,
         {{"long.bin", false, bin}, {"odd.bin", false, bin}}},
    };
}

// Every row runs in a temporary folder of its own, first checking the list item by item and then
// what lies on disk. The second pass catches a file written in the wrong place even when the list
// looks right.
TEST(AttachmentExtraction, TableOfMessages) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string msg = WriteMessage(dir, c.message);
        // Deep enough that "../../x" from the working folder is still inside
        // the test's folder, where the listing below would see it.
        const std::string work = dir.File("a/b/work") + "/";
        TAttachmentList list;
        // Starting at -1 makes the check for 0 prove that the extractor really set the counter.
        std::int32_t failures = -1;
        ExtractMessageAttachments(msg, work, list, false, false, false, false, c.mode, &failures);
        EXPECT_EQ(failures, 0);
        // In mode 1 the whole-message item follows the expected ones, so it is counted here and
        // checked apart from them below. The size check must be an ASSERT, since the loop indexes
        // the list with the positions of the expected items.
        const std::size_t whole = c.mode >= 1 ? 1 : 0;
        ASSERT_EQ(list.size(), c.items.size() + whole);
        std::set<std::string> files;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const TAttachmentObject& item = *list[i];
            const Expected& e = c.items[i];
            SCOPED_TRACE(item.Name);
            if (e.name.starts_with('*')) {
                EXPECT_TRUE(item.Name.ends_with(e.name.substr(1))) << item.Name;
            } else {
                EXPECT_EQ(item.Name, e.name);
            }
            EXPECT_EQ(item.IsBody, e.isBody);
            EXPECT_TRUE(item.OwnsFile);
            EXPECT_EQ(item.SourceFile.str(), msg);
            EXPECT_TRUE(Inside(work, item.FileName)) << item.FileName;
            // The insert fails for a path seen before, so two parts named "x.exe" must lie in two
            // different files.
            EXPECT_TRUE(files.insert(item.FileName).second) << "file used twice";
            const std::string bytes = ReadRaw(item.FileName);
            EXPECT_EQ(item.Size, static_cast<std::int32_t>(bytes.size()));
            EXPECT_EQ(bytes, e.content);
        }
        // The whole-message item points at the stored message itself, and its size is that of the
        // stuffed file. OwnsFile must be false, because files marked as owned are deleted when the
        // scan ends and that would remove the message.
        if (whole) {
            const TAttachmentObject& last = *list.back();
            EXPECT_EQ(last.FileName, msg);
            EXPECT_EQ(last.Name, "msg.tmp");
            EXPECT_TRUE(last.IsBody);
            EXPECT_FALSE(last.OwnsFile);
            EXPECT_EQ(last.Size, static_cast<std::int32_t>(fs::file_size(msg)));
        }
        // Nothing but the part files was written, and nothing outside.
        std::size_t count = 0;
        // Walks the entire test folder and leaves out the message and the three nested folders.
        // Each remaining entry must lie directly in the working folder, and their number must
        // equal the number of expected items, so a leftover helper file also fails the test.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
            const std::string p = entry.path().string();
            if (p == msg || p == dir.File("a") || p == dir.File("a/b") || p == dir.File("a/b/work"))
                continue;
            EXPECT_TRUE(Inside(work, p)) << p;
            ++count;
        }
        EXPECT_EQ(count, c.items.size());
    }
}

// The header values are kept raw: ContentType still has its name parameter and ContentID its angle
// brackets. The extension of the part name is carried over to the generated file name.
TEST(AttachmentExtraction, ContentTypeAndIdComeFromThePartHeader) {
    TempDir dir;
    const std::string msg =
        WriteMessage(dir, Crlf({"Content-Type: multipart/related; boundary=b", "", "--b",
                                "Content-Type: image/png; name=\"p.png\"", "Content-ID: <img1@x>",
                                "", "x", "--b--"}));
    TAttachmentList list;
    ExtractMessageAttachments(msg, dir.File("w") + "/", list, false, false, false, false, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->ContentType, "image/png; name=\"p.png\"");
    EXPECT_EQ(list[0]->ContentID, "<img1@x>");
    EXPECT_TRUE(list[0]->FileName.ends_with(".png"));
}

// Offers 205 named parts, f0.bin to f204.bin, against a cap of 201. The items f0 to f200 stay, the
// last four parts are dropped, and the whole-message item is still added, which makes 202.
TEST(AttachmentExtraction, TheItemCapLeavesTheWholeMessageItem) {
    TempDir dir;
    std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=b", ""};
    for (int i = 0; i < 205; ++i) {
        lines.push_back("--b");
        lines.push_back("Content-Type: application/x; name=\"f" + std::to_string(i) + ".bin\"");
        lines.push_back("");
        lines.push_back("data " + std::to_string(i));
    }
    lines.push_back("--b--");
    const std::string msg = WriteMessage(dir, Crlf(lines));
    const std::string work = dir.File("w") + "/";
    TAttachmentList list;
    ExtractMessageAttachments(msg, work, list, false, false, false, false, 1);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kMaxAttachmentItems) + 1);
    EXPECT_EQ(list[200]->Name, "f200.bin");
    EXPECT_EQ(list.back()->FileName, msg);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(work)) {
        (void)e;
        ++files;
    }
    // Parts beyond the cap must not leave files behind either; the whole-message item adds none,
    // since it refers to the stored message.
    EXPECT_EQ(files, static_cast<std::size_t>(kMaxAttachmentItems));
}

// The same missing path is used in both modes. Mode 1 has to open the message and gives nothing,
// while mode 2 makes its single item without reading, so the item exists with a size of 0.
TEST(AttachmentExtraction, ModesWithoutReadingAndMissingMessages) {
    TempDir dir;
    TAttachmentList list;
    ExtractMessageAttachments(dir.File("missing"), dir.Folder(), list, false, false, false, false,
                              1);
    EXPECT_TRUE(list.empty());
    ExtractMessageAttachments(dir.File("missing"), dir.Folder(), list, false, false, false, false,
                              2);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->IsBody);
    EXPECT_EQ(list[0]->Size, 0);
}

TEST(AttachmentExtraction, NamesOnlyWritesNothing) {
    TempDir dir;
    // The uuencoded line "#86)C" is a valid one: '#' is 35 - 32 = 3 bytes, and the four characters
    // after it decode to "abc". The block therefore counts as an item, although its "begin" line
    // names a path outside the folder.
    const std::string msg = WriteMessage(
        dir, Crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b",
                   "Content-Type: text/plain", "", "begin 644 ../../evil", "#86)C", "`", "end",
                   "--b", "Content-Type: application/x; name=\"a.zip\"", "", "z", "--b",
                   "Content-Type: application/x; name=\"b.exe\"", "", "z", "--b--"}));
    const std::string work = dir.File("w") + "/";
    TAttachmentList list;
    ExtractMessageAttachments(msg, work, list, false, true, false, false, 1);
    // The nameless text part (mode 1), a.zip, b.exe, the block, the message.
    ASSERT_EQ(list.size(), 5u);
    for (const auto& item : list) {
        EXPECT_FALSE(item->OwnsFile);
        // The whole-message item is recognised by its path and left out, as its size is not
        // expected to be 0.
        if (item->FileName != msg) {
            EXPECT_EQ(item->Size, 0);
        }
    }
    EXPECT_FALSE(fs::exists(work));
    // The names are taken in mode 0, where the nameless text part is no item, and the uuencoded
    // block does not show up in the text either. Two of the five items above remain.
    EXPECT_EQ(GetAttachmentNames(msg), "a.zip, b.exe");
    EXPECT_EQ(GetAttachmentNames(dir.File("missing")), "");
}

// python3's email package builds a message of nested parts with binary,
// text and enclosed-message attachments; it, ripmime and munpack then
// extract the same parts as we do, judged by size and SHA-1.
TEST(AttachmentExtraction, SamePartsAsIndependentExtractors) {
    TempDir dir;
    // The script writes the message with CR LF line ends and prints one line per named leaf part:
    // file name, decoded length and SHA-1. walk() also enters the enclosed message, so inner.pdf
    // is listed beside blob.bin and tool.exe. The names must stay free of blanks, because the
    // output is split at white space below.
    const std::string script = R"PY(
import sys, hashlib, email, email.policy
from email.message import EmailMessage
m = EmailMessage()
m['From'] = 'a@example.com'; m['To'] = 'b@example.com'; m['Subject'] = 'parts'
m.set_content('body text\n.leading dot\n')
m.add_alternative('<p>html</p>', subtype='html')
blob = bytes((i * 31 + 7) % 256 for i in range(70000))
m.add_attachment(blob, maintype='application', subtype='octet-stream', filename='blob.bin')
m.add_attachment(b'MZ' + bytes(range(256)) * 3, maintype='application',
                 subtype='x-msdownload', filename='tool.exe')
inner = EmailMessage(); inner['Subject'] = 'inner'
inner.add_attachment(b'%PDF-1.4 inner', maintype='application', subtype='pdf',
                     filename='inner.pdf')
m.add_attachment(inner)
data = m.as_bytes(policy=email.policy.SMTP)
open(sys.argv[1], 'wb').write(data)
for part in email.message_from_bytes(data, policy=email.policy.default).walk():
    fn = part.get_filename()
    if fn and not part.is_multipart():
        body = part.get_payload(decode=True)
        print(fn, len(body), hashlib.sha1(body).hexdigest())
)PY";
    const std::string plain = dir.File("plain.eml");
    int code = -1;
    const std::string python = corvane::testing::RunPython(dir, script, {plain}, &code);
    ASSERT_EQ(code, 0) << python;
    // A multiset keeps count, so a part that is missing or extracted twice makes the comparison
    // fail, which a plain set would hide for the second case.
    std::multiset<std::string> expected;  // "size sha1"
    std::map<std::string, std::string> byName;
    std::istringstream in(python);
    std::string name, size, sha;
    while (in >> name >> size >> sha) {
        expected.insert(size + " " + sha);
        byName[name] = size + " " + sha;
    }
    ASSERT_EQ(byName.size(), 3u) << python;

    const std::string msg = WriteMessage(dir, ReadRaw(plain));
    TAttachmentList list;
    ExtractMessageAttachments(msg, dir.File("w") + "/", list, false, false, false, false, 0);
    std::multiset<std::string> ours;
    for (const auto& item : list) {
        const std::string bytes = ReadRaw(item->FileName);
        const std::string entry = std::to_string(bytes.size()) + " " + GetSHA1Digest(bytes, true);
        auto it = byName.find(item->Name);
        // Items whose names Python did not report, such as the html body with its generated name,
        // are passed over. The final comparison still fails when a named part is absent.
        if (it != byName.end()) {
            EXPECT_EQ(entry, it->second) << item->Name;
            ours.insert(entry);
        }
    }
    EXPECT_EQ(ours, expected);

    // The independent extractors, when installed, find the same bytes.
    struct Tool {
        const char* program;
        std::string command;
    };
    const std::string plainQ = corvane::testing::ShellQuote(plain);
    // The two programs take their arguments in different orders: ripmime ends with the output
    // folder, while munpack wants the folder first and the message after it. The folder is
    // appended to both commands below, and the message path then to munpack's alone.
    for (const Tool& tool : {Tool{"/usr/bin/ripmime", "ripmime -i " + plainQ + " -d "},
                             Tool{"/usr/bin/munpack", "munpack -q -f -C "}}) {
        if (!fs::exists(tool.program)) continue;
        SCOPED_TRACE(tool.program);
        const std::string out =
            dir.File(std::string("out-") + fs::path(tool.program).filename().string());
        fs::create_directories(out);
        std::string command = tool.command + corvane::testing::ShellQuote(out);
        if (std::string(tool.program).ends_with("munpack")) command += " " + plainQ;
        corvane::testing::RunTool(command, 60);
        // munpack does not open enclosed messages: it finds the others.
        std::multiset<std::string> want = expected;
        // Erasing by value removes every equal entry of the multiset. That is one entry here,
        // because the three parts differ in content.
        if (std::string(tool.program).ends_with("munpack")) want.erase(byName["inner.pdf"]);
        std::multiset<std::string> theirs;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string bytes = ReadRaw(entry.path().string());
            const std::string e = std::to_string(bytes.size()) + " " + GetSHA1Digest(bytes, true);
            // The programs may also write body texts and other files of their own. Just the
            // digests that are wanted are collected, so this finds missing or doubled parts and
            // ignores extra files.
            if (want.count(e)) theirs.insert(e);
        }
        EXPECT_EQ(theirs, want);
    }
}

}  // namespace
}  // namespace corvane

#include "platform/mime/HeaderEditing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/mime/HeaderFields.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::ReadTestFile;
using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The names in Dir other than the given ones.
std::vector<std::string> OtherFiles(const TempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

TEST(HeaderEditing, ReadMessageHeaderBlock) {
    TempDir dir;
    const struct {
        std::string content;
        std::string header;
    } cases[] = {
        {"From: a\r\nTo: b\r\n\r\nbody\r\n", "From: a\r\nTo: b\r\n\r\n"},
        {"From: a\n\nbody\n", "From: a\n\n"},
        {"From: a\r\n.\r\nrest", "From: a\r\n.\r\n"},
        {"From: a\n.\nrest", "From: a\n.\n"},
        // A blank first line does not end the header.
        {"\r\nFrom: a\r\n\r\nb", "\r\nFrom: a\r\n\r\n"},
        {"From: a\r\nno end", "From: a\r\nno end"},
        {"", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = WriteTestFile(dir, "h" + std::to_string(n++), c.content);
        std::string header = "stale";
        EXPECT_TRUE(ReadMessageHeaderBlock(file, header));
        EXPECT_EQ(header, c.header) << c.content;
    }

    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    std::string header;
    EXPECT_TRUE(ReadMessageHeaderBlock(WriteTestFile(dir, "lines", lines), header));
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 2048);
    EXPECT_TRUE(header.ends_with("X-2047: v\r\n"));

    EXPECT_TRUE(ReadMessageHeaderBlock(
        WriteTestFile(dir, "long", "X: " + std::string(70000, 'a') + "\r\n\r\nbody"), header));
    EXPECT_EQ(header.size(), 65535u);

    EXPECT_FALSE(ReadMessageHeaderBlock(dir.File("missing"), header));
    EXPECT_EQ(header, "");
    EXPECT_FALSE(ReadMessageHeaderBlock(dir.Path(), header));
}

struct EditCase {
    const char* title;
    std::string message;
    std::function<bool(const std::string&, std::string&)> edit;
    std::string expected;
};

TEST(HeaderEditing, AddReplaceAndRemove) {
    TempDir dir;
    const std::string body = "body line 1\r\n\r\nbody line 3\r\n";
    const std::string header =
        "Received: from a\r\n\tby b\r\nFrom: x@y\r\nReceived: from c\r\nX-Spam-Flag: YES\r\n"
        "Subject: s\r\nX-Other: 1\r\n x-cont\r\n\r\n";
    const EditCase cases[] = {
        {"add", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return AddHeaderToMessageFile(f, "X-A: ", " 1 ", "", false, n);
         },
         "From: a\r\nX-A: 1\r\n\r\n" + body},
        {"add at top", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return AddHeaderToMessageFile(f, "X-A: ", " 1 ", "", true, n);
         },
         "X-A: 1\r\nFrom: a\r\n\r\n" + body},
        {"add to LF header", "From: a\nTo: b\n\nbody\n",
         [](const std::string& f, std::string& n) {
             return AddHeaderToMessageFile(f, "X-A: ", "1", "", false, n);
         },
         "From: a\nTo: b\nX-A: 1\r\n\nbody\n"},
        {"add without empty line", "From: a\r\nTo: b\r\n",
         [](const std::string& f, std::string& n) {
             return AddHeaderToMessageFile(f, "X-A: ", "1", "", false, n);
         },
         "From: a\r\nX-A: 1\r\nTo: b\r\n"},
        {"add several in one rewrite", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return AddHeaderFieldsToMessageFile(
                 f, {{"X-A: ", " 1 "}, {"X-B: ", "2\r\nBcc: evil@x\r\n\tfolded"}}, "", n);
         },
         "From: a\r\nX-A: 1\r\nX-B: 2 Bcc: evil@x\r\n\tfolded\r\n\r\n" + body},
        {"remove first Received", header + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderField(f, "Received: ", "", false, n);
         },
         "From: x@y\r\nReceived: from c\r\nX-Spam-Flag: YES\r\nSubject: s\r\nX-Other: 1\r\n "
         "x-cont\r\n\r\n" +
             body},
        {"remove by mask", header + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderField(f, "X-*", "", true, n);
         },
         "Received: from a\r\n\tby b\r\nFrom: x@y\r\nReceived: from c\r\nSubject: s\r\n\r\n" +
             body},
        {"replace in place", header + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderFieldEx(f, "Subject: ", "new", false, "", false, false, n);
         },
         "Received: from a\r\n\tby b\r\nFrom: x@y\r\nReceived: from c\r\nX-Spam-Flag: YES\r\n"
         "Subject: new\r\nX-Other: 1\r\n x-cont\r\n\r\n" +
             body},
        {"replace missing", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderFieldEx(f, "X-New: ", "v", false, "", false, false, n);
         },
         "From: a\r\n\r\n" + body},
        {"replace missing, add", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderFieldEx(f, "X-New: ", "v", true, "", false, false, n);
         },
         "From: a\r\nX-New: v\r\n\r\n" + body},
        // Line breaks in a value cannot start a header line of its own.
        {"value with line breaks", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return AddHeaderToMessageFile(f, "X-A: ", "x\r\nBcc: evil@x\n\r\nfolded\r\n\tline", "",
                                           false, n);
         },
         "From: a\r\nX-A: x Bcc: evil@x  folded\r\n\tline\r\n\r\n" + body},
        // A continuation of blanks alone is no fold: it would read as the
        // empty line that ends the header.
        {"value with blank continuations", "From: a\r\n\r\n" + body,
         [](const std::string& f, std::string& n) {
             return RemoveHeaderFieldEx(f, "X-A: ", "a\r\n \r\n\t\tb\n \t\nc", true, "", false,
                                        false, n);
         },
         "From: a\r\nX-A: a  \r\n\t\tb  \t c\r\n\r\n" + body},
    };
    int n = 0;
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string file =
            WriteTestFile(dir, "msg" + std::to_string(n++) + ".tmp", c.message);
        std::string newFile;
        ASSERT_TRUE(c.edit(file, newFile));
        EXPECT_EQ(newFile, file + ".tmp");
        EXPECT_EQ(ReadTestFile(newFile), c.expected);
        EXPECT_EQ(ReadTestFile(file), c.message);  // the source is left as it was
    }
}

TEST(HeaderEditingPeer, AddedValuesNeverEndOrSplitTheHeader) {
    TempDir dir;
    const std::string source =
        WriteTestFile(dir, "src.eml", "From: a\r\nSubject: s\r\n\r\nbody\r\n");
    const std::string values[] = {
        "a\r\n \r\nSubject: evil", "a\n\t\n\nb",  "a\r\r\n\r\nTo: x",
        "\r\n\r\nb\r\n \t \r\n c", "a\r\n.\r\nb",
    };
    std::vector<std::string> files;
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        std::string newFile;
        ASSERT_TRUE(AddHeaderToMessageFile(source, "X-A: ", value,
                                           dir.File("e" + std::to_string(files.size()) + ".eml"),
                                           true, newFile));
        files.push_back(newFile);
        // Both header readers still see the fields after the new one.
        EXPECT_EQ(GetHeaderFieldFromText(LoadMessageHeader(newFile), "Subject: "), "s");
        EXPECT_EQ(GetHeaderField(newFile, "Subject: ", fhsCount), "1");
        std::string header;
        ASSERT_TRUE(ReadMessageHeaderBlock(newFile, header));
        EXPECT_TRUE(header.ends_with("Subject: s\r\n\r\n")) << header;
    }
    // Python sees the same three fields and the same body.
    const std::string out = RunPython(dir, R"(
import sys, email
for name in sys.argv[1:]:
    m = email.message_from_bytes(open(name, 'rb').read())
    print(','.join(m.keys()), m['Subject'], repr(m.get_payload()) == repr('body\r\n'))
)",
                                      files);
    std::istringstream lines(out);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string keys, subject, sameBody;
        ASSERT_TRUE(lines >> keys >> subject >> sameBody) << out;
        EXPECT_EQ(keys, "X-A,From,Subject") << values[i];
        EXPECT_EQ(subject, "s");
        EXPECT_EQ(sameBody, "True") << values[i];
    }
}

TEST(HeaderEditing, TargetNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("q.d"));
    const std::string withExt = WriteTestFile(dir, "q.d/1234.tmp", "From: a\r\n\r\nb");
    const std::string noExt = WriteTestFile(dir, "q.d/message", "From: a\r\n\r\nb");
    std::string newFile;
    ASSERT_TRUE(AddHeaderToMessageFile(withExt, "X: ", "1", "", false, newFile));
    EXPECT_EQ(newFile, withExt + ".tmp");
    // Without an extension the new name still differs from the source.
    ASSERT_TRUE(AddHeaderToMessageFile(noExt, "X: ", "1", "", false, newFile));
    EXPECT_EQ(newFile, noExt + ".tmp");
    EXPECT_EQ(ReadTestFile(noExt), "From: a\r\n\r\nb");
    // A final '.' is an extension of its own.
    const std::string dotted = WriteTestFile(dir, "q.d/trail.", "From: a\r\n\r\nb");
    ASSERT_TRUE(AddHeaderToMessageFile(dotted, "X: ", "1", "", false, newFile));
    EXPECT_EQ(newFile, dotted + ".");

    // An explicit target is replaced; a target equal to the source edits it.
    const std::string target = WriteTestFile(dir, "target.eml", "old content");
    ASSERT_TRUE(AddHeaderToMessageFile(withExt, "X: ", "1", target, false, newFile));
    EXPECT_EQ(newFile, target);
    EXPECT_EQ(ReadTestFile(target), "From: a\r\nX: 1\r\n\r\nb");
    ASSERT_TRUE(RemoveHeaderField(target, "From: ", target, false, newFile));
    EXPECT_EQ(ReadTestFile(target), "X: 1\r\n\r\nb");
    EXPECT_TRUE(OtherFiles(dir, {"q.d", "target.eml"}).empty());
}

TEST(HeaderEditing, FailuresLeaveNoNewFile) {
    TempDir dir;
    const std::string target = WriteTestFile(dir, "target.eml", "keep me");
    std::string newFile = "stale";
    // The source cannot be read: nothing is written, the target stays.
    EXPECT_FALSE(
        AddHeaderToMessageFile(dir.File("missing.eml"), "X: ", "1", target, false, newFile));
    EXPECT_EQ(newFile, "");
    EXPECT_EQ(ReadTestFile(target), "keep me");
    EXPECT_FALSE(RemoveHeaderField(dir.File("missing.eml"), "X: ", "", false, newFile));
    EXPECT_FALSE(Exists(dir.File("missing.eml.eml")));
    EXPECT_FALSE(RemoveHeaderFieldEx(dir.Path(), "X: ", "v", true, target, false, false, newFile));
    EXPECT_EQ(ReadTestFile(target), "keep me");

    // The new file cannot be created.
    const std::string source = WriteTestFile(dir, "source.eml", "From: a\r\n\r\nbody");
    EXPECT_FALSE(AddHeaderToMessageFile(source, "X: ", "1", dir.File("no/such/dir/new.eml"), false,
                                        newFile));
    EXPECT_FALSE(AddHeaderToMessageFile(source, "X: ", "1", std::string(300, 'n'), false, newFile));
    EXPECT_FALSE(WriteMessageWithNewHeader(dir.File("missing.eml"), dir.File("new.eml"), 0, "X"));
    EXPECT_FALSE(Exists(dir.File("new.eml")));
    EXPECT_TRUE(OtherFiles(dir, {"target.eml", "source.eml"}).empty());
}

TEST(HeaderEditing, WriteMessageWithNewHeaderCopiesTheBody) {
    TempDir dir;
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\r\n";
    const std::string source = WriteTestFile(dir, "big.eml", "Old: header\r\n\r\n" + body);
    ASSERT_TRUE(WriteMessageWithNewHeader(source, dir.File("new.eml"), 15, "New: h\r\n\r\n"));
    EXPECT_EQ(ReadTestFile(dir.File("new.eml")), "New: h\r\n\r\n" + body);
    // An offset past the end leaves the header alone.
    ASSERT_TRUE(WriteMessageWithNewHeader(source, dir.File("new2.eml"), 1 << 30, "H"));
    EXPECT_EQ(ReadTestFile(dir.File("new2.eml")), "H");
}

TEST(HeaderEditingPeer, EditedFilesReparseWithTheSameBody) {
    TempDir dir;
    // Python builds a multipart message with several Received and X- fields.
    RunPython(dir, R"(
import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.application import MIMEApplication
m = MIMEMultipart('mixed')
for i in range(3):
    m['Received'] = 'from host%d by relay\r\n\twith ESMTP id %d' % (i, i)
m['From'] = 'a@example.com'
m['X-Spam-Score'] = '5'
m['X-Spam-Flag'] = 'YES'
m['Subject'] = 'edited'
m.attach(MIMEText('Gr\u00fc\u00dfe\n' * 50, 'plain', 'utf-8'))
m.attach(MIMEApplication(bytes(range(256)) * 40, Name='data.bin'))
open(sys.argv[1], 'wb').write(m.as_bytes(policy=email.policy.compat32.clone(linesep='\r\n')))
)",
              {dir.File("orig.eml")});
    const std::string original = dir.File("orig.eml");
    ASSERT_TRUE(Exists(original));

    std::string step1, step2, step3;
    ASSERT_TRUE(
        AddHeaderToMessageFile(original, "X-Added: ", "yes", dir.File("1.eml"), false, step1));
    ASSERT_TRUE(RemoveHeaderField(step1, "Received: ", dir.File("2.eml"), false, step2));
    ASSERT_TRUE(RemoveHeaderField(step2, "X-Spam*", dir.File("3.eml"), true, step3));

    // Python compares each edited file with the original: the body bytes,
    // every decoded part, and the header fields it now has.
    const std::string out = RunPython(dir, R"(
import sys, email
orig = open(sys.argv[1], 'rb').read()
o = email.message_from_bytes(orig)
for name in sys.argv[2:]:
    data = open(name, 'rb').read()
    m = email.message_from_bytes(data)
    same_body = data.split(b'\r\n\r\n', 1)[1] == orig.split(b'\r\n\r\n', 1)[1]
    same_parts = [p.get_payload(decode=True) for p in m.walk()] == \
                 [p.get_payload(decode=True) for p in o.walk()]
    print(int(same_body), int(same_parts), ','.join(m.keys()))
)",
                                      {original, step1, step2, step3});
    std::istringstream lines(out);
    const char* expectedKeys[] = {
        "Content-Type,MIME-Version,Received,Received,Received,From,X-Spam-Score,X-Spam-Flag,"
        "Subject,X-Added",
        "Content-Type,MIME-Version,Received,Received,From,X-Spam-Score,X-Spam-Flag,Subject,"
        "X-Added",
        "Content-Type,MIME-Version,Received,Received,From,Subject,X-Added",
    };
    for (const char* keys : expectedKeys) {
        int sameBody = 0, sameParts = 0;
        std::string fieldNames;
        ASSERT_TRUE(lines >> sameBody >> sameParts >> fieldNames) << out;
        EXPECT_EQ(sameBody, 1);
        EXPECT_EQ(sameParts, 1);
        EXPECT_EQ(fieldNames, keys);
    }
}

}  // namespace
}  // namespace corvane

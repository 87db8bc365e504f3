/*
 * Checks the text extraction directly on whole messages, then through SearchFolder on a message in
 * a fixture folder. The first and last tests share one sample message, so the words found in the
 * extracted text are also expected from the BODY and TEXT keys.
 */
#include "mail/imap/SearchText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/imap/SearchKeys.h"
#include "mail/testing/SearchFolderFixture.h"

namespace corvane {
namespace {

// A message whose text hides in every place a search must look: a second
// part, quoted-printable and base64 bodies, a Latin-1 part, HTML, an
// attached message (its header too), and text after a line ".".
const std::string kHeader =
    "From: a@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"out\"\r\n";
// The soft line break in "se=" and "cond" must vanish to give "second", and "=C3=A9" must become
// one letter.
const std::string kBody =
    "preamble words\r\n"
    "--out\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n.\r\nafter the dot\r\n"
    "--out\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 se=\r\ncond\r\n"
    "--out\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nlatin \xE9t\xE9\r\n"
    "--out\r\nContent-Type: text/html\r\n\r\n<p><b>bold</b> markup</p>\r\n"
    "--out\r\nContent-Type: application/octet-stream\r\n\r\nbinaryblob\r\n"
    "--out\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: =?utf-8?q?inner_subj=C3=A9ct?=\r\n"
    "Content-Type: multipart/alternative; boundary=in\r\n\r\n"
    "--in\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "YXR0YWNoZWQgdGV4dA==\r\n"  // "attached text"
    "--in--\r\n"
    "--out--\r\nepilogue words\r\n";

TEST(MessageSearchText, EveryTextPartDecoded) {
    const std::string text = MessageSearchText(kHeader + "\r\n" + kBody);
    for (const char* found : {"first part", "after the dot", "café second", "latin été", "bold",
                              "markup", "inner subjéct", "attached text"})
        EXPECT_NE(text.find(found), std::string::npos) << found << "\n" << text;
    // "Subject: parts" is in the outer header, which must stay out, while the attached message's
    // subject is expected above.
    for (const char* left : {"binaryblob", "preamble", "epilogue", "YXR0", "<b>", "Subject: parts"})
        EXPECT_EQ(text.find(left), std::string::npos) << left << "\n" << text;
}

TEST(MessageSearchText, BrokenStructuresStayBounded) {
    struct Case {
        const char* name;
        std::string message;
        const char* found;
    };
    std::string deep;
    // With 200 levels the walk opens depths 0 to 15 and reads everything after the header at depth
    // 16 as an unsearched body.
    for (int i = 0; i < 200; ++i) deep += "Content-Type: message/rfc822\r\n\r\n";
    deep += "\r\ndeep text\r\n";
    const Case cases[] = {
        {"boundary never closed",
         "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nopen", "open"},
        {"no header at all", "\r\njust a body\r\n", "just a body"},
        {"nested too deep", deep, ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const std::string text = MessageSearchText(c.message);
        EXPECT_NE(text.find(c.found), std::string::npos) << c.name << "\n" << text;
    }
}

// BODY and TEXT find text in every part of a message in a folder.
TEST(MessageSearchText, BodyAndTextKeysFindEveryPart) {
    testing::FixtureMessage m;
    m.UID = 5;
    m.Arrival = {2009, 1, 5, 12, 0};
    m.Header = kHeader;
    m.Body = kBody;
    testing::FixtureFolder folder{m};
    // Several phrases exist only after decoding: "attached text" is base64 in the message, and
    // "inner subj" is written there with an underscore.
    for (const char* criteria : {"BODY \"after the dot\"", "BODY cond", "TEXT \"attached text\"",
                                 "BODY \"inner subj\"", "CHARSET UTF-8 BODY \"latin été\""}) {
        TSearchCriteria c;
        std::string error;
        // ASSERT leaves the test at once, so a search never runs on criteria that failed to parse.
        ASSERT_TRUE(c.Parse(criteria, error)) << criteria << ": " << error;
        std::vector<std::uint32_t> result;
        ASSERT_TRUE(SearchFolder(folder.Store, c, true, result, error)) << error;
        // The message has UID 5 but the expected result is 1, its number in the folder.
        EXPECT_EQ(result, (std::vector<std::uint32_t>{1})) << criteria;
    }
}

}  // namespace
}  // namespace corvane

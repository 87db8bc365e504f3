/*
 * Checks the File document in both directions. One note is written, compared as a whole with the
 * expected text and read back, while a table of hand-written documents covers bodies without the
 * base64 mark and texts without an element. The read-back uses the note after its content type was
 * cleared, so it also covers a document that lacks that element.
 */
#include "groupware/convert/FileItems.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitTestZone.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

TEST(FileItems, WrittenAsTheFileDocument) {
    // In a POSIX zone string the sign counts westward, so "UTC-2" is two hours ahead of UTC and
    // noon is written as 10:00Z.
    const ScopedTZ tz("UTC-2");
    TvNote note;
    note.Classification = vcPrivate;
    note.Summary = "r\xC3\xA9sum\xC3\xA9 & co.pdf";
    note.Created = At(2024, 3, 1, 12);
    // The length is spelled out because the first byte is NUL, which would otherwise end the
    // string.
    note.Body = std::string("\x00\xFF\xC3\xA9", 4);
    note.Description = "d";
    note.Categories = "a,b";
    note.URL = "application/pdf";
    EXPECT_EQ(FileItemToXML(note),
              "<File>\r\n   <sensitivity>2</sensitivity>\r\n"
              "   <name>r\xC3\xA9sum\xC3\xA9 &amp; co.pdf</name>\r\n"
              "   <created>20240301T100000Z</created>\r\n   <modified/>\r\n"
              "   <size>4</size>\r\n   <description>d</description>\r\n"
              "   <categories>a,b</categories>\r\n   <contenttype>application/pdf</contenttype>\r\n"
              "   <body enc=\"base64\">" +
                  Base64Encode(note.Body) + "</body>\r\n</File>\r\n");
    note.URL.clear();
    EXPECT_EQ(FileItemToXML(note).find("contenttype"), std::string::npos);

    const std::unique_ptr<TvNote> back = XMLToFileItem(FileItemToXML(note));
    EXPECT_EQ(back->Classification, vcPrivate);
    EXPECT_EQ(back->Summary, note.Summary);
    // A TDateTime counts in days, so 1e-6 allows less than a tenth of a second of rounding.
    EXPECT_NEAR(back->Created, note.Created, 1e-6);
    EXPECT_EQ(back->LastModified, 0);
    EXPECT_EQ(back->Body, note.Body);
    EXPECT_EQ(back->Description, "d");
    EXPECT_EQ(back->Categories, "a,b");
}

TEST(FileItems, ReadFromDocuments) {
    struct Case {
        const char* what;
        std::string xml;
        std::string body;
        std::string name;
    };
    // AAE= decodes to the bytes 0 and 1.
    const Case cases[] = {
        {"text body", "<File><name>n</name><body>a &amp; b</body></File>", "a & b", "n"},
        {"text body taken down to single bytes", "<File><body>caf\xC3\xA9</body></File>", "caf\xE9",
         ""},
        {"base64 body", "<File><body enc=\"base64\">AAE=</body></File>", std::string("\0\1", 2),
         ""},
        {"no element", "just text", "", ""},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<TvNote> note = XMLToFileItem(c.xml);
        EXPECT_EQ(note->Body, c.body);
        EXPECT_EQ(note->Summary, c.name);
        EXPECT_EQ(note->Classification, vcPublic);
    }
}

}  // namespace
}  // namespace corvane

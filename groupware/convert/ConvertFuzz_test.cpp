// Hostile input for the XML, LDIF and compressed RTF readers of items:
// mutated copies of what the writers produce, and documents at the bounds.
// Every one must read without a fault (the sanitizers judge).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "groupware/convert/CalendarXML.h"
#include "groupware/convert/CompressedRTF.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/FileItems.h"
#include "groupware/convert/LDIFContacts.h"
#include "groupware/convert/VersitXML.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

// No result is looked at: each reader gets the same text, and a failure can only show as a crash,
// an uncaught exception or a sanitizer report.
void ReadEverywhere(const std::string& text) {
    for (bool eas : {true, false}) {
        XMLToVCard(text, eas);
        XMLToVNote(text, eas);
        XMLToVCalendar(text, eas);
    }
    TvTimeZone zone;
    DecodeTimeZoneBlob(text, zone);
    XMLToFileItem(text);
    ConvertVersitText(text, "");
    ConvertVersitText(text, "xml");
    ConvertVersitText(text, "eas=2");
    // GetXMLRootName takes its text by reference and may cut an opener from it, so it gets a copy
    // and the readers after it still see the text as it was.
    std::string copy = text;
    std::string root;
    GetXMLRootName(copy, root);
    TvCard card;
    LDIFToVCard(text, &card);
    DecompressRTF(text);
    // The parameter string readers and the merge of an incoming ActiveSync
    // update with the stored item, the text on either side.
    int32_t version = 0;
    // Data is consulted only for an empty parameter string, so the first call drives the root
    // detection, while the second uses the text as the parameter string itself.
    std::string data = text;
    GetConvertFormat("", version, &data);
    GetConvertFormat(text, version);
    GetConvertParam(text, kParamFilter);
    for (bool isEvent : {true, false}) {
        // Well formed and without a Body, so the merge gets past its first parse and does read the
        // hostile stored text. The second call swaps the sides.
        std::string incoming = "<ApplicationData><Subject>s</Subject></ApplicationData>";
        MergeStoredSyncItem(incoming, text, isEvent);
        std::string mutated = text;
        MergeStoredSyncItem(mutated, incoming, isEvent);
    }
}

TEST(ConvertFuzz, MutatedDocumentsReadWithoutFault) {
    TvCard card;
    card.FormattedName = "J";
    card.Note = "n";
    card.Phones.emplace_back().Number = "1";
    card.Emails.push_back({veINTERNET, "a@b", ""});
    card.Photo = {"p", "PNG"};
    TvNote note;
    note.Body = "b";
    // A recurring event with a deleted and a changed instance, and a task.
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    // Day numbers whose .5 is noon. The deleted instance (40007.5) and the changed one (40014.5)
    // lie 7 and 14 days after this start, at the same time of day.
    event.DTStart = 40000.5;
    event.Recurrence.RuleType = rtYearDaily;
    event.ExceptionDates = {40007.5};
    event.Attendees.push_back({"a@b", "A", vsNone, "", false, ""});
    event.Alarms.emplace_back().Trigger = 0.01;
    calendar.AddObject(vctEvent).RecurrenceID = 40014.5;
    TvCalendar task;
    task.AddObject(vctToDo).Due = 40001.5;
    // Starting from texts the writers produce lets the edits reach deeper than random bytes would.
    // The last entry is built by hand and passes its length, 16, because its zero bytes would
    // otherwise end the string.
    const std::vector<std::string> seeds = {
        VCalendarToXML(calendar, true, 0),
        VCalendarToXML(calendar, false, 0),
        VCalendarToXML(task, true, 0),
        VCardToXML(card, true, 0),
        VCardToXML(card, false, 0),
        VNoteToXML(note, true),
        FileItemToXML(note),
        ConvertVersitText(card.BuildText(true), "xml"),
        VCardToLDIF(card),
        "<note><CompressedRTF>" +
            Base64Encode(std::string("\x20\0\0\0\x10\0\0\0LZFu\0\0\0\0", 16)) +
            "</CompressedRTF></note>",
    };
    const char* tokens[] = {"<",  ">", "</",  "/>",    "&", "&#",        "<![CDATA[", "]]>",
                            "\"", "=", ":: ", "\r\n ", "$", "<a><b><c>", "&amp;",     "\xC3"};
    // A fixed seed gives the same edits on each run as long as the seed texts stay the same, so a
    // failure can be repeated.
    std::mt19937 random(5);
    for (const std::string& seed : seeds) {
        ReadEverywhere(seed);
        for (int round = 0; round < 200; ++round) {
            std::string text = seed;
            // One to six edits. The loop stops once the text is empty, since the modulo by its
            // size would then divide by zero.
            for (int e = 0, n = 1 + static_cast<int>(random() % 6); e < n && !text.empty(); ++e) {
                const size_t at = random() % text.size();
                switch (random() % 4) {
                    case 0:
                        text[at] = static_cast<char>(random());
                        break;
                    case 1:
                        text.insert(at, tokens[random() % std::size(tokens)]);
                        break;
                    case 2:
                        // The count may run past the end: erase stops there, and it throws only
                        // for a start beyond the size, which the modulo rules out.
                        text.erase(at, random() % 12);
                        break;
                    default:
                        text.insert(at, text.substr(at, random() % 40));
                        break;
                }
            }
            ReadEverywhere(text);
        }
    }
}

TEST(ConvertFuzz, DocumentsAtTheBounds) {
    std::string deep;
    // Opened and never closed, to press readers that go one call deeper for each level of nesting.
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    deep += "x";
    ReadEverywhere(deep);
    EXPECT_EQ(ConvertVersitText("<a><b><c><d>x</d></c></b></a>", ""),
              "BEGIN:a\r\nBEGIN:b\r\nBEGIN:c\r\nd:x\r\nEND:c\r\nEND:b\r\nEND:a\r\n");

    std::string huge = "<note><Body>";
    // The body alone fills the limit, so the 26 characters of the tags put the document over it,
    // and the readers answer with an empty text.
    huge.append(kMaxItemXMLSize, 'x');
    huge += "</Body></note>";
    EXPECT_EQ(XMLToVNote(huge, false), "");
    EXPECT_EQ(XMLToVCard(huge, true), "");
    std::string root;
    GetXMLRootName(huge, root);
    EXPECT_EQ(root, "");
}

}  // namespace
}  // namespace corvane

// Hostile texts for the note, card and calendar readers: mutated copies of
// what the objects write, and texts built to reach their bounds. Every one
// must read, write and read again without a fault (the sanitizers judge).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitTestZone.h"
#include "groupware/versit/VersitUnit.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

// Reads Text with each object class, writes it and reads the result again.
void ReadWriteRead(const std::string& text) {
    {
        // Parse's answer is left unchecked, because a damaged text may be refused. Whatever the
        // card holds afterwards must still be writable, and the written text must be readable in
        // turn.
        TvCard card;
        card.Parse(text, false, false);
        TvCard again;
        again.Parse(card.BuildText(true), false, false);
    }
    {
        TvNote note;
        note.Parse(text, false, false);
        TvNote again;
        again.Parse(note.BuildText(true), false, false);
    }
    // Each text passes through the calendar once per format, with new objects each time so that
    // nothing carries over from the first pass to the second.
    for (TVersitFormat format : {vf8bit, vf7bit}) {
        TvCalendar calendar;
        calendar.Format = format;
        calendar.Parse(text, false, false);
        // All objects are switched to zone times before writing, whatever form their dates had in
        // the text. This makes the writer look for a zone even where the text defined none or a
        // damaged one.
        for (auto& object : calendar.Objects) object->TimeFormat = tfTZ;
        TvCalendar again;
        again.Parse(calendar.BuildText(true), false, false);
    }
}

// Returns five texts: one card and one calendar, each written in the default format and again as
// 7-bit, and a note typed by hand. The fuzz test changes copies of these, so a property missing
// here is reached only by way of its tokens.
std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    TvCard card;
    card.FormattedName = "J\xC3\xBCrgen";
    card.Name = {"M", "J", "K", "Dr", "Jr"};
    // The note holds a line break, a semicolon, a comma and a backslash, the characters that need
    // escaping in a versit text value.
    card.Note = "a\r\nb;c,d\\e";
    card.Photo = {"\x01\x02\x03", "PNG"};
    card.Organization.Organization = "ACME";
    TvCardAddress& adr = card.Addresses.emplace_back();
    adr.Street = "S";
    adr.Label = "L";
    card.Emails.push_back({veINTERNET, "a@b", ""});
    seeds.push_back(card.BuildText(true));
    card.Format = vf7bit;
    // The card is written a second time from the same object, so its version is emptied and the
    // 7-bit text does not take over one set before.
    card.Version.clear();
    seeds.push_back(card.BuildText(true));

    TvCalendar calendar;
    TvTimeZone& zone = calendar.TimeZones.emplace_back();
    zone.ZoneID = "Z";
    zone.Standard.Present = true;
    zone.Daylight.Present = true;
    zone.Daylight.Rule.RuleType = rtYearDaily;
    zone.Daylight.Rule.Month = 3;
    // Bit 0 of a day mask is Sunday, so 1 means SU, 2 MO, 4 TU and so on up to 64 for SA.
    zone.Daylight.Rule.DayMask = 1;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.TimeFormat = tfTZ;
    event.DTStart = At(2024, 1, 1, 10);
    // The second Tuesday of each month: mask 4 is Tuesday and position 2 the second one. The
    // exception below, 13 February 2024, is such a day.
    event.Recurrence.RuleType = rtMonthDaily;
    event.Recurrence.MonthlyInterval = 1;
    event.Recurrence.DayMask = 4;
    event.Recurrence.Position = 2;
    event.ExceptionDates = {At(2024, 2, 13, 10)};
    event.Alarms.push_back({aaEmail, 0.01, 0, "d", "t@x"});
    event.Attendees.push_back({"a@b", "A", vsACCEPTED, "CHAIR", true, ""});
    event.Attachments.push_back({vtBinary, "f", "data", "x/y"});
    event.FreeBusy.push_back({At(2024, 1, 1), At(2024, 1, 2), true, false});
    TvCalendarObject& todo = calendar.AddObject(vctToDo);
    // A negative date stands for a whole day without a time, so this is due on 3 January and not
    // at midnight.
    todo.Due = -At(2024, 1, 3);
    todo.Alarms.push_back({aaAudio, 0.5, 0, "", "s.wav"});
    calendar.ExtraProperties.push_back({"X-WR-CALNAME", "n", "", ""});
    seeds.push_back(calendar.BuildText(true));
    calendar.Format = vf7bit;
    calendar.Version.clear();
    seeds.push_back(calendar.BuildText(true));
    // The body has a soft line break in the middle, a Latin-1 byte (E9) and another soft break
    // right before an empty line. The summary has a quoted parameter with a semicolon and a colon
    // inside, which must not end the parameter or the name.
    seeds.push_back(
        "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY;ENCODING=QUOTED-PRINTABLE;CHARSET=latin1:"
        "a=\r\nb=E9=\r\n\r\nSUMMARY;X-A=\"q;:\":s\r\nEND:VNOTE\r\n");
    return seeds;
}

// Reads the five seeds as they are and then 250 changed copies of each, 1250 in all, with up to
// eight edits per copy. There are no expectations on values: the test passes when nothing crashes
// or trips a sanitizer.
TEST(VersitObjectFuzz, MutatedTextsReadAndWriteWithoutFault) {
    const ScopedTZ tz("Europe/Berlin");
    const char* tokens[] = {"BEGIN:",
                            "END:",
                            "BEGIN:VEVENT\r\n",
                            "END:VALARM\r\n",
                            "\r\n ",
                            "\r\n",
                            ";",
                            ":",
                            "=",
                            "\"",
                            "\\",
                            ",",
                            "X-",
                            "TZID=",
                            "ENCODING=B",
                            "ENCODING=QUOTED-PRINTABLE",
                            "=\r\n",
                            "=C3",
                            "\xC3",
                            "VERSION:1.0\r\n",
                            "RRULE:MP1 ",
                            "YD",
                            "FREQ=YEARLY;",
                            "BYDAY=-9999999999MO",
                            "DURATION:P",
                            "T",
                            "Z",
                            "99999999T999999"};
    // The fixed seed gives the same numbers on every run, so a failing text can be produced again.
    // Adding a token, a seed or a call of random() changes the texts that follow.
    std::mt19937 random(20240101);
    for (const std::string& seed : Seeds()) {
        ReadWriteRead(seed);
        for (int round = 0; round < 250; ++round) {
            std::string text = seed;
            const int edits = 1 + static_cast<int>(random() % 8);
            // An edit may leave the text empty, and the loop must stop then, since the remainder
            // by a size of zero below is undefined.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = random() % text.size();
                switch (random() % 5) {
                    case 0:
                        text[at] = static_cast<char>(random() % 256);
                        break;
                    case 1:
                        text.insert(at, tokens[random() % std::size(tokens)]);
                        break;
                    case 2:
                        // Removes 0 to 15 bytes; erase stops at the end of the text by itself when
                        // fewer are left.
                        text.erase(at, random() % 16);
                        break;
                    case 3:
                        // substr makes a copy first, so the text can be inserted into itself. The
                        // result repeats up to 63 bytes next to each other.
                        text.insert(at, text.substr(at, random() % 64));
                        break;
                    default:
                        // Cuts the text off here, which leaves components, parameters or encoded
                        // values without their end.
                        text.resize(at);
                        break;
                }
            }
            ReadWriteRead(text);
        }
    }
}

TEST(VersitObjectFuzz, TextsAtTheBoundsStayBounded) {
    const ScopedTZ tz("UTC");
    std::string deep = "BEGIN:VCALENDAR\r\n";
    // The events are opened but not closed, so each lies inside the one before, 100,000 levels
    // deep. The reader has to give up in good order and report it in Truncated.
    for (int i = 0; i < 100000; ++i) deep += "BEGIN:VEVENT\r\n";
    ReadWriteRead(deep);
    {
        TvCalendar calendar;
        calendar.Parse(deep, false, false);
        EXPECT_TRUE(calendar.Truncated);
    }

    std::string folded = "BEGIN:VCARD\r\nNOTE:x";
    // The blank after each line break only marks the fold, so each round adds one character to the
    // note: 1 + 200,000 = 200,001.
    for (int i = 0; i < 200000; ++i) folded += "\r\n y";
    folded += "\r\nEND:VCARD\r\n";
    {
        TvCard card;
        ASSERT_TRUE(card.Parse(folded, false, false));
        EXPECT_EQ(card.Note.size(), 200001u);
    }

    // Many kept parameters, each on its own value: the lists stop at their
    // bound and each kept parameter still finds its property.
    std::string many = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // Each address brings one type word and one X-N parameter, and 3000 of them go past both
    // bounds.
    for (int i = 0; i < 3000; ++i)
        many += "EMAIL;INTERNET;X-N=" + std::to_string(i) + ":m" + std::to_string(i) + "@x\r\n";
    for (int i = 0; i < 3000; ++i) many += "X-P" + std::to_string(i) + ":v\r\n";
    many += "END:VCARD\r\n";
    TvCard card;
    ASSERT_TRUE(card.Parse(many, false, false));
    // Kept type words have a bound of their own beside the parameters.
    EXPECT_EQ(card.ExtraParameters.size(), 2 * kMaxVersitExtras);
    EXPECT_EQ(card.ExtraProperties.size(), kMaxVersitExtras);
    const std::string written = card.BuildText(true);
    // The bound is 1000, so the parameters of addresses 0 to 999 are kept. Address 1000 is still
    // written with its type, but without X-N.
    EXPECT_NE(written.find("EMAIL;TYPE=INTERNET;X-N=999:m999@x\r\n"), std::string::npos);
    EXPECT_NE(written.find("EMAIL;TYPE=INTERNET:m1000@x\r\n"), std::string::npos);

    // Many zones and many components that name them.
    std::string zones = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; i < 2000; ++i)
        zones += "BEGIN:VTIMEZONE\r\nTZID:Z" + std::to_string(i) +
                 "\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    // Even events name zone Z7, odd ones a zone that is not defined. The first gets index 7, the
    // others the last zone, 1999.
    for (int i = 0; i < 2000; ++i)
        zones += "BEGIN:VEVENT\r\nDTSTART;TZID=" + std::string(i % 2 ? "none" : "Z7") +
                 ":20240101T100000\r\nEND:VEVENT\r\n";
    zones += "END:VCALENDAR\r\n";
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(zones, false, false));
    ASSERT_EQ(calendar.Objects.size(), 2000u);
    EXPECT_EQ(calendar.Objects[0]->TimeZoneIndex, 7);
    EXPECT_EQ(calendar.Objects[1]->TimeZoneIndex, 1999);
    // 10:00 in a zone one hour ahead is 09:00 in the server's time, which is UTC in this test.
    EXPECT_NEAR(calendar.Objects[0]->DTStart, At(2024, 1, 1, 9), 1e-6);
}

}  // namespace
}  // namespace corvane

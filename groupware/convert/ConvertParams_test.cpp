// The shared rules of the item conversions: which format a parameter
// string selects, its tokens and their window, the code tables (with the
// process's current letters), the date encodings, export identity and
// version selection, and the completion of ActiveSync updates.
#include "groupware/convert/ConvertParams.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/database/GWConstants.h"
#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitUnit.h"
#include "platform/text/DateUtils.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

TEST(ConvertFormatTest, TheFirstFieldSelectsTheFormatAndItsNumber) {
    struct Case {
        const char* Params;
        VersitConvertType Format;
        int32_t Version;
    };
    // "eas=12.1" and "eas=x" keep the format but lose the number, while an unknown name such as
    // "text/x-vcalendar=3" still reports its own. "xml2" shows that the plain names must match as
    // a whole; only "s4j" is looked for inside the word.
    const Case cases[] = {
        {"EAS=12;VERSION=2.1", vctEAS, 12},
        {"eas=12.1", vctEAS, 0},
        {"eas=x", vctEAS, 0},
        {" Eas = 4 ;FILTER=X", vctEAS, 4},
        {"xml", vctXML, 0},
        {"LDIF", vctLDIF, 0},
        {"text/plain;VERSION=1.0", vctTextPlain, 0},
        {"sif=2", vctSIF, 2},
        {"x-s4j-note", vctSIF, 0},
        {"text/X-S4J-SIFC", vctSIF, 0},
        {"application/vnd.omads-file+xml", vctSIF, 0},
        {"application/*", vctSIF, 0},
        {"application/vcard", vctVersit, 0},
        {"text/x-vcalendar=3", vctVersit, 3},
        {";SETUID", vctVersit, 0},
        {"", vctVersit, 0},
        // The first field ends at the first ';' even inside the window.
        {"xml2;eas", vctVersit, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no case expects, so the test would notice if the function left the
        // version unset.
        int32_t version = -1;
        EXPECT_EQ(GetConvertFormat(c.Params, version), c.Format) << c.Params;
        EXPECT_EQ(version, c.Version) << c.Params;
    }
}

TEST(ConvertFormatTest, OnlyAnEmptyParameterStringLetsTheDataDecide) {
    struct Case {
        const char* Params;
        const char* Data;
        VersitConvertType Format;
    };
    // The second case needs both the CDATA opener dropped and the prefix ignored. "<not xml" has
    // no readable root and counts as versit. In the last two the parameter string is not empty, so
    // the data that points elsewhere is not asked.
    const Case cases[] = {
        {"", "<ApplicationData><Body>x</Body></ApplicationData>", vctEAS},
        {"", "<![CDATA[<AirSync:ApplicationData/>", vctEAS},
        {"", "<contact><FileAs>A</FileAs></contact>", vctSIF},
        {"", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n", vctVersit},
        {"", "<not xml", vctVersit},
        {";SETUID", "<ApplicationData><Body>x</Body></ApplicationData>", vctVersit},
        {"eas", "<contact/>", vctEAS},
    };
    for (const Case& c : cases) {
        // A copy that can be written to, because the root lookup may remove an opener from it.
        std::string data = c.Data;
        int32_t version = 0;
        EXPECT_EQ(GetConvertFormat(c.Params, version, &data), c.Format) << c.Data;
    }
}

TEST(ConvertParamTest, TokensAreFoundWithoutCaseInsideTheWindow) {
    EXPECT_EQ(GetConvertParam("vcard;filter=abc", kParamFilter), "abc");
    EXPECT_EQ(GetConvertParam("vcard;FILTER=+FN,N;SETUID", kParamFilter), "+FN,N");
    // An empty value and a missing token both give '', so only HasConvertParam can tell them
    // apart.
    EXPECT_EQ(GetConvertParam("vcard;FILTER=", kParamFilter), "");
    EXPECT_EQ(GetConvertParam("vcard;VERSION=2.1", kParamFilter), "");
    // Positions count from 1, which leaves 0 free to mean absent.
    EXPECT_EQ(FindConvertParam("a;verify", kParamVerify), 2);
    EXPECT_EQ(FindConvertParam("", kParamVerify), 0);
    EXPECT_TRUE(HasVerifyParam("eas;Verify"));
    // A token cut short does not count: the whole of ";VERIFY" has to be there.
    EXPECT_FALSE(HasVerifyParam("eas;VERIF"));
    // Tokens the conversions do not know are passed over.
    EXPECT_TRUE(HasConvertParam(";BOGUS=1;UNKNOWN;SETUID", kParamSetUID));
    EXPECT_EQ(GetConvertParam(";X=;NOTIF=7;Y", kParamNotif), "7");

    // Only the first 255 characters count: a token after them is absent, a
    // value reaching past them is cut.
    const std::string pad = ";PARAMS=" + std::string(250, 'p');
    // The padding is 8 + 250 = 258 characters long, so the token after it begins outside the
    // window. Put in front, as in the next line, it is found.
    EXPECT_FALSE(HasConvertParam(pad + ";SETUID", kParamSetUID));
    EXPECT_TRUE(HasConvertParam(";SETUID" + pad, kParamSetUID));
    // Of the 250 characters of the value, the window keeps 255 - 8 = 247.
    EXPECT_EQ(GetConvertParam(pad, kParamParams).size(), 255u - 8u);
    // 248 + 7 = 255: the token ends on the last character that counts and starts at position 249.
    // One more character in front pushes its last letter out, and a partly visible token is
    // absent.
    const std::string edge = std::string(248, 'x') + ";SETUID";
    ASSERT_EQ(edge.size(), 255u);
    EXPECT_EQ(FindConvertParam(edge, kParamSetUID), 249);
    EXPECT_FALSE(HasConvertParam("x" + edge, kParamSetUID)) << "its last letter is the 256th";
}

TEST(ConvertParamTest, AVersionBelowTheCurrentOneSelectsTheOlderForm) {
    struct Case {
        const char* Params;
        const char* Version;
        TVersitFormat Format;
    };
    // The card's current version is 3.0. Only 2.1 lies below it and changes the form; an equal or
    // higher version is taken over without touching the format, and no version at all leaves both
    // alone.
    const Case cases[] = {
        {"vcard;VERSION=2.1", "2.1", vf7bit},
        {"vcard;VERSION=3.0", "3.0", vf8bit},
        {"vcard;VERSION=4.0;FILTER=PHOTO", "4.0", vf8bit},
        {"vcard", "", vf8bit},
    };
    for (const Case& c : cases) {
        TvCard card;
        card.FormattedName = "Ann";
        ApplyExportParams(c.Params, card);
        EXPECT_EQ(card.Version, c.Version) << c.Params;
        EXPECT_EQ(card.Format, c.Format) << c.Params;
        const std::string text = card.BuildText(true);
        // With no version asked for, Version stays empty and the text must carry the card's own
        // 3.0.
        EXPECT_NE(text.find(std::string("VERSION:") + (*c.Version ? c.Version : "3.0")),
                  std::string::npos)
            << text;
    }
    TvNote note;
    // The same rule on another object: 1.0 lies below the note's current version.
    ApplyExportParams("vnote;VERSION=1.0;FILTER=BODY", note);
    EXPECT_EQ(note.Format, vf7bit);
    EXPECT_EQ(note.PropertyFilter, "BODY");
    // One property that the filter names and one that it does not, so the text shows that BODY is
    // held back and the rest still written.
    note.Body = "hidden";
    note.Summary = "shown";
    const std::string text = note.BuildText(true);
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("SUMMARY:shown"), std::string::npos) << text;
}

TEST(ConvertIdentityTest, AStoredUIDMovesTheRowIDIntoXServerUID) {
    struct Case {
        const char* Stored;
        const char* UID;
        const char* ServerUID;  // nullptr: none written
    };
    // With a stored UID the row id 42 moves to X-SERVER-UID; without one it is the UID itself and
    // the extra property must not appear.
    const Case cases[] = {{"abc", "abc", "42"}, {"", "42", nullptr}};
    for (const Case& c : cases) {
        TvCard card;
        card.FormattedName = "Ann";
        SetExportIdentity(card.UID, "42", c.Stored, card.ExtraProperties);
        EXPECT_EQ(card.UID, c.UID);
        const std::string text = card.BuildText(true);
        // The line break in front matters: "UID:42" is also the end of "X-SERVER-UID:42", and a
        // bare search would accept that line.
        EXPECT_NE(text.find(std::string("\r\nUID:") + c.UID + "\r\n"), std::string::npos) << text;
        if (c.ServerUID)
            EXPECT_NE(text.find(std::string("\r\nX-SERVER-UID:") + c.ServerUID + "\r\n"),
                      std::string::npos)
                << text;
        else
            EXPECT_EQ(text.find("X-SERVER-UID"), std::string::npos) << text;
    }
    // A second export of an object that still holds one replaces it.
    TVersitAttributeList x;
    std::string uid = "7";
    SetServerUID(uid, "u1", x);
    // The call before has put "u1" here, so the row id is set anew, as an export would do.
    uid = "8";
    SetServerUID(uid, "u2", x);
    // One entry holding "8" shows that the "7" was replaced and no second entry appended.
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].Value, "8");
    EXPECT_EQ(uid, "u2");
}

TEST(ConvertIdentityTest, TheSixMappedXPropertiesAreExact) {
    for (const char* name :
         {"X-SERVER-UID", "X-OUTLOOK-TYPE", "X-OUTLOOK-COMPANIES", "X-OUTLOOK-BUSY-STATUS",
          "X-OUTLOOK-APPOINTMENT-COLOR", "X-WAB-GENDER"})
        EXPECT_TRUE(IsMappedXProperty(name)) << name;
    // Wrong case, a longer name, a mere beginning, the empty name and an unrelated one: none may
    // pass, as the comparison is exact.
    for (const char* name : {"x-server-uid", "X-SERVER-UID2", "X-OUTLOOK", "", "X-FOO"})
        EXPECT_FALSE(IsMappedXProperty(name)) << name;
}

TEST(ConvertCodesTest, DefaultLettersReadAndWriteBack) {
    // The letters belong to the whole process, so a test that depends on the defaults restores
    // them first.
    ResetCalendarConstants();
    // In the order of the TVersitStatus ordinals: index 0 is the letter of vsNone, index 2, "C",
    // that of vsCONFIRMED.
    const char* letters = "NTCQBMIFLADE";
    for (int i = 0; i <= vsDELEGATED; ++i) {
        const auto status = static_cast<TVersitStatus>(i);
        EXPECT_EQ(StatusToCode(status), std::string(1, letters[i])) << i;
        // "N" comes back as vsNone through the fallback, since the reader does not compare with
        // the code at ordinal 0.
        EXPECT_EQ(StatusFromCode(std::string(1, letters[i])), status) << i;
    }
    EXPECT_EQ(StatusFromCode("Z"), vsNone);
    EXPECT_EQ(StatusFromCode(""), vsNone);
    // 40 lies beyond the table and must give '' instead of reading past its end.
    EXPECT_EQ(StatusToCode(static_cast<TVersitStatus>(40)), "");

    EXPECT_EQ(ShareTypeToClass("U"), vcPublic);
    EXPECT_EQ(ShareTypeToClass("P"), vcPrivate);
    EXPECT_EQ(ShareTypeToClass("C"), vcConfidential);
    // "S" is neither the private nor the confidential letter, so it falls back to public.
    EXPECT_EQ(ShareTypeToClass("S"), vcPublic);
    EXPECT_EQ(ClassToShareType(vcPrivate), "P");
    EXPECT_EQ(ClassToShareType(vcPublic), "U");
    EXPECT_EQ(ClassToShareType(static_cast<TVersitClass>(9)), "");

    EXPECT_EQ(TimeFormatFromCode("F"), tfFloating);
    EXPECT_EQ(TimeFormatFromCode("Z"), tfTZ);
    // "L" and "?" take the same path: the reader tests only the floating and the zone letter and
    // treats the rest as UTC.
    EXPECT_EQ(TimeFormatFromCode("L"), tfUTC);
    EXPECT_EQ(TimeFormatFromCode("?"), tfUTC);
    EXPECT_EQ(TimeFormatToCode(tfFloating), "F");
    EXPECT_EQ(TimeFormatToCode(tfTZ), "Z");
    EXPECT_EQ(TimeFormatToCode(tfUTC), "L");
}

TEST(ConvertCodesTest, TheCurrentLettersDecideNotTheDefaults) {
    testing::TempDir dir;
    // Sets just four codes, which leaves the others unset for the checks below.
    testing::WriteRaw(dir.File("main.xml"), R"(<calendar>
  <EVENTSTATUSNONE>0</EVENTSTATUSNONE>
  <EVENTSTATUSTENTATIVE>Y</EVENTSTATUSTENTATIVE>
  <EVENTPRIVATE>V</EVENTPRIVATE>
  <EVENTTIMEFORMATTZ>T</EVENTTIMEFORMATTZ>
</calendar>)");
    // The test never writes none.xml, so the codes can come from main.xml alone.
    LoadCalendarConstants(dir.File("main.xml"), dir.File("none.xml"));
    EXPECT_EQ(StatusFromCode("Y"), vsTENTATIVE);
    EXPECT_EQ(StatusFromCode("T"), vsNone) << "the default letter no longer counts";
    EXPECT_EQ(StatusToCode(vsNone), "0");
    // Codes the file leaves out are empty and match nothing, not even ''.
    EXPECT_EQ(StatusFromCode(""), vsNone);
    // A code without a letter writes '', not the default "C".
    EXPECT_EQ(StatusToCode(vsCONFIRMED), "");
    EXPECT_EQ(ShareTypeToClass("V"), vcPrivate);
    // "P" was the default for private; with "V" in force it is an unknown letter and reads as
    // public.
    EXPECT_EQ(ShareTypeToClass("P"), vcPublic);
    EXPECT_EQ(ShareTypeToClass(""), vcPublic);
    EXPECT_EQ(TimeFormatFromCode("T"), tfTZ);
    EXPECT_EQ(TimeFormatFromCode("Z"), tfUTC);
    // Puts the defaults back for the tests that run after this one. The checks above are EXPECTs,
    // which carry on after a failure, so this line is still reached.
    ResetCalendarConstants();
}

TEST(ConvertDatesTest, DayAndMinutesColumnsAndBack) {
    const int32_t day = DateToJulianDay(EncodeDate(2010, 1, 1));
    const TDateTime date = EncodeDate(2010, 1, 1);
    // A negative minute count turns the date into its negative, the all-day form; the first case
    // of the table below goes the opposite way.
    EXPECT_DOUBLE_EQ(JulianToDateTime(day, -1), -date);
    EXPECT_DOUBLE_EQ(JulianToDateTime(day, 90), date + 90.0 / 1440);
    // Day 0 means no date, so the 90 minutes beside it do not count.
    EXPECT_DOUBLE_EQ(JulianToDateTime(0, 90), 0.0);

    struct Case {
        TDateTime Value;
        int32_t Day;
        int32_t Minutes;
    };
    // 23:59:59 is 86399 seconds, and 86399 / 60 gives 1439 with the seconds cut off. A plain date
    // has minute 0, the negated one -1, and that difference is all that separates midnight from
    // all-day.
    const Case cases[] = {
        {-date, day, -1},
        {date + 90.0 / 1440, day, 90},
        {date + 10.0 / 24, day, 600},                              // 0.41666... is 10:00, not 09:59
        {date + (23 * 3600 + 59 * 60 + 59) / 86400.0, day, 1439},  // seconds dropped
        {date, day, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        // -5 is neither an expected day nor the -1 marker, so an output left unwritten would fail
        // the check.
        int32_t d = -5, m = -5;
        DateTimeToJulian(c.Value, d, m);
        EXPECT_EQ(d, c.Day) << c.Value;
        EXPECT_EQ(m, c.Minutes) << c.Value;
    }

    EXPECT_DOUBLE_EQ(StoredTimeToDateTime(0), 0.0);
    EXPECT_EQ(DateTimeToStoredTime(0), 0);
    EXPECT_EQ(DateTimeToStoredTime(StoredTimeToDateTime(1700000000)), 1700000000);
    // 86400 seconds are exactly one day after the start of Unix time, with no shift for a time
    // zone.
    EXPECT_DOUBLE_EQ(StoredTimeToDateTime(86400), EncodeDate(1970, 1, 2));
}

TEST(ConvertSyncTest, AnUpdateWithoutBodyOrPictureTakesTheStoredOnes) {
    // The names carry prefixes while most incoming items use none, so the merge works only if
    // lookups ignore the prefix. The escaped "&" is there for the check of the text further down.
    const std::string stored =
        "<ApplicationData><Contacts:FileAs>Old</Contacts:FileAs>"
        "<AirSyncBase:Body><AirSyncBase:Type>1</AirSyncBase:Type>"
        "<AirSyncBase:Data>kept &amp; body</AirSyncBase:Data></AirSyncBase:Body>"
        "<Contacts:Picture>AAEC</Contacts:Picture></ApplicationData>";
    struct Case {
        const char* Incoming;
        bool IsEvent;
        bool Changed;
        int Bodies, Pictures;  // after the merge
    };
    // In the third case CompressedRTF stands for the body, so nothing is added and no Body is
    // counted. Events never take the picture, hence 0 in their rows. The Sync case has its item
    // two levels down and must still be found.
    const Case cases[] = {
        {"<ApplicationData><Contacts:FileAs>New</Contacts:FileAs></ApplicationData>", false, true,
         1, 1},
        {"<ApplicationData><Body>mine</Body></ApplicationData>", false, true, 1, 1},
        {"<ApplicationData><Picture>x</Picture><CompressedRTF>r</CompressedRTF>"
         "</ApplicationData>",
         false, false, 0, 1},
        {"<ApplicationData><Cal:Subject>s</Cal:Subject></ApplicationData>", true, true, 1, 0},
        {"<ApplicationData><Body>b</Body></ApplicationData>", true, false, 1, 0},
        {"<Sync><Add><ApplicationData><Subject>s</Subject></ApplicationData></Add></Sync>", true,
         true, 1, 0},
        {"<NoItem/>", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::string data = c.Incoming;
        EXPECT_EQ(MergeStoredSyncItem(data, stored, c.IsEvent), c.Changed) << c.Incoming;
        if (!c.Changed) {
            // The exact text must survive, not just an equivalent one: nothing is serialised again
            // when nothing was added.
            EXPECT_EQ(data, c.Incoming);
            continue;
        }
        TXMLObject document;
        ASSERT_TRUE(ParseItemXML(data, document)) << data;
        TXMLObject* node = nullptr;
        const std::string path =
            std::string(data.starts_with("<Sync") ? "Sync/Add/" : "") + "ApplicationData";
        document.GetPathValue(path, xetBoth, node);
        // An ASSERT, because the loop below follows this pointer.
        ASSERT_NE(node, nullptr) << data;
        int bodies = 0, pictures = 0;
        for (const auto& child : node->Children) {
            const std::string_view name = child->Name;
            // Compares the end of the name, since an element taken from the stored item keeps its
            // prefix. CompressedRTF does not end in "Body" and is not counted.
            if (name.ends_with("Body")) ++bodies;
            if (name.ends_with("Picture")) ++pictures;
        }
        EXPECT_EQ(bodies, c.Bodies) << data;
        EXPECT_EQ(pictures, c.Pictures) << data;
        // The item with "mine" keeps its own body; the others reaching this point took the stored
        // one. Reading "kept & body" shows that the "&" was escaped once on output, neither lost
        // nor doubled.
        if (std::string(c.Incoming).find("mine") == std::string::npos && c.Bodies) {
            EXPECT_EQ(node->GetPathValue("Body/Data"), "kept & body") << data;
        }
    }
    // A stored item that cannot be read changes nothing.
    std::string data = "<ApplicationData/>";
    // The incoming item lacks both elements, so only the stored side can stop the merge: '' does
    // not parse, and "<Other/>" parses but holds no ApplicationData.
    EXPECT_FALSE(MergeStoredSyncItem(data, "", false));
    EXPECT_FALSE(MergeStoredSyncItem(data, "<Other/>", false));
    EXPECT_EQ(data, "<ApplicationData/>");
    // Without an item id (or with only what follows ';') nothing is asked.
    for (const char* id : {"", ";12", " ;"}) {
        std::string incoming = "<ApplicationData/>";
        // This item has no body and would call for the stored one, so it is the empty id that ends
        // the call before any export. " ;" is empty only after trimming.
        CompleteSyncItem("s", id, "eas", false, incoming);
        EXPECT_EQ(incoming, "<ApplicationData/>") << id;
    }
}

}  // namespace
}  // namespace corvane

#include "smtp/sms/SMSClassUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/mime/RFC822Date.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::RunPython;

std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> out;
    SplitToArray(line, '\t', out, false);
    // A trailing empty column is dropped by the splitter.
    while (out.size() < 12) out.emplace_back();
    return out;
}

std::string Hex(std::string_view bytes) {
    return BytesToHex(bytes, true);
}

// The local date-time of a service-centre stamp: its wall time less its
// zone is UTC, UTC less the bias is local.
TDateTime ExpectedLocal(int y, int mo, int d, int h, int mi, int s, int zoneMinutes) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0) - zoneMinutes / 1440.0 -
           GetTimeZoneBiasDays(0);
}

// ---------------------------------------------------------------------------
// Addresses, packing and the alphabet

TEST(SMSAddress, EncodesNumbersInSemiOctets) {
    struct Case {
        const char* number;
        const char* digits;
        int toa;
        int count;
    };
    const Case cases[] = {
        {"+491701234567", "947110325476", 145, 12},
        {"00491701234567", "947110325476", 145, 12},  // "00" reads as '+'
        {"01701234567", "1007214365F7", 129, 11},     // odd count: 'F' before the last digit
        {"00", "00", 129, 2},                         // too short for the "00" rule
        {"", "", 129, 0},
    };
    for (const Case& c : cases) {
        std::string digits;
        std::int32_t toa = 0, count = 0;
        TGSMSMSClass::EncodeAddress(c.number, digits, toa, count);
        EXPECT_EQ(digits, c.digits) << c.number;
        EXPECT_EQ(toa, c.toa) << c.number;
        EXPECT_EQ(count, c.count) << c.number;
    }
}

TEST(SMSAddress, DecodesNumbersAndAlphanumericSenders) {
    struct Case {
        const char* digits;
        int n;
        int toa;
        const char* number;
    };
    const Case cases[] = {
        {"947110325476", 12, 0x91, "+491701234567"},
        {"1007214365F7", 11, 0x81, "01701234567"},
        {"1007214365F7", 11, 0xA1, "01701234567"},  // national: no '+'
        // "TeleKom" in 7-bit: 13 useful semi-octets, 7 octets; the spare
        // bits of the last octet are no character.
        {"D432BBBC7CB701", 13, 0xD0, "TeleKom"},
        {"", 0, 0x91, "+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TGSMSMSClass::DecodeAddress(c.digits, c.n, c.toa), c.number) << c.digits;
}

TEST(SMSSeptets, PackAndUnpack) {
    struct Case {
        const char* text;
        const char* packedHex;
    };
    const Case cases[] = {
        {"hello", "E8329BFD06"},
        {"hellohello", "E8329BFD4697D9EC37"},
        {"12345678", "31D98C56B3DD70"},  // eight septets fill seven octets exactly
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string packed = TGSMSMSClass::Pack7Bit(c.text);
        EXPECT_EQ(Hex(packed), c.packedHex) << c.text;
        EXPECT_EQ(TGSMSMSClass::Unpack7Bit(packed, std::string(c.text).size()), c.text);
    }
    // Seven octets give eight characters, the last one made of the top bits.
    EXPECT_EQ(TGSMSMSClass::Unpack7Bit(HexToBytes("31D98C56B3DD70", 2), 100), "12345678");
    EXPECT_EQ(TGSMSMSClass::Unpack7Bit(HexToBytes("31D98C56B3DD70", 2), 3), "123");
    // Only the low seven bits of a character are packed.
    EXPECT_EQ(TGSMSMSClass::Pack7Bit("\xE8"), TGSMSMSClass::Pack7Bit("h"));
}

TEST(SMSAlphabet, GSMToTextMapsDefaultAndExtensionTables) {
    struct Case {
        std::string septets;
        std::string text;
    };
    const Case cases[] = {
        {"Hello", "Hello"},
        {std::string("\x00\x01\x02\x11", 4), "@\xC2\xA3$_"},
        {"\x10\x12\x1E\x5B\x7E\x7F", "\xCE\x94\xCE\xA6\xC3\x9F\xC3\x84\xC3\xBC\xC3\xA0"},
        {"\x1B\x65\x1B\x3C\x1B\x3E\x1B\x28\x1B\x29\x1B\x2F\x1B\x14\x1B\x3D\x1B\x40\x1B\x0A",
         "\xE2\x82\xAC[]{}\\^~|\x0C"},
        // An escape before a code without extension character stays an
        // escape and the code is dropped; a final escape stays.
        {"a\x1B\x41z", "a\x1Bz"},
        {"a\x1B", "a\x1B"},
    };
    for (const Case& c : cases) EXPECT_EQ(TGSMSMSClass::GSMToText(c.septets), c.text) << c.text;
}

TEST(SMSAlphabet, TextToGSMInvertsTheTablesForAscii) {
    struct Case {
        const char* text;
        std::string septets;
        bool ok;
    };
    const Case cases[] = {
        {"Hello 1", "Hello 1", true},
        {"a@b_c$",
         std::string("a\x00"
                     "b\x11"
                     "c\x02",
                     6),
         true},
        {"{[~]}|\\^", "\x1B\x28\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x29\x1B\x40\x1B\x2F\x1B\x14", true},
        {"line\r\nnext", "line\r\nnext", true},
        {"back`tick", "", false},  // no GSM character
        {"tab\there", "", false},
        {"\xC3\xA4", "", false},  // no ASCII
    };
    for (const Case& c : cases) {
        std::string septets;
        EXPECT_EQ(TGSMSMSClass::TextToGSM(c.text, septets), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(septets, c.septets) << c.text;
            EXPECT_EQ(TGSMSMSClass::GSMToText(septets), c.text);
        }
    }
}

TEST(SMSAlphabet, IsPlainGSM) {
    EXPECT_TRUE(TGSMSMSClass::IsPlainGSM("Hello, world 123?"));
    EXPECT_TRUE(TGSMSMSClass::IsPlainGSM(""));
    EXPECT_FALSE(TGSMSMSClass::IsPlainGSM(std::string("a\x00", 2)));  // '@'
    EXPECT_FALSE(TGSMSMSClass::IsPlainGSM("$"));                      // currency sign
    EXPECT_FALSE(TGSMSMSClass::IsPlainGSM("\x1B("));                  // the escape makes it '{'
}

TEST(SMSTimeStamp, DecodesDateTimeAndZone) {
    struct Case {
        const char* digits;
        int y, mo, d, h, mi, s, zone;
    };
    const Case cases[] = {
        {"42305041709000", 2024, 3, 5, 14, 7, 9, 0},
        {"42305041709040", 2024, 3, 5, 14, 7, 9, 60},    // +1 h: four quarters
        {"42305041709023", 2024, 3, 5, 14, 7, 9, 480},   // +8 h: 32 quarters
        {"4230504170900A", 2024, 3, 5, 14, 7, 9, -300},  // -5 h: the sign in bit 3
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(TGSMSMSClass::DecodeTimeStamp(c.digits),
                    ExpectedLocal(c.y, c.mo, c.d, c.h, c.mi, c.s, c.zone), 1e-7)
            << c.digits;
    }
}

TEST(SMSTimeStamp, InvalidStampGivesTheCurrentTime) {
    for (const char* bad : {"42315041709000", "42305041F09000", "423050", "42300041709000"}) {
        const TDateTime before = Now();
        const TDateTime got = TGSMSMSClass::DecodeTimeStamp(bad);
        EXPECT_GE(got, before) << bad;
        EXPECT_LE(got, Now()) << bad;
    }
}

// ---------------------------------------------------------------------------
// Building

const std::string kConcatHeader("\x00\x03\x01\x02\x01", 5);

TGSMSMSClass Message(const std::string& number, std::int32_t coding, const std::string& text,
                     const std::string& header = {}) {
    TGSMSMSClass m;
    m.Number = number;
    m.DataCoding = coding;
    m.Text = text;
    m.UserDataHeader = header;
    return m;
}

TEST(SMSBuild, ExactPDUs) {
    struct Case {
        TGSMSMSClass msg;
        const char* pdu;
    };
    const Case cases[] = {
        {Message("+491701234567", 0, "hello"), "0011000C919471103254760000A705E8329BFD06"},
        {Message("00491701234567", 0, "hello"), "0011000C919471103254760000A705E8329BFD06"},
        {Message("01701234567", 4, "hi"), "0011000B811007214365F70004A7026869"},
        // Not plain ASCII: sent as UCS-2.
        {Message("+491701234567", 0, "\xC3\xA4"), "0011000C919471103254760008A70200E4"},
        // The header (length octet first) overwrites the first packed
        // octets; seven filler septets, then "hi".
        {Message("+491701234567", 0, "hi", std::string("\x00\x03\x2A\x02\x01", 5)),
         "0051000C919471103254760000A709050003 2A0201D069"},
        // UCS-2 after a header of even length: no fill octet.
        {Message("+491701234567", 8, "A", std::string("\x08\x04\x12\x34\x02\x01", 6)),
         "0051000C919471103254760008A709060804123402010041"},
    };
    for (const Case& c : cases) {
        TGSMSMSClass m = c.msg;
        std::string want = c.pdu;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(m.BuildPDU(), want) << c.msg.Text;
    }
}

TEST(SMSBuild, HeaderSetsTheIndicator) {
    TGSMSMSClass m = Message("+49170", 4, "x", kConcatHeader);
    EXPECT_FALSE(m.HasUDH);
    m.BuildPDU();
    EXPECT_TRUE(m.HasUDH);
}

TEST(SMSBuild, RefusesWhatDoesNotFitOrIsNoNumber) {
    struct Case {
        TGSMSMSClass msg;
        bool built;
    };
    const Case cases[] = {
        {Message("+491701234567", 0, std::string(160, 'a')), true},
        {Message("+491701234567", 0, std::string(161, 'a')), false},
        {Message("+491701234567", 0, std::string(159, 'a') + "["), false},  // escape: 161 septets
        {Message("+491701234567", 4, std::string(140, 'a')), true},
        {Message("+491701234567", 4, std::string(140, 'a'), kConcatHeader), false},
        {Message("+491701234567", 8, std::string(70, 'a')), true},
        {Message("+491701234567", 8, std::string(71, 'a')), false},
        {Message("+491701234567", 0, std::string(153, 'a'), kConcatHeader), true},
        {Message("+491701234567", 0, std::string(154, 'a'), kConcatHeader), false},
        {Message("", 0, "x"), false},
        {Message("+", 0, "x"), false},
        {Message("+49 170", 0, "x"), false},
        {Message("+49170\r\nAT", 0, "x"), false},
        {Message("+491701234567", 12, "x"), false},  // reserved alphabet
    };
    for (const Case& c : cases) {
        TGSMSMSClass m = c.msg;
        EXPECT_EQ(!m.BuildPDU().empty(), c.built) << c.msg.Number << " " << c.msg.Text.size();
    }
}

// An independent decoder reads our SMS-SUBMIT PDUs.
TEST(SMSBuild, GammuDecodesOurSubmitPDUs) {
    struct Case {
        TGSMSMSClass msg;
        const char* number;
        const char* coding;
        std::string text;  // as gammu gives it, UTF-8 (bytes for 8-bit)
        const char* udhType;
        int id8, id16, part, all;
    };
    const std::string concat8("\x00\x03\x2A\x02\x01", 5);
    const std::string concat16("\x08\x04\x12\x34\x03\x02", 6);
    const Case cases[] = {
        {Message("+491701234567", 0, "Hello world"), "+491701234567", "Default_No_Compression",
         "Hello world", "NoUDH", 0, 0, -1, 0},
        {Message("00491701234567", 0, "Mail a_b@x.org costs $5 {ok} [1] ~|\\^"), "+491701234567",
         "Default_No_Compression", "Mail a_b@x.org costs $5 {ok} [1] ~|\\^", "NoUDH", 0, 0, -1, 0},
        {Message("01701234567", 0,
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC"),
         "01701234567", "Unicode_No_Compression",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         "NoUDH", 0, 0, -1, 0},
        {Message("+491701234567", 0, "quote `x`"), "+491701234567", "Unicode_No_Compression",
         "quote `x`", "NoUDH", 0, 0, -1, 0},
        {Message("+79161234567", 8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
         "+79161234567", "Unicode_No_Compression",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "NoUDH", 0, 0, -1, 0},
        {Message("+491701234567", 4, std::string("\x01\x02\xFF", 3)), "+491701234567", "8bit",
         std::string("\x01\x02\xFF", 3), "NoUDH", 0, 0, -1, 0},
        {Message("+491701234567", 0, "Part one", concat8), "+491701234567",
         "Default_No_Compression", "Part one", "ConcatenatedMessages", 42, -1, 1, 2},
        {Message("+491701234567", 0, "Seven bit {x}", concat16), "+491701234567",
         "Default_No_Compression", "Seven bit {x}", "ConcatenatedMessages16bit", -1, 0x1234, 2, 3},
        {Message("+491701234567", 8, "\xE2\x82\xAC uno", concat16), "+491701234567",
         "Unicode_No_Compression", "\xE2\x82\xAC uno", "ConcatenatedMessages16bit", -1, 0x1234, 2,
         3},
        {Message("+491701234567", 8, "\xE2\x82\xAC due", concat8), "+491701234567",
         "Unicode_No_Compression", "\xE2\x82\xAC due", "ConcatenatedMessages", 42, -1, 1, 2},
        {Message("+491701234567", 4, "raw", concat8), "+491701234567", "8bit", "raw",
         "ConcatenatedMessages", 42, -1, 1, 2},
        {Message("+491701234567", 0, std::string(153, 'z'), concat8), "+491701234567",
         "Default_No_Compression", std::string(153, 'z'), "ConcatenatedMessages", 42, -1, 1, 2},
    };
    std::vector<std::string> pdus;
    for (const Case& c : cases) {
        TGSMSMSClass m = c.msg;
        pdus.push_back(m.BuildPDU());
        ASSERT_FALSE(pdus.back().empty()) << c.text;
    }
    const std::string script = R"(import sys, gammu
for pdu in sys.argv[1:]:
    d = gammu.DecodePDU(bytes.fromhex(pdu), True)
    t = d['Text']
    if d['Coding'].startswith('Default'):
        # The decoder's text runs on past the message when escapes shorten
        # it; a decoded 7-bit text never holds a NUL.
        t = t.split('\x00')[0]
    t = t if isinstance(t, bytes) else t.encode('utf-8')
    u = d['UDH']
    print('\t'.join([d['Type'], d['Number'], d['Coding'], t.hex().upper(),
                     d['SMSC']['Validity'], u['Type'], str(u['ID8bit']), str(u['ID16bit']),
                     str(u['PartNumber']), str(u['AllParts'])]))
)";
    int rc = -1;
    const std::vector<std::string> lines = OutputLines(RunPython(script, pdus, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string> col = Columns(lines[i]);
        SCOPED_TRACE(pdus[i]);
        EXPECT_EQ(col[0], "Submit");
        EXPECT_EQ(col[1], c.number);
        EXPECT_EQ(col[2], c.coding);
        EXPECT_EQ(col[3], Hex(c.text));
        EXPECT_EQ(col[4], "1440M");  // 24 hours
        EXPECT_EQ(col[5], c.udhType);
        if (std::string(c.udhType) != "NoUDH") {
            EXPECT_EQ(col[6], std::to_string(c.id8));
            EXPECT_EQ(col[7], std::to_string(c.id16));
            EXPECT_EQ(col[8], std::to_string(c.part));
            EXPECT_EQ(col[9], std::to_string(c.all));
        }
    }
}

// ---------------------------------------------------------------------------
// Parsing

TEST(SMSParse, SkipsTheServiceCentreAddress) {
    // SMS-DELIVER from +491701234567 with a 7-octet service-centre field,
    // "hello" in 7-bit, stamped 2024-03-05 14:07:09 +01:00.
    TGSMSMSClass m;
    ASSERT_TRUE(
        m.ParsePDU("0791947101670000"
                   "04"
                   "0C91947110325476"
                   "0000"
                   "42305041709040"
                   "05E8329BFD06"));
    EXPECT_EQ(m.MessageType, smstDeliver);
    EXPECT_EQ(m.Number, "+491701234567");
    EXPECT_EQ(m.Text, "hello");
    EXPECT_EQ(m.DataCoding, 0);
    EXPECT_FALSE(m.HasUDH);
    EXPECT_NEAR(m.TimeStamp, ExpectedLocal(2024, 3, 5, 14, 7, 9, 60), 1e-7);
}

TEST(SMSParse, ReadsOurSubmitBack) {
    struct Case {
        TGSMSMSClass msg;
        const char* number;
    };
    const Case cases[] = {
        {Message("+491701234567", 0, "a@b {x} \xE2\x82\xAC"), "+491701234567"},
        {Message("00491701234567", 0, "plain"), "+491701234567"},
        {Message("01701234567", 8, "\xE2\x82\xAC uno", "\x08\x04\x12\x34\x03\x02"), "01701234567"},
        {Message("+4917", 4, std::string("\x00\xFF\x10", 3),
                 std::string("\x00\x03\x07\x02\x02", 5)),
         "+4917"},
        {Message("+4917", 0, "concat part", std::string("\x00\x03\x07\x02\x02", 5)), "+4917"},
    };
    for (const Case& c : cases) {
        TGSMSMSClass out = c.msg;
        const std::string pdu = out.BuildPDU();
        TGSMSMSClass in;
        ASSERT_TRUE(in.ParsePDU(pdu)) << pdu;
        EXPECT_EQ(in.MessageType, smstSubmit);
        EXPECT_EQ(in.Number, c.number) << pdu;
        EXPECT_EQ(in.Text, c.msg.Text) << pdu;
        EXPECT_EQ(in.UserDataHeader, c.msg.UserDataHeader) << pdu;
        EXPECT_EQ(in.HasUDH, !c.msg.UserDataHeader.empty()) << pdu;
    }
}

TEST(SMSParse, ConcatenatedSevenBitPartWithFiveByteHeader) {
    // Part 2 of 3, reference 0xAC: the text starts after seven filler
    // septets (the header and its length octet).
    TGSMSMSClass out =
        Message("+491701234567", 0, "second", std::string("\x00\x03\xAC\x03\x02", 5));
    const std::string pdu = out.BuildPDU();
    TGSMSMSClass in;
    ASSERT_TRUE(in.ParsePDU(pdu));
    EXPECT_EQ(in.Text, "second");
    TSMSSAR sar{};
    ASSERT_TRUE(in.GetSAR(sar));
    EXPECT_EQ(sar.Length, 3);
    EXPECT_EQ(sar.Reference, 0xAC);
    EXPECT_EQ(sar.Total, 3);
    EXPECT_EQ(sar.Sequence, 2);
    EXPECT_EQ(sar.HeaderRest, 1);
}

TEST(SMSParse, GetSARNeedsTheConcatenationElement) {
    struct Case {
        std::string header;
        bool ok;
    };
    const Case cases[] = {
        {std::string("\x00\x03\x01\x02\x01", 5), true},
        // Another element first, the concatenation element last.
        {std::string("\x0A\x02\x00\x00\x00\x03\x01\x02\x01", 9), true},
        {std::string("\x08\x04\x12\x34\x03\x02", 6), false},  // 16-bit reference
        {std::string("\x00\x03\x01\x02", 4), false},
        {"", false},
    };
    for (const Case& c : cases) {
        TGSMSMSClass m;
        m.UserDataHeader = c.header;
        TSMSSAR sar{1, 1, 1, 1, 1};
        EXPECT_EQ(m.GetSAR(sar), c.ok) << Hex(c.header);
        if (!c.ok) {
            EXPECT_EQ(sar.Reference + sar.Total + sar.Sequence + sar.Length, 0);
        }
    }
}

// SMS-DELIVER fixtures made by an independent encoder.
TEST(SMSParse, ReadsGammuDeliverPDUs) {
    const std::string script = R"(import sys, datetime, gammu
def emit(entries, number, unicode, text, udh=None):
    info = {'Class': -1, 'Unicode': unicode, 'Entries': entries}
    for m in gammu.EncodeSMS(info):
        m['Number'] = number
        m['SMSC'] = {'Location': 0, 'Number': '+491710760000'}
        m['Type'] = 'Deliver'
        m['DateTime'] = datetime.datetime(2023, 11, 28, 9, 15, 42)
        if udh is not None:
            m['UDH']['Text'] = udh
        pdu = gammu.EncodePDU(m, 'Deliver').hex().upper()
        u = m['UDH']
        print('\t'.join([pdu, number, text.encode('utf-8').hex().upper(), u['Text'].hex().upper()]))
long7 = 'Meeting moved to 10:30 in room [B2] @ HQ, bring {docs} and ~snacks~. ' * 4
longu = 'Grüße aus Köln – € 5 ' * 9
emit([{'ID': 'Text', 'Buffer': 'Short plain text'}], '+491701234567', False, 'Short plain text')
emit([{'ID': 'Text', 'Buffer': 'a@b_c$ {x} [y] ~|\\ ^ € end'}], '01701234567', False,
     'a@b_c$ {x} [y] ~|\\ ^ € end')
emit([{'ID': 'Text', 'Buffer': 'From a name'}], 'TeleKom', False, 'From a name')
emit([{'ID': 'Text', 'Buffer': 'Привет, мир'}], '+79161234567', True, 'Привет, мир')
emit([{'ID': 'ConcatenatedTextLong', 'Buffer': long7}], '+491701234567', False, long7)
emit([{'ID': 'ConcatenatedTextLong', 'Buffer': longu}], '+491701234567', True, longu)
emit([{'ID': 'ConcatenatedTextLong16bit', 'Buffer': long7}], '+491701234567', False, long7)
emit([{'ID': 'ConcatenatedTextLong16bit', 'Buffer': longu}], '+491701234567', True, longu)
)";
    int rc = -1;
    const std::vector<std::string> lines = OutputLines(RunPython(script, {}, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_GE(lines.size(), 8u);
    // Parts of one message share their expected text; the parsed parts in
    // order must give it whole.
    std::string lastExpected, joined;
    std::vector<std::string> groups;
    for (const std::string& line : lines) {
        const std::vector<std::string> col = Columns(line);
        SCOPED_TRACE(col[0]);
        TGSMSMSClass m;
        ASSERT_TRUE(m.ParsePDU(col[0]));
        EXPECT_EQ(m.MessageType, smstDeliver);
        EXPECT_EQ(m.Number, col[1]);
        EXPECT_EQ(Hex(m.UserDataHeader), col[3].empty() ? "" : col[3].substr(2));
        EXPECT_EQ(m.HasUDH, !col[3].empty());
        EXPECT_NEAR(m.TimeStamp, ExpectedLocal(2023, 11, 28, 9, 15, 42, 0), 1e-7);
        if (col[2] != lastExpected) {
            if (!lastExpected.empty()) {
                EXPECT_EQ(Hex(joined), lastExpected);
            }
            lastExpected = col[2];
            joined.clear();
        }
        joined += m.Text;
        TSMSSAR sar{};
        if (!col[3].empty() && col[3].substr(2, 4) == "0003") {
            ASSERT_TRUE(m.GetSAR(sar));
            EXPECT_EQ(sar.Sequence, HexToInt(col[3].substr(col[3].size() - 2)));
            EXPECT_EQ(sar.Total, HexToInt(col[3].substr(col[3].size() - 4, 2)));
        }
    }
    EXPECT_EQ(Hex(joined), lastExpected);
}

TEST(SMSParse, SurvivesAnyInput) {
    TGSMSMSClass out =
        Message("+491701234567", 0, "second", std::string("\x00\x03\xAC\x03\x02", 5));
    const std::string good = out.BuildPDU();
    // Every cut of a good PDU: false until the user data length is there.
    for (std::size_t n = 0; n <= good.size(); n += 2) {
        TGSMSMSClass m;
        const bool ok = m.ParsePDU(good.substr(0, n));
        EXPECT_EQ(ok, n >= 30) << n;
    }
    for (const char* bad : {"0", "0G", "00 11", "zz", "\r\n"}) {
        TGSMSMSClass m;
        EXPECT_FALSE(m.ParsePDU(bad)) << bad;
    }
    std::mt19937 rng(78);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(rng() % 200, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        // Bias towards plausible headers so that deep paths run too.
        if (!bytes.empty()) bytes[0] = static_cast<char>(rng() % 12);
        TGSMSMSClass m;
        m.ParsePDU(BytesToHex(bytes, true));
        TSMSSAR sar{};
        m.GetSAR(sar);
    }
}

TEST(SMSParse, ClearsWhatAnEarlierParseLeft) {
    TGSMSMSClass m;
    TGSMSMSClass withHeader = Message("+4917", 4, "x", std::string("\x00\x03\x01\x02\x01", 5));
    ASSERT_TRUE(m.ParsePDU(withHeader.BuildPDU()));
    ASSERT_FALSE(m.UserDataHeader.empty());
    TGSMSMSClass plain = Message("+4917", 4, "y");
    ASSERT_TRUE(m.ParsePDU(plain.BuildPDU()));
    EXPECT_TRUE(m.UserDataHeader.empty());
    EXPECT_EQ(m.Text, "y");
}

// The queue listing reads the number and text of a queued SMS from its PDU
// line; 8-bit messages are binary and show no text there.
TEST(SMSQueueText, NumberTextAndBinaryFromThePDULine) {
    struct Case {
        TGSMSMSClass msg;
        std::string text;
        bool binary;
    };
    const std::vector<Case> cases = {
        {Message("+491701234567", 0, "Meeting at 10", {}), "Meeting at 10", false},
        {Message("00441234", 8,
                 "Gr\xC3\xBC\xC3\x9F"
                 "e",
                 {}),
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         false},
        {Message("12345", 4, std::string("\x00\xFF\x10", 3), {}), std::string("\x00\xFF\x10", 3),
         true},
    };
    for (const Case& c : cases) {
        TGSMSMSClass out = c.msg;
        const std::string pdu = out.BuildPDU();
        ASSERT_FALSE(pdu.empty()) << c.text;
        std::string number, text;
        bool binary = !c.binary;
        ASSERT_TRUE(DecodeSMSQueueText(pdu + "\r\n", number, text, binary)) << pdu;
        TGSMSMSClass in;
        ASSERT_TRUE(in.ParsePDU(pdu));
        EXPECT_EQ(number, in.Number) << pdu;
        EXPECT_FALSE(number.empty()) << pdu;
        EXPECT_EQ(text, c.text) << pdu;
        EXPECT_EQ(binary, c.binary) << pdu;
    }
    for (const std::string_view bad : {"", "not hex", "0791", "ABC"}) {
        std::string number = "kept", text;
        bool binary = false;
        EXPECT_FALSE(DecodeSMSQueueText(bad, number, text, binary)) << bad;
    }
}

}  // namespace
}  // namespace corvane

/*
 * Tests the DNS client at three depths: the bytes its encoders write, the decoders and
 * ParseResponse on messages built by hand, and whole lookups against servers on loopback. The
 * hand-made messages put the question's name right after the 12-byte header, so offsets and
 * compression pointers can be worked out on paper. In the lookup tests a handler turns a received
 * query into the replies to send, and the test then compares the parsed results with the queries
 * the server recorded. The query log hook is process-wide, so the lookup fixture clears it around
 * its tests.
 */
#include "net/dns/DNSQueryUnit.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <vector>

#include "net/dns/DNSQueryCache.h"
#include "net/dns/DnsTestServer.h"
#include "net/testing/SocketTestSupport.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

using testing::AnswerRecord;
using testing::AnswerTo;
using testing::AnswerWith;
using testing::AtQuestion;
using testing::DnsTestServer;
using testing::RDataA;
using testing::RDataAAAA;
using testing::RDataMX;
using testing::RDataTXT;
using testing::ServerReply;
using testing::WireName;
using testing::WirePointer;

// Takes ints so that values above 127 need no cast at the call, and appends one character at a
// time, so zero bytes stay in the string instead of ending it as they would in a plain literal.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A 12-byte header of an answer with one question and AnCount answers.
std::string AnswerHeader(std::uint16_t id, std::uint16_t anCount, std::uint16_t flags = 0x8180) {
    // The default flags 0x8180 are QR (0x8000), RD (0x0100) and RA (0x0080): an ordinary answer
    // from a recursive server. The decoder tests call this merely to get 12 bytes in front, so
    // that their data starts at offset 12 as it does in a real message.
    std::string out;
    testing::Add16(out, id);
    testing::Add16(out, flags);
    // The question count is fixed at 1, so a caller that hands the result to ParseResponse has to
    // append one question before its records.
    testing::Add16(out, 1);
    testing::Add16(out, anCount);
    testing::Add16(out, 0);
    testing::Add16(out, 0);
    return out;
}

// A complete answer message for Name and QType with the given records.
std::string Message(const std::string& name, std::uint16_t qtype,
                    const std::vector<AnswerRecord>& records, std::uint16_t flags = 0x8180) {
    // The answer count comes from the size of the list, so header and records agree; a test that
    // wants them to disagree builds its header separately. The ID 0x1234 matches no query, which
    // is why these messages are parsed without CheckQuery.
    std::string out = AnswerHeader(0x1234, static_cast<std::uint16_t>(records.size()), flags);
    out += WireName(name);
    testing::Add16(out, qtype);
    testing::Add16(out, 1);
    for (const AnswerRecord& r : records) out += testing::WireRecord(r);
    return out;
}

// ---------------------------------------------------------------------------
// Wire format

TEST(DnsWireFormatTest, NamesAndQuestionsAsLabels) {
    struct Case {
        std::string name;
        std::string wire;
    };
    // Literals that are followed by a zero byte carry an explicit length: 17 is 1+4 for "mail",
    // 1+7 for "example" and 1+3 for "com". In the last case a label of 70 characters is cut to 63,
    // so its length byte is 0x3f; a larger value would run into the two top bits that mark a
    // pointer.
    const Case cases[] = {
        {"a.bc", Bytes({1, 'a', 2, 'b', 'c', 0})},
        {"mail.example.com", std::string("\4mail\7example\3com", 17) + '\0'},
        {"example.com.", std::string("\7example\3com", 12) + '\0'},
        {"", Bytes({0})},
        {".", Bytes({0})},
        {std::string(70, 'x') + ".io", "\x3f" + std::string(63, 'x') + "\2io" + '\0'},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeDnsName(c.name), c.wire) << c.name;

    TDnsQuery q;
    // The four bytes after the name's zero byte are the type, 15 as 0x00 0x0F, and the class, 1 as
    // 0x00 0x01.
    EXPECT_EQ(q.BuildQuestion("mail.example.com", dnsTypeMX, 1),
              std::string("\4mail\7example\3com", 17) + Bytes({0, 0x00, 0x0F, 0x00, 0x01}));
    EXPECT_EQ(q.BuildQuestion("example.com.", dnsTypeA, 1), q.BuildQuestion("example.com", 1, 1));
}

TEST(DnsWireFormatTest, HeaderFlagsAndRecords) {
    TDnsQuery q;
    // With opcode 0 and recursion desired the flags are 0 x 2048 + 1 x 256 = 0x0100, and the ID
    // goes out high byte first.
    EXPECT_EQ(q.BuildHeader(0xBEEF, 0, true, 1, 0, 0, 0),
              Bytes({0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}));
    // Opcode 16 lands on the QR bit: how answers are made locally.
    EXPECT_EQ(q.BuildHeader(0, 16, true, 1, 1, 0, 0),
              Bytes({0, 0, 0x81, 0x00, 0, 1, 0, 1, 0, 0, 0, 0}));
    // Opcode 2 without recursion gives 2 x 2048 = 4096 = 0x1000. The two characters taken from
    // index 2 are the flags, right behind the ID.
    EXPECT_EQ(q.BuildHeader(7, 2, false, 0, 0, 0, 3).substr(2, 2), Bytes({0x10, 0x00}));
    // After the six bytes of the name come type 1, class 1, the four TTL bytes in big-endian order
    // and the data length 4, which is taken from the data passed in.
    EXPECT_EQ(q.BuildResourceRecord("a.bc", dnsTypeA, 1, 0x01020304, RDataA("10.0.0.1")),
              Bytes({1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1, 1, 2, 3, 4, 0, 4, 10, 0, 0, 1}));
}

TEST(DnsWireFormatTest, TypeNamesAndQueryNames) {
    const std::pair<int, const char*> types[] = {
        {1, "A"},     {2, "NS"},   {5, "CNAME"}, {6, "SOA"},  {12, "PTR"},
        {15, "MX"},   {16, "TXT"}, {28, "AAAA"}, {33, "SRV"}, {35, "NAPTR"},
        {255, "ALL"}, {99, ""},    {0, ""}};
    for (const auto& [type, name] : types) EXPECT_EQ(DnsTypeName(type), name) << type;

    // A name without a trailing dot takes two bytes more on the wire than it has characters, since
    // each dot becomes a length byte and a first length byte and the final zero are added. The
    // last case therefore fails with 254 characters, which are 256 bytes, although none of its
    // labels is too long.
    const std::pair<std::string, bool> names[] = {
        {"example.com", true},
        {"example.com.", true},
        {"", true},
        {"a..b", false},
        {".a", false},
        {std::string(63, 'a') + ".b", true},
        {std::string(64, 'a') + ".b", false},
        // 253 characters are 255 bytes on the wire, the most a name may take.
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(61, 'd'),
         true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(62, 'd'),
         false},
    };
    for (const auto& [name, valid] : names) EXPECT_EQ(IsValidDnsQueryName(name), valid) << name;
}

// ---------------------------------------------------------------------------
// Decoders

TEST(DnsDecodeTest, DomainNamesWithPointersAndHostileBytes) {
    const std::string head = AnswerHeader(1, 0);          // 12 bytes
    // The name's labels start at 12 ("www"), 16 ("example") and 24 ("com"), and its zero byte is
    // at 28. A pointer to 16 thus stands for "example.com", and whatever is appended starts at 29.
    const std::string www = WireName("www.example.com");  // at 12, 17 bytes
    struct Case {
        const char* what;
        std::string msg;
        std::int32_t pos;
        std::int32_t end;  // -1: invalid
        std::string name;
    };
    // The expected end is the place after the bytes at the starting position, not after the target
    // of a pointer. "mail" plus a pointer from 29 takes 5 + 2 bytes and ends at 36. In the chain,
    // the pointer at 31 leads to the one at 29 and from there to 16, yet reading ends at 33. The
    // case with its own labels has a pointer at 14 back to 12, where the same name began, and
    // would go round for ever if it were followed.
    const Case cases[] = {
        {"plain", head + www, 12, 29, "www.example.com"},
        {"pointer to an earlier name", head + www + "\4mail" + WirePointer(16), 29, 36,
         "mail.example.com"},
        {"chain of pointers", head + www + WirePointer(16) + WirePointer(29), 31, 33,
         "example.com"},
        {"empty name", head + Bytes({0}), 12, 13, ""},
        {"pointer to itself", head + WirePointer(12), 12, -1, ""},
        {"forward pointer", head + WirePointer(14) + www, 12, -1, ""},
        {"pointer back into its own labels", head + Bytes({1, 'a'}) + WirePointer(12), 12, -1, ""},
        {"label past the end", head + Bytes({5, 'a', 'b'}), 12, -1, ""},
        {"no zero byte", head + Bytes({1, 'a'}), 12, -1, ""},
        {"pointer cut in half", head + www + Bytes({0xC0}), 29, -1, ""},
        {"reserved label type 0x40", head + Bytes({0x41, 'a', 0}), 12, -1, ""},
        {"reserved label type 0x80", head + Bytes({0x81, 'a', 0}), 12, -1, ""},
        {"position past the end", head, 12, -1, ""},
        {"negative position", head + www, -1, -1, ""},
    };
    for (const Case& c : cases) {
        // The old text shows that a successful read replaces the output, also when the name read
        // is empty.
        std::string name = "stale";
        EXPECT_EQ(DecodeDnsName(c.msg, c.pos, name), c.end) << c.what;
        // After -1 the text is left unchecked, so these cases promise nothing about what a failed
        // read leaves in the name.
        if (c.end >= 0) {
            EXPECT_EQ(name, c.name) << c.what;
        }
    }
}

TEST(DnsDecodeTest, OverlongNameIsCutButWalkedToItsEnd) {
    // 5 labels of 63: 319 characters in all; the text keeps whole labels up
    // to 255 characters and the position still lands after the name.
    std::string labels;
    // Each label takes 64 bytes on the wire, so the five take 320 and the name with its zero byte
    // ends at 12 + 320 + 1 = 333.
    for (int i = 0; i < 5; ++i) labels += static_cast<char>(63) + std::string(63, 'a' + i);
    const std::string msg = AnswerHeader(1, 0) + labels + '\0' + "tail";
    std::string name;
    EXPECT_EQ(DecodeDnsName(msg, 12, name), static_cast<std::int32_t>(12 + labels.size() + 1));
    // Four labels of 63 and the three dots between them make exactly 255 characters. The fifth
    // would bring the text to 319, so it is left out whole, not cut in the middle.
    EXPECT_EQ(name.size(), 4u * 63 + 3);
    EXPECT_EQ(name.substr(0, 64), std::string(63, 'a') + ".");

    // The same through a pointer: the position is right after the pointer.
    const std::string viaPointer = msg + WirePointer(12);
    // The message before the pointer is 337 bytes long, the name plus "tail", so the result must
    // be 339 even though the labels read through the pointer end at 333.
    EXPECT_EQ(DecodeDnsName(viaPointer, static_cast<std::int32_t>(msg.size()), name),
              static_cast<std::int32_t>(msg.size() + 2));
    EXPECT_EQ(name.size(), 4u * 63 + 3);
}

TEST(DnsDecodeTest, StringsAndRecordData) {
    std::string name;
    // The data takes 1 + 7 + 1 + 4 = 13 bytes and so lies at 12 to 24. The "\3xyz" behind it
    // starts at 25 and must not be drawn into the joined text, which is what the end position is
    // for.
    const std::string spf = RDataTXT({"v=spf1 ", "-all"});
    const std::string msg = AnswerHeader(1, 0) + spf + "\3xyz";
    EXPECT_EQ(DecodeDnsName(msg, 12, name, dnmJoinedStrings, 12 + 13), 25);
    EXPECT_EQ(name, "v=spf1 -all");
    EXPECT_EQ(DecodeDnsTXTRecord(msg, 12, 13, name), 25);
    EXPECT_EQ(name, "v=spf1 -all");
    // A string that runs past the record's data, or data past the message.
    EXPECT_EQ(DecodeDnsTXTRecord(msg, 12, 10, name), -1);
    // The message has 29 bytes, so 100 bytes of data from position 12 would run past its end.
    EXPECT_EQ(DecodeDnsTXTRecord(msg, 12, 100, name), -1);
    EXPECT_EQ(DecodeDnsName(msg, 25, name, dnmSingleString), 29);
    EXPECT_EQ(name, "xyz");
    EXPECT_EQ(DecodeDnsName(msg, 26, name, dnmSingleString), -1);  // 'x' = 120 bytes

    // Joined strings keep at most 255 characters.
    std::string longTxt;
    // Three strings of 200 characters take 603 bytes. The joined text is cut inside a string, at
    // 200 + 55 characters, where a domain name is cut between labels; the position returned still
    // lies after the third string.
    for (int i = 0; i < 3; ++i) longTxt += static_cast<char>(200) + std::string(200, 'z');
    const std::string big = AnswerHeader(1, 0) + longTxt;
    EXPECT_EQ(DecodeDnsTXTRecord(big, 12, static_cast<std::int32_t>(longTxt.size()), name),
              static_cast<std::int32_t>(big.size()));
    EXPECT_EQ(name, std::string(255, 'z'));

    // The name in front takes 17 bytes and puts the record's data at 29: three 16-bit numbers and
    // then the target, here a pointer back to that name at 12.
    std::string srv;
    testing::Add16(srv, 10);
    testing::Add16(srv, 60);
    testing::Add16(srv, 5060);
    const std::string srvMsg =
        AnswerHeader(1, 0) + WireName("sip.example.org") + srv + WirePointer(12);
    std::uint16_t priority = 0, weight = 0, port = 0;
    EXPECT_EQ(DecodeDnsSRVRecord(srvMsg, 29, priority, weight, port, name),
              static_cast<std::int32_t>(srvMsg.size()));
    EXPECT_EQ(priority, 10);
    EXPECT_EQ(weight, 60);
    EXPECT_EQ(port, 5060);
    EXPECT_EQ(name, "sip.example.org");
    // Three bytes before the end there is no room for the six bytes of priority, weight and port,
    // so the decoder has to give up before it reaches the target.
    EXPECT_EQ(DecodeDnsSRVRecord(srvMsg, static_cast<std::int32_t>(srvMsg.size()) - 3, priority,
                                 weight, port, name),
              -1);

    std::string naptr;
    testing::Add16(naptr, 100);
    testing::Add16(naptr, 50);
    // A NAPTR's flags, services and regexp are character-strings of the same form as those in TXT
    // data, so the TXT helper can build all three.
    naptr += RDataTXT({"s", "SIP+D2U", "!^.*$!sip:x@y!"}) + WireName("_sip._udp.example.org");
    const std::string naptrMsg = AnswerHeader(1, 0) + naptr;
    std::uint16_t order = 0, pref = 0;
    std::string flags, services, regexp;
    EXPECT_EQ(DecodeDnsNAPTRRecord(naptrMsg, 12, order, pref, flags, services, regexp, name),
              static_cast<std::int32_t>(naptrMsg.size()));
    EXPECT_EQ(order, 100);
    EXPECT_EQ(pref, 50);
    EXPECT_EQ(flags, "s");
    EXPECT_EQ(services, "SIP+D2U");
    EXPECT_EQ(regexp, "!^.*$!sip:x@y!");
    EXPECT_EQ(name, "_sip._udp.example.org");
    // Twenty bytes hold the two numbers (12 to 15), the flags string (16 and 17) and the start of
    // the services string, whose length byte at 18 announces seven characters while one is left.
    EXPECT_EQ(DecodeDnsNAPTRRecord(naptrMsg.substr(0, 20), 12, order, pref, flags, services, regexp,
                                   name),
              -1);

    TDnsRecordHeader rr;
    const std::string rec =
        AnswerHeader(1, 0) + testing::WireRecord({WireName("a.b"), 28, 77, RDataAAAA("::1")});
    // The owner "a.b" takes 5 bytes and the fixed fields 2 + 2 + 4 + 2 = 10, so the data starts at
    // 12 + 15 = 27.
    EXPECT_EQ(DecodeDnsRecordHeader(rec, 12, rr), 27);
    EXPECT_EQ(rr.Name, "a.b");
    EXPECT_EQ(rr.RType, 28);
    EXPECT_EQ(rr.RClass, 1);
    EXPECT_EQ(rr.TTL, 77u);
    EXPECT_EQ(rr.DataLength, 16);
    // One byte less leaves 15 of the 16 data bytes announced. The header fields can all be read,
    // but the data no longer lies inside the message.
    EXPECT_EQ(DecodeDnsRecordHeader(rec.substr(0, rec.size() - 1), 12, rr), -1);
}

// ---------------------------------------------------------------------------
// Parsing answers

TEST(DnsParseTest, TypedArraysAndTheirLimits) {
    std::vector<AnswerRecord> records;
    for (int i = 0; i < 60; ++i)
        records.push_back({AtQuestion(), 1, 300, RDataA("10.0.0." + std::to_string(i + 1))});
    TDnsQuery q;
    ASSERT_TRUE(q.ParseResponse(Message("many.example", 1, records), false));
    // AnswerCount keeps the number from the header, and names, types and TTLs exist for all 60
    // answers; it is the typed array that stops at 51. A loop over the answers must therefore look
    // at the tag before it uses it as an index, because the last nine have -1.
    EXPECT_EQ(q.AnswerCount, 60);
    EXPECT_EQ(q.ACount, 51);
    EXPECT_EQ(q.GetAddressText(0), "10.0.0.1");
    EXPECT_EQ(q.GetAddressText(50), "10.0.0.51");
    EXPECT_EQ(q.GetAnswerTag(50), 50);
    for (int i = 51; i < 60; ++i) EXPECT_EQ(q.GetAnswerTag(i), -1) << i;
    EXPECT_EQ(q.GetAnswerName(59), "many.example");
    EXPECT_EQ(q.GetAnswerTTL(59), 300u);
    // Outside the stored counts.
    EXPECT_EQ(q.GetAddress(51), 0u);
    EXPECT_EQ(q.GetAddressText(-1), "");
    EXPECT_EQ(q.GetAnswerName(60), "");
    EXPECT_EQ(q.GetAnswerType(60), 0);
    EXPECT_EQ(q.GetMXExchange(0), "");
    EXPECT_EQ(q.GetMXPreference(0), 0);
    EXPECT_EQ(q.GetHostname(0), "");
    EXPECT_EQ(q.GetIPv6Address(0), TIPv6Bytes{});

    // Twelve name-valued answers keep eleven.
    std::vector<AnswerRecord> names;
    // TXT texts go into the same array as host names, and its limit of 11 is much lower than that
    // of the addresses.
    for (int i = 0; i < 12; ++i)
        names.push_back({AtQuestion(), 16, 60, RDataTXT({"t" + std::to_string(i)})});
    ASSERT_TRUE(q.ParseResponse(Message("txt.example", 16, names), false));
    EXPECT_EQ(q.HostnameCount, 11);
    EXPECT_EQ(q.GetHostname(10), "t10");
    EXPECT_EQ(q.GetAnswerTag(11), -1);
}

TEST(DnsParseTest, RecordsOfEveryKind) {
    // mail.example.org: CNAME, MX with a compressed exchange, AAAA, TXT of
    // two strings followed by another record, SRV read as a name.
    const std::string q = "mail.example.org";
    std::vector<AnswerRecord> records = {
        {AtQuestion(), 5, 100, WireName("real.example.org")},
        {AtQuestion(), 15, 200, RDataMX(10, "mx1") /* replaced below */},
        {AtQuestion(), 28, 300, RDataAAAA("2001:db8::25")},
        {AtQuestion(), 16, 400, RDataTXT({"v=spf1 ", "-all"})},
        {AtQuestion(), 16, 500, RDataTXT({"second"})},
        {AtQuestion(), 99, 600, Bytes({0xC0, 0xFF, 0x01})},  // not a name: kept as ''
    };
    // The exchange "mx1.example.org" as "mx1" + a pointer to "example.org"
    // inside the question (offset 12 + 5).
    records[1].Data = Bytes({0, 10}) + "\3mx1" + WirePointer(17);
    TDnsQuery query;
    ASSERT_TRUE(query.ParseResponse(Message(q, 255, records), false));
    EXPECT_EQ(query.QuestionName, q);
    EXPECT_EQ(query.QuestionType, 255);
    EXPECT_EQ(query.AnswerCount, 6);
    // The CNAME target and the TXT texts share the hostname array in answer order, while the MX
    // and AAAA records between them go to arrays of their own. The hostname index therefore
    // differs from the answer index.
    EXPECT_EQ(query.GetHostname(0), "real.example.org");
    EXPECT_EQ(query.GetAnswerTag(0), 0);
    EXPECT_EQ(query.GetMXPreference(0), 10);
    EXPECT_EQ(query.GetMXExchange(0), "mx1.example.org");
    EXPECT_EQ(IPv6ToText(query.GetIPv6Address(0)), "2001:db8::25");
    EXPECT_EQ(query.GetHostname(1), "v=spf1 -all");
    EXPECT_EQ(query.GetHostname(2), "second");
    EXPECT_EQ(query.GetHostname(3), "");
    // Answer 5 is the fourth entry among the hostnames, after the CNAME and two TXT records, so
    // its tag is 3. Its type is unknown and its data is not decoded, yet it takes a place in the
    // array.
    EXPECT_EQ(query.GetAnswerTag(5), 3);
    EXPECT_EQ(query.GetAnswerType(5), 99);
    EXPECT_EQ(query.GetAnswerTTL(4), 500u);
}

// TXT records longer than one character-string come back whole, each
// record on its own, in answer order; other records are passed over.
TEST(DnsParseTest, WholeTXTRecords) {
    // The 600 characters are split into strings of 255, 255 and 90, because one length byte cannot
    // count past 255. With the 11 characters in front the record's text has 611, more than the 255
    // that DecodeDnsTXTRecord keeps.
    const std::string longText(600, 'k');
    std::vector<AnswerRecord> records = {
        {AtQuestion(), 5, 100, WireName("real.example.org")},
        {AtQuestion(), 16, 100,
         RDataTXT({"v=DKIM1; p=", longText.substr(0, 255), longText.substr(255, 255),
                   longText.substr(510)})},
        {AtQuestion(), 16, 100, RDataTXT({"second"})},
        {AtQuestion(), 16, 100, RDataTXT({})},
    };
    const std::string msg = Message("sel._domainkey.example.org", 16, records);
    EXPECT_EQ(DecodeDnsTXTAnswers(msg, 10),
              (std::vector<std::string>{"v=DKIM1; p=" + longText, "second", ""}));
    // The limit counts TXT records and not answers: the CNAME in front does not use it up. The
    // empty third text above is likewise a record of its own, one without any strings.
    EXPECT_EQ(DecodeDnsTXTAnswers(msg, 1), (std::vector<std::string>{"v=DKIM1; p=" + longText}));
    // A string that runs past its record, and a cut message, give nothing.
    std::vector<AnswerRecord> broken = {{AtQuestion(), 16, 100, Bytes({5, 'a', 'b'})}};
    EXPECT_TRUE(DecodeDnsTXTAnswers(Message("x.example.org", 16, broken), 10).empty());
    // Cutting in steps of seven places the end in the header, in the question and in the records.
    // Only the upper bound is checked: there are three TXT records in the whole message, so a cut
    // one may never yield more.
    for (std::size_t cut = 0; cut < msg.size(); cut += 7)
        EXPECT_LE(DecodeDnsTXTAnswers(msg.substr(0, cut), 10).size(), 3u);
}

TEST(DnsParseTest, MalformedAnswersAreRefused) {
    struct Case {
        const char* what;
        std::string msg;
    };
    // One valid message is the base for several cases, so that a refusal comes from the single
    // thing changed in it.
    const std::string ok = Message("a.example", 1, {{AtQuestion(), 1, 60, RDataA("1.2.3.4")}});
    // The damage sits in different places: in the header, in a count, in a record's fixed data
    // size (an address must be exactly 4 or 16 bytes) and in names. The MX case announces a label
    // of three characters with two left. The last case has no answers at all, so the question
    // alone must be enough to refuse the message.
    const Case cases[] = {
        {"shorter than a header", ok.substr(0, 11)},
        {"no QR bit", Message("a.example", 1, {{AtQuestion(), 1, 60, RDataA("1.2.3.4")}}, 0x0100)},
        {"record cut short", ok.substr(0, ok.size() - 1)},
        {"more answers announced than present", AnswerHeader(0x1234, 2) + ok.substr(12)},
        {"A record of 5 bytes", Message("a.example", 1, {{AtQuestion(), 1, 60, "12345"}})},
        {"AAAA record of 4 bytes", Message("a.example", 28, {{AtQuestion(), 28, 60, "1234"}})},
        {"MX exchange past its data",
         Message("a.example", 15, {{AtQuestion(), 15, 60, Bytes({0, 1, 3, 'a', 'b'})}})},
        {"CNAME pointing forward",
         Message("a.example", 5, {{AtQuestion(), 5, 60, WirePointer(200)}})},
        {"question pointing to itself", AnswerHeader(1, 0) + WirePointer(12) + Bytes({0, 1, 0, 1})},
    };
    for (const Case& c : cases) {
        TDnsQuery q;
        EXPECT_FALSE(q.ParseResponse(c.msg, false)) << c.what;
        // In the case that announces two answers the first record is valid and complete. The count
        // must still be 0, so a failure further on also discards what was read before it, and a
        // caller never sees half an answer.
        EXPECT_EQ(q.ACount, 0) << c.what;
        EXPECT_EQ(q.GetAnswerName(0), "") << c.what;
    }
}

// An answer whose names all enter one long backward chain of pointers:
// each name is bounded, and so is the work for the whole message.
std::string ChainedAnswer(int chainLength, int names) {
    // One answer more than the names is announced, for the record that carries the chain.
    std::string out = AnswerHeader(0x1234, static_cast<std::uint16_t>(names + 1));
    out += Bytes({1, 'a', 0, 0, 1, 0, 1});  // question "a" A IN, name at 12
    // First record: its data (an unknown type, never read as names) is the
    // chain, each pointer pointing at the one before, the first at "a".
    out += WirePointer(12);
    testing::Add16(out, 99);
    testing::Add16(out, 1);
    // The 32-bit TTL is written as two 16-bit halves, high half first: 0 and 60.
    testing::Add16(out, 0);
    testing::Add16(out, 60);
    testing::Add16(out, static_cast<std::uint16_t>(2 * chainLength));
    // The chain starts at 31: 12 bytes of header, 7 of question and 12 for the owner, type, class,
    // TTL and length of this record. Its pointers then stand at 31, 33, 35 and so on, each leading
    // to an earlier place, so the rule against loops allows them all and just the limits on their
    // number can stop the walk.
    std::uint16_t last = 12;
    for (int i = 0; i < chainLength; ++i) {
        const auto here = static_cast<std::uint16_t>(out.size());
        out += WirePointer(last);
        last = here;
    }
    // Each of these records takes 16 bytes, and its owner enters the chain at the far end. Reading
    // that name follows chainLength + 1 pointers: its own and the whole chain.
    for (int i = 0; i < names; ++i) {
        out += WirePointer(last);
        testing::Add16(out, 1);
        testing::Add16(out, 1);
        testing::Add16(out, 0);
        testing::Add16(out, 60);
        testing::Add16(out, 4);
        out += Bytes({192, 0, 2, 1});
    }
    return out;
}

TEST(DnsParseTest, PointerChainsCostBoundedWork) {
    struct Case {
        const char* what;
        int chainLength;
        int names;
        bool parsed;
    };
    // The owners take 4, 201 and 121 pointers each. The first case uses about 200 in all and
    // passes. The second breaks the limit of 127 for one name. The third keeps within that limit,
    // but 68 of its names pass 8192 together, so without the limit per message it would be
    // accepted.
    const Case cases[] = {
        {"short chains", 3, 50, true},
        {"a chain longer than any name needs", 200, 1, false},
        {"many names through a long chain", 120, 100, false},
    };
    for (const Case& c : cases) {
        const std::string msg = ChainedAnswer(c.chainLength, c.names);
        TDnsQuery q;
        EXPECT_EQ(q.ParseResponse(msg, false), c.parsed) << c.what;
        if (c.parsed) {
            // Answer 0 is the record holding the chain; answer 1 is the first whose owner was read
            // through it.
            EXPECT_EQ(q.GetAnswerName(1), "a") << c.what;
        }
    }
    // Outside a whole message, the limit per name still holds.
    const std::string msg = ChainedAnswer(200, 1);
    std::string name;
    // The last record is 16 bytes long, so this is the position of its owner pointer, which needs
    // 201 steps.
    EXPECT_EQ(DecodeDnsName(msg, static_cast<std::int32_t>(msg.size()) - 16, name), -1);
}

// Random damage to valid answers and random bytes: the parser and the
// decoders must come back every time, and what they keep stays inside the
// limits.
TEST(DnsParseTest, SurvivesDamagedAnswers) {
    std::vector<AnswerRecord> mixed = {
        {AtQuestion(), 5, 100, WireName("real.example.org")},
        {AtQuestion(), 15, 200, Bytes({0, 10}) + "\3mx1" + WirePointer(17)},
        {AtQuestion(), 28, 300, RDataAAAA("2001:db8::25")},
        {AtQuestion(), 16, 400, RDataTXT({"v=spf1 ", "-all"})},
        {AtQuestion(), 1, 500, RDataA("192.0.2.1")},
    };
    // Sixty addresses exceed the 51 kept, so damaged forms of this seed also exercise the full
    // array.
    std::vector<AnswerRecord> many;
    for (int i = 0; i < 60; ++i) many.push_back({AtQuestion(), 1, 1, RDataA("10.1.1.1")});
    const std::vector<std::string> seeds = {
        Message("mail.example.org", 255, mixed),
        Message("many.example", 1, many),
        Message("x", 16, {{AtQuestion(), 16, 0, RDataTXT({std::string(255, 'q')})}}),
    };
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library. The distribution needs an upper bound of at least 0, hence the separate answer for
    // n = 0, where n - 1 would wrap round to the largest value.
    std::mt19937 rng(20240611);
    auto pick = [&rng](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string msg = seeds[pick(seeds.size())];
        const int edits = 1 + static_cast<int>(pick(6));
        // The edits aim at what the decoders rely on: single bytes, the message length, an
        // inserted byte 0xC0 to 0xFF that reads as the start of a pointer and shifts all that
        // follows, and a flipped bit. Bytes 6 and 7 are the answer count, which lets the header
        // promise more or fewer records than there are.
        for (int e = 0; e < edits; ++e) {
            switch (pick(5)) {
                case 0:
                    msg[pick(msg.size())] = static_cast<char>(pick(256));
                    break;
                case 1:
                    msg.resize(pick(msg.size() + 1));
                    break;
                case 2:
                    msg.insert(pick(msg.size() + 1), 1, static_cast<char>(0xC0 | pick(64)));
                    break;
                case 3:
                    if (msg.size() >= 8) msg[6 + pick(2)] = static_cast<char>(pick(256));
                    break;
                default:
                    if (!msg.empty()) msg[pick(msg.size())] ^= static_cast<char>(1u << pick(8));
                    break;
            }
        }
        // Every tenth round drops the damaged message for up to 599 random bytes, to cover input
        // that has no valid structure left to begin with.
        if (round % 10 == 0) {
            msg.resize(pick(600));
            for (char& c : msg) c = static_cast<char>(pick(256));
        }
        if (msg.size() >= 3) msg[2] = static_cast<char>(msg[2] | 0x80);  // keep QR most of the time
        TDnsQuery q;
        // Most limits can be checked on a parsed answer alone, so a refusal simply moves on to the
        // decoders below, which run on the same bytes in either case.
        if (q.ParseResponse(msg, false)) {
            ASSERT_LE(q.ACount, kDnsMaxAddresses);
            ASSERT_LE(q.MXCount, kDnsMaxMX);
            ASSERT_LE(q.AAAACount, kDnsMaxIPv6Addresses);
            ASSERT_LE(q.HostnameCount, kDnsMaxHostnames);
            for (int i = 0; i < q.AnswerCount; ++i) ASSERT_LE(q.GetAnswerName(i).size(), 255u);
            for (int i = 0; i < q.HostnameCount; ++i) ASSERT_LE(q.GetHostname(i).size(), 255u);
        }
        const std::int32_t size = static_cast<std::int32_t>(msg.size());
        std::string name;
        // The decoders are started at many positions, in steps of 1 to 7, since a pointer or a
        // wrong length can lead a reader into the middle of anything.
        for (std::int32_t pos = 0; pos < size; pos += 1 + static_cast<std::int32_t>(pick(7))) {
            const std::int32_t end = DecodeDnsName(msg, pos, name);
            // A name takes at least its zero byte, so a success must move forward. A caller that
            // loops on the returned position relies on this to come to an end.
            ASSERT_TRUE(end == -1 || (end > pos && end <= size));
            ASSERT_LE(name.size(), 255u);
            const std::int32_t joined = DecodeDnsName(msg, pos, name, dnmJoinedStrings, size);
            // Joined strings are read until they fill the range exactly, so the one success
            // possible is the end that was passed in.
            ASSERT_TRUE(joined == -1 || joined == size);
        }
    }
}

// ---------------------------------------------------------------------------
// Log lines

TEST(DnsLogTest, LineFormat) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {200, "    example.net(MX), 200 ms"},     {499, "    example.net(MX), 499 ms"},
        {1500, "**  example.net(MX), 1500 ms"},   {3400, "*** example.net(MX), 3400 ms"},
        {5000, "***** example.net(MX), 5000 ms"},
    };
    // The marker is the time in seconds, rounded: 499 ms gives none, 1500 ms gives two asterisks
    // and 3400 ms three. It is padded to three characters and a blank follows, which explains the
    // four blanks in front of a quick lookup; five asterisks are longer than the padding and are
    // not cut.
    for (const auto& [ms, line] : cases) EXPECT_EQ(FormatDnsLogLine("example.net", 15, ms), line);
    // A type without a name leaves the parentheses empty instead of showing its number.
    EXPECT_EQ(FormatDnsLogLine("x", 99, 0), "    x(), 0 ms");
}

// The hook is a plain function without state of its own, so the lines it receives are kept here as
// copies. They stay until a test clears them.
std::vector<std::string> gLogLines;
bool CollectLogLine(const char* text) {
    gLogLines.push_back(text);
    return true;
}

// ---------------------------------------------------------------------------
// Lookups against a server on loopback

class DnsLookupTest : public ::testing::Test {
  protected:
    // A collector left in place by one test would receive the lines of the lookups in the next, so
    // the hook is emptied both before and after.
    void SetUp() override { DnsLogHook().Set(nullptr); }
    void TearDown() override { DnsLogHook().Set(nullptr); }

    // A query aimed at one server, with a short time-out.
    static std::unique_ptr<TDnsQuery> QueryTo(const DnsTestServer& server, int timeOut = 2) {
        // Properties stays nullptr, so the lookup uses the Server and TimeOut set here and asks
        // just this one server.
        auto q = std::make_unique<TDnsQuery>();
        q->Server = server.Address();
        q->TimeOut = timeOut;
        return q;
    }
};

TEST_F(DnsLookupTest, AnswersOverUdpAndTheQueryOnTheWire) {
    DnsTestServer server(AnswerWith({{AtQuestion(), 1, 300, RDataA("192.0.2.7")},
                                     {AtQuestion(), 1, 300, RDataA("192.0.2.8")}}));
    auto q = QueryTo(server);
    gLogLines.clear();
    DnsLogHook().Set(&CollectLogLine);
    ASSERT_TRUE(q->LookupA("www.example.test"));
    EXPECT_EQ(q->ACount, 2);
    EXPECT_EQ(q->GetAddressText(0), "192.0.2.7");
    EXPECT_EQ(q->GetAddressText(1), "192.0.2.8");
    EXPECT_EQ(q->RCode, 0);
    EXPECT_TRUE(q->RA);
    EXPECT_FALSE(q->Socket) << "the socket lives only during one server attempt";

    // From here on the test looks at the query as the server received it, independently of what
    // the object says about itself.
    const auto queries = server.Queries();
    ASSERT_EQ(queries.size(), 1u);
    const std::string& sent = queries[0].Bytes;
    EXPECT_FALSE(queries[0].Tcp);
    ASSERT_GE(sent.size(), 12u);
    // The ID on the wire must be the one the object keeps, because answers are matched against
    // QueryID. The value 65535 is not expected as an ID.
    EXPECT_EQ(testing::QueryIdOf(sent), q->QueryID);
    EXPECT_LT(q->QueryID, 65535);
    EXPECT_EQ(sent.substr(2, 10), Bytes({0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent.substr(12), WireName("www.example.test") + Bytes({0, 1, 0, 1}));

    ASSERT_EQ(gLogLines.size(), 1u);
    // The time varies from run to run, so it is matched as digits. The four blanks in front also
    // mean that the lookup took less than half a second; from there on the line would start with
    // an asterisk.
    EXPECT_TRUE(testing::MatchesPattern(gLogLines[0], R"(    www\.example\.test\(A\), \d+ ms)"))
        << gLogLines[0];
}

TEST_F(DnsLookupTest, ForeignAnswersAreDropped) {
    // Each handler answers with the listed replies; only the last one is the
    // real answer from the server's address, carrying 192.0.2.1.
    auto real = [](const std::string& q) {
        // The two handlers give different addresses, so the address found at the end tells which
        // reply was accepted.
        return AnswerTo(q, {{AtQuestion(), 1, 60, RDataA("192.0.2.1")}});
    };
    auto forged = [](const std::string& q) {
        return AnswerTo(q, {{AtQuestion(), 1, 60, RDataA("203.0.113.66")}});
    };
    struct Case {
        const char* what;
        std::function<std::vector<ServerReply>(const std::string&)> replies;
        bool found;  // the lookup ends with the real answer
    };
    // The forged replies differ from a valid one in one respect at a time: a byte of the ID, the
    // sending port, a letter of the question or the QR bit. Where a real answer follows, the
    // lookup must drop the first datagram and go on waiting, not fail on it; where none follows,
    // it must run into its time-out.
    const Case cases[] = {
        {"another ID, then the answer",
         [&](const std::string& q) {
             std::string other = forged(q);
             other[1] = static_cast<char>(other[1] ^ 0x55);
             return std::vector<ServerReply>{{other}, {real(q)}};
         },
         true},
        {"another ID only",
         [&](const std::string& q) {
             std::string other = real(q);
             other[0] = static_cast<char>(other[0] ^ 0x01);
             return std::vector<ServerReply>{{other}};
         },
         false},
        {"the right ID from another port, then the answer",
         [&](const std::string& q) {
             return std::vector<ServerReply>{{forged(q), true}, {real(q)}};
         },
         true},
        {"another question, then the answer",
         [&](const std::string& q) {
             std::string other = forged(q);
             other[13] = 'X';  // first letter of the question's name
             return std::vector<ServerReply>{{other}, {real(q)}};
         },
         true},
        {"no QR bit",
         [&](const std::string& q) {
             std::string other = real(q);
             other[2] = static_cast<char>(other[2] & 0x7F);
             return std::vector<ServerReply>{{other}};
         },
         false},
        {"a header only, then the answer",
         [&](const std::string& q) {
             // Six bytes of the query carry the right ID but are half a header, so a matching ID
             // alone must not be enough, and a datagram this short must not end the wait.
             return std::vector<ServerReply>{{q.substr(0, 6)}, {real(q)}};
         },
         true},
    };
    // Side by side: each case has its server and lookup of its own, and
    // those without the answer wait out the time-out.
    std::vector<std::future<void>> running;
    for (const Case& c : cases)
        running.push_back(std::async(std::launch::async, [&c] {
            DnsTestServer server([&c](const std::string& q, bool) { return c.replies(q); });
            auto q = QueryTo(server, 1);
            EXPECT_EQ(q->LookupA("host.example.test"), c.found) << c.what;
            if (c.found) {
                EXPECT_EQ(q->ACount, 1) << c.what;
                EXPECT_EQ(q->GetAddressText(0), "192.0.2.1") << c.what;
            }
        }));
    // The threads refer to the cases and handlers above by reference, so they have to be finished
    // before these go out of scope; get() waits for each and passes on an exception thrown in it.
    for (auto& r : running) r.get();
}

TEST_F(DnsLookupTest, TruncatedAnswerIsAskedAgainOverTcp) {
    DnsTestServer server([](const std::string& q, bool tcp) {
        // Over UDP the reply holds no records and sets TC (0x0200), which is what makes the client
        // ask again over TCP.
        if (!tcp) return std::vector<ServerReply>{{AnswerTo(q, {}, 0, 0x0200)}};
        std::vector<AnswerRecord> records;
        for (int i = 0; i < 60; ++i)
            records.push_back(
                {AtQuestion(), 15, 60, RDataMX(i, "mx" + std::to_string(i) + ".test")});
        return std::vector<ServerReply>{{AnswerTo(q, records)}};
    });
    auto q = QueryTo(server);
    ASSERT_TRUE(q->LookupMX("big.example.test"));
    // Sixty records arrive over TCP and the results describe that second answer, not the empty one
    // from UDP. As with addresses, 51 exchanges are kept, so index 50 is the last.
    EXPECT_EQ(q->AnswerCount, 60);
    EXPECT_EQ(q->MXCount, 51);
    EXPECT_EQ(q->GetMXExchange(50), "mx50.test");
    EXPECT_EQ(q->SocketType, stUDP) << "the object goes back to UDP";

    const auto queries = server.Queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_FALSE(queries[0].Tcp);
    EXPECT_TRUE(queries[1].Tcp);
    // The server read exactly one length prefix: what follows is the query.
    EXPECT_EQ(queries[1].Bytes, queries[0].Bytes);
}

TEST_F(DnsLookupTest, TcpRetryAndSplitAnswers) {
    struct Case {
        const char* what;
        bool split;
        bool dropFirst;
    };
    const Case cases[] = {{"answer split up", true, false},
                          {"retry on the connection", false, true}};
    for (const Case& c : cases) {
        // Declared before the server whose handler counts with it, so it is destroyed after the
        // server and is still there while the handler can run.
        int tcpQueries = 0;
        DnsTestServer server([&](const std::string& q, bool tcp) {
            if (!tcp) return std::vector<ServerReply>{{AnswerTo(q, {}, 0, 0x0200)}};
            // The counter moves only in the case that drops a query: the first one over TCP gets
            // no reply, and the client has to send again after its time-out of one second.
            if (c.dropFirst && tcpQueries++ == 0) return std::vector<ServerReply>{};
            ServerReply r{AnswerTo(q, {{AtQuestion(), 1, 60, RDataA("198.51.100.9")}})};
            r.Split = c.split;
            return std::vector<ServerReply>{r};
        });
        auto q = QueryTo(server, 1);
        q->RetryCount = 2;
        ASSERT_TRUE(q->LookupA("tcp.example.test")) << c.what;
        EXPECT_EQ(q->GetAddressText(0), "198.51.100.9") << c.what;
        const auto queries = server.Queries();
        // One query over UDP and one over TCP make two; the dropped query adds a third, which is
        // again sent over TCP.
        ASSERT_EQ(queries.size(), c.dropFirst ? 3u : 2u) << c.what;
        for (std::size_t i = 1; i < queries.size(); ++i) {
            EXPECT_TRUE(queries[i].Tcp);
            EXPECT_EQ(queries[i].Bytes, queries[0].Bytes) << c.what << ": one prefix per attempt";
        }
    }
}

TEST_F(DnsLookupTest, BrokenTcpAnswersFail) {
    struct Case {
        const char* what;
        ServerReply reply;
    };
    // In the first two cases the last flag marks bytes that already contain the length prefix:
    // 0x01 0x00 announces 256 bytes and one follows, and 0 0 announces none. The garbage has a
    // correct length, but its question would start with a pointer to offset 0x00C0 = 192, beyond
    // its 40 bytes.
    const Case cases[] = {
        {"length longer than the answer", {Bytes({0x01, 0x00, 0x12}), false, false, true}},
        {"zero length", {Bytes({0, 0}), false, false, true}},
        {"garbage", {std::string(40, '\xC0'), false, false, false}},
    };
    for (const Case& c : cases) {
        DnsTestServer server([&c](const std::string& q, bool tcp) {
            if (!tcp) return std::vector<ServerReply>{{AnswerTo(q, {}, 0, 0x0200)}};
            return std::vector<ServerReply>{c.reply};
        });
        auto q = QueryTo(server, 1);
        EXPECT_FALSE(q->LookupA("broken.example.test")) << c.what;
    }
}

TEST_F(DnsLookupTest, ServerWalkRemembersTheServerThatAnswered) {
    DnsTestServer silent(testing::NeverAnswer());
    DnsTestServer good(AnswerWith({{AtQuestion(), 1, 60, RDataA("192.0.2.10")}}));
    // The query holds a bare pointer to these properties, so they are declared first and outlive
    // it.
    TDNSQueryProperties props;
    FillDnsQueryProperties(props, silent.Address() + ";" + good.Address(), 1, 1, nullptr, false);
    TDnsQuery q;
    q.Properties = &props;
    ASSERT_TRUE(q.LookupA("first.example.test"));
    // The index counts from 0, so 1 is the second server of the list. It is kept in the shared
    // properties, not in the query, so the next lookup starts there and does not wait for the
    // silent server again.
    EXPECT_EQ(props.CurrentServer.load(), 1);
    EXPECT_EQ(silent.QueryCount(), 1u);
    ASSERT_TRUE(q.LookupA("second.example.test"));
    EXPECT_EQ(silent.QueryCount(), 1u) << "the server that answered is asked first";
    EXPECT_EQ(good.QueryCount(), 2u);
    // The object's own default is 3 seconds; the 1 shows that the time-out of the properties has
    // taken its place.
    EXPECT_EQ(q.TimeOut, 1);
}

TEST_F(DnsLookupTest, AnswersThatSendTheWalkOn) {
    struct Case {
        const char* what;
        std::uint16_t rcode;
        std::int32_t qtype;
        bool records;
        bool firstTaken;
    };
    // Servers that fail or refuse are passed over even though their answers carry records. An A
    // lookup without records also moves on, but for MX an empty answer counts, since a domain may
    // well have no MX record. A name error is a definite answer too, and asking the next server
    // would not improve it.
    const Case cases[] = {
        {"server failure", 2, dnsTypeA, true, false},
        {"refused", 5, dnsTypeMX, true, false},
        {"A without records", 0, dnsTypeA, false, false},
        {"MX without records", 0, dnsTypeMX, false, true},
        {"name error", 3, dnsTypeA, false, true},
    };
    for (const Case& c : cases) {
        auto record = [&c](const char* address, std::uint16_t pref) {
            return c.qtype == dnsTypeA
                       ? AnswerRecord{AtQuestion(), 1, 60, RDataA(address)}
                       : AnswerRecord{AtQuestion(), 15, 60, RDataMX(pref, "m.test")};
        };
        std::vector<AnswerRecord> firstRecords;
        if (c.records) firstRecords.push_back(record("192.0.2.1", 1));
        DnsTestServer first(AnswerWith(firstRecords, c.rcode));
        DnsTestServer second(AnswerWith({record("192.0.2.2", 2)}));
        TDNSQueryProperties props;
        FillDnsQueryProperties(props, first.Address() + ";" + second.Address(), 1, 1, nullptr,
                               false);
        TDnsQuery q;
        q.Properties = &props;
        // The lookup succeeds in all five cases, either with the first answer or with that of the
        // second server, so it is the second server's query count that tells the two apart.
        EXPECT_TRUE(q.Lookup("walk.example.test", c.qtype)) << c.what;
        EXPECT_EQ(second.QueryCount(), c.firstTaken ? 0u : 1u) << c.what;
        if (c.rcode == 3) {
            EXPECT_EQ(q.RCode, 3);
            EXPECT_EQ(q.AnswerCount, 0);
        }
    }
}

TEST_F(DnsLookupTest, FailuresWithoutAnAnswer) {
    DnsTestServer silent(testing::NeverAnswer());
    struct Case {
        const char* what;
        std::string server;
        std::string name;
    };
    const Case cases[] = {
        {"no server", "", "a.example.test"},
        {"silent server", silent.Address(), "a.example.test"},
        {"name with an empty label", silent.Address(), "a..example.test"},
        {"server name that does not resolve", "no-such-host.invalid:53", "a.example.test"},
    };
    // Side by side, and beside them the lookup below.
    std::vector<std::future<void>> running;
    for (const Case& c : cases)
        running.push_back(std::async(std::launch::async, [&c] {
            TDnsQuery q;
            q.Server = c.server;
            q.TimeOut = 1;
            EXPECT_FALSE(q.LookupA(c.name)) << c.what;
            EXPECT_EQ(q.ACount, 0) << c.what;
        }));

    // Nothing listens on TCP: the truncated answer leads to a refused
    // connection and the lookup fails.
    DnsTestServer udpOnly([](const std::string& q, bool) {
        return std::vector<ServerReply>{{AnswerTo(q, {}, 0, 0x0200)}};
    });
    TDnsQuery q;
    q.Server = "127.0.0.1:" + std::to_string(testing::UnusedPort());
    q.TimeOut = 1;
    EXPECT_FALSE(q.LookupA("a.example.test"));
    // All lookups must have ended before the queries are counted. Two cases name the silent
    // server, and the one with the empty label must not reach it, so a single query is expected.
    for (auto& r : running) r.get();
    EXPECT_EQ(silent.QueryCount(), 1u) << "an invalid name is never sent";
}

TEST_F(DnsLookupTest, ServerOnIPv6Loopback) {
    DnsTestServer server(AnswerWith({{AtQuestion(), 28, 60, RDataAAAA("2001:db8::6")}}), true);
    ASSERT_NE(server.Port(), 0) << "no IPv6 loopback here";
    // The address is in brackets, which separate its own colons from the one before the port;
    // rfind from position 0 only tests the beginning of the text.
    ASSERT_EQ(server.Address().rfind("[::1]:", 0), 0u);
    TDnsQuery q;
    q.Server = server.Address();
    q.TimeOut = 2;
    ASSERT_TRUE(q.LookupAAAA("six.example.test"));
    EXPECT_EQ(IPv6ToText(q.GetIPv6Address(0)), "2001:db8::6");
    EXPECT_EQ(server.QueryCount(), 1u);
}

// resolv.conf writes IPv6 servers bare ("nameserver ::1"): the colons
// are the address's own, and the default port applies.
TEST_F(DnsLookupTest, AServerGivenAsABareIPv6Address) {
    DnsTestServer server(AnswerWith({{AtQuestion(), 1, 60, RDataA("192.0.2.7")}}), true);
    ASSERT_NE(server.Port(), 0) << "no IPv6 loopback here";
    TDnsQuery q;
    q.Server = "::1";
    // A bare address leaves no place for a port in the text, so the test server's port has to come
    // from the Port property.
    q.Port = server.Port();
    q.TimeOut = 2;
    ASSERT_TRUE(q.LookupA("bare.example.test"));
    EXPECT_EQ(server.QueryCount(), 1u);
}

TEST_F(DnsLookupTest, ServerGivenByNameAndReverseNames) {
    DnsTestServer server(AnswerWith({{AtQuestion(), 12, 60, WireName("host.example.test")}}));
    TDnsQuery q;
    // The server is given by a host name here, so it must be resolved before the first query can
    // be sent.
    q.Server = "localhost:" + std::to_string(server.Port());
    q.TimeOut = 2;
    ASSERT_TRUE(q.LookupPTR("192.0.2.1", true));
    EXPECT_EQ(q.GetHostname(0), "host.example.test");
    // The IPv6 address is written out to its 32 hex digits, zeros included, and these are reversed
    // one by one: ::1 at the end gives the leading 1 and 23 zeros, and 2001:0db8 comes last as
    // 8.b.d.0.1.0.0.2.
    ASSERT_TRUE(q.LookupPTR("2001:db8::1", true));
    // Without MakeReverseName the text is not inspected or reversed but asked as it stands, so a
    // caller can pass a name it has already built.
    ASSERT_TRUE(q.LookupPTR("already.reversed.in-addr.arpa", false));
    const auto queries = server.Queries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(testing::QueryNameOf(queries[0].Bytes), "1.2.0.192.in-addr.arpa");
    EXPECT_EQ(testing::QueryNameOf(queries[1].Bytes),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
    EXPECT_EQ(testing::QueryTypeOf(queries[1].Bytes), 12);
    EXPECT_EQ(testing::QueryNameOf(queries[2].Bytes), "already.reversed.in-addr.arpa");
}

// An independent server: python's standard library parses the query the
// client sends and answers with compressed names of its own making.
TEST_F(DnsLookupTest, PythonServerUnderstandsTheQueryAndIsUnderstood) {
    testing::TempDir dir;
    // The reader of names in the script follows no pointers, so it understands a query only when
    // the name is written out in full. Its MX answers end in the bytes c0 0c, a pointer to offset
    // 12, which completes "mx1" and "mx2" with the name from the question.
    const char* script = R"PY(
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(('127.0.0.1', 0))
say('PORT', u.getsockname()[1])
def read_name(msg, pos):
    labels = []
    while True:
        n = msg[pos]
        if n == 0:
            return '.'.join(labels), pos + 1
        labels.append(msg[pos + 1:pos + 1 + n].decode())
        pos += 1 + n
while True:
    msg, peer = u.recvfrom(4096)
    qid, flags, qd, an, ns, ar = struct.unpack('>6H', msg[:12])
    name, pos = read_name(msg, 12)
    qtype, qclass = struct.unpack('>HH', msg[pos:pos + 4])
    say('Q', name, qtype, qclass, hex(flags), qd, an, ns, ar, len(msg) == pos + 4)
    question = msg[12:pos + 4]
    answers = b''
    count = 0
    if qtype == 15:
        for pref, host in ((20, b'mx2'), (10, b'mx1')):
            rdata = struct.pack('>H', pref) + bytes([len(host)]) + host + b'\xc0\x0c'
            answers += b'\xc0\x0c' + struct.pack('>HHIH', 15, 1, 3600, len(rdata)) + rdata
            count += 1
    elif qtype == 16:
        rdata = b'\x07v=spf1 \x04-all'
        answers += b'\xc0\x0c' + struct.pack('>HHIH', 16, 1, 60, len(rdata)) + rdata
        count += 1
    reply = struct.pack('>6H', qid, 0x8180, 1, count, 0, 0) + question + answers
    u.sendto(reply, peer)
)PY";
    auto peer = testing::StartPeer(dir, "dns.py", script);
    // The script binds to port 0 and lets the system choose a free one, so the port must be read
    // from its first line before a query can be aimed at it.
    const int port = testing::ReadPort(*peer);
    ASSERT_GT(port, 0);
    TDnsQuery q;
    q.Server = "127.0.0.1:" + std::to_string(port);
    q.TimeOut = 5;

    ASSERT_TRUE(q.LookupMX("Example.ORG"));
    // The line shows what the script decoded: the name in its original upper and lower case, type
    // 15, class 1, flags 0x100 and one question. The final True means that nothing follows the
    // question in the message.
    EXPECT_EQ(testing::NextLine(*peer), "Q Example.ORG 15 1 0x100 1 0 0 0 True");
    ASSERT_EQ(q.MXCount, 2);
    // The exchanges stay in the order of the answer, here preference 20 before 10. Callers that
    // need the lowest preference first have to sort them.
    EXPECT_EQ(q.GetMXPreference(0), 20);
    // The upper and lower case is that of the question, because the pointer leads to the
    // question's name, which the script copied unchanged from the query.
    EXPECT_EQ(q.GetMXExchange(0), "mx2.Example.ORG");
    EXPECT_EQ(q.GetMXExchange(1), "mx1.Example.ORG");
    EXPECT_EQ(q.GetAnswerTTL(1), 3600u);

    ASSERT_TRUE(q.LookupTXT("example.org."));
    // The trailing dot adds no label on the wire, so the server sees the same name as without it.
    EXPECT_EQ(testing::NextLine(*peer), "Q example.org 16 1 0x100 1 0 0 0 True");
    EXPECT_EQ(q.GetHostname(0), "v=spf1 -all");
    EXPECT_EQ(q.MXCount, 0) << "each lookup replaces the results of the one before";
}

}  // namespace
}  // namespace corvane

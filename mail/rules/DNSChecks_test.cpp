#include "mail/rules/DNSChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/queue/DeliverySeams.h"
#include "mail/rules/PatternGroups.h"
#include "mail/testing/SenderAuthTestSupport.h"
#include "net/dns/DNSQueryUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::RunPython;
using testing::SenderAuthPeers;
using testing::TempDir;
using testing::WriteRaw;

// The 2001:db8::1 address as the nibbles a block list is asked under.
const char* kV6Nibbles = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2";

std::string Zone() {
    const std::string v6 = kV6Nibbles;
    return
        // The allow list holds 192.0.2.2; the block list 192.0.2.2, .3,
        // .6 and 2001:db8::1, with a TXT reason for .3.
        "2.2.0.192.allow.test. 60 IN A 127.0.0.2\n"
        "2.2.0.192.block.test. 60 IN A 127.0.0.2\n"
        "3.2.0.192.block.test. 60 IN A 127.0.0.3\n"
        "3.2.0.192.block.test. 60 IN TXT \"Listed: see http://block.test/192.0.2.3\"\n"
        "6.2.0.192.block.test. 60 IN A 127.0.0.6\n" +
        v6 +
        ".block.test. 60 IN A 127.0.0.2\n"
        // A zone that publishes addresses only.
        "5.2.0.192.aonly.test. 60 IN A 127.0.0.5\n"
        // Reverse names.
        "4.2.0.192.in-addr.arpa. 60 IN PTR first.example.test.\n"
        "4.2.0.192.in-addr.arpa. 60 IN PTR last.example.test.\n"
        "5.1.168.192.in-addr.arpa. 60 IN PTR private.example.test.\n"
        "1.0.0.172.in-addr.arpa. 60 IN PTR public172.example.test.\n" +
        v6 +
        ".ip6.arpa. 60 IN PTR v6host.example.test.\n"
        // Sender domains.
        "mx.test. 60 IN MX 10 mail.mx.test.\n"
        "nomx.test. 60 IN A 192.0.2.30\n"
        // Answers written out as text.
        "multi.test. 60 IN A 192.0.2.10\n"
        "multi.test. 60 IN A 192.0.2.11\n"
        "multi.test. 60 IN MX 10 mx1.multi.test.\n"
        "multi.test. 60 IN MX 20 mx2.multi.test.\n"
        "multi.test. 60 IN AAAA 2001:db8::5\n"
        "multi.test. 60 IN TXT \"part one\" \" part two\"\n"
        "multi.test. 60 IN TXT \"second record\"\n"
        "alias.test. 60 IN CNAME multi.test.\n"
        "_sip._udp.multi.test. 60 IN SRV 10 60 5060 sip.multi.test.\n"
        "_sip._udp.multi.test. 60 IN SRV 20 0 5061 backup.multi.test.\n"
        "e164.multi.test. 60 IN NAPTR 100 10 \"u\" \"E2U+sip\" "
        "\"!^.*$!sip:info@multi.test!\" .\n";
}

class DNSChecksTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        if (!published_) peers.Zone().Add(Zone());
        published_ = true;
    }
    void SetUp() override {
        SenderAuthPeers::Shared().UseZone();
        ClearPatternCache();
    }
    void TearDown() override { ClearPatternCache(); }

    TempDir dir_;
    static bool published_;
};
bool DNSChecksTest::published_ = false;

TEST_F(DNSChecksTest, BlockListFileAllowZonesAndReasons) {
    const std::string rbl = dir_.File("rbl.dat");
    WriteRaw(rbl,
             "# allow-list zone first: what it lists is never blocked\r\n"
             "1:allow.test\r\n"
             "\r\n"
             "block.test;Blocked by block.test  // the reason of the zone\r\n"
             "0:aonly.test\r\n");
    struct Case {
        const char* ip;
        bool passes;
        const char* reason;  // after the call; "unchanged" keeps the old text
    };
    const Case cases[] = {
        {"192.0.2.2", true, "unchanged"},  // listed by both: the allow zone ends the search
        {"192.0.2.3", false, "Blocked by block.test"},
        {"::ffff:192.0.2.3", false, "Blocked by block.test"},  // a mapped IPv4 address
        {"2001:db8::1", false, "Blocked by block.test"},       // IPv6 by nibbles
        {"192.0.2.5", false, "aonly.test"},                    // no reason text: the entry
        {"192.0.2.4", true, "unchanged"},
        {"", true, "unchanged"},
        {"block.test", true, "unchanged"},  // no address, no question
    };
    for (const Case& c : cases) {
        std::string reason = "unchanged";
        EXPECT_EQ(CheckDNSBlockLists(c.ip, rbl, reason), c.passes) << c.ip;
        EXPECT_EQ(reason, c.reason) << c.ip;
    }
    std::string reason;
    EXPECT_TRUE(CheckDNSBlockLists("192.0.2.3", dir_.File("missing.dat"), reason));
    EXPECT_TRUE(CheckDNSBlockLists("192.0.2.3", "", reason));
}

TEST_F(DNSChecksTest, OneZoneWithTXTAndAnswerPatterns) {
    struct Case {
        const char* ip;
        const char* zone;
        const char* pattern;
        bool passes;
        const char* reason;
    };
    const Case cases[] = {
        // ",1": the TXT answer is asked first and becomes the reason.
        {"192.0.2.3", "block.test,1", "", false, "Listed: see http://block.test/192.0.2.3"},
        // A zone without TXT records is asked for its address instead.
        {"192.0.2.5", "aonly.test,1;Only addresses", "", false, "Only addresses"},
        // Without ",1" the A answer decides and the ";" text is the reason.
        {"192.0.2.3", "block.test ; Spam source", "", false, "Spam source"},
        // The answer must match the pattern for a listing.
        {"192.0.2.2", "block.test", "^127\\.0\\.0\\.2$", false, "block.test"},
        {"192.0.2.3", "block.test", "^127\\.0\\.0\\.2$", true, ""},
        {"192.0.2.6", "block.test", "^127\\.0\\.0\\.[4-7]$", false, "block.test"},
        {"192.0.2.3", "block.test,1", "^Listed", false, "Listed: see http://block.test/192.0.2.3"},
        {"192.0.2.3", "block.test,1", "^127", true, ""},
        {"192.0.2.4", "block.test,1", "", true, ""},
        // A zone whose server fails lists nobody.
        {"192.0.2.3", "servfail.test,1", "", true, ""},
        {"192.0.2.3", " ,1", "", true, ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(CheckDNSBlockLists(c.ip, "", reason, c.zone, c.pattern), c.passes)
            << c.ip << " " << c.zone << " " << c.pattern;
        EXPECT_EQ(reason, c.reason) << c.ip << " " << c.zone;
    }
}

TEST_F(DNSChecksTest, ReverseNames) {
    struct Case {
        const char* ip;
        bool result;
        const char* name;
    };
    const Case cases[] = {
        {"192.0.2.4", true, "last.example.test"},  // the last PTR answer
        {"2001:db8::1", true, "v6host.example.test"},
        // Loopback and the private ranges are their own names: a record
        // published for one of them is never asked for.
        {"192.168.1.5", true, "192.168.1.5"},
        {"10.9.8.7", true, "10.9.8.7"},
        {"172.20.0.1", true, "172.20.0.1"},
        {"127.0.0.1", true, "127.0.0.1"},
        {"::ffff:10.0.0.1", true, "10.0.0.1"},
        {"172.0.0.1", true, "public172.example.test"},  // outside 172.16/12
        {"192.0.2.99", false, ""},                      // the name does not exist
        {"", true, ""},
    };
    for (const Case& c : cases) {
        std::string name = "stale";
        EXPECT_EQ(GetReverseDNSName(c.ip, name), c.result) << c.ip;
        EXPECT_EQ(name, c.name) << c.ip;
        EXPECT_EQ(HasReverseDNSName(c.ip), c.result) << c.ip;
    }

    // The delivery seam finds a name only when there is one.
    InstallDNSCheckHooks();
    std::string name;
    EXPECT_TRUE(ReverseDNSNameHook().CallOr(false, "192.0.2.4", name));
    EXPECT_EQ(name, "last.example.test");
    EXPECT_FALSE(ReverseDNSNameHook().CallOr(false, "192.0.2.99", name));
    ReverseDNSNameHook().Reset();
}

TEST_F(DNSChecksTest, SenderDomains) {
    struct Case {
        const char* address;
        bool result;
    };
    const Case cases[] = {
        {"someone@mx.test", true},
        {"<Someone@MX.test>", true},
        {"someone@nomx.test", true},           // no MX, but the name exists
        {"someone@nowhere.test", false},       // the domain does not exist
        {"someone@host.servfail.test", true},  // a server failure proves nothing
        {"no-domain", true},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckDomainMX(c.address), c.result) << c.address;
}

TEST_F(DNSChecksTest, LookupsAsText) {
    struct Case {
        const char* name;
        std::int32_t qtype;
        const char* expected;
    };
    const Case cases[] = {
        {"multi.test", dnsTypeA, "192.0.2.10\r\n192.0.2.11\r\n"},
        {"multi.test", dnsTypeMX, "mx1.multi.test 10\r\nmx2.multi.test 20\r\n"},
        {"multi.test", dnsTypeAAAA, "2001:db8::5\r\n"},
        {"multi.test", dnsTypeTXT, "part one part two\r\nsecond record\r\n"},
        {"alias.test", dnsTypeCNAME, "multi.test\r\n"},
        {"_sip._udp.multi.test", dnsTypeSRV,
         "10 60 5060 sip.multi.test\r\n20 0 5061 backup.multi.test\r\n"},
        {"e164.multi.test", dnsTypeNAPTR, "100 10 u E2U+sip !^.*$!sip:info@multi.test! \r\n"},
        {"192.0.2.4", dnsTypePTR, "first.example.test\r\nlast.example.test\r\n"},
        {"nowhere.test", dnsTypeA, ""},
        {"multi.test", dnsTypeSOA, ""},  // a type without a line form
        {"", dnsTypeA, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DnsLookupAsText(c.name, c.qtype), c.expected) << c.name << " " << c.qtype;
}

// python3-dnslib asks the same server and writes each answer in the same
// form: the two must agree record for record.
TEST_F(DNSChecksTest, LookupsAsTextAgreeWithDnslib) {
    const std::vector<std::pair<std::string, std::string>> questions = {
        {"multi.test", "A"},          {"multi.test", "MX"},
        {"multi.test", "AAAA"},       {"multi.test", "TXT"},
        {"alias.test", "CNAME"},      {"_sip._udp.multi.test", "SRV"},
        {"e164.multi.test", "NAPTR"}, {"4.2.0.192.in-addr.arpa", "PTR"}};
    const std::string script = R"PY(
import sys
from dnslib import DNSRecord, QTYPE
port = int(sys.argv[1])
def name(label):
    return str(label).rstrip('.')
for question in sys.argv[2:]:
    qname, qtype = question.split('/')
    reply = DNSRecord.parse(DNSRecord.question(qname, qtype).send('127.0.0.1', port, timeout=5))
    lines = []
    for rr in reply.rr:
        d = rr.rdata
        t = QTYPE[rr.rtype]
        if t in ('A', 'AAAA'):
            lines.append(str(d))
        elif t in ('CNAME', 'PTR'):
            lines.append(name(d.label))
        elif t == 'TXT':
            lines.append(b''.join(d.data).decode())
        elif t == 'MX':
            lines.append('%s %d' % (name(d.label), d.preference))
        elif t == 'SRV':
            lines.append('%d %d %d %s' % (d.priority, d.weight, d.port, name(d.target)))
        elif t == 'NAPTR':
            lines.append('%d %d %s %s %s %s' % (d.order, d.preference, d.flags.decode(),
                         d.service.decode(), d.regexp.decode(), name(d.replacement)))
    print(repr(''.join(l + '\r\n' for l in lines)))
)PY";
    std::vector<std::string> args = {std::to_string(SenderAuthPeers::Shared().Zone().Port())};
    for (const auto& [n, t] : questions) args.push_back(n + "/" + t);
    const std::vector<std::string> peer = OutputLines(RunPython(dir_, script, args));
    ASSERT_EQ(peer.size(), questions.size());
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& [n, t] = questions[i];
        const std::int32_t qtype = t == "A"       ? dnsTypeA
                                   : t == "MX"    ? dnsTypeMX
                                   : t == "AAAA"  ? dnsTypeAAAA
                                   : t == "TXT"   ? dnsTypeTXT
                                   : t == "CNAME" ? dnsTypeCNAME
                                   : t == "SRV"   ? dnsTypeSRV
                                   : t == "NAPTR" ? dnsTypeNAPTR
                                                  : dnsTypePTR;
        // The PTR question of the peer names the reverse zone; ours takes
        // the address.
        const std::string asked = qtype == dnsTypePTR ? "192.0.2.4" : n;
        std::string ours = DnsLookupAsText(asked, qtype);
        // Python's repr of the same text.
        std::string repr = "'";
        for (char ch : ours) {
            if (ch == '\r')
                repr += "\\r";
            else if (ch == '\n')
                repr += "\\n";
            else if (ch == '\'' || ch == '\\')
                repr += std::string("\\") + ch;
            else
                repr += ch;
        }
        repr += "'";
        EXPECT_EQ(repr, peer[i]) << n << " " << t;
    }
}

TEST(ContainsOpenBracketTest, FindsTheBracket) {
    EXPECT_TRUE(ContainsOpenBracket("[::1]:25"));
    EXPECT_TRUE(ContainsOpenBracket("192.0.2.1;[Group]"));
    EXPECT_FALSE(ContainsOpenBracket("192.0.2.1;10.0.0.1"));
    EXPECT_FALSE(ContainsOpenBracket(""));
}

}  // namespace
}  // namespace corvane

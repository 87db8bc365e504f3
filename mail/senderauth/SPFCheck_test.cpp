/*
 * Tests CheckSPF and ExpandSPFMacros against fixed expectations and against other SPF
 * implementations. One zone holds the DNS records, and one table of client address, sender and
 * HELO name gives the result expected for each row. One test runs CheckSPF over the table and
 * another runs python3-spf and spfquery over the same rows, so the table is checked as well as the
 * code. The fixture publishes the zone through the shared SenderAuthPeers object before any test
 * asks for a record.
 */
#include "mail/senderauth/SPFCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/testing/SenderAuthTestSupport.h"

namespace corvane {
namespace {

using testing::SenderAuthPeers;

// The records every case below asks for, one zone for the whole table.
const char* const kZone = R"ZONE(
pass-all.spf.test. 60 IN TXT "v=spf1 +all"
fail-all.spf.test. 60 IN TXT "v=spf1 -all"
soft-all.spf.test. 60 IN TXT "v=spf1 ~all"
bare.spf.test. 60 IN TXT "v=spf1"
ip4net.spf.test. 60 IN TXT "v=spf1 ip4:192.0.2.0/24 -all"
ip4one.spf.test. 60 IN TXT "v=spf1 ip4:192.0.2.77 -all"
spaces.spf.test. 60 IN TXT "v=spf1 ip4:192.0.2.0/24  -all"
first.spf.test. 60 IN TXT "v=spf1 -ip4:192.0.2.1 +all"
neutral.spf.test. 60 IN TXT "v=spf1 ?ip4:192.0.2.1 ~all"
amatch.spf.test. 60 IN TXT "v=spf1 -ip4:192.0.2.1 a -all"
amatch.spf.test. 60 IN A 192.0.2.1
acidr.spf.test. 60 IN TXT "v=spf1 a/24 -all"
acidr.spf.test. 60 IN A 192.0.2.10
aother.spf.test. 60 IN TXT "v=spf1 a:mail.aother.spf.test/24 -all"
mail.aother.spf.test. 60 IN A 198.51.100.5
asix.spf.test. 60 IN TXT "v=spf1 a//64 -all"
asix.spf.test. 60 IN AAAA 2001:db8:1::1
mx.spf.test. 60 IN TXT "v=spf1 mx/24 -all"
mx.spf.test. 60 IN MX 10 mx1.mx.spf.test.
mx1.mx.spf.test. 60 IN A 203.0.113.5
mxsix.spf.test. 60 IN TXT "v=spf1 mx -all"
mxsix.spf.test. 60 IN MX 10 host.mxsix.spf.test.
host.mxsix.spf.test. 60 IN AAAA 2001:db8:6::1
incnone.spf.test. 60 IN TXT "v=spf1 include:nothing.spf.test -all"
incfail.spf.test. 60 IN TXT "v=spf1 include:fail-all.spf.test ip4:192.0.2.5 -all"
incpass.spf.test. 60 IN TXT "v=spf1 include:ip4net.spf.test -all"
self.spf.test. 60 IN TXT "v=spf1 include:self.spf.test"
redirect.spf.test. 60 IN TXT "v=spf1 redirect=ip4net.spf.test"
redirmid.spf.test. 60 IN TXT "v=spf1 redirect=fail-all.spf.test ip4:192.0.2.9"
ptr.spf.test. 60 IN TXT "v=spf1 ptr:ptr.spf.test -all"
3.2.0.192.in-addr.arpa. 60 IN PTR mx1.ptr.spf.test.
mx1.ptr.spf.test. 60 IN A 192.0.2.3
4.2.0.192.in-addr.arpa. 60 IN PTR ptr.spf.test.other.test.
ptr.spf.test.other.test. 60 IN A 192.0.2.4
ip6.spf.test. 60 IN TXT "v=spf1 ip6:2001:db8::/32 -all"
txtmix.spf.test. 60 IN TXT "hello"
txtmix.spf.test. 60 IN TXT "v=spf1 +all"
txtprefix.spf.test. 60 IN TXT "x v=spf1 +all"
two.spf.test. 60 IN TXT "v=spf1 +all"
two.spf.test. 60 IN TXT "v=spf1 -all"
split.spf.test. 60 IN TXT "v=spf1 ip4:192.0" ".2.0/24 -all"
macro.spf.test. 60 IN TXT "v=spf1 exists:%{ir}.%{l1r-}.ex.macro.spf.test -all"
3.2.0.192.first.ex.macro.spf.test. 60 IN A 127.0.0.2
mail.dtwo.spf.test. 60 IN TXT "v=spf1 exists:%{d2}.d.spf.test -all"
spf.test.d.spf.test. 60 IN A 127.0.0.2
voids.spf.test. 60 IN TXT "v=spf1 a:n1.voids.spf.test a:n2.voids.spf.test a:n3.voids.spf.test +all"
many.spf.test. 60 IN TXT "v=spf1 a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test +all"
ten.spf.test. 60 IN TXT "v=spf1 a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test a:h.many.spf.test +all"
h.many.spf.test. 60 IN A 198.51.100.77
helo.null.spf.test. 60 IN TXT "v=spf1 ip4:192.0.2.50 -all"
tempinc.spf.test. 60 IN TXT "v=spf1 include:x.servfail.test -all"
syntax.spf.test. 60 IN TXT "v=spf1 ip4:192.0.2 -all"
unknownmech.spf.test. 60 IN TXT "v=spf1 foo:bar +all"
unknownmod.spf.test. 60 IN TXT "v=spf1 foo=bar +all"
)ZONE";

// One check and its result. The strings are joined with spaces for spfquery and with '|' for
// Python, so none of them may contain either character.
struct Case {
    const char* ip;
    // Empty for the null sender, but never a null pointer: PeersAgreeOnTheTable reads its first
    // character.
    const char* sender;
    // Decides the result only where sender is empty. The other rows use h.test, for which the zone
    // has no record.
    const char* helo;
    TSPFResult expected;
};

const Case kCases[] = {
    {"192.0.2.1", "a@pass-all.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@fail-all.spf.test", "h.test", spfFail},
    {"192.0.2.1", "a@soft-all.spf.test", "h.test", spfSoftFail},
    {"192.0.2.1", "a@bare.spf.test", "h.test", spfNeutral},
    {"192.0.2.77", "a@ip4net.spf.test", "h.test", spfPass},
    {"198.51.100.1", "a@ip4net.spf.test", "h.test", spfFail},
    {"192.0.2.77", "a@ip4one.spf.test", "h.test", spfPass},
    {"192.0.2.78", "a@ip4one.spf.test", "h.test", spfFail},
    {"192.0.2.200", "a@spaces.spf.test", "h.test", spfPass},
    // The first matching mechanism decides.
    {"192.0.2.1", "a@first.spf.test", "h.test", spfFail},
    {"192.0.2.2", "a@first.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@neutral.spf.test", "h.test", spfNeutral},
    {"192.0.2.1", "a@amatch.spf.test", "h.test", spfFail},
    // Prefix lengths on a and mx, AAAA for IPv6 clients.
    {"192.0.2.99", "a@acidr.spf.test", "h.test", spfPass},
    {"192.0.3.10", "a@acidr.spf.test", "h.test", spfFail},
    {"198.51.100.200", "a@aother.spf.test", "h.test", spfPass},
    {"2001:db8:1::abcd", "a@asix.spf.test", "h.test", spfPass},
    {"2001:db8:2::1", "a@asix.spf.test", "h.test", spfFail},
    {"203.0.113.9", "a@mx.spf.test", "h.test", spfPass},
    {"198.51.100.1", "a@mx.spf.test", "h.test", spfFail},
    {"2001:db8:6::1", "a@mxsix.spf.test", "h.test", spfPass},
    // include and redirect.
    {"192.0.2.5", "a@incnone.spf.test", "h.test", spfUnknown},
    {"192.0.2.5", "a@incfail.spf.test", "h.test", spfPass},
    {"192.0.2.6", "a@incfail.spf.test", "h.test", spfFail},
    {"192.0.2.77", "a@incpass.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@self.spf.test", "h.test", spfUnknown},
    {"192.0.2.8", "a@redirect.spf.test", "h.test", spfPass},
    {"198.51.100.1", "a@redirect.spf.test", "h.test", spfFail},
    {"192.0.2.9", "a@redirmid.spf.test", "h.test", spfPass},
    {"192.0.2.10", "a@redirmid.spf.test", "h.test", spfFail},
    {"192.0.2.1", "a@tempinc.spf.test", "h.test", spfError},
    {"192.0.2.1", "a@b.servfail.test", "h.test", spfError},
    // ptr, ip6 and the families.
    {"192.0.2.3", "a@ptr.spf.test", "h.test", spfPass},
    {"192.0.2.4", "a@ptr.spf.test", "h.test", spfFail},
    {"2001:db8::5", "a@ip6.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@ip6.spf.test", "h.test", spfFail},
    {"2001:db8::1", "a@ip4net.spf.test", "h.test", spfFail},
    {"::ffff:192.0.2.77", "a@ip4net.spf.test", "h.test", spfPass},
    // Which TXT records are SPF records.
    {"192.0.2.1", "a@txtmix.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@txtprefix.spf.test", "h.test", spfNone},
    {"192.0.2.1", "a@two.spf.test", "h.test", spfUnknown},
    {"192.0.2.1", "a@split.spf.test", "h.test", spfPass},
    {"192.0.2.1", "a@nothing.spf.test", "h.test", spfNone},
    // Macros.
    {"192.0.2.3", "first-last@macro.spf.test", "h.test", spfPass},
    {"192.0.2.4", "first-last@macro.spf.test", "h.test", spfFail},
    {"192.0.2.1", "a@mail.dtwo.spf.test", "h.test", spfPass},
    // Limits.
    {"192.0.2.1", "a@voids.spf.test", "h.test", spfUnknown},
    {"192.0.2.1", "a@many.spf.test", "h.test", spfUnknown},
    {"192.0.2.1", "a@ten.spf.test", "h.test", spfPass},
    // The null sender checks the HELO name.
    {"192.0.2.50", "", "helo.null.spf.test", spfPass},
    {"192.0.2.51", "", "helo.null.spf.test", spfFail},
    // Broken records.
    {"192.0.2.1", "a@syntax.spf.test", "h.test", spfUnknown},
    {"192.0.2.1", "a@unknownmech.spf.test", "h.test", spfUnknown},
    {"192.0.2.1", "a@unknownmod.spf.test", "h.test", spfPass},
};

class SPFTest : public ::testing::Test {
  protected:
    // Adds the records once per process. With --gtest_repeat the suite is set up again while the
    // shared peers object lives on, and published_ keeps the zone text from being added a second
    // time.
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        if (!published_) peers.Zone().Add(kZone);
        published_ = true;
    }
    // Repeated before each test, so that a test does not depend on what the previous user of the
    // shared object selected.
    void SetUp() override { SenderAuthPeers::Shared().UseZone(); }
    // Static because GoogleTest makes a new fixture object for each test, and the flag has to
    // outlive them all.
    static bool published_;
};
bool SPFTest::published_ = false;

TEST_F(SPFTest, ResultsOfATableOfRecords) {
    // Compares names instead of enum values so that a failure reads "pass" or "permerror" and not
    // a bare number. EXPECT lets the remaining rows run after a mismatch.
    for (const Case& c : kCases)
        EXPECT_EQ(SPFResultName(CheckSPF(c.ip, c.sender, c.helo)), SPFResultName(c.expected))
            << c.ip << " " << c.sender << " " << c.helo;
}

// python3-spf and spfquery (Mail::SPF) judge the same table against the
// same zone.
TEST_F(SPFTest, PeersAgreeOnTheTable) {
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    std::string queries;
    std::vector<std::string> args;
    for (const Case& c : kCases) {
        const std::string sender =
            *c.sender ? std::string(c.sender) : "postmaster@" + std::string(c.helo);
        queries += std::string(c.ip) + " " + sender + " " + c.helo + "\n";
        args.push_back(std::string(c.ip) + "|" + c.sender + "|" + c.helo);
    }
    // The resolver setup has to come first in the script, before any lookup is made. check2
    // returns a tuple whose first element is the result word, so the script prints one line per
    // argument, in table order.
    const std::string script = peers.Zone().PythonResolverSetup() + R"PY(
import sys, spf
spf.DNSLookup = spf.DNSLookup_dnspython
for arg in sys.argv[1:]:
    i, s, h = arg.split('|')
    print(spf.check2(i=i, s=s, h=h, timeout=10)[0])
)PY";
    const std::vector<std::string> python =
        testing::OutputLines(testing::RunPython(peers.Dir(), script, args));

    const std::string file = testing::WriteTestFile(peers.Dir(), "queries.txt", queries);
    const testing::ToolResult r =
        testing::RunTool(peers.Zone().PerlResolverEnvironment() + " spfquery -v 1 --file " +
                             testing::ShellQuote(file),
                         120);
    // Keeps only the lines that are exactly a result name and drops whatever else spfquery prints.
    // Results are matched to rows by position alone, so the order of the lines must be kept.
    std::vector<std::string> perl;
    for (const std::string& line : testing::OutputLines(r.output))
        for (TSPFResult result :
             {spfUnknown, spfNone, spfError, spfFail, spfPass, spfNeutral, spfSoftFail})
            if (line == SPFResultName(result)) perl.push_back(line);

    // These must be ASSERT and not EXPECT: the loop below indexes both vectors by table row and
    // would read past the end of a shorter one. The raw spfquery output is shown because the
    // filter above has dropped its other lines.
    ASSERT_EQ(python.size(), std::size(kCases));
    ASSERT_EQ(perl.size(), std::size(kCases)) << r.output;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        // The peers are held against the table, not against a fresh CheckSPF call. A failure here
        // puts the expected value or a peer in question, while ResultsOfATableOfRecords covers our
        // own code.
        const std::string ours(SPFResultName(c.expected));
        EXPECT_EQ(python[i], ours) << "python3-spf: " << c.ip << " " << c.sender;
        EXPECT_EQ(perl[i], ours) << "spfquery: " << c.ip << " " << c.sender;
    }
}

// The expected text comes from python3-spf at run time. By hand, "%{d3r}" on a.b.c.d.e reverses to
// e.d.c.b.a and keeps the rightmost three parts, c.b.a; "%{l1r-}" on strong-bad gives "strong".
TEST_F(SPFTest, MacrosExpandAsPythonSpfDoes) {
    struct Macro {
        const char* text;
        const char* ip;
        const char* sender;
        const char* domain;
    } const macros[] = {
        {"%{d2}", "192.0.2.3", "a@x.test", "mail.sub.example.org"},
        {"%{ir}", "192.0.2.3", "a@x.test", "x.test"},
        {"%{l-}", "192.0.2.3", "first-last@x.test", "x.test"},
        {"%{l1r-}.%{o}", "192.0.2.3", "strong-bad@email.example.com", "x.test"},
        {"a%%b%_c%-d", "192.0.2.3", "a@x.test", "x.test"},
        {"%{s}.%{S}", "192.0.2.3", "x+y@x.test", "x.test"},
        {"%{h}.%{l}", "192.0.2.3", "", "x.test"},
        {"%{d3r}", "192.0.2.3", "a@x.test", "a.b.c.d.e"},
    };
    SenderAuthPeers& peers = SenderAuthPeers::Shared();
    std::vector<std::string> args;
    for (const Macro& m : macros)
        args.push_back(std::string(m.text) + "|" + m.ip + "|" + m.sender + "|" + m.domain);
    // Setting q.d replaces the domain that the query took from the sender, as the separate domain
    // argument of ExpandSPFMacros does. The brackets keep an empty expansion or one with spaces at
    // its ends visible as a line.
    const std::string script = peers.Zone().PythonResolverSetup() + R"PY(
import sys, spf
spf.DNSLookup = spf.DNSLookup_dnspython
for arg in sys.argv[1:]:
    text, i, s, d = arg.split('|')
    q = spf.query(i=i, s=s or 'postmaster@helo.test', h='helo.test')
    q.d = d
    print('[' + q.expand(text, stripdot=False) + ']')
)PY";
    const std::vector<std::string> expected =
        testing::OutputLines(testing::RunPython(peers.Dir(), script, args));
    ASSERT_EQ(expected.size(), std::size(macros));
    for (std::size_t i = 0; i < std::size(macros); ++i) {
        const Macro& m = macros[i];
        std::string expanded;
        ASSERT_TRUE(ExpandSPFMacros(m.text, m.ip, m.sender, "helo.test", m.domain, expanded))
            << m.text;
        EXPECT_EQ("[" + expanded + "]", expected[i]) << m.text;
    }
    // Two where python3-spf strays from RFC 7208 (section 7.4 and the
    // rejoining with '.' of section 7.3).
    std::string expanded;
    // For an IPv6 client %{ir} is the address as 32 hex digits, reversed and separated by dots,
    // and %{v} is "ip6".
    ASSERT_TRUE(ExpandSPFMacros("%{ir}.%{v}._spf.%{d2}", "2001:db8::cb01", "a@x.test", "helo.test",
                                "email.example.com", expanded));
    EXPECT_EQ(
        expanded,
        "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.example.com");
    // With '+' given as delimiter the dot no longer splits: p+q+r.test has the parts p, q and
    // r.test. Reversed they are r.test, q, p; the rightmost two are kept and joined with '.',
    // giving q.p.
    ASSERT_TRUE(
        ExpandSPFMacros("%{o2r+}", "192.0.2.3", "a@p+q+r.test", "helo.test", "x.test", expanded));
    EXPECT_EQ(expanded, "q.p");
    // In order: an unknown letter, no letter, a missing closing brace, '%' before a character that
    // forms no macro, '%' at the end of the text, and a part count of zero.
    for (const char* bad : {"%{x}", "%{}", "%{d", "%a", "50%", "%{d0}"})
        EXPECT_FALSE(ExpandSPFMacros(bad, "192.0.2.3", "a@x.test", "h.test", "x.test", expanded))
            << bad;
}

// The second call names a domain whose record passes everyone, so only the unreadable address can
// cause its result. A domain of a single label is a different case: there is a domain, but not one
// that can be checked, and the result is spfNone.
TEST_F(SPFTest, NothingToCheckIsAPermanentError) {
    EXPECT_EQ(CheckSPF("192.0.2.1", "", ""), spfUnknown);
    EXPECT_EQ(CheckSPF("not an address", "a@pass-all.spf.test", "h.test"), spfUnknown);
    EXPECT_EQ(CheckSPF("192.0.2.1", "a@singlelabel", "h.test"), spfNone);
}

}  // namespace
}  // namespace corvane

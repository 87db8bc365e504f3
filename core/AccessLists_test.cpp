/*
 * Tests address matching, service modes, the domain shield and log-in restrictions. The matcher is
 * compared with python's ipaddress module on 1500 random lists; the other tests use small fixed
 * cases. The fixture points the configuration folder at a temporary one and saves the settings
 * before each test, so a test body can write list files, change MailServer() and install hooks
 * directly. TearDown then undoes this for the next test.
 */
#include "core/AccessLists.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "net/socket/SocketsUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::RunPython;
using testing::TempDir;
using testing::WriteRaw;

// The configuration folder, the settings record and the hooks are the
// test's own and restored afterwards.
class AccessListTest : public ::testing::Test {
  protected:
    // Only ConfigFolder is changed in the copied paths; the others stay as they were. The whole
    // settings record is copied, so a test may change any field without restoring it itself.
    void SetUp() override {
        savedPaths_ = GetServerPaths();
        TServerPaths p = savedPaths_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
    }
    // Runs even when an ASSERT has ended the test body early, so settings and hooks do not leak
    // into the next test.
    void TearDown() override {
        MailServer() = *savedSettings_;
        SetServerPaths(savedPaths_);
        LocalDomainHook().Reset();
        PatternGroupMatcherHook().Reset();
        IPv4HostLookupHook().Reset();
    }
    void Write(const std::string& name, const std::string& content) {
        WriteRaw(dir_.File(name), content);
    }

    // Serves as configuration folder and as scratch space for the python input. It is destroyed
    // with the fixture, after TearDown has put the old paths back.
    TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

// Random addresses and masks of both families, matched as lists by us and
// by python's ipaddress module; an address is drawn near its mask's network
// half of the time so that matches are common.
TEST_F(AccessListTest, MatchAddressListAgreesWithPythonIpaddress) {
    // The fixed seed gives the same cases on each run, so a disagreement can be reproduced. Adding
    // or removing a draw changes every case after it.
    std::mt19937 rng(20261217);
    const auto v4 = [&](std::uint32_t v) {
        std::ostringstream s;
        s << (v >> 24) << '.' << (v >> 16 & 255) << '.' << (v >> 8 & 255) << '.' << (v & 255);
        return s.str();
    };
    // Writes all eight groups in hexadecimal, without the "::" short form.
    const auto v6 = [&](const std::uint16_t(&g)[8]) {
        std::ostringstream s;
        s << std::hex;
        for (int i = 0; i < 8; ++i) s << (i ? ":" : "") << g[i];
        return s.str();
    };
    struct Mask {
        std::string text;
        // Tells nearAddress which of the two networks below belongs to the text; both are filled
        // for each mask.
        bool ipv6;
        std::uint32_t net4;
        std::uint16_t net6[8];
    };
    const auto randomMask = [&]() {
        Mask m{};
        // 0 is an IPv4 prefix, 1 an IPv6 prefix, 2 an IPv4 pattern part by part, and 3 a single
        // IPv4 address.
        const int kind = static_cast<int>(rng() % 4);
        m.net4 = rng();
        for (auto& g : m.net6) g = static_cast<std::uint16_t>(rng());
        if (kind == 0) {
            m.text = v4(m.net4) + "/" + std::to_string(rng() % 33);
        } else if (kind == 1) {
            m.ipv6 = true;
            m.text = v6(m.net6) + "/" + std::to_string(rng() % 129);
        } else if (kind == 2) {
            // Wildcards and ranges part by part.
            std::string t;
            for (int i = 0; i < 4; ++i) {
                const unsigned part = m.net4 >> (24 - 8 * i) & 255;
                const int form = static_cast<int>(rng() % 3);
                if (i) t += '.';
                if (form == 0) {
                    t += '*';
                } else if (form == 1) {
                    // The upper bound lies between part and 255, so a range is never reversed:
                    // part 250 adds 0 to 5. For part 255 the modulus is 1, not zero, and the range
                    // is "255-255".
                    const unsigned hi = part + rng() % (256 - part);
                    t += std::to_string(part) + "-" + std::to_string(hi);
                } else {
                    t += std::to_string(part);
                }
            }
            m.text = t;
        } else {
            m.text = v4(m.net4);
        }
        return m;
    };
    // Returns an address likely to fall under the mask, with some picks that change the family or
    // the notation.
    const auto nearAddress = [&](const Mask& m) {
        const int pick = static_cast<int>(rng() % 6);
        if (m.ipv6) {
            std::uint16_t g[8];
            // Keeps the first 64 bits, so prefixes up to /64 match and longer ones usually miss.
            for (int i = 0; i < 8; ++i)
                g[i] = i < 4 ? m.net6[i] : static_cast<std::uint16_t>(rng());
            // An IPv4 address against an IPv6 mask, to cover mixed families.
            if (pick == 0) return v4(rng());
            return v6(g);
        }
        // Keeps the upper 16 bits, so prefixes up to /16 match and longer ones depend on the
        // random half.
        const std::uint32_t a = (m.net4 & 0xFFFF0000u) | (rng() & 0xFFFFu);
        // The IPv4-mapped form has to match IPv4 masks just as the plain form does.
        if (pick == 0) return "::ffff:" + v4(a);
        // The number stays below 9000 so that its decimal digits, at most four, also form a valid
        // hexadecimal group.
        if (pick == 1) return std::string("2001:db8::") + std::to_string(rng() % 9000);
        // The mask's own address, which lies inside each of the IPv4 forms and so always matches.
        if (pick == 2) return v4(m.net4);
        return v4(a);
    };

    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 1500; ++i) {
        std::vector<Mask> masks;
        const int n = 1 + static_cast<int>(rng() % 3);
        std::string list;
        for (int k = 0; k < n; ++k) {
            masks.push_back(randomMask());
            // About one separator in three is doubled, which puts an empty item into the list.
            if (k) list += rng() % 3 == 0 ? ";;" : ";";
            list += masks.back().text;
        }
        // One address in four is drawn freely. The rest are near any one of the masks, not just
        // the first, so later items decide some cases.
        const std::string address =
            rng() % 4 == 0 ? v4(rng()) : nearAddress(masks[rng() % masks.size()]);
        cases.emplace_back(address, list);
    }

    std::string input;
    // One case per line. Neither the address nor the list contains a space, so the script's
    // split() yields exactly two fields.
    for (const auto& c : cases) input += c.first + " " + c.second + "\n";
    WriteRaw(dir_.File("cases.txt"), input);
    // Prints 1 or 0 for each input line, in order. A mapped address is tested in its IPv4 form
    // against IPv4 masks and in its IPv6 form against IPv6 masks. strict=False accepts networks
    // with host bits set, and the final "if m" skips empty items.
    const char* judge = R"PY(
import ipaddress, sys
def v4parts(a):
    return [int(x) for x in str(a).split('.')]
def match(ip, mask):
    a = ipaddress.ip_address(ip)
    a4 = a.ipv4_mapped if a.version == 6 and a.ipv4_mapped else (a if a.version == 4 else None)
    if '/' in mask:
        net = ipaddress.ip_network(mask, strict=False)
        if net.version == 4:
            return a4 is not None and a4 in net
        return a.version == 6 and a in net
    if ':' in mask:
        return a.version == 6 and a == ipaddress.ip_address(mask)
    if a4 is None:
        return False
    for part, m in zip(v4parts(a4), mask.split('.')):
        if m == '*':
            continue
        if '-' in m:
            lo, hi = (int(x) for x in m.split('-'))
            if not lo <= part <= hi:
                return False
        elif int(m) != part:
            return False
    return True
for line in open(sys.argv[1]):
    ip, lst = line.split()
    print(1 if any(match(ip, m) for m in lst.split(';') if m) else 0)
)PY";
    int rc = -1;
    const std::string out = RunPython(dir_, judge, {dir_.File("cases.txt")}, &rc);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream answers(out);
    int disagreements = 0, matches = 0;
    for (const auto& c : cases) {
        // Extraction at the end of the output leaves -1 in place, which shows that an answer is
        // missing.
        int expected = -1;
        answers >> expected;
        ASSERT_NE(expected, -1) << "python gave too few answers";
        const bool ours = MatchAddressList(c.first, c.second);
        matches += ours;
        // Only the first ten disagreements are printed, but all are counted for the check after
        // the loop.
        if (ours != (expected == 1) && ++disagreements <= 10)
            ADD_FAILURE() << c.first << " ~ " << c.second << ": ours " << ours << ", python "
                          << expected;
    }
    EXPECT_EQ(disagreements, 0);
    // The draw must exercise both outcomes to mean anything.
    EXPECT_GT(matches, 200);
    // With 1500 cases, these bounds require more than 200 matches and more than 200 misses.
    EXPECT_LT(matches, 1300);
}

TEST_F(AccessListTest, ItemsListsAndFiles) {
    Write("list.dat",
          "# trusted networks\r\n"
          "192.0.2.0/24 // documentation\r\n"
          "\r\n" +
              std::string(300, ' ') + "198.51.100.0/24;" + std::string(240, ' ') +
              ";203.0.113.9\r\n");
    struct Case {
        const char* address;
        const char* list;
        bool withFile;
        bool expected;
    };
    const Case cases[] = {
        {"10.1.2.3", "10.0.0.0/8", false, true},
        {"10.1.2.3", "11.0.0.0/8;;10.0.0.0/8", false, true},  // empty items are skipped
        {"10.1.2.3", ";;;10.1.2.3;", false, true},
        {"10.1.2.3", "", false, false},
        {"", "0-5.*.*.*;*.*.*.*;::/0", false, false},
        {"2001:db8::1", "*.*.*.*", false, false},
        {"2001:db8::1", "2001:db8::/32", false, true},
        {"::ffff:10.1.2.3", "10.0.0.0/8", false, true},
        {"192.0.2.77", "10.0.0.0/8", true, true},
        {"198.51.100.7", "", true, true},
        // The end of a line longer than 255 characters is still read.
        {"203.0.113.9", "", true, true},
        {"203.0.113.10", "", true, false},
        {"192.0.2.77", "10.0.0.0/8", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchAddressList(c.address, c.list, c.withFile ? dir_.File("list.dat") : ""),
                  c.expected)
            << c.address << " ~ " << c.list << (c.withFile ? " + file" : "");
    // A file that is not there adds no lines, so the result is a plain miss.
    EXPECT_FALSE(MatchAddressList("192.0.2.77", "", dir_.File("missing.dat")));
}

TEST_F(AccessListTest, ServiceModes) {
    // A reference to the live record, so CheckServiceAccess sees these values; the fixture
    // restores them.
    TMailServer& s = MailServer();
    s.Config.C_System_Services_SMTP_AccessMode = 0;  // deny list
    s.Config.C_System_Services_SMTP_IPList = "10.0.0.0/8";
    s.C_System_Services_IMAP_Accessmode = 1;  // allow list
    s.C_System_Services_IMAP_IPList = "10.0.0.0/8";
    s.C_System_Services_SIP_Grant = 0;
    s.C_System_Services_SIP_List = "a;;192.168.1.1";
    s.C_System_Services_Socks_IPGrant = 1;
    s.C_System_Services_Socks_IPList = "";
    struct Case {
        TServiceType service;
        const char* address;
        const char* custom;
        bool expected;
    };
    // stAntivirus has no list in the settings and takes the default branch of ServiceList, which
    // admits the address without reading the custom list. The stNone rows do read it.
    const Case cases[] = {
        {stSMTP, "10.1.2.3", "", false},
        {stSMTP, "192.168.1.1", "", true},
        {stIMAP, "10.1.2.3", "", true},
        {stIMAP, "192.168.1.1", "", false},
        {stSIP, "192.168.1.1", "", false},  // "a;;b" still denies b
        {stSIP, "192.168.1.2", "", true},
        {stSocks, "192.168.1.2", "", false},  // an empty allow list admits nobody
        {stAntivirus, "10.1.2.3", "10.0.0.0/8", true},
        {stNone, "10.1.2.3", "10.0.0.0/8", true},
        {stNone, "11.1.2.3", "10.0.0.0/8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckServiceAccess(c.address, c.service, c.custom), c.expected)
            << static_cast<int>(c.service) << " " << c.address;
}

// Filled by the matcher hook, so the test can check the exact group name it receives.
std::string gGroupSeen;
TEST_F(AccessListTest, GroupsNamesAndDomainShield) {
    PatternGroupMatcherHook().Set([](std::string_view value, std::string_view group) {
        gGroupSeen = std::string(group);
        return group == "Trusted" && value == "10.9.9.9";
    });
    // Addresses are returned in network byte order, and 0 stands for a name that does not resolve.
    IPv4HostLookupHook().Set([](std::string_view host) -> std::uint32_t {
        if (host == "mx.example.test") return htonl(0x7F000009);  // 127.0.0.9
        if (host == "example.test") return htonl(0x7F00000A);
        return 0;
    });
    // Only example.test is local; mx.example.test skips the shield and is matched by resolution
    // alone.
    LocalDomainHook().Set([](std::string_view d) { return d == "example.test"; });
    // The key's upper case and the spaces around '=' and after ';' must not affect the lookup.
    Write("domainshield.dat", "# shields\r\nEXAMPLE.test = 192.0.2.0/24; 198.51.100.5\r\n");

    EXPECT_TRUE(MatchAddressList("10.9.9.9", "[Trusted]"));
    EXPECT_EQ(gGroupSeen, "Trusted");
    EXPECT_FALSE(MatchAddressList("10.9.9.8", "[Trusted]"));
    EXPECT_FALSE(MatchAddressList("10.9.9.9", "[1.2.3.4]"));  // no group: a name, unresolved

    EXPECT_TRUE(MatchAddressList("127.0.0.9", "mx.example.test"));
    EXPECT_TRUE(MatchAddressList("::ffff:127.0.0.9", "mx.example.test"));
    EXPECT_FALSE(MatchAddressList("127.0.0.8", "mx.example.test;unknown.test"));

    // Shielding off: an item with '@' is a name that does not resolve.
    MailServer().C_Mail_Security_Protection_DomainIPShield = 0;
    EXPECT_FALSE(MatchAddressList("192.0.2.10", "postmaster@example.test"));
    MailServer().C_Mail_Security_Protection_DomainIPShield = 1;
    EXPECT_TRUE(MatchAddressList("192.0.2.10", "postmaster@example.test"));
    EXPECT_TRUE(MatchAddressList("198.51.100.5", "example.test"));
    EXPECT_TRUE(MatchAddressList("127.0.0.10", "x@example.test"));  // resolved after the shield
    // The address is neither shielded nor the resolved one, and "x@" is left with no name to test.
    EXPECT_FALSE(MatchAddressList("198.51.100.6", "x@example.test;x@"));

    // Called directly, the check does not depend on the shielding setting or the local-domain
    // hook.
    EXPECT_TRUE(CheckDomainShield("example.TEST", "192.0.2.200"));
    EXPECT_FALSE(CheckDomainShield("example.test", "192.0.3.1"));
    EXPECT_FALSE(CheckDomainShield("other.test", "192.0.2.200"));
    ::unlink(dir_.File("domainshield.dat").c_str());
    // With the file removed, the address admitted above is no longer found, so the earlier content
    // must not linger.
    EXPECT_FALSE(CheckDomainShield("example.test", "192.0.2.200"));
}

TEST_F(AccessListTest, LoginRestrictionsFromIplogin) {
    EXPECT_TRUE(CheckIPLoginRestriction("john@example.test", "10.1.2.3"));  // no file
    Write("iplogin.dat",
          "// per-account log-in addresses\r\n"
          "John@Example.test=10.0.0.0/8;;192.168.5.5\r\n"
          "john@example.test=0.0.0.0/0\r\n"
          "jane@example.test=\r\n");
    struct Case {
        const char* account;
        const char* address;
        bool expected;
    };
    const Case cases[] = {
        {"john@example.test", "10.1.2.3", true},     {"john@example.test", "192.168.5.5", true},
        {"john@example.test", "192.168.5.6", false},  // the first line decides
        {"jane@example.test", "10.1.2.3", false},    {"nobody@example.test", "10.1.2.3", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckIPLoginRestriction(c.account, c.address), c.expected)
            << c.account << " " << c.address;
}

}  // namespace
}  // namespace corvane

/*
 * Checks that sender addresses survive being rewritten, decoded and judged, and that the text
 * format agrees with Python's base-32 and MD5 and with two other SRS programs. Tests that depend
 * on age pass a fixed day to the On variants, while those of DecodeTrustedSRSSender use the clock,
 * since it takes no day. SRSPeers runs the other programs once before its first test and keeps
 * their output in a static map, which the test then reads by label. The addresses of those
 * programs are signed with other secrets, so they must parse and decode but never validate under
 * kKey.
 */
#include "mail/senderauth/SRSAddress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::RunPython;
using testing::RunTool;
using testing::ShellQuote;
using testing::TempDir;

// The secret that stands for this server. The peers below sign with different secrets, so a peer
// address accepted under this key would mean the hash is not really compared.
constexpr std::string_view kKey = "s3cret-key";

TEST(SRSAddress, RecognisesTheSRSFormsOnly) {
    struct Case {
        const char* address;
        bool srs;
    } const cases[] = {
        {"SRS0=abc=TT=orig.example=joe@fwd.example", true},
        {"SRS0-abc=TT=orig.example=joe@fwd.example", true},
        {"<SRS0+abc=TT=orig.example=joe@fwd.example>", true},
        {"SRS1+fwd1.example=abc=TT=orig.example=joe@fwd2.example", true},
        {"srs0+abc=TT=orig.example=joe@fwd.example", false},  // letters as written
        {"SRS0@fwd.example", false},                          // four-character local part
        {"SRS0", false},
        {"SRS2+abc@fwd.example", false},
        {"SRS0_abc@fwd.example", false},
        {"joe@orig.example", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSRSAddress(c.address), c.srs) << c.address;
}

// A stamp is the day split into two five-bit digits, high digit first. Day 336 is 10 * 32 + 16, so
// it is written "KQ".
TEST(SRSAddress, DayStampsUseTheBase32Alphabet) {
    EXPECT_EQ(EncodeSRSDay(0), "AA");
    EXPECT_EQ(EncodeSRSDay(1023), "77");
    // A day just past either end gives an empty stamp; it is not wrapped into range, so callers
    // must reduce the day first, as SRSDayNumber does.
    EXPECT_EQ(EncodeSRSDay(1024), "");
    EXPECT_EQ(EncodeSRSDay(-1), "");
    EXPECT_EQ(DecodeSRSDay("77"), 1023);
    // Lower-case letters are outside the alphabet and count as 0, and a wrong length gives 0 too.
    // A result of 0 therefore does not show that the stamp was well formed, as "AA" gives the
    // same.
    EXPECT_EQ(DecodeSRSDay("aa"), 0);
    EXPECT_EQ(DecodeSRSDay("A"), 0);
    EXPECT_EQ(DecodeSRSDay("AAA"), 0);
    // ASSERT rather than EXPECT, so that a broken alphabet stops at the first bad day and does not
    // report up to 1,024 failures.
    for (std::int32_t day = 0; day < 1024; ++day) ASSERT_EQ(DecodeSRSDay(EncodeSRSDay(day)), day);
    // 2010-03-04 is day 14,672 since 1970: 14,672 mod 1,024 = 336.
    EXPECT_EQ(SRSDayNumber(EncodeDateTime(2010, 3, 4, 23, 59, 59, 0)), 336);
    EXPECT_EQ(SRSDayNumber(EncodeDateTime(1970, 1, 1, 0, 0, 0, 0)), 0);

    // Every stamp against python's RFC 4648 encoder: the first two
    // characters of the ten bits of the day.
    std::string ours;
    // The line end after each stamp makes one output line per day, so both lists line up by index.
    for (std::int32_t day = 0; day < 1024; ++day) ours += EncodeSRSDay(day) + "\n";
    // The shift by 6 moves the ten bits to the top of a 16-bit number, where base-32 reads its
    // first two digits. Day 1 becomes 0x0040, whose top ten bits are 00000 00001, giving "AB".
    const std::string theirs = RunPython(
        "import base64\n"
        "for d in range(1024):\n"
        "    print(base64.b32encode((d << 6).to_bytes(2, 'big')).decode()[:2])\n",
        {});
    EXPECT_EQ(OutputLines(theirs), OutputLines(ours));
}

// The later hops are made on days 503 and 505, yet the stamp expected stays that of day 500.
// Renewing it would break the hash, which covers the stamp, and the first forwarder could no
// longer accept its own address.
TEST(SRSAddress, ForwardingBuildsSRS0ThenSRS1ThenChangesOnlyTheDomain) {
    const std::int32_t today = 500;
    const std::string srs0 = BuildSRSAddressOn(kKey, "<joe@orig.example>", "fwd1.example", today);
    const std::string stamp = EncodeSRSDay(today);
    // The hash covers the local part joined to the SRS0 forwarder, so fwd1.example belongs in it.
    // The same hash is expected in the SRS1 forms below, although their domain is another one.
    const std::string hash = SRSHash(kKey, stamp, "orig.example", "joe@fwd1.example");
    EXPECT_EQ(srs0, "<SRS0+" + hash + "=" + stamp + "=orig.example=joe@fwd1.example>");
    EXPECT_EQ(hash.size(), 16u);

    const std::string srs1 = BuildSRSAddressOn(kKey, srs0, "fwd2.example", today + 3);
    EXPECT_EQ(srs1, "<SRS1+fwd1.example=" + hash + "=" + stamp + "=orig.example=joe@fwd2.example>");
    // A third hop does not nest again: fwd2.example is dropped and fwd1.example stays in front.
    // The address keeps its shape however often it is forwarded, and a bounce skips the hosts in
    // between.
    const std::string again = BuildSRSAddressOn(kKey, srs1, "fwd3.example", today + 5);
    EXPECT_EQ(again,
              "<SRS1+fwd1.example=" + hash + "=" + stamp + "=orig.example=joe@fwd3.example>");

    // One step of decoding undoes one level only, so the SRS1 address must give back the exact
    // SRS0 text, brackets included. The recursive form goes on to the original sender.
    EXPECT_EQ(DecodeSRSAddress(srs1, false), srs0);
    EXPECT_EQ(DecodeSRSAddress(srs0, false), "<joe@orig.example>");
    EXPECT_EQ(DecodeSRSAddress(srs1, true), "<joe@orig.example>");
    EXPECT_EQ(DecodeSRSAddress(again, true), "<joe@orig.example>");

    TSRS_Record rec;
    ASSERT_TRUE(ParseSRSAddress(srs1, rec));
    EXPECT_FALSE(rec.IsSRS0);
    EXPECT_EQ(rec.SRS1Domain, "fwd1.example");
    EXPECT_EQ(rec.Hash, hash);
    EXPECT_EQ(rec.Timestamp, stamp);
    EXPECT_EQ(rec.OrigDomain, "orig.example");
    EXPECT_EQ(rec.Mailbox, "joe");
    EXPECT_EQ(rec.Domain, "fwd2.example");

    // The record still holds the SRS1 parts from above. A plain address gives false but fills
    // Mailbox and Domain all the same, with the letters as written.
    ASSERT_FALSE(ParseSRSAddress("Joe.Smith@Orig.Example", rec));
    EXPECT_EQ(rec.Mailbox, "Joe.Smith");
    EXPECT_EQ(rec.Domain, "Orig.Example");
}

TEST(SRSAddress, TheNullSenderHasNoSRSForm) {
    // In order: empty brackets, empty text, no local part, no '@', and no domain.
    for (const char* sender : {"<>", "", "<@fwd.example>", "<joe>", "<joe@>"})
        EXPECT_EQ(BuildSRSAddressOn(kKey, sender, "fwd.example", 500), "") << sender;
}

// The forwarding test computes its expected hash with SRSHash itself, so it would miss a mistake
// in the order of the hashed parts. Here Python builds the whole address on its own.
TEST(SRSAddress, HashIsTheKeyedMD5OfTheStatedText) {
    const std::string srs0 = BuildSRSAddressOn(kKey, "alice@example.org", "relay.example", 77);
    const std::string script =
        "import hashlib, sys\n"
        "key, tt, orig, local, fwd = sys.argv[1:6]\n"
        "text = key + tt + orig + local + '@' + fwd + key\n"
        "print('<SRS0+' + hashlib.md5(text.encode()).hexdigest()[:16] + '=' + tt + '=' + orig + "
        "'=' + local + '@' + fwd + '>')\n";
    // The order of the arguments must match the unpacking of sys.argv in the script. Day 77 is 2 *
    // 32 + 13, so the stamp passed is "CN".
    const std::vector<std::string> lines = OutputLines(RunPython(
        script, {std::string(kKey), EncodeSRSDay(77), "example.org", "alice", "relay.example"}));
    // ASSERT, because the next line reads lines[0] and a failed script may print nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], srs0);
}

TEST(SRSAddress, ValidityNeedsTheRightHashAFreshStampAndAKey) {
    const std::int32_t made = 1020;  // the day count wraps four days later
    const std::string srs0 = BuildSRSAddressOn(kKey, "joe@orig.example", "fwd.example", made);
    struct Case {
        std::int32_t today;
        bool valid;
    } const ages[] = {
        {1020, true},  {1023, true}, {6, true},  // ten days old, across the wrap
        {7, false},                              // eleven days old
        {1019, false},                           // a stamp of a later day
    };
    // The age is the difference modulo 1,024. On day 6 it is 6 - 1020 + 1024 = 10, still valid; on
    // day 7 it is 11. On day 1019 the stamp lies one day ahead, which counts as 1,023 days and is
    // refused as well.
    for (const Case& c : ages)
        EXPECT_EQ(IsValidSRSAddressOn(kKey, srs0, c.today), c.valid) << c.today;

    std::string changed = srs0;
    // Points at the first hash digit, just after the separator. It is swapped for another hex
    // digit, so length and shape stay right and the comparison of the hash alone decides.
    const std::size_t h = changed.find('+') + 1;
    changed[h] = changed[h] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(IsValidSRSAddressOn(kKey, changed, made));
    EXPECT_FALSE(IsValidSRSAddressOn("other-key", srs0, made));
    // The address is built with the empty key too, so its hash does match; the refusal comes from
    // the key being empty.
    EXPECT_FALSE(IsValidSRSAddressOn(
        "", BuildSRSAddressOn("", "joe@orig.example", "f.example", made), made));
    // Only SRS0 addresses can be valid.
    EXPECT_FALSE(
        IsValidSRSAddressOn(kKey, BuildSRSAddressOn(kKey, srs0, "f2.example", made), made));
    // Today's address passes the test against the clock.
    EXPECT_TRUE(IsValidSRSAddress(kKey, BuildSRSAddress(kKey, "joe@orig.example", "fwd.example")));
}

TEST(SRSAddress, OnlyAddressesThisServerSignedAreTrusted) {
    const std::string srs0 = BuildSRSAddress(kKey, "member@list.example", "our.example");
    const std::string srs1 = BuildSRSAddress(kKey, srs0, "next.example");
    EXPECT_EQ(DecodeTrustedSRSSender(kKey, srs0), "<member@list.example>");
    // The SRS0 address inside is rebuilt at our.example, the domain its hash was made with.
    // Checking the hash against next.example would fail.
    EXPECT_EQ(DecodeTrustedSRSSender(kKey, srs1), "<member@list.example>");
    // A forged SRS0 address naming a member stays the literal address.
    const std::string forged =
        "SRS0+0123456789abcdef=" + EncodeSRSDay(SRSToday()) + "=list.example=member@our.example";
    // Shape and stamp are right and the hash alone is wrong. The result has no angle brackets
    // because the input comes back untouched, which tells it apart from a decoded sender.
    EXPECT_EQ(DecodeTrustedSRSSender(kKey, forged), forged);
    EXPECT_EQ(DecodeTrustedSRSSender("", srs0), srs0);
    EXPECT_EQ(DecodeTrustedSRSSender(kKey, "plain@example.org"), "plain@example.org");
}

// The ten tag characters fill places 6 to 15, so the second '=' must be the 16th. With 12345=67890
// that place holds '0', and with nine digits it holds 'j'. The second true row shows that
// lower-casing serves the test alone: the address left over keeps its capitals.
TEST(SRSAddress, BATVTagsAreRecognisedInAnyCaseAndRemoved) {
    struct Case {
        const char* address;
        bool batv;
        const char* stripped;
    } const cases[] = {
        {"prvs=1234567890=joe@example.org", true, "<joe@example.org>"},
        {"<PRVS=AbCdEfGhIj=Joe@Example.org>", true, "<Joe@Example.org>"},
        {"prvs=12345=67890=joe@example.org", false, nullptr},
        {"prvs=123456789=joe@example.org", false, nullptr},
        {"joe@example.org", false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBATVAddress(c.address), c.batv) << c.address;
        // The rows that are no BATV address have a null text to compare with, and RemoveBATVTag
        // has no meaning for them.
        if (c.batv) {
            EXPECT_EQ(RemoveBATVTag(c.address), c.stripped) << c.address;
        }
    }
}

// SRS addresses made by two independent implementations: the Mail::SRS perl
// module (each separator) and postsrsd (started once for the program, on
// loopback ports of its own).
class SRSPeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        peerLines_ = new std::map<std::string, std::string>();
        // Forwarding twice gives first an SRS0 and then an SRS1 address, and reverse undoes the
        // second step. Each result is printed as a label of two words followed by the address, the
        // form Collect expects.
        const std::string perl =
            "use Mail::SRS;\n"
            "for my $sep ('+', '-', '=') {\n"
            "  my $s = Mail::SRS->new(Secret => 'their-key', Separator => $sep);\n"
            "  my $a = $s->forward('joe@orig.example', 'fwd1.example');\n"
            "  my $b = $s->forward($a, 'fwd2.example');\n"
            "  print \"perl$sep srs0 $a\\nperl$sep srs1 $b\\nperl$sep back \", "
            "$s->reverse($b), \"\\n\";\n"
            "}\n";
        const TempDir dir;
        const std::string perlFile = dir.File("peer.pl");
        testing::WriteRaw(perlFile, perl);
        Collect(testing::RunClient("perl " + ShellQuote(perlFile), 60).output);

        // For each separator two daemons are started, one per forwarder, each with a forward and a
        // reverse port. Asking port 0 lets the system pick a free one. A daemon needs a moment to
        // listen, so ask retries the connection up to 100 times with 0.05 seconds between. The
        // status code before the first blank of a reply is cut off. The finally block stops both
        // daemons even when a lookup fails.
        const std::string python =
            "import socket, subprocess, sys, time\n"
            "def free():\n"
            "    s = socket.socket(); s.bind(('127.0.0.1', 0)); p = s.getsockname()[1]; "
            "s.close(); return p\n"
            "def ask(port, key):\n"
            "    for _ in range(100):\n"
            "        try:\n"
            "            c = socket.create_connection(('127.0.0.1', port), timeout=5)\n"
            "            break\n"
            "        except OSError:\n"
            "            time.sleep(0.05)\n"
            "    c.sendall(('get ' + key + '\\n').encode())\n"
            "    data = b''\n"
            "    while not data.endswith(b'\\n'):\n"
            "        chunk = c.recv(4096)\n"
            "        if not chunk: break\n"
            "        data += chunk\n"
            "    c.close()\n"
            "    return data.decode().strip().split(' ', 1)[1]\n"
            "secrets = sys.argv[1:3]\n"
            "for sep in '=+':\n"
            "    f, r = free(), free()\n"
            "    procs = []\n"
            "    for dom, secret in (('fwd1.example', secrets[0]), ('fwd2.example', secrets[1])):\n"
            "        pf, pr = (f, r) if dom == 'fwd1.example' else (free(), free())\n"
            "        procs.append((pf, pr, subprocess.Popen(['/usr/sbin/postsrsd', '-s' + "
            "secret, '-d' + dom, '-a' + sep, '-l127.0.0.1', '-4', '-f%d' % pf, '-r%d' % pr], "
            "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))\n"
            "    try:\n"
            "        a = ask(procs[0][0], 'joe@orig.example')\n"
            "        b = ask(procs[1][0], a)\n"
            "        print('postsrsd%s srs0 %s' % (sep, a))\n"
            "        print('postsrsd%s srs1 %s' % (sep, b))\n"
            "        print('postsrsd%s back %s' % (sep, ask(procs[1][1], b)))\n"
            "    finally:\n"
            "        for p in procs:\n"
            "            p[2].kill(); p[2].wait(timeout=10)\n";
        // Each forwarder has a secret of its own: postsrsd leaves an SRS
        // address alone that its own secret signed.
        testing::WriteRaw(dir.File("secret1"), "their-secret\n");
        testing::WriteRaw(dir.File("secret2"), "second-secret\n");
        // The first secret file goes to fwd1.example and the second to fwd2.example, by their
        // place on the command line.
        Collect(testing::RunClient(std::string(testing::kPython) + " " +
                                       ShellQuote(testing::WriteTestFile(dir, "peer.py", python)) +
                                       " " + ShellQuote(dir.File("secret1")) + " " +
                                       ShellQuote(dir.File("secret2")),
                                   60)
                    .output);
    }
    static void TearDownTestSuite() {
        delete peerLines_;
        peerLines_ = nullptr;
    }
    static void Collect(const std::string& output) {
        for (const std::string& line : OutputLines(output)) {
            // Splits at the second blank: "perl+ srs0 SRS0+..." is stored under "perl+ srs0".
            // Without any blank, a + 1 wraps to 0 and the second search fails as well, so the line
            // is skipped like other stray output.
            const std::size_t a = line.find(' ');
            const std::size_t b = line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            (*peerLines_)[line.substr(0, b)] = line.substr(b + 1);
        }
    }
    // An unknown label gives an empty string and adds nothing to the map; the test turns that into
    // a failure with its ASSERT lines.
    static std::string Peer(const std::string& key) {
        const auto it = peerLines_->find(key);
        return it == peerLines_->end() ? std::string() : it->second;
    }
    // Static because the suite set-up is static and the framework makes a new fixture object for
    // each test.
    static std::map<std::string, std::string>* peerLines_;
};

std::map<std::string, std::string>* SRSPeers::peerLines_ = nullptr;

// The same address with '=' after "SRS0"/"SRS1".
std::string NormalSeparator(std::string address) {
    // Expects the address without brackets, since index 4 is the separator only then: "SRS0+abc"
    // becomes "SRS0=abc".
    if (address.size() > 4) address[4] = '=';
    return address;
}

TEST_F(SRSPeers, TheirAddressesSplitIntoTheirParts) {
    const char* const peers[] = {"perl+", "perl-", "perl=", "postsrsd=", "postsrsd+"};
    // Read after the peers have run, so their stamps can be older than this day but not ahead of
    // it.
    const std::int32_t today = SRSToday();
    for (const char* peer : peers) {
        SCOPED_TRACE(peer);
        const std::string srs0 = Peer(std::string(peer) + " srs0");
        const std::string srs1 = Peer(std::string(peer) + " srs1");
        const std::string back = Peer(std::string(peer) + " back");
        ASSERT_FALSE(srs0.empty());
        ASSERT_FALSE(srs1.empty());
        ASSERT_TRUE(IsSRSAddress(srs0)) << srs0;
        ASSERT_TRUE(IsSRSAddress(srs1)) << srs1;

        TSRS_Record rec;
        ASSERT_TRUE(ParseSRSAddress(srs0, rec));
        EXPECT_TRUE(rec.IsSRS0);
        EXPECT_EQ(rec.OrigDomain, "orig.example");
        EXPECT_EQ(rec.Mailbox, "joe");
        EXPECT_EQ(rec.Domain, "fwd1.example");
        EXPECT_FALSE(rec.Hash.empty());
        // Their stamps count the same days in the same alphabet.
        const std::int32_t age = (today - DecodeSRSDay(rec.Timestamp.view()) + 1024) % 1024;
        // One day is allowed because midnight may pass between the set-up and this test. A stamp
        // of 1,023 read on day 0 gives (0 - 1023 + 1024) % 1024 = 1.
        EXPECT_LE(age, 1) << rec.Timestamp.view();

        ASSERT_TRUE(ParseSRSAddress(srs1, rec));
        EXPECT_FALSE(rec.IsSRS0);
        // These peers put a hash of their own before the first forwarder, so the parser has to
        // step over it to find this domain.
        EXPECT_EQ(rec.SRS1Domain, "fwd1.example");
        EXPECT_EQ(rec.OrigDomain, "orig.example");
        EXPECT_EQ(rec.Mailbox, "joe");
        EXPECT_EQ(rec.Domain, "fwd2.example");

        // Decoding the SRS1 address gives the SRS0 address at the first
        // forwarder, as the peer's own reverse lookup does; decoding that
        // gives joe.
        const std::string decoded = DecodeSRSAddress(srs1, false);
        // Must hold before the brackets are cut off below: on an empty result, substr(1) would
        // throw.
        ASSERT_TRUE(decoded.starts_with("<") && decoded.ends_with(">")) << decoded;
        // The separator after "SRS0" is a matter of style and may differ between the two, so both
        // sides are brought to '=' first.
        EXPECT_EQ(NormalSeparator(decoded.substr(1, decoded.size() - 2)), NormalSeparator(back));
        EXPECT_EQ(DecodeSRSAddress(srs1, true), "<joe@orig.example>");
        EXPECT_EQ(DecodeSRSAddress(srs0, false), "<joe@orig.example>");

        // Their hashes are not ours: nothing of theirs is trusted.
        EXPECT_FALSE(IsValidSRSAddress(kKey, srs0));
        // The SRS0 address inside fails the hash check, so the SRS1 text is returned as given.
        EXPECT_EQ(DecodeTrustedSRSSender(kKey, srs1), srs1);
    }
}

}  // namespace
}  // namespace corvane

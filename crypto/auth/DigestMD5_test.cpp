/*
 * Tests the DIGEST-MD5 functions from three sides: fixed texts with known digests, values
 * recomputed in python, and live exchanges with the gsasl client. The fixed tests take one
 * published challenge and response and alter a field at a time to see which changes break the
 * match. The live tests play the server: they read the client's opening lines, send a base64
 * challenge, check the decoded answer and return rspauth. That order is dictated by the client,
 * which waits for each line before it sends the next.
 */
#include "crypto/auth/DigestMD5.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/codec/Base64.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;

// The exchange published with the mechanism, as the client sent it.
const char* const kRfcChallenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
    "charset=utf-8";
// The response value is the digest under the password "secret". The text mixes quoted values with
// bare ones (nc, response, qop), so both forms are parsed whenever it is used.
const char* const kRfcResponse =
    "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
    "nc=00000001,cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
    "response=d388dad90d4bbd760a152321f2143af7,qop=auth";

TEST(DigestMD5Test, GetDigestParam) {
    struct Case {
        const char *name, *text, *value;
    };
    // Beyond plain lookups, the cases fix the edges of the parser: a blank between name and '='
    // means not found, a bare value is trimmed, a comma inside quotes does not end the value, and
    // a missing closing quote yields the rest of the text.
    const Case cases[] = {
        {"nonce", kRfcResponse, "OA6MG9tEQGm2hh"},
        {"cnonce", kRfcResponse, "OA6MHXh6VqTrRk"},
        {"NC", kRfcResponse, "00000001"},
        {"qop", kRfcResponse, "auth"},
        {"uri", kRfcResponse, ""},  // not inside digest-uri
        {"response", "Digest response=\"ab\", x=1", "ab"},
        {"x", "a=1, x =2", ""},
        {"realm", "realm=  bare value  ,nonce=1", "bare value"},
        {"realm", "realm=\"a,b\",nonce=1", "a,b"},
        {"missing", kRfcResponse, ""},
        {"nonce", "", ""},
        {"nonce", "nonce=", ""},
        {"nonce", "nonce=\"unterminated", "unterminated"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDigestParam(c.name, c.text), c.value) << c.name << " in " << c.text;
}

TEST(DigestMD5Test, ChallengeForm) {
    // The group captures the nonce alone. Sixteen characters without '=' is what 12 encoded bytes
    // give, so a change of the nonce length shows up here.
    const testing::TextPattern form(
        "realm=\"mail\\.example\\.com\",nonce=\"([A-Za-z0-9+/]{16})\",qop=\"auth\","
        "algorithm=md5-sess");
    // A set drops duplicates, so its size equals the number of rounds only if no nonce came twice.
    std::set<std::string> nonces;
    for (int i = 0; i < 20; ++i) {
        const std::string c = BuildDigestMD5Challenge("mail.example.com");
        testing::PatternGroups m;
        ASSERT_TRUE(form.Matches(c, &m)) << c;
        // The nonce carries 12 lower-case hex digits.
        EXPECT_TRUE(testing::MatchesPattern(Base64Decode(m[1]), "[0-9a-f]{12}"));
        nonces.insert(m[1]);
    }
    EXPECT_EQ(nonces.size(), 20u);
    // The 16 characters are 8 for the empty realm item, 1 for the comma and 7 for the start of the
    // nonce item. An empty realm is still written out, not left away.
    EXPECT_EQ(BuildDigestMD5Challenge("").substr(0, 16), "realm=\"\",nonce=\"");
}

TEST(DigestMD5Test, PublishedExchange) {
    // The client digest, the check and rspauth run on the same texts. The two digests differ
    // because the client value hashes the method AUTHENTICATE and the server value an empty one.
    EXPECT_EQ(CalcDigestMD5Value(kRfcResponse, kRfcChallenge, "secret", false),
              "d388dad90d4bbd760a152321f2143af7");
    EXPECT_TRUE(CheckDigestMD5Response(kRfcResponse, kRfcChallenge, "secret"));
    EXPECT_EQ(BuildDigestRspAuth("secret", kRfcResponse, kRfcChallenge),
              "rspauth=ea40f60335c427b5527b84dbabcdfffd");
    // A challenge without an algorithm means md5-sess.
    EXPECT_TRUE(CheckDigestMD5Response(kRfcResponse, "nonce=\"OA6MG9tEQGm2hh\"", "secret"));
}

TEST(DigestMD5Test, RefusedResponses) {
    const std::string r = kRfcResponse;
    // Changes the first occurrence of From in a copy of the good response, so each case differs
    // from an accepted one in a single place. From must occur in the text: otherwise find gives
    // npos and std::string::replace throws.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = r;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string response, challenge, password;
    };
    // The first two cases vary the password, the next three the nonce on either side, then come
    // the form and presence of the response value, and last the fields that enter the digest. The
    // closing pairs are nearly empty texts, refused because no response value is present.
    const Case cases[] = {
        {r, kRfcChallenge, "Secret"},
        {r, kRfcChallenge, ""},
        // The nonce must be the challenge's exactly, letter case included.
        {replace("OA6MG9tEQGm2hh", "oa6mg9teqgm2hh"), kRfcChallenge, "secret"},
        {replace("nonce=\"OA6MG9tEQGm2hh\",", ""), kRfcChallenge, "secret"},
        {r, "realm=\"elwood.innosoft.com\",qop=\"auth\"", "secret"},
        // The response value is compared as sent: upper-case hex fails.
        {replace("d388dad90d4bbd760a152321f2143af7", "D31F9A9379B5AC9D241A05471A201550"),
         kRfcChallenge, "secret"},
        {replace("response=d388dad90d4bbd760a152321f2143af7,", ""), kRfcChallenge, "secret"},
        {replace("response=d388dad90d4bbd760a152321f2143af7", "response="), kRfcChallenge,
         "secret"},
        // Every field the client sends is bound into the digest.
        {replace("username=\"chris\"", "username=\"chris2\""), kRfcChallenge, "secret"},
        {replace("nc=00000001", "nc=00000002"), kRfcChallenge, "secret"},
        {replace("OA6MHXh6VqTrRk", "OA6MHXh6VqTrRl"), kRfcChallenge, "secret"},
        {replace("imap/elwood", "smtp/elwood"), kRfcChallenge, "secret"},
        {"", kRfcChallenge, "secret"},
        {"response=\"\"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(CheckDigestMD5Response(c.response, c.challenge, c.password))
            << c.response << " / " << c.challenge;
    // Both empty nonces match, but the response value still has to be right.
    EXPECT_EQ(CalcDigestMD5Value("a=1", "b=2", "pw", false).size(), 32u);
    // Differing nonces end the calculation with an empty text, and rspauth then consists of its
    // name alone.
    EXPECT_EQ(CalcDigestMD5Value("nonce=x", "nonce=y", "pw", false), "");
    EXPECT_EQ(BuildDigestRspAuth("pw", "nonce=x", "nonce=y"), "rspauth=");
}

TEST(DigestMD5Test, UriStandsInForDigestUri) {
    std::string withUri = kRfcResponse;
    // The 10 is the length of "digest-uri". The value stays the same, so the published digest must
    // still match although the item is now called uri.
    withUri.replace(withUri.find("digest-uri"), 10, "uri");
    EXPECT_TRUE(CheckDigestMD5Response(withUri, kRfcChallenge, "secret"));
    // digest-uri wins when both are there.
    const std::string both = std::string(kRfcResponse) + ",uri=\"other\"";
    // Had the appended uri been used, "other" would have entered HA2 and the check would fail.
    EXPECT_TRUE(CheckDigestMD5Response(both, kRfcChallenge, "secret"));
}

TEST(DigestMD5Test, MethodComesFromChallenge) {
    // The client's value uses AUTHENTICATE unless the challenge names a
    // method; the server's (rspauth) an empty method.
    const std::string withMethod = std::string(kRfcChallenge) + ",method=AUTHENTICATE";
    // Naming the default method outright must give the same digest as leaving it out.
    EXPECT_EQ(CalcDigestMD5Value(kRfcResponse, withMethod, "secret", false),
              "d388dad90d4bbd760a152321f2143af7");
    // A method in the challenge applies to the server value too, so it no longer equals the
    // published rspauth, which rests on an empty method.
    EXPECT_NE(CalcDigestMD5Value(kRfcResponse, withMethod, "secret", true),
              "ea40f60335c427b5527b84dbabcdfffd");
    EXPECT_NE(CalcDigestMD5Value(kRfcResponse, std::string(kRfcChallenge) + ",method=GET", "secret",
                                 false),
              "d388dad90d4bbd760a152321f2143af7");
}

TEST(DigestMD5Test, AuthorizationForHttpClient) {
    // No algorithm is given, so the digest falls back to md5-sess. The method stands at the end of
    // the text because CalcDigestMD5Value reads it from there.
    const std::string params =
        "Digest realm=\"web\", nonce=\"abc123\", qop=auth, nc=00000001, cnonce=\"xyz\", "
        "uri=\"/dir/page\",method=GET";
    const std::string a = BuildDigestAuthorization(params, "joe", "pw");
    const std::string prefix = "Digest response=\"";
    ASSERT_EQ(a.substr(0, prefix.size()), prefix);
    // An MD5 digest in hex is 32 characters long, which allows the value to be cut out without
    // searching for the closing quote.
    const std::string value = a.substr(prefix.size(), 32);
    // Compares the whole text, so the order of items is fixed as well. substr(7) drops "Digest "
    // from the parameters, as the prefix already holds it.
    EXPECT_EQ(a, prefix + value + "\", " + params.substr(7) + ", username=\"joe\"");
    // The value is the md5-sess digest of those fields, recomputed by
    // python's hashlib.
    TempDir dir;
    // Starting at -1 keeps the check below from passing unless the run stores a status of 0.
    int rc = -1;
    const auto expected = RunPythonLines(dir, R"(
import hashlib
def h(b): return hashlib.md5(b).hexdigest().encode()
a1 = hashlib.md5(b'joe:web:pw').digest() + b':abc123:xyz'
print(hashlib.md5(b':'.join([h(a1), b'abc123', b'00000001', b'xyz', b'auth',
                             h(b'GET:/dir/page')])).hexdigest())
)",
                                         {}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(expected, std::vector<std::string>{value});
    // Without any blank the response item goes first.
    const std::string bare = BuildDigestAuthorization("nonce=n", "u", "p");
    // The user name is appended before the blank is looked for, so the first blank is the one in
    // front of username. The result reads nonce=n, response="V", username="u".
    EXPECT_EQ(bare.find("nonce=n,"), 0u);
    EXPECT_NE(bare.find(" response=\""), std::string::npos);
}

// GNU SASL's client answers our challenge; our check accepts its answer and
// the client accepts our rspauth (gsasl ends with status 0 only then).
TEST(DigestMD5Test, GsaslClientExchange) {
    struct Case {
        const char* password;
        bool accepted;
    };
    // The server side below always checks against the first password. The second case shows that a
    // client with another one still completes its answer, and that the refusal comes from the
    // digest alone.
    const Case cases[] = {{"Tr0ub4dor&3", true}, {"wrong", false}};
    for (const Case& c : cases) {
        testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=DIGEST-MD5",
                                    "--authentication-id=joe",
                                    "--password=" + std::string(c.password), "--service=imap",
                                    "--hostname=mail.example.com", "--realm=example.com",
                                    "--quality-of-protection=qop-auth"});
        ASSERT_TRUE(gsasl.Started());
        std::string line;
        ASSERT_TRUE(gsasl.ReadLine(line));
        // The client opens with the mechanism name on a line of its own. It has to be read first,
        // or each later read would be one line behind.
        ASSERT_EQ(line, "DIGEST-MD5");
        ASSERT_TRUE(gsasl.ReadLine(line));  // empty initial response
        EXPECT_EQ(line, "");

        // The same text serves for sending, checking and rspauth. A second call would draw another
        // nonce and the answer would no longer match.
        const std::string challenge = BuildDigestMD5Challenge("example.com");
        ASSERT_TRUE(gsasl.WriteLine(Base64Encode(challenge)));
        ASSERT_TRUE(gsasl.ReadLine(line));
        const std::string response = Base64Decode(line);
        EXPECT_EQ(GetDigestParam("username", response), "joe");
        EXPECT_EQ(GetDigestParam("digest-uri", response), "imap/mail.example.com");
        EXPECT_EQ(GetDigestParam("nonce", response), GetDigestParam("nonce", challenge));

        const bool ok = CheckDigestMD5Response(response, challenge, "Tr0ub4dor&3");
        EXPECT_EQ(ok, c.accepted);
        // After a refusal there is no rspauth to send. The client is still waiting for input at
        // this point, and the PeerProcess destructor ends it.
        if (!ok) continue;
        ASSERT_TRUE(
            gsasl.WriteLine(Base64Encode(BuildDigestRspAuth("Tr0ub4dor&3", response, challenge))));
        // The client answers rspauth with an empty message and ends after the
        // server's final empty one.
        ASSERT_TRUE(gsasl.ReadLine(line));
        EXPECT_EQ(line, "");
        ASSERT_TRUE(gsasl.WriteLine(""));
        // Closing the input tells the client that no more lines follow, so it can end before Wait
        // runs out of time.
        gsasl.CloseInput();
        EXPECT_EQ(gsasl.Wait(), 0);
    }
}

TEST(DigestMD5Test, GsaslRefusesWrongRspAuth) {
    testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=DIGEST-MD5",
                                "--authentication-id=joe", "--password=pw", "--service=imap",
                                "--hostname=h", "--realm=r", "--quality-of-protection=qop-auth"});
    ASSERT_TRUE(gsasl.Started());
    std::string line;
    ASSERT_TRUE(gsasl.ReadLine(line));
    // The mechanism name and the empty initial response are read and dropped, which leaves the
    // client ready for the challenge.
    ASSERT_TRUE(gsasl.ReadLine(line));
    const std::string challenge = BuildDigestMD5Challenge("r");
    ASSERT_TRUE(gsasl.WriteLine(Base64Encode(challenge)));
    ASSERT_TRUE(gsasl.ReadLine(line));
    const std::string response = Base64Decode(line);
    // Shows that the client's own answer is right, so a failure at the end can be put down to the
    // rspauth value.
    ASSERT_TRUE(CheckDigestMD5Response(response, challenge, "pw"));
    // rspauth under another password does not prove the server knows it.
    ASSERT_TRUE(gsasl.WriteLine(Base64Encode(BuildDigestRspAuth("other", response, challenge))));
    // The result is not asserted: the client may already have ended over the wrong rspauth, and
    // the write can then fail.
    gsasl.WriteLine("");
    gsasl.CloseInput();
    EXPECT_NE(gsasl.Wait(), 0);
}

}  // namespace
}  // namespace corvane

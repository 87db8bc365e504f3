/*
 * Tests the MD5 credential functions against a published example, python's hashlib and real HTTP
 * clients. The table tests run the same fields through CalcDigestResponse or CalcSyncMLMD5Digest
 * and through a python script, then compare the results. The client tests start a loopback server
 * that sends a fixed challenge; urllib or curl retries with an Authorization header, and Verify
 * recomputes its digest from the parsed fields. GetDigestParam does that parsing, so a fault in it
 * would show up here too.
 */
#include "crypto/auth/HttpDigest.h"

#include <gtest/gtest.h>

#include "crypto/auth/DigestMD5.h"
#include "crypto/testing/AuthTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RunPython;
using testing::TempDir;

TEST(HttpDigestTest, Rfc2617WorkedExample) {
    EXPECT_EQ(CalcDigestResponse("Circle Of Life", "Mufasa", "testrealm@host.com",
                                 "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "00000001",
                                 "auth", "/dir/index.html", "MD5", "GET"),
              "6629fae49393a05397450978507c4ef1");
}

// The digest of every variant, recomputed by python's hashlib from the
// published formulas.
TEST(HttpDigestTest, VariantsAgreeWithIndependentComputation) {
    struct Case {
        const char *password, *user, *realm, *nonce, *cnonce, *nc, *qop, *uri, *algorithm, *method;
    };
    // The rows cover both sides of each branch: session or plain form, with or without qop, and
    // the algorithm name in several letter cases. The row of empty strings still hashes the
    // separators, "::" for HA1 and ":" for HA2. The last row has bytes that are not valid UTF-8,
    // which would expose any text conversion on the way.
    const Case cases[] = {
        {"Circle Of Life", "Mufasa", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
         "0a4f113b", "00000001", "auth", "/dir/index.html", "MD5", "GET"},
        {"secret", "chris", "elwood.innosoft.com", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "00000001",
         "auth", "imap/elwood.innosoft.com", "md5-sess", "AUTHENTICATE"},
        {"secret", "chris", "elwood.innosoft.com", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "00000001",
         "auth", "imap/elwood.innosoft.com", "MD5-SESS", ""},
        // No qop: the older form, in plain and session variants.
        {"Circle Of Life", "Mufasa", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "",
         "", "", "/dir/index.html", "", "GET"},
        {"pw", "u", "r", "n", "cn", "00000002", "", "sip:a@b", "Md5-Sess", "INVITE"},
        // auth-int is computed like auth.
        {"pw", "u", "r", "n", "cn", "0000000a", "auth-int", "/x", "MD5", "POST"},
        {"", "", "", "", "", "", "", "", "", ""},
        // Bytes outside ASCII are joined as they are.
        {"p\xe4ss", "\xfcser", "r\x01", "n", "c", "1", "auth", "/", "md5-sess", "GET"},
    };
    // The arguments travel as hex so that every byte survives.
    const char* script = R"(
import binascii, hashlib, sys
def h(b): return hashlib.md5(b).hexdigest()
pw, user, realm, nonce, cnonce, nc, qop, uri, alg, method = [
    binascii.unhexlify(x) for x in sys.argv[1:]]
a1 = user + b':' + realm + b':' + pw
if alg.lower() == b'md5-sess':
    a1 = hashlib.md5(a1).digest() + b':' + nonce + b':' + cnonce
ha1 = h(a1).encode()
ha2 = h(method + b':' + uri).encode()
if qop:
    print(h(b':'.join([ha1, nonce, nc, cnonce, qop, ha2])))
else:
    print(h(b':'.join([ha1, nonce, ha2])))
)";
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> args;
        // The order must be the one in which the script unpacks sys.argv. Empty fields are passed
        // as empty arguments, so the script still receives ten values.
        for (const char* a : {c.password, c.user, c.realm, c.nonce, c.cnonce, c.nc, c.qop, c.uri,
                              c.algorithm, c.method})
            args.push_back(Hex(a));
        int rc = -1;
        const auto expected = RunPythonLines(dir, script, args, &rc);
        ASSERT_EQ(rc, 0);
        // Guards expected[0] below: the script prints one line, whichever branch it takes.
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(CalcDigestResponse(c.password, c.user, c.realm, c.nonce, c.cnonce, c.nc, c.qop,
                                     c.uri, c.algorithm, c.method),
                  expected[0])
            << c.user << " " << c.algorithm << " " << c.qop;
    }
}

TEST(HttpDigestTest, WhichFieldsTakePart) {
    // Holds the password, user, realm, nonce, uri and method fixed, so a difference between two
    // results can come only from the four arguments.
    const auto digest = [](const char* cnonce, const char* nc, const char* qop,
                           const char* algorithm) {
        return CalcDigestResponse("pw", "user", "realm", "nonce", cnonce, nc, qop, "/", algorithm,
                                  "GET");
    };
    // Without qop the plain form ignores the client nonce and the count...
    EXPECT_EQ(digest("a", "00000001", "", "MD5"), digest("b", "00000002", "", "MD5"));
    // An empty algorithm must select the same plain form as "MD5", even with a different client
    // nonce and count.
    EXPECT_EQ(digest("a", "00000001", "", ""), digest("b", "00000002", "", "MD5"));
    // ...the session form hashes the client nonce into HA1 all the same.
    EXPECT_NE(digest("a", "00000001", "", "md5-sess"), digest("b", "00000001", "", "md5-sess"));
    // With qop both count.
    EXPECT_NE(digest("a", "00000001", "auth", "MD5"), digest("a", "00000002", "auth", "MD5"));
    // Unknown algorithms count as plain MD5.
    EXPECT_EQ(digest("a", "1", "auth", "SHA-256"), digest("a", "1", "auth", "MD5"));
    // The algorithm name is compared without regard to case, although it would be hashed nowhere
    // itself.
    EXPECT_EQ(digest("a", "1", "auth", "MD5-SESS"), digest("a", "1", "auth", "md5-sess"));
}

TEST(HttpDigestTest, SyncMLCredential) {
    // The nonce looks like base64 but is hashed as the text it is, without decoding. The script
    // below does the same.
    const std::string raw = CalcSyncMLMD5Digest("joe@example.com", "Ze3x9Q==", "secret", false);
    const std::string text = CalcSyncMLMD5Digest("joe@example.com", "Ze3x9Q==", "secret", true);
    ASSERT_EQ(raw.size(), 16u);
    ASSERT_EQ(text.size(), 24u);
    // 16 bytes are five groups of three and one byte over, so the base64 text has 24 characters
    // and ends in two '='.
    EXPECT_EQ(text.substr(22), "==");
    TempDir dir;
    int rc = -1;
    const auto expected = RunPythonLines(dir, R"(
import base64, hashlib
b = base64.b64encode(hashlib.md5(b'joe@example.com:secret').digest())
d = hashlib.md5(b + b':Ze3x9Q==').digest()
print(base64.b64encode(d).decode())
print(d.hex())
)",
                                         {}, &rc);
    ASSERT_EQ(rc, 0);
    // One run checks both output forms: the base64 text directly and the raw bytes through their
    // hex text.
    EXPECT_EQ(expected, (std::vector<std::string>{text, Hex(raw)}));
    // The nonce, the user and the password each change the credential.
    EXPECT_NE(CalcSyncMLMD5Digest("joe@example.com", "other", "secret", true), text);
    // Dropping one letter of the user name is enough to change the credential.
    EXPECT_NE(CalcSyncMLMD5Digest("jo@example.com", "Ze3x9Q==", "secret", true), text);
    EXPECT_NE(CalcSyncMLMD5Digest("joe@example.com", "Ze3x9Q==", "Secret", true), text);
}

// A real HTTP client answers our stub server's challenge; the server checks
// the answer with CalcDigestResponse.
class HttpDigestPeerTest : public ::testing::Test {
  protected:
    // The server's fixed account and challenge. The tests hand the user name and realm to the
    // clients, and Verify compares against the same constants, so a change here reaches both
    // sides.
    static constexpr const char* kUser = "joe";
    static constexpr const char* kPassword = "Circle Of Life";
    static constexpr const char* kRealm = "corvane@test";
    static constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

    // Checks one Authorization value the way a server would.
    static bool Verify(const std::string& method, const std::string& authorization) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The 7 below is the length of "Digest ".
        if (authorization.rfind("Digest ", 0) != 0) return false;
        const std::string a = authorization.substr(7);
        // The nonce and user name are compared first, because the digest below is computed from
        // the client's own fields and would agree with any nonce the client chose to send.
        if (GetDigestParam("nonce", a) != kNonce || GetDigestParam("username", a) != kUser)
            return false;
        // The method comes from the request line and the password from the fixture; the other
        // fields are taken from the answer. A client that sends no qop, nc or cnonce yields empty
        // texts here, and an empty qop selects the older form.
        const std::string expected =
            CalcDigestResponse(kPassword, GetDigestParam("username", a), GetDigestParam("realm", a),
                               GetDigestParam("nonce", a), GetDigestParam("cnonce", a),
                               GetDigestParam("nc", a), GetDigestParam("qop", a),
                               GetDigestParam("uri", a), GetDigestParam("algorithm", a), method);
        return expected == GetDigestParam("response", a);
    }

    // Extra is placed directly behind the quoted nonce, so it has to bring its own leading comma.
    static std::string Challenge(const std::string& extra) {
        return std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce + "\"" + extra;
    }
};

TEST_F(HttpDigestPeerTest, PythonUrllibClient) {
    struct Case {
        const char* extra;
        const char* password;
        const char* expected;
    };
    // The third case differs from the first only in the client's password, so its 403 comes from
    // the digest comparison in Verify.
    const Case cases[] = {
        {", qop=\"auth\", algorithm=MD5", kPassword, "200"},
        {", algorithm=MD5", kPassword, "200"},  // the older form without qop
        {", qop=\"auth\", algorithm=MD5", "wrong", "403"},
    };
    for (const Case& c : cases) {
        // Each case gets a server of its own, so the recorded headers belong to that case. Verify
        // runs on the server's thread; it is static and reads only constants, so it needs no lock.
        testing::DigestStubServer server(Challenge(c.extra), Verify);
        // The port stays 0 when the listening socket could not be set up, and the client would
        // then have nothing to connect to.
        ASSERT_GT(server.Port(), 0);
        TempDir dir;
        int rc = -1;
        // The first request goes out without credentials and gets 401; the handler then answers
        // the challenge and repeats it. A refused answer arrives as HTTPError, so the script
        // prints the status in both cases and ends with 0.
        const auto out =
            RunPythonLines(dir, R"(
import sys, urllib.request, urllib.error
port, user, password, realm = sys.argv[1:5]
url = 'http://127.0.0.1:%s/dir/index.html?x=1' % port
h = urllib.request.HTTPDigestAuthHandler()
h.add_password(realm, url, user, password)
opener = urllib.request.build_opener(h)
try:
    print(opener.open(url, timeout=10).status)
except urllib.error.HTTPError as e:
    print(e.code)
)",
                           {std::to_string(server.Port()), kUser, c.password, kRealm}, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, std::vector<std::string>{c.expected}) << c.extra;
        const auto auths = server.Authorizations();
        ASSERT_FALSE(auths.empty());
        // The query belongs to the uri field, as the client hashes the full request target. The
        // assertion before this keeps auths[0] valid.
        EXPECT_EQ(GetDigestParam("uri", auths[0].substr(7)), "/dir/index.html?x=1");
    }
}

TEST_F(HttpDigestPeerTest, CurlClient) {
    testing::DigestStubServer server(Challenge(", qop=\"auth\", algorithm=MD5"), Verify);
    ASSERT_GT(server.Port(), 0);
    int rc = -1;
    // The password contains blanks, so the user:password pair is quoted to reach curl as one
    // argument. The body goes to /dev/null, which leaves the status code as the whole output.
    const std::string out =
        testing::ToolOutput("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --digest -u " +
                                testing::ShellQuote(std::string(kUser) + ":" + kPassword) +
                                " http://127.0.0.1:" + std::to_string(server.Port()) + "/mail/box",
                            &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "200");
    const auto auths = server.Authorizations();
    // Curl's first request carries no Authorization header and is not recorded. One entry
    // therefore means that the first answer was accepted without another round.
    ASSERT_EQ(auths.size(), 1u);
    EXPECT_EQ(GetDigestParam("qop", auths[0].substr(7)), "auth");
    EXPECT_EQ(GetDigestParam("uri", auths[0].substr(7)), "/mail/box");
}

}  // namespace
}  // namespace corvane

#include "admin/CryptData.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/auth/HttpDigest.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// DES-ECB under the first 8 bytes of MD5(key), as an independent library
// computes it; the padding is done here as the front ends expect it.
const char* const kDESScript = R"PY(
import base64, hashlib, sys, warnings
warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES
key = hashlib.md5(sys.argv[1].encode("latin-1")).digest()[:8]
data = sys.argv[2].encode("latin-1")
pad = 8 - len(data) % 8
data += bytes([pad]) * pad
enc = Cipher(TripleDES(key), modes.ECB()).encryptor()
print(base64.b64encode(enc.update(data) + enc.finalize()).decode())
)PY";

TEST(CryptDataTest, SyncMLDESMatchesAnIndependentDES) {
    struct Case {
        const char* key;
        const char* data;
    } const cases[] = {
        {"secret", "hello"},     // 5 bytes: 3 bytes of value 3
        {"secret", "12345678"},  // a whole block: 8 bytes of value 8
        {"another key", ""},     // the empty text: one block of padding
        {"k", "a longer text of 23 b."},
    };
    for (const Case& c : cases) {
        const std::string ours = CryptData("SYNCML-DES", c.key, c.data, true);
        int exitCode = -1;
        std::string expected = testing::RunPython(kDESScript, {c.key, c.data}, &exitCode);
        ASSERT_EQ(exitCode, 0) << expected;
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
            expected.pop_back();
        EXPECT_EQ(ours, expected) << c.data;
        EXPECT_EQ(CryptData("SYNCML-DES", c.key, ours, false), c.data);
    }
}

TEST(CryptDataTest, SyncMLDESDecodingKeepsTextsWithoutPadding) {
    // A deciphered text whose last byte is 9 or more keeps every byte; a
    // short or empty input does not fail.
    const std::string enc = CryptData("SYNCML-DES", "k", "abcdefg", true);
    EXPECT_EQ(CryptData("SYNCML-DES", "k", enc, false), "abcdefg");
    EXPECT_EQ(CryptData("SYNCML-DES", "k", "", false), "");
    EXPECT_NO_FATAL_FAILURE(CryptData("SYNCML-DES", "k", "QUJD", false));
}

TEST(CryptDataTest, DigestHeaderCarriesTheComputedResponse) {
    const std::string challenge =
        "realm=\"mail.test\";nonce=\"abc123\";qop=\"auth\";opaque=\"xyz\"";
    const std::string client =
        "user=ann&pass=p%26w&uri=%2Fdav%2F&command=PROPFIND&nc=00000001&cnonce=c1&algorithm=MD5";
    const std::string response = CalcDigestResponse("p&w", "ann", "mail.test", "abc123", "c1",
                                                    "00000001", "auth", "/dav/", "MD5", "PROPFIND");
    EXPECT_EQ(CryptData("DIGEST-MD5", client, challenge, false),
              "Digest username=\"ann\",realm=\"mail.test\",nonce=\"abc123\",cnonce=\"c1\","
              "nc=00000001,qop=auth,algorithm=MD5,uri=\"/dav/\",response=\"" +
                  response + "\",opaque=\"xyz\"");
    // Without an opaque in the challenge the header carries an empty one.
    const std::string noOpaque =
        CryptData("DIGEST-MD5", client, "realm=\"r\";nonce=\"n\";qop=auth", true);
    EXPECT_NE(noOpaque.find(",opaque=\"\""), std::string::npos) << noOpaque;
}

TEST(CryptDataTest, UnknownMethodsAnswerNothing) {
    for (const char* m : {"", "syncml-des", "DES", "DIGEST-MD5 "})
        EXPECT_EQ(CryptData(m, "k", "data", true), "") << m;
}

}  // namespace
}  // namespace corvane

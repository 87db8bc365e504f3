/*
 * Checks the Blowfish class against results obtained outside it: fixed vectors, python3 scripts
 * and the frame's own block-by-block steps. The Python tests pass their inputs as hex arguments,
 * read back one line per input and compare by position. ECB checks isolate the block core, while
 * the password test covers key hashing, chaining and short tails, and depends on ResetFeedback
 * between messages.
 */
#include "crypto/cipher/Blowfish.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

#include "crypto/hash/StringDigests.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;

// Builds a new cipher for each call, so no feedback or schedule from an earlier key can affect the
// result.
std::string EcbEncode(std::string_view key, std::string_view data) {
    TCipher_Blowfish c;
    c.SetMode(cmECB);
    c.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c.EncodeString(data);
}

TEST(BlowfishTest, PublishedVectors) {
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210",
         "05044B62FA52D080"},
    };
    for (const Case& c : cases) {
        const std::string coded = EcbEncode(Unhex(c.key), Unhex(c.plain));
        // The vectors are written in upper case and Hex gives lower case, so the expected value
        // goes through Unhex and Hex as well.
        EXPECT_EQ(Hex(coded), Hex(Unhex(c.cipher))) << c.key;
        // Decoding uses a second object, which shows that the key alone restores the text.
        TCipher_Blowfish d;
        d.SetMode(cmECB);
        const std::string key = Unhex(c.key);
        d.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
        EXPECT_EQ(Hex(d.DecodeString(coded)), Hex(Unhex(c.plain))) << c.key;
    }
}

TEST(BlowfishTest, SelfTest) {
    EXPECT_TRUE(TCipher_Blowfish::SelfTest());
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(TCipher_Blowfish::TestVector()), 32)),
              "1971cacd2b9c8529da8147b7ebce16c6910e1dc840123e3570edbc964c13d0b8");
    std::int32_t block, key, user;
    TCipher_Blowfish::GetContext(block, key, user);
    EXPECT_EQ(block, 8);
    EXPECT_EQ(key, 56);
    EXPECT_EQ(user, 4168);
}

TEST(BlowfishTest, EmptyKeyIsAcceptedWithoutFault) {
    TCipher_Blowfish c;
    // Nine bytes make one whole block and a one-byte tail, so both paths run on the unkeyed
    // tables.
    c.Init("", 0, nullptr);
    const std::string coded = c.EncodeString("some text");
    c.ResetFeedback();
    EXPECT_EQ(c.DecodeString(coded), "some text");
}

// python3-cryptography judges the block core over random keys of every
// length it accepts (4 to 56 bytes) and random blocks.
TEST(BlowfishTest, AgreesWithPythonOnRandomKeys) {
    TempDir dir;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> inputs;
    // Fourteen keys, each with eight blocks of data. The seeds derive from the length, so a
    // failure can be repeated.
    for (std::size_t len = 4; len <= 56; len += 4) {
        inputs.emplace_back(RandomBytes(len, static_cast<unsigned>(len)),
                            RandomBytes(64, 1000 + static_cast<unsigned>(len)));
        args.push_back(Hex(inputs.back().first) + ":" + Hex(inputs.back().second));
    }
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "for a in sys.argv[1:]:\n"
        "    k, d = (bytes.fromhex(x) for x in a.split(':'))\n"
        "    e = Cipher(algorithms.Blowfish(k), modes.ECB()).encryptor()\n"
        "    print((e.update(d) + e.finalize()).hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, args, &rc);
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    // The loop below indexes lines by input, so a short output must stop the test here.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(Hex(EcbEncode(inputs[i].first, inputs[i].second)), lines[i])
            << "key length " << inputs[i].first.size();
}

// The stored account password form: one instance keyed with InitKey from the
// key text (no initial vector), mode cmCTS, EncodeString and ResetFeedback
// per password. A python3 model of that construction over
// python3-cryptography's Blowfish judges the bytes, tails of 1 to 7 bytes
// included.
TEST(BlowfishTest, AccountPasswordFormAgreesWithAnIndependentModel) {
    TempDir dir;
    // At 59 bytes the text is longer than the 56-byte key limit, but the model keys with its
    // 20-byte SHA-1 digest, so no part of it is cut off.
    const std::string keyText = "a key text of fifty-nine characters for the password cipher";
    std::vector<std::string> passwords;
    std::vector<std::string> args = {Hex(keyText)};
    // Lengths 0 to 20 cover the empty password, tails with no whole block before them, exact
    // blocks, and up to two blocks with a 4-byte tail.
    for (std::size_t len = 0; len <= 20; ++len) {
        passwords.push_back(RandomBytes(len, 500 + static_cast<unsigned>(len)));
        args.push_back(Hex(passwords.back()) + "x");  // "x" keeps empty arguments
    }
    // The model starts its feedback f at the enciphered block of eight 0xFF bytes. Each whole
    // block gives c = E(p xor f), then f becomes c xor f. A tail is XORed with the leading bytes
    // of E(f), so the output is as long as the input: 20 bytes give two blocks and 4 tail bytes.
    const std::string script =
        "import sys, hashlib, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "key = hashlib.sha1(bytes.fromhex(sys.argv[1])).digest()\n"
        "def E(b):\n"
        "    e = Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()\n"
        "    return e.update(b) + e.finalize()\n"
        "xor = lambda a, b: bytes(x ^ y for x, y in zip(a, b))\n"
        "iv = E(b'\\xff' * 8)\n"
        "for a in sys.argv[2:]:\n"
        "    p = bytes.fromhex(a[:-1]); f = iv; out = b''\n"
        "    while len(p) >= 8:\n"
        "        c = E(xor(p[:8], f)); f = xor(c, f); out += c; p = p[8:]\n"
        "    if p:\n"
        "        out += xor(p, E(f))\n"
        "    print(out.hex() + 'x')\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, args, &rc);
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), passwords.size());

    // A single object serves all the passwords, so a value left over from one would show up in the
    // next.
    TCipher_Blowfish cipher;
    cipher.InitKey(keyText);
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        const std::string coded = cipher.EncodeString(passwords[i]);
        // Without this reset the next call would chain on from this password, while the model
        // starts every password from the same initial value.
        cipher.ResetFeedback();
        EXPECT_EQ(coded.size(), passwords[i].size());
        EXPECT_EQ(Hex(coded) + "x", lines[i]) << "length " << passwords[i].size();
        // The same password codes the same every time, and decodes back.
        EXPECT_EQ(cipher.EncodeString(passwords[i]), coded);
        // Decoding must start from the same feedback as encoding did, so the reset is needed
        // before it too.
        cipher.ResetFeedback();
        EXPECT_EQ(cipher.DecodeString(coded), passwords[i]);
        cipher.ResetFeedback();
    }
}

// The inlined whole-block steps code as the frame's block-by-block steps
// do, in every mode.
TEST(BlowfishTest, WholeBlockStepsAgreeWithTheFrame) {
    // Key lengths 5 and 10 make the key wrap in the middle of a P word, which the multiples of
    // four used in the tests above never do.
    for (std::size_t keyLen : {5u, 10u, 16u})
        testing::CheckStepsAgainstTheFrame<TCipher_Blowfish>(keyLen);
}

}  // namespace
}  // namespace corvane

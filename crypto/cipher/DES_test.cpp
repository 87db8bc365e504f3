/*
 * The DES ciphers are checked at three levels: the bare routines MakeDESKey and DESFunc, the
 * classes coding whole strings in ECB mode, and agreement with the openssl tool. String coding
 * goes through the Ecb helper, which makes a new cipher for each call, so no state passes from one
 * result to the next. Besides fixed vectors, the tests use relations between the classes, such as
 * triple DES with equal keys giving single DES.
 */
#include "crypto/cipher/DES.h"

#include <gtest/gtest.h>

#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;
using testing::Unhex;
using testing::WriteRaw;

// Codes a whole string with a new object of class C, passing no initial vector. The default for
// encode is not part of the function's type, so calls through a pointer must give all three
// arguments.
template <class C>
std::string Ecb(std::string_view key, std::string_view data, bool encode = true) {
    C c;
    c.SetMode(cmECB);
    c.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return encode ? c.EncodeString(data) : c.DecodeString(data);
}

TEST(DESTest, PublishedChecks) {
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        // The LM hash of an empty password: "KGS!@#$%" under a zero key.
        {"0000000000000000", "4B47532140232425", "AAD3B435B51404EE"},
    };
    for (const Case& c : cases) {
        const std::string coded = Ecb<TCipher_1DES>(Unhex(c.key), Unhex(c.plain));
        // The vectors are written in upper case while Hex gives lower case, so the expected value
        // passes through Unhex and Hex before the comparison.
        EXPECT_EQ(Hex(coded), Hex(Unhex(c.cipher))) << c.key;
        EXPECT_EQ(Hex(Ecb<TCipher_1DES>(Unhex(c.key), coded, false)), Hex(Unhex(c.plain)));
    }
}

TEST(DESTest, CoreRoutines) {
    const std::string key = Unhex("133457799BBCDFF1");
    std::uint32_t enc[32], dec[32];
    MakeDESKey(reinterpret_cast<const std::uint8_t*>(key.data()), false, enc);
    MakeDESKey(reinterpret_cast<const std::uint8_t*>(key.data()), true, dec);
    // The decryption schedule is the encryption schedule's pairs reversed.
    for (int i = 0; i < 16; ++i) {
        // For i = 0 this compares dec words 0 and 1 with enc words 30 and 31: the pairs are
        // reversed, the two words within a pair are not.
        EXPECT_EQ(dec[2 * i], enc[2 * (15 - i)]);
        EXPECT_EQ(dec[2 * i + 1], enc[2 * (15 - i) + 1]);
    }
    std::string block = Unhex("0123456789ABCDEF");
    auto* b = reinterpret_cast<std::uint8_t*>(block.data());
    DESFunc(b, enc);
    EXPECT_EQ(Hex(block), "85e813540f0ab405");
    // The first call worked in place, so block now holds the ciphertext and this pass must bring
    // the plaintext back.
    DESFunc(b, dec);
    EXPECT_EQ(Hex(block), "0123456789abcdef");
}

TEST(DESTest, KeyRules) {
    const std::string data = RandomBytes(64, 1);
    const std::string key = RandomBytes(24, 2);
    // A 12-byte key is cut to its first 8 bytes.
    EXPECT_EQ(Ecb<TCipher_1DES>(key.substr(0, 12), data),
              Ecb<TCipher_1DES>(key.substr(0, 8), data));
    // Parity bits (the low bit of every byte) are ignored.
    std::string flipped = key.substr(0, 8);
    for (char& ch : flipped) ch = static_cast<char>(ch ^ 1);
    EXPECT_EQ(Ecb<TCipher_1DES>(flipped, data), Ecb<TCipher_1DES>(key.substr(0, 8), data));
    // Triple DES with equal keys is single DES; short keys are zero-padded.
    const std::string k1 = key.substr(0, 8);
    // With equal keys the middle decryption undoes the first pass, and only the last encryption
    // remains.
    EXPECT_EQ(Ecb<TCipher_2DES>(k1 + k1, data), Ecb<TCipher_1DES>(k1, data));
    EXPECT_EQ(Ecb<TCipher_3DES>(k1 + k1 + k1, data), Ecb<TCipher_1DES>(k1, data));
    EXPECT_EQ(Ecb<TCipher_3DES>(key.substr(0, 20), data),
              Ecb<TCipher_3DES>(key.substr(0, 20) + std::string(4, '\0'), data));
}

TEST(DESTest, SelfTestsOfTheFamily) {
    struct Case {
        TCipherClass cls;
        std::int32_t block, key, user;
    };
    const Case cases[] = {
        {TCipher_1DES::Class(), 8, 8, 256},    {TCipher_2DES::Class(), 8, 16, 512},
        {TCipher_3DES::Class(), 8, 24, 768},   {TCipher_2DDES::Class(), 16, 16, 512},
        {TCipher_3DDES::Class(), 16, 24, 768}, {TCipher_3TDES::Class(), 24, 24, 768},
        {TCipher_DESX::Class(), 8, 16, 272},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(TCipher::SelfTest(c.cls)) << c.cls->ClassName;
        EXPECT_EQ(c.cls->BufSize, c.block) << c.cls->ClassName;
        EXPECT_EQ(c.cls->KeySize, c.key) << c.cls->ClassName;
        EXPECT_EQ(c.cls->UserSize, c.user) << c.cls->ClassName;
        // Creating an object through the class record and asking for its class catches a record
        // that is tied to the wrong type.
        std::unique_ptr<TCipher> instance = c.cls->Create();
        EXPECT_EQ(instance->ClassType(), c.cls);
    }
}

TEST(DESTest, TripleBlockCodesItsThirdPieceAlone) {
    const std::string key = RandomBytes(24, 3);
    std::string block = RandomBytes(24, 4);
    const std::string before = Ecb<TCipher_3TDES>(key, block);
    // XOR with a nonzero value changes every one of bytes 16 to 23, while the first two pieces
    // stay as they were.
    for (int i = 16; i < 24; ++i) block[i] = static_cast<char>(block[i] ^ 0x5A);
    const std::string after = Ecb<TCipher_3TDES>(key, block);
    EXPECT_EQ(after.substr(0, 16), before.substr(0, 16));
    EXPECT_NE(after.substr(16), before.substr(16));
    // The third piece is plain three-key triple DES.
    EXPECT_EQ(after.substr(16), Ecb<TCipher_3DES>(key, block.substr(16)));
}

TEST(DESTest, DoubleAndTripleBlocksRoundTrip) {
    // 96 bytes make 12, 6 or 4 whole blocks of 8, 16 or 24 bytes, so one length suits all four
    // ciphers.
    const std::string data = RandomBytes(96, 5);
    const std::string key = RandomBytes(24, 6);
    EXPECT_EQ(Ecb<TCipher_2DDES>(key, Ecb<TCipher_2DDES>(key, data), false), data);
    EXPECT_EQ(Ecb<TCipher_3DDES>(key, Ecb<TCipher_3DDES>(key, data), false), data);
    EXPECT_EQ(Ecb<TCipher_3TDES>(key, Ecb<TCipher_3TDES>(key, data), false), data);
    EXPECT_EQ(Ecb<TCipher_DESX>(key, Ecb<TCipher_DESX>(key, data), false), data);
    // The whitening takes part: DESX with K2 = 0 still differs from DES.
    const std::string k1 = key.substr(0, 8);
    // K2 serves directly as the input whitening, so zeros there make the first XOR do nothing and
    // the difference must come from the derived output whitening.
    EXPECT_NE(Ecb<TCipher_DESX>(k1 + std::string(8, '\0'), data), Ecb<TCipher_1DES>(k1, data));
}

// openssl enc judges single DES (legacy provider), two-key and three-key
// triple DES in ECB over random keys and data.
TEST(DESTest, AgreesWithOpensslEnc) {
    TempDir dir;
    const std::string in = dir.File("in.bin"), out = dir.File("out.bin");
    struct Case {
        const char* cipher;
        std::size_t keyLength;
        std::string (*ours)(std::string_view, std::string_view, bool);
    };
    const Case cases[] = {{"des-ecb", 8, &Ecb<TCipher_1DES>},
                          {"des-ede-ecb", 16, &Ecb<TCipher_2DES>},
                          {"des-ede3-ecb", 24, &Ecb<TCipher_3DES>}};
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            const std::string key = RandomBytes(c.keyLength, 10 * seed + 1);
            // The lengths are 40, 80, 120 and 160 bytes, all whole 8-byte blocks, as -nopad
            // requires.
            const std::string data = RandomBytes(8 * (seed + 1) * 5, 10 * seed + 2);
            WriteRaw(in, data);
            int rc = 0;
            // Naming a provider stops openssl from loading the default one by itself, so both are
            // named. Its error text is merged into the output for the message below.
            const std::string msg =
                ToolOutput(std::string("openssl enc -provider legacy -provider default -") +
                               c.cipher + " -K " + Hex(key) + " -nopad -in " + ShellQuote(in) +
                               " -out " + ShellQuote(out) + " 2>&1",
                           &rc);
            // A failed run must end the test here, since out could still hold the result of an
            // earlier run.
            ASSERT_EQ(rc, 0) << msg;
            EXPECT_EQ(Hex(c.ours(key, data, true)), Hex(ReadRaw(out))) << c.cipher << " " << seed;
        }
    }
}

}  // namespace
}  // namespace corvane

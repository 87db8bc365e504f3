// Rijndael: FIPS 197's checks, the round count by key length,
// python3-cryptography judging the core, and the frame's default mode.
#include "crypto/cipher/Rijndael.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::CheckCoresAgainstPython;
using testing::CheckVectors;
using testing::Hex;
using testing::Keyed;
using testing::RandomBytes;
using testing::TempDir;

TEST(RijndaelTest, PublishedChecks) {
    CheckVectors({
        // FIPS 197, appendix C.
        {TCipher_Rijndael::Class(), "000102030405060708090A0B0C0D0E0F",
         "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {TCipher_Rijndael::Class(), "000102030405060708090A0B0C0D0E0F1011121314151617",
         "00112233445566778899AABBCCDDEEFF", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {TCipher_Rijndael::Class(),
         "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
        // FIPS 197, appendix B.
        {TCipher_Rijndael::Class(), "2B7E151628AED2A6ABF7158809CF4F3C",
         "3243F6A8885A308D313198A2E0370734", "3925841D02DC09FBDC118597196A0B32"},
    });
}

TEST(RijndaelTest, RoundCounts) {
    struct Case {
        std::size_t keyLen;
        std::int32_t rounds;
    };
    const Case cases[] = {{0, 10},  {5, 10},  {10, 10}, {11, 10}, {16, 10},
                          {17, 12}, {24, 12}, {25, 14}, {32, 14}};
    for (const Case& c : cases) {
        const std::string key = RandomBytes(c.keyLen, 4);
        EXPECT_EQ(Keyed<TCipher_Rijndael>(key)->Rounds(), c.rounds) << c.keyLen;
    }
    // A short key is zero-padded to the size its round count belongs to.
    const std::string block = RandomBytes(16, 8);
    const std::string key17 = RandomBytes(17, 9);
    EXPECT_EQ(Keyed<TCipher_Rijndael>(key17)->EncodeString(block),
              Keyed<TCipher_Rijndael>(key17 + std::string(7, '\0'))->EncodeString(block));
}

// python3-cryptography judges the AES core in ECB over random keys of every
// length it accepts and random blocks.
TEST(RijndaelTest, CoreAgreesWithPython) {
    std::vector<testing::PythonEcbInput> inputs;
    for (std::size_t len : {16u, 24u, 32u})
        inputs.push_back({"AES", TCipher_Rijndael::Class(),
                          RandomBytes(len, static_cast<unsigned>(len) * 3),
                          RandomBytes(96, 200 + static_cast<unsigned>(len))});
    CheckCoresAgainstPython(inputs);
}

// The frame's default mode over Rijndael, whole blocks and a tail, against
// a model of the chaining built on python3-cryptography's AES.
TEST(RijndaelTest, DefaultModeOverAESAgreesWithAModel) {
    const std::string key = RandomBytes(32, 1);
    const std::string data = RandomBytes(16 * 5 + 11, 2);
    TempDir dir;
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "k, p = (bytes.fromhex(x) for x in sys.argv[1:3])\n"
        "def E(b):\n"
        "    e = Cipher(algorithms.AES(k), modes.ECB()).encryptor()\n"
        "    return e.update(b) + e.finalize()\n"
        "xor = lambda a, b: bytes(x ^ y for x, y in zip(a, b))\n"
        "f = E(b'\\xff' * 16); out = b''\n"
        "while len(p) >= 16:\n"
        "    c = E(xor(p[:16], f)); f = xor(c, f); out += c; p = p[16:]\n"
        "if p:\n"
        "    out += xor(p, E(f))\n"
        "print(out.hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, {Hex(key), Hex(data)}, &rc);
    if (rc != 0 && !lines.empty() && lines[0].find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    TCipher_Rijndael c;
    c.Init(key.data(), 32, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Hex(c.EncodeString(data)), lines[0]);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Every mode over random data of many lengths at unaligned addresses, in
// one call and in pieces of whole blocks, and in place: the instance on the
// AES instructions codes exactly as the portable one.
TEST(RijndaelTest, AesInstructionsAgreeWithThePortablePath) {
    TCipher_Rijndael::AllowAesInstructions(false);
    TCipher_Rijndael portable;
    portable.Init("k", 1, nullptr);
    TCipher_Rijndael::AllowAesInstructions(true);
    TCipher_Rijndael probe;
    probe.Init("k", 1, nullptr);
    if (!probe.UsesAesInstructions()) GTEST_SKIP() << "this CPU has no AES instructions";
    EXPECT_FALSE(portable.UsesAesInstructions());
    const std::string data = testing::RandomBytes(16 * 300 + 40, 77);
    for (std::size_t keyLen : {16u, 24u, 32u, 5u}) {
        const std::string key = testing::RandomBytes(keyLen, static_cast<unsigned>(keyLen));
        for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
            for (std::size_t length :
                 {0u, 15u, 16u, 17u, 127u, 128u, 129u, 16u * 9, 16u * 300 + 7}) {
                for (std::size_t offset : {0u, 1u, 3u}) {
                    const std::string_view in(data.data() + offset, length);
                    std::string out[2];
                    std::string back[2];
                    TCipher_Rijndael::AllowAesInstructions(false);
                    TCipher_Rijndael slow;
                    TCipher_Rijndael::AllowAesInstructions(true);
                    TCipher_Rijndael fast;
                    TCipher_Rijndael* ciphers[2] = {&slow, &fast};
                    for (int c = 0; c < 2; ++c) {
                        TCipher_Rijndael& x = *ciphers[c];
                        x.SetMode(mode);
                        x.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
                        // The first part in pieces of 48 bytes, the rest in one call.
                        const std::size_t split = std::min<std::size_t>(length, 96);
                        out[c] = x.EncodeString(in.substr(0, 48 < split ? 48 : split));
                        if (split > 48) out[c] += x.EncodeString(in.substr(48, split - 48));
                        out[c] += x.EncodeString(in.substr(split));
                        x.ResetFeedback();
                        // Decoding in place in a buffer that starts unaligned.
                        std::string buffer = "x" + out[c];
                        x.DecodeBuffer(buffer.data() + 1, buffer.data() + 1,
                                       static_cast<std::int32_t>(length));
                        back[c] = buffer.substr(1);
                    }
                    EXPECT_EQ(out[0], out[1]) << mode << " " << keyLen << " " << length;
                    EXPECT_EQ(back[1], in) << mode << " " << keyLen << " " << length;
                    EXPECT_EQ(back[0], in) << mode << " " << keyLen << " " << length;
                }
            }
        }
    }
}

// The AES instructions' ECB and the CBC chaining against OpenSSL (through
// python3-cryptography) on random data.
TEST(RijndaelTest, AesInstructionsAgreeWithOpenSSL) {
    const std::string key = testing::RandomBytes(16, 91);
    const std::string iv = testing::RandomBytes(16, 92);
    const std::string data = testing::RandomBytes(16 * 37, 93);
    testing::TempDir dir;
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "k, iv, p = (bytes.fromhex(x) for x in sys.argv[1:4])\n"
        "for m in (modes.ECB(), modes.CBC(iv)):\n"
        "    e = Cipher(algorithms.AES(k), m).encryptor()\n"
        "    print((e.update(p) + e.finalize()).hex())\n";
    int rc = 0;
    const auto lines = testing::RunPythonLines(
        dir, script, {testing::Hex(key), testing::Hex(iv), testing::Hex(data)}, &rc);
    if (rc != 0 && !lines.empty() && lines[0].find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), 2u);
    TCipher_Rijndael ecb;
    ecb.SetMode(cmECB);
    ecb.Init(key.data(), 16, nullptr);
    EXPECT_EQ(testing::Hex(ecb.EncodeString(data)), lines[0]);
    TCipher_Rijndael cbc;
    cbc.SetMode(cmCBC);
    cbc.Init(key.data(), 16, iv.data());
    EXPECT_EQ(testing::Hex(cbc.EncodeString(data)), lines[1]);
    cbc.ResetFeedback();
    EXPECT_EQ(testing::Hex(cbc.DecodeString(testing::Unhex(lines[1]))), testing::Hex(data));
}

}  // namespace
}  // namespace corvane

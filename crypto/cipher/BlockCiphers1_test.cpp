// GOST, CAST-128, RC5, RC6, Rijndael, TEA and TEAN: published checks,
// round counts, and python3-cryptography judging the CAST5 and AES cores.
#include "crypto/cipher/BlockCiphers1.h"

#include <gtest/gtest.h>

#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;

// Builds a cipher ready for single-block comparisons. ECB has to be chosen explicitly, because the
// default mode feeds each block into the next (see DefaultModeOverAESAgreesWithAModel). In ECB the
// output depends on key, data and round count alone, so two instances can be compared directly.
// The key is passed with its length, so zero bytes inside it count. The result keeps its concrete
// type C, which lets callers reach Rounds().
template <typename C>
std::unique_ptr<C> Keyed(std::string_view key) {
    auto c = std::make_unique<C>();
    c->SetMode(cmECB);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c;
}

// One known answer, with all three byte strings in hex. The class reference lets a single table
// mix ciphers. The tables fill the fields by position, so their order matters.
struct Vector {
    TCipherClass cls;
    std::string key, plain, coded;
};

// Runs each vector both ways on one instance: encode and compare with the published value, then
// decode that same output and compare with the plain text. There is no second Init in between, so
// a single Init has to serve both directions.
void CheckVectors(const std::vector<Vector>& vectors) {
    for (const Vector& v : vectors) {
        std::unique_ptr<TCipher> c = v.cls->Create();
        c->SetMode(cmECB);
        const std::string key = Unhex(v.key);
        c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
        const std::string coded = c->EncodeString(Unhex(v.plain));
        // The expected value goes through Unhex and Hex again so that both sides have the same
        // letter case, however the table is written.
        EXPECT_EQ(Hex(coded), Hex(Unhex(v.coded))) << v.cls->ClassName << " key " << v.key;
        EXPECT_EQ(Hex(c->DecodeString(coded)), Hex(Unhex(v.plain)))
            << v.cls->ClassName << " key " << v.key;
    }
}

// The key sizes cover each round count of the two ciphers that derive it from the key: CAST-128
// runs 16 rounds for the 16-byte key and 12 for the 10- and 5-byte keys, Rijndael 10, 12 and 14
// for 16, 24 and 32 bytes. RC5 and RC6 run at their defaults of 12 and 20, as CheckVectors sets no
// count.
TEST(BlockCiphers1Test, PublishedChecks) {
    CheckVectors({
        // RFC 2144, B.1: 128-, 80- and 40-bit keys.
        {TCipher_Cast128::Class(), "0123456712345678234567893456789A", "0123456789ABCDEF",
         "238B4FE5847E44B2"},
        {TCipher_Cast128::Class(), "01234567123456782345", "0123456789ABCDEF", "EB6A711A2C02271B"},
        {TCipher_Cast128::Class(), "0123456712", "0123456789ABCDEF", "7AC816D16E9B302E"},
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
        // RC5-32/12 and RC6-32/20 with 16 zero key bytes.
        {TCipher_RC5::Class(), "00000000000000000000000000000000", "0000000000000000",
         "21A5DBEE154B8F6D"},
        {TCipher_RC6::Class(), "00000000000000000000000000000000",
         "00000000000000000000000000000000", "8FC3A53656B1F778C129DF4E9848A41E"},
    });
}

TEST(BlockCiphers1Test, RoundCounts) {
    struct Case {
        std::size_t keyLen;
        std::uint8_t castRounds;
        std::int32_t rijndaelRounds;
    };
    // Lengths sit on both sides of each threshold: 10 and 11 for CAST-128, 16 and 17 as well as 24
    // and 25 for Rijndael. At 11 bytes, for example, CAST-128 has moved up to 16 rounds while
    // Rijndael still runs 10.
    const Case cases[] = {{0, 12, 10},  {5, 12, 10},  {10, 12, 10}, {11, 16, 10}, {16, 16, 10},
                          {17, 16, 12}, {24, 16, 12}, {25, 16, 14}, {32, 16, 14}};
    for (const Case& c : cases) {
        const std::string key = RandomBytes(c.keyLen, 4);
        EXPECT_EQ(Keyed<TCipher_Cast128>(key)->Rounds(), c.castRounds) << c.keyLen;
        EXPECT_EQ(Keyed<TCipher_Rijndael>(key)->Rounds(), c.rijndaelRounds) << c.keyLen;
    }
    // A short key is zero-padded to the size its round count belongs to.
    const std::string block = RandomBytes(16, 8);
    // 17 + 7 = 24 bytes, so both keys run 12 rounds and differ only in who adds the zeros.
    const std::string key17 = RandomBytes(17, 9);
    EXPECT_EQ(Keyed<TCipher_Rijndael>(key17)->EncodeString(block),
              Keyed<TCipher_Rijndael>(key17 + std::string(7, '\0'))->EncodeString(block));
    // The explicit padding stops at 10 bytes, the longest key that still gets 12 rounds. Padding
    // to 16 here would select 16 rounds and the two results would no longer match.
    const std::string key5 = RandomBytes(5, 10);
    EXPECT_EQ(
        Keyed<TCipher_Cast128>(key5)->EncodeString(block.substr(0, 8)),
        Keyed<TCipher_Cast128>(key5 + std::string(5, '\0'))->EncodeString(block.substr(0, 8)));
}

TEST(BlockCiphers1Test, RoundSettersClampAndTakeEffectAtInit) {
    struct Case {
        std::int32_t set, rc5, rc6, tea;
    };
    // Each cipher has its own range, so one request can give three answers: 17 is lowered to 16 by
    // RC5 but kept by RC6 and TEA, while 12 is kept by RC5 and raised to 16 by the other two.
    const Case cases[] = {{0, 8, 16, 16},   {8, 8, 16, 16},   {12, 12, 16, 16}, {17, 16, 17, 17},
                          {24, 16, 24, 24}, {32, 16, 24, 32}, {99, 16, 24, 32}};
    for (const Case& c : cases) {
        TCipher_RC5 rc5;
        TCipher_RC6 rc6;
        TCipher_TEA tea;
        rc5.SetRounds(c.set);
        rc6.SetRounds(c.set);
        tea.SetRounds(c.set);
        rc5.Init("k", 1, nullptr);
        rc6.Init("k", 1, nullptr);
        tea.Init("k", 1, nullptr);
        EXPECT_EQ(rc5.Rounds(), c.rc5) << c.set;
        EXPECT_EQ(rc6.Rounds(), c.rc6) << c.set;
        EXPECT_EQ(tea.Rounds(), c.tea) << c.set;
    }
    // New instances take the default counts.
    EXPECT_EQ(Keyed<TCipher_RC5>("k")->Rounds(), 12);
    EXPECT_EQ(Keyed<TCipher_RC6>("k")->Rounds(), 20);
    EXPECT_EQ(Keyed<TCipher_TEA>("k")->Rounds(), 16);
    EXPECT_EQ(Keyed<TCipher_TEAN>("k")->Rounds(), 16);

    // More cycles give another result, and still decode.
    std::vector<std::unique_ptr<TCipher_TEA>> teas;
    // TEAN derives from TEA and inherits its Init and SetRounds, so both fit in one list, and the
    // virtual block methods pick the algorithm.
    teas.push_back(std::make_unique<TCipher_TEA>());
    teas.push_back(std::make_unique<TCipher_TEAN>());
    for (const auto& c : teas) {
        const std::string block = "8 bytes!";
        c->SetMode(cmECB);
        c->Init("tea key", 7, nullptr);
        const std::string at16 = c->EncodeString(block);
        c->SetRounds(32);
        // The new count applies only from an Init, so the key is loaded again before the second
        // encoding.
        c->Init("tea key", 7, nullptr);
        const std::string at32 = c->EncodeString(block);
        EXPECT_NE(at16, at32) << c->ClassName();
        EXPECT_EQ(c->DecodeString(at32), block) << c->ClassName();
    }
    // TEAN is a cipher of its own, not TEA under another name.
    EXPECT_NE(Keyed<TCipher_TEA>("key")->EncodeString("abcdefgh"),
              Keyed<TCipher_TEAN>("key")->EncodeString("abcdefgh"));
}

// python3-cryptography judges the CAST5 and AES cores in ECB over random
// keys of every length it accepts and random blocks.
TEST(BlockCiphers1Test, CoresAgreeWithPython) {
    struct Input {
        std::string algorithm;
        TCipherClass cls;
        std::string key, data;
    };
    std::vector<Input> inputs;
    // CAST5 gets all twelve key lengths from 5 to 16 bytes, which covers both round counts. The
    // data is 64 bytes, eight whole blocks; ECB on the Python side accepts no partial block.
    for (std::size_t len = 5; len <= 16; ++len)
        inputs.push_back({"CAST5", TCipher_Cast128::Class(),
                          RandomBytes(len, static_cast<unsigned>(len)),
                          RandomBytes(64, 100 + static_cast<unsigned>(len))});
    for (std::size_t len : {16u, 24u, 32u})
        inputs.push_back({"AES", TCipher_Rijndael::Class(),
                          RandomBytes(len, static_cast<unsigned>(len) * 3),
                          RandomBytes(96, 200 + static_cast<unsigned>(len))});
    std::vector<std::string> args;
    // Hex contains no colon, so the script can split each argument into exactly three parts. The
    // algorithm name is looked up as a class in the Python library and must match its spelling
    // there.
    for (const Input& in : inputs)
        args.push_back(in.algorithm + ":" + Hex(in.key) + ":" + Hex(in.data));
    TempDir dir;
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "for a in sys.argv[1:]:\n"
        "    name, k, d = a.split(':')\n"
        "    e = Cipher(getattr(algorithms, name)(bytes.fromhex(k)), modes.ECB()).encryptor()\n"
        "    print((e.update(bytes.fromhex(d)) + e.finalize()).hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, args, &rc);
    // Only a missing Python module skips the test. Any other failure of the script falls through
    // to the assertion on rc, which shows the first output line.
    if (rc != 0 && !lines.empty() && lines[0].find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    // The script prints one line per argument in the same order, so lines[i] belongs to inputs[i].
    // Asserting the count first keeps the loop from indexing past the end.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::unique_ptr<TCipher> c = inputs[i].cls->Create();
        c->SetMode(cmECB);
        c->Init(inputs[i].key.data(), static_cast<std::int32_t>(inputs[i].key.size()), nullptr);
        EXPECT_EQ(Hex(c->EncodeString(inputs[i].data)), lines[i])
            << inputs[i].algorithm << " key length " << inputs[i].key.size();
    }
}

// The frame's default mode over Rijndael, whole blocks and a tail, against
// a model of the chaining built on python3-cryptography's AES.
TEST(BlockCiphers1Test, DefaultModeOverAESAgreesWithAModel) {
    const std::string key = RandomBytes(32, 1);
    // 91 bytes: five whole blocks and a tail of 11. In the model the feedback f starts as the
    // encryption of sixteen FF bytes; each block is xored with f and encrypted, and f is then
    // xored with the result. The tail is xored with the encryption of f, where zip cuts the key
    // stream to 11 bytes, so the output keeps the input's length.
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
    // SetMode is not called, so the mode under test is the one a new instance starts with. The
    // null vector corresponds to the model's FF start value.
    c.Init(key.data(), 32, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Hex(c.EncodeString(data)), lines[0]);
}

TEST(BlockCiphers1Test, GostUsesItsKeyWordsLittleEndian) {
    // Swapping two key words changes the result; a key given as 8 words
    // equals the same bytes given shorter with zero padding.
    const std::string key = RandomBytes(28, 6);
    const std::string block = RandomBytes(8, 7);
    EXPECT_EQ(Keyed<TCipher_Gost>(key)->EncodeString(block),
              Keyed<TCipher_Gost>(key + std::string(4, '\0'))->EncodeString(block));
    // Exchanges the first two 4-byte key words and leaves the rest alone. The length stays 28, so
    // both keys get the same padding and only the word order differs.
    std::string swapped = key.substr(4, 4) + key.substr(0, 4) + key.substr(8);
    EXPECT_NE(Keyed<TCipher_Gost>(key)->EncodeString(block),
              Keyed<TCipher_Gost>(swapped)->EncodeString(block));
}

}  // namespace
}  // namespace corvane

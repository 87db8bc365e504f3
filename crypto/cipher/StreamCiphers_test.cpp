// The key-stream classes: RC4 against RFC 6229 and python3-cryptography,
// the restore of the generator by ResetFeedback, and the SCOP and Sapphire
// generators' own rules.
#include "crypto/cipher/StreamCiphers.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;

template <typename C>
std::unique_ptr<TCipher> Keyed(std::string_view key, TCipherMode mode, const void* iv = nullptr) {
    auto c = std::make_unique<C>();
    c->SetMode(mode);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), iv);
    return c;
}

// The bare key stream in cmECB over zero bytes.
TEST(RC4Test, KeyStreamOfRFC6229) {
    const std::string key = Unhex("0102030405");
    const std::string stream =
        "b2396305f03dc027ccc3524a0a1118a8"
        "6982944f18fc82d589c403a47a0d0919"
        "b68f78c28d15d822234c6cb8c5f6c4ac";
    // With an initial vector the stream starts at its first byte.
    const std::string iv(16, '\0');
    EXPECT_EQ(Hex(Keyed<TCipher_RC4>(key, cmECB, iv.data())->EncodeString(std::string(32, '\0'))),
              stream.substr(0, 64));
    // Without one, making the vector has spent the first 16 bytes.
    std::unique_ptr<TCipher> c = Keyed<TCipher_RC4>(key, cmECB);
    EXPECT_EQ(Hex(c->EncodeString(std::string(32, '\0'))), stream.substr(32, 64));
    // The vector is the 0xFF block coded with those 16 bytes.
    std::string vector = Unhex(stream.substr(0, 32));
    for (char& ch : vector) ch = static_cast<char>(ch ^ 0xFF);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(c->Vector()), 16)), Hex(vector));
    // ResetFeedback brings the stream back to where Init left it.
    c->ResetFeedback();
    EXPECT_EQ(Hex(c->EncodeString(std::string(16, '\0'))), stream.substr(32, 32));
}

// python3-cryptography's ARC4 judges the stream for random keys of the
// lengths it accepts, over several blocks and a partial one.
TEST(RC4Test, AgreesWithPythonOnRandomKeys) {
    TempDir dir;
    std::vector<std::string> keys;
    std::vector<std::string> args;
    for (std::size_t len : {5u, 7u, 8u, 10u, 16u, 20u, 24u, 32u}) {
        keys.push_back(RandomBytes(len, static_cast<unsigned>(len)));
        args.push_back(Hex(keys.back()));
    }
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms\n"
        "for a in sys.argv[1:]:\n"
        "    e = Cipher(algorithms.ARC4(bytes.fromhex(a)), mode=None).encryptor()\n"
        "    print(e.update(bytes(16 * 21)).hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, args, &rc);
    if (rc != 0 && !lines.empty() && lines[0].find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-cryptography is not installed";
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), keys.size());
    const std::string iv(16, '\0');
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::unique_ptr<TCipher> c = Keyed<TCipher_RC4>(keys[i], cmECB, iv.data());
        std::string out = c->EncodeString(std::string(16 * 20, '\0'));
        // A partial tail in cmECB is coded by the frame's own rule; the
        // stream itself continues block by block.
        out += c->EncodeString(std::string(16, '\0'));
        EXPECT_EQ(Hex(out), lines[i]) << "key length " << keys[i].size();
    }
}

// The whole-block steps with the indices in locals code as the frame's
// block-by-block steps do, in every mode.
TEST(RC4Test, WholeBlockStepsAgreeWithTheFrame) {
    for (std::size_t keyLen : {1u, 5u, 16u, 256u})
        testing::CheckStepsAgainstTheFrame<TCipher_RC4>(keyLen);
}

TEST(StreamCiphersTest, ResetFeedbackReplaysTheKeyStream) {
    const std::string text = "the same text twice over, long enough for several blocks";
    for (TCipherClass cls :
         {TCipher_RC4::Class(), TCipher_SCOP::Class(), TCipher_Sapphire::Class()}) {
        for (TCipherMode mode : {cmCTS, cmECB}) {
            std::unique_ptr<TCipher> c = cls->Create();
            c->SetMode(mode);
            c->InitKey("stream key");
            const std::size_t n =
                mode == cmECB ? static_cast<std::size_t>(cls->BufSize) * 2 : text.size();
            const std::string data = (text + text + text + text + text).substr(0, n);
            const std::string first = c->EncodeString(data);
            EXPECT_NE(c->EncodeString(data), first) << cls->ClassName << " " << int(mode);
            c->ResetFeedback();
            EXPECT_EQ(c->EncodeString(data), first) << cls->ClassName << " " << int(mode);
            c->ResetFeedback();
            EXPECT_EQ(c->DecodeString(first), data) << cls->ClassName << " " << int(mode);
        }
    }
}

// Coding in several calls continues the stream exactly as one call does.
TEST(StreamCiphersTest, StreamContinuesAcrossCalls) {
    for (TCipherClass cls :
         {TCipher_RC4::Class(), TCipher_SCOP::Class(), TCipher_Sapphire::Class()}) {
        const std::size_t b = static_cast<std::size_t>(cls->BufSize);
        const std::string data = RandomBytes(4 * b, 5);
        std::unique_ptr<TCipher> whole = cls->Create();
        whole->SetMode(cmECB);
        whole->InitKey("k");
        const std::string all = whole->EncodeString(data);
        whole->ResetFeedback();
        std::string pieces;
        for (std::size_t pos = 0; pos < data.size(); pos += b)
            pieces += whole->EncodeString(data.substr(pos, b));
        EXPECT_EQ(pieces, all) << cls->ClassName;
        // Every block meets new key stream.
        for (std::size_t k = 1; k < 4; ++k)
            EXPECT_NE(all.substr(k * b, b), all.substr(0, b)) << cls->ClassName << " block " << k;
    }
}

// SCOP's indices start every block from their stored values while its
// table moves on: a zero block added to the key stream shows the stream,
// and subtracting the same stream (decoding) restores it, block by block.
TEST(SCOPTest, BlocksOfZerosDecodeBackAndDiffer) {
    std::unique_ptr<TCipher> c = Keyed<TCipher_SCOP>("scop key", cmECB);
    const std::string zeros(256, '\0');
    const std::string coded = c->EncodeString(zeros);
    EXPECT_NE(coded.substr(0, 128), coded.substr(128, 128));
    c->ResetFeedback();
    EXPECT_EQ(c->DecodeString(coded.substr(0, 128)), zeros.substr(0, 128));
    EXPECT_EQ(c->DecodeString(coded.substr(128)), zeros.substr(128));
}

TEST(SapphireTest, KeyLengthsFromEmptyToTheLongest) {
    for (std::size_t len : {0u, 1u, 2u, 255u, 256u, 1024u, 1500u}) {
        const std::string key = RandomBytes(len, static_cast<unsigned>(len));
        std::unique_ptr<TCipher> c = Keyed<TCipher_Sapphire>(key, cmCTS);
        const std::string data = RandomBytes(77, 1);
        const std::string coded = c->EncodeString(data);
        c->ResetFeedback();
        EXPECT_EQ(c->DecodeString(coded), data) << len;
    }
    // The empty key starts from the fixed deck, which no one-byte key gives.
    const std::string block(32, 'x');
    EXPECT_NE(Keyed<TCipher_Sapphire>("", cmECB)->EncodeString(block),
              Keyed<TCipher_Sapphire>(std::string(1, '\0'), cmECB)->EncodeString(block));
}

}  // namespace
}  // namespace corvane

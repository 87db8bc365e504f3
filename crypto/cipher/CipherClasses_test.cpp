// What every class of the stream and further block cipher families must
// do in the frame: its printed self-test value, decoding what it encodes in
// every mode and for every key length, key cutting, and keying from a text.
#include <gtest/gtest.h>

#include "crypto/cipher/Cast128.h"
#include "crypto/cipher/FROG.h"
#include "crypto/cipher/Gost.h"
#include "crypto/cipher/Mars.h"
#include "crypto/cipher/Misty.h"
#include "crypto/cipher/NewDES.h"
#include "crypto/cipher/Q128.h"
#include "crypto/cipher/RC5.h"
#include "crypto/cipher/RC6.h"
#include "crypto/cipher/Rijndael.h"
#include "crypto/cipher/Shark.h"
#include "crypto/cipher/Skipjack.h"
#include "crypto/cipher/Square.h"
#include "crypto/cipher/StreamCiphers.h"
#include "crypto/cipher/TEA.h"
#include "crypto/cipher/ThreeWay.h"
#include "crypto/cipher/Twofish.h"
#include "crypto/hash/MD4Engine.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;

struct Printed {
    TCipherClass cls;
    const char* hex;
};

// The self-test values (class name as key, cmCTS, no initial vector,
// HashTestInput). Q128's is the value of this system's own table.
const Printed kPrinted[] = {
    {TCipher_RC4::Class(), "2d8fee42877bae72f82b8ca51214a87e7e8cdb5e96496c9cee5e206c7a67025d"},
    {TCipher_SCOP::Class(), "14c009e873b653928b1369a9f299fe5eee3bfdc150590e946217081ea41a4d8f"},
    {TCipher_Sapphire::Class(), "7c8228b73945439d44e09c1983d039acb9b775182b5df36ab22d24075f41cd73"},
    {TCipher_Gost::Class(), "b303a03fb57b914d97512440bdcf251534059cf8ab10869ff2804784479b1ad1"},
    {TCipher_Cast128::Class(), "6c27d14cf6ba76e7a4781c20188c30bcd29af62a631ffd04893fc70e07a9949b"},
    {TCipher_RC5::Class(), "10392ce00b5f097fd6b16c0eb975d5ccfcbeb58d41ac547c8330269daccb0a69"},
    {TCipher_RC6::Class(), "987165a110febdf907853efc21dbfca18f5f8bf74528810def9a227af0622cc6"},
    {TCipher_Rijndael::Class(), "946d2b5ee0ad1b5ca523a513958b3d2d9387f3374551f6589be7901b3687f9a9"},
    {TCipher_TEA::Class(), "1d28da0924196580ba769e12cef31cc5f7fa5bec99fce3c6d130666e7c854b23"},
    {TCipher_TEAN::Class(), "cd7ebba2921a4b3be29e62cff71da5df63339429e2367c663ff81af90278bfa1"},
    {TCipher_Misty::Class(), "647bc5c64945aa955d64cd567c6cb6478157fe8cf48419bc27600ca679850fc9"},
    {TCipher_Skipjack::Class(), "d513a692ec2435e8174e2b555e8d27dac99aa9b9213da0011802b30eb7b551ea"},
    {TCipher_Q128::Class(), "47655728647c3a58e891cc86d96b4ccff0ebb24f13c156e8b8a18b3dcbbd814c"},
    {TCipher_3Way::Class(), "77fc77947c8fde21e981df2ab1bc7ef8a3b6444bb6fc79c49b684f09c7bf0e05"},
    {TCipher_NewDES::Class(), "d5914f9c743546fbd5ad9131751464fea779216a29994789d20d760c739ccd17"},
    {TCipher_Mars::Class(), "d86adf0cb566240dc500e0a5d8c1c21345edf14faf5c75021d0a8d106d315cd5"},
    {TCipher_FROG::Class(), "222d066716319cc8a5564b4cf769b07ad51f9fb8d00eedd170509bc80b35284a"},
    {TCipher_Twofish::Class(), "4a0791e6bc2b4bacb655aea17f7d19aacd889d92458a40939f3432c072e18ae9"},
    {TCipher_Shark::Class(), "d96521aac0c384609dce1f8bfbab183fa121acf85349c06f273a8915d37ae90b"},
    {TCipher_Square::Class(), "439ca6c467e82e472295668506396ac9182120f74436f1617d1490b1a96856c7"},
};

std::unique_ptr<TCipher> Keyed(TCipherClass cls, std::string_view key, TCipherMode mode,
                               const void* iv = nullptr) {
    std::unique_ptr<TCipher> c = cls->Create();
    c->SetMode(mode);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), iv);
    return c;
}

TEST(CipherClassesTest, SelfTestValues) {
    for (const Printed& p : kPrinted) {
        EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(p.cls->TestVector), 32)), p.hex)
            << p.cls->ClassName;
        EXPECT_TRUE(TCipher::SelfTest(p.cls)) << p.cls->ClassName;
        // The value is what coding the test block gives, not just a stored copy.
        std::unique_ptr<TCipher> c = Keyed(
            p.cls,
            std::string_view(p.cls->ClassName).substr(0, static_cast<std::size_t>(p.cls->KeySize)),
            cmCTS);
        EXPECT_EQ(Hex(c->EncodeString(
                      std::string_view(reinterpret_cast<const char*>(HashTestInput), 32))),
                  p.hex)
            << p.cls->ClassName;
    }
}

TEST(CipherClassesTest, EveryModeAndKeyLengthDecodesWhatItEncodes) {
    for (const Printed& p : kPrinted) {
        const TCipherClass cls = p.cls;
        const std::size_t b = static_cast<std::size_t>(cls->BufSize);
        const std::size_t keyMax = static_cast<std::size_t>(cls->KeySize);
        for (std::size_t keyLen :
             {std::size_t{0}, std::size_t{1}, std::size_t{5}, keyMax / 2, keyMax}) {
            const std::string key = RandomBytes(keyLen, static_cast<unsigned>(keyLen + b));
            for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
                const std::size_t lengths[] = {1, b - 1, b, b + 1, 3 * b + 5, 2 * b};
                for (std::size_t n : lengths) {
                    if (mode == cmECB && n % b != 0) continue;
                    const std::string plain = RandomBytes(n, static_cast<unsigned>(n * 7 + keyLen));
                    std::unique_ptr<TCipher> c = Keyed(cls, key, mode);
                    const std::string coded = c->EncodeString(plain);
                    ASSERT_EQ(coded.size(), plain.size());
                    c->ResetFeedback();
                    EXPECT_EQ(c->DecodeString(coded), plain) << cls->ClassName << " key " << keyLen
                                                             << " mode " << int(mode) << " n " << n;
                    if (n >= 4) {
                        EXPECT_NE(coded, plain) << cls->ClassName;
                    }
                }
            }
        }
    }
}

TEST(CipherClassesTest, OverlongKeysAreCutAndKeysMatter) {
    const std::string block(64, 'p');
    for (const Printed& p : kPrinted) {
        const TCipherClass cls = p.cls;
        const std::string key = RandomBytes(static_cast<std::size_t>(cls->KeySize) + 9, 77);
        const std::string cut = key.substr(0, static_cast<std::size_t>(cls->KeySize));
        const std::string data = block.substr(0, static_cast<std::size_t>(cls->BufSize));
        const std::string a = Keyed(cls, key, cmECB)->EncodeString(data);
        EXPECT_EQ(a, Keyed(cls, cut, cmECB)->EncodeString(data)) << cls->ClassName;
        std::string other = cut;
        other[0] = static_cast<char>(other[0] ^ 1);
        EXPECT_NE(a, Keyed(cls, other, cmECB)->EncodeString(data)) << cls->ClassName;
    }
}

// InitKey keys with the SHA-1 digest of the text cut to the key size; for
// the key-stream classes this also shows that enciphering the digest leaves
// no trace in the generator.
TEST(CipherClassesTest, InitKeyEqualsInitWithTheTextDigest) {
    const std::string text = "a key text";
    std::string digest(20, '\0');
    THash_SHA1::CalcString(digest.data(), text);
    const std::string data = RandomBytes(100, 3);
    for (const Printed& p : kPrinted) {
        const TCipherClass cls = p.cls;
        std::unique_ptr<TCipher> a = cls->Create();
        a->InitKey(text);
        const std::string viaText = a->EncodeString(data);
        const std::size_t len = std::min<std::size_t>(20, static_cast<std::size_t>(cls->KeySize));
        EXPECT_EQ(viaText, Keyed(cls, digest.substr(0, len), cmCTS)->EncodeString(data))
            << cls->ClassName;
        // Without ResetFeedback the chaining (and any key stream) moves on.
        EXPECT_NE(a->EncodeString(data), viaText) << cls->ClassName;
        a->ResetFeedback();
        EXPECT_EQ(a->EncodeString(data), viaText) << cls->ClassName;
    }
}

// Without an initial vector the vector is the encipherment of a block of
// 0xFF bytes under the new key: for the key-stream classes that spends the
// first block of key stream, which an instance given a vector still has.
TEST(CipherClassesTest, InitialVectorComesFromTheCallerOrTheKey) {
    for (const Printed& p : kPrinted) {
        const TCipherClass cls = p.cls;
        const std::size_t b = static_cast<std::size_t>(cls->BufSize);
        const std::string iv = RandomBytes(b, 9);
        std::unique_ptr<TCipher> given = Keyed(cls, "key", cmECB, iv.data());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(given->Vector()), b), iv)
            << cls->ClassName;
        std::unique_ptr<TCipher> derived = Keyed(cls, "key", cmECB);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(derived->Vector()), b),
                  given->EncodeString(std::string(b, '\xFF')))
            << cls->ClassName;
    }
}

// A class keyed in ECB.
std::unique_ptr<TCipher> KeyedEcb(TCipherClass cls, std::string_view key) {
    std::unique_ptr<TCipher> c = cls->Create();
    c->SetMode(cmECB);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c;
}

TEST(FurtherBlockCiphersTest, KeysShorterThanTheKeySizeAreZeroPadded) {
    for (TCipherClass cls : {TCipher_Misty::Class(), TCipher_Skipjack::Class(),
                             TCipher_Q128::Class(), TCipher_3Way::Class(), TCipher_NewDES::Class(),
                             TCipher_Shark::Class(), TCipher_Square::Class()}) {
        const std::string block = RandomBytes(static_cast<std::size_t>(cls->BufSize), 7);
        const std::string key = RandomBytes(3, 8);
        const std::string padded =
            key + std::string(static_cast<std::size_t>(cls->KeySize) - 3, '\0');
        EXPECT_EQ(KeyedEcb(cls, key)->EncodeString(block),
                  KeyedEcb(cls, padded)->EncodeString(block))
            << cls->ClassName;
    }
    // Twofish pads to 16, 24 or 32 bytes, so its key length, not only its
    // bytes, picks the schedule: 16 key bytes and the same bytes with 8
    // zeros (a 24-byte key) differ.
    const std::string block = RandomBytes(16, 9);
    const std::string key = RandomBytes(16, 10);
    EXPECT_EQ(KeyedEcb(TCipher_Twofish::Class(), key.substr(0, 3))->EncodeString(block),
              KeyedEcb(TCipher_Twofish::Class(), key.substr(0, 3) + std::string(13, '\0'))
                  ->EncodeString(block));
    EXPECT_NE(KeyedEcb(TCipher_Twofish::Class(), key)->EncodeString(block),
              KeyedEcb(TCipher_Twofish::Class(), key + std::string(8, '\0'))->EncodeString(block));
}

}  // namespace
}  // namespace corvane

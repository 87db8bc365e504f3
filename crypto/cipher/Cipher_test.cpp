// The cipher frame: key set-up, the initial vector, the five block modes,
// strings, streams, files, errors and the buffer helpers. Blowfish, CAST-256
// and the DES family serve as algorithms with 8-, 16- and 24-byte blocks.
#include "crypto/cipher/Cipher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "crypto/cipher/Blowfish.h"
#include "crypto/cipher/Cast256.h"
#include "crypto/cipher/DES.h"
#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/StringDigests.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::ReadRaw;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;
using testing::WriteRaw;

// Twenty bytes, the length of a SHA-1 digest. That fits within the 56 key bytes of Blowfish and
// the 32 of CAST-256, so Init takes it whole in both.
const std::string kKey = "0123456789abcdefghij";

// The result is as long as the shorter operand, so a 5-byte tail can be xored with a full 8-byte
// key block without cutting the block first.
std::string Xor(std::string_view a, std::string_view b) {
    std::string out(std::min(a.size(), b.size()), '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// Bare block encipherment under Key, from a second instance in cmECB.
template <class C>
std::string E(std::string_view key, std::string_view block) {
    // A separate instance keeps the feedback of the cipher under test untouched. In cmECB no
    // chaining value is mixed in, so a whole block comes back as its plain encipherment and can
    // serve to build the expected values of the chained modes.
    C c;
    c.SetMode(cmECB);
    c.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c.EncodeString(block);
}

// Copies n raw bytes, zeros included, so that vectors, feedback and digests can be compared as
// strings. The copy also stays as it was when the cipher later changes its buffer.
std::string Bytes(const std::uint8_t* p, std::int32_t n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// Before any Init the vector and feedback hold 0xFF bytes, and every coding call must raise the
// error without touching the destination.
TEST(CipherFrameTest, NewInstanceIsWipedAndRefusesToCode) {
    TCipher_Blowfish c;
    EXPECT_EQ(c.Mode(), cmCTS);
    EXPECT_FALSE(c.GetFlag(kCipherFlagInitialized));
    EXPECT_FALSE(c.GetFlag(kCipherFlagKeyFromText));
    EXPECT_EQ(Bytes(c.Vector(), 8), std::string(8, '\xFF'));
    EXPECT_EQ(Bytes(c.Feedback(), 8), std::string(8, '\xFF'));
    EXPECT_EQ(c.HashClass(), THash_SHA1::Class());

    char dest[4] = {'w', 'x', 'y', 'z'};
    try {
        // The size is 0 on purpose: the check for a key comes before any look at the length, so
        // even an empty request is refused.
        c.EncodeBuffer("abcd", dest, 0);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode(), 3);
        EXPECT_EQ(e.Message(),
                  "TCipher_Blowfish is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(c.DecodeBuffer("abcd", dest, 4), ECipherException);
    EXPECT_EQ(std::string(dest, 4), "wxyz");
    EXPECT_THROW(c.EncodeString(""), ECipherException);
    EXPECT_THROW(c.DecodeString("x"), ECipherException);
}

// Init sets both the vector and the feedback, so coding right after Init starts from the same
// state as coding after ResetFeedback.
TEST(CipherFrameTest, InitialVectorRule) {
    TCipher_Blowfish c;
    c.Init(kKey.data(), 20, nullptr);
    EXPECT_TRUE(c.GetFlag(kCipherFlagInitialized));
    EXPECT_FALSE(c.GetFlag(kCipherFlagKeyFromText));
    // Without an initial vector it is E(FF ... FF) under the new key.
    EXPECT_EQ(Bytes(c.Vector(), 8), E<TCipher_Blowfish>(kKey, std::string(8, '\xFF')));
    EXPECT_EQ(Bytes(c.Feedback(), 8), Bytes(c.Vector(), 8));

    // The vector is given without a length, so Init reads one block from the pointer. Of these 13
    // bytes the first 8 are used and "extra" is ignored; a shorter buffer than a block would be
    // read past its end.
    const std::string iv = "IVECTOR!extra";
    c.Init(kKey.data(), 20, iv.data());
    EXPECT_EQ(Bytes(c.Vector(), 8), "IVECTOR!");
    EXPECT_EQ(Bytes(c.Feedback(), 8), "IVECTOR!");

    // The same rule with a 16-byte block, which shows that the 0xFF block follows the block size
    // of the class and is not fixed at 8 bytes.
    TCipher_Cast256 cast;
    cast.Init(kKey.data(), 20, nullptr);
    EXPECT_EQ(Bytes(cast.Vector(), 16), E<TCipher_Cast256>(kKey, std::string(16, '\xFF')));
}

TEST(CipherFrameTest, KeySizeRule) {
    const std::string text = RandomBytes(40, 1);
    // Each call takes a fresh temporary cipher, so no feedback or key from one side of a
    // comparison can reach the other. Equal output then means equal effective keys.
    auto code = [&](TCipher&& c, std::string_view key, std::int32_t size) {
        c.Init(key.data(), size, nullptr);
        return c.EncodeString(text);
    };
    const std::string longKey = RandomBytes(80, 2);
    // Over-long keys are cut to the key size.
    EXPECT_EQ(code(TCipher_1DES(), longKey, 12), code(TCipher_1DES(), longKey, 8));
    EXPECT_EQ(code(TCipher_Blowfish(), longKey, 80), code(TCipher_Blowfish(), longKey, 56));
    // The 56th byte must still count. Without this check a limit set one byte too low would pass
    // the line above, since both keys would be cut alike.
    EXPECT_NE(code(TCipher_Blowfish(), longKey, 56), code(TCipher_Blowfish(), longKey, 55));
    EXPECT_EQ(code(TCipher_Cast256(), longKey, 40), code(TCipher_Cast256(), longKey, 32));
    // A negative size counts as an empty key.
    EXPECT_EQ(code(TCipher_Cast256(), longKey, -3), code(TCipher_Cast256(), longKey, 0));
    EXPECT_EQ(code(TCipher_Blowfish(), longKey, -1), code(TCipher_Blowfish(), longKey, 0));
}

TEST(CipherFrameTest, StrictKeySizeRaisesCode2AndLeavesTheInstanceUnkeyed) {
    ASSERT_FALSE(StrictCipherKeySize());
    TCipher_1DES c;
    // The instance gets a valid key first, so that the failing Init below has something to clear.
    // On a new instance the unkeyed state afterwards would prove nothing.
    c.Init("12345678", 8, nullptr);
    SetStrictCipherKeySize(true);
    try {
        c.Init("123456789012", 12, nullptr);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
        EXPECT_EQ(e.Message(),
                  "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_1DES must be to "
                  "0-8 bytes");
    }
    // A refused key must not leave the previous one in force, or a caller that swallows the
    // exception would go on coding under the old key.
    EXPECT_FALSE(c.GetFlag(kCipherFlagInitialized));
    EXPECT_THROW(c.EncodeString("abcdefgh"), ECipherException);
    // Eight bytes is the limit itself and is accepted with the switch on. It also shows that a
    // failed Init does not spoil the instance for the next one.
    EXPECT_NO_THROW(c.Init("12345678", 8, nullptr));
    // The self-test runs with the switch off and restores it.
    EXPECT_TRUE(TCipher_1DES::SelfTest());
    // The class name used as self-test key is "TCipher_1DES", 12 bytes against a limit of 8, so
    // the self-test depends on cutting and has to turn the switch off for its own run.
    EXPECT_TRUE(StrictCipherKeySize());
    // The switch is not part of an instance and outlives this test, so it must go back to off for
    // the tests that rely on over-long keys being cut.
    SetStrictCipherKeySize(false);
}

TEST(CipherFrameTest, InitKeyHashesTheTextAndCutsItToTheKeySize) {
    for (const std::string text : {"secret", "", "a longer pass phrase with blanks"}) {
        // The digest has 20 bytes for any text, the empty one included, so InitKey("") still gives
        // a full key and not an empty one.
        const std::string digest = GetSHA1Digest(text, false);
        const std::string data = RandomBytes(37, 3);

        TCipher_Blowfish byText, byBytes;
        byText.InitKey(text);
        byBytes.Init(digest.data(), 20, nullptr);
        EXPECT_EQ(byText.EncodeString(data), byBytes.EncodeString(data)) << text;

        TCipher_1DES desText, desBytes;
        desText.InitKey(text);
        // Of the 20 digest bytes only the first 8 fit DES. They are passed here already cut, and
        // must give the same cipher as InitKey, which does the cutting itself.
        desBytes.Init(digest.data(), 8, nullptr);
        EXPECT_EQ(desText.EncodeString(data), desBytes.EncodeString(data)) << text;

        // The digest object keeps the digest enciphered from the initial
        // vector; the chaining is reset afterwards.
        TCipher_Blowfish fresh;
        // Keying with the same digest bytes gives the same vector, so coding the digest here
        // repeats what InitKey does inside: in cmCTS the 20 bytes are two 8-byte blocks and a
        // 4-byte tail.
        fresh.Init(digest.data(), 20, nullptr);
        EXPECT_EQ(Bytes(byText.GetHash().DigestBytes(), 20), fresh.EncodeString(digest));
        EXPECT_TRUE(byText.GetFlag(kCipherFlagKeyFromText));
    }
    TCipher_Blowfish once, twice;
    once.InitKey("key");
    twice.InitKey("key");
    // The second call must start from a clean state. If the first left its digest or feedback
    // behind, the two ciphers would differ in the comparison below.
    twice.InitKey("key");
    EXPECT_EQ(Bytes(twice.Feedback(), 8), Bytes(twice.Vector(), 8));
    EXPECT_EQ(once.EncodeString("identical input"), twice.EncodeString("identical input"));
}

TEST(CipherFrameTest, HashClassChoosesTheKeyDigest) {
    TCipher_Blowfish c;
    // The hash class must be chosen before InitKey, which uses it at once. MD5 gives 16 bytes, so
    // the comparison key below is 16 bytes long and not 20.
    c.SetHashClass(THash_MD5::Class());
    c.InitKey("secret");
    const std::string md5 = GetMD5Digest("secret", false);
    TCipher_Blowfish byBytes;
    byBytes.Init(md5.data(), 16, nullptr);
    EXPECT_EQ(c.EncodeString("some data"), byBytes.EncodeString("some data"));
    // Comparing addresses shows whether the digest object was replaced. A replacement would lose
    // the digest of the current key, which the stream header is taken from.
    THash* before = &c.GetHash();
    c.SetHashClass(THash_MD5::Class());  // the same class keeps the object
    EXPECT_EQ(&c.GetHash(), before);
    // Null does not leave the cipher without a hash; it selects the SHA-1 default again.
    c.SetHashClass(nullptr);
    EXPECT_EQ(c.HashClass(), THash_SHA1::Class());
}

TEST(CipherFrameTest, CtsChainsTheRunningXorAndCodesTheTailAsKeyStream) {
    TCipher_Blowfish c;
    c.Init(kKey.data(), 20, nullptr);
    const std::string v = Bytes(c.Vector(), 8);
    // Thirteen bytes make one full 8-byte block and a 5-byte tail, so one call runs through both
    // paths of the mode.
    const std::string p = "13 bytes text";
    const std::string out = c.EncodeString(p);
    ASSERT_EQ(out.size(), 13u);
    const std::string c1 = E<TCipher_Blowfish>(kKey, Xor(p.substr(0, 8), v));
    EXPECT_EQ(Hex(out.substr(0, 8)), Hex(c1));
    // F after the first block is V xor C1, not C1 alone as in CBC. Enciphering it gives the key
    // block K, and the first 5 bytes of K code the tail, which is why the output needs no padding.
    const std::string f1 = Xor(v, c1);
    const std::string k = E<TCipher_Blowfish>(kKey, f1);
    EXPECT_EQ(Hex(out.substr(8)), Hex(Xor(p.substr(8), k)));
    // The tail moves F on as well: F = K xor F.
    EXPECT_EQ(Hex(Bytes(c.Feedback(), 8)), Hex(Xor(k, f1)));
}

TEST(CipherFrameTest, CbcFeedbackIsTheLastCipherBlock) {
    TCipher_Blowfish c;
    c.SetMode(cmCBC);
    c.Init(kKey.data(), 20, nullptr);
    // The vector is saved before coding and the feedback read afterwards. With the same 13 bytes
    // as in the cmCTS test, the first cipher block is equal in both modes, and they part only in
    // what they feed back.
    const std::string v = Bytes(c.Vector(), 8);
    const std::string p = "13 bytes text";
    const std::string out = c.EncodeString(p);
    const std::string c1 = E<TCipher_Blowfish>(kKey, Xor(p.substr(0, 8), v));
    EXPECT_EQ(Hex(out.substr(0, 8)), Hex(c1));
    EXPECT_EQ(Hex(Bytes(c.Feedback(), 8)), Hex(c1));  // the tail leaves F alone
    // The tail key is E(C1), the encipherment of the last cipher block. As F stays at C1, a
    // further call would start from the same value, so a message has to be passed with its tail in
    // the last call.
    EXPECT_EQ(Hex(out.substr(8)), Hex(Xor(p.substr(8), E<TCipher_Blowfish>(kKey, c1))));
}

// Every mode restores any length after ResetFeedback, in place or not, and
// chains the same across call boundaries as in one call.
TEST(CipherFrameTest, RoundTripsInEveryModeAndLength) {
    const TCipherMode modes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB};
    std::vector<std::unique_ptr<TCipher>> ciphers;
    ciphers.push_back(std::make_unique<TCipher_Blowfish>());
    ciphers.push_back(std::make_unique<TCipher_Cast256>());
    ciphers.push_back(std::make_unique<TCipher_3TDES>());
    for (auto& cipher : ciphers) {
        for (TCipherMode mode : modes) {
            // Keying follows the choice of mode, yet the key and vector do not depend on it. One
            // instance can therefore go through all five modes in turn.
            cipher->SetMode(mode);
            cipher->InitKey("round trip");
            // Lengths from 0 to 40 cover the empty input, pure tails, exact blocks and blocks with
            // a tail for all three block sizes. With the 24-byte block, 40 is one block and a
            // 16-byte tail.
            for (std::size_t n = 0; n <= 40; ++n) {
                const std::string plain = RandomBytes(n, static_cast<unsigned>(n));
                cipher->ResetFeedback();
                const std::string coded = cipher->EncodeString(plain);
                ASSERT_EQ(coded.size(), n);
                cipher->ResetFeedback();
                EXPECT_EQ(cipher->DecodeString(coded), plain)
                    << cipher->ClassName() << " mode " << int(mode) << " length " << n;

                // With source and destination the same, each block of cipher text is overwritten
                // while the chaining may still need it. Decoding in place fails if the old block
                // is not kept long enough.
                std::string inPlace = plain;
                cipher->ResetFeedback();
                cipher->EncodeBuffer(inPlace.data(), inPlace.data(), static_cast<std::int32_t>(n));
                EXPECT_EQ(inPlace, coded);
                cipher->ResetFeedback();
                cipher->DecodeBuffer(inPlace.data(), inPlace.data(), static_cast<std::int32_t>(n));
                EXPECT_EQ(inPlace, plain);
            }
            // Split at a block boundary, the chaining carries on.
            const std::string plain =
                RandomBytes(static_cast<std::size_t>(cipher->BufSize()) * 3 + 5, 99);
            // The cut falls after two whole blocks: with 8-byte blocks the text is 29 bytes, coded
            // as 16 and 13. A cut inside a block would turn its start into a tail, and the block
            // modes would then give other output.
            cipher->ResetFeedback();
            const std::string whole = cipher->EncodeString(plain);
            cipher->ResetFeedback();
            const std::size_t cut = static_cast<std::size_t>(cipher->BufSize()) * 2;
            std::string split = cipher->EncodeString(plain.substr(0, cut));
            split += cipher->EncodeString(plain.substr(cut));
            EXPECT_EQ(split, whole) << cipher->ClassName() << " mode " << int(mode);
        }
    }
}

// Eight-bit output feedback: every byte is the data xor the first byte of
// E(F), and that key byte (not the data) is shifted into F, so the key
// stream does not depend on the data. Checked against a model built from
// bare block encipherments.
TEST(CipherFrameTest, OfbShiftsTheKeyByteIntoTheFeedback) {
    const std::string iv = "IVECTOR!";
    const std::string data = RandomBytes(21, 8);
    std::string model;
    std::string f = iv;
    for (char x : data) {
        // One block encipherment per data byte, of which only the first byte is used. This makes
        // the mode cost a whole block operation for every byte.
        const char k = E<TCipher_Blowfish>(kKey, f)[0];
        model += static_cast<char>(x ^ k);
        // F works as a shift register: the oldest byte drops out at the front and the key byte
        // enters at the end. After 8 bytes nothing of the vector is left in it. Shifting in the
        // cipher byte instead would turn this into cmCFB.
        f = f.substr(1) + k;
    }
    TCipher_Blowfish c;
    c.SetMode(cmOFB);
    c.Init(kKey.data(), 20, iv.data());
    EXPECT_EQ(Hex(c.EncodeString(data)), Hex(model));
    EXPECT_EQ(Hex(Bytes(c.Feedback(), 8)), Hex(f));
    c.ResetFeedback();
    EXPECT_EQ(c.DecodeString(model), data);
    // The same key stream codes other data.
    c.ResetFeedback();
    // Coding zeros gives the key stream itself. Since model is data xor key stream, model xor data
    // must be the same bytes.
    const std::string zeros = c.EncodeString(std::string(data.size(), '\0'));
    EXPECT_EQ(Hex(zeros), Hex(Xor(model, data)));
}

// The text is shorter than a block, so it is coded as a tail. In cmCTS a tail moves F on, which is
// why the second call differs although the text and key are the same.
TEST(CipherFrameTest, FeedbackCarriesOverUnlessReset) {
    TCipher_Blowfish c;
    c.InitKey("key");
    const std::string a = c.EncodeString("hello");
    const std::string b = c.EncodeString("hello");
    EXPECT_EQ(a.size(), 5u);
    EXPECT_NE(a, b);
    c.ResetFeedback();
    EXPECT_EQ(c.EncodeString("hello"), a);
    c.ResetFeedback();
    EXPECT_EQ(c.DecodeString(a), "hello");
}

TEST(CipherFrameTest, EcbCodesBlocksAloneAndRestoresATail) {
    TCipher_1DES c;
    c.SetMode(cmECB);
    c.Init("8bytekey", 8, nullptr);
    // Twenty bytes: two equal 8-byte blocks and the 4-byte tail "tail". The equal blocks must give
    // equal output, which a chained mode would hide.
    const std::string p = "SAMEBLK!SAMEBLK!tail";
    const std::string out = c.EncodeString(p);
    EXPECT_EQ(out.substr(0, 8), out.substr(8, 8));
    EXPECT_EQ(out.substr(0, 8), E<TCipher_1DES>("8bytekey", "SAMEBLK!"));
    EXPECT_EQ(Bytes(c.Feedback(), 8), Bytes(c.Vector(), 8));
    // No ResetFeedback is needed before decoding, because the feedback still equals the vector
    // after coding, as the line above checks.
    EXPECT_EQ(c.DecodeString(out), p);
}

TEST(CipherFrameTest, UnknownModeLeavesDestUnchanged) {
    TCipher_Blowfish c;
    c.Init(kKey.data(), 20, nullptr);
    // The cast gives a mode that neither coding call handles. The call must then return without an
    // exception and without writing, so a caller gets no sign that nothing was coded.
    c.SetMode(static_cast<TCipherMode>(5));
    std::string dest = "untouched text";
    c.EncodeBuffer("source bytes!!", dest.data(), 14);
    EXPECT_EQ(dest, "untouched text");
    c.DecodeBuffer("source bytes!!", dest.data(), 14);
    EXPECT_EQ(dest, "untouched text");
}

// CFB is the standard eight-bit cipher feedback and CBC the standard chaining
// for whole blocks; python3-cryptography judges both with the same IV.
TEST(CipherFrameTest, CfbAndCbcAgreeWithPython) {
    TempDir dir;
    // The 24 key bytes give three separate DES keys. The 48 data bytes are six whole blocks, so
    // CBC on the Python side needs no padding and both outputs have the same length.
    const std::string key = RandomBytes(24, 5), iv = RandomBytes(8, 6), data = RandomBytes(48, 7);
    const std::string script =
        "import sys, warnings\n"
        "warnings.filterwarnings('ignore')\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "k, iv, d = (bytes.fromhex(x) for x in sys.argv[1:4])\n"
        "for m in (modes.CFB8(iv), modes.CBC(iv)):\n"
        "    e = Cipher(algorithms.TripleDES(k), m).encryptor()\n"
        "    print((e.update(d) + e.finalize()).hex())\n";
    int rc = 0;
    const auto lines = RunPythonLines(dir, script, {Hex(key), Hex(iv), Hex(data)}, &rc);
    // If the script fails, for instance because the module is not installed, its first line of
    // output goes into the message. Stopping here also guards the access to lines[0] and lines[1]
    // below.
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), 2u);
    // The pairs follow the order in which the script prints its modes, CFB8 first and CBC second;
    // changing one loop means changing the other.
    const std::pair<TCipherMode, std::string> cases[] = {{cmCFB, lines[0]}, {cmCBC, lines[1]}};
    for (const auto& [mode, expected] : cases) {
        TCipher_3DES c;
        c.SetMode(mode);
        c.Init(key.data(), 24, iv.data());
        EXPECT_EQ(Hex(c.EncodeString(data)), expected) << int(mode);
    }
}

TEST(CipherStreamTest, CodesFromThePositionOrTheWholeStream) {
    const std::string data = RandomBytes(10000, 11);
    TCipher_Cast256 c;
    c.InitKey("stream key");
    // This call moves the feedback on, so each later comparison needs a ResetFeedback first to
    // start from the vector again.
    const std::string expected = c.EncodeString(data);

    TStringStream source(data), dest;
    // Starting away from the beginning makes the rewind visible: without it only the last 8766 of
    // the 10000 bytes would be coded.
    source.SetPosition(1234);  // a negative size rewinds first
    c.ResetFeedback();
    c.CodeStream(&source, &dest, -1, true);
    EXPECT_EQ(dest.DataString(), expected);

    // A given size codes from the current position.
    TStringStream part(data), partOut;
    part.SetPosition(100);
    c.ResetFeedback();
    // The range is bytes 100 to 5099. The expected text is coded as a message of its own from the
    // vector, not cut out of the coding of the whole data.
    c.EncodeStream(&part, &partOut, 5000);
    c.ResetFeedback();
    EXPECT_EQ(partOut.DataString(), c.EncodeString(data.substr(100, 5000)));

    // In place (no Dest), and back.
    TStringStream inPlace(data);
    c.ResetFeedback();
    // The coded bytes replace the plain ones in the same stream, so its length stays at 10000. The
    // size of -1 makes the rewind before decoding unnecessary.
    c.EncodeStream(&inPlace, nullptr, -1);
    EXPECT_EQ(inPlace.DataString(), expected);
    c.ResetFeedback();
    c.DecodeStream(&inPlace, nullptr, -1);
    EXPECT_EQ(inPlace.DataString(), data);

    c.CodeStream(nullptr, &dest, -1, true);  // nothing to code: no effect
}

TEST(CipherStreamTest, KeyCheckHeaderIsWrittenAndChecked) {
    const std::string data = RandomBytes(5000, 12);
    TCipher_Blowfish c;
    c.InitKey("right key");
    c.SetFlag(kCipherFlagKeyCheck, true);
    // This is the digest as InitKey leaves it, enciphered under the key and not the bare SHA-1
    // value. The header therefore does not show the key bytes themselves.
    const std::string header = Bytes(c.GetHash().DigestBytes(), 20);

    TStringStream source(data), coded;
    c.EncodeStream(&source, &coded, -1);
    c.ResetFeedback();
    ASSERT_EQ(coded.DataString().size(), data.size() + 20);
    EXPECT_EQ(coded.DataString().substr(0, 20), header);
    // The data is coded from the initial vector as if there were no header, so writing the 20
    // bytes must not move the chaining on.
    EXPECT_EQ(coded.DataString().substr(20), c.EncodeString(data));

    TStringStream decoded;
    c.ResetFeedback();
    // Decoding reads the header, compares it with the instance's own digest and passes on only the
    // data. The flag must be set on both sides, or the 20 bytes would be decoded as data.
    c.DecodeStream(&coded, &decoded, -1);
    EXPECT_EQ(decoded.DataString(), data);

    TCipher_Blowfish wrong;
    wrong.InitKey("wrong key");
    wrong.SetFlag(kCipherFlagKeyCheck, true);
    TStringStream nothing;
    try {
        wrong.DecodeStream(&coded, &nothing, -1);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode(), 1);
        EXPECT_EQ(e.Message(), "Encryptionkey is invalid");
    }
    // The header is compared before the first data byte is decoded, so a wrong key leaves the
    // destination empty.
    EXPECT_EQ(nothing.DataString(), "");

    // A key set from raw bytes has no key digest, so no header.
    TCipher_Blowfish raw;
    raw.Init("raw key", 7, nullptr);
    // The flag alone is not enough: the header also needs a key set from a text. Here the output
    // stays at 5000 bytes although the flag is set.
    raw.SetFlag(kCipherFlagKeyCheck, true);
    TStringStream rawSource(data), rawOut;
    raw.EncodeStream(&rawSource, &rawOut, -1);
    EXPECT_EQ(rawOut.DataString().size(), data.size());
}

TEST(CipherStreamTest, KeyCheckHeaderInPlaceMovesTheRestOfTheStream) {
    // Data beyond the coded part must survive, shifted by the header.
    for (std::size_t total : {30u, 5000u, 9000u}) {
        const std::string data = RandomBytes(total, static_cast<unsigned>(total));
        // Two thirds are coded and the rest follows uncoded: of 30 bytes 20 are coded, of 5000
        // bytes 3333, and of 9000 bytes 6000.
        const std::size_t codedPart = total * 2 / 3;
        TCipher_Blowfish c;
        c.InitKey("in place");
        c.SetFlag(kCipherFlagKeyCheck, true);
        const std::string header = Bytes(c.GetHash().DigestBytes(), 20);
        // The expected part is coded beforehand with the same instance, which is then reset so
        // that the stream starts from the same vector.
        const std::string codedData = c.EncodeString(data.substr(0, codedPart));
        c.ResetFeedback();

        TStringStream stream(data);
        stream.SetPosition(0);
        // The stream has to grow by 20 bytes while its own contents are being read. The header
        // must not overwrite data not yet coded, and the uncoded rest must end up 20 bytes further
        // on.
        c.EncodeStream(&stream, nullptr, static_cast<std::int64_t>(codedPart));
        EXPECT_EQ(Hex(stream.DataString()), Hex(header + codedData + data.substr(codedPart)))
            << total;

        c.ResetFeedback();
        stream.SetPosition(0);
        // The size counts data bytes without the header, so the same value is passed for coding
        // and decoding. Afterwards the rest has moved back and the stream has its old length.
        c.DecodeStream(&stream, nullptr, static_cast<std::int64_t>(codedPart));
        EXPECT_EQ(Hex(stream.DataString()), Hex(data)) << total;
    }
}

TEST(CipherFileTest, CodesIntoAnotherFileOrInPlace) {
    TempDir dir;
    const std::string data = RandomBytes(9000, 13);
    const std::string src = dir.File("plain.bin"), dst = dir.File("coded.bin");
    WriteRaw(src, data);
    WriteRaw(dst, std::string(20000, 'x'));  // an existing longer file loses its tail
    TCipher_Blowfish c;
    c.InitKey("file key");
    const std::string expected = c.EncodeString(data);
    c.ResetFeedback();
    c.EncodeFile(src, dst);
    EXPECT_EQ(ReadRaw(dst), expected);
    // With a separate target the source file must be left as it was.
    EXPECT_EQ(ReadRaw(src), data);

    c.ResetFeedback();
    c.DecodeFile(dst, dir.File("new.bin"));  // a missing target is created
    EXPECT_EQ(ReadRaw(dir.File("new.bin")), data);

    // An empty (or blank) target or the source's own name codes in place.
    for (const std::string& target : {std::string(), std::string(" \t"), src}) {
        // The file is written anew in each round, because the round before coded it in place and a
        // second coding would run over cipher text.
        WriteRaw(src, data);
        c.ResetFeedback();
        c.EncodeFile(src, target);
        EXPECT_EQ(ReadRaw(src), expected);
    }
    // Names differing only in case are two files here.
    WriteRaw(src, data);
    c.ResetFeedback();
    c.EncodeFile(src, dir.File("PLAIN.bin"));
    EXPECT_EQ(ReadRaw(src), data);
    EXPECT_EQ(ReadRaw(dir.File("PLAIN.bin")), expected);
    // A second name of the source file is the source file.
    ASSERT_EQ(::link(src.c_str(), dir.File("link.bin").c_str()), 0);
    c.ResetFeedback();
    // The names differ but lead to the same file, so comparing paths is not enough here. Treated
    // as a separate target, the file could be emptied before it had been read.
    c.EncodeFile(src, dir.File("link.bin"));
    EXPECT_EQ(ReadRaw(src), expected);

    // A missing source is an error, unlike a missing target, which is created.
    EXPECT_THROW(c.EncodeFile(dir.File("missing.bin"), dst), EFOpenError);
}

// A class whose key set-up fails cannot pass its self-test.
class TCipher_BrokenKey : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_BrokenKey, TCipher)
  public:
    void Init(const void* /*key*/, std::int32_t size, const void* /*iVector*/) override {
        // The common part of the key set-up runs first, so the exception comes from the middle of
        // Init, where a real key schedule would be computed.
        InitBegin(size);
        throw Exception("no key schedule");
    }
};
// The class definition needs a test vector, but its contents have no say in the result, since Init
// throws before there is any output to compare.
const std::uint8_t kBrokenKeyVector[32] = {};
CORVANE_DEFINE_CIPHER_CLASS(TCipher_BrokenKey, 8, 8, 8, kBrokenKeyVector)

TEST(CipherFrameTest, SelfTestFollowsTheSharedSwitch) {
    EXPECT_TRUE(TCipher_Blowfish::SelfTest());
    SetSelfTestEnabled(false);
    EXPECT_FALSE(TCipher_Blowfish::SelfTest());
    // The switch must be on again before the next two checks. With it off they would give false
    // for that reason alone and show nothing about a null class or a failing Init.
    SetSelfTestEnabled(true);
    EXPECT_FALSE(TCipher::SelfTest(nullptr));
    // The exception from Init must not leave SelfTest; it is reported as false like a wrong
    // result.
    EXPECT_FALSE(TCipher_BrokenKey::SelfTest());
}

TEST(CipherHelpersTest, XorAndSwap) {
    // Eleven is no multiple of 4 or 8, so an implementation that works in larger units must also
    // handle the bytes left over.
    const std::string a = RandomBytes(11, 1), b = RandomBytes(11, 2);
    std::string d(11, '\0');
    XORBuffers(a.data(), b.data(), 11, d.data());
    EXPECT_EQ(d, Xor(a, b));
    std::string inPlace = a;
    XORBuffers(inPlace.data(), b.data(), 11, inPlace.data());
    EXPECT_EQ(inPlace, Xor(a, b));

    std::string words = Unhex("01020304 A1B2C3D4");
    // The count is in 32-bit words, not bytes: 2 covers all 8 bytes. The order is turned within
    // each word, and the words keep their places.
    SwapIntegerBuffer(words.data(), words.data(), 2);
    EXPECT_EQ(Hex(words), "04030201d4c3b2a1");
    SwapIntegerBuffer(words.data(), words.data(), 0);
    EXPECT_EQ(Hex(words), "04030201d4c3b2a1");

    EXPECT_EQ(ReverseBits32(1), 0x80000000u);
    // The lowest byte 0x78 is 01111000 in binary; reversed it is 00011110, or 0x1E, and becomes
    // the highest byte.
    EXPECT_EQ(ReverseBits32(0x12345678), 0x1E6A2C48u);
}

TEST(CipherHelpersTest, ShiftBuffer) {
    struct Case {
        std::string buffer;
        // In bits, not bytes. A positive shift of 8 drops the first byte 11 and brings in A1 at
        // the end; -8 drops the last byte 44 and puts A1 in front.
        std::int32_t shift;
        std::string expected;
    };
    const std::string source = Unhex("A1 A2 A3 A4");
    const Case cases[] = {
        {"11 22 33 44", 8, "22 33 44 A1"},
        {"11 22 33 44", 16, "33 44 A1 A2"},
        {"11 22 33 44", -8, "A1 11 22 33"},
        {"11 22 33 44", 4, "1A 21 32 43"},  // bits come from the byte before
        {"11 22 33 44", -4, "41 12 23 34"},
        {"11 22 33 44", 0, "11 22 33 44"},
    };
    for (const Case& c : cases) {
        // The buffer is shifted in place, so each case starts from a fresh copy; the source is
        // only read and serves all cases.
        std::string b = Unhex(c.buffer);
        ShiftBuffer(b.data(), source.data(), 4, c.shift);
        EXPECT_EQ(Hex(b), Hex(Unhex(c.expected))) << c.shift;
    }
}

TEST(CipherHelpersTest, IncBuffer) {
    struct Case {
        // The bytes form a counter with the lowest byte last. In 07 FE FF the last byte wraps to
        // 00, the carry makes FE into FF, and there it stops.
        std::string in, out;
    };
    const Case cases[] = {
        {"00 00 01", "00 00 02"},
        {"00 00 FF", "00 01 00"},
        {"00 FF FF", "00 00 00"},
        {"07 FE FF", "07 FF 00"},
        {"FF FF FF", "FF 00 00"},  // never carries into the first byte
        {"FF", "00"},
    };
    for (const Case& c : cases) {
        std::string b = Unhex(c.in);
        IncBuffer(b.data(), static_cast<std::int32_t>(b.size()));
        EXPECT_EQ(Hex(b), Hex(Unhex(c.out))) << c.in;
    }
}

}  // namespace
}  // namespace corvane

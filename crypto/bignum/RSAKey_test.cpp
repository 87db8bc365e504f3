#include "crypto/bignum/RSAKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "crypto/bignum/DerCodec.h"
#include "crypto/bignum/RSA.h"
#include "crypto/bignum/Radix.h"
#include "crypto/testing/BigNumTestSupport.h"
#include "platform/codec/Base64.h"
#include "platform/os/WholeFile.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::Dec;
using testing::RunTool;
using testing::ShellQuote;

std::string UpperHex(const TFGInt& a) {
    std::string bytes, hex;
    BigNumToBytes(a, bytes);
    BytesToHexText(bytes, hex);
    return hex;
}

// The DER octets inside a PEM text.
std::string PemDer(const std::string& pem, const std::string& label) {
    return Base64Decode(ExtractPEMBody(pem, "BEGIN " + label, "END " + label));
}

int FileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// One OpenSSL key for the whole suite: generating it is the slow part.
class RSAKeyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<corvane::testing::TempDir>();
        keyFile_ = dir_->File("openssl.pem");
        auto res = RunTool("openssl genrsa -traditional -out " + ShellQuote(keyFile_) + " 2048");
        ASSERT_EQ(res.exitCode, 0) << res.output;
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<corvane::testing::TempDir> dir_;
    static std::string keyFile_;
    corvane::testing::TempDir tmp_;
};

std::unique_ptr<corvane::testing::TempDir> RSAKeyTest::dir_;
std::string RSAKeyTest::keyFile_;

TEST_F(RSAKeyTest, ReadsOpensslTraditionalKeys) {
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, key, false, false));
    EXPECT_EQ(key.KeyBits, 2048);
    EXPECT_EQ(BigNumBitLength(key.Modulus), 2048u);
    EXPECT_EQ(Dec(key.PublicExponent), "65537");
    for (const TFGInt* n : {&key.PrivateExponent, &key.Prime1, &key.Prime2, &key.Exponent1,
                            &key.Exponent2, &key.Coefficient})
        EXPECT_TRUE(BigNumHasDigits(*n));

    auto modulus = RunTool("openssl rsa -noout -modulus -in " + ShellQuote(keyFile_));
    ASSERT_EQ(modulus.exitCode, 0) << modulus.output;
    EXPECT_EQ(modulus.output, "Modulus=" + UpperHex(key.Modulus) + "\n");

    // Written back, the key is the very DER OpenSSL writes for it.
    const std::string der = tmp_.File("openssl.der");
    auto res = RunTool("openssl rsa -traditional -in " + ShellQuote(keyFile_) +
                       " -outform DER -out " + ShellQuote(der));
    ASSERT_EQ(res.exitCode, 0) << res.output;
    EXPECT_EQ(PemDer(WriteRSAPrivateKey(key, "", true), "RSA PRIVATE KEY"), LoadFileToString(der));

    const std::string pubDer = tmp_.File("openssl-pub.der");
    res = RunTool("openssl rsa -in " + ShellQuote(keyFile_) + " -pubout -outform DER -out " +
                  ShellQuote(pubDer));
    ASSERT_EQ(res.exitCode, 0) << res.output;
    EXPECT_EQ(PemDer(WriteRSAPublicKey(key, "", true), "PUBLIC KEY"), LoadFileToString(pubDer));
}

// The PKCS#8 form OpenSSL 3 writes by default gives the same key, as PEM
// and as its bare base64 body; a PKCS#8 key of another algorithm does not
// read.
TEST_F(RSAKeyTest, ReadsPKCS8Keys) {
    TRSAKey traditional, pkcs8, bare;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, traditional, false, false));
    const std::string file = tmp_.File("pkcs8.pem");
    auto res = RunTool("openssl pkey -in " + ShellQuote(keyFile_) + " -out " + ShellQuote(file));
    ASSERT_EQ(res.exitCode, 0) << res.output;
    const std::string text = LoadFileToString(file);
    ASSERT_NE(text.find("BEGIN PRIVATE KEY"), std::string::npos);
    ASSERT_TRUE(ReadRSAPrivateKey(text, pkcs8, true, false));
    EXPECT_EQ(WriteRSAPrivateKey(pkcs8, "", true), WriteRSAPrivateKey(traditional, "", true));
    EXPECT_EQ(pkcs8.KeyBits, 2048);
    std::string body = ExtractPEMBody(text, "BEGIN PRIVATE KEY", "END PRIVATE KEY");
    ASSERT_TRUE(ReadRSAPrivateKey(body, bare, true, true));
    EXPECT_EQ(WriteRSAPrivateKey(bare, "", true), WriteRSAPrivateKey(traditional, "", true));
    EXPECT_FALSE(ReadRSAPrivateKey(body, bare, true, false)) << "bare bodies only when allowed";

    const std::string ec = tmp_.File("ec.pem");
    res = RunTool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                  ShellQuote(ec));
    ASSERT_EQ(res.exitCode, 0) << res.output;
    EXPECT_FALSE(ReadRSAPrivateKey(LoadFileToString(ec), bare, true, true));
}

TEST_F(RSAKeyTest, WrittenKeysPassOpensslChecks) {
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, key, false, false));
    const std::string priv = tmp_.File("ours.pem");
    const std::string pub = tmp_.File("ours-pub.pem");
    WriteRSAPrivateKey(key, priv, false);
    WriteRSAPublicKey(key, pub, false);

    auto res = RunTool("openssl rsa -check -noout -in " + ShellQuote(priv));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_NE(res.output.find("RSA key ok"), std::string::npos) << res.output;

    res = RunTool("openssl pkey -pubin -text -noout -in " + ShellQuote(pub));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_NE(res.output.find("Public-Key: (2048 bit)"), std::string::npos) << res.output;
    EXPECT_NE(res.output.find("Exponent: 65537 (0x10001)"), std::string::npos) << res.output;

    res = RunTool("openssl rsa -pubin -noout -modulus -in " + ShellQuote(pub));
    EXPECT_EQ(res.output, "Modulus=" + UpperHex(key.Modulus) + "\n");
}

TEST_F(RSAKeyTest, RawOperationsEqualOpensslWithoutPadding) {
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, key, false, false));
    const std::string pub = tmp_.File("pub.pem");
    WriteRSAPublicKey(key, pub, false);

    std::mt19937 rng(31);
    for (int round = 0; round < 3; ++round) {
        // A full-length block below the modulus.
        std::string msg(256, '\0');
        for (char& c : msg) c = char(rng());
        msg[0] = char(round == 0 ? 0x00 : 0x01 + round);
        const std::string msgFile = tmp_.File("msg.bin");
        ASSERT_TRUE(SaveStringToFile(msg, msgFile));

        const std::string sigFile = tmp_.File("sig.bin");
        // Decryption without padding is OpenSSL's raw private operation.
        auto res = RunTool("openssl pkeyutl -decrypt -inkey " + ShellQuote(keyFile_) +
                           " -pkeyopt rsa_padding_mode:none -in " + ShellQuote(msgFile) + " -out " +
                           ShellQuote(sigFile));
        ASSERT_EQ(res.exitCode, 0) << res.output;
        TFGInt expected;
        BytesToBigNum(LoadFileToString(sigFile), expected);
        std::string theirs;
        BigNumToBytes(expected, theirs);  // OpenSSL pads to the modulus length

        TFGInt none;
        std::string direct, crt, full, swapped;
        RSAPrivateKeyOperation(msg, key.PrivateExponent, key.Modulus, none, none, none, none,
                               direct);
        RSAPrivateKeyOperation(msg, none, key.Modulus, key.Exponent1, key.Exponent2, key.Prime1,
                               key.Prime2, crt);
        // A full key takes the Chinese-remainder road; so do the factors in
        // the other order.
        RSAPrivateKeyOperation(msg, key.PrivateExponent, key.Modulus, key.Exponent1, key.Exponent2,
                               key.Prime1, key.Prime2, full);
        RSAPrivateKeyOperation(msg, key.PrivateExponent, key.Modulus, key.Exponent2, key.Exponent1,
                               key.Prime2, key.Prime1, swapped);
        EXPECT_EQ(direct, theirs) << round;
        EXPECT_EQ(crt, theirs) << round;
        EXPECT_EQ(full, theirs) << round;
        EXPECT_EQ(swapped, theirs) << round;
        // Factors that are not those of N leave a full key on the direct road.
        TFGInt wrongPrime;
        AddBigNum(key.Prime1, BigNumFromInt(2), wrongPrime);
        RSAPrivateKeyOperation(msg, key.PrivateExponent, key.Modulus, key.Exponent1, key.Exponent2,
                               wrongPrime, key.Prime2, full);
        EXPECT_EQ(full, theirs) << round;

        bool valid = false;
        RSAVerifyRaw(msg, direct, key.PublicExponent, key.Modulus, valid);
        EXPECT_TRUE(valid);

        const std::string encFile = tmp_.File("enc.bin");
        res = RunTool("openssl pkeyutl -encrypt -pubin -inkey " + ShellQuote(pub) +
                      " -pkeyopt rsa_padding_mode:none -in " + ShellQuote(msgFile) + " -out " +
                      ShellQuote(encFile));
        ASSERT_EQ(res.exitCode, 0) << res.output;
        BytesToBigNum(LoadFileToString(encFile), expected);
        BigNumToBytes(expected, theirs);
        std::string ours;
        RSAPublicKeyOperation(msg, key.PublicExponent, key.Modulus, ours);
        EXPECT_EQ(ours, theirs) << round;
    }
}

TEST_F(RSAKeyTest, WrittenTextLayout) {
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, key, false, false));
    for (const std::string& text :
         {WriteRSAPrivateKey(key, "", true), WriteRSAPublicKey(key, "", true)}) {
        const bool priv = text.find("PRIVATE") != std::string::npos;
        const std::string label = priv ? "RSA PRIVATE KEY" : "PUBLIC KEY";
        ASSERT_EQ(text.rfind("-----BEGIN " + label + "-----\r\n", 0), 0u);
        const std::string last = "-----END " + label + "-----\r\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last);

        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos;
             start = crlf + 2)
            lines.push_back(text.substr(start, crlf - start));
        EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
        ASSERT_GE(lines.size(), 4u);
        for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 72u) << i;
        EXPECT_GE(lines[lines.size() - 2].size(), 1u);
        EXPECT_LE(lines[lines.size() - 2].size(), 72u);
        for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST_F(RSAKeyTest, LineEndsAndBareBodies) {
    TRSAKey ref;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, ref, false, false));
    const std::string crlf = WriteRSAPrivateKey(ref, "", true);
    std::string lf = crlf;
    for (std::size_t p; (p = lf.find('\r')) != std::string::npos;) lf.erase(p, 1);
    const std::string body = ExtractPEMBody(crlf, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");

    struct Case {
        const char* name;
        std::string text;
        bool allowBare;
        bool ok;
    };
    const Case cases[] = {
        {"CR LF", crlf, false, true},
        {"LF", lf, false, true},
        {"no final line break", lf.substr(0, lf.size() - 1), false, true},
        {"text around the key", "junk before\n" + lf + "junk after\n", false, true},
        {"bare body allowed", body, true, true},
        {"bare body not allowed", body, false, false},
        {"empty", "", true, false},
        {"public label only", WriteRSAPublicKey(ref, "", true), false, false},
    };
    for (const Case& c : cases) {
        TRSAKey key;
        ASSERT_EQ(ReadRSAPrivateKey(c.text, key, true, c.allowBare), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(CompareBigNum(key.Modulus, ref.Modulus), Eq) << c.name;
            EXPECT_EQ(CompareBigNum(key.Coefficient, ref.Coefficient), Eq) << c.name;
        } else {
            EXPECT_FALSE(BigNumHasDigits(key.Modulus)) << c.name;
        }
    }

    // The public half read back, with and without markers.
    TRSAKey pub;
    const std::string pubText = WriteRSAPublicKey(ref, "", true);
    ASSERT_TRUE(ReadRSAPublicKey(pubText, pub, true, false));
    EXPECT_EQ(CompareBigNum(pub.Modulus, ref.Modulus), Eq);
    EXPECT_EQ(Dec(pub.PublicExponent), "65537");
    EXPECT_EQ(pub.KeyBits, 2048);
    EXPECT_FALSE(BigNumHasDigits(pub.PrivateExponent));
    ASSERT_TRUE(ReadRSAPublicKey(ExtractPEMBody(pubText, "BEGIN PUBLIC KEY", "END PUBLIC KEY"), pub,
                                 true, true));
    EXPECT_EQ(CompareBigNum(pub.Modulus, ref.Modulus), Eq);

    EXPECT_FALSE(ReadRSAPrivateKey(tmp_.File("missing.pem"), pub, false, true));
}

TEST_F(RSAKeyTest, ExtractPEMBodyNeedsBothMarkers) {
    const std::string text = "-----BEGIN X-----\r\nQUJD\r\nREVG\r\n-----END X-----\r\n";
    EXPECT_EQ(ExtractPEMBody(text, "BEGIN X", "END X"), "QUJD\r\nREVG");
    EXPECT_EQ(ExtractPEMBody(text.substr(0, text.find("-----END")), "BEGIN X", "END X"), "");
    EXPECT_EQ(ExtractPEMBody(text, "BEGIN Y", "END X"), "");
    EXPECT_EQ(ExtractPEMBody("-----END X-----\n-----BEGIN X-----\nQUJD\n", "BEGIN X", "END X"), "");
}

// A private key DER with the given modulus and public exponent contents
// (and small placeholders for the rest).
std::string PrivateDer(const std::string& modulus, const std::string& exponent) {
    std::string content = DerEncodeItem(asnInteger, std::string(1, '\0')) +
                          DerEncodeItem(asnInteger, modulus) + DerEncodeItem(asnInteger, exponent);
    for (int i = 0; i < 6; ++i) content += DerEncodeItem(asnInteger, "\x05");
    return DerEncodeItem(asnSequence, content);
}

std::string PrivatePem(const std::string& der) {
    return "-----BEGIN RSA PRIVATE KEY-----\n" + Base64EncodeLines(der) +
           "-----END RSA PRIVATE KEY-----\n";
}

std::string PublicPem(const std::string& modulus, const std::string& exponent) {
    const std::string rsa = DerEncodeItem(
        asnSequence, DerEncodeItem(asnInteger, modulus) + DerEncodeItem(asnInteger, exponent));
    const std::string alg = DerEncodeItem(
        asnSequence, DerEncodeItem(asnObjectId, DerEncodeOID("1.2.840.113549.1.1.1")) +
                         DerEncodeItem(asnNull, ""));
    const std::string spki =
        DerEncodeItem(asnSequence, alg + DerEncodeItem(asnBitString, std::string(1, '\0') + rsa));
    return "-----BEGIN PUBLIC KEY-----\n" + Base64EncodeLines(spki) + "-----END PUBLIC KEY-----\n";
}

TEST(RSAKeyReadTest, KeyBitsCountModulusOctets) {
    const std::string odd128 = std::string(1, '\x7F') + std::string(126, '\x11') + "\x01";
    const std::string odd129 = std::string(1, '\0') + "\xC1" + std::string(126, '\x11') + "\x01";
    struct Case {
        std::string modulus;
        std::int32_t bits;
    };
    for (const Case& c :
         {Case{odd128, 1024}, Case{odd129, 1024}, Case{odd128.substr(0, 127), 960}}) {
        TRSAKey key;
        ASSERT_TRUE(ReadRSAPrivateKey(PrivatePem(PrivateDer(c.modulus, "\x03")), key, true, false));
        EXPECT_EQ(key.KeyBits, c.bits) << c.modulus.size();
        ASSERT_TRUE(ReadRSAPublicKey(PublicPem(c.modulus, "\x03"), key, true, false));
        EXPECT_EQ(key.KeyBits, c.bits) << c.modulus.size();
    }
}

TEST(RSAKeyReadTest, KeysFromOutsideAreChecked) {
    const std::string good = std::string(1, '\x7F') + std::string(126, '\x11') + "\x01";
    const std::string even = std::string(1, '\x7F') + std::string(126, '\x11') + "\x02";
    const std::string tooLong = "\x01" + std::string(2048, '\x11') + "\x01";  // 16,393 bits
    const std::string longest = std::string(2047, '\x7F') + "\xFF";           // 16,383 bits
    struct Case {
        const char* name;
        std::string modulus, exponent;
        bool ok;
    };
    const Case cases[] = {
        {"good", good, std::string("\x01\x00\x01", 3), true},
        {"longest", longest, "\x03", true},
        {"even modulus", even, "\x03", false},
        {"modulus 1", "\x01", "\x03", false},
        {"modulus 0", std::string(1, '\0'), "\x03", false},
        {"modulus above 16384 bits", tooLong, "\x03", false},
        {"exponent 0", good, std::string(1, '\0'), false},
        {"exponent longer than the modulus", good, good + "\x01", false},
        {"exponent as long as the modulus", good, good, true},
        {"no exponent", good, "", false},
    };
    for (const Case& c : cases) {
        TRSAKey key;
        EXPECT_EQ(
            ReadRSAPrivateKey(PrivatePem(PrivateDer(c.modulus, c.exponent)), key, true, false),
            c.ok)
            << c.name;
        EXPECT_EQ(BigNumHasDigits(key.Modulus), c.ok) << c.name;
        EXPECT_EQ(ReadRSAPublicKey(PublicPem(c.modulus, c.exponent), key, true, true), c.ok)
            << c.name;
        EXPECT_EQ(BigNumHasDigits(key.Modulus), c.ok) << c.name;
    }
}

TEST_F(RSAKeyTest, DamagedKeysNeverCrashTheReaders) {
    TRSAKey ref;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, ref, false, false));
    const std::string der = PemDer(WriteRSAPrivateKey(ref, "", true), "RSA PRIVATE KEY");
    const std::string pubDer = PemDer(WriteRSAPublicKey(ref, "", true), "PUBLIC KEY");
    std::mt19937 rng(3);
    TRSAKey key;
    for (const std::string* d : {&der, &pubDer}) {
        for (std::size_t cut = 0; cut < d->size(); cut += 7) {
            const std::string part = d->substr(0, cut);
            ReadRSAPrivateKey(PrivatePem(part), key, true, true);
            ReadRSAPublicKey(Base64Encode(part), key, true, true);
        }
        for (int i = 0; i < 300; ++i) {
            std::string damaged = *d;
            for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = char(rng());
            // Keys that still read are used once in a while (a 2048-bit
            // private operation is slow in a sanitizer build).
            if (ReadRSAPrivateKey(PrivatePem(damaged), key, true, false) && i % 50 == 0) {
                std::string s;
                TFGInt none;
                RSAPrivateKeyOperation("\x02", key.PrivateExponent, key.Modulus, none, none, none,
                                       none, s);
            }
            ReadRSAPublicKey(Base64Encode(damaged), key, true, true);
        }
    }
    for (int i = 0; i < 200; ++i) {
        std::string noise(rng() % 300, '\0');
        for (char& c : noise) c = char(rng());
        ReadRSAPrivateKey(noise, key, true, true);
        ReadRSAPublicKey("-----BEGIN PUBLIC KEY-----\n" + noise + "\n-----END PUBLIC KEY-----", key,
                         true, false);
    }
}

TEST_F(RSAKeyTest, PrivateKeyFilesAreForTheOwnerOnly) {
    TRSAKey key;
    ASSERT_TRUE(ReadRSAPrivateKey(keyFile_, key, false, false));
    const std::string fresh = tmp_.File("dkim/example.com/private.pem");  // folders missing
    const std::string text = WriteRSAPrivateKey(key, fresh, false);
    EXPECT_EQ(LoadFileToString(fresh), text);
    EXPECT_EQ(FileMode(fresh), 0600);

    const std::string existing = tmp_.File("old.pem");
    ASSERT_TRUE(SaveStringToFile("old content", existing));
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    WriteRSAPrivateKey(key, existing, false);
    EXPECT_EQ(LoadFileToString(existing), text);
    EXPECT_EQ(FileMode(existing), 0600);

    const std::string pub = tmp_.File("dkim/example.com/public.pem");
    EXPECT_EQ(LoadFileToString(pub), "");
    const std::string pubText = WriteRSAPublicKey(key, pub, false);
    EXPECT_EQ(LoadFileToString(pub), pubText);

    // ReturnOnly writes nothing, and no temporary file is left behind.
    WriteRSAPrivateKey(key, tmp_.File("never.pem"), true);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.Path()))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"old.pem", "private.pem", "public.pem"}));
}

TEST(RSAKeyGenerateTest, GeneratedKeyHasTheExpectedShape) {
    TRSAKey key;
    ASSERT_TRUE(GenerateRSAKey(key, 1024));
    EXPECT_EQ(key.KeyBits, 0);
    EXPECT_EQ(BigNumBitLength(key.Modulus), 1024u);
    for (const TFGInt* p : {&key.Prime1, &key.Prime2}) {
        EXPECT_EQ(BigNumBitLength(*p), 512u);
        std::string bytes;
        BigNumToBytes(*p, bytes);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    }
    TFGInt n, one = BigNumFromInt(1), p1, q1, phi, t;
    MulBigNum(key.Prime1, key.Prime2, n);
    EXPECT_EQ(CompareBigNum(n, key.Modulus), Eq);
    SubBigNum(key.Prime1, one, p1);
    SubBigNum(key.Prime2, one, q1);
    MulBigNum(p1, q1, phi);
    MulModBigNum(key.PrivateExponent, key.PublicExponent, phi, t);
    EXPECT_EQ(Dec(t), "1");
    MulModBigNum(key.Coefficient, key.Prime2, key.Prime1, t);
    EXPECT_EQ(Dec(t), "1");
    std::uint32_t r1 = 0, r2 = 0;
    ModBigNumByInt(p1, 65537, r1);
    ModBigNumByInt(q1, 65537, r2);
    if (r1 != 0 && r2 != 0) {
        EXPECT_EQ(Dec(key.PublicExponent), "65537");
    }

    corvane::testing::TempDir dir;
    const std::string file = dir.File("gen.pem");
    WriteRSAPrivateKey(key, file, false);
    auto res = RunTool("openssl rsa -check -noout -in " + ShellQuote(file));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_NE(res.output.find("RSA key ok"), std::string::npos) << res.output;

    TRSAKey back;
    ASSERT_TRUE(ReadRSAPrivateKey(file, back, false, false));
    EXPECT_EQ(back.KeyBits, 1024);
    EXPECT_EQ(CompareBigNum(back.PrivateExponent, key.PrivateExponent), Eq);
}

TEST(RSAKeyGenerateTest, SizesItCannotReachFailWithAClearedKey) {
    for (std::int32_t bits : {-16, 0, 8, 16, 1000, 16400}) {
        TRSAKey key;
        key.KeyBits = 7;
        EXPECT_FALSE(GenerateRSAKey(key, bits)) << bits;
        EXPECT_FALSE(BigNumHasDigits(key.Modulus)) << bits;
        EXPECT_EQ(key.KeyBits, 0) << bits;
    }
    TRSAKey key;
    EXPECT_TRUE(GenerateRSAKey(key, 32));
    EXPECT_EQ(BigNumBitLength(key.Modulus), 32u);
}

}  // namespace
}  // namespace corvane

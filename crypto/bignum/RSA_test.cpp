/*
 * Checks raw RSA on a key small enough to work out by hand, then on keys that must be refused. The
 * first test sends a value through the public exponent, back through both private forms (d alone,
 * or dp, dq, p and q) and on to signature checking. The second sets its outputs to a wrong value
 * before each refused call, so a call that returned without writing its result would fail the
 * check.
 */
#include "crypto/bignum/RSA.h"

#include <gtest/gtest.h>

#include "crypto/testing/BigNumTestSupport.h"

namespace corvane {
namespace {

using testing::Dec;

// The textbook key: p = 61, q = 53.
struct SmallKey {
    // The exponents belong together: 17 * 2753 = 46801 = 15 * 3120 + 1, 2753 mod 60 = 53 and 2753
    // mod 52 = 49. `none` stays a default number and stands for an absent key part.
    TFGInt n = Dec("3233"), e = Dec("17"), d = Dec("2753"), p = Dec("61"), q = Dec("53"),
           dp = Dec("53"), dq = Dec("49"), none;
};

TEST(RSATest, TextbookKeyBothPrivateRoads) {
    SmallKey k;
    std::string s;
    // The explicit length is needed because a plain literal would end at its leading zero byte;
    // the value is still 65.
    RSAPublicKeyOperation(std::string("\x00\x41", 2), k.e, k.n, s);
    EXPECT_EQ(s, "\x0A\xE6");  // 65^17 mod 3233 = 2790

    RSAPrivateKeyOperation("\x0A\xE6", k.d, k.n, k.none, k.none, k.none, k.none, s);
    EXPECT_EQ(s, "\x41");
    RSAPrivateKeyOperation("\x0A\xE6", k.none, k.n, k.dp, k.dq, k.p, k.q, s);
    EXPECT_EQ(s, "\x41");

    // Three zero bytes and a single one both come back as one zero byte, on either private road.
    RSAPrivateKeyOperation(std::string(3, '\0'), k.d, k.n, k.none, k.none, k.none, k.none, s);
    EXPECT_EQ(s, std::string(1, '\0'));
    RSAPrivateKeyOperation(std::string(1, '\0'), k.none, k.n, k.dp, k.dq, k.p, k.q, s);
    EXPECT_EQ(s, std::string(1, '\0'));

    // An input at or above N is reduced first: 3233 + 65 encrypts like 65.
    RSAPublicKeyOperation("\x0C\xE2", k.e, k.n, s);
    EXPECT_EQ(s, "\x0A\xE6");

    // The signature of 0x41 is 65^2753 mod 3233 = 588.
    RSAPrivateKeyOperation("\x41", k.d, k.n, k.none, k.none, k.none, k.none, s);
    EXPECT_EQ(s, "\x02\x4C");
    bool valid = false;
    RSAVerifyRaw("\x41", "\x02\x4C", k.e, k.n, valid);
    EXPECT_TRUE(valid);
    RSAVerifyRaw("\x41", "\x02\x4D", k.e, k.n, valid);
    EXPECT_FALSE(valid);
    RSAVerifyRaw("\x0C\xE2", "\x02\x4C", k.e, k.n, valid);  // M is taken mod N
    EXPECT_TRUE(valid);
}

TEST(RSATest, UnusableKeysFailWithAnEmptyResult) {
    SmallKey k;
    TFGInt huge;
    // Odd, so that parity cannot be the reason for the refusal; justFits is two bits shorter and
    // sits exactly on the limit.
    BinStrToBigNum("1" + std::string(16384, '0') + "1", huge);  // 16,386 bits, odd
    TFGInt justFits;
    BinStrToBigNum("1" + std::string(16382, '0') + "1", justFits);  // 16,384 bits
    TFGInt topZero;  // a record whose top digit is zero: not a usable number
    topZero.Sign = TFGInt::positive;
    // The first element is the digit count, so this is 3233 with a superfluous zero digit on top.
    topZero.Digits = {2, 3233, 0};

    struct Case {
        const char* name;
        TFGInt n, e;
    };
    const Case publicCases[] = {
        {"even modulus", Dec("3234"), k.e},
        {"modulus 1", Dec("1"), k.e},
        {"modulus 0", Dec("0"), k.e},
        {"empty modulus", TFGInt{}, k.e},
        {"modulus above 16384 bits", huge, Dec("3")},
        {"exponent 0", k.n, Dec("0")},
        {"empty exponent", k.n, TFGInt{}},
        // 14 bits against a 12-bit modulus: a key from outside cannot make
        // one operation as long as it likes.
        {"exponent longer than the modulus", k.n, Dec("8192")},
        {"malformed modulus", topZero, k.e},
        {"malformed exponent", k.n, topZero},
    };
    for (const Case& c : publicCases) {
        std::string s = "untouched";
        RSAPublicKeyOperation("\x41", c.e, c.n, s);
        EXPECT_EQ(s, "") << c.name;
        bool valid = true;
        RSAVerifyRaw("\x41", "\x0A\xE6", c.e, c.n, valid);
        EXPECT_FALSE(valid) << c.name;
        s = "untouched";
        // The exponent goes in as d with no CRT parts, which holds the plain private form to the
        // same limits.
        RSAPrivateKeyOperation("\x41", c.e, c.n, k.none, k.none, k.none, k.none, s);
        EXPECT_EQ(s, "") << c.name;
    }
    std::string s;
    // 65^3 = 274625 = 0x0430C1 is far below the modulus, so the expected bytes involve no
    // reduction.
    RSAPublicKeyOperation("\x41", Dec("3"), justFits, s);
    EXPECT_EQ(s, "\x04\x30\xC1") << "a modulus of exactly 16384 bits is accepted";
    RSAPublicKeyOperation("\x41", Dec("4095"), k.n, s);
    EXPECT_FALSE(s.empty()) << "an exponent as long as the modulus is accepted";

    struct CrtCase {
        const char* name;
        TFGInt dp, dq, p, q;
    };
    const CrtCase crtCases[] = {
        {"no primes", k.dp, k.dq, TFGInt{}, TFGInt{}},
        {"zero prime", k.dp, k.dq, Dec("0"), k.q},
        {"even prime", k.dp, k.dq, Dec("62"), k.q},
        {"prime 1", k.dp, k.dq, Dec("1"), k.q},
        {"equal primes", k.dp, k.dq, k.q, k.q},
        {"zero exponent", Dec("0"), k.dq, k.p, k.q},
        {"missing exponent", k.dp, TFGInt{}, k.p, k.q},
        {"exponent longer than the modulus", Dec("8192"), k.dq, k.p, k.q},
    };
    for (const CrtCase& c : crtCases) {
        s = "untouched";
        // d is absent, so a refused CRT part leaves no other road to a result.
        RSAPrivateKeyOperation("\x0A\xE6", k.none, k.n, c.dp, c.dq, c.p, c.q, s);
        EXPECT_EQ(s, "") << c.name;
    }
}

}  // namespace
}  // namespace corvane

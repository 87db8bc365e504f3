/*
 * Checks the big integer routines in two ways: fixed tables with known answers, and random
 * operands whose results are recomputed by python3 or judged by openssl in a child process.
 * Operands are written as decimal text or made by OperandMaker, and results are compared as
 * decimal text, by magnitude, or digit by digit where the stored form matters. That form is a
 * vector whose element 0 holds the digit count, followed by the 31-bit digits, lowest first, with
 * the sign kept apart.
 */
#include "crypto/bignum/BigNum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "crypto/bignum/Radix.h"
#include "crypto/testing/BigNumTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::Dec;
using testing::DigitsOf;

// Dec works in both directions, parsing text here and printing a number elsewhere; this name marks
// the parsing side in the tables.
TFGInt Num(const std::string& text) {
    return Dec(text);
}

// Lt means that the first operand has the larger magnitude and St that it has the smaller one, as
// 3 against 4 gives St. Reading Lt as "less than" would turn every caller's test round. The last
// case, 2^62 against 2^62 + 1, differs only in the lowest of three digits, so the comparison has
// to go all the way down.
TEST(BigNumTest, CompareLooksAtMagnitudesOnly) {
    struct Case {
        const char* a;
        const char* b;
        TCompare expected;
    };
    const Case cases[] = {
        {"5", "-5", Eq},
        {"-0", "0", Eq},
        {"2147483648", "2147483647", Lt},  // two digits against one
        {"2147483648", "-9", Lt},
        {"3", "4", St},
        {"-100000000000000000000", "99999999999999999999", Lt},
        {"4611686018427387904", "4611686018427387905", St},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareBigNum(Num(c.a), Num(c.b)), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(BigNumTest, ResultsKeepTheStoredForm) {
    TFGInt r;
    AddBigNum(Num("-5"), Num("5"), r);
    // Zero is stored as one digit of value 0, so the count is 1 and never 0.
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 0}));

    AddBigNum(Num("2147483647"), Num("1"), r);
    // 2^31 no longer fits in a digit: the low digit becomes 0 and the carry opens a second digit
    // of 1.
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{2, 0, 1}));

    // A difference that loses its top digits is trimmed to exactly n + 1.
    SubBigNum(Num("4611686018427387905"), Num("4611686018427387904"), r);
    // Both operands have three digits and differ by 1, so two leading zero digits have to go, from
    // the count as well as from the vector.
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 1}));

    MulBigNum(Num("0"), Num("-123456789012345678901234567890"), r);
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 0}));

    // Results may be written over an operand.
    TFGInt a = Num("1000000000000");
    // Here both operands and the result are one object, so a routine that wrote its result before
    // it had finished reading would spoil its own input.
    MulBigNum(a, a, a);
    EXPECT_EQ(Dec(a), "1000000000000000000000000");
    SubBigNum(a, a, a);
    EXPECT_TRUE(BigNumIsZero(a));
}

// The remainder is never negative, whatever the signs, and the quotient is chosen to satisfy q * b
// + r = a. For -7 / -2 this gives q = 4 and r = 1, since 4 * -2 + 1 = -7; for 7 / -2 it gives q =
// -3, since -3 * -2 + 1 = 7.
TEST(BigNumTest, DivisionSignRules) {
    struct Case {
        const char* a;
        const char* b;
        const char* q;
        const char* r;
    };
    const Case cases[] = {
        {"7", "-2", "-3", "1"},
        {"-7", "2", "-4", "1"},
        {"-7", "-2", "4", "1"},
        {"-6", "2", "-3", "0"},
        {"6", "-2", "-3", "0"},
        {"-6", "-2", "3", "0"},
        {"3", "5", "0", "3"},
        {"-3", "5", "-1", "2"},
        {"0", "7", "0", "0"},
        {"-18446744073709551617", "4294967296", "-4294967297", "4294967295"},
    };
    for (const Case& c : cases) {
        TFGInt a = Num(c.a), b = Num(c.b), q, r;
        DivModBigNum(a, b, q, r);
        // This comparison ignores signs, which is why the sign is checked separately below. A zero
        // quotient is left out there, so its sign is not pinned down.
        EXPECT_EQ(CompareBigNum(q, Num(c.q)), Eq) << c.a << " / " << c.b;
        if (!BigNumIsZero(q)) {
            EXPECT_EQ(q.Sign, c.q[0] == '-' ? TFGInt::negative : TFGInt::positive)
                << c.a << " / " << c.b;
        }
        EXPECT_EQ(Dec(r), c.r) << c.a << " / " << c.b;
        // The operands are left as they were.
        EXPECT_EQ(Dec(a), c.a);
        EXPECT_EQ(Dec(b), c.b);

        // The routines that deliver just one half of the division must agree with the one that
        // delivers both.
        TFGInt q2, r2;
        DivBigNum(a, b, q2);
        ModBigNum(a, b, r2);
        EXPECT_EQ(CompareBigNum(q2, q), Eq);
        EXPECT_EQ(Dec(r2), c.r);
    }
}

TEST(BigNumTest, SmallIntegerOperations) {
    TFGInt q;
    std::uint32_t rem = 0;
    // Dividing by a small integer works on the magnitude and puts the sign back on the quotient,
    // so it differs from DivModBigNum: -1000000000000000000007 by 10 leaves 7 here, while the rule
    // of a non-negative remainder would leave 3 and a quotient one lower.
    DivBigNumByInt(Num("-1000000000000000000007"), q, 10, rem);
    EXPECT_EQ(Dec(q), "-100000000000000000000");
    EXPECT_EQ(rem, 7u);

    // The divisor is above 2^31, so it would not fit in a digit; small divisors may use all 32
    // bits.
    ModBigNumByInt(Num("123456789123456789123456789"), 4294967291u, rem);
    EXPECT_EQ(rem, 1148182014u);

    TFGInt a = Num("2147483647");
    // The largest digit times the largest 31-bit multiplier gives the largest carry: (2^31 - 1)^2
    // = (2^31 - 2) * 2^31 + 1, so the low digit is 1 and the new top digit is 2147483646.
    MulBigNumByIntInPlace(a, 2147483647u);
    EXPECT_EQ(Dec(a), "4611686014132420609");
    MulBigNumByInt(Num("-3"), a, 4294967295u);  // a multiplier of 32 bits still works
    EXPECT_EQ(Dec(a), "-12884901885");
    // A zero multiplier must shrink the result to the one-digit zero, even though the target held
    // a longer number before.
    MulBigNumByInt(Num("99"), a, 0);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{1, 0}));
}

TEST(BigNumTest, Shifts) {
    TFGInt a = Num("1073741824");  // 2^30: bit 30 moves into a new digit
    ShiftLeftBigNum(a);
    // DigitsOf gives the digits without the leading count, so 2^31 reads as 0, 1.
    EXPECT_EQ(DigitsOf(a), (std::vector<std::uint32_t>{0, 1}));
    ShiftRightBigNum(a);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{1, 1073741824}));

    a = Num("5");
    ShiftLeftDigitBigNum(a);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{2, 0, 5}));
    ShiftRightDigitBigNum(a);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{1, 5}));
    // Shifting out the last digit leaves the one-digit zero, not a number without digits, which
    // other routines would refuse as an operand.
    ShiftRightDigitBigNum(a);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{1, 0}));

    a = Num("-1");
    ShiftRightBigNum(a);
    EXPECT_EQ(a.Digits, (std::vector<std::uint32_t>{1, 0}));
    // Shifts act on the magnitude alone: -1 shifted right becomes zero, not -1 as with a
    // rounding-down shift, and the sign stays negative. Code that needs to know about zero must
    // therefore ask BigNumIsZero and not look at the sign.
    EXPECT_EQ(a.Sign, TFGInt::negative);
}

TEST(BigNumTest, PowersAndFactorials) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    // The sign of the result follows from the base and the parity of the exponent, and any base to
    // the power 0 is 1, zero included.
    const Case powers[] = {
        {"3", "0", "1"},
        {"-2", "3", "-8"},
        {"-2", "4", "16"},
        {"2", "-5", "32"},  // only the magnitude of the exponent counts
        {"0", "0", "1"},
        {"12345678901", "5", "286797186146124672141322529603829810439261970494501"},
        {"2", "100", "1267650600228229401496703205376"},
    };
    for (const Case& c : powers) {
        TFGInt r;
        PowerBigNum(Num(c.a), Num(c.b), r);
        EXPECT_EQ(Dec(r), c.expected) << c.a << "^" << c.b;
    }
    TFGInt r;
    FactorialBigNum(Num("25"), r);
    EXPECT_EQ(Dec(r), "15511210043330985984000000");
    FactorialBigNum(Num("1"), r);
    EXPECT_EQ(Dec(r), "1");
    FactorialBigNum(Num("0"), r);
    EXPECT_EQ(Dec(r), "1");
    // A negative argument is refused by an exception, unlike the negative exponent above, whose
    // sign is ignored.
    EXPECT_THROW(FactorialBigNum(Num("-3"), r), EBigNumError);
}

// The byte and binary texts hold the magnitude only, highest part first, so a negative number does
// not survive a round trip through them. Decimal text keeps the sign.
TEST(BigNumTest, NumberTexts) {
    TFGInt r;
    std::string s;

    BigNumToBytes(Num("0"), s);
    // Zero becomes one zero byte and not an empty string.
    EXPECT_EQ(s, std::string(1, '\0'));
    BigNumToBytes(Num("256"), s);
    // The length is passed because the text holds a zero byte, at which a plain C string would
    // end.
    EXPECT_EQ(s, std::string("\x01\x00", 2));
    BigNumToBytes(Num("-65535"), s);
    EXPECT_EQ(s, "\xFF\xFF");
    BytesToBigNum(std::string("\x00\x00\x01", 3), r);
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 1}));
    // Leading zero bytes add no digits: 40 of them would fill more than ten digits, yet the result
    // must be trimmed to the one-digit zero.
    BytesToBigNum(std::string(40, '\0'), r);
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 0}));

    BinStrToBigNum("0001", r);
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{1, 1}));
    BinStrToBigNum("1" + std::string(31, '0'), r);
    EXPECT_EQ(r.Digits, (std::vector<std::uint32_t>{2, 0, 1}));
    BinStrToBigNum("", r);
    EXPECT_TRUE(BigNumIsZero(r));
    BigNumToBinStr(Num("0"), s);
    EXPECT_EQ(s, "0");
    BigNumToBinStr(Num("-4294967296"), s);
    EXPECT_EQ(s, "1" + std::string(32, '0'));

    struct DecCase {
        const char* in;
        const char* out;
    };
    // Blanks, zeros and even a stray letter in front of the number are skipped, while zeros after
    // the first significant digit have to stay.
    const DecCase decs[] = {
        {"  -0042", "-42"},
        {"10000", "10000"},
        {"1", "1"},
        {"000", "0"},
        {"x7", "7"},
        {"1000000000", "1000000000"},
        {"-18446744073709551616", "-18446744073709551616"},
        {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
    };
    for (const DecCase& c : decs) {
        DecStrToBigNum(c.in, r);
        BigNumToDecStr(r, s);
        EXPECT_EQ(s, c.out) << "'" << c.in << "'";
    }
    // Once the number or its minus sign has begun, anything but a digit raises, a trailing blank
    // included.
    for (const char* bad : {"12a4", "1-2", "--5", "42 "}) {
        EXPECT_THROW(DecStrToBigNum(bad, r), EConvertError) << "'" << bad << "'";
    }
}

TEST(BigNumTest, UnusableOperandsRaiseInsteadOfCrashing) {
    // A default constructed TFGInt has no digits and is not zero. It may receive a result, as r
    // and q do, but must not be used as an operand.
    TFGInt empty, r, q;
    std::uint32_t rem = 0;
    const TFGInt five = Num("5"), zero = Num("0");
    EXPECT_THROW(AddBigNum(empty, five, r), EBigNumError);
    EXPECT_THROW(MulBigNum(five, empty, r), EBigNumError);
    EXPECT_THROW(CompareBigNum(empty, five), EBigNumError);
    EXPECT_THROW(DivModBigNum(five, zero, q, r), EBigNumError);
    // A zero divisor has to be recognised by its digits, whatever sign it carries.
    EXPECT_THROW(ModBigNum(five, Num("-0"), r), EBigNumError);
    EXPECT_THROW(DivBigNumByInt(five, q, 0, rem), EBigNumError);
    EXPECT_THROW(ModBigNumByInt(five, 0, rem), EBigNumError);
    EXPECT_THROW(ModPowBigNum(five, five, zero, r), EBigNumError);

    TFGInt small = Num("3");
    // The subtraction on magnitudes has no way to express 3 - 5, so the first operand must be at
    // least as large as the second.
    EXPECT_THROW(SubMagnitudeInPlace(small, five), EBigNumError);

    TFGInt malformed;
    malformed.Digits = {3, 1};  // count says three digits, one is there
    EXPECT_THROW(AddBigNum(malformed, five, r), EBigNumError);

    // A top digit of zero, or one of 2^31 or more, would keep the long
    // division normalising its divisor for ever.
    const TFGInt dividend = Num("123456789012345678901234567890");
    for (const std::vector<std::uint32_t>& digits :
         {std::vector<std::uint32_t>{2, 7, 0}, std::vector<std::uint32_t>{2, 7, 0x80000000u},
          std::vector<std::uint32_t>{1, 0xFFFFFFFFu}}) {
        TFGInt bad;
        bad.Sign = TFGInt::positive;
        bad.Digits = digits;
        EXPECT_THROW(DivModBigNum(dividend, bad, q, r), EBigNumError);
        EXPECT_THROW(ModPowBigNum(five, five, bad, r), EBigNumError);
        EXPECT_THROW(CompareBigNum(bad, five), EBigNumError);
    }
}

// ---- Against python3 integers --------------------------------------------------

// Random operands of up to `maxBits` bits, biased towards the digit
// patterns that stress carries and quotient estimates (all-ones and zero
// digits, a small top digit).
class OperandMaker {
  public:
    // Each test passes a fixed seed, so a failing run can be repeated with the same operands.
    explicit OperandMaker(std::uint32_t seed) : rng_(seed) {}

    // Returns a number in stored form with 1 to maxBits bits. The bit length is drawn first, so
    // short numbers turn up as well. The result is never zero, which lets callers use it directly
    // as a divisor or modulus.
    TFGInt Make(std::uint32_t maxBits, bool allowNegative = true) {
        // The distribution below needs its lower bound, 1, to be no greater than its upper one.
        if (maxBits == 0) maxBits = 1;
        std::uint32_t bits = std::uniform_int_distribution<std::uint32_t>(1, maxBits)(rng_);
        // Rounds up to whole digits: 31 bits need 61 / 31 = 1 digit, 32 bits need 62 / 31 = 2.
        std::uint32_t n = (bits + 30) / 31;
        TFGInt a;
        a.Sign = allowNegative && Coin(2) ? TFGInt::negative : TFGInt::positive;
        a.Digits.assign(n + 1, 0);
        a.Digits[0] = n;
        for (std::uint32_t i = 1; i <= n; ++i) {
            std::uint32_t pick = Below(10);
            // Two digits in ten are all ones, one in ten is zero, and the rest are random, cut to
            // 31 bits because a larger digit would be rejected as malformed.
            a.Digits[i] = pick < 2   ? 0x7FFFFFFFu
                          : pick < 3 ? 0
                                     : std::uint32_t(rng_()) & 0x7FFFFFFFu;
        }
        // The top digit holds 1 to 31 bits. For 64 bits there are three digits, and 64 - 62 = 2
        // bits remain for the top one, so its mask is 3.
        std::uint32_t topBits = bits - 31 * (n - 1);
        a.Digits[n] &= (topBits == 31 ? 0x7FFFFFFFu : (1u << topBits) - 1);
        if (Coin(4)) a.Digits[n] = 1;
        // Masking or the zero pattern can clear the top digit, and a number with a zero on top is
        // refused as an operand. A 1 always fits, as topBits is at least 1.
        if (a.Digits[n] == 0) a.Digits[n] = 1;
        return a;
    }

    bool Coin(std::uint32_t oneIn) { return Below(oneIn) == 0; }
    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap round to the full 32-bit range.
    std::uint32_t Below(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
    }

  private:
    // Every draw advances this state, so adding, removing or reordering calls changes all the
    // operands that follow.
    std::mt19937 rng_;
};

// Reads one case per line, an operation name and its values, and recomputes the result with
// Python's unbounded integers. Values are decimal except the last one of "bytes", which is
// hexadecimal and so is left out of the general conversion. An unknown name counts as a mismatch,
// so a new operation needs a branch here too. For "divint", "gcd" and "bytes" only magnitudes are
// compared. The negative exponent for "inv" needs Python 3.8 or later.
constexpr const char* kCheckScript = R"PY(
import math, sys
bad = 0
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    op = f[0]
    v = [int(x) for x in (f[1:2] if op == 'bytes' else f[1:])]
    count += 1
    if op == 'mul': ok = v[0] * v[1] == v[2]
    elif op == 'sqr': ok = v[0] * v[0] == v[1]
    elif op == 'add': ok = v[0] + v[1] == v[2]
    elif op == 'sub': ok = v[0] - v[1] == v[2]
    elif op == 'divmod':
        a, b, q, r = v
        ok = r == a % abs(b) and q * b + r == a
    elif op == 'mulint': ok = v[0] * v[1] == v[2]
    elif op == 'divint':
        a, k, q, r = v
        ok = abs(a) // k == abs(q) and abs(a) % k == r
    elif op == 'pow': ok = pow(v[0], v[1], v[2]) == v[3]
    elif op == 'inv': ok = pow(v[0], -1, v[1]) == v[2]
    elif op == 'gcd': ok = math.gcd(v[0], v[1]) == abs(v[2])
    elif op == 'bytes': ok = abs(v[0]) == int(f[2], 16)
    else: ok = False
    if not ok:
        bad += 1
        print('MISMATCH', line.strip()[:400])
print('checked', count, 'bad', bad)
)PY";

// The bytes carry no sign, so the script compares this text with the absolute value.
std::string Hex(const TFGInt& a) {
    std::string bytes, hex;
    BigNumToBytes(a, bytes);
    BytesToHexText(bytes, hex);
    return hex;
}

// All cases go into one file that a single python3 run checks at the end, which avoids starting a
// process for each of them.
TEST(BigNumTest, RandomOperandsAgreeWithPythonIntegers) {
    testing::TempDir dir;
    const std::string cases = dir.File("cases.txt");
    const std::string script = dir.File("check.py");
    testing::WriteRaw(script, kCheckScript);
    std::ofstream out(cases);
    OperandMaker make(20240611);
    int lines = 0;
    // Counts each line written, so that the final check also notices cases the script never saw.
    auto emit = [&](const std::string& op, std::initializer_list<std::string> values) {
        out << op;
        for (const auto& v : values) out << ' ' << v;
        out << '\n';
        ++lines;
    };
    for (int i = 0; i < 300; ++i) {
        // Every third divisor has at most 64 bits, which gives long quotients; the others may be
        // as long as the dividend.
        TFGInt a = make.Make(2200), b = make.Make(i % 3 == 0 ? 64 : 2200), r, q;
        MulBigNum(a, b, r);
        emit("mul", {Dec(a), Dec(b), Dec(r)});
        SquareBigNum(a, r);
        emit("sqr", {Dec(a), Dec(r)});
        AddBigNum(a, b, r);
        emit("add", {Dec(a), Dec(b), Dec(r)});
        SubBigNum(a, b, r);
        emit("sub", {Dec(a), Dec(b), Dec(r)});
        DivModBigNum(a, b, q, r);
        emit("divmod", {Dec(a), Dec(b), Dec(q), Dec(r)});
        // Divisors close to the dividend in size exercise the quotient
        // corrections.
        TFGInt c = make.Make(BigNumBitLength(a) + 40);
        // c may be up to 40 bits longer than a. The quotient is then 0, or of magnitude 1 when a
        // is negative, as with -3 / 5 = -1, remainder 2.
        DivModBigNum(a, c, q, r);
        emit("divmod", {Dec(a), Dec(c), Dec(q), Dec(r)});
        // One multiplier in three is the largest digit; the others lie between 1 and 0x7FFFFFFE. k
        // is never 0, which the division below would refuse.
        std::uint32_t k = make.Coin(3) ? 0x7FFFFFFFu : 1 + make.Below(0x7FFFFFFE);
        MulBigNumByInt(a, r, k);
        emit("mulint", {Dec(a), std::to_string(k), Dec(r)});
        std::uint32_t rem = 0;
        DivBigNumByInt(a, q, k, rem);
        emit("divint", {Dec(a), std::to_string(k), Dec(q), std::to_string(rem)});
        emit("bytes", {Dec(a), Hex(a)});
        GCDBigNum(a, b, r);
        emit("gcd", {Dec(a), Dec(b), Dec(r)});
    }
    for (int i = 0; i < 60; ++i) {
        TFGInt a = make.Make(1100), e = make.Make(i % 4 == 0 ? 20 : 700, false),
               m = make.Make(i % 10 == 0 ? 40 : 1024, false), r;
        // Digits[1] is the lowest digit, so its bit 0 decides parity. Odd rounds keep the parity
        // they were given, so even moduli are covered too.
        if (i % 2 == 0) m.Digits[1] |= 1;  // odd moduli take the Montgomery road
        if (BigNumIsZero(m)) m = BigNumFromInt(7);
        ModPowBigNum(a, e, m, r);
        emit("pow", {Dec(a), Dec(e), Dec(m), Dec(r)});
        // For an odd modulus the general routine and the direct Montgomery call must give the same
        // number.
        if (m.Digits[1] & 1) {
            TFGInt r2;
            MontgomeryModPow(a, e, m, r2);
            EXPECT_EQ(CompareBigNum(r, r2), Eq);
        }
    }
    // Moduli at the edges of 31-bit digits and 64-bit words.
    for (std::uint32_t bits :
         {31u, 32u, 62u, 63u, 64u, 65u, 93u, 128u, 129u, 1023u, 1024u, 2048u}) {
        // 2^bits - 1 and 2^bits + 1 are both odd. With bits = 31 the first fills exactly one
        // digit, while the second needs two with a top digit of 1.
        for (int delta : {-1, 1}) {
            TFGInt m, one = BigNumFromInt(1), r;
            PowerBigNum(BigNumFromInt(2), BigNumFromInt(bits), m);
            if (delta < 0)
                SubBigNum(m, one, m);
            else
                AddBigNum(m, one, m);
            // The exponent is held to 600 bits, which limits the number of squarings for the
            // largest moduli.
            TFGInt a = make.Make(bits + 10), e = make.Make(bits < 600 ? bits : 600, false);
            MontgomeryModPow(a, e, m, r);
            emit("pow", {Dec(a), Dec(e), Dec(m), Dec(r)});
        }
    }
    for (int i = 0; i < 80; ++i) {
        // r starts with a marker value that shows whether ModInverseBigNum wrote to it.
        TFGInt a = make.Make(900), m = make.Make(900, false), g, r = BigNumFromInt(12345);
        GCDBigNum(a, m, g);
        // Lt stands for a larger first operand, so only moduli above 1 go on; m = 1 is skipped.
        if (CompareBigNum(m, BigNumFromInt(1)) != Lt) continue;
        ModInverseBigNum(a, m, r);
        if (CompareBigNum(g, BigNumFromInt(1)) == Eq)
            emit("inv", {Dec(a), Dec(m), Dec(r)});
        else
            EXPECT_EQ(Dec(r), "12345") << "no inverse exists, so R stays as it was";
    }
    // Closing writes out what the stream still buffers; without it the script could read a file
    // that ends too early.
    out.close();
    testing::ToolResult res = testing::RunClient("/usr/bin/python3 " + script + " " + cases);
    ASSERT_EQ(res.exitCode, 0) << res;
    // The whole output has to match, so a MISMATCH line fails the test just as a wrong count does.
    EXPECT_EQ(res.output, "checked " + std::to_string(lines) + " bad 0\n") << res;
}

// ---- Modular arithmetic and primes ----------------------------------------------

TEST(ModArithTest, MontgomeryPowers) {
    struct Case {
        const char* a;
        const char* e;
        const char* m;
        const char* expected;
    };
    // Negative bases are reduced to a non-negative result: (-4)^13 mod 497 = 497 - 445 = 52.
    // Modulus 1 always gives 0, and an even modulus must work through both entry points.
    const Case cases[] = {
        {"4", "13", "497", "445"},
        {"994", "0", "497", "0"},  // a multiple of M, exponent 0 included
        {"994", "7", "497", "0"},
        {"5", "0", "497", "1"},
        {"-4", "13", "497", "52"},
        {"123", "456", "1", "0"},
        {"3", "200", "2147483647", "809392969"},   // M of exactly 31 bits
        {"3", "200", "4294967297", "3396208127"},  // top digit 2: mask of two bits
        {"7", "10", "1000", "249"},                // even modulus
    };
    for (const Case& c : cases) {
        TFGInt r;
        MontgomeryModPow(Num(c.a), Num(c.e), Num(c.m), r);
        EXPECT_EQ(Dec(r), c.expected) << c.a << "^" << c.e << " mod " << c.m;
        ModPowBigNum(Num(c.a), Num(c.e), Num(c.m), r);
        EXPECT_EQ(Dec(r), c.expected) << c.a << "^" << c.e << " mod " << c.m;
    }
}

TEST(ModArithTest, MontgomeryReductionWithTheSmallestRadixAboveM) {
    OperandMaker make(41);
    for (int i = 0; i < 40; ++i) {
        TFGInt m = make.Make(i % 2 ? 700 : 62, false);
        // M must be odd, otherwise it has no inverse modulo a power of two.
        m.Digits[1] |= 1;
        if (i % 5 == 0) m.Digits[m.Digits[0]] |= 0x40000000u;  // top digit of 31 bits
        // M = 1 is replaced, as k - 1 below would be 0 bits and there would be nothing to reduce.
        if (BigNumBitLength(m) < 2) m = BigNumFromInt(3);
        // The radix 2^k is the smallest power of two above M.
        const std::uint32_t n = m.Digits[0];
        const std::uint32_t k = BigNumBitLength(m);
        // b counts the bits used in the top digit of M, and mask keeps just those. For M = 2^32 +
        // 1, k = 33 and n = 2, so b = 2 and mask = 3.
        const std::uint32_t b = k - 31 * (n - 1);
        const std::uint32_t mask = b == 31 ? 0x7FFFFFFFu : (1u << b) - 1;
        TFGInt radix, inv, mInv;
        PowerBigNum(BigNumFromInt(2), BigNumFromInt(k), radix);
        ModInverseBigNum(m, radix, inv);
        // mInv is -1/M modulo 2^k. For M = 3 the radix is 4, the inverse is 3 and mInv is 1, and
        // indeed 3 * 1 = -1 mod 4. With it, a multiple of M can be found that clears the low k
        // bits of T.
        SubBigNum(radix, inv, mInv);

        TFGInt t, low, r, check, expected;
        MulBigNum(make.Make(k, false), make.Make(k, false), t);
        ModBigNum(t, m, low);
        MulBigNum(low, radix, t);  // below M * 2^k
        // The addend is below 2^(k-1) and t was at most (M - 1) * 2^k, so the sum stays below M *
        // 2^k, the range in which the reduction must deliver a result below M. It also makes the
        // low k bits nonzero.
        AddBigNum(t, make.Make(k - 1, false), t);
        MontgomeryReduce(t, m, mInv, r, n, mask);
        EXPECT_EQ(CompareBigNum(r, m), St);
        // Multiplying R by the radix again undoes the reduction, so the result can be checked with
        // ordinary modular arithmetic.
        MulModBigNum(r, radix, m, check);  // R * 2^k = T mod M
        ModBigNum(t, m, expected);
        EXPECT_EQ(Dec(check), Dec(expected)) << i;

        // Keeping n digits and masking the top one is the same as reducing modulo 2^k, because k =
        // 31 * (n - 1) + b.
        TruncateBigNum(t, low, n, mask);
        ModBigNum(t, radix, expected);
        EXPECT_EQ(Dec(low), Dec(expected)) << i;
        // The shortened product must equal the full product reduced modulo 2^k.
        MulTruncBigNum(t, mInv, low, n, mask);
        MulBigNum(t, mInv, check);
        ModBigNum(check, radix, expected);
        EXPECT_EQ(Dec(low), Dec(expected)) << i;
    }
}

TEST(ModArithTest, InversesGcdAndBezout) {
    TFGInt r = Num("99");
    ModInverseBigNum(Num("3"), Num("11"), r);
    EXPECT_EQ(Dec(r), "4");
    r = Num("99");
    ModInverseBigNum(Num("4"), Num("8"), r);
    // 4 and 8 share the factor 4, so no inverse exists and r keeps its value. Callers get no other
    // sign of this here.
    EXPECT_EQ(Dec(r), "99");

    GCDBigNum(Num("462"), Num("1071"), r);
    EXPECT_EQ(Dec(r), "21");
    LCMBigNum(Num("4"), Num("6"), r);
    EXPECT_EQ(Dec(r), "12");

    struct Case {
        const char* a;
        const char* b;
    };
    for (const Case& c : {Case{"240", "46"}, Case{"46", "240"}, Case{"17", "5"},
                          Case{"1000000000000000000000007", "998244353"}, Case{"9", "0"}}) {
        TFGInt u, v, ua, vb, sum, g;
        // The factors u and v are not unique: for 240 and 46, both -9, 47 and 14, -73 give 2. So
        // the test checks only that u * a + v * b is the greatest common divisor.
        BezoutBigNum(Num(c.a), Num(c.b), u, v);
        MulBigNum(u, Num(c.a), ua);
        MulBigNum(v, Num(c.b), vb);
        AddBigNum(ua, vb, sum);
        GCDBigNum(Num(c.a), Num(c.b), g);
        EXPECT_EQ(Dec(sum), Dec(g)) << c.a << ", " << c.b;
    }
}

TEST(ModArithTest, ModularHelpers) {
    TFGInt r;
    SquareModBigNum(Num("-12"), Num("7"), r);
    EXPECT_EQ(Dec(r), "4");
    AddModBigNum(Num("-12"), Num("3"), Num("7"), r);
    EXPECT_EQ(Dec(r), "5");
    MulModBigNum(Num("123456789"), Num("987654321"), Num("1000000007"), r);
    EXPECT_EQ(Dec(r), "259106859");

    TFGInt t;
    // 2^32 - 1 has the digits 0x7FFFFFFF and 1. One digit is kept and then masked to 8 bits, which
    // leaves 255.
    TruncateBigNum(Num("4294967295"), t, 1, 0xFF);  // low digit, masked
    EXPECT_EQ(Dec(t), "255");
    MulTruncBigNum(Num("4294967295"), Num("4294967295"), t, 2, 0x7FFFFFFF);
    EXPECT_EQ(Dec(t), "4611686009837453313");  // (2^32 - 1)^2 mod 2^62

    // A step from 1 yields the multiplier itself; the next one exceeds 2^48 and has to be reduced.
    LCGStepBigNum(Num("1"), r);
    EXPECT_EQ(Dec(r), "44485709377909");
    LCGStepBigNum(Num("44485709377909"), r);
    EXPECT_EQ(Dec(r), "232253848878969");  // 44485709377909^2 mod 2^48
}

TEST(ModArithTest, LegendreSymbolAndSquareRoots) {
    struct Case {
        const char* a;
        const char* p;
        std::int32_t expected;
    };
    for (const Case& c : {Case{"2", "7", 1}, Case{"3", "7", -1}, Case{"14", "7", 0},
                          Case{"5", "1000000007", -1}, Case{"7", "1000000007", 1}}) {
        // Starts with a value the symbol cannot take, so a routine that never writes its result is
        // noticed.
        std::int32_t l = 99;
        LegendreSymbolBigNum(Num(c.a), Num(c.p), l);
        EXPECT_EQ(l, c.expected) << c.a << " / " << c.p;
    }
    std::int32_t l = 99;
    LegendreSymbolBigNum(Num("3"), Num("9"), l);  // not prime: must still end
    // For a composite modulus the value itself is not checked, only that the call returns and sets
    // one.
    EXPECT_NE(l, 99);

    TFGInt r;
    SquareRootModPrime(Num("2"), Num("7"), r);
    // 3 is a root as well, since 9 mod 7 = 2; the test fixes which of the two is returned.
    EXPECT_EQ(Dec(r), "4");
    // 1000000009 - 1 = 2^3 * 125000001: the loop runs.
    for (const char* s : {"4", "16", "1000", "123456789"}) {
        TFGInt sq, root;
        SquareModBigNum(Num(s), Num("1000000009"), sq);
        SquareRootModPrime(sq, Num("1000000009"), root);
        // The root may come back as s or as p - s, so the squares are compared and not the roots.
        SquareModBigNum(root, Num("1000000009"), r);
        EXPECT_EQ(Dec(r), Dec(sq)) << s;
    }
    SquareRootModPrime(Num("4"), Num("9"), r);  // no non-residue: ends with zero
    EXPECT_TRUE(BigNumIsZero(r));
}

TEST(PrimeTest, TrialDivisionAndMillerRabin) {
    // There are 1229 primes below 10000; the table leaves out 2 and starts at 3.
    EXPECT_EQ(SmallPrimeTable().size(), 1228u);
    EXPECT_EQ(SmallPrimeTable().front(), 3u);
    EXPECT_EQ(SmallPrimeTable().back(), 9973u);

    struct Case {
        const char* value;
        bool trial;
    };
    // True means that no small prime divides the value. Small primes divide themselves and
    // therefore fail, 9973 included, while 1 passes although it is not prime.
    for (const Case& c :
         {Case{"2", false}, Case{"3", false}, Case{"9973", false}, Case{"10007", true},
          Case{"10008", false}, Case{"1", true}, Case{"99460729", false}}) {  // 9973 * 9973
        // Preset to the wrong answer, so the test fails if the routine leaves it untouched.
        bool ok = !c.trial;
        TrialDivisionTest(Num(c.value), ok);
        EXPECT_EQ(ok, c.trial) << c.value;
    }

    bool ok = false;
    RabinMillerTest(Num("1000000"), 0, ok);
    EXPECT_TRUE(ok) << "no rounds, no failure";
    struct MR {
        const char* value;
        bool prime;
    };
    const MR mr[] = {
        {"170141183460469231731687303715884105727", true},  // 2^127 - 1
        {"170141183460469231731687303715884105729", false},
        {"3825123056546413051", false},  // strong pseudoprime to the bases 2..23
        {"318665857834031151167461", false},
        {"1", false},
        {"0", false},
    };
    // Twenty rounds make a random witness set that misses the pseudoprimes
    // practically impossible (a quarter of the witnesses lie for them).
    for (const MR& c : mr) {
        // With at most a quarter of the witnesses lying, twenty rounds let a composite through
        // with a chance of at most 4^-20, about one in 10^12.
        RabinMillerTest(Num(c.value), 20, ok);
        EXPECT_EQ(ok, c.prime) << c.value;
    }
    PrimeTestBigNum(Num("170141183460469231731687303715884105727"), 4, ok);
    EXPECT_TRUE(ok);
    PrimeTestBigNum(Num("9973"), 4, ok);
    // 9973 is prime but is rejected, as trial division rejects the primes in its own table. The
    // test is thus meaningful only for candidates above that table.
    EXPECT_FALSE(ok);
}

TEST(PrimeTest, NextPrimeStartsAboveItsArgument) {
    // A prime argument is not returned itself: the search from 10007 ends at 10009.
    TFGInt a = Num("10007");
    NextPrimeBigNum(a);
    EXPECT_EQ(Dec(a), "10009");
    a = Num("10008");
    NextPrimeBigNum(a);
    EXPECT_EQ(Dec(a), "10037");
}

TEST(PrimeTest, NextPrimeResultsArePrimeForOpenssl) {
    OperandMaker make(77);
    std::string numbers;
    for (int i = 0; i < 6; ++i) {
        TFGInt a = make.Make(i < 3 ? 256 : 512, false);
        NextPrimeBigNum(a);
        numbers += " " + Dec(a);
    }
    // Each number was added with a space in front, so all six reach one openssl call as separate
    // arguments.
    testing::ToolResult res = testing::RunTool("openssl prime" + numbers);
    ASSERT_EQ(res.exitCode, 0) << res.output;
    EXPECT_EQ(res.output.find("is not prime"), std::string::npos) << res.output;
    std::size_t primes = 0;
    for (std::size_t p = res.output.find("is prime"); p != std::string::npos;
         p = res.output.find("is prime", p + 1))
        ++primes;
    // Counting the confirmations as well means that output without any verdict cannot pass. "is
    // not prime" does not contain "is prime", so rejections are not counted.
    EXPECT_EQ(primes, 6u) << res.output;
}

}  // namespace
}  // namespace corvane

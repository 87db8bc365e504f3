// Modular arithmetic, Montgomery exponentiation and the prime search.
#include <utility>

#include "crypto/bignum/BigNum.h"
#include "crypto/bignum/SecureRandom.h"

namespace corvane {

namespace {

void Require(const TFGInt& a) {
    if (a.Digits.empty() || a.Digits[0] == 0 || a.Digits.size() != std::size_t(a.Digits[0]) + 1)
        throw EBigNumError("big number operand is empty or malformed");
}

void RequireModulus(const TFGInt& m) {
    Require(m);
    if (BigNumIsZero(m)) throw EBigNumError("big number modulus is zero");
}

bool IsOne(const TFGInt& a) { return a.Digits[0] == 1 && a.Digits[1] == 1; }

// Square and multiply from the lowest exponent bit up, reducing by long
// division; for even moduli.
void PlainModPow(const TFGInt& a, const TFGInt& e, const TFGInt& m, TFGInt& r) {
    const std::uint32_t bits = BigNumBitLength(e);
    TFGInt result = BigNumFromInt(1);
    ModBigNum(result, m, result);
    TFGInt t;
    ModBigNum(a, m, t);
    for (std::uint32_t k = 0; k < bits; ++k) {
        if ((e.Digits[1 + k / 31] >> (k % 31)) & 1u) MulModBigNum(result, t, m, result);
        if (k + 1 < bits) SquareModBigNum(t, m, t);
    }
    r = std::move(result);
}

// 2^bits as a big number.
TFGInt PowerOfTwo(std::uint32_t bits) {
    TFGInt r;
    r.Sign = TFGInt::positive;
    r.Digits.assign(std::size_t(bits / 31) + 2, 0);
    r.Digits[0] = bits / 31 + 1;
    r.Digits[bits / 31 + 1] = 1u << (bits % 31);
    return r;
}

// -M^-1 mod 2^k for odd M, by Newton's iteration x = x * (2 - M * x), which
// doubles the number of correct low bits each round.
TFGInt NegInverseModRadix(const TFGInt& m, std::uint32_t kBits, std::uint32_t digitCount,
                          std::uint32_t mask) {
    TFGInt mPos;
    CopyBigNum(m, mPos);
    mPos.Sign = TFGInt::positive;
    TFGInt x;
    TruncateBigNum(mPos, x, digitCount, mask);  // M * M = 1 mod 8 for odd M
    const TFGInt radix = PowerOfTwo(kBits);
    const TFGInt two = BigNumFromInt(2);
    TFGInt y, z;
    for (std::uint32_t good = 3; good < kBits; good *= 2) {
        MulTruncBigNum(mPos, x, y, digitCount, mask);
        // z = (2 - y) mod 2^k
        AddBigNum(radix, two, z);
        SubBigNum(z, y, z);
        TruncateBigNum(z, z, digitCount, mask);
        MulTruncBigNum(x, z, x, digitCount, mask);
    }
    TFGInt inv;
    SubBigNum(radix, x, inv);
    TruncateBigNum(inv, inv, digitCount, mask);
    return inv;
}

}  // namespace

// ---- Modular products and powers -------------------------------------------

void SquareModBigNum(const TFGInt& a, const TFGInt& m, TFGInt& r) {
    RequireModulus(m);
    TFGInt t;
    SquareBigNum(a, t);
    ModBigNum(t, m, r);
}

void AddModBigNum(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r) {
    RequireModulus(m);
    TFGInt t;
    AddBigNum(a, b, t);
    ModBigNum(t, m, r);
}

void MulModBigNum(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r) {
    RequireModulus(m);
    TFGInt t;
    MulBigNum(a, b, t);
    ModBigNum(t, m, r);
}

void ModPowBigNum(const TFGInt& a, const TFGInt& e, const TFGInt& m, TFGInt& r) {
    Require(a);
    Require(e);
    RequireModulus(m);
    if (m.Digits[1] & 1u)
        MontgomeryModPow(a, e, m, r);
    else
        PlainModPow(a, e, m, r);
}

void TruncateBigNum(const TFGInt& a, TFGInt& r, std::uint32_t digitCount, std::uint32_t mask) {
    Require(a);
    if (digitCount == 0) throw EBigNumError("truncation to zero digits");
    if (a.Digits[0] < digitCount) {
        CopyBigNum(a, r);
        return;
    }
    std::vector<std::uint32_t> d(a.Digits.begin(), a.Digits.begin() + digitCount + 1);
    d[digitCount] &= mask;
    std::uint32_t top = digitCount;
    while (top > 1 && d[top] == 0) --top;
    d.resize(std::size_t(top) + 1);
    d[0] = top;
    r.Sign = TFGInt::positive;
    r.Digits = std::move(d);
}

void MulTruncBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r, std::uint32_t digitCount,
                    std::uint32_t mask) {
    Require(a);
    Require(b);
    if (digitCount == 0) throw EBigNumError("truncation to zero digits");
    const std::uint32_t na = a.Digits[0], nb = b.Digits[0];
    const std::uint32_t cnt = std::min(na + nb, digitCount);
    std::vector<std::uint32_t> d(std::size_t(cnt) + 1, 0);
    for (std::uint32_t i = 1; i <= nb && i <= cnt; ++i) {
        const std::uint64_t bi = b.Digits[i];
        const std::uint32_t jEnd = std::min(na, cnt - i + 1);
        std::uint64_t c = 0;
        for (std::uint32_t j = 1; j <= jEnd; ++j) {
            std::uint64_t t = std::uint64_t(a.Digits[j]) * bi + d[i + j - 1] + c;
            d[i + j - 1] = std::uint32_t(t) & 0x7FFFFFFFu;
            c = t >> 31;
        }
        if (i + na <= cnt) d[i + na] = std::uint32_t(c);
    }
    if (cnt == digitCount) d[cnt] &= mask;
    std::uint32_t top = cnt;
    while (top > 1 && d[top] == 0) --top;
    d.resize(std::size_t(top) + 1);
    d[0] = top;
    r.Sign = a.Sign == b.Sign ? TFGInt::positive : TFGInt::negative;
    r.Digits = std::move(d);
}

void MontgomeryReduce(const TFGInt& t, const TFGInt& m, const TFGInt& mInv, TFGInt& r,
                      std::uint32_t digitCount, std::uint32_t mask) {
    RequireModulus(m);
    TFGInt low, u, um, sum;
    TruncateBigNum(t, low, digitCount, mask);
    MulTruncBigNum(low, mInv, u, digitCount, mask);
    MulBigNum(u, m, um);
    AddBigNum(um, t, sum);
    // Drop DigitCount - 1 whole digits, then the bits of the top digit.
    TFGInt res;
    res.Sign = TFGInt::positive;
    const std::uint32_t ns = sum.Digits[0];
    if (ns < digitCount) {
        res.Digits = {1, 0};
    } else {
        res.Digits.assign(sum.Digits.begin() + digitCount - 1, sum.Digits.end());
        res.Digits[0] = ns - digitCount + 1;
    }
    if (mask < 0x40000000u) {
        std::uint32_t rem = 0;
        DivBigNumByIntInPlace(res, mask + 1, rem);
    } else {
        ShiftRightDigitBigNum(res);
    }
    if (CompareBigNum(res, m) != St) SubMagnitudeInPlace(res, m);
    r = std::move(res);
}

void MontgomeryModPow(const TFGInt& a, const TFGInt& e, const TFGInt& m, TFGInt& r) {
    Require(a);
    Require(e);
    RequireModulus(m);
    if ((m.Digits[1] & 1u) == 0) {
        PlainModPow(a, e, m, r);
        return;
    }
    TFGInt mPos;
    CopyBigNum(m, mPos);
    mPos.Sign = TFGInt::positive;

    TFGInt base;
    ModBigNum(a, mPos, base);
    if (BigNumIsZero(base)) {
        r = std::move(base);
        return;
    }

    // The radix is the smallest power of two above M; Mask keeps the bits
    // M uses in its top digit.
    const std::uint32_t n = mPos.Digits[0];
    const std::uint32_t top = mPos.Digits[n];
    std::uint32_t kBits, mask;
    if (top >= 0x40000000u) {
        kBits = 31 * n;
        mask = 0x7FFFFFFFu;
    } else {
        int j = 29;
        while (j > 0 && ((top >> j) & 1u) == 0) --j;
        kBits = 31 * (n - 1) + std::uint32_t(j) + 1;
        mask = (1u << (j + 1)) - 1;
    }
    const TFGInt mInv = NegInverseModRadix(mPos, kBits, n, mask);

    TFGInt result, t, prod;
    ModBigNum(PowerOfTwo(kBits), mPos, result);  // one in Montgomery form
    MulModBigNum(base, result, mPos, t);         // the base in Montgomery form

    const std::uint32_t bits = BigNumBitLength(e);
    for (std::uint32_t k = 0; k < bits; ++k) {
        if ((e.Digits[1 + k / 31] >> (k % 31)) & 1u) {
            MulBigNum(result, t, prod);
            MontgomeryReduce(prod, mPos, mInv, result, n, mask);
        }
        if (k + 1 < bits) {
            SquareBigNum(t, prod);
            MontgomeryReduce(prod, mPos, mInv, t, n, mask);
        }
    }
    MontgomeryReduce(result, mPos, mInv, result, n, mask);
    r = std::move(result);
}

// ---- Divisors and inverses --------------------------------------------------

void GCDBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    Require(a);
    Require(b);
    TCompare c = CompareBigNum(a, b);
    if (c == Eq) {
        CopyBigNum(a, r);
        return;
    }
    TFGInt x, y, t;
    if (c == St) {
        CopyBigNum(b, x);
        CopyBigNum(a, y);
    } else {
        CopyBigNum(a, x);
        CopyBigNum(b, y);
    }
    while (!BigNumIsZero(y)) {
        ModBigNum(x, y, t);
        x = std::move(y);
        y = std::move(t);
    }
    r = std::move(x);
}

void LCMBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    TFGInt g, p;
    GCDBigNum(a, b, g);
    MulBigNum(a, b, p);
    DivBigNum(p, g, r);
}

void BezoutBigNum(const TFGInt& a, const TFGInt& b, TFGInt& u, TFGInt& v) {
    Require(a);
    Require(b);
    if (CompareBigNum(a, b) == St) {
        BezoutBigNum(b, a, v, u);
        return;
    }
    TFGInt r1, r2, uu = BigNumFromInt(1), t = BigNumFromInt(0), q, rem, tq, next;
    CopyBigNum(a, r1);
    CopyBigNum(b, r2);
    if (BigNumIsZero(r2)) {
        // gcd(A, 0) = A: U = 1, V = 0.
        u = std::move(uu);
        v = BigNumFromInt(0);
        return;
    }
    do {
        DivModBigNum(r1, r2, q, rem);
        r1 = std::move(r2);
        r2 = rem;
        MulBigNum(t, q, tq);
        SubBigNum(uu, tq, next);
        uu = std::move(t);
        t = std::move(next);
    } while (!BigNumIsZero(rem));
    // V = (gcd - U * A) div B
    TFGInt g, ua, diff;
    GCDBigNum(a, b, g);
    MulBigNum(uu, a, ua);
    SubBigNum(g, ua, diff);
    DivBigNum(diff, b, v);
    u = std::move(uu);
}

void ModInverseBigNum(const TFGInt& a, const TFGInt& m, TFGInt& r) {
    Require(a);
    Require(m);
    TFGInt g;
    GCDBigNum(a, m, g);
    if (!IsOne(g)) return;
    if (BigNumIsZero(m)) {
        r = BigNumFromInt(1);
        return;
    }
    TFGInt r1, r2, res = BigNumFromInt(0), t = BigNumFromInt(1), q, rem, tq, next;
    CopyBigNum(m, r1);
    r1.Sign = TFGInt::positive;
    // Euclid on A mod M keeps every remainder positive, so the last one is
    // +1 and its coefficient the inverse (a negative A would end on -1).
    ModBigNum(a, r1, r2);
    if (BigNumIsZero(r2)) {  // M = 1: everything is 0 modulo 1
        r = BigNumFromInt(0);
        return;
    }
    do {
        DivModBigNum(r1, r2, q, rem);
        r1 = std::move(r2);
        r2 = rem;
        MulBigNum(t, q, tq);
        SubBigNum(res, tq, next);
        res = std::move(t);
        t = std::move(next);
    } while (!BigNumIsZero(rem));
    // Bring the coefficient into 0 .. |M| - 1 whatever the signs of A and M.
    if (res.Sign == TFGInt::negative || CompareBigNum(res, m) != St) ModBigNum(res, m, res);
    res.Sign = TFGInt::positive;
    r = std::move(res);
}

// ---- Primes -----------------------------------------------------------------

const std::vector<std::uint32_t>& SmallPrimeTable() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<bool> composite(10000, false);
        std::vector<std::uint32_t> primes;
        for (std::uint32_t i = 2; i < 10000; ++i) {
            if (composite[i]) continue;
            if (i != 2) primes.push_back(i);
            for (std::uint32_t k = i * i; k < 10000; k += i) composite[k] = true;
        }
        return primes;
    }();
    return table;
}

void TrialDivisionTest(const TFGInt& a, bool& ok) {
    Require(a);
    ok = false;
    if ((a.Digits[1] & 1u) == 0) return;
    for (std::uint32_t p : SmallPrimeTable()) {
        std::uint32_t rem = 0;
        ModBigNumByInt(a, p, rem);
        if (rem == 0) return;
    }
    ok = true;
}

void RabinMillerTest(const TFGInt& p, std::uint32_t rounds, bool& ok) {
    Require(p);
    ok = true;
    if (rounds == 0) return;
    TFGInt pp;
    CopyBigNum(p, pp);
    pp.Sign = TFGInt::positive;
    const TFGInt one = BigNumFromInt(1);
    if (CompareBigNum(pp, one) != Lt) {  // 0 and 1 are not prime
        ok = false;
        return;
    }
    TFGInt pMinus1, m;
    SubBigNum(pp, one, pMinus1);
    CopyBigNum(pMinus1, m);
    std::uint32_t b = 0;
    while ((m.Digits[1] & 1u) == 0) {
        ShiftRightBigNum(m);
        ++b;
    }
    const auto& primes = SmallPrimeTable();
    TFGInt z;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        // Witnesses are the 1227 smallest table primes, drawn at random.
        const TFGInt a = BigNumFromInt(primes[SecureRandomBelow(std::uint32_t(primes.size() - 1))]);
        MontgomeryModPow(a, m, pp, z);
        if (IsOne(z) || CompareBigNum(z, pMinus1) == Eq) continue;
        bool passed = false;
        for (std::uint32_t sq = 0; sq + 1 < b; ++sq) {
            SquareModBigNum(z, pp, z);
            if (CompareBigNum(z, pMinus1) == Eq) {
                passed = true;
                break;
            }
            if (IsOne(z)) break;
        }
        if (!passed) {
            ok = false;
            return;
        }
    }
}

void PrimeTestBigNum(const TFGInt& p, std::uint32_t rounds, bool& ok) {
    TrialDivisionTest(p, ok);
    if (ok) RabinMillerTest(p, rounds, ok);
}

void NextPrimeBigNum(TFGInt& a) {
    Require(a);
    if ((a.Digits[1] & 1u) == 0) a.Digits[1] += 1;
    const TFGInt two = BigNumFromInt(2);
    bool ok = false;
    do {
        AddBigNum(a, two, a);
        PrimeTestBigNum(a, 4, ok);
    } while (!ok);
}

void LegendreSymbolBigNum(const TFGInt& a, const TFGInt& p, std::int32_t& l) {
    Require(a);
    RequireModulus(p);
    TFGInt rem;
    ModBigNum(a, p, rem);
    if (BigNumIsZero(rem)) {
        l = 0;
        return;
    }
    TFGInt x, y, t, u, v;
    CopyBigNum(p, x);
    CopyBigNum(a, y);
    x.Sign = y.Sign = TFGInt::positive;
    const TFGInt one = BigNumFromInt(1);
    std::int32_t result = 1;
    while (!IsOne(y)) {
        if (BigNumIsZero(y)) {
            // Only reached when P is not prime; the symbol is then 0.
            result = 0;
            break;
        }
        if (y.Digits[1] & 1u) {
            // ((x - 1) * (y - 1)) div 4 is odd exactly when x = y = 3 mod 4.
            SubBigNum(x, one, u);
            SubBigNum(y, one, v);
            MulBigNum(u, v, t);
            std::uint32_t r4 = 0;
            DivBigNumByIntInPlace(t, 4, r4);
            if (t.Digits[1] & 1u) result = -result;
            ModBigNum(x, y, t);
            x = std::move(y);
            y = std::move(t);
        } else {
            SquareBigNum(x, t);
            SubBigNum(t, one, t);
            std::uint32_t r8 = 0;
            DivBigNumByIntInPlace(t, 8, r8);
            if (t.Digits[1] & 1u) result = -result;
            std::uint32_t r2 = 0;
            DivBigNumByIntInPlace(y, 2, r2);
        }
    }
    l = result;
}

void SquareRootModPrime(const TFGInt& s, const TFGInt& p, TFGInt& r) {
    Require(s);
    RequireModulus(p);
    const TFGInt one = BigNumFromInt(1);
    // The smallest quadratic non-residue; for a prime P one lies far below P.
    TFGInt n = BigNumFromInt(2);
    bool found = false;
    while (CompareBigNum(n, p) == St) {
        std::int32_t l = 0;
        LegendreSymbolBigNum(n, p, l);
        if (l == -1) {
            found = true;
            break;
        }
        AddBigNum(n, one, n);
    }
    if (!found) {
        r = BigNumFromInt(0);
        return;
    }
    TFGInt t;
    CopyBigNum(p, t);
    t.Sign = TFGInt::positive;
    SubBigNum(t, one, t);
    std::uint32_t sCount = 0;
    while (!BigNumIsZero(t) && (t.Digits[1] & 1u) == 0) {
        ShiftRightBigNum(t);
        ++sCount;
    }
    TFGInt c, root, inv = BigNumFromInt(0), half, d;
    MontgomeryModPow(n, t, p, c);
    AddBigNum(t, one, half);
    ShiftRightBigNum(half);
    MontgomeryModPow(s, half, p, root);
    ModInverseBigNum(s, p, inv);
    for (std::uint32_t step = 0; step + 2 <= sCount; ++step) {
        SquareModBigNum(root, p, d);
        MulModBigNum(inv, d, p, d);
        for (std::uint32_t k = 0; k + step + 2 < sCount; ++k) SquareModBigNum(d, p, d);
        if (!IsOne(d)) MulModBigNum(root, c, p, root);
        if (sCount == step + 2) break;
        SquareModBigNum(c, p, c);
    }
    r = std::move(root);
}

void LCGStepBigNum(const TFGInt& x, TFGInt& r) {
    TFGInt modulus, multiplier;
    DecStrToBigNum("281474976710656", modulus);
    DecStrToBigNum("44485709377909", multiplier);
    MulModBigNum(x, multiplier, modulus, r);
}

}  // namespace corvane

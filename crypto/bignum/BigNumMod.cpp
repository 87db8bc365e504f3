// Modular arithmetic, Montgomery exponentiation and the prime search.
#include <algorithm>
#include <utility>

#include "crypto/bignum/BigNum.h"
#include "platform/os/SecureRandom.h"

namespace corvane {

namespace {

// A usable operand: a count that matches the digits, and a top digit that
// is below 2^31 and not zero unless the value is (a zero or oversized top
// digit would never let the long division's normalisation end).
void Require(const TFGInt& a) {
    if (a.Digits.empty() || a.Digits[0] == 0 || a.Digits.size() != std::size_t(a.Digits[0]) + 1 ||
        a.Digits.back() > 0x7FFFFFFFu || (a.Digits[0] > 1 && a.Digits.back() == 0))
        throw EBigNumError("big number operand is empty or malformed");
}

void RequireModulus(const TFGInt& m) {
    Require(m);
    if (BigNumIsZero(m)) throw EBigNumError("big number modulus is zero");
}

bool IsOne(const TFGInt& a) {
    return a.Digits[0] == 1 && a.Digits[1] == 1;
}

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

// Montgomery arithmetic for odd moduli on 64-bit limbs with the radix
// 2^(64 n). The base-2^31 digits of TFGInt keep every sum and product within
// one machine word; the exponentiation loop instead works on limbs twice as
// wide with 128-bit intermediates (a quarter of the digit-wise work per
// product) and never allocates. The value it computes is the same unique
// A^E mod M.
class MontgomeryContext {
  public:
    using Limb = std::uint64_t;
    using Wide = unsigned __int128;

    // M odd and positive.
    explicit MontgomeryContext(const TFGInt& m) : mBig_(m) {
        n_ = (BigNumBitLength(m) + 63) / 64;
        m_ = ToLimbs(m, n_);
        // -M^-1 mod 2^64 by Newton's iteration: x = M is right to 3 bits
        // (M * M = 1 mod 8) and every round doubles that.
        Limb x = m_[0];
        for (int i = 0; i < 5; ++i) x *= 2 - m_[0] * x;
        m0inv_ = Limb(0) - x;
    }

    // Base^|E| mod M for 0 <= Base < M.
    TFGInt Power(const TFGInt& base, const TFGInt& e) const {
        const std::size_t n = n_;
        std::vector<Limb> scratch(2 * n + 2);
        const std::uint32_t bits = BigNumBitLength(e);
        // Fixed windows of w exponent bits with one product per window,
        // taken even for a zero window of a long exponent, so the sequence of
        // operations does not depend on a private exponent's bits.
        const std::uint32_t w = bits > 512 ? 5 : bits > 64 ? 4 : 1;
        const std::size_t tableSize = std::size_t(1) << w;
        std::vector<Limb> table(tableSize * n);
        const std::vector<Limb> one = ToMontgomery(BigNumFromInt(1));
        const std::vector<Limb> b = ToMontgomery(base);
        std::copy(one.begin(), one.end(), table.begin());
        std::copy(b.begin(), b.end(), table.begin() + std::ptrdiff_t(n));
        for (std::size_t k = 2; k < tableSize; ++k)
            Mul(&table[(k - 1) * n], b.data(), &table[k * n], scratch.data());

        std::vector<Limb> acc = one;
        const std::uint32_t windows = (bits + w - 1) / w;
        for (std::uint32_t wi = windows; wi-- > 0;) {
            if (wi + 1 != windows) {
                for (std::uint32_t s = 0; s < w; ++s) Sqr(acc.data(), acc.data(), scratch.data());
            }
            std::uint32_t v = 0;
            for (std::uint32_t k = w; k-- > 0;) v = (v << 1) | Bit(e, wi * w + k);
            // Exponents of up to 64 bits are public ones: their zero bits
            // need no product.
            if (v != 0 || w > 1)
                Mul(acc.data(), &table[std::size_t(v) * n], acc.data(), scratch.data());
        }
        // Out of Montgomery form: a product with 1.
        std::vector<Limb> plain(n, 0);
        plain[0] = 1;
        Mul(acc.data(), plain.data(), acc.data(), scratch.data());
        return FromLimbs(acc);
    }

  private:
    static std::uint32_t Bit(const TFGInt& e, std::uint32_t k) {
        const std::uint32_t digit = 1 + k / 31;
        if (digit > e.Digits[0]) return 0;
        return (e.Digits[digit] >> (k % 31)) & 1u;
    }

    // The magnitude of A in N limbs, least significant first (higher bits
    // dropped).
    static std::vector<Limb> ToLimbs(const TFGInt& a, std::size_t n) {
        std::vector<Limb> out(n, 0);
        std::size_t bit = 0;
        for (std::uint32_t i = 1; i <= a.Digits[0]; ++i, bit += 31) {
            const Limb d = a.Digits[i];
            const std::size_t limb = bit / 64, off = bit % 64;
            if (limb >= n) break;
            out[limb] |= d << off;
            if (off > 33 && limb + 1 < n) out[limb + 1] |= d >> (64 - off);
        }
        return out;
    }

    static TFGInt FromLimbs(const std::vector<Limb>& limbs) {
        const std::size_t totalBits = limbs.size() * 64;
        const std::size_t count = (totalBits + 30) / 31;
        TFGInt r;
        r.Sign = TFGInt::positive;
        r.Digits.assign(count + 1, 0);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t bit = k * 31, limb = bit / 64, off = bit % 64;
            Limb v = limbs[limb] >> off;
            if (off > 33 && limb + 1 < limbs.size()) v |= limbs[limb + 1] << (64 - off);
            r.Digits[k + 1] = std::uint32_t(v) & 0x7FFFFFFFu;
        }
        std::size_t top = count;
        while (top > 1 && r.Digits[top] == 0) --top;
        r.Digits.resize(top + 1);
        r.Digits[0] = std::uint32_t(top);
        return r;
    }

    // X * 2^(64 n) mod M in limbs, for 0 <= X.
    std::vector<Limb> ToMontgomery(const TFGInt& x) const {
        TFGInt shifted, reduced;
        MulBigNum(x, PowerOfTwo(std::uint32_t(64 * n_)), shifted);
        ModBigNum(shifted, mBig_, reduced);
        return ToLimbs(reduced, n_);
    }

    // Out = A * B * 2^(-64 n) mod M for A, B < M (coarsely integrated
    // operand scanning); Out may be A or B. T holds n + 2 limbs of scratch.
    void Mul(const Limb* a, const Limb* b, Limb* out, Limb* t) const {
        const std::size_t n = n_;
        const Limb* m = m_.data();
        std::fill(t, t + n + 2, Limb(0));
        for (std::size_t i = 0; i < n; ++i) {
            const Limb bi = b[i];
            Limb carry = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Wide s = Wide(a[j]) * bi + t[j] + carry;
                t[j] = Limb(s);
                carry = Limb(s >> 64);
            }
            Wide s = Wide(t[n]) + carry;
            t[n] = Limb(s);
            t[n + 1] = Limb(s >> 64);
            const Limb u = t[0] * m0inv_;
            s = Wide(u) * m[0] + t[0];
            carry = Limb(s >> 64);
            for (std::size_t j = 1; j < n; ++j) {
                s = Wide(u) * m[j] + t[j] + carry;
                t[j - 1] = Limb(s);
                carry = Limb(s >> 64);
            }
            s = Wide(t[n]) + carry;
            t[n - 1] = Limb(s);
            t[n] = t[n + 1] + Limb(s >> 64);
        }
        // T < 2M here; one subtraction brings it below M.
        bool subtract = t[n] != 0;
        if (!subtract) {
            subtract = true;  // equal counts as at least M
            for (std::size_t j = n; j-- > 0;) {
                if (t[j] != m[j]) {
                    subtract = t[j] > m[j];
                    break;
                }
            }
        }
        if (subtract) {
            Limb borrow = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Limb mj = m[j];
                const Limb d = t[j] - mj - borrow;
                borrow = (t[j] < mj || (t[j] == mj && borrow)) ? 1 : 0;
                t[j] = d;
            }
        }
        std::copy(t, t + n, out);
    }

    // Out = A * A * 2^(-64 n) mod M for A < M: the square with each cross
    // product taken once and doubled, then a separate reduction; Out may be
    // A. T holds 2 n + 2 limbs of scratch.
    void Sqr(const Limb* a, Limb* out, Limb* t) const {
        const std::size_t n = n_;
        const Limb* m = m_.data();
        std::fill(t, t + 2 * n + 2, Limb(0));
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const Limb ai = a[i];
            Limb carry = 0;
            for (std::size_t j = i + 1; j < n; ++j) {
                const Wide s = Wide(ai) * a[j] + t[i + j] + carry;
                t[i + j] = Limb(s);
                carry = Limb(s >> 64);
            }
            t[i + n] = carry;
        }
        // Doubled: the cross products sum to below A^2 / 2, so no bit is lost.
        Limb top = 0;
        for (std::size_t k = 0; k < 2 * n; ++k) {
            const Limb v = t[k];
            t[k] = (v << 1) | top;
            top = v >> 63;
        }
        Limb carry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            Wide s = Wide(a[i]) * a[i] + t[2 * i] + carry;
            t[2 * i] = Limb(s);
            s = Wide(t[2 * i + 1]) + Limb(s >> 64);
            t[2 * i + 1] = Limb(s);
            carry = Limb(s >> 64);
        }
        // Reduction: T + U M < 2 M 2^(64 n) fits in 2 n + 1 limbs.
        for (std::size_t i = 0; i < n; ++i) {
            const Limb u = t[i] * m0inv_;
            Limb c = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Wide s = Wide(u) * m[j] + t[i + j] + c;
                t[i + j] = Limb(s);
                c = Limb(s >> 64);
            }
            for (std::size_t k = i + n; c != 0 && k <= 2 * n; ++k) {
                const Wide s = Wide(t[k]) + c;
                t[k] = Limb(s);
                c = Limb(s >> 64);
            }
        }
        Limb* r = t + n;
        // R < 2M here; one subtraction brings it below M.
        bool subtract = r[n] != 0;
        if (!subtract) {
            subtract = true;  // equal counts as at least M
            for (std::size_t j = n; j-- > 0;) {
                if (r[j] != m[j]) {
                    subtract = r[j] > m[j];
                    break;
                }
            }
        }
        if (subtract) {
            Limb borrow = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const Limb mj = m[j];
                const Limb d = r[j] - mj - borrow;
                borrow = (r[j] < mj || (r[j] == mj && borrow)) ? 1 : 0;
                r[j] = d;
            }
        }
        std::copy(r, r + n, out);
    }

    TFGInt mBig_;
    std::size_t n_ = 0;
    std::vector<Limb> m_;
    Limb m0inv_ = 0;
};

// Euclid's steps from the remainders R1 and R2 (R2 not zero) until one
// divides: R1 ends as the last non-zero remainder. Coef and Next are the
// coefficients that go with R1 and R2 at the start; Coef ends as the one
// that goes with the final R1.
void EuclidSteps(TFGInt& r1, TFGInt& r2, TFGInt& coef, TFGInt& next) {
    TFGInt q, rem, product, following;
    do {
        DivModBigNum(r1, r2, q, rem);
        r1 = std::move(r2);
        r2 = rem;
        MulBigNum(next, q, product);
        SubBigNum(coef, product, following);
        coef = std::move(next);
        next = std::move(following);
    } while (!BigNumIsZero(rem));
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
    const MontgomeryContext ctx(mPos);
    r = ctx.Power(base, e);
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
    TFGInt r1, r2, uu = BigNumFromInt(1), t = BigNumFromInt(0);
    CopyBigNum(a, r1);
    CopyBigNum(b, r2);
    if (BigNumIsZero(r2)) {
        // gcd(A, 0) = A: U = 1, V = 0.
        u = std::move(uu);
        v = BigNumFromInt(0);
        return;
    }
    EuclidSteps(r1, r2, uu, t);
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
    if (BigNumIsZero(m)) {
        // gcd(A, 0) = |A|: only 1 and -1 have an inverse, 1.
        if (IsOne(a)) r = BigNumFromInt(1);
        return;
    }
    TFGInt r1, r2, res = BigNumFromInt(0), t = BigNumFromInt(1);
    CopyBigNum(m, r1);
    r1.Sign = TFGInt::positive;
    // Euclid on A mod M keeps every remainder positive, so the last non-zero
    // one is gcd(A, M), and when that is 1 its coefficient is the inverse (a
    // negative A would end on -1).
    ModBigNum(a, r1, r2);
    if (BigNumIsZero(r2)) {
        if (IsOne(r1)) r = BigNumFromInt(0);  // everything is 0 modulo 1
        return;
    }
    EuclidSteps(r1, r2, res, t);
    if (!IsOne(r1)) return;  // gcd(A, M) is not 1: no inverse
    // Bring the coefficient into 0 .. |M| - 1.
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

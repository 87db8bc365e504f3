// Big-number arithmetic on base-2^31 digits.
#include "crypto/bignum/BigNum.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

using Digits = std::vector<std::uint32_t>;

// A magnitude is kept in Digits with its digit count at index 0 and the digits from index 1 up,
// lowest first, each below 2^31. The spare 32nd bit lets two digits and a carry add up within 32
// bits. For example 2^31 + 5 is {2, 5, 1} and zero is {1, 0}.
constexpr std::uint32_t kDigitMask = 0x7FFFFFFFu;
constexpr std::uint64_t kBase = 1ull << 31;

// A usable operand: a count that matches the digits, and a top digit that
// is below 2^31 and not zero unless the value is (a zero or oversized top
// digit would never let the long division's normalisation end).
void Require(const TFGInt& a) {
    if (a.Digits.empty() || a.Digits[0] == 0 || a.Digits.size() != std::size_t(a.Digits[0]) + 1 ||
        a.Digits.back() > 0x7FFFFFFFu || (a.Digits[0] > 1 && a.Digits.back() == 0))
        throw EBigNumError("big number operand is empty or malformed");
}

inline std::uint32_t Count(const TFGInt& a) {
    return a.Digits[0];
}

// Brings d into normal form: steps down from index `top` over zero digits
// (keeping digit 1), cuts the spare elements and stores the count.
void Trim(Digits& d, std::uint32_t top) {
    while (top > 1 && d[top] == 0) --top;
    d.resize(std::size_t(top) + 1);
    d[0] = top;
}

Digits ZeroDigits() {
    return Digits{1, 0};
}

// The digits arrive as a finished separate vector, so r may be the same record as an operand:
// nothing is overwritten until the result is complete.
void Assign(TFGInt& r, TFGInt::TSign sign, Digits&& d) {
    r.Sign = sign;
    r.Digits = std::move(d);
}

// |a| + |b|.
Digits MagAdd(const TFGInt& a, const TFGInt& b) {
    const TFGInt* x = &a;
    const TFGInt* y = &b;
    if (Count(*x) < Count(*y)) std::swap(x, y);
    const std::uint32_t nx = Count(*x), ny = Count(*y);
    Digits r(std::size_t(nx) + 2);
    std::uint32_t c = 0;
    for (std::uint32_t i = 1; i <= nx; ++i) {
        // At most 2 * (2^31 - 1) + 1 = 2^32 - 1, so t cannot overflow, and its bit 31 is the
        // carry.
        std::uint32_t t = x->Digits[i] + (i <= ny ? y->Digits[i] : 0) + c;
        r[i] = t & kDigitMask;
        c = t >> 31;
    }
    r[nx + 1] = c;
    Trim(r, nx + 1);
    return r;
}

// |a| - |b| for |a| >= |b|.
Digits MagSub(const TFGInt& a, const TFGInt& b) {
    const std::uint32_t na = Count(a), nb = Count(b);
    Digits r(std::size_t(na) + 1);
    std::uint32_t borrow = 0;
    for (std::uint32_t i = 1; i <= na; ++i) {
        // Adding 2^31 first keeps t from going below zero; if t ends below 2^31, that loan was
        // used and the next digit pays it back. For digits 3 and 5, t is 2^31 - 2, which becomes
        // the result digit, with a borrow of 1.
        std::uint32_t t = a.Digits[i] + 0x80000000u - (i <= nb ? b.Digits[i] : 0) - borrow;
        r[i] = t & kDigitMask;
        borrow = t < 0x80000000u ? 1 : 0;
    }
    Trim(r, na);
    return r;
}

// R = a + b where b carries the sign `signB`.
void AddSigned(const TFGInt& a, const TFGInt& b, TFGInt::TSign signB, TFGInt& r) {
    Require(a);
    Require(b);
    if (a.Sign == signB) {
        Assign(r, a.Sign, MagAdd(a, b));
        return;
    }
    // The signs differ, so the smaller magnitude is taken from the larger, whose sign the result
    // gets. CompareBigNum answers St when a has the smaller magnitude. For 3 + (-5) that gives
    // signB and 5 - 3, so -2.
    if (CompareBigNum(a, b) == St)
        Assign(r, signB, MagSub(b, a));
    else
        Assign(r, a.Sign, MagSub(a, b));
}

// Magnitude of |a| * |b|, schoolbook.
Digits MagMul(const TFGInt& a, const TFGInt& b) {
    const std::uint32_t na = Count(a), nb = Count(b);
    const std::uint32_t n = na + nb;
    Digits r(std::size_t(n) + 1, 0);
    const std::uint32_t* ad = a.Digits.data();
    for (std::uint32_t i = 1; i <= nb; ++i) {
        const std::uint64_t bi = b.Digits[i];
        if (bi == 0) continue;
        std::uint64_t c = 0;
        std::uint32_t* row = r.data() + i - 1;
        for (std::uint32_t j = 1; j <= na; ++j) {
            std::uint64_t t = std::uint64_t(ad[j]) * bi + row[j] + c;
            row[j] = std::uint32_t(t) & kDigitMask;
            c = t >> 31;
        }
        // No earlier row has reached this slot, so the carry is stored, not added. Product, old
        // digit and carry together stay below 2^62, so the carry is below 2^31.
        r[i + na] = std::uint32_t(c);
    }
    Trim(r, n);
    return r;
}

// Magnitude of a * a, each cross product formed once.
Digits MagSquare(const TFGInt& a) {
    const std::uint32_t na = Count(a);
    const std::uint32_t n = na + na;
    // Intermediate carries may exceed 31 bits until a later row folds them
    // in, so the work area is 64-bit.
    std::vector<std::uint64_t> w(std::size_t(n) + 1, 0);
    const std::uint32_t* ad = a.Digits.data();
    for (std::uint32_t i = 1; i <= na; ++i) {
        const std::uint64_t ai = ad[i];
        // The square of digit i lands on place 2i - 1. The loop below adds its products with the
        // higher digits, doubled because each such pair occurs twice in the square.
        std::uint64_t t = ai * ai + w[2 * i - 1];
        w[2 * i - 1] = t & kDigitMask;
        std::uint64_t c = t >> 31;
        const std::uint64_t twice = ai * 2;
        for (std::uint32_t j = i + 1; j <= na; ++j) {
            t = twice * ad[j] + w[i + j - 1] + c;
            w[i + j - 1] = t & kDigitMask;
            c = t >> 31;
        }
        w[i + na] += c;
    }
    Digits r(std::size_t(n) + 1);
    std::uint64_t c = 0;
    for (std::uint32_t k = 1; k <= n; ++k) {
        std::uint64_t t = w[k] + c;
        r[k] = std::uint32_t(t) & kDigitMask;
        c = t >> 31;
    }
    Trim(r, n);
    return r;
}

// Quotient digits of |a| div by, and the remainder.
Digits MagDivSmall(const TFGInt& a, std::uint32_t by, std::uint32_t& rem) {
    if (by == 0) throw EBigNumError("big number division by zero");
    const std::uint32_t n = Count(a);
    Digits q(std::size_t(n) + 1);
    std::uint64_t r = 0;
    // Long division from the top digit down. The remainder r stays below the divisor, so t / by is
    // below 2^31 and fits one digit, even for a divisor of full 32 bits.
    for (std::uint32_t i = n; i >= 1; --i) {
        std::uint64_t t = (r << 31) | a.Digits[i];
        q[i] = std::uint32_t(t / by);
        r = t % by;
    }
    Trim(q, n);
    rem = std::uint32_t(r);
    return q;
}

// |a| divided by |b| (b non-zero), Knuth's algorithm D on 31-bit digits.
void MagDivMod(const TFGInt& a, const TFGInt& b, Digits& q, Digits& r) {
    if (BigNumIsZero(b)) throw EBigNumError("big number division by zero");
    // A smaller dividend is its own remainder. Leaving here also guarantees na >= nb, which the
    // unsigned na - nb below depends on.
    if (CompareBigNum(a, b) == St) {
        q = ZeroDigits();
        r.assign(a.Digits.begin(), a.Digits.end());
        return;
    }
    const std::uint32_t na = Count(a), nb = Count(b);
    // The general method reads v[nb - 2], so a one-digit divisor has to go through the simple
    // division.
    if (nb == 1) {
        std::uint32_t rem = 0;
        q = MagDivSmall(a, b.Digits[1], rem);
        r = Digits{1, rem};
        return;
    }
    // Normalise so that the divisor's top digit has bit 30 set.
    std::uint32_t top = b.Digits[nb];
    int s = 0;
    // Shifting both numbers left by s leaves the quotient unchanged, and a top divisor digit of at
    // least 2^30 keeps the first estimate of each quotient digit at most two too high. For top =
    // 5, s is 28.
    while ((top & 0x40000000u) == 0) {
        top <<= 1;
        ++s;
    }
    std::vector<std::uint32_t> v(nb), u(std::size_t(na) + 1);
    {
        std::uint32_t carry = 0;
        for (std::uint32_t i = 0; i < nb; ++i) {
            std::uint64_t t = (std::uint64_t(b.Digits[i + 1]) << s) | carry;
            v[i] = std::uint32_t(t) & kDigitMask;
            carry = std::uint32_t(t >> 31);
        }
        carry = 0;
        for (std::uint32_t i = 0; i < na; ++i) {
            std::uint64_t t = (std::uint64_t(a.Digits[i + 1]) << s) | carry;
            u[i] = std::uint32_t(t) & kDigitMask;
            carry = std::uint32_t(t >> 31);
        }
        u[na] = carry;
    }
    const std::uint32_t m = na - nb;
    q.assign(std::size_t(m) + 2, 0);
    const std::uint64_t vTop = v[nb - 1], vNext = v[nb - 2];
    // jj is lowered before use, so j runs from m down to 0 without the unsigned counter wrapping.
    for (std::uint32_t jj = m + 1; jj-- > 0;) {
        const std::uint32_t j = jj;
        std::uint64_t num = (std::uint64_t(u[j + nb]) << 31) | u[j + nb - 1];
        // Guesses the quotient digit from the top two digits of what is left. The loop below
        // corrects it with the next divisor digit, raising rhat so that num = qhat * vTop + rhat
        // still holds. Once rhat reaches 2^31 the comparison could no longer succeed, so the loop
        // ends.
        std::uint64_t qhat = num / vTop;
        std::uint64_t rhat = num % vTop;
        while (qhat >= kBase || qhat * vNext > ((rhat << 31) | u[j + nb - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat >= kBase) break;
        }
        // Subtracts qhat times the divisor from u in place: carry belongs to the product, borrow
        // to the difference. Masking a negative t adds the borrowed 2^31.
        std::uint64_t carry = 0;
        std::int64_t borrow = 0;
        for (std::uint32_t i = 0; i < nb; ++i) {
            std::uint64_t p = qhat * v[i] + carry;
            carry = p >> 31;
            std::int64_t t = std::int64_t(u[i + j]) - std::int64_t(p & kDigitMask) - borrow;
            borrow = t < 0 ? 1 : 0;
            u[i + j] = std::uint32_t(t & kDigitMask);
        }
        std::int64_t t = std::int64_t(u[j + nb]) - std::int64_t(carry) - borrow;
        u[j + nb] = std::uint32_t(t & kDigitMask);
        // The estimate was still one too large. The divisor is added back once, and the carry out
        // of the top digit cancels the borrow.
        if (t < 0) {
            --qhat;
            std::uint32_t c = 0;
            for (std::uint32_t i = 0; i < nb; ++i) {
                std::uint32_t sum = u[i + j] + v[i] + c;
                u[i + j] = sum & kDigitMask;
                c = sum >> 31;
            }
            u[j + nb] = (u[j + nb] + c) & kDigitMask;
        }
        q[j + 1] = std::uint32_t(qhat);
    }
    Trim(q, m + 1);
    // Undo the normalisation of the remainder.
    r.assign(std::size_t(nb) + 1, 0);
    // Each digit is moved down by s bits and filled from above with the low s bits of the next
    // one.
    for (std::uint32_t i = 0; i < nb; ++i) {
        std::uint32_t lo = u[i] >> s;
        std::uint32_t hi = s == 0 ? 0 : (u[i + 1] << (31 - s)) & kDigitMask;
        r[i + 1] = lo | hi;
    }
    Trim(r, nb);
}

// Keeps a = q * b + r with 0 <= r < |b|. For -7 and 2 the magnitudes give 3 and 1; as the
// remainder is not zero they become 4 and 2 - 1 = 1, and -4 * 2 + 1 = -7. Either output may be
// null when only the other is wanted.
void DivModImpl(const TFGInt& a, const TFGInt& b, TFGInt* q, TFGInt* r) {
    Require(a);
    Require(b);
    Digits qd, rd;
    MagDivMod(a, b, qd, rd);
    TFGInt::TSign qSign;
    if (a.Sign != TFGInt::negative) {
        qSign = b.Sign;
    } else {
        bool remZero = rd.size() == 2 && rd[1] == 0;
        if (!remZero) {
            // Q = Q + 1 and R = |B| - R keep the remainder non-negative.
            TFGInt one = BigNumFromInt(1);
            TFGInt qq{TFGInt::positive, std::move(qd)};
            qd = MagAdd(qq, one);
            TFGInt rr{TFGInt::positive, std::move(rd)};
            rd = MagSub(b, rr);
        }
        qSign = b.Sign == TFGInt::positive ? TFGInt::negative : TFGInt::positive;
    }
    if (q) Assign(*q, qSign, std::move(qd));
    if (r) Assign(*r, TFGInt::positive, std::move(rd));
}

}  // namespace

// ---- Records and signs ------------------------------------------------------

void FreeBigNum(TFGInt& a) {
    // Leaves an empty vector, which Require rejects: the record can receive a new value, but
    // throws when used as an operand.
    a.Digits.clear();
    a.Digits.shrink_to_fit();
}

void CopyBigNum(const TFGInt& a, TFGInt& r) {
    // A vector must not be assigned from its own range, so a self-copy returns at once, even
    // before the operand is tested.
    if (&a == &r) return;
    Require(a);
    r.Sign = a.Sign;
    r.Digits.assign(a.Digits.begin(), a.Digits.end());
}

// Compares magnitudes; signs play no part, so -5 against 3 gives Lt, the answer for a larger a. As
// top digits are not zero, a longer number is the larger one, and digits are compared only at
// equal length.
TCompare CompareBigNum(const TFGInt& a, const TFGInt& b) {
    Require(a);
    Require(b);
    const std::uint32_t na = Count(a), nb = Count(b);
    if (na != nb) return na > nb ? Lt : St;
    for (std::uint32_t i = na; i >= 1; --i) {
        if (a.Digits[i] != b.Digits[i]) return a.Digits[i] > b.Digits[i] ? Lt : St;
    }
    return Eq;
}

void NegateBigNum(TFGInt& a) {
    a.Sign = a.Sign == TFGInt::negative ? TFGInt::positive : TFGInt::negative;
}

void AbsBigNum(TFGInt& a) {
    a.Sign = TFGInt::positive;
}

bool BigNumIsZero(const TFGInt& a) {
    Require(a);
    return a.Digits[0] == 1 && a.Digits[1] == 0;
}

bool BigNumIsOdd(const TFGInt& a) {
    Require(a);
    return (a.Digits[1] & 1u) != 0;
}

TFGInt BigNumFromInt(std::uint32_t value) {
    TFGInt r;
    r.Sign = TFGInt::positive;
    if (value <= kDigitMask)
        r.Digits = {1, value};
    else
        r.Digits = {2, value & kDigitMask, value >> 31};
    return r;
}

std::uint32_t BigNumBitLength(const TFGInt& a) {
    Require(a);
    const std::uint32_t n = Count(a);
    std::uint32_t top = a.Digits[n];
    // Digits below the top count in full: {2, 5, 1} gives 31 + 1 = 32. Zero gives 0.
    std::uint32_t bits = 31 * (n - 1);
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return bits;
}

// ---- Addition and subtraction -------------------------------------------------

void AddBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    AddSigned(a, b, b.Sign, r);
}

void SubBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    AddSigned(a, b, b.Sign == TFGInt::negative ? TFGInt::positive : TFGInt::negative, r);
}

void AddMagnitudeInPlace(TFGInt& a, const TFGInt& b) {
    Require(a);
    Require(b);
    // The sign of a stays and that of b is ignored. MagAdd returns a new vector, so b may be a
    // itself.
    a.Digits = MagAdd(a, b);
}

void SubMagnitudeInPlace(TFGInt& a, const TFGInt& b) {
    Require(a);
    Require(b);
    // With a smaller a the last borrow in MagSub would be dropped and the number wrong, so this is
    // refused before a changes.
    if (CompareBigNum(a, b) == St) throw EBigNumError("magnitude subtraction would go below zero");
    a.Digits = MagSub(a, b);
}

// ---- Multiplication ---------------------------------------------------------

void MulBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    Require(a);
    Require(b);
    TFGInt::TSign sign = a.Sign == b.Sign ? TFGInt::positive : TFGInt::negative;
    Assign(r, sign, MagMul(a, b));
}

void SquareBigNum(const TFGInt& a, TFGInt& r) {
    Require(a);
    Assign(r, TFGInt::positive, MagSquare(a));
}

void MulBigNumByInt(const TFGInt& a, TFGInt& r, std::uint32_t by) {
    Require(a);
    const std::uint32_t n = Count(a);
    Digits d(std::size_t(n) + 1);
    std::uint64_t c = 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::uint64_t t = std::uint64_t(a.Digits[i]) * by + c;
        d[i] = std::uint32_t(t) & kDigitMask;
        c = t >> 31;
    }
    // With a factor of full 32 bits the carry can itself exceed 31 bits, hence a loop: it adds up
    // to two digits.
    while (c != 0) {
        d.push_back(std::uint32_t(c) & kDigitMask);
        c >>= 31;
    }
    Trim(d, std::uint32_t(d.size() - 1));
    Assign(r, a.Sign, std::move(d));
}

void MulBigNumByIntInPlace(TFGInt& a, std::uint32_t by) {
    MulBigNumByInt(a, a, by);
}

// ---- Division by a small integer -------------------------------------------

void DivBigNumByInt(const TFGInt& a, TFGInt& q, std::uint32_t by, std::uint32_t& rem) {
    Require(a);
    TFGInt::TSign sign = a.Sign;
    // The quotient is cut towards zero and rem is that of the magnitude: -7 by 2 gives -3 and 1,
    // where DivModBigNum gives -4 and 1.
    Assign(q, sign, MagDivSmall(a, by, rem));
}

void DivBigNumByIntInPlace(TFGInt& a, std::uint32_t by, std::uint32_t& rem) {
    DivBigNumByInt(a, a, by, rem);
}

void ModBigNumByInt(const TFGInt& a, std::uint32_t by, std::uint32_t& rem) {
    Require(a);
    if (by == 0) throw EBigNumError("big number division by zero");
    std::uint64_t r = 0;
    for (std::uint32_t i = Count(a); i >= 1; --i) r = ((r << 31) | a.Digits[i]) % by;
    rem = std::uint32_t(r);
}

// ---- Shifts -----------------------------------------------------------------

void ShiftLeftBigNum(TFGInt& a) {
    Require(a);
    const std::uint32_t n = Count(a);
    std::uint32_t carry = 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::uint32_t old = a.Digits[i];
        // Bit 30 is the top bit of a digit, so it is cut off before the doubling and carried into
        // the next digit, or into a new one at the end.
        a.Digits[i] = ((old & 0x3FFFFFFFu) << 1) | carry;
        carry = (old >> 30) & 1u;
    }
    if (carry) {
        a.Digits.push_back(carry);
        a.Digits[0] = n + 1;
    }
}

void ShiftRightBigNum(TFGInt& a) {
    Require(a);
    const std::uint32_t n = Count(a);
    for (std::uint32_t i = 1; i <= n; ++i) {
        // Digits are changed from low to high, so the one above still has its old value when its
        // lowest bit moves down to bit 30.
        std::uint32_t above = i < n ? a.Digits[i + 1] : 0;
        a.Digits[i] = (a.Digits[i] >> 1) | ((above & 1u) << 30);
    }
    Trim(a.Digits, n);
}

void ShiftLeftDigitBigNum(TFGInt& a) {
    Require(a);
    // Zero has to stay {1, 0}: a digit inserted below it would leave a zero top digit, which
    // Require rejects.
    if (BigNumIsZero(a)) return;
    a.Digits.insert(a.Digits.begin() + 1, 0);
    a.Digits[0] += 1;
}

void ShiftRightDigitBigNum(TFGInt& a) {
    Require(a);
    if (Count(a) == 1) {
        a.Digits[1] = 0;
        return;
    }
    a.Digits.erase(a.Digits.begin() + 1);
    a.Digits[0] -= 1;
}

// ---- Division of big numbers -----------------------------------------------

void DivModBigNum(const TFGInt& a, const TFGInt& b, TFGInt& q, TFGInt& r) {
    if (&q == &r) throw EBigNumError("quotient and remainder must be different records");
    // The results are built in local records, so q or r may be the same record as a or b, and a
    // throw leaves both as they were.
    TFGInt qq, rr;
    DivModImpl(a, b, &qq, &rr);
    q = std::move(qq);
    r = std::move(rr);
}

void DivBigNum(const TFGInt& a, const TFGInt& b, TFGInt& q) {
    TFGInt qq;
    DivModImpl(a, b, &qq, nullptr);
    q = std::move(qq);
}

void ModBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    TFGInt rr;
    DivModImpl(a, b, nullptr, &rr);
    r = std::move(rr);
}

// ---- Powers -----------------------------------------------------------------

void PowerBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r) {
    Require(a);
    Require(b);
    const std::uint32_t bits = BigNumBitLength(b);
    TFGInt result;
    // Squares and multiplies from the lowest exponent bit up: bit 0 is settled here, and the loop
    // squares t for each further bit. For 3^5, binary 101, result starts at 3, t becomes 9 and
    // then 81, and 3 * 81 = 243. A zero exponent gives 1.
    if (b.Digits[1] & 1u)
        CopyBigNum(a, result);
    else
        result = BigNumFromInt(1);
    TFGInt t;
    CopyBigNum(a, t);
    for (std::uint32_t k = 1; k < bits; ++k) {
        SquareBigNum(t, t);
        if ((b.Digits[1 + k / 31] >> (k % 31)) & 1u) MulBigNum(result, t, result);
    }
    r = std::move(result);
}

void FactorialBigNum(const TFGInt& a, TFGInt& r) {
    Require(a);
    if (a.Sign == TFGInt::negative && !BigNumIsZero(a))
        throw EBigNumError("factorial of a negative number");
    TFGInt result = BigNumFromInt(1);
    TFGInt t;
    CopyBigNum(a, t);
    t.Sign = TFGInt::positive;
    const TFGInt one = BigNumFromInt(1);
    // Multiplies downwards, a * (a - 1) * ... * 2; for 0 and 1 the loop is skipped and the result
    // is 1.
    while (!BigNumIsZero(t) && CompareBigNum(t, one) != Eq) {
        MulBigNum(t, result, result);
        SubBigNum(t, one, t);
    }
    r = std::move(result);
}

// ---- Number texts -----------------------------------------------------------

void BigNumToBinStr(const TFGInt& a, std::string& s) {
    Require(a);
    const std::uint32_t bits = BigNumBitLength(a);
    if (bits == 0) {
        s.assign(1, '0');
        return;
    }
    std::string out(bits, '0');
    for (std::uint32_t k = 0; k < bits; ++k) {
        // Bit k of the number is bit k % 31 of digit 1 + k / 31, while the text has the highest
        // bit first. The sign is not written.
        if ((a.Digits[1 + k / 31] >> (k % 31)) & 1u) out[bits - 1 - k] = '1';
    }
    s = std::move(out);
}

void BinStrToBigNum(std::string_view s, TFGInt& r) {
    std::size_t start = 0;
    while (s.size() - start > 1 && s[start] == '0') ++start;
    s.remove_prefix(start);
    const std::size_t len = s.size();
    std::size_t n = len / 31 + (len % 31 != 0 ? 1 : 0);
    if (n == 0) n = 1;
    Digits d(n + 1, 0);
    for (std::size_t k = 0; k < len; ++k) {
        if (s[len - 1 - k] == '1') d[1 + k / 31] |= 1u << (k % 31);
    }
    Trim(d, std::uint32_t(n));
    Assign(r, TFGInt::positive, std::move(d));
}

void BigNumToBytes(const TFGInt& a, std::string& s) {
    Require(a);
    const std::uint32_t bits = BigNumBitLength(a);
    const std::size_t nbytes = bits == 0 ? 1 : (bits + 7) / 8;
    std::string out(nbytes, '\0');
    std::uint64_t acc = 0;
    int accBits = 0;
    std::size_t pos = nbytes;
    // Bits are collected from the lowest digit while bytes are written from the end backwards; acc
    // holds at most 7 + 31 = 38 bits. 2^31 gives 80 00 00 00: three zero bytes from the first
    // digit, then its 7 remaining bits joined by the second digit's 1 at bit 7.
    for (std::uint32_t i = 1; i <= Count(a) && pos > 0; ++i) {
        acc |= std::uint64_t(a.Digits[i]) << accBits;
        accBits += 31;
        while (accBits >= 8 && pos > 0) {
            out[--pos] = char(acc & 0xFF);
            acc >>= 8;
            accBits -= 8;
        }
    }
    if (pos > 0 && accBits > 0) out[--pos] = char(acc & 0xFF);
    s = std::move(out);
}

void BytesToBigNum(std::string_view s, TFGInt& r) {
    Digits d;
    d.reserve(s.size() * 8 / 31 + 2);
    d.push_back(0);
    std::uint64_t acc = 0;
    int accBits = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
        acc |= std::uint64_t(static_cast<unsigned char>(s[i])) << accBits;
        accBits += 8;
        if (accBits >= 31) {
            d.push_back(std::uint32_t(acc) & kDigitMask);
            acc >>= 31;
            accBits -= 31;
        }
    }
    // Stores a partly filled top digit. None is left when the bits come out even, as with 31 bytes
    // = 248 bits = 8 digits. An empty string has only the count slot so far and gets one zero
    // digit.
    if (accBits > 0 || d.size() == 1) d.push_back(std::uint32_t(acc));
    Trim(d, std::uint32_t(d.size() - 1));
    Assign(r, TFGInt::positive, std::move(d));
}

// Leading characters that are neither a digit nor '-' are skipped while more than one character is
// left, so "x12" reads as 12; a stray character later, as in "12x", throws and leaves r unchanged.
void DecStrToBigNum(std::string_view s, TFGInt& r) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (s.size() > 1 && s[0] != '-' && !isDigit(s[0])) s.remove_prefix(1);
    TFGInt::TSign sign = TFGInt::positive;
    if (!s.empty() && s[0] == '-') {
        sign = TFGInt::negative;
        s.remove_prefix(1);
    }
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    for (char c : s) {
        if (!isDigit(c))
            throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    }
    TFGInt result = BigNumFromInt(0);
    // Nine decimal digits at a time: 10^9 stays below 2^31.
    std::size_t first = s.size() % 9;
    // Only the first group may be short, so that each later one has nine digits: "12345678901" is
    // read as 12, then 12 * 10^9 + 345678901.
    if (first == 0) first = 9;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t len = pos == 0 ? std::min(first, s.size()) : 9;
        std::uint32_t group = 0, scale = 1;
        for (std::size_t i = 0; i < len; ++i) {
            group = group * 10 + std::uint32_t(s[pos + i] - '0');
            scale *= 10;
        }
        MulBigNumByIntInPlace(result, scale);
        TFGInt g = BigNumFromInt(group);
        AddMagnitudeInPlace(result, g);
        pos += len;
    }
    result.Sign = sign;
    r = std::move(result);
}

void BigNumToDecStr(const TFGInt& a, std::string& s) {
    Require(a);
    TFGInt t;
    CopyBigNum(a, t);
    std::vector<std::uint32_t> groups;
    while (!BigNumIsZero(t)) {
        std::uint32_t rem = 0;
        DivBigNumByIntInPlace(t, 1000000000u, rem);
        groups.push_back(rem);
    }
    std::string out;
    if (groups.empty()) {
        out = "0";
    } else {
        out = std::to_string(groups.back());
        for (std::size_t i = groups.size() - 1; i-- > 0;) {
            std::string g = std::to_string(groups[i]);
            // Groups after the first need their leading zeros: 12000000345 splits into 12 and 345,
            // and the second is written as 000000345.
            out.append(9 - g.size(), '0');
            out += g;
        }
    }
    if (a.Sign == TFGInt::negative) out.insert(out.begin(), '-');
    s = std::move(out);
}

}  // namespace corvane

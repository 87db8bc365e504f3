#include "crypto/bignum/RSA.h"

namespace corvane {

namespace {

// A well-formed record with digits (the arithmetic's own operand check).
bool Usable(const TFGInt& a) {
    if (!BigNumHasDigits(a)) return false;
    try {
        (void)BigNumIsZero(a);
        return true;
    } catch (const EBigNumError&) {
        return false;
    }
}

// A non-zero exponent no longer than the modulus N: a longer one never
// belongs to a real key, and it would make one operation take as long as
// its length asks.
bool UsableExponent(const TFGInt& e, const TFGInt& n) {
    return Usable(e) && !BigNumIsZero(e) && BigNumBitLength(e) <= BigNumBitLength(n);
}

// A prime factor for the Chinese-remainder path: odd, above 1, and no
// longer than the largest modulus.
bool UsableFactor(const TFGInt& p) {
    return Usable(p) && BigNumIsOdd(p) && BigNumBitLength(p) >= 2 &&
           BigNumBitLength(p) <= kMaxRSAModulusBits;
}

// Q^-1 mod P, kept per thread for the last pair of factors (a server signs
// with one key again and again). Empty when there is none.
const TFGInt& CachedInverse(const TFGInt& q, const TFGInt& p) {
    struct Entry {
        TFGInt q, p, inverse;
        bool set = false;
    };
    thread_local Entry entry;
    if (!entry.set || CompareBigNum(entry.q, q) != Eq || CompareBigNum(entry.p, p) != Eq) {
        entry.set = false;
        TFGInt inverse;
        ModInverseBigNum(q, p, inverse);
        CopyBigNum(q, entry.q);
        CopyBigNum(p, entry.p);
        entry.inverse = std::move(inverse);
        entry.set = true;
    }
    return entry.inverse;
}

}  // namespace

bool IsUsableRSAModulus(const TFGInt& n) {
    if (!Usable(n) || !BigNumIsOdd(n)) return false;
    const std::uint32_t bits = BigNumBitLength(n);
    return bits >= 2 && bits <= kMaxRSAModulusBits;  // odd and two bits or more: at least 3
}

void RSAPrivateKeyOperation(std::string_view m, const TFGInt& d, const TFGInt& n, const TFGInt& dp,
                            const TFGInt& dq, const TFGInt& p, const TFGInt& q, std::string& s) {
    s.clear();
    if (!IsUsableRSAModulus(n)) return;
    try {
        TFGInt mm, result;
        BytesToBigNum(m, mm);
        const bool crtUsable =
            UsableFactor(p) && UsableFactor(q) && UsableExponent(dp, n) && UsableExponent(dq, n);
        bool primesOfN = false;
        if (crtUsable) {
            TFGInt pq;
            MulBigNum(p, q, pq);
            primesOfN = CompareBigNum(pq, n) == Eq;
        }
        if (primesOfN) {
            // Garner: S = Sq + Q * (QInv (Sp - Sq) mod P), the one value
            // below N = P Q that the two halves give; the same S as M^D mod N.
            const TFGInt& qInv = CachedInverse(q, p);
            if (!BigNumHasDigits(qInv)) return;  // P and Q not coprime
            TFGInt sp, sq, diff, h, hq;
            MontgomeryModPow(mm, dp, p, sp);
            MontgomeryModPow(mm, dq, q, sq);
            SubBigNum(sp, sq, diff);
            MulModBigNum(diff, qInv, p, h);
            MulBigNum(h, q, hq);
            AddBigNum(hq, sq, result);
        } else if (BigNumHasDigits(d)) {
            if (!UsableExponent(d, n)) return;
            MontgomeryModPow(mm, d, n, result);
        } else {
            if (!crtUsable) return;
            // Factors that do not multiply to N: the sum of the two halves
            // with their coefficients, mod N.
            TFGInt pInv, qInv, cq, cp, sp, sq, t;
            ModInverseBigNum(p, q, pInv);
            ModInverseBigNum(q, p, qInv);
            if (!BigNumHasDigits(pInv) || !BigNumHasDigits(qInv)) return;  // P and Q not coprime
            MulBigNum(p, pInv, cq);
            MulBigNum(q, qInv, cp);
            MontgomeryModPow(mm, dp, p, t);
            MulBigNum(t, cp, sp);
            MontgomeryModPow(mm, dq, q, t);
            MulBigNum(t, cq, sq);
            AddModBigNum(sp, sq, n, result);
        }
        BigNumToBytes(result, s);
    } catch (const EBigNumError&) {
        s.clear();
    }
}

void RSAPublicKeyOperation(std::string_view m, const TFGInt& e, const TFGInt& n, std::string& s) {
    s.clear();
    if (!IsUsableRSAModulus(n) || !UsableExponent(e, n)) return;
    try {
        TFGInt mm, result;
        BytesToBigNum(m, mm);
        MontgomeryModPow(mm, e, n, result);
        BigNumToBytes(result, s);
    } catch (const EBigNumError&) {
        s.clear();
    }
}

void RSAVerifyRaw(std::string_view m, std::string_view s, const TFGInt& e, const TFGInt& n,
                  bool& valid) {
    valid = false;
    if (!IsUsableRSAModulus(n) || !UsableExponent(e, n)) return;
    try {
        TFGInt sig, msg, reduced, power;
        BytesToBigNum(s, sig);
        BytesToBigNum(m, msg);
        ModBigNum(msg, n, reduced);
        MontgomeryModPow(sig, e, n, power);
        valid = CompareBigNum(power, reduced) == Eq;
    } catch (const EBigNumError&) {
        valid = false;
    }
}

}  // namespace corvane

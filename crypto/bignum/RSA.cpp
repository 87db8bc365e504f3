#include "crypto/bignum/RSA.h"

namespace corvane {

namespace {

bool Usable(const TFGInt& a) {
    return BigNumHasDigits(a) && a.Digits[0] != 0 && a.Digits.size() == std::size_t(a.Digits[0]) + 1;
}

// A non-empty, non-zero exponent.
bool UsableExponent(const TFGInt& e) { return Usable(e) && !BigNumIsZero(e); }

// A prime factor for the Chinese-remainder path: odd, above 1, and no
// longer than the largest modulus.
bool UsableFactor(const TFGInt& p) {
    return Usable(p) && BigNumIsOdd(p) && BigNumBitLength(p) >= 2 &&
           BigNumBitLength(p) <= kMaxRSAModulusBits;
}

}  // namespace

bool IsUsableRSAModulus(const TFGInt& n) {
    if (!Usable(n) || !BigNumIsOdd(n)) return false;
    const std::uint32_t bits = BigNumBitLength(n);
    return bits >= 2 && bits <= kMaxRSAModulusBits;  // odd and two bits or more: at least 3
}

void RSAPrivateKeyOperation(std::string_view m, const TFGInt& d, const TFGInt& n,
                            const TFGInt& dp, const TFGInt& dq, const TFGInt& p,
                            const TFGInt& q, std::string& s) {
    s.clear();
    if (!IsUsableRSAModulus(n)) return;
    try {
        TFGInt mm, result;
        BytesToBigNum(m, mm);
        if (BigNumHasDigits(d)) {
            if (!UsableExponent(d)) return;
            MontgomeryModPow(mm, d, n, result);
        } else {
            if (!UsableFactor(p) || !UsableFactor(q) || !UsableExponent(dp) || !UsableExponent(dq))
                return;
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
    if (!IsUsableRSAModulus(n) || !UsableExponent(e)) return;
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
    if (!IsUsableRSAModulus(n) || !UsableExponent(e)) return;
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

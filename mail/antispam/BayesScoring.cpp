/*
 * Turns the words of a message into one spam probability. BayesClues looks the words up and forms
 * a clue for each, and ScoreWordList sorts them by distance from 0.5 and combines the strongest as
 * sums of logarithms. In chi-squared mode those sums go through ChiSquareCDF to the incomplete
 * gamma functions, which rest on LogGamma. IncompleteGammaP and IncompleteGammaQ pass arguments to
 * each other so that each works only where its expansion converges well.
 */
#include "mail/antispam/BayesScoring.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "mail/antispam/BayesTokenizer.h"
#include "mail/antispam/SpamSettings.h"

namespace corvane {

namespace {

constexpr long double kNeutral = 0.5L;
constexpr long double kStrength = 0.45L;
// The product of the two constants above, 0.45 · 0.5; it must change with either of them.
constexpr long double kStrengthTimesNeutral = 0.225L;
constexpr double kRenormalise = 1e-99;

// The convergence bound of the incomplete gamma routines, and the smallest
// logarithm of a factor that still counts.
constexpr double kMachEp = 1.192093e-07;
constexpr double kMinLog = -87.33655;
constexpr double kBig = 9.223372036854775808e18;  // 2^63
// A power of two, so scaling by it changes exponents but no digits.
constexpr double kBigInv = 1.0 / kBig;
// Both series and the continued fraction converge well before this; the
// bound only keeps a non-finite argument from looping.
constexpr int kMaxIterations = 100000;

constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kLogPi = 1.1447298858494002;
constexpr double kMaxLogGammaArg = 1.0383e36;

// The Stirling correction Σ B(2k) / (2k (2k-1) x^(2k-1)) as a polynomial in
// 1/x², highest power first.
constexpr double kStirling[7] = {
    1.0 / 156.0,  -691.0 / 360360.0, 1.0 / 1188.0, -1.0 / 1680.0,
    1.0 / 1260.0, -1.0 / 360.0,      1.0 / 12.0,
};

// ln Γ(x + 2) = x·B(x)/C(x) on 0 <= x < 1.
constexpr double kLogGammaB[6] = {
    -1.37825152569120859100E3, -3.88016315134637840924E4, -3.31612992738871184744E5,
    -1.16237097492762307383E6, -1.72173700820839662146E6, -8.53555664245765465627E5,
};
// The leading coefficient 1 is implied, so this table belongs to PolyEval1, while kLogGammaB
// belongs to PolyEval.
constexpr double kLogGammaC[6] = {
    -3.51815701436523470549E2, -1.70642106651881159223E4, -2.20528590553854454839E5,
    -1.13933444367982507207E6, -2.53252307177582951285E6, -2.01889141433532773231E6,
};

// 1/Γ(x) = x·S(x) about 0; S's coefficients, highest power first.
constexpr double kReciprocalGamma[9] = {
    -0.0011651675918591, 0.0072189432466630, -0.0096219715278770,
    -0.0421977345555443, 0.1665386113822915, -0.0420026350340952,
    -0.6558780715202538, 0.5772156649015329, 1.0,
};

// Needs ns and ng above zero. With s = 3, g = 1, ns = 10 and ng = 20, b is 0.3, h is 0.05 and p
// about 0.857, so the clue is (0.225 + 4 · 0.857) / 4.45, about 0.82. The strength term keeps the
// result strictly between 0 and 1, even for a word seen on one side only.
double ClueOf(std::uint32_t s, std::uint32_t g, std::uint32_t ns, std::uint32_t ng) {
    const long double b = static_cast<long double>(s) / ns;
    const long double h = static_cast<long double>(g) / ng;
    const long double p = b + h > 0 ? b / (b + h) : kNeutral;
    const long double m = static_cast<long double>(s) + g;
    return static_cast<double>((kStrengthTimesNeutral + m * p) / (kStrength + m));
}

}  // namespace

bool CompareWordDeviation(double a, double b) noexcept {
    return std::fabs(a - 0.5) > std::fabs(b - 0.5);
}

std::vector<double> BayesClues(const TWordList& wordList, TDBWordList& db, bool ignoreMissing) {
    // UseCustomStore without a store behaves as if it were off.
    TDBWordList* custom = db.UseCustomStore ? db.CustomStore.get() : nullptr;
    std::uint32_t ns = db.SpamMessages, ng = db.GenuineMessages;
    if (custom) {
        ns += custom->SpamMessages;
        ng += custom->GenuineMessages;
    }
    // A store without learned messages would otherwise make ClueOf divide by zero.
    if (ns == 0) ns = 1;
    if (ng == 0) ng = 1;
    std::vector<double> clues;
    clues.reserve(wordList.Words.size());
    for (const std::string& word : wordList.Words) {
        std::uint32_t s = 0, g = 0;
        bool found = db.LookupWord(word, s, g);
        if (custom) {
            std::uint32_t cs = 0, cg = 0;
            if (custom->LookupWord(word, cs, cg)) {
                s += cs;
                g += cg;
                found = true;
            }
        }
        // Being found is what counts, not the numbers: a stored word with both counts 0 still
        // gives a clue, 0.225 / 0.45 = 0.5, even with ignoreMissing.
        if (!found) {
            if (!ignoreMissing) clues.push_back(static_cast<double>(kNeutral));
            continue;
        }
        clues.push_back(ClueOf(s, g, ns, ng));
    }
    return clues;
}

void ScoreWordList(const TWordList* wordList, TDBWordList* db, double& probability,
                   TScoringMode mode, bool ignoreMissing) {
    probability = 0;
    if (!wordList || !db) return;
    std::vector<double> clues = BayesClues(*wordList, *db, ignoreMissing);
    // The stable sort keeps equally distant clues in word order, so which of them fall within the
    // limit is reproducible.
    std::stable_sort(clues.begin(), clues.end(), CompareWordDeviation);
    const std::size_t n = std::min(clues.size(), MaxBayesClues);

    double p = 1, q = 1, lp = 0, lq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double f = clues[i];
        p *= f;
        q *= 1 - f;
        // A long product would underflow to 0, so it is moved into the logarithm in time. Fifty
        // clues of 0.01 give 1e-100, which is folded into lp, and p starts again at 1.
        if (p <= kRenormalise) {
            if (p != 0) lp += std::log(p);
            p = 1;
        }
        if (q <= kRenormalise) {
            if (q != 0) lq += std::log(q);
            q = 1;
        }
    }
    if (n > 0) {
        lp += std::log(p);
        lq += std::log(q);
    }
    const double dn = static_cast<double>(n);
    // An unknown mode matches no case and leaves the 0 set at the top.
    switch (mode) {
        case SM_ROBINSON:
            if (n == 0) {
                probability = 0.5;
            } else {
                // Dividing the log sums by n gives geometric means. Clues 0.9 and 0.8 give a =
                // 0.849 and b = 0.141, so the probability is about 0.857.
                const double a = std::exp(lp / dn), b = std::exp(lq / dn);
                probability = a / (a + b);
            }
            break;
        case SM_CHISQUARED:
            if (n == 0) {
                probability = 0.5;
            } else {
                // Clues near 1 make lq strongly negative and s large. A single clue of 0.9 gives s
                // = 0.9 and h = 0.1, so the result is 0.9 again.
                const double s = ChiSquareCDF(-2.0 * lq, 2.0 * dn);
                const double h = ChiSquareCDF(-2.0 * lp, 2.0 * dn);
                probability = (s - h + 1.0) / 2.0;
            }
            break;
    }
}

void ScoreWordList(const TWordList* wordList, TDBWordList* db, double& probability,
                   TScoringMode mode) {
    ScoreWordList(wordList, db, probability, mode, SpamSettings()->SpamBayesianIgnoreMissing);
}

void ScoreMessageFile(std::string_view fileName, TDBWordList* db, double& probability,
                      TScoringMode mode) {
    std::unique_ptr<TWordList> list;
    TokenizeMessageFile(fileName, list);
    ScoreWordList(list.get(), db, probability, mode);
}

double ChiSquareCDF(double x, double degreesOfFreedom) {
    return IncompleteGammaP(degreesOfFreedom / 2.0, x / 2.0);
}

double IncompleteGammaP(double a, double x) {
    if (x <= 0 || a <= 0) return 0;
    // Q's hand-over test is the exact opposite of this one, so the two functions cannot call each
    // other back and forth.
    if (x > 1 && x > a) return 1.0 - IncompleteGammaQ(a, x);
    // The logarithm of x^a · e^-x / Γ(a), because the factors themselves would overflow for large
    // a.
    const double ax = a * std::log(x) - x - LogGamma(a);
    if (ax < kMinLog || std::isnan(ax)) return 0;
    // Sums 1 + x/(a+1) + x²/((a+1)(a+2)) + ... until a term no longer matters against the sum.
    double r = a, c = 1, sum = 1;
    for (int i = 0; i < kMaxIterations; ++i) {
        r += 1;
        c *= x / r;
        sum += c;
        if (c / sum <= kMachEp) break;
    }
    return sum * std::exp(ax) / a;
}

double IncompleteGammaQ(double a, double x) {
    if (x <= 0 || a <= 0) return 1;
    if (x < 1 || x < a) return 1.0 - IncompleteGammaP(a, x);
    const double ax = a * std::log(x) - x - LogGamma(a);
    if (ax < kMinLog || std::isnan(ax)) return 0;
    // Evaluates a continued fraction by recurrence, keeping the last two numerators and
    // denominators; ans is the latest quotient.
    double y = 1 - a, z = x + y + 1, c = 0;
    double pkm2 = 1, qkm2 = x, pkm1 = x + 1, qkm1 = z * x;
    double ans = pkm1 / qkm1;
    for (int i = 0; i < kMaxIterations; ++i) {
        c += 1;
        y += 1;
        z += 2;
        const double yc = y * c;
        const double pk = pkm1 * z - pkm2 * yc;
        const double qk = qkm1 * z - qkm2 * yc;
        double t = 1;
        if (qk != 0) {
            const double r = pk / qk;
            t = std::fabs((ans - r) / r);
            ans = r;
        }
        pkm2 = pkm1;
        pkm1 = pk;
        qkm2 = qkm1;
        qkm1 = qk;
        // All four values shrink by the same factor, which leaves their quotients unchanged and
        // prevents overflow.
        if (std::fabs(pk) > kBig) {
            pkm2 *= kBigInv;
            pkm1 *= kBigInv;
            qkm2 *= kBigInv;
            qkm1 *= kBigInv;
        }
        if (t <= kMachEp) break;
    }
    return ans * std::exp(ax);
}

double PolyEval(double x, const double* coef, int n) {
    double r = coef[0];
    for (int i = 1; i <= n; ++i) r = r * x + coef[i];
    return r;
}

double PolyEval1(double x, const double* coef, int n) {
    double r = x + coef[0];
    for (int i = 1; i < n; ++i) r = r * x + coef[i];
    return r;
}

double LogGammaStirling(double x) {
    double r = (x - 0.5) * std::log(x) - x + kLogSqrt2Pi;
    if (x <= 1e10) r += PolyEval(1.0 / (x * x), kStirling, 6) / x;
    return r;
}

double ReciprocalGammaSeries(double t, double x) {
    if (x == 0) return 0;
    return t / (x * PolyEval(x, kReciprocalGamma, 8));
}

double LogGamma(double x) {
    if (std::isnan(x) || std::isinf(x)) return 0;
    if (x == 0 || (x < 0 && x == std::floor(x))) return 0;
    if (x > kMaxLogGammaArg) return 0;
    if (std::fabs(x) > 34) {
        if (x > 0) return LogGammaStirling(x);
        const double q = -x;
        double p = std::floor(q);
        double z = q - p;
        // Takes the distance to the nearest integer, so the sine's argument stays within π/2: q =
        // 34.7 gives 0.3, not 0.7.
        if (z > 0.5) z = p + 1 - q;
        const double s = std::fabs(q * std::sin(M_PI * z));
        if (s == 0) return 0;
        return kLogPi - std::log(s) - LogGammaStirling(q);
    }
    if (x >= 13) return LogGammaStirling(x);
    // Moves x into 2 <= x < 3 by Γ(x + 1) = x·Γ(x) and collects the factors in z. For x = 4.5, z
    // becomes 3.5 · 2.5 = 8.75 and x ends at 2.5.
    double z = 1;
    while (x >= 3) {
        x -= 1;
        z *= x;
    }
    while (x < 2) {
        // Close to 0 the power series replaces a division by a tiny x.
        if (std::fabs(x) <= 0.03125) {
            const double g = std::fabs(ReciprocalGammaSeries(z, x));
            return g == 0 ? 0 : std::log(g);
        }
        z /= x;
        x += 1;
    }
    z = std::fabs(z);
    if (x == 2) return std::log(z);
    x -= 2;
    return std::log(z) + x * PolyEval(x, kLogGammaB, 5) / PolyEval1(x, kLogGammaC, 6);
}

}  // namespace corvane

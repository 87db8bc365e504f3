// Bayesian scoring: the spam probability of one message's word list from
// the word store, and the numeric routines behind it (log-gamma, the
// regularized incomplete gamma functions and the chi-square distribution).
//
// Each word the store knows gets Robinson's probability
// f = (s·x + m·p) / (s + m), with strength s = 0.45, neutral x = 0.5, p the
// word's spam ratio and m its number of occurrences. The 150 probabilities
// farthest from 0.5 are combined by geometric means (SM_ROBINSON) or by
// Fisher's chi-square method (SM_CHISQUARED): (S - H + 1) / 2 with
// S = C(-2 Σ ln(1 - f), 2n) and H = C(-2 Σ ln f, 2n), C the chi-square
// distribution function. Without any clue the result is 0.5.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/antispam/BayesWords.h"

namespace corvane {

enum TScoringMode : std::uint8_t { SM_ROBINSON, SM_CHISQUARED };

// The most clues combined for one message.
constexpr std::size_t MaxBayesClues = 150;

// The probability of the word list against DB: 0 when either is null or
// Mode is unknown, 0.5 without any clue. Words missing from the store give
// no clue with IgnoreMissing (SpamBayesianIgnoreMissing), else the clue 0.5.
// With DB's UseCustomStore the custom store's counts are added.
void ScoreWordList(const TWordList* wordList, TDBWordList* db, double& probability,
                   TScoringMode mode, bool ignoreMissing);
// ScoreWordList with SpamBayesianIgnoreMissing of the current settings.
void ScoreWordList(const TWordList* wordList, TDBWordList* db, double& probability,
                   TScoringMode mode);

// Tokenizes the message file FileName and scores its words against DB.
void ScoreMessageFile(std::string_view fileName, TDBWordList* db, double& probability,
                      TScoringMode mode);

// The clues of the word list (before sorting), as ScoreWordList forms them.
std::vector<double> BayesClues(const TWordList& wordList, TDBWordList& db, bool ignoreMissing);

// Whether clue A sorts before clue B: the one farther from 0.5 first.
bool CompareWordDeviation(double a, double b) noexcept;

// The probability that a chi-square variable with DegreesOfFreedom is at
// most X.
double ChiSquareCDF(double x, double degreesOfFreedom);
// The regularized lower incomplete gamma function P(a, x); 0 for x <= 0 or
// a <= 0.
double IncompleteGammaP(double a, double x);
// The regularized upper incomplete gamma function Q(a, x); 1 for x <= 0 or
// a <= 0.
double IncompleteGammaQ(double a, double x);
// ln |Γ(x)|; 0 at the poles (0 and the negative integers) and above
// 1.0383e36.
double LogGamma(double x);
// The Stirling series of ln Γ(x) for large x.
double LogGammaStirling(double x);
// T / (1/Γ(x)) with 1/Γ(x) taken from its power series about 0 (for small
// |x|); 0 when x is 0.
double ReciprocalGammaSeries(double t, double x);
// coef[0]·x^N + ... + coef[N] by Horner's rule.
double PolyEval(double x, const double* coef, int n);
// PolyEval with an implied leading coefficient 1 and N coefficients after it.
double PolyEval1(double x, const double* coef, int n);

}  // namespace corvane

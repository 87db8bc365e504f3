/*
 * Checks the scoring from single clues up to whole messages. Clues and simple numeric cases are
 * compared with hand-worked values, while the gamma routines and complete scores are compared with
 * python3 scripts that use scipy. The helpers Words, Learn and Score build lists and stores in
 * memory, so only the learning test tokenizes message files. A failing script fails its test
 * instead of skipping it.
 */
#include "mail/antispam/BayesScoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mail/antispam/SpamSettings.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::TempDir;

TWordList Words(const std::vector<std::string>& words) {
    TWordList list;
    list.Words = words;
    return list;
}

// Repeating the word in one list raises its count by the number of repeats. The tests rely on the
// 0 leaving the store's message counts as they are.
void Learn(TDBWordList& db, std::string_view word, std::uint32_t spam, std::uint32_t genuine) {
    TWordList list;
    list.Words.assign(spam, std::string(word));
    db.Learn(list, 0, true, false);
    list.Words.assign(genuine, std::string(word));
    db.Learn(list, 0, false, false);
}

double Score(const TWordList& list, TDBWordList& db, TScoringMode mode, bool ignoreMissing = true) {
    // No score is negative, so -1 would show that nothing was written.
    double p = -1;
    ScoreWordList(&list, &db, p, mode, ignoreMissing);
    return p;
}

TEST(BayesScoring, WithoutCluesTheResultIsNeutral) {
    TDBWordList db;
    Learn(db, "known", 3, 1);
    for (const TScoringMode mode : {SM_ROBINSON, SM_CHISQUARED}) {
        EXPECT_EQ(Score(Words({}), db, mode), 0.5);
        EXPECT_EQ(Score(Words({"missing", "absent"}), db, mode), 0.5);
    }
    // A null list, a null store or an unknown mode gives 0, which tells these cases apart from a
    // message without clues.
    double p = -1;
    ScoreWordList(nullptr, &db, p, SM_CHISQUARED, true);
    EXPECT_EQ(p, 0);
    const TWordList list = Words({"known"});
    ScoreWordList(&list, nullptr, p, SM_CHISQUARED, true);
    EXPECT_EQ(p, 0);
    ScoreWordList(&list, &db, p, static_cast<TScoringMode>(7), true);
    EXPECT_EQ(p, 0);
}

TEST(BayesScoring, RobinsonClues) {
    TDBWordList db;
    Learn(db, "spammy", 10, 0);
    Learn(db, "even", 1, 1);
    // No messages learned: both counts read as 1.
    const auto clues = BayesClues(Words({"spammy", "even", "missing"}), db, true);
    ASSERT_EQ(clues.size(), 2u);
    // Ten spam and no genuine occurrences give p = 1 and m = 10, hence (0.225 + 10) / (0.45 + 10).
    EXPECT_NEAR(clues[0], 10.225 / 10.45, 1e-15);
    // One occurrence on each side gives p = 0.5 and (0.225 + 1) / 2.45, exactly neutral.
    EXPECT_EQ(clues[1], 0.5);
    const auto withMissing = BayesClues(Words({"missing", "spammy"}), db, false);
    ASSERT_EQ(withMissing.size(), 2u);
    // The clues come in word order, so the missing word's neutral clue stays first although the
    // other lies farther from 0.5.
    EXPECT_EQ(withMissing[0], 0.5);
    // Missing words dilute the Robinson mean.
    EXPECT_LT(Score(Words({"spammy", "missing", "missing"}), db, SM_ROBINSON, false),
              Score(Words({"spammy"}), db, SM_ROBINSON, true));
}

TEST(BayesScoring, CustomStoreCountsAreAdded) {
    TDBWordList db;
    db.LoadFromFile("", false);
    db.UseCustomStore = true;
    Learn(db, "word", 4, 0);  // goes to the custom store
    // With nothing held in the main store, the clue below can only come from the custom counts.
    ASSERT_EQ(db.HeldWords(), 0);
    const auto clues = BayesClues(Words({"word"}), db, true);
    ASSERT_EQ(clues.size(), 1u);
    EXPECT_NEAR(clues[0], (0.225 + 4) / 4.45, 1e-15);
}

// Messages learned from files, then a new message scored from its file.
TEST(BayesScoring, LearnedMessagesDecideANewOne) {
    // Tokenizing and the four-argument ScoreWordList read the shared settings, so they are reset
    // before any message is handled.
    ResetSpamSettings();
    const TempDir dir;
    TDBWordList db;
    db.LoadFromFile(dir.File("spam.db"), false);
    auto message = [&](const std::string& name, const std::string& subject,
                       const std::string& body) {
        return testing::WriteTestFile(
            dir, name,
            "From: someone@example.com\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n");
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(LearnMessageFile(
            &db,
            message("s" + IntToStr(i), "cheap pills", "buy cheap pills viagra casino winner now"),
            true, false));
        EXPECT_TRUE(LearnMessageFile(&db,
                                     message("g" + IntToStr(i), "project meeting",
                                             "agenda for the project meeting tomorrow"),
                                     false, false));
    }
    EXPECT_FALSE(LearnMessageFile(&db, dir.File("missing"), true, false));
    EXPECT_FALSE(LearnMessageFile(nullptr, dir.File("s0"), true, false));
    // The two failed calls above must not have counted a message.
    EXPECT_EQ(db.SpamMessages, 5u);
    EXPECT_EQ(db.GenuineMessages, 5u);

    double spam = 0, genuine = 0, unknown = 0;
    ScoreMessageFile(message("new1", "winner", "cheap casino pills"), &db, spam, SM_CHISQUARED);
    ScoreMessageFile(message("new2", "meeting", "project agenda"), &db, genuine, SM_CHISQUARED);
    ScoreMessageFile(message("new3", "unrelated", "nothing known"), &db, unknown, SM_CHISQUARED);
    // Loose bounds suffice here, since the exact value depends on every word the tokenizer takes
    // from header and body.
    EXPECT_GE(spam, 0.9);
    EXPECT_LE(genuine, 0.1);
    // Words common to all ten messages have equal counts on both sides and give the clue 0.5. Such
    // clues make both chi-square values equal, so the result stays exactly neutral.
    EXPECT_EQ(unknown, 0.5);

    EXPECT_TRUE(UnlearnMessageFile(&db, dir.File("s0"), true));
    EXPECT_EQ(db.SpamMessages, 4u);
}

TEST(BayesScoring, CompareWordDeviation) {
    EXPECT_TRUE(CompareWordDeviation(0.9, 0.2));
    // The distances are 0.49 and 0.48, so a strong clue for genuine mail sorts before a slightly
    // weaker one for spam.
    EXPECT_TRUE(CompareWordDeviation(0.01, 0.98));
    EXPECT_FALSE(CompareWordDeviation(0.5, 0.5));
    // A tie is false in both directions, as a sort predicate requires.
    EXPECT_FALSE(CompareWordDeviation(0.25, 0.75));
    EXPECT_FALSE(CompareWordDeviation(0.75, 0.25));
}

TEST(BayesNumerics, KnownValues) {
    EXPECT_EQ(ChiSquareCDF(0, 10), 0);
    EXPECT_EQ(LogGamma(1), 0);
    EXPECT_EQ(LogGamma(2), 0);
    EXPECT_NEAR(LogGamma(0.5), std::log(std::sqrt(M_PI)), 1e-15);
    EXPECT_EQ(LogGamma(0), 0);
    EXPECT_EQ(LogGamma(-3), 0);
    EXPECT_EQ(LogGamma(2e36), 0);
    EXPECT_EQ(IncompleteGammaP(0, 1), 0);
    EXPECT_EQ(IncompleteGammaQ(1, -1), 1);
    // For shape 1 the function has the closed form 1 - e^-x. The values lie on both sides of x =
    // 1, so both the series and the continued fraction are exercised.
    for (const double x : {0.001, 0.3, 1.0, 2.5, 7.0, 40.0})
        EXPECT_NEAR(IncompleteGammaP(1, x), 1 - std::exp(-x), 1.2e-7) << x;
    const double b[] = {2, 3, 4};
    // 2 · 100 + 3 · 10 + 4; the next line adds the implied leading 1 · 1000.
    EXPECT_EQ(PolyEval(10, b, 2), 234);
    EXPECT_EQ(PolyEval1(10, b, 3), 1234);
}

// python3's math.lgamma and scipy's gammainc, gammaincc and chi2.cdf over
// a grid of arguments. The shape reaches 150, half the most degrees of
// freedom a score uses (150 clues); beyond it the series' stopping bound
// lets the error grow past the tolerance (1.6e-7 at a = x = 300).
TEST(BayesNumerics, AgreeWithScipy) {
    // The L arguments lie on both sides of LogGamma's branch limits, such as 0.03125, 3, 13 and
    // 34. Their 0 is a filler that gives each output line the same four fields.
    const char* script = R"(
import math
from scipy.special import gammainc, gammaincc
from scipy.stats import chi2
for x in [-40.5, -34.7, -10.3, -2.5, -0.5, -0.02, 0.01, 0.03, 0.1, 0.5, 1.5, 2.5, 2.999, 3, 5,
          12.9, 13, 20, 34, 35, 100, 1e5, 1e12]:
    print('L', repr(x), 0, repr(math.lgamma(x)))
for a in [0.1, 0.5, 1, 1.5, 2, 3, 5, 10, 20, 50, 75, 120, 149.5, 150]:
    for x in [0.01, 0.1, 0.5, 1, 2, 5, 10, 30, 60, 100, 200, 300, 600]:
        print('P', repr(a), repr(x), repr(float(gammainc(a, x))))
        print('Q', repr(a), repr(x), repr(float(gammaincc(a, x))))
        print('C', repr(x), repr(2 * a), repr(float(chi2.cdf(x, 2 * a))))
)";
    int rc = -1;
    const auto lines = testing::OutputLines(testing::RunPython(script, {}, &rc));
    ASSERT_EQ(rc, 0);
    // The grid prints 23 + 14 · 13 · 3 = 569 lines. Without this check, a script that printed
    // nothing would pass the loop below.
    ASSERT_GT(lines.size(), 500u);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind;
        double a = 0, x = 0, expected = 0;
        in >> kind >> a >> x >> expected;
        double got = 0, tolerance = 1.2e-7;
        if (kind == "L") {
            got = LogGamma(a);
            // The error is relative for large values, as ln Γ(1e12) is about 2.7e13, and absolute
            // for results below 1.
            tolerance = 1e-12 * std::max(1.0, std::fabs(expected));
        } else if (kind == "P") {
            got = IncompleteGammaP(a, x);
        } else if (kind == "Q") {
            got = IncompleteGammaQ(a, x);
        } else {
            // On these lines the first number is the chi-square value and the second the degrees
            // of freedom.
            got = ChiSquareCDF(a, x);
        }
        EXPECT_NEAR(got, expected, tolerance) << line;
    }
}

// Whole-message probabilities recomputed by a python3 script from the same
// word counts.
TEST(BayesScoring, AgreesWithAnIndependentComputation) {
    TDBWordList db;
    db.SpamMessages = 37;
    db.GenuineMessages = 53;
    // A fixed seed and unsigned wrap-around make the sequence repeat on each run.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 400; ++i) {
        const std::string word = "word" + IntToStr(i);
        vocabulary.push_back(word);
        // Every third word gets at most 4 genuine occurrences instead of up to 59, so the
        // vocabulary holds clues in both directions.
        Learn(db, word, next(40), next(i % 3 == 0 ? 5 : 60));
    }
    const TempDir dir;
    std::string input = "37 53\n";
    std::vector<TWordList> messages;
    // 149, 150 and 151 surround MaxBayesClues; the unknown word added to each list must not take
    // one of the places.
    for (const int size : {1, 5, 40, 149, 150, 151, 300}) {
        TWordList list;
        for (int i = 0; i < size; ++i) list.Words.push_back(vocabulary[next(400)]);
        list.Words.push_back("unknownword");
        input += "M";
        for (const std::string& w : list.Words) {
            std::uint32_t s = 0, g = 0;
            // The counts are read back from the store, so python sees what the scorer sees. A word
            // the store does not hold is left out here, as ignoreMissing leaves it out there.
            if (db.LookupWord(w, s, g)) input += " " + IntToStr(s) + ":" + IntToStr(g);
        }
        input += "\n";
        messages.push_back(std::move(list));
    }
    const std::string data = testing::WriteTestFile(dir, "counts.txt", input);
    // Repeats the formulas with plain sums of logarithms and no folding, so an error in the
    // folding would show as a difference.
    const char* script = R"(
import math, sys
from scipy.stats import chi2
lines = open(sys.argv[1]).read().split('\n')
ns, ng = (max(1, int(v)) for v in lines[0].split())
for line in lines[1:]:
    if not line.startswith('M'):
        continue
    clues = []
    for item in line.split()[1:]:
        s, g = (int(v) for v in item.split(':'))
        b, h = s / ns, g / ng
        p = b / (b + h) if b + h > 0 else 0.5
        m = s + g
        clues.append((0.225 + m * p) / (0.45 + m))
    clues = sorted(clues, key=lambda f: -abs(f - 0.5))[:150]
    n = len(clues)
    lp = sum(math.log(f) for f in clues)
    lq = sum(math.log(1 - f) for f in clues)
    a, b = math.exp(lp / n), math.exp(lq / n)
    robinson = a / (a + b)
    chisq = (chi2.cdf(-2 * lq, 2 * n) - chi2.cdf(-2 * lp, 2 * n) + 1) / 2
    print(repr(robinson), repr(float(chisq)))
)";
    int rc = -1;
    const auto lines = testing::OutputLines(testing::RunPython(dir, script, {data}, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::istringstream in(lines[i]);
        double robinson = 0, chisq = 0;
        in >> robinson >> chisq;
        EXPECT_NEAR(Score(messages[i], db, SM_ROBINSON), robinson, 1e-9) << i;
        // The wider tolerance covers the stopping error of the gamma routines, which the Robinson
        // score does not use.
        EXPECT_NEAR(Score(messages[i], db, SM_CHISQUARED), chisq, 3e-7) << i;
    }
}

}  // namespace
}  // namespace corvane

// Parse-and-evaluate speed of the expression language on the texts its
// callers hand over: a message rule's folded conditions and an anti-spam
// meta rule whose names have become numbers.
#include <benchmark/benchmark.h>

#include "mail/expr/ExprParser.h"

namespace {

using corvane::IValuePtr;
using corvane::ParseExpression;

const char kRuleCondition[] =
    "TRUE AND (FALSE OR TRUE) AND NOT FALSE OR (TRUE AND FALSE AND TRUE) OR FALSE";
const char kMetaRule[] = "(1 + 0 + 1 + 1 + 0) >= 2 AND  NOT  (0 > 0) AND (3 * 2 > 5)";
const char kTypedCondition[] =
    "IF(LENGTH(UPPER('mailer-daemon')) > 10, POS('DAEMON', UPPER('mailer-daemon')), 0) = 8";

void ParseAndEvaluate(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        IValuePtr root = ParseExpression(text);
        benchmark::DoNotOptimize(root->AsInteger());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseAndEvaluateRuleCondition(benchmark::State& state) {
    ParseAndEvaluate(state, kRuleCondition);
}
BENCHMARK(BM_ParseAndEvaluateRuleCondition);

void BM_ParseAndEvaluateMetaRule(benchmark::State& state) {
    ParseAndEvaluate(state, kMetaRule);
}
BENCHMARK(BM_ParseAndEvaluateMetaRule);

void BM_ParseAndEvaluateFunctions(benchmark::State& state) {
    ParseAndEvaluate(state, kTypedCondition);
}
BENCHMARK(BM_ParseAndEvaluateFunctions);

// Reading an already parsed tree again, as a caller that keeps the root.
void BM_EvaluateParsedRuleCondition(benchmark::State& state) {
    IValuePtr root = ParseExpression(kRuleCondition);
    for (auto _ : state) benchmark::DoNotOptimize(root->AsInteger());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateParsedRuleCondition);

}  // namespace

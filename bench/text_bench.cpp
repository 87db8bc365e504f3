// The hot text routines beside plain standard-library code doing the same
// work, so the cost of the library's rules is visible as a ratio.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace {

using namespace corvane;

// A settings line as the configuration files hold them.
const std::string kSettingsLine =
    " mail.example.com;25;smtp;relay=on;maxsize=10485760;timeout=300;user@example.com;Backup host ";

const std::string kMessageText = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "Dear %NAME%, your account %ACCOUNT% is ready.\r\n";
    return s;
}();

const std::string kAliasList = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "alias" + std::to_string(i) + "@example.com;";
    return s;
}();

// Field 6 of the settings line, trimmed.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

void BM_GetField(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetField(kSettingsLine, 6, ';'));
}
BENCHMARK(BM_GetField);

void BM_GetField_StdBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::string_view s = TrimSpaces(kSettingsLine);
        std::size_t start = 0;
        for (int i = 0; i < 6 && start != std::string_view::npos; ++i) {
            const std::size_t p = s.find(';', start);
            start = p == std::string_view::npos ? p : p + 1;
        }
        std::string field;
        if (start != std::string_view::npos)
            field = std::string(TrimSpaces(s.substr(start, s.find(';', start) - start)));
        benchmark::DoNotOptimize(field);
    }
}
BENCHMARK(BM_GetField_StdBaseline);

void BM_StrReplace(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(StrReplace(kMessageText, "%NAME%", "John Smith", ReplaceAll));
}
BENCHMARK(BM_StrReplace);

void BM_StrReplaceIgnoreCase(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StrReplace(kMessageText, "%name%", "John Smith", ReplaceAll | IgnoreCase));
}
BENCHMARK(BM_StrReplaceIgnoreCase);

void BM_StrReplace_StdBaseline(benchmark::State& state) {
    const std::string_view from = "%NAME%";
    const std::string_view to = "John Smith";
    for (auto _ : state) {
        std::string result;
        result.reserve(kMessageText.size());
        std::size_t pos = 0;
        for (std::size_t p; (p = kMessageText.find(from, pos)) != std::string::npos;
             pos = p + from.size()) {
            result.append(kMessageText, pos, p - pos);
            result.append(to);
        }
        result.append(kMessageText, pos);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_StrReplace_StdBaseline);

void BM_SplitToArray(benchmark::State& state) {
    TStringArray items;
    for (auto _ : state) {
        SplitToArray(kAliasList, ';', items, true);
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_SplitToArray);

void BM_SplitToArray_StdBaseline(benchmark::State& state) {
    std::vector<std::string> items;
    for (auto _ : state) {
        items.clear();
        const std::string_view s = kAliasList;
        std::size_t start = 0;
        while (start < s.size()) {
            const std::size_t p = s.find(';', start);
            const std::string_view item =
                TrimSpaces(s.substr(start, p == std::string_view::npos ? p : p - start));
            if (!item.empty()) items.emplace_back(item);
            if (p == std::string_view::npos) break;
            start = p + 1;
        }
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK(BM_SplitToArray_StdBaseline);

const std::vector<std::string> kNumbers = {"25",  " 10485760",  "300", "-42",
                                           "$FF", "2147483647", "0",   "12abc"};

void BM_StrToNum(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& n : kNumbers) benchmark::DoNotOptimize(StrToNum(n));
}
BENCHMARK(BM_StrToNum);

void BM_StrToNum_StdBaseline(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& n : kNumbers) {
            std::string_view s = n;
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            int base = 10;
            if (!s.empty() && s.front() == '$') {
                base = 16;
                s.remove_prefix(1);
            }
            std::int32_t v = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) v = 0;
            benchmark::DoNotOptimize(v);
        }
    }
}
BENCHMARK(BM_StrToNum_StdBaseline);

}  // namespace

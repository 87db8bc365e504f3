#include "mail/imap/MessageSets.h"

#include <cstddef>
#include <limits>
#include <string>

namespace corvane {

namespace {

constexpr std::size_t kMaxNumberRun = 63;

// Reads the number at Pos: the run of digits and '*' up to the next other
// character (its delimiter, stepped over and handed back). "*" gives -1;
// an empty run, one that mixes '*' with digits, or text ending before a
// delimiter gives 0.
std::int32_t ReadSetNumber(std::string_view text, std::size_t& pos, char& delimiter) {
    const std::size_t start = pos;
    while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '*')) ++pos;
    if (pos >= text.size()) {
        delimiter = 0;
        return 0;
    }
    std::string_view run = text.substr(start, pos - start);
    delimiter = text[pos++];
    if (run.size() > kMaxNumberRun) run = run.substr(0, kMaxNumberRun);
    if (run == "*") return -1;
    if (run.empty()) return 0;
    std::int64_t value = 0;
    for (const char c : run) {
        if (c == '*') return 0;
        value = value * 10 + (c - '0');
        // Every larger number names a message past the last UID there can be.
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

void ParseMessageSet(std::string_view text, TMessageSet& set) {
    set.clear();
    std::string padded(text);
    padded += ' ';
    std::size_t pos = 0;
    for (;;) {
        char delimiter = 0;
        const std::int32_t first = ReadSetNumber(padded, pos, delimiter);
        if (first == 0) return;
        if (delimiter != ':') {
            set.push_back({mstItem, first, 0});
            continue;
        }
        const std::int32_t second = ReadSetNumber(padded, pos, delimiter);
        // "*:0" would otherwise run from 0 to the end: every message.
        if (second == 0) return;
        TMessageSetItem item{mstInterval, first, second};
        if (first == -1 && second == -1) {
            item = {mstItem, -1, 0};
        } else if (second == -1) {
            item.Kind = mstIntervalInfinite;
        } else if (first == -1) {
            item = {mstIntervalInfinite, second, -1};
        } else if (first > second) {
            item.Low = second;
            item.High = first;
        }
        set.push_back(item);
    }
}

bool MessageInSet(const TMessageSet& set, std::int32_t seqNo, std::int32_t uid, bool& matched,
                  bool bySequence, std::int32_t lastSeqNo) {
    const std::int32_t value = bySequence ? seqNo : uid;
    for (const TMessageSetItem& item : set) {
        bool hit = false;
        switch (item.Kind) {
            case mstInterval:
                hit = item.Low <= value && value <= item.High;
                break;
            case mstItem:
                hit = item.Low == -1 ? seqNo == lastSeqNo : value == item.Low;
                break;
            case mstIntervalInfinite:
                hit = seqNo == lastSeqNo || value >= item.Low;
                break;
        }
        if (hit) {
            matched = true;
            return true;
        }
    }
    return false;
}

}  // namespace corvane

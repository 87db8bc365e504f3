#include "mail/imap/MessageSets.h"

#include <algorithm>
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

std::vector<std::int32_t> MessagesInSet(const TMessageSet& set, bool bySequence, std::int32_t count,
                                        const std::function<std::int32_t(std::int32_t)>& uidAt) {
    std::vector<std::int32_t> hits;
    if (count <= 0 || set.empty()) return hits;
    // The first message whose UID is at least Value (Count + 1 when none).
    const auto firstFrom = [&](std::int64_t value) {
        std::int32_t low = 1, high = count + 1;
        while (low < high) {
            const std::int32_t mid = low + (high - low) / 2;
            if (uidAt(mid) < value)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    const auto range = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t n = std::max(from, 1); n <= to && n <= count; ++n) hits.push_back(n);
    };
    // UIDs above 2147483647 compare as negative numbers: their order is not
    // the order of the messages, so each message is asked.
    if (!bySequence && uidAt(count) < 0) {
        bool matched = false;
        for (std::int32_t n = 1; n <= count; ++n)
            if (MessageInSet(set, n, uidAt(n), matched, false, count)) hits.push_back(n);
        return hits;
    }
    for (const TMessageSetItem& item : set) {
        switch (item.Kind) {
            case mstInterval:
                if (bySequence)
                    range(item.Low, item.High);
                else
                    range(firstFrom(item.Low), firstFrom(std::int64_t{item.High} + 1) - 1);
                break;
            case mstItem:
                if (item.Low == -1) {
                    hits.push_back(count);
                } else if (bySequence) {
                    range(item.Low, item.Low);
                } else {
                    const std::int32_t n = firstFrom(item.Low);
                    if (n <= count && uidAt(n) == item.Low) hits.push_back(n);
                }
                break;
            case mstIntervalInfinite:
                range(bySequence ? item.Low : firstFrom(item.Low), count);
                hits.push_back(count);
                break;
        }
    }
    if (set.size() > 1 || set.front().Kind == mstIntervalInfinite) {
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
    return hits;
}

}  // namespace corvane

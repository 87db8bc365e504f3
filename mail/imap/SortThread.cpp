#include "mail/imap/SortThread.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

#include "mail/imap/MessageStore.h"
#include "mail/imap/SearchKeys.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr char kSeparator = '\xff';
constexpr std::size_t kMaxCriteria = 255;

unsigned char Latin1Lower(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

bool Latin1Less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Latin1Lower(static_cast<unsigned char>(a[i]));
        const unsigned char y = Latin1Lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::string Padded(std::int64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016lld",
                  static_cast<long long>(std::max<std::int64_t>(0, value)));
    return buf;
}

// The next word of Criteria (blank-separated), removed from it.
std::string TakeWord(std::string& criteria) {
    const std::size_t blank = criteria.find(' ');
    std::string word = criteria.substr(0, blank);
    criteria.erase(0, blank == std::string::npos ? criteria.size() : blank + 1);
    return word;
}

struct TSorter {
    TMessageStoreObject& Store;
    bool BySequence;
    std::string& Error;

    std::string Field(const std::vector<std::string>& lines, std::string_view name) {
        return DecodeMimeWords(GetHeaderFieldFromLines(lines, name));
    }

    std::string KeyValue(const std::string& key, TMessageStoreItem& item) {
        if (key == "ARRIVAL")
            return Padded(item.FileTime != 0 ? item.FileTime
                                             : static_cast<std::int64_t>(std::time(nullptr)));
        const std::string path = Store.IsGroupware ? std::string() : Store.MessageFilePath(item);
        if (key == "SIZE") {
            std::string ignored;
            return Padded(SearchFileReadable(path, ignored) ? GetFileSizeEx(path) : 0);
        }
        static constexpr std::string_view headerKeys[] = {"SUBJECT", "TO", "CC", "FROM", "DATE"};
        if (std::find(std::begin(headerKeys), std::end(headerKeys), key) == std::end(headerKeys))
            return {};
        std::vector<std::string> lines;
        ReadSearchHeaderLines(path, lines, Error);
        if (key == "SUBJECT") return GetBaseSubject(Field(lines, "subject: "));
        if (key == "TO") return Field(lines, "to: ");
        if (key == "CC") return Field(lines, "cc: ");
        if (key == "FROM") return Field(lines, "from: ");
        // A message without a valid Date sorts by its arrival.
        std::int32_t date = RFC822DateToFileDate(GetHeaderFieldFromLines(lines, "date: "), false);
        if (date == NoFileDate) date = item.FileTime;
        return Padded(date);
    }

    // Reorders the number texts of List by the key words of Criteria.
    void Sort(std::vector<std::string>& list, std::string criteria) {
        std::string key = TakeWord(criteria);
        bool reverse = false;
        if (key == "REVERSE") {
            reverse = true;
            key = TakeWord(criteria);
        }
        std::vector<std::string> work;
        work.reserve(list.size());
        for (const std::string& number : list) {
            TMessageStoreItem* item = FindMessageByNumber(
                Store, static_cast<std::uint32_t>(std::stoul(number)), BySequence);
            if (!item) continue;
            work.push_back(KeyValue(key, *item) + kSeparator + number);
            if (!Error.empty()) return;
        }
        std::sort(work.begin(), work.end(), Latin1Less);
        if (reverse) std::reverse(work.begin(), work.end());
        if (criteria.find_first_not_of(' ') != std::string::npos) {
            // Runs of exactly equal values are ordered by the next keys.
            std::size_t i = 0;
            while (i < work.size()) {
                const std::size_t cut = work[i].rfind(kSeparator) + 1;
                std::size_t j = i + 1;
                while (j < work.size() && work[j].size() >= cut &&
                       work[j].compare(0, cut, work[i], 0, cut) == 0 &&
                       work[j].find(kSeparator, cut) == std::string::npos)
                    ++j;
                if (j - i >= 2) {
                    std::vector<std::string> run;
                    for (std::size_t k = i; k < j; ++k) run.push_back(work[k].substr(cut));
                    Sort(run, criteria);
                    if (!Error.empty()) return;
                    // Entries of the run keep a separator so the final strip
                    // leaves their numbers.
                    for (std::size_t k = 0; k < run.size(); ++k) work[i + k] = kSeparator + run[k];
                    // A run may come back shorter only if messages vanished.
                    work.erase(work.begin() + static_cast<std::ptrdiff_t>(i + run.size()),
                               work.begin() + static_cast<std::ptrdiff_t>(j));
                    j = i + run.size();
                }
                i = j;
            }
        }
        list.clear();
        for (std::string& entry : work) list.push_back(entry.substr(entry.rfind(kSeparator) + 1));
    }
};

std::string NormaliseCriteria(std::string_view criteria) {
    std::string c(criteria.substr(0, std::min(criteria.size(), kMaxCriteria)));
    for (char& ch : c)
        if (static_cast<unsigned char>(ch) < ' ') ch = ' ';
    const std::size_t open = c.find('(');
    if (open != std::string::npos) c.erase(open, 1);
    const std::size_t close = c.find(')');
    if (close != std::string::npos) c.erase(close, 1);
    std::string out;
    for (char ch : c) {
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += AsciiUpper(ch);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + ' ';
}

bool RunSort(TMessageStoreObject& store, std::string_view criteria,
             const std::vector<std::uint32_t>& numbers, bool bySequence,
             std::vector<std::uint32_t>& result, std::string& error) {
    result.clear();
    error.clear();
    try {
        std::vector<std::string> list;
        list.reserve(numbers.size());
        for (std::uint32_t n : numbers) list.push_back(std::to_string(n));
        TSorter sorter{store, bySequence, error};
        sorter.Sort(list, NormaliseCriteria(criteria));
        if (error.empty())
            for (const std::string& n : list)
                result.push_back(static_cast<std::uint32_t>(std::stoul(n)));
    } catch (const std::exception& e) {
        error = std::string("Sort failed: ") + e.what();
    }
    if (!error.empty()) result.clear();
    return error.empty();
}

}  // namespace

std::string GetBaseSubject(std::string_view subject) {
    std::string s(subject);
    for (;;) {
        const std::size_t p = LowerCase(s).find("(fwd)");
        if (p == std::string::npos) break;
        s.erase(p, 5);
    }
    static constexpr std::string_view prefixes[] = {"fw:", "fwd:", "re:"};
    for (bool removed = true; removed;) {
        removed = false;
        for (std::string_view prefix : prefixes) {
            if (s.compare(0, prefix.size(), prefix) == 0) {
                s.erase(0, prefix.size());
                removed = !s.empty() && s[0] != ' ';
                break;
            }
        }
    }
    std::string out;
    for (char c : s) {
        if (c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TMessageStoreItem* FindMessageByNumber(TMessageStoreObject& store, std::uint32_t number,
                                       bool bySequence) {
    if (!bySequence) return store.FindItemByUID(number);
    if (number < 1 || number > static_cast<std::uint32_t>(store.Count())) return nullptr;
    return &store.Item(static_cast<std::int32_t>(number));
}

bool SortMessages(TMessageStoreObject& store, std::string_view criteria,
                  const std::vector<std::uint32_t>& numbers, bool bySequence,
                  std::vector<std::uint32_t>& result, std::string& error) {
    return RunSort(store, criteria, numbers, bySequence, result, error);
}

bool IsThreadAlgorithm(std::string_view algorithm) {
    return UpperCase(algorithm) == "ORDEREDSUBJECT";
}

bool ThreadMessages(TMessageStoreObject& store, const std::vector<std::uint32_t>& numbers,
                    bool bySequence, std::vector<std::vector<std::uint32_t>>& threads,
                    std::string& error) {
    threads.clear();
    std::vector<std::uint32_t> sorted;
    if (!RunSort(store, "(SUBJECT DATE)", numbers, bySequence, sorted, error)) return false;
    std::string previous;
    for (std::uint32_t n : sorted) {
        TMessageStoreItem* item = FindMessageByNumber(store, n, bySequence);
        if (!item) continue;
        std::vector<std::string> lines;
        const std::string path = store.IsGroupware ? std::string() : store.MessageFilePath(*item);
        if (!ReadSearchHeaderLines(path, lines, error)) {
            threads.clear();
            return false;
        }
        std::string base =
            GetBaseSubject(DecodeMimeWords(GetHeaderFieldFromLines(lines, "subject: ")));
        if (threads.empty() || base != previous) {
            threads.emplace_back();
            previous = std::move(base);
        }
        threads.back().push_back(n);
    }
    return true;
}

std::string FormatSortLine(const std::vector<std::uint32_t>& numbers) {
    return "* SORT" + FormatNumberList(numbers) + "\r\n";
}

std::string FormatThreadLine(const std::vector<std::vector<std::uint32_t>>& threads) {
    std::string out = "* THREAD";
    for (const std::vector<std::uint32_t>& thread : threads) {
        out += " (";
        for (std::size_t i = 0; i < thread.size(); ++i) {
            if (i) out += ' ';
            out += std::to_string(thread[i]);
        }
        out += ')';
    }
    return out + "\r\n";
}

}  // namespace corvane

/*
 * Orders messages for the IMAP SORT and THREAD commands and writes their reply lines. Both
 * commands first collect one entry per existing message, holding a value for each sort key, so
 * files are read before the ordering and not during comparisons. Sorting returns the ordered
 * numbers; threading orders by base subject and date, cuts the list into runs of one subject and
 * orders those runs. One error string is passed down through all steps: it has to be empty at the
 * start, and once it is set the caller gets no numbers at all.
 */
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

// Criteria beyond this length are cut off, even in the middle of a word.
constexpr std::size_t kMaxCriteria = 255;

// Compares A and B with ASCII letters folded to one case (the collation
// i;ascii-casemap): negative, 0 or positive.
int CaseMapCompare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII where char is signed as well.
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text begins with the other, the shorter comes first: "Plan" before "Plans".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithNoCase(std::string_view s, std::size_t pos, std::string_view prefix) {
    // Clamping the position keeps the subtraction from wrapping when it lies past the end; the
    // result is then 0 and a non-empty prefix fails before substr is called.
    return s.size() - std::min(pos, s.size()) >= prefix.size() &&
           CaseMapCompare(s.substr(pos, prefix.size()), prefix) == 0;
}

// The length of "[" *BLOBCHAR "]" *WSP at Pos of S (a bracketed list tag
// and the blanks after it); 0 when there is none.
std::size_t BlobLength(std::string_view s, std::size_t pos) {
    if (pos >= s.size() || s[pos] != '[') return 0;
    // Looks for either bracket, so that an inner '[' makes it no tag: "[a[b]" gives 0. "[list] Hi"
    // gives 7, six for the tag and one for the blank.
    const std::size_t close = s.find_first_of("[]", pos + 1);
    if (close == std::string_view::npos || s[close] != ']') return 0;
    std::size_t end = close + 1;
    while (end < s.size() && s[end] == ' ') ++end;
    return end - pos;
}

// The length of a leader at the start of S: one blank, or any list tags
// followed by "re", "fw" or "fwd", blanks, an optional tag and ":".
std::size_t LeaderLength(std::string_view s) {
    if (s.empty()) return 0;
    if (s[0] == ' ') return 1;
    std::size_t pos = 0;
    while (const std::size_t blob = BlobLength(s, pos)) pos += blob;
    // "fwd" has to be tried before "fw", which would match it too and leave the 'd' where the ':'
    // is expected.
    if (StartsWithNoCase(s, pos, "re"))
        pos += 2;
    else if (StartsWithNoCase(s, pos, "fwd"))
        pos += 3;
    else if (StartsWithNoCase(s, pos, "fw"))
        pos += 2;
    else
        return 0;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    pos += BlobLength(s, pos);
    // The colon decides: "Regards" begins with "re" but is no leader. In "[dev] Re [2]: x" the
    // position goes 6, 8, 9, 12, finds ':' there and the length is 13.
    if (pos >= s.size() || s[pos] != ':') return 0;
    return pos + 1;
}

// The next word of Criteria (blank-separated), removed from it.
std::string TakeWord(std::string& criteria) {
    // Relies on single blanks between words, as NormaliseCriteria leaves them; a doubled blank
    // would yield an empty word.
    const std::size_t blank = criteria.find(' ');
    std::string word = criteria.substr(0, blank);
    criteria.erase(0, blank == std::string::npos ? criteria.size() : blank + 1);
    return word;
}

// Brings the criteria to upper-case words with one blank between them: "(reverse date  subject)"
// becomes "REVERSE DATE SUBJECT". Control characters turn into blanks first, so a tab separates
// words too. Only the first '(' and the first ')' are removed.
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
    return out;
}

struct TSortKey {
    std::string Name;
    // Turns this key round and no other.
    bool Reverse = false;
};

// One sort value: a number (dates, sizes) or a text.
struct TSortValue {
    // Which of the two members counts is decided by IsTextKey for the key; the other keeps its
    // default.
    std::int64_t Number = 0;
    std::string Text;
};

// A message to order: its number and one value per key.
struct TSortEntry {
    std::uint32_t Number = 0;
    std::vector<TSortValue> Values;
};

std::vector<TSortKey> ParseSortKeys(std::string_view criteria) {
    std::string rest = NormaliseCriteria(criteria);
    std::vector<TSortKey> keys;
    bool reverse = false;
    while (!rest.empty()) {
        std::string word = TakeWord(rest);
        if (word == "REVERSE") {
            // Applies to the next key only: in "REVERSE DATE SUBJECT" the date runs backwards and
            // the subject forwards. With no key after it, it has no effect.
            reverse = true;
            continue;
        }
        // Any word is accepted as a key. One that TSorter::Values does not know gets the number 0
        // for every message, so it makes no difference to the order.
        keys.push_back({std::move(word), reverse});
        reverse = false;
    }
    return keys;
}

// Tells SortEntries which member of a value to compare. A new text key must be added here as well
// as in TSorter::Values, or its texts are never looked at.
bool IsTextKey(std::string_view key) {
    return key == "SUBJECT" || key == "TO" || key == "CC" || key == "FROM";
}

// Holds references only, so the store and the error string must outlive it.
struct TSorter {
    TMessageStoreObject& Store;
    std::string& Error;

    std::string Field(const std::vector<std::string>& lines, std::string_view name) {
        // Decoded before comparing, so that a subject sent as encoded words sorts by its text.
        return DecodeMimeWords(GetHeaderFieldFromLines(lines, name));
    }

    // The sent date of a message, or its arrival when it has no valid Date.
    static std::int64_t SentDate(const std::vector<std::string>& lines, TMessageStoreItem& item) {
        std::int32_t date = RFC822DateToFileDate(GetHeaderFieldFromLines(lines, "date: "), false);
        if (date == NoFileDate) date = item.FileTime;
        return date;
    }

    // The values of Keys for Item; false with Error set when its file
    // cannot be read.
    bool Values(const std::vector<TSortKey>& keys, TMessageStoreItem& item,
                std::vector<TSortValue>& values) {
        const std::string path = Store.IsGroupware ? std::string() : Store.MessageFilePath(item);
        std::vector<std::string> lines;
        bool linesRead = false;
        values.clear();
        for (const TSortKey& key : keys) {
            TSortValue v;
            if (key.Name == "ARRIVAL") {
                // A message without an arrival time counts as arriving now and so sorts among the
                // newest.
                v.Number = item.FileTime != 0 ? item.FileTime
                                              : static_cast<std::int64_t>(std::time(nullptr));
            } else if (key.Name == "SIZE") {
                // Keeps the reason out of Error: an unreadable file has size 0 here and the sort
                // goes on, while for a header key it ends the sort.
                std::string ignored;
                v.Number = SearchFileReadable(path, ignored) ? GetFileSizeEx(path) : 0;
            } else if (IsTextKey(key.Name) || key.Name == "DATE") {
                // Headers are read when the first key needs them and then kept for the other keys
                // of this message. ARRIVAL and SIZE alone never read them.
                if (!linesRead) {
                    ReadSearchHeaderLines(path, lines, Error);
                    // Failure is told by the text alone, so a message left in Error from earlier
                    // would look like one. RunSort and ThreadMessages clear it before they start.
                    if (!Error.empty()) return false;
                    linesRead = true;
                }
                if (key.Name == "SUBJECT")
                    v.Text = GetBaseSubject(Field(lines, "subject: "));
                else if (key.Name == "TO")
                    v.Text = Field(lines, "to: ");
                else if (key.Name == "CC")
                    v.Text = Field(lines, "cc: ");
                else if (key.Name == "FROM")
                    v.Text = Field(lines, "from: ");
                else
                    v.Number = SentDate(lines, item);
            }
            values.push_back(std::move(v));
        }
        return true;
    }
};

// Orders Entries by Keys; messages equal on every key keep the order of
// their numbers (sequence order, which UIDs follow too).
void SortEntries(std::vector<TSortEntry>& entries, const std::vector<TSortKey>& keys) {
    std::sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // Values run parallel to the keys, one for each, which is what makes this index valid.
            const TSortValue& x = a.Values[k];
            const TSortValue& y = b.Values[k];
            int cmp = IsTextKey(keys[k].Name) ? CaseMapCompare(x.Text, y.Text)
                                              : (x.Number < y.Number ? -1 : x.Number > y.Number);
            if (keys[k].Reverse) cmp = -cmp;
            if (cmp != 0) return cmp < 0;
        }
        // std::sort does not keep equal elements in place, so the number settles ties. It stays
        // ascending after a reversed key too, because only that key's result is negated.
        return a.Number < b.Number;
    });
}

// The entries of Numbers with their values for Keys; numbers without a
// message are left out. False with Error set when a file cannot be read.
bool CollectEntries(TMessageStoreObject& store, const std::vector<TSortKey>& keys,
                    const std::vector<std::uint32_t>& numbers, bool bySequence,
                    std::vector<TSortEntry>& entries, std::string& error) {
    TSorter sorter{store, error};
    entries.clear();
    entries.reserve(numbers.size());
    for (const std::uint32_t n : numbers) {
        TMessageStoreItem* item = FindMessageByNumber(store, n, bySequence);
        if (!item) continue;
        TSortEntry e;
        // Kept as the caller gave it, UID or sequence number, so the results are of the same kind
        // as the input.
        e.Number = n;
        if (!sorter.Values(keys, *item, e.Values)) return false;
        entries.push_back(std::move(e));
    }
    return true;
}

bool RunSort(TMessageStoreObject& store, std::string_view criteria,
             const std::vector<std::uint32_t>& numbers, bool bySequence,
             std::vector<std::uint32_t>& result, std::string& error) {
    result.clear();
    error.clear();
    try {
        // Empty criteria give no keys, and the messages then come back in ascending order of their
        // numbers.
        const std::vector<TSortKey> keys = ParseSortKeys(criteria);
        std::vector<TSortEntry> entries;
        if (CollectEntries(store, keys, numbers, bySequence, entries, error)) {
            SortEntries(entries, keys);
            for (const TSortEntry& e : entries) result.push_back(e.Number);
        }
    } catch (const std::exception& e) {
        error = std::string("Sort failed: ") + e.what();
    }
    // An exception may come while numbers are being added; this keeps a partial list from the
    // caller.
    if (!error.empty()) result.clear();
    return error.empty();
}

}  // namespace

// Strips reply and forward marks until none is left, so that all messages of a conversation
// compare equal. "Re: [dev] Fwd: Plan (fwd)" loses "(fwd)" and the blank before it, then "Re:",
// then "[dev] Fwd:", and ends as "Plan".
std::string GetBaseSubject(std::string_view subject) {
    // Blanks: tabs and line ends become blanks, runs of them one.
    std::string s;
    s.reserve(subject.size());
    for (char c : subject) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        if (c == ' ' && !s.empty() && s.back() == ' ') continue;
        s += c;
    }
    for (;;) {
        // Trailing blanks and "(fwd)" marks.
        for (;;) {
            if (!s.empty() && s.back() == ' ')
                s.pop_back();
            else if (s.size() >= 5 &&
                     CaseMapCompare(std::string_view(s).substr(s.size() - 5), "(fwd)") == 0)
                s.erase(s.size() - 5);
            else
                break;
        }
        // Leading blanks, "Re:"/"Fwd:" prefixes and list tags; a tag
        // stays when nothing but it is left.
        for (bool removed = true; removed;) {
            // Repeated because removing a tag can uncover another leader or tag behind it.
            removed = false;
            while (const std::size_t n = LeaderLength(s)) {
                s.erase(0, n);
                removed = true;
            }
            const std::size_t blob = BlobLength(s, 0);
            // A tag that fills the whole subject stays, so "[dev]" does not become empty. This
            // also leaves "[fwd: x]" whole for the unwrapping below.
            if (blob != 0 && blob < s.size()) {
                s.erase(0, blob);
                removed = true;
            }
        }
        // "[fwd: subject]" is the forwarded subject.
        if (s.size() >= 6 && StartsWithNoCase(s, 0, "[fwd:") && s.back() == ']') {
            // Drops the five characters of "[fwd:" and the closing ']', and the size check above
            // keeps the length from going below 0. The inner text starts over: "[fwd: Re: Plan]"
            // becomes " Re: Plan" and then "Plan".
            s = s.substr(5, s.size() - 6);
            continue;
        }
        return s;
    }
}

TMessageStoreItem* FindMessageByNumber(TMessageStoreObject& store, std::uint32_t number,
                                       bool bySequence) {
    if (!bySequence) return store.FindItemByUID(number);
    // Sequence numbers run from 1 to the message count; anything else is no message and yields
    // null, which CollectEntries skips.
    if (number < 1 || number > static_cast<std::uint32_t>(store.Count())) return nullptr;
    return &store.Item(static_cast<std::int32_t>(number));
}

bool SortMessages(TMessageStoreObject& store, std::string_view criteria,
                  const std::vector<std::uint32_t>& numbers, bool bySequence,
                  std::vector<std::uint32_t>& result, std::string& error) {
    return RunSort(store, criteria, numbers, bySequence, result, error);
}

bool IsThreadAlgorithm(std::string_view algorithm) {
    // The one algorithm accepted, in any case, and the one ThreadMessages carries out.
    return UpperCase(algorithm) == "ORDEREDSUBJECT";
}

bool ThreadMessages(TMessageStoreObject& store, const std::vector<std::uint32_t>& numbers,
                    bool bySequence, std::vector<std::vector<std::uint32_t>>& threads,
                    std::string& error) {
    threads.clear();
    error.clear();
    try {
        // The order matters twice: equal subjects must end up side by side, and the loop below
        // reads the subject as value 0 and the date as value 1.
        const std::vector<TSortKey> keys = {{"SUBJECT", false}, {"DATE", false}};
        std::vector<TSortEntry> entries;
        if (!CollectEntries(store, keys, numbers, bySequence, entries, error)) return false;
        SortEntries(entries, keys);
        // Runs of one base subject are the threads, ordered by the date
        // (then the number) of their first message.
        struct TThread {
            std::int64_t Date;
            std::vector<std::uint32_t> Numbers;
        };
        std::vector<TThread> found;
        // Points into the entries, which are not changed while the loop runs.
        const std::string* previous = nullptr;
        for (const TSortEntry& e : entries) {
            // Looking at the previous entry is enough, since the sort used the same comparison and
            // put equal subjects together. The date that opens a thread is its earliest.
            if (previous == nullptr || CaseMapCompare(e.Values[0].Text, *previous) != 0)
                found.push_back({e.Values[1].Number, {}});
            previous = &e.Values[0].Text;
            found.back().Numbers.push_back(e.Number);
        }
        // With Budget dated 15 and Plan dated 10 and 20, the subject order has Budget first; here
        // Plan moves ahead because its first message is older.
        std::sort(found.begin(), found.end(), [](const TThread& a, const TThread& b) {
            if (a.Date != b.Date) return a.Date < b.Date;
            // Each thread received a number right after it was made, so front() always has an
            // element.
            return a.Numbers.front() < b.Numbers.front();
        });
        for (TThread& t : found) threads.push_back(std::move(t.Numbers));
    } catch (const std::exception& e) {
        error = std::string("Thread failed: ") + e.what();
    }
    if (!error.empty()) threads.clear();
    return error.empty();
}

std::string FormatSortLine(const std::vector<std::uint32_t>& numbers) {
    return "* SORT" + FormatNumberList(numbers) + "\r\n";
}

std::string FormatThreadLine(const std::vector<std::vector<std::uint32_t>>& threads) {
    // Threads are written flat, without nesting: {{2, 3}, {1}} gives "* THREAD (2 3) (1)". Without
    // threads the line is just "* THREAD".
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

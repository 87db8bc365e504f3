/*
 * Learns word counts from spam and genuine messages, keeps them in a hash table and stores them as
 * a text file. Learning from a file starts with the tokenizer, whose word list goes to Learn;
 * LookupWord then reads the counts back. LoadFromFile must run before a save can write anything,
 * because it sets FileName and, for the custom store, creates the second store and its file name.
 * With UseCustomStore, learning, unlearning and saving are handed to that second store. A save
 * that drops words ends with a reload, so memory follows the file.
 */
#include "mail/antispam/BayesWords.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "core/AtomicFile.h"
#include "mail/antispam/BayesTokenizer.h"
#include "mail/antispam/SpamSettings.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::uint32_t ReadCount(std::string_view text) {
    return static_cast<std::uint32_t>(StrToNum(text, true));
}

// The TAB-separated fields of Line.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    // The views point into the caller's text, so they hold only while that text is unchanged.
    // Neighbouring tabs give empty fields: "a", tab, tab, "b" yields three, and an empty line
    // yields one empty field.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// A line with too few fields reads as if the rest were empty, so short or damaged lines need no
// check by the callers.
std::string_view Field(const std::vector<std::string_view>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string_view{};
}

// The date of a save in the header's form, "YYYY/MM/DD".
std::string SaveDateText() {
    std::uint16_t year = 0, month = 0, day = 0;
    DecodeDate(Date(), year, month, day);
    char buf[32];
    // The remainders hold the numbers to four and two digits, so the text is always ten
    // characters.
    std::snprintf(buf, sizeof buf, "%04u/%02u/%02u", static_cast<unsigned>(year % 10000),
                  static_cast<unsigned>(month % 100), static_cast<unsigned>(day % 100));
    return buf;
}

// True for "1,299.00" and false for "3x". An empty word also gives true, so compaction drops it.
bool IsDigitsAndPoints(std::string_view word) {
    for (char c : word)
        if (!((c >= '0' && c <= '9') || c == ',' || c == '.')) return false;
    return true;
}

// Subtraction that stops at 0. With a value of 3 and 5 to take off the result is 0, where plain
// unsigned arithmetic would wrap to 4294967294.
void Lower(std::uint32_t& value, std::uint32_t by) {
    value = value > by ? value - by : 0;
}

}  // namespace

TWordList::TWordList() {
    for (std::string_view item : {"Subject: ", "From: "}) {
        std::string name = Trim(item);
        if (!name.empty()) HeaderFields.push_back(std::move(name));
    }
}

TWordList::~TWordList() = default;

TDBWordList::TDBWordList() = default;

TDBWordList::~TDBWordList() {
    ClearWords();
}

// Only the records go. The message counts and word totals stay as they are, which is why
// LoadFromFile resets them itself.
void TDBWordList::ClearWords() {
    WordTable.ClearAndFree();
}

// Takes ownership of the record. The old entry has to leave the table before the new one is added,
// so that one word never has two records; deleting null is harmless when there was none.
void TDBWordList::PutRecord(TWordRecord* record) {
    TObject* old = WordTable.Remove(record->Word);
    delete old;
    WordTable.Add(record->Word, record);
}

std::uint32_t BayesToday() {
    // Any time of day is cut off, so 45000.75 would count as day 45000 and day differences stay
    // whole.
    return static_cast<std::uint32_t>(std::floor(Date()));
}

std::vector<TFilterRecord> ParseFilterRecords(std::string_view text) {
    std::vector<TFilterRecord> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        // An empty item ends the list, so "3,1,0;;5,1,1" yields one record with Days 3,
        // GenuineCount 1 and SpamCount 0.
        if (item.empty()) break;
        std::vector<std::string_view> parts;
        std::size_t p = 0;
        while (true) {
            const std::size_t comma = item.find(',', p);
            parts.push_back(
                item.substr(p, comma == std::string_view::npos ? item.npos : comma - p));
            if (comma == std::string_view::npos) break;
            p = comma + 1;
        }
        TFilterRecord r;
        // Missing parts fall back to 0 through Field, so the item "7" becomes 7,0,0; parts after
        // the third are ignored.
        r.Days = ReadCount(Field(parts, 0));
        r.GenuineCount = ReadCount(Field(parts, 1));
        r.SpamCount = ReadCount(Field(parts, 2));
        records.push_back(r);
        start = end + 1;
    }
    return records;
}

bool TDBWordList::LoadFromFile(std::string_view fileName, bool headerOnly) {
    ClearWords();
    FileName = std::string(fileName);
    HeaderOnly = headerOnly;
    SpamMessages = GenuineMessages = SpamWordTotal = GenuineWordTotal = 0;
    bool opened = false;
    if (!FileName.empty()) {
        TTextFile f;
        AssignTextFileName(f, FileName);
        if (f.Reset()) {
            opened = true;
            try {
                std::string line;
                if (f.ReadLine(line, MaxBayesStoreLine)) {
                    // The fields are views into line, which the word loop below overwrites. All
                    // header values are therefore taken before the next ReadLine.
                    const auto fields = SplitTabs(line);
                    WordCount = ReadCount(Field(fields, 0));
                    GenuineMessages = ReadCount(Field(fields, 1));
                    SpamMessages = ReadCount(Field(fields, 2));
                    SavedDate = std::string(Field(fields, 3));
                    StoreVersion = std::string(Field(fields, 4));
                    SpamWordTotal = GenuineWordTotal = 0;
                    std::uint32_t counted = 0;
                    while (!headerOnly && f.ReadLine(line, MaxBayesStoreLine)) {
                        if (line.empty()) continue;
                        // Blank lines were skipped before this count, so they don't use up the
                        // announced number. With a header of 2 and three word lines, the third is
                        // not stored.
                        if (++counted > WordCount) break;
                        const auto wf = SplitTabs(line);
                        auto* record = new TWordRecord;
                        record->Word = std::string(Field(wf, 0).substr(0, MaxBayesWordLength));
                        record->LastUsed = ReadCount(Field(wf, 1));
                        record->GenuineCount = ReadCount(Field(wf, 2));
                        record->SpamCount = ReadCount(Field(wf, 3));
                        SpamWordTotal += record->SpamCount;
                        GenuineWordTotal += record->GenuineCount;
                        PutRecord(record);
                    }
                }
            } catch (const std::exception& e) {
                // Records read before the failure stay in the table, the file is still closed
                // below, and the result remains true because the file did open.
                CallLoggingProc("Bayesian store " + FileName + ": read stopped: " + e.what());
            }
            f.Close();
        }
    }
    // The nested store starts with UseCustomStore false, so loading it creates a further empty
    // store but loads no third file. Its own load result is ignored: the return value speaks for
    // the main file only.
    if (!CustomStore) CustomStore = std::make_unique<TDBWordList>();
    if (UseCustomStore) {
        CustomStore->MaxWords = MaxWords;
        CustomStore->LoadFromFile(FileName + ".usr", headerOnly);
    }
    return opened;
}

bool TDBWordList::Reload() {
    // A copy of the name is passed because LoadFromFile assigns FileName while it works.
    const std::string name = FileName;
    return LoadFromFile(name, HeaderOnly);
}

bool TDBWordList::Learn(const TWordList& wordList, std::uint32_t messageCount, bool isSpam,
                        bool correct) {
    // Handed over before this store's lock is taken; the custom store locks itself.
    if (UseCustomStore && CustomStore)
        return CustomStore->Learn(wordList, messageCount, isSpam, correct);
    std::lock_guard<std::recursive_mutex> guard(StoreLock);
    const std::uint32_t today = BayesToday();
    std::uint32_t& total = isSpam ? SpamWordTotal : GenuineWordTotal;
    std::uint32_t& otherTotal = isSpam ? GenuineWordTotal : SpamWordTotal;
    try {
        for (const std::string& entry : wordList.Words) {
            ++total;
            // Cut to the same length as in loading and lookup, otherwise a long word would be
            // stored under one key and searched under another.
            const std::string_view word = std::string_view(entry).substr(0, MaxBayesWordLength);
            auto* record = static_cast<TWordRecord*>(WordTable.Get(word));
            if (!record) {
                // A full table refuses new words only; words already held go on being counted.
                // MaxWords 0 means no limit.
                if (MaxWords > 0 && static_cast<std::uint32_t>(WordTable.Count()) >= MaxWords)
                    continue;
                record = new TWordRecord;
                record->Word = std::string(word);
                WordTable.Add(record->Word, record);
            }
            ++(isSpam ? record->SpamCount : record->GenuineCount);
            if (correct) {
                // The message was learned as the other class before: take
                // that occurrence back, down to 0.
                std::uint32_t& other = isSpam ? record->GenuineCount : record->SpamCount;
                // The total falls only when a count did, which keeps the two in step. Take a word
                // with genuine 1 and spam 0 that occurs twice in a message corrected to spam: the
                // first pass gives 0 and 1, the second 0 and 2, and the genuine total drops by 1
                // in all.
                if (other > 0) {
                    --other;
                    Lower(otherTotal, 1);
                }
            }
            record->LastUsed = today;
        }
    } catch (const std::exception& e) {
        CallLoggingProc(std::string("Bayesian learning stopped: ") + e.what());
    }
    (isSpam ? SpamMessages : GenuineMessages) += messageCount;
    if (correct) Lower(isSpam ? GenuineMessages : SpamMessages, messageCount);
    return true;
}

bool TDBWordList::Unlearn(const TWordList& wordList, std::uint32_t messageCount, bool isSpam) {
    if (UseCustomStore && CustomStore) return CustomStore->Unlearn(wordList, messageCount, isSpam);
    std::lock_guard<std::recursive_mutex> guard(StoreLock);
    try {
        for (const std::string& entry : wordList.Words) {
            Lower(isSpam ? SpamWordTotal : GenuineWordTotal, 1);
            auto* record = static_cast<TWordRecord*>(
                WordTable.Get(std::string_view(entry).substr(0, MaxBayesWordLength)));
            // LastUsed is left alone, so the age used for pruning still runs from the last
            // learning. A record that reaches 0 and 0 stays until a save drops it, for instance
            // through the pruning record "0,0,0".
            if (record) Lower(isSpam ? record->SpamCount : record->GenuineCount, 1);
        }
    } catch (const std::exception& e) {
        CallLoggingProc(std::string("Bayesian unlearning stopped: ") + e.what());
    }
    Lower(isSpam ? SpamMessages : GenuineMessages, messageCount);
    return true;
}

bool TDBWordList::LookupWord(std::string_view word, std::uint32_t& spamCount,
                             std::uint32_t& genuineCount) {
    spamCount = genuineCount = 0;
    // Searches this object's own table whatever UseCustomStore says. The counts are copied out
    // under the lock because a reload within SaveToFile may free the record.
    std::lock_guard<std::recursive_mutex> guard(StoreLock);
    try {
        const auto* record =
            static_cast<const TWordRecord*>(WordTable.Get(word.substr(0, MaxBayesWordLength)));
        if (!record) return false;
        spamCount = record->SpamCount;
        genuineCount = record->GenuineCount;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDBWordList::SaveToFile(std::string_view version, bool compact) {
    if (FileName.empty()) return true;
    if (UseCustomStore && CustomStore) return CustomStore->SaveToFile(version, compact);
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    // The added ';' turns an empty setting into one empty item, which parses to no records.
    const std::vector<TFilterRecord> filters =
        ParseFilterRecords(settings->SpamFilterRecords + ";");
    const std::uint32_t compactDays = static_cast<std::uint32_t>(settings->SpamBayesCompactDays);
    const std::uint32_t today = BayesToday();

    std::lock_guard<std::recursive_mutex> guard(StoreLock);
    const std::uint32_t words = static_cast<std::uint32_t>(WordTable.Count());
    // After a header-only load with nothing learned the table is empty, so returning here keeps
    // the full file from being replaced by an empty one.
    if (words == 0) return true;

    std::string body;
    body.reserve(static_cast<std::size_t>(words) * 32);
    std::uint32_t written = 0;
    // First and Next walk the table itself, so dropped words are merely skipped here; the reload
    // at the end removes them from memory.
    for (auto* obj = WordTable.First(); obj; obj = WordTable.Next()) {
        const auto* r = static_cast<const TWordRecord*>(obj);
        bool drop = false;
        for (const TFilterRecord& f : filters) {
            // The limit day itself counts: with Days 7, a word last learned on day 45000 matches
            // from day 45007 on. Both counts must be equal, not merely as low.
            if (static_cast<std::uint32_t>(r->LastUsed + f.Days) <= today &&
                r->GenuineCount == f.GenuineCount && r->SpamCount == f.SpamCount) {
                drop = true;
                break;
            }
        }
        // Here the limit day is still kept: with 30 days, a word of day 45000 survives day 45030
        // and goes on day 45031.
        if (!drop && compact)
            drop = static_cast<std::uint32_t>(r->LastUsed + compactDays) < today ||
                   IsDigitsAndPoints(r->Word);
        if (drop) continue;
        body += r->Word;
        body += '\t';
        body += IntToStr(r->LastUsed);
        body += '\t';
        body += IntToStr(r->GenuineCount);
        body += '\t';
        body += IntToStr(r->SpamCount);
        body += "\r\n";
        ++written;
    }

    // The header announces the lines written, with as many digits as the
    // number of words held (zero-padded on the left), so that readers of
    // the fixed-width form see the same header.
    std::string count = IntToStr(written);
    const std::size_t width = IntToStr(words).size();
    // With 1200 words held and 87 written, the count becomes "0087".
    if (count.size() < width) count.insert(0, width - count.size(), '0');
    const std::string newVersion = version.empty() ? StoreVersion : std::string(version);
    const std::string newDate = SaveDateText();
    std::string text = count + '\t' + IntToStr(GenuineMessages) + '\t' + IntToStr(SpamMessages) +
                       '\t' + newDate + '\t' + newVersion + "\r\n";
    text += body;
    // Gives up the second copy of the word lines before the file is written.
    body.clear();
    body.shrink_to_fit();

    {
        // The block ends the lock between processes right after the replacement, while StoreLock
        // stays held until the method returns.
        TInterProcessLock processes(FileName + ".lock");
        if (!processes.Locked()) {
            CallLoggingProc("Bayesian store " + FileName + " not saved: cannot lock it");
            return false;
        }
        if (!ReplaceFileAtomic(FileName, text)) {
            CallLoggingProc("Bayesian store " + FileName +
                            " not saved; the learned words stay in memory");
            return false;
        }
    }
    // Changed only after the replacement succeeded, so a failed save leaves the old version and
    // date in place.
    WordCount = words;
    StoreVersion = newVersion;
    SavedDate = newDate;
    // Rebuilds the table, word totals and WordCount from the pruned file. It relies on the
    // StoreLock held here, since Reload takes none.
    if (written != words) Reload();
    return true;
}

bool LearnWordList(const TWordList& wordList, TDBWordList* db, std::uint32_t messageCount,
                   bool isSpam, bool correct) {
    if (!db) return false;
    return db->Learn(wordList, messageCount, isSpam, correct);
}

bool LearnMessageFile(TDBWordList* db, std::string_view fileName, bool isSpam, bool correct) {
    if (!db) return false;
    std::unique_ptr<TWordList> list;
    // A file that cannot be read is not counted as a learned message.
    if (!TokenizeMessageFile(fileName.substr(0, 255), list)) return false;
    return db->Learn(*list, 1, isSpam, correct);
}

bool UnlearnMessageFile(TDBWordList* db, std::string_view fileName, bool isSpam) {
    if (!db) return false;
    std::unique_ptr<TWordList> list;
    // Undoing a learned file works by tokenizing it again, so it takes back the same words only if
    // the file still yields them.
    if (!TokenizeMessageFile(fileName.substr(0, 255), list)) return false;
    return db->Unlearn(*list, 1, isSpam);
}

}  // namespace corvane

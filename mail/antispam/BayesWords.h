// The Bayesian word store: the word list that carries the tokens of one
// message, the learned entry of one word, and the store of learned words
// with its text file (spam.db and the custom store beside it, ".usr").
//
// The store file is text with CR LF line ends and TAB-separated fields. Its
// first line holds the number of word lines, the genuine and spam message
// counts, the date of the save ("YYYY/MM/DD") and a version text; every
// further line holds a word, the day it was last learned, its genuine count
// and its spam count. A reader takes at most the announced number of word
// lines, keeps the first 255 characters of a line and the first 32 of a
// word, reads malformed numbers as 0, and lets a later line of a word
// replace an earlier one.
//
// Learning and unlearning change the memory only; SaveToFile writes it,
// pruning what the pruning records and the compaction drop. A save writes a
// temporary file, flushes it to disk and renames it over the store under a
// lock between processes, so a reader or a crash never meets a short file;
// a failed save keeps everything learned in memory and reports false.
//
// Words are looked up without regard to ASCII letter case.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/ObjectCollections.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// The longest word the store keeps; longer words are cut.
constexpr std::size_t MaxBayesWordLength = 32;
// The longest line the store reader takes; the rest of a line is lost.
constexpr std::size_t MaxBayesStoreLine = 255;

// The tokens of one message, in the order found; a word found twice is in
// Words twice, and every occurrence counts in learning and scoring.
class TWordList : public TObject {
  public:
    // Sets the flags to false and fills HeaderFields with "Subject:" and
    // "From:".
    TWordList();
    ~TWordList() override;

    // Reads the message file FileName and appends its tokens to Words (the
    // header fields of HeaderFields, then the text of the MIME body); with
    // LinesOnly every line of the file is read as plain body text. False
    // when FileName is empty or the file cannot be opened (the header words
    // are then the only ones taken). Defined with the tokenizer.
    bool ParseMessageFile(std::string_view fileName, bool linesOnly);

    std::vector<std::string> HeaderFields;  // header fields whose values are tokenized
    bool URLOnly = false;                   // only the first URL of each line is tokenized
    bool MissingCharset = false;            // 8-bit text met in a part that declares no charset
    bool Has8Bit = false;                   // the last line tokenized held a byte of 128 or more
    std::vector<std::string> Words;
};

// One learned word.
class TWordRecord : public TObject {
  public:
    std::string Word;                // at most 32 characters
    std::uint32_t LastUsed = 0;      // day number of the last time the word was learned
    std::uint32_t GenuineCount = 0;  // occurrences learned from genuine messages
    std::uint32_t SpamCount = 0;     // occurrences learned from spam
};

// The word store. LoadFromFile, Reload and ClearWords take no lock: their
// callers serialise all store work (the global file lock). Learn, Unlearn,
// SaveToFile and LookupWord hold StoreLock.
class TDBWordList : public TWordList {
  public:
    TDBWordList();
    ~TDBWordList() override;
    TDBWordList(const TDBWordList&) = delete;
    TDBWordList& operator=(const TDBWordList&) = delete;

    // Empties the store and reads FileName (with HeaderOnly the header line
    // only). True when the file could be opened; a missing or unreadable
    // file leaves the store empty with counts of 0. The custom store is
    // created when missing and, with UseCustomStore, loaded from FileName +
    // ".usr" with this store's MaxWords.
    bool LoadFromFile(std::string_view fileName, bool headerOnly);
    // LoadFromFile with the store's own FileName and HeaderOnly.
    bool Reload();
    // Frees every record and empties WordTable.
    void ClearWords();
    // Writes the store (with UseCustomStore the custom store instead),
    // dropping the words that a pruning record of SpamFilterRecords matches
    // and, with Compact, those not learned for SpamBayesCompactDays days
    // and those of digits, ',' and '.' only. A non-empty Version becomes the
    // version text. With an empty FileName or no words nothing is written
    // and the result is true. When words were dropped the store is read
    // back from the new file. False, with the file and the memory as they
    // were, when the file cannot be written (the reason is logged).
    bool SaveToFile(std::string_view version, bool compact);
    // Adds the words of WordList to the spam (IsSpam) or genuine counts and
    // MessageCount to the message count (with UseCustomStore the custom
    // store learns instead). A new word is refused when MaxWords (> 0)
    // words are held. With Correct the message moves from the other class:
    // the other counts of its words and the other message count are
    // lowered, never below 0. Always true.
    bool Learn(const TWordList& wordList, std::uint32_t messageCount, bool isSpam, bool correct);
    // Takes the words of WordList and MessageCount back from the spam
    // (IsSpam) or genuine counts, never below 0 (with UseCustomStore from
    // the custom store). No record is removed. Always true.
    bool Unlearn(const TWordList& wordList, std::uint32_t messageCount, bool isSpam);
    // The counts of Word under StoreLock; false (counts 0) when the store
    // does not hold it.
    bool LookupWord(std::string_view word, std::uint32_t& spamCount, std::uint32_t& genuineCount);
    // The number of words held.
    std::int32_t HeldWords() { return WordTable.Count(); }

    std::string FileName;
    bool HeaderOnly = false;
    std::recursive_mutex StoreLock;
    THashObjectCollection WordTable;  // word to TWordRecord; owns the records
    std::string SavedDate;
    std::string StoreVersion;
    std::uint32_t WordCount = 0;
    std::uint32_t SpamMessages = 0;
    std::uint32_t GenuineMessages = 0;
    std::uint32_t SpamWordTotal = 0;
    std::uint32_t GenuineWordTotal = 0;
    std::uint32_t MaxWords = 0;
    bool UseCustomStore = false;
    std::unique_ptr<TDBWordList> CustomStore;

  private:
    // Stores Record under its word, freeing a record it replaces.
    void PutRecord(TWordRecord* record);
};

// One pruning record: a word last learned Days or more days ago whose
// counts equal GenuineCount and SpamCount is dropped by a save.
struct TFilterRecord {
    std::uint32_t Days = 0;
    std::uint32_t GenuineCount = 0;
    std::uint32_t SpamCount = 0;
};

// The pruning records of Text: items separated by ';' up to the first
// empty one, each three numbers "days,genuine,spam" (a missing or invalid
// number reads as 0).
std::vector<TFilterRecord> ParseFilterRecords(std::string_view text);

// Today as the store counts days: the whole days of the local date since
// 30 December 1899.
std::uint32_t BayesToday();

// Tokenizes the message file FileName and learns its words as one message
// in DB. False, with nothing learned, when the file cannot be read or DB
// is null.
bool LearnMessageFile(TDBWordList* db, std::string_view fileName, bool isSpam, bool correct);
// Tokenizes the message file FileName and unlearns its words as one
// message from DB. False, with nothing unlearned, when the file cannot be
// read or DB is null.
bool UnlearnMessageFile(TDBWordList* db, std::string_view fileName, bool isSpam);
// Learn of DB; false when DB is null.
bool LearnWordList(const TWordList& wordList, TDBWordList* db, std::uint32_t messageCount,
                   bool isSpam, bool correct);

}  // namespace corvane

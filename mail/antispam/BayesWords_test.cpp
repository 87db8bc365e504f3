/*
 * Tests a word-count store for spam filtering by driving it through learning, unlearning, loading
 * and saving, then checking both the counts in memory and the bytes on disk. Small helpers build
 * word lists and store lines, read single counts back and split a saved file into its word lines.
 * A store file is a tab-separated header (word count, genuine messages, spam messages, date,
 * version) followed by one line per word, each ended by CRLF. Saving takes no path, so tests that
 * save call LoadFromFile first, even when the file does not exist yet.
 */
#include "mail/antispam/BayesWords.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/antispam/SpamSettings.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

TWordList Words(std::initializer_list<const char*> words) {
    TWordList list;
    for (const char* w : words) list.Words.emplace_back(w);
    return list;
}

// Gives 0 both for a word that is not held and for one held with a spam count of 0. Tests that
// must tell these apart use LookupWord's result or HeldWords.
std::uint32_t SpamOf(TDBWordList& db, std::string_view word) {
    std::uint32_t s = 0, g = 0;
    db.LookupWord(word, s, g);
    return s;
}

std::uint32_t GenuineOf(TDBWordList& db, std::string_view word) {
    std::uint32_t s = 0, g = 0;
    db.LookupWord(word, s, g);
    return g;
}

// The word lines of a store file, without the header.
std::vector<std::string> WordLines(const std::string& text) {
    // A line counts only when its CRLF is present, so a cut-off last line is left out and the
    // number of lines can be compared with the header's count.
    std::vector<std::string> lines;
    std::size_t start = text.find("\r\n");
    if (start == std::string::npos) return lines;
    start += 2;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Gives an empty string when the file cannot be opened, which lets the kill test poll without a
// special case. The CR stays at the end of the line.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

// The genuine count comes before the spam count here, while LookupWord hands back spam first.
std::string WordLine(std::string_view word, std::uint32_t lastUsed, std::uint32_t genuine,
                     std::uint32_t spam) {
    return std::string(word) + "\t" + IntToStr(lastUsed) + "\t" + IntToStr(genuine) + "\t" +
           IntToStr(spam) + "\r\n";
}

class BayesWordsTest : public ::testing::Test {
  protected:
    // The pruning tests depend on the filter records in the settings, so each test starts from
    // reset ones.
    void SetUp() override { ResetSpamSettings(); }
    TempDir dir_;
};

TEST_F(BayesWordsTest, LearnCountsEveryOccurrence) {
    TDBWordList db;
    // The arguments after the words are the number of messages, whether they are spam, and whether
    // this corrects an earlier wrong classification. The repeated word counts twice, giving a word
    // total of 3 for one message.
    db.Learn(Words({"cheap", "pills", "cheap"}), 1, true, false);
    EXPECT_EQ(db.SpamMessages, 1u);
    EXPECT_EQ(db.GenuineMessages, 0u);
    EXPECT_EQ(db.SpamWordTotal, 3u);
    EXPECT_EQ(SpamOf(db, "cheap"), 2u);
    EXPECT_EQ(SpamOf(db, "pills"), 1u);
    // Lookups ignore letter case.
    EXPECT_EQ(SpamOf(db, "CHEAP"), 2u);
    db.Learn(Words({"cheap"}), 1, false, false);
    EXPECT_EQ(GenuineOf(db, "cheap"), 1u);
    EXPECT_EQ(db.GenuineWordTotal, 1u);
}

TEST_F(BayesWordsTest, FullTableRefusesNewWordsButCountsThem) {
    TDBWordList db;
    db.MaxWords = 2;
    db.Learn(Words({"alpha", "beta"}), 1, true, false);
    // The table is full with alpha and beta, so gamma gets no record, while alpha still rises to
    // 2. The total counts both calls in full: 2 + 2 = 4.
    db.Learn(Words({"gamma", "alpha"}), 1, true, false);
    EXPECT_EQ(db.HeldWords(), 2);
    EXPECT_EQ(SpamOf(db, "gamma"), 0u);
    EXPECT_EQ(SpamOf(db, "alpha"), 2u);
    EXPECT_EQ(db.SpamWordTotal, 4u);
}

// A correction takes the earlier wrong occurrence back, a count of 1
// included, and never goes below 0.
TEST_F(BayesWordsTest, CorrectionMovesCountsToTheOtherClass) {
    struct Case {
        std::uint32_t genuineBefore;
        std::uint32_t genuineAfter;
    };
    // With 3 genuine occurrences before it, the correction leaves 2 genuine and 1 spam, and the
    // genuine messages drop from 3 to 2. With none before it, the genuine side stays at 0 instead
    // of wrapping round as an unsigned value would.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 2}}) {
        TDBWordList db;
        for (std::uint32_t i = 0; i < c.genuineBefore; ++i)
            db.Learn(Words({"offer"}), 1, false, false);
        db.Learn(Words({"offer"}), 1, true, true);
        EXPECT_EQ(SpamOf(db, "offer"), 1u) << c.genuineBefore;
        EXPECT_EQ(GenuineOf(db, "offer"), c.genuineAfter) << c.genuineBefore;
        EXPECT_EQ(db.GenuineWordTotal, c.genuineAfter) << c.genuineBefore;
        EXPECT_EQ(db.GenuineMessages, c.genuineBefore > 0 ? c.genuineBefore - 1 : 0);
        EXPECT_EQ(db.SpamMessages, 1u);
    }
}

TEST_F(BayesWordsTest, UnlearnNeverGoesBelowZero) {
    TDBWordList db;
    db.Learn(Words({"cheap", "pills"}), 1, true, false);
    // More is taken back than was learned: cheap twice against a count of 1, and 2 messages
    // against 1. Each counter stops at 0 by itself, so the word total ends at 0 although pills
    // still holds 1.
    db.Unlearn(Words({"cheap", "cheap", "unknown"}), 2, true);
    EXPECT_EQ(SpamOf(db, "cheap"), 0u);
    EXPECT_EQ(SpamOf(db, "pills"), 1u);
    EXPECT_EQ(db.HeldWords(), 2);  // no record is removed
    EXPECT_EQ(db.SpamWordTotal, 0u);
    EXPECT_EQ(db.SpamMessages, 0u);
}

TEST_F(BayesWordsTest, LoadTakesTheAnnouncedLinesAndLaterDuplicates) {
    const std::string file = dir_.File("spam.db");
    // The header announces 5 words. The lines taken are one, two, the second one, bad and the
    // 40-letter word, so six and seven are left unread. The duplicate shares a record, which
    // leaves 4 held words.
    std::string text = "5\t7\t9\t2024/01/02\tv1\r\n";
    text += WordLine("one", 1, 1, 1);
    text += "\r\n";  // an empty line is not counted
    text += WordLine("two", 1, 2, 3);
    text += WordLine("one", 5, 4, 0);  // the later line wins
    text += "bad\tx\ty\tz\r\n";
    text += WordLine(std::string(40, 'w'), 1, 1, 1);  // the word is cut to 32
    text += WordLine("six", 1, 1, 1);
    text += WordLine("seven", 1, 1, 1);
    WriteRaw(file, text);

    TDBWordList db;
    ASSERT_TRUE(db.LoadFromFile(file, false));
    EXPECT_EQ(db.WordCount, 5u);
    EXPECT_EQ(db.GenuineMessages, 7u);
    EXPECT_EQ(db.SpamMessages, 9u);
    EXPECT_EQ(db.SavedDate, "2024/01/02");
    EXPECT_EQ(db.StoreVersion, "v1");
    EXPECT_EQ(db.HeldWords(), 4);
    EXPECT_EQ(GenuineOf(db, "one"), 4u);
    EXPECT_EQ(SpamOf(db, "two"), 3u);
    // Starting from 9 shows that LookupWord really writes the zeros that the unreadable numbers of
    // the bad line became.
    std::uint32_t s = 9, g = 9;
    EXPECT_TRUE(db.LookupWord("bad", s, g));
    EXPECT_EQ(s + g, 0u);
    EXPECT_TRUE(db.LookupWord(std::string(32, 'w'), s, g));
    EXPECT_FALSE(db.LookupWord("six", s, g));
    // The totals are the sums of the lines taken (the duplicate counts as read).
    EXPECT_EQ(db.SpamWordTotal, 1u + 3u + 0u + 0u + 1u);

    // With true as the second argument only the header is read: the message counts arrive but no
    // words.
    TDBWordList header;
    ASSERT_TRUE(header.LoadFromFile(file, true));
    EXPECT_EQ(header.HeldWords(), 0);
    EXPECT_EQ(header.SpamMessages, 9u);

    TDBWordList missing;
    // A failed load still leaves a custom store object in place, so CustomStore can be used after
    // it.
    EXPECT_FALSE(missing.LoadFromFile(dir_.File("none.db"), false));
    EXPECT_EQ(missing.HeldWords(), 0);
    EXPECT_NE(missing.CustomStore, nullptr);
}

TEST_F(BayesWordsTest, SaveAndLoadRoundTrip) {
    const std::string file = dir_.File("spam.db");
    TDBWordList db;
    // The file does not exist yet, so this load reads nothing, but it tells the store where
    // SaveToFile is to write.
    db.LoadFromFile(file, false);
    db.Learn(Words({"cheap", "pills", "cheap"}), 1, true, false);
    db.Learn(Words({"meeting", "agenda"}), 2, false, false);
    ASSERT_TRUE(db.SaveToFile("1.0", false));
    const std::string text = ReadRaw(file);
    // The header reads 4 different words, 2 genuine messages and 1 spam message. The date is taken
    // from the store itself, so the test does not depend on the day it runs.
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "4\t2\t1\t" + db.SavedDate + "\t1.0\r\n");
    EXPECT_EQ(db.SavedDate.size(), 10u);
    EXPECT_EQ(WordLines(text).size(), 4u);

    TDBWordList back;
    ASSERT_TRUE(back.LoadFromFile(file, false));
    EXPECT_EQ(back.HeldWords(), 4);
    EXPECT_EQ(SpamOf(back, "cheap"), 2u);
    EXPECT_EQ(GenuineOf(back, "agenda"), 1u);
    EXPECT_EQ(back.GenuineMessages, 2u);
    EXPECT_EQ(back.StoreVersion, "1.0");
    // An empty version keeps the one read.
    ASSERT_TRUE(back.SaveToFile("", false));
    EXPECT_NE(ReadRaw(file).find("\t1.0\r\n"), std::string::npos);
}

TEST_F(BayesWordsTest, PruningPadsTheCountAndForgetsTheDroppedWords) {
    const std::string file = dir_.File("spam.db");
    const std::uint32_t today = BayesToday();
    std::string text = "12345\t1\t1\t2024/01/01\t\r\n";
    for (int i = 0; i < 12345; ++i) {
        // 999 words were learned as genuine too; the rest match 7,0,1.
        text += WordLine("word" + IntToStr(i), today - 10, i < 999 ? 1 : 0, 1);
    }
    WriteRaw(file, text);
    TDBWordList db;
    ASSERT_TRUE(db.LoadFromFile(file, false));
    ASSERT_EQ(db.HeldWords(), 12345);
    ASSERT_TRUE(db.SaveToFile("", false));
    const std::string saved = ReadRaw(file);
    // The 11346 words without a genuine count are 10 days old and match the 7-day record, which
    // leaves 12345 - 999 = 999 + 0 of the genuine group only. The new count is padded to the five
    // digits of the old one.
    EXPECT_EQ(saved.substr(0, 6), "00999\t");
    EXPECT_EQ(WordLines(saved).size(), 999u);
    EXPECT_EQ(db.HeldWords(), 999);
    EXPECT_EQ(db.WordCount, 999u);
}

TEST_F(BayesWordsTest, FilterRecordsAndCompaction) {
    const std::uint32_t today = BayesToday();
    struct Case {
        const char* word;
        std::uint32_t age, genuine, spam;
        bool compact, kept;
    };
    // Without compaction a word goes once it is 7 days old with 0 genuine and 1 spam, so 6 days or
    // one genuine occurrence keeps it. Compaction also drops words made up of a number, whatever
    // their age, and words unused for more than 60 days: 60 stays, 61 goes.
    const Case cases[] = {
        {"sixdays", 6, 0, 1, false, true},       {"sevendays", 7, 0, 1, false, false},
        {"alsogenuine", 30, 1, 1, false, true},  {"2009", 0, 3, 3, false, true},
        {"2009", 0, 3, 3, true, false},          {"1,234.50", 0, 3, 3, true, false},
        {"sixtydays", 60, 3, 3, true, true},     {"sixtyonedays", 61, 3, 3, true, false},
        {"sixtyonedays", 61, 3, 3, false, true},
    };
    for (const Case& c : cases) {
        const std::string file = dir_.File("prune.db");
        // The anchor word is used today and has high counts, so it survives each case and the file
        // keeps one word line even when the tested word is dropped.
        WriteRaw(file, "2\t1\t1\t2024/01/01\t\r\n" + WordLine("anchor", today, 5, 5) +
                           WordLine(c.word, today - c.age, c.genuine, c.spam));
        TDBWordList db;
        ASSERT_TRUE(db.LoadFromFile(file, false));
        ASSERT_TRUE(db.SaveToFile("", c.compact));
        std::uint32_t s, g;
        EXPECT_EQ(db.LookupWord(c.word, s, g), c.kept) << c.word << " compact " << c.compact;
        EXPECT_EQ(WordLines(ReadRaw(file)).size(), c.kept ? 2u : 1u) << c.word;
    }
}

TEST_F(BayesWordsTest, CustomStoreTakesLearningAndSaving) {
    const std::string file = dir_.File("spam.db");
    WriteRaw(file, "1\t1\t1\t2024/01/01\t\r\n" + WordLine("base", BayesToday(), 2, 2));
    const std::string before = ReadRaw(file);
    TDBWordList db;
    db.UseCustomStore = true;
    // Set before the load, because the custom store is expected to carry the same limit once
    // LoadFromFile returns.
    db.MaxWords = 100;
    db.LoadFromFile(file, false);
    ASSERT_NE(db.CustomStore, nullptr);
    EXPECT_EQ(db.CustomStore->MaxWords, 100u);
    db.Learn(Words({"cheap", "base"}), 1, true, false);
    // The base store keeps the 2 it loaded, and the new occurrence is counted in the custom store
    // alone. The base's 1 spam message likewise comes from its header, not from this learning.
    EXPECT_EQ(SpamOf(db, "base"), 2u);
    EXPECT_EQ(SpamOf(*db.CustomStore, "base"), 1u);
    EXPECT_EQ(db.SpamMessages, 1u);
    EXPECT_EQ(db.CustomStore->SpamMessages, 1u);
    ASSERT_TRUE(db.SaveToFile("", false));
    EXPECT_EQ(ReadRaw(file), before);
    // Both learned words, cheap and base, land in the file with .usr added to its name, while the
    // base file keeps its bytes.
    EXPECT_EQ(WordLines(ReadRaw(file + ".usr")).size(), 2u);

    TDBWordList again;
    again.UseCustomStore = true;
    // Loading the base file also brings in the custom store saved beside it.
    again.LoadFromFile(file, false);
    EXPECT_EQ(SpamOf(*again.CustomStore, "cheap"), 1u);
}

TEST_F(BayesWordsTest, EmptyStoreWritesNothing) {
    const std::string file = dir_.File("spam.db");
    // This text is no valid store, so no words are held afterwards. The save then reports success
    // without touching the file.
    WriteRaw(file, "keep");
    TDBWordList db;
    db.LoadFromFile(file, false);
    EXPECT_TRUE(db.SaveToFile("", false));
    EXPECT_EQ(ReadRaw(file), "keep");
}

// A save that cannot write keeps what was learned and reports the failure.
TEST_F(BayesWordsTest, FailedSaveKeepsTheLearnedWords) {
    // A folder where the store should be: the new file cannot take its place.
    const std::string file = dir_.File("spam.db");
    std::filesystem::create_directory(file);
    TDBWordList db;
    db.LoadFromFile(file, false);
    db.Learn(Words({"cheap", "pills"}), 1, true, false);
    EXPECT_FALSE(db.SaveToFile("", false));
    EXPECT_EQ(db.HeldWords(), 2);
    EXPECT_EQ(SpamOf(db, "cheap"), 1u);
    EXPECT_EQ(db.SpamMessages, 1u);
}

// A process killed while it saves leaves the previous store whole: every
// state of the file on disk is a complete store.
TEST_F(BayesWordsTest, KillDuringSaveKeepsTheStoreWhole) {
    const std::string file = dir_.File("spam.db");
    const std::uint32_t today = BayesToday();
    // The version "old" lets the parent recognise the child's first finished save, which writes
    // "new". The many words make each save long enough for the signal to have a good chance of
    // landing inside one.
    std::string text = "50000\t3\t4\t2024/01/01\told\r\n";
    for (int i = 0; i < 50000; ++i) text += WordLine("w" + IntToStr(i), today, 1, 1);
    WriteRaw(file, text);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test runner: it either gets killed or leaves through
    // _exit, which skips the exit handlers and static destructors copied from the parent.
    if (child == 0) {
        TDBWordList db;
        db.LoadFromFile(file, false);
        for (int round = 0; round < 1000; ++round) {
            db.Learn(Words({"round"}), 1, true, false);
            db.SaveToFile("new", false);
        }
        ::_exit(0);
    }
    // Wait until the child has saved at least once, then kill it mid-way.
    for (int i = 0; i < 3000 && FirstLine(file).find("\tnew") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The polling above gives up after 3000 waits of 10 ms, about 30 seconds. This further pause
    // moves the signal away from the moment the first save was seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    ::kill(child, SIGKILL);
    // Waiting for the child to end makes sure that nothing writes the file while it is examined.
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string after = ReadRaw(file);
    // A partly written file would lack the closing CRLF or hold fewer lines than its header
    // announces. The size check comes first because substr throws when its start lies past the
    // end.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
    TDBWordList db;
    ASSERT_TRUE(db.LoadFromFile(file, false));
    EXPECT_EQ(db.WordCount, WordLines(after).size());
    EXPECT_GE(db.HeldWords(), 50000);
}

TEST(BayesFilterRecords, ParsesItemsUpToTheFirstEmptyOne) {
    // The fields are days, genuine count and spam count. The unreadable x becomes 0, and the empty
    // third item ends the parsing, so 5,5,5 is never reached.
    const auto records = ParseFilterRecords("7,0,1;30,x,2;;5,5,5;");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Days, 7u);
    EXPECT_EQ(records[0].SpamCount, 1u);
    EXPECT_EQ(records[1].Days, 30u);
    EXPECT_EQ(records[1].GenuineCount, 0u);
    EXPECT_EQ(records[1].SpamCount, 2u);
    EXPECT_TRUE(ParseFilterRecords("").empty());
}

}  // namespace
}  // namespace corvane

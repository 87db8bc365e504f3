// The Bayesian tokenizer: cuts lines of text into the words the Bayesian
// filter learns and scores, and reads a whole message file (its Subject and
// From fields, then the text parts of its MIME body) into a word list.
//
// A byte below 128 is a delimiter unless it is a letter, a digit or one of
// '\', '-', '$', '.' and '@'; bytes of 128 and above never are, so 8-bit
// and UTF-8 text stays inside words. A word is taken when it has at least
// three characters after trimming, is not made of digits, ',' and '.' only,
// and is not in the stop list (WordStopList); it is cut to 32 characters.
// With CJK splitting on (SpamAsianBayesianEnable), CJK characters are cut
// into character n-grams. A message is read up to 1,000 body lines or
// 1,024 words, whichever comes first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antispam/BayesWords.h"
#include "mail/antispam/SpamSettings.h"

namespace corvane {

// The most body lines and words ParseMessageFile takes from one message.
constexpr std::int32_t MaxBayesMessageLines = 1000;
constexpr std::int32_t MaxBayesMessageWords = 1024;
// The most nested multipart levels ParseMessageFile walks; deeper parts
// add no words.
constexpr std::int32_t MaxBayesMimeDepth = 32;

// Whether the byte C separates words.
bool IsBayesDelimiter(char c) noexcept;

// Whether Word consists of digits, ',' and '.' only (its first 255
// characters are looked at).
bool IsNumericWord(std::string_view word) noexcept;

// Word without the ',', '-', '.' and '/' at its ends: the last character
// goes first, then the first, while the word has two or more characters.
std::string TrimWordPunctuation(std::string_view word);

// Cuts Line into words and appends them to WordList.Words, by the stop
// list and CJK settings of Settings; with WordList.URLOnly only the scheme
// and host of the line's first http URL are taken. Sets WordList.Has8Bit
// by the line. Returns the number of words added.
std::int32_t TokenizeBayesLine(TWordList& wordList, std::string_view line,
                               const TSpamSettings& settings);
// TokenizeBayesLine with the current anti-spam settings.
std::int32_t TokenizeBayesLine(TWordList& wordList, std::string_view line);

// Cuts the unfinished last word off Text: when Text does not end in a
// delimiter, returns what follows its last delimiter and shortens Text to
// what precedes it (the delimiter goes too). '' with Text unchanged when
// Text is empty, ends in a delimiter, or holds no delimiter.
std::string SplitTrailingWord(std::string& text);

// Whether the 16-bit character C lies in one of Ranges (ends included).
bool IsAsianChar(char16_t c, const std::vector<TSpamCharacterRange>& ranges) noexcept;
// Whether one character of Text is CJK (false for '').
bool HasAsianChar(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges);
// Whether no character of Text lies outside the ranges (true for '').
bool IsAllAsian(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges);
// Splits Text into its CJK characters and its other characters, each in
// their order.
void SplitAsianText(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges,
                    std::u16string& asian, std::u16string& other);
// Appends to Words the n-grams of Text for every length from MinLen to
// MaxLen, as UTF-8 (a non-empty text shorter than MinLen is appended
// whole). Returns the number appended.
std::int32_t AddAsianTokens(std::u16string_view text, std::int32_t minLen, std::int32_t maxLen,
                            std::vector<std::string>& words);

// Reads the message file FileName into WordList (created when null) with
// ParseMessageFile. False when the file cannot be opened.
bool TokenizeMessageFile(std::string_view fileName, std::unique_ptr<TWordList>& wordList);

}  // namespace corvane

#include "mail/antispam/BayesTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteRaw;
using Strings = std::vector<std::string>;

Strings Tokens(std::string_view line, const TSpamSettings& settings, bool urlOnly = false) {
    TWordList list;
    list.URLOnly = urlOnly;
    const std::int32_t n = TokenizeBayesLine(list, line, settings);
    EXPECT_EQ(n, static_cast<std::int32_t>(list.Words.size())) << line;
    return list.Words;
}

TEST(BayesTokenizer, CutsLinesIntoWords) {
    const TSpamSettings settings;
    struct Case {
        std::string line;
        Strings words;
    };
    const Case cases[] = {
        {"Buy cheap-meds at now!!!", {"Buy", "cheap-meds", "now"}},
        {"--hello--", {"hello"}},
        {"abc.", {"abc"}},
        {"2009", {}},
        {"1,234.50", {}},
        {"FW: Re: Fwd: offer", {"Fwd", "offer"}},
        {"fw re RE", {}},
        {"user@example.com paid $100.00", {"user@example.com", "paid", "$100.00"}},
        {"C:\\path\\file", {"\\path\\file"}},
        {"ab", {}},
        {"abc", {"abc"}},
        {"x,abc/def", {"abc", "def"}},
        {"caf\xc3\xa9 na\xc3\xafve", {"caf\xc3\xa9", "na\xc3\xafve"}},
        {std::string(40, 'a'), {std::string(32, 'a')}},
        {"...", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.line, settings), c.words) << c.line;
}

TEST(BayesTokenizer, Has8BitFollowsTheLastLine) {
    const TSpamSettings settings;
    TWordList list;
    TokenizeBayesLine(list, "caf\xc3\xa9", settings);
    EXPECT_TRUE(list.Has8Bit);
    TokenizeBayesLine(list, "plain", settings);
    EXPECT_FALSE(list.Has8Bit);
}

TEST(BayesTokenizer, EmptyStopListTakesEveryWord) {
    TSpamSettings settings;
    settings.WordStopList.clear();
    EXPECT_EQ(Tokens("Re: FW: cheap", settings), (Strings{"cheap"}));  // two letters are too short
    settings.WordStopList = "cheap;pills";
    EXPECT_EQ(Tokens("Cheap PILLS here", settings), (Strings{"here"}));
}

TEST(BayesTokenizer, UrlOnlyTakesTheHostOfTheFirstUrl) {
    const TSpamSettings settings;
    EXPECT_EQ(Tokens("no links at all here", settings, true), Strings{});
    EXPECT_EQ(Tokens("see https://secure.example.com/page", settings, true), Strings{});
    EXPECT_EQ(Tokens("Visit HTTP://shop.example.com/buy?now=1 today and http://other.test/",
                     settings, true),
              (Strings{"HTTP", "shop.example.com"}));
}

TEST(BayesTokenizer, SplitsCjkIntoNGrams) {
    TSpamSettings settings;
    settings.SpamAsianBayesianEnable = true;
    const std::string four = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6";  // 中文字符
    const std::string one = "\xe4\xb8\xad";
    EXPECT_EQ(Tokens(four, settings),
              (Strings{"\xe4\xb8\xad\xe6\x96\x87", "\xe6\x96\x87\xe5\xad\x97",
                       "\xe5\xad\x97\xe7\xac\xa6"}));
    EXPECT_EQ(Tokens(one, settings), (Strings{one}));
    // CJK and other characters in one word: the n-grams, then the rest.
    EXPECT_EQ(Tokens("abc\xe4\xb8\xad\xe6\x96\x87"
                     "def",
                     settings),
              (Strings{"\xe4\xb8\xad\xe6\x96\x87", "abcdef"}));
    settings.SpamAsianBayesianTokenLen = {1, 3};
    EXPECT_EQ(Tokens("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", settings).size(), 6u);
    settings.SpamAsianBayesianEnable = false;
    EXPECT_EQ(Tokens(four, settings), (Strings{four}));
}

TEST(BayesTokenizer, SplitTrailingWord) {
    struct Case {
        const char* text;
        const char* rest;
        const char* word;
    };
    const Case cases[] = {
        {"hello wor", "hello", "wor"}, {"hello world ", "hello world ", ""},
        {"single", "single", ""},      {"", "", ""},
        {"a, b.c", "a,", "b.c"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(SplitTrailingWord(text), c.word) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

class BayesMessageTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSpamSettings(); }
    Strings Parse(const std::string& message, bool* ok = nullptr, bool linesOnly = false) {
        const std::string file = dir_.File("msg.eml");
        WriteRaw(file, message);
        TWordList list;
        const bool read = list.ParseMessageFile(file, linesOnly);
        if (ok) *ok = read;
        last8Bit_ = list.MissingCharset;
        lastUrlOnly_ = list.URLOnly;
        return list.Words;
    }
    TempDir dir_;
    bool last8Bit_ = false;
    bool lastUrlOnly_ = false;
};

TEST_F(BayesMessageTest, TakesSubjectFromAndThePlainBody) {
    bool ok = false;
    const Strings words = Parse(
        "From: Alice <alice@example.com>\r\nTo: bob@example.org\r\n"
        "Subject: =?utf-8?B?Q2hlYXAgcGlsbHM=?=\r\n\r\nHello friend\r\n",
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(words, (Strings{"Cheap", "pills", "Alice", "alice@example.com", "Hello", "friend"}));
}

TEST_F(BayesMessageTest, DecodesBase64AndJoinsWordsAcrossLines) {
    // "first line splits a wo" + "rd across lines\n", encoded line by line.
    const std::string body = Base64Encode("first line splits a wo") + "\r\n" +
                             Base64Encode("rd across lines\n") + "\r\n";
    const Strings words = Parse(
        "Subject: x\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        body);
    EXPECT_EQ(words, (Strings{"first", "line", "splits", "word", "across", "lines"}));
}

TEST_F(BayesMessageTest, WalksMultipartAndSkipsAttachments) {
    const std::string message =
        "Subject: parts\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "preamble words\r\n"
        "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "caf=C3=A9 soft=\r\nbreak\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n"
        "<p>Click <b>here</b> &amp; win</p>\r\n"
        "--inner--\r\n"
        "epilogue words\r\n"
        "--outer\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nattached text\r\n"
        "--outer\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "aW1hZ2UgYnl0ZXM=\r\n"
        "--outer\r\nContent-Type: application/pdf\r\n\r\npdf words\r\n"
        "--outer--\r\n";
    EXPECT_EQ(Parse(message),
              (Strings{"parts", "caf\xc3\xa9", "softbreak", "Click", "here", "win"}));
}

TEST_F(BayesMessageTest, SkippedCharsetGivesOnlyUrls) {
    const Strings words = Parse(
        "Subject: hello\r\nContent-Type: text/plain; charset=gb2312\r\n\r\n"
        "some words here\r\nvisit http://spam.example.cn/path now\r\n");
    EXPECT_TRUE(lastUrlOnly_);
    EXPECT_EQ(words, (Strings{"http", "spam.example.cn"}));
}

TEST_F(BayesMessageTest, MissingCharsetIsNoticed) {
    Parse("Subject: x\r\n\r\ncaf\xe9 au lait\r\n");
    EXPECT_TRUE(last8Bit_);
    Parse("Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9 au lait\r\n");
    EXPECT_FALSE(last8Bit_);
}

TEST_F(BayesMessageTest, StopsAtTheLineAndWordLimits) {
    std::string many = "Subject: x\r\n\r\n";
    for (int i = 0; i < 1500; ++i) many += "word\r\n";
    EXPECT_EQ(Parse(many).size(), 1000u);

    std::string wide = "Subject: x\r\n\r\n";
    std::string line;
    for (int i = 0; i < 1000; ++i) line += "abc ";
    wide += line + "\r\n" + line + "\r\n";
    // The line that reaches the limit still counts in full.
    EXPECT_EQ(Parse(wide).size(), 1000u + 1000u);
}

TEST_F(BayesMessageTest, LinesOnlyAndMissingFiles) {
    bool ok = true;
    EXPECT_EQ(Parse("Subject: head\r\n\r\nbody\r\n", &ok, true),
              (Strings{"Subject", "head", "body"}));
    EXPECT_TRUE(ok);
    TWordList list;
    EXPECT_FALSE(list.ParseMessageFile(dir_.File("missing.eml"), false));
    EXPECT_FALSE(list.ParseMessageFile("", false));
    EXPECT_TRUE(list.Words.empty());
}

TEST_F(BayesMessageTest, DeepNestingIsBounded) {
    std::string message = "Subject: deep\r\n";
    for (int i = 0; i < 200; ++i)
        message += "Content-Type: multipart/mixed; boundary=b" + IntToStr(i) + "\r\n\r\n--b" +
                   IntToStr(i) + "\r\n";
    message += "Content-Type: text/plain\r\n\r\nburied words\r\n";
    const Strings words = Parse(message);
    EXPECT_EQ(words, (Strings{"deep"}));
}

}  // namespace
}  // namespace corvane

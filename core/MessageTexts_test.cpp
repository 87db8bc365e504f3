/*
 * Checks the decoding of string literals, the text registry, the built-in texts, the loading of
 * strings.dat and the filling of placeholders. The server texts, the server paths and the default
 * registry are process-wide, so tests that change them must put them back, or later tests in the
 * same process would see the changes. The ServerStringsTest fixture does this for the texts and
 * paths, by pointing the configuration folder at a temporary one; the default registry test clears
 * its registry itself.
 */
#include "core/MessageTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::WriteRaw;

// Each row is decoded on its own, and a failure prints the input value, which tells the rows
// apart.
TEST(StringLiteralTest, Decoding) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"'too many relays'#13#10", "too many relays\r\n"},
        {"#65'b'#67", "AbC"},
        {"'it''s'", "its"},  // a quote ends the part; the next one opens another
        {"''", ""},
        {"'a", ""},  // unterminated: dropped
        {"'ok' 'cut", "ok"},
        {"plain words", ""},  // outside quotes only '#' codes count
        {"plain #72#105 words", "Hi"},
        {"#0", ""},
        {"#", ""},
        {"#x'y'", "y"},
        {"#233", "\xC3\xA9"},  // above 127: UTF-8
        {"#8364", "\xE2\x82\xAC"},
        {"#128512", "\xF0\x9F\x98\x80"},
        {"#55296", ""},    // a lone surrogate adds nothing
        {"#1114112", ""},  // beyond U+10FFFF
        {"#99999999999999999999'z'", "z"},
        {"'#13'", "#13"},  // inside quotes taken as it stands
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeStringLiteral(c.value), c.expected) << c.value;
}

// The third registration differs from the first only in case, so both are stored under the same
// lower-case key. Count still rises to 3, and lookups stop at index 0.
TEST(TextRegistryTest, RegisterFindAndSet) {
    TServerText narrow("old");
    TServerWideText wide(u"alt");
    TServerText second("second");
    TTextRegistry r;
    ClearTextRegistry(&r);
    RegisterText("stSample", narrow, &r);
    RegisterWideText("Wide", wide, &r);
    RegisterText("STSAMPLE", second, &r);  // no duplicate check; the first entry wins
    EXPECT_EQ(r.Count, 3);
    EXPECT_EQ(FindRegisteredText("stsample", &r), 0);
    EXPECT_EQ(FindRegisteredText("StSample", &r), 0);
    EXPECT_EQ(FindRegisteredText("wide", &r), 1);
    EXPECT_EQ(FindRegisteredText("missing", &r), -1);

    // The UTF-16 value reaches the narrow text as UTF-8, so U+00E9 becomes the bytes C3 A9; the
    // wide text takes its value unconverted. Setting an unknown key does nothing.
    SetRegisteredText("STSAMPLE", u"neu \u00e9", &r);
    SetRegisteredText("wide", u"\u20ac", &r);
    SetRegisteredText("missing", u"x", &r);
    EXPECT_EQ(narrow.Get(), "neu \xC3\xA9");
    EXPECT_EQ(second.Get(), "second");
    EXPECT_EQ(wide.Get(), u"\u20ac");

    ClearTextRegistry(&r);
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(FindRegisteredText("stsample", &r), -1);
}

TEST(TextRegistryTest, GrowsAndCutsKeys) {
    TServerText text("t");
    TTextRegistry r;
    // The vector is resized when Count is 0, 100 and 200, so 250 entries leave it 300 long with 50
    // unused slots.
    for (int i = 0; i < 250; ++i) RegisterText("key" + std::to_string(i), text, &r);
    EXPECT_EQ(r.Count, 250);
    EXPECT_EQ(r.Entries.size(), 300u);  // in steps of 100
    EXPECT_EQ(FindRegisteredText("KEY249", &r), 249);

    const std::string longKey(200, 'K');
    // This entry lands at index 250, within the 300 slots already there, and its 200 letters are
    // cut to 127 after lower-casing.
    RegisterText(longKey, text, &r);
    EXPECT_EQ(r.Entries[250].Key, std::string(127, 'k'));
}

TEST(TextRegistryTest, DefaultRegistryWhenNoneIsGiven) {
    TServerText text("before");
    // Starts from an empty registry, since the index 0 expected below holds only if nothing was
    // registered before.
    ClearTextRegistry();
    RegisterText("stDefaultOnly", text);
    EXPECT_EQ(FindRegisteredText("STDEFAULTONLY"), 0);
    SetRegisteredText("stdefaultonly", u"after");
    EXPECT_EQ(text.Get(), "after");
    // Also needed for cleanup: the default registry outlives this test and would otherwise keep a
    // pointer to the local text.
    ClearTextRegistry();
    EXPECT_EQ(FindRegisteredText("stDefaultOnly"), -1);
}

TEST(ServerTextsTest, KeysAndTellingDefaults) {
    std::set<std::string> keys;
    for (const TServerTextEntry& e : ServerTexts()) keys.insert(std::string(e.Key));
    EXPECT_EQ(keys.size(), ServerTexts().size());  // each key once
    // Adding a text to the list in the header or removing one means changing this number as well.
    EXPECT_EQ(ServerTexts().size(), 115u);

    struct Case {
        // A reference, because TServerText cannot be copied.
        const TServerText& text;
        std::string expected;
    };
    const Case cases[] = {
        {stDeliveryTo, "Your message %swas successfully delivered to:"},
        {stFollowingAddress, "  ----- The following addresses had permanent fatal errors -----"},
        {stWarnLine, "    " + std::string(46, '*')},
        {stWarnLineA, "    **      THIS IS A WARNING MESSAGE ONLY      **"},
        {stAccountExpire,
         "Your account %s will expire in %s days\r\nPlease, contact the postmaster of the domain"},
        {stVirusRemoved,
         "There was a file infected with a virus in this message.\r\nThe file %s was removed by "
         "the antivirus system.\r\n"},
        {stCPUUsage,
         "System Monitor has detected a %s%% CPU utilization on %s for the last %s minutes"},
        {cLSChangedModeTo, "User %s has been successfully changed to %s in the the mailing list: "},
        {lsMaxMembers, "Mailing list %s exceeds the max number of members (%d)"},
        {clsMessageDelimiter, std::string(28, '-')},
        {stRemoteAccountProblem, "Remote account problem: "},
        {stRemoteAccountProblemText,
         "There was a problem with your remote account connection or authentication.\r\nPlease, "
         "check your settings and make sure all is set properly."},
    };
    // Get returns the current text, not the stored default, so this also relies on earlier tests
    // having restored what they replaced.
    for (const Case& c : cases) EXPECT_EQ(c.text.Get(), c.expected);
}

// The configuration folder is the test's own; every text is restored.
class ServerStringsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before anything changes; the copy differs from it in the configuration folder
        // only, so the other paths stay as they were.
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
    }
    void TearDown() override {
        // Loading never returns a text to its default by itself, so every text is reset here,
        // whether or not the test replaced it.
        for (const TServerTextEntry& e : ServerTexts()) e.Text->Set(e.Text->Default());
        SetServerPaths(saved_);
    }
    void WriteStrings(const std::string& content) { WriteRaw(dir_.File("strings.dat"), content); }

    testing::TempDir dir_;
    TServerPaths saved_;
};

TEST_F(ServerStringsTest, ReplacesRegisteredTexts) {
    // The literals join into one file that mixes CR LF and LF line ends. The escape \xBF ends
    // before the 's' only because 's' is no hex digit; a key starting with a to f would be read as
    // part of the escape.
    WriteStrings(
        "\xEF\xBB\xBFstmaxlist='Too big'\r\n"  // a byte-order mark does not hide the key
        "  stTooManyHops = 'too many relays'#13#10  \r\n"
        "\r\n"
        "stUnknownKey='ignored'\r\n"
        "stReturnedMail=\r\n"  // nothing after '=': unchanged
        "='no key'\r\n"
        "stUnknownUser='a=b'\r\n"  // cut at '=' to 'a: unterminated
        "stRRC=plain words\r\n"    // no quotes, no codes: empty
        "// stWarnLine='a comment line has no effect'\n"
        "stCatalogNoRights='first'='second'\n"
        "STMAILREJECTED='last line without a line end'");
    LoadServerStrings();
    EXPECT_EQ(stMaxList.Get(), "Too big");
    EXPECT_EQ(stTooManyHops.Get(), "too many relays\r\n");
    EXPECT_EQ(stReturnedMail.Get(), "Returned mail: ");
    // The cut value 'a is not empty, so it is still applied, and decoding it gives an empty text.
    // The value of stReturnedMail is empty before decoding and is skipped instead.
    EXPECT_EQ(stUnknownUser.Get(), "");
    EXPECT_EQ(stRRC.Get(), "");
    // The slashes become part of the key, which then matches no registered text; the file format
    // has no comment syntax of its own.
    EXPECT_EQ(stWarnLine.Get(), stWarnLine.Default());
    EXPECT_EQ(stCatalogNoRights.Get(), "first");
    EXPECT_EQ(stMailRejected.Get(), "last line without a line end");
    EXPECT_EQ(stDeliveryTo.Get(), stDeliveryTo.Default());
}

TEST_F(ServerStringsTest, ReplacedTextsStayAndMissingFileChangesNothing) {
    WriteStrings("stMaxList='Too big'\r\n");
    LoadServerStrings();
    WriteStrings("stMaxSizeString='Full'\r\n");
    LoadServerStrings();
    EXPECT_EQ(stMaxList.Get(), "Too big");  // not named any more, still replaced
    EXPECT_EQ(stMaxSizeString.Get(), "Full");
    std::filesystem::remove(dir_.File("strings.dat"));
    // With the file gone the load returns before it touches any text, so the earlier replacement
    // stays.
    LoadServerStrings();
    EXPECT_EQ(stMaxSizeString.Get(), "Full");
}

TEST_F(ServerStringsTest, ReadersSeeWholeTextsWhileTheyAreReplaced) {
    // A long value gives a torn read a real chance to show up as a mix of the two texts.
    WriteStrings("stMaxList='" + std::string(1000, 'x') + "'\r\n");
    std::thread reader([] {
        for (int i = 0; i < 2000; ++i) {
            const std::string t = stMaxList.Get();
            // The default and the long text are the only values ever stored, so anything else
            // means a read overlapped a write. Only the size is printed, to keep a failure message
            // short.
            ASSERT_TRUE(t == stMaxList.Default() || t == std::string(1000, 'x')) << t.size();
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Going back to the default each round keeps the text changing; otherwise every load after
        // the first would store the same value again.
        stMaxList.Set(stMaxList.Default());
        LoadServerStrings();
    }
    // Must come before the end of the test: destroying a joinable thread terminates the process,
    // and TearDown resets the text being read.
    reader.join();
}

TEST(FormatServerTextTest, FillsPlaceholdersInOrder) {
    struct Case {
        const char* format;
        std::initializer_list<std::string> values;
        const char* out;
    };
    // The rows cover values used up in order, a placeholder left without a value, "%%" next to a
    // value that itself looks like a placeholder, and a lone '%' at the end.
    const Case cases[] = {
        {"Mailing list %s exceeds the max number of members (%d)",
         {"l@x.test", "5"},
         "Mailing list l@x.test exceeds the max number of members (5)"},
        {"%s and %s", {"a"}, "a and %s"},
        {"100%% of %s", {"%s"}, "100% of %s"},
        {"trailing %", {}, "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatServerText(c.format, c.values), c.out) << c.format;
}

}  // namespace
}  // namespace corvane

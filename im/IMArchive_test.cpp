#include "im/IMArchive.h"

#include <gtest/gtest.h>

#include <string>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "platform/os/WholeFile.h"
#include "testsupport/TempDir.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

TEST(IMArchiveTest, ResultSetValues) {
    struct TCase {
        const char* XML;
        std::int32_t Max, Before, After;
        TIMSetType Type;
    };
    const TCase cases[] = {
        {"", 0, 0, 0, istAfter},
        {"<set xmlns='http://jabber.org/protocol/rsm'><max>10</max><after>0</after></set>", 10, 0,
         0, istAfter},
        {"<set xmlns='http://jabber.org/protocol/rsm'><max>5</max><before/></set>", 5, 0, 0,
         istBefore},
        {"<set><before>30</before><after> 7 </after></set>", 0, 30, 7, istBefore},
        {"<set><max>ten</max><after>1e3</after></set>", 0, 0, 0, istAfter},
        {"<set><max>3</max>", 0, 0, 0, istAfter},
    };
    for (const TCase& c : cases) {
        const TIMSet s = ParseResultSet(c.XML);
        EXPECT_EQ(s.Max, c.Max) << c.XML;
        EXPECT_EQ(s.Before, c.Before) << c.XML;
        EXPECT_EQ(s.After, c.After) << c.XML;
        EXPECT_EQ(s.Type, c.Type) << c.XML;
    }
}

TEST(IMArchiveTest, ScanStart) {
    TIMArchiveList items(3);
    items[0].Time = 10;
    items[1].Time = 20;
    items[2].Time = 30;
    EXPECT_EQ(FindArchiveStart({}, istAfter, 0, 0), 0);
    EXPECT_EQ(FindArchiveStart({}, istBefore, 0, 0), -1);
    EXPECT_EQ(FindArchiveStart(items, istAfter, 15, 0), 1);
    EXPECT_EQ(FindArchiveStart(items, istAfter, 20, 0), 1);
    EXPECT_EQ(FindArchiveStart(items, istAfter, 40, 0), 2);
    EXPECT_EQ(FindArchiveStart(items, istBefore, 0, 25), 1);
    EXPECT_EQ(FindArchiveStart(items, istBefore, 0, 30), 2);
    EXPECT_EQ(FindArchiveStart(items, istBefore, 0, 5), 0);
}

// A history with jane in January (one multi-line entry) and February.
class IMArchiveRetrieveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        folder_ = dir_.Path() + "/~im/";
        const std::string history = folder_ + "history/jane@im.test/";
        ASSERT_TRUE(SaveStringToFile(
            "[2024-01-10 10:00:00] <jane@im.test> <ann@im.test> Hello\r\n"
            "[2024-01-10 10:00:10] <ann@im.test> <jane@im.test> Hi back\r\n"
            " second line\r\n"
            "[2024-01-10 10:00:20] <jane@im.test> <ann@im.test> [Subj] third & last\r\n"
            "[garbage] <x> <y> never qualifies\r\n",
            history + "202401.log"));
        ASSERT_TRUE(
            SaveStringToFile("[2024-02-01 00:00:05] <jane@im.test> <ann@im.test> February\r\n",
                             history + "202402.log"));
    }
    std::string Retrieve(const char* with, const char* start, const char* search, const char* set,
                         TDateTime now) const {
        return RetrieveArchive(folder_, with, start, search, set, now);
    }

    testing::TempDir dir_;
    std::string folder_;
};

TEST_F(IMArchiveRetrieveTest, PagesForwardAndBackFromTheStart) {
    const TDateTime jan20 = EncodeDateTime(2024, 1, 20, 12, 0, 0, 0);
    const TDateTime feb5 = EncodeDateTime(2024, 2, 5, 12, 0, 0, 0);
    const std::string head =
        "<chat xmlns='urn:xmpp:archive' with='jane@im.test' version='1' "
        "start='2024-01-10T10:00:00'>";
    const std::string second =
        "<to secs='10' jid='ann@im.test'><body>Hi back&#13;&#10;second line</body></to>";
    const std::string third =
        "<from secs='20' jid='jane@im.test'><body>[Subj] third &amp; last</body></from>";
    const std::string feb = "<from secs='1864805' jid='jane@im.test'><body>February</body></from>";
    const auto set = [](const char* first, const char* last) {
        return std::string("<set xmlns='http://jabber.org/protocol/rsm'><first>") + first +
               "</first><last>" + last + "</last></set></chat>";
    };
    struct TCase {
        const char* Set;
        const char* Search;
        TDateTime Now;
        std::string Expected;
    };
    const TCase cases[] = {
        // The entry at the start itself is not after it.
        {"", "", jan20, head + second + third + set("10", "20")},
        // A later now reaches the next month's file.
        {"", "", feb5, head + second + third + feb + set("10", "1864805")},
        {"<set><max>1</max><after>0</after></set>", "", feb5, head + second + set("10", "10")},
        {"<set><after>10</after></set>", "", jan20, head + third + set("20", "20")},
        // Backwards from now: the newest first; "first" is the oldest.
        {"<set><max>2</max><before/></set>", "", jan20, head + third + second + set("10", "20")},
        {"<set><before>15</before></set>", "", jan20,
         head + second + "<from secs='0' jid='jane@im.test'><body>Hello</body></from>" +
             set("0", "10")},
        {"", "THIRD", jan20, head + third + set("20", "20")},
        {"", "nothing", jan20, head + set("0", "0")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Retrieve("jane@im.test", "2024-01-10T10:00:00", c.Search, c.Set, c.Now),
                  c.Expected)
            << c.Set << " " << c.Search;
}

TEST_F(IMArchiveRetrieveTest, DefaultStartCaseAndUnsafeContacts) {
    // Without a start: the last 31 days, written as a UTC time.
    const TDateTime now = EncodeDateTime(2024, 1, 20, 12, 0, 0, 0);
    const std::string chat = Retrieve("jane@im.test", "", "", "", now);
    EXPECT_TRUE(testing::FindsPattern(chat, "start='2023-12-(19|20)T\\d\\d:\\d\\d:\\d\\dZ'"))
        << chat;
    EXPECT_NE(chat.find("<body>Hello</body>"), std::string::npos) << chat;
    EXPECT_NE(chat.find("<body>[Subj] third &amp; last</body>"), std::string::npos) << chat;
    // Another letter case finds the same conversation, listed as sent.
    const std::string upper = Retrieve("JANE@im.test", "2024-01-10T10:00:00", "", "", now);
    EXPECT_EQ(upper.find("<from "), std::string::npos) << upper;
    EXPECT_NE(upper.find("<to secs='20' jid='jane@im.test'>"), std::string::npos) << upper;
    // A contact that would leave the history folder reads nothing.
    SaveStringToFile("[2024-01-10 10:00:10] <a@x> <b@x> secret\r\n", folder_ + "202401.log");
    for (const char* with : {"..", "../..", "a/../../x"}) {
        const std::string none = Retrieve(with, "2024-01-10T10:00:00", "", "", now);
        EXPECT_EQ(none.find("secret"), std::string::npos) << with;
        EXPECT_NE(none.find("<first>0</first>"), std::string::npos) << with;
    }
}

}  // namespace
}  // namespace corvane

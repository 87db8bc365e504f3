#include "mail/imap/IMAPRights.h"

#include <gtest/gtest.h>

#include <string>

#include "store/AccountServices.h"

namespace corvane {
namespace {

TEST(IMAPRightsTest, LettersAndMasks) {
    struct Case {
        const char* Letters;
        std::uint32_t Mask;
    };
    const Case cases[] = {
        {"lrs", 0x7},
        {"''", 0},
        {"", 0},
        {"lrswipkxtea", 0x7FF},
        {"cd", 0x1800},
        {"lr9", 0x2003},
        {"lrz8", 0x3},  // unknown letters and the marker count as
                        // nothing
        {"LR", 0},      // letters are case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(RightsLettersToMask(c.Letters), c.Mask) << c.Letters;
    EXPECT_EQ(RightsMaskToLetters(0x7, false), "lrs");
    EXPECT_EQ(RightsMaskToLetters(0x3FFF, false), "lrswipktexacd9");  // the table's order
    EXPECT_EQ(RightsMaskToLetters(0x2003, true), "lr98");
    EXPECT_EQ(RightsMaskToLetters(0, false), "");
}

TEST(IMAPRightsTest, LegacyLettersStayConsistent) {
    struct Case {
        const char* In;
        const char* Out;
    };
    const Case cases[] = {
        {"cd", "cdetkx"},                     // e and t for d, then k and x for c
        {"rd", "rdet"},   {"rket", "rketd"},  // k without x adds no c
        {"kx", "kxc"},    {"lr", "lr"},      {"lrte8", "lrte8d"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeRightsLetters(c.In), c.Out) << c.In;
}

TEST(IMAPRightsTest, GroupwareMasks) {
    struct Case {
        char Letter;
        std::uint32_t Groupware;  // without the marker bit
        const char* Back;         // the letters the groupware bit gives back
    };
    const Case cases[] = {
        {'i', 0x2, "ip"}, {'w', 0x10, "sw"}, {'t', 0x8, "te"}, {'l', 0x20, "l"}, {'r', 0x40, "r"},
        {'k', 0x80, "k"}, {'x', 0x100, "x"}, {'a', 0x4, "a"},  {'s', 0, ""},     {'p', 0, ""},
        {'e', 0, ""},     {'c', 0, ""},      {'d', 0, ""},     {'9', 0, ""},
    };
    for (const Case& c : cases) {
        const std::uint32_t mask = RightsLettersToMask(std::string(1, c.Letter));
        EXPECT_EQ(IMAPRightsToGWMask(mask), 0x80000000u | c.Groupware) << c.Letter;
        if (c.Groupware) {
            EXPECT_EQ(RightsMaskToLetters(GWMaskToIMAPRights(c.Groupware), false), c.Back)
                << c.Letter;
        }
    }
    EXPECT_EQ(GWMaskToIMAPRights(0x80000001u), 0u);
}

TEST(IMAPRightsTest, ConvertsToAndFromGroupwareNumbers) {
    struct Case {
        const char* Value;
        bool FromIMAP;
        bool Inherited;
        const char* Result;
    };
    const Case cases[] = {
        {"lr", true, false, "-2147483552"},           // 0x80000060
        {"lrswipkxtea", true, false, "-2147483138"},  // 0x800001FE, the admin default
        {"''", true, false, "-2147483648"},
        {"rd", true, false, "-2147483576"},  // d brings t (0x8) along
        {"0", false, false, "lr"},           // the read default
        {"2", false, false, "lrswipktexadc"},
        {"2", false, true, "lrswipktexa8dc"},
        {"-2147483552", false, false, "lr"},
        {"2147483744", false, false, "lr"},  // the same mask written unsigned
        {" 3 ", false, false, "lrip"},
        {"", false, false, ""},  // no answer is no rights, not the read default
        {"abc", false, false, ""},
        {"4294967296", false, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertACLRights(c.Value, c.FromIMAP, c.Inherited), c.Result)
            << c.Value << (c.FromIMAP ? " from IMAP" : " from groupware");
    EXPECT_EQ(IMAPRightsToGWNumber("lr"), "-2147483552");

    // Every default value comes back as the same groupware mask.
    for (std::uint32_t v = 0; v <= 4; ++v) {
        const std::string letters = ConvertACLRights(std::to_string(v), false, false);
        EXPECT_EQ(IMAPRightsToGWNumber(letters),
                  std::to_string(static_cast<std::int32_t>(FriendRightsToMask(v))))
            << v << " " << letters;
    }
}

}  // namespace
}  // namespace corvane

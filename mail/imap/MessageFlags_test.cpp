#include "mail/imap/MessageFlags.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(MessageFlagsTest, WritesNamesInTableOrder) {
    struct Case {
        std::uint32_t Flags;
        const char* Text;
    };
    const Case cases[] = {
        {0, ""},
        {0x23, "\\Recent \\Seen \\Deleted"},
        {kPermanentFlags,
         "\\Seen \\Answered \\Flagged \\Draft \\Deleted $Forwarded $Redirected Junk NonJunk"},
        {kFlagRedirected | kFlagForwarded, "$Forwarded $Redirected"},  // not in bit order
        {kFlagMDNSent | kFlagJunk, "Junk $MDNSent"},
        {0x100 | 0x80000 | 0x80000000u, ""},  // bits without a name
        {0x7FFFF,
         "\\Recent \\Seen \\Answered \\Flagged \\Draft \\Deleted $Forwarded $Redirected Junk "
         "NonJunk $MDNSent $MDNRequired $Label1 $Label2 $Label3 $Label4 $Label5 $Label6"},
    };
    for (const Case& c : cases) EXPECT_EQ(FlagsToText(c.Flags), c.Text) << std::hex << c.Flags;
}

TEST(MessageFlagsTest, ReadsWordsIgnoringCaseAndUnknownWords) {
    struct Case {
        const char* Text;
        std::uint32_t Flags;
    };
    const Case cases[] = {
        {"\\seen  $label2 foo", 0x4002},
        {"", 0},
        {"   ", 0},
        {"\\SEEN \\deleted", kFlagSeen | kFlagDeleted},
        {"junk NONJUNK $mdnrequired", kFlagJunk | kFlagNonJunk | kFlagMDNRequired},
        {"(\\Seen \\Flagged)", 0},  // words still carrying a parenthesis
        {"\\Seen\\Flagged", 0},
        {"Seen \\Recent", kFlagRecent},
    };
    for (const Case& c : cases) EXPECT_EQ(TextToFlags(c.Text), c.Flags) << c.Text;
    // Every named bit comes back from its text.
    for (std::uint32_t bit = 1; bit <= kFlagLabel6; bit <<= 1)
        EXPECT_EQ(TextToFlags(FlagsToText(bit)), bit == 0x100 ? 0u : bit) << std::hex << bit;
}

}  // namespace
}  // namespace corvane

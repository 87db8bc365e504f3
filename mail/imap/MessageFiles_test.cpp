#include "mail/imap/MessageFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/testing/CoreTestSupport.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(MessageFilesTest, NamesCarryFlagsAsUpperCaseHexAndReserveTheFile) {
    testing::CoreInstallation inst;
    const std::string folder = inst.MailFolder() + "box/new folder/";  // made when missing
    struct Case {
        std::uint32_t Flags;
        bool Temp;
        const char* Suffix;
    };
    const Case cases[] = {
        {0x22, false, "-00000022.imap"},
        {0, false, ".imap"},
        {0, true, ".tmp"},
        {0xABCDEF01u, true, "-ABCDEF01.tmp"},
        {0x2, false, "-00000002.imap"},
    };
    std::string previous;
    for (const Case& c : cases) {
        std::string name;
        GetIMAPMessageFileName(folder, false, c.Flags, name, c.Temp);
        ASSERT_EQ(name.substr(0, folder.size()), folder);
        const std::string file = name.substr(folder.size());
        // yyyymmddhhnnss and the four-digit counter, then the flags part and
        // the extension.
        EXPECT_TRUE(testing::MatchesPattern(file.substr(0, 18), "[0-9]{18}")) << file;
        EXPECT_EQ(file.substr(18), c.Suffix);
        EXPECT_TRUE(fs::is_regular_file(name)) << name;
        EXPECT_EQ(fs::file_size(name), 0u);
        EXPECT_NE(name, previous);
        previous = name;
    }

    // A name already chosen only gains its flags part and extension.
    std::string kept;
    GetIMAPMessageFileName(folder + "20261219135500", true, 0x22, kept, false);
    EXPECT_EQ(kept, folder + "20261219135500-00000022.imap");
    EXPECT_FALSE(fs::exists(kept));
}

TEST(MessageFilesTest, TouchingTheMarkerRenewsItsTimeOrWritesIt) {
    testing::CoreInstallation inst;
    const std::string folder = inst.MailFolder() + "box/Work";  // no trailing '/'
    const std::string marker = folder + "/" + std::string(kFlagsExtFileName);
    ASSERT_TRUE(TouchFlagsExtFile(folder));
    ASSERT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);

    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(marker, old);
    ASSERT_TRUE(TouchFlagsExtFile(folder + "/"));
    EXPECT_GT(fs::last_write_time(marker), old + std::chrono::hours(47));

    // A folder that cannot exist: a file stands in its way.
    const std::string blocked = inst.MailFolder() + "file";
    std::FILE* f = std::fopen(blocked.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(TouchFlagsExtFile(blocked + "/sub/"));
}

}  // namespace
}  // namespace corvane

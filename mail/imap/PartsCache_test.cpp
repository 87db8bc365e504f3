#include "mail/imap/PartsCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/MailServerRecord.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/testing/PartFileFolder.h"
#include "platform/os/FileNames.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PartsCacheFixture : ::testing::Test {
    testing::CoreInstallation inst;
    PartsCacheFixture() { testing::UsePartFileFolder(inst.Root()); }
    int TempParts() { return testing::CountPartFiles(); }
};

TEST_F(PartsCacheFixture, PartsMoveThroughTheirStatesAndAreFoundByNumber) {
    TPartsCache cache;
    cache.CurrentKey = "/mail/a.imap";
    EXPECT_EQ(cache.CheckMessage("/mail/a.imap"), tHeaderCache);
    EXPECT_EQ(cache.CheckMessage("/mail/A.imap"), tNoCache);
    cache.Complete = true;
    EXPECT_EQ(cache.CheckMessage("/mail/a.imap"), tFullCache);

    ASSERT_TRUE(cache.StorePart(".1.2", "MIME-Version: 1.0\r\n", true, true));
    std::string file;
    bool flag = false;
    // Only a whole part counts unless any state is asked for.
    EXPECT_FALSE(cache.LookupPart("1.2", file, flag, false));
    EXPECT_EQ(file, "");
    ASSERT_TRUE(cache.LookupPart("1.2", file, flag, true));
    EXPECT_TRUE(flag);
    EXPECT_EQ(fs::path(file).extension(), ".imap");

    // Appending keeps the flag; a part past statusMIMEonly is left alone.
    ASSERT_TRUE(cache.StorePart(".1.2", "Subject: x\r\n", false, false));
    ASSERT_TRUE(cache.StorePart(".1.2", "ignored", false, true));
    ASSERT_TRUE(cache.StorePart(".1.2", "ignored", false, false));
    ASSERT_TRUE(cache.LookupPart("1.2", file, flag, true));
    EXPECT_TRUE(flag);
    EXPECT_EQ(ReadFile(file), "MIME-Version: 1.0\r\nSubject: x\r\n");

    // A whole part file replaces the entry and its old file.
    const std::string whole = GetUniqueTempFileName(".imap", false);
    std::ofstream(whole) << "body";
    cache.AddPartFile(".1.2", whole, false);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(cache.LookupPart("1.2", file, flag, false));
    EXPECT_EQ(file, whole);
    EXPECT_FALSE(flag);

    // A part whose file went is missing.
    fs::remove(whole);
    EXPECT_FALSE(cache.LookupPart("1.2", file, flag, true));
}

TEST_F(PartsCacheFixture, NoPartFileOutlivesItsMessageOrTheCache) {
    {
        TPartsCache cache;
        cache.CurrentKey = "A";
        cache.StorePart(".1", "a1", false, true);
        cache.StorePart(".2", "a2", false, true);
        cache.StorePart(".2", "more", false, false);
        EXPECT_EQ(TempParts(), 2);
        // Message B: the caller finds no cache for it and clears A's parts.
        ASSERT_EQ(cache.CheckMessage("B"), tNoCache);
        cache.Clear();
        EXPECT_EQ(TempParts(), 0);
        EXPECT_EQ(cache.CurrentKey, "");
        cache.CurrentKey = "B";
        cache.StorePart(".1", "b1", false, true);
        const std::string whole = GetUniqueTempFileName(".imap", false);
        cache.AddPartFile(".2", whole, true);
        EXPECT_EQ(TempParts(), 2);
    }
    // The session ended.
    EXPECT_EQ(TempParts(), 0);
}

}  // namespace
}  // namespace corvane

#include "mail/imap/StructureTexts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

struct StructureTextsTest : ::testing::Test {
    testing::TempDir dir;
    void SetUp() override { ClearStructureTexts(); }
    void TearDown() override { ClearStructureTexts(); }
    std::string Write(const std::string& name, const std::string& text) {
        return testing::WriteTestFile(dir, name, text);
    }
};

// A kept text is found only while the file is the same: a rewrite of the
// same size, a new modification time, a file renamed over it and a removal
// each drop it; the other kinds of the same file are separate.
TEST_F(StructureTextsTest, ATextIsFoundOnlyWhileItsFileIsUnchanged) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}},
        {"rewritten, same size",
         [this](const std::string& path) {
             // Another second, so even a coarse clock sees the change.
             Write("m.imap", "Subject: b\r\n\r\nbody");
             struct stat st {};
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             const struct timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 7, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced by rename",
         [this](const std::string& path) {
             const std::string other = Write("other.imap", "Subject: a\r\n\r\nbody");
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         }},
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearStructureTexts();
        const std::string path = Write("m.imap", "Subject: a\r\n\r\nbody");
        TMessageFileIdentity id;
        ASSERT_TRUE(GetMessageFileIdentity(path, id));
        KeepStructureText(id, stBodyStructure, "BODYSTRUCTURE (old)");
        std::string text;
        EXPECT_FALSE(FindStructureText(id, stEnvelope, text));
        c.change(path);
        TMessageFileIdentity now;
        const bool exists = GetMessageFileIdentity(path, now);
        const bool unchanged = std::string(c.name) == "unchanged";
        EXPECT_EQ(exists && FindStructureText(now, stBodyStructure, text), unchanged);
        if (unchanged) {
            EXPECT_EQ(text, "BODYSTRUCTURE (old)");
        }
    }
}

// The store stays within its bound however many files are described, and
// the most recently used texts are the ones kept.
TEST_F(StructureTextsTest, TheStoreStaysBounded) {
    const std::string text(kStructureTextBytes / 64, 'x');
    TMessageFileIdentity first;
    first.Path = "/mail/first.imap";
    KeepStructureText(first, stEnvelope, text);
    std::string found;
    for (int i = 0; i < 200; ++i) {
        TMessageFileIdentity id;
        id.Path = "/mail/m" + std::to_string(i) + ".imap";
        id.Inode = static_cast<std::uint64_t>(i);
        KeepStructureText(id, stBody, text);
        ASSERT_TRUE(FindStructureText(first, stEnvelope, found)) << i;  // in use, so kept
        EXPECT_LE(StructureTextBytes(), kStructureTextBytes);
    }
    TMessageFileIdentity early;
    early.Path = "/mail/m0.imap";
    EXPECT_FALSE(FindStructureText(early, stBody, found));
    // A text too large for the store is not kept at all.
    TMessageFileIdentity big;
    big.Path = "/mail/big.imap";
    KeepStructureText(big, stBody, std::string(kStructureTextBytes / 8, 'y'));
    EXPECT_FALSE(FindStructureText(big, stBody, found));
}

}  // namespace
}  // namespace corvane

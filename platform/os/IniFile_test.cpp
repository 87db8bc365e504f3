#include "platform/os/IniFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(IniFileTest, KeepsOrderReadsLFAndWritesCRLF) {
    TIniFile ini;
    ini.LoadFromText(
        "; a comment\n[Second]\nb = 2\na=1\n\n[first]\r\nx=y\r\n[SECOND]\nc=3\nB=two\n");
    ASSERT_EQ(ini.Sections().size(), 2u);
    // Names compare without regard to case; a repeated section or key
    // merges into the first.
    EXPECT_EQ(ini.ReadString("second", "b"), "two");
    EXPECT_EQ(ini.ReadString("First", "X"), "y");
    EXPECT_EQ(ini.ReadString("first", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("nothing", "x"), "");
    ini.WriteString("first", "z", "new");
    ini.WriteString("Third", "k", "v");
    EXPECT_EQ(ini.Text(),
              "[Second]\r\nb=two\r\na=1\r\nc=3\r\n[first]\r\nx=y\r\nz=new\r\n"
              "[Third]\r\nk=v\r\n");
    ini.DeleteKey("SECOND", "A");
    ini.EraseSection("first");
    EXPECT_EQ(ini.Text(), "[Second]\r\nb=two\r\nc=3\r\n[Third]\r\nk=v\r\n");
}

TEST(IniFileTest, OddNamesAndValuesRoundTripWithoutAddingLines) {
    const std::string odd[] = {
        "/public/vendor/kolab/folder-type/value.shared",
        "/private/x]\r\n[injected]\r\nvalue=evil",
        "[bracketed]",
        "100%",
        "%41 stays %41",
        " leading and trailing ",
        ";comment-like",
        "#hash",
        "key=with=equals",
        std::string("nul\0byte", 8),
        "\x7f\x01tab\there",
        "caf\xc3\xa9 \xe6\x97\xa5",
        "",
    };
    TIniFile ini;
    for (const std::string& name : odd) {
        ini.WriteString(name, name, name);
        ini.WriteString(name, "value", "v:" + name);
    }
    const std::string text = ini.Text();
    // Every line of the text is one section or one key: two lines per
    // name and one section line.
    std::size_t lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, std::size(odd) * 3);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(lines));
    EXPECT_EQ(text.find("\n[injected]"), std::string::npos);
    // Plain names stay readable as they are.
    EXPECT_NE(text.find("[/public/vendor/kolab/folder-type/value.shared]\r\n"), std::string::npos);

    TIniFile back;
    back.LoadFromText(text);
    ASSERT_EQ(back.Sections().size(), std::size(odd));
    for (std::size_t i = 0; i < std::size(odd); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.Sections()[i].Name, odd[i]);
        EXPECT_EQ(back.ReadString(odd[i], "value"), "v:" + odd[i]);
        if (!odd[i].empty()) {
            EXPECT_EQ(back.ReadString(odd[i], odd[i]), odd[i]);
        }
    }
}

TEST(IniFileTest, FileReadAndWrite) {
    testing::TempDir dir;
    const std::string file = dir.File("sub/folder/metadata.dat");
    std::string value = "stale";
    // A missing file reads as empty and is no error.
    EXPECT_TRUE(ReadIniString(file, "/private/comment", "value", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(WriteIniString(file, "/private/comment", "value", "hello"));
    ASSERT_TRUE(WriteIniString(file, "/shared/x", "value", "NIL"));
    ASSERT_TRUE(WriteIniString(file, "/private/comment", "value", "again"));
    EXPECT_EQ(testing::ReadRaw(file),
              "[/private/comment]\r\nvalue=again\r\n[/shared/x]\r\nvalue=NIL\r\n");
    EXPECT_TRUE(ReadIniString(file, "/PRIVATE/comment", "value", value));
    EXPECT_EQ(value, "again");
    // A folder in place of the file cannot be read.
    fs::create_directories(dir.File("isdir/metadata.dat"));
    EXPECT_FALSE(ReadIniString(dir.File("isdir/metadata.dat"), "a", "value", value));
    EXPECT_FALSE(WriteIniString(dir.File("isdir/metadata.dat"), "a", "value", "b"));
}

// Two writers of one file, each setting its own keys: the lock around each
// read-modify-write keeps every change of both.
TEST(IniFileTest, ConcurrentWritersLoseNoChange) {
    testing::TempDir dir;
    const std::string file = dir.File("metadata.dat");
    auto writer = [&](const std::string& who) {
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE(WriteIniString(file, who + std::to_string(i), "value", who));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(file));
    EXPECT_EQ(ini.Sections().size(), 50u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(ini.ReadString("a" + std::to_string(i), "value"), "a");
        EXPECT_EQ(ini.ReadString("b" + std::to_string(i), "value"), "b");
    }
}

// A write that fails half-way (the file-size limit stops it, as a full disk
// would) leaves the old file whole and no temporary file behind.
TEST(IniFileTest, AFailedWriteKeepsTheOldFile) {
    testing::TempDir dir;
    const std::string file = dir.File("metadata.dat");
    ASSERT_TRUE(WriteIniString(file, "/private/comment", "value", "old"));
    const std::string before = testing::ReadRaw(file);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteIniString(file, "/private/comment", "value", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(testing::ReadRaw(file), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"metadata.dat", "metadata.dat.lock"}));
}

}  // namespace
}  // namespace corvane

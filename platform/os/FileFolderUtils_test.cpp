#include "platform/os/FileFolderUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/os/WholeFile.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

time_t MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

void SetMTime(const std::string& path, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// A temporary folder of the test's own on the memory file system, to move
// files across file systems; empty when there is none.
class ShmDir {
  public:
    ShmDir() {
        char tmpl[] = "/dev/shm/corvane-test-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~ShmDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

TEST(TimeOutTest, ZeroElapsesAtOnceAndAFutureDeadlineDoesNot) {
    TTimeOut t;
    SetTimeOut(0, t);
    EXPECT_TRUE(TimeOutElapsed(t));
    SetTimeOut(5000, t);
    EXPECT_FALSE(TimeOutElapsed(t));
    // The deadline lives on the monotonic clock.
    const auto left = t.Deadline - std::chrono::steady_clock::now();
    EXPECT_GT(left, std::chrono::milliseconds(4000));
    EXPECT_LE(left, std::chrono::milliseconds(5000));
}

TEST(PathTest, IsPathInFolder) {
    struct Case {
        const char* folder;
        const char* path;
        bool in;
    } const cases[] = {
        {"", "/x", true},          {".", "anything", true},    {"/a/B", "/a/b", true},
        {"/a/b", "/a/bc", false},  {"/a/b", "/a/b/c", true},   {"/A/b", "/a/B/c", true},
        {"/a/b", "/a", false},     {"/a/b/", "/a/b/c", false},  // the folder without its '/'
        {"/a/b", "/x/a/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInFolder(c.folder, c.path), c.in) << c.folder << " " << c.path;
}

TEST(PathTest, GetRelativePath) {
    struct Case {
        const char* folder;
        const char* path;
        const char* rel;
    } const cases[] = {
        {"/a", "/a/b/c", "b/c"}, {"/a/", "/a/b/c", "b/c"},   {"/a", "/a", ""},
        {"/a", "/a//b", "/b"},   {"/long/folder", "/x", ""}, {"", "/x", "x"},
        {"/zz", "/a/b", "b"},  // Path is not checked to begin with Folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetRelativePath(c.folder, c.path), c.rel) << c.folder << " " << c.path;
}

TEST(CopyFileSafeTest, ModesAndFailIfExists) {
    struct Case {
        bool throughTemp;
        bool failIfExists;
        bool dstExists;
        bool result;
    } const cases[] = {
        {true, false, false, true}, {true, false, true, true},   {true, true, false, true},
        {true, true, true, false},  {false, false, false, true}, {false, false, true, true},
        {false, true, false, true}, {false, true, true, false},  // plain mode honours FailIfExists
                                                                 // too
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string src = dir.File("src"), dst = dir.File("dst");
        WriteRaw(src, std::string(100000, 'x') + "end");
        SetMTime(src, 1234567890);
        if (c.dstExists) WriteRaw(dst, "old");
        const std::string label = std::to_string(c.throughTemp) + std::to_string(c.failIfExists) +
                                  std::to_string(c.dstExists);
        EXPECT_EQ(CopyFileSafe(src, dst, c.failIfExists, false, c.throughTemp), c.result) << label;
        EXPECT_FALSE(Exists(dst + ".cpy")) << label;
        if (c.result) {
            EXPECT_EQ(ReadRaw(dst), ReadRaw(src)) << label;
            EXPECT_EQ(MTime(dst), 1234567890) << label;
        } else {
            EXPECT_EQ(ReadRaw(dst), "old") << label;
        }
    }
}

TEST(CopyFileSafeTest, FailuresLeaveDstAlone) {
    testing::TempDir dir;
    const std::string src = dir.File("src"), dst = dir.File("dst");
    WriteRaw(dst, "old");
    // A missing source in either mode.
    EXPECT_FALSE(CopyFileSafe(dir.File("missing"), dst, false, false, true));
    EXPECT_EQ(ReadRaw(dst), "old");
    EXPECT_FALSE(Exists(dst + ".cpy"));
    EXPECT_FALSE(CopyFileSafe(dir.File("missing"), dst, false, false, false));
    EXPECT_EQ(ReadRaw(dst), "old");
    // A file copied onto itself in place keeps its content.
    WriteRaw(src, "content");
    EXPECT_FALSE(CopyFileSafe(src, src, false, false, false));
    EXPECT_EQ(ReadRaw(src), "content");
    EXPECT_TRUE(CopyFileSafe(src, src, false, false, true));  // through the temporary it is safe
    EXPECT_EQ(ReadRaw(src), "content");
    // A folder in Dst's place cannot be replaced; the temporary goes again.
    ::mkdir(dir.File("folder").c_str(), 0755);
    EXPECT_FALSE(CopyFileSafe(src, dir.File("folder"), false, false, true));
    EXPECT_FALSE(Exists(dir.File("folder.cpy")));
}

TEST(MoveFileTest, RenamesWithinAFileSystem) {
    testing::TempDir dir;
    WriteRaw(dir.File("a"), "A");
    WriteRaw(dir.File("b"), "B");
    EXPECT_TRUE(MoveFile(dir.File("a"), dir.File("b")));
    EXPECT_EQ(ReadRaw(dir.File("b")), "A");
    EXPECT_FALSE(Exists(dir.File("a")));
    EXPECT_FALSE(MoveFile(dir.File("a"), dir.File("c")));
    EXPECT_TRUE(RelocateFile(dir.File("b"), dir.File("c")));
    EXPECT_EQ(ReadRaw(dir.File("c")), "A");
}

TEST(MoveFileTest, AcrossFileSystemsCopiesThroughTheTemporary) {
    ShmDir other;
    if (other.Path().empty()) GTEST_SKIP() << "no second file system";
    testing::TempDir dir;
    const std::string src = dir.File("msg"), dst = other.File("msg");
    struct stat a {
    }, b{};
    ::stat(dir.Path().c_str(), &a);
    ::stat(other.Path().c_str(), &b);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "same file system";

    WriteRaw(src, "new content");
    SetMTime(src, 1000000000);
    WriteRaw(dst, "old");
    EXPECT_TRUE(MoveFile(src, dst));
    EXPECT_EQ(ReadRaw(dst), "new content");
    EXPECT_EQ(MTime(dst), 1000000000);
    EXPECT_FALSE(Exists(src));
    EXPECT_FALSE(Exists(dst + ".cpy"));

    // When the copy cannot be made, the old Dst and the source stay.
    WriteRaw(src, "newer");
    ::mkdir((dst + ".cpy").c_str(), 0755);  // blocks the temporary
    EXPECT_FALSE(MoveFile(src, dst));
    EXPECT_EQ(ReadRaw(dst), "new content");
    EXPECT_EQ(ReadRaw(src), "newer");
}

TEST(CopyFileRangeTest, CopiesTheAskedBytes) {
    testing::TempDir dir;
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
    WriteRaw(dir.File("src"), data);
    struct Case {
        std::int64_t offset, count;
        bool result;
        std::int64_t expectedLength;
    } const cases[] = {
        {0, 200000, true, 200000}, {10, 5, true, 5},      {65530, 70000, true, 70000},
        {199990, 100, true, 10},   {300000, 10, true, 0}, {0, 0, true, 0},
        {-1, 10, false, -1},
    };
    for (const auto& c : cases) {
        const std::string dst = dir.File("dst");
        ::unlink(dst.c_str());
        EXPECT_EQ(CopyFileRange(dir.File("src"), dst, false, c.offset, c.count), c.result)
            << c.offset;
        if (c.expectedLength >= 0) {
            EXPECT_EQ(ReadRaw(dst),
                      data.substr(std::min<std::size_t>(c.offset, data.size()), c.expectedLength))
                << c.offset;
        }
    }
    EXPECT_FALSE(CopyFileRange(dir.File("missing"), dir.File("x"), true, 0, 1));
    EXPECT_FALSE(Exists(dir.File("x")));
}

TEST(FileFactsTest, SizesTimesAndAttributesBothWays) {
    testing::TempDir dir;
    WriteRaw(dir.File("f.dat"), "12345");
    SetMTime(dir.File("f.dat"), 1300000000);
    ::mkdir(dir.File("sub").c_str(), 0755);
    for (bool search : {false, true}) {
        EXPECT_EQ(GetFileSizeEx(dir.File("f.dat"), search), 5);
        EXPECT_EQ(GetFileSizeViaSearch(dir.File("f.dat"), search), 5);
        EXPECT_EQ(GetFileSizeEx(dir.File("*.dat"), search), 5);  // a mask gives its first match
        EXPECT_EQ(GetFileSizeEx(dir.File("missing"), search), -1);
        EXPECT_EQ(GetFileModTime(dir.File("f.dat"), search), 1300000000);
        EXPECT_EQ(GetFileModTimeViaSearch(dir.File("f.dat"), search), 1300000000);
        EXPECT_EQ(GetFileModTime(dir.File("missing"), search), 0);
        EXPECT_EQ(GetFileAttr(dir.File("sub"), search) & faDirectory, faDirectory);
        EXPECT_EQ(GetFileAttrViaSearch(dir.File("f.dat"), search), 0);
        EXPECT_EQ(GetFileAttr(dir.File("missing"), search), -1);
        EXPECT_EQ(GetFileSizeEx("", search), -1);
    }
    // A relative name is taken from the current folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    EXPECT_EQ(GetFileSizeEx("f.dat"), 5);
    std::filesystem::current_path(cwd);

    EXPECT_TRUE(SetFileModTime(dir.File("f.dat"), 1400000000));
    EXPECT_EQ(GetFileModTime(dir.File("f.dat")), 1400000000);
    EXPECT_EQ(GetFileAge(dir.File("f.dat")), 1400000000);
    EXPECT_FALSE(SetFileModTime(dir.File("missing"), 1));
    EXPECT_EQ(GetFileAge(dir.File("missing")), -1);
}

TEST(FileFactsTest, DateTimesAreLocal) {
    testing::TempDir dir;
    WriteRaw(dir.File("f"), "");
    SetMTime(dir.File("f"), 1300000000);
    SetMTime(dir.Path(), 1300000000);
    std::tm tm{};
    time_t t = 1300000000;
    localtime_r(&t, &tm);
    const TDateTime expected = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                              tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    EXPECT_DOUBLE_EQ(GetFileAgeDateTime(dir.File("f")), expected);
    EXPECT_DOUBLE_EQ(GetFileDateTime(dir.Folder()), expected);  // a folder with its '/'
    t = -1;
    localtime_r(&t, &tm);
    const TDateTime minusOne = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                              tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    EXPECT_DOUBLE_EQ(GetFileDateTime(dir.File("missing")), minusOne);
}

TEST(ProcessTest, StartsWaitsAndSplitsParamsAtEveryBlank) {
    testing::TempDir dir;
    const std::string script = dir.File("args.sh"), out = dir.File("out");
    WriteRaw(script, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + out + "\n");
    struct Case {
        std::string params;
        std::string printed;
    } const cases[] = {
        {script + " a b", "[a][b]"},
        {script + " a  b", "[a][][b]"},
        {script + " a ", "[a]"},
        {script + " a  ", "[a][]"},
        {script, ""},
    };
    for (const auto& c : cases) {
        ::unlink(out.c_str());
        const std::int32_t pid = StartProcess("", "", "sh", c.params, 0, 0, false, false);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(ReadRaw(out), c.printed) << c.params;
    }
}

TEST(ProcessTest, NoWaitAndWaitForChildProcess) {
    const std::int32_t pid = StartProcess("sleep", "1", true, true);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(WaitForChildProcess(pid, 0));  // no polling at all
    EXPECT_TRUE(WaitForChildProcess(pid, 30));
    EXPECT_TRUE(WaitForChildProcess(pid, 30));  // no such child any more
}

TEST(ProcessTest, AProgramThatCannotRunExitsWith127) {
    const std::int32_t pid = StartProcess("/nonexistent/program", "x", true, true);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(DeleteFolderTest, MaskRecursionAndResult) {
    for (bool layer : {false, true}) {
        testing::TempDir dir;
        const std::string f = dir.File("f");
        ::mkdir(f.c_str(), 0755);
        WriteRaw(f + "/a.tmp", "");
        WriteRaw(f + "/b.tmp", "");
        WriteRaw(f + "/keep.txt", "");
        EXPECT_FALSE(DeleteFolder(f, "*.tmp", false, layer));
        EXPECT_FALSE(Exists(f + "/a.tmp"));
        EXPECT_FALSE(Exists(f + "/b.tmp"));
        EXPECT_TRUE(Exists(f + "/keep.txt"));

        ::mkdir((f + "/sub").c_str(), 0755);
        WriteRaw(f + "/sub/x", "");
        EXPECT_FALSE(
            DeleteFolder(f + "/", "", false, layer));  // the subfolder stays without Recursive
        EXPECT_TRUE(Exists(f + "/sub/x"));
        EXPECT_FALSE(Exists(f + "/keep.txt"));
        EXPECT_TRUE(DeleteFolderViaLayer(f, "", true, layer));
        EXPECT_FALSE(Exists(f));
        EXPECT_FALSE(DeleteFolder("", "", true, layer));
        EXPECT_FALSE(DeleteFolder(dir.File("missing"), "", true, layer));
    }
}

TEST(DeleteFolderTest, LinksAreRemovedNotFollowed) {
    testing::TempDir dir;
    ::mkdir(dir.File("outside").c_str(), 0755);
    WriteRaw(dir.File("outside/precious"), "data");
    ::mkdir(dir.File("f").c_str(), 0755);
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("f/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("outside/precious").c_str(), dir.File("f/filelink").c_str()), 0);
    EXPECT_TRUE(DeleteFolder(dir.File("f"), "", true));
    EXPECT_EQ(ReadRaw(dir.File("outside/precious")), "data");
}

TEST(CopyFolderTreeTest, CopiesAndMovesTrees) {
    for (bool search : {false, true}) {
        for (bool move : {false, true}) {
            testing::TempDir dir;
            const std::string src = dir.File("src/"), dst = dir.File("dst/");
            ForceDirectories(src + "a/b/");
            WriteRaw(src + "top.txt", "top");
            WriteRaw(src + "a/mid.txt", "mid");
            WriteRaw(src + "a/b/deep.txt", "deep");
            std::string log;
            EXPECT_TRUE(CopyFolderTree(src, dst, "", true, move, search, &log));
            EXPECT_EQ(log, "");
            EXPECT_EQ(ReadRaw(dst + "top.txt"), "top");
            EXPECT_EQ(ReadRaw(dst + "a/b/deep.txt"), "deep");
            EXPECT_EQ(Exists(src + "a/b/deep.txt"), !move);
            EXPECT_TRUE(Exists(src + "a/b"));  // source folders stay

            // Without Recursive only the top level is copied.
            testing::TempDir flat;
            EXPECT_TRUE(
                CopyFolderTreeViaSearch(dst, flat.Folder(), "", false, false, search, nullptr));
            EXPECT_TRUE(Exists(flat.File("top.txt")));
            EXPECT_FALSE(Exists(flat.File("a")));
        }
    }
}

TEST(CopyFolderTreeTest, FailuresAreLoggedAndTheRestIsCopied) {
    testing::TempDir dir;
    const std::string src = dir.File("src/"), dst = dir.File("dst/");
    ForceDirectories(src + "sub/");
    WriteRaw(src + "sub/bad", "x");
    WriteRaw(src + "sub/good", "y");
    ForceDirectories(dst + "sub/bad/");  // a folder where the file should go
    std::string log = "earlier\r\n";
    EXPECT_FALSE(CopyFolderTree(src, dst, "", true, false, false, &log));
    EXPECT_EQ(log, "earlier\r\nsub/bad: " + std::string(std::strerror(EISDIR)) + "\r\n");
    EXPECT_EQ(ReadRaw(dst + "sub/good"), "y");
    EXPECT_FALSE(CopyFolderTree(src, dst, "", true, false, false, nullptr));
}

TEST(ExpandDateFormatsTest, ReplacesEveryMacro) {
    const TDateTime when = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    struct Case {
        const char* in;
        char delim;
        const char* out;
    } const cases[] = {
        {"log\"yyyymmdd\".txt", '"', "log20240305.txt"},
        {"plain.txt", '"', "plain.txt"},
        {"\"yyyy\"-\"mm\"", '"', "2024-03"},
        {"a\" yyyy \"b", '"', "a2024b"},  // the part is trimmed, its blanks go with it
        {"x\"yyyy", '"', "x2024"},        // an unclosed part runs to the end
        {"x\"abc\"y", '"', "xabcy"},      // a rejected format goes back as it was
        {"d|hh:nn|", '|', "d14:07"},
        {"n2yyyy2", '2', "n2024"},  // a date holding the delimiter ends
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandDateFormats(c.in, c.delim, when), c.out) << c.in;
    // An empty part is the formatter's empty format (the short date and time).
    EXPECT_EQ(ExpandDateFormats("x\"\"y", '"', when), "x" + FormatDateTime("c", when) + "y");
    // When 0 is now.
    const std::string today = ExpandDateFormats("\"yyyy\"", '"', 0);
    EXPECT_EQ(today.size(), 4u);
    EXPECT_GE(std::stoi(today), 2024);
}

class LineReaderTest : public ::testing::Test {
  protected:
    void Open(const std::string& content) {
        WriteRaw(dir_.File("lines"), content);
        file_.Assign(dir_.File("lines"));
        ASSERT_TRUE(file_.Reset(1, fmOpenRead));
    }
    testing::TempDir dir_;
    TBinaryFile file_;
};

TEST_F(LineReaderTest, LinesEndAtLineFeed) {
    Open("a\r\nb");
    std::string buffer(512, '\0'), line;
    std::int32_t len = 0;
    bool end = true;
    ASSERT_TRUE(ReadBufferedLine(file_, line, buffer, len, false, &end));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(end);
    ASSERT_TRUE(ReadBufferedLine(file_, line, buffer, len, false, &end));
    EXPECT_EQ(line, "b");
    EXPECT_TRUE(end);
    EXPECT_FALSE(ReadBufferedLine(file_, line, buffer, len, false, &end));
    EXPECT_EQ(line, "");
}

TEST_F(LineReaderTest, EmptyLinesKeepEolAndLoneCarriageReturns) {
    Open("\r\nx\r\ny\rz\n\n");
    std::string buffer(64, '\0'), line;
    std::int32_t len = 0;
    std::vector<std::string> lines;
    while (ReadBufferedLine(file_, line, buffer, len, true, nullptr)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"\r\n", "x\r\n", "y\rz\n", "\n"}));
    Open("\r\nx\r\ny\rz\n\n");
    len = 0;
    lines.clear();
    while (ReadBufferedLine(file_, line, buffer, len, false, nullptr)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"", "x", "y\rz", ""}));
}

TEST_F(LineReaderTest, ALongLineComesInPieces) {
    Open("abcdefghij\nk\n");
    std::string buffer(4, '\0'), line;
    std::int32_t len = 0;
    bool end = false;
    std::vector<std::pair<std::string, bool>> got;
    while (ReadBufferedLine(file_, line, buffer, len, false, &end)) got.emplace_back(line, end);
    const std::vector<std::pair<std::string, bool>> want = {
        {"abcd", true}, {"efgh", true}, {"ij", false}, {"k", false}};
    EXPECT_EQ(got, want);
}

TEST_F(LineReaderTest, OddBufferStateIsSurvived) {
    Open("q\n");
    std::string line;
    std::string empty;
    std::int32_t len = 0;
    EXPECT_FALSE(ReadBufferedLine(file_, line, empty, len, false, nullptr));  // no capacity
    std::string buffer(8, 'z');
    len = 99;  // more than the buffer holds: clamped
    ASSERT_TRUE(ReadBufferedLine(file_, line, buffer, len, false, nullptr));
    EXPECT_EQ(line, "zzzzzzzz");
    len = -5;
    ASSERT_TRUE(ReadBufferedLine(file_, line, buffer, len, false, nullptr));
    EXPECT_EQ(line, "q");
    TBinaryFile closed;
    len = 0;
    EXPECT_FALSE(ReadBufferedLine(closed, line, buffer, len, false, nullptr));
}

// The reader that keeps its buffer gives the lines, pieces and ends that
// ReadBufferedLine gives, at every buffer size: lines that fill the buffer
// exactly, CR LF split across a refill, pieces of long lines, a last line
// without LF.
TEST_F(LineReaderTest, TheKeptBufferReaderReadsAsReadBufferedLine) {
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += std::string(static_cast<std::size_t>(i % 13), 'a' + i % 26) + "\r\n";
    const std::string contents[] = {
        "",
        "a\r\nb",
        "\r\nx\r\ny\rz\n\n",
        "abcdefghij\nk\n",
        "abc\r\ndefg\r\n\r\n" + std::string(37, 'L'),
        "one\n\r\n\n\rtwo\r",
        many,
    };
    using Line = std::tuple<std::string, bool>;
    for (const std::string& content : contents) {
        for (const std::size_t capacity : {1u, 2u, 3u, 4u, 5u, 7u, 16u, 64u, 4096u}) {
            for (const bool keepEOL : {false, true}) {
                SCOPED_TRACE(::testing::PrintToString(content.substr(0, 40)) + " capacity " +
                             std::to_string(capacity) + (keepEOL ? " keeping EOL" : ""));
                std::vector<Line> want, got;
                Open(content);
                std::string buffer(capacity, '\0'), line;
                std::int32_t len = 0;
                bool end = false;
                while (ReadBufferedLine(file_, line, buffer, len, keepEOL, &end))
                    want.emplace_back(line, end);
                Open(content);
                TBufferedLineReader reader(file_, capacity);
                while (reader.ReadLine(line, keepEOL, &end)) got.emplace_back(line, end);
                EXPECT_EQ(got, want);
                EXPECT_FALSE(reader.ReadLine(line, keepEOL, &end));
                EXPECT_EQ(line, "");
            }
        }
    }
    TBinaryFile closed;
    std::string line;
    EXPECT_FALSE(TBufferedLineReader(closed, 8).ReadLine(line, false));
}

TEST(WriteTextDirectTest, DiscardsBufferedTextAndWritesAtOnce) {
    testing::TempDir dir;
    TTextFile t;
    t.Assign(dir.File("t.txt"));
    ASSERT_TRUE(RewriteTextFile(t));
    t.Write("buffered ");
    EXPECT_TRUE(WriteTextDirect(t, "direct"));
    EXPECT_EQ(ReadRaw(dir.File("t.txt")), "direct");  // already on disk
    t.Close();
    EXPECT_EQ(ReadRaw(dir.File("t.txt")), "direct");
    TTextFile closed;
    EXPECT_FALSE(WriteTextDirect(closed, "x"));
}

TEST(WrapperTest, FileAndFolderCalls) {
    testing::TempDir dir;
    const std::string f = dir.File("file"), d = dir.File("folder");
    EXPECT_FALSE(PathExists(f));
    WriteRaw(f, "abc");
    EXPECT_TRUE(PathExists(f));
    EXPECT_FALSE(FolderExists(f));
    EXPECT_TRUE(MakeFolder(d));
    EXPECT_FALSE(MakeFolder(d));
    EXPECT_TRUE(FolderExists(d));
    EXPECT_TRUE(PathExists(d));
    EXPECT_TRUE(RemoveFolder(d));
    EXPECT_FALSE(RemoveFolder(d));

    TBinaryFile bf;
    bf.Assign(f);
    ASSERT_TRUE(ResetFile(bf, 1));
    EXPECT_EQ(GetOpenFileSize(bf), 3);
    SeekFile(bf, 2);
    EXPECT_EQ(GetFilePosition(bf), 2);
    bf.Close();
    EXPECT_THROW(GetOpenFileSize(bf), EInOutError);
    EXPECT_THROW(GetFilePosition(bf), EInOutError);
    EXPECT_THROW(SeekFile(bf, 0), EInOutError);
    ASSERT_TRUE(RewriteFile(bf, 1));
    EXPECT_EQ(GetOpenFileSize(bf), 0);
    bf.Close();

    TTextFile tf;
    tf.Assign(f);
    ASSERT_TRUE(RewriteTextFile(tf));
    tf.WriteLine("one");
    tf.Close();
    ASSERT_TRUE(AppendTextFile(tf));
    tf.WriteLine("two");
    tf.Close();
    EXPECT_EQ(ReadRaw(f), "one\r\ntwo\r\n");
    ASSERT_TRUE(ResetTextFile(tf));
    tf.Close();

    TSearchRec rec;
    EXPECT_EQ(SearchFirst(dir.File("*"), 0, rec), 0);
    EXPECT_EQ(rec.Name, "file");
    EXPECT_EQ(SearchRecSize(rec), static_cast<std::int64_t>(ReadRaw(f).size()));
    EXPECT_NE(SearchNext(rec), 0);
    SearchClose(rec);

    EXPECT_TRUE(EraseFile(f));
    EXPECT_FALSE(RemoveFile(f));
}

}  // namespace
}  // namespace corvane

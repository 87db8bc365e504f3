/*
 * Exercises binary and text file variables on real files in a temporary folder, and on the Linux
 * devices /dev/zero and /dev/full for endless input and failing output. Raw helpers prepare and
 * inspect the bytes apart from the code under test. Text output is inspected only after Close,
 * since before that it may still sit in the buffer. The open mode belongs to the thread, so a test
 * that changes it has to put it back.
 */
#include "platform/rtl/SystemFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;

using testing::ReadRaw;
using testing::WriteRaw;

TEST(BinaryFile, RecordsSizePositionAndPartialRead) {
    TempDir dir;
    TBinaryFile f;
    f.Assign(dir.File("rec.dat"));
    ASSERT_TRUE(f.Rewrite(4));
    // Starts at -1 so that the check shows BlockWrite has set it.
    std::int32_t n = -1;
    // Three records of 4 bytes take the first 12 characters; the final "dd" of the literal is not
    // written.
    ASSERT_TRUE(f.BlockWrite("aaaabbbbccccdd", 3, n));
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(f.Close());
    WriteRaw(dir.File("rec.dat"), ReadRaw(dir.File("rec.dat")) + "dd");  // 14 bytes

    ASSERT_TRUE(f.Reset(4, fmOpenRead));
    EXPECT_EQ(f.FileSize(), 3);  // the part record does not count
    ASSERT_TRUE(f.Seek(1));
    EXPECT_EQ(f.FilePos(), 1);
    char buf[16] = {};
    // Asks for 16 bytes from byte 4 and gets 10, which is two records and a part of 2 bytes.
    ASSERT_TRUE(f.BlockRead(buf, 4, n));
    EXPECT_EQ(n, 2);  // bbbb cccc; the trailing "dd" is not a whole record
    EXPECT_EQ(std::string(buf, 8), "bbbbcccc");
    EXPECT_EQ(f.FilePos(), 3);
    EXPECT_TRUE(f.Eof());
    // Reaching the end is not an error: the call succeeds with no whole record.
    ASSERT_TRUE(f.BlockRead(buf, 1, n));
    EXPECT_EQ(n, 0);
    // Read-only: writing fails, the error is kept until IOResult reads it.
    EXPECT_FALSE(f.BlockWrite("xxxx", 1, n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.LastError(), EBADF);
    EXPECT_EQ(f.IOResult(), EBADF);
    EXPECT_EQ(f.IOResult(), 0);
    // Leaves EINVAL stored, and the successful Close below does not clear it, so the EBADF checked
    // last must come from the second Close.
    EXPECT_FALSE(f.Seek(-1));
    ASSERT_TRUE(f.Close());
    EXPECT_FALSE(f.Close());
    EXPECT_EQ(f.LastError(), EBADF);
}

TEST(BinaryFile, ResetInTheThreadsOpenModeAndTruncate) {
    TempDir dir;
    WriteRaw(dir.File("a"), "0123456789");
    TBinaryFile f;
    f.Assign(dir.File("a"));
    // Holds only while earlier tests on this thread have left the mode at its starting value.
    EXPECT_EQ(FileMode(), fmOpenReadWrite);
    ASSERT_TRUE(f.Reset());
    // The default record is one byte, so record 4 is byte 4. The write turns the content into
    // "0123XY6789" and leaves the position at 6, where Truncate cuts.
    ASSERT_TRUE(f.Seek(4));
    std::int32_t n = 0;
    ASSERT_TRUE(f.BlockWrite("XY", 2, n));
    ASSERT_TRUE(f.Truncate());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadRaw(dir.File("a")), "0123XY");

    // The open mode is per thread: another thread's setting leaves ours.
    std::thread([] { SetFileMode(fmOpenRead); }).join();
    EXPECT_EQ(FileMode(), fmOpenReadWrite);
    SetFileMode(fmOpenRead);
    ASSERT_TRUE(f.Reset());
    // The file opens, since Reset took the read-only mode from the thread; only the write is
    // refused.
    EXPECT_FALSE(f.BlockWrite("Z", 1, n));
    f.Close();
    // Restored because later tests on the same thread would otherwise open read-only by default.
    SetFileMode(fmOpenReadWrite);
}

TEST(BinaryFile, OpenFailures) {
    TempDir dir;
    TBinaryFile f;
    EXPECT_FALSE(f.Reset());  // never bound
    // IOResult also clears the number, so the next check cannot pass on an old error.
    EXPECT_EQ(f.IOResult(), ENOENT);
    f.Assign(dir.File("missing"));
    EXPECT_FALSE(f.Reset());
    EXPECT_EQ(f.IOResult(), ENOENT);
    f.Assign(dir.Path());
    // Read-only matters here: the system lets a folder be opened this way, so the refusal comes
    // from the check in OpenFd.
    EXPECT_FALSE(f.Reset(1, fmOpenRead));
    EXPECT_EQ(f.IOResult(), EISDIR);
    f.Assign(dir.File("no/such/folder/x"));
    // Rewrite creates a missing file but not the folders above it. The variable stays closed,
    // which the next two checks use to see size and end of file on failure.
    EXPECT_FALSE(f.Rewrite());
    EXPECT_EQ(f.FileSize(), -1);
    EXPECT_TRUE(f.Eof());
    f.Assign(dir.File("gone"));
    ASSERT_TRUE(f.Rewrite());
    EXPECT_FALSE(f.Erase());  // still open
    f.Close();
    EXPECT_TRUE(f.Erase());
    // The name is still bound, but the file is gone and Reset does not create one.
    EXPECT_FALSE(f.Reset());
}

TEST(TextFile, LineEndsOfEveryKind) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // Longer than two buffers of 8192, so the line must be joined from three fills.
    const std::string longLine(20000, 'x');
    // A CR LF whose two bytes land in different buffer fills.
    const std::string split = std::string(8191, 'y') + "\r\nz";
    // In the mixed case, LF after CR LF and CR after CR each end an empty line, so "a" is followed
    // by two empty lines and "b" by one.
    const Case cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lf", "a\nb\n", {"a", "b"}},
        {"lone cr", "a\rb\r", {"a", "b"}},
        {"mixed and empty", "a\r\n\r\n\nb\r\rc", {"a", "", "", "b", "", "c"}},
        {"no final end", "a\r\nlast", {"a", "last"}},
        {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty file", "", {}},
        {"long line", longLine + "\nend", {longLine, "end"}},
        {"split crlf", split, {std::string(8191, 'y'), "z"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(dir.File("t.txt"), c.content);
        TTextFile t;
        t.Assign(dir.File("t.txt"));
        ASSERT_TRUE(t.Reset());
        std::vector<std::string> got;
        std::string line;
        std::int64_t at = 0;
        // Eof must be true before the first read of an empty file, or the ReadLine inside would
        // fail the test.
        while (!t.Eof()) {
            ASSERT_TRUE(t.ReadLine(line));
            got.push_back(line);
            // The read position is just past the line and its own line end.
            const std::int64_t next = t.ReadPosition();
            const std::string taken = c.content.substr(at, next - at);
            // The min keeps substr from throwing when a wrong line is longer than the bytes
            // consumed, so the test reports a mismatch instead.
            const std::string end = taken.substr(std::min(line.size(), taken.size()));
            EXPECT_EQ(taken.substr(0, line.size()), line);
            EXPECT_TRUE(end == "\r\n" || end == "\n" || end == "\r" ||
                        (end.empty() && next == static_cast<std::int64_t>(c.content.size())))
                << "line " << got.size() << " ends with " << end.size() << " bytes";
            at = next;
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(t.ReadPosition(), static_cast<std::int64_t>(c.content.size()));
        EXPECT_FALSE(t.ReadLine(line));
        EXPECT_EQ(line, "");
        // Tells a plain end of file from a read failure, as ReadLine gives false for both.
        EXPECT_EQ(t.LastError(), 0);
        EXPECT_TRUE(t.Close());
    }
}

TEST(TextFile, MaxLenKeepsTheStartAndSkipsTheRest) {
    TempDir dir;
    WriteRaw(dir.File("t"), std::string(300, 'a') + "b\r\nnext\r\n");
    TTextFile t;
    t.Assign(dir.File("t"));
    ASSERT_TRUE(t.Reset());
    std::string line;
    // The line has 301 characters: 255 are kept, and the other 46 are skipped with the CR LF, so
    // the next read starts at "next".
    ASSERT_TRUE(t.ReadLine(line, 255));
    EXPECT_EQ(line, std::string(255, 'a'));
    ASSERT_TRUE(t.ReadLine(line, 255));
    EXPECT_EQ(line, "next");
    EXPECT_TRUE(t.Eof());
}

TEST(TextFile, BoundedLinesStopAtTheirLimitAndKeepACrAloneWhenAsked) {
    using R = TTextFile::TLineRead;
    struct Case {
        const char* name;
        std::string content;
        std::size_t maxLen;
        bool crEndsLine;
        std::vector<std::pair<R, std::string>> reads;
    };
    const std::string split = std::string(8191, 'y') + "\r\nz";  // CR LF across a refill
    // With limit 4, "abcd" fits because its line end is not counted, while in "abcd\rx" the CR is
    // kept as a fifth character and makes the line too long.
    const Case cases[] = {
        {"lf and crlf",
         "a\nb\r\nc",
         10,
         false,
         {{R::Line, "a"}, {R::Line, "b"}, {R::Line, "c"}, {R::End, ""}}},
        {"cr kept", "a\rb\r\nc\r", 10, false, {{R::Line, "a\rb"}, {R::Line, "c\r"}, {R::End, ""}}},
        {"cr ends",
         "a\rb\r\nc",
         10,
         true,
         {{R::Line, "a"}, {R::Line, "b"}, {R::Line, "c"}, {R::End, ""}}},
        {"exactly the limit", "abcd\r\nx\n", 4, false, {{R::Line, "abcd"}, {R::Line, "x"}}},
        {"one past", "abcde\n", 4, false, {{R::TooLong, "abcd"}}},
        {"cr past the limit", "abcd\rx\n", 4, false, {{R::TooLong, "abcd"}}},
        {"split crlf", split, 9000, false, {{R::Line, std::string(8191, 'y')}, {R::Line, "z"}}},
        {"empty", "", 4, true, {{R::End, ""}}},
        {"nul kept", std::string("a\0b\n", 4), 4, true, {{R::Line, std::string("a\0b", 3)}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(dir.File("t"), c.content);
        TTextFile t;
        t.Assign(dir.File("t"));
        ASSERT_TRUE(t.Reset());
        for (const auto& [result, text] : c.reads) {
            // Old content shows that the line is cleared even when the result is End.
            std::string line = "stale";
            EXPECT_EQ(t.ReadBoundedLine(line, c.maxLen, c.crEndsLine), result);
            EXPECT_EQ(line, text);
        }
    }
    // A file without a line end costs no more than the limit.
    TTextFile zero;
    // Gives endless zero bytes and no line end. Twelve fills bring 98304 characters, and the
    // thirteenth has more than the 1696 still allowed, so the read stops there.
    zero.Assign("/dev/zero");
    ASSERT_TRUE(zero.Reset());
    std::string line;
    EXPECT_EQ(zero.ReadBoundedLine(line, 100000, true), R::TooLong);
    EXPECT_EQ(line.size(), 100000u);
    // A folder cannot be read.
    TTextFile folder;
    folder.Assign(dir.Path());
    // OpenFd refuses a folder with EISDIR; the checks inside apply only where the open succeeds.
    if (folder.Reset()) {
        EXPECT_EQ(folder.ReadBoundedLine(line, 10, true), R::Failed);
        EXPECT_NE(folder.LastError(), 0);
    }
}

TEST(TextFile, ReadCharSeesLineEnds) {
    TempDir dir;
    // The literal is in two pieces because an A right after \xBB would be taken as another hex
    // digit.
    WriteRaw(dir.File("t"),
             "\xEF\xBB"
             "A\r\n");
    TTextFile t;
    t.Assign(dir.File("t"));
    ASSERT_TRUE(t.Reset());
    std::string got;
    char c;
    while (t.ReadChar(c)) got += c;
    EXPECT_EQ(got,
              "\xEF\xBB"
              "A\r\n");
    EXPECT_TRUE(t.Eof());
}

TEST(TextFile, RewriteAppendAndCrLfLines) {
    TempDir dir;
    const std::string name = dir.File("out.txt");
    TTextFile t;
    t.Assign(name);
    EXPECT_FALSE(t.Append());  // Append needs an existing file
    EXPECT_EQ(t.IOResult(), ENOENT);
    ASSERT_TRUE(t.Rewrite());
    EXPECT_TRUE(t.WriteLine("one"));
    EXPECT_TRUE(t.Write("tw"));
    EXPECT_TRUE(t.WriteLine("o"));
    std::string line;
    // The refused read leaves the buffered output alone, so both lines still reach the file at
    // Close.
    EXPECT_FALSE(t.ReadLine(line));  // open for output only
    EXPECT_EQ(t.IOResult(), EBADF);
    ASSERT_TRUE(t.Close());
    ASSERT_TRUE(t.Append());
    EXPECT_TRUE(t.WriteLine(""));
    // With the 2 bytes of the empty line the buffer holds 10002, over the 8192 limit, so this
    // Write flushes at once.
    EXPECT_TRUE(t.Write(std::string(10000, 'q')));  // past one buffer
    ASSERT_TRUE(t.Close());
    EXPECT_EQ(ReadRaw(name), "one\r\ntwo\r\n\r\n" + std::string(10000, 'q'));

    // DiscardBuffer drops text that was not written yet.
    ASSERT_TRUE(t.Rewrite());
    // Four bytes stay far below the flush limit, so nothing has reached the file when the buffer
    // is dropped.
    t.Write("lost");
    t.DiscardBuffer();
    t.Write("kept");
    ASSERT_TRUE(t.Close());
    EXPECT_EQ(ReadRaw(name), "kept");
}

TEST(TextFile, WriteFailureIsReportedAndRaisedOnRequest) {
    TTextFile t;
    t.Assign("/dev/full");
    ASSERT_TRUE(t.Append());
    // Succeeds although the device refuses all data, because the 10 bytes only enter the buffer;
    // the error appears when Close flushes them.
    EXPECT_TRUE(t.WriteLine("buffered"));
    EXPECT_FALSE(t.Close());
    EXPECT_EQ(t.LastError(), ENOSPC);
    // The descriptor is released even though the flush failed.
    EXPECT_FALSE(t.IsOpen());
    try {
        CheckInOut(false, t);
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
        // ENOSPC is 28 on Linux, and the message contains the number as well as the text.
        EXPECT_NE(e.Message().find("28"), std::string::npos);
    }
    // The stored error is still ENOSPC here; the first argument alone decides whether to raise.
    EXPECT_NO_THROW(CheckInOut(true, t));

    TBinaryFile b;
    b.Assign("/dev/full");
    ASSERT_TRUE(b.Reset(1, fmOpenWrite));
    std::int32_t n = -1;
    // Binary files have no buffer, so the failure shows at the write itself and not at Close.
    EXPECT_FALSE(b.BlockWrite("abc", 3, n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(b.LastError(), ENOSPC);
}

}  // namespace
}  // namespace corvane

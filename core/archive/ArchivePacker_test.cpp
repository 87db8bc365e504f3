/*
 * Packs real files from temporary folders, then judges the archives with the packer's own listing
 * and unpacking and with zip, unzip, zipinfo and Python's zipfile, which must be installed. The
 * usual path is a tree written by WriteFile, packed through Pack, restored through Unpack and read
 * back by Tree as a map to compare with the expected one. Failures are checked by the returned
 * error code and by what is left on disk. The order in which a folder walk meets its files is not
 * fixed, so name lists from such walks are sorted before they are compared. Messages sent to the
 * logging hook gather in one static list that LogCapture clears when it starts.
 */
#include "core/archive/ArchivePacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "crypto/cipher/Cast256.h"
#include "platform/codec/CRC32.h"
#include "platform/os/LoggingHook.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;
using testing::ReadRaw;
using testing::RunPython;
using testing::WriteRaw;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// Writes a file, making its folder first.
void WriteFile(const std::string& name, std::string_view data) {
    // Makes the whole chain of parents, so "sub/deeper/x.txt" needs no setup; it throws when a
    // parent exists as a plain file.
    fs::create_directories(fs::path(name).parent_path());
    WriteRaw(name, std::string(data));
}

// Moves the access and modification times back by whole days of 86400 seconds, so 40 days is
// 3456000 seconds. Call it after the file is written, as a later write would set the time to now
// again. A failed ASSERT here leaves only this helper; the test that called it runs on.
void SetAge(const std::string& name, int days) {
    const struct timeval now = {static_cast<time_t>(::time(nullptr) - days * 86400L), 0};
    const struct timeval times[2] = {now, now};
    ASSERT_EQ(::utimes(name.c_str(), times), 0);
}

// Every regular file below Root, as relative path -> content.
std::map<std::string, std::string> Tree(const std::string& root) {
    // Folders are not recorded, so an empty folder makes no difference to a comparison. Being a
    // map, the result does not depend on the order in which the directory is read.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadRaw(e.path());
    return files;
}

// The entry names of an archive, in archive order.
std::vector<std::string> Names(const std::string& archive) {
    // Cuts each listing line at its first ';', so test files must not have one in their names. A
    // listing that fails marks the test as failed and gives an empty vector.
    TStringList lines;
    EXPECT_TRUE(ListArchive(archive, lines, true));
    std::vector<std::string> names;
    for (const auto& line : lines) names.push_back(line.substr(0, line.find(';')));
    return names;
}

// Works on its own copy, so it can wrap a temporary such as the result of Names.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Plain packing with the options every caller of the system uses.
bool Pack(const std::string& archive, const std::string& folder, bool append = false,
          std::string_view password = {}, TDataCallbackProc callback = nullptr,
          void* userData = nullptr) {
    // Packs recursively with no size or age limit, leaves hidden files out, deletes nothing and
    // keeps names as UTF-8. The own-format flag is false here, yet with append an existing own
    // container keeps its format, as OwnContainerRoundTrips checks.
    return PackFolder(archive, folder, append, "", "", true, 0, 0, false, password, false,
                      zcDefault, false, callback, userData, true);
}

// Overwrites existing targets and takes every entry, so a result depends only on the archive, the
// password and the parent root. The keep list has no say while overwrite is on.
bool Unpack(const std::string& archive, const std::string& dest, std::int32_t& code,
            std::string_view password = {}, std::string_view parentRoot = {}) {
    return UnpackArchive(archive, dest, code, true, "", "", password, true, parentRoot);
}

// Collects what the packer reports through the logging hook.
class LogCapture {
  public:
    // The hook is a plain function pointer and cannot carry an object, so the messages live in a
    // static list shared by every capture. Starting a second capture therefore empties what the
    // first one had gathered.
    LogCapture() : previous_(GetLoggingProc()) {
        Messages().clear();
        SetLoggingProc(&Hook);
    }
    // Puts back the hook found at the start. Captures nested in one scope are destroyed in reverse
    // order, so each restores the one before it and the outermost restores the original.
    ~LogCapture() { SetLoggingProc(previous_); }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }

  private:
    // The lock covers adding a message only. Tests read the list without it, after the packing
    // call has returned.
    static bool Hook(const char* msg) {
        static std::mutex m;
        std::lock_guard<std::mutex> lock(m);
        Messages().emplace_back(msg);
        return true;
    }
    TLoggingProc previous_;
};

// Keeps its own copy of the entry name, because the callback gets only a view that need not
// outlive the call.
struct CallbackRecord {
    bool failed;
    std::string name;
    std::int32_t size;
};

// The userData given to PackFolder must point to a std::vector<CallbackRecord>; the cast does not
// check this.
void RecordCallback(bool failed, std::string_view entryName, const TDataFileInfoRecord&,
                    void* userData, std::int32_t size) {
    static_cast<std::vector<CallbackRecord>*>(userData)->push_back(
        {failed, std::string(entryName), size});
}

// Gives each test a new source tree, with files_ both as the recipe for it and as the result
// expected from Tree after a round trip.
class Sample : public ::testing::Test {
  protected:
    // The contents differ on purpose: line ends that must survive, no bytes at all, random bytes
    // that hardly compress, a long run that compresses well, nested folders, and a name with a
    // space and characters of two and three UTF-8 bytes.
    void SetUp() override {
        src_ = dir_.File("src");
        files_ = {
            {"a.txt", "alpha\r\nbeta\r\n"},
            {"empty.dat", ""},
            {"bin/data.bin", RandomBytes(100000, 1)},
            {"sub/deeper/x.txt", std::string(20000, 'x')},
            {"caf\xC3\xA9 \xE2\x82\xAC.txt", "utf-8 name"},
        };
        for (const auto& [name, content] : files_) WriteFile(src_ + "/" + name, content);
    }
    TempDir dir_;
    std::string src_;
    std::map<std::string, std::string> files_;
};

// ---------------------------------------------------------------------------
// Packing into ZIP, judged by other tools

TEST_F(Sample, ZipArchivePassesStandardTools) {
    const std::string zip = dir_.File("out/a.zip");  // the folder is created
    ASSERT_TRUE(Pack(zip, src_));
    int rc = -1;
    // Error output is folded into the captured text, so a failing check can show it. rc starts at
    // -1, so a value left unset does not pass as success.
    const std::string test = ToolOutput("unzip -t " + ShellQuote(zip) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << test;
    EXPECT_THAT(test, HasSubstr("No errors detected"));

    const std::string info = ToolOutput("zipinfo -v " + ShellQuote(zip), &rc);
    EXPECT_EQ(rc, 0);
    // The runs of spaces belong to zipinfo's column layout and must match exactly. Versions are
    // stored as ten times their number: 45 shows as 4.5 and 20 as 2.0.
    EXPECT_THAT(info, HasSubstr("version of encoding software:                   4.5"));
    EXPECT_THAT(info, HasSubstr("minimum software version required to extract:   2.0"));
    EXPECT_THAT(info, HasSubstr("compression method:                             deflated"));
    EXPECT_THAT(info, HasSubstr("extended local header:                          no"));

    // Compares each entry with its source file byte for byte, then prints its flags, method and
    // versions for the checks below. A failed assert ends the script with a non-zero exit code.
    const std::string py = RunPython(
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    want = open(os.path.join(sys.argv[2], i.filename), 'rb').read()\n"
        "    assert z.read(i) == want, i.filename\n"
        "    print(i.filename, hex(i.flag_bits), i.compress_type, i.create_version, "
        "i.extract_version)\n",
        {zip, src_}, &rc);
    EXPECT_EQ(rc, 0) << py;
    std::vector<std::string> lines;
    std::istringstream in(py);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines.size(), files_.size());
    // Flag 0x800 marks the name as UTF-8, 8 is deflate, and 45 and 20 are the two version fields.
    // The check looks at the end of the line because one of the names contains a space, so
    // splitting at spaces would go wrong.
    for (const auto& l : lines) EXPECT_THAT(l, ::testing::EndsWith(" 0x800 8 45 20")) << l;

    std::int32_t code = -1;
    // The target folder does not exist yet, so this also checks that unpacking creates it.
    ASSERT_TRUE(Unpack(zip, dir_.File("back"), code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tree(dir_.File("back")), files_);
}

TEST_F(Sample, EncryptedArchivePassesUnzipWithThePassword) {
    const std::string zip = dir_.File("e.zip");
    ASSERT_TRUE(Pack(zip, src_, false, "s3cret pass"));
    EXPECT_TRUE(IsArchiveEncrypted(zip, true));
    int rc = -1;
    ToolOutput("unzip -t -P " + ShellQuote("s3cret pass") + " " + ShellQuote(zip) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    // A tool that accepted any password would make the check above worthless, so a wrong one has
    // to fail.
    ToolOutput("unzip -t -P wrong " + ShellQuote(zip) + " 2>&1", &rc);
    EXPECT_NE(rc, 0);
    RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); z.setpassword(b's3cret pass')\n"
        "assert z.testzip() is None\n",
        {zip}, &rc);
    EXPECT_EQ(rc, 0);

    struct Case {
        std::string password;
        std::int32_t code;
    };
    // An empty password is told apart from a wrong one: 1 means a password is needed, 2 that an
    // entry did not decode.
    const Case cases[] = {{"", 1}, {"wrong", 2}, {"s3cret pass", 0}};
    for (const auto& c : cases) {
        // A new folder for each password, so that files from one case cannot make another look
        // right.
        TempDir out;
        std::int32_t code = -1;
        // The return value must be true exactly when the code is 0, so callers may rely on either.
        EXPECT_EQ(Unpack(zip, out.Path(), code, c.password), c.code == 0) << c.password;
        EXPECT_EQ(code, c.code) << c.password;
        if (c.code == 0) {
            EXPECT_EQ(Tree(out.Path()), files_);
        }
    }
}

TEST_F(Sample, EmptyFileEntryLayout) {
    TempDir one;
    WriteFile(one.File("e"), "");
    const std::string zip = dir_.File("empty.zip");
    ASSERT_TRUE(Pack(zip, one.Path()));
    const std::string bytes = ReadRaw(zip);
    // A local header of 30 bytes, a name of 1, data of 2, a central header of 46 with its name of
    // 1, and an end record of 22 make 102 bytes. Any extra field or archive comment would break
    // this sum.
    ASSERT_EQ(bytes.size(), 30u + 1 + 2 + 46 + 1 + 22);
    TZipLocalHeader local;
    std::memcpy(&local, bytes.data(), sizeof local);
    // Two bytes of compressed data stand for an empty file. Since unpacking skips entries without
    // data, these two bytes are what lets an empty file come back at all. The unary plus passes a
    // value instead of a reference to the header field, which matters when the field is packed.
    EXPECT_EQ(+local.CompressedSize, 2u);
    EXPECT_EQ(+local.UncompressedSize, 0u);
    EXPECT_EQ(+local.CRC, 0u);
    EXPECT_EQ(+local.Flags, 0x0800);
    EXPECT_EQ(+local.Method, 8);
    // The shortest deflate stream for no data: one final block with only its end code. It starts
    // at 31, after the header of 30 and the name of 1. The length 2 is given because the literal
    // holds a NUL, at which a plain C string would end.
    EXPECT_EQ(bytes.substr(31, 2), std::string("\x03\x00", 2));
    EXPECT_EQ(bytes.substr(33, 4), "PK\x01\x02");
    // With no archive comment the end record is exactly the last 22 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), "PK\x05\x06");
}

// ---------------------------------------------------------------------------
// Archives made elsewhere

TEST(ForeignArchives, ZipMinusEAndPythonArchivesAreRead) {
    TempDir dir;
    WriteFile(dir.File("t/docs/a.txt"), std::string(5000, 'a'));
    WriteFile(dir.File("t/b.bin"), RandomBytes(7000, 2));
    int rc = -1;
    // Changing into the folder first gives the entries names relative to it, the same form that
    // Tree returns, so the two trees can be compared directly.
    ToolOutput("cd " + ShellQuote(dir.File("t")) + " && zip -q -r -e -P pw ../e.zip docs b.bin",
               &rc);
    ASSERT_EQ(rc, 0);
    std::int32_t code = -1;
    EXPECT_TRUE(Unpack(dir.File("e.zip"), dir.File("out"), code, "pw"));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tree(dir.File("out")), Tree(dir.File("t")));
    // zip wrote a folder entry "docs/": the listing leaves it out.
    EXPECT_EQ(Sorted(Names(dir.File("e.zip"))), (std::vector<std::string>{"b.bin", "docs/a.txt"}));

    // Writes a folder entry, a deflated and a stored entry, then prints the listing expected for
    // them. Fixed dates keep it independent of the clock. For 2021-03-04 05:06:08 the date part is
    // 41*512 + 3*32 + 4 = 21092 and the time part 5*2048 + 6*32 + 4 = 10436; the date goes into
    // the upper 16 bits, giving 1382295748. Seconds are stored halved, so the samples use even
    // ones. The flags column is 1 for the stored entry and 0 for the deflated one.
    const std::string py = RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.comment = b'made by python'\n"
        "z.writestr(zipfile.ZipInfo('docs/', (2021, 3, 4, 5, 6, 8)), b'')\n"
        "i = zipfile.ZipInfo('docs/a.txt', (2021, 3, 4, 5, 6, 8)); i.compress_type = 8\n"
        "z.writestr(i, b'hello ' * 100)\n"
        "j = zipfile.ZipInfo('stored.bin', (2022, 1, 2, 3, 4, 6))\n"
        "z.writestr(j, b'raw bytes')\n"
        "z.close()\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    if not i.filename.endswith('/'):\n"
        "        d = i.date_time\n"
        "        dos = ((d[0]-1980)*512 + d[1]*32 + d[2]) << 16 | (d[3]*2048 + d[4]*32 + d[5]//2)\n"
        "        print('%s;%d;%d;%d;%d;0' % (i.filename, i.compress_size, dos, i.file_size, "
        "1 if i.compress_type == 0 else 0))\n",
        {dir.File("p.zip")}, &rc);
    ASSERT_EQ(rc, 0);
    TStringList lines;
    ASSERT_TRUE(ListArchive(dir.File("p.zip"), lines, true));
    std::string listed;
    // Ends each line as Python's print does, so the two texts can be compared whole; this also
    // checks the order of the entries.
    for (const auto& l : lines) listed += l + "\n";
    EXPECT_EQ(listed, py);
    EXPECT_TRUE(Unpack(dir.File("p.zip"), dir.File("pout"), code));
    EXPECT_EQ(ReadRaw(dir.File("pout/stored.bin")), "raw bytes");
    EXPECT_EQ(ReadRaw(dir.File("pout/docs/a.txt")).size(), 600u);
}

TEST(ForeignArchives, ListingConvertsNamesUnlessUtf8) {
    TempDir dir;
    WriteFile(dir.File("t/caf\xC3\xA9.txt"), "1");
    WriteFile(dir.File("t/\xE2\x82\xAC.txt"), "2");
    WriteFile(dir.File("t/x\xF0\x9F\x99\x82y.txt"), "3");  // beyond 16 bits
    WriteFile(dir.File("t/bad\xE9.txt"), "4");             // not UTF-8 on disk
    ASSERT_TRUE(Pack(dir.File("n.zip"), dir.File("t")));
    // The expected names are written in byte order and not sorted here, so a new one must go in
    // its proper place. Bytes compare as unsigned, which puts the name starting with E2 after the
    // one starting with x. The name that is not UTF-8 comes through unchanged.
    EXPECT_EQ(Sorted(Names(dir.File("n.zip"))),
              (std::vector<std::string>{"bad\xE9.txt", "caf\xC3\xA9.txt", "x\xF0\x9F\x99\x82y.txt",
                                        "\xE2\x82\xAC.txt"}));
    TStringList lines;
    ASSERT_TRUE(ListArchive(dir.File("n.zip"), lines, false));
    std::vector<std::string> names;
    for (const auto& l : lines) names.push_back(l.substr(0, l.find(';')));
    // One '?' stands for one character, not one byte: the four-byte character in x?y.txt gives a
    // single mark. U+00E9 fits in one byte and becomes E9, while U+20AC is above 255. The stray
    // byte E9 in the last file is not valid UTF-8 and is replaced too.
    EXPECT_EQ(Sorted(names),
              (std::vector<std::string>{"?.txt", "bad?.txt", "caf\xE9.txt", "x?y.txt"}));
    EXPECT_FALSE(ListArchive(dir.File("missing.zip"), lines, true));
}

// ---------------------------------------------------------------------------
// The own container

TEST_F(Sample, OwnContainerRoundTrips) {
    const std::string own = dir_.File("o.ilds");
    // Taken before packing, so it is a sure lower bound for the creation time in the header.
    const auto before = static_cast<std::int32_t>(::time(nullptr));
    ASSERT_TRUE(PackFolder(own, src_, false, "", "", true, 0, 0, false, "", true, zcDefault, false,
                           nullptr, nullptr, true));
    const std::string bytes = ReadRaw(own);
    // The explicit length keeps the NUL bytes in the comparison. The version is the 3 at offset 9,
    // and the creation time follows at offset 13, which makes a header of 17 bytes.
    EXPECT_EQ(bytes.substr(0, 13), std::string("ILDS\x09\x00\x00\x00\x01\x03\x00\x00\x00", 13));
    std::int32_t created = 0;
    std::memcpy(&created, bytes.data() + 13, 4);
    EXPECT_GE(created, before);
    // Allows five seconds for a slow machine.
    EXPECT_LE(created, before + 5);

    std::int32_t code = -1;
    ASSERT_TRUE(Unpack(own, dir_.File("back"), code));
    EXPECT_EQ(Tree(dir_.File("back")), files_);

    // Appending to a version 3 container adds entries at its end.
    TempDir more;
    WriteFile(more.File("extra.txt"), "more");
    // Pack asks for ZIP here, but the container already on disk decides the format.
    ASSERT_TRUE(Pack(own, more.Path(), true));
    EXPECT_EQ(Names(own).size(), files_.size() + 1);
    EXPECT_EQ(Names(own).back(), "extra.txt");

    // A version 2 container is not appended to.
    std::string v2 = bytes.substr(0, 17);
    // The first 17 bytes are a header without entries; offset 9 is the low byte of its version,
    // changed from 3 to 2.
    v2[9] = 2;
    WriteFile(dir_.File("v2.ilds"), v2);
    EXPECT_FALSE(Pack(dir_.File("v2.ilds"), more.Path(), true));
    // Refusing is not enough: the file must also keep every byte it had.
    EXPECT_EQ(ReadRaw(dir_.File("v2.ilds")), v2);
}

TEST_F(Sample, OwnContainerWithPassword) {
    const std::string own = dir_.File("p.ilds");
    ASSERT_TRUE(PackFolder(own, src_, false, "", "", true, 0, 0, false, "pw", true, zcDefault,
                           false, nullptr, nullptr, true));
    EXPECT_TRUE(IsArchiveEncrypted(own, true));
    struct Case {
        std::string password;
        std::int32_t code;
    };
    const Case cases[] = {{"", 1}, {"other", 2}, {"pw", 0}};
    for (const auto& c : cases) {
        TempDir out;
        std::int32_t code = -1;
        // Only the code is checked for the own container; the bool result is ignored.
        UnpackArchive(own, out.Path(), code, true, "", "", c.password, true);
        EXPECT_EQ(code, c.code) << c.password;
        if (c.code == 0) {
            EXPECT_EQ(Tree(out.Path()), files_);
        }
    }
}

// ---------------------------------------------------------------------------
// Appending

TEST(Appending, KeepsCommentAndEntriesAndCountsBoth) {
    TempDir dir;
    int rc = -1;
    RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "z.comment = b'the old comment'\n"
        "z.writestr('old1.txt', b'one' * 50); z.writestr('old2.txt', b'two')\n"
        "z.close()\n",
        {dir.File("a.zip")}, &rc);
    ASSERT_EQ(rc, 0);
    WriteFile(dir.File("new/n1.txt"), "new one");
    WriteFile(dir.File("new/n2.txt"), RandomBytes(3000, 3));
    ASSERT_TRUE(Pack(dir.File("a.zip"), dir.File("new"), true));

    const std::string out = RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
        "print(z.comment.decode(), sorted(z.namelist()))\n",
        {dir.File("a.zip")}, &rc);
    // The new names are sorted because the folder walk may meet n1 and n2 in either order.
    EXPECT_EQ(out, "the old comment ['n1.txt', 'n2.txt', 'old1.txt', 'old2.txt']\n");
    ToolOutput("unzip -t " + ShellQuote(dir.File("a.zip")) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    const std::string bytes = ReadRaw(dir.File("a.zip"));
    TZipEndRecord end;
    // The end record is followed by the comment, which is 15 characters long, so it starts 22 + 15
    // bytes before the end of the file. Another comment text would need another number here.
    std::memcpy(&end, bytes.data() + bytes.size() - 22 - 15, 22);
    // Both counters must include the two old and the two new entries; a count of the new ones
    // alone would give 2.
    EXPECT_EQ(+end.TotalEntries, 4);
    EXPECT_EQ(+end.EntriesOnDisk, 4);
    EXPECT_EQ(Names(dir.File("a.zip")).size(), 4u);
}

TEST(Appending, FailureMidWayStillLeavesAReadableArchive) {
    TempDir dir;
    WriteFile(dir.File("old/o.txt"), "old entry");
    ASSERT_TRUE(Pack(dir.File("a.zip"), dir.File("old")));
    for (int i = 0; i < 4; ++i)
        WriteFile(dir.File("new/f" + std::to_string(i)), "new " + std::to_string(i));

    // A callback that fails on its second call ends the walk with an
    // exception after two new entries were written.
    struct State {
        int calls = 0;
    } state;
    // A lambda without captures converts to the function pointer that PackFolder takes, so its
    // counter has to come in through userData. The callback runs after an entry has been written,
    // so throwing on the second call leaves two new entries in the archive.
    const TDataCallbackProc throwing = [](bool, std::string_view, const TDataFileInfoRecord&,
                                          void* userData, std::int32_t) {
        if (++static_cast<State*>(userData)->calls == 2) throw std::runtime_error("stop");
    };
    // The exception must not reach the caller: PackFolder turns it into false. Deletion is
    // switched on to show which sources are still removed after a failure.
    EXPECT_FALSE(PackFolder(dir.File("a.zip"), dir.File("new"), true, "", "", true, 0, 0, true, "",
                            false, zcDefault, false, throwing, &state, true));
    int rc = -1;
    const std::string out = ToolOutput("unzip -t " + ShellQuote(dir.File("a.zip")) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    const auto names = Names(dir.File("a.zip"));
    // One old entry and two new ones. Which two of the four files were packed depends on the walk,
    // so the checks below take their names from the archive.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "o.txt");
    // The two packed sources went once the archive was complete; the rest stay.
    for (const auto& n : {names[1], names[2]}) EXPECT_FALSE(fs::exists(dir.File("new/" + n))) << n;
    // Four sources less the two that were packed. Deleting a file that never reached the archive
    // would lose it.
    EXPECT_EQ(Tree(dir.File("new")).size(), 2u);
}

TEST(Appending, FileWithoutAnyMarkTakesZipEntriesAtItsEnd) {
    TempDir dir;
    const std::string prefix = "#!/bin/sh\necho not an archive\n" + std::string(300, '#');
    WriteFile(dir.File("plain.bin"), prefix);
    WriteFile(dir.File("new/x.txt"), "x content");
    ASSERT_TRUE(Pack(dir.File("plain.bin"), dir.File("new"), true));
    // Appending must leave the bytes already in the file as they were and add only behind them.
    EXPECT_EQ(ReadRaw(dir.File("plain.bin")).substr(0, prefix.size()), prefix);
    int rc = -1;
    // Python looks for the end record from the back of the file and accepts other data in front,
    // so it can read the archive behind the script text.
    const std::string out = RunPython(
        "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('x.txt').decode())\n",
        {dir.File("plain.bin")}, &rc);
    EXPECT_EQ(out, "x content\n");
    EXPECT_THAT(Names(dir.File("plain.bin")), ElementsAre("x.txt"));
}

// ---------------------------------------------------------------------------
// Filters, deletion, callback and log texts

TEST(PackFilters, SelectTheFilesTheOptionsAskFor) {
    TempDir dir;
    const std::string src = dir.File("src");
    // A leading dot makes a file or folder hidden, yet "..dots" is expected in the normal
    // selection. A file inside the hidden folder .hdir is left out along with it.
    for (const char* n : {"keep.txt", "x.tmp", "Y.IMAP", "z.MSG", "sub/s.txt", "sub/deeper/d.txt",
                          ".hidden", ".hdir/h.txt", "..dots", "app.log", "sub/b.log"})
        WriteFile(src + "/" + n, "data");
    // One file exactly at the limit of 1000 bytes and one a byte above it show that the limit
    // itself is still allowed.
    WriteFile(src + "/k1000", std::string(1000, 'k'));
    WriteFile(src + "/k1001", std::string(1001, 'k'));
    for (const auto& [name, days] :
         std::map<std::string, int>{{"recent.txt", 1}, {"old.txt", 40}, {"month.txt", 29}}) {
        // The age has to be set after writing, because writing sets the modification time to now.
        WriteFile(src + "/" + name, "aged");
        SetAge(src + "/" + name, days);
    }

    // The cases below fill these fields by position, so their order must not change without
    // changing every case.
    struct Case {
        const char* what;
        std::string folder;
        std::string base, masks;
        bool recursive;
        std::int32_t maxSize, days;
        bool hidden;
        std::vector<std::string> expected;
    };
    // The 14 files that an unfiltered recursive walk finds. A file added to the tree above must be
    // added here too, or several cases fail.
    const std::vector<std::string> all = {
        "..dots",    "app.log", "k1000",      "k1001",     "keep.txt",
        "month.txt", "old.txt", "recent.txt", "sub/b.log", "sub/deeper/d.txt",
        "sub/s.txt", "x.tmp",   "Y.IMAP",     "z.MSG"};
    // Keeps the order of the full list. A name that is not in it is ignored, so a misspelled one
    // shows up only as a failed comparison.
    const auto without = [&](std::initializer_list<std::string> drop) {
        std::vector<std::string> v;
        for (const auto& n : all)
            if (std::find(drop.begin(), drop.end(), n) == drop.end()) v.push_back(n);
        return v;
    };
    const Case cases[] = {
        {"everything but hidden", src, "", "", true, 0, 0, false, all},
        {"hidden too", src, "", "", true, 0, 0, true,
         [&] {
             // Called at once to build the list in place: the 14 normal files and the two hidden
             // ones, 16 in all.
             auto v = all;
             v.push_back(".hidden");
             v.push_back(".hdir/h.txt");
             return v;
         }()},
        {"masks in any case", src, "", "*.tmp;*.IMAP; *.msg", true, 0, 0, false,
         without({"x.tmp", "Y.IMAP", "z.MSG"})},
        {"mask with a folder", src, "", "sub/*", true, 0, 0, false,
         without({"sub/b.log", "sub/deeper/d.txt", "sub/s.txt"})},
        {"size limit", src + "/", "", "", false, 1000, 0, false,
         without({"k1001", "sub/b.log", "sub/deeper/d.txt", "sub/s.txt"})},
        {"within 7 days", src, "", "", false, 0, 7, false,
         without({"old.txt", "month.txt", "sub/b.log", "sub/deeper/d.txt", "sub/s.txt"})},
        {"at least 30 days old", src, "", "", true, 0, -30, false, {"old.txt"}},
        {"name mask", src + "/*.log", "", "", false, 0, 0, false, {"app.log"}},
        {"name mask, recursive",
         src + "/*.log",
         "",
         "",
         true,
         0,
         0,
         false,
         {"app.log", "sub/b.log"}},
        {"base path",
         src + "/sub",
         "../spam/",
         "",
         true,
         0,
         0,
         false,
         {"../spam/b.log", "../spam/deeper/d.txt", "../spam/s.txt"}},
    };
    for (const auto& c : cases) {
        // Every case reuses this name, and without append the archive is created anew. It lies
        // outside the packed folder, so it cannot turn up in the results.
        const std::string zip = dir.File("f.zip");
        ASSERT_TRUE(PackFolder(zip, c.folder, false, c.base, c.masks, c.recursive, c.maxSize,
                               c.days, false, "", false, zcDefault, c.hidden, nullptr, nullptr,
                               true))
            << c.what;
        EXPECT_EQ(Sorted(Names(zip)), Sorted(c.expected)) << c.what;
    }
}

TEST(PackFilters, DeleteAfterCallbackAndLogTexts) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "aaa");
    WriteFile(dir.File("src/b.txt"), "bbbb");
    // A link to nothing cannot be opened: it is reported and kept.
    ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dir.File("src/broken").c_str()), 0);
    // A pipe is a system entry, and packing one must not wait for a writer.
    ASSERT_EQ(::mkfifo(dir.File("src/pipe").c_str(), 0600), 0);
    // Must exist before the first pack, or the message about the broken link would be missed.
    LogCapture log;
    std::vector<CallbackRecord> calls;
    ASSERT_TRUE(PackFolder(dir.File("d.zip"), dir.File("src"), false, "", "", true, 0, 0, true, "",
                           false, zcDefault, false, RecordCallback, &calls, true));
    std::vector<CallbackRecord> withSystem;
    // A path to a single file acts as a mask without wildcards. The pipe counts as a system file,
    // so it is tried only because hidden files are included here, and it must fail without
    // blocking.
    ASSERT_TRUE(PackFolder(dir.File("s.zip"), dir.File("src/pipe"), false, "", "", false, 0, 0,
                           false, "", false, zcDefault, true, RecordCallback, &withSystem, true));
    ASSERT_EQ(withSystem.size(), 1u);
    EXPECT_TRUE(withSystem[0].failed);
    EXPECT_TRUE(Names(dir.File("s.zip")).empty());
    // Drops the message about the pipe, so that the list checked below holds only the one about
    // the broken link. It relies on that message being there, as pop_back on an empty vector is
    // undefined.
    LogCapture::Messages().pop_back();
    EXPECT_FALSE(fs::exists(dir.File("src/a.txt")));
    EXPECT_FALSE(fs::exists(dir.File("src/b.txt")));
    EXPECT_TRUE(fs::is_symlink(dir.File("src/broken")));
    // Two files and the broken link. The pipe is missing because the first run left hidden and
    // system files out, which means no callback either.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) {
        if (c.name == "broken") {
            EXPECT_TRUE(c.failed);
            EXPECT_EQ(c.size, 0);
        } else {
            EXPECT_FALSE(c.failed);
            EXPECT_GT(c.size, 0);
        }
    }
    EXPECT_THAT(log.Messages(), ElementsAre("Internal packer: Can not Open file " +
                                            dir.File("src/broken") + " for reading"));
    EXPECT_EQ(Sorted(Names(dir.File("d.zip"))), (std::vector<std::string>{"a.txt", "b.txt"}));

    // An archive below a file: its folder cannot be made, nor the archive.
    LogCapture log2;
    // A plain file where a folder is needed makes creating the path fail. The failed folder is
    // reported first and the archive that could not be opened second.
    WriteFile(dir.File("blocker"), "x");
    EXPECT_FALSE(Pack(dir.File("blocker/sub/x.zip"), dir.File("src")));
    EXPECT_THAT(log2.Messages(), ElementsAre("Internal packer: Folder " + dir.File("blocker/sub/") +
                                                 " not accessible",
                                             "Internal packer: Can not open " +
                                                 dir.File("blocker/sub/x.zip") + " for writing"));

    // Nothing to name: nothing happens.
    EXPECT_FALSE(Pack("", dir.File("src")));
    EXPECT_FALSE(Pack(dir.File("never.zip"), ""));
    // An empty folder name must be turned down before the archive is created, so no empty file is
    // left behind.
    EXPECT_FALSE(fs::exists(dir.File("never.zip")));
}

TEST(PackFilters, ArchiveInsideTheFolderAndLinkLoops) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "a");
    WriteFile(dir.File("src/inner/b.txt"), "b");
    ASSERT_EQ(::symlink(dir.File("src").c_str(), dir.File("src/inner/loop").c_str()), 0);
    // The archive is open inside the folder while that folder is walked, so the walk meets its own
    // output and has to leave it out.
    const std::string zip = dir.File("src/self.zip");
    ASSERT_TRUE(Pack(zip, dir.File("src")));
    // The loop is walked once (through the link, the folder is met again and
    // left), and the archive never holds itself.
    EXPECT_EQ(Sorted(Names(zip)), (std::vector<std::string>{"a.txt", "inner/b.txt"}));
    int rc = -1;
    ToolOutput("unzip -t " + ShellQuote(zip) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);
}

TEST(PackNames, Latin1NamesAreConvertedUnlessKept) {
    TempDir dir;
    // With names taken as ISO 8859-1, the whole path is converted, including the part of the
    // temporary folder, which must therefore be plain ASCII for this test.
    const std::string folder = dir.File("d\xC3\xA9");  // the folder as UTF-8 on disk
    WriteFile(folder + "/f.txt", "f");
    // The caller passes the folder and base path in ISO 8859-1.
    ASSERT_TRUE(PackFolder(dir.File("l.zip"), dir.File("d\xE9"), false, "b\xE9/", "", true, 0, 0,
                           false, "", false, zcDefault, false, nullptr, nullptr, false));
    // E9 in the base path became C3 A9. That f.txt was found at all shows that the folder name was
    // converted as well.
    EXPECT_THAT(Names(dir.File("l.zip")), ElementsAre("b\xC3\xA9/f.txt"));
}

// ---------------------------------------------------------------------------
// Unpacking rules

TEST(Unpacking, EncipheredSecondEntryWithoutPassword) {
    TempDir dir;
    WriteFile(dir.File("one/a.txt"), "plain");
    WriteFile(dir.File("two/b.txt"), "secret");
    ASSERT_TRUE(Pack(dir.File("m.zip"), dir.File("one")));
    // Appending with a password enciphers only the new entry, so the archive now holds a plain one
    // followed by an enciphered one.
    ASSERT_TRUE(Pack(dir.File("m.zip"), dir.File("two"), true, "pw"));
    // Only the first entry is looked at, so false does not promise that the whole archive can be
    // read without a password.
    EXPECT_FALSE(IsArchiveEncrypted(dir.File("m.zip"), true));
    std::int32_t code = -1;
    EXPECT_FALSE(Unpack(dir.File("m.zip"), dir.File("out"), code));
    EXPECT_EQ(code, 1);
    // Files written before the failing entry stay, so a caller that gets an error must expect a
    // partly filled folder.
    EXPECT_EQ(Tree(dir.File("out")), (std::map<std::string, std::string>{{"a.txt", "plain"}}));
    // Giving a password does no harm to the plain entry in the same archive.
    EXPECT_TRUE(Unpack(dir.File("m.zip"), dir.File("out2"), code, "pw"));
    EXPECT_EQ(Tree(dir.File("out2")).size(), 2u);
}

TEST(Unpacking, OverwriteKeepListAndNames) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "new a");
    WriteFile(dir.File("src/b.txt"), "new b");
    WriteFile(dir.File("src/c.txt"), "new c");
    ASSERT_TRUE(Pack(dir.File("k.zip"), dir.File("src")));
    struct Case {
        bool overwrite;
        std::string keepList, names;
        std::map<std::string, std::string> expected;
    };
    // Without overwrite and with an empty keep list, existing files stay and only c.txt is new.
    // With ;A.txt; the existing a.txt is protected in any letter case, while b.txt, which is not
    // listed, is replaced. In the last case spaces around a name are trimmed, zz matches nothing
    // and is no error, and c.txt is not written because it was not asked for.
    const Case cases[] = {
        {false, "", "", {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "new c"}}},
        {false, ";A.txt;", "", {{"a.txt", "old a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}},
        {true, "", "", {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}},
        {true, "", " B.TXT ;zz", {{"a.txt", "old a"}, {"b.txt", "new b"}}},
    };
    for (const auto& c : cases) {
        TempDir out;
        WriteFile(out.File("a.txt"), "old a");
        WriteFile(out.File("b.txt"), "old b");
        std::int32_t code = -1;
        EXPECT_TRUE(UnpackArchive(dir.File("k.zip"), out.Path(), code, c.overwrite, c.keepList,
                                  c.names, "", true));
        EXPECT_EQ(Tree(out.Path()), c.expected) << c.keepList << "|" << c.names;
    }
}

// An archive of the given entry names (each holding its own name), made by
// python, which writes names as they are given.
void CraftArchive(const std::string& zip, const std::vector<std::string>& names) {
    // Each file's content is its entry name as given, so a test can tell which entry a file on
    // disk came from, even when the path was changed on the way.
    std::vector<std::string> args = {zip};
    args.insert(args.end(), names.begin(), names.end());
    int rc = -1;
    // The name is set after the ZipInfo constructor has run, so the changes the constructor makes
    // to names do not touch it.
    RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in sys.argv[2:]:\n"
        "    i = zipfile.ZipInfo('x'); i.filename = n; i.compress_type = 8\n"
        "    z.writestr(i, n.encode())\n"
        "z.close()\n",
        args, &rc);
    ASSERT_EQ(rc, 0);
}

TEST(Unpacking, EntriesNeverLeaveTheTarget) {
    const std::string bad[] = {"../x",           "a/../../y",     "..\\z", "ok/../../w",
                               "sub\\..\\..\\v", "C:\\..\\..\\u", "./../t"};
    for (const auto& name : bad) {
        TempDir dir;
        // Two levels below the temporary folder, so that a file that climbed out, such as ../x
        // landing in root, would still be inside the tree searched below.
        const std::string dest = dir.File("root/dest");
        // The bad name stands between two good ones: first.txt shows that unpacking had begun, and
        // the absence of after.txt that it stopped there.
        CraftArchive(dir.File("bad.zip"), {"first.txt", name, "after.txt"});
        std::int32_t code = -1;
        EXPECT_FALSE(Unpack(dir.File("bad.zip"), dest, code)) << name;
        EXPECT_EQ(code, 2) << name;
        // Only the entry before the refused one was written, inside dest.
        std::vector<std::string> written;
        // Searches the whole temporary folder instead of only the target, since a file that got
        // out would lie above it.
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            if (e.is_regular_file()) written.push_back(fs::relative(e.path(), dir.Path()).string());
        EXPECT_EQ(Sorted(written), (std::vector<std::string>{"bad.zip", "root/dest/first.txt"}))
            << name;
    }

    // Names that only look odd stay inside.
    TempDir dir;
    CraftArchive(dir.File("odd.zip"), {"/abs/f.txt", "dir\\g.txt", "./h.txt", "a/./b//i.txt"});
    std::int32_t code = -1;
    ASSERT_TRUE(Unpack(dir.File("odd.zip"), dir.File("dest"), code)) << code;
    // A leading '/' is dropped, '\' becomes '/', and '.' and empty segments vanish: a/./b//i.txt
    // ends up as a/b/i.txt. The contents still show the names as the archive holds them.
    EXPECT_EQ(Tree(dir.File("dest")),
              (std::map<std::string, std::string>{{"abs/f.txt", "/abs/f.txt"},
                                                  {"dir/g.txt", "dir\\g.txt"},
                                                  {"h.txt", "./h.txt"},
                                                  {"a/b/i.txt", "a/./b//i.txt"}}));
}

TEST(Unpacking, ParentRootLetsNamesClimbInsideIt) {
    TempDir dir;
    const std::string install = dir.File("install");
    // From install/config the name ../spam/rules.dat leads to install/spam/rules.dat, which is
    // outside the target but inside the parent root.
    CraftArchive(dir.File("backup.zip"), {"settings.cfg", "../spam/rules.dat", "../mail/a/b.dat"});
    std::int32_t code = -1;
    ASSERT_TRUE(Unpack(dir.File("backup.zip"), install + "/config", code, "", install)) << code;
    EXPECT_EQ(Tree(install),
              (std::map<std::string, std::string>{{"config/settings.cfg", "settings.cfg"},
                                                  {"spam/rules.dat", "../spam/rules.dat"},
                                                  {"mail/a/b.dat", "../mail/a/b.dat"}}));

    // Two steps up from install/config end above install, so even with a parent root this must be
    // refused.
    CraftArchive(dir.File("evil.zip"), {"../../outside.txt"});
    EXPECT_FALSE(Unpack(dir.File("evil.zip"), install + "/config", code, "", install));
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(fs::exists(dir.File("outside.txt")));
}

TEST(Unpacking, ForgedSizesAndBombsFailCleanly) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "a small entry");
    ASSERT_TRUE(Pack(dir.File("a.zip"), dir.File("src")));
    const std::string bytes = ReadRaw(dir.File("a.zip"));

    // A compressed size far beyond the file: only what the file holds is
    // read; the deflate data still ends where it ends.
    std::string forged = bytes;
    // The compressed size is at offset 18 of the local header. The little-endian bytes give
    // 0x7FFFFFF0, nearly 2 GiB, so reserving that much or treating the short read as an error
    // would fail this check.
    forged.replace(18, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    WriteFile(dir.File("forged.zip"), forged);
    std::int32_t code = -1;
    EXPECT_TRUE(Unpack(dir.File("forged.zip"), dir.File("o1"), code));
    EXPECT_EQ(ReadRaw(dir.File("o1/a.txt")), "a small entry");
    // The same with the file cut inside the data.
    WriteFile(dir.File("cut.zip"), forged.substr(0, 30 + 5 + 4));
    // Keeps the header of 30 bytes, the name of 5 and just 4 bytes of data. The stream now has no
    // end, so it counts as an entry that does not decode: 2, not the 3 of a read error.
    EXPECT_FALSE(Unpack(dir.File("cut.zip"), dir.File("o0"), code));
    EXPECT_EQ(code, 2);

    // An entry that claims 13 bytes but inflates to 64 MiB.
    const std::string big(std::size_t{64} << 20, '\0');
    TDataRecord format{};
    TDataFileInfoRecord info{};
    std::string data = big;
    std::unique_ptr<TCipher> cipher;
    // Replaces the 64 MiB in data with the compressed bytes, whose size then goes into the local
    // header.
    CodeEntryData(true, "", format, info, data, cipher, zcFastest);
    // Must come after the encoding and before the header is written, so that the header carries
    // the false size.
    info.UncompressedSize = 13;
    TBinaryFile f;
    f.Assign(dir.File("bomb.zip"));
    ASSERT_TRUE(f.Rewrite(1));
    TMemoryStream cd;
    // The order is that of the file: local header, data, then the central directory with the
    // header collected in cd. The directory is told of one entry.
    WriteZipLocalHeader(f, "bomb.bin", info, &cd, static_cast<std::int32_t>(data.size()));
    std::int32_t done = 0;
    f.BlockWrite(data.data(), static_cast<std::int32_t>(data.size()), done);
    TZip64EndRecord end{};
    WriteZipCentralDirectory(f, "", end, &cd, 1, false);
    f.Close();
    EXPECT_FALSE(Unpack(dir.File("bomb.zip"), dir.File("o2"), code));
    EXPECT_EQ(code, 2);
    // Checking the size only after writing would leave a file here, so the entry must be refused
    // before anything reaches the disk.
    EXPECT_FALSE(fs::exists(dir.File("o2/bomb.bin")));

    // Damaged data fails its CRC check.
    std::string damaged = bytes;
    // Changes one bit of the fourth data byte, after the header of 30 bytes and the name of 5, so
    // the headers stay intact. The cast is needed because ^ works on int.
    damaged[30 + 5 + 3] = static_cast<char>(damaged[30 + 5 + 3] ^ 0x40);
    WriteFile(dir.File("damaged.zip"), damaged);
    EXPECT_FALSE(Unpack(dir.File("damaged.zip"), dir.File("o3"), code));
    EXPECT_EQ(code, 2);

    // A target that cannot be written is reported, not passed over.
    WriteFile(dir.File("o4/a.txt/inside"), "a folder where the file should go");
    // Here o4/a.txt is a folder, so the entry decodes well but cannot be stored. That is told
    // apart by code 3, against 2 for bad data.
    EXPECT_FALSE(Unpack(dir.File("a.zip"), dir.File("o4"), code));
    EXPECT_EQ(code, 3);

    EXPECT_FALSE(Unpack(dir.File("missing.zip"), dir.File("o5"), code));
    EXPECT_FALSE(Unpack("", dir.File("o5"), code));
}

// ---------------------------------------------------------------------------
// Removing entries

TEST(Removing, CopiesWithoutTheNamedEntries) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "a");
    WriteFile(dir.File("src/b.txt"), RandomBytes(4000, 5));
    WriteFile(dir.File("src/c/d.txt"), "d");
    ASSERT_TRUE(Pack(dir.File("r.zip"), dir.File("src")));
    std::int32_t code = -1;
    // One name differs in letter case and the other includes its folder, so both the case rule and
    // matching on the full entry name are covered.
    ASSERT_TRUE(
        RemoveFromArchive(dir.File("r.zip"), dir.File("r2.zip"), code, "B.TXT;c/d.txt", true));
    EXPECT_EQ(code, 0);
    EXPECT_THAT(Names(dir.File("r2.zip")), ElementsAre("a.txt"));
    int rc = -1;
    ToolOutput("unzip -t " + ShellQuote(dir.File("r2.zip")) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);

    // Entries of zip -e (enciphered against their time) still decipher after
    // the copy.
    WriteFile(dir.File("t/x.txt"), std::string(3000, 'x'));
    WriteFile(dir.File("t/y.txt"), "y");
    ToolOutput("cd " + ShellQuote(dir.File("t")) + " && zip -q -e -P pw ../e.zip x.txt y.txt", &rc);
    ASSERT_EQ(rc, 0);
    // The time of each entry must be copied unchanged, or the password would no longer fit the
    // data.
    ASSERT_TRUE(RemoveFromArchive(dir.File("e.zip"), dir.File("e2.zip"), code, "y.txt", true));
    const std::string test =
        ToolOutput("unzip -t -P pw " + ShellQuote(dir.File("e2.zip")) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << test;
    EXPECT_TRUE(Unpack(dir.File("e2.zip"), dir.File("eout"), code, "pw"));
    EXPECT_EQ(Tree(dir.File("eout")),
              (std::map<std::string, std::string>{{"x.txt", std::string(3000, 'x')}}));

    struct Case {
        std::string from, to;
        bool result;
        std::int32_t code;
    };
    // A bare container header of 17 bytes without entries; the length is given because the text is
    // full of NUL bytes.
    WriteFile(dir.File("own.ilds"),
              std::string("ILDS\x09\x00\x00\x00\x01\x03\x00\x00\x00\0\0\0\0", 17));
    // Copying onto itself has to be refused before the target is opened for writing, as that would
    // empty the source. An empty archive name is no error: it gives true and code 0.
    const Case cases[] = {
        {dir.File("r.zip"), dir.File("r.zip"), false, 3},     // onto itself
        {dir.File("own.ilds"), dir.File("o.zip"), false, 3},  // not ZIP
        {dir.File("missing.zip"), dir.File("m.zip"), false, 3},
        {"", dir.File("m.zip"), true, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the function sets the code itself, also when it has nothing
        // to do.
        code = -1;
        EXPECT_EQ(RemoveFromArchive(c.from, c.to, code, "a.txt", true), c.result) << c.from;
        EXPECT_EQ(code, c.code) << c.from;
    }
    EXPECT_EQ(Names(dir.File("r.zip")).size(), 3u);  // untouched
}

TEST(Encryption, FlagOfTheFirstEntry) {
    TempDir dir;
    WriteFile(dir.File("src/a.txt"), "a");
    ASSERT_TRUE(Pack(dir.File("p.zip"), dir.File("src")));
    ASSERT_TRUE(Pack(dir.File("e.zip"), dir.File("src"), false, "pw"));
    EXPECT_FALSE(IsArchiveEncrypted(dir.File("p.zip"), true));
    EXPECT_TRUE(IsArchiveEncrypted(dir.File("e.zip"), true));
    // A missing file gives false just like a plain archive, so a caller cannot tell the two apart
    // by this result.
    EXPECT_FALSE(IsArchiveEncrypted(dir.File("missing.zip"), true));
}

}  // namespace
}  // namespace corvane

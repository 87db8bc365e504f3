/*
 * Checks return-value lists, argument vectors, real scanner runs and the files behind the scanner
 * table and the blocked file types. The two parsing functions run over tables of cases; the other
 * tests share a fixture that points the process-wide configuration folder at a temporary one and
 * empties the scanner table before and after each test. Scanners are small shell scripts written
 * into that folder, so exit codes, file changes and time limits come from real processes.
 */
#include "mail/antivirus/ExternalScanners.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::WriteRaw;

// The configuration folder of each test is a temporary folder of its own.
class ExternalScannerTest : public ::testing::Test {
  protected:
    // The paths are saved before anything changes, and only the configuration folder of the copy
    // is replaced, so the other folders keep their values.
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        SetAVExternalFilters({});
    }
    // Paths and table outlive the fixture; left as they are, the next test would see this test's
    // scanners and a folder that belongs to a finished one.
    void TearDown() override {
        SetAVExternalFilters({});
        SetServerPaths(saved_);
    }
    // A scanner script: it fails (exit 1) a file that holds "EICAR".
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = dir_.File(name);
        // The "#!" line and the execute bit set below let the file be started directly as a
        // program.
        WriteRaw(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    static TAVExternalFilter Program(const std::string& file, const std::string& params,
                                     const std::string& returnValues, bool deleteCheck = false) {
        TAVExternalFilter f;
        f.FileName = file;
        f.Parameters = params;
        f.ReturnValues = returnValues;
        f.DeleteCheck = deleteCheck;
        return f;
    }
    TempDir dir_;
    TServerPaths saved_;
};

TEST(AVReturnValues, Table) {
    struct Case {
        const char* text;
        std::int32_t timeout;
        std::vector<std::int32_t> virus, clean;
    };
    // In " 5- " the missing upper bound is 4294967295, which is also -1 read as unsigned, so -1 is
    // a hit. In "-7" the missing lower bound is that same number, so the range is empty and even 7
    // passes. "timeout=0" alone makes 255 a virus, while the empty text names no code at all.
    const Case cases[] = {
        {"1,2,10-20;timeout=60", 60000, {1, 2, 10, 15, 20}, {0, 3, 9, 21}},
        {"timeout=0", 0, {1, 2, 255}, {0}},
        {"", 30000, {}, {0, 1, 2, 255}},
        {" 5- ", 30000, {5, 6, 1000, -1}, {0, 4}},
        {"-7", 30000, {}, {0, 7}},
        {"3;;TIMEOUT=2;4", 2000, {3, 4}, {0, 1, 2}},
        {"timeout=x,9", 0, {9}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TAVReturnValues v = ParseAVReturnValues(c.text);
        EXPECT_EQ(v.TimeoutMs, c.timeout);
        for (std::int32_t code : c.virus) EXPECT_TRUE(IsVirusExitCode(v, code)) << code;
        for (std::int32_t code : c.clean) EXPECT_FALSE(IsVirusExitCode(v, code)) << code;
    }
}

TEST(AVScannerArguments, PlaceholderAndWords) {
    struct Case {
        const char* program;
        const char* params;
        std::vector<std::string> argv;
    };
    // The file name holds a space to show that it stays one argument, both inside "--file=%s" and
    // as the added last one. Outer spaces of the program path are cut but the inner one stays, and
    // "$(id)" and ";" arrive as plain words.
    const Case cases[] = {
        {"scan", "--file=%s --quiet", {"scan", "--file=/w/a b", "--quiet"}},
        {"scan", "", {"scan", "/w/a b"}},
        {" /opt/x y/scan ", "-d \"my db\" \"%S\"", {"/opt/x y/scan", "-d", "my db", "/w/a b"}},
        {"scan", "-a '$(id)' ;", {"scan", "-a", "$(id)", ";", "/w/a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        TAVExternalFilter f;
        f.FileName = c.program;
        f.Parameters = c.params;
        EXPECT_EQ(BuildScannerArguments(f, "/w/a b"), c.argv);
    }
}

// A program scanner judges by exit code or by the file; an attachment name
// full of shell text reaches it as one argument and runs nothing.
TEST_F(ExternalScannerTest, ProgramScannersAndHostileNames) {
    // No shell runs, so the name's commands never make "pwned".
    const std::string marker = "pwned";
    // grep succeeds when it finds the text, so an infected file gives exit 1, the one code in the
    // return list below, and other files give 0.
    const std::string scanner = Script("scan.sh", "grep -q EICAR \"$1\" && exit 1; exit 0");
    const std::string evil = dir_.File("$(touch pwned);`touch pwned`.com");
    WriteRaw(evil, "X5O!P%@AP EICAR");
    const std::string clean = dir_.File("clean.txt");
    WriteRaw(clean, "hello");
    std::string name;
    const TAVExternalFilter f = Program(scanner, "%s", "1");
    EXPECT_EQ(RunExternalScanner(ltSMTP, f, evil, name), avrVirus);
    EXPECT_EQ(name, "Unknown Virus");
    // The same string still holds "Unknown Virus" from the run before, so this also checks that a
    // clean result empties it.
    EXPECT_EQ(RunExternalScanner(ltSMTP, f, clean, name), avrClean);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(fs::exists(marker));

    // DeleteCheck: the scanner removing or changing the file is the verdict.
    const std::string remover = Script("remove.sh", "grep -q EICAR \"$1\" && rm -f \"$1\"; exit 0");
    // The script ends with exit 0 in both cases, so only the missing file can give the virus
    // verdict. Empty parameters make the file the last argument, which is "$1".
    EXPECT_EQ(RunExternalScanner(ltSMTP, Program(remover, "", "", true), evil, name), avrVirus);
    EXPECT_FALSE(fs::exists(evil));
    EXPECT_EQ(RunExternalScanner(ltSMTP, Program(remover, "", "", true), clean, name), avrClean);

    // A scanner that cannot start, or that hangs, is not a pass.
    EXPECT_EQ(RunExternalScanner(ltSMTP, Program(dir_.File("none"), "", "1"), clean, name),
              avrError);
    // The sleep is far longer than the one-second limit, so the run can end early only by being
    // killed.
    const std::string hang = Script("hang.sh", "sleep 60");
    EXPECT_EQ(RunExternalScanner(ltSMTP, Program(hang, "", "1;timeout=1"), clean, name), avrError);

    // The table: the first scanner that finds something ends the run.
    SetAVExternalFilters({Program(scanner, "", "1"), Program(hang, "", "timeout=1")});
    std::uint32_t status = 0;
    // The remover deleted this file above, so it is written again for the table runs.
    WriteRaw(evil, "EICAR");
    EXPECT_EQ(RunExternalScanners(ltSMTP, evil, name, status), avrVirus);
    EXPECT_EQ(status, 1u);
    status = 0;
    // The first scanner passes the clean file and the second runs out of time, so the result is an
    // error and the virus bit stays unset.
    EXPECT_EQ(RunExternalScanners(ltSMTP, clean, name, status), avrError);
    EXPECT_EQ(status, 0u);
}

TEST_F(ExternalScannerTest, ScanDatRoundTripAndScanCfgConversion) {
    TAVExternalFilter lib;
    lib.FileName = "libscan.so";
    lib.ExecType = etURL;
    SetAVExternalFilters({Program("/usr/bin/scan", "-x <&> %s", "1,2;timeout=5", true), lib});
    const std::string dat = dir_.File("scan.dat");
    ASSERT_TRUE(SaveScanConfig(""));
    const std::string xml = ReadRaw(dat);
    EXPECT_NE(xml.find("<FILTERS>"), std::string::npos);
    EXPECT_NE(xml.find("-x &lt;&amp;&gt; %s"), std::string::npos);
    EXPECT_EQ(xml.find("<?xml"), std::string::npos);

    // Emptied so that the entries checked next can only come from the file.
    SetAVExternalFilters({});
    ASSERT_TRUE(ReloadAVConfig("", false));
    std::vector<TAVExternalFilter> t = AVExternalFilters();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].FileName.str(), "/usr/bin/scan");
    EXPECT_EQ(t[0].Parameters.str(), "-x <&> %s");
    EXPECT_EQ(t[0].ReturnValues.str(), "1,2;timeout=5");
    EXPECT_TRUE(t[0].DeleteCheck);
    EXPECT_EQ(t[1].ExecType, etURL);
    std::string name;
    EXPECT_EQ(RunExternalScanner(ltSMTP, t[1], dat, name), avrClean);  // never run
    // Unchanged file: not read again.
    EXPECT_FALSE(ReloadAVConfig("", false));

    // The old record file is converted once.
    TAVScanConfigRecord rec{};
    rec.FileName = "/opt/old/scan";
    rec.Parameters = "--quiet %s";
    rec.ReturnValues = "3";
    rec.DeleteCheck = false;
    // The packed record is written byte for byte, as one 512-byte entry of the old file.
    WriteRaw(dir_.File("scan.cfg"), std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
    ASSERT_TRUE(ReloadAVConfig("", false));
    EXPECT_FALSE(fs::exists(dir_.File("scan.cfg")));
    EXPECT_TRUE(fs::exists(dir_.File("scan.cfg.old")));
    t = AVExternalFilters();
    // One entry, not three: the converted record replaces the two scanners loaded earlier.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].FileName.str(), "/opt/old/scan");
    EXPECT_EQ(t[0].Parameters.str(), "--quiet %s");
    EXPECT_NE(ReadRaw(dat).find("/opt/old/scan"), std::string::npos);

    // An empty table deletes the file.
    SetAVExternalFilters({});
    EXPECT_TRUE(SaveScanConfig(""));
    EXPECT_FALSE(fs::exists(dat));
}

TEST_F(ExternalScannerTest, BlockedFileTypes) {
    // Covers upper case, CRLF and bare LF line ends, an empty line and spaces around an entry.
    WriteRaw(dir_.File("avfilters.dat"), ".EXE\r\n\n  .com \r\n");
    LoadAVFilters();
    EXPECT_EQ(AVBlockedFileTypes(), (std::vector<std::string>{".exe", ".com"}));
    fs::remove(dir_.File("avfilters.dat"));
    // The table is full at this point, so the check shows that a missing file empties it and does
    // not keep the old entries.
    LoadAVFilters();
    EXPECT_TRUE(AVBlockedFileTypes().empty());
}

}  // namespace
}  // namespace corvane

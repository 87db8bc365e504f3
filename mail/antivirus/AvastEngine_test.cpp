/*
 * Runs the engine binding, its definitions update and the setup interface against fake shared
 * libraries, a temporary installation and a loopback HTTP mirror. The installation's engine
 * library is a link to the fake, so a test steers and inspects the same loaded instance that the
 * binding calls. The settings, the update state and the fake's switches belong to the whole
 * process, so SetUp sets those the tests depend on and TearDown unloads the libraries and drops a
 * pending download before the tree goes. Update tests check first and apply second, then compare
 * the shared state, the mirror's request list and the temp folder.
 */
#include "mail/antivirus/AvastEngine.h"
#include "testsupport/BuildPaths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "net/http/DownloadURL.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackHTTPServer.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LoopbackHTTPServer;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::TestInstallation;
using corvane::testing::WriteRaw;

// The harmless standard test string of antivirus products; the doubled backslash is a single one
// in the written file. Some cases put a word such as PASSWORD or UNREPAIRABLE in front of it to
// choose how the fake reacts.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kOldVps = "old definitions 2611\n";
const std::string kNewVps = "new definitions 2612\n";
// The digests cover the texts above with their line feed, so editing a text means computing its
// digest again; otherwise the cases that expect an install are refused.
const std::string kNewVpsMD5 = "3138c016b75c19a4f317aa0dad3b4047";
const std::string kOldVpsMD5 = "bbae5877eec9c993e88ccf543cf3a4fc";

// The fake engine library's own test entry points, reached through the
// same loaded instance as the binding's (the installation links to it).
struct FakeAvast {
    // The loader counts references per library, so while this object lives the library stays
    // mapped and its counters can still be read after the binding has let go of it.
    FakeAvast() : handle(::dlopen(CORVANE_TEST_AVASTENGINE, RTLD_NOW)) {}
    ~FakeAvast() {
        if (handle) ::dlclose(handle);
    }
    template <class F>
    F Get(const char* name) const {
        // dlsym gives an untyped address, so F has to be the exact signature of the export;
        // nothing checks it.
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
    std::string DataPath() const { return Get<const char* (*)()>("FakeAvastDataPath")(); }
    std::string CwdAtDataPath() const { return Get<const char* (*)()>("FakeAvastCwdAtDataPath")(); }
    int OpenHandles() const { return Get<int (*)()>("FakeAvastOpenHandles")(); }
    int Cleanups() const { return Get<int (*)()>("FakeAvastCleanups")(); }
    void FailInit(bool fail) const { Get<void (*)(int)>("FakeAvastFailInit")(fail ? 1 : 0); }
    void SetVpsDate(const char* date) const {
        Get<void (*)(const char*)>("FakeAvastSetVpsDate")(date);
    }
    void* handle;
};

// The definitions mirror: a folder served over loopback for the whole
// test program.
class Mirror {
  public:
    static Mirror& Get() {
        // Built at the first use and kept until the program ends, so the tests share one folder
        // and one port. What a test put there stays until the next Clear.
        static Mirror mirror;
        return mirror;
    }
    std::string Base() const { return server_->Base() + "/"; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    void Put(const std::string& name, const std::string& content) const {
        // Creates the folders on the way, so that names such as "sub/400.vps" can be put directly.
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        WriteRaw(dir_.File(name), content);
    }
    void Clear() const {
        // Only the entries go; the folder itself has to stay, because the server was started on
        // its path.
        for (const auto& e : fs::directory_iterator(dir_.Path())) fs::remove_all(e.path());
    }
    // The request paths that came since the last call. The server reports
    // a request before it answers it, so every request of a call that
    // returned is already reported.
    std::vector<std::string> Requests() {
        std::vector<std::string> paths;
        std::string p;
        while (server_->NextPath(p, 100)) paths.push_back(p);
        return paths;
    }
    bool Ready() const { return !server_->Port().empty(); }

  private:
    Mirror() : server_(std::make_unique<LoopbackHTTPServer>(dir_.Path())) {}
    // The folder is declared before the server because members are built in this order: its path
    // must exist when the server starts. Destruction runs the other way, so the server stops
    // before its folder is removed.
    TempDir dir_;
    std::unique_ptr<LoopbackHTTPServer> server_;
};

// A snapshot of the download folder, empty if there is none. Tests compare two snapshots instead
// of expecting an empty folder, since other files may already lie there.
std::set<std::string> TempFiles() {
    std::set<std::string> files;
    const std::string folder = DownloadTempFolder();
    if (folder.empty() || !fs::exists(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().string());
    return files;
}

// Gives a test its own installation tree and a handle on the fake engine. The handle is a member,
// so it is open before SetUp and is released only after TearDown.
class AvastEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_ = std::make_unique<TestInstallation>();
        for (const char* f : {"avast/data", "avast/setup", "other"})
            fs::create_directories(Root() + f);
        // A link, not a copy: the loader recognises the same file behind both paths and maps it
        // once. A copy would be a second instance with its own counters and switches, out of reach
        // of fake_.
        fs::create_symlink(CORVANE_TEST_AVASTENGINE, Root() + "avast/libavastengine.so");
        TMailServer& s = MailServer();
        // These values outlive a test, so each one starts from no mirror, no update location, a
        // working engine and a known definitions date.
        s.C_AV_Misc_RejectPassProtected = false;
        s.C_AV_General_MirrorURL = "";
        SetAvastUpdateLocation("");
        fake_.FailInit(false);
        fake_.SetVpsDate("07.11.2026");
    }
    void TearDown() override {
        // The libraries are released while their files still exist, and the tree is removed as the
        // last step.
        AvastUnload();
        SetifaceUnload();
        AvastApplyUpdate();  // forgets a download a test left
        ::unsetenv("FAKE_SETIFACE_LOG");
        ::unsetenv("FAKE_SETIFACE_PACKAGE");
        ::unsetenv("FAKE_SETIFACE_UPDATE_RC");
        inst_.reset();
    }
    std::string Root() const { return inst_->Root(); }
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = Root() + "other/" + name;
        WriteRaw(path, content);
        return path;
    }
    // The reload program: records its arguments and installs the file.
    void UseReloadProgram(const std::string& exitCode = "0") {
        const std::string path = Root() + "avast/avastvpsreload";
        // The script writes its arguments one per line beside itself, then copies the fourth over
        // the second, but only if -v, -d and -u stand in first, third and fifth place. The exit
        // code does not depend on the copy: with "3" the file is installed and the program still
        // reports failure.
        WriteRaw(path,
                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/reload.args\"\n"
                 "[ \"$1\" = -v ] && [ \"$3\" = -d ] && [ \"$5\" = -u ] && cp \"$4\" \"$2\"\n"
                 "exit " +
                     exitCode + "\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string ReloadArgs() const { return ReadRaw(Root() + "avast/reload.args"); }
    // Sub is appended as it stands, without a closing '/'. The assertion leaves only this helper,
    // not the calling test.
    void UseMirror(const std::string& sub = "") {
        ASSERT_TRUE(Mirror::Get().Ready());
        Mirror::Get().Clear();
        // Throws away requests left over from earlier steps, so that the next comparison sees only
        // its own.
        Mirror::Get().Requests();
        MailServer().C_AV_General_MirrorURL = Mirror::Get().Base() + sub;
    }

    std::unique_ptr<TestInstallation> inst_;
    FakeAvast fake_;
};

TEST_F(AvastEngineTest, ScanVerdicts) {
    ASSERT_TRUE(AvastLoad());
    // A sparse file above the size limit is skipped by the library.
    const std::string big = File("big.bin", kEicar);
    // Growing the file by truncate leaves a hole, so it takes hardly any disk space. One byte
    // above the limit is the smallest size to be skipped, and as the file still begins with the
    // test string, a clean verdict can only come from the skip.
    ASSERT_EQ(::truncate(big.c_str(), kAvastMaxScanSize + 1), 0);
    struct Case {
        const char* name;
        std::string file;
        bool rejectProtected;
        TAVScanResult result;
        std::string virus;
        std::uint32_t status;
    };
    // Status 1 marks a find and 2 password-protected content. Refusing protected files turns the
    // verdict into a virus but leaves the status at 2; a real find in such a file gives its own
    // name and status 1. The cut name is the 26 letters plus "012", which makes 29 characters.
    const Case cases[] = {
        {"eicar, name trimmed", File("e.com", kEicar), false, avrVirus, "Eicar-Test-Signature", 1},
        {"clean", File("c.txt", "hello"), false, avrClean, "", 0},
        {"virus without a name", File("n.bin", "NAMELESS"), false, avrVirus, "Unknown Virus", 1},
        {"name cut at 29 characters", File("l.bin", "LONGNAME"), false, avrVirus,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 1},
        {"flagged find is no virus", File("f.bin", "FLAGGED"), false, avrClean, "", 0},
        {"password protected passes", File("p.zip", "PASSWORD"), false, avrClean, "", 2},
        {"password protected refused", File("p2.zip", "PASSWORD"), true, avrVirus,
         "Password Protected", 2},
        {"a virus outranks password protection", File("pv.zip", "PASSWORD" + kEicar), true,
         avrVirus, "Eicar-Test-Signature", 1},
        {"unreadable file is no pass", Root() + "other/missing", false, avrError, "", 0},
        {"oversized file skipped", big, false, avrClean, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, so the refusing rows do not carry over into the passing ones.
        MailServer().C_AV_Misc_RejectPassProtected = c.rejectProtected;
        std::string virus;
        std::uint32_t status = 0;
        EXPECT_EQ(AvastScanFile(c.file, virus, status), c.result);
        EXPECT_EQ(virus, c.virus);
        EXPECT_EQ(status, c.status);
    }
}

TEST(AvastCallbacks, SizeAndScanRules) {
    struct SizeCase {
        std::uint8_t flag;
        std::uint32_t size;
        int answer;
    };
    // The limit counts only when the flag is 1, and it is inclusive: a file of exactly the limit
    // is accepted (1) and one byte more is refused (0). With flag 0 even the largest 32-bit size
    // is accepted.
    for (const SizeCase& c :
         {SizeCase{1, kAvastMaxScanSize, 1}, SizeCase{1, kAvastMaxScanSize + 1, 0},
          SizeCase{0, 0xFFFFFFFFu, 1}, SizeCase{1, 0, 1}})
        EXPECT_EQ(AvastSizeCallback(c.flag, c.size), c.answer) << int(c.flag) << " " << c.size;

    struct ScanCase {
        const char* name;
        std::uint32_t id, code;
        std::uint8_t flag;
        std::uint32_t resultID, flags;
        std::uint8_t stop;
    };
    // A find sets bit 1 of the flags and asks for a stop; the password code sets bit 2 and lets
    // the scan go on, so that a virus further inside can still be found. Both together, as with
    // identifier 9, give 1 + 2 = 3 and a stop. A set flag argument means that the identifier is
    // ignored.
    const ScanCase cases[] = {
        {"a find stops the scan", 0x4711, 0, 0, 0x4711, 1, 1},
        {"a flagged report is no find", 0x4711, 0, 1, 0, 0, 0},
        {"no identifier is no find", 0, 0, 0, 0, 0, 0},
        {"password code", 0, kAvastPasswordCode, 0, 0, 2, 0},
        {"password code with a find", 9, kAvastPasswordCode, 0, 9, 3, 1},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TAvastScanResult result{};
        std::uint8_t stop = 0;
        EXPECT_EQ(AvastScanCallback(nullptr, c.id, c.code, c.flag, &result, &stop), 0);
        EXPECT_EQ(result.VirusID, c.resultID);
        EXPECT_EQ(result.Flags, c.flags);
        EXPECT_EQ(stop, c.stop);
    }
    // Without a place for the result or the stop mark the callback still has to return 0 and must
    // not write.
    EXPECT_EQ(AvastScanCallback(nullptr, 1, 0, 0, nullptr, nullptr), 0);
}

TEST_F(AvastEngineTest, LoadingLeavesTheCurrentFolderAndNamesTheDataPath) {
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_TRUE(AvastLoad());
    EXPECT_TRUE(AvastLoaded());
    EXPECT_EQ(fake_.DataPath(), Root() + "avast/data");
    // The fake notes the current folder at the moment it is given the data path. Comparing that as
    // well catches a folder change that is undone before the load returns, which the before and
    // after check alone would miss.
    EXPECT_EQ(fake_.CwdAtDataPath(), std::string(before));
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    AvastUnload();
    EXPECT_FALSE(AvastLoaded());

    // A folder without the library, and a library without the entry points.
    EXPECT_FALSE(AvastLoad("other/"));
    fs::create_directories(Root() + "wrong");
    // The setup library under the engine's file name is a real, loadable library. The load
    // therefore fails at the entry points and not at opening the file.
    fs::copy_file(CORVANE_TEST_SETIFACE, Root() + "wrong/libavastengine.so");
    EXPECT_FALSE(AvastLoad(Root() + "wrong"));
    EXPECT_FALSE(AvastLoaded());
    // With nothing loaded, a scan has to report an error, since a clean verdict would let an
    // unscanned file pass; repair and information simply fail.
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AvastScanFile(File("e.com", kEicar), virus, status), avrError);
    EXPECT_FALSE(AvastRepairFile(File("e.com", kEicar)));
    TAVEngineInfo info;
    EXPECT_FALSE(AvastGetInfo(info));
}

TEST_F(AvastEngineTest, WorkHandlesSharedKeptOthersClosed) {
    ASSERT_TRUE(AvastLoad());
    const std::string eicar = File("e.com", kEicar);
    // Forty scans from four threads compete for the shared handle. Handles opened beside it must
    // be closed again, so the count has to come back to one.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                std::string virus;
                std::uint32_t status = 0;
                EXPECT_EQ(AvastScanFile(eicar, virus, status), avrVirus);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fake_.OpenHandles(), 1) << "only the shared handle stays open";
    // A repair must not leave a handle behind either.
    EXPECT_TRUE(AvastRepairFile(File("r.com", kEicar)));
    EXPECT_EQ(fake_.OpenHandles(), 1);

    // A handle that cannot be made is an error, not a clean file.
    fake_.FailInit(true);
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AvastScanFile(eicar, virus, status), avrError);
    fake_.FailInit(false);

    // The unload is checked as a difference, so that it does not matter what the counter held
    // before this test.
    const int cleanups = fake_.Cleanups();
    AvastUnload();
    // Unloading drops the library; reopen it to read its counters.
    FakeAvast again;
    EXPECT_EQ(again.OpenHandles(), 0);
    EXPECT_EQ(again.Cleanups(), cleanups + 1);
}

TEST_F(AvastEngineTest, Repair) {
    ASSERT_TRUE(AvastLoad());
    struct Case {
        const char* name;
        std::string content;
        bool repaired;
        bool changed;
    };
    // The middle case holds a virus that the fake leaves in place, so the repair must report
    // failure although the library was asked. A clean file also gives false: true means that an
    // infected file was cured.
    const Case cases[] = {
        {"infected file repaired", kEicar, true, true},
        {"repair that leaves the virus", "UNREPAIRABLE" + kEicar, false, false},
        {"clean file is not repaired", "hello", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, and writing the content anew removes what the previous repair
        // left.
        const std::string path = File("r.bin", c.content);
        EXPECT_EQ(AvastRepairFile(path), c.repaired);
        EXPECT_EQ(ReadRaw(path) != c.content, c.changed);
    }
    EXPECT_FALSE(AvastRepairFile(Root() + "other/missing"));
}

TEST_F(AvastEngineTest, DefinitionsInformation) {
    ASSERT_TRUE(AvastLoad());
    TDateTime d = 0;
    // The expected texts are made with the same date formatting the program uses, so the test does
    // not depend on the date format in force.
    ASSERT_TRUE(TryEncodeDate(2026, 11, 7, d));
    TDateTime d2 = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 2, 1, d2));
    struct Case {
        const char* date;
        std::string expected;
    };
    // The library's text is read as day.month.year, and a leading blank is accepted: " 1.2.2026"
    // is the first of February. 31.02.2026 has the right shape but is no date, so like any
    // unreadable text it is passed on unchanged.
    const Case cases[] = {
        {"07.11.2026", DateToStr(d)},
        {" 1.2.2026", DateToStr(d2)},
        {"31.02.2026", "31.02.2026"},
        {"2026-11-07", "2026-11-07"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        fake_.SetVpsDate(c.date);
        TAVEngineInfo info;
        // Starts from an impossible count, so a call that succeeds without filling the record is
        // noticed.
        info.DefinitionCount = -1;
        ASSERT_TRUE(AvastGetInfo(info));
        EXPECT_EQ(info.DefinitionsDate.str(), c.expected);
        EXPECT_EQ(info.DefinitionsVersion.str(), "C34-1");
        EXPECT_EQ(info.DefinitionCount, 123456);
    }
}

TEST_F(AvastEngineTest, DispatcherReachesTheLibraryThroughItsSeams) {
    DoneAVEngines();
    // From here the test goes through the general antivirus functions only. It does not load the
    // library itself, so the first scan also shows that the dispatcher does so on demand.
    InstallAvastEngineHooks();
    TMailServer& s = MailServer();
    s.C_AV_Avast = true;
    s.C_AV_Symantec = false;
    s.C_AV_AVG = false;
    s.C_AV_Kaspersky = false;
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AVScanFile(File("e.com", kEicar), virus, status), avrVirus);
    EXPECT_EQ(virus, "Eicar-Test-Signature");
    EXPECT_EQ(GetAVEngineLibraryPath(), "avast/libavastengine.so");
    EXPECT_TRUE(AVRepairFile(File("r.com", kEicar)));
    TAVEngineInfo info;
    EXPECT_TRUE(AVGetEngineInfo(info));
    EXPECT_EQ(info.DefinitionCount, 123456);
    // Shutting down the dispatcher has to unload the library as well, which the next line checks.
    DoneAVEngines();
    EXPECT_FALSE(AvastLoaded());
    // The setting and the hooks outlast the test, so both are put back for the tests that follow.
    s.C_AV_Avast = false;
    AvastEngineSeams().Reset();
}

TEST_F(AvastEngineTest, SecureFormOfAMirror) {
    struct Case {
        const char* url;
        const char* secure;
    };
    // Only a plain http address with a host and no port has a secure form. The scheme is matched
    // in any case, and user, password and path are kept. An explicit port, another scheme or a
    // missing host gives an empty text, which means that there is no secure form.
    const Case cases[] = {
        {"http://mirror.example/avast/", "https://mirror.example/avast/"},
        {"HTTP://mirror.example", "https://mirror.example"},
        {"http://user:pw@mirror.example/a/", "https://user:pw@mirror.example/a/"},
        {"http://mirror.example:8080/avast/", ""},
        {"https://mirror.example/", ""},
        {"ftp://mirror.example/", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AvastSecureMirrorURL(c.url), c.secure) << c.url;
}

// The outcome of a check and an apply, as the shared update state shows it.
struct UpdateOutcome {
    bool result;
    std::int32_t error;
    std::uint32_t status;
};
// The call that produces the argument has finished before this body runs, so the state read here
// is the one that call left behind.
UpdateOutcome Outcome(bool result) {
    const TAVUpdateState s = AVUpdateState();
    return {result, s.ErrorCode, s.Status};
}

TEST_F(AvastEngineTest, UpdateAppliesOnlyDefinitionsWithThePublishedDigest) {
    UseReloadProgram();
    WriteRaw(Root() + "avast/data/400.vps", kOldVps);
    struct Case {
        const char* name;
        std::string digestFile;  // '' for none
        std::string served;      // the served 400.vps
        UpdateOutcome check;
        bool installs;
        std::vector<std::string> requests;
    };
    // The requests show where each case ends. A missing or unreadable digest, or one equal to the
    // installed file's, ends the check before the definitions are fetched; only the last of these
    // is no error. A digest that does not match costs a second request and the download is then
    // refused. The upper-case row also shows that blanks and line ends around the digest do not
    // matter.
    const std::vector<Case> cases = {
        {"good digest",
         kNewVpsMD5 + "  400.vps\n",
         kNewVps,
         {true, 0, kAVUpdateDone},
         true,
         {"/400vps.md5", "/400.vps"}},
        {"upper-case digest",
         "\t" + std::string("3138C016B75C19A4F317AA0DAD3B4047") + "\r\n",
         kNewVps,
         {true, 0, kAVUpdateDone},
         true,
         {"/400vps.md5", "/400.vps"}},
        {"bad digest",
         kNewVpsMD5 + "\n",
         "tampered definitions\n",
         {false, kAVUpdateErrorCode, kAVUpdateFailed},
         false,
         {"/400vps.md5", "/400.vps"}},
        {"no definitions file",
         kNewVpsMD5 + "\n",
         "",
         {false, kAVUpdateErrorCode, kAVUpdateFailed},
         false,
         {"/400vps.md5", "/400.vps"}},
        {"same digest",
         kOldVpsMD5 + "\n",
         kNewVps,
         {false, 0, kAVUpdateNothingNew},
         false,
         {"/400vps.md5"}},
        {"no digest",
         "",
         kNewVps,
         {false, kAVUpdateErrorCode, kAVUpdateNoChecksum},
         false,
         {"/400vps.md5"}},
        {"digest that is no digest",
         "<html>not found</html>\n",
         kNewVps,
         {false, kAVUpdateErrorCode, kAVUpdateNoChecksum},
         false,
         {"/400vps.md5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseMirror();
        // A case that installs leaves the new definitions and an argument file behind. Both are
        // undone here, so that the old digest matches again and the argument file can only come
        // from this case.
        WriteRaw(Root() + "avast/data/400.vps", kOldVps);
        fs::remove(Root() + "avast/reload.args");
        if (!c.digestFile.empty()) Mirror::Get().Put("400vps.md5", c.digestFile);
        if (!c.served.empty()) Mirror::Get().Put("400.vps", c.served);
        const std::set<std::string> tempBefore = TempFiles();

        const UpdateOutcome check = Outcome(AvastCheckUpdate());
        EXPECT_EQ(check.result, c.check.result);
        EXPECT_EQ(check.error, c.check.error);
        EXPECT_EQ(check.status, c.check.status);
        EXPECT_EQ(Mirror::Get().Requests(), c.requests);
        // An accepted download has to wait in the temp folder for the apply, so the folder is
        // compared at this point only after a refusal.
        if (!c.installs) {
            EXPECT_EQ(TempFiles(), tempBefore) << "a refused download is deleted";
        }

        // The apply also runs after a refused check. With nothing waiting it must fail, leave the
        // installed file alone and not start the reload program.
        const UpdateOutcome apply = Outcome(AvastApplyUpdate());
        EXPECT_EQ(apply.result, c.installs);
        EXPECT_EQ(ReadRaw(Root() + "avast/data/400.vps"), c.installs ? kNewVps : kOldVps);
        EXPECT_EQ(fs::exists(Root() + "avast/reload.args"), c.installs);
        if (c.installs) {
            const std::string args = ReloadArgs();
            // The name of the downloaded file is not known here, so only the start and the end of
            // the arguments are compared; finding the text at position 0 means that they begin
            // with it. The last four characters are the line break before -u, the switch and its
            // own line break.
            EXPECT_EQ(args.rfind("-v\n" + Root() + "avast/data/400.vps\n-d\n", 0), 0u) << args;
            EXPECT_EQ(args.substr(args.size() - 4), "\n-u\n");
            EXPECT_EQ(apply.status, kAVUpdateDone);
        } else {
            EXPECT_EQ(apply.error, kAVUpdateErrorCode);
            EXPECT_EQ(apply.status, kAVUpdateFailed);
        }
        EXPECT_EQ(TempFiles(), tempBefore) << "the downloaded file is deleted";
    }
}

TEST_F(AvastEngineTest, UpdateSources) {
    UseReloadProgram();
    WriteRaw(Root() + "avast/data/400.vps", kOldVps);

    // A mirror folder without its '/' gets one.
    UseMirror("sub");
    Mirror::Get().Put("sub/400vps.md5", kNewVpsMD5 + "\n");
    Mirror::Get().Put("sub/400.vps", kNewVps);
    EXPECT_TRUE(AvastCheckUpdate());
    EXPECT_EQ(Mirror::Get().Requests(),
              (std::vector<std::string>{"/sub/400vps.md5", "/sub/400.vps"}));

    // Without a mirror the update location serves both.
    UseMirror();
    // UseMirror is called for its clean folder and empty request list; clearing the URL afterwards
    // leaves the update location as the only source.
    MailServer().C_AV_General_MirrorURL = "";
    SetAvastUpdateLocation(Mirror::Get().Base() + "vendor");
    Mirror::Get().Put("vendor/400vps.md5", kNewVpsMD5 + "\n");
    Mirror::Get().Put("vendor/400.vps", kNewVps);
    EXPECT_TRUE(AvastCheckUpdate());
    EXPECT_EQ(Mirror::Get().Requests(),
              (std::vector<std::string>{"/vendor/400vps.md5", "/vendor/400.vps"}));

    // A mirror without a digest falls back to the update location's digest;
    // the definitions still come from the mirror.
    MailServer().C_AV_General_MirrorURL = Mirror::Get().Base() + "empty/";
    Mirror::Get().Put("empty/400.vps", kNewVps);
    EXPECT_TRUE(AvastCheckUpdate());
    EXPECT_EQ(
        Mirror::Get().Requests(),
        (std::vector<std::string>{"/empty/400vps.md5", "/vendor/400vps.md5", "/empty/400.vps"}));

    // The file checked is the file installed: a change in between refuses.
    const std::set<std::string> before = TempFiles();
    SetAvastUpdateLocation("");
    UseMirror();
    Mirror::Get().Put("400vps.md5", kNewVpsMD5 + "\n");
    Mirror::Get().Put("400.vps", kNewVps);
    ASSERT_TRUE(AvastCheckUpdate());
    std::vector<std::string> added;
    for (const std::string& f : TempFiles())
        if (!before.count(f)) added.push_back(f);
    ASSERT_EQ(added.size(), 1u);
    // The check has already accepted this file, so a refusal now shows that the apply computes the
    // digest again.
    WriteRaw(added[0], "tampered definitions\n");
    EXPECT_FALSE(AvastApplyUpdate());
    EXPECT_EQ(ReadRaw(Root() + "avast/data/400.vps"), kOldVps);
    EXPECT_FALSE(fs::exists(added[0]));

    // A reload program that fails is reported.
    UseReloadProgram("3");
    ASSERT_TRUE(AvastCheckUpdate());
    EXPECT_FALSE(AvastApplyUpdate());
    EXPECT_EQ(AVUpdateState().ErrorCode, kAVUpdateErrorCode);
    EXPECT_EQ(AVUpdateState().Status, kAVUpdateFailed);
}

TEST_F(AvastEngineTest, NewestDefinitionsDate) {
    // No definitions file at all gives 0.
    EXPECT_EQ(AvastNewestVpsDate(), 0);
    const std::string setup = Root() + "avast/setup/";
    struct File {
        const char* name;
        std::int32_t time;
    };
    // The two decoys carry the latest time of all. If the ending were matched loosely, or not at
    // all, they would win over b.vps with 1750000000.
    for (const File& f : {File{"a.vps", 1700000000}, File{"b.vps", 1750000000},
                          File{"c.txt", 1790000000}, File{"d.vps.bak", 1790000000}}) {
        WriteRaw(setup + f.name, "x");
        // The first entry is the access time and the second the modification time.
        const struct timespec times[2] = {{f.time, 0}, {f.time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (setup + f.name).c_str(), times, 0), 0);
    }
    // A folder with the right ending, whose time is that of the test run, must not count as a
    // file.
    fs::create_directories(setup + "folder.vps");
    EXPECT_EQ(AvastNewestVpsDate(), UnixTimeToDateTime(1750000000));
    EXPECT_EQ(AvastNewestVpsDate(setup), UnixTimeToDateTime(1750000000));
    EXPECT_EQ(AvastNewestVpsDate("other"), 0);
}

// The MD5 of a file as Python's hashlib computes it.
std::string IndependentMD5(const std::string& file) {
    corvane::testing::PeerProcess peer(
        {"/usr/bin/python3", "-c",
         "import hashlib, sys; print(hashlib.md5(open(sys.argv[1], 'rb').read()).hexdigest())",
         file});
    std::string line;
    peer.ReadLine(line, 20000);
    return line;
}

// setup.ini as Python's configparser reads it: "section.key=value" lines.
std::string ParsedIni(const std::string& file) {
    // Reading the file with another parser shows that other programs can use it. Keys keep their
    // case and '%' stays literal, so the lines show what was written. The parser rejects a key
    // that occurs twice in a section, so an old entry left beside the new one would show up as
    // missing output.
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s): print(s + '.' + k + '=' + v)\n";
    corvane::testing::PeerProcess peer({"/usr/bin/python3", "-c", script, file});
    std::string out, line;
    while (peer.ReadLine(line, 20000)) out += line + "\n";
    return out;
}

TEST_F(AvastEngineTest, MirrorSettingInSetupIni) {
    const std::string ini = Root() + "avast/setup/setup.ini";
    EXPECT_EQ(ReadAvastMirrorSetting(), "");
    EXPECT_TRUE(WriteAvastMirrorSetting(""));
    EXPECT_FALSE(fs::exists(ini)) << "nothing to remove writes nothing";

    // Starts with an old mirror, another key and another section, to show that only the mirror's
    // keys are touched.
    WriteRaw(ini, "[Common]\r\nLanguage=en\r\nFirstMirrorUrl=http://old/\r\n[Proxy]\r\nHost=p\r\n");
    ASSERT_TRUE(WriteAvastMirrorSetting("http://mirror.test/avast/"));
    EXPECT_EQ(ReadAvastMirrorSetting(), "http://mirror.test/avast/");
    // Setting a mirror writes two keys, the address and the server order that puts the mirror
    // first; the removal below has to take both out again.
    EXPECT_EQ(ParsedIni(ini),
              "Common.Language=en\nCommon.ServersDefPriorities=mirror,main\n"
              "Common.FirstMirrorUrl=http://mirror.test/avast/\nProxy.Host=p\n");

    ASSERT_TRUE(WriteAvastMirrorSetting(""));
    EXPECT_EQ(ReadAvastMirrorSetting(), "");
    EXPECT_EQ(ParsedIni(ini), "Common.Language=en\nProxy.Host=p\n");

    // A file without the section gets one; a line break is refused.
    WriteRaw(ini, "[Proxy]\r\nHost=p\r\n");
    ASSERT_TRUE(WriteAvastMirrorSetting("http://m/"));
    EXPECT_EQ(
        ParsedIni(ini),
        "Proxy.Host=p\nCommon.ServersDefPriorities=mirror,main\nCommon.FirstMirrorUrl=http://m/\n");
    // A line break would end the value and turn the rest into lines of their own, here a new
    // section. The refusal must leave the earlier setting in place.
    EXPECT_FALSE(WriteAvastMirrorSetting("http://m/\r\n[Evil]"));
    EXPECT_EQ(ReadAvastMirrorSetting(), "http://m/");
}

// Adds the fake setup library, which logs its calls to a file named by an environment variable;
// TearDown of the base class clears that variable.
class SetifaceTest : public AvastEngineTest {
  protected:
    void SetUp() override {
        AvastEngineTest::SetUp();
        // A copy, unlike the linked engine, because one test replaces this file and the built
        // library has to stay as it is. The folder comes from the base class, so its SetUp must
        // run first.
        fs::copy_file(CORVANE_TEST_SETIFACE, Setup() + "setiface.dll");
        ::setenv("FAKE_SETIFACE_LOG", (Root() + "other/setiface.log").c_str(), 1);
    }
    std::string Setup() const { return Root() + "avast/setup/"; }
    std::string Calls() const { return ReadRaw(Root() + "other/setiface.log"); }
};

TEST_F(SetifaceTest, CallsOfTheSetupInterface) {
    // Before a successful load the calls fail; a folder without the library does not change that.
    EXPECT_FALSE(SetifaceInstall());
    EXPECT_FALSE(SetifaceLoad("other"));
    ASSERT_TRUE(SetifaceLoad());
    EXPECT_TRUE(SetifaceLoaded());

    ASSERT_TRUE(SetifaceInstall());
    EXPECT_TRUE(SetifaceUpdateFiles());
    EXPECT_TRUE(SetifaceUninstall());
    // The fake logs one line per call with its fields divided by bars. An install makes two calls,
    // first the folders and then the options, and that order is checked too.
    EXPECT_EQ(Calls(), "install|Corvane|" + Root() + "avast/|" + Setup() +
                           "|2\ninstall-options|/minicore /noreboot /forceinstall|(null)|(null)|2\n"
                           "files|Corvane|/overwrite|(null)|2\n"
                           "uninstall|Corvane|(null)|(null)|2\n");

    // With the package in place the installer does not run again.
    fs::remove(Root() + "other/setiface.log");
    // The log was removed just before, so an empty text afterwards means that the installer was
    // not called, although the install reports success.
    WriteRaw(Root() + "other/package.vpu", "package");
    ::setenv("FAKE_SETIFACE_PACKAGE", (Root() + "other/package.vpu").c_str(), 1);
    EXPECT_TRUE(SetifaceInstall());
    EXPECT_EQ(Calls(), "");
}

TEST_F(SetifaceTest, UpdateStoresTheResult) {
    UseMirror();
    ASSERT_TRUE(SetifaceLoad());
    ASSERT_TRUE(SetifaceUpdate());
    TAVUpdateState state = AVUpdateState();
    EXPECT_EQ(state.ErrorCode, 0);
    EXPECT_EQ(state.Status, kAVUpdateDone);
    EXPECT_TRUE(state.NewDefinitions);
    // An update also has to hand the server's mirror on to the setup program's own file, as the
    // program is not given it in the call.
    EXPECT_EQ(ReadAvastMirrorSetting(), Mirror::Get().Base());
    EXPECT_NE(Calls().find("update|Corvane|" + Setup() + "|(null)|2\n"), std::string::npos);

    ::setenv("FAKE_SETIFACE_UPDATE_RC", "12", 1);
    EXPECT_FALSE(SetifaceUpdate());
    state = AVUpdateState();
    EXPECT_EQ(state.ErrorCode, 12);
    EXPECT_EQ(state.Status, kAVUpdateFailed);
}

TEST_F(SetifaceTest, RefreshCopiesOnlyAPublishedLibrary) {
    UseMirror();
    ASSERT_TRUE(SetifaceLoad());
    // The new library: the same code with bytes appended, so its size differs.
    const std::string fresh = Root() + "other/setiface-new.dll";
    fs::copy_file(CORVANE_TEST_SETIFACE, fresh);
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::app);
        // The loader ignores bytes after the end of the library, so the longer file can still be
        // loaded and called.
        out << "new build";
    }
    ::setenv("FAKE_SETIFACE_PACKAGE", fresh.c_str(), 1);
    const std::string old = ReadRaw(Setup() + "setiface.dll");
    const std::string freshDigest = IndependentMD5(fresh);

    struct Case {
        const char* name;
        std::string published;  // '' for none
        bool result;
        bool replaced;
    };
    // The order matters: the last row relies on the third having replaced the library. With equal
    // sizes there is nothing to copy, so it succeeds without a published digest.
    const Case cases[] = {
        {"no published digest", "", false, false},
        {"other digest", kNewVpsMD5 + "\n", false, false},
        {"published digest", freshDigest + "  setiface.dll\n", true, true},
        {"same size again", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the digest of the previous case, so that a row without one really has none on
        // the mirror.
        fs::remove(Mirror::Get().File("setiface.dll.md5"));
        if (!c.published.empty()) Mirror::Get().Put("setiface.dll.md5", c.published);
        EXPECT_EQ(SetifaceRefresh(), c.result);
        EXPECT_EQ(ReadRaw(Setup() + "setiface.dll"), c.replaced ? ReadRaw(fresh) : old);
        // The library has to be loaded after every outcome, a refused one included.
        EXPECT_TRUE(SetifaceLoaded());
        // Apart from the library and lock files nothing may remain in the folder, so a leftover
        // working copy is noticed. The message reads the first entry only on failure, when there
        // is one.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(Setup()))
            if (e.path().filename() != "setiface.dll" && e.path().extension() != ".lock")
                left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_TRUE(SetifaceUpdateFiles()) << "the refreshed library answers";
}

}  // namespace
}  // namespace corvane

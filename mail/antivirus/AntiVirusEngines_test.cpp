#include "mail/antivirus/AntiVirusEngines.h"
#include "testsupport/BuildPaths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/rtl/SysDateTime.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::PeerProcess;
using corvane::testing::ReadRaw;
using corvane::testing::TempDir;
using corvane::testing::TestInstallation;
using corvane::testing::WriteRaw;

// A stand-in for the AVG scanning daemon, on three sockets of one folder:
// good.sock greets in pieces with continuation lines and judges a file by
// its content (EICAR: 403 with a name, NONAME: 403 without one, DAEMONERR:
// 501), refuse.sock greets with 421, and every line a client sends is
// appended to <socket>.log.
const char* kFakeAVGDaemon = R"PY(
import os, socketserver, sys, threading, time
folder = sys.argv[1]
GREETING = [b"220-AVG7 Anti-Virus daemon\r\n220-Cop", b"yright\r\n220-AVG 2026\tVirus  ",
            b"20.1.4227/18736 2026-12-01\r\n", b"220 Ready\r\n"]
def handler_for(name):
    class H(socketserver.StreamRequestHandler):
        def handle(self):
            log = os.path.join(folder, name + ".log")
            if name == "refuse":
                self.wfile.write(b"421 Service not available\r\n"); return
            for piece in GREETING:
                self.wfile.write(piece); self.wfile.flush(); time.sleep(0.01)
            for raw in self.rfile:
                line = raw.decode("latin-1").rstrip("\r\n")
                with open(log, "a") as f: f.write(line + "\n")
                if line.startswith("PARM "):
                    self.wfile.write(b"200 OK\r\n"); continue
                if line.startswith('SCAN "') and line.endswith('"'):
                    try: data = open(line[6:-1], "rb").read()
                    except OSError: data = b"DAEMONERR"
                    if b"EICAR" in data: self.wfile.write(b"403 Infected: Eicar-Test\r\n")
                    elif b"NONAME" in data: self.wfile.write(b"403 Infected\r\n")
                    elif b"DAEMONERR" in data: self.wfile.write(b"501 Cannot open the file\r\n")
                    else: self.wfile.write(b"200-Scanning\r\n200 OK\r\n")
                    return
                self.wfile.write(b"500 Unknown command\r\n"); return
    return H
class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
for name in ("good", "refuse"):
    server = Server(os.path.join(folder, name + ".sock"), handler_for(name))
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
sys.stdin.read()
)PY";

// The daemon, started once for the test program.
class FakeAVGDaemon {
  public:
    // The local static starts the process at the first call and keeps it until the program ends,
    // so tests share its sockets and logs. A program run that never asks for the daemon does not
    // start Python.
    static FakeAVGDaemon& Get() {
        static FakeAVGDaemon daemon;
        return daemon;
    }
    std::string Socket(const std::string& name) const { return dir_.File(name + ".sock"); }
    // The script writes and closes the log before it answers a line, so the log is complete as
    // soon as the scan has its reply and a test need not wait.
    std::string Log(const std::string& name) const { return ReadRaw(dir_.File(name + ".log")); }
    void ClearLog(const std::string& name) const { fs::remove(dir_.File(name + ".log")); }
    bool Ready() const { return ready_; }

  private:
    // The script prints its ready line after both sockets are bound and listening. Waiting for it
    // here means that a test's first connection cannot come before the socket exists.
    FakeAVGDaemon() {
        const std::string script = corvane::testing::WriteTestFile(dir_, "avgd.py", kFakeAVGDaemon);
        peer_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{corvane::testing::kPython, script, dir_.Path()});
        std::string line;
        ready_ = peer_->Started() && peer_->ReadLine(line, 20000) && line == "ready";
    }
    // Members are destroyed in reverse order, so the process object goes before the folder that
    // holds its script, sockets and logs. Keep dir_ declared first; the constructor also needs it
    // before it starts the process.
    TempDir dir_;
    std::unique_ptr<PeerProcess> peer_;
    bool ready_ = false;
};

// The fake client library's own test entry points.
struct FakeSymantec {
    FakeSymantec() : handle(::dlopen(CORVANE_TEST_SYMCSAPI, RTLD_NOW)) {}
    ~FakeSymantec() {
        if (handle) ::dlclose(handle);
    }
    // The handle must not be null here; the test asserts that before its first call. An entry
    // point that is not found gives an empty text instead of a call through a null pointer.
    std::string LastServer() const {
        auto f = reinterpret_cast<const char* (*)()>(::dlsym(handle, "FakeSymantecLastServer"));
        return f ? f() : "";
    }
    int OpenClients() const {
        auto f = reinterpret_cast<int (*)()>(::dlsym(handle, "FakeSymantecOpenClients"));
        return f ? f() : -1;
    }
    void* handle;
};

// The standard harmless antivirus test string. The doubled backslash is one byte in the file, and
// the daemon script recognises the text by the word EICAR inside it.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class AntiVirusEnginesTest : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }
    // A new installation folder and the engines stopped.
    void Fresh() {
        // Assignment alone would build the new installation while the old one still existed; the
        // reset ends the old one first.
        inst_.reset();
        inst_ = std::make_unique<TestInstallation>();
        // Engines left active by an earlier case would keep running, since a start does nothing
        // while one is active. They are stopped before the seams are emptied, because unloading
        // avast goes through the Unload seam.
        DoneAVEngines();
        AvastEngineSeams().Reset();
        TMailServer& s = MailServer();
        // The record is global and outlives a test, so all four switches go off and each test
        // turns on just what it needs.
        s.C_AV_Avast = false;
        s.C_AV_Symantec = false;
        s.C_AV_AVG = false;
        s.C_AV_Kaspersky = false;
        // The helpers below put symlinks and scripts into these folders, and creating a symlink
        // does not create its parent folder.
        fs::create_directories(Root() + "symcsapi");
        fs::create_directories(Root() + "var");
        fs::create_directories(Root() + "scripts");
    }
    void TearDown() override {
        DoneAVEngines();
        AvastEngineSeams().Reset();
        // The options text is process-wide and Fresh does not touch it. Left set, it would put a
        // PARM line before later scans and break the exact log comparisons.
        SetAVGScanOptions("");
        inst_.reset();
    }
    std::string Root() const { return inst_->Root(); }
    // Creating the link throws when it already exists, so call this once per installation folder.
    void UseSymantecLibrary() {
        fs::create_symlink(CORVANE_TEST_SYMCSAPI, Root() + "symcsapi/symcsapi.so");
    }
    // The client connects to a fixed path, so the link decides which daemon behaviour it meets.
    // The log is emptied because the daemon outlives the tests. A failed assertion leaves just
    // this helper, not the calling test.
    void UseAVGSocket(const std::string& name) {
        ASSERT_TRUE(FakeAVGDaemon::Get().Ready());
        fs::create_symlink(FakeAVGDaemon::Get().Socket(name), Root() + "var/avg.sock");
        FakeAVGDaemon::Get().ClearLog(name);
    }
    // The name is appended directly, so Root() has to end in a slash. The returned path is the one
    // the dispatcher gets, and log comparisons use it unchanged.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = Root() + name;
        WriteRaw(path, content);
        return path;
    }
    // An avast engine standing in through its seams: it finds files that
    // hold "AVAST" and reports fixed information.
    void UseFakeAvast() {
        // Unload, CheckUpdate and ApplyUpdate stay unset; the tests using this engine check
        // loading, scanning, repair and information.
        TAvastEngineSeams& a = AvastEngineSeams();
        a.Load.Set([] { return true; });
        a.Scan.Set([](std::string_view file, std::string& name, std::uint32_t& status) {
            if (ReadRaw(std::string(file)).find("AVAST") == std::string::npos) return avrClean;
            name = "Avast-Test";
            // Sets bit 0 alone and keeps the other bits, as the status word is shared by the
            // engines of one scan.
            status |= 1;
            return avrVirus;
        });
        a.Repair.Set([](std::string_view) { return true; });
        a.GetInfo.Set([](TAVEngineInfo& info) {
            info.DefinitionsDate = "avast date";
            info.DefinitionsVersion = "avast version";
            info.DefinitionCount = 7;
            return true;
        });
    }

    std::unique_ptr<TestInstallation> inst_;
};

TEST_F(AntiVirusEnginesTest, ScanVerdictsOfEachEngine) {
    // One row is one installation: which slots are on, which daemon socket is linked, and what the
    // scan must return. An empty avgSocket leaves var/avg.sock missing, which makes the daemon
    // unreachable.
    struct Case {
        const char* title;
        bool avast, symantec, avg;
        const char* avgSocket;
        std::string content;
        TAVScanResult result;
        const char* virus;
        std::uint32_t status;
    };
    // In the ERRFILE row with two engines the library fails, while the daemon finds none of its
    // keywords and answers 200; the total is still avrError. In the last row both would find the
    // virus, and the name "EICAR Test String" instead of the daemon's "Eicar-Test" shows that
    // C_AV_Symantec is asked first.
    const Case cases[] = {
        {"no engine enabled", false, false, false, "", kEicar, avrClean, "", 0},
        {"AVG names the virus after the colon", false, false, true, "good", kEicar, avrVirus,
         "Eicar-Test", 1},
        {"AVG 403 without a colon", false, false, true, "good", "NONAME", avrVirus, "Unknown Virus",
         1},
        {"AVG clean after a multi-line reply", false, false, true, "good", "hello", avrClean, "",
         0},
        {"an AVG error reply is no pass", false, false, true, "good", "DAEMONERR", avrError, "", 0},
        {"an AVG greeting other than 2xx is no pass", false, false, true, "refuse", "hello",
         avrError, "", 0},
        {"an unreachable AVG daemon is no pass", false, false, true, "", "hello", avrError, "", 0},
        {"Symantec problem text trimmed", false, true, false, "", kEicar, avrVirus,
         "EICAR Test String", 1},
        {"Symantec infection without a readable name", false, true, false, "", "NONAME", avrVirus,
         "Unknown Virus", 1},
        {"a failed Symantec scan is no pass", false, true, false, "", "ERRFILE", avrError, "", 0},
        {"Symantec clean", false, true, false, "", "hello", avrClean, "", 0},
        {"avast enabled without its binding is no pass", true, false, false, "", "hello", avrError,
         "", 0},
        {"a clean engine does not clear another's failure", false, true, true, "good", "ERRFILE",
         avrError, "", 0},
        {"Symantec finds what AVG would find too", false, true, true, "good", kEicar, avrVirus,
         "EICAR Test String", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each row needs its own folder, since the previous row's symlinks would still be there
        // and its engines still active.
        Fresh();
        if (c.symantec) UseSymantecLibrary();
        if (c.avg && *c.avgSocket) UseAVGSocket(c.avgSocket);
        TMailServer& s = MailServer();
        s.C_AV_Avast = c.avast;
        s.C_AV_Symantec = c.symantec;
        s.C_AV_AVG = c.avg;
        // Values no row expects, so a scan that failed to clear its outputs would show up even in
        // the clean and error rows.
        std::string virus = "stale";
        std::uint32_t status = 99;
        EXPECT_EQ(AVScanFile(File("part.bin", c.content), virus, status), c.result);
        EXPECT_EQ(virus, c.virus);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(AntiVirusEnginesTest, EnginesAreAskedInOrderUntilOneFinds) {
    UseFakeAvast();
    UseAVGSocket("good");
    MailServer().C_AV_Avast = true;
    MailServer().C_AV_AVG = true;
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AVScanFile(File("a.bin", "AVAST"), virus, status), avrVirus);
    EXPECT_EQ(virus, "Avast-Test");
    EXPECT_EQ(FakeAVGDaemon::Get().Log("good"), "") << "the daemon was asked after avast found";
    // Avast finds nothing in this file, so the scan goes on to the daemon. The log then holds one
    // SCAN line and no PARM line, because no scan options are set.
    const std::string clean = File("c.bin", "hello");
    EXPECT_EQ(AVScanFile(clean, virus, status), avrClean);
    EXPECT_EQ(FakeAVGDaemon::Get().Log("good"), "SCAN \"" + clean + "\"\n");
}

TEST_F(AntiVirusEnginesTest, ConcurrentFirstScansStartTheEnginesOnce) {
    UseFakeAvast();
    std::atomic<int> loads{0};
    // Replaces the plain Load with a counting one before anything has started. The lambda refers
    // to a local of this test, which holds because TearDown empties the seams before any later
    // start.
    AvastEngineSeams().Load.Set([&] { return ++loads, true; });
    MailServer().C_AV_Avast = true;
    const std::string file = File("a.bin", "AVAST");
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            std::string virus;
            std::uint32_t status = 0;
            // A thread that scanned before the engine was ready would get avrError and not be
            // counted, so the total of 8 shows that late threads waited for the one start.
            if (AVScanFile(file, virus, status) == avrVirus && virus == "Avast-Test") ++found;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(found.load(), 8);
}

TEST_F(AntiVirusEnginesTest, AVGScanOptionsGoFirstAndRejectLineBreaks) {
    UseAVGSocket("good");
    MailServer().C_AV_AVG = true;
    // Sent as it stands, this text would become two protocol lines, the second a SCAN of the
    // caller's choosing. The exact log comparison below shows that the refused text left nothing
    // behind.
    EXPECT_FALSE(SetAVGScanOptions("a\r\nSCAN \"/etc/passwd\""));
    ASSERT_TRUE(SetAVGScanOptions("-heur"));
    std::string virus;
    std::uint32_t status = 0;
    const std::string file = File("c.bin", "hello");
    EXPECT_EQ(AVScanFile(file, virus, status), avrClean);
    EXPECT_EQ(FakeAVGDaemon::Get().Log("good"), "PARM -heur\nSCAN \"" + file + "\"\n");
    // A path that would end the protocol line is never sent.
    EXPECT_EQ(AVScanFile(File("q\".bin", "hello"), virus, status), avrError);
}

TEST_F(AntiVirusEnginesTest, KasperskySlotNeverStarts) {
    MailServer().C_AV_Kaspersky = true;
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_FALSE(InitAVEngines());
    // The result is clean even for the test virus, because this slot does not count as an enabled
    // engine. Compare the avast slot without its binding, which gives avrError.
    EXPECT_EQ(AVScanFile(File("e.bin", kEicar), virus, status), avrClean);
    EXPECT_FALSE(AVEnginesInitialised());
    TAVEngineInfo info;
    EXPECT_FALSE(AVGetEngineInfo(info));
}

TEST_F(AntiVirusEnginesTest, SymantecServerSpecificationAndClientPairing) {
    UseSymantecLibrary();
    MailServer().C_AV_Symantec = true;
    FakeSymantec fake;
    ASSERT_NE(fake.handle, nullptr);
    // The count lives in the library and may not start at zero, so later checks compare with this
    // baseline.
    const int before = fake.OpenClients();
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AVScanFile(File("e.bin", kEicar), virus, status), avrVirus);
    // No symcsapi.dat exists yet, so this is the engine's built-in default specification.
    EXPECT_EQ(fake.LastServer(), "server:127.0.0.1:1344");
    EXPECT_EQ(fake.OpenClients(), before) << "every client and result was freed";

    DoneAVEngines();
    // The line break at the end of the file must not reach the client: the specification expected
    // below has neither CR nor LF.
    WriteRaw(Root() + "symcsapi/symcsapi.dat", "server:10.0.0.5:1344\r\n");
    EXPECT_EQ(AVScanFile(File("c.bin", "hello"), virus, status), avrClean);
    EXPECT_EQ(fake.LastServer(), "server:10.0.0.5:1344");

    DoneAVEngines();
    // A client that does not start must give avrError, and the count checked afterwards shows that
    // it is freed on this path too.
    WriteRaw(Root() + "symcsapi/symcsapi.dat", "refuse:1\n");
    EXPECT_EQ(AVScanFile(File("c.bin", "hello"), virus, status), avrError);
    EXPECT_EQ(fake.OpenClients(), before);
}

TEST_F(AntiVirusEnginesTest, MissingLibraryIsRetriedOnTheNextScan) {
    MailServer().C_AV_Symantec = true;
    std::string virus;
    std::uint32_t status = 0;
    EXPECT_EQ(AVScanFile(File("e.bin", kEicar), virus, status), avrError);
    EXPECT_FALSE(AVEnginesInitialised());
    // There is no DoneAVEngines in between: with no engine active, the next scan itself tries the
    // start again and now finds the library.
    UseSymantecLibrary();
    EXPECT_EQ(AVScanFile(File("e.bin", kEicar), virus, status), avrVirus);
    EXPECT_TRUE(AVEnginesInitialised());
}

TEST_F(AntiVirusEnginesTest, RepairOnlyThroughAvast) {
    std::string virus;
    EXPECT_FALSE(AVRepairFile(File("a.bin", "AVAST")));
    UseSymantecLibrary();
    MailServer().C_AV_Symantec = true;
    EXPECT_FALSE(AVRepairFile(File("a.bin", "AVAST")));
    // Needed because the library engine is active; without the stop, turning on C_AV_Avast would
    // start nothing and the repair below would still be refused.
    DoneAVEngines();
    UseFakeAvast();
    MailServer().C_AV_Avast = true;
    EXPECT_TRUE(AVRepairFile(File("a.bin", "AVAST")));
    EXPECT_FALSE(AVRepairFile(""));
    EXPECT_EQ(GetAVEngineLibraryPath(), "avast/libavastengine.so");
    DoneAVEngines();
    // The setting is still on here, so the path follows the active engine and not the switch.
    EXPECT_EQ(GetAVEngineLibraryPath(), "");
}

TEST_F(AntiVirusEnginesTest, EngineInformation) {
    UseFakeAvast();
    MailServer().C_AV_Avast = true;
    TAVEngineInfo info;
    ASSERT_TRUE(AVGetEngineInfo(info));
    EXPECT_EQ(info.DefinitionsDate.str(), "avast date");
    EXPECT_EQ(info.DefinitionCount, 7);
    std::string date;
    EXPECT_TRUE(GetVirusDatabaseDate(date));
    EXPECT_EQ(date, "avast date");

    // AVG asked last starts from a zeroed record again.
    DoneAVEngines();
    // C_AV_Avast stays on, so both engines are asked and the daemon's answer replaces the one from
    // avast.
    UseAVGSocket("good");
    MailServer().C_AV_AVG = true;
    ASSERT_TRUE(AVGetEngineInfo(info));
    TDateTime d = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 12, 1, d));
    // The expected text goes through DateToStr because the date format is not fixed here. The
    // greeting arrives in pieces, with a tab and a double blank in its third line, and none of
    // this may upset the word search.
    EXPECT_EQ(info.DefinitionsDate.str(), DateToStr(d));
    EXPECT_EQ(info.DefinitionsVersion.str(), "20.1.4227/18736");
    // Avast reported 7 just before, so the 0 shows that its record was zeroed and not merely
    // overwritten in part.
    EXPECT_EQ(info.DefinitionCount, 0);

    // The installed hook of the message templates.
    InstallAntiVirusHooks();
    date.clear();
    EXPECT_TRUE(GetVirusDatabaseDateHook().CallOr(false, date));
    EXPECT_EQ(date, DateToStr(d));
    // TearDown does not touch these process-wide hooks, so they are emptied here before other
    // tests run.
    AVScanFileHook().Reset();
    AVRepairFileHook().Reset();
    RemoveInfectedAttachmentsHook().Reset();
    SendVirusNotificationsHook().Reset();
    GetVirusDatabaseDateHook().Reset();
}

TEST_F(AntiVirusEnginesTest, AVGReplyAssembly) {
    struct Case {
        std::string text;
        bool complete;
        std::int32_t code;
        std::string left;
    };
    // In the second row "220-one" and "220-two" are dropped for their fourth character, leaving
    // one whole line with code 220. In the third the rest has no LF yet, so reading must go on.
    // "abc" is complete although its code is -1, so the code alone does not tell whether a reply
    // has ended.
    const Case cases[] = {
        {"220 Ready\r\n", true, 220, "220 Ready\r\n"},
        {"220-one\r\n220-two\r\n220 Ready\r\n", true, 220, "220 Ready\r\n"},
        {"220-one\r\n220 Rea", false, -1, "220 Rea"},
        {"220-one\r\n", false, -1, ""},
        {"403 Infected: x\r\n", true, 403, "403 Infected: x\r\n"},
        {"abc\n", true, -1, "abc\n"},
        {"", false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The call drops lines from the text it is given, so it works on a copy and the remainder
        // is compared afterwards.
        std::string text = c.text;
        std::int32_t code = -1;
        EXPECT_EQ(AVGReplyComplete(text, code), c.complete);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.left);
    }
}

TEST_F(AntiVirusEnginesTest, AVGGreetingInformation) {
    TDateTime d = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 11, 30, d));
    struct Case {
        std::string third;
        std::string version, date;
    };
    // In the first row the fourth word is the version. In the second the fourth word is "is", so
    // the search moves on to "20.1/3", which holds a slash. In the third no later word has one, so
    // "here" stays, and 2026-13-40 is kept as text because it is no real date. Too few words give
    // empty fields but still true.
    const Case cases[] = {
        {"220-AVG 2026 Virus 20.1/3 2026-11-30", "20.1/3", DateToStr(d)},
        {"220-AVG\tdatabase version is 20.1/3 2026-11-30", "20.1/3", DateToStr(d)},
        {"220-AVG daemon ready here 2026-13-40", "here", "2026-13-40"},
        {"220-AVG daemon", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.third);
        TAVEngineInfo info{};
        // Two lines go in front so that the row's text is the third line, the one that is read.
        ASSERT_TRUE(ParseAVGGreetingInfo("220-a\r\n220-b\r\n" + c.third + "\r\n220 x\r\n", info));
        EXPECT_EQ(info.DefinitionsVersion.str(), c.version);
        EXPECT_EQ(info.DefinitionsDate.str(), c.date);
    }
    TAVEngineInfo info{};
    EXPECT_FALSE(ParseAVGGreetingInfo("220 only one line\r\n", info));
}

TEST_F(AntiVirusEnginesTest, AVGUpdateByScriptExitCode) {
    MailServer().C_AV_AVG = true;
    struct Case {
        const char* script;  // '' for no script
        bool result;
        std::int32_t error;
        std::uint32_t status, upToDate;
    };
    // The script's exit code decides: 0 is done, 1 is nothing new and still a success, while 3 or
    // a missing script is a failure with the error code set. Exit 1 gives upToDate 0, since that
    // needs kAVUpdateDone and not just an error code of 0.
    const Case cases[] = {
        {"exit 0", true, 0, kAVUpdateDone, 1},
        {"exit 1", true, 0, kAVUpdateNothingNew, 0},
        {"exit 3", false, kAVUpdateErrorCode, kAVUpdateFailed, 0},
        {"", false, kAVUpdateErrorCode, kAVUpdateFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string path = Root() + "scripts/avg-update";
        // Removes the previous row's script, so that the row with an empty text really runs
        // without one.
        fs::remove(path);
        if (*c.script) {
            WriteRaw(path, std::string("#!/bin/sh\n") + c.script + "\n");
            ::chmod(path.c_str(), 0755);
        }
        // Start values that no row expects, so each output has to be written by the call.
        std::int32_t error = -1;
        std::uint32_t status = 0, upToDate = 9;
        EXPECT_EQ(AVApplyUpdate(error, status, upToDate), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(upToDate, c.upToDate);
        bool fresh = true;
        // The check succeeds after every row, even a failed update, and reports no new
        // definitions; fresh starts as true to show that it is written.
        EXPECT_TRUE(AVCheckForUpdate(error, status, fresh));
        EXPECT_FALSE(fresh);
    }
    MailServer().C_AV_AVG = false;
    std::int32_t error = 0;
    std::uint32_t status = 0, upToDate = 0;
    EXPECT_FALSE(AVApplyUpdate(error, status, upToDate));
    // This depends on C_AV_Avast alone, so it would be false with the daemon's slot on as well.
    EXPECT_FALSE(IsAVUpdateSupported());
}

}  // namespace
}  // namespace corvane

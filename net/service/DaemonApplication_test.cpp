#include "net/service/DaemonApplication.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "net/pipe/PipeUnit.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/ProcessInfo.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

std::vector<std::string>* gLifeLog = nullptr;

class Plain : public TComponent {
  public:
    using TComponent::TComponent;
    ~Plain() override {
        if (gLifeLog) gLifeLog->push_back("plain freed");
    }
};

class Aware : public TComponent, public IrwDaemon {
  public:
    Aware(TComponent* owner, int tag) : TComponent(owner), tag_(tag) {}
    ~Aware() override {
        if (gLifeLog) gLifeLog->push_back("aware freed");
    }
    void DaemonCreated() override {
        if (gLifeLog) gLifeLog->push_back("created " + std::to_string(tag_));
    }

  private:
    int tag_;
};

bool HandlerIs(int signal, void (*handler)(int)) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler == handler;
}

class DaemonApplication : public ::testing::Test {
  protected:
    void SetUp() override { gLifeLog = &log; }
    void TearDown() override {
        FreeDaemonApplication();
        gLifeLog = nullptr;
    }
    std::vector<std::string> log;
};

TEST_F(DaemonApplication, FieldsAfterConstruction) {
    TrwDaemonApplication* app = GetDaemonApplication();
    EXPECT_EQ(GetDaemonApplication(), app);
    EXPECT_FALSE(app->Running);
    EXPECT_EQ(app->Interval.load(), 1000);
    EXPECT_EQ(app->LastSignal.load(), 0);
    EXPECT_FALSE(app->OnSignal);
    FreeDaemonApplication();
    SignalDaemonApplication(SIGTERM);  // no application: nothing happens
}

TEST_F(DaemonApplication, SignalsAreHandledOutsideTheHandler) {
    TrwDaemonApplication* app = GetDaemonApplication();
    std::vector<int> seen;
    app->OnSignal = [&](TObject* sender) {
        EXPECT_EQ(sender, app);
        seen.push_back(app->LastSignal);
    };
    app->Daemonize(false, true, true, true, true, true);
    EXPECT_TRUE(app->Running);
    EXPECT_FALSE(HandlerIs(SIGTERM, SIG_DFL));

    // SIGHUP and SIGCHLD only record; the handler itself runs nothing.
    ::raise(SIGHUP);
    ::raise(SIGCHLD);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(app->ProcessSignals(1000));
    EXPECT_EQ(seen, (std::vector<int>{SIGHUP, SIGCHLD}));
    EXPECT_TRUE(app->Running);

    for (int s : {SIGINT, SIGQUIT, SIGTERM}) {
        app->Running = true;
        ::raise(s);
        EXPECT_TRUE(app->ProcessSignals(1000));
        EXPECT_FALSE(app->Running) << s;
        EXPECT_EQ(app->LastSignal.load(), s);
    }

    // TerminateApplication goes the same way.
    app->Running = true;
    TerminateApplication();
    EXPECT_TRUE(app->ProcessSignals(1000));
    EXPECT_FALSE(app->Running);
    EXPECT_EQ(app->LastSignal.load(), SIGTERM);

    // Run ends at once when not running, and Shutdown gives the signals back.
    app->Run();
    EXPECT_TRUE(HandlerIs(SIGTERM, SIG_DFL));
    EXPECT_TRUE(HandlerIs(SIGHUP, SIG_DFL));
}

TEST_F(DaemonApplication, OnlySelectedSignalsAreTaken) {
    TrwDaemonApplication* app = GetDaemonApplication();
    app->Daemonize(false, false, true, false, false, false);
    EXPECT_FALSE(HandlerIs(SIGTERM, SIG_DFL));
    EXPECT_TRUE(HandlerIs(SIGHUP, SIG_DFL));
    EXPECT_TRUE(HandlerIs(SIGINT, SIG_DFL));
    app->Shutdown();
    EXPECT_TRUE(HandlerIs(SIGTERM, SIG_DFL));
}

TEST_F(DaemonApplication, OwnedComponentsAreToldAndFreed) {
    TrwDaemonApplication* app = GetDaemonApplication();
    Plain* plain = nullptr;
    Aware* aware = nullptr;
    app->CreateOwnedComponent(plain);
    app->CreateOwnedComponent(aware, 7);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(aware, nullptr);
    EXPECT_EQ(aware->Owner(), app);
    EXPECT_EQ(log, (std::vector<std::string>{"created 7"}));
    app->Shutdown();
    EXPECT_EQ(log, (std::vector<std::string>{"created 7", "aware freed", "plain freed"}));
    EXPECT_EQ(app->ComponentCount(), 0u);

    // Freeing the application frees what is still there.
    Plain* again = nullptr;
    ServiceApplication().CreateForm(again);
    FreeDaemonApplication();
    EXPECT_EQ(log.back(), "plain freed");
}

TEST(ServicesUnit, ServiceObjectAndHandlers) {
    int started = 0, stopped = 0;
    CreateNTService([&](TService*, bool&) { ++started; },
                    [&](TService* sender, bool&) {
                        EXPECT_EQ(sender, NTService());
                        ++stopped;
                    },
                    "CorvaneSMTP", "Provides support for MTA and SMTP protocol.", "Corvane SMTP");
    ASSERT_NE(NTService(), nullptr);
    EXPECT_NE(NTService()->GetControlHandler(), nullptr);
    NTService()->GetControlHandler()(1);  // does nothing
    CallServiceStopHandler();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(started, 0);
    FreeNTService();
    CallServiceStopHandler();  // no service object: nothing
    EXPECT_EQ(stopped, 1);
}

TEST(ServicesUnit, UsageText) {
    const std::string text = DaemonUsageText("smtp", "Corvane");
    EXPECT_NE(text.find("\n\nUsage: smtp [options]\n\nOptions:\n--user=xxx          Run the "
                        "daemon as user xxx\n"),
              std::string::npos);
    EXPECT_NE(text.find("--version           Daemon version\n"), std::string::npos);
    EXPECT_NE(text.find("--capabilities=xxx  Textual representation of capability sets\n"),
              std::string::npos);
}

TEST(ServicesUnit, ServiceTimer) {
    TComponent owner;
    TTimer* timer = CreateServiceTimer([](TObject*) {}, 60000, false, &owner);
    EXPECT_EQ(timer->Interval(), 60000);
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(timer->Owner(), &owner);
}

// The process figures of a statistics record: the memory of the stat file
// of this process, no peak memory or page-file figure, and the connection
// peaks raised to the current counts.
TEST(ServicesUnit, UpdateProcessStatisticsFillsTheProcessFigures) {
    testing::TempDir proc;
    struct Restore {
        ~Restore() { SetProcFolder(""); }
    } restore;
    const std::string folder = proc.Folder() + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // Field 23 (the virtual size) and field 24 (the resident set, 25 pages),
    // behind a name with blanks and a ')'.
    testing::WriteRaw(folder + "/stat",
                      std::to_string(::getpid()) +
                          " (a b) c) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 "
                          "123456789 25 26\n");
    SetProcFolder(proc.Folder());

    struct Case {
        std::uint32_t server, serverPeak, client, clientPeak;
        std::uint32_t wantServerPeak, wantClientPeak;
    };
    const Case cases[] = {
        {5, 3, 2, 7, 5, 7},
        {2, 7, 9, 1, 7, 9},
        {0, 0, 0, 0, 0, 0},
        {4, 4, 6, 6, 4, 6},
    };
    for (const Case& c : cases) {
        TStatistics stats{};
        stats.Server = c.server;
        stats.ServerPeak = c.serverPeak;
        stats.Client = c.client;
        stats.ClientPeak = c.clientPeak;
        stats.PeakWorkingSetSize = 99;
        stats.PageFileUsage = 4;
        stats.ServerConns = 17;
        UpdateProcessStatistics(stats);
        EXPECT_EQ(stats.WorkingSetSize, 25u * static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
        EXPECT_EQ(stats.PeakWorkingSetSize, 0u);
        EXPECT_EQ(stats.PageFileUsage, 0u);
        EXPECT_EQ(stats.ServerPeak, c.wantServerPeak) << c.server << "/" << c.serverPeak;
        EXPECT_EQ(stats.ClientPeak, c.wantClientPeak) << c.client << "/" << c.clientPeak;
        EXPECT_EQ(stats.Server, c.server);
        EXPECT_EQ(stats.Client, c.client);
        EXPECT_EQ(stats.ServerConns, 17u);
    }

    // The real stat file of this process: a memory figure above zero.
    SetProcFolder("");
    TStatistics live{};
    UpdateProcessStatistics(live);
    EXPECT_GT(live.WorkingSetSize, 0u);
}

}  // namespace
}  // namespace corvane

// A small service daemon for the tests of the service start-up: it starts
// the way every service process starts, serves a line protocol on a
// loopback listener and stops in order on SIGTERM.
//
// Options (besides those of every daemon): --installdir, --port=N (0 or
// none: any free port), --service=<short name> (smtp when not given: the
// service the daemon stands in for).
//
// It serves its pipe with test handlers: statistics kept as set (process
// memory reports the service number), sessions "sessions <service> <flag>"
// (while var/testdaemon.sessions exists, its content, the request noted as
// that text), every text call answering "<code>:" and its decoded arguments joined by
// '|' (the function "Hang" first sleeps the number of milliseconds of its
// argument), and fixed migration figures. Message 1280 answers 2 x WParam
// when LParam is 1 and the number of posted messages when LParam is 2;
// other messages are counted as posted; WParam 3841 and 3842 (the groupware
// tables) answer 1. Every message it receives is appended to
// var/testdaemon.<short name>.messages as "<short name> <msg> <wparam> <lparam>", every
// text call as "<short name> text <code> <arguments joined by '|'>". While
// var/testdaemon.reply exists, its content is the reply to every text
// call. After the start it writes the listener's port to
// var/testdaemon.port, and it appends one line per step of its life to
// var/testdaemon.events. While var/testdaemon.pipedelay exists, the pipe
// opens that many milliseconds after the pid file is written.
//
// Commands, one per line: PING (PONG), WHOAMI (the user and group ids),
// SEND n (the queue's handler answers 2 x n at once), POST n (queued; the
// handler counts it), POSTED (the count), TICKS (timer events so far),
// STOP (TerminateApplication), QUIT.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServicesUnit.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

using namespace corvane;

namespace {

constexpr std::int32_t kTestMessage = WM_ServiceReload;

// The service named by --service.
TServiceType OwnService() {
    std::string name;
    FindCmdLineOption("service", name);
    for (TServiceType t : {stSMTP, stPOP3, stControl, stIM, stCalendar})
        if (name == GetServiceShortName(t)) return t;
    return stSMTP;
}

std::mutex gMessagesMutex;

void RecordLine(const std::string& text) {
    std::lock_guard<std::mutex> g(gMessagesMutex);
    SaveStringToFile(
        GetServiceShortName(OwnService()) + " " + text + "\n",
        InstallFolder() + "var/testdaemon." + GetServiceShortName(OwnService()) + ".messages",
        false, true);
}

void RecordMessage(const TMessage& m) {
    RecordLine(std::to_string(m.Msg) + " " + std::to_string(m.WParam) + " " +
               std::to_string(m.LParam));
}

std::mutex gStatsMutex;
TStatistics gStats{};

void InstallPipeHandlers() {
    PipeStatisticsProcedure().Set([](TStatistics& stats, TServiceType service, bool set) {
        std::lock_guard<std::mutex> g(gStatsMutex);
        if (set) {
            gStats = stats;
        } else {
            stats = gStats;
            stats.WorkingSetSize = service;
        }
    });
    PipeSessionsProcedure().Set([](TServiceType service, bool flag, std::string& text) {
        text = "sessions " + std::to_string(int(service)) + " " + (flag ? "1" : "0");
        const std::string steered = InstallFolder() + "var/testdaemon.sessions";
        if (FileExists(steered)) {
            RecordLine(text);
            text = LoadFileToString(steered);
        }
    });
    for (std::int32_t code :
         {kPipeCalendarCall, kPipeControlCall, kPipeSMTPCall, kPipeIMCall, kPipeControlExtCall}) {
        PipeTextProcedure(code)->Set([code](std::string_view request, std::string& reply) {
            const std::vector<std::string> fields = DecodePipeTextFields(request);
            if (!fields.empty() && fields[0] == "Hang" && fields.size() > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(StrToNum(fields[1])));
            std::string joined;
            for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? "|" : "") + fields[i];
            RecordLine("text " + std::to_string(code) + " " + joined);
            const std::string steered = InstallFolder() + "var/testdaemon.reply";
            if (FileExists(steered)) {
                reply = LoadFileToString(steered);
                return;
            }
            reply = std::to_string(code) + ":" + joined;
        });
    }
    TMigrateStatistics m{};
    m.MigratedMailboxes = 3;
    m.MigratedMessages = 40;
    m.MigratedAliases = 5;
    m.TotalMailboxes = 9;
    m.Errors = 1;
    m.StartTime = 46000.5;
    m.LastMailboxTime = 46000.75;
    SetMigrateStatistics(m);
}

void Event(const std::string& text) {
    SaveStringToFile(text + "\n", InstallFolder() + "var/testdaemon.events", false, true);
}

class TTestService;

class TLineSession : public TThreadServerSocket {
  public:
    explicit TLineSession(TTestService& service) : service_(service) {}
    void ClientExecute() override;

  private:
    TTestService& service_;
};

// The start of a service process, as far as this stand-in needs it: the
// platform layer, the locks, the service hooks, the installation's paths
// and its settings.
void StartTestProcess(const std::string& install) {
    InitOSLayer();
    CreateGlobalLocks(true);
    InstallServiceProcessHooks();
    InstallServiceControlHooks();
    {
        TGlobalLockGuard standardLock(tlStandard);
        if (!install.empty()) SetInstallFolder(install);
        InitServerPaths();
    }
    LoadSettings(false, false, true);
}

class TTestService : public TComponent, public TMessageHandler {
  public:
    explicit TTestService(TComponent* owner) : TComponent(owner) {
        std::string install;
        FindCmdLineOption("installdir", install);
        StartTestProcess(install);
        SetMessageMethod(kTestMessage, [this](TMessage& m) {
            RecordMessage(m);
            if (m.WParam == SR_CreateTables || m.WParam == SR_DropTables) {
                m.Result = 1;
            } else if (m.LParam == 1) {
                m.Result = m.WParam * 2;
            } else if (m.LParam == 2) {
                m.Result = posted_;
            } else {
                ++posted_;
            }
        });
        SetServiceControlHandler(nullptr);
        CheckDaemonAlreadyRunning(OwnService());
        CreateNTService([this](TService*, bool&) { StartListening(); },
                        [](TService*, bool&) { Event("stop handler"); }, "CorvaneTest",
                        "Test service", "Corvane Test");
        std::string error;
        if (!InitServiceProcess(OwnService(), this, error)) {
            std::fflush(nullptr);
            ::_exit(1);
        }
        InstallPipeHandlers();
        // A daemon that is slow to start: while var/testdaemon.pipedelay
        // exists, its number of milliseconds passes before the pipe opens.
        const std::string delay = LoadFileToString(InstallFolder() + "var/testdaemon.pipedelay");
        if (!delay.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(StrToNum(Trim(delay))));
        if (StartPipeServer()) Event("pipe");
        timer_ = CreateServiceTimer([this](TObject*) { ++ticks_; }, 1000, true, this);
        Event("started");
    }

    ~TTestService() override {
        Event("stopping");
        ReportServiceStopping();
        if (timer_ != nullptr) timer_->SetEnabled(false);
        server_.Close();
        Event("listener closed");
        StopPipeServer();
        FreeMessageQueue();
        DeletePidFile();
        Event("pid file deleted");
        CallServiceStopHandler();
    }

    void StartListening() {
        std::string portText;
        FindCmdLineOption("port", portText);
        server_.SetAddress("127.0.0.1");
        server_.Port = static_cast<std::uint16_t>(StrToNum(portText));
        server_.OnGetThread = [this](TObject*, TServerClientWinSocket*,
                                     TServerClientThread*& thread) {
            thread = new TLineSession(*this);
        };
        server_.Open();
        SaveStringToFile(std::to_string(server_.GetLocalPort()),
                         InstallFolder() + "var/testdaemon.port");
        Event("listening");
    }

    std::string Answer(const std::string& line) {
        const std::string cmd = UpperCase(Trim(line.substr(0, line.find(' '))));
        const std::int32_t arg =
            line.find(' ') == std::string::npos ? 0 : StrToNum(Trim(line.substr(line.find(' '))));
        if (cmd == "PING") return "PONG";
        if (cmd == "WHOAMI") return std::to_string(::getuid()) + " " + std::to_string(::getgid());
        if (cmd == "SEND")
            return std::to_string(SendServiceMessage(OwnService(), kTestMessage, arg, 1));
        if (cmd == "POST")
            return PostServiceMessage(OwnService(), kTestMessage, arg, 0) ? "OK" : "FAILED";
        if (cmd == "POSTED") return std::to_string(posted_.load());
        if (cmd == "TICKS") return std::to_string(ticks_.load());
        if (cmd == "STOP") {
            TerminateApplication();
            return "STOPPING";
        }
        return "ERR";
    }

  protected:
    void DefaultHandler(TMessage& m) override { RecordMessage(m); }

  private:
    TServerSocket server_;
    TTimer* timer_ = nullptr;
    std::atomic<int> posted_{0};
    std::atomic<int> ticks_{0};
};

void TLineSession::ClientExecute() {
    TServerClientWinSocket& s = *ClientSocket();
    std::string pending, text;
    while (s.Connected && s.ReceiveText(text) && !text.empty()) {
        pending += text;
        if (pending.size() > 4096) break;
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (UpperCase(Trim(line)) == "QUIT") return;
            const std::string reply = service_.Answer(line) + "\r\n";
            SendBufAll(s, reply.data(), static_cast<std::uint32_t>(reply.size()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    SetCommandLineArgs(argc, argv);
    std::string install;
    FindCmdLineOption("installdir", install);
    SetInstallFolder(install.empty() ? GetProgramFolder() : install);
    // The refusal of a second instance and the help go to the terminal, so
    // they are settled before the process detaches.
    CheckDaemonAlreadyRunning(OwnService());
    ServiceApplication().Initialize(DaemonMode());
    TTestService* service = nullptr;
    ServiceApplication().CreateForm(service);
    GetDaemonApplication()->OnSignal = [](TObject*) {
        Event("signal " + std::to_string(GetDaemonApplication()->LastSignal.load()));
    };
    ServiceApplication().Run();
    Event("ended");
    FreeDaemonApplication();
    FreeNTService();
    SetLoggingProc(nullptr);
    CreateGlobalLocks(false);
    return 0;
}

#include "groupware/service/CalendarService.h"

#include <cstdio>
#include <exception>
#include <string>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWSchema.h"
#include "groupware/service/CalendarBEEP.h"
#include "groupware/session/GWSessions.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/store/GWReminders.h"
#include "net/beep/BEEPCallCalendar.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/Thread.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// The listener's name in the bind settings and the operator's lines.
constexpr std::string_view kBEEPServiceName = "GroupWare";
// The address the listener keeps to without TLS.
constexpr std::string_view kLoopbackAddress = "127.0.0.1";

std::atomic<bool> gStarted{false};

void LogSystem(std::string_view text) {
    WriteLog(0, ltCalendar, "SYSTEM", text, 2);
}

void LogError(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", std::string("GroupWare Server ") += text, 1);
}

// In the foreground a line on standard error for the operator.
void TellOperator(const std::string& text) {
    if (DaemonMode()) return;
    const std::string line = RunningProgramName() + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The port of --beepport, else 5229; raises for a value that is no port.
std::uint16_t ChosenBEEPPort() {
    std::string text;
    if (!FindCmdLineOption("beepport", text)) return kGroupwareBEEPPort;
    std::int32_t port = 0;
    if (!TryStrToNum(text, port) || port < 1 || port > 65535)
        throw Exception("--beepport: \"" + text + "\" is not a port");
    return static_cast<std::uint16_t>(port);
}

// The interval of the work loop in milliseconds: --workinterval=SECONDS
// (1 to 3600), else a minute; raises for another value.
std::int32_t ChosenWorkInterval() {
    std::string text;
    if (!FindCmdLineOption("workinterval", text)) return kCalendarWorkIntervalMs;
    std::int32_t seconds = 0;
    if (!TryStrToNum(text, seconds) || seconds < 1 || seconds > 3600)
        throw Exception("--workinterval: \"" + text + "\" is not a number of seconds (1-3600)");
    return seconds * 1000;
}

// The statement tables come with the program: a groupware folder without
// them gets the installed copies (beside the program in calendar/, or in
// share/corvane/calendar/ of its prefix).
void ProvideStatementTables(const std::string& folder) {
    const std::string program = GetProgramFolder();
    for (const char* name : {"calendar.xml", "calendar-custom.xml"}) {
        const std::string target = folder + name;
        if (FileExists(target)) continue;
        for (const std::string& source :
             {program + "calendar/" + name, program + "../calendar/" + name,
              program + "../share/corvane/calendar/" + name}) {
            if (!FileExists(source)) continue;
            ForceDirectories(folder);
            if (CopyFileSafe(source, target, true, false, true))
                LogSystem(std::string(name) + " taken from " + source);
            break;
        }
        if (!FileExists(target))
            LogError("no " + std::string(name) + " in " + folder +
                     ": the groupware calls have no statements of it");
    }
}

}  // namespace

TCalendarServiceWork& CalendarServiceWork() {
    static TCalendarServiceWork work;
    return work;
}

// The work loop: one pass at the start and then once a minute until the
// form stops it; the form joins it.
class TCalendarForm::TWorkThread : public TThread {
  public:
    TWorkThread(TCalendarForm* form, std::int32_t intervalMs)
        : TThread(262144), form_(form), intervalMs_(intervalMs) {}
    ~TWorkThread() override { Stop(); }

    void Stop() {
        Terminate();
        wake_.SetEvent();
        TerminateAndWait();
    }

  protected:
    void Execute() override {
        std::int32_t day = 0;
        while (!Terminated()) {
            form_->WorkPass(day);
            wake_.WaitFor(intervalMs_);
        }
    }

  private:
    TCalendarForm* form_;
    std::int32_t intervalMs_;
    TEvent wake_;
};

TCalendarForm::TCalendarForm(TComponent* owner) : TComponent(owner) {
    SetServiceControlHandler(nullptr);
    {
        TGlobalLockGuard standardLock(tlStandard);
        InitServerPaths();
    }
    CheckDaemonAlreadyRunning(stCalendar);
    beepPort_ = ChosenBEEPPort();
    const std::int32_t workInterval = ChosenWorkInterval();
    LoadSettings(false, false, true);
    LoadCalendarData();
    // The holiday sets are not loaded yet: the sessions get none.
    CreateGWSessionTable(kCalendarSessionIdleSeconds, kCalendarMaxSessions);
    RemoveReminderObjects("");
    // The reminders mailed before a restart are not mailed again.
    SetReminderSentFile(GWCalendarPath() + "reminders-sent.dat");
    CreateListener();
    CreateNTService([this](TService*, bool& started) { started = OpenListener(); },
                    [this](TService*, bool& stopped) {
                        ServiceStop();
                        stopped = true;
                    },
                    "CorvaneCalendar", "Provides the groupware calls.", "Corvane GroupWare");
    SetMessageMethod(WM_ServiceReload, [this](TMessage& m) { HandleConfigMessage(m); });
    InitServiceProcessOrExit(stCalendar, this, "GroupWare service");
    PipeTextProcedure(kPipeCalendarCall)->Set([](std::string_view request, std::string& reply) {
        // Missing tables are logged as such (once); the call still runs.
        CheckGWTables();
        DispatchGroupWareCall(request, reply, nullptr);
    });
    StartPipeServer();
    work_ = std::make_unique<TWorkThread>(this, workInterval);
    work_->Start();
    LogSystem("GroupWare Service started");
    CheckGWTables();
    LogObjectChange("GroupWare", "started", "");
    gStarted = true;
}

TCalendarForm::~TCalendarForm() {
    FinishServiceProcess(gStarted);
    // A start that failed half-way still stops what it started.
    ServiceStop();
    ResetServicePipeProcedures();
    gStarted = false;
}

void TCalendarForm::LoadCalendarData() {
    try {
        UpdateCalendarPath();
        ProvideStatementTables(GWCalendarPath());
        LoadCalendarConfig();
        LoadCalendarConstants();
        LoadHolidays();
    } catch (const std::exception& e) {
        LogError(e.what());
    }
}

// ---------------------------------------------------------------------------
// The BEEP listener

void TCalendarForm::CreateListener() {
    const TMailServer& s = MailServer();
    serverSSLContext_ = nullptr;
    clientSSLContext_ = nullptr;
    if (!s.C_System_Adv_Ext_DisableSSLTLS)
        LoadServiceTLSContexts(kBEEPServiceName,
                               "BEEP listens on 127.0.0.1 only and offers no TLS profile",
                               serverSSLContext_, clientSSLContext_, ltCalendar);
    SSL_CTX* tls = serverSSLContext_;
    beepSocket_ = MakeServiceListener(
        10, kCalendarMaxBEEPConnections,
        [tls](TObject*, TServerClientWinSocket* client, TServerClientThread*& thread) {
            thread = new TCalendarBEEPThread(client, tls);
        });
}

bool TCalendarForm::OpenListener() {
    if (!beepSocket_) return false;
    if (beepSocket_->GetActive()) beepSocket_->Close();
    if (serverSSLContext_ != nullptr) {
        CreateServiceListeners(*beepSocket_, beepPort_, 0, kBEEPServiceName);
        return true;
    }
    // Without TLS no call may come from another host in clear.
    const std::string where =
        std::string(kLoopbackAddress) + " port " + std::to_string(beepPort_) + " (plain)";
    try {
        beepSocket_->SetAddress(kLoopbackAddress);
        beepSocket_->Port = beepPort_;
        beepSocket_->Open();
        TellOperator(std::string(kBEEPServiceName) + " listening on " + where);
    } catch (const std::exception& e) {
        LogError("Bind/Listen " + where + ": " + e.what());
        TellOperator(std::string(kBEEPServiceName) + " cannot listen on " + where + ": " +
                     e.what());
    }
    return true;
}

void TCalendarForm::CloseListener() {
    ReportServiceStopping();
    if (beepSocket_) beepSocket_->OnGetThread = nullptr;
    CloseServiceListeners(false, nullptr);
    if (beepSocket_) {
        beepSocket_->Close();
        beepSocket_.reset();
    }
    FreeServiceTLSContexts(serverSSLContext_, clientSSLContext_);
}

// ---------------------------------------------------------------------------
// The work loop

void TCalendarForm::WorkPass(std::int32_t& day) {
    std::lock_guard<std::mutex> g(workMutex_);
    try {
        ExpireGWSessions(0);
        const auto today = static_cast<std::int32_t>(Date());
        const bool daily = today != day;
        day = today;
        // A rebuild that is not the day's first keeps only the reminders
        // still to come: those that fell due since the last pass are sent
        // before it, or they would be dropped unsent. The day's rebuild
        // takes the ones already due as well, sent after it.
        CalendarServiceWork().SendDueReminders.CallIfSet();
        CalendarServiceWork().TimerPass.CallIfSet(daily);
        CalendarServiceWork().SendDueReminders.CallIfSet();
    } catch (const std::exception& e) {
        LogError(e.what());
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Service messages

namespace {

// Makes the groupware tables that are missing (the existing ones keep their
// rows): 0 when a statement failed, else bit 0 and bit N + 1 for each table
// N of GWSchemaTables that was made.
std::int32_t CreateMissingTables() {
    const std::vector<std::string> tables = GWSchemaTables();
    if (tables.empty()) {
        LogError("no " + std::string(kGWCreateTable) + " statements in calendar.xml");
        return 0;
    }
    // The pool's connections may hold a view of the schema from before.
    CloseGWPool();
    std::vector<std::string> made;
    const bool ok = MakeMissingGWTables(made);
    ForgetGWTablesCheck();
    std::uint32_t result = 1;
    std::string names;
    for (const std::string& table : made) {
        names += (names.empty() ? "" : ", ") + table;
        for (std::size_t i = 0; i < tables.size() && i < 30; ++i)
            if (tables[i] == table) result |= 1u << (i + 1);
    }
    LogSystem(names.empty() ? "Groupware tables: every table was there"
                            : "Groupware tables made: " + names);
    return ok ? static_cast<std::int32_t>(result) : 0;
}

}  // namespace

void TCalendarForm::HandleConfigMessage(TMessage& msg) {
    const auto runList = [&msg](std::initializer_list<std::string_view> lists) {
        bool ok = true;
        for (std::string_view name : lists) {
            const std::vector<std::string> statements = GWStatementList(name);
            if (statements.empty() && name != kGWUpdateTable) {
                LogError("no " + std::string(name) + " statements in calendar.xml");
                ok = false;
                continue;
            }
            if (!RunStatementList(statements, nullptr)) ok = false;
        }
        msg.Result = ok ? 1 : 0;
    };
    try {
        switch (msg.WParam) {
            case SR_Reload:
                LogSystem("Configuration updated");
                LoadSettings(false, false, true);
                LoadCalendarData();
                break;
            case SR_BeforePoolClose:
                CloseGWPool();
                break;
            case SR_CreateTables:
                msg.Result = CreateMissingTables();
                break;
            case SR_DropTables:
                runList({kGWDropTable});
                ForgetGWTablesCheck();
                break;
            case SR_CalendarUpgrade:
                runList({kGWUpdateTable});
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        LogError(e.what());
        msg.Result = 0;
    }
}

// ---------------------------------------------------------------------------
// Stop

void TCalendarForm::ServiceStop() {
    if (stopped_.exchange(true)) return;
    CloseListener();
    StopPipeServer();
    PipeTextProcedure(kPipeCalendarCall)->Reset();
    if (work_) {
        work_->Stop();
        work_.reset();
    }
    FreeGWSessionTable();
    RemoveReminderObjects("");
    // The reminders mailed before a restart are not mailed again.
    SetReminderSentFile(GWCalendarPath() + "reminders-sent.dat");
    DropGWPool();
    if (gStarted) {
        LogSystem("GroupWare Service stopped");
        LogObjectChange("GroupWare", "stopped", "");
    }
}

}  // namespace corvane

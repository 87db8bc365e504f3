/*
 * Runs the SMTP service's periodic pass and the system monitor inside it. A pass copies its
 * targets under a lock, then takes its steps in a fixed order, and the day test made in the first
 * step decides later whether the daily thread starts. The monitor gathers paragraphs and kinds
 * into one report, and the kinds then select the recipients. The day mark and the monitor's marks
 * sit behind separate mutexes, since passes may overlap. Clock, CPU, disk and memory are read
 * through replaceable probes, so the logic runs unchanged on made-up samples.
 */
#include "smtp/SMTPHousekeeping.h"

#include <cmath>
#include <exception>
#include <utility>

#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/Schedules.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceControl.h"
#include "core/ServiceMonitor.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/delivery/DialupTrigger.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/queue/IncomingProcessing.h"
#include "net/service/ServiceTable.h"
#include "platform/os/OSLayer.h"
#include "platform/os/ProcessInfo.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPDeliveryScheduling.h"
#include "smtp/SMTPNewDay.h"
#include "smtp/SMTPService.h"

namespace corvane {

namespace {

constexpr const char* kParagraphEnd = "\r\n\r\n";

bool MailQueueLogging() {
    return MailServer().C_System_Log_MailQueue != 0;
}

// Runs one named step between its "Begin" and "End" lines.
template <class Step>
void RunStep(const char* name, Step&& step) {
    // Read once, so that a setting changed while the step runs cannot leave a "Begin" without its
    // "End" or the reverse. A step that throws does skip its "End" line, as the exception passes
    // straight through to Housekeeping.
    const bool logging = MailQueueLogging();
    if (logging) LogMailQueue(std::string(name) += " Begin");
    step();
    if (logging) LogMailQueue(std::string(name) += " End");
}

// Whether the connection mode ties delivery to an outgoing connection
// (the mode variable reads 1 or 2).
bool DialupConnectionMode() {
    const TMailServer& s = MailServer();
    return s.Config.C_System_Conn_Type != 0 || s.Config.DialOnDemandRouter != 0;
}

// The report list's key for Kinds ("+disk+memory"): every kind both bare
// and with its '+', as a ';'-list, so items keyed "disk" and "+disk" both
// apply.
std::string ReportKeys(std::string_view kinds) {
    // For "+disk+memory" the leading '+' gives an empty kind, which is skipped; then "disk" and
    // "memory" follow, and the result is "disk;+disk;memory;+memory;".
    std::string keys;
    for (std::size_t start = 0; start < kinds.size();) {
        std::size_t plus = kinds.find('+', start);
        // The last kind has no '+' after it. Taking the end of the text instead puts the next
        // start one past the end and stops the loop, whereas npos + 1 would wrap to 0 and begin
        // again.
        if (plus == std::string_view::npos) plus = kinds.size();
        const std::string_view kind = kinds.substr(start, plus - start);
        if (!kind.empty()) {
            keys += std::string(kind) + ";+";
            keys += kind;
            keys += ';';
        }
        start = plus + 1;
    }
    return keys;
}

}  // namespace

std::string ReportSafeText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the "< 0x20" test.
        // The cast keeps them, so UTF-8 host names and paths come through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        const char put = c < 0x20 || c == 0x7f ? ' ' : ch;
        // Compares with the last character written, not the last one read, so a run of any length
        // shrinks to one: "$$$set" becomes "$set". A mixed pair such as "%$" stays as it is.
        if ((put == '%' || put == '$') && !out.empty() && out.back() == put) continue;
        out += put;
    }
    return out;
}

std::string SystemMonitorHost() {
    std::string host(MailServer().C_Mail_SMTP_General_HostName.view());
    const std::string machine = MachineHostName();
    if (!machine.empty()) host += " [" + machine + "]";
    return ReportSafeText(host);
}

TSMTPHousekeeping::TSMTPHousekeeping(TSMTPHousekeepingProbes probes) : probes_(std::move(probes)) {
    // Each empty probe is filled here once, so the checks can call the probes without testing
    // them; calling an empty std::function would throw.
    if (!probes_.Now) probes_.Now = [] { return Now(); };
    if (!probes_.CPUUsage) probes_.CPUUsage = [] { return GetCPUUsage(0, true); };
    if (!probes_.DiskFree) probes_.DiskFree = &ReadDiskFreeSpace;
    if (!probes_.AvailableMemoryKB) probes_.AvailableMemoryKB = &GetAvailableMemoryKB;
    if (!probes_.StartNewDayThread) probes_.StartNewDayThread = &StartSMTPNewDayThread;
}

void TSMTPHousekeeping::SetTargets(TSMTPHousekeepingTargets targets) {
    std::lock_guard<std::mutex> g(targetsMutex_);
    // Replaces the whole set at once. A pass that has already taken its copy goes on with the old
    // pointers, which are not owned here, so the objects behind them must outlive that pass.
    targets_ = std::move(targets);
}

void TSMTPHousekeeping::Reset() {
    {
        std::lock_guard<std::recursive_mutex> g(monitorMutex_);
        // Zero stands for "no alert yet" and "CPU not high", so the next low disk or memory
        // reading may alert at once, while a busy CPU has to last its full period again.
        lastDiskAlert_ = lastMemoryAlert_ = cpuHighSince_ = 0;
        cpuAlertSent_ = false;
    }
    std::lock_guard<std::mutex> g(dayMutex_);
    lastDay_ = 0;
    // Called for its effect on lastDay_, and the result is dropped: today is stored as already
    // seen, so CheckNewDay stays false until the date changes.
    DayChangedAt(lastDay_, NowValue());
}

TDateTime TSMTPHousekeeping::NowValue() const {
    return probes_.Now();
}

bool TSMTPHousekeeping::CheckNewDay() {
    std::lock_guard<std::mutex> g(dayMutex_);
    return DayChangedAt(lastDay_, NowValue());
}

void TSMTPHousekeeping::Housekeeping(bool initial) {
    TSMTPHousekeepingTargets targets;
    {
        std::lock_guard<std::mutex> g(targetsMutex_);
        // The steps work on this copy with the lock released, so a slow queue pass does not hold
        // up SetTargets.
        targets = targets_;
    }
    const TMailServer& s = MailServer();
    try {
        bool newDay = false;
        RunStep("Checking new day", [&] { newDay = CheckNewDay(); });
        RunStep("Checking Config", [&] {
            if (s.C_System_Storage_LB_AutoCheckConfig && SettingsFileChanged())
                PostServiceMessage(stSMTP, kSMTPConfigMessage, 0, 0);
        });
        RunStep("Checking System Monitor", [&] {
            if (s.Config.C_System_Tools_Monitor_Enable) CheckSystemMonitor();
        });
        RunStep("QueueProc", [&] {
            // The tests run from left to right: QueuesReady is called only when it is set, and an
            // unset one counts as ready.
            if (!initial && targets.Scheduler != nullptr &&
                (!targets.QueuesReady || targets.QueuesReady()))
                targets.Scheduler->ProcessQueues();
        });
        RunStep("CheckOlderDelivery", [&] {
            if (DialupConnectionMode() && s.Config.C_System_Conn_UpOlderthan != 0)
                CheckDialupOnAge();
        });
        RunStep("CheckEtrn", [&] {
            if (s.Config.C_Mail_ETRN_Active && targets.Scheduler != nullptr)
                targets.Scheduler->CheckETRN();
        });
        RunStep("ProceedNewDay", [&] {
            // This leaves only the lambda, so RunStep still writes the "End" line and the pass
            // goes on.
            if (!newDay) return;
            RefreshHostName();
            probes_.StartNewDayThread();
        });
        RunStep("UpdateTraffic", [&] {
            if (targets.Monitor != nullptr) UpdateServiceMonitor(*targets.Monitor, false);
        });
        RunStep("Service Watchdog", [] { RunWatchdog(); });
        RunStep("Check Storage", [&] {
            const std::vector<TServerWinSocket*> listeners =
                targets.Listeners ? targets.Listeners() : std::vector<TServerWinSocket*>{};
            // Called even with an empty list, so storage is still checked when no listener source
            // is set.
            CheckStorageAvailability(listeners);
        });
    } catch (const std::exception& e) {
        WriteLog(0, ltError, "SYSTEM", std::string("SMTP Housekeeping ") += e.what(), 1);
    } catch (...) {
        WriteLog(0, ltError, "SYSTEM", "SMTP Housekeeping: unknown exception", 1);
    }
}

bool TSMTPHousekeeping::CheckSystemMonitor() {
    // Tested before any check runs. Without a recipient the checks would use up the day's disk and
    // memory alerts for a report that nobody gets.
    if (MailServer().Config.C_System_Tools_Monitor_ReportAddress.view().empty()) return false;
    // Held until the report is handed on, so two passes cannot mix their checks. The mutex is
    // recursive because each check locks it again, which also lets the checks be called on their
    // own.
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    TSystemMonitorReport report;
    report.Host = SystemMonitorHost();
    try {
        CheckCPU(report);
        CheckDiskSpace(report);
        CheckMemory(report);
    } catch (const std::exception& e) {
        // The remaining checks wait for the next pass; what was found goes
        // out.
        WriteLog(0, ltError, "SYSTEM", std::string("SMTP System Monitor ") += e.what(), 1);
    }
    if (report.Body.empty()) return false;
    return SendSystemMonitorReport(report);
}

void TSMTPHousekeeping::CheckCPU(TSystemMonitorReport& report) {
    const TMailServer& s = MailServer();
    const std::int32_t threshold = s.C_System_Tools_Monitor_CPUUsagePerc;
    const std::int32_t period = s.C_System_Tools_Monitor_CPUUsagePeriod;
    if (threshold <= 0 || period <= 0) return;
    const double usage = probes_.CPUUsage();
    const TDateTime now = NowValue();
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    // The setting is a percentage and the reader a share of 1: the use
    // counts as high at or above the configured percentage.
    if (usage * 100.0 < static_cast<double>(threshold)) {
        // One sample below the threshold ends the busy period and allows a new alert. With a
        // threshold of 80, a share of 0.7999 gives 79.99 and resets, while 0.80 goes on counting
        // as high.
        cpuHighSince_ = 0;
        cpuAlertSent_ = false;
        return;
    }
    if (cpuHighSince_ == 0) {
        cpuHighSince_ = now;
        return;
    }
    // TDateTime counts days, so minutes are divided by 1440. With a period of 5 and a first high
    // sample at 10:00, the alert is due from 10:06 on; cpuAlertSent_ then keeps later samples
    // quiet until a low one clears it.
    if (now >= cpuHighSince_ + static_cast<double>(period + 1) / 1440.0 && !cpuAlertSent_) {
        cpuAlertSent_ = true;
        report.Body += FormatServerText(stCPUUsage.Get(), {FormatFloatDecimals(2, usage * 100.0),
                                                           report.Host, std::to_string(period)});
        report.Body += kParagraphEnd;
        report.Kinds += "+cpu";
    }
}

bool TSMTPHousekeeping::FreeMB(std::string_view path, std::int64_t& mb) const {
    std::int64_t bytes = 0;
    mb = 0;
    if (!probes_.DiskFree(path, bytes)) return false;
    // The division drops the fraction: 100.9 MB free counts as 100 and so meets a limit of 100,
    // and less than one megabyte counts as 0. As mb is also 0 after a failed read, callers must
    // look at the result first.
    mb = bytes / 1048576;
    return true;
}

void TSMTPHousekeeping::CheckDiskSpace(TSystemMonitorReport& report) {
    const std::int32_t limit = MailServer().Config.C_System_Tools_Monitor_DiskSize;
    if (limit <= 0) return;
    std::string path;
    std::int64_t free = 0;
    // A path that cannot be examined is not low; a full one (0 MB) is.
    bool low = FreeMB(path, free) && free <= limit;
    if (!low) {
        // Read again on each check that gets this far, so an edited list applies from the next
        // pass. The search stops at the first low path, and one report therefore names one path at
        // most.
        for (const std::string& line : ReadConfigLines(ConfigFolder() + "diskspace.dat")) {
            std::string key, value;
            if (!SplitConfigLine(line, key, value)) continue;
            const std::int32_t lineLimit = StrToNum(value);
            if (lineLimit <= 0) continue;
            if (FreeMB(key, free) && free <= lineLimit) {
                path = key;
                low = true;
                break;
            }
        }
    }
    if (!low) return;
    const TDateTime now = NowValue();
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    // Asked only once a low path is known, because the call also stores the day; asking earlier
    // would let a healthy pass use up the day's alert. All paths share this one mark.
    if (!DayChangedAt(lastDiskAlert_, now)) return;
    report.Body += "System Monitor has detected low free disk space on " + report.Host + ' ' +
                   ReportSafeText(path) + ' ' + std::to_string(free) + " MB" + kParagraphEnd;
    report.Kinds += "+disk";
}

void TSMTPHousekeeping::CheckMemory(TSystemMonitorReport& report) {
    const auto limit = static_cast<std::uint32_t>(MailServer().C_System_Tools_Monitor_FreeMem);
    if (MailServer().C_System_Tools_Monitor_FreeMem <= 0) return;
    const std::uint32_t available = probes_.AvailableMemoryKB();
    // A reading equal to the limit is not low here, unlike disk space: with a limit of 50000 kB,
    // 49999 alerts and 50000 does not. Zero means the amount is unknown, so it is not taken for a
    // shortage.
    if (available == 0 || available >= limit) return;
    const TDateTime now = NowValue();
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    if (!DayChangedAt(lastMemoryAlert_, now)) return;
    report.Body += "System Monitor has detected low physical available memory on " + report.Host +
                   ' ' + std::to_string(available) + " kB" + kParagraphEnd;
    report.Kinds += "+memory";
}

bool TSMTPHousekeeping::SendSystemMonitorReport(const TSystemMonitorReport& report) {
    const std::string subject = stSystemWarning.Get();
    // Trim removes the paragraph end that follows the last alert; those between alerts stay.
    const std::string body = subject + kParagraphEnd + Trim(report.Body);
    const std::string to = SelectListItemsForKey(
        MailServer().Config.C_System_Tools_Monitor_ReportAddress.view(), ReportKeys(report.Kinds));
    // Empty when no item applies, for example when the list holds only "cpu=" items and the report
    // holds only "+disk".
    if (to.empty()) return false;
    return SendGeneratedMessage(nullptr, GetSystemSender(""), to, subject, body, false, 0, true);
}

TDateTime TSMTPHousekeeping::LastDay() const {
    std::lock_guard<std::mutex> g(dayMutex_);
    return lastDay_;
}
// Waits while a monitor pass runs, since CheckSystemMonitor keeps this mutex through its checks
// and the sending of the mail. LastDay uses the other mutex and is not held up by that.
TDateTime TSMTPHousekeeping::LastDiskAlert() const {
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    return lastDiskAlert_;
}
TDateTime TSMTPHousekeeping::LastMemoryAlert() const {
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    return lastMemoryAlert_;
}
TDateTime TSMTPHousekeeping::CPUHighSince() const {
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    return cpuHighSince_;
}
bool TSMTPHousekeeping::CPUAlertSent() const {
    std::lock_guard<std::recursive_mutex> g(monitorMutex_);
    return cpuAlertSent_;
}

}  // namespace corvane

// The SMTP service's periodic work: the housekeeping pass that the
// service's 60-second timer runs (and the construction once, and the
// connection-state message 1285 whenever the outgoing connection changes
// state), and the system monitor that mails "Warning: system report" when
// the CPU stays busy, a disk runs low or memory runs short.
//
// One pass runs ten steps in this order; with C_System_Log_MailQueue on
// each writes "<name> Begin" before it and "<name> End" after it to the
// mail-queue log:
//
//   Checking new day         the day change (once per calendar day)
//   Checking Config          settings.cfg changed: message 1280 to itself
//   Checking System Monitor  CPU, disk space and memory (below)
//   QueueProc                the outgoing and retry queues (not Initial)
//   CheckOlderDelivery       dial-up for mail waiting too long
//   CheckEtrn                the ETRN entries
//   ProceedNewDay            host name, then the daily maintenance thread
//   UpdateTraffic            the traffic monitor
//   Service Watchdog         restarts a dead neighbour process
//   Check Storage            pauses the listeners while storage is gone
//
// A 1285 message may run a pass while the timer's pass runs: the day test
// and its update are one step under a lock, so only one of two passes
// that meet after midnight starts the day's work, and the monitor's state
// is changed by one pass at a time.
//
// The system monitor: the CPU alert comes once per uninterrupted period of
// use at or above C_System_Tools_Monitor_CPUUsagePerc percent that lasted
// C_System_Tools_Monitor_CPUUsagePeriod + 1 minutes; the disk and memory
// alerts at most once per calendar day each. A full disk (0 MB free)
// alerts; a path whose free space cannot be read never does.
// diskspace.dat (configuration folder) names further paths, one
// "path=limit in MB" a line (comments allowed); a line without a positive
// limit is skipped. The report goes to the items of
// C_System_Tools_Monitor_ReportAddress that apply to the kinds found: a
// plain item always, an item "kind=address" (kind cpu, disk or memory,
// also written "+disk") only for a report holding that kind.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

class TSMTPDeliveryScheduler;
class TServerWinSocket;
struct TTrafficStruct;

// The clock and the readers of the pass; each one left empty uses the
// system's own (Now, GetCPUUsage over all CPUs with a fresh sample,
// ReadDiskFreeSpace, GetAvailableMemoryKB, StartSMTPNewDayThread).
struct TSMTPHousekeepingProbes {
    std::function<TDateTime()> Now;
    // The share of all CPUs in use, 1.0 = fully busy.
    std::function<double()> CPUUsage;
    // False when the free space of Path cannot be read.
    std::function<bool(std::string_view path, std::int64_t& freeBytes)> DiskFree;
    // Available memory in kB; 0 when unknown.
    std::function<std::uint32_t()> AvailableMemoryKB;
    // Starts the day's maintenance thread; false when it did not start.
    std::function<bool()> StartNewDayThread;
};

// What a pass works on; every member may be left empty (that step then
// does nothing, or pauses no listener).
struct TSMTPHousekeepingTargets {
    TSMTPDeliveryScheduler* Scheduler = nullptr;
    TTrafficStruct* Monitor = nullptr;
    // The listener templates to pause while storage is unreachable.
    std::function<std::vector<TServerWinSocket*>()> Listeners;
    // Whether queue passes may run (the start-up repair has finished);
    // empty means always.
    std::function<bool()> QueuesReady;
};

// The paragraphs and kinds that one monitor pass collected.
struct TSystemMonitorReport {
    std::string Body;   // paragraphs, each ended by two CR LF
    std::string Kinds;  // "+cpu", "+disk", "+memory" in the order found
    std::string Host;   // the host text of the alerts
};

// The alert's host text: C_Mail_SMTP_General_HostName, then " [machine
// name]" when the machine's host name is known; made safe for the report.
std::string SystemMonitorHost();

// Text safe to insert into a generated report: control characters (CR
// and LF among them) become blanks and no doubled "%" or "$" remains, so
// a value can add neither a line nor a placeholder or directive.
std::string ReportSafeText(std::string_view value);

// The housekeeping and system-monitor state of one SMTP service. All
// routines may be called from several threads at once.
class TSMTPHousekeeping {
  public:
    explicit TSMTPHousekeeping(TSMTPHousekeepingProbes probes = {});

    void SetTargets(TSMTPHousekeepingTargets targets);

    // Clears the monitor's memory and sets the last day to today (the
    // service's construction).
    void Reset();

    // One pass (see above). Initial is the construction's pass: it records
    // the day only and runs no queue pass. An exception of a step ends the
    // pass and is logged; none leaves it.
    void Housekeeping(bool initial);

    // Step 1 alone: true once per calendar day (the last day is then
    // today). The test and the update are one step.
    bool CheckNewDay();

    // Step 3: the three checks in order into one report, mailed when any
    // alert was found (an exception ends the checks; what was found is
    // still sent). Nothing when C_System_Tools_Monitor_ReportAddress is
    // empty. True when a report was handed on.
    bool CheckSystemMonitor();

    // The checks; each appends its paragraph and kind to Report when it
    // alerts.
    void CheckCPU(TSystemMonitorReport& report);
    void CheckDiskSpace(TSystemMonitorReport& report);
    void CheckMemory(TSystemMonitorReport& report);
    // Mails the report to the addresses that its kinds select (see above),
    // from the system sender. True when it was handed on.
    bool SendSystemMonitorReport(const TSystemMonitorReport& report);

    // The monitor's memory.
    TDateTime LastDay() const;
    TDateTime LastDiskAlert() const;
    TDateTime LastMemoryAlert() const;
    TDateTime CPUHighSince() const;
    bool CPUAlertSent() const;

  private:
    TDateTime NowValue() const;
    bool FreeMB(std::string_view path, std::int64_t& mb) const;

    TSMTPHousekeepingProbes probes_;
    mutable std::mutex targetsMutex_;
    TSMTPHousekeepingTargets targets_;
    mutable std::mutex dayMutex_;
    TDateTime lastDay_ = 0;
    // Guards the monitor's memory; one monitor pass at a time.
    mutable std::recursive_mutex monitorMutex_;
    TDateTime lastDiskAlert_ = 0;
    TDateTime lastMemoryAlert_ = 0;
    TDateTime cpuHighSince_ = 0;
    bool cpuAlertSent_ = false;
};

}  // namespace corvane

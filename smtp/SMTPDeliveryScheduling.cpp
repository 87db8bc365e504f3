#include "smtp/SMTPDeliveryScheduling.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/Schedules.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/DialupTrigger.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RetrySchedule.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/client/IdleRelayConnections.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

std::atomic<bool> gConnectionOnline{false};

// The most delivery threads of one queue folder while everything goes to
// the relay: one host, so more connections only contend (a common MTA's
// concurrency for one destination too).
constexpr std::int32_t kRelayConnections = 20;

std::string ETRNFileName() {
    return ConfigFolder() + "etrn.dat";
}

// Starts one delivery thread under tlStandard; a thread that fails to
// start (or raises) is logged and reported as false.
bool StartThreadLocked(const TSMTPClientStart& start) {
    try {
        TGlobalLockGuard standardLock(tlStandard);
        return StartSMTPClientThread(start);
    } catch (const std::exception& e) {
        WriteLog(0, ltError, "SYSTEM", std::string("SMTP Global ") + e.what(), 1);
    } catch (...) {
        WriteLog(0, ltError, "SYSTEM", "SMTP Global unknown exception", 1);
    }
    return false;
}

}  // namespace

std::vector<TETRNObject> ParseETRNData(std::string_view text) {
    std::vector<TETRNObject> entries;
    TStringArray lines;
    SplitToArray(text, '\n', lines, true);
    for (const std::string& line : lines) {
        TETRNObject entry;
        entry.Host = URLDecode(GetField(line, 0, ';'), true);
        entry.Domains = URLDecode(GetField(line, 2, ';'), true);
        entry.UseATRN = StrToNum(GetField(line, 3, ';')) != 0;
        if (!entry.Host.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::string FormatOldETRNTable(std::int32_t count) {
    const TMailServer& s = MailServer();
    std::string text;
    const std::int32_t n = std::min<std::int32_t>(std::max<std::int32_t>(count, 0), 16);
    for (std::int32_t i = 0; i < n; ++i) {
        const TETRNItem& item = s.Config.OldETRN[i];
        const std::string host = item.Host.str();
        text += URLEncode(GetField(host, 0, ',')) + ';' + GetField(host, 1, ',') + ';' +
                URLEncode(item.Domains.str()) + ';' + std::to_string(int(item.Flag)) + '\n';
    }
    return text;
}

bool IsConnectionOnline() {
    return MailServer().Config.C_System_Conn_Type == 0 || gConnectionOnline.load();
}
void SetConnectionOnline(bool online) {
    gConnectionOnline = online;
}
bool ConnectionOnline() {
    return gConnectionOnline.load();
}

void TSMTPDeliveryScheduler::LoadETRNData() {
    etrnRequested_ = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        etrnLastRun_ = 0;
    }
    TMailServer& s = MailServer();
    const std::string oldSchedule = ConfigFolder() + "etrnsch.cfg";
    if (FileExists(oldSchedule)) {
        const std::string bytes = LoadFileToString(oldSchedule);
        if (bytes.size() >= sizeof(TSchedule)) {
            std::memcpy(&s.C_Mail_ETRN_Schedule, bytes.data(), sizeof(TSchedule));
            std::error_code ec;
            std::filesystem::remove(oldSchedule, ec);
        } else {
            WriteLog(0, ltError, "SYSTEM", "ETRN schedule file too short: " + oldSchedule, 1);
        }
    }
    if (!FileExists(ETRNFileName()) && s.Config.OldETRNCount > 0) {
        if (ReplaceFileAtomic(ETRNFileName(), FormatOldETRNTable(s.Config.OldETRNCount), true)) {
            s.Config.OldETRNCount = 0;
            SaveSettings(false, false, "SMTP");
        }
    }
    std::vector<TETRNObject> entries = ParseETRNData(LoadFileToString(ETRNFileName()));
    TGlobalLockGuard standardLock(tlStandard);
    std::lock_guard<std::mutex> g(mutex_);
    etrnList_ = std::move(entries);
}

std::vector<TETRNObject> TSMTPDeliveryScheduler::ETRNList() const {
    std::lock_guard<std::mutex> g(mutex_);
    return etrnList_;
}

bool TSMTPDeliveryScheduler::DeliveryConfiguredBySettings() {
    const TMailServer& s = MailServer();
    const bool dnsMode = s.Config.C_Mail_SMTP_General_DeliveryMode != 0;
    return dnsMode ? !s.Config.C_Mail_SMTP_General_DNSServer.str().empty()
                   : !s.Config.C_Mail_SMTP_General_RelayMailServer.str().empty();
}

void TSMTPDeliveryScheduler::ProcessQueues() {
    LogMailQueue("Checking mails in outgoing queue Begin");
    ScanQueueFolder(OutgoingQueuePath(), false);
    LogMailQueue("Checking mails in outgoing queue End");
    LogMailQueue("Checking mails in retry queue Begin");
    ScanQueueFolder(RetryQueuePath(), true);
    LogMailQueue("Checking mails in retry queue End");
}

void TSMTPDeliveryScheduler::ScanQueueFolder(std::string_view folder, bool retry) {
    if (IsConnectionOnline()) {
        StartQueueDelivery(folder, retry);
        queueScanRan_ = true;
    } else {
        queueScanRan_ = false;
    }
}

std::int32_t TSMTPDeliveryScheduler::StartQueueDelivery(std::string_view folder, bool retry) {
    if (!deliveryConfigured_) {
        WriteLog(0, ltSMTP, "SYSTEM", "Relay/DNS Lookup incorrectly configured", 2);
        return 0;
    }
    const std::int32_t maximum = MailServer().Config.C_System_Services_SMTP_MaxOutConn;
    const std::int32_t free = maximum - DeliveryThreadCount();
    LogMailQueue("There are " + std::to_string(free) + " of " + std::to_string(maximum) +
                 " connections free");
    // Threads that hold an idle connection to the relay for this folder
    // take files before new threads (and connections) are started; they
    // are counted among the running threads already.
    const std::int32_t idle = IdleRelayConnectionCount(folder);
    // When everything goes to the relay, the threads busy with a message of
    // this folder take its next files over their connections: new threads
    // are started only for the files beyond those.
    // A folder has at most kRelayConnections threads (and connections) to
    // the relay: more only contend for the same host.
    std::int32_t wanted = std::max(free, 0);
    if (!MailServer().Config.C_Mail_SMTP_General_DeliveryMode) {
        const std::int32_t threads = QueueFolderThreadCount(folder);
        const std::int32_t busy = std::max(threads - idle, 0);
        wanted = std::min(wanted, std::max(kRelayConnections - threads, 0));
        // The folder is read for that only while a thread could start.
        if (busy > 0 && wanted > 0)
            wanted = std::max(CountQueueFilesUpTo(folder, idle + busy + wanted) - idle - busy, 0);
    }
    if (wanted < 1 && idle < 1) return 0;
    std::vector<std::string> files;
    ListDueQueueFiles(folder, files, wanted + idle);
    if (files.empty()) {
        LogMailQueue("nothing need to be sent now");
        return 0;
    }
    LogMailQueue(std::to_string(files.size()) + " will be sent now");
    std::int32_t started = 0;
    std::int32_t newThreads = 0;
    for (std::string& file : files) {
        if (OfferToIdleRelayConnection(folder, file)) {
            LogMailQueue("Handing file " + file + " to an open connection");
            ++started;
            continue;
        }
        if (newThreads >= wanted) {
            // The idle connection counted on went away meanwhile and no
            // thread slot is free: the file waits for the next pass.
            RenameQueueFileToTmp(file);
            continue;
        }
        ++newThreads;
        LogMailQueue("Creating Thread for sending file " + file);
        TSMTPClientStart start;
        start.QueueItem = file;
        start.Kind = TETRNType::etNone;
        start.Tag = retry ? 1 : 0;
        if (StartThreadLocked(start)) {
            ++started;
        } else {
            // No thread owns the claim: give the file back at once rather
            // than leave it claimed until the next start of the service.
            RenameQueueFileToTmp(file);
        }
    }
    return started;
}

bool TSMTPDeliveryScheduler::CheckETRN() {
    const bool online = IsConnectionOnline();
    const TSchedule& schedule = MailServer().C_Mail_ETRN_Schedule;
    bool run = !queueScanRan_ && schedule.Count == 0 && online;
    if (!run) {
        bool due = false;
        if (schedule.Count > 0) {
            std::lock_guard<std::mutex> g(mutex_);
            due = IsInSchedule(etrnLastRun_, schedule);
        }
        if (due || etrnRequested_) {
            if (online)
                run = true;
            else if (schedule.ForceDial || etrnRequested_)
                CheckDialupTrigger("", true);
        }
    }
    if (!run) return false;
    etrnRequested_ = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        etrnLastRun_ = 0;
    }
    StartETRNDelivery();
    return true;
}

std::int32_t TSMTPDeliveryScheduler::StartETRNDelivery() {
    std::int32_t started = 0;
    for (const TETRNObject& entry : ETRNList()) {
        TSMTPClientStart start;
        start.Host = entry.Host.substr(0, 255);
        start.QueueItem = entry.Domains;
        start.Kind = TETRNType::etClient;
        if (entry.UseATRN) {
            start.Handoff = -1;
            if (start.Host.find(':') == std::string::npos)
                start.Host += ':' + std::to_string(kODMRPort);
        }
        if (StartThreadLocked(start)) ++started;
    }
    return started;
}

bool TSMTPDeliveryScheduler::StartETRNQueueForDomain(std::string_view domain,
                                                     std::string_view clientHost) {
    TDomainConfig config{};
    if (!LoadDomainConfig(domain, config) || config.D_Type != dtETRNQue) return false;
    TSMTPClientStart start;
    const std::string receiver = config.D_DomainValue.str();
    if (!receiver.empty())
        start.Host = receiver;
    else
        start.Address = std::string(clientHost);
    start.QueueItem = std::string(domain);
    start.Kind = TETRNType::etServer;
    return StartThreadLocked(start);
}

}  // namespace corvane

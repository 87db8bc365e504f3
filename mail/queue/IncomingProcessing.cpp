#include "mail/queue/IncomingProcessing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/AccessGate.h"
#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/ResultStatistics.h"
#include "mail/queue/RetrySchedule.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Thread.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLocalErrorReply =
    "451 4.3.5 Requested action aborted: local error processing";

bool MailQueueLogOn() {
    return MailServer().C_System_Log_MailQueue != 0;
}

// "[%s]" of the mail-queue log lines: Err as even-length hexadecimal.
std::string ErrTag(const TProcessMessage& result) {
    return '[' + IntToHexEven(static_cast<std::int32_t>(result.Err)) + ']';
}

void Log(std::string_view text) {
    if (MailQueueLogOn()) LogMailQueue(text);
}

std::string NamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The size check of one party: the global maximum when Global, the
// account's limit when an account is given (see the header of the stages).
bool SizePasses(const TSMTPConnection& conn, bool global, const TUserSetting* account,
                std::string_view address) {
    const TMailServer& s = MailServer();
    bool pass = true;
    if (global)
        pass = !(s.Config.C_Mail_SMTP_Delivery_LimitMsgSize &&
                 s.Config.C_Mail_SMTP_Delivery_MaxMsgSize != 0 &&
                 static_cast<std::uint32_t>(std::max(conn.MessageSize, 0)) >
                     s.Config.C_Mail_SMTP_Delivery_MaxMsgSize);
    if (account && account->Kind == aaUser &&
        (account->Variant.User.MaxMessageSize > 0 ||
         s.Config.C_Accounts_Global_Domains_UseUserLimits)) {
        const auto size = static_cast<std::uint32_t>(std::max(conn.MessageSize, 0));
        if (!s.C_Accounts_Global_Domains_OverrideGlobal) {
            if (!CheckMessageSizeLimit(*account, size, address, nullptr, false)) pass = false;
        } else if (!CheckMessageSizeLimit(*account, size, address, nullptr, true)) {
            pass = CheckMessageSizeLimit(*account, size, address, nullptr, false);
        }
    }
    return pass;
}

void CountMessageIn(TStatistics& stats) {
    AddMessageInStatistic(stats);
}

}  // namespace

void LogMailQueue(std::string_view text) {
    WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM", text, 1);
}

std::string RejectReplyText(TDeliveryErr err, std::string_view customReply, bool useReply,
                            std::string_view virusName) {
    switch (err) {
        case deTooData:
            return "554 5.3.4 Message size exceeds fixed maximum message size";
        case deContentFilter:
            if (useReply && !customReply.empty()) return std::string(customReply);
            return Trim("554 5.7.1 Message cannot be accepted, content filter rejection " +
                        std::string(customReply));
        case deVirus:
            return Trim("554 5.7.1 Message cannot be accepted, virus found " +
                        (virusName.empty() ? std::string() : "'" + std::string(virusName) + "'"));
        case deStaticFilter:
        case deBWFilter:
            if (customReply.empty()) return "554 5.7.1 Message cannot be accepted, rules rejection";
            return Trim("554 5.7.1 Message cannot be accepted, rules rejection " +
                        std::string(customReply));
        case deSpam:
            return "554 5.7.1 Message cannot be accepted, spam rejection";
        default:
            return std::string(kLocalErrorReply);
    }
}

bool ProcessIncomingMessage(TSMTPConnection& conn, TProcessMessage& result, bool fromQueue,
                            bool bounceOnReject, bool resetConn) {
    TMailServer& s = MailServer();
    const std::string clientIP = GetConnectionRemoteIP(conn);
    Log("Message " + conn.MessageID.str() + " " + clientIP + " " + NamePart(conn.FileName.str()));
    WriteLog(GetThreadNumber(), ltSMTP, clientIP, "Start of mail processing", 1);
    result.Reply = "";

    TFilterResult verdict = fltNone;
    std::string customReply;
    bool useReply = false;

    // The refusal: reply, bounce, file, reset.
    auto refuse = [&] {
        Log("Failure " + ErrTag(result));
        conn.State = TSMTPState::stNone;
        result.Reply = RejectReplyText(result.Err, customReply, useReply, conn.VirusName.str());
        if (fromQueue || bounceOnReject) BounceMessageHook().CallOr(false, conn, result);
        RemoveFile(conn.FileName.str());
        if (resetConn) ResetSMTPConnection(conn, false);
        Log("Done");
        return false;
    };
    if (result.Err != deNone) return refuse();

    // Fresh verdicts.
    SetMessageIsSpam(conn, false);
    SetMessageTrash(conn, false);
    SetMessageWhitelisted(conn, false);
    SetMessageAction(conn, sacNone);
    SetMessageReason(conn, 0);
    SetMessageBypass(conn, 0);
    SetAllMatchingRule(conn, "");

    // Size limits: the sender, then each local recipient.
    bool sizeOk = SizePasses(conn, true, conn.SenderIsLocal ? &conn.SenderAccount : nullptr,
                             conn.SenderAccountAddress.str());
    if (sizeOk && s.C_Mail_SMTP_Other_IncomingMessageLimits) {
        for (std::int32_t i = 0; i < conn.RecipientCount && sizeOk; ++i) {
            const std::string address = ExtractAddress(GetRecipientAt(conn.Recipients, i), true);
            TUserSetting account;
            if (FindAccount(address, account)) sizeOk = SizePasses(conn, false, &account, address);
        }
    }
    if (!sizeOk) {
        verdict = fltReject;
        result.Err = deTooData;
    }
    Log("Size filters end " + ErrTag(result));

    // Hand-off to the queue: nothing else runs now.
    if (s.C_Mail_SMTP_Delivery_UseIncomingQueue && !fromQueue) {
        Log("MDA");
        if (verdict != fltNone) return refuse();
        conn.State = TSMTPState::stDataDone;
        if (!EnqueueIncomingMessage(conn, resetConn, true)) {
            result.Err = deError;
            return refuse();
        }
        Log("Done");
        return true;
    }

    // A scan that could not be done keeps the message back, as a local
    // error does: a queue item stays for a retry, a session gets a 4xx.
    bool scanFailed = false;
    auto antiVirus = [&] {
        if (verdict != fltNone || !s.Config.C_AV_General_IntegratedAV) return;
        Log("Antivirus begin");
        if (PassesListFileHook().CallOr(true, conn, ConfigFolder() + "virusbypass.dat",
                                        std::string_view())) {
            std::string scanText;
            if (ScanMessageForVirusesHook().CallOr(false, conn, scanText)) {
                conn.ResultFlags |= rfVirus;
                if (s.C_AV_Action_Mode == vtDelete) {
                    MarkMessageDeleted(conn, srAntiVirus, 0);
                    verdict = fltDelete;
                } else {
                    MarkMessageRejected(conn, srAntiVirus, 0);
                    result.Err = deVirus;
                    verdict = fltReject;
                }
            } else if (conn.AVStatus & avsScanFailed) {
                scanFailed = true;
                result.Err = deError;
            }
        }
        Log("Antivirus end " + ErrTag(result));
    };
    auto deferAfterFailedScan = [&] {
        if (fromQueue && FileExists(conn.FileName.str())) {
            result.Reply = kLocalErrorReply;
            Log("Deferred " + ErrTag(result));
            Log("Done");
            return false;
        }
        return refuse();
    };

    if (!s.C_AV_Misc_ApplyAsLast) antiVirus();
    if (scanFailed) return deferAfterFailedScan();

    std::shared_ptr<TContentFilterRecord> scanRecord;
    if (verdict == fltNone && s.C_AS_General_Enable) {
        Log("Antispam begin");
        scanRecord = RunSpamChecksHook().CallOr(std::shared_ptr<TContentFilterRecord>(), conn);
        Log("Antispam end");
    }

    if (verdict == fltNone && StaticFiltersLoadedHook().CallOr(false) &&
        PassesListFileHook().CallOr(true, conn, ConfigFolder() + "staticbypass.dat",
                                    std::string_view())) {
        Log("Static filters begin");
        const std::int32_t answer = RunStaticFiltersHook().CallOr(0, conn, customReply);
        bool refused = false;
        if (answer < 0 || answer > 4) {
            refused = true;
            MarkMessageRejected(conn, srStaticFilter, 0);
        } else if (answer == 1) {
            refused = true;
        } else if (answer == 2) {
            verdict = fltDelete;
            MarkMessageDeleted(conn, srStaticFilter, 0);
        } else if (answer == 3) {
            MarkMessageSpam(conn, srStaticFilter, 0);
        }
        if (refused) {
            result.Err = deStaticFilter;
            customReply =
                ExpandMessageVariablesHook().CallOr(customReply, conn, customReply, true, false);
            useReply = true;
            verdict = fltReject;
            conn.ResultFlags |= rfStaticFilter;
        }
        Log("Static filters end " + ErrTag(result));
    }

    if (verdict == fltNone && s.Config.C_Mail_Filter_Content_Enable &&
        PassesListFileHook().CallOr(true, conn, ConfigFolder() + "cfbypass.dat",
                                    std::string_view())) {
        Log("Content filters begin");
        const TFilterResult r = ApplyContentFiltersHook().CallOr(fltNone, conn, customReply,
                                                                 useReply, scanRecord.get());
        if (!customReply.empty())
            customReply =
                ExpandMessageVariablesHook().CallOr(customReply, conn, customReply, true, false);
        if (r == fltReject) result.Err = deContentFilter;
        if (r == fltDelete || r == fltReject) {
            conn.ResultFlags |= rfContentFilter;
            verdict = r;
        }
        Log("Content filters end " + ErrTag(result));
    }
    scanRecord.reset();

    if (verdict == fltNone) {
        Log("Rules begin");
        customReply.clear();
        const std::uint8_t r = ApplyMessageRulesHook().CallOr(std::uint8_t{0}, conn, customReply);
        if (!customReply.empty())
            customReply =
                ExpandMessageVariablesHook().CallOr(customReply, conn, customReply, true, false);
        if (r == 2) result.Err = deBWFilter;
        if (r == 1 || r == 2) {
            conn.ResultFlags |= rfRules;
            verdict = r == 1 ? fltDelete : fltReject;
        }
        Log("Rules end " + ErrTag(result));
    }
    if (s.C_AV_Misc_ApplyAsLast) antiVirus();
    if (scanFailed) return deferAfterFailedScan();

    const std::shared_ptr<const TSpamSettings> spam = SpamSettings();
    // Quarantine: a recipient that cannot be quarantined goes back.
    if (verdict == fltNone) {
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
            if (GetRecipientAction(conn, i) != sacQuarantine) continue;
            if (!IsRecipientQASupported(conn, i)) {
                ResetRecipientAction(conn, i, srBypass, srBlacklist);
                continue;
            }
            std::string challenge;
            GetRecipientChallengeAddress(conn, i, challenge);
            if (challenge.empty() || !s.C_AS_General_Enable || !spam->SpamChallenge)
                ResetRecipientAction(conn, i, srBypass, srSender);
        }
    }

    if (verdict == fltNone && s.C_AS_General_Enable) {
        Log("Antispam finalization begin");
        if (spam->SpamChallenge) {
            Log("Quarantine Processing begin");
            ProcessQuarantineHook().CallIfSet(conn);
            Log("Quarantine Processing End");
        }
        const std::int32_t threshold = s.C_Mail_Security_Tarpit_SpamScore;
        if (IsMessageSpam(conn) && s.C_Mail_Security_Tarpit_Spam && threshold > 0 &&
            std::max(conn.SpamScore, 0) >= threshold && TarpitAppliesHook().CallOr(false, conn))
            TarpitAddressHook().CallOr(false, clientIP, 'S', 0);
        Log("Antispam finalization end");
    }

    // Spam for recipients elsewhere.
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        if (GetRecipientAction(conn, i) != sacSpam) continue;
        if (!IsRecipientLocal(conn, i)) {
            if (spam->OutgoingRules == osrIgnore)
                SetRecipientAction(conn, i, sacNone);
            else if (spam->OutgoingRules == osrReject)
                MarkRecipientRejected(conn, i, 0, 0);
        } else if (!IsRecipientASSupported(conn, i)) {
            MarkRecipientClean(conn, i, srBypass, srRules, false);
        }
    }

    if (verdict == fltNone && IsMessageTrash(conn)) verdict = fltDelete;
    if (verdict != fltNone) {
        if (!spam->SpamRefusePath.empty())
            SendMessageCopiesHook().CallIfSet(conn, conn.FileName.str(), spam->SpamRefusePath,
                                              atPOP3, false);
        if (verdict != fltReject && GetMessageAction(conn) == sacReject) {
            result.Err = deSpam;
            verdict = fltReject;
        }
    }

    // Statistics bits.
    if (verdict != fltReject) {
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
            switch (GetRecipientAction(conn, i)) {
                case sacDelete:
                    conn.ResultFlags |= rfSpamRefused;
                    break;
                case sacSpam:
                    conn.ResultFlags |= rfSpam;
                    break;
                case sacQuarantine:
                    conn.ResultFlags |= rfSpamQuarantine;
                    break;
                case sacReject:
                    SetRecipientAction(conn, i, sacDelete);
                    conn.ResultFlags |= rfSpamRefused;
                    break;
                default:
                    break;
            }
        }
    } else {
        conn.ResultFlags |= rfSpamRefused;
    }

    LogSpamResultHook().CallIfSet(conn, customReply);

    const TLoggingType level = s.Config.C_System_Log_Services_SMTP;
    if (level == ltDebug || level == ltDebugSummary || level == ltExtended) {
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
            const std::uint16_t action = GetRecipientAction(conn, i);
            if (action != sacDelete && action != sacReject) continue;
            const std::string reasons = FormatReasonTextHook().CallOr(
                std::string(), GetRecipientReason(conn, i), conn, GetRecipientBypass(conn, i), i);
            WriteLog(GetThreadNumber(), ltSMTP, clientIP,
                     "Message for " + FormatSenderForLog(GetRecipientAt(conn.Recipients, i)) +
                         " not delivered. Reasons:[" + reasons +
                         "], Action:" + GetSpamActionName(action),
                     1);
        }
    }

    if (verdict == fltReject) return refuse();

    // Delivery.
    if (verdict != fltDelete) {
        const TSMTPServiceState service = SMTPServiceStateHook().CallOr(TSMTPServiceState{});
        if (service.Running && service.HeaderConvertFile) ConvertSenderDomainHook().CallIfSet(conn);
    }
    Log("Delivery");
    conn.State = TSMTPState::stDataDone;
    if (!IsMessageTrash(conn) && verdict != fltDelete) {
        bool delivered = false;
        try {
            delivered = DeliverLocalHook().CallOr(false, conn, true, resetConn, std::string_view(),
                                                  true, true);
        } catch (...) {
            delivered = false;
        }
        if (!delivered) {
            WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                     "SMTP Server Local delivery error, check your settings, disk space and "
                     "directory permissions",
                     1);
            result.Err = deError;
            if (fromQueue && FileExists(conn.FileName.str())) {
                // A local error is temporary: the item stays for a retry with
                // the recipients still to be served.
                result.Reply = kLocalErrorReply;
                Log("Deferred " + ErrTag(result));
                Log("Done");
                return false;
            }
            return refuse();
        }
    } else {
        RemoveFile(conn.FileName.str());
    }
    if (useReply) result.Reply = customReply;
    Log("Done");
    return true;
}

// ---------------------------------------------------------------------------
// Queue threads

namespace {

class TIncomingQueueThread;

struct TQueueThreads {
    std::set<TIncomingQueueThread*> Running;  // under tlQueue
    std::mutex WaitMutex;
    std::condition_variable Ended;
    std::atomic<std::int32_t> Count{0};
};

TQueueThreads& Threads() {
    static TQueueThreads threads;
    return threads;
}

// The claim cursor: the waiting names of one listing of the folder, and
// the items kept back for a retry. Under tlQueue.
struct TClaimCursor {
    std::string Folder;
    std::deque<std::string> Names;
    std::map<std::string, Clock::time_point> NotBefore;  // base path -> retry moment
    std::map<std::string, std::int32_t> Attempts;        // base path -> failed deliveries
};

TClaimCursor& Cursor() {
    static TClaimCursor cursor;
    return cursor;
}

// Deletes the delivery journal of an item that is done with, when there is one.
void RemoveJournal(const std::string& journal) {
    if (!journal.empty() && FileExists(journal)) RemoveFile(journal);
}

std::string WithoutExt(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

class TIncomingQueueThread : public TThread {
  public:
    TIncomingQueueThread() : TThread(kIncomingQueueThreadStack) {}

  protected:
    void Execute() override {
        while (!Terminated()) {
            std::string message, record;
            {
                // The claim that finds nothing and the thread's leaving the
                // count happen under one hold of the queue lock: an item
                // queued after the claim looked finds the count lowered and
                // starts a thread of its own, so no item waits unclaimed.
                TGlobalLockGuard guard(tlQueue);
                if (!ClaimIncomingQueueItem(message, record)) {
                    LeaveCount();
                    Terminate();
                    break;
                }
            }
            try {
                ProcessIncomingQueueItem(message, record);
            } catch (const std::exception& e) {
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Incoming queue item " + message + " failed: " + e.what(), 1);
            } catch (...) {
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Incoming queue item " + message + " failed", 1);
            }
        }
    }
    void DoTerminate() override {
        TQueueThreads& t = Threads();
        {
            TGlobalLockGuard guard(tlQueue);
            LeaveCount();
        }
        std::lock_guard<std::mutex> lock(t.WaitMutex);
        t.Ended.notify_all();
    }

  private:
    // Takes the thread out of the running set and the count, once. Under
    // tlQueue.
    void LeaveCount() {
        if (!counted_) return;
        counted_ = false;
        TQueueThreads& t = Threads();
        t.Running.erase(this);
        --t.Count;
    }
    bool counted_ = true;
};

}  // namespace

void StartIncomingQueueThread() {
    const std::int32_t limit = MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize;
    if (limit < 0) return;
    TQueueThreads& t = Threads();
    TGlobalLockGuard guard(tlQueue);
    const std::int32_t running = t.Count.load();
    if (running != 0 && running >= limit) return;
    auto* thread = new TIncomingQueueThread();
    thread->SetFreeOnTerminate(true);
    t.Running.insert(thread);
    ++t.Count;
    if (!thread->Start()) {
        t.Running.erase(thread);
        --t.Count;
        delete thread;
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Incoming queue thread could not start", 1);
    }
}

std::int32_t IncomingQueueThreadCount() {
    return Threads().Count.load();
}

bool WaitForIncomingQueueThreads(std::int32_t timeoutMs) {
    TQueueThreads& t = Threads();
    std::unique_lock<std::mutex> lock(t.WaitMutex);
    const bool none = t.Ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return t.Count.load() == 0; });
    lock.unlock();
    if (none) ReapFinishedThreads();
    return none;
}

void StopIncomingQueueThreads() {
    {
        TGlobalLockGuard guard(tlQueue);
        for (TIncomingQueueThread* thread : Threads().Running) thread->Terminate();
    }
    WaitForIncomingQueueThreads(120000);
}

bool ClaimIncomingQueueItem(std::string& messageFile, std::string& recordFile) {
    messageFile.clear();
    recordFile.clear();
    const std::string folder = SetTrailingSlash(IncomingQueuePath());
    if (folder.empty() || folder == "/") return false;
    TGlobalLockGuard guard(tlQueue);
    TClaimCursor& c = Cursor();
    if (c.Folder != folder) {
        c = TClaimCursor();
        c.Folder = folder;
    }
    bool listed = false;
    const Clock::time_point now = Clock::now();
    const auto claimed = [&](const std::string& base, TQueueFileLock lock) {
        messageFile = base + ".tm$";
        recordFile = base + ".dat";
        KeepQueueClaim(messageFile, std::move(lock));
        return true;
    };
    for (;;) {
        if (c.Names.empty()) {
            if (listed) return false;
            listed = true;
            std::error_code ec;
            for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".tmp") == 0 ||
                                        name.compare(name.size() - 4, 4, ".tm$") == 0))
                    c.Names.push_back(name);
            }
            if (c.Names.empty()) return false;
        }
        const std::string name = std::move(c.Names.front());
        c.Names.pop_front();
        const std::string base = folder + name.substr(0, name.size() - 4);
        TQueueFileLock lock;
        if (name.compare(name.size() - 4, 4, ".tm$") == 0) {
            // A claim that no live process holds (its claimant is gone) is
            // taken over at once.
            if (!lock.Acquire(base + ".tm$")) continue;
            if (!FileExists(base + ".dat")) {
                SetQueueFileAside(base + ".tm$", kOrphanMessageExt, "it has no record file");
                continue;
            }
            WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                     "MDA Item " + NamePart(base) + " taken back from a process that is gone", 1);
            return claimed(base, std::move(lock));
        }
        const auto held = c.NotBefore.find(base);
        if (held != c.NotBefore.end()) {
            if (now < held->second) continue;
            c.NotBefore.erase(held);
        }
        // The waiting file is locked before it is renamed, so a claimed
        // file is locked from the moment it has its claimed name.
        if (!lock.Acquire(base + ".tmp")) continue;
        if (RenameQueueFileNoReplace(base + ".tmp", base + ".tm$"))
            return claimed(base, std::move(lock));
    }
}

void ProcessIncomingQueueItem(const std::string& messageFile, const std::string& recordFile) {
    TMailServer& s = MailServer();
    TSMTPConnection rec;
    if (!ReadWriteQueueItemData(rec, recordFile, true)) {
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                 "MDA Could not process SMTP structure " + NamePart(messageFile), 1);
        // Refused whole and set aside, so it is neither processed as it
        // reads nor claimed again at every start.
        if (FileExists(recordFile))
            SetQueueFileAside(recordFile, kDamagedRecordExt, "the record cannot be read");
        if (FileExists(messageFile))
            SetQueueFileAside(messageFile, kOrphanMessageExt, "its record cannot be read");
        ReleaseQueueClaim(messageFile);
        return;
    }
    rec.FileName = messageFile;
    rec.DeliveryJournal = DeliveryJournalFile(messageFile);
    if (rec.MessageSize == 0)
        rec.MessageSize = static_cast<std::int32_t>(GetFileSizeEx(messageFile));
    WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
             "MDA Message id " + rec.MessageID.str() + " item " + NamePart(messageFile), 1);
    TProcessMessage result;
    bool accepted = false;
    try {
        accepted = ProcessIncomingMessage(rec, result, true, false, false);
    } catch (const std::exception& e) {
        result.Err = deError;
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "Processing of " + messageFile + " failed: " + e.what(), 1);
    } catch (...) {
        result.Err = deError;
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Processing of " + messageFile + " failed",
                 1);
    }
    const std::string base = WithoutExt(messageFile);
    const bool keep = !accepted && FileExists(messageFile);
    if (!keep) {
        // Done: the item goes at once, so a restart never processes again
        // a message whose processing finished.
        if (FileExists(messageFile)) RemoveFile(messageFile);
        RemoveFile(recordFile);
        RemoveJournal(rec.DeliveryJournal);
        ReleaseQueueClaim(messageFile);
    }
    const TSMTPServiceState service = SMTPServiceStateHook().CallOr(TSMTPServiceState{});
    if (service.Statistics) {
        if (accepted) CountMessageIn(*service.Statistics);
        AddResultStatistics(rec, *service.Statistics);
    }
    const TLoggingType level = s.Config.C_System_Log_Services_SMTP;
    if (level == ltSummary || level == ltDebugSummary) {
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                 "MDA " + FormatMessageSummaryHook().CallOr(std::string(), rec, result.Err,
                                                            std::uint8_t{5}, 0.0),
                 2);
        if (!result.Reply.empty())
            WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM", "MDA " + result.Reply.str(), 2);
    }

    if (keep) {
        std::int32_t attempts = 0;
        {
            TGlobalLockGuard guard(tlQueue);
            attempts = ++Cursor().Attempts[base];
        }
        if (attempts >= kMaxQueueDeliveryAttempts) {
            // Tried often enough: refused like any failed delivery.
            result.Err = deError;
            result.Reply = kLocalErrorReply;
            BounceMessageHook().CallOr(false, rec, result);
            RemoveFile(messageFile);
            RemoveFile(recordFile);
            RemoveJournal(rec.DeliveryJournal);
            ReleaseQueueClaim(messageFile);
            {
                TGlobalLockGuard guard(tlQueue);
                Cursor().Attempts.erase(base);
            }
        } else {
            // The record keeps the recipients still to be served; the next
            // run applies the transforms to them as to a first delivery.
            rec.LocalDeliveryDone = false;
            if (ReadWriteQueueItemData(rec, recordFile, false)) {
                // The record no longer lists the recipients the journal
                // recorded.
                RemoveJournal(rec.DeliveryJournal);
                const auto wait = std::chrono::seconds(
                    std::max<std::int64_t>(1, static_cast<std::int64_t>(RetryInterval(1) * 86400)));
                {
                    TGlobalLockGuard guard(tlQueue);
                    Cursor().NotBefore[base] = Clock::now() + wait;
                }
                if (!RenameQueueFileNoReplace(messageFile, base + ".tmp"))
                    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                             "Queue file " + messageFile + " could not be given back", 1);
                ReleaseQueueClaim(messageFile);
                if (s.C_Mail_SMTP_Other_Dedupe) TDedupeObject::Release(rec.Dedupe);
                ResetSMTPConnection(rec, false);
                return;
            }
            // The record could not be rewritten: the item stays claimed by
            // this process, whole (its old record), until the next start.
            if (s.C_Mail_SMTP_Other_Dedupe) TDedupeObject::Release(rec.Dedupe);
            ResetSMTPConnection(rec, false);
            return;
        }
    } else {
        TGlobalLockGuard guard(tlQueue);
        Cursor().Attempts.erase(base);
    }
    if (s.C_Mail_SMTP_Other_Dedupe) TDedupeObject::Release(rec.Dedupe);
    ResetSMTPConnection(rec, false);
}

}  // namespace corvane

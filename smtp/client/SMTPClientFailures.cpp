// What a delivery thread does when a delivery attempt fails: a temporary
// failure moves the queue file to its next retry slot (with the one delay
// warning on the way), a permanent or expired one sends the failure report
// (multipart/report, report-type delivery-status) to the sender and drops
// the queue file. A report that cannot be written keeps the queue file.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/ServerRoutines.h"
#include "core/SystemSender.h"
#include "mail/delivery/DeliveryReports.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RetrySchedule.h"
#include "mail/senderauth/SRSAddress.h"
#include "net/dns/DNSQueryCache.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServiceValues.h"
#include "smtp/client/DeliveryUtils.h"
#include "smtp/client/SMTPClientTLS.h"
#include "smtp/client/SMTPClientThread.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// Text with each "%s" replaced by the next of Args.
std::string Fill(std::string text, std::initializer_list<std::string_view> args) {
    // The search goes on behind the inserted text, so a "%s" inside an argument is not filled in
    // turn: "%s to %s" with "%s" and "x" gives "%s to x". Surplus arguments are ignored and
    // surplus placeholders stay in the text.
    std::size_t from = 0;
    for (std::string_view a : args) {
        const std::size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        from = at + a.size();
    }
    return text;
}

std::string FirstDNSServer() {
    const TDNSQueryProperties* p = DnsQueryProperties();
    return p != nullptr && p->ServerCount > 0 ? p->Servers[0] : std::string();
}

// Gives File the modification time of Source (a rewritten retry file keeps
// the age its expiry is measured from).
void KeepFileTime(const std::string& source, const std::string& file) {
    struct stat st {};
    // Without the time of the source, the new file keeps the time it was written, and its expiry
    // counts from there.
    if (::stat(source.c_str(), &st) != 0) return;
    utimbuf times{st.st_atime, st.st_mtime};
    ::utime(file.c_str(), &times);
}

}  // namespace

// Reports the failure and, when the session can outlive it, makes the session look as if the
// message had ended normally. ReportDeliveryFailure sets continueAfterError_ only for a refused
// message on a live reverse session, so it is cleared first. In that case the counts are reset,
// the reply class is set to 2, and nothing is sent or read for the failed message, which leaves
// the connection free for the next one.
void TSMTPClientThread::HandleDeliveryError(TSMTPErrorType kind, std::int32_t code) {
    continueAfterError_ = false;
    ReportDeliveryFailure(kind, code);
    if (continueAfterError_) {
        conn_.State = TSMTPState::stDataDone;
        result_.FailedCount = 0;
        result_.AcceptedCount = 0;
        result_.Deferred = false;
        noSend_ = true;
        skipRead_ = true;
        replyClass_ = 2;
    }
}

// Ends this thread's hold on the queue file: a retry renames it and keeps it, every other kind
// deletes it. The name goes back into conn_ as the call leaves it, and an empty name means there
// is no file to treat.
void TSMTPClientThread::DropOrKeep(TSMTPErrorType kind) {
    if (conn_.FileName.empty()) return;
    std::string name = conn_.FileName.str();
    if (kind == TSMTPErrorType::etRetry)
        RenameQueueFileToTmp(name);
    else
        DeleteQueueFile(name);
    conn_.FileName = name;
}

// Gives up the current connection for a reason found on this side and tries the next relay before
// the message goes back to the queue. The reason is kept in failureReason_ because an etRelayAuth
// report, possibly sent by ScheduleRetry below, quotes it.
void TSMTPClientThread::DeferDelivery(TSMTPErrorType kind, const std::string& reason) {
    failureReason_ = reason;
    Log(reason);
    noSend_ = true;
    // The reply to QUIT is read but not used; a broken or aborted connection gets no QUIT.
    if (Sock().Connected && !aborted_) {
        SendClientCommand("QUIT");
        std::string enhanced;
        ReadClientReply(enhanced);
    }
    AbortClientSession();
    if (RetryViaRelay()) return;
    ScheduleRetry(kind);
}

// Decides between another attempt and the final report. The retry count is part of the file name
// and the age comes from the file time, so both outlast this thread. An expired message is
// reported with the kind of its last failure; otherwise the file is renamed to the next count, a
// delay warning may go out, and the file is given back to the queue.
void TSMTPClientThread::ScheduleRetry(TSMTPErrorType kind) {
    const TMailServer& s = MailServer();
    // Without a retry queue the first failure is final, whatever its kind.
    if (s.C_Mail_SMTP_Other_NoRetryQueue) {
        HandleDeliveryError(kind, 0);
        if (!conn_.FileName.empty()) {
            std::string name = conn_.FileName.str();
            DeleteQueueFile(name);
            conn_.FileName = name;
        }
        return;
    }
    if (conn_.FileName.empty()) return;
    TDateTime lastAttempt = 0;
    std::int32_t retry = 0;
    ParseRetryFileName(conn_.FileName.view(), lastAttempt, retry);
    const TDateTime born = GetFileAgeDateTime(conn_.FileName.view());
    // The limit is in minutes and TDateTime counts days: 2880 / 1440.0 allows two days. A file
    // whose age cannot be read (born is 0) does not expire by this test. A count of kRetryDueNow
    // is reported at once, without another slot.
    if ((born > 0 && Now() > born + s.Config.C_Mail_SMTP_Delivery_UndelivAfter / 1440.0) ||
        retry == kRetryDueNow) {
        HandleDeliveryError(kind, 0);
        return;
    }
    const std::int32_t length = static_cast<std::int32_t>(RetryIntervalMinutes().size());
    // The count is capped at the last interval. With five intervals a count of 9 becomes 4, the
    // new name carries 5, and each later failure gives 5 again until the message expires. With no
    // intervals the count is 0.
    retry = std::min(retry, std::max(0, length - 1));
    // In a reverse session the file keeps its name and count.
    if (!IsReverse()) {
        const std::string old = conn_.FileName.str();
        std::string next = old;
        MakeRetryFileName(next, retry + 1, false, Now());
        bool moved = false;
        // Some recipients already have the message. The rewritten file leaves them out, so that
        // the next attempt does not send them a second copy.
        if (result_.Deferred) {
            moved = RemoveQueueRecipients(old, next, result_.AcceptedList);
            // A retry at the capped count within the second of the last
            // attempt keeps its name: the rewrite then replaced the old
            // file, and there is nothing left to remove.
            if (moved && next != old) {
                KeepFileTime(old, next);
                std::remove(old.c_str());
            }
        } else {
            moved = MoveFile(old, next);
        }
        // If the move failed, conn_ goes on with the old name, which is still the file on disk.
        if (moved) conn_.FileName = next;
    }
    // The last slot is left out because the capped count comes back to it on each later failure,
    // and the warning would go out again each time.
    if (retry == GetWarningRetryCount() && retry < length - 1)
        HandleDeliveryError(TSMTPErrorType::etRetry, 0);
    // Tested again because the warning can leave FileName empty.
    if (!conn_.FileName.empty()) {
        std::string name = conn_.FileName.str();
        RenameQueueFileToTmp(name);
        conn_.FileName = name;
    }
}

// Tells whether a report may go to this sender. An empty mailbox is the null sender of a report,
// and a daemon alias at the primary domain is this server itself; answering either could start a
// loop of reports about reports. The same alias at another domain is an ordinary recipient.
bool TSMTPClientThread::IsBounceRecipient(std::string_view mailbox, std::string_view domain) const {
    if (mailbox.empty()) return false;
    const std::string primary = DeliveryPrimaryDomain();
    return !(MatchItemLists(mailbox, MailServer().Config.C_Mail_SMTP_Delivery_DaemonAlias.view(),
                            true) &&
             LowerCase(domain) == LowerCase(primary));
}

// Picks from Addresses those whose NOTIFY value names Event, with a ';' after each. Addresses are
// matched by exact text with conn_.Recipients, whose positions also index conn_.Attributes. Event
// must be in lower case, as the values are lowered before the search. "failure,delay" matches
// "delay", "never" matches neither event, and an address without a value follows ByDefault.
std::string TSMTPClientThread::RecipientsToNotify(std::string_view addresses,
                                                  std::string_view event, bool byDefault) const {
    TStringArray all, wanted;
    SplitToArray(conn_.Recipients, ';', all, true);
    SplitToArray(addresses, ';', wanted, true);
    std::vector<bool> used(all.size(), false);
    std::string out;
    for (const std::string& a : wanted) {
        std::string notify;
        for (std::size_t i = 0; i < all.size(); ++i) {
            // An address listed twice uses up one position each time, so the second mention gets
            // the second NOTIFY value and not the first again.
            if (used[i] || all[i] != a) continue;
            used[i] = true;
            if (i < conn_.Attributes.size()) notify = LowerCase(conn_.Attributes[i].Notify);
            break;
        }
        if (notify.empty() ? byDefault : notify.find(event) != std::string::npos) (out += a) += ';';
    }
    return out;
}

// Handles a failure in four stages: end or keep the session, decide whether anybody is to be told,
// write the report to a temporary file, then release the queue file and deliver the report.
// Temporary refusals leave early through ScheduleRetry, which can come back here with another
// kind. An early return must settle the queue file first, by DropOrKeep, by ScheduleRetry or by
// leaving it to the next relay.
void TSMTPClientThread::ReportDeliveryFailure(TSMTPErrorType kind, std::int32_t code) {
    const TMailServer& s = MailServer();
    bool reportToBadMail = false;
    const std::string replyCopy = replyText_;
    bool keepSession = kind == TSMTPErrorType::etRecipients;
    if (kind == TSMTPErrorType::etResponse) {
        const bool connected = Sock().Connected && !aborted_;
        // A reverse session can carry further messages, so a refusal of this one does not close
        // it.
        continueAfterError_ = IsReverse() && connected;
        if (continueAfterError_) keepSession = true;
        if (connected && !continueAfterError_) {
            // The QUIT exchange overwrites the last command and reply. They are put back because
            // the class test below and the transcript need the answer that refused the message,
            // not the one to QUIT.
            const std::string command = lastCommand_, line = lastReplyLine_;
            const std::int32_t savedCode = replyCode_;
            SendClientCommand("QUIT");
            std::string enhanced;
            ReadClientReply(enhanced);
            lastCommand_ = command;
            lastReplyLine_ = line;
            replyText_ = replyCopy;
            replyCode_ = savedCode;
        }
        // Another relay gets the message before anyone is told of a failure.
        if (!continueAfterError_ && code == 0 && RetryViaRelay()) return;
        // 451 gives class 4, a temporary refusal, and 550 gives class 5, which goes on to the
        // report. Class 0 means no usable reply and is treated as temporary, as is a lost
        // connection.
        const std::int32_t cls = replyCode_ / 100;
        if (!connected || cls == 0 || cls == 4) {
            if (!continueAfterError_) {
                AbortClientSession();
                // The kind changes to etDisconnect on purpose: if the message has expired,
                // ScheduleRetry calls back with this kind, and etResponse would enter this branch
                // again.
                ScheduleRetry(TSMTPErrorType::etDisconnect);
            } else {
                // The message stays queued as it is; the session goes on.
                DropOrKeep(TSMTPErrorType::etRetry);
            }
            return;
        }
        sessionStatus_ = ssError;
    }
    if (!keepSession) AbortClientSession();
    // Counted before the checks below, so failures that send no report are included. The
    // atomic_ref lets several delivery threads add to the shared counter.
    std::atomic_ref<std::uint32_t>(SMTPStatistics().MessageFailed).fetch_add(1);
    if (!IsBounceAllowed(conn_)) {
        DropOrKeep(kind);
        return;
    }
    std::string envelopeId;
    // The addresses the report is about; with a DSN peer only those whose
    // NOTIFY asks for this event.
    std::string addresses =
        kind == TSMTPErrorType::etRecipients ? result_.FailedList : conn_.Recipients;
    if (peerDSN_) {
        const std::string notified = RecipientsToNotify(
            addresses, kind == TSMTPErrorType::etRetry ? "delay" : "failure", true);
        // No recipient wants to hear of this event: the file is still dropped or kept as the kind
        // asks, only the report is left out. An address list that was empty from the start does
        // not end here.
        if (notified.empty() && !Trim(addresses).empty()) {
            DropOrKeep(kind);
            return;
        }
        addresses = notified;
        // Read while the queue file still exists; DropOrKeep may delete it later.
        envelopeId = GetFileHeaderField(conn_.FileName.view(), "Original-Envelope-Id: ");
    }
    // A turn request carries no message, so there is no sender to inform and no file to release.
    if (IsETRNClient()) {
        conn_.FileName = "";
        return;
    }
    std::string sender = ExtractAddress(conn_.MailFrom.view(), true);
    std::string mailbox, domain;
    SplitAddress(sender, mailbox, domain, true);
    // A sender this server rewrote gets the report at its true address; an
    // SRS address it did not sign (a forged or expired one) stays literal.
    if (s.C_Mail_SMTP_Other_SPFSRS && IsLocalDomain(domain, false) && IsSRSAddress(sender)) {
        sender = ExtractAddress(
            DecodeTrustedSRSSender(s.C_Mail_SMTP_Other_SPFSRSKey.view(), sender), true);
        // Split again, since the tests below must see the decoded sender and not the rewritten
        // one.
        SplitAddress(sender, mailbox, domain, true);
    }
    if (!IsBounceRecipient(mailbox, domain)) {
        if (!Trim(s.Config.C_Mail_SMTP_Delivery_BadMail.view()).empty()) {
            // A sender who may not get a report is replaced by the bad mail address further down;
            // without such an address the failure is only logged.
            reportToBadMail = true;
        } else {
            LogSystem("No failure report for " + FormatSenderForLog(conn_.MailFrom.view()));
            DropOrKeep(kind);
            return;
        }
    }
    const std::string primary = DeliveryPrimaryDomain();
    // The report comes from the sender's own domain if that is local, else from the primary
    // domain.
    const std::string reportDomain = IsLocalDomain(domain, false) ? domain : primary;
    const std::string reportFile = GetUniqueTempFileName(".tmp", false);

    // Subject, transcript and diagnostic of the kind.
    std::string reason, transcript, diagnostic;
    // Shows the command and its answer as ">>> ..." and "<<< ..." lines. If either is blank there
    // was no complete exchange, and the connection error text stands in.
    auto conversation = [&](const std::string& command, const std::string& reply) {
        std::string t = Fill(stWhileTalkingTo.Get(), {destinationText_}) + "\r\n";
        if (!Trim(command).empty() && !Trim(reply).empty()) {
            t += ">>> " + Trim(command) + "\r\n";
            t += "<<< " + Trim(reply) + "\r\n";
        } else {
            t += stConnectionError.Get() + "\r\n";
        }
        return t;
    };
    // Whole hours from minutes: 240 gives "4", and 90 gives "1".
    const std::string hours = std::to_string(s.Config.C_Mail_SMTP_Delivery_UndelivWarning / 60);
    // Diagnostic begins with a space because it is put straight behind "554" in the transcript and
    // behind "Delivery error" in the log. A delay warning leaves it empty.
    switch (kind) {
        case TSMTPErrorType::etResponse:
            reason = stResponseError.Get();
            diagnostic = ' ' + reason;
            transcript = conversation(lastCommand_, replyCopy);
            break;
        case TSMTPErrorType::etRecipients:
            reason = stResponseError.Get();
            diagnostic = ' ' + reason;
            transcript = conversation(result_.FirstFailedCommand, result_.FirstFailedReply);
            break;
        case TSMTPErrorType::etMX:
            // For this kind lastReplyLine_ is no server reply: ResolveAndConnect or
            // ConnectHostList stored the cause there, such as "Domain not found".
            reason = lastReplyLine_;
            diagnostic = ' ' + reason;
            transcript =
                Fill(stWhileMXTo.Get(), {FirstDNSServer()}) + "\r\n554" + diagnostic + "\r\n";
            break;
        case TSMTPErrorType::etDNS:
            reason = Fill(stCouldNotConnectToDNSServer.Get(), {FirstDNSServer()});
            diagnostic = ' ' + reason;
            transcript = "554" + diagnostic + "\r\n";
            break;
        case TSMTPErrorType::etConnect:
            reason = Fill(stCouldNotConnectHost.Get(), {destinationText_});
            diagnostic = ' ' + reason;
            transcript = "554" + diagnostic + "\r\n";
            break;
        case TSMTPErrorType::etRetry:
            transcript = Fill(stWarningOnlyA.Get(), {hours}) + "\r\n" +
                         Fill(stWarningOnlyB.Get(),
                              {std::to_string(s.Config.C_Mail_SMTP_Delivery_UndelivAfter / 1440)}) +
                         "\r\n";
            break;
        case TSMTPErrorType::etMaxHop: {
            // Must be the same default as in StartClientMessage, or the report would name another
            // limit than the one applied. With the setting at 0 and 21 hops the text ends in "21
            // (20)".
            const std::uint8_t maxHop = s.Config.C_Mail_SMTP_Other_MaxHopCount == 0
                                            ? 20
                                            : s.Config.C_Mail_SMTP_Other_MaxHopCount;
            reason = stTooManyHops.Get();
            diagnostic = ' ' + reason + " " + std::to_string(conn_.ReceivedCount) + " (" +
                         std::to_string(maxHop) + ")";
            transcript = "554" + diagnostic + "\r\n";
            break;
        }
        case TSMTPErrorType::etDisconnect:
            reason = stServerDisconnected.Get();
            diagnostic = ' ' + reason + " " + destinationText_;
            transcript = "554" + diagnostic + "\r\n";
            break;
        case TSMTPErrorType::etSSL:
            reason =
                Fill(stCouldNotSSLVerify.Get(), {destinationText_, VerificationCodeText(code)});
            diagnostic = ' ' + reason;
            transcript = "554" + diagnostic + "\r\n";
            break;
        case TSMTPErrorType::etRelayAuth:
            // The text DeferDelivery stored.
            reason = failureReason_;
            diagnostic = ' ' + reason;
            transcript = "554" + diagnostic + "\r\n";
            break;
    }
    std::string subject = kind == TSMTPErrorType::etRetry ? Fill(stCouldNotSend.Get(), {hours})
                                                          : stReturnedMail.Get() + reason;
    subject = EncodeMimeWordIfNeeded(subject, "utf-8", meBase64);
    // Built from the time, the queue file name up to its first dot, and the host name, so that it
    // is unlikely to occur in the message. It contains an '@', which is why the Content-Type line
    // has to quote it.
    const std::string boundary =
        std::to_string(static_cast<long long>(std::time(nullptr))) +
        FileNameOf(conn_.FileName.view()).substr(0, FileNameOf(conn_.FileName.view()).find('.')) +
        "@" + s.C_Mail_SMTP_General_HostName.str();
    const std::string boundaryLine = "--" + boundary;

    std::string text;
    WriteSystemMessageHeader(text, GetSystemSender(reportDomain), sender, subject, nullptr, true,
                             false, false);
    text += "Subject: " + subject + "\r\n";
    if (peerDSN_ && !envelopeId.empty()) text += "Original-Envelope-Id: " + envelopeId + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status; boundary=\"" + boundary +
            "\"\r\n\r\n";
    text += boundaryLine + "\r\n";
    text +=
        "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    if (kind == TSMTPErrorType::etRetry) {
        text += stWarnLine.Get() + "\r\n" + stWarnLineA.Get() + "\r\n" + stWarnLineB.Get() +
                "\r\n" + stWarnLine.Get() + "\r\n\r\n";
    }
    text += Fill(stOriginalMessageAt.Get(), {GetRFC822DateNow(false, false)}) + "\r\n\r\n";
    TStringArray list;
    SplitToArray(addresses, ';', list, true);
    if (!list.empty()) {
        text += (kind == TSMTPErrorType::etRetry ? stFollowingAddressTransient.Get()
                                                 : stFollowingAddress.Get()) +
                "\r\n";
        for (const std::string& a : list) text += a + "\r\n";
        text += "\r\n";
    }
    text += stTranscript.Get() + "\r\n" + transcript + "\r\n";
    // The report is a stored message: no line of it may begin with a bare '.'.
    text = StuffMessageText(text);
    TSMTPConnection& source = conn_;
    // A delay warning reports its recipients as delayed, every other report
    // as failed.
    const TDSNType dsnKind = kind == TSMTPErrorType::etRetry ? dsntSMSRetry : dsntFatal;
    // What the remote server answered: each refused recipient's own RCPT
    // reply, else the reply that ended the attempt (refusals only; the
    // failures without a conversation have none).
    TRemoteReplies replies;
    if (kind == TSMTPErrorType::etResponse || kind == TSMTPErrorType::etRecipients ||
        kind == TSMTPErrorType::etRetry || kind == TSMTPErrorType::etDisconnect) {
        replies.ByRecipient = result_.Replies;
        // A last reply with a status of class 2 is left out: it answered a step that succeeded and
        // does not explain the failure. Refused recipients have their own replies and get no
        // common one.
        const std::string last = lastReplyLine_.substr(0, 255);
        const std::string status = ReplyStatusCode(last);
        if (kind != TSMTPErrorType::etRecipients && !status.empty() && status[0] != '2')
            replies.Reply = last;
    }
    if (!WriteDSNParts(source, text, boundaryLine, dsnKind, addresses, reportFile, RemoteMTAName(),
                       &replies)) {
        WriteLog(GetThreadNumber(), ltError, RemoteSource(), "SMTP ClientFile I/O error", 1);
        std::remove(reportFile.c_str());
        // Keep the message for a later attempt rather than lose it.
        if (!conn_.FileName.empty()) {
            std::string name = conn_.FileName.str();
            RenameQueueFileToTmp(name);
            conn_.FileName = name;
        }
        return;
    }
    // The queue file may go only now that the report is written; until here it was the source of
    // the report.
    DropOrKeep(kind);

    std::string recipients =
        reportToBadMail ? Trim(s.Config.C_Mail_SMTP_Delivery_BadMail.view()) : sender;
    if (s.Config.C_Mail_SMTP_Delivery_InfoToAdmin) {
        TDomainConfig config{};
        if (LoadDomainConfig(reportDomain, config) && !config.D_AdminEmail.empty())
            (recipients += ';') += config.D_AdminEmail.str();
    }
    // The report goes on a record of its own: Conn keeps the failed
    // message's sender and recipients for the session's summary line.
    TSMTPConnection report;
    // The null sender marks the message as a report, so that a failure to deliver it is not
    // answered with another report.
    report.MailFrom = "<>";
    report.FileName = reportFile;
    report.MessageID = MakeMessageFileName();
    DeliverMessageFileHook().CallOr(false, report, recipients, true, false, false);
    LogSystem("Delivery error" + diagnostic);
    report.FileName = "";
    ResetSMTPConnection(report, true);
}

}  // namespace corvane

/*
 * Runs the client side of an SMTP dialogue in a thread: it delivers queued messages, or asks a
 * peer for held mail with ETRN or ATRN. RunSession repeats whole sessions; inside one, ReplyTurn
 * reads a reply, HandleState picks a step by conn_.State, and the step leaves the next command in
 * command_ for ReplyTurn to send. Steps bend that rhythm with skipRead_, noSend_ and aborted_, so
 * the order in which they set these matters. While conn_.FileName is set the message counts as
 * undelivered, and EndClientSession acts on it. After a delivery the same connection may carry the
 * next message, starting again from the saved EHLO capabilities.
 */
#include "smtp/client/SMTPClientThread.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include <unistd.h>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "core/SystemSender.h"
#include "crypto/hash/StringDigests.h"
#include "mail/delivery/DeliveryReports.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RetrySchedule.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/codec/Base64.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/SMTPServiceValues.h"
#include "smtp/client/DeliveryUtils.h"
#include "smtp/client/IdleRelayConnections.h"
#include "smtp/client/SMTPClientTLS.h"

namespace corvane {

namespace {

// Both the size of a file read and the largest piece given to one SendBuf call; dataBuffer_ is
// sized to it.
constexpr std::size_t kDataBlock = 65536;
constexpr std::size_t kReplyRead = 255;
// Limits the last line of a reply; 64 times this (64000 bytes) limits a whole multi-line reply in
// ReadClientReply.
constexpr std::size_t kMaxReplyLine = 1000;

// The statistics are plain integers that several threads add to, so the addition goes through
// atomic_ref. Other accesses made at the same time have to be atomic as well.
void AddCounter(std::int64_t& field, std::int64_t bytes) {
    std::atomic_ref<std::int64_t>(field).fetch_add(bytes);
}
void AddCounter(std::uint32_t& field, std::uint32_t n) {
    std::atomic_ref<std::uint32_t>(field).fetch_add(n);
}

// The whole text must be a number: "250" gives 250, while "250-SIZE", an empty text and a value
// too large for 32 bits give 0. Callers read 0 as "no usable code" or "offset 0".
std::int32_t NumberOr0(std::string_view text) {
    std::int32_t v = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    return err == std::errc() && end == text.data() + text.size() ? v : 0;
}

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

}  // namespace

// The thread is counted here, before it runs, so the count also covers one that never starts. A
// nonzero Handoff makes an ETRN client use ATRN; for kind etServer it is instead a pointer to the
// connection to take over.
TSMTPClientThread::TSMTPClientThread(const TSMTPClientStart& start)
    : kind_(start.Kind),
      queueItem_(start.QueueItem.substr(0, 255)),
      targetHost_(start.Host.substr(0, 255)),
      targetAddress_(start.Address.substr(0, 255)),
      handoff_(start.Handoff),
      useATRN_(start.Handoff != 0) {
    if (MailServer().C_System_Log_MailQueue)
        WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM", "SMTP Client Thread Create - Begin", 1);
    DeliveryThreadStarted();
    counted_ = true;
    if (kind_ == TETRNType::etNone) {
        // The folder is kept as text because queueItem_ changes with each further message, and the
        // end of the thread must be counted for the same folder as its start.
        countedFolder_ = QueueFolder();
        QueueFolderThreadStarted(countedFolder_);
    }
    if (MailServer().C_System_Log_MailQueue)
        WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM", "SMTP Client Thread Create - End", 1);
}

// Undoes what the constructor counted if FinishClientThread has not done so already, which is the
// case for a thread whose Start failed.
TSMTPClientThread::~TSMTPClientThread() {
    StopThread();
    if (counted_) DeliveryThreadEnded();
    if (!countedFolder_.empty()) QueueFolderThreadEnded(countedFolder_);
    // A handed-over connection that was never adopted is closed here.
    if (kind_ == TETRNType::etServer && handoff_ != 0) {
        // The test of kind_ above guards this cast: for other kinds handoff_ serves as a flag and
        // need not be an address. The SSL object is freed before the descriptor under it is
        // closed.
        std::unique_ptr<TConnectionHandoff> h(reinterpret_cast<TConnectionHandoff*>(handoff_));
        if (h->SSL != nullptr) SSLFree(static_cast<SSL*>(h->SSL));
        if (h->Handle >= 0) ::close(h->Handle);
    }
}

// Each pass of the outer loop is one session, and EndClientSession returns true when another queue
// file is ready for a new one. An exception that gets this far ends the loop, but
// FinishClientThread still runs in its own try, so the thread counts are given back.
void TSMTPClientThread::RunSession() {
    const bool traced = MailServer().C_System_Log_MailQueue != 0;
    try {
        relayIndex_ = -1;
        if (traced)
            WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM",
                     "SMTP Client Thread - Client connect - Begin", 1);
        StartClientThread();
        if (traced)
            WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM",
                     "SMTP Client Thread - Client connect - End", 1);
        while (!Terminated()) {
            if (StartClientMessage()) {
                while (!aborted_ && Sock().Connected && !Terminated() && !reversed_) ReplyTurn();
            }
            if (!EndClientSession()) break;
        }
    } catch (...) {
    }
    try {
        FinishClientThread();
    } catch (...) {
    }
    if (traced)
        WriteLog(GetThreadNumber(), ltMailQueue, "SYSTEM", "SMTP Client Thread - Exiting", 1);
}

// Set up once for the thread, not per session. The socket keeps the address of session_, so that
// member has to stay in place as long as the socket may use it.
void TSMTPClientThread::StartClientThread() {
    capsPending_ = true;
    Sock().SetBandwidthLimit(MailServer().C_System_Services_SMTP_Bandwidth);
    Sock().Timeout = SocketTimeoutFromSetting(MailServer().C_System_Adv_Protocols_SessionTimeOut);
    session_ = TSession{};
    Sock().Data = &session_;
}

void TSMTPClientThread::FinishClientThread() {
    dataBuffer_.clear();
    dataBuffer_.shrink_to_fit();
    // The flag and the folder name are cleared as the counts are given back; otherwise the
    // destructor would count the same thread out a second time.
    if (counted_) {
        counted_ = false;
        DeliveryThreadEnded();
    }
    if (!countedFolder_.empty()) {
        QueueFolderThreadEnded(countedFolder_);
        countedFolder_.clear();
    }
    PostServiceMessage(stSMTP, 1536, 0, 0);
}

std::string TSMTPClientThread::RemoteSource() const {
    return conn_.ClientIP.empty() ? std::string("SYSTEM") : conn_.ClientIP.str();
}

void TSMTPClientThread::Log(std::string_view text, std::string_view source) {
    WriteLog(GetThreadNumber(), ltSMTP, source.empty() ? RemoteSource() : std::string(source),
             "Client session " + std::string(text), 1);
}

void TSMTPClientThread::LogSystem(std::string_view text) {
    Log(text, "SYSTEM");
}

// Without a set folder_ it is the path part of the queue item, slash included: "/q/out/a.eml"
// gives "/q/out/". An item without a slash gives an empty text.
std::string TSMTPClientThread::QueueFolder() const {
    if (!folder_.empty()) return folder_;
    const std::size_t slash = queueItem_.find_last_of('/');
    return slash == std::string::npos ? std::string() : queueItem_.substr(0, slash + 1);
}

// One turn is read, decide, send. A step that has already read its reply sets skipRead_ for the
// next turn; one that has sent its own command, or has nothing to send, sets noSend_ for this one.
// Both are reset before HandleState, so a step's choice lasts for one turn.
void TSMTPClientThread::ReplyTurn() {
    try {
        if (!skipRead_) {
            replyCode_ = ReadClientReply(enhancedCode_);
            replyClass_ = replyCode_ / 100;
        }
        skipRead_ = false;
        noSend_ = false;
        command_.clear();
        HandleState();
        if (!noSend_) {
            // HandleRcptAll needs this on the next turn, to report which command drew the first
            // refusal.
            lastCommand_ = command_.substr(0, 255);
            SendClientCommand(command_);
        }
    } catch (const std::exception& e) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", std::string("SMTP Client ") + e.what(), 1);
        // The error is not passed on: the aborted session ends the reply loop, and
        // EndClientSession then deals with the queue file.
        AbortClientSession();
    }
}

// Goes by the current reply. A caller that wants another code to count stores it in replyCode_ and
// replyClass_ first, as HandleRcptAll does with a temporary code.
void TSMTPClientThread::Fail() {
    HandleDeliveryError(TSMTPErrorType::etResponse, 0);
    noSend_ = true;
}

// Moves to another step without network traffic: this turn sends nothing, the next reads nothing,
// and the new step sees a success reply. To hand it another class, set replyClass_ after this
// call, since it is overwritten here.
void TSMTPClientThread::JumpTo(TSMTPState state) {
    conn_.State = state;
    skipRead_ = true;
    noSend_ = true;
    replyClass_ = 2;
}

// The state says which step handles the reply just read. In stEhlo that reply is the greeting (or
// the accepted STARTTLS) and EHLO goes out; in stMail it is the answer to MAIL, and so on.
void TSMTPClientThread::HandleState() {
    switch (conn_.State) {
        case TSMTPState::stEhlo:
        case TSMTPState::stHelo:
            if (replyClass_ == 2) {
                capsPending_ = true;
                command_ =
                    (conn_.State == TSMTPState::stEhlo ? "EHLO " : "HELO ") + Trim(heloName_);
                conn_.State = IsETRNClient() ? TSMTPState::stEtrn : TSMTPState::stNone;
            } else {
                Fail();
            }
            return;
        case TSMTPState::stNone:
            HandleNone();
            return;
        case TSMTPState::stMail:
            if (replyClass_ == 2) {
                result_ = TRecipientResult{};
                JumpTo(TSMTPState::stRcptAll);
            } else if (replyCode_ == 355) {
                // With 355 the peer already holds part of this message from an earlier attempt;
                // the second word is the offset to go on from. "355 8192 ..." resumes at byte
                // 8192, and the RCPT commands are skipped. A word that is not a number gives 0, so
                // the data starts from the beginning.
                conn_.CheckpointResume =
                    static_cast<std::uint32_t>(NumberOr0(GetField(lastReplyLine_, 1, ' ')));
                // A refused MAIL may be tried again over a new connection, but not after 5.3.4 or
                // 5.2.3: those say the message is too large, which a retry would not change. A
                // destination that requires TLS is left out of the retry too.
                JumpTo(TSMTPState::stRcpt);
            } else if (MailServer().Config.C_Mail_SMTP_Delivery_RetrySMTP && conn_.ESMTP &&
                       enhancedCode_ != "5.3.4" && enhancedCode_ != "5.2.3" && !tlsRequired_) {
                ReconnectPlain(false);
            } else {
                Fail();
            }
            return;
        case TSMTPState::stRcptAll:
            HandleRcptAll();
            return;
        case TSMTPState::stRcpt:
            if (replyClass_ == 2) {
                conn_.State = TSMTPState::stData;
                command_ = "DATA";
                // With BDAT no DATA command is sent. The jump sets noSend_, so the command
                // prepared above is dropped, and HandleDataReply starts sending on the next turn
                // with reply class 2.
                if (peerChunking_) JumpTo(TSMTPState::stData);
            } else {
                Fail();
            }
            return;
        case TSMTPState::stData:
            HandleDataReply();
            return;
        case TSMTPState::stDataDone:
            if (replyClass_ == 2) {
                HandleDataDone();
            } else if (peerChunking_) {
                // A refusal after BDAT may be about the chunking itself, so the message gets
                // another attempt. Clearing the flag first makes a refusal without chunking end in
                // Fail.
                peerChunking_ = false;
                ReconnectPlain(false);
            } else {
                Fail();
            }
            return;
        case TSMTPState::stDataSent:
            // The reply to QUIT ends the session whatever its code.
            AbortClientSession();
            noSend_ = true;
            return;
        case TSMTPState::stEtrn:
        case TSMTPState::stEtrnDone:
        case TSMTPState::stAtrn:
        case TSMTPState::stAtrnDone:
            HandleEtrn();
            return;
        default:
            Fail();
            return;
    }
}

// Returns false only when the peer refuses STARTTLS, and the caller then goes on with the turn.
// True means the next step is settled, which includes a failed handshake. After a good one the
// dialogue restarts at EHLO, because the capabilities announced in clear no longer count.
bool TSMTPClientThread::StartTLSOnPeer() {
    SendClientCommand("STARTTLS");
    std::string enhanced;
    replyCode_ = ReadClientReply(enhanced);
    replyClass_ = replyCode_ / 100;
    if (replyClass_ != 2) return false;
    JumpTo(TSMTPState::stEhlo);
    tlsActive_ = true;
    SSL_CTX* context = SMTPClientTLSContext(tlsRequired_ ? TSMTPClientTLSKind::Verifying
                                                         : TSMTPClientTLSKind::Opportunistic);
    const std::string host =
        Sock().PeerHostName.empty() ? conn_.ClientIP.str() : Sock().PeerHostName;
    // A missing context counts as a failed handshake, so both cases share the handling below.
    handshakeResult_ = context != nullptr ? ConnectSSLToHost(Sock(), context, host) : 0;
    if (handshakeResult_ <= 0) {
        Log("TLS connection could not be established");
        if (tlsRequired_) {
            // A destination that must be verified is never tried in clear.
            std::int32_t code = 6;
            if (Sock().SSL != nullptr && SSLEntryPoints().SSL_get_verify_result != nullptr)
                code = static_cast<std::int32_t>(
                    SSLEntryPoints().SSL_get_verify_result(static_cast<SSL*>(Sock().SSL)));
            // The verify result can be 0 although the handshake failed for another reason; 6 keeps
            // the error from being reported with a success code.
            if (code == 0) code = 6;
            HandleDeliveryError(TSMTPErrorType::etSSL, code);
            noSend_ = true;
        } else if (MailServer().Config.C_Mail_SMTP_Delivery_RetrySMTP) {
            ReconnectPlain(false);
        } else {
            AbortClientSession();
        }
    }
    return true;
}

// Handles the reply to EHLO or HELO and ends by preparing MAIL. The order is fixed: TLS first,
// then the check of the destination, then AUTH, then MAIL, so that neither credentials nor the
// envelope go out before the peer has been checked.
void TSMTPClientThread::HandleNone() {
    const TMailServer& s = MailServer();
    if (replyClass_ != 2) {
        if (conn_.ESMTP) {
            // A refused EHLO is followed by HELO on the same connection. With ESMTP now off, a
            // refused HELO takes the other branch, so this cannot loop.
            conn_.ESMTP = false;
            JumpTo(TSMTPState::stHelo);
        } else {
            Fail();
        }
        return;
    }
    if (capsPending_) {
        // Saved because later replies overwrite replyText_. HandleDataDone puts this copy back
        // when the next message uses the same connection without a new EHLO.
        capabilities_ = replyText_;
        capsPending_ = false;
    }
    // Relay credentials need TLS: it is asked for even when the setting
    // leaves TLS off.
    const bool credentials = authWanted_ && Contains(replyText_, "AUTH");
    if ((tlsWanted_ || credentials) && conn_.ESMTP && !tlsActive_ &&
        Contains(replyText_, "STARTTLS")) {
        if (StartTLSOnPeer()) return;
        // A refused STARTTLS: the refusal is what the rest of this turn sees,
        // so MAIL carries no parameters and no AUTH is tried.
    }
    if (!certChecked_ && !noSend_) {
        certChecked_ = true;
        // Any noSend_ set during the check skips AUTH below and leaves before MAIL is built.
        CheckDestination();
    }
    if (!noSend_ && authWanted_ && conn_.ESMTP && Contains(capabilities_, "AUTH")) {
        // The credentials go only where they are safe; otherwise the
        // message waits (the relay or its certificate may be mended).
        const std::string blocked = CredentialsBlocked();
        if (!blocked.empty()) {
            DeferDelivery(TSMTPErrorType::etRelayAuth,
                          FormatServerText(stRelayAuthNotSent.Get(), {destinationText_, blocked}));
            return;
        }
        // MAIL is built from the EHLO reply, not from the AUTH exchange's.
        const std::string ehloReply = replyText_;
        if (!ClientAuthenticate()) {
            if (replyClass_ == 2) {
                // Nothing was refused: no mechanism offered could be used.
                DeferDelivery(TSMTPErrorType::etRelayAuth,
                              FormatServerText(stRelayAuthNotSent.Get(),
                                               {destinationText_, stRelayAuthNoMechanism.Get()}));
            } else {
                Fail();
            }
            return;
        }
        // A further message on this connection sees AUTH in the restored capabilities again;
        // without this it would log in a second time.
        authWanted_ = false;
        replyText_ = ehloReply;
    }
    if (noSend_) return;
    peerDSN_ = conn_.ESMTP && Contains(replyText_, "DSN");
    peerChunking_ = ChunkingAnnounced() && conn_.ESMTP && Contains(replyText_, "CHUNKING");
    if (conn_.ESMTP && Contains(replyText_, "CHECKPOINT")) {
        // The id is the file name up to the first dot, then up to the first hyphen: "abc-1.eml"
        // becomes "<abc@domain>". Being derived from the name, it is the same when the same file
        // is tried again, which lets the peer find the part it has kept.
        std::string name = FileNameOf(conn_.FileName.view());
        name = name.substr(0, name.find('.'));
        name = name.substr(0, name.find('-'));
        std::string id = '<' + name + "@" + DeliveryPrimaryDomain() + ">";
        if (id.size() > 127) id.resize(127);
        conn_.CheckpointID = id;
        // An offset left from another attempt must not be used; a 355 reply to the MAIL below sets
        // the new one.
        conn_.CheckpointResume = 0;
    } else {
        conn_.CheckpointID = "";
    }
    conn_.State = TSMTPState::stMail;
    // The sender is sent as stored. Each parameter after it is added only if the peer announced
    // the extension, as a peer without it may refuse the whole command.
    command_ = "MAIL From:" + conn_.MailFrom.str();
    if (conn_.ESMTP && Contains(replyText_, "SIZE"))
        command_ += " SIZE=" + std::to_string(conn_.MessageSize);
    if (!conn_.CheckpointID.empty()) command_ += " TRANSID=" + conn_.CheckpointID.str();
    if (peerDSN_) {
        if (!conn_.DSNRet.empty()) command_ += " RET=" + conn_.DSNRet.str();
        if (!conn_.EnvID.empty()) command_ += " ENVID=" + conn_.EnvID.str();
    }
    // Tells HandleRcptAll that no RCPT has been sent, so its first turn has no reply to record.
    recipientIndex_ = 0;
    (void)s;
}

// Sends one RCPT per turn. On entry recipientIndex_ is the number of commands sent, so the reply
// at hand belongs to recipient recipientIndex_ - 1; after the last one the collected results
// decide whether data is sent.
void TSMTPClientThread::HandleRcptAll() {
    if (replyClass_ == 0) {
        Fail();
        return;
    }
    if (recipientIndex_ > 0) {
        const std::string rcpt = GetField(conn_.Recipients, recipientIndex_ - 1, ';');
        if (replyClass_ == 2) {
            result_.AcceptedList += rcpt + ";";
            ++result_.AcceptedCount;
        } else if (replyClass_ == 4) {
            // A 4xx recipient goes into Replies but not into FailedList, so HandleDataDone can
            // defer it rather than report it as failed.
            result_.TempCode = replyCode_;
            result_.Replies.emplace_back(rcpt, lastReplyLine_.substr(0, 255));
        } else {
            result_.Replies.emplace_back(rcpt, lastReplyLine_.substr(0, 255));
            result_.FailedList += rcpt + ";";
            if (result_.FailedCount++ == 0) {
                result_.FirstFailedCommand = lastCommand_;
                result_.FirstFailedReply = lastReplyLine_.substr(0, 255);
            }
        }
    }
    if (recipientIndex_ < conn_.RecipientCount) {
        ++recipientIndex_;
        command_ = "RCPT To:" + GetField(conn_.Recipients, recipientIndex_ - 1, ';');
        const std::size_t i = static_cast<std::size_t>(recipientIndex_ - 1);
        // Attributes runs parallel to the recipients by position and may be shorter, hence the
        // range check.
        if (peerDSN_ && i < conn_.Attributes.size() && !conn_.Attributes[i].Notify.empty())
            command_ += " NOTIFY=" + conn_.Attributes[i].Notify;
        return;
    }
    // Data goes out when somebody was accepted and the others were either all refused for good or
    // all put off. Replies 250, 550 go on, and so do 250, 450; but 250, 450, 550 sends nothing and
    // the whole message fails with the temporary code 450.
    if (result_.AcceptedCount > 0 && (result_.FailedCount == 0 || result_.TempCode == 0)) {
        JumpTo(TSMTPState::stRcpt);
        return;
    }
    result_.AcceptedList.clear();
    result_.AcceptedCount = 0;
    result_.Deferred = false;
    if (result_.TempCode != 0) {
        replyCode_ = result_.TempCode;
        replyClass_ = replyCode_ / 100;
    }
    Fail();
}

// Class 2 is accepted beside 354 because the BDAT route arrives here through JumpTo, without a
// DATA reply. The final reply is read here, so that the log line covers the full transfer time,
// and the next turn handles it in stDataDone.
void TSMTPClientThread::HandleDataReply() {
    if (replyCode_ != 354 && replyClass_ != 2) {
        Fail();
        return;
    }
    conn_.State = TSMTPState::stDataDone;
    skipRead_ = true;
    noSend_ = true;
    const bool chunking = peerChunking_;
    if (!SendMessageData(chunking)) {
        AbortClientSession();
        return;
    }
    replyCode_ = ReadClientReply(enhancedCode_);
    replyClass_ = replyCode_ / 100;
    if (MailServer().Config.C_System_Log_Services_SMTP != ltNo)
        Log(FormatDeliveryResult(conn_, replyClass_ == 2 ? 0 : 1, 5, Now() - dataStart_));
    // Set for a refusal too: the outcome has been logged above, and EndClientSession would
    // otherwise log another one.
    dataSent_ = true;
    if (replyClass_ == 2) sessionStatus_ = ssSuccess;
}

// Settles an accepted message, then looks for another one for the same connection. QUIT is
// prepared first, so a plain return further down closes the dialogue properly.
void TSMTPClientThread::HandleDataDone() {
    const TMailServer& s = MailServer();
    AddCounter(SMTPStatistics().MessageOut, 1);
    // A peer without DSN cannot send the success notices: the relayed
    // notice goes out for the accepted recipients that asked for one.
    if (!peerDSN_) {
        const std::string relayed = RecipientsToNotify(
            result_.AcceptedList.empty() ? conn_.Recipients : result_.AcceptedList, "success",
            false);
        if (!relayed.empty())
            SendDSNHook().CallIfSet(conn_, dsntRelayed, relayed,
                                    targetHost_.empty() ? targetAddress_ : targetHost_);
    }
    // After HandleRcptAll, refused and put-off recipients cannot both be present, so one branch is
    // enough.
    if (result_.FailedCount > 0) {
        HandleDeliveryError(TSMTPErrorType::etRecipients, 0);
    } else if (result_.TempCode != 0) {
        replyCode_ = result_.TempCode;
        replyClass_ = replyCode_ / 100;
        result_.Deferred = true;
        HandleDeliveryError(TSMTPErrorType::etResponse, 0);
        noSend_ = true;
    }
    if (aborted_ || !Sock().Connected) {
        noSend_ = true;
        return;
    }
    conn_.State = TSMTPState::stDataSent;
    if ((conn_.Flags & 1) == 0) RecordTrainedSenderHook().CallIfSet(conn_, "1", false);
    // Put-off recipients still need the queue file, so it is not deleted here.
    if (result_.TempCode != 0) return;
    if (!conn_.FileName.empty()) {
        std::string name = conn_.FileName.str();
        DeleteQueueFile(name);
        // The name goes back in the form DeleteQueueFile leaves it. A name still set would make
        // EndClientSession treat the message as undelivered.
        conn_.FileName = name;
    }
    command_ = "QUIT";
    noSend_ = false;
    const bool reuse =
        (!s.Config.C_Mail_SMTP_General_DeliveryMode || IsReverse()) && !conn_.HostSet;
    if (!reuse) return;
    std::string next;
    if (IsReverse()) {
        // A turned-round connection carries every held message of the
        // domains, not only the first: the next one goes over it too.
        TSMTPConnection scratch;
        if (!NextReverseQueueFile(scratch, next)) return;
    } else if (!GetNextDueQueueFile(QueueFolder(), next) || next.empty()) {
        // Nothing due yet: the connection stays open for a while for the
        // next message of the folder (handed over by the scheduler, or
        // found here), then QUIT.
        if (!WaitForRelayFile(QueueFolder(), next, RelayIdleTime(),
                              [this] { return Terminated() || DeliveryThreadsStopping(); }))
            return;
        // A relay that closed the idle connection (or said something while
        // nothing was asked) gets the message over a new one.
        if (!Sock().Connected || Sock().WaitForData(0)) {
            // The file is already claimed for this thread; EndClientSession takes it as the next
            // item instead of searching the folder.
            nextAfterSession_ = next;
            AbortClientSession();
            noSend_ = true;
            return;
        }
    }
    if (!ReadQueueHeader(conn_, next)) {
        RenameQueueFileToTmp(next);
        return;
    }
    queueItem_ = next;
    conn_.ESMTP = !s.Config.C_Mail_Security_Protocols_DenyESMTP;
    dataSent_ = false;
    // A setting of 0 means 20. The comparison includes the limit: with 20, a message with 19
    // Received lines passes and one with 20 is rejected.
    const std::uint8_t maxHop =
        s.Config.C_Mail_SMTP_Other_MaxHopCount == 0 ? 20 : s.Config.C_Mail_SMTP_Other_MaxHopCount;
    if (conn_.ReceivedCount >= maxHop) {
        HandleDeliveryError(TSMTPErrorType::etMaxHop, 0);
        return;
    }
    CompleteConnectInfo();
    SendClientCommand("RSET");
    std::string enhanced;
    replyCode_ = ReadClientReply(enhanced);
    LogSystem("Message id " + conn_.MessageID.str() + " item " + FileNameOf(conn_.FileName.view()));
    // The jump sets class 2, so the real class of the RSET reply is stored after it. HandleNone
    // then builds MAIL from the saved capabilities; a refused RSET is treated there like a refused
    // EHLO and leads to HELO.
    JumpTo(TSMTPState::stNone);
    replyClass_ = replyCode_ / 100;
    replyText_ = capabilities_;
}

// For ETRN, queueItem_ is a list worked off one command at a time: "a.org;b.org" sends "ETRN
// a.org", keeps "b.org", returns to stEtrn after the reply, and sends QUIT once the list is empty.
// For ATRN it is "domains;user:password".
void TSMTPClientThread::HandleEtrn() {
    switch (conn_.State) {
        case TSMTPState::stEtrn:
            if (replyClass_ != 2) {
                Fail();
                return;
            }
            if (!useATRN_) {
                conn_.State = TSMTPState::stEtrnDone;
                command_ = "ETRN";
                std::string item = Trim(GetField(queueItem_, 0, ';'));
                if (!item.empty()) command_ += " " + item;
                const std::size_t semi = queueItem_.find(';');
                queueItem_ =
                    semi == std::string::npos ? std::string() : queueItem_.substr(semi + 1);
            } else {
                conn_.State = TSMTPState::stAtrn;
                const std::string credentials = GetField(queueItem_, 1, ';');
                const std::size_t colon = credentials.find(':');
                // The split is at the first colon, so the password may contain colons, but not a
                // semicolon, which ends the field. Without a colon the whole field is the user
                // name. Both parts are cut to 63 characters.
                authUser_ = credentials.substr(0, std::min<std::size_t>(colon, 63));
                authPassword_ =
                    colon == std::string::npos ? std::string() : credentials.substr(colon + 1, 63);
                queueItem_ = GetField(queueItem_, 0, ';');
                skipRead_ = true;
                noSend_ = true;
                if (!ClientAuthenticate()) {
                    Fail();
                } else {
                    replyClass_ = 2;
                }
            }
            return;
        case TSMTPState::stEtrnDone:
            if (replyClass_ != 2) {
                Fail();
            } else if (!Trim(queueItem_).empty()) {
                JumpTo(TSMTPState::stEtrn);
            } else {
                conn_.State = TSMTPState::stDataSent;
                command_ = "QUIT";
            }
            return;
        case TSMTPState::stAtrn:
            if (replyClass_ != 2) {
                Fail();
                return;
            }
            conn_.State = TSMTPState::stAtrnDone;
            command_ = "ATRN";
            if (!Trim(GetField(queueItem_, 0, ';')).empty())
                command_ += " " + Trim(GetField(queueItem_, 0, ';'));
            queueItem_.clear();
            return;
        case TSMTPState::stAtrnDone:
            if (replyClass_ != 2) {
                Fail();
                return;
            }
            // After an accepted ATRN the roles change: the peer becomes the client on this same
            // connection.
            ReverseConnection();
            noSend_ = true;
            return;
        default:
            Fail();
    }
}

// Hands the descriptor and the TLS session to a new server thread. This socket gives up both
// before that thread starts; otherwise ending this session would close the connection under it.
void TSMTPClientThread::ReverseConnection() {
    try {
        TGlobalLockGuard lock(tlStandard);
        auto handoff = std::make_unique<TConnectionHandoff>();
        handoff->TLSActive = tlsActive_ ? 1 : 0;
        handoff->SSL = Sock().SSL;
        handoff->Handle = Sock().Handle;
        auto* socket = new TServerClientWinSocket(handoff->Handle, nullptr);
        auto* thread = new TSMTPServerThread(true, nullptr, false, std::move(handoff));
        thread->AttachClient(socket);
        Sock().SSL = nullptr;
        Sock().Handle = -1;
        Sock().Connected = false;
        thread->Start();
    } catch (...) {
    }
    sessionStatus_ = ssSuccess;
    tlsActive_ = false;
    reversed_ = true;
    // Set directly instead of through AbortClientSession, because the connection lives on and must
    // not be closed.
    aborted_ = true;
}

// Collects data until the last line is complete, then returns its code. replyText_ keeps the whole
// reply for the capability checks, lastReplyLine_ the final line. A return of 0 means no usable
// reply: timeout, lost connection, excess length or a line that does not start with a number.
std::int32_t TSMTPClientThread::ReadClientReply(std::string& enhancedCode) {
    lastReplyLine_.clear();
    replyText_.clear();
    enhancedCode.clear();
    char buf[kReplyRead];
    while (!aborted_ && Sock().Connected) {
        if (!Sock().WaitForData(Sock().Timeout)) {
            sessionStatus_ = ssTimeout;
            AbortClientSession();
            return 0;
        }
        const std::int32_t n = Sock().ReceiveBuf(buf, static_cast<std::int32_t>(sizeof buf));
        if (n <= 0) {
            AbortClientSession();
            return 0;
        }
        AddCounter(SMTPStatistics().ClientIn, n);
        AddSessionVolume(session_, n);
        lastReplyLine_.append(buf, static_cast<std::size_t>(n));
        replyText_.append(buf, static_cast<std::size_t>(n));
        KeepLastReplyLine(lastReplyLine_);
        if (lastReplyLine_.size() >= 2 && lastReplyLine_.ends_with("\r\n")) {
            lastReplyLine_.resize(lastReplyLine_.size() - 2);
            const std::int32_t code = NumberOr0(UpperCase(GetField(lastReplyLine_, 0, ' ')));
            // Simply the second word: "550 5.2.3 Too large" gives "5.2.3", but "250 OK" gives
            // "OK", so compare it with exact codes.
            if (conn_.ESMTP) enhancedCode = GetField(lastReplyLine_, 1, ' ').substr(0, 31);
            Log("<<< " + lastReplyLine_);
            return code;
        }
        if (lastReplyLine_.size() >= kMaxReplyLine || replyText_.size() > 64 * kMaxReplyLine)
            return 0;
    }
    return 0;
}

// Returns no result: a failed send aborts the session, and the following ReadClientReply then
// returns 0. With logIt false the caller logs a masked line, which keeps credentials out of the
// log.
void TSMTPClientThread::SendClientCommand(std::string_view command, bool logIt) {
    const std::string line = std::string(command) + "\r\n";
    SendClientData(line.data(), line.size());
    if (logIt) Log(">>> " + std::string(command));
}

// SendBuf may take less than offered, so the loop goes on from what was really sent. If it takes
// full pieces, 150000 bytes go out as 65536, 65536 and 18928.
bool TSMTPClientThread::SendClientData(const char* buffer, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count && !aborted_ && Sock().Connected) {
        const std::size_t piece = std::min<std::size_t>(count - sent, kDataBlock);
        const std::int32_t n = Sock().SendBuf(buffer + sent, static_cast<std::int32_t>(piece));
        if (n <= 0) {
            AbortClientSession();
            break;
        }
        sent += static_cast<std::size_t>(n);
        AddCounter(SMTPStatistics().ClientOut, n);
        AddSessionVolume(session_, n);
    }
    return sent == count;
}

// Closes the connection and stops the loops, and may be called repeatedly. The queue file is left
// alone; EndClientSession decides about it.
void TSMTPClientThread::AbortClientSession() {
    if (aborted_) return;
    if (Sock().Connected) Sock().Close();
    aborted_ = true;
}

// Tries CRAM-MD5, then LOGIN, then PLAIN, moving on when one is refused. A reply text without AUTH
// counts as success. After false, replyClass_ still 2 tells the caller that nothing was refused,
// just that no mechanism could be used.
bool TSMTPClientThread::ClientAuthenticate() {
    if (!Contains(replyText_, "AUTH")) return true;
    // Copied because each exchange overwrites replyText_ with its own reply.
    const std::string offered = replyText_;
    const bool clearAllowed = tlsActive_ || PlainTextAuthAllowed();
    std::string enhanced;
    auto exchange = [&](std::string_view line, bool logIt) {
        SendClientCommand(line, logIt);
        // Logs the mechanism without its data: searching from position 5 finds the space after the
        // mechanism, so "AUTH PLAIN xyz" is logged as "AUTH PLAIN ***".
        if (!logIt) Log(">>> " + std::string(line.substr(0, line.find(' ', 5))) + " ***");
        replyCode_ = ReadClientReply(enhanced);
        replyClass_ = replyCode_ / 100;
        return replyClass_;
    };
    if (Contains(offered, "CRAM-MD5")) {
        if (exchange("AUTH CRAM-MD5", true) == 3) {
            const std::string challenge = Base64Decode(GetField(lastReplyLine_, 1, ' '));
            // The password is the key of the digest over the peer's challenge and is not sent
            // itself, which is why this mechanism is tried even without TLS.
            const std::string digest = CalcHMACMD5(authPassword_, challenge);
            SendClientCommand(Base64Encode(authUser_ + " " + digest), false);
            Log(">>> ***");
            replyCode_ = ReadClientReply(enhanced);
            replyClass_ = replyCode_ / 100;
            if (replyClass_ == 2) return true;
        }
    }
    if (!clearAllowed) {
        if (Contains(offered, "LOGIN") || Contains(offered, "PLAIN"))
            Log("AUTH PLAIN and LOGIN are not used without TLS");
        return false;
    }
    if (Contains(offered, "LOGIN") && aborted_ == false) {
        if (exchange("AUTH LOGIN", true) == 3) {
            SendClientCommand(Base64Encode(authUser_), false);
            Log(">>> ***");
            replyCode_ = ReadClientReply(enhanced);
            if (replyCode_ / 100 == 3) {
                SendClientCommand(Base64Encode(authPassword_), false);
                Log(">>> ***");
                replyCode_ = ReadClientReply(enhanced);
            }
            replyClass_ = replyCode_ / 100;
            if (replyClass_ == 2) return true;
        }
    }
    if (Contains(offered, "PLAIN") && aborted_ == false) {
        // The layout is an empty identity, NUL, user, NUL, password. The first NUL is built with a
        // length because a literal "\0" would convert to an empty string.
        const std::string plain = std::string(1, '\0') + authUser_ + '\0' + authPassword_;
        if (exchange("AUTH PLAIN " + Base64Encode(plain), false) == 2) return true;
    }
    return false;
}

// Sends the stored message from its data offset, as one BDAT chunk or as DATA with the closing
// dot. Errors are kept in ok rather than returned at once, so the file is closed on one common
// path.
bool TSMTPClientThread::SendMessageData(bool chunking) {
    dataStart_ = Now();
    std::FILE* f = std::fopen(conn_.FileName.str().c_str(), "rb");
    if (f == nullptr) return false;
    if (dataBuffer_.empty()) dataBuffer_.resize(kDataBlock);
    const std::int64_t start = conn_.CheckpointID.empty() ? 0 : conn_.CheckpointResume;
    const std::int64_t dataStartOffset = conn_.DataOffset + start;
    std::int64_t remaining = conn_.MessageSize - start;
    // The resume offset comes from the peer and can lie beyond the end of the message.
    if (remaining < 0) remaining = 0;
    dataSentBytes_ = 0;
    bool ok = true;
    auto logSpeed = [&](bool last) {
        const TLoggingType t = MailServer().Config.C_System_Log_Services_SMTP;
        if (t != ltDebug && t != ltDebugSummary && t != ltExtended) return;
        // Times are in days, hence the factor 86400. The small addition, about 9 microseconds,
        // keeps the last report from dividing by zero when the transfer took no measurable time.
        const double seconds = (Now() - dataStart_ + (last ? 1e-10 : 0)) * 86400.0;
        const auto speed = seconds > 0 ? std::llround(dataSentBytes_ / seconds) : 0;
        Log(">>> " + std::to_string(dataSentBytes_) +
            " bytes (overall data transfer speed=" + std::to_string(speed) + " b/s)");
    };
    TDateTime lastSpeed = dataStart_;
    auto readBlock = [&](std::int64_t& left, std::size_t& got) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kDataBlock));
        got = want == 0 ? 0 : std::fread(dataBuffer_.data(), 1, want, f);
        left -= static_cast<std::int64_t>(got);
        return got > 0;
    };
    auto send = [&](const char* data, std::size_t n) {
        if (!Sock().Connected) {
            Log("Connection terminated");
            return false;
        }
        if (aborted_ || Terminated()) {
            Log("Sending thread was terminated");
            return false;
        }
        if (!SendClientData(data, n)) {
            Log("Connection terminated");
            return false;
        }
        dataSentBytes_ += static_cast<std::int64_t>(n);
        // 1/1440 of a day is one minute, so a long transfer reports its speed at most once a
        // minute.
        if (Now() - lastSpeed >= 1.0 / 1440) {
            lastSpeed = Now();
            logSpeed(false);
        }
        return true;
    };
    // Small pieces (the BDAT command, the last line end, the terminator)
    // go out together with the data next to them, so no piece waits for
    // the acknowledgement of the one before.
    std::string pending;
    auto queueOut = [&](const char* data, std::size_t n) {
        pending.append(data, n);
        if (pending.size() >= kDataBlock) {
            ok = send(pending.data(), pending.size());
            pending.clear();
        }
        return ok;
    };
    if (chunking) {
        // The stored form is dot-stuffed; BDAT carries the message itself.
        // A first pass measures it after the stuffing is removed.
        bool atLineStart = true;
        // A resumed transfer can begin in the middle of a line, where a leading dot is text and
        // not stuffing. The byte before the start decides; feeding "x" to an unstuffer puts it in
        // mid-line, and that output is discarded.
        if (start > 0 && std::fseek(f, dataStartOffset - 1, SEEK_SET) == 0)
            atLineStart = std::fgetc(f) == '\n';
        std::fseek(f, dataStartOffset, SEEK_SET);
        std::int64_t left = remaining, plain = 0;
        std::size_t got = 0;
        std::string tail;
        TDotUnstuffer counter;
        if (!atLineStart) counter.Feed("x");
        while (readBlock(left, got)) {
            plain += static_cast<std::int64_t>(
                counter.Feed(std::string_view(dataBuffer_.data(), got)).size());
            // Keeps the last 5 bytes across block borders, so the terminator is found even when
            // two reads split it.
            tail.append(dataBuffer_.data() + (got > 5 ? got - 5 : 0), got > 5 ? 5 : got);
            if (tail.size() > 5) tail.erase(0, tail.size() - 5);
        }
        // A file that still holds the DATA terminator ends with its CR LF.
        const bool hasTerminator = tail == "\r\n.\r\n";
        std::int64_t take = remaining;
        if (hasTerminator) {
            take -= 3;
            plain -= 2;  // ".\r\n" unstuffs to "\r\n" (the line "." of the stored form is "..")
        }
        // The peer counts exactly this many bytes, so it must match what the second pass sends.
        // Stored "Hi\r\n.\r\n" measures 6 unstuffed, minus 2 is 4: "Hi\r\n". Stored "Hi" gives 2 +
        // 2 = 4, the extra 2 being the line end queued after the loop.
        const std::int64_t total = hasTerminator ? plain : plain + 2;
        command_ = "BDAT " + std::to_string(total) + " LAST";
        // ReplyTurn does not send this command, so it is recorded here for error reports.
        lastCommand_ = command_;
        Log(">>> " + command_);
        pending = command_ + "\r\n";
        std::fseek(f, dataStartOffset, SEEK_SET);
        left = take;
        TDotUnstuffer unstuffer;
        if (!atLineStart) unstuffer.Feed("x");
        while (ok && readBlock(left, got)) {
            const std::string out = unstuffer.Feed(std::string_view(dataBuffer_.data(), got));
            queueOut(out.data(), out.size());
        }
        if (ok && !hasTerminator) queueOut("\r\n", 2);
    } else {
        // DATA wants the dot-stuffed form, which is how the file is stored, so the bytes go out
        // unchanged. The terminator is added unless the file already ends with it.
        std::fseek(f, dataStartOffset, SEEK_SET);
        std::int64_t left = remaining;
        std::size_t got = 0;
        std::string tail;
        while (ok && readBlock(left, got)) {
            queueOut(dataBuffer_.data(), got);
            tail.append(dataBuffer_.data() + (got > 5 ? got - 5 : 0), got > 5 ? 5 : got);
            if (tail.size() > 5) tail.erase(0, tail.size() - 5);
        }
        if (ok && tail != "\r\n.\r\n") queueOut("\r\n.\r\n", 5);
    }
    if (ok && !pending.empty()) ok = send(pending.data(), pending.size());
    std::fclose(f);
    if (ok) logSpeed(true);
    return ok;
}

void TSMTPClientThread::CompleteConnectInfo() {
    if (conn_.ClientIP.empty()) conn_.ClientIP = Sock().GetRemoteAddress();
    if (conn_.MessageID.empty()) conn_.MessageID = MakeMessageFileName();
}

// Closes one session and returns whether another should follow. A file name still set means the
// message was not settled: the error handling gets it first, and if the name is still there
// afterwards, the file is renamed back for a later attempt.
bool TSMTPClientThread::EndClientSession() {
    const TMailServer& s = MailServer();
    if (!dataSent_ && s.Config.C_System_Log_Services_SMTP != ltNo)
        LogSystem(FormatDeliveryResult(conn_, 8, static_cast<std::uint8_t>(sessionStatus_), 0));
    if (!conn_.FileName.empty() && !IsETRNClient()) {
        HandleDeliveryError(TSMTPErrorType::etResponse, -1);
        if (!conn_.FileName.empty()) {
            std::string name = conn_.FileName.str();
            RenameQueueFileToTmp(name);
            conn_.FileName = name;
        }
    }
    ResetSMTPConnection(conn_, true);
    conn_.RecipientCount = 0;
    replyText_.clear();
    result_ = TRecipientResult{};
    LogSystem("Disconnected");
    if (Sock().Connected) Sock().Close();
    bool more = false;
    if (kind_ == TETRNType::etNone && !Terminated() && !DeliveryThreadsStopping()) {
        std::string next = std::move(nextAfterSession_);
        // A moved-from string may hold anything, so it is cleared explicitly.
        nextAfterSession_.clear();
        // A file already claimed comes first; the folder is searched only when there is none, so
        // no second file is claimed.
        more = !next.empty() || (GetNextDueQueueFile(QueueFolder(), next) && !next.empty());
        if (more) queueItem_ = next;
    } else if (!nextAfterSession_.empty()) {
        // A file claimed for the next session that will not come goes back.
        RenameQueueFileToTmp(nextAfterSession_);
        nextAfterSession_.clear();
    }
    if (sessionOpen_) {
        session_.Status = sessionStatus_;
        SessionEnd(session_);
        sessionOpen_ = false;
    }
    return more;
}

// After a successful Start the thread frees itself, so the pointer must not be used again. If
// Start fails it is deleted here, and the destructor gives back the counts and closes a
// handed-over connection.
bool StartSMTPClientThreadRoutine(const TSMTPClientStart& start) {
    auto* thread = new TSMTPClientThread(start);
    thread->SetFreeOnTerminate(true);
    if (!thread->Start()) {
        delete thread;
        return false;
    }
    return true;
}

// Has to run before deliveries are started through the hook, since this is where the hook gets its
// routine.
void InstallSMTPClientHooks() {
    StartSMTPClientThreadHook().Set(&StartSMTPClientThreadRoutine);
    InstallDeliveryUtilityHooks();
}

}  // namespace corvane

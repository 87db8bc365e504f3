// The SMTP delivery client: one thread per delivery that sends queued
// outgoing mail to other SMTP servers.
//
// A TSMTPClientThread works through one queue folder: it takes a claimed
// queue file, finds where the message goes and connects (the routing,
// SMTPClientRouting.cpp), runs the SMTP dialogue as a state machine over
// TSMTPState (this file's source: a state names what was sent last and its
// handler runs on the reply to it), records the outcome per recipient,
// hands failures to the failure handling (SMTPClientFailures.cpp: retries,
// the delay warning, failure reports) and then goes on with the next due
// file of the folder, over the same connection (RSET) when everything goes
// to the relay; with no file due, the connection to the relay stays open
// for a while for the next one (IdleRelayConnections.h). The same class plays the ETRN and ATRN
// client (kind etClient) and the delivery of an ETRN-queue domain over a connection handed over by
// the server (etServer); after a successful ATRN it turns the connection round and hands it to a
// server session thread.
//
// Message data: the queue file holds the message dot-stuffed, as DATA
// carries it. DATA sends those bytes unchanged (ending them with CR LF "."
// CR LF); BDAT sends the message with one leading '.' removed per line and
// a final CR LF, and announces the length after that removal, so the peer
// receives the same message either way.
//
// Credentials: the credentials of a relay entry go out only over TLS whose
// certificate verified for the relay (STARTTLS is asked for them even when
// TLS is off by the settings), unless policy.dat allows clear-text AUTH;
// when they would have to go otherwise, the attempt is a temporary failure
// (etRelayAuth) with its reason in the log and, should the message expire,
// in its report. ATRN's AUTH sends PLAIN and LOGIN only under TLS
// (CRAM-MD5 is tried first). The log never shows AUTH data or the
// credentials of a relay entry.
//
// The thread counts itself with DeliveryThreadStarted/Ended
// (smtp/SMTPClientStart.h) and posts service message 1536 when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SessionRegistry.h"
#include "mail/queue/SMTPConnection.h"
#include "net/dns/DNSQueryCache.h"
#include "net/socket/CommandUnit.h"
#include "platform/rtl/SysDateTime.h"
#include "smtp/SMTPClientStart.h"

namespace corvane {

// The kinds of delivery failure handed to the failure handling.
enum class TSMTPErrorType : std::uint8_t {
    etResponse,
    etMX,
    etDNS,
    etConnect,
    etRetry,
    etMaxHop,
    etDisconnect,
    etRecipients,
    etSSL,
    // The relay asks for AUTH, but its credentials cannot go safely over
    // this session (no TLS, or TLS whose certificate did not verify): a
    // temporary failure, retried, with FailureReason in the log and in
    // the report when the message expires.
    etRelayAuth
};

// The texts of a DNS response code in logs and reports ("OK", "Format
// error", "Server failure", "Domain not found", "Not supported", "Refused",
// "Failed" for any other).
std::string_view DNSResponseText(std::int32_t code);

// The outcome of the recipient phase of one message.
struct TRecipientResult {
    bool Deferred = false;
    std::int32_t FailedCount = 0;
    std::string FailedList;  // ';'-terminated permanently refused addresses
    std::string FirstFailedCommand;
    std::string FirstFailedReply;
    std::int32_t TempCode = 0;  // the last 4xx RCPT code, 0 when none
    std::string AcceptedList;   // ';'-terminated accepted addresses
    std::int32_t AcceptedCount = 0;
    // (recipient, reply line) of every RCPT answered with 4xx or 5xx.
    std::vector<std::pair<std::string, std::string>> Replies;
};

class TSMTPClientThread : public TThreadClientSocket {
  public:
    // Copies the arguments; counts the thread (DeliveryThreadStarted). The
    // thread does not run until Start (or RunSession on the caller's own
    // thread).
    explicit TSMTPClientThread(const TSMTPClientStart& start);
    ~TSMTPClientThread() override;

    // The whole delivery work of the thread, on the calling thread: every
    // message until the folder has no due file left (or the work item is
    // done), then the end of the thread (DeliveryThreadEnded, message
    // 1536). Never raises.
    void RunSession();

  protected:
    void Execute() override { RunSession(); }

  private:
    // --- session (SMTPClientThread.cpp) ---
    void StartClientThread();
    void FinishClientThread();
    bool EndClientSession();
    void ReplyTurn();
    void HandleState();
    void HandleNone();
    void HandleRcptAll();
    void HandleDataReply();
    void HandleDataDone();
    void HandleEtrn();
    void ReverseConnection();
    // One reply: its code (0 when nothing usable came), EnhancedCode its
    // second word with ESMTP; ReplyText gets every line.
    std::int32_t ReadClientReply(std::string& enhancedCode);
    void SendClientCommand(std::string_view command, bool logIt = true);
    bool SendClientData(const char* buffer, std::size_t count);
    void AbortClientSession();
    bool ClientAuthenticate();
    bool SendMessageData(bool chunking);
    void CompleteConnectInfo();
    void Fail();
    void JumpTo(TSMTPState state);
    bool StartTLSOnPeer();
    void Log(std::string_view text, std::string_view source = {});
    void LogSystem(std::string_view text);
    std::string RemoteSource() const;
    std::string QueueFolder() const;

    // --- routing (SMTPClientRouting.cpp) ---
    bool StartClientMessage();
    std::string GetHeloName();
    void ResolveAndConnect();
    bool PrepareReverseDelivery();
    // The next held message of the reverse delivery's domains, in the order
    // the client asked for them: a domain whose queue is empty is dropped
    // from the list and the next one is tried. False when none holds mail.
    bool NextReverseQueueFile(TSMTPConnection& conn, std::string& file);
    bool ConnectHostList();
    bool CheckServerGreeting();
    void NextMXHost(std::string& host);
    bool RetryViaRelay();
    void ParseRelayCredentials(std::string& item);
    // Splits a host list item (without credentials) into the target host,
    // address and port (25 by default); the item becomes DestinationText.
    void TakeHostItem(const std::string& item);
    void ReconnectPlain(bool full);
    void CheckDestination();
    // Why the relay credentials cannot be sent over this session ('' when
    // they can): PLAIN, LOGIN and CRAM-MD5 alike go only over TLS whose
    // certificate verified for the host, unless policy.dat allows
    // clear-text AUTH.
    std::string CredentialsBlocked() const;
    // The host of DestinationText without credentials and port ('' when
    // none was tried): the Remote-MTA of a report.
    std::string RemoteMTAName() const;

    // --- failures (SMTPClientFailures.cpp) ---
    void HandleDeliveryError(TSMTPErrorType kind, std::int32_t code);
    void ReportDeliveryFailure(TSMTPErrorType kind, std::int32_t code);
    void ScheduleRetry(TSMTPErrorType kind);
    bool IsBounceRecipient(std::string_view mailbox, std::string_view domain) const;
    // The ';'-terminated addresses of Addresses (recipients of the message)
    // whose DSN NOTIFY names Event ("success", "failure", "delay"); a
    // recipient without NOTIFY counts when ByDefault.
    std::string RecipientsToNotify(std::string_view addresses, std::string_view event,
                                   bool byDefault) const;
    // Deletes the queue file, or for a delay warning gives it back.
    void DropOrKeep(TSMTPErrorType kind);
    // Ends the attempt as a temporary failure of Kind with Reason (logged
    // and kept for the report, should the message expire): QUIT, then the
    // next relay of the list, else the retry folder.
    void DeferDelivery(TSMTPErrorType kind, const std::string& reason);

    TCustomWinSocket& Sock() { return *Socket; }
    bool IsETRNClient() const { return kind_ == TETRNType::etClient; }
    bool IsReverse() const { return kind_ == TETRNType::etServer; }

    // Thread fields.
    TETRNType kind_;
    std::string queueItem_;
    std::string targetHost_;
    std::string targetAddress_;
    std::string destinationText_;
    std::intptr_t handoff_ = 0;
    bool useATRN_ = false;
    bool useDNS_ = false;
    bool aborted_ = false;
    bool counted_ = false;
    std::string countedFolder_;  // the queue folder this thread is counted in

    // Session state.
    TSMTPConnection conn_;
    std::int32_t replyCode_ = 0;
    std::int32_t replyClass_ = 0;
    std::string enhancedCode_;
    std::string replyText_;
    std::string lastReplyLine_;
    std::string capabilities_;
    std::string lastCommand_;
    std::string command_;
    bool skipRead_ = false;
    bool noSend_ = false;
    bool capsPending_ = true;
    bool tlsWanted_ = false;
    bool tlsActive_ = false;
    bool tlsRequired_ = false;  // a secure destination: TLS must verify
    bool tlsVerified_ = false;  // the TLS session's certificate verified
    std::int32_t tlsVerifyCode_ = 0;
    std::string failureReason_;  // the reason of an etRelayAuth failure
    std::int32_t handshakeResult_ = 0;
    bool authWanted_ = false;
    bool peerDSN_ = false;
    bool peerChunking_ = false;
    bool certChecked_ = false;
    bool dataSent_ = false;
    bool continueAfterError_ = false;
    bool reversed_ = false;
    std::int32_t recipientIndex_ = 0;
    TRecipientResult result_;
    TSession session_{};
    TSessionStatus sessionStatus_ = ssWarning;
    bool sessionOpen_ = false;
    std::string authUser_;
    std::string authPassword_;
    std::string heloName_;
    std::int32_t relayIndex_ = -1;
    std::uint16_t port_ = 25;
    std::string dataBuffer_;
    TDateTime dataStart_ = 0;
    std::int64_t dataSentBytes_ = 0;
    std::string folder_;
    // A claimed file that goes out over a new connection when this one ends
    // (the relay closed it while the thread waited for the file).
    std::string nextAfterSession_;

    // Routing state of one message.
    std::int32_t hostCount_ = 0;
    bool connectViaMX_ = false;
    bool dnsErrorCode_ = false;
    bool errorReported_ = false;
    bool directTried_ = false;
    bool lastMX_ = false;
    std::int32_t lastPreference_ = -1;
    std::int32_t lastIndex_ = -1;
    std::string domain_;
    std::unique_ptr<TDNSQueryCache> dns_;
    bool handedOver_ = false;
    std::string reverseDomains_;  // the domains still to serve, ','-separated
};

// Makes a delivery thread for Start and runs it on its own (it frees itself
// when it ends); false when the thread could not be started. The routine
// behind StartSMTPClientThreadHook.
bool StartSMTPClientThreadRoutine(const TSMTPClientStart& start);

// Installs StartSMTPClientThreadRoutine into StartSMTPClientThreadHook and
// the delivery utilities behind their seams.
void InstallSMTPClientHooks();

}  // namespace corvane

// Where a message of a delivery thread goes and how the thread connects:
// the relay list, a "Host:" line, an address literal or the MX hosts of the
// first recipient's domain; the greeting check; the relay fallback; relay
// credentials; the TLS destination check; the plain reconnect.
#include <memory>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/SMTPPolicy.h"
#include "core/ServiceListeners.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RetrySchedule.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/Addresses.h"
#include "platform/os/OSLayer.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/client/SMTPClientTLS.h"
#include "smtp/client/SMTPClientThread.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// Takes the text behind the last '@', so an '@' inside a quoted mailbox does no harm, and lowers
// it: Example.COM becomes example.com. Without an '@' the result is empty, which ResolveAndConnect
// reports as a message that has no route.
std::string DomainOf(std::string_view address) {
    const std::string bare = ExtractAddress(address, true);
    const std::size_t at = bare.rfind('@');
    return at == std::string::npos ? std::string() : LowerCase(bare.substr(at + 1));
}

}  // namespace

// The response codes of the DNS protocol. The text goes into the log and, through lastReplyLine_,
// into the failure report.
std::string_view DNSResponseText(std::int32_t code) {
    switch (code) {
        case 0:
            return "OK";
        case 1:
            return "Format error";
        case 2:
            return "Server failure";
        case 3:
            return "Domain not found";
        case 4:
            return "Not supported";
        case 5:
            return "Refused";
        default:
            return "Failed";
    }
}

// Prepares one message or turn request and connects for it. The flags are reset first because one
// thread object handles several messages, and a value left from the last one would steer this one.
// False means there is nothing to send. True does not promise a connection: if none was made,
// ResolveAndConnect has already reported or rescheduled the message.
bool TSMTPClientThread::StartClientMessage() {
    const TMailServer& s = MailServer();
    SessionStart(session_, stSMTP, "", false, static_cast<std::uint32_t>(Sock().Handle.load()));
    sessionOpen_ = true;
    sessionStatus_ = ssWarning;
    aborted_ = false;
    skipRead_ = false;
    peerChunking_ = false;
    replyClass_ = 0;
    dataSent_ = false;
    peerDSN_ = false;
    tlsActive_ = false;
    tlsRequired_ = false;
    tlsVerified_ = false;
    handshakeResult_ = 0;
    authWanted_ = false;
    failureReason_.clear();
    recipientIndex_ = 0;
    continueAfterError_ = false;
    reversed_ = false;
    tlsWanted_ = s.Config.C_Mail_SMTP_Delivery_UseTLSSSL != 0;
    std::string itemName;
    if (IsReverse()) {
        if (!PrepareReverseDelivery()) return false;
        itemName = conn_.FileName.str();
    } else if (kind_ == TETRNType::etNone) {
        folder_ = QueueFolder();
        if (!ReadQueueHeader(conn_, queueItem_)) {
            LogSystem("Queue file " + queueItem_ + " cannot be read");
            // An empty name keeps the later steps from renaming or deleting a file that could not
            // be read.
            conn_.FileName = "";
            return false;
        }
        itemName = conn_.FileName.str();
    } else {
        // A turn request has no queue file; it only asks the other server to send its mail.
        InitTurnConnection(conn_, queueItem_);
        conn_.ESMTP = true;
        itemName = useATRN_ ? "ATRN" : "ETRN";
    }
    if (!itemName.empty()) {
        if (conn_.MessageID.empty()) conn_.MessageID = MakeMessageFileName();
        const std::size_t slash = itemName.find_last_of('/');
        std::string line = "Message id " + conn_.MessageID.str() + " item " +
                           (slash == std::string::npos ? itemName : itemName.substr(slash + 1));
        if (!conn_.OrigMsgID.empty()) line += " original " + conn_.OrigMsgID.str();
        LogSystem(line);
    }
    const std::uint8_t maxHop =
        s.Config.C_Mail_SMTP_Other_MaxHopCount == 0 ? 20 : s.Config.C_Mail_SMTP_Other_MaxHopCount;
    // Checked before any connection is made, to stop a message that circles between servers. With
    // the setting at 0 the limit is 20: a message with 19 Received lines still goes, one with 20
    // is reported.
    if (conn_.ReceivedCount >= maxHop) {
        HandleDeliveryError(TSMTPErrorType::etMaxHop, 0);
        return false;
    }
    // The local address must be settled before ResolveAndConnect opens the socket. An address
    // bound to the sender's domain takes the place of the general one, and only the first of a ';'
    // list is used.
    SetOutgoingBindAddress(Sock());
    if (s.C_Accounts_Global_Domains_IPAddress) {
        std::string mailbox, domain, cluster, ip;
        SplitAddress(conn_.MailFrom.view(), mailbox, domain, true);
        GetAccountClusterDomain(domain, ExtractAddress(conn_.MailFrom.view(), true), cluster);
        if (!cluster.empty()) {
            GetDomainBoundIP(cluster, ip);
            if (!ip.empty()) Sock().Address = Trim(GetField(ip, 0, ';'));
        }
    }
    heloName_ = GetHeloName();
    ResolveAndConnect();
    // Read again because the handle taken at the session start was the one before connecting.
    session_.Handle = static_cast<std::uint32_t>(Sock().Handle.load());
    session_.IP = conn_.ClientIP.view().substr(0, 31);
    SetSessionInfo(session_, (ExtractAddress(conn_.MailFrom.view(), true) + " " +
                              ExtractAddress(GetField(conn_.Recipients, 0, ';'), true))
                                 .substr(0, 63));
    return true;
}

// A host name set for the sender's domain goes before the server's own, if that option is on; a
// blank one does not count.
std::string TSMTPClientThread::GetHeloName() {
    std::string name = MailServer().C_Mail_SMTP_General_HostName.str();
    if (MailServer().C_Accounts_Global_Domains_Hostname) {
        std::string mailbox, domain, host;
        SplitAddress(conn_.MailFrom.view(), mailbox, domain, true);
        if (!domain.empty()) GetDomainHostname(domain, host);
        if (!Trim(host).empty()) name = host;
    }
    return name.substr(0, 255);
}

// Chooses the target and connects. The order of the steps is the order of precedence: the relay
// list or DNS by the delivery mode, then a host given with the message, then an address literal,
// and MX hosts only if useDNS_ is still set. Each failure is settled here exactly once;
// errorReported_ marks that a report was made, so that the end of the method does not schedule a
// retry for a message already dealt with.
void TSMTPClientThread::ResolveAndConnect() {
    const TMailServer& s = MailServer();
    hostCount_ = 1;
    lastPreference_ = -1;
    lastIndex_ = -1;
    lastCommand_.clear();
    useDNS_ = s.Config.C_Mail_SMTP_General_DeliveryMode && !IsReverse();
    directTried_ = false;
    relayIndex_ = -1;
    certChecked_ = false;
    if (kind_ == TETRNType::etNone) {
        targetHost_.clear();
        targetAddress_.clear();
        if (!s.Config.C_Mail_SMTP_General_DeliveryMode) {
            // Index 0 marks the first relay as in use; RetryViaRelay steps on from there.
            relayIndex_ = 0;
            targetHost_ = GetField(s.Config.C_Mail_SMTP_General_RelayMailServer.view(), 0, ';');
        }
    }
    if (conn_.HostSet && !conn_.Host.empty()) {
        useDNS_ = false;
        targetAddress_.clear();
        targetHost_ = conn_.Host.str();
        // With no relay index and directTried_ still false, RetryViaRelay finds nothing to try, so
        // a message with a fixed host does not drift to a relay.
        relayIndex_ = -1;
    }
    domain_ = DomainOf(GetField(conn_.Recipients, 0, ';'));
    // A domain that neither begins nor ends with a letter is taken as an address: a bare dotted
    // number or anything in brackets. "4you.example" ends with a letter and goes to DNS. The
    // brackets are stripped, and "[ipv6:x]" becomes "[x]"; the prefix can be compared in lower
    // case because DomainOf lowered it.
    if (!domain_.empty() && useDNS_ &&
        !(IsAsciiLetter(domain_.front()) || IsAsciiLetter(domain_.back()))) {
        useDNS_ = false;
        targetHost_.clear();
        std::string literal = domain_;
        if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
            literal = literal.substr(1, literal.size() - 2);
        if (literal.rfind("ipv6:", 0) == 0) literal = '[' + literal.substr(5) + ']';
        targetAddress_ = literal;
    }
    connectViaMX_ = useDNS_;
    dnsErrorCode_ = false;
    errorReported_ = false;
    if (useDNS_ && !IsETRNClient()) {
        targetHost_.clear();
        targetAddress_.clear();
        if (domain_.empty()) {
            // A message nobody can route is reported, never dropped unseen.
            LogSystem("Message " + conn_.MessageID.str() + " has no recipient domain");
            lastReplyLine_ = "Recipient address has no domain";
            hostCount_ = 0;
            AbortClientSession();
            HandleDeliveryError(TSMTPErrorType::etMX, 0);
            errorReported_ = true;
            return;
        }
        dns_ = std::make_unique<TDNSQueryCache>();
        dns_->Properties = DnsQueryProperties();
        if (dns_->LookupMX(domain_)) {
            const std::int32_t server =
                dns_->Properties != nullptr ? dns_->Properties->CurrentServer.load() + 1 : 1;
            LogSystem("DNS query '" + domain_ + "' " + std::to_string(dns_->RCode) + " (" +
                      std::to_string(dns_->MXCount) + ") [" +
                      std::string(DNSResponseText(dns_->RCode)) + " - " + std::to_string(server) +
                      "]");
            if (dns_->RCode == 0) {
                hostCount_ = dns_->MXCount;
                // A domain without MX records is its own mail host, as SMTP prescribes: the loop
                // below runs once with the domain itself and does not ask for MX names.
                if (hostCount_ == 0) {
                    hostCount_ = 1;
                    targetHost_ = domain_;
                    connectViaMX_ = false;
                }
            } else {
                hostCount_ = 0;
                dnsErrorCode_ = true;
                lastReplyLine_ = DNSResponseText(dns_->RCode);
                const std::int32_t rc = dns_->RCode;
                // These answers will not change by waiting, so the message fails at once, unless
                // the relay fallback is on; then directTried_ lets RetryViaRelay begin with the
                // first relay. Code 2, a server failure, is left to the retry at the end.
                if (rc == 1 || rc == 3 || rc == 4 || rc == 5) {
                    if (s.C_Mail_SMTP_Delivery_MXReconnectFailure) {
                        directTried_ = true;
                    } else {
                        HandleDeliveryError(TSMTPErrorType::etMX, 0);
                        errorReported_ = true;
                    }
                }
            }
        } else {
            hostCount_ = 0;
            LogSystem("DNS query '" + domain_ + "' failed");
            // No answer at all says nothing about the domain, so a relay may still be tried, and
            // otherwise the message waits for a retry.
            directTried_ = true;
        }
    }
    // A connection handed over for reverse delivery is open already and skips the whole search.
    bool connected = Sock().Connected;
    if (!connected && !errorReported_) {
        std::string last;
        for (std::int32_t i = 1; i <= hostCount_; ++i) {
            if (connectViaMX_ && !IsETRNClient()) {
                directTried_ = true;
                // CheckServerGreeting needs to know that no further host follows.
                lastMX_ = i == hostCount_;
                NextMXHost(last);
                targetHost_ = last;
                targetAddress_.clear();
                if (targetHost_.empty()) {
                    // An MX record without a usable name is passed over; if it is the only one,
                    // the domain itself is tried.
                    if (hostCount_ != 1) continue;
                    targetHost_ = domain_;
                }
                // Reached only if the message has an empty host entry, since a filled one switched
                // DNS off. An MX host that is this server ends the search instead of connecting to
                // itself.
                if (conn_.HostSet && IsLocalServerAddress(targetHost_)) break;
            }
            connected = ConnectHostList();
            if (connected || errorReported_) break;
        }
    }
    // RetryViaRelay also returns true if the relay could not be reached, hence the look at the
    // socket.
    if (!connected && !errorReported_ && RetryViaRelay()) connected = Sock().Connected;
    if (!connected) {
        AbortClientSession();
        // The kind tells how far the attempt came: hosts were known but none answered, DNS
        // answered with an error, or DNS did not answer.
        if (!errorReported_ && !IsETRNClient())
            ScheduleRetry(hostCount_ > 0  ? TSMTPErrorType::etConnect
                          : dnsErrorCode_ ? TSMTPErrorType::etMX
                                          : TSMTPErrorType::etDNS);
    } else {
        CompleteConnectInfo();
    }
}

// Takes over the connection on the first message and finds the next file for it. Later messages
// find handoff_ at 0 and use the same socket.
bool TSMTPClientThread::PrepareReverseDelivery() {
    if (handoff_ != 0) {
        // The number in handoff_ is a pointer whose object belongs to this thread from here on;
        // the unique_ptr frees it at the end of the block. It is cleared at once so that it is not
        // taken twice.
        std::unique_ptr<TConnectionHandoff> h(reinterpret_cast<TConnectionHandoff*>(handoff_));
        handoff_ = 0;
        tlsActive_ = h->TLSActive != 0;
        Sock().SSL = h->SSL;
        Sock().Handle = h->Handle;
        Sock().Connected = true;
        handedOver_ = true;
        reverseDomains_ = queueItem_;
    }
    if (reverseDomains_.empty()) reverseDomains_ = queueItem_;
    std::string file;
    if (!NextReverseQueueFile(conn_, file)) return false;
    if (!ReadQueueHeader(conn_, file)) {
        // The claimed file is given back under its queue name handling rather than deleted.
        RenameQueueFileToTmp(file);
        return false;
    }
    conn_.ESMTP = !MailServer().Config.C_Mail_Security_Protocols_DenyESMTP;
    conn_.State = conn_.ESMTP ? TSMTPState::stEhlo : TSMTPState::stHelo;
    return true;
}

// Works through the comma-separated domains from the front. A domain stays at the head as long as
// it yields files, so "a,b" sends everything for a before it shrinks to "b" and then to an empty
// list. False means no domain has a file left.
bool TSMTPClientThread::NextReverseQueueFile(TSMTPConnection& conn, std::string& file) {
    while (!Trim(reverseDomains_).empty()) {
        std::string folder, rest;
        // Goes in as the domain list and comes back as the claimed file.
        file = reverseDomains_;
        if (PrepareTurnAccountQueue(conn, folder, file, rest) && !file.empty()) return true;
        // The first domain holds nothing more: go on with the others.
        const std::size_t comma = reverseDomains_.find(',');
        reverseDomains_ =
            comma == std::string::npos ? std::string() : reverseDomains_.substr(comma + 1);
    }
    file.clear();
    return false;
}

// Each call gives one host, with lastIndex_ and lastPreference_ holding the place between calls.
// For preferences 10 A, 20 B, 10 C the calls return A, then C from the first loop, then B from the
// second. A fourth call finds nothing and returns an empty name.
void TSMTPClientThread::NextMXHost(std::string& host) {
    // Lowest preference first (65535 included); equal preferences in answer
    // order; at a higher preference the host tried last is not tried again.
    bool found = false;
    std::int32_t index = -1;
    // One above the highest 16-bit preference, so that 65535 can still be chosen.
    std::int32_t best = 65536;
    const std::int32_t count = dns_ ? dns_->MXCount : 0;
    if (lastIndex_ != -1) {
        for (std::int32_t i = lastIndex_ + 1; i < count; ++i) {
            if (dns_->GetMXPreference(i) == lastPreference_) {
                index = lastIndex_ = i;
                best = lastPreference_;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t p = dns_->GetMXPreference(i);
            if (p < best && p > lastPreference_ && !SameText(dns_->GetMXExchange(i), host)) {
                index = lastIndex_ = i;
                best = p;
            }
        }
    }
    lastPreference_ = best;
    host = index >= 0 ? dns_->GetMXExchange(index) : std::string();
}

// Tries the entries of a ';' list until one connects. The list is copied first because
// TakeHostItem overwrites the target fields with each entry. An empty entry ends the list: of
// "a;;b" only a is tried.
bool TSMTPClientThread::ConnectHostList() {
    const TMailServer& s = MailServer();
    bool connected = false;
    authWanted_ = false;
    std::string list = targetHost_.empty() ? targetAddress_ : targetHost_;
    while (!list.empty()) {
        std::string item;
        const std::size_t semi = list.find(';');
        if (semi == std::string::npos) {
            item = list;
            list.clear();
        } else {
            item = list.substr(0, semi);
            list.erase(0, semi + 1);
        }
        item = Trim(item);
        if (item.empty()) break;
        // The credentials of a relay entry never reach the log.
        ParseRelayCredentials(item);
        LogSystem("Connecting to '" + item + "'");
        TakeHostItem(item);
        const std::string name = targetHost_, address = targetAddress_;
        aborted_ = false;
        if (Sock().Connected) Sock().Close();
        if (Sock().Open(name, address, port_) == 0) {
            const std::string peer = Sock().GetRemoteAddress();
            // An MX record that leads to the loopback address would bring the message straight
            // back to this machine. Unless local delivery is allowed, it is reported as a routing
            // error, and errorReported_ stops both the host loop and the retry.
            if (!s.C_Mail_SMTP_Other_LocalDelivery && useDNS_ && peer == "127.0.0.1") {
                hostCount_ = 0;
                dnsErrorCode_ = true;
                errorReported_ = true;
                lastReplyLine_ = "Local relay detected and rejected";
                Sock().Close();
                HandleDeliveryError(TSMTPErrorType::etMX, 0);
                return false;
            }
            conn_.ClientIP = peer;
            Log("Connected");
            tlsRequired_ = IsSecureDestination(name.empty() ? address : name);
            // For an MX host the greeting is read here, so that a refusal can still move on to the
            // next host. For other targets it is left unread for the session.
            connected = directTried_ ? CheckServerGreeting() : true;
            if (connected) return true;
        } else {
            const std::string tried = Sock().GetAddressText();
            LogSystem("Could not connect to '" +
                      (tried.empty() || tried == item ? item : item + "(" + tried + ")") + "'");
        }
    }
    return connected;
}

// Reads the greeting and decides whether to stay with this host. A 554 from the first of two hosts
// closes the connection and the second is tried; from the last host it is accepted, so that the
// session itself deals with the refusal.
bool TSMTPClientThread::CheckServerGreeting() {
    std::string enhanced;
    replyCode_ = ReadClientReply(enhanced);
    replyClass_ = replyCode_ / 100;
    aborted_ = false;
    if (replyClass_ == 2 || lastMX_) {
        // The greeting is used up; another read would wait for a reply that is not due.
        skipRead_ = true;
        return true;
    }
    if (Sock().Connected) Sock().Close();
    LogSystem("Disconnected");
    return false;
}

// Moves to the next relay, or starts the relay list after direct delivery failed. With "r1;r2" and
// r1 in use, the first call gives r2 and the second finds an empty field and returns false. True
// means an entry was tried, not that it connected.
bool TSMTPClientThread::RetryViaRelay() {
    const TMailServer& s = MailServer();
    if (relayIndex_ != -1) {
        ++relayIndex_;
    } else if (s.C_Mail_SMTP_Delivery_MXReconnectFailure && directTried_ &&
               !Trim(s.Config.C_Mail_SMTP_General_RelayMailServer.view()).empty()) {
        // Cleared so that the fallback is entered once; later calls step through the list by
        // index.
        directTried_ = false;
        relayIndex_ = 0;
    }
    if (relayIndex_ < 0) return false;
    std::string item =
        Trim(GetField(s.Config.C_Mail_SMTP_General_RelayMailServer.view(), relayIndex_, ';'));
    if (item.empty()) return false;
    // Strips the credentials before the entry is stored or logged.
    ParseRelayCredentials(item);
    TakeHostItem(item);
    tlsRequired_ = IsSecureDestination(targetHost_.empty() ? targetAddress_ : targetHost_);
    LogSystem("Retrying via relay '" + item + "'");
    ReconnectPlain(true);
    return true;
}

// Splits an entry into the fields the socket needs, with port 25 if none is given. The entry must
// have lost its credentials before, as destinationText_ shows up in the log and in reports.
void TSMTPClientThread::TakeHostItem(const std::string& item) {
    std::string address, name;
    std::uint16_t port = 25;
    ParseHostPort(item, 25, address, port, name);
    targetHost_ = name;
    targetAddress_ = address;
    port_ = port;
    destinationText_ = item;
}

// Takes "user:password@" off the front of a relay entry. The first ':' and the last '@' are the
// limits, so a password may hold both signs: "u:p@w@relay:587" gives u, p@w and relay:587.
// "relay:587" has no '@' and "u@relay:587" has it before the ':', so both stay as they are. User
// and password are cut to 63 characters.
void TSMTPClientThread::ParseRelayCredentials(std::string& item) {
    const std::size_t at = item.rfind('@');
    const std::size_t colon = item.find(':');
    if (at == std::string::npos || colon == std::string::npos || at < colon) return;
    authWanted_ = true;
    authUser_ = Trim(item.substr(0, colon)).substr(0, 63);
    authPassword_ = Trim(item.substr(colon + 1, at - colon - 1)).substr(0, 63);
    item = item.substr(at + 1);
}

// Opens a new connection to the current target and starts the SMTP dialogue from the beginning.
// Full keeps TLS and EHLO as configured; without it the session falls back to HELO and no TLS. On
// failure the session is aborted, and callers learn of it from the socket.
void TSMTPClientThread::ReconnectPlain(bool full) {
    const TMailServer& s = MailServer();
    if (Sock().Connected) Sock().Close();
    if (Sock().Open(targetHost_, targetAddress_, port_) == 0) {
        conn_.ClientIP = Sock().GetRemoteAddress();
        // The answers of the former host must not explain a later failure at this one.
        lastReplyLine_.clear();
        replyText_.clear();
        tlsWanted_ = full && s.Config.C_Mail_SMTP_Delivery_UseTLSSSL;
        conn_.ESMTP = full && !s.Config.C_Mail_Security_Protocols_DenyESMTP;
        conn_.State = conn_.ESMTP ? TSMTPState::stEhlo : TSMTPState::stHelo;
        tlsActive_ = false;
        tlsVerified_ = false;
        handshakeResult_ = 0;
        // The server speaks first on a new connection: its greeting has to be read before anything
        // is sent.
        skipRead_ = false;
        noSend_ = true;
        aborted_ = false;
        certChecked_ = false;
        capsPending_ = true;
    } else {
        AbortClientSession();
    }
}

// Judges the certificate of the peer and stores the result for CredentialsBlocked. A failed check
// stops the message only if CheckTLSDestination does not allow it to proceed; then it is reported
// with the verification code. Otherwise the outcome is just logged. Without a host name the
// address is checked.
void TSMTPClientThread::CheckDestination() {
    const std::string host =
        Sock().PeerHostName.empty() ? conn_.ClientIP.str() : Sock().PeerHostName;
    const TTLSDestinationCheck check =
        CheckTLSDestination(host, tlsActive_ ? static_cast<SSL*>(Sock().SSL) : nullptr,
                            tlsActive_ ? handshakeResult_ : 0, tlsRequired_ && tlsActive_);
    tlsVerified_ = tlsActive_ && check.Verified;
    tlsVerifyCode_ = check.Code;
    if (!check.Verified && !check.MayProceed) {
        Log("SSL: Secure destination NOT verified (" + std::to_string(check.Code) + ") [" +
            destinationText_ + "]");
        HandleDeliveryError(TSMTPErrorType::etSSL, check.Code);
        noSend_ = true;
    } else if (!check.Verified) {
        if (tlsWanted_)
            Log("SSL: Not verified (" + std::to_string(check.Code) + ") - proceed anyway");
    } else if (!check.IsSecureDestination) {
        Log("SSL: Verified (" + std::to_string(check.Code) + ")");
    } else {
        Log("SSL: Secure destination verified (" + std::to_string(check.Code) + ") [" +
            destinationText_ + "]");
    }
}

// Returns the reason why the relay password must not be sent, or an empty text if it may. Unless
// plain text is allowed, it takes TLS and a verified peer. CheckDestination has to run first on
// each connection, since tlsVerified_ is false until then.
std::string TSMTPClientThread::CredentialsBlocked() const {
    if (PlainTextAuthAllowed()) return {};
    if (!tlsActive_)
        return capabilities_.find("STARTTLS") != std::string::npos ? stRelayAuthNoTLS.Get()
                                                                   : stRelayAuthNoStartTLS.Get();
    if (!tlsVerified_) {
        return FormatServerText(stRelayAuthUnverified.Get(),
                                {VerificationCodeText(tlsVerifyCode_)});
    }
    return {};
}

// The host last tried, without its port, as the failure report names it; empty before the first
// attempt.
std::string TSMTPClientThread::RemoteMTAName() const {
    if (destinationText_.empty()) return {};
    std::string address, name;
    std::uint16_t port = 25;
    ParseHostPort(destinationText_, 25, address, port, name);
    return name.empty() ? address : name;
}

}  // namespace corvane

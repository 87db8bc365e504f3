#include "smtp/SMTPServerThread.h"

#include <algorithm>
#include <exception>

#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceNotices.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/ResultStatistics.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServiceValues.h"
#include "smtp/SMTPSessionCommands.h"

namespace corvane {

namespace {

constexpr std::string_view kSequenceReply = "503 5.5.1 Incorrect command sequence";
constexpr std::string_view kHeloRequiredReply = "503 5.5.1 HELO/EHLO command required";
constexpr std::string_view kNotSupportedReply = "502 5.5.1 Sorry, we do not support this operation";

// Text of the client shown back in a reply: control characters (a bare CR
// among them) become '?', so an echoed argument can never end the reply
// line early or start a second one.
std::string SafeReplyText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// The words of a command line after the command word, trimmed.
std::string RestOfLine(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string() : Trim(line.substr(blank + 1));
}

std::string HostName() {
    return std::string(MailServer().C_Mail_SMTP_General_HostName.view());
}

}  // namespace

TSMTPSessionCommands& SMTPSessionCommands() {
    static TSMTPSessionCommands commands;
    return commands;
}

// ---------------------------------------------------------------------------
// The thread

TSMTPServerThread::TSMTPServerThread(bool createSuspended, TServerClientWinSocket* clientSocket,
                                     bool implicitTLS, std::unique_ptr<TConnectionHandoff> handoff)
    : TThreadServerSocket(createSuspended, clientSocket),
      implicitTLS_(implicitTLS),
      handoff_(std::move(handoff)) {}

TSMTPServerThread::~TSMTPServerThread() = default;

void TSMTPServerThread::ClientExecute() {
    socket_ = ClientSocket();
    if (!socket_) return;
    frame_ = std::make_unique<TSMTPSessionFrame>();
    RunSession({[this] { return StartSession(); },
                [this] {
                    std::string word = ReadCommand();
                    if (!Connected()) return;
                    if (word.size() > 255) word.resize(255);
                    frame_->Word = word;
                    const TMailServer& s = MailServer();
                    if (s.C_System_Adv_Protocols_ResponseDelay != 0)
                        Sleep(s.C_System_Adv_Protocols_ResponseDelay);
                    frame_->ReplySent = false;
                    frame_->Reply.clear();
                    Dispatch(word);
                    if (!frame_->ReplySent && !frame_->Reply.empty() && Connected())
                        SendReply(frame_->Reply);
                },
                [this] { EndSession(); }, [this] { return Connected(); },
                [this] { CloseConnection(); },
                [this](std::string_view what) {
                    WriteLog(GetThreadNumber(), ltError, ClientIP(),
                             "SMTP Server " + std::string(what), 1);
                }});
    frame_.reset();
    socket_ = nullptr;
}

// ---------------------------------------------------------------------------
// Session start and end

bool TSMTPServerThread::StartSession() {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    f.Conn.ClientIP = socket_->GetRemoteAddress();
    CountSMTPServerConnection();
    socket_->SetBandwidthLimit(static_cast<std::int32_t>(GetPeerBandwidthLimit(
        static_cast<std::uint32_t>(std::max(0, s.C_System_Services_SMTP_Bandwidth)), ClientIP())));

    if (handoff_) {
        f.TLSActive = handoff_->TLSActive != 0;
        if (handoff_->SSL) socket_->SSL = handoff_->SSL;
        handoff_.reset();
        f.TakenOver = true;
    }
    if (implicitTLS_) {
        f.TLSActive = true;
        if (!ServerHandshake()) return false;
    }

    SessionStart(f.Session, stSMTP, ClientIP(), true,
                 static_cast<std::uint32_t>(std::max(0, socket_->Handle.load())));
    SetClientData(&f.Session);
    sessionRegistered_ = true;
    f.EndStatus = ssWarning;
    f.Conn.Socket = socket_;
    f.Conn.Host = "";
    f.Conn.Authenticated = false;
    f.HeloGiven = false;

    f.Conn.LocalClient = MatchAddressList(ClientIP(), s.Config.C_Mail_Security_Relay_IPList.view(),
                                          ConfigFolder() + "relay.dat");
    ResetTransaction();
    ClearTransactionFlags();
    f.SessionID = ("<" + FormatDateTime("yyyymmddhhnnss", Now()) + "@" + HostName() + ">");
    if (f.SessionID.size() > 63) f.SessionID.resize(63);

    if (!f.TakenOver) Log("Connected");
    if (!AdmitConnection()) return false;
    f.Banner = GetServerBanner(socket_->GetLocalAddress());
    if (!f.TakenOver) SendGreeting();
    return Connected();
}

void TSMTPServerThread::SendGreeting() {
    const TMailServer& s = MailServer();
    const std::string extra = SMTPGreetingText();
    const std::string kind = s.Config.C_Mail_Security_Protocols_DenyESMTP ? "SMTP" : "ESMTP";
    SendData("220" + std::string(extra.empty() ? " " : "-") + HostName() + " " + kind + " " +
             frame_->Banner + "; " + GetRFC822DateNow(false, false) + "\r\n" + extra);
}

void TSMTPServerThread::EndSession() {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    f.DataBuffer = std::string();
    if (f.ConnectionCounted && s.C_Mail_Security_Tarpit_BlockIP &&
        s.C_Mail_Security_Tarpit_BlockIPValue != 0 && !TarpitApplies())
        DecrementTarpitCountHook().CallOr(false, ClientIP(), 1);
    AddResultStatistics(f.Conn, SMTPStatistics());
    if (!f.MessageReceived && s.Config.C_System_Log_Services_SMTP != ltNo) {
        const std::string line = FormatMessageSummaryHook().CallOr(
            std::string(), f.Conn, deSession, static_cast<std::uint8_t>(f.EndStatus), 0.0);
        if (!line.empty()) Log(line, 3);
    }
    ResetSMTPConnection(f.Conn, false);
    if (sessionRegistered_) {
        f.Session.Status = f.EndStatus;
        SessionEnd(f.Session);
        sessionRegistered_ = false;
        Log("Disconnected");
    }
}

// ---------------------------------------------------------------------------
// Reading and writing

std::int32_t TSMTPServerThread::ReadTimeoutMs() const {
    return SocketTimeoutFromSetting(MailServer().C_System_Adv_Protocols_SessionTimeOut);
}

std::string TSMTPServerThread::ReadCommand() {
    TSMTPSessionFrame& f = *frame_;
    f.Word.clear();
    f.Conn.CommandLine.clear();
    f.LineTooLong = false;
    std::string line;
    const TReadLineResult result = ReadCommandLine(
        *socket_, f.Input, f.SkippingLongLine, ReadTimeoutMs(), kSMTPMaxLineLength,
        MailServer().Config.C_Mail_Security_Protocols_DenyTelnet, [this] { return Terminated(); },
        [&f](std::int32_t got) {
            AddSMTPServerIn(got);
            f.TrafficIn += got;
            AddSessionVolume(f.Session, got);
        },
        line);
    switch (result) {
        case TReadLineResult::Line:
            break;
        case TReadLineResult::SingleByte:
            f.Word = line;
            return f.Word;
        case TReadLineResult::TooLong:
            Log("<<< (a line of more than " + std::to_string(kSMTPMaxLineLength) +
                " bytes was discarded)");
            f.LineTooLong = true;
            return {};
        case TReadLineResult::TimedOut:
            if (!Terminated()) f.EndStatus = ssTimeout;
            CloseConnection();
            return {};
        case TReadLineResult::Closed:
            CloseConnection();
            return {};
        case TReadLineResult::Stopped:
            return {};
    }
    f.Conn.CommandLine = line;
    f.Word = UpperCase(std::string_view(line).substr(0, line.find(' ')));
    if (!f.InAuthExchange) {
        if (f.Word == "AUTH")
            Log("<<< AUTH " + GetFieldCollapsed(line, 1, ' '));
        else if (f.Word == "ETRN")
            Log("<<< ETRN " + GetFieldCollapsed(line, 1, ' '));
        else
            Log("<<< " + line);
    }
    return f.Word;
}

std::int32_t TSMTPServerThread::ReceiveData(char* buf, std::int32_t count, bool& timedOut) {
    timedOut = false;
    if (Terminated() || !Connected()) return 0;
    const std::int32_t got = socket_->ReceiveBufWait(buf, count, ReadTimeoutMs(), timedOut);
    if (timedOut && !Terminated()) frame_->EndStatus = ssTimeout;
    if (got > 0) {
        AddSMTPServerIn(got);
        frame_->TrafficIn += got;
        AddSessionVolume(frame_->Session, got);
    }
    return got;
}

bool TSMTPServerThread::SendData(std::string_view data, bool log) {
    std::size_t done = 0;
    while (done < data.size() && !Terminated() && Connected()) {
        const std::size_t left = data.size() - done;
        const std::int32_t sent = socket_->SendBuf(
            data.data() + done, static_cast<std::int32_t>(std::min<std::size_t>(left, 1 << 30)));
        if (sent <= 0) {
            CloseConnection();
            break;
        }
        done += static_cast<std::size_t>(sent);
    }
    AddSMTPServerOut(static_cast<std::int64_t>(done));
    frame_->TrafficOut += static_cast<std::int64_t>(done);
    AddSessionVolume(frame_->Session, static_cast<std::int32_t>(done));
    const bool complete = done == data.size();
    if (log && complete) Log(">>> " + std::string(data.substr(0, 255)));
    return complete;
}

std::string SMTPReplyLine(std::string_view reply) {
    if (reply.ends_with("\r\n")) reply.remove_suffix(2);
    std::string line(reply.substr(0, kSMTPReplyLength));
    line += "\r\n";
    return line;
}

bool TSMTPServerThread::SendReply(std::string_view reply) {
    return SendData(SMTPReplyLine(reply), true);
}

void TSMTPServerThread::CloseConnection() {
    if (!Terminated() && socket_ && socket_->Connected) socket_->Close();
}

std::unique_ptr<TConnectionHandoff> TSMTPServerThread::HandOverConnection() {
    auto handoff = std::make_unique<TConnectionHandoff>();
    std::lock_guard<std::recursive_mutex> g(socket_->SocketLock);
    handoff->TLSActive = frame_->TLSActive ? 1 : 0;
    handoff->SSL = socket_->SSL;
    socket_->SSL = nullptr;
    handoff->Handle = socket_->Handle.exchange(-1);
    socket_->Connected = false;
    frame_->TLSActive = false;
    return handoff;
}

void TSMTPServerThread::TakeBackConnection(std::unique_ptr<TConnectionHandoff> handoff) {
    if (!handoff) return;
    {
        std::lock_guard<std::recursive_mutex> g(socket_->SocketLock);
        socket_->SSL = handoff->SSL;
        socket_->Handle = handoff->Handle;
        socket_->Connected = handoff->Handle >= 0;
        frame_->TLSActive = handoff->TLSActive != 0;
    }
    if (socket_->Connected) socket_->Close();
}

bool TSMTPServerThread::Connected() const {
    return socket_ && socket_->Connected;
}

void TSMTPServerThread::ClearTransactionFlags() {
    frame_->BDATInUse = false;
    frame_->SenderHasAccount = false;
    frame_->Blocked = false;
}

void TSMTPServerThread::ResetTransaction() {
    ResetSMTPConnection(frame_->Conn, false);
    frame_->Conn.SSL = frame_->TLSActive;
}

void TSMTPServerThread::Log(std::string_view text, std::uint8_t level) const {
    WriteLog(GetThreadNumber(), ltSMTP, ClientIP(), text, level);
}

bool TSMTPServerThread::ServerHandshake() {
    SSL_CTX* context = GetSSLContextForAddress(
        socket_->GetLocalAddress(), static_cast<std::uint16_t>(socket_->GetLocalPort()), "SMTPSSL");
    if (!context) context = SMTPServerSSLContext();
    if (!context || socket_->AcceptSSL(context) < 1) {
        CloseConnection();
        return false;
    }
    frame_->Conn.SSL = true;
    return true;
}

// ---------------------------------------------------------------------------
// The dispatcher

void TSMTPServerThread::CallCommand(const TSMTPCommandHook& hook, bool transfer) {
    if (!hook.CallIfSet(*this))
        frame_->Reply = transfer ? kSMTPNoTransferReply : std::string(kNotSupportedReply);
}

void TSMTPServerThread::Dispatch(const std::string& w) {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    TSMTPSessionCommands& commands = SMTPSessionCommands();
    const TSMTPState state = f.Conn.State;
    // MAIL, ETRN, ATRN and AUTH need HELO/EHLO when the setting asks for
    // it, and always after STARTTLS until a new one.
    const bool heloMissing =
        !f.HeloGiven && (s.Config.C_Mail_Security_Protection_HELOEHLO || f.HeloRequiredAfterTLS);

    if (w == "HELP") {
        CallCommand(commands.Help, false);
    } else if (w == "NOOP") {
        ++f.NoopRsetCount;
        f.Reply = "250 2.0.0 OK";
        CheckRsetNoopLimit();
    } else if (w == "EXPN") {
        CallCommand(commands.Expn, false);
    } else if (w == "QUIT") {
        SendReply("221 2.0.0 " + HostName() + " closing connection");
        f.ReplySent = true;
        CloseConnection();
    } else if (w == "RSET") {
        ++f.NoopRsetCount;
        f.Reply = "250 2.0.0 Reset state";
        ClearTransactionFlags();
        CheckRsetNoopLimit();
        ResetTransaction();
        f.Session.Status = ssActive;
        f.FirstRecipient.clear();
    } else if (w == "HELO" || w == "EHLO") {
        HandleHelo(w == "EHLO");
    } else if (w == "MAIL") {
        if (state != TSMTPState::stNone)
            f.Reply = kSequenceReply;
        else if (heloMissing)
            f.Reply = kHeloRequiredReply;
        else
            CallCommand(commands.Mail, true);
    } else if (w == "RCPT") {
        if (state != TSMTPState::stMail && state != TSMTPState::stRcpt)
            f.Reply = kSequenceReply;
        else
            CallCommand(commands.Rcpt, true);
    } else if (w == "DATA") {
        if (state != TSMTPState::stRcpt || f.BDATInUse) {
            f.Reply = kSequenceReply;
        } else if (!commands.Data.IsSet()) {
            f.Reply = kSMTPNoTransferReply;
        } else {
            // The handler's own reply follows the convention.
            SendReply("354 Enter mail, end with \".\" on a line by itself");
            CallCommand(commands.Data, true);
        }
    } else if (w == "BDAT") {
        if (state != TSMTPState::stRcpt && state != TSMTPState::stData)
            f.Reply = kSequenceReply;
        else
            CallCommand(commands.Bdat, true);
    } else if (w == "VRFY") {
        CallCommand(commands.Vrfy, false);
    } else if (w == "ETRN") {
        if (state != TSMTPState::stNone)
            f.Reply = kSequenceReply;
        else if (heloMissing)
            f.Reply = kHeloRequiredReply;
        else
            CallCommand(commands.Etrn, false);
    } else if (w == "ATRN") {
        if (state != TSMTPState::stNone)
            f.Reply = kSequenceReply;
        else if (heloMissing)
            f.Reply = kHeloRequiredReply;
        else if (!f.Conn.Authenticated)
            f.Reply = "530 5.7.1 Authentication required [AUTH]";
        else
            CallCommand(commands.Atrn, false);
    } else if (w == "STARTTLS") {
        HandleStartTLS();
    } else if (w == "AUTH") {
        if (state != TSMTPState::stNone)
            f.Reply = kSequenceReply;
        else if (!s.Config.C_Mail_Security_Protocols_AllowSMTPAuth)
            f.Reply = kNotSupportedReply;
        else if (f.Conn.Authenticated)
            f.Reply = "503 5.5.1 Authentication already done";
        else if (f.HeloRequiredAfterTLS && !f.HeloGiven)
            f.Reply = kHeloRequiredReply;
        else
            HandleAuth();
    } else {
        HandleUnknown();
    }
}

void TSMTPServerThread::HandleUnknown() {
    TSMTPSessionFrame& f = *frame_;
    ++f.UnknownCommands;
    std::int32_t limit = MailServer().Config.C_System_Adv_Protocols_MaxBadCommands;
    if (limit <= 0) limit = 8;  // a stored 0 stands for the default
    if (limit > f.UnknownCommands) {
        f.Reply = "500 5.5.1 Command unrecognized: \"" + SafeReplyText(f.Conn.CommandLine) + "\"";
        if (f.Reply.size() > kSMTPReplyLength) {
            // Keep the closing quote when the echoed line is cut.
            f.Reply.resize(kSMTPReplyLength - 1);
            f.Reply += '"';
        }
        return;
    }
    SendReply("421 4.0.0  Too many bad commands from [" + ClientIP() + "]");
    f.ReplySent = true;
    CloseConnection();
}

std::string TSMTPServerThread::HelloText(std::string_view argument) const {
    return " Hello " + SafeReplyText(argument) + " [" + ClientIP() + "], pleased to meet you.";
}

void TSMTPServerThread::HandleHelo(bool extended) {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    const std::string argument = RestOfLine(f.Conn.CommandLine);
    if (argument.empty() && !s.C_Mail_Security_Protection_IgnoreBlankHeloHost) {
        f.Reply = "501 5.5.1 HELO/EHLO requires domain address";
        return;
    }
    f.Conn.Host = argument;
    f.HeloGiven = true;
    f.HeloRequiredAfterTLS = false;
    if (!extended) {
        f.Reply = "250 " + HostName() + HelloText(argument);
        return;
    }
    if (s.Config.C_Mail_Security_Protocols_DenyESMTP) {
        f.Reply = kNotSupportedReply;
        return;
    }
    f.Conn.ESMTP = true;
    SendData(BuildEHLOReply(argument));
    f.ReplySent = true;
}

bool TSMTPServerThread::MechanismNeedsTLS(std::string_view mechanism) const {
    return SameText(mechanism, "PLAIN") || SameText(mechanism, "LOGIN");
}

std::string TSMTPServerThread::BuildEHLOReply(std::string_view argument) {
    const TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    // The greeting line echoes the client's argument: it is cut as every
    // reply line is.
    std::string reply = SMTPReplyLine("250-" + HostName() + HelloText(argument));
    std::string capabilities = EHLOCapabilities();
    std::string size;
    if (s.Config.C_Mail_SMTP_Delivery_LimitMsgSize && s.Config.C_Mail_SMTP_Delivery_MaxMsgSize > 0)
        size = " " + std::to_string(s.Config.C_Mail_SMTP_Delivery_MaxMsgSize);
    if (const std::size_t mark = capabilities.find("%s"); mark != std::string::npos)
        capabilities.replace(mark, 2, size);
    // A template that ends with a line end (as policy.dat lines may) must
    // not put an empty line into the reply.
    while (!capabilities.empty() && (capabilities.back() == '\n' || capabilities.back() == '\r'))
        capabilities.pop_back();
    reply += capabilities;
    if (s.C_Mail_SMTP_Other_SMTPPipelining) reply += "\r\n250-PIPELINING";
    if (s.Config.C_Mail_Security_Protocols_AllowSMTPAuth) {
        // Mechanisms that send the password itself wait for TLS.
        const bool clear = !f.TLSActive && !PlainTextAuthAllowed();
        std::string mechanisms;
        TStringArray offered;
        SplitStringEx(SMTPAuthMechanisms(), ' ', offered, true);
        for (const std::string& m : offered) {
            if (clear && MechanismNeedsTLS(m)) continue;
            if (!mechanisms.empty()) mechanisms += ' ';
            mechanisms += m;
        }
        if (!mechanisms.empty()) reply += "\r\n250-AUTH " + mechanisms;
    }
    if (SMTPServerSSLContext() && !f.TLSActive && s.Config.C_Mail_SMTP_Delivery_UseTLSSSL)
        reply += "\r\n250-STARTTLS";
    reply += "\r\n250 HELP\r\n";
    return reply;
}

void TSMTPServerThread::HandleStartTLS() {
    TSMTPSessionFrame& f = *frame_;
    if (!SMTPServerSSLContext() || f.TLSActive) {
        f.Reply = kSequenceReply;
        return;
    }
    ResetTransaction();
    ClearTransactionFlags();
    // Bytes that followed the command in the clear must never be read as
    // commands inside TLS.
    if (!f.Input.empty()) {
        Log("STARTTLS: " + std::to_string(f.Input.size()) +
            " bytes sent before the TLS handshake were discarded");
        f.Input.clear();
    }
    f.SkippingLongLine = false;
    SendReply("220 2.0.0 Ready to start TLS");
    f.ReplySent = true;
    f.TLSActive = true;
    // Nothing learnt in the clear is kept: a new EHLO is needed, and a log-in
    // made before TLS does not carry over.
    f.HeloGiven = false;
    f.HeloRequiredAfterTLS = true;
    f.Conn.Host = "";
    f.Conn.ESMTP = false;
    f.Conn.Authenticated = false;
    f.Conn.SenderAccount = TUserSetting{};
    f.AuthLoginAddress.clear();
    f.AuthDomain.clear();
    if (!Connected()) return;
    ServerHandshake();
}

// ---------------------------------------------------------------------------
// Admission and intrusion prevention

bool TSMTPServerThread::AdmitConnection() {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    if (s.Config.C_System_Services_Firewall && !CheckServiceAccess(ClientIP(), stSMTP)) {
        SendReply("554 5.7.1 Permission denied");
        CloseConnection();
        return false;
    }
    if (s.Config.C_Mail_Security_Tarpit_Enable && !CheckConnectionRate()) return false;
    if (!f.TakenOver && s.C_Mail_Security_Protection_SMTPWait > 0 && !f.Conn.LocalClient &&
        PassesListFileHook().CallOr(true, f.Conn, ConfigFolder() + "smtpwaitbypass.dat", "")) {
        // A client that speaks before the greeting is no patient mail server.
        const std::uint32_t seconds =
            std::min<std::uint32_t>(s.C_Mail_Security_Protection_SMTPWait,
                                    static_cast<std::uint32_t>(ReadTimeoutMs() / 1000));
        if (socket_->WaitForData(static_cast<std::int32_t>(seconds * 1000))) {
            SendReply("554 5.7.1 Permission denied");
            CloseConnection();
            return false;
        }
    }
    return Connected();
}

bool TSMTPServerThread::TarpitApplies() {
    return TarpitAppliesHook().CallOr(false, frame_->Conn);
}

bool TSMTPServerThread::CheckConnectionRate() {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    const bool tarpitted = IsTarpittedHook().CallOr(false, ClientIP());
    bool exceeded = false;
    if (!tarpitted && s.C_Mail_Security_Tarpit_BlockIP &&
        s.C_Mail_Security_Tarpit_BlockIPValue != 0) {
        std::int32_t before = 0;
        CountTarpitEventHook().CallOr(false, ClientIP(), 1, before, 1);
        f.ConnectionCounted = true;
        exceeded = before >= s.C_Mail_Security_Tarpit_BlockIPValue;
    }
    if (!tarpitted && !exceeded) return true;
    if (!TarpitApplies()) return true;
    if (exceeded) TarpitAddressHook().CallOr(false, ClientIP(), 'I', 0);
    f.Conn.ResultFlags |= rfTarpit;
    SendReply("421 4.7.1 Intrusion prevention active for [" + ClientIP() + "]");
    CloseConnection();
    return false;
}

void TSMTPServerThread::RegisterOffence(char reason, std::string_view text, bool force,
                                        bool noCount) {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    if (!noCount) {
        if (s.Config.C_Mail_Security_Tarpit_CrossSession) {
            // The address's count of earlier offences, kept across sessions;
            // the session's own count when the address has none alive.
            std::int32_t before = f.Offences;
            CountTarpitEventHook().CallOr(false, ClientIP(), 0, before, 0);
            f.Offences = std::max(f.Offences, before);
        } else {
            ++f.Offences;
        }
    }
    if (f.Offences < s.Config.C_Mail_Security_Tarpit_Count && !force) return;
    if (!TarpitApplies()) return;
    TarpitAddressHook().CallOr(false, ClientIP(), reason, 0);
    SendReply(text.empty() ? "421 4.7.1 Intrusion prevention active for [" + ClientIP() + "]"
                           : std::string(text));
    if (s.Config.C_Mail_Security_Tarpit_CloseConnection) CloseConnection();
    f.ReplySent = true;
    f.Blocked = true;
}

void TSMTPServerThread::CheckRsetNoopLimit() {
    const TMailServer& s = MailServer();
    if (s.C_Mail_Security_Tarpit_RSET && s.C_Mail_Security_Tarpit_RSETCount > 0 &&
        frame_->NoopRsetCount >= s.C_Mail_Security_Tarpit_RSETCount)
        RegisterOffence('R', "", true, false);
}

}  // namespace corvane

#include "imap/IMAPServerThread.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "imap/POP3ServiceValues.h"
#include "mail/imap/IMAPSyntax.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/RFC822Date.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kInvalidState = " Invalid command in this state";
constexpr std::string_view kCompleted = " Completed";

// Text of the client shown back in a reply: control characters become '?',
// so an echoed tag or word can never end the reply line early.
std::string SafeEcho(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string HostName() {
    return std::string(MailServer().C_Mail_SMTP_General_HostName.view());
}

// The first word of Text and the rest after it (runs of blanks are one
// separator).
std::string Word(std::string_view text, std::int32_t index) {
    return GetFieldCollapsed(text, index, ' ');
}

// The number of a literal's "{n}" (digits only, the first '}' after them);
// -1 when it is not one. Counts above the command limit read as the limit
// + 1, so a peer's figure never overflows.
std::int64_t LiteralCount(std::string_view copy, std::size_t& close) {
    close = copy.find('}');
    if (close == std::string_view::npos || close < 2) return -1;
    std::int64_t n = 0;
    for (std::size_t i = 1; i < close; ++i) {
        const char c = copy[i];
        if (c < '0' || c > '9') return -1;
        if (n <= kIMAPCommandLimit) n = n * 10 + (c - '0');
    }
    return std::min<std::int64_t>(n, kIMAPCommandLimit + 1);
}

// One step of the argument reader over Copy; Fetch, when set, is called
// for a literal before its bytes are taken (with the count) and may add to
// Copy. Returns false when Copy ran out before an argument.
template <class FetchFn>
bool NextArgument(std::string& copy, bool noLiteral, std::string& a, FetchFn&& fetch) {
    std::size_t skip = 0;
    while (skip < copy.size() && static_cast<unsigned char>(copy[skip]) <= ' ') ++skip;
    copy.erase(0, skip);
    if (copy.empty()) return false;
    a.clear();
    const char first = copy[0];
    if (first == '"') {
        // A backslash takes the '"' or '\\' after it as a plain character.
        std::size_t end = 1;
        for (; end < copy.size() && copy[end] != '"'; ++end) {
            if (copy[end] == '\\' && end + 1 < copy.size() &&
                (copy[end + 1] == '"' || copy[end + 1] == '\\'))
                ++end;
            a += copy[end];
        }
        if (end >= copy.size())
            copy.clear();
        else
            copy.erase(0, std::min(copy.size(), end + 2));
    } else if (first == '(') {
        const std::int32_t close = FindClosingParen(copy, 1);
        if (close <= 0) {
            a = copy;
            copy.clear();
        } else {
            a = copy.substr(0, static_cast<std::size_t>(close));
            copy.erase(0, static_cast<std::size_t>(close));
        }
    } else if (first == '{' && !noLiteral) {
        std::size_t close = 0;
        const std::int64_t n = LiteralCount(copy, close);
        if (n <= 0) {
            copy.clear();
            return true;
        }
        if (!fetch(n, copy)) {
            copy.clear();
            return true;
        }
        const std::size_t lf = copy.find('\n');
        if (lf == std::string::npos) {
            copy.clear();
        } else {
            copy.erase(0, lf + 1);
            a = copy.substr(0, static_cast<std::size_t>(n));
            copy.erase(0, std::min(copy.size(), static_cast<std::size_t>(n)));
        }
    } else {
        const std::size_t blank = copy.find(' ');
        if (blank == std::string::npos) {
            a = copy;
            copy.clear();
        } else {
            a = copy.substr(0, blank);
            copy.erase(0, blank + 1);
        }
        if (a.find('[') != std::string::npos && a.find(']') == std::string::npos) {
            const std::size_t bracket = copy.find(']');
            if (bracket != std::string::npos) {
                a += ' ';
                a += copy.substr(0, bracket + 1);
                copy.erase(0, bracket + 1);
            }
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free routines

void TIMAPCommandHandlers::Reset() {
    for (TIMAPCommandHook* h : {&XCorvaneServer,
                                &Unselect,
                                &Select,
                                &Create,
                                &Delete,
                                &Rename,
                                &Close,
                                &Check,
                                &Subscribe,
                                &Unsubscribe,
                                &List,
                                &Status,
                                &Append,
                                &Expunge,
                                &Copy,
                                &Store,
                                &Search,
                                &Sort,
                                &Thread,
                                &Fetch,
                                &GetQuotaRoot,
                                &GetQuota,
                                &MyRights,
                                &ListRights,
                                &SetACL,
                                &GetACL,
                                &GetMetadata,
                                &SetMetadata,
                                &Idle,
                                &Namespace,
                                &NotifyMailboxChanges,
                                &CloseMailbox,
                                &EnableGroupwareLink})
        h->Reset();
}

std::int32_t IMAPTimeoutMs() {
    const std::int64_t seconds = MailServer().C_System_Adv_Protocols_IMAPTimeout;
    const std::int64_t ms = (seconds > 0 ? seconds : 1800) * 1000;
    return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

std::int32_t IMAPLiteralWaitMs() {
    const std::int64_t seconds = MailServer().C_System_Adv_Protocols_SessionTimeOut;
    const std::int64_t ms = (seconds > 0 ? seconds : 300) * 1000;
    return static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX));
}

std::int32_t IMAPMaxBadCommands() {
    const std::int32_t limit = MailServer().Config.C_System_Adv_Protocols_MaxBadCommands;
    return limit > 0 ? limit : 8;
}

TIMAPCommandHandlers& IMAPCommandHandlers() {
    static TIMAPCommandHandlers handlers;
    return handlers;
}

TIMAPMigrationLoginHook& IMAPMigrationLoginHook() {
    static TIMAPMigrationLoginHook hook;
    return hook;
}

std::string SanitizeMailboxName(std::string_view name) {
    std::string out(name);
    for (std::size_t at; (at = out.find("..")) != std::string::npos;) out.erase(at, 2);
    if (!out.empty() && out[0] == '/') out.erase(0, 1);
    return out;
}

void StripTrailingSlash(std::string& name) {
    if (!name.empty() && name.back() == '/') name.pop_back();
}

std::string GetLineArgument(std::string_view line, std::int32_t index, bool noLiteral) {
    std::string copy(line);
    std::string a;
    for (std::int32_t i = 0;; ++i) {
        if (!NextArgument(copy, noLiteral, a, [](std::int64_t, std::string&) { return true; }))
            return {};
        if (i == index) return a;
    }
}

// ---------------------------------------------------------------------------
// The thread

TIMAPServerThread::TIMAPServerThread(bool createSuspended, TServerClientWinSocket* clientSocket,
                                     bool implicitTLS)
    : TThreadServerSocket(createSuspended, clientSocket), implicitTLS_(implicitTLS) {}

TIMAPServerThread::~TIMAPServerThread() = default;

void TIMAPServerThread::ClientExecute() {
    socket_ = ClientSocket();
    if (!socket_) return;
    frame_ = std::make_unique<TIMAPSessionFrame>();
    RunSession({[this] { return StartSession(); }, [this] { HandleCommand(); },
                [this] { EndSession(); }, [this] { return Connected(); },
                [this] { CloseConnection(); },
                [this](std::string_view what) {
                    WriteLog(GetThreadNumber(), ltError, frame_->RemoteAddress,
                             "IMAP Server " + std::string(what), 1);
                }});
    frame_.reset();
    socket_ = nullptr;
}

// ---------------------------------------------------------------------------
// Session start and end

bool TIMAPServerThread::StartSession() {
    TIMAPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    f.PartsCache = std::make_unique<TPartsCache>();
    CountServerConnection(IMAPStatistics());
    f.RemoteAddress = socket_->GetRemoteAddress();
    f.LocalAddress = socket_->GetLocalAddress();
    socket_->SetBandwidthLimit(static_cast<std::int32_t>(GetPeerBandwidthLimit(
        static_cast<std::uint32_t>(std::max(0, s.C_System_Services_IMAP_Bandwidth)),
        f.RemoteAddress)));

    f.TLSActive = implicitTLS_;
    if (implicitTLS_) ServerHandshake();

    f.StartTime = Now();
    f.Conn = TIMAPConnection{};
    f.Conn.State = istNone;
    f.Store = std::make_unique<TMessageStoreObject>();
    f.Conn.Store = f.Store.get();
    f.Conn.Challenge = NewSASLChallenge(HostName());

    Log("Connected");
    SessionStart(f.Session, stIMAP, f.RemoteAddress, true,
                 static_cast<std::uint32_t>(std::max(0, socket_->Handle.load())));
    f.Session.Status = ssWarning;
    SetClientData(&f.Session);
    sessionRegistered_ = true;
    if (!Connected()) return false;

    if (s.Config.C_System_Services_Firewall && !CheckServiceAccess(f.RemoteAddress, stIMAP)) {
        SendBuffer("* NO Permission denied\r\n");
        CloseConnection();
        return false;
    }
    f.Banner = GetServerBanner(f.LocalAddress);
    SendBuffer("* OK " + f.Banner + " IMAP4rev1 " + GetRFC822DateNow(false, false) + "\r\n");
    return Connected();
}

void TIMAPServerThread::EndSession() {
    TIMAPSessionFrame& f = *frame_;
    if (f.PartsCache) f.PartsCache->Clear();
    f.PartsCache.reset();
    f.LiteralBuffer = std::string();
    if (f.Conn.State == istSelect) {
        IMAPCommandHandlers().CloseMailbox.CallIfSet(*this);
        f.Conn.State = istAuthenticate;
        f.Conn.SelectedPath.clear();
    }
    f.Conn.Line.clear();
    f.Conn.Store = nullptr;
    f.Store.reset();
    f.Conn.GroupwareLink.reset();
    f.ReceiveBuffer = std::string();
    f.ResponseList.clear();
    if (sessionRegistered_) {
        SessionEnd(f.Session);
        sessionRegistered_ = false;
    }
    if (MailServer().C_System_Log_Services_IMAP != 0 && f.FetchCount != 0) {
        const std::string elapsed = FormatDateTime("hh\":\"nn\":\"ss", Now() - f.StartTime);
        Log("*** " + f.Conn.LoginAddress + " " + std::to_string(f.FetchCount) + " " +
            std::to_string(f.FetchBytes) + " " + elapsed + " OK");
    }
    Log("Disconnected");
}

// ---------------------------------------------------------------------------
// Reading and writing

std::string TIMAPServerThread::LoggedLine(const std::string& word) const {
    const TIMAPSessionFrame& f = *frame_;
    const std::string& line = f.Conn.Line;
    const std::string upper = UpperCase(word);
    if (upper == "LOGIN") {
        return f.Conn.Tag + " " + word + " " + GetLineArgument(line, 2, true) + " " +
               std::string(kLogSecretMask);
    }
    if (upper == "AUTHENTICATE") {
        const std::string initial = Word(line, 3);
        std::string text = f.Conn.Tag + " " + word + " " + Word(line, 2);
        if (!initial.empty()) text += " " + std::string(kLogSecretMask);
        return text;
    }
    return line;
}

void TIMAPServerThread::InactivityBye() {
    SendBuffer("* BYE IMAP4rev1 Server terminating connection due to the inactivity timer\r\n");
    CloseConnection();
}

void TIMAPServerThread::NoteLineDropped() {
    TIMAPSessionFrame& f = *frame_;
    Log("<<< (a line of more than " + std::to_string(kIMAPMaxLineLength) + " bytes was dropped)");
    f.LineDropped = true;
}

bool TIMAPServerThread::SkipRestOfLine() {
    TIMAPSessionFrame& f = *frame_;
    const std::int32_t timeoutMs = IMAPTimeoutMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[kIMAPReadChunk];
    while (f.SkippingLongLine && !Terminated() && Connected()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        bool timedOut = left <= 0;
        std::int32_t got = 0;
        if (!timedOut)
            got = socket_->ReceiveBufWait(chunk, kIMAPReadChunk, static_cast<std::int32_t>(left),
                                          timedOut);
        if (timedOut) {
            InactivityBye();
            return false;
        }
        if (got <= 0) {
            CloseConnection();
            return false;
        }
        AddServerIn(IMAPStatistics(), got);
        AddSessionVolume(f.Session, got);
        const std::string_view data(chunk, static_cast<std::size_t>(got));
        const std::size_t lf = data.find('\n');
        if (lf == std::string_view::npos) continue;
        f.SkippingLongLine = false;
        f.ReceiveBuffer.append(data.substr(lf + 1));
    }
    return !f.SkippingLongLine && Connected();
}

bool TIMAPServerThread::ReadLiteralLine(std::size_t l) {
    TIMAPSessionFrame& f = *frame_;
    const std::int32_t timeoutMs = IMAPTimeoutMs();
    const std::int32_t waitMs = std::min(timeoutMs, IMAPLiteralWaitMs());
    // The literal and the rest of its line must arrive within one time-out,
    // however slowly their bytes come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[kIMAPReadChunk];
    while (!Terminated() && Connected()) {
        if (f.ReceiveBuffer.size() > l) {
            if (const std::size_t p = f.ReceiveBuffer.find('\n', l); p != std::string::npos) {
                // The literal's bytes stay as they came; only the rest of
                // the line is trimmed at its end.
                f.Conn.Line = f.ReceiveBuffer.substr(0, l) +
                              TrimRight(std::string_view(f.ReceiveBuffer).substr(l, p + 1 - l));
                f.ReceiveBuffer.erase(0, p + 1);
                return true;
            }
        }
        if (f.ReceiveBuffer.size() >= l + kIMAPMaxLineLength) {
            // Bounded memory: the line is dropped, its rest skipped, and
            // its command refused.
            f.ReceiveBuffer = std::string();
            f.SkippingLongLine = true;
            NoteLineDropped();
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        bool timedOut = left <= 0;
        std::int32_t got = 0;
        if (!timedOut)
            got = socket_->ReceiveBufWait(
                chunk, kIMAPReadChunk, static_cast<std::int32_t>(std::min<long long>(left, waitMs)),
                timedOut);
        if (timedOut) {
            InactivityBye();
            return false;
        }
        if (got <= 0) {
            CloseConnection();
            return false;
        }
        AddServerIn(IMAPStatistics(), got);
        AddSessionVolume(f.Session, got);
        f.ReceiveBuffer.append(chunk, static_cast<std::size_t>(got));
    }
    return false;
}

std::string TIMAPServerThread::ReadCommandLine(std::int32_t literalLength) {
    TIMAPSessionFrame& f = *frame_;
    std::string w;
    f.Conn.Line.clear();
    f.LineDropped = false;
    if (literalLength > 0) {
        if (!ReadLiteralLine(static_cast<std::size_t>(literalLength))) return w;
        if (f.InSecretExchange)
            Log("<<< " + std::string(kLogSecretMask));
        else
            Log("<<< " + f.Conn.Line);
        return w;
    }
    std::string line, dropped;
    const TReadLineResult r = corvane::ReadCommandLine(
        *socket_, f.ReceiveBuffer, f.SkippingLongLine, IMAPTimeoutMs(), kIMAPMaxLineLength - 1,
        MailServer().Config.C_Mail_Security_Protocols_DenyTelnet != 0,
        [this] { return Terminated(); },
        [&f](std::int32_t bytes) {
            AddServerIn(IMAPStatistics(), bytes);
            AddSessionVolume(f.Session, bytes);
        },
        line, &dropped);
    switch (r) {
        case TReadLineResult::Line:
            break;
        case TReadLineResult::SingleByte:
            // The byte is the word; the tag stays the previous command's.
            return line;
        case TReadLineResult::TooLong:
            // The command is refused with its own tag once all of it came
            // (HandleCommand answers).
            // Inside a log-in exchange the tag stays the exchange's and
            // nothing of the line is used.
            NoteLineDropped();
            dropped = TrimLeft(dropped);
            if (f.InSecretExchange) {
                dropped.clear();
            } else if (dropped.find(' ') == std::string::npos) {
                f.Conn.Tag.clear();
            } else {
                f.Conn.Tag = Word(dropped, 0).substr(0, 63);
                w = Word(dropped, 1);
            }
            SkipRestOfLine();
            return w;
        case TReadLineResult::TimedOut:
            InactivityBye();
            return w;
        case TReadLineResult::Closed:
            CloseConnection();
            return w;
        case TReadLineResult::Stopped:
            return w;
    }
    f.Conn.Line = std::move(line);
    // An answer inside a log-in exchange is no command: the tag stays the
    // exchange's, and nothing of it is logged.
    if (f.InSecretExchange) {
        Log("<<< " + std::string(kLogSecretMask));
        return w;
    }
    if (f.Conn.Line.find(' ') != std::string::npos) {
        f.Conn.Tag = Word(f.Conn.Line, 0).substr(0, 63);
        w = Word(f.Conn.Line, 1);
    } else {
        f.Conn.Tag.clear();
    }
    Log("<<< " + LoggedLine(w));
    return w;
}

TReadLineResult TIMAPServerThread::ReadLineWithin(std::int32_t waitMs, std::string& line) {
    TIMAPSessionFrame& f = *frame_;
    const TReadLineResult r = corvane::ReadCommandLine(
        *socket_, f.ReceiveBuffer, f.SkippingLongLine, waitMs, kIMAPMaxLineLength - 1, false,
        [this] { return Terminated(); },
        [&f](std::int32_t bytes) {
            AddServerIn(IMAPStatistics(), bytes);
            AddSessionVolume(f.Session, bytes);
        },
        line);
    if (r == TReadLineResult::Line) Log("<<< " + line);
    if (r == TReadLineResult::TooLong) NoteLineDropped();
    return r;
}

std::int32_t TIMAPServerThread::ReceiveLiteralBytes(char* buffer, std::int32_t max,
                                                    std::int32_t waitMs, bool& timedOut) {
    TIMAPSessionFrame& f = *frame_;
    timedOut = false;
    if (max <= 0) return 0;
    if (!f.ReceiveBuffer.empty()) {
        const std::size_t n = std::min(f.ReceiveBuffer.size(), static_cast<std::size_t>(max));
        f.ReceiveBuffer.copy(buffer, n);
        f.ReceiveBuffer.erase(0, n);
        return static_cast<std::int32_t>(n);
    }
    if (Terminated() || !Connected()) return -1;
    const std::int32_t got = socket_->ReceiveBufWait(buffer, max, waitMs, timedOut);
    if (timedOut) return 0;
    if (got <= 0) {
        CloseConnection();
        return -1;
    }
    AddServerIn(IMAPStatistics(), got);
    AddSessionVolume(f.Session, got);
    return got;
}

bool TIMAPServerThread::CountBadCommand() {
    TIMAPSessionFrame& f = *frame_;
    if (++f.BadCommands < IMAPMaxBadCommands()) return true;
    SendReply("* BYE Too many bad commands\r\n");
    CloseConnection();
    return false;
}

bool TIMAPServerThread::SendBuffer(std::string_view data, bool log) {
    TIMAPSessionFrame& f = *frame_;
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
    AddServerOut(IMAPStatistics(), static_cast<std::int64_t>(done));
    AddSessionVolume(f.Session, static_cast<std::int32_t>(done));
    const bool whole = done == data.size();
    if (log && whole) {
        std::string_view text = data;
        if (text.ends_with("\r\n")) text.remove_suffix(2);
        Log(">>> " + std::string(text));
    }
    return whole;
}

bool TIMAPServerThread::SendReply(std::string_view text) {
    return SendBuffer(text, true);
}

void TIMAPServerThread::CloseConnection() {
    if (!Terminated() && socket_ && socket_->Connected) socket_->Close();
}

bool TIMAPServerThread::Connected() const {
    return socket_ && socket_->Connected;
}

void TIMAPServerThread::Log(std::string_view text) const {
    WriteLog(GetThreadNumber(), ltIMAP, frame_->RemoteAddress, text, 1);
}

std::string TIMAPServerThread::EchoedTag() const {
    return SafeEcho(frame_->Conn.Tag);
}

std::string TIMAPServerThread::TaggedReply(std::string_view status, std::string_view text) const {
    return EchoedTag() + std::string(status) + " " + frame_->Cmd + std::string(text);
}

bool TIMAPServerThread::ServerHandshake() {
    SSL_CTX* context = GetSSLContextForAddress(
        socket_->GetLocalAddress(), static_cast<std::uint16_t>(socket_->GetLocalPort()), "IMAPSSL");
    if (!context) context = POP3ServerSSLContext();
    if (!context || socket_->AcceptSSL(context) < 1) {
        CloseConnection();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Arguments

std::string TIMAPServerThread::GetArgument(std::string_view line, std::int32_t index,
                                           bool noLiteral, std::string* rest) {
    TIMAPSessionFrame& f = *frame_;
    std::string copy(line);
    std::string a;
    for (std::int32_t i = 0;; ++i) {
        const auto fetch = [&](std::int64_t n, std::string& text) {
            if (!rest || i != index) return true;
            const std::int64_t limit =
                f.Conn.State == istNone ? kIMAPLiteralLimitBeforeLogin : kIMAPLiteralLimit;
            if (n > limit || f.LiteralBytes + n > kIMAPCommandLimit) {
                // Refused before the client sends it: no "+ Go ahead".
                SendReply(TaggedReply(" BAD", " Literal too large") + "\r\n");
                f.ReplySent = true;
                f.LiteralRefused = true;
                return false;
            }
            f.LiteralBytes += n;
            SendReply("+ Go ahead\r\n");
            const std::string tag = f.Conn.Tag;
            std::string line = std::move(f.Conn.Line);
            const bool secret = f.InSecretExchange;
            f.InSecretExchange = secret || f.Cmd == "LOGIN";
            ReadCommandLine(static_cast<std::int32_t>(n));
            f.InSecretExchange = secret;
            f.Conn.Tag = tag;
            std::string continuation = std::move(f.Conn.Line);
            f.Conn.Line = std::move(line);
            if (f.LineDropped && Connected()) {
                SendReply(TaggedReply(" BAD", " Command line too long") + "\r\n");
                f.ReplySent = true;
            }
            if (!Connected() || f.LineDropped) {
                f.LiteralRefused = true;
                return false;
            }
            text += "\r\n" + continuation;
            *rest += "\r\n" + continuation;
            return true;
        };
        if (!NextArgument(copy, noLiteral, a, fetch)) return {};
        if (f.LiteralRefused) return {};
        if (i == index) return a;
    }
}

std::string TIMAPServerThread::GetMailboxArgument(std::string_view line, std::int32_t index) {
    std::string name = SanitizeMailboxName(Trim(GetArgument(line, index, false, nullptr)));
    if (!name.empty()) StripTrailingSlash(name);
    return name;
}

void TIMAPServerThread::PreReadLiterals() {
    TIMAPSessionFrame& f = *frame_;
    if (f.Conn.Line.find('{') == std::string::npos) return;
    for (std::int32_t i = 0;; ++i) {
        // The line grows as literals come; each pass reads its own copy.
        const std::string line = f.Conn.Line;
        if (GetArgument(line, i, false, &f.Conn.Line).empty()) break;
        if (f.LiteralRefused || !Connected()) break;
    }
}

// ---------------------------------------------------------------------------
// The dispatcher

void TIMAPServerThread::HandleCommand() {
    TIMAPSessionFrame& f = *frame_;
    f.ReplySent = false;
    f.SequenceMode = true;
    f.CommandDone = false;
    f.Reply.clear();
    f.Scratch = TMailboxInfo{};
    f.LiteralRefused = false;
    f.LiteralBytes = 0;
    std::string w = ReadCommandLine(0);
    if (!Connected() || Terminated()) return;
    if (w.size() > 255) w.resize(255);
    f.Word = w;
    f.Cmd = UpperCase(w);
    if (f.LineDropped) {
        // Answered as a literal's over-long rest is, and counted as a bad
        // command.
        ++f.BadCommands;
        f.Cmd = SafeEcho(f.Cmd);
        const bool closing = f.BadCommands >= IMAPMaxBadCommands();
        std::string reply = closing ? "* BYE Too many bad commands\r\n" : "";
        // A line without a blank has no tag to give.
        reply += f.Conn.Tag.empty() ? std::string("* BAD Command line too long")
                                    : TaggedReply(" BAD", " Command line too long");
        SendReply(reply + "\r\n");
        f.ReplySent = true;
        if (closing) CloseConnection();
        return;
    }

    if (f.Cmd == "UID") {
        if (f.Conn.State != istSelect) {
            SendReply(TaggedReply(" BAD", kInvalidState) + "\r\n");
            return;
        }
        f.SequenceMode = false;
        // Drop the word "UID" (the line's second word) and the blank after it.
        std::string& line = f.Conn.Line;
        std::size_t at = line.find(' ');
        while (at < line.size() && line[at] == ' ') ++at;
        std::size_t end = std::min(line.size(), at + 3);
        if (end < line.size() && line[end] == ' ') ++end;
        line.erase(at, end - at);
        f.Word = GetLineArgument(line, 1, true);
        if (f.Word.size() > 255) f.Word.resize(255);
        f.Cmd = UpperCase(f.Word);
        static constexpr std::string_view kUIDCommands[] = {"COPY",  "X-MOVE", "SORT",   "THREAD",
                                                            "FETCH", "STORE",  "SEARCH", "EXPUNGE"};
        if (std::find(std::begin(kUIDCommands), std::end(kUIDCommands), f.Cmd) ==
            std::end(kUIDCommands)) {
            SendReply(TaggedReply(" NO", " Arguments invalid") + "\r\n");
            return;
        }
    }

    IMAPCommandHandlers().NotifyMailboxChanges.CallIfSet(*this);
    if (f.Cmd != "APPEND") PreReadLiterals();
    if (f.LiteralRefused || !Connected()) return;
    Dispatch();
    if (!Connected()) return;
    f.CommandDone = true;
    IMAPCommandHandlers().NotifyMailboxChanges.CallIfSet(*this);
    if (!f.ReplySent && Connected()) SendReply(f.Reply + "\r\n");
}

void TIMAPServerThread::CallHandler(const TIMAPCommandHook& hook, bool anyState) {
    TIMAPSessionFrame& f = *frame_;
    if (hook.CallIfSet(*this)) return;
    // A command whose handler has not landed: a mailbox command still needs
    // a log-in.
    if (f.Conn.State == istNone && !anyState)
        f.Reply = TaggedReply(" BAD", kInvalidState);
    else
        f.Reply = TaggedReply(" NO", " Not available");
}

void TIMAPServerThread::Dispatch() {
    TIMAPSessionFrame& f = *frame_;
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    const std::string& c = f.Cmd;
    const TIMAPState st = f.Conn.State;
    const bool authed = st == istAuthenticate || st == istSelect;
    const bool selected = st == istSelect;
    // Runs Hook when the state allows the command, else answers BAD.
    const auto served = [&](bool allowed, const TIMAPCommandHook& hook) {
        if (allowed)
            CallHandler(hook);
        else
            f.Reply = TaggedReply(" BAD", kInvalidState);
    };

    if (c == "CAPABILITY") {
        HandleCapability();
    } else if (c == "NOOP") {
        f.Reply = TaggedReply(" OK", kCompleted);
    } else if (c == "LOGOUT") {
        HandleLogout();
    } else if (c == "X-CORVANE-SERVER") {
        CallHandler(h.XCorvaneServer, true);
    } else if (c == "AUTHENTICATE") {
        if (st == istNone)
            HandleAuthenticate();
        else
            f.Reply = TaggedReply(" BAD", kInvalidState);
    } else if (c == "LOGIN") {
        if (st == istNone)
            HandleLogin();
        else
            f.Reply = TaggedReply(" BAD", kInvalidState);
    } else if (c == "UNSELECT") {
        served(selected, h.Unselect);
    } else if (c == "SELECT" || c == "EXAMINE") {
        served(authed, h.Select);
    } else if (c == "CREATE") {
        CallHandler(h.Create);
    } else if (c == "DELETE") {
        CallHandler(h.Delete);
    } else if (c == "RENAME") {
        CallHandler(h.Rename);
    } else if (c == "CLOSE") {
        served(selected, h.Close);
    } else if (c == "CHECK") {
        served(selected, h.Check);
    } else if (c == "SUBSCRIBE") {
        CallHandler(h.Subscribe);
    } else if (c == "UNSUBSCRIBE") {
        CallHandler(h.Unsubscribe);
    } else if (c == "LIST" || c == "LSUB") {
        served(authed, h.List);
    } else if (c == "STATUS") {
        served(authed, h.Status);
    } else if (c == "APPEND") {
        served(authed, h.Append);
    } else if (c == "EXPUNGE") {
        served(selected, h.Expunge);
    } else if (c == "COPY" || c == "X-MOVE") {
        served(selected, h.Copy);
    } else if (c == "STORE") {
        served(selected, h.Store);
    } else if (c == "SEARCH") {
        served(selected, h.Search);
    } else if (c == "SORT") {
        served(selected, h.Sort);
    } else if (c == "THREAD") {
        served(selected, h.Thread);
    } else if (c == "FETCH") {
        served(selected, h.Fetch);
    } else if (c == "GETQUOTAROOT") {
        served(authed, h.GetQuotaRoot);
    } else if (c == "GETQUOTA") {
        served(authed, h.GetQuota);
    } else if (c == "STARTTLS") {
        HandleStartTLS();
    } else if (c == "MYRIGHTS") {
        served(authed, h.MyRights);
    } else if (c == "LISTRIGHTS") {
        served(authed, h.ListRights);
    } else if (c == "SETACL" || c == "DELETEACL") {
        served(authed, h.SetACL);
    } else if (c == "GETACL") {
        served(authed, h.GetACL);
    } else if (c == "GETMETADATA") {
        CallHandler(h.GetMetadata);
    } else if (c == "SETMETADATA") {
        CallHandler(h.SetMetadata);
    } else if (c == "IDLE") {
        served(authed, h.Idle);
    } else if (c == "ID") {
        f.Reply = "* ID NIL\r\n" + TaggedReply(" OK", kCompleted);
    } else if (c == "NAMESPACE") {
        served(authed, h.Namespace);
    } else {
        HandleUnknown();
    }
}

void TIMAPServerThread::HandleUnknown() {
    TIMAPSessionFrame& f = *frame_;
    ++f.BadCommands;
    f.Reply.clear();
    const bool closing = f.BadCommands >= IMAPMaxBadCommands();
    if (closing) f.Reply = "* BYE Too many bad commands\r\n";
    if (f.Cmd.empty())
        f.Reply += "BAD Command unknown";
    else
        f.Reply += SafeEcho(f.Conn.Tag) + " BAD No such command as \"" + SafeEcho(f.Word) + "\"";
    if (closing) {
        SendReply(f.Reply + "\r\n");
        f.ReplySent = true;
        CloseConnection();
    }
}

bool TIMAPServerThread::PlainTextRefused() const {
    return !frame_->TLSActive && !PlainTextAuthAllowed();
}

void TIMAPServerThread::HandleCapability() {
    TIMAPSessionFrame& f = *frame_;
    // Mechanisms that carry the password itself wait for TLS.
    const bool clear = PlainTextRefused();
    std::string mechanisms;
    TStringArray offered;
    SplitStringEx(Trim(SMTPAuthMechanisms()), ' ', offered, true);
    for (const std::string& m : offered) {
        if (m.empty() || (clear && (SameText(m, "PLAIN") || SameText(m, "LOGIN")))) continue;
        mechanisms += " AUTH=" + m;
    }
    std::string line = "* " + f.Cmd + " IMAP4rev1" + mechanisms;
    if (clear) line += " LOGINDISABLED";
    line +=
        " SORT THREAD=ORDEREDSUBJECT UIDPLUS QUOTA ACL NAMESPACE CHILDREN IDLE ID UNSELECT "
        "METADATA X-CORVANE-SERVER X-MOVE";
    if (POP3ServerSSLContext() && !f.TLSActive) line += " STARTTLS";
    SendBuffer(line + "\r\n" + TaggedReply(" OK", kCompleted) + "\r\n");
    f.ReplySent = true;
}

void TIMAPServerThread::HandleLogout() {
    TIMAPSessionFrame& f = *frame_;
    SendBuffer("* BYE IMAP4rev1 Server terminating connection\r\n" +
               TaggedReply(" OK", kCompleted) + "\r\n");
    f.ReplySent = true;
    CloseConnection();
}

void TIMAPServerThread::HandleStartTLS() {
    TIMAPSessionFrame& f = *frame_;
    if (!POP3ServerSSLContext() || f.TLSActive || f.Conn.State != istNone) {
        f.Reply = TaggedReply(" BAD", kInvalidState);
        return;
    }
    SendReply(TaggedReply(" OK", " Ready to start TLS") + "\r\n");
    f.ReplySent = true;
    f.TLSActive = true;
    // Bytes that followed the command in the clear must never be read as
    // commands inside TLS.
    if (!f.ReceiveBuffer.empty()) {
        Log("STARTTLS: " + std::to_string(f.ReceiveBuffer.size()) +
            " bytes sent before the TLS handshake were discarded");
        f.ReceiveBuffer.clear();
    }
    f.SkippingLongLine = false;
    if (!Connected()) return;
    ServerHandshake();
}

}  // namespace corvane

/*
 * Serves one POP3 client per thread: it greets, reads a command line, dispatches it by the
 * session's state, and cleans up at the end. PASS, APOP and AUTH all lead to PerformLogin, which
 * checks the account, takes the maildrop lock and has the message files listed. The session state
 * lives in one frame shared by all methods; a message number is the position in its list, counted
 * from 1. DELE only marks an entry, and the files go in UpdateMaildrop after QUIT, so a session
 * that breaks off deletes nothing.
 */
#include "imap/POP3ServerThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "imap/IMAPChangeNotices.h"
#include "imap/POP3ServiceValues.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/MessageFiles.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/remote/AccountMigration.h"
#include "mail/remote/RemoteAccountList.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/os/ReadOnlyFile.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/DomainUnit.h"
#include "store/SASLExchange.h"

namespace corvane {

namespace {

constexpr std::string_view kSequenceReply = "-ERR Incorrect command sequence";
constexpr std::string_view kParametersReply = "-ERR Parameters required";
constexpr std::string_view kNoSuchMessageReply = "-ERR No such message";
constexpr std::string_view kPlainTextReply = "-ERR Plain text log-in needs STLS";
constexpr std::string_view kNotSupportedReply = "-ERR Not supported mechanism";

std::string HostName() {
    return std::string(MailServer().C_Mail_SMTP_General_HostName.view());
}

// Text of the client shown back in a reply: control characters become
// '?', so an echoed line can never end the reply early.
std::string SafeReplyText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// A command word followed by the mask in place of its argument.
std::string MaskedLine(std::string_view word, std::string_view argument) {
    std::string line(word);
    // A command without an argument is logged without the mask, so the log still tells a missing
    // password from a hidden one.
    if (!argument.empty()) {
        line += ' ';
        line += kLogSecretMask;
    }
    return line;
}

// These two hand over the password itself, so they are neither offered nor accepted while
// PlainTextRefused holds; mechanisms that answer a challenge stay available.
bool IsPlainTextMechanism(std::string_view mechanism) {
    return SameText(mechanism, "PLAIN") || SameText(mechanism, "LOGIN");
}

// The mechanisms of the policy's AUTH list, in order.
TStringArray PolicyMechanisms() {
    TStringArray list;
    SplitStringEx(SMTPAuthMechanisms(), ' ', list, true);
    return list;
}

}  // namespace

TPOP3ServerThread::TPOP3ServerThread(bool createSuspended, TServerClientWinSocket* clientSocket,
                                     bool implicitTLS)
    : TThreadServerSocket(createSuspended, clientSocket), implicitTLS_(implicitTLS) {}

TPOP3ServerThread::~TPOP3ServerThread() = default;

// ---------------------------------------------------------------------------
// The session

void TPOP3ServerThread::ClientExecute() {
    // The methods below use frame_ and socket_ without testing them. Both are therefore set before
    // RunSession and dropped only when it has returned.
    socket_ = ClientSocket();
    if (!socket_) return;
    frame_ = std::make_unique<TPOP3SessionFrame>();
    RunSession({[this] { return StartSession(); },
                [this] {
                    const std::string word = ReadCommand();
                    // A time-out or a closed peer gives an empty word as well; without this test
                    // it would be dispatched and counted as a bad command.
                    if (!Connected()) return;
                    const std::uint8_t delay = MailServer().C_System_Adv_Protocols_ResponseDelay;
                    if (delay != 0) Sleep(delay);
                    Dispatch(word);
                },
                [this] { EndSession(); }, [this] { return Connected(); }, [this] { Disconnect(); },
                [this](std::string_view what) {
                    WriteLog(GetThreadNumber(), ltError, frame_->RemoteAddress,
                             "POP3 Server " + std::string(what), 1);
                }});
    frame_.reset();
    socket_ = nullptr;
}

bool TPOP3ServerThread::StartSession() {
    TPOP3SessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    // 1.
    CountServerConnection(POP3Statistics());
    // Taken first because the bandwidth limit, the firewall check and each log line of the session
    // need it.
    f.RemoteAddress = socket_->GetRemoteAddress();
    socket_->SetBandwidthLimit(static_cast<std::int32_t>(GetPeerBandwidthLimit(
        static_cast<std::uint32_t>(std::max(0, s.C_System_Services_POP3_Bandwidth)),
        f.RemoteAddress)));
    // 2.
    if (implicitTLS_) {
        // Set for the whole session: plain-text log-ins are then allowed and STLS is neither
        // offered nor accepted. The handshake comes before the greeting, which already travels
        // encrypted.
        f.TLSActive = true;
        // A certificate bound to this local address and port goes first; the general POP3 context
        // is the fallback.
        SSL_CTX* context =
            GetSSLContextForAddress(socket_->GetLocalAddress(),
                                    static_cast<std::uint16_t>(socket_->GetLocalPort()), "POP3SSL");
        if (!context) context = POP3ServerSSLContext();
        if (!context || socket_->AcceptSSL(context) < 1) {
            // This exit comes before SessionStart, which is why EndSession looks at
            // SessionRegistered before it closes the session record.
            Disconnect();
            return false;
        }
    }
    // 3, 4.
    f.StartTime = Now();
    f.Conn = TPOP3Connection{};
    f.Conn.State = TPOP3State::stNone;
    // The stamp is both the end of the greeting and the challenge of APOP. It has to stay the same
    // for the whole connection, since the client computes its digest from what the greeting
    // showed.
    f.Conn.Stamp = NewSASLChallenge(HostName());
    // 5.
    Log("Connected");
    SessionStart(f.Session, stPOP3, f.RemoteAddress, true,
                 static_cast<std::uint32_t>(std::max(0, socket_->Handle.load())));
    f.SessionRegistered = true;
    // The status of a session that ends without a log-in attempt; PerformLogin and a time-out
    // replace it.
    f.LoginStatus = ssWarning;
    // The pointer leads into the frame of this thread. It is set under the listening socket's
    // lock, for code that looks at the connections under the same lock.
    if (ServerSocket) {
        ServerSocket->Lock();
        socket_->Data = &f.Session;
        ServerSocket->Unlock();
    } else {
        socket_->Data = &f.Session;
    }
    // 6.
    if (s.Config.C_System_Services_Firewall && !CheckServiceAccess(f.RemoteAddress, stPOP3)) {
        // Checked after the session was registered, so a refused peer shows up in the log and the
        // session list, but before the greeting, so it learns neither host name nor banner.
        SendReply("-ERR Permission denied");
        Disconnect();
        return false;
    }
    // 7.
    SendReply("+OK " + HostName() + " " + GetServerBanner(socket_->GetLocalAddress()) + " POP3 " +
              GetRFC822DateNow(false, false) + " " + f.Conn.Stamp);
    return Connected();
}

void TPOP3ServerThread::EndSession() {
    TPOP3SessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    // 1.
    f.SendBuffer = std::string();
    f.Pending = std::string();
    // 2. A session that ends without QUIT deletes nothing.
    if (f.Conn.State == TPOP3State::stUpdate) UpdateMaildrop();
    // For a session without QUIT this drops the deletion marks together with the list, and the
    // files stay.
    ClearMaildrop();
    // 3.
    if (f.SessionRegistered) {
        f.Session.Status = f.LoginStatus;
        SessionEnd(f.Session);
    }
    // 4.
    if (!f.LockedAddress.empty()) {
        UnlockPOP3Maildrop(f.LockedAddress);
        f.LockedAddress.clear();
    }
    // 5.
    if (s.Config.C_System_Log_Services_POP3 != 0 &&
        (f.Conn.State == TPOP3State::stTrans || f.Conn.State == TPOP3State::stUpdate) &&
        f.RetrievedCount != 0)
        Log(FormatRemoteStatsLine(AccountAddress(), f.RetrievedCount, f.RetrievedBytes,
                                  f.Conn.State == TPOP3State::stUpdate ? "OK" : "ERROR",
                                  Now() - f.StartTime),
            3);
    // 6.
    if (f.SessionRegistered) {
        f.SessionRegistered = false;
        Log("Disconnected");
    }
}

void TPOP3ServerThread::UpdateMaildrop() {
    TPOP3SessionFrame& f = *frame_;
    // Called by QUIT and again by EndSession; the flag keeps the second call from deleting and
    // notifying twice.
    if (f.Updated) return;
    f.Updated = true;
    // The state is tested although QUIT sets it, so that no other caller can turn marks into
    // deletions. After a QUIT before log-in the list is empty and this is false.
    const bool deleting = f.Conn.State == TPOP3State::stUpdate && !f.KeepMessages &&
                          std::any_of(f.Conn.Messages.begin(), f.Conn.Messages.end(),
                                      [](const TPOP3Message& m) { return m.Deleted; });
    if (deleting) {
        // The IMAP sessions of this process that hold the inbox must not
        // read it while its files go.
        TMailboxLock* lock = nullptr;
        // Acquire and Release bracket the use of the folder's lock object, Enter and Leave the
        // time it is held. Both pairs must stay balanced, or an IMAP session of the same inbox
        // would wait forever.
        if (f.IMAPMaildrop) {
            lock = AcquireMailboxLockOf(f.MaildropFolder);
            lock->Enter();
        }
        std::vector<std::string> deleted;
        for (const TPOP3Message& m : f.Conn.Messages) {
            if (!m.Deleted) continue;
            // A file that cannot be removed is logged and gets no notice; the loop goes on with
            // the others, and the next session lists that message again.
            if (DeleteMailFile(m.FileName))
                deleted.push_back(m.FileName);
            else
                WriteLog(GetThreadNumber(), ltError, f.RemoteAddress,
                         "POP3 Server could not delete " + m.FileName, 1);
        }
        // The listeners learn of every deletion.
        for (const std::string& file : deleted) SendPOP3DeletionNotice(AccountAddress(), file);
        if (lock != nullptr) {
            lock->Leave();
            ReleaseMailboxLockOf(f.MaildropFolder);
        }
    }
    ClearMaildrop();
    // IMAP sessions see the change.
    if (f.IMAPMaildrop && !f.MaildropFolder.empty()) TouchFlagsExtFile(f.MaildropFolder);
    // Released last: another session that gets the lock then lists a folder from which the deleted
    // files are already gone.
    if (!f.LockedAddress.empty()) {
        UnlockPOP3Maildrop(f.LockedAddress);
        f.LockedAddress.clear();
    }
}

// ---------------------------------------------------------------------------
// Reading and writing

std::string TPOP3ServerThread::ReadCommand() {
    TPOP3SessionFrame& f = *frame_;
    // Cleared before the read, so that after a failed read no handler finds the word or the
    // argument of the previous command.
    f.Word.clear();
    f.Conn.Line.clear();
    f.LineTooLong = false;
    std::string line;
    // Pending keeps bytes that arrived beyond the end of this line for the next call.
    // SkippingLongLine also lasts between calls, so the rest of an overlong line is dropped and
    // not read as a new command.
    const TReadLineResult result = ReadCommandLine(
        *socket_, f.Pending, f.SkippingLongLine,
        SocketTimeoutFromSetting(MailServer().C_System_Adv_Protocols_SessionTimeOut),
        kPOP3MaxLineLength, MailServer().Config.C_Mail_Security_Protocols_DenyTelnet,
        [this] { return Terminated(); },
        [&f](std::int32_t got) {
            AddServerIn(POP3Statistics(), got);
            AddSessionVolume(f.Session, got);
        },
        line);
    switch (result) {
        case TReadLineResult::Line:
            break;
        case TReadLineResult::SingleByte:
            // A client that types one character at a time is refused.
            f.Word = line;
            return f.Word;
        case TReadLineResult::TooLong:
            Log("<<< (a line of more than " + std::to_string(kPOP3MaxLineLength) +
                " bytes was discarded)");
            // Lets Dispatch count the empty word as a bad command and makes ReadAuthAnswer give up
            // the exchange.
            f.LineTooLong = true;
            return {};
        case TReadLineResult::TimedOut:
            // A stop of the server also ends the wait and must not be recorded as the client's
            // time-out.
            if (!Terminated()) f.LoginStatus = ssTimeout;
            Disconnect();
            return {};
        case TReadLineResult::Closed:
            Disconnect();
            return {};
        case TReadLineResult::Stopped:
            return {};
    }
    f.Conn.Line = line;
    // For "retr 2" the word becomes RETR and the argument "2". Conn.Line keeps the line as it was
    // sent, since names, passwords and base64 text depend on upper and lower case.
    const std::size_t blank = line.find(' ');
    f.Word = UpperCase(std::string_view(line).substr(0, blank));
    const std::string argument =
        blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
    // An answer within AUTH has no command word, and with PLAIN or LOGIN it is the encoded
    // password, so the whole line is masked.
    if (f.InAuthExchange) {
        Log("<<< " + std::string(kLogSecretMask));
    } else if (f.Word == "PASS" || f.Word == "NEWPASS") {
        Log("<<< " + MaskedLine(f.Word, argument));
    } else if (f.Word == "AUTH") {
        // The mechanism stays readable, an initial response does not.
        const std::string mechanism = GetFieldCollapsed(line, 1, ' ');
        const std::string initial = GetFieldCollapsed(line, 2, ' ');
        Log("<<< AUTH" + (mechanism.empty() ? "" : " " + mechanism) +
            (initial.empty() ? "" : " " + std::string(kLogSecretMask)));
    } else {
        Log("<<< " + line);
    }
    return f.Word;
}

bool TPOP3ServerThread::SendBuffer(std::string_view data, bool log) {
    std::size_t done = 0;
    // One call may send less than it was given, so the loop continues from the bytes done. SendBuf
    // takes a 32-bit count, hence the cut at 1 << 30 bytes. A failed send closes the connection,
    // which also ends the command loop. Empty data counts as sent.
    while (done < data.size() && !Terminated() && Connected()) {
        const std::size_t left = data.size() - done;
        const std::int32_t sent = socket_->SendBuf(
            data.data() + done, static_cast<std::int32_t>(std::min<std::size_t>(left, 1 << 30)));
        if (sent <= 0) {
            Disconnect();
            break;
        }
        done += static_cast<std::size_t>(sent);
    }
    // Counts what really went out, also when the connection broke in the middle.
    AddServerOut(POP3Statistics(), static_cast<std::int64_t>(done));
    AddSessionVolume(frame_->Session, static_cast<std::int32_t>(done));
    const bool complete = done == data.size();
    // Logs the first line only, at most 255 characters, so a capability list takes one log line.
    if (log && complete) {
        std::string_view first = data.substr(0, data.find('\r'));
        Log(">>> " + std::string(first.substr(0, 255)));
    }
    return complete;
}

bool TPOP3ServerThread::SendReply(std::string_view reply) {
    std::string line(reply);
    line += "\r\n";
    return SendBuffer(line, true);
}

void TPOP3ServerThread::Disconnect() {
    // Can be called again on a closed connection without effect. Once the thread is being
    // terminated the socket is left alone.
    if (!Terminated() && socket_ && socket_->Connected) socket_->Close();
}

bool TPOP3ServerThread::Connected() const {
    return socket_ && socket_->Connected;
}

void TPOP3ServerThread::Log(std::string_view text, std::uint8_t level) const {
    WriteLog(GetThreadNumber(), ltPOP3, frame_->RemoteAddress, text, level);
}

std::string TPOP3ServerThread::Argument() const {
    const std::string& line = frame_->Conn.Line;
    const std::size_t blank = line.find(' ');
    // Takes everything after the first blank, so "PASS my secret" gives "my secret" with its inner
    // blank. Handlers that expect two values split this text again.
    return blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
}

bool TPOP3ServerThread::PlainTextRefused() const {
    // USER, PASS, AUTH and CAPA all ask here, so what is offered and what is accepted stay in
    // step.
    return !frame_->TLSActive && !PlainTextAuthAllowed();
}

std::string TPOP3ServerThread::AccountAddress() const {
    // Has a meaning only after PerformLogin has stored the account and its domain in the
    // connection.
    const TPOP3Connection& c = frame_->Conn;
    return GetFirstListItem(c.UserSetting.Aliases.view()) + "@" + c.Domain;
}

std::int32_t TPOP3ServerThread::LiveMessage(std::string_view arg) const {
    const TPOP3Connection& c = frame_->Conn;
    const std::int32_t n = StrToNum(Trim(arg));
    // Returns the number itself, or 0 for none. With three messages "3" refers to index 2, while
    // "4" gives 0, as does the number of a message already marked as deleted.
    if (n < 1 || static_cast<std::size_t>(n) > c.Messages.size()) return 0;
    return c.Messages[static_cast<std::size_t>(n - 1)].Deleted ? 0 : n;
}

// ---------------------------------------------------------------------------
// The dispatcher

void TPOP3ServerThread::Dispatch(const std::string& w) {
    TPOP3SessionFrame& f = *frame_;
    // A copy from before the command: QUIT and the log-in handlers change the state while the
    // checks below still speak of the one the command arrived in.
    const TPOP3State state = f.Conn.State;
    const bool authorization =
        state == TPOP3State::stNone || state == TPOP3State::stUser || state == TPOP3State::stPass;
    const bool transaction = state == TPOP3State::stTrans;
    if (w.empty() && f.LineTooLong) {
        HandleUnknown();
        return;
    }
    if (w == "QUIT") {
        // Has to be set before the call below, since UpdateMaildrop deletes only in this state.
        f.Conn.State = TPOP3State::stUpdate;
        // The client that sees the answer finds its deletions done and the
        // maildrop free for its next session.
        UpdateMaildrop();
        SendReply("+OK " + HostName() + " closing connection");
        Disconnect();
    } else if (w == "NOOP") {
        SendReply(transaction ? "+OK" : kSequenceReply);
    } else if (w == "USER") {
        // HandleUser returns nothing and SendReply a bool; the cast gives both branches of the
        // conditional the same type. The lines below do likewise.
        authorization ? HandleUser() : (void)SendReply(kSequenceReply);
    } else if (w == "PASS") {
        (state == TPOP3State::stUser || state == TPOP3State::stPass)
            ? HandlePass()
            : (void)SendReply(kSequenceReply);
    } else if (w == "APOP") {
        authorization ? HandleApop() : (void)SendReply(kSequenceReply);
    } else if (w == "AUTH") {
        authorization ? HandleAuth() : (void)SendReply(kSequenceReply);
    } else if (w == "STLS") {
        (authorization && POP3ServerSSLContext() && !f.TLSActive) ? HandleStls()
                                                                  : (void)SendReply(kSequenceReply);
    } else if (w == "CAPA" && !MailServer().Config.C_Mail_Security_Protocols_DenyESMTP) {
        // When DenyESMTP is set, CAPA falls through to the last branch and counts as a bad
        // command.
        HandleCapa();
    } else if (w == "STAT") {
        if (!transaction) {
            SendReply(kSequenceReply);
            return;
        }
        // Counted anew because Conn.Count stays at the number found by the scan. TotalSize is kept
        // current by DELE and CheckMessageSize; for messages not yet checked it contains the
        // scan's estimate.
        std::int32_t live = 0;
        for (const TPOP3Message& m : f.Conn.Messages) live += m.Deleted ? 0 : 1;
        SendReply("+OK " + std::to_string(live) + " " + std::to_string(f.Conn.TotalSize));
    } else if (w == "LIST" || w == "UIDL") {
        transaction ? HandleListing(w == "UIDL") : (void)SendReply(kSequenceReply);
    } else if (w == "RETR") {
        transaction ? HandleRetr() : (void)SendReply(kSequenceReply);
    } else if (w == "TOP") {
        transaction ? HandleTop() : (void)SendReply(kSequenceReply);
    } else if (w == "DELE") {
        transaction ? HandleDele() : (void)SendReply(kSequenceReply);
    } else if (w == "RSET") {
        if (!transaction) {
            SendReply(kSequenceReply);
            return;
        }
        // Reading the folder again replaces the list, and with it go the marks, the reduced total
        // and the value of LAST.
        BuildMaildrop();
        SendReply("+OK");
    } else if (w == "LAST") {
        SendReply(transaction ? "+OK " + std::to_string(f.Conn.Last) : std::string(kSequenceReply));
    } else if (w == "NEWPASS") {
        transaction ? HandleNewPass() : (void)SendReply(kSequenceReply);
    } else {
        HandleUnknown();
    }
}

void TPOP3ServerThread::HandleUnknown() {
    TPOP3SessionFrame& f = *frame_;
    // Counts over the whole session; a good command in between does not reset it.
    ++f.BadCommands;
    std::int32_t limit = MailServer().Config.C_System_Adv_Protocols_MaxBadCommands;
    if (limit <= 0) limit = 8;  // a stored 0 stands for the default
    // With a limit of 8 the first seven bad commands get the echo, and the eighth ends the
    // connection.
    if (f.BadCommands < limit) {
        // After an overlong line Conn.Line is empty, so nothing of it is echoed. Otherwise the
        // echo is cut at 200 characters to keep the reply short.
        std::string echoed = SafeReplyText(f.Conn.Line);
        if (echoed.size() > 200) echoed.resize(200);
        SendReply("-ERR Command unrecognized: \"" + echoed + "\"");
        return;
    }
    SendReply("-ERR Too many bad commands from [" + f.RemoteAddress + "]");
    Disconnect();
}

void TPOP3ServerThread::HandleUser() {
    TPOP3SessionFrame& f = *frame_;
    // Refused already at USER, so that a well-behaved client does not go on to send its password
    // in the clear.
    if (PlainTextRefused()) {
        SendReply(kPlainTextReply);
        return;
    }
    const std::string name = Argument();
    if (name.empty()) {
        SendReply(kParametersReply);
        return;
    }
    f.Conn.UserName = name;
    f.Conn.State = TPOP3State::stUser;
    // The name has not been looked up. The answer is the same for an unknown user, who is turned
    // down only after PASS.
    SendReply("+OK " + SafeReplyText(name));
}

void TPOP3ServerThread::HandlePass() {
    if (PlainTextRefused()) {
        SendReply(kPlainTextReply);
        return;
    }
    // A refused log-in leaves this state, in which Dispatch accepts another PASS for the same user
    // name.
    frame_->Conn.State = TPOP3State::stPass;
    PerformLogin(gmPASS, Argument(), "", nullptr);
}

void TPOP3ServerThread::HandleApop() {
    TPOP3SessionFrame& f = *frame_;
    const std::string arg = Argument();
    // "APOP ann 1a2b" gives the argument "ann 1a2b", split into the name and the digest. The
    // argument is trimmed, so a blank found in it has text on both sides.
    const std::size_t blank = arg.find(' ');
    if (arg.empty() || blank == std::string::npos) {
        SendReply(kParametersReply);
        return;
    }
    f.Conn.UserName = arg.substr(0, blank);
    // There is no plain-text check here, because only a digest over the greeting's stamp is sent,
    // not the password.
    PerformLogin(gmMD5, Trim(arg.substr(blank + 1)), f.Conn.Stamp, nullptr);
}

void TPOP3ServerThread::HandleStls() {
    TPOP3SessionFrame& f = *frame_;
    // A name given before TLS is forgotten, so the client has to start the log-in again inside the
    // encrypted connection.
    f.Conn.State = TPOP3State::stNone;
    f.Conn.UserName.clear();
    // Bytes that followed the command in the clear must never be read as
    // commands inside TLS.
    if (!f.Pending.empty()) {
        Log("STLS: " + std::to_string(f.Pending.size()) +
            " bytes sent before the TLS handshake were discarded");
        f.Pending.clear();
    }
    // An overlong line begun in the clear belongs to the old stream. If the flag stayed set, the
    // first command inside TLS would be swallowed as its remainder.
    f.SkippingLongLine = false;
    // The client starts its handshake when it sees this line, so it must be sent in the clear
    // before AcceptSSL.
    SendReply("+OK Ready to start TLS");
    // Set before the outcome is known; a missing context or a failed handshake closes the
    // connection, so no plain session goes on with this flag.
    f.TLSActive = true;
    if (!Connected()) return;
    SSL_CTX* context = GetSSLContextForAddress(
        socket_->GetLocalAddress(), static_cast<std::uint16_t>(socket_->GetLocalPort()), "POP3SSL");
    if (!context) context = POP3ServerSSLContext();
    if (!context || socket_->AcceptSSL(context) < 1) Disconnect();
}

void TPOP3ServerThread::HandleCapa() {
    // The list shows what the session would accept now. Without TLS, and if the policy asks for
    // it, USER and the plain mechanisms are missing; they appear when the client asks again after
    // STLS.
    const bool clear = PlainTextRefused();
    std::string reply = "+OK Capability list follows\r\nTOP\r\n";
    if (!clear) reply += "USER\r\n";
    reply += "APOP\r\nEXPIRE NEVER\r\nUIDL\r\n";
    // Each name brings its own leading blank, so two mechanisms make "SASL PLAIN LOGIN". If none
    // is left the line is omitted.
    std::string sasl;
    for (const std::string& m : PolicyMechanisms()) {
        if (clear && IsPlainTextMechanism(m)) continue;
        sasl += ' ' + m;
    }
    if (!sasl.empty()) reply += "SASL" + sasl + "\r\n";
    if (POP3ServerSSLContext() && !frame_->TLSActive) reply += "STLS\r\n";
    reply += ".\r\n";
    SendBuffer(reply, true);
}

void TPOP3ServerThread::HandleListing(bool uidl) {
    TPOP3SessionFrame& f = *frame_;
    // LIST and UIDL have four letters, so a longer line carries an argument, as "LIST 2" does.
    if (f.Conn.Line.size() > 4) {
        const std::int32_t n = LiveMessage(Argument());
        if (n == 0) {
            SendReply(kNoSuchMessageReply);
            return;
        }
        TPOP3Message& m = f.Conn.Messages[static_cast<std::size_t>(n - 1)];
        // LIST promises exact sizes, so the one message asked for is measured against its file.
        // UIDL shows no size and opens no file here.
        if (!uidl) CheckMessageSize(m);
        SendReply("+OK " + std::to_string(n) + " " + (uidl ? m.UID : std::to_string(m.Size)));
        return;
    }
    // All sizes are settled before the listing is built, because each check may change both the
    // entry and the total shown in the first line. A file is looked at once per scan.
    if (!uidl)
        for (TPOP3Message& m : f.Conn.Messages) CheckMessageSize(m);
    std::int32_t count = 0;
    const std::string lines = BuildPOP3Listing(uidl, f.Conn, count);
    const std::string head = "+OK " + std::to_string(count) + " messages (" +
                             std::to_string(f.Conn.TotalSize) + ") octets";
    // Only the head is logged, and SendBuffer is told not to log, so a large maildrop does not
    // fill the log.
    Log(">>> " + head);
    SendBuffer(head + "\r\n" + lines + ".\r\n", false);
}

std::int32_t TPOP3ServerThread::ArgumentMessage() {
    // Works for four-letter commands only, as RETR and DELE are. It has already sent the error
    // when it returns 0, so the caller just returns.
    if (frame_->Conn.Line.size() <= 4) {
        SendReply(kParametersReply);
        return 0;
    }
    const std::int32_t n = LiveMessage(Argument());
    if (n == 0) SendReply(kNoSuchMessageReply);
    return n;
}

void TPOP3ServerThread::HandleRetr() {
    TPOP3SessionFrame& f = *frame_;
    const std::int32_t n = ArgumentMessage();
    if (n == 0) return;
    TPOP3Message& m = f.Conn.Messages[static_cast<std::size_t>(n - 1)];
    // The reply announces the size, and a client may check what it receives against it.
    CheckMessageSize(m);
    CountMessageRetrieved(POP3Statistics());
    const std::string reply = "+OK " + std::to_string(m.Size) + " octets";
    Log(">>> " + reply);
    // An IMAP file holds the message as it is and needs its leading dots doubled line by line. A
    // stored file is already in the form that goes over the wire and can be sent in blocks.
    if (f.IMAPMaildrop)
        SendMessageLines(m, -1, reply + "\r\n");
    else
        SendMessageRaw(m, reply + "\r\n");
}

void TPOP3ServerThread::HandleTop() {
    const std::string arg = Argument();
    const std::size_t blank = arg.find(' ');
    if (arg.empty() || blank == std::string::npos) {
        SendReply(kParametersReply);
        return;
    }
    // "TOP 2 10" arrives as "2 10": message 2, with ten lines of its body.
    const std::int32_t n = LiveMessage(arg.substr(0, blank));
    if (n == 0) {
        SendReply(kNoSuchMessageReply);
        return;
    }
    // A negative count is raised to 0, because SendMessageLines takes a negative value as a
    // request for the whole message.
    const std::int32_t lines = std::max(0, StrToNum(Trim(arg.substr(blank + 1))));
    Log(">>> +OK");
    SendMessageLines(frame_->Conn.Messages[static_cast<std::size_t>(n - 1)], lines, "+OK\r\n");
}

void TPOP3ServerThread::HandleDele() {
    TPOP3Connection& c = frame_->Conn;
    const std::int32_t n = ArgumentMessage();
    if (n == 0) return;
    TPOP3Message& m = c.Messages[static_cast<std::size_t>(n - 1)];
    // Only a mark: the number stays taken, so the other messages keep theirs, and the file stays
    // until QUIT.
    m.Deleted = true;
    // Takes off the size as it is known now. CheckMessageSize leaves the total alone for a deleted
    // message, or a later correction would count against a size no longer in it.
    c.TotalSize -= m.Size;
    c.Last = std::max(c.Last, n);
    SendReply("+OK Message deleted");
}

void TPOP3ServerThread::HandleNewPass() {
    if (!MailServer().C_System_Adv_Ext_ChangePassServer) {
        SendReply("-ERR Feature disabled");
        return;
    }
    // An empty password would leave the account open to anyone.
    const std::string password = Argument();
    // Acts on the account logged in, whose address comes from the connection; the client cannot
    // name another one.
    const bool ok = !password.empty() && SetAccountPassword(AccountAddress(), password, nullptr,
                                                            "System/POP3PasswordChange");
    SendReply(ok ? "+OK" : "-ERR Password could not be changed");
}

// ---------------------------------------------------------------------------
// Log-in and maildrop

void TPOP3ServerThread::PerformLogin(TAuthenticationType method, std::string_view response,
                                     std::string_view challenge, const TSASLExchangeResult* sasl) {
    TPOP3SessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    // 1. A repeated log-in releases the session's own lock first.
    const std::string heldAddress = f.LockedAddress;
    // 2.
    TUserSetting account{};
    std::string domain;
    bool ok = AuthenticateAccount(method, f.Conn.UserName, response, challenge, account, domain,
                                  socket_->GetLocalAddress(), false, false, true, nullptr,
                                  f.RemoteAddress);
    // A user the migration server knows works in the information account
    // (or the own one, after a password take-over) until the own mailbox
    // is migrated. Only a plain password can be checked there.
    if (!ok && method == gmPASS && s.C_System_Tools_Migration_Active) {
        bool active = false, queued = false;
        TMigrateRecord rec{};
        // The failed attempt may have filled part of the record, and none of that may reach the
        // migration check.
        account = TUserSetting{};
        ok = CheckMigrationLogin(active, rec, queued, account, f.Conn.UserName, response,
                                 socket_->GetLocalAddress(), false);
        if (ok) {
            const std::string owner = s.C_System_Tools_Migration_PasswordsOnly
                                          ? f.Conn.UserName
                                          : s.C_System_Tools_Migration_InfoAccount.str();
            const std::size_t at = owner.find('@');
            domain = at == std::string::npos ? GetDomainName(0) : LowerCase(owner.substr(at + 1));
        }
    }
    // 3.
    f.LoginStatus = ok ? ssSuccess : ssError;
    // Done only after a success; a wrong password leaves the held lock as it is.
    if (ok && !heldAddress.empty()) {
        UnlockPOP3Maildrop(heldAddress);
        f.LockedAddress.clear();
    }
    // 4.
    if (!ok) {
        SendReply("-ERR Unknown user or incorrect password");
        return;
    }
    // 5.
    if (!ValidateAccountAccess(account, catPOP3, domain, f.RemoteAddress)) {
        SendReply("-ERR Account disabled");
        return;
    }
    // Has to be stored before the next steps: LockMaildrop, the digest answer and OpenMaildrop all
    // read the account from the connection.
    f.Conn.UserSetting = account;
    f.Conn.Domain = domain;
    // 6.
    if (s.C_System_POP3_Locking && !LockMaildrop()) {
        SendReply("-ERR maildrop already locked");
        return;
    }
    // 7.
    if (sasl != nullptr && sasl->Method == gmDIGESTMD5 && !SendDigestRspAuth(*sasl)) return;
    OpenMaildrop();
}

bool TPOP3ServerThread::LockMaildrop() {
    std::string address;
    GetAccountClusterAddress(frame_->Conn.UserSetting, address);
    // The lock goes by the lower-case address, so spellings that differ only in case meet the same
    // lock.
    address = LowerCase(address);
    if (!LockPOP3Maildrop(address)) return false;
    // Remembered only when the lock was obtained, so the cleanup cannot release a lock that
    // another session holds.
    frame_->LockedAddress = address;
    return true;
}

bool TPOP3ServerThread::OpenMaildrop() {
    TPOP3SessionFrame& f = *frame_;
    const TPOP3State old = f.Conn.State;
    f.Conn.State = TPOP3State::stTrans;
    if (!BuildMaildrop()) {
        // Back in the old state the client may log in again on the same connection; the lock, if
        // one was taken, is kept until then or until the end of the session.
        f.Conn.State = old;
        SendReply("-ERR Temporary problems with mail storage");
        return false;
    }
    SetSessionInfo(f.Session, AccountAddress());
    SendReply("+OK " + std::to_string(f.Conn.Count) + " messages (" +
              std::to_string(f.Conn.TotalSize) + ") octets");
    return true;
}

bool TPOP3ServerThread::BuildMaildrop() {
    TPOP3SessionFrame& f = *frame_;
    TPOP3Connection& c = f.Conn;
    // 1.
    c.Count = 0;
    c.TotalSize = 0;
    c.Last = 0;
    ClearMaildrop();
    // 2.
    std::string mailbox;
    GetAccountFolder(c.UserSetting, AccountAddress(), mailbox);
    // All paths below are built on this name; an empty one would lead outside the account's
    // folder.
    if (mailbox.empty()) return false;
    mailbox = SetTrailingSlash(mailbox);
    const bool popMailbox = FileExists(mailbox + "popmailbox.dat");
    // The account's protocols decide the layout for the whole session: "*.imap" files in inbox/,
    // or "*.tmp" files in the mailbox folder itself. The same flag later selects how messages are
    // sent, how sizes are computed and whether IMAP sessions are locked out during deletion.
    f.IMAPMaildrop = c.UserSetting.Variant.User.Protocols != atPOP3;
    const std::string_view extension = f.IMAPMaildrop ? ".imap" : ".tmp";
    f.MaildropFolder = f.IMAPMaildrop ? mailbox + "inbox/" : mailbox;
    // 3.
    if (!ForceDirectories(f.MaildropFolder)) return false;
    ScanMaildropFolder(f.MaildropFolder, extension);
    // Comes second, so the messages of the account's own folder have the lowest numbers.
    if (popMailbox) ApplyPopMailbox(mailbox, extension);
    return true;
}

namespace {

// The size of a maildrop message as RETR sends it, before the final ".",
// judged by the file's last bytes Tail: a stored (*.tmp) file and the CR
// LF it leaves out (a file that still holds its terminator without it),
// an IMAP file as it is (and the CR LF of a last line without one).
std::int64_t MessageSizeAsSent(std::int64_t size, std::string_view tail, bool stored) {
    // A stored file of 100 bytes is sent as 102, with the CR LF before the final "." added. A file
    // of 105 bytes that ends in CR LF "." CR LF also gives 102, since its last three bytes are the
    // "." line.
    if (stored) return tail.ends_with("\r\n.\r\n") ? size - 3 : size + 2;
    return tail.ends_with('\n') || size == 0 ? size : size + 2;
}

std::int32_t ClampSize(std::int64_t size) {
    // Sizes are kept in 32 bits; a file of 3 GB is reported as 2147483647 instead of turning
    // negative.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, 0x7FFFFFFF));
}

}  // namespace

void TPOP3ServerThread::CheckMessageSize(TPOP3Message& m) {
    if (m.SizeChecked) return;
    // Set before the file is opened, so a file that has vanished is tried once and keeps its
    // estimated size.
    m.SizeChecked = true;
    // Five bytes are the length of CR LF "." CR LF, all that MessageSizeAsSent needs to see.
    char tail[5] = {};
    std::size_t got = 0;
    std::int64_t size = -1;
    // O_NOFOLLOW matches the scan, which leaves out symbolic links: a file replaced by a link
    // since then is not followed.
    const int fd = ::open(m.FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            size = st.st_size;
            // A file shorter than five bytes is read whole: for a size of 3 this reads 3 bytes at
            // offset 0, where a fixed five would give a negative offset.
            const std::int64_t want = std::min<std::int64_t>(size, sizeof tail);
            const ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(want), size - want);
            if (n > 0) got = static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    if (size < 0) return;  // gone: RETR will tell
    const std::int32_t exact =
        ClampSize(MessageSizeAsSent(size, std::string_view(tail, got), !frame_->IMAPMaildrop));
    // Corrects the total by the difference. A 105-byte stored file with its terminator was
    // estimated at 107 and is really 102, so the total drops by 5. LIST without a number also
    // comes here for deleted messages, whose size has left the total.
    if (!m.Deleted) frame_->Conn.TotalSize += exact - m.Size;
    m.Size = exact;
}

void TPOP3ServerThread::ScanMaildropFolder(const std::string& folder, std::string_view extension) {
    TPOP3Connection& c = frame_->Conn;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that is missing or cannot be opened adds no messages; the log-in still succeeds.
    if (dir == nullptr) return;
    std::vector<TPOP3Message> found;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        // The name must be longer than the extension, so a file called just ".tmp" is not a
        // message.
        if (name.size() <= extension.size() || !name.ends_with(extension)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // An empty file is a name a writer reserved and has not filled yet.
        if (st.st_size == 0) continue;
        TPOP3Message m;
        m.FileName = folder + std::string(name);
        // What a file of the layout's form gives; LIST and RETR check it
        // against the file's end (CheckMessageSize), so a log-in reads no
        // file.
        m.Size = ClampSize(st.st_size + (extension == ".tmp" ? 2 : 0));
        MakePOP3MessageUID(m.FileName, m.UID);
        found.push_back(std::move(m));
    }
    ::closedir(dir);
    // Unique names begin with their arrival time: name order is arrival
    // order, and the same on every scan.
    std::sort(found.begin(), found.end(),
              [](const TPOP3Message& a, const TPOP3Message& b) { return a.FileName < b.FileName; });
    // Appended to what earlier scans found: sorting happens within one folder, and the folders
    // follow each other in the order they were scanned.
    for (TPOP3Message& m : found) {
        c.TotalSize += m.Size;
        ++c.Count;
        c.Messages.push_back(std::move(m));
    }
}

void TPOP3ServerThread::ApplyPopMailbox(const std::string& mailboxFolder,
                                        std::string_view extension) {
    const std::string text = LoadFileToString(mailboxFolder + "popmailbox.dat");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line counts even without a line end.
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // An empty line or one with ".." ends the list, and the lines after it are not read; an
        // unsuitable folder name, in contrast, is passed over below.
        if (line.empty() || line.find("..") != std::string::npos) break;
        // A folder outside the mailbox is never served.
        if (!IsSafeMailboxSubfolder(line)) continue;
        ScanMaildropFolder(SetTrailingSlash(mailboxFolder + line), extension);
    }
}

void TPOP3ServerThread::ClearMaildrop() {
    frame_->Conn.Messages.clear();
}

// ---------------------------------------------------------------------------
// Sending messages

void TPOP3ServerThread::SendMessageRaw(const TPOP3Message& message, std::string_view reply) {
    TPOP3SessionFrame& f = *frame_;
    TReadOnlyFile file(message.FileName);
    if (!file.IsOpen()) {
        // The +OK is already part of this answer, so it has to be ended with a "." line, or the
        // client would wait for more. The message is not counted as retrieved.
        SendBuffer(std::string(reply) + "\r\n.\r\n", false);
        return;
    }
    // The reply goes out with the first block and the terminator with the
    // last, so that a message costs no more writes than its blocks.
    std::string& out = f.SendBuffer;
    out.assign(reply);
    std::int64_t sent = 0;
    std::string tail;  // the last bytes of the file, to see how it ends
    for (;;) {
        const std::size_t at = out.size();
        // Reads straight into the buffer behind the reply: it grows by a full block and is then
        // cut back to the bytes that really came.
        out.resize(at + kPOP3SendBlock);
        const std::int64_t got = file.Read(out.data() + at, kPOP3SendBlock);
        out.resize(at + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got <= 0) break;
        sent += got;
        // The terminator may be split between two reads: CR LF "." at the end of one and CR LF at
        // the start of the next. Joining the pieces and keeping the last five bytes finds it all
        // the same.
        tail.append(out, out.size() > at + 5 ? out.size() - 5 : at, std::string::npos);
        if (tail.size() > 5) tail.erase(0, tail.size() - 5);
        if (out.size() >= kPOP3SendBlock) {
            if (!SendBuffer(out, false)) return;
            out.clear();
        }
    }
    // A stored message leaves out the line end before the final "." (the
    // SMTP session keeps the terminator's five bytes out of it), so a file
    // that ends in CR LF ends with an empty line, which the terminator must
    // keep; only a file that still holds CR LF "." CR LF gets nothing. The
    // size the scan counted is what goes out before the final ".".
    std::string_view end = "\r\n.\r\n";
    if (sent > 0 && tail.ends_with("\r\n.\r\n")) end = {};
    out += end;
    // A broken send returns before the counters, so the session's statistics contain complete
    // messages only.
    if (!SendBuffer(out, false)) return;
    ++f.RetrievedCount;
    // Includes the terminator: a 100-byte file counts as 105, and a 105-byte file that brings its
    // own counts as 105 too.
    f.RetrievedBytes += sent + static_cast<std::int64_t>(end.size());
}

void TPOP3ServerThread::SendMessageLines(const TPOP3Message& message, std::int32_t bodyLines,
                                         std::string_view reply) {
    TPOP3SessionFrame& f = *frame_;
    const bool stuff = f.IMAPMaildrop;
    TReadOnlyFile file(message.FileName);
    std::string out(reply);
    out.reserve(kPOP3SendBlock + 1024);
    // Starts below zero because flush adds everything in the buffer, the reply line included; in
    // the end the total covers the message alone.
    std::int64_t total = -static_cast<std::int64_t>(reply.size());
    bool anySent = false;
    bool lastWasDot = false;
    bool inBody = false;
    std::int32_t bodySent = 0;
    bool done = false;
    const auto flush = [&]() {
        if (out.empty()) return true;
        total += static_cast<std::int64_t>(out.size());
        const bool ok = SendBuffer(out, false);
        out.clear();
        return ok;
    };
    // One text line (without its line end) as it goes out.
    const auto emit = [&](std::string_view line) {
        // The limit applies to the body, the header always goes out whole. With a limit of 2 the
        // third body line sets done and is not sent.
        if (bodyLines >= 0 && inBody) {
            if (bodySent >= bodyLines) {
                done = true;
                return;
            }
            ++bodySent;
        }
        // A line ending in LF or in CR LF goes out with CR LF, so files with either line end give
        // a proper answer.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that begins with "." would otherwise look like the end of the message. Stored
        // files are sent as they are, since doubling again would alter them.
        if (stuff && !line.empty() && line.front() == '.') out += '.';
        out.append(line);
        out += "\r\n";
        anySent = true;
        // A stored file can hold its own final "." line; remembering it keeps a second terminator
        // from being sent.
        lastWasDot = !stuff && line == ".";
        // The first empty line ends the header and is sent itself without counting as a body line;
        // a limit of 0 stops right after it.
        if (line.empty() && !inBody) {
            inBody = true;
            if (bodyLines == 0) done = true;
        }
    };
    if (file.IsOpen()) {
        // Holds the beginning of a line whose LF lies in a later block. Lines that lie within one
        // block are sent without this copy.
        std::string carry;
        std::string block(kPOP3SendBlock, '\0');
        bool endsWithLF = false;
        while (!done) {
            const std::int64_t got = file.Read(block.data(), block.size());
            if (got <= 0) break;
            std::string_view data(block.data(), static_cast<std::size_t>(got));
            endsWithLF = data.back() == '\n';
            while (!done) {
                const std::size_t lf = data.find('\n');
                if (lf == std::string_view::npos) {
                    carry.append(data);
                    // Without a cap a file with no line ends would be held in memory as a whole; 1
                    // << 24 is 16777216 bytes.
                    if (carry.size() > (1u << 24)) {  // a line of 16 MB: cut it there
                        emit(carry);
                        carry.clear();
                    }
                    break;
                }
                if (carry.empty()) {
                    emit(data.substr(0, lf));
                } else {
                    carry.append(data.substr(0, lf));
                    emit(carry);
                    carry.clear();
                }
                data.remove_prefix(lf + 1);
            }
            if (out.size() >= kPOP3SendBlock && !flush()) return;
        }
        // What is left without an LF is the last line of the file, and emit gives it the line end
        // it lacks.
        if (!done && !carry.empty()) emit(carry);
        // The stored form leaves out the last line's end: after a final line
        // end comes one more, empty, line. An IMAP file holds the whole
        // message, its last line end included (a last line without one
        // got it above).
        if (!stuff && !done && carry.empty() && endsWithLF && !lastWasDot) emit({});
    }
    // With an empty or unreadable file the answer still needs its end; otherwise the "." follows
    // the CR LF of the last line, unless the file brought its own.
    if (!anySent)
        out += "\r\n.\r\n";
    else if (!lastWasDot)
        out += ".\r\n";
    if (!flush()) return;
    // Only a whole message counts as retrieved; TOP passes 0 or more and leaves the statistics
    // alone.
    if (bodyLines < 0) {
        ++f.RetrievedCount;
        f.RetrievedBytes += total;
    }
}

// ---------------------------------------------------------------------------
// AUTH

bool TPOP3ServerThread::ReadAuthAnswer(std::string& answer) {
    TPOP3SessionFrame& f = *frame_;
    // While this is set ReadCommand masks the whole line in the log. It is reset right after the
    // read, so that ordinary commands are logged readably again.
    f.InAuthExchange = true;
    ReadCommand();
    f.InAuthExchange = false;
    // Taken from the line and not from the returned word, which is in upper case and would spoil
    // base64.
    answer = f.Conn.Line;
    // The answer may hold a password, so it is not left where HandleUnknown could echo it.
    f.Conn.Line.clear();
    return Connected() && !f.LineTooLong;
}

bool TPOP3ServerThread::SendDigestRspAuth(const TSASLExchangeResult& r) {
    // Proves to the client that the server knows the password too. The client replies with a line
    // of no further meaning, which must be read here or it would be taken for the next command.
    SendReply("+ " +
              DigestMD5FinalChallenge(frame_->Conn.UserSetting.Variant.User.Password.view(), r));
    std::string ignored;
    ReadAuthAnswer(ignored);
    return Connected();
}

void TPOP3ServerThread::HandleAuth() {
    TPOP3SessionFrame& f = *frame_;
    const std::string mechanism = GetFieldCollapsed(f.Conn.Line, 1, ' ');
    const bool clear = PlainTextRefused();
    const TStringArray offered = PolicyMechanisms();
    // AUTH alone asks for the list, filtered in the same way as in CAPA.
    if (mechanism.empty()) {
        std::string reply = "+OK List of supported mechanisms follows\r\n";
        for (const std::string& m : offered)
            if (!(clear && IsPlainTextMechanism(m))) reply += m + "\r\n";
        reply += ".\r\n";
        SendBuffer(reply, true);
        return;
    }
    // A mechanism outside the policy's list is refused here, even if RunSASLExchange could handle
    // it.
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const std::string& m) { return SameText(m, mechanism); })) {
        SendReply(kNotSupportedReply);
        return;
    }
    if (clear && IsPlainTextMechanism(mechanism)) {
        SendReply(kPlainTextReply);
        return;
    }
    // Lets the exchange talk to the client without knowing the socket: "+ " marks a challenge, and
    // each answer goes through the masked read.
    TSASLChannel channel{[this](std::string_view data) { SendReply("+ " + std::string(data)); },
                         [this](std::string& answer) { return ReadAuthAnswer(answer); }};
    TSASLExchangeResult r;
    std::string realm;
    GetDomainName(0, realm);
    // The optional initial response is taken from Conn.Line before the exchange starts, because
    // ReadAuthAnswer overwrites and clears that line.
    RunSASLExchange(mechanism, GetFieldCollapsed(f.Conn.Line, 2, ' '), HostName(), realm, channel,
                    r);
    if (!Connected()) return;
    // ReadCommand reset the flag when it read the AUTH line, so if it is set now, an answer was
    // too long. It is tested before the other results to give the client the real reason.
    if (f.LineTooLong) {
        SendReply("-ERR Authentication exchange line too long");
        return;
    }
    if (r.Cancelled) {
        SendReply("-ERR Authentication cancelled");
        return;
    }
    if (!r.Ready) {
        SendReply(kNotSupportedReply);
        return;
    }
    f.Conn.UserName = r.Login;
    // The exchange only collects the proof; the account is checked here. The result goes along
    // because DIGEST-MD5 still needs it for the server's closing answer.
    PerformLogin(r.Method, r.Response, r.Challenge, &r);
}

}  // namespace corvane

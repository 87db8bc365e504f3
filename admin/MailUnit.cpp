/*
 * Delivers one mail over SMTP in lockstep: SendSMTPMail checks the envelope, starts a
 * TSMTPClientThread and waits for it. Execute connects, then alternates ReadReply, which leaves a
 * reply's last line in LastReply, with Step, which judges that line by State and sends the next
 * command. Raw replies also gather in a transcript, from which the choice of STARTTLS and login
 * mechanism is made. Fail closes the socket and terminates the thread, which stops the loops. The
 * results are read only after the thread has ended.
 */
#include "admin/MailUnit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "crypto/hash/StringDigests.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"
#include "net/tls/ServerTrust.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
// SMTP ends the message data with a dot alone on a line; the leading CRLF closes the last line of
// text.
constexpr std::string_view kDataEnd = "\r\n.\r\n";
// Command lines are kept to this length.
constexpr std::size_t kCommandCap = 255;

std::string Cut(std::string_view s, std::size_t n) {
    return std::string(s.substr(0, std::min(n, s.size())));
}

// The number of the first three characters, or 0 when they are no number.
std::int32_t ThreeDigitCode(std::string_view s) {
    // "250-SIZE" builds up 2, 25, 250. "25" and "2x0" give 0, a code no step accepts, so a
    // malformed reply ends the session.
    if (s.size() < 3) return 0;
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        code = code * 10 + (s[i] - '0');
    }
    return code;
}

// The blank-separated word Index (0-based) of S, '' when there is none.
std::string_view Word(std::string_view s, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0;; ++i) {
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (pos >= s.size()) return {};
        // The last word has no blank after it; find then answers npos, which min brings down to
        // the end of the text. For index 1 of "334 abcd" the first round takes 0 to 3, the second
        // 4 to 8.
        const std::size_t end = std::min(s.find(' ', pos), s.size());
        if (i == index) return s.substr(pos, end - pos);
        pos = end;
    }
}

// True when one line of the EHLO reply names Keyword as its extension.
bool OffersExtension(std::string_view transcript, std::string_view keyword) {
    std::size_t pos = 0;
    while (pos < transcript.size()) {
        std::size_t end = transcript.find('\n', pos);
        if (end == std::string_view::npos) end = transcript.size();
        std::string_view line = transcript.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Four characters are the code and its separator: "250-STARTTLS" leaves "STARTTLS". The
        // whole first word is compared, and only that word is raised to upper case, so the keyword
        // must be passed in capitals.
        if (line.size() >= 4 && ThreeDigitCode(line) == 250) {
            const std::string_view word = Word(line.substr(4), 0);
            if (UpperCase(word) == keyword) return true;
        }
        pos = end + 1;
    }
    return false;
}

}  // namespace

bool IsLoopbackPeer(std::string_view address) {
    std::string a(address);
    // inet_pton takes no brackets, so "[::1]" is tried as "::1".
    if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool HasLineBreak(std::string_view text) {
    // The length 3 is needed: without it the view would end at the NUL and leave it out of the
    // search.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace MailUnit {

TSMTPClientThread::TSMTPClientThread(std::string_view server, std::string_view message,
                                     std::string_view sender, std::string_view recipients,
                                     std::string_view heloName, std::string_view username,
                                     std::string_view password, const TTLSServerTrust* trust)
    : TThread(kSocketThreadStackSize) {
    if (trust != nullptr) Trust = *trust;
    State = scsHelo;
    MailFrom = Cut(ExtractAddress(sender.empty() ? std::string_view("<>") : sender, false), 127);
    Recipients = Trim(recipients);
    TStringArray items;
    SplitToArray(Recipients, ';', items, true);
    // Step splits Recipients again with the same arguments, so this count and its index refer to
    // the same items.
    RecipientCount = static_cast<std::int32_t>(items.size());
    std::uint16_t port = 25;
    ParseHostPort(Cut(server, 255), 25, Address, port, HostName);
    Port = port;
    HostName = Cut(HostName, 255);
    Address = Cut(Address, 255);
    Username = Cut(username, 255);
    Password = Cut(password, 255);
    AuthNeeded = !Username.empty();
    // HELO brings no list of extensions, so a login needs EHLO.
    if (AuthNeeded) State = scsEhlo;
    HeloName = heloName.empty() ? std::string("localhost") : Cut(heloName, 127);
    Data.assign(message);
    // A message "Hi" is sent as "Hi", CRLF, dot, CRLF; one that already ends this way gets no
    // second dot line.
    if (!Data.ends_with(kDataEnd)) Data += kDataEnd;
}

TSMTPClientThread::~TSMTPClientThread() {
    // The thread uses the members and the TLS context, so it must have ended before either is
    // released.
    TerminateAndWait();
    if (sslContext_ != nullptr) FreeSSLContext(sslContext_);
}

void TSMTPClientThread::Fail() noexcept {
    if (Terminated()) return;
    try {
        if (Socket && Socket->Connected) Socket->Close();
    } catch (...) {
    }
    Terminate();
}

std::string_view TSMTPClientThread::EhloTranscript() const {
    std::string_view t = transcript_;
    // The check keeps substr from throwing when the start lies beyond the text.
    return ehloStart_ <= t.size() ? t.substr(ehloStart_) : std::string_view();
}

bool TSMTPClientThread::ReadReply() {
    LastReply.clear();
    std::size_t total = 0;
    // The wait below starts anew with each read, so a server sending one byte at a time could
    // stretch a reply without end; this deadline bounds the whole.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSMTPReplyDeadlineMs);
    char buf[255];
    while (!Terminated() && Socket->Connected) {
        bool timedOut = false;
        const std::int32_t n = Socket->ReceiveBufWait(buf, sizeof buf, kSMTPReplyWaitMs, timedOut);
        if (timedOut || n <= 0) {
            Fail();
            return false;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        // A piece that would pass the limit is left out whole, but the reply is still read on into
        // LastReply.
        if (transcript_.size() + got <= kSMTPTranscriptLimit) transcript_.append(buf, got);
        LastReply.append(buf, got);
        total += got;
        // Finished continuation lines ("250-...") go; the last line stays.
        for (;;) {
            // For "250-a", CRLF, "250 b", CRLF the first seven bytes are erased and "250 b" with
            // its CRLF remains, which the next check completes. A line not yet ended stays for the
            // next read.
            const std::size_t crlf = LastReply.find(kCRLF);
            if (crlf == std::string::npos || LastReply.size() < 4 || LastReply[3] != '-') break;
            LastReply.erase(0, crlf + 2);
        }
        if (LastReply.ends_with(kCRLF)) {
            LastReply.resize(LastReply.size() - 2);
            return true;
        }
        if (LastReply.size() > kSMTPReplyLineCap) return true;
        // The total also counts the continuation lines already erased, so endless "250-" lines
        // reach the limit although LastReply stays short.
        if (total > kSMTPReplyByteLimit || std::chrono::steady_clock::now() > deadline) {
            Fail();
            return false;
        }
    }
    return false;
}

std::int32_t TSMTPClientThread::ReplyCode(bool firstWord) const {
    if (!firstWord) return ThreeDigitCode(LastReply);
    const std::string_view word = Word(LastReply, 0);
    return word.size() >= 3 ? ThreeDigitCode(word) : 0;
}

bool TSMTPClientThread::SendBytes(const char* data, std::size_t count) {
    while (count > 0) {
        if (Terminated() || !Socket->Connected) return false;
        // The socket may take fewer bytes than offered, so pointer and count move by what was
        // really sent.
        const std::int32_t n = Socket->SendBuf(
            data, static_cast<std::int32_t>(std::min<std::size_t>(count, kSMTPDataPiece)));
        if (n <= 0) {
            Fail();
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TSMTPClientThread::SendCommand(std::string_view command) {
    // The cut comes before the CRLF is added, so even an overlong command ends properly, at 257
    // bytes at most.
    const std::string line = Cut(command, kCommandCap) + std::string(kCRLF);
    return SendBytes(line.data(), line.size());
}

void TSMTPClientThread::SendData() {
    std::size_t offset = 0;
    while (offset < Data.size() && !Terminated()) {
        const std::size_t block = std::min(kSMTPDataBlock, Data.size() - offset);
        if (!SendBytes(Data.data() + offset, block)) return;
        offset += block;
    }
    Data.clear();
}

bool TSMTPClientThread::StartTLSIfOffered() {
    // Once Secured is set this answers false, so the second pass through the same state goes
    // straight to the login.
    if (Secured || !OffersExtension(EhloTranscript(), "STARTTLS")) return false;
    const std::string host = HostName.empty() ? Address : HostName;
    // An IPv6 host gets brackets to keep its colons apart from the port, as in "[::1]:25".
    const std::string peer = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                             std::to_string(Port);
    std::string error;
    // The context comes first: once the server has said yes, the next bytes
    // must be the handshake. A trust that cannot be set up ends the session
    // rather than letting the login go on without TLS.
    if (sslContext_ == nullptr &&
        (!CreateTrustingClientContext(Trust, sslContext_, &error, DefaultClientMethod()) ||
         sslContext_ == nullptr)) {
        Response = error.empty() ? "TLS cannot be used" : error;
        Fail();
        return false;
    }
    if (!SendCommand("STARTTLS") || !ReadReply()) return false;
    // A server that declines here leaves the session on its plain connection, where Authenticate
    // still withholds LOGIN and PLAIN from a peer that is not loopback.
    if (ReplyCode(false) != 220) return false;
    if (ConnectTrustedSSL(*Socket, sslContext_, host, peer, Trust, &error) <= 0) {
        Response = error.empty() ? "TLS negotiation with " + peer + " failed" : error;
        Fail();
        return false;
    }
    Secured = true;
    // What the server said before TLS is forgotten; the new EHLO reply
    // decides the login.
    transcript_.clear();
    ehloStart_ = 0;
    // State is left at scsMailFrom, so the reply to this EHLO comes back to the same step, now
    // over TLS.
    return SendCommand("EHLO " + HeloName);
}

bool TSMTPClientThread::Authenticate() {
    const std::string_view offer = EhloTranscript();
    const bool clearAllowed = Secured || IsLoopbackPeer(Socket->GetRemoteAddress());
    if (offer.find("AUTH") == std::string_view::npos) {
        Response = "The server offers no authentication";
        return false;
    }
    // Tried first, and allowed without TLS, because the password itself is never sent, only a
    // digest keyed with it.
    if (offer.find("CRAM-MD5") != std::string_view::npos) {
        if (!SendCommand("AUTH CRAM-MD5") || !ReadReply()) return false;
        if (ReplyCode(true) / 100 != 3) return false;
        // The challenge is the second word of the reply, after the 3xx code.
        const std::string challenge = Base64Decode(Word(LastReply, 1));
        // The answer goes through SendBytes, since SendCommand would cut it at 255 characters; the
        // other login lines do the same.
        const std::string answer =
            Base64Encode(Username + " " + CalcHMACMD5(Password, challenge)) + std::string(kCRLF);
        if (!SendBytes(answer.data(), answer.size()) || !ReadReply()) return false;
        return ReplyCode(true) / 100 == 2;
    }
    const bool login = offer.find("LOGIN") != std::string_view::npos;
    const bool plain = offer.find("PLAIN") != std::string_view::npos;
    if ((login || plain) && !clearAllowed) {
        Response = "Login refused: the server offers only clear-text authentication without TLS";
        return false;
    }
    if (login) {
        if (!SendCommand("AUTH LOGIN") || !ReadReply() || ReplyCode(true) / 100 != 3) return false;
        std::string line = Base64Encode(Username) + std::string(kCRLF);
        if (!SendBytes(line.data(), line.size()) || !ReadReply() || ReplyCode(true) / 100 != 3) {
            return false;
        }
        line = Base64Encode(Password) + std::string(kCRLF);
        if (!SendBytes(line.data(), line.size()) || !ReadReply()) return false;
        return ReplyCode(true) / 100 == 2;
    }
    if (plain) {
        // PLAIN takes an authorization identity, the user name and the password, parted by NULs;
        // the leading NUL leaves the first empty.
        std::string secret;
        secret += '\0';
        secret += Username;
        secret += '\0';
        secret += Password;
        const std::string line = "AUTH PLAIN " + Base64Encode(secret) + std::string(kCRLF);
        if (!SendBytes(line.data(), line.size()) || !ReadReply()) return false;
        return ReplyCode(true) / 100 == 2;
    }
    Response = "The server offers no usable authentication mechanism";
    return false;
}

void TSMTPClientThread::Step() {
    // Set before the step is taken, so a text from StartTLSIfOffered or Authenticate replaces it,
    // and otherwise the server's own line is reported.
    Response = LastReply;
    const std::int32_t code = ReplyCode(false);
    // 220 is the code of the greeting, 250 that of the HELO or EHLO reply.
    const bool greeted = code == 220 || code == 250;
    switch (State) {
        case scsHelo:
        case scsEhlo:
            if (!greeted) break;
            // The transcript holds the greeting up to here; marking its end before the command
            // goes out makes EhloTranscript begin with the EHLO reply.
            ehloStart_ = transcript_.size();
            recipientIndex_ = 0;
            if (SendCommand((State == scsEhlo ? "EHLO " : "HELO ") + HeloName)) State = scsMailFrom;
            return;
        case scsMailFrom:
            if (!greeted) break;
            if (AuthNeeded) {
                if (StartTLSIfOffered()) return;  // the new EHLO's reply comes next
                // False from StartTLSIfOffered can also mean that it ended the session, and then
                // no login may follow.
                if (Terminated()) return;
                if (!Authenticate()) break;
            }
            recipientIndex_ = 0;
            if (SendCommand("MAIL From:" + MailFrom)) State = scsRcptTo;
            return;
        case scsRcptTo: {
            // The first reply seen here is the one to MAIL, later ones are those to RCPT. One
            // refused recipient ends the session before DATA, so nobody gets the message.
            if (code != 250) break;
            ++recipientIndex_;
            TStringArray items;
            SplitToArray(Recipients, ';', items, true);
            const std::string rcpt = recipientIndex_ <= static_cast<std::int32_t>(items.size())
                                         ? items[static_cast<std::size_t>(recipientIndex_ - 1)]
                                         : std::string();
            if (SendCommand("RCPT To:" + rcpt)) {
                // With two recipients the MAIL reply sends the first and stays in this state; the
                // first one's reply sends the second and moves on to scsData, where the second
                // one's reply is judged.
                State = recipientIndex_ >= RecipientCount ? scsData : scsRcptTo;
            }
            return;
        }
        case scsData:
            if (code != 250) break;
            if (SendCommand("DATA")) State = scsSendData;
            return;
        case scsSendData:
            if (code != 354) break;
            SendData();
            // Set even if SendData stopped early; the socket is then closed or the thread
            // terminated, so Execute leaves its loop with Success still false.
            State = scsAccepted;
            return;
        case scsAccepted:
            if (code != 250) break;
            // The 250 means the server has taken the message, so a failing QUIT no longer changes
            // the result.
            Success = true;
            SendCommand("QUIT");
            State = scsQuit;
            return;
        // The reply to QUIT arrives here, and Fail then serves as the normal end of the session.
        default:
            break;
    }
    Fail();
}

void TSMTPClientThread::Execute() {
    Socket = std::make_unique<TCustomWinSocket>();
    if (Socket->Open(HostName, Address, Port) != 0) {
        Fail();
    } else {
        // Stays true after the socket closes; SendSMTPMail uses it to tell a refused message from
        // a failed connection.
        Connected = true;
        while (!Terminated() && Socket->Connected) {
            try {
                if (!ReadReply()) break;
                Step();
            } catch (...) {
                Fail();
                break;
            }
        }
    }
    try {
        if (Socket->Connected) Socket->Close();
    } catch (...) {
    }
    Socket.reset();
}

}  // namespace MailUnit

bool SendSMTPMail(std::string& response, std::string_view server, std::string_view message,
                  std::string_view sender, std::string_view recipients, std::string_view heloName,
                  std::string_view username, std::string_view password,
                  const TTLSServerTrust* trust) {
    // A line break would end the command and smuggle in another.
    if (HasLineBreak(sender) || HasLineBreak(recipients) || HasLineBreak(heloName) ||
        HasLineBreak(server)) {
        response = "Line break in the envelope or greeting refused";
        return false;
    }
    try {
        const std::string host = Cut(server, 255);
        auto thread = std::make_unique<MailUnit::TSMTPClientThread>(
            host, message, sender, recipients, heloName, username, password, trust);
        // Checked before Start, so no connection is made for an empty recipient list.
        if (thread->RecipientCount == 0) {
            response = "No recipients given";
            return false;
        }
        if (!thread->Start()) return false;
        // Success, Connected and Response are written by the thread without a lock, so they may be
        // read only after this wait.
        thread->WaitFor();
        if (thread->Success) return true;
        if (thread->Connected) {
            response = thread->Response;
        } else {
            response = "Could not connect to host " + host;
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace corvane

// AUTH of the SMTP session: one SASL exchange (CRAM-MD5, LOGIN, PLAIN,
// NTLM, DIGEST-MD5) over the session's own line reader and reply writer,
// then the account store's log-in check.
#include <chrono>
#include <cstring>

#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/NTLM.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServerThread.h"
#include "store/AccountAccess.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kAuthFailedReply = "501 5.7.0 Authentication failed";

// A challenge no other exchange gets: "<" + 64 random bits in decimal + "."
// + the Unix time + "@" + host + ">".
std::string NewCRAMMD5Challenge() {
    std::uint64_t random = 0;
    SecureRandomFill(&random, sizeof random);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return '<' + std::to_string(random) + '.' + std::to_string(seconds) + "@" +
           std::string(MailServer().C_Mail_SMTP_General_HostName.view()) + ">";
}

}  // namespace

// The outcome of one exchange.
struct TSMTPServerThread::TSASLResult {
    bool Cancelled = false;
    bool Recognised = false;
    bool TooLong = false;  // an answer longer than the line limit
    TAuthenticationType Method = gmPASS;
    std::string Login;
    std::string Response;
    std::string Challenge;  // the CRAM-MD5 or DIGEST-MD5 challenge, the NTLM state
};

std::string TSMTPServerThread::ReadAuthAnswer(TSASLResult& result) {
    TSMTPSessionFrame& f = *frame_;
    f.InAuthExchange = true;
    ReadCommand();
    f.InAuthExchange = false;
    if (f.LineTooLong) {
        result.TooLong = true;
        return {};
    }
    std::string answer = Trim(f.Conn.CommandLine);
    f.Conn.CommandLine.clear();
    if (answer == "*") result.Cancelled = true;
    return answer;
}

void TSMTPServerThread::RunSASLExchange(TSASLResult& r) {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    const std::string line = f.Conn.CommandLine;
    const std::string mechanism = UpperCase(GetFieldCollapsed(line, 1, ' '));
    std::string initial = GetFieldCollapsed(line, 2, ' ');
    const auto stopped = [&] { return r.Cancelled || r.TooLong || !Connected(); };

    if (mechanism == "CRAM-MD5") {
        if (!initial.empty()) return;  // not recognised
        r.Challenge = NewCRAMMD5Challenge();
        SendReply("334 " + Base64Encode(r.Challenge));
        const std::string answer = ReadAuthAnswer(r);
        if (stopped()) return;
        const std::string decoded = Base64Decode(answer);
        if (const std::size_t blank = decoded.find(' '); blank != std::string::npos) {
            r.Login = decoded.substr(0, blank);
            r.Response = Trim(std::string_view(decoded).substr(blank + 1));
        }
        r.Method = gmCRAMMD5;
        r.Recognised = true;
    } else if (mechanism == "LOGIN") {
        if (initial.empty()) {
            SendReply("334 " + Base64Encode("Username:"));
            initial = ReadAuthAnswer(r);
            if (stopped()) return;
        }
        r.Login = Base64Decode(initial);
        SendReply("334 " + Base64Encode("Password:"));
        const std::string answer = ReadAuthAnswer(r);
        if (stopped()) return;
        r.Response = Base64Decode(answer);
        r.Method = gmPASS;
        r.Recognised = true;
    } else if (mechanism == "PLAIN") {
        if (initial.empty()) {
            SendReply("334 ");
            initial = ReadAuthAnswer(r);
            if (stopped()) return;
        }
        // authorisation identity NUL login NUL password
        const std::string decoded = Base64Decode(initial);
        const std::size_t first = decoded.find('\0');
        if (first != std::string::npos) {
            const std::size_t second = decoded.find('\0', first + 1);
            if (second != std::string::npos) {
                r.Login = decoded.substr(first + 1, second - first - 1);
                r.Response = decoded.substr(second + 1);
            }
        }
        r.Method = gmPASS;
        r.Recognised = true;
    } else if (mechanism == "NTLM") {
        SendReply("334 ");
        const std::string negotiate = ReadAuthAnswer(r);
        if (stopped()) return;
        std::string state;
        SendReply("334 " +
                  BuildNTLMChallenge(s.C_Mail_SMTP_General_HostName.view(), negotiate, state));
        const std::string authenticate = ReadAuthAnswer(r);
        if (stopped()) return;
        r.Response = ParseNTLMResponse(authenticate, state, r.Login);
        r.Challenge = state;
        r.Method = gmNTLM;
        r.Recognised = true;
    } else if (mechanism == "DIGEST-MD5") {
        r.Challenge = BuildDigestMD5Challenge(GetDomainName(0));
        SendReply("334 " + Base64Encode(r.Challenge));
        const std::string answer = ReadAuthAnswer(r);
        if (stopped()) return;
        r.Response = Base64Decode(answer);
        r.Login = GetDigestParam("username", r.Response);
        const bool bare = r.Login.find('@') == std::string::npos &&
                          (!s.Config.C_Accounts_Policies_Login_ConvertChars ||
                           r.Login.find('%') == std::string::npos);
        if (s.Config.C_Accounts_Policies_Login_LoginSettings && bare) {
            const std::string realm = GetDigestParam("realm", r.Response);
            if (!realm.empty()) r.Login += "@" + realm;
        }
        r.Method = gmDIGESTMD5;
        r.Recognised = true;
    }
}

bool TSMTPServerThread::SendAuthFinalData(const TSASLResult& r, const TUserSetting& account) {
    if (r.Method != gmDIGESTMD5) return true;
    SendReply("334 " + Base64Encode(BuildDigestRspAuth(account.Variant.User.Password.view(),
                                                       r.Response, r.Challenge)));
    TSASLResult ignored;
    ReadAuthAnswer(ignored);
    return Connected();
}

void TSMTPServerThread::HandleAuth() {
    TSMTPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    if (f.FailedAuths >= kSMTPMaxFailedAuth) {
        SendReply("421 4.7.0 Too many failed authentication attempts");
        f.ReplySent = true;
        CloseConnection();
        return;
    }
    const std::string mechanism = GetFieldCollapsed(f.Conn.CommandLine, 1, ' ');
    if (MechanismNeedsTLS(mechanism) && !f.TLSActive && !PlainTextAuthAllowed()) {
        f.Reply = "538 5.7.11 Encryption required for requested authentication mechanism";
        return;
    }

    TSASLResult r;
    RunSASLExchange(r);
    if (!Connected()) {
        f.ReplySent = true;
        return;
    }
    if (r.TooLong) {
        f.Reply = "500 5.5.6 Authentication Exchange line is too long";
        return;
    }
    if (r.Cancelled) {
        f.Reply = "501 5.0.0 Authentication cancelled";
        return;
    }
    if (!r.Recognised) {
        f.Reply = "504 5.7.6 Unrecognized authentication type";
        return;
    }

    TUserSetting account;
    std::string domain;
    bool lockedOut = false;
    const bool ok =
        AuthenticateAccount(r.Method, r.Login, r.Response, r.Challenge, account, domain,
                            socket_->GetLocalAddress(), false, false, true, &lockedOut, ClientIP());
    if (!ok) {
        ++f.FailedAuths;
        f.Reply = kAuthFailedReply;
        if (s.C_Accounts_Policies_Login_Enable && lockedOut && s.C_Mail_Security_Tarpit_Login)
            RegisterOffence('L', std::string(kAuthFailedReply) + "\r\n", true, true);
        return;
    }
    if (!ValidateAccountAccess(account, catSMTP, domain, ClientIP())) {
        ++f.FailedAuths;
        f.Reply = kAuthFailedReply;
        return;
    }
    if (!SendAuthFinalData(r, account)) {
        f.ReplySent = true;
        return;
    }
    ResetTransaction();
    ClearTransactionFlags();
    f.Conn.Authenticated = true;
    f.Conn.SenderAccount = account;
    f.AuthDomain = domain;
    f.AuthLoginAddress = '<' + GetFirstListItem(account.Aliases.view()) + '@' + domain + '>';
    f.Reply = "235 2.0.0 Authentication successful";
}

}  // namespace corvane

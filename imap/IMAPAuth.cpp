// LOGIN and AUTHENTICATE of the IMAP session: the SASL exchanges
// (CRAM-MD5, LOGIN, PLAIN, NTLM, DIGEST-MD5) over the session's own line
// reader, the log-in check against the account store with its migration
// fall-back, and the set-up after a successful log-in.
#include <algorithm>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/NTLM.h"
#include "crypto/auth/SASLMessages.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/FolderNames.h"
#include "platform/codec/Base64.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

constexpr std::string_view kUnknownUser = " Unknown user or incorrect password";
constexpr std::string_view kPrivacyRequired = " NO [PRIVACYREQUIRED] ";
constexpr std::string_view kPlainNeedsTLS = " Plain text log-in needs STARTTLS";

// Whether Mechanism is named in the AUTH list of policy.dat.
bool MechanismOffered(std::string_view mechanism) {
    TStringArray offered;
    SplitStringEx(Trim(SMTPAuthMechanisms()), ' ', offered, true);
    for (const std::string& m : offered)
        if (!m.empty() && SameText(m, mechanism)) return true;
    return false;
}

}  // namespace

std::string AccountFolderPath(const TUserSetting& account, std::string_view name) {
    std::string folder(name);
    MapIMAPFolderName(folder, HasIMAPSpamFolder(account), '/', false);
    return AccountMailboxFolder(account) + folder + "/";
}

// The outcome of one exchange.
struct TIMAPServerThread::TSASLResult {
    bool Cancelled = false;
    bool Recognised = false;
    TAuthenticationType Method = gmPASS;
    std::string Login;
    std::string Secret;
    std::string Extra;  // the CRAM-MD5 or DIGEST-MD5 challenge, the NTLM state
};

std::string TIMAPServerThread::ReadSASLAnswer(TSASLResult& result) {
    TIMAPSessionFrame& f = *frame_;
    f.InSecretExchange = true;
    ReadCommandLine(0);
    f.InSecretExchange = false;
    std::string answer = f.Conn.Line;
    f.Conn.Line.clear();
    if (answer == "*") result.Cancelled = true;
    return answer;
}

void TIMAPServerThread::RunSASLExchange(const std::string& mechanism, const std::string& initial,
                                        TSASLResult& r) {
    TIMAPSessionFrame& f = *frame_;
    const TMailServer& s = MailServer();
    const auto stopped = [&] { return r.Cancelled || !Connected(); };
    // An initial response of "*" cancels as an answer would.
    if (initial == "*") {
        r.Cancelled = true;
        return;
    }
    if (mechanism == "CRAM-MD5") {
        std::string answer = initial;
        // Each attempt answers a challenge of its own.
        f.Conn.Challenge = NewCRAMMD5Challenge(s.C_Mail_SMTP_General_HostName.view());
        r.Extra = f.Conn.Challenge;
        if (answer.empty()) {
            SendReply("+ " + Base64Encode(r.Extra) + "\r\n");
            answer = ReadSASLAnswer(r);
            if (stopped()) return;
        }
        std::string decoded = Base64Decode(answer);
        if (decoded.size() > 255) decoded.resize(255);
        SplitCRAMMD5Answer(decoded, r.Login, r.Secret);
        r.Method = gmCRAMMD5;
        r.Recognised = true;
    } else if (mechanism == "LOGIN") {
        std::string answer = initial;
        if (answer.empty()) {
            SendReply("+ " + Base64Encode("Username:") + "\r\n");
            answer = Trim(ReadSASLAnswer(r));
            if (stopped()) return;
        }
        r.Login = Base64Decode(answer).substr(0, 255);
        SendReply("+ " + Base64Encode("Password:") + "\r\n");
        answer = ReadSASLAnswer(r);
        if (stopped()) return;
        r.Secret = Base64Decode(answer).substr(0, 255);
        r.Method = gmPASS;
        r.Recognised = true;
    } else if (mechanism == "PLAIN") {
        std::string answer = initial;
        if (answer.empty()) {
            SendReply("+ \r\n");
            answer = ReadSASLAnswer(r);
            if (stopped()) return;
        }
        std::string decoded = Base64Decode(answer);
        if (decoded.size() > 255) decoded.resize(255);
        SplitPlainAnswer(decoded, r.Login, r.Secret);
        r.Method = gmPASS;
        r.Recognised = true;
    } else if (mechanism == "NTLM") {
        SendReply("+ \r\n");
        const std::string negotiate = ReadSASLAnswer(r);
        if (stopped()) return;
        std::string state;
        SendReply("+ " +
                  BuildNTLMChallenge(s.C_Mail_SMTP_General_HostName.view(), negotiate, state) +
                  "\r\n");
        const std::string authenticate = ReadSASLAnswer(r);
        if (stopped()) return;
        r.Secret = ParseNTLMResponse(authenticate, state, r.Login);
        r.Extra = state;
        r.Method = gmNTLM;
        r.Recognised = true;
    } else if (mechanism == "DIGEST-MD5") {
        r.Extra = BuildDigestMD5Challenge(GetDomainName(0));
        SendReply("+ " + Base64Encode(r.Extra) + "\r\n");
        const std::string answer = ReadSASLAnswer(r);
        if (stopped()) return;
        r.Secret = Base64Decode(answer);
        r.Login = GetDigestParam("username", r.Secret);
        const bool bare = r.Login.find('@') == std::string::npos &&
                          (!s.Config.C_Accounts_Policies_Login_ConvertChars ||
                           r.Login.find('%') == std::string::npos);
        if (s.Config.C_Accounts_Policies_Login_LoginSettings && bare) {
            const std::string realm = GetDigestParam("realm", r.Secret);
            if (!realm.empty()) r.Login += "@" + realm;
        }
        r.Method = gmDIGESTMD5;
        r.Recognised = true;
    }
}

bool TIMAPServerThread::SendDigestRspAuth(const TSASLResult& r) {
    TIMAPSessionFrame& f = *frame_;
    SendReply("+ " +
              Base64Encode(BuildDigestRspAuth(f.Conn.Account.Variant.User.Password.view(), r.Secret,
                                              r.Extra)) +
              "\r\n");
    TSASLResult ignored;
    ReadSASLAnswer(ignored);
    return Connected();
}

bool TIMAPServerThread::CheckIMAPLogin(TAuthenticationType method, std::string_view login,
                                       std::string_view secret, std::string_view extra,
                                       TUserSetting& account, std::string& domain) {
    TIMAPSessionFrame& f = *frame_;
    const bool migration = MailServer().C_System_Tools_Migration_Active != 0;
    bool lockedOut = false;
    bool ok = AuthenticateAccount(method, login, secret, extra, account, domain, f.LocalAddress,
                                  migration, false, true, &lockedOut, f.RemoteAddress);
    if (!ok && migration)
        ok = IMAPMigrationLoginHook().CallOr(false, login, secret, f.LocalAddress, account,
                                             f.MigrationPending);
    f.Session.Status = ok ? ssSuccess : ssError;
    return ok;
}

void TIMAPServerThread::CompleteLogin(const TUserSetting& account, const std::string& domain) {
    TIMAPSessionFrame& f = *frame_;
    TIMAPConnection& c = f.Conn;
    c.Account = account;
    GetClusterMasterDomain(domain, c.LoginDomain);
    c.State = istAuthenticate;
    c.LoginAddress = LowerCase(GetFirstListItem(account.Aliases.view()) + "@" + c.LoginDomain);
    std::string mailbox(c.Account.Variant.User.MailboxPath.view());
    std::replace(mailbox.begin(), mailbox.end(), '\\', '/');
    c.Account.Variant.User.MailboxPath = mailbox;
    const std::string inbox = AccountFolderPath(c.Account, "inbox");
    if (!EnsureFolder(inbox)) Log("The folder " + inbox + " could not be made");
    if (HasIMAPSpamFolder(c.Account)) {
        const std::string spam = AccountFolderPath(c.Account, kSpamFolderName);
        if (!EnsureFolder(spam)) Log("The folder " + spam + " could not be made");
    }
    SetSessionInfo(f.Session, c.LoginAddress);
    IMAPCommandHandlers().EnableGroupwareLink.CallIfSet(*this);
}

bool TIMAPServerThread::LoginAttemptAllowed() {
    TIMAPSessionFrame& f = *frame_;
    if (f.FailedLogins < kIMAPMaxFailedLogins) return true;
    SendReply("* BYE Too many failed log-in attempts\r\n");
    f.ReplySent = true;
    CloseConnection();
    return false;
}

// Only wrong credentials count: an account refused after a right password
// (disabled, expired, not for IMAP) is no guess.
void TIMAPServerThread::LoginFailed() {
    ++frame_->FailedLogins;
}

void TIMAPServerThread::HandleLogin() {
    TIMAPSessionFrame& f = *frame_;
    if (!LoginAttemptAllowed()) return;
    if (PlainTextRefused()) {
        f.Reply = EchoedTag() + std::string(kPrivacyRequired) + f.Cmd + std::string(kPlainNeedsTLS);
        return;
    }
    const std::string user = Trim(GetArgument(f.Conn.Line, 2, false, nullptr));
    const std::string password = GetArgument(f.Conn.Line, 3, false, nullptr);
    if (user.empty()) {
        f.Reply = TaggedReply(" NO", " Arguments invalid");
        return;
    }
    TUserSetting account;
    std::string domain;
    if (!CheckIMAPLogin(gmPASS, user, password, "", account, domain) ||
        account.Variant.User.Protocols == atPOP3) {
        LoginFailed();
        f.Reply = TaggedReply(" NO", kUnknownUser);
        return;
    }
    if (!ValidateAccountAccess(account, catIMAP, domain, f.RemoteAddress)) {
        f.Reply = TaggedReply(" NO", " Account disabled");
        return;
    }
    f.Conn.Password = password;
    CompleteLogin(account, domain);
    f.Reply = TaggedReply(" OK", " Completed");
}

void TIMAPServerThread::HandleAuthenticate() {
    TIMAPSessionFrame& f = *frame_;
    if (!LoginAttemptAllowed()) return;
    TIMAPConnection& c = f.Conn;
    c.SavedTag = c.Tag;
    const std::string mechanism = UpperCase(GetFieldCollapsed(c.Line, 2, ' '));
    const std::string initial = GetFieldCollapsed(c.Line, 3, ' ');
    const std::string tag = EchoedTag();
    const bool plain = mechanism == "PLAIN" || mechanism == "LOGIN";
    if (!MechanismOffered(mechanism) ||
        (mechanism != "CRAM-MD5" && mechanism != "DIGEST-MD5" && mechanism != "NTLM" && !plain)) {
        f.Reply = tag + " NO Unsupported authentification";
        return;
    }
    if (plain && PlainTextRefused()) {
        f.Reply = tag + std::string(kPrivacyRequired) + f.Cmd + std::string(kPlainNeedsTLS);
        return;
    }
    TSASLResult r;
    RunSASLExchange(mechanism, initial, r);
    c.Tag = c.SavedTag;
    if (!Connected()) {
        f.ReplySent = true;
        return;
    }
    if (r.Cancelled) {
        f.Reply = tag + " BAD Authentication cancelled";
        return;
    }
    TUserSetting account;
    std::string domain;
    if (!CheckIMAPLogin(r.Method, r.Login, r.Secret, r.Extra, account, domain) ||
        account.Variant.User.Protocols == atPOP3) {
        LoginFailed();
        f.Reply = tag + " NO " + f.Cmd + std::string(kUnknownUser);
        return;
    }
    if (!ValidateAccountAccess(account, catIMAP, domain, f.RemoteAddress)) {
        f.Reply = tag + " NO Account disabled";
        return;
    }
    c.Account = account;
    if (r.Method == gmDIGESTMD5 && !SendDigestRspAuth(r)) {
        f.ReplySent = true;
        return;
    }
    if (r.Method == gmPASS) c.Password = r.Secret;
    CompleteLogin(account, domain);
    f.Reply = tag + " OK AUTHENTICATE Completed";
}

}  // namespace corvane

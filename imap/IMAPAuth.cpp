// LOGIN and AUTHENTICATE of the IMAP session: the SASL exchanges
// (CRAM-MD5, LOGIN, PLAIN, NTLM, DIGEST-MD5) over the session's own line
// reader, the log-in check against the account store with its migration
// fall-back, and the set-up after a successful log-in.
#include <algorithm>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/FolderNames.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
#include "store/SASLExchange.h"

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

bool TIMAPServerThread::ReadSASLAnswer(std::string& answer) {
    TIMAPSessionFrame& f = *frame_;
    f.InSecretExchange = true;
    ReadCommandLine(0);
    f.InSecretExchange = false;
    answer = std::move(f.Conn.Line);
    f.Conn.Line.clear();
    return Connected() && !f.LineDropped;
}

void TIMAPServerThread::RunAuthExchange(const std::string& mechanism, const std::string& initial,
                                        TSASLExchangeResult& r) {
    const TMailServer& s = MailServer();
    // An initial response of "*" cancels as an answer would.
    if (initial == "*") {
        r.Cancelled = true;
        return;
    }
    TSASLChannel channel;
    channel.Challenge = [this](std::string_view data) {
        SendReply("+ " + std::string(data) + "\r\n");
    };
    channel.Answer = [this](std::string& answer) { return ReadSASLAnswer(answer); };
    // NTLM always starts with an empty challenge: an initial response is
    // not taken for the client's first message.
    RunSASLExchange(mechanism, mechanism == "NTLM" ? std::string() : initial,
                    s.C_Mail_SMTP_General_HostName.view(), GetDomainName(0), channel, r);
    // Decoded values are kept to 255 bytes, as every log-in name and
    // password is.
    if (r.Login.size() > 255) r.Login.resize(255);
    if (r.Method != gmDIGESTMD5 && r.Method != gmNTLM && r.Response.size() > 255)
        r.Response.resize(255);
}

bool TIMAPServerThread::SendDigestRspAuth(const TSASLExchangeResult& r) {
    SendReply("+ " + DigestMD5FinalChallenge(frame_->Conn.Account.Variant.User.Password.view(), r) +
              "\r\n");
    std::string ignored;
    return ReadSASLAnswer(ignored);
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
    TSASLExchangeResult r;
    RunAuthExchange(mechanism, initial, r);
    c.Tag = c.SavedTag;
    if (!Connected()) {
        f.ReplySent = true;
        return;
    }
    if (r.Cancelled) {
        f.Reply = tag + " BAD Authentication cancelled";
        return;
    }
    if (!r.Ready) {
        f.Reply = tag + " NO Unsupported authentification";
        return;
    }
    TUserSetting account;
    std::string domain;
    if (!CheckIMAPLogin(r.Method, r.Login, r.Response, r.Challenge, account, domain) ||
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
    if (r.Method == gmPASS) c.Password = r.Response;
    CompleteLogin(account, domain);
    f.Reply = tag + " OK AUTHENTICATE Completed";
}

}  // namespace corvane

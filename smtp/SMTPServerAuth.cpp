// AUTH of the SMTP session: one SASL exchange (store/SASLExchange.h) over
// the session's own line reader and reply writer, then the account store's
// log-in check.
#include <cstring>

#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServerThread.h"
#include "store/AccountAccess.h"
#include "store/DomainUnit.h"
#include "store/SASLExchange.h"

namespace corvane {

namespace {

// Handles the AUTH command from the first check to the logged-in session state. HandleAuth turns
// the client away after too many failures or when the mechanism needs encryption, then runs the
// exchange through two callbacks, one sending 334 lines and one reading answers with
// ReadAuthAnswer. The result goes through the password check and the access check, which share one
// failure reply. All steps work on the session frame: f.Reply holds an outcome still to be sent,
// while f.ReplySent marks that no further reply is due.
constexpr std::string_view kAuthFailedReply = "501 5.7.0 Authentication failed";

}  // namespace

// The answer is read as if it were a command, with InAuthExchange set only for that read, then
// moved out of CommandLine so that it does not linger there. False means a lost connection or an
// overlong line; HandleAuth tells the two apart afterwards.
bool TSMTPServerThread::ReadAuthAnswer(std::string& answer) {
    TSMTPSessionFrame& f = *frame_;
    f.InAuthExchange = true;
    ReadCommand();
    f.InAuthExchange = false;
    answer = f.Conn.CommandLine;
    f.Conn.CommandLine.clear();
    return Connected() && !f.LineTooLong;
}

// Only DIGEST-MD5 has this extra round. The client's answer to it is read and dropped, so false
// means only that the connection is gone.
bool TSMTPServerThread::SendAuthFinalData(const TSASLExchangeResult& r,
                                          const TUserSetting& account) {
    if (r.Method != gmDIGESTMD5) return true;
    SendReply("334 " + DigestMD5FinalChallenge(account.Variant.User.Password.view(), r));
    std::string ignored;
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

    TSASLChannel channel{[this](std::string_view data) { SendReply("334 " + std::string(data)); },
                         [this](std::string& answer) { return ReadAuthAnswer(answer); }};
    TSASLExchangeResult r;
    // ReadAuthAnswer overwrites and clears CommandLine during the exchange, so the initial
    // response is cut from a copy.
    const std::string line = f.Conn.CommandLine;
    RunSASLExchange(mechanism, GetFieldCollapsed(line, 2, ' '),
                    s.C_Mail_SMTP_General_HostName.view(), GetDomainName(0), channel, r);
    if (!Connected()) {
        f.ReplySent = true;
        return;
    }
    // An overlong line also makes the read fail, so it is tested before the general not-ready case
    // to get its own reply.
    if (f.LineTooLong) {
        f.Reply = "500 5.5.6 Authentication Exchange line is too long";
        return;
    }
    if (r.Cancelled) {
        f.Reply = "501 5.0.0 Authentication cancelled";
        return;
    }
    if (!r.Ready) {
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

#include "smtp/SMTPEnvelope.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/PendingRecipients.h"
#include "mail/queue/ReceivedHeader.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPServerThread.h"
#include "store/AccountStateFiles.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

constexpr std::string_view kSyntaxReply = "501 5.5.4 Syntax error in parameters scanning";

const TMailServer& S() {
    return MailServer();
}

std::string Bare(std::string_view address) {
    return ExtractAddress(address, true);
}

// The domain of an address: the text after its last '@' (so no part of a
// source route, a '%'-hack or a quoted local part counts), lower-cased;
// the mailbox is the text before it. Without '@' the primary domain.
void SplitRecipient(const std::string& address, std::string& mailbox, std::string& domain) {
    const std::string bare = Bare(address);
    const std::size_t at = bare.rfind('@');
    if (at == std::string::npos) {
        SplitAddress(bare, mailbox, domain, false);
        return;
    }
    mailbox = bare.substr(0, at);
    domain = LowerCase(bare.substr(at + 1));
}

std::string DomainOf(std::string_view address) {
    std::string mailbox, domain;
    SplitRecipient(std::string(address), mailbox, domain);
    return domain;
}

std::uint32_t NumberOr0(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The blank-separated words after the command word, up to the first empty
// one, as the client wrote them (keywords are compared upper-cased; values
// such as ENVID and TRANSID keep their case).
TStringArray ParameterWords(std::string_view line) {
    TStringArray words;
    SplitStringEx(line, ' ', words, false);
    TStringArray out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].empty()) break;
        out.push_back(words[i]);
    }
    return out;
}

// The reply of a failed address syntax check, as one reply line.
std::string SyntaxReply(const std::string& reply) {
    return !reply.empty() && reply[0] == '-' ? reply.substr(1) : reply;
}

bool Passes(TSMTPConnection& conn, std::string_view file, std::string_view address = "") {
    return PassesListFileHook().CallOr(true, conn, ConfigFolder() + std::string(file), address);
}

// ---------------------------------------------------------------------------
// CHECKPOINT restart

// The owner line of a kept transaction: the client address and the
// authenticated login ('-' for none).
std::string OwnerLine(const TSMTPConnection& conn, std::string_view authLogin) {
    return conn.ClientIP.str() + " " +
           (authLogin.empty() ? std::string("-") : std::string(authLogin));
}

// Whether the kept transaction FileName belongs to this client and
// identity.
bool CheckpointOwnedBy(const std::string& fileName, const TSMTPConnection& conn,
                       std::string_view authLogin) {
    const std::string owner = CheckpointOwnerFile(fileName);
    if (!FileExists(owner)) return false;
    return Trim(LoadFileToString(owner)) == OwnerLine(conn, authLogin);
}

void DeleteKeptTransaction(const std::string& fileName) {
    RemoveFile(fileName);
    RemoveFile(fileName + ".dat");
    RemoveFile(CheckpointOwnerFile(fileName));
}

// MAIL step 13 with TRANSID: takes up a kept transaction of this client;
// false when no restart happens (Reply untouched).
bool ResumeCheckpoint(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    TSMTPConnection& c = f.Conn;
    const std::string name = GetServiceTempFolder() + EscapeTempFileName(c.CheckpointID.str());
    if (!FileExists(name)) return false;
    const std::int32_t age = GetFileAge(name);
    if (age < 0 ||
        static_cast<std::int64_t>(std::time(nullptr)) - age > kCheckpointLifetimeSeconds) {
        session.Log("CHECKPOINT: the kept transaction " + c.CheckpointID.str() +
                    " has expired and was deleted");
        DeleteKeptTransaction(name);
        return false;
    }
    if (!CheckpointOwnedBy(name, c, f.AuthLoginAddress)) {
        // Someone else's transaction: neither taken up nor overwritten.
        session.Log("CHECKPOINT: the transaction " + c.CheckpointID.str() +
                    " belongs to another client; a new transaction starts");
        c.CheckpointID = "";
        return false;
    }
    std::FILE* file = std::fopen(name.c_str(), "r+b");
    if (!file) {
        f.Reply = "451 4.3.5 Requested action aborted: local error processing";
        return true;
    }
    std::fclose(file);
    const std::int64_t size = GetFileSizeEx(name);
    const std::int64_t header = GetFirstHeaderFieldLength(name);
    const std::int64_t offset = std::max<std::int64_t>(0, size - header);
    ReadPendingRecipientsFile(c, name);
    // The message keeps the id its kept part was received under (its
    // Received field names it); the reply after the data gives it.
    const std::string id = ReceivedHeaderMessageId(ReadFileHead(name));
    if (!id.empty()) c.MessageID = id;
    c.CheckpointResume = static_cast<std::uint32_t>(offset);
    c.FileName = name;
    c.State = TSMTPState::stRcpt;
    f.Reply = std::to_string(offset) + " is the transaction offset";
    f.Reply = "355 " + f.Reply;
    return true;
}

// ---------------------------------------------------------------------------
// RCPT: local recipients and the relay decision

struct TRcptCheck {
    TRcptCheck(TSMTPServerThread& session, TSMTPConnection& conn) : Session(session), Conn(conn) {}

    TSMTPServerThread& Session;
    TSMTPConnection& Conn;
    std::string Recipient;
    std::string Mailbox;
    std::string Domain;
    std::string Sender;  // as given, in brackets
    std::string Text;    // the text of the 250 reply
    bool Ok = true;
    bool Local = false;
    bool Redirected = false;

    TSMTPSessionFrame& F() { return Session.Frame(); }
    bool Trusted() const { return Conn.Authenticated || Conn.LocalClient; }
    std::string Shown() const { return "<" + Recipient + ">"; }

    void Refuse(std::string reply) {
        Ok = false;
        F().Reply = std::move(reply);
    }
    // A refusal that goes out at once.
    void RefuseNow(const std::string& reply) {
        Ok = false;
        Session.SendReply(reply);
        F().ReplySent = true;
    }
    void Split() {
        SplitRecipient(Recipient, Mailbox, Domain);
        Local = IsLocalDomain(Domain, false);
    }
    void OffenceForUnknown() {
        const TMailServer& s = S();
        if (s.Config.C_Mail_Security_Tarpit_Enable && !F().Blocked &&
            s.Config.C_Mail_Security_Tarpit_Count > 0 && !F().SenderHasAccount)
            Session.RegisterOffence('P', "", false, false);
    }

    void ClassifyLocal();
    void DecideRelay();
};

void TRcptCheck::ClassifyLocal() {
    const TMailServer& s = S();
    TUserSetting account;
    bool found = FindAccount(Recipient, account);
    if (found && account.Kind == aaUser &&
        (account.Variant.User.State == usDisabledReceive ||
         account.Variant.User.State == usTarpit)) {
        found = false;
        if (account.Variant.User.State == usTarpit && s.Config.C_Mail_Security_Tarpit_Enable) {
            Session.RegisterOffence(
                'A', "550 5.7.1 " + Sender + " Access to " + Shown() + " not allowed", true, false);
            if (F().ReplySent) {
                Ok = false;
                return;
            }
        }
    }
    if (found) {
        Text = "Recipient ok";
        std::string title;
        if (account.Kind == aaUser &&
            EvaluateRecipientRulesHook().CallOr(0, Conn, rrfAccount, &account, title) == 2) {
            Conn.ResultFlags |= rfRules;
            return Refuse("550 5.7.1 " + Sender + " Access to " + Shown() +
                          " not allowed by rules");
        }
        if (account.Kind == aaMailingList && account.Variant.List.MembersOnly &&
            !CheckListPostingRightsHook().CallOr(true, Conn, account))
            return Refuse("550 5.7.1 " + Sender + " Access to " + Shown() + " not allowed");
        if (account.Kind == aaUser &&
            !CheckAccountQuota(account, Recipient, Domain, Conn.DeclaredSize))
            return Refuse("552 5.2.2 " + Shown() + " Mailbox has exceeded the limit");
    } else {
        TDomainConfig config{};
        LoadDomainConfig(Domain, config);
        if (config.D_Type == dtAlias) {
            const std::string target(config.D_DomainValue.view());
            config = TDomainConfig{};
            LoadDomainConfig(target, config);
        }
        switch (config.D_Type) {
            case dtStandard:
            case dtAlias:
                if (IsPostmasterAlias(config, Mailbox)) {
                    Text = "Postmaster ok";
                    break;
                }
                if (config.D_UnknownUsersType == uutReject ||
                    config.D_UnknownUsersType == uutDelete)
                    OffenceForUnknown();
                if (config.D_UnknownUsersType == uutDelete) {
                    Text = "User unknown";
                    F().AcceptAndDiscard = true;
                } else if (config.D_UnknownUsersType == uutForward) {
                    Text = "User unknown";
                } else {
                    Refuse("550 5.1.1 " + Shown() + " User unknown; rejecting");
                }
                if (config.D_InfoToAdmin && !F().Blocked)
                    SendUnknownRecipientNoticeHook().CallIfSet(Conn, Recipient,
                                                               config.D_AdminEmail.view());
                break;
            case dtETRNQue:
                Text = "Recipient ok";
                break;
            case dtBackup:
            case dtDistributed:
                switch (VerifyAddressByCalloutHook().CallOr(2, Conn, Recipient, Domain)) {
                    case 0:
                        OffenceForUnknown();
                        Refuse("550 5.1.1 " + Shown() + " User unknown; rejecting");
                        break;
                    case 1:
                        Refuse("451 4.7.1 Please try again later");
                        break;
                    default:
                        Text = "Recipient ok; will forward";
                }
                break;
        }
    }
    if (!Ok || F().ReplySent) return;
    // Greylisting.
    const auto spam = SpamSettings();
    if (spam->SpamGLActive && !Trusted() && !IsMessageWhitelisted(Conn) &&
        !IsRecipientWhitelisted(Conn, Conn.RecipientCount) &&
        !CheckGreylistHook().CallOr(true, Conn, account, found)) {
        Conn.ResultFlags |= rfGreylist;
        const std::string reply = spam->SpamGLResponse.empty()
                                      ? std::string("451 4.7.1 Please try again later")
                                      : "451 4.7.1 " + SafeDNSBLText(spam->SpamGLResponse);
        if (spam->SpamGLDisconnect && !F().GreylistedRecipient.empty() &&
            SameText(F().GreylistedRecipient, Recipient)) {
            RefuseNow(reply);
            Session.CloseConnection();
            return;
        }
        if (F().GreylistedRecipient.empty()) F().GreylistedRecipient = Recipient;
        Refuse(reply);
    }
}

void TRcptCheck::DecideRelay() {
    const TMailServer& s = S();
    const std::string senderDomain = DomainOf(Sender);
    const bool senderLocal = Sender != "<>" && IsLocalDomain(senderDomain, false);
    // Only an authenticated client, a trusted address (which includes
    // POP-before-SMTP) or a recipient that is sent on may relay; a forged
    // local sender domain earns nothing.
    bool relay = Trusted() || Redirected;
    if (!Conn.Authenticated && !Redirected && s.Config.C_Mail_Security_Protection_LocalDomain &&
        !senderLocal)
        relay = false;
    const TUserSetting& sender = Conn.SenderAccount;
    if (relay && Conn.SenderAccountLoaded && sender.Kind == aaUser &&
        (sender.Variant.User.ServiceFlags & usfLocalDomainOnly))
        return Refuse("550 5.7.1 You have rights to send mail to local domains only");
    if (relay && senderLocal && Conn.SenderAccountLoaded && !sender.Aliases.empty()) {
        if (CheckAccountSendLimitsHook().CallOr(true, Conn)) {
            Text = "Recipient ok; will forward";
            return;
        }
        return Refuse("550 5.7.1 " + Shown() + "... we do not relay " + Sender +
                      ", account limits apply");
    }
    if (relay) {
        Text = "Recipient ok; will forward";
        return;
    }
    Refuse("550 5.7.1 " + Shown() + "... we do not relay " + Sender);
    if (s.Config.C_Mail_Security_Tarpit_Enable && !F().Blocked &&
        s.Config.C_Mail_Security_Tarpit_Count > 0 && s.C_Mail_Security_Tarpit_RelayTarpit)
        Session.RegisterOffence('Y', "", false, false);
}

}  // namespace

std::string EnvelopeAddressParameter(std::string_view line, std::string_view keyword) {
    const std::string upper = UpperCase(line);
    const std::size_t at = upper.find(keyword);
    if (at == std::string::npos) return {};
    std::string_view rest = line.substr(at + keyword.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string word(rest.substr(0, rest.find(' ')));
    if (word.find('<') == std::string::npos || word.find('>') == std::string::npos) {
        const std::size_t open = rest.rfind('<');
        if (open != std::string_view::npos && rest.find('>', open) != std::string_view::npos)
            word = ExtractAddress(rest, false);
    }
    return word;
}

std::string SafeDNSBLText(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    out = Trim(out);
    if (out.size() > 200) out.resize(200);
    return out;
}

std::string CheckpointOwnerFile(std::string_view fileName) {
    return std::string(fileName) + ".own";
}

bool WriteCheckpointOwner(std::string_view fileName, const TSMTPConnection& conn,
                          std::string_view authLogin) {
    try {
        return SaveStringToFile(OwnerLine(conn, authLogin) + "\r\n", CheckpointOwnerFile(fileName));
    } catch (const std::exception&) {
        return false;
    }
}

void HandleMailCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    TSMTPConnection& c = f.Conn;
    const TMailServer& s = S();
    bool ok = true;
    c.DeclaredSize = 0;
    c.CheckpointResume = 0;
    c.DSNRet = "";
    c.EnvID = "";
    c.CheckpointID = "";
    std::string sender;
    for (const std::string& given : ParameterWords(c.CommandLine)) {
        const std::string word = UpperCase(given);
        if (word.starts_with("FROM:")) {
            sender = AuthUserToMailFrom() && c.Authenticated
                         ? f.AuthLoginAddress
                         : EnvelopeAddressParameter(c.CommandLine, " FROM:");
        } else if (word.starts_with("SIZE=")) {
            c.DeclaredSize = NumberOr0(std::string_view(word).substr(5));
            if (s.Config.C_Mail_SMTP_Delivery_LimitMsgSize &&
                s.Config.C_Mail_SMTP_Delivery_MaxMsgSize > 0 &&
                !s.C_Accounts_Global_Domains_OverrideGlobal &&
                c.DeclaredSize > s.Config.C_Mail_SMTP_Delivery_MaxMsgSize) {
                ok = false;
                f.Reply = "554 5.3.4 Message size exceeds fixed maximum message size";
                break;
            }
        } else if (word.starts_with("RET=") || word.starts_with("ENVID=") ||
                   word.starts_with("TRANSID=")) {
            const std::size_t eq = word.find('=');
            const std::string value = given.substr(eq + 1);
            const char kind = word[0];
            const bool taken = kind == 'R'   ? !c.DSNRet.empty()
                               : kind == 'E' ? !c.EnvID.empty()
                                             : !c.CheckpointID.empty();
            if (taken) {
                ok = false;
                break;
            }
            if (kind == 'R')
                c.DSNRet = value;
            else if (kind == 'E')
                c.EnvID = value;
            else
                c.CheckpointID = value;
        }
    }
    if (sender.empty()) ok = false;
    if (!ok) {
        if (f.Reply.empty()) f.Reply = kSyntaxReply;
        return;
    }
    std::string syntaxReply;
    if (!CheckAddressSyntax(sender, syntaxReply, true)) {
        f.Reply = SyntaxReply(syntaxReply);
        return;
    }
    sender = ExtractAddress(sender, false);
    const std::string bareSender = Bare(sender);
    TUserSetting account;
    std::string accountDomain;
    const bool found =
        bareSender.empty() ? false : FindAccount(bareSender, account, true, &accountDomain);
    c.SenderAccountAddress = UpperCase(found ? MainAlias(account) + "@" + accountDomain : sender);
    if (c.Authenticated) {
        c.SenderIsLocal = true;
        c.SenderAccountLoaded = true;
        c.SenderAccountAddress = UpperCase(Bare(f.AuthLoginAddress));
    } else {
        c.SenderIsLocal = found;
        c.SenderAccountLoaded = found;
        c.SenderAccount = found ? account : TUserSetting{};
    }
    f.SenderHasAccount = c.SenderAccountLoaded;
    const bool senderIsUser = c.SenderAccountLoaded && c.SenderAccount.Kind == aaUser;
    if ((senderIsUser || s.C_Mail_Security_Relay_POPSMTPGlobal) &&
        s.Config.C_Mail_Security_Relay_POPSMTP && !c.LocalClient)
        c.LocalClient = CheckPOPBeforeSMTPHook().CallOr(false, c.SenderAccount, c.ClientIP.view(),
                                                        !senderIsUser);
    std::string reason;
    if (senderIsUser && c.DeclaredSize > 0 && !s.C_Accounts_Global_Domains_OverrideGlobal &&
        (c.SenderAccount.Variant.User.MaxMessageSize > 0 ||
         s.Config.C_Accounts_Global_Domains_UseUserLimits) &&
        !CheckMessageSizeLimit(c.SenderAccount, c.DeclaredSize, bareSender, nullptr, false)) {
        ok = false;
        reason = "The message is too long";
    }
    if (ok && c.Authenticated && s.C_Mail_Security_Protection_RejectSMTPAuthSender &&
        sender != "<>" &&
        UpperCase(Bare(f.AuthLoginAddress)) != UpperCase(Bare(c.SenderAccountAddress.view())) &&
        Passes(c, "smtpauthbypass.dat")) {
        ok = false;
        reason = "Permission denied";
    }
    // The deferred DNS checks act at each RCPT.
    f.DeferredSenderChecks = {false, false};
    f.DNSBLText.clear();
    if (ok && !c.Authenticated && !c.LocalClient) {
        if (s.Config.C_Mail_Security_Protection_RejectMX && sender != "<>")
            f.DeferredSenderChecks[0] = !SenderDomainHasMXHook().CallOr(true, DomainOf(bareSender));
        if (s.Config.C_Mail_Security_Protection_RejectrDNS) {
            std::string name;
            f.DeferredSenderChecks[1] =
                !ReverseDNSNameHook().CallOr(false, c.ClientIP.view(), name);
        }
        if (s.Config.C_Mail_Security_Protection_DNSBL) {
            std::string text;
            if (CheckDNSBLHook().CallOr(false, c.ClientIP.view(), text))
                f.DNSBLText = text.empty() ? c.ClientIP.str() : text;
        }
    }
    if (!ok) {
        f.Reply = "501 5.7.1 " + sender + "... " + reason;
        return;
    }
    c.State = TSMTPState::stMail;
    c.MailFrom = sender;
    if (!c.SenderIsLocal) c.SenderIsLocal = IsLocalDomain(DomainOf(bareSender), false);
    f.Reply = "250 2.1.0 " + sender + "... Sender ok";
    f.FirstRecipient = bareSender.substr(0, 63);
    if (!c.CheckpointID.empty()) ResumeCheckpoint(session);
}

void HandleRcptCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    TSMTPConnection& c = f.Conn;
    const TMailServer& s = S();
    f.AcceptAndDiscard = false;
    if (UpperCase(c.CommandLine).find(" TO:") == std::string::npos) {
        f.Reply = kSyntaxReply;
        return;
    }
    const std::uint32_t limit = s.Config.C_Mail_SMTP_Other_MaxRecipients == 0
                                    ? 32768u
                                    : s.Config.C_Mail_SMTP_Other_MaxRecipients;
    if (static_cast<std::uint32_t>(c.RecipientCount) + 1 > limit) {
        f.Reply = "452 4.5.3 Too many recipients";
        return;
    }
    std::string recipient, notify;
    bool notifyGiven = false;
    for (const std::string& given : ParameterWords(c.CommandLine)) {
        const std::string word = UpperCase(given);
        if (word.starts_with("TO:")) {
            recipient = EnvelopeAddressParameter(c.CommandLine, " TO:");
        } else if (word.starts_with("NOTIFY=")) {
            if (notifyGiven) {
                session.SendReply(kSyntaxReply);
                f.ReplySent = true;
                return;
            }
            notifyGiven = true;
            notify = word.substr(7);
        }
    }
    std::string syntaxReply;
    if (!CheckAddressSyntax(recipient, syntaxReply, false)) {
        f.Reply = SyntaxReply(syntaxReply);
        return;
    }
    TRcptCheck r{session, c};
    r.Recipient = Bare(recipient);
    r.Sender = c.MailFrom.str();
    if (r.Recipient.empty()) {
        f.Reply = kSyntaxReply;
        return;
    }
    c.CurrentRecipient = r.Recipient;
    const std::string senderDomain = DomainOf(r.Sender);
    const bool senderLocal = r.Sender != "<>" && IsLocalDomain(senderDomain, false);

    // 1. A local sender from outside.
    if (s.C_Mail_Security_Relay_RejectLocalUnauth && senderLocal && !r.Trusted() &&
        Passes(c, "rejectlocalbypass.dat", r.Recipient)) {
        r.Refuse("550 5.7.1 " + r.Sender + " Access to " + r.Shown() + " not allowed");
        c.ResultFlags |= rfRules;
    }
    // 2. Redirection.
    r.Split();
    {
        std::string target = r.Recipient;
        bool lift = false;
        if (ApplyRedirectHook().CallOr(false, c, target, r.Trusted(), lift) && !target.empty()) {
            r.Recipient = Bare(target);
            r.Split();
            r.Redirected = true;
            if (lift && !r.Ok) {
                r.Ok = true;
                f.Reply.clear();
            }
        }
    }
    // 3. SRS.
    if (s.C_Mail_SMTP_Other_SPFSRS && r.Local && r.Ok) {
        const std::string key(s.C_Mail_SMTP_Other_SPFSRSKey.view());
        std::string decoded;
        if (s.C_Mail_SMTP_Other_SPFSRSNDRVerify && r.Sender == "<>" && !r.Trusted() &&
            !ValidateSRSAddressHook().CallOr(false, r.Recipient, key, decoded))
            r.Refuse("550 5.7.1 " + r.Sender + " Access to " + r.Shown() +
                     " not allowed [SPF-SRS]");
        if (r.Ok && ValidateSRSAddressHook().CallOr(false, r.Recipient, key, decoded) &&
            !decoded.empty()) {
            r.Recipient = Bare(decoded);
            r.Split();
            r.Redirected = true;
        }
    }
    // 4. and 5. The deferred sender checks of MAIL.
    if (f.DeferredSenderChecks[0] && s.Config.C_Mail_Security_Protection_RejectMX && r.Ok &&
        Passes(c, "mxbypass.dat", r.Recipient)) {
        c.ResultFlags |= rfDNSBL;
        r.RefuseNow("501 5.7.1 " + r.Sender + "... Sender domain must exist");
    }
    if (f.DeferredSenderChecks[1] && s.Config.C_Mail_Security_Protection_RejectrDNS && r.Ok &&
        Passes(c, "rdnsbypass.dat", r.Recipient)) {
        c.ResultFlags |= rfDNSBL;
        r.RefuseNow("501 5.7.1 " + r.Sender + "... Sender IP must resolve");
    }
    // 6. The block lists. The listing's text is outside input: it is
    // cleaned and never expanded, and a 421 reply always closes.
    if (s.Config.C_Mail_Security_Protection_DNSBL && r.Ok && !f.DNSBLText.empty() &&
        Passes(c, "rblbypass.dat", r.Recipient)) {
        if (s.C_Mail_Security_Tarpit_DNSBL && !(c.ResultFlags & rfDNSBL) && session.TarpitApplies())
            TarpitAddressHook().CallOr(false, c.ClientIP.view(), 'D', 0);
        c.ResultFlags |= rfDNSBL;
        const std::string text = SafeDNSBLText(f.DNSBLText);
        std::string reply = "421 4.7.1 " + r.Sender + "... Sender refused by the DNSBL " + text;
        if (text.size() > 3 && (text[0] == '4' || text[0] == '5') &&
            std::isdigit(static_cast<unsigned char>(text[1])) &&
            std::isdigit(static_cast<unsigned char>(text[2])))
            reply = text;
        r.RefuseNow(reply);
        if (s.C_Mail_Security_Protection_CloseDNSBLConn || reply.starts_with("421")) {
            session.CloseConnection();
            return;
        }
    }
    // 7. The cluster member that holds the account.
    {
        std::string domain2;
        GetAccountClusterDomain(r.Domain, r.Recipient, domain2);
        if (!domain2.empty()) r.Domain = domain2;
    }
    // 8. Rules.
    {
        std::string title;
        std::uint8_t verdict = 0;
        if (s.Config.C_Mail_Filter_BW_Enable)
            verdict = EvaluateRecipientRulesHook().CallOr(0, c, rrfGlobal, nullptr, title);
        if (verdict != 2 && r.Local) {
            const std::uint8_t domainVerdict =
                EvaluateRecipientRulesHook().CallOr(0, c, rrfDomain, nullptr, title);
            verdict = std::max(verdict, domainVerdict);
        }
        if (verdict == 1 || IsMessageTrash(c)) c.ResultFlags |= rfRules;
        if (verdict != 2 &&
            EvaluateRecipientRulesHook().CallOr(0, c, rrfHelo, nullptr, title) == 2 &&
            Passes(c, "heloehlobypass.dat"))
            verdict = 2;
        if (verdict == 2) {
            c.ResultFlags |= rfRules;
            r.Ok = false;
            if (!f.ReplySent)
                f.Reply =
                    "550 5.7.1 " + r.Sender + " Access to " + r.Shown() +
                    (title.empty() ? " not allowed by rules" : " not allowed by rule " + title);
        }
    }
    // 9. External delivery.
    if (r.Local && s.C_Mail_SMTP_Other_ExternalDelivery &&
        Passes(c, "externalbypass.dat", r.Recipient)) {
        r.Local = false;
        r.Redirected = true;
    }
    // 10. Generated no-reply addresses.
    if (r.Ok && r.Local && IsNoReplyAddressHook().CallOr(false, r.Recipient))
        r.Refuse("550 5.1.1 No replies to " + r.Shown() + " are accepted; rejecting");
    // 11. and 12.
    if (r.Ok && r.Local) r.ClassifyLocal();
    if (r.Ok && !r.Local && !f.ReplySent) r.DecideRelay();
    if (!r.Ok || f.ReplySent || !session.Connected()) return;

    // 13. Recording.
    c.State = TSMTPState::stRcpt;
    const bool duplicate =
        (";" + LowerCase(c.Recipients)).find(";" + LowerCase(r.Shown()) + ";") != std::string::npos;
    if (!f.AcceptAndDiscard && !duplicate) {
        c.Recipients += r.Shown() + ";";
        if (notifyGiven) SetRecipientAttr(c, c.RecipientCount, saNotify, notify);
        ++c.RecipientCount;
        if (c.RecipientCount == 1)
            f.FirstRecipient = (Bare(r.Sender) + " " + r.Recipient).substr(0, 63);
    }
    f.Reply = "250 2.1.5 " + r.Shown() + "... " + r.Text;
}

}  // namespace corvane

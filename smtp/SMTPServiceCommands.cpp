#include "smtp/SMTPServiceCommands.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/ServiceProcess.h"
#include "crypto/hash/SecretCompare.h"
#include "mail/lists/MailingLists.h"
#include "mail/messages/ListFiles.h"
#include "mail/outgoing/MemberLines.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPDeliveryScheduling.h"
#include "smtp/SMTPServerThread.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

constexpr std::string_view kSyntaxReply = "501 5.5.4 Syntax error in parameters scanning";
constexpr std::string_view kNotSupported = "502 5.5.1 Sorry, we do not support this operation";
constexpr std::string_view kNoSuchUser = "551 5.1.1 No such user found";
constexpr std::string_view kNoSuchList = "551 5.1.1 No such mailing list found";

struct THelpTopic {
    std::string_view Topic;
    std::vector<std::string_view> Lines;
};

// The help text, by topic; the texts are the ones clients have always seen.
const std::vector<THelpTopic>& HelpTable() {
    static const std::vector<THelpTopic> table = {
        {"",
         {
             "This is %s",
             "Topics:",
             "    HELO     EHLO     MAIL     RCPT     DATA",
             "    RSET     NOOP     QUIT     HELP     VRFY",
             "    EXPN     ETRN     DSN      AUTH     STARTTLS",
             "For more info use \"HELP <topic>\".",
         }},
        {"HELO",
         {
             "HELO <hostname>",
             "    Introduce yourself.",
         }},
        {"EHLO",
         {
             "EHLO <hostname>",
             "    Introduce yourself.",
             "Possible replies include:",
             "    EXPN             Expand the mailing list               [RFC821]",
             "    HELP             Supply helpful information            [RFC821]",
             "    SIZE             Message size declaration              [RFC1870]",
             "    CHUNKING         Chunking                              [RFC1830]",
             "    CHECKPOINT       Checkpoint/Restart                    [RFC1845]",
             "    PIPELINING       Command Pipelining                    [RFC1854]",
             "    DSN              Delivery Status Notification          [RFC1891]",
             "    ETRN             Remote Message Queue Starting         [RFC1985]",
             "    ATRN             On Demand Mail Relay                  [RFC2645]",
             "    ENHANCEDSTATUSCODES Enhanced Status Codes              [RFC2034]",
             "    STARTTLS         Secure SMTP                           [RFC2487]",
             "    AUTH             Authentication                        [RFC2554]",
         }},
        {"MAIL",
         {
             "MAIL FROM: <sender> [ <parameters> ]",
             "    Specifies the sender. Parameters are ESMTP extensions.",
         }},
        {"RCPT",
         {
             "RCPT TO: <receipt>",
             "    Specifies the recipient. Can be use any number of times.",
         }},
        {"DATA",
         {
             "DATA",
             "    Following text is collected as the message.",
             "    End with single dot.",
         }},
        {"RSET",
         {
             "RSET",
             "    Resets the system.",
         }},
        {"NOOP",
         {
             "NOOP",
             "    Do nothing.",
         }},
        {"QUIT",
         {
             "QUIT",
             "    Exit the session.",
         }},
        {"HELP",
         {
             "HELP [ <topic> ]",
             "    The HELP command gives help info.",
         }},
        {"VRFY",
         {
             "VRFY <recipient>",
             "    Verify an addres. If you want to see aliases to,",
             "    use EXPN instead.",
         }},
        {"EXPN",
         {
             "EXPN <recipient>",
             "    Expand an address. If the address indicates a mailing list,",
             "    return the contents of that list.",
         }},
        {"DSN",
         {
             "MAIL FROM: <sender> [ RET={ FULL | HDRS} ] [ ENVID=<envid> ]",
             "RCPT TO: <recipient> [ NOTIFY={NEVER,SUCCESS,FAILURE,DELAY} ]",
             "                     [ ORCPT=<recipient> ]",
             "    SMTP Delivery Status Notifications.",
             "Description:",
             "    RET     Return either the full message or only headers.",
             "    ENVID   Sender's \"envelope identifier\" for tracking.",
             "    NOTIFY  When to send a DSN. Multiple options are OK, comma-",
             "            delimited. NEVER must appear by itself.",
             "    ORCPT   Original recipient.",
         }},
        {"STARTTLS",
         {
             "STARTTLS",
             "    Start TLS negotiation.",
         }},
        {"AUTH",
         {
             "AUTH mechanism [initial-response]",
             "    Start authentication.",
         }},
        {"ETRN",
         {
             "ETRN <domain> [password]",
             "    Run the queue for the specified <domain>. The [password] parameter",
             "    is optional and must be entered for domains which have a password",
             "    set.",
         }},
    };
    return table;
}

// The rest of the command line after the command word, trimmed.
std::string Argument(const TSMTPServerThread& session) {
    const std::string& line = const_cast<TSMTPServerThread&>(session).Frame().Conn.CommandLine;
    const std::size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
}

std::string FirstItem(std::string_view list) {
    return GetFirstListItem(list);
}

// The account's reply text: first name item, <first alias@domain>.
std::string AccountText(const TUserSetting& account, std::string_view domain) {
    return FirstItem(account.NameComment.view()) + " <" + FirstItem(account.Aliases.view()) + '@' +
           std::string(domain) + '>';
}

// Whether the folder (or a folder below it) holds a message file.
bool FolderHasMessages(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        if (ext == ".imap" || ext == ".tmp") return true;
    }
    return false;
}

// Whether Domain keeps its mail for a client that collects it (type
// dtETRNQue) and has the first account that holds the queue; First gets it.
bool HeldDomainQueue(std::string_view domain, TUserSetting& first) {
    TDomainConfig config{};
    return !domain.empty() && LoadDomainConfig(domain, config) && config.D_Type == dtETRNQue &&
           GetAccountByIndex(domain, first, 0) >= 0;
}

}  // namespace

TSMTPServiceCommandSeams& SMTPServiceCommandSeams() {
    static TSMTPServiceCommandSeams seams;
    return seams;
}

std::vector<std::string> HelpLines(std::string_view topic, std::string_view banner) {
    std::vector<std::string> lines;
    if (topic == "VERSION") {
        lines.push_back(DaemonVersionLine());
        return lines;
    }
    for (const THelpTopic& t : HelpTable()) {
        if (t.Topic != topic) continue;
        for (std::string_view line : t.Lines) lines.emplace_back(line);
        if (topic.empty()) lines[0] = "This is " + std::string(banner);
        break;
    }
    return lines;
}

void HandleHelpCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    const std::vector<std::string> lines = HelpLines(UpperCase(Argument(session)), f.Banner);
    f.ReplySent = true;
    if (lines.empty()) {
        session.SendReply("214 2.0.0 Unrecognized HELP parameter.\r\n");
        return;
    }
    std::string text;
    for (const std::string& line : lines) text += "214-2.0.0 " + line + "\r\n";
    text += "214 2.0.0 End of Help info\r\n";
    session.SendData(text, false);
}

void AppendExpandedListMembers(const TUserSetting& list, std::string_view domain,
                               std::string& text) {
    std::vector<std::string> members;
    LoadListMembers(list, domain, &members);
    for (const std::string& line : members) {
        std::string member = line, rights;
        SplitMemberLine(member, rights, false);
        // A rights field of 0 means the list's default, like an empty one.
        if (Trim(rights) == "0") rights.clear();
        if (!HasMemberRight(rights, mdrReceive, list.Variant.List.DefaultRights)) continue;
        const std::string address = ExtractAddress(member, true);
        if (!address.empty()) text += "250-2.1.0 " + address + "\r\n";
    }
}

void HandleExpnCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    if (MailServer().Config.C_Mail_Security_Protocols_DenyEXPN) {
        f.Reply = kNotSupported;
        return;
    }
    const std::string argument = Argument(session);
    if (argument.empty()) {
        f.Reply = kSyntaxReply;
        return;
    }
    const std::string address = ExtractAddress(argument, true);
    TUserSetting list;
    if (!FindAccount(address, list) || list.Kind != aaMailingList || list.Variant.List.ListServer ||
        list.Variant.List.DenyEXPN) {
        f.Reply = kNoSuchList;
        return;
    }
    std::string mailbox, domain;
    SplitAddress(address, mailbox, domain, false);
    std::string text = "250-2.1.0 " + AccountText(list, domain) + "\r\n";
    SMTPServiceCommandSeams().AppendListMembersForEXPN.CallIfSet(list, domain, text);
    text += "250 2.1.0\r\n";
    f.ReplySent = true;
    session.SendData(text, true);
}

void HandleVrfyCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    if (MailServer().Config.C_Mail_Security_Protocols_DenyVRFY &&
        PassesListFile(f.Conn, "vrfybypass.dat")) {
        f.Reply = kNotSupported;
        return;
    }
    const std::string argument = Argument(session);
    if (argument.empty()) {
        f.Reply = kSyntaxReply;
        return;
    }
    const std::string address = ExtractAddress(argument, true);
    std::string mailbox, domain;
    SplitAddress(address, mailbox, domain, false);
    if (!IsLocalDomain(domain, false)) {
        f.Reply = kNoSuchUser;
        return;
    }
    TUserSetting account;
    bool found = FindAccount(mailbox + '@' + domain, account);
    if (!found) {
        TDomainConfig config{};
        if (LoadDomainConfig(domain, config) &&
            (config.D_Type == dtStandard || config.D_Type == dtAlias) &&
            IsPostmasterAlias(config, mailbox)) {
            const std::string admin = ExtractAddress(FirstItem(config.D_AdminEmail.view()), true);
            found = !admin.empty() && FindAccount(admin, account);
        }
    }
    f.Reply = found ? "250 2.1.0 " + AccountText(account, domain) : std::string(kNoSuchUser);
}

void HandleEtrnCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    const std::string argument = Argument(session);
    if (argument.empty()) {
        f.Reply = kSyntaxReply;
        return;
    }
    std::string node = GetFieldCollapsed(argument, 0, ' ');
    if (!node.empty() && node[0] == '@') node.erase(0, 1);
    const std::string password = GetFieldCollapsed(argument, 1, ' ');
    f.Reply = "250 2.0.0 Query for node " + node + " started";
    TUserSetting first;
    if (!HeldDomainQueue(node, first) || !SameSecret(first.Variant.User.Password.view(), password))
        return;
    if (!TSMTPDeliveryScheduler::StartETRNQueueForDomain(node, session.ClientIP())) {
        session.Log("ETRN: no delivery thread could start for " + node);
        f.Reply = "458 4.3.0 Unable to queue messages for node " + node;
    }
}

void HandleAtrnCommand(TSMTPServerThread& session) {
    TSMTPSessionFrame& f = session.Frame();
    const std::string& line = f.Conn.CommandLine;
    std::string domains = GetFieldCollapsed(line, 1, ' ');
    if (domains.empty()) {
        f.Reply = kSyntaxReply;
        return;
    }
    if (domains.back() != ',') domains += ',';
    TUserSetting account;
    const bool haveAccount = FindAccount(ExtractAddress(f.AuthLoginAddress, true), account);
    const std::string accountDomain = f.AuthDomain;
    bool refused = false;
    std::string toSend;
    std::size_t from = 0;
    for (std::size_t comma; (comma = domains.find(',', from)) != std::string::npos;
         from = comma + 1) {
        const std::string domain = LowerCase(Trim(domains.substr(from, comma - from)));
        if (domain.empty()) continue;
        TUserSetting first;
        if (!HeldDomainQueue(domain, first)) {
            refused = true;
            continue;
        }
        if (!SameText(domain, accountDomain)) {
            const bool admin = haveAccount && account.Kind == aaUser &&
                               account.Variant.User.DomainAdmin &&
                               SMTPServiceCommandSeams().IsDomainAdministeredBy.CallOr(
                                   false, account, domain, accountDomain);
            if (!admin) {
                refused = true;
                continue;
            }
        }
        std::string folder;
        GetAccountMailboxPath(first.Variant.User.MailboxPath.view(), false, "", folder);
        if (FolderHasMessages(folder)) toSend += domain + ',';
    }
    if (toSend.empty() || refused) {
        f.Reply = refused ? "450 4.0.0 ATRN request refused" : "453 4.0.0 You have no mail";
        return;
    }
    f.ReplySent = true;
    if (!session.SendReply("250 2.0.0 OK now reversing connection")) return;
    std::unique_ptr<TConnectionHandoff> handoff = session.HandOverConnection();
    TSMTPClientStart start;
    start.Address = session.ClientIP();
    start.QueueItem = toSend;
    start.Kind = TETRNType::etServer;
    start.Handoff = reinterpret_cast<std::intptr_t>(handoff.get());
    bool started = false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        started = StartSMTPClientThread(start);
    }
    if (started) {
        // The delivery thread owns the connection now.
        (void)handoff.release();
        f.EndStatus = ssSuccess;
    } else {
        session.Log("ATRN: no delivery thread could take the connection");
        session.TakeBackConnection(std::move(handoff));
    }
}

}  // namespace corvane

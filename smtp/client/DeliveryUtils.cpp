#include "smtp/client/DeliveryUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/SessionRegistry.h"
#include "core/SystemSender.h"
#include "net/dns/DNSQueryCache.h"
#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "smtp/client/SMTPClientTLS.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

std::string TwoDigits(std::int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? '0' + s : s;
}

std::string_view ReasonText(std::uint8_t kind, std::uint8_t sub) {
    switch (kind) {
        case 0:
            return "OK";
        case 1:
            return "ERROR";
        case 2:
            return "TOO-DATA";
        case 3:
            return "CONTENT-FILTER";
        case 4:
            return "ANTI-VIRUS";
        case 5:
        case 6:
            return "FILTER";
        case 7:
            return "SPAM";
        case 8:
            switch (sub) {
                case ssActive:
                case ssSuccess:
                    return "OK";
                case ssWarning:
                    return "INCOMPLETE-SESSION";
                case ssError:
                    return "ERROR";
                case ssTimeout:
                    return "TIMEOUT";
                default:
                    return "";
            }
        default:
            return "";
    }
}

std::int32_t NumberOr(std::string_view text, std::int32_t fallback) {
    std::int32_t v = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    return err == std::errc() && end == text.data() + text.size() ? v : fallback;
}

// One callout dialogue with one host (see VerifyAddressByCallout).
class TCalloutDialogue {
  public:
    TCalloutDialogue(const TSMTPConnection& conn, const TCalloutSettings& settings,
                     SSL_CTX* context)
        : conn_(conn), settings_(settings), context_(context) {}

    std::int32_t Run(std::string_view address, std::string_view host);

  private:
    void Log(std::string_view text) {
        WriteLog(GetThreadNumber(), ltSMTP, peer_.empty() ? std::string_view("SYSTEM") : peer_,
                 "Client session " + std::string(text), 1);
    }
    bool Send(std::string_view line) {
        Log(">>> " + std::string(line));
        const std::string out = std::string(line) + "\r\n";
        return SendBufAll(socket_, out.data(), static_cast<std::uint32_t>(out.size()));
    }
    // The class of the next reply (its code div 100), 0 when none came.
    std::int32_t ReadReply();

    const TSMTPConnection& conn_;
    const TCalloutSettings& settings_;
    SSL_CTX* context_;
    TClientWinSocket socket_;
    std::string peer_;
    std::string text_;
};

std::int32_t TCalloutDialogue::ReadReply() {
    std::string reply;
    text_.clear();
    const std::int32_t wait =
        SocketTimeoutFromSetting(MailServer().C_System_Adv_Protocols_SessionTimeOut);
    while (socket_.Connected) {
        if (!socket_.WaitForData(wait)) {
            socket_.Close();
            return 0;
        }
        char buf[255];
        const std::int32_t n = socket_.ReceiveBuf(buf, sizeof buf);
        if (n <= 0) {
            socket_.Close();
            return 0;
        }
        reply.append(buf, static_cast<std::size_t>(n));
        text_.append(buf, static_cast<std::size_t>(n));
        KeepLastReplyLine(reply);
        if (reply.size() >= 1000) {
            socket_.Close();
            return 0;
        }
        if (reply.size() >= 2 && reply.ends_with("\r\n")) {
            Log("<<< " + reply.substr(0, reply.size() - 2));
            return NumberOr(GetField(reply, 0, ' '), 0) / 100;
        }
    }
    return 0;
}

std::int32_t TCalloutDialogue::Run(std::string_view address, std::string_view host) {
    std::int32_t result = 1;
    const TMailServer& s = MailServer();
    if (IsHostName(host)) {
        const std::string first = ResolveHostName(host);
        if (!first.empty() && first == GetConnectionRemoteIP(conn_)) return 0;
    }
    Log("Connecting to '" + std::string(host) + "'");
    socket_.Timeout = SocketTimeoutFromSetting(s.C_System_Adv_Protocols_SessionTimeOut);
    std::string addr, name;
    std::uint16_t port = 25;
    ParseHostPort(host, 25, addr, port, name);
    if (socket_.Open(name, addr, port) != 0) {
        const std::string tried = socket_.GetAddressText();
        Log("Could not connect to '" +
            (tried.empty() || tried == host ? std::string(host)
                                            : std::string(host) + "(" + tried + ")") +
            "'");
        return 1;
    }
    peer_ = socket_.GetRemoteAddress();
    Log("Connected");
    const std::string helo = Trim(GetField(s.C_Mail_SMTP_General_HostName.view(), 0, ';'));
    bool ok = ReadReply() == 2;
    bool ehloDone = false;
    if (ok && !s.Config.C_Mail_Security_Protocols_DenyESMTP) {
        ehloDone = Send("EHLO " + helo) && ReadReply() == 2;
        if (ehloDone && s.Config.C_Mail_SMTP_Delivery_UseTLSSSL && context_ != nullptr &&
            text_.find("STARTTLS") != std::string::npos) {
            ok = Send("STARTTLS") && ReadReply() == 2 &&
                 ConnectSSLToHost(socket_, context_, name.empty() ? addr : name) > 0;
        }
    }
    if (ok && !ehloDone) ok = Send("HELO " + helo) && ReadReply() == 2;
    if (ok) ok = Send("MAIL From:" + conn_.MailFrom.str()) && ReadReply() == 2;
    if (ok) {
        const bool sent = settings_.Mode == 1 ? Send("RCPT To: " + std::string(address))
                                              : Send("VRFY " + std::string(address));
        if (sent) {
            switch (ReadReply()) {
                case 2:
                    result = 2;
                    break;
                case 4:
                    result = 1;
                    break;
                case 5:
                    result = 0;
                    break;
                default:
                    break;
            }
            if (Send("QUIT")) ReadReply();
        }
    }
    socket_.Close();
    Log("Disconnected");
    return result;
}

std::int32_t CalloutHook(TSMTPConnection& conn, std::string_view recipient,
                         std::string_view domain) {
    TDomainConfig config{};
    TCalloutSettings settings;
    if (LoadDomainConfig(domain, config)) {
        settings.Kind = static_cast<std::uint8_t>(config.D_Type);
        settings.Hosts = config.D_DomainValue.str();
        settings.Mode = config.D_VerifyType;
    }
    std::string address(recipient);
    return VerifyAddressByCallout(conn, address, settings, domain,
                                  SMTPClientTLSContext(TSMTPClientTLSKind::Opportunistic));
}

}  // namespace

std::string DeliveryPrimaryDomain() {
    std::string domain = PrimaryDomainHook().CallOr(std::string());
    if (domain.empty()) domain = GetDomainName(0);
    return domain;
}

std::string FormatDeliveryResult(const TSMTPConnection& conn, std::uint8_t kind, std::uint8_t sub,
                                 TDateTime duration) {
    std::string recipient = GetField(conn.Recipients, 0, ';');
    if (conn.Recipients.empty()) recipient = conn.CurrentRecipient.str();
    const std::int64_t seconds =
        duration > 0 ? static_cast<std::int64_t>(std::llround(duration * 86400.0)) : 0;
    const std::string time = TwoDigits((seconds / 3600) % 24) + ":" +
                             TwoDigits((seconds / 60) % 60) + ":" + TwoDigits(seconds % 60);
    std::string line = "*** " + FormatSenderForLog(conn.MailFrom.view()) + " " +
                       FormatSenderForLog(recipient) + " " + std::to_string(conn.RecipientCount) +
                       " " + std::to_string(conn.MessageSize) + " " + time + " " +
                       std::string(ReasonText(kind, sub)) + " " + conn.MessageID.str();
    if (line.size() > 255) line.resize(255);
    return line;
}

bool IsBounceAllowed(const TSMTPConnection& conn) {
    switch (MailServer().C_Mail_SMTP_Other_BounceBackMode) {
        case bbmNone:
            return false;
        case bbmLocal: {
            std::string mailbox, domain;
            SplitAddress(conn.MailFrom.view(), mailbox, domain, true);
            return !domain.empty() && IsLocalDomain(domain, false);
        }
        default:
            return true;
    }
}

std::string MakeNoReplyAddress(std::string_view address) {
    std::string mailbox, domain;
    SplitAddress(address, mailbox, domain, false);
    if (!IsLocalDomain(domain, false)) domain = DeliveryPrimaryDomain();
    const std::string wrapped = mailbox + "@" + domain;
    std::string result = "no-reply=" + std::to_string(wrapped.size()) + "=" + wrapped;
    if (result.size() > 255) result.resize(255);
    return result;
}

bool IsNoReplyAddress(std::string_view address) {
    std::string mailbox, domain;
    SplitAddress(address, mailbox, domain, true);
    if (!SameText(GetField(mailbox, 0, '=', false, true, true), "no-reply")) return false;
    const std::int32_t n = NumberOr(GetField(mailbox, 1, '=', false, true, true), -1);
    const std::string wrapped = GetField(mailbox, 2, '=', false, true, true);
    return n >= 0 && static_cast<std::size_t>(n) == wrapped.size() + 1 + domain.size();
}

bool AntivirusScanFile(std::string_view messageFile, TAttachmentList* list,
                       std::string_view attachmentName, std::string_view nameMask,
                       std::string* keptCopy) {
    TAttachmentList own;
    if (list == nullptr) {
        auto item = std::make_unique<TAttachmentObject>();
        item->Name = attachmentName;
        item->FileName = messageFile;
        item->SourceFile = messageFile;
        item->Action = aaRemovable;
        own.push_back(std::move(item));
        list = &own;
    }
    return RemoveInfectedAttachmentsHook().CallOr(false, messageFile, *list, true,
                                                  attachmentName.empty(), nameMask, keptCopy);
}

std::int32_t VerifyAddressByCallout(const TSMTPConnection& conn, std::string& address,
                                    const TCalloutSettings& settings, std::string_view domain,
                                    SSL_CTX* context) {
    try {
        if (settings.Kind == 3 && settings.Mode == 0) return 2;
        std::string hosts = Trim(settings.Hosts);
        if (hosts.empty()) {
            TDNSQueryCache dns;
            dns.Properties = DnsQueryProperties();
            if (dns.LookupMX(domain) && dns.RCode == 0) {
                for (std::int32_t i = 0; i < dns.MXCount; ++i) {
                    if (!hosts.empty()) hosts += ';';
                    hosts += dns.GetMXExchange(i);
                }
            }
        }
        if (hosts.empty()) hosts = ResolveHostName(domain);
        if (hosts.empty()) return 0;
        TStringArray list;
        SplitToArray(hosts, ';', list, true);
        bool missing = false;
        for (const std::string& host : list) {
            TCalloutDialogue dialogue(conn, settings, context);
            const std::int32_t r = dialogue.Run(address, host);
            if (r == 2) {
                if (list.size() > 1) {
                    std::string routed = host;
                    for (char& c : routed)
                        if (c == ':') c = '#';
                    address =
                        ExtractAddress("@" + routed + ":" + ExtractAddress(address, true), false);
                }
                return 2;
            }
            if (r == 1) missing = true;
        }
        if (missing) return settings.Kind == 4 ? 1 : 2;
        return 0;
    } catch (...) {
        return 1;
    }
}

void InstallDeliveryUtilityHooks() {
    ShouldBounceHook().Set([](TSMTPConnection& conn) { return IsBounceAllowed(conn); });
    FormatMessageSummaryHook().Set([](TSMTPConnection& conn, TDeliveryErr err, std::uint8_t sub,
                                      double seconds) {
        return FormatDeliveryResult(conn, static_cast<std::uint8_t>(err), sub, seconds / 86400.0);
    });
    IsNoReplyAddressHook().Set([](std::string_view a) { return IsNoReplyAddress(a); });
    MakeNoReplyAddressHook().Set([](std::string_view a) { return MakeNoReplyAddress(a); });
    VerifyAddressByCalloutHook().Set(&CalloutHook);
}

}  // namespace corvane

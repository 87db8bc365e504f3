/*
 * Writes the trace header for an accepted message and reads the message id back out of such a
 * header. The builder first settles the client part, the banner, the id and the protocol, then
 * joins them in line order. The reader depends on the builder's layout: the id follows " id " and
 * ends at a ';' or at the line end, so a change to that line must be made in both.
 */
#include "mail/queue/ReceivedHeader.h"

#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "net/socket/SocketsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/RFC822Date.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kIndent = "        ";

}  // namespace

std::string BuildReceivedHeader(TCustomWinSocket* socket, std::string_view heloName,
                                std::string_view recipient, TSMTPConnection* conn) {
    const TMailServer& settings = MailServer();
    const bool hideIP = settings.Config.C_Mail_SMTP_Delivery_HideIP != 0;
    const std::string helo = WithoutLineBreaks(heloName);
    const std::string primary = WithoutLineBreaks(settings.C_Mail_SMTP_General_HostName.view());

    std::string client;
    std::string banner;
    if (socket) {
        // One try covers the remote address, the lookup and the banner, so a failure in the last
        // step also discards a client part that was already complete.
        try {
            if (hideIP) {
                client = helo;
            } else {
                const std::string ip = socket->GetRemoteAddress();
                std::string name;
                if (settings.C_Mail_SMTP_Delivery_RDNSLookup &&
                    ReverseDNSNameHook().CallOr(false, ip, name) && !name.empty())
                    name = WithoutLineBreaks(name) + " ";
                else
                    name.clear();
                client = "(" + name + "[" + ip + "])";
            }
            banner = WithoutLineBreaks(GetServerBanner(socket->GetLocalAddress()));
        } catch (...) {
            client.clear();
            banner.clear();
        }
    } else {
        banner = WithoutLineBreaks(GetServerBanner(""));
    }
    // Also reached without an error: with the address hidden and an empty HELO name nothing else
    // is left to show.
    if (client.empty())
        client = primary;
    else if (!helo.empty() && !hideIP)
        client = helo + " " + client;

    const std::string id = MakeMessageFileName();
    std::string protocol = "SMTP";
    if (conn) {
        conn->MessageID = id;
        // Authentication outranks EHLO, so a client that used both is recorded as "ASMTP".
        protocol = conn->Authenticated ? "ASMTP" : conn->ESMTP ? "ESMTP" : "SMTP";
        if (conn->SSL) protocol += " (SSL)";
    }

    std::string text;
    text.reserve(256);
    if (conn && settings.C_Mail_SMTP_Delivery_ReturnPath) {
        text += "Return-Path: ";
        text += WithoutLineBreaks(ExtractAddress(conn->MailFrom.view(), false));
        text += kCRLF;
    }
    text += "Received: from ";
    text += client;
    text += kCRLF;
    text += kIndent;
    text += "by " + primary + " (" + banner + ") with " + protocol + " id " + id;

    std::string forPart;
    const std::string rcpt = WithoutLineBreaks(recipient);
    // The ';' before the date is written once: here on the id line, or below at the end of the
    // for-part.
    if (rcpt.empty() || rcpt.find(';') != std::string::npos) {
        text += ';';
    } else {
        std::string address = rcpt;
        ExtractSourceRoute(address);
        forPart = "for " + ExtractAddress(address, false) + "; ";
    }
    text += kCRLF;
    text += kIndent;
    text += forPart;
    text += GetRFC822DateNow(false, false);
    text += kCRLF;
    return text;
}

std::string ReceivedHeaderMessageId(std::string_view header) {
    // The field: its first line and the folded lines after it.
    std::size_t start = 0;
    for (;;) {
        // The subtraction cannot wrap: start is 0 or was checked to lie inside the header.
        if (header.size() - start >= 9 && LowerCase(header.substr(start, 9)) == "received:") break;
        const std::size_t lf = header.find('\n', start);
        if (lf == std::string_view::npos) return {};
        start = lf + 1;
        if (start >= header.size() || header[start] == '\r' || header[start] == '\n')
            return {};  // the end of the header
    }
    std::size_t end = start;
    for (;;) {
        const std::size_t lf = header.find('\n', end);
        if (lf == std::string_view::npos) {
            end = header.size();
            break;
        }
        end = lf + 1;
        // A line that starts with a blank or tab continues the field; the first other line ends
        // it.
        if (end >= header.size() || (header[end] != ' ' && header[end] != '\t')) break;
    }
    const std::string_view field = header.substr(start, end - start);
    const std::size_t at = field.find(" id ");
    if (at == std::string_view::npos) return {};
    // Skips the four characters of " id ", so "with SMTP id ABC12345;" yields "ABC12345".
    const std::size_t from = at + 4;
    const std::size_t stop = field.find_first_of("; \t\r\n", from);
    return std::string(
        field.substr(from, stop == std::string_view::npos ? std::string_view::npos : stop - from));
}

}  // namespace corvane

#include "mail/delivery/DeliveryReports.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SystemSender.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/ProcessMessage.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kReturnedTextLimit = 4096;

std::string PrimaryDomain() {
    return PrimaryDomainHook().CallOr(std::string());
}

// The name of this server in the status part: its host name, else the
// primary domain.
std::string ReportingMTA() {
    const std::string host =
        OneLine(Trim(GetField(MailServer().C_Mail_SMTP_General_HostName.view(), 0, ';')));
    return host.empty() ? PrimaryDomain() : host;
}

// The boundary of a report about FileName.
std::string MakeBoundary(std::string_view fileName) {
    std::string name(fileName);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    name = name.substr(0, name.find('.'));
    return std::to_string(static_cast<long long>(std::time(nullptr))) + name + "@" +
           PrimaryDomain();
}

// Minutes to whole hours or days, a half to the even neighbour.
std::string RoundedUnits(std::int32_t minutes, double perUnit) {
    return std::to_string(static_cast<long long>(std::nearbyint(minutes / perUnit)));
}

// Delivers the finished report File to the sender of Conn from "<>".
void DeliverReport(TSMTPConnection& conn, const std::string& file, bool withNesting) {
    TSMTPConnection report;
    report.MailFrom = "<>";
    report.FileName = file;
    report.MessageID = MakeMessageFileName();
    if (withNesting) report.NestingLevel = conn.NestingLevel;
    std::int32_t size = 0, time = 0;
    if (withNesting && GetFileSizeAndTime(file, size, time)) report.MessageSize = size;
    DeliverMessageFileHook().CallOr(false, report, ExtractAddress(conn.MailFrom.view(), true), true,
                                    false, false);
    ResetSMTPConnection(report, true);
}

}  // namespace

bool AppendReturnedMessage(std::string_view dest, std::string_view source,
                           std::string_view boundaryLine, bool full, std::int32_t dataOffset) {
    if (!MailServer().C_Mail_SMTP_Delivery_DoNoTruncate) full = false;
    std::ofstream out(std::string(dest), std::ios::binary | std::ios::app);
    if (!out) return false;
    std::ifstream in{std::string(source), std::ios::binary};
    bool inHeader = true, cut = false;
    if (in) {
        std::string line;
        bool skipping = dataOffset != 0;
        bool seenTo = false;
        std::size_t total = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (skipping) {
                if (!seenTo) {
                    seenTo = line.find("To: ") != std::string::npos;
                    continue;
                }
                if (line.rfind("To: ", 0) == 0) continue;
                skipping = false;
            }
            total += line.size();
            if (line == ".") break;
            out << line << "\r\n";
            if (line.empty()) inHeader = false;
            if (!full && total >= kReturnedTextLimit) {
                cut = in.peek() != std::ifstream::traits_type::eof();
                break;
            }
        }
    }
    // The copy is the message's lines, each with its line end; the CR LF
    // before the closing delimiter belongs to the delimiter (RFC 2046), so
    // the returned message ends as it came, without added empty lines. A
    // copy cut inside the header gets the empty line that ends a header.
    if (cut && inHeader) out << "\r\n";
    out << "\r\n" << boundaryLine << "--\r\n";
    return static_cast<bool>(out);
}

std::string TRemoteReplies::For(std::string_view address) const {
    const std::string bare = ExtractAddress(address, true);
    for (const auto& [who, reply] : ByRecipient)
        if (SameText(ExtractAddress(who, true), bare)) return reply;
    return Reply;
}

std::string ReplyStatusCode(std::string_view reply) {
    if (reply.size() < 3 || (reply[0] != '2' && reply[0] != '4' && reply[0] != '5') ||
        !IsAsciiDigit(reply[1]) || !IsAsciiDigit(reply[2]) ||
        (reply.size() > 3 && reply[3] != ' ' && reply[3] != '-'))
        return {};
    const std::string word = GetField(reply.substr(std::min<std::size_t>(4, reply.size())), 0, ' ');
    // class "." subject "." detail, one to three digits each.
    bool enhanced = word.size() >= 5 && word[0] == reply[0] && word[1] == '.';
    if (enhanced) {
        std::size_t dots = 0, digits = 0;
        for (std::size_t i = 2; i < word.size() && enhanced; ++i) {
            if (word[i] == '.') {
                enhanced = digits >= 1 && ++dots == 1;
                digits = 0;
            } else {
                enhanced = IsAsciiDigit(word[i]) && ++digits <= 3;
            }
        }
        enhanced = enhanced && dots == 1 && digits >= 1;
    }
    return enhanced ? word : std::string(1, reply[0]) + ".0.0";
}

bool WriteDSNParts(TSMTPConnection& conn, std::string& text, std::string_view boundaryLine,
                   TDSNType kind, std::string_view recipients, std::string_view reportFile,
                   std::string_view remoteMTA, const TRemoteReplies* replies) {
    text += std::string(boundaryLine) + "\r\nContent-Type: message/delivery-status\r\n\r\n";
    text += "Reporting-MTA: dns; " + ReportingMTA() + "\r\n";
    if (!conn.EnvID.empty()) text += "Original-Envelope-ID: " + conn.EnvID.str() + "\r\n";
    const TDateTime arrival = GetFileAgeDateTime(conn.FileName.view());
    text += "Arrival-Date: " +
            (arrival > 0 ? FormatRFC822DateTime(false, arrival) : GetRFC822DateNow(false, false)) +
            "\r\n";
    // One group of fields per recipient the report is about, each with its
    // action and status.
    const char* action = "failed";
    const char* status = "5.0.0";
    switch (kind) {
        case dsntDelivered:
            action = "delivered";
            status = "2.0.0";
            break;
        case dsntRelayed:
            action = "relayed";
            status = "2.0.0";
            break;
        case dsntSMSRetry:
            action = "delayed";
            status = "4.0.0";
            break;
        case dsntFatal:
            break;
    }
    const std::string list(recipients.empty() ? std::string_view(conn.Recipients) : recipients);
    bool any = false;
    for (std::size_t start = 0; start < list.size();) {
        auto end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string address = ExtractAddress(Trim(list.substr(start, end - start)), true);
        start = end + 1;
        if (address.empty()) continue;
        any = true;
        text += "\r\nOriginal-Recipient: rfc822; " + address + "\r\n";
        text += "Final-Recipient: rfc822; " + address + "\r\n";
        const std::string reply = replies != nullptr ? OneLine(replies->For(address)) : "";
        const std::string replyStatus = ReplyStatusCode(reply);
        text += std::string("Action: ") + action +
                "\r\nStatus: " + (replyStatus.empty() ? std::string(status) : replyStatus) + "\r\n";
        if (!remoteMTA.empty()) text += "Remote-MTA: dns; " + std::string(remoteMTA) + "\r\n";
        if (!replyStatus.empty()) text += "Diagnostic-Code: smtp; " + reply + "\r\n";
        if (kind == dsntFatal || kind == dsntSMSRetry)
            text += "Last-Attempt-Date: " + GetRFC822DateNow(false, false) + "\r\n";
    }
    if (!any) return false;
    text += "\r\n" + std::string(boundaryLine) + "\r\nContent-Type: message/rfc822\r\n\r\n";
    text += "Return-Path: " + conn.MailFrom.str() + "\r\n";
    if (!SaveStringToFile(text, reportFile)) return false;
    const bool full = UpperCase(conn.DSNRet.view()) != "HDRS";
    return AppendReturnedMessage(reportFile, conn.FileName.view(), boundaryLine, full,
                                 conn.DataOffset);
}

void SendDSN(TSMTPConnection& conn, TDSNType kind, std::string_view recipients,
             std::string_view host) {
    const std::string sender = ExtractAddress(conn.MailFrom.view(), true);
    const auto at = sender.find('@');
    if (sender.empty() || at == 0) return;
    const std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
    const std::string file = GetUniqueTempFileName(".tmp", false);
    if (!CanOpenFileForWriting(file)) {
        ForceDirectories(FolderOf(file));
        if (!CanOpenFileForWriting(file)) return;
    }
    const std::string envelopeId =
        GetHeaderValue(ReadFileHead(conn.FileName.view()), "Original-Envelope-Id: ");
    const std::string from = GetSystemSender(domain);
    const auto& c = MailServer().Config;
    const std::string hours = RoundedUnits(c.C_Mail_SMTP_Delivery_UndelivWarning, 60.0);
    std::string subject;
    switch (kind) {
        case dsntDelivered:
            subject = "Delivery notification (success)";
            break;
        case dsntRelayed:
            subject = "Delivery notification (mail relayed)";
            break;
        case dsntSMSRetry:
            subject = "Warning: could not send message for past " + hours + " hours";
            break;
        case dsntFatal:
            subject = "Returned mail: could not connect and send the mail to " + std::string(host);
            break;
    }
    const std::string boundaryLine = "--" + MakeBoundary(conn.FileName.view());
    std::string text;
    WriteSystemMessageHeader(text, from, conn.MailFrom.view(), subject, nullptr, true, false,
                             false);
    text += "Subject: " + EncodeMimeWordIfNeeded(subject, "utf-8", meQuoted) + "\r\n";
    if (!envelopeId.empty()) text += "Original-Envelope-Id: " + envelopeId + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status; boundary=\"" +
            boundaryLine.substr(2) + "\"\r\n\r\n";
    text += boundaryLine + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    text += "The original message was received at " + GetRFC822DateNow(false, false) + "\r\n\r\n";
    const std::string id = conn.EnvID.empty() ? std::string() : "(id " + conn.EnvID.str() + ") ";
    switch (kind) {
        case dsntDelivered:
            text += "Your message " + id + "was successfully delivered to:\r\n";
            break;
        case dsntRelayed:
            text += "Your message " + id + "was successfully relayed to " + std::string(host) +
                    ". The message was addressed to:\r\n";
            break;
        case dsntSMSRetry:
            text +=
                "    **********************************************\r\n"
                "    **      THIS IS A WARNING MESSAGE ONLY      **\r\n"
                "    **  YOU DO NOT NEED TO RESEND YOUR MESSAGE  **\r\n"
                "    **********************************************\r\n\r\n";
            text += "Warning: message still undelivered after " + hours + " hours\r\n";
            text += "Will keep trying until message is " +
                    RoundedUnits(MailServer().C_SMSService_ExpireMins, 1440.0) +
                    " days old\r\n\r\n";
            break;
        case dsntFatal:
            text += "554 could not connect and send the mail to " + std::string(host) + "\r\n\r\n";
            break;
    }
    std::size_t start = 0;
    const std::string list(recipients);
    while (start < list.size()) {
        auto end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = Trim(list.substr(start, end - start));
        if (item.empty()) break;
        text += item + "\r\n";
        start = end + 1;
    }
    text += "\r\n";
    if (kind == dsntRelayed)
        text +=
            "Unfortunately, the remote mail system does not support confirmation of actual "
            "delivery. Unless the delivery fails, this will be the only delivery status "
            "notification sent.\r\n";
    text += "\r\n";
    const auto savedRet = conn.DSNRet;
    conn.DSNRet = "HDRS";
    const bool written = WriteDSNParts(conn, text, boundaryLine, kind, recipients, file,
                                       kind == dsntRelayed || kind == dsntFatal ? host : "");
    conn.DSNRet = savedRet;
    if (!written) {
        std::remove(file.c_str());
        return;
    }
    DeliverReport(conn, file, false);
}

bool BounceMessage(TSMTPConnection& conn, const TProcessMessage& result) {
    if (!ShouldBounceHook().CallOr(true, conn)) return false;
    const std::string to = ExtractAddress(conn.MailFrom.view(), true);
    if (to.empty()) return false;
    const std::string from = GetSystemSender(GetDomainName(0));
    const std::string subject = "Returned mail: response error";
    const std::string file = GetUniqueTempFileName(".tmp", false);
    const std::string boundaryLine = "--" + MakeBoundary(conn.FileName.view());
    std::string text;
    WriteSystemMessageHeader(text, from, conn.MailFrom.view(), subject, nullptr, true, false,
                             false);
    text += "Subject: " + subject + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status; boundary=\"" +
            boundaryLine.substr(2) + "\"\r\n\r\n";
    text += boundaryLine + "\r\n\r\n";
    text += "The original message was received at " + GetRFC822DateNow(false, false) + "\r\n\r\n";
    text += "  ----- The following addresses had permanent fatal errors -----\r\n";
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        const std::string r = GetRecipientAt(conn.Recipients, i);
        if (!r.empty()) text += r + "\r\n";
    }
    text += "\r\n  ----- Transcript of session follows -----\r\n";
    text += "<<< " + result.Reply.str() + "\r\n\r\n";
    // The refusal's reply gives each recipient its status.
    TRemoteReplies replies;
    replies.Reply = result.Reply.str();
    if (!WriteDSNParts(conn, text, boundaryLine, dsntFatal, {}, file, "", &replies)) {
        std::remove(file.c_str());
        return true;
    }
    DeliverReport(conn, file, true);
    return true;
}

}  // namespace corvane

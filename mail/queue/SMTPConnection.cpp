#include "mail/queue/SMTPConnection.h"

#include <utility>

#include "mail/queue/PendingRecipients.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::string_view ReasonBitName(std::uint16_t bit) noexcept {
    switch (bit) {
        case srSpamAssassin:
            return "SpamAssassin";
        case srBayes:
            return "Bayes";
        case srBody:
            return "Body";
        case srCharset:
            return "Charset";
        case srStaticFilter:
            return "StaticFilter";
        case srContentFilter:
            return "ContentFilter";
        case srAntiSpam:
            return "AntiSpam";
        case srRules:
            return "Rules";
        case srAntiVirus:
            return "AntiVirus";
        case srBypass:
            return "Bypass";
        case srHash:
            return "Hash";
        case srQuarantine:
            return "Quarantine";
        case srSender:
            return "Sender";
        case srBlacklist:
            return "Blacklist";
        case srQuellwave:
            return "Quellwave";
        case srDedupe:
            return "Dedupe";
        default:
            return {};
    }
}

std::string GetConnectionRemoteIP(const TSMTPConnection& conn) {
    if (!conn.Socket) return conn.ClientIP.str();
    try {
        return conn.Socket->GetRemoteAddress();
    } catch (...) {
        return {};
    }
}

void LoadRecipientList(TSMTPConnection& conn, std::string_view list) {
    conn.Recipients.clear();
    conn.RecipientCount = 0;
    TSMTPAttributes().swap(conn.Attributes);
    while (!list.empty() && conn.RecipientCount < 65535) {
        const std::size_t semi = list.find(';');
        const std::string item = Trim(list.substr(0, semi));
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        if (item.empty()) continue;
        conn.Recipients += item;
        conn.Recipients += ';';
        ++conn.RecipientCount;
    }
}

void ResetSMTPConnection(TSMTPConnection& conn, bool listsOnly) {
    if (!listsOnly && conn.State == TSMTPState::stData && !conn.FileName.empty()) {
        // The pending-recipients file is written before the lists below are
        // emptied: it is what lets the client resume with its recipients.
        if (!conn.CheckpointID.empty())
            WritePendingRecipientsFile(conn, conn.FileName.view());
        else
            RemoveFile(conn.FileName.view());
    }

    conn.CommandLine.clear();
    conn.Recipients.clear();
    conn.ParentRecipients.clear();
    conn.QuarantineCache = std::string_view();
    TSMTPAttributes().swap(conn.Attributes);
    if (listsOnly) return;

    // Everything not kept for the session's next message starts afresh.
    TSMTPConnection next;
    next.ReceivedCount = conn.ReceivedCount;
    next.VirusName = conn.VirusName;
    next.RecipientIndex = conn.RecipientIndex;
    next.CurrentRecipient = conn.CurrentRecipient;
    next.Injected = conn.Injected;
    next.ClientIP = conn.ClientIP;
    next.CheckpointResume = conn.CheckpointResume;
    next.Socket = conn.Socket;
    next.ReservedByte = conn.ReservedByte;
    next.Host = conn.Host;
    next.Authenticated = conn.Authenticated;
    next.LocalClient = conn.LocalClient;
    next.SessionFlag = conn.SessionFlag;
    next.SenderAccount = conn.SenderAccount;
    next.DeclaredSize = conn.DeclaredSize;
    next.ReservedText1 = conn.ReservedText1;
    next.ReservedText2 = conn.ReservedText2;
    next.OtherScore = conn.OtherScore;
    next.FilterTitle = conn.FilterTitle;
    next.ResultFlags = conn.ResultFlags;
    conn = std::move(next);
}

}  // namespace corvane

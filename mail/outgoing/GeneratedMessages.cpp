#include "mail/outgoing/GeneratedMessages.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/ReceivedHeader.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// The header rewrite shared by the field helpers: FileName becomes the
// rewritten copy when one was made.
bool Rewrite(std::string& fileName, bool deleteOld,
             const std::function<bool(const std::string& target, std::string& newFile)>& edit) {
    const std::string target = GetUniqueTempFileName(".tmp", false);
    std::string newFile;
    if (!edit(target, newFile) || newFile.empty()) {
        RemoveFile(target);
        return false;
    }
    if (deleteOld) DeleteMailFile(fileName);
    fileName = newFile;
    return true;
}

}  // namespace

bool IsXMPPAddress(std::string_view address) {
    return address.find("xmpp:") != std::string_view::npos;
}

bool IsSMSAddress(std::string_view address) {
    // A prefix of the bare address (any case); "sms:" further inside an
    // address is an ordinary character sequence of its mailbox.
    std::string_view a = address;
    while (!a.empty() && (a.front() == ' ' || a.front() == '\t' || a.front() == '<'))
        a.remove_prefix(1);
    return a.size() >= 4 && SameText(a.substr(0, 4), "sms:");
}

std::string MakeUniqueMessageId() {
    static std::atomic<std::uint32_t> counter{0};
    const std::uint32_t n = ++counter;
    return '<' + std::to_string(DateTimeToUnixTime(Now())) + "." + MakeMessageFileName() + "." +
           std::to_string(::getpid()) + "." + std::to_string(n) + "@" +
           OneLine(MailServer().C_Mail_SMTP_General_HostName.str()) + ">";
}

void WriteSystemMessageHeader(std::string& header, std::string_view from, std::string_view to,
                              std::string_view subject, TCustomWinSocket* socket, bool noSubject,
                              bool noMessageId, bool plainText) {
    header += BuildReceivedHeader(socket, "", OneLine(to), nullptr);
    header += "Date: " + GetRFC822DateNow(false, false);
    header += kCRLF;
    header += "From: " + EncodeAddressList(OneLine(from), meBase64, "utf-8");
    header += kCRLF;
    header += "To: " + EncodeAddressList(OneLine(to), meBase64, "utf-8");
    header += kCRLF;
    if (!noSubject) {
        header += "Subject: " + EncodeMimeWordIfNeeded(OneLine(subject), "utf-8", meBase64);
        header += kCRLF;
    }
    if (!noMessageId) {
        header += "Message-Id: " + MakeUniqueMessageId();
        header += kCRLF;
    }
    if (plainText) {
        header += "Content-Type: text/plain; charset=\"utf-8\"";
        header += kCRLF;
        header += "Content-Transfer-Encoding: 8bit";
        header += kCRLF;
    }
}

void SetConnectionRecipients(TSMTPConnection& conn, std::string_view recipients, bool divert,
                             std::string_view sender) {
    conn.DSNRet = "";
    conn.CheckpointID = "";
    conn.EnvID = "";
    conn.Recipients.clear();
    conn.Attributes.clear();
    conn.Attributes.shrink_to_fit();
    conn.RecipientCount = 0;
    TStringArray items;
    SplitToArray(recipients, ';', items, false);
    for (const std::string& item : items) {
        const std::string address = ExtractAddress(item, false);
        if (divert) {
            if (IsXMPPAddress(address)) {
                SendMessageAsIMHook().CallOr(false, conn.FileName.str(), address,
                                             std::string_view(), false);
                continue;
            }
            if (IsSMSAddress(address)) {
                SendMessageAsSMSHook().CallIfSet(conn, address);
                continue;
            }
        }
        if (!sender.empty()) {
            const std::string domain = GetAddressDomain(address);
            if (!domain.empty() && !IsLocalDomain(domain, false)) conn.MailFrom = sender;
        }
        if (address == "<>" || address.empty() || IsNoReplyAddressHook().CallOr(false, address))
            continue;
        if (conn.RecipientCount == 65535) break;
        conn.Recipients += address + ";";
        ++conn.RecipientCount;
    }
    conn.State = TSMTPState::stDataDone;
}

bool DeliverMessageFile(TSMTPConnection& conn, std::string_view recipients, bool deleteFileAfter,
                        bool direct, bool applyTransforms) {
    SetConnectionRecipients(conn, recipients, true, {});
    return DeliverLocalHook().CallOr(false, conn, deleteFileAfter, true, std::string_view(), direct,
                                     applyTransforms);
}

void SetMessageHeaderEx(std::string& fileName, std::string_view fieldName, std::string_view value,
                        bool deleteOld, bool addIfMissing) {
    const std::string source = fileName;
    Rewrite(fileName, deleteOld, [&](const std::string& target, std::string& newFile) {
        return RemoveHeaderFieldEx(source, fieldName, value, addIfMissing, target, false, false,
                                   newFile);
    });
}

void SetMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                      bool deleteOld, bool addIfMissing) {
    SetMessageHeaderEx(fileName, fieldName, value, deleteOld, addIfMissing);
}

void StripMessageHeader(std::string& fileName, std::string_view fieldName, bool deleteOld,
                        bool byMask) {
    const std::string source = fileName;
    Rewrite(fileName, deleteOld, [&](const std::string& target, std::string& newFile) {
        return RemoveHeaderField(source, fieldName, target, byMask, newFile);
    });
}

void AddMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                      bool deleteOld) {
    const std::string source = fileName;
    Rewrite(fileName, deleteOld, [&](const std::string& target, std::string& newFile) {
        return AddHeaderToMessageFile(source, fieldName, value, target, false, newFile);
    });
}

bool RemoveMessageHeader(std::string& fileName, std::string_view fieldName, std::string_view value,
                         bool byMask, bool deleteOld) {
    const std::string source = fileName;
    return Rewrite(fileName, deleteOld, [&](const std::string& target, std::string& newFile) {
        return RemoveHeaderFieldEx(source, fieldName, value, true, target, false, byMask, newFile);
    });
}

void BuildExpandReply(const TUserSetting& account, std::string& reply) {
    const std::string file =
        ResolvePath(GetFirstListItem(account.Variant.List.ListFile.str()), "", false);
    std::vector<std::string> members;
    if (!file.empty()) ScanGroupMembers(file, &members, "", true, true, nullptr, 0, "", false);
    for (std::string line : members) {
        std::string rights;
        SplitMemberLine(line, rights, true);
        if (line.empty()) continue;
        if (HasMemberRight(rights, 1, account.Variant.List.DefaultRights))
            reply += "250-2.1.0 <" + line + ">\r\n";
    }
    reply += "250 2.1.0\r\n";
}

}  // namespace corvane

/*
 * Builds short notices and hands each to the delivery hook as a temporary message file. The public
 * senders choose the recipients, subject and body, then meet in SendSystemNotice, which writes
 * header and body to a file, delivers it and removes it. Unknown-recipient and quota notices use a
 * local connection record, while the two expiry notices go through SendAccountNotice and reuse the
 * caller's. Nothing here calls the unknown-recipient and quota senders until
 * InstallSystemNoticeHooks has connected them to their hooks.
 */
#include "mail/outgoing/SystemNotices.h"

#include <cstdio>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/SystemSender.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// SendPasswordExpiryNotice puts the configured number of days in place of %s, so a setting of 5
// gives "Your password will expire in 5 days."
constexpr std::string_view kPasswordExpiryText =
    "Your password will expire in %s days.\r\n"
    "Please, change your password or contact the postmaster of the domain.";

// A fresh notice record with Source's nesting level and a new message id.
void PrepareNoticeRecord(TSMTPConnection& record, const TSMTPConnection* source) {
    // An empty envelope sender marks the message as automatic, so a failed delivery must not
    // produce a bounce in reply.
    record.MailFrom = "<>";
    // Carrying the level over lets a notice count as one caused by the source message: a source at
    // level 3 gives a notice at level 3. Without a source the record keeps its initial level.
    if (source != nullptr) record.NestingLevel = source->NestingLevel;
    record.MessageID = MakeMessageFileName();
}

}  // namespace

TStringList NoticeFileLines(const std::string& fileName) {
    TStringList lines;
    try {
        lines.LoadFromFile(fileName);
    } catch (const Exception&) {
        // Lines read before the failure are dropped, so the caller gets the whole file or nothing.
        lines.Clear();
    }
    return lines;
}

std::string WriteNoticeFile(std::string_view text) {
    const std::string file = GetUniqueTempFileName(".tmp", false);
    bool written = false;
    try {
        written = SaveStringToFile(text, file);
    } catch (const Exception& e) {
        WriteLog(0, ltError, "SYSTEM", "Notice file " + file + " not written: " + e.what(), 2);
    }
    if (written) return file;
    // Reached when the save returned false or threw. A partly written file may be there, and the
    // caller gets no name to remove it by.
    std::remove(file.c_str());
    return {};
}

bool SendSystemNotice(TSMTPConnection& record, std::string_view to, std::string_view subject,
                      std::string_view body) {
    std::string text;
    WriteSystemMessageHeader(text, GetSystemSender(""), to, subject, nullptr, false, false, true);
    // The empty line ends the header; without it the first body line would be read as a header
    // field.
    text += "\r\n";
    std::string lines(body);
    // Closes an unfinished last line: "abc" becomes "abc\r\n", while text already ending in a line
    // feed and an empty body stay as they are.
    if (!lines.empty() && lines.back() != '\n') lines += "\r\n";
    text += StuffMessageText(lines);
    const std::string file = WriteNoticeFile(text);
    if (file.empty()) return false;
    record.FileName = file;
    // The hook's result is dropped and false is the fallback when no hook is set, so a true return
    // from this function means the file was written, not that the message arrived.
    DeliverMessageFileHook().CallOr(false, record, to, true, false, false);
    // The delivery deletes the file; one that was left (no delivery) goes.
    std::remove(file.c_str());
    return true;
}

void SendUnknownRecipientNotice(const TSMTPConnection* conn, std::string_view to,
                                std::string_view unknownAddress) {
    // Caps an address that came from outside before it is put into the subject; a shorter one is
    // taken whole.
    const std::string address(unknownAddress.substr(0, 127));
    TSMTPConnection record;
    PrepareNoticeRecord(record, conn);
    // The same text serves as the subject and as the first body line.
    const std::string subject = stDeliveryProblems.Get() + stUnknownUser.Get() + address;
    std::string body = subject + "\r\n\r\n";
    if (conn != nullptr)
        body += FormatServerText(stInfoMess.Get(), {address, conn->MailFrom.str()}) + "\r\n";
    body += stMailRejected.Get() + "\r\n";
    SendSystemNotice(record, to, subject, body);
    ResetSMTPConnection(record, true);
}

void SendQuotaWarning(const TSMTPConnection* conn, std::string_view recipient, bool mailbox) {
    TSMTPConnection record;
    PrepareNoticeRecord(record, conn);
    const std::string subject = mailbox ? stWarningSpace.Get() : stWarningDomainSpace.Get();
    const std::string body = mailbox ? stWarningSpaceText.Get() : stWarningDomainSpaceText.Get();
    SendSystemNotice(record, recipient, subject, body + "\r\n");
    ResetSMTPConnection(record, true);
}

std::string AccountNoticeAddress(const TUserSetting& account, std::string_view domain) {
    std::string address =
        '<' + GetField(account.Aliases.view(), 0, ';') + "@" + std::string(domain) + ">";
    const std::string name = Trim(GetField(account.NameComment.view(), 0, ';'));
    if (!name.empty()) address = name + " " + address;
    const std::string alternate = Trim(account.Variant.User.AlternateEmail.view());
    if (!alternate.empty()) address += ";" + alternate;
    return address;
}

void SendAccountNotice(TSMTPConnection& conn, const TUserSetting& account, std::string_view domain,
                       std::string_view noticeFile, std::string_view text) {
    // The caller's record may still hold the previous notice, so it is reset and then replaced by
    // a fresh one before the new values go in.
    ResetSMTPConnection(conn, true);
    conn = TSMTPConnection();
    conn.MailFrom = "<>";
    const std::string to = AccountNoticeAddress(account, domain);
    const std::string subject = stSystemWarning.Get();
    std::string body;
    // A notice file replaces the whole body, including the repeated subject line, and Text is then
    // ignored.
    if (noticeFile.empty())
        body = subject + "\r\n\r\n" + std::string(text) + "\r\n";
    else
        for (const std::string& line : NoticeFileLines(ResolvePath(noticeFile, "", false)))
            body += line + "\r\n";
    SendSystemNotice(conn, to, subject, body);
}

void SendAccountExpiryNotice(TSMTPConnection& conn, const TUserSetting& account,
                             std::string_view domain) {
    const std::string plain =
        ExtractAddress(GetField(AccountNoticeAddress(account, domain), 0, ';'), true);
    // The notice days sit in the low 16 bits: (30 << 16) | 14 masked with 0xFFFF gives 14.
    const std::uint32_t days = account.Variant.User.NoticeAndInactivity & 0xFFFF;
    const std::string text = FormatServerText(stAccountExpire.Get(), {plain, IntToStr(days)});
    SendAccountNotice(conn, account, domain, Trim(account.Variant.User.NotificationFile.view()),
                      text);
}

void SendPasswordExpiryNotice(TSMTPConnection& conn, const TUserSetting& account,
                              std::string_view domain) {
    const std::string file = ConfigFolder() + "passexpirationmessage.dat";
    // The content is used just for this test; SendAccountNotice gets the name and reads the file
    // again as lines.
    if (!LoadFileToString(file).empty()) {
        SendAccountNotice(conn, account, domain, file, "");
        return;
    }
    const std::string text = FormatServerText(
        kPasswordExpiryText, {IntToStr(MailServer().C_Accounts_Policies_Pass_NotifyBefore)});
    SendAccountNotice(conn, account, domain, "", text);
}

void InstallSystemNoticeHooks() {
    SendUnknownRecipientNoticeHook().Set(
        [](TSMTPConnection& conn, std::string_view recipient, std::string_view adminAddress) {
            // The hook passes the refused recipient first and the administrator second, while the
            // function takes the addressee first, so the two are swapped here.
            SendUnknownRecipientNotice(&conn, adminAddress, recipient);
        });
    AccountStoreServices().SendQuotaWarning.Set([](bool isDomain, std::string_view recipients) {
        // The store reports whether a domain is meant and the function asks whether a mailbox is,
        // hence the negation. There is no source message, so no nesting level is carried.
        SendQuotaWarning(nullptr, recipients, !isDomain);
    });
}

}  // namespace corvane

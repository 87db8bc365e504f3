/*
 * Tells the administrator, the recipients and the sender that a virus was found in a message.
 * Control runs from the configuration switches to one pass per kind of notice: the addresses are
 * worked out first, then the notice is composed in a temporary file beside the scanned message,
 * handed to the delivery hook and deleted. The connection may be null; addresses then come from
 * the message's own header instead of the envelope. Composing first writes a multipart/report, and
 * replaces it by the template's own message when the template holds header directives.
 */
#include "mail/antivirus/VirusNotifications.h"

#include <chrono>
#include <filesystem>

#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/SystemSender.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/messages/ListFiles.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

std::string InConfig(std::string_view name) {
    // A name with a leading slash is used as it stands. Others are appended without a separator,
    // so ConfigFolder() has to end in a slash.
    if (name.starts_with('/')) return std::string(name);
    return ConfigFolder() + std::string(name);
}

// The address of a "To: " or "From: " value: the text between '<' and '>'
// when it has them, trimmed.
std::string HeaderAddress(std::string_view value) {
    return ExtractAddress(value, true);
}

std::string FirstHeaderAddress(std::string_view value) {
    const std::size_t comma = value.find(',');
    return HeaderAddress(comma == std::string_view::npos ? value : value.substr(0, comma));
}

// Automatic mail such as a bounce comes from the null sender. Answering it could start a loop, so
// VirusNoticeRecipients tells nobody in that case.
bool IsNullSender(std::string_view sender) {
    const std::string t = Trim(sender);
    return t.empty() || t == "<>";
}

// The primary domain: the first of the domain table.
std::string PrimaryDomain() {
    return GetDomainName(0);
}

// The template of Kind that exists: its own, else virusmsg.txt; '' when
// neither does.
std::string ExistingTemplate(TAVNotifyType kind) {
    // Looked up again for each notice, so a template added or deleted while the server runs counts
    // from the next notice on.
    const std::string own = InConfig(VirusNoticeTemplateName(kind));
    if (FileExists(own)) return own;
    const std::string common = InConfig("virusmsg.txt");
    if (FileExists(common)) return common;
    return {};
}

// The record the template placeholders are expanded against.
TSMTPConnection PlaceholderRecord(std::string_view messageFile, const TSMTPConnection* conn,
                                  std::string_view virusName) {
    TSMTPConnection t;
    t.FileName = messageFile;
    // The size is clamped before it is narrowed to 32 bits: a 3 GiB message gives 2147483647
    // instead of a negative number, and a negative result gives 0.
    const std::int64_t size = GetFileSizeEx(messageFile);
    t.MessageSize = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, 0x7FFFFFFF));
    t.VirusName = virusName;
    // Without a connection these fields keep their defaults, and placeholders that depend on them
    // have no transaction data to show. FileName stays the scanned message in both cases.
    if (conn) {
        t.Socket = conn->Socket;
        t.ClientIP = conn->ClientIP.str();
        t.MessageID = conn->MessageID.str();
        t.NestingLevel = conn->NestingLevel;
        t.MailFrom = conn->MailFrom.str();
        t.Recipients = conn->Recipients;
        t.RecipientCount = conn->RecipientCount;
    }
    return t;
}

// The boundary of a notice: a number from the date and time, the message
// file's name up to its first '.', '@' and the host name.
std::string NoticeBoundary(std::string_view messageFile) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string name = fs::path(std::string(messageFile)).filename().string();
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return IntToStr(ms) + name + "@" + MailServer().C_Mail_SMTP_General_HostName.str();
}

// Writes a composed text in the stored form.
bool WriteStored(TTextFile& out, std::string_view text) {
    // Template lines and message texts may begin with a dot, which the stored form needs stuffed.
    // The fixed header and boundary lines do not begin with one and are written directly.
    return out.Write(StuffMessageText(text));
}

}  // namespace

std::string VirusNoticeTemplateName(TAVNotifyType kind) {
    switch (kind) {
        case avnAdmin:
            return "virusmsgadmin.txt";
        case avnSender:
            return "virusmsgsender.txt";
        case avnRecipient:
            return "virusmsgrecipient.txt";
    }
    // Reached only for a value outside the enumeration.
    return "virusmsg.txt";
}

std::string VirusNoticeBypassName(TAVNotifyType kind) {
    switch (kind) {
        case avnAdmin:
            return "virusmsgadminbypass.txt";
        case avnSender:
            return "virusmsgsenderbypass.txt";
        case avnRecipient:
            return "virusmsgrecipientbypass.txt";
    }
    return {};
}

// A missing list file bypasses nobody. Otherwise the notice is held back when the connection does
// not pass the list, so the result of PassesListFile is inverted.
bool IsVirusNoticeBypassed(const TSMTPConnection& conn, std::string_view bypassFile) {
    const std::string path = InConfig(bypassFile);
    if (!FileExists(path)) return false;
    return !PassesListFile(conn, path);
}

// Composes the notice into noticeFile and leaves the delivery to the caller. False means that
// there is nothing to deliver, whether the notice was bypassed or could not be written. The code
// appears in the text only when there is neither a template nor a virus name.
bool SendVirusNotification(std::string_view messageFile, std::string_view noticeFile,
                           const TSMTPConnection* conn, std::string_view virusName,
                           TAVNotifyType kind, std::int32_t code) {
    // 1. The scanned message's header.
    const std::string from = DecodeMimeWords(GetFileHeaderField(messageFile, "From: "));
    const std::string to = DecodeMimeWords(GetFileHeaderField(messageFile, "To: "));

    // 2. Bypass.
    {
        // A record of its own lets one list check serve both cases, with the envelope of a
        // connection or with addresses taken from the message header.
        TSMTPConnection probe;
        if (conn) {
            probe.Recipients = conn->Recipients;
            probe.RecipientCount = conn->RecipientCount;
            probe.MailFrom = conn->MailFrom.str();
            probe.ClientIP = conn->ClientIP.str();
            probe.Socket = conn->Socket;
            probe.Authenticated = conn->Authenticated;
            probe.LocalClient = conn->LocalClient;
            probe.FileName = conn->FileName.str();
            probe.NestingLevel = conn->NestingLevel;
        } else {
            const std::string first = FirstHeaderAddress(to);
            if (!first.empty()) {
                probe.Recipients = "<" + first + ">;";
                probe.RecipientCount = 1;
            }
            const std::string sender = HeaderAddress(from);
            // A message without a From address is checked as one from the null sender.
            probe.MailFrom = sender.empty() ? std::string("<>") : "<" + sender + ">";
        }
        // Decided before the notice file is opened, so a bypassed notice writes nothing.
        if (IsVirusNoticeBypassed(probe, VirusNoticeBypassName(kind))) return false;
    }

    const std::string noticePath(noticeFile);
    const std::string systemSender = GetSystemSender(PrimaryDomain());
    const std::string templ = ExistingTemplate(kind);
    TSMTPConnection placeholders = PlaceholderRecord(messageFile, conn, virusName);
    bool directives = false;
    bool ok = true;
    {
        // 3. The notice file and the system-message header.
        TTextFile out;
        out.Assign(noticePath);
        if (!out.Rewrite()) {
            // The record is reset on each way out after it was filled, here and at the end of the
            // function.
            ResetSMTPConnection(placeholders, false);
            return false;
        }
        std::string header;
        WriteSystemMessageHeader(header, systemSender, to, "", nullptr, true, false, false);
        // The write stands before "&& ok" so that it runs even after an earlier failure, while ok
        // stays false once it was false. With the operands swapped, the first failure would skip
        // the later writes and also the Close().
        ok = out.Write(header) && ok;
        ok = out.WriteLine("Subject: " + stVirusAlert.Get()) && ok;
        // 4. The report's boundary and the text part's header.
        const std::string boundary = NoticeBoundary(messageFile);
        ok = out.WriteLine("Content-Type: multipart/report; report-type=virus-report; boundary=\"" +
                           boundary + "\"") &&
             ok;
        ok = out.WriteLine() && ok;
        ok = out.Write("This is a MIME-encapsulated message\r\n\r\n") && ok;
        ok = out.WriteLine("--" + boundary) && ok;
        ok = out.WriteLine("Content-Type: text/plain; charset=\"utf-8\"") && ok;
        ok = out.WriteLine() && ok;
        // 5. The text part.
        if (!templ.empty()) {
            TTextFile in;
            in.Assign(templ);
            if (in.Reset()) {
                std::string line;
                while (in.ReadLine(line)) {
                    // One "$$" anywhere in the template is enough. The report is still finished,
                    // and step 8 then replaces it.
                    if (line.find("$$") != std::string::npos) directives = true;
                    // Set again for each line, because the expansion can clear it to keep a line
                    // out of the notice.
                    bool writeLine = true;
                    std::string expanded =
                        ExpandMessageVariablesEx(placeholders, line, writeLine, &out, false, false);
                    if (writeLine) ok = WriteStored(out, expanded + "\r\n") && ok;
                }
                in.Close();
            }
        } else {
            std::string text = stVirusError.Get() + "\r\n" + stVirusAlert.Get() + "\r\n\r\n" +
                               stVirusSystem.Get() + "\r\n";
            // With no virus name to give, the scanner's code is the only detail left to report.
            if (virusName.empty()) text += stVirusResponse.Get() + IntToStr(code) + "\r\n";
            text += stVirusError.Get() + "\r\n\r\n";
            ok = WriteStored(out, text) && ok;
        }
        std::string received = stOriginalMessageAt.Get();
        // Replaced by hand and not through a format function, so a configured text without "%s" is
        // used unchanged and other percent signs in it do no harm.
        const std::size_t s = received.find("%s");
        if (s != std::string::npos) received.replace(s, 2, GetRFC822DateNow(false, false));
        std::string tail = received + "\r\n" + stSenderVirus.Get() + from + "\r\n" +
                           stRecipientVirus.Get() + to + "\r\n\r\n";
        if (!virusName.empty()) tail += stVirusName.Get() + std::string(virusName) + "\r\n";
        tail += "\r\n";
        ok = WriteStored(out, tail) && ok;
        // 6. The report part: the scanned message's header as read.
        ok = out.WriteLine("--" + boundary) && ok;
        ok = out.WriteLine("Content-Type: message/rfc822") && ok;
        ok = out.WriteLine() && ok;
        const std::string scanned = LoadMessageHeader(messageFile);
        // Written as loaded and not through WriteStored, which would stuff the header.
        ok = out.Write(scanned) && ok;
        const std::string inner =
            GetHeaderParam("boundary", GetHeaderFieldFromText(scanned, "Content-Type:"), ';', true);
        // The header may announce a multipart whose body is not copied. Closing it at once, with
        // "--b1--" for the boundary b1, ends the inner message before the outer boundary comes.
        if (!inner.empty()) ok = out.WriteLine("--" + inner + "--") && ok;
        // 7. The end.
        ok = out.WriteLine("--" + boundary + "--") && ok;
        // Closing can still fail when buffered data is written out, so its result counts too. The
        // file also has to be closed before step 8 opens the same path again.
        ok = out.Close() && ok;
    }
    // 8. A template with header directives makes the whole notice.
    if (ok && directives) {
        TTextFile out;
        out.Assign(noticePath);
        // Rewrite() starts the file afresh, so nothing of the report remains. If it fails, ok
        // becomes false and the clean-up below removes the file.
        if (!out.Rewrite()) {
            ok = false;
        } else {
            TSMTPConnection newConn;
            std::string fromText = systemSender;
            std::string toText = to;
            std::string subject = stVirusAlert.Get();
            WriteTemplateMessageHeader(newConn, templ, &placeholders, out, fromText, toText,
                                       subject, nullptr, false, false);
            // Only the header needed this record; the lines of the body are expanded against
            // placeholders, which therefore has to live on.
            ResetSMTPConnection(newConn, false);
            // The empty line ends the header. The template is then read a second time from its
            // start for the body.
            ok = out.WriteLine() && ok;
            TTextFile in;
            in.Assign(templ);
            if (in.Reset()) {
                std::string line;
                while (in.ReadLine(line)) {
                    bool writeLine = true;
                    std::string expanded =
                        ExpandMessageVariablesEx(placeholders, line, writeLine, &out, false, false);
                    if (writeLine) ok = WriteStored(out, expanded + "\r\n") && ok;
                }
                in.Close();
            }
            ok = out.Close() && ok;
        }
    }
    ResetSMTPConnection(placeholders, false);
    if (!ok) {
        CallLoggingProc("Antivirus: cannot write the virus notice " + noticePath);
        // A notice cut short must not be left behind where it could be taken for a complete one.
        RemoveFile(noticePath);
    }
    return ok;
}

std::string VirusNoticeRecipients(std::string_view messageFile, const TSMTPConnection* conn,
                                  TAVNotifyType kind) {
    // An empty address stays empty instead of becoming "<>;", which would look like a recipient to
    // the caller.
    auto wrap = [](const std::string& address) {
        return address.empty() ? std::string() : "<" + address + ">;";
    };
    switch (kind) {
        case avnAdmin: {
            TDomainConfig domain{};
            const std::string primary = PrimaryDomain();
            // Without a primary domain, or when its settings cannot be loaded, there is no
            // administrator address to use.
            if (primary.empty() || !LoadDomainConfig(primary, domain)) return {};
            return wrap(HeaderAddress(Trim(domain.D_AdminEmail.str())));
        }
        case avnRecipient: {
            // The envelope names the real recipients, so all of them are told, leaving out entries
            // without an address. The To header is a fallback and gives one address at most, and
            // only one in a local domain.
            if (conn) {
                std::string list;
                for (std::int32_t i = 0; i < conn->RecipientCount; ++i) {
                    const std::string address =
                        ExtractAddress(GetRecipientAt(conn->Recipients, i), true);
                    if (!address.empty()) list += wrap(address);
                }
                return list;
            }
            const std::string address = FirstHeaderAddress(GetFileHeaderField(messageFile, "To: "));
            if (address.empty() || !IsLocalDomain(address, false)) return {};
            return wrap(address);
        }
        case avnSender: {
            if (conn) {
                if (IsNullSender(conn->MailFrom.str())) return {};
                return wrap(ExtractAddress(conn->MailFrom.str(), true));
            }
            // Without a transaction only a From address of this server is
            // trusted enough to be told.
            const std::string address = HeaderAddress(GetFileHeaderField(messageFile, "From: "));
            if (address.empty() || !IsLocalDomain(address, false)) return {};
            return wrap(address);
        }
    }
    return {};
}

// Handles one kind of notice from start to finish. Failures are logged at most and not returned,
// so a notice that cannot be sent does not stop the caller.
void SendVirusNoticeOfType(std::string_view messageFile, const TSMTPConnection* conn,
                           std::string_view virusName, TAVNotifyType kind, std::int32_t code) {
    if (!FileExists(messageFile)) return;
    // Worked out before the file is made, so a kind without recipients costs no file.
    const std::string recipients = VirusNoticeRecipients(messageFile, conn, kind);
    if (recipients.empty()) return;
    const std::string folder =
        SetTrailingSlash(fs::path(std::string(messageFile)).parent_path().string());
    const std::string notice = GetUniqueFileName(folder, ".tmp", true);
    if (!SendVirusNotification(messageFile, notice, conn, virusName, kind, code)) {
        // A bypassed notice returns before the composing function reaches its own clean-up, so the
        // file name is cleared here as well.
        RemoveFile(notice);
        return;
    }
    TSMTPConnection delivery;
    // The null sender keeps a notice that cannot be delivered from causing a bounce, which could
    // in turn set off more mail.
    delivery.MailFrom = "<>";
    delivery.FileName = notice;
    if (conn) {
        delivery.MessageID = conn->MessageID.str();
        // Carried on from the scanned message, so the notice does not start again at the default
        // level.
        delivery.NestingLevel = conn->NestingLevel;
    }
    if (!DeliverMessageFileHook().CallOr(false, delivery, recipients, false, false, false))
        CallLoggingProc("Antivirus: cannot deliver the virus notice to " + recipients);
    // Removed whether or not the delivery succeeded, so there is no later attempt from this file.
    // The hook has to be done with the file when it returns.
    RemoveFile(notice);
    ResetSMTPConnection(delivery, false);
}

void SendVirusNotifications(std::string_view messageFile, const TSMTPConnection* conn,
                            std::string_view virusName, std::int32_t code) {
    const TMailServer& s = MailServer();
    // The three switches are independent. Each one that is on composes its own notice, so a bypass
    // or failure of one kind does not hold back the others.
    if (s.Config.C_AV_Action_InfoToAdmin)
        SendVirusNoticeOfType(messageFile, conn, virusName, avnAdmin, code);
    if (s.Config.C_AV_Action_InfoToRecipient)
        SendVirusNoticeOfType(messageFile, conn, virusName, avnRecipient, code);
    if (s.Config.C_AV_Action_InfoToSender)
        SendVirusNoticeOfType(messageFile, conn, virusName, avnSender, code);
}

}  // namespace corvane

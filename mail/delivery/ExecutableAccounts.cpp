#include "mail/delivery/ExecutableAccounts.h"

#include <algorithm>
#include <cstdio>

#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/messages/ListFiles.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/SystemNotices.h"
#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/FilterPlugins.h"
#include "platform/codec/Charset.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"

namespace corvane {

namespace {

constexpr std::int32_t kMessageTextLimit = 65536;

// The decoded Subject of the message file.
std::string DecodedSubject(std::string_view fileName) {
    return DecodeMimeWords(Trim(GetFileHeaderField(fileName, "Subject:")));
}

// Whether Text holds a byte above 127.
bool HasHighBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

// Forwards Conn's message to the ';'-list Targets with the no-reply form of
// its sender, unless the sender is "<>" or there is no target.
void ForwardAccountCopy(TSMTPConnection& conn, std::string_view targets) {
    const std::string list = TrimRight(targets);
    if (list.empty() || Trim(conn.MailFrom.view()) == "<>") return;
    const std::string sender =
        MakeNoReplyAddressHook().CallOr(conn.MailFrom.str(), conn.MailFrom.str());
    ForwardMessageCopy(conn, list, sender, false);
}

// The working copy an executable account with a subject password sees:
// Conn.FileName is a copy whose subject lacks the password while it lives.
class TPasswordCopy {
  public:
    explicit TPasswordCopy(TSMTPConnection& conn) : conn_(conn), entry_(conn.FileName.str()) {}
    ~TPasswordCopy() {
        if (conn_.FileName.str() != entry_) std::remove(conn_.FileName.str().c_str());
        conn_.FileName = entry_;
    }
    TPasswordCopy(const TPasswordCopy&) = delete;
    TPasswordCopy& operator=(const TPasswordCopy&) = delete;

    // Whether the decoded subject begins with Password; when it does, the
    // working copy gets the rest of the subject.
    bool Accept(std::string_view password) {
        const std::string subject = DecodedSubject(entry_);
        if (subject.compare(0, password.size(), password) != 0) return false;
        std::string rest = Trim(subject.substr(password.size()));
        if (HasHighBytes(rest)) rest = EncodeMimeWord(rest, "utf-8", meBase64);
        std::string file = entry_;
        SetMessageHeader(file, "Subject: ", rest, false, true);
        conn_.FileName = file;
        return true;
    }

  private:
    TSMTPConnection& conn_;
    std::string entry_;
};

// Runs the account by its kind; Command receives the text to log, ExitCode
// the program's code (0 for the other kinds). True on success.
bool RunExecutable(TSMTPConnection& conn, const TUserSetting& account, std::string& command,
                   std::int32_t& exitCode) {
    const TExecutableAccount& e = account.Variant.Executable;
    exitCode = 0;
    switch (e.ExecType) {
        case etExecutable: {
            const std::vector<std::string> args = BuildExecutableArguments(conn, account);
            command = TrimRight(JoinArray(args, " ", true));
            exitCode = -1;
            if (args.empty()) return false;
            const TRunOutcome outcome =
                RunArgvWithTimeout(args, kExecutableTimeoutMs, exitCode, conn.FileName.view());
            if (outcome == TRunOutcome::TimedOut)
                WriteLog(0, ltSMTP, "SYSTEM",
                         "Executable " + args[0] + " did not end in time and was stopped", 2);
            return outcome == TRunOutcome::Exited && exitCode == 0;
        }
        case etStdCall:
        case etCdecl: {
            command = ResolvePath(Trim(e.Application.view()), InstallFolder(), false);
            bool answer = false;
            return CallFilterPlugin(conn, command, e.ExecType == etCdecl, answer);
        }
        case etURL:
            command.clear();
            return CallURLFilter(conn, Trim(e.Application.view()) + e.Parameters.str(), true);
    }
    return false;
}

// The pieces of a message's decoded text, N_Size characters each; the
// extraction continues where the last one stopped.
class TTextPieces {
  public:
    TTextPieces(std::string fileName, std::int32_t size)
        : fileName_(std::move(fileName)), size_(size > 0 ? static_cast<std::size_t>(size) : 0) {}

    // The next piece; false when no text is left after it.
    bool Next(std::string& piece) {
        const std::size_t size = size_ > 0 ? size_ : static_cast<std::size_t>(kMessageTextLimit);
        if (pending_.size() <= size && more_) {
            std::string text;
            more_ =
                ExtractMessageText(fileName_, text, static_cast<std::int32_t>(size), lineCounter_);
            pending_ += text;
        }
        if (pending_.size() > size) {
            piece = pending_.substr(0, size);
            pending_.erase(0, size);
            return true;
        }
        piece = pending_;
        pending_.clear();
        return more_ && size_ > 0;
    }

  private:
    std::string fileName_;
    std::size_t size_;
    std::string pending_;
    std::int32_t lineCounter_ = 0;
    bool more_ = true;
};

// Writes and sends notice I of Parts about Conn's message (Piece: its part
// of the text); false when no more notices follow.
void SendNotice(TSMTPConnection& conn, const TUserSetting& account, std::string_view address,
                std::int32_t index, std::int32_t parts, const std::string& piece) {
    const TNotificationAccount& n = account.Variant.Notification;
    const std::string sender = DecodeMimeWords(GetEnvelopeOrHeaderValue(conn, "From: "));
    const std::string subject = DecodedSubject(conn.FileName.view());
    std::string text;
    if (n.SendFrom) text += "F: " + sender + " ";
    if (n.SendTo)
        text += std::string("T: ") + DecodeMimeWords(GetEnvelopeOrHeaderValue(conn, "To: ")) + " ";
    if (n.SendSubject) text += "S: " + subject + " ";
    if (n.SendDateTime) {
        const TDateTime now = Now();
        text += std::string("D: ") + DateToStr(now) + " " + TimeToStr(now) + " ";
    }
    if (n.SendBody) text += piece;
    if (!n.File.empty()) {
        std::string front;
        for (const std::string& line : NoticeFileLines(ResolvePath(Trim(n.File.view()), "", false)))
            front += line + "\r\n";
        text = front + "\r\n" + text;
    }
    if (!n.Body.empty())
        text = ExpandMessageVariables(conn, n.Body.view(), true, false) + "\r\n\r\n" + text;

    std::string noticeSubject =
        n.Subject.empty() ? subject : ExpandMessageVariables(conn, n.Subject.view(), true, false);
    const std::string noticeFrom =
        n.From.empty() ? sender : ExpandMessageVariables(conn, n.From.view(), true, false);
    const std::string label = std::to_string(index) + std::string("/") + std::to_string(parts);
    if (parts > 1) noticeSubject += " " + label;

    TSMTPConnection record;
    record.NestingLevel = conn.NestingLevel;
    record.MailFrom = "<>";
    record.MessageID = MakeMessageFileName();
    std::string message;
    WriteSystemMessageHeader(message, noticeFrom, address, noticeSubject, nullptr,
                             n.IntoSubject != 0, false, true);
    if (n.IntoSubject) {
        std::string line = (parts > 1 ? label + " " : std::string()) + text;
        std::string flat;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "\r\n") == 0) {
                flat += ' ';
                ++i;
            } else if (line[i] == '\r' || line[i] == '\n') {
                flat += ' ';
            } else {
                flat += line[i];
            }
        }
        message += std::string("Subject: ") + Trim(flat) + "\r\n";
    }
    message += "\r\n" + StuffMessageText(text) + "\r\n";
    const std::string file = WriteNoticeFile(message);
    if (file.empty()) return;
    record.FileName = file;
    switch (n.Sender) {
        case lsSender:
            record.MailFrom = conn.MailFrom.str();
            break;
        case lsOwner:
            record.MailFrom =
                '<' +
                ExtractAddress(ExpandMessageVariables(conn, n.From.view(), true, false), true) +
                ">";
            break;
        default:
            break;
    }
    const std::string notifyTo = Trim(n.NotifyTo.view());
    WriteLog(0, ltSMTP, "SYSTEM", "Notification sent to " + notifyTo, 2);
    if (n.IMNotification)
        SendMessageAsIM(file, notifyTo, "", true);
    else
        DeliverMessageFileHook().CallOr(false, record, notifyTo, true, false, false);
    std::remove(file.c_str());
    ResetSMTPConnection(record, true);
}

}  // namespace

std::vector<std::string> BuildExecutableArguments(TSMTPConnection& conn,
                                                  const TUserSetting& account) {
    const TExecutableAccount& e = account.Variant.Executable;
    const std::string program = ResolvePath(Trim(e.Application.view()), InstallFolder(), false);
    if (program.empty()) return {};
    std::vector<std::string> args{program};
    for (std::string& a :
         SplitExpandedArguments(ExpandMessageVariablePieces(conn, e.Parameters.view(), true)))
        args.push_back(std::move(a));
    return args;
}

bool ExecutableSenderAllowed(const TSMTPConnection& conn, std::string_view address) {
    if (conn.Authenticated || conn.LocalClient) return true;
    return IsListedInFile(conn, ConfigFolder() + kExecutableSendersFile, address);
}

bool DeliverToExecutable(TSMTPConnection& conn, const TUserSetting& account,
                         std::string_view address) {
    const TExecutableAccount& e = account.Variant.Executable;
    {
        TPasswordCopy copy(conn);
        const std::string password = TrimRight(e.ExecPass.view());
        if (!password.empty() && !copy.Accept(password)) return true;
        if (password.empty() && !ExecutableSenderAllowed(conn, address)) {
            WriteLog(0, ltSMTP, "SYSTEM",
                     "Executable " + Trim(e.Application.view()) + " not run for " +
                         FormatSenderForLog(ExtractAddress(conn.MailFrom.view(), true)) +
                         ": the sender may not run it",
                     2);
            return true;
        }
        std::string command;
        std::int32_t exitCode = 0;
        if (RunExecutable(conn, account, command, exitCode))
            WriteLog(0, ltSMTP, "SYSTEM",
                     "Executable " + command + std::string(" Success [") +
                         std::to_string(exitCode) + "]",
                     2);
        else
            WriteLog(0, ltSMTP, "SYSTEM", "Executable " + command + " Failure", 2);
    }
    ForwardAccountCopy(conn, e.ExecForwardCopy.view());
    return true;
}

bool NotificationWanted(TSMTPConnection& conn, const TUserSetting& account) {
    const TNotificationAccount& n = account.Variant.Notification;
    if (n.FilterType == 0) return true;
    if (n.FilterType != 2) return false;
    bool matched = false;
    const std::string filterFile =
        n.FilterFile.empty() ? std::string() : ResolvePath(Trim(n.FilterFile.view()), "", false);
    if (!filterFile.empty() && FileExists(filterFile)) {
        matched = MatchContentFilterFileHook().CallOr(0, conn, filterFile) == 1;
    } else {
        THeaderType kind = static_cast<THeaderType>(n.Kept787);
        TContainType comparison = static_cast<TContainType>(n.Kept788);
        const std::string value = n.KeptText789.str();
        if (IsBodyHeaderType(kind)) {
            TContentFilterRecord record;
            matched = EvaluateMessageCondition(conn, kind, comparison, 0, value, record);
            ClearContentFilterRecord(record);
        } else {
            matched = MatchHeaderCondition(conn, kind, comparison, value, "", 0);
        }
    }
    return n.Send ? matched : !matched;
}

bool DeliverToNotification(TSMTPConnection& conn, const TUserSetting& account,
                           std::string_view address) {
    const TNotificationAccount& n = account.Variant.Notification;
    if (NotificationWanted(conn, account)) {
        const std::int32_t count = n.Count == 0 ? 1 : n.Count;
        std::int32_t parts = 0;
        std::string piece;
        if (count > 1 && n.SendBody) {
            TTextPieces counter(conn.FileName.str(), n.Size);
            bool more = true;
            while (more && parts < count) {
                more = counter.Next(piece);
                ++parts;
            }
        }
        TTextPieces pieces(conn.FileName.str(), n.Size);
        for (std::int32_t i = 1; i <= count; ++i) {
            bool more = false;
            piece.clear();
            if (n.SendBody) more = pieces.Next(piece);
            SendNotice(conn, account, address, i, parts, piece);
            if (!more) break;
        }
    }
    ForwardAccountCopy(conn, n.ForwardCopy.view());
    return true;
}

bool SendMessageAsIM(std::string_view fileName, std::string_view recipients,
                     std::string_view sender, bool deleteFile) {
    const std::string file(fileName);
    auto done = [&](bool result) {
        if (deleteFile) std::remove(file.c_str());
        return result;
    };
    const TMailServer& s = MailServer();
    if (s.C_IM_General_Disable) return done(false);
    const std::string to = Trim(GetField(recipients, 0, ';'));
    std::string from(sender);
    if (from.empty()) {
        from = DecodeMimeWords(Trim(GetFileHeaderField(file, "From:")));
        if (from.find('<') == std::string::npos) from = ExtractAddress(from, true);
    }
    std::string text;
    std::int32_t lines = 0;
    ExtractMessageText(file, text, kMessageTextLimit, lines);
    const std::string body = std::string("\r\nSubject: ") + DecodedSubject(file) +
                             "\r\nFrom: " + from + "\r\n\r\n" + text;
    const std::string node = Trim(s.C_IM_EmailTransportNode.view());
    if (!node.empty()) {
        std::replace(from.begin(), from.end(), '@', '%');
        const std::size_t close = from.find('>');
        if (close == std::string::npos)
            from += "@" + node;
        else
            from.insert(close, "@" + node);
    }
    return done(SendIMMessageHook().CallOr(false, from, to, std::string_view(), body));
}

std::string BuildSMSText(const TSMTPConnection& conn) {
    std::string text;
    std::int32_t lines = 0;
    ExtractMessageText(conn.FileName.view(), text, kMessageTextLimit, lines);
    std::string sms = TrimRight(DecodedSubject(conn.FileName.view()) + "\r\n" + text);
    if (sms.size() > kSMSTextLimit) sms = TrimPartialUTF8(sms.substr(0, kSMSTextLimit));
    return sms;
}

void SendMessageAsSMS(TSMTPConnection& conn, std::string_view recipient) {
    if (!MailServer().C_SMSService_Active) return;
    std::string number = GetField(ExtractAddress(recipient, true), 0, '@');
    if (number.size() >= 4 && SameText(number.substr(0, 4), "sms:")) number.erase(0, 4);
    SendSMSViaHTTP(number, BuildSMSText(conn), conn.MailFrom.view(),
                   conn.Authenticated ? conn.SenderAccountAddress.view() : std::string_view());
}

void AppendTextFileToMessage(std::string_view fileName, TTextFile& output, TSMTPConnection* conn,
                             std::uint8_t encoding, std::string_view charset) {
    if (fileName.empty()) return;
    for (std::string line : NoticeFileLines(std::string(fileName))) {
        if (conn != nullptr) line = ExpandMessageVariables(*conn, line, true, false);
        if (!charset.empty() && HasHighBytes(line)) line = ConvertCharset("utf-8", charset, line);
        if (encoding != me7bit) line = EncodeMimeText(static_cast<TMIMEEncoding>(encoding), line);
        if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
        output.WriteLine(line);
    }
}

void InstallExecutableAccountHooks() {
    DeliverToExecutableHook().Set(&DeliverToExecutable);
    DeliverToNotificationHook().Set(&DeliverToNotification);
    SendMessageAsIMHook().Set(&SendMessageAsIM);
    SendMessageAsSMSHook().Set(&SendMessageAsSMS);
}

}  // namespace corvane

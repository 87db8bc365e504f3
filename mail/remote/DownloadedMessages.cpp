#include "mail/remote/DownloadedMessages.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MessageFiles.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/ProcessMessage.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/ResultStatistics.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/MessageRules.h"
#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// The working values of one message.
struct TDownloadedMessage {
    std::string EnvelopeFrom = "<>";
    std::string Recipients;
    std::string FoundAddresses;
    std::string HeaderValues;
    bool Delivered = false;
    bool ToFolder = false;
};

constexpr char kCandidateSeparator = '\0';

void AddCandidate(std::string& list, std::string_view value) {
    if (value.empty()) return;
    if (!list.empty()) list += kCandidateSeparator;
    list.append(value);
}

// A list of ';'-ended items as the log shows it: the first 64 characters
// and "..." when longer, without a trailing ';'.
std::string LogList(std::string list) {
    if (list.size() > 64) list = list.substr(0, 64) + "...";
    if (!list.empty() && list.back() == ';') list.pop_back();
    return list;
}

void Log(TCustomWinSocket* socket, std::string_view text) {
    std::string source = socket ? socket->GetRemoteAddress() : std::string();
    if (source.empty()) source = "SYSTEM";
    WriteLog(GetThreadNumber(), ltPOP3, source, "Client session " + std::string(text), 1);
}

void LogError(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

bool ReadDownloadedHeaders(TPOP3ClientConnection& conn, TDownloadedMessage& msg) {
    const std::string& file = conn.MessageFile;
    conn.ClientIP.clear();
    std::string received = GetFileHeaderField(file, "Received: ");
    const std::size_t open = received.find('[');
    if (open != std::string::npos) {
        received.erase(0, open + 1);
        const std::size_t close = received.find(']');
        if (close != std::string::npos) {
            const std::string ip = Trim(received.substr(0, close));
            if (IsIPAddressOrMask(ip)) conn.ClientIP = ip.substr(0, 63);
        }
    }
    if (conn.Config.Dedupe) {
        const std::string id = GetFileHeaderField(file, "Message-Id: ");
        if (!id.empty()) {
            const std::string key = ";" + id + ";";
            if (conn.SeenMessageIds.find(key) != std::string::npos) return false;
            conn.SeenMessageIds += key;
        }
    }
    std::string sender = DecodeMimeWords(GetFileHeaderField(file, "Reply-To: "));
    if (sender.empty()) sender = DecodeMimeWords(GetFileHeaderField(file, "From: "));
    if (!sender.empty()) msg.EnvelopeFrom = ExtractAddress(sender, false, true);
    return true;
}

void DetermineDomainPOPRecipients(TPOP3ClientConnection& conn, TDownloadedMessage& msg,
                                  TMigrateConnection mode) {
    const TRemoteConfig& config = conn.Config;
    const std::string& file = conn.MessageFile;
    std::string candidates;
    if (config.ParseHeaders) {
        auto addValues = [&](std::string_view name) {
            const std::string value =
                SplitRecipientValue(DecodeMimeWords(GetAllHeaderValues(file, name)));
            AddCandidate(msg.HeaderValues, value);
        };
        const std::string hdrFile = RemoteDataFilePath(config, ".hdr");
        if (!hdrFile.empty()) {
            for (const std::string& raw : ReadConfigLines(hdrFile)) {
                std::string name = Trim(StripComment(raw));
                if (name.empty()) continue;
                if (name.find(':') == std::string::npos) name += ':';
                addValues(name);
            }
        }
        for (const char* name : {"X-Envelope-To: ", "X-RCPT-To: ", "Delivered-To: "}) {
            if (!msg.HeaderValues.empty()) break;
            addValues(name);
        }
        AddCandidate(candidates, msg.HeaderValues);
    }
    if (!config.NoReceived && candidates.empty()) {
        const std::string values = GetHeaderField(file, "Received: ", fhsAll);
        if (config.ReceiveAll) {
            const std::string all = ParseReceivedForAddresses(values, true);
            std::size_t start = 0;
            while (start < all.size()) {
                std::size_t end = all.find(';', start);
                if (end == std::string::npos) end = all.size();
                const std::string address = all.substr(start, end - start);
                start = end + 1;
                if (!address.empty() && IsLocalDomain(GetAddressDomain(address), false)) {
                    AddCandidate(candidates, address);
                    break;
                }
            }
        } else {
            AddCandidate(candidates, ParseReceivedForAddresses(values, false));
        }
    }
    if (candidates.empty()) {
        for (const char* name : {"To: ", "Cc: "}) {
            const std::string value = StripParenComments(
                SplitRecipientValue(DecodeMimeWords(GetFileHeaderField(file, name))), false);
            AddCandidate(candidates, value);
        }
    }

    const std::string routeFile = config.Routing ? RemoteDataFilePath(config, ".rt") : "";
    const std::string domainFile = config.ConvertDomains ? RemoteDataFilePath(config, ".dom") : "";
    const std::string accountDomain = Trim(config.AccountDomain.view());
    std::size_t start = 0;
    while (start <= candidates.size()) {
        std::size_t end = candidates.find(kCandidateSeparator, start);
        if (end == std::string::npos) end = candidates.size();
        const std::string item = Trim(std::string_view(candidates).substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;

        if (!config.NoNames) {
            std::string name = item.substr(0, item.find('<'));
            std::erase(name, '"');
            name = Trim(name);
            TUserSetting account;
            std::string domain;
            if (!name.empty() && FindAccountByName(name, account, domain)) {
                const std::string match = Trim(config.MatchEmail.view());
                if (match.empty() || LowerCase(ExtractAddress(match, true)) ==
                                         LowerCase(ExtractAddress(item, true))) {
                    msg.Recipients += MainAlias(account) + "@" + domain + ";";
                    msg.Delivered = true;
                    continue;
                }
            }
        }
        std::string address = ExtractAddress(item, true);
        if (address.empty()) continue;
        if (address.find('@') == std::string::npos && !accountDomain.empty())
            address += "@" + accountDomain;
        msg.FoundAddresses += address + ";";
        if (!routeFile.empty()) {
            bool flag = false;
            if (RouteAddressByFile(address, routeFile, flag, false) && address.size() >= 2 &&
                address.front() == '<' && address.back() == '>')
                address = address.substr(1, address.size() - 2);
        }
        if (!domainFile.empty()) ConvertRecipientDomain(address, domainFile, accountDomain);

        TUserSetting account;
        if (FindAccount(address, account)) {
            msg.Recipients += address + ";";
            msg.Delivered = true;
            continue;
        }
        const std::string domain = GetAddressDomain(address);
        if (domain.empty() || !IsLocalDomain(domain, false)) continue;
        if (mode != mcNone) {
            msg.Recipients += address + ";";
            continue;
        }
        TDomainConfig domainConfig;
        if (!LoadDomainConfig(domain, domainConfig)) continue;
        if (domainConfig.D_Type != dtBackup && domainConfig.D_Type != dtDistributed) continue;
        const std::string host = Trim(domainConfig.D_DomainValue.view());
        if (!host.empty()) address = "@" + host + ":" + address;
        msg.Recipients += address + ";";
        msg.Delivered = true;
    }
}

// Rewrites File from one stored form into the other; true when it is in
// the wanted form afterwards.
bool ConvertFileForm(const std::string& file, TMessageFileForm from, TMessageFileForm to) {
    if (from == to) return true;
    bool opened = true;
    const std::string text = LoadFileToString(file);
    if (text.empty() && GetFileSizeEx(file, false) != 0) opened = false;
    if (!opened) return false;
    const std::string converted = to == TMessageFileForm::Unstuffed ? PlainFormOfStoredText(text)
                                                                    : StoredFormOfPlainText(text);
    const std::string temp = file + ".cnv";
    try {
        if (!SaveStringToFile(converted, temp)) return false;
    } catch (...) {
        RemoveFile(temp);
        return false;
    }
    if (MoveFile(temp, file)) return true;
    RemoveFile(temp);
    return false;
}

// Hands the message file File to the processing for msg.Recipients; true
// when it was accepted (or the account's rules threw it away).
bool DeliverDownloadedMessage(TPOP3ClientConnection& conn, TDownloadedMessage& msg,
                              const std::string& file, TCustomWinSocket* socket) {
    bool accepted = false;
    TSMTPConnection smtp;
    try {
        smtp.MailFrom = msg.EnvelopeFrom;
        smtp.FileName = file;
        smtp.MessageSize = static_cast<std::int32_t>(std::max<std::int64_t>(
            0, std::min<std::int64_t>(GetFileSizeEx(file, false), INT32_MAX)));
        smtp.MessageID = MakeMessageFileName();
        smtp.Injected = true;
        smtp.ClientIP = conn.ClientIP.empty() ? std::string("127.0.0.1") : conn.ClientIP;
        if (!SetConnectionRecipientsHook().CallIfSet(smtp, msg.Recipients, false,
                                                     std::string_view()))
            LoadRecipientList(smtp, msg.Recipients);
        smtp.State = TSMTPState::stDataDone;

        const std::string rulesFile = RemoteDataFilePath(conn.Config, ".rules.dat");
        if (!rulesFile.empty())
            RunRuleFile(smtp, rulesFile, std::string_view(), TRuleScope::Message, 0, nullptr);
        if (IsMessageTrash(smtp)) {
            RemoveFile(file);
            accepted = true;
        } else {
            TProcessMessage result{};
            accepted = ProcessIncomingMessage(smtp, result, false, false, false);
            TStatistics* stats = SMTPServiceStateHook().CallOr(TSMTPServiceState{}).Statistics;
            if (stats) {
                if (accepted) AddMessageInStatistic(*stats);
                AddResultStatistics(smtp, *stats);
            }
            if (!accepted)
                Log(socket, "Message for '" + LogList(msg.Recipients) +
                                "' refused by the processing: " + result.Reply.str());
        }
    } catch (const std::exception& e) {
        LogError(std::string("Downloaded message not delivered: ") + e.what());
        accepted = false;
    } catch (...) {
        accepted = false;
    }
    ResetSMTPConnection(smtp, false);
    if (accepted) {
        if (msg.FoundAddresses.empty())
            Log(socket, "Message delivered to '" + LogList(msg.Recipients) + "'");
        else
            Log(socket, "Message for '" + LogList(msg.FoundAddresses) + "' delivered to '" +
                            LogList(msg.Recipients) + "'");
    }
    return accepted;
}

// Keeps an undeliverable message in the bad-mail folder; the log line names
// the file.
void KeepAsBadMail(const TPOP3ClientConnection& conn, const std::string& file,
                   TCustomWinSocket* socket, std::string_view why) {
    if (GetFileSizeEx(file, false) < 0) return;
    const std::string folder = RemoteBadMailFolder();
    const std::string target = GetUniqueFileName(folder, ".eml", false);
    if (EnsureFolder(folder) && MoveFile(file, target)) {
        Log(socket, "Message of remote account '" + RemoteAccountAddress(conn.Config) +
                        "' not delivered (" + std::string(why) + "): kept as " + target);
        return;
    }
    RemoveFile(target);
    LogError("Message of remote account '" + RemoteAccountAddress(conn.Config) +
             "' not delivered (" + std::string(why) + ") and not kept: " + file +
             " could not be moved to " + folder);
}

bool IsSafeRemoteFolderName(std::string_view name) {
    if (name.empty() || name.front() == '~') return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    std::string_view rest = name;
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return IsSafeMailboxSubfolder(rest);
}

}  // namespace

TMigrationCounters& MigrationCounters() {
    static TMigrationCounters counters;
    return counters;
}

std::string RemoteBadMailFolder() {
    std::string root = MailServer().C_System_Storage_Dir_MailPath.str();
    if (!root.empty() && root.back() != '/') root += '/';
    return root + "_badmail/";
}

std::string ParseReceivedForAddresses(std::string_view values, bool all) {
    std::string result;
    std::size_t start = 0;
    while (start < values.size()) {
        std::size_t end = values.find('\xFF', start);
        if (end == std::string_view::npos) end = values.size();
        std::string value;
        for (const char c : values.substr(start, end - start)) {
            if (c == '\r') continue;
            value += (c == '\n' || c == '\t') ? ' ' : c;
        }
        start = end + 1;
        value = LowerCase(value);
        const std::size_t at = value.find("for ");
        if (at == std::string::npos) continue;
        value.erase(0, at + 4);
        value = ExtractAddress(value.substr(0, value.find(';')), true);
        if (value.find('@') == std::string::npos) continue;
        if (all)
            result += value + ";";
        else
            result = value;
    }
    return result;
}

std::string GetAllHeaderValues(std::string_view messageFile, std::string_view headerName) {
    const std::string raw = GetHeaderField(messageFile, headerName, fhsAll);
    std::string result;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\xFF', start);
        if (end == std::string::npos) end = raw.size();
        std::string value = raw.substr(start, end - start);
        start = end + 1;
        if (value.size() >= headerName.size()) value.erase(0, headerName.size());
        std::string unfolded;
        for (const char c : value)
            if (c != '\r' && c != '\n') unfolded += c;
        result += Trim(unfolded) + "; ";
    }
    if (result.size() >= 2) result.resize(result.size() - 2);
    return result;
}

std::string SplitRecipientValue(std::string_view value) {
    std::string result(value);
    bool quoted = false;
    for (char& c : result) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ',' || c == ';'))
            c = kCandidateSeparator;
    }
    return result;
}

void ConvertRecipientDomain(std::string& address, std::string_view tableFile,
                            std::string_view accountDomain) {
    const std::size_t at = address.find('@');
    const std::string mailbox = at == std::string::npos ? address : address.substr(0, at);
    const std::string domain = at == std::string::npos ? "" : LowerCase(address.substr(at + 1));
    for (const std::string& raw : ReadConfigLines(tableFile)) {
        std::string line = Trim(StripComment(raw));
        if (line.empty()) continue;
        const std::size_t lineAt = line.find('@');
        if (lineAt != std::string::npos) line.erase(0, lineAt + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (LowerCase(Trim(line.substr(0, eq))) != domain) continue;
        std::string to = Trim(line.substr(eq + 1));
        if (to.empty()) to = std::string(accountDomain);
        address = mailbox + "@" + to;
        return;
    }
}

std::string GetDownloadFolder(const TPOP3ClientConnection& conn) {
    std::string target = Trim(conn.Config.TargetFolder.view());
    if (target.empty()) return {};
    std::string root = MailServer().C_System_Storage_Dir_MailPath.str();
    if (!root.empty() && root.back() != '/') root += '/';
    std::string folder;
    if (target.front() == '/') {
        folder = target;
        if (folder.back() != '/') folder += '/';
        if (PathClimbsOut(folder) || !IsRealPathInside(root, folder, true)) return {};
    } else {
        if (target.back() == '/') target.pop_back();
        if (!IsSafeMailboxSubfolder(target)) return {};
        folder = root + target + "/";
    }
    if (conn.Config.UseIMAP) {
        if (!IsSafeRemoteFolderName(conn.IMAPFolder)) return {};
        folder += conn.IMAPFolder;
        if (folder.back() != '/') folder += '/';
    }
    return folder;
}

TMessageFileForm DownloadFileForm(const TPOP3ClientConnection& conn) {
    const bool toFolder = !Trim(conn.Config.TargetFolder.view()).empty() ||
                          (!conn.Config.DomainPOP &&
                           conn.Config.ForwardTo.view().find('/') != std::string_view::npos);
    return toFolder && conn.Config.UseIMAP ? kIMAPFileForm : kQueueFileForm;
}

TDownloadResult ProcessDownloadedMessage(TPOP3ClientConnection& conn, bool parseRecipients,
                                         TCustomWinSocket* socket, TMigrateConnection mode) {
    TDownloadedMessage msg;
    const std::string file = conn.MessageFile;
    bool delivered = false;
    bool deliveryTried = false;
    try {
        if (mode == mcMigrate) parseRecipients = true;
        if (!ReadDownloadedHeaders(conn, msg)) return TDownloadResult::Duplicate;
        if (parseRecipients) DetermineDomainPOPRecipients(conn, msg, mode);
        if (mode == mcFinish || mode == mcMigrateMessages || mode == mcMigrate) {
            MigrationCounters().Messages.fetch_add(1, std::memory_order_relaxed);
            ++conn.MessageCount;
        }
        if (mode == mcMigrate) {
            if (!msg.Recipients.empty() && msg.Recipients.back() == ';') msg.Recipients.pop_back();
            if (!msg.Recipients.empty() && msg.Recipients.find(';') == std::string::npos) {
                std::string mailbox, domain;
                SplitAddress(msg.Recipients, mailbox, domain, true);
                if (conn.Domain.empty()) conn.Domain = LowerCase(domain);
                const std::string alias = LowerCase(mailbox) + ";";
                if (!mailbox.empty() &&
                    (";" + conn.AliasList).find(";" + alias) == std::string::npos)
                    conn.AliasList += alias;
            }
            msg.Recipients.clear();
            msg.Delivered = false;
        } else {
            if (msg.Recipients.empty()) {
                const std::string forward = Trim(conn.Config.ForwardTo.view());
                if (forward.find('/') != std::string::npos) {
                    conn.Config.TargetFolder = forward;
                    msg.ToFolder = true;
                } else {
                    msg.Recipients = forward;
                }
            }
            const std::string extra = Trim(conn.Config.ExtraForward.view());
            if (!extra.empty()) {
                if (!msg.Recipients.empty() && msg.Recipients.back() != ';') msg.Recipients += ";";
                msg.Recipients += extra;
            }
        }

        const bool fileIt = !msg.Delivered && (msg.Recipients.empty() || msg.ToFolder) &&
                            !Trim(conn.Config.TargetFolder.view()).empty();
        std::string deliverFile = file;
        if (!msg.Recipients.empty()) {
            deliveryTried = true;
            // The processing takes the file it is given; a message that is
            // filed as well is delivered from a copy.
            if (fileIt) {
                deliverFile = GetUniqueTempFileName(".tmp", false);
                if (!CopyFileSafe(file, deliverFile, false, false, false)) {
                    RemoveFile(deliverFile);
                    deliverFile.clear();
                }
            }
            if (!deliverFile.empty() &&
                ConvertFileForm(deliverFile, conn.MessageFileForm, kQueueFileForm)) {
                delivered = DeliverDownloadedMessage(conn, msg, deliverFile, socket);
            } else if (!deliverFile.empty()) {
                LogError("Downloaded message " + deliverFile + " could not be read");
            }
            if (deliverFile != file) RemoveFile(deliverFile);
        }
        if (fileIt) {
            const std::string folder = GetDownloadFolder(conn);
            if (folder.empty()) {
                KeepAsBadMail(conn, file, socket,
                              "target folder outside the mail folder: " +
                                  conn.Config.TargetFolder.str() + " " + conn.IMAPFolder);
                return delivered ? TDownloadResult::Delivered : TDownloadResult::NotDelivered;
            }
            const std::string extension = conn.Config.UseIMAP ? ".imap" : "p.tmp";
            const TMessageFileForm form = conn.Config.UseIMAP ? kIMAPFileForm : kPOP3FileForm;
            const std::string name = file.substr(file.rfind('/') + 1);
            const std::string target = name.size() > extension.size() && name.ends_with(extension)
                                           ? folder + name
                                           : GetUniqueFileName(folder, extension, false);
            if (EnsureFolder(folder) && ConvertFileForm(file, conn.MessageFileForm, form) &&
                MoveFile(file, target)) {
                if (conn.Config.UseIMAP) TouchFlagsExtFile(folder);
                return TDownloadResult::Filed;
            }
            if (target != folder + name) RemoveFile(target);
            KeepAsBadMail(conn, file, socket, "could not be filed into " + folder);
            return delivered ? TDownloadResult::Delivered : TDownloadResult::NotDelivered;
        }
        if (delivered) {
            RemoveFile(file);
            return TDownloadResult::Delivered;
        }
        // The processing removes a file it refuses; anything else is kept.
        KeepAsBadMail(conn, file, socket, deliveryTried ? "delivery failed" : "no recipient");
        return TDownloadResult::NotDelivered;
    } catch (const std::exception& e) {
        LogError(std::string("Downloaded message ") + file + " not processed: " + e.what());
    } catch (...) {
        LogError("Downloaded message " + file + " not processed");
    }
    if (delivered) {
        RemoveFile(file);
        return TDownloadResult::Delivered;
    }
    KeepAsBadMail(conn, file, socket, "processing failed");
    return TDownloadResult::NotDelivered;
}

}  // namespace corvane

#include "mail/outgoing/OutgoingQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/RetrySchedule.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/senderauth/DomainKeySettings.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/UserStatistics.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::int32_t kWakeUpMessage = 1536;

bool IsBlockName(std::string_view name) {
    return name == "ListFile" || name == "EnvID" || name == "Ret" || name == "MsgID" ||
           name == "OrigMsgID" || name == "Host" || name == "Flags";
}

void AddHeaderLine(std::string& block, std::string_view name, std::string_view value) {
    std::string line(name);
    line += value;
    if (line.size() > kMaxQueueHeaderLine) line.resize(kMaxQueueHeaderLine);
    // A value never carries a line break into the block: it would start a
    // line of its own.
    block += OneLine(line);
    block += kCRLF;
}

std::string WithExt(std::string_view name, std::string_view ext) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(name) + std::string(ext);
    return std::string(name.substr(0, dot)) + std::string(ext);
}

// Creates Path exclusively (mode 0600); false when it exists or cannot be
// made.
bool CreateExclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Whether the finished names of the work file Name are free.
bool FinishedNamesFree(const std::string& name) {
    return !PathExists(WithExt(name, ".tmp")) && !PathExists(WithExt(name, ".tm$"));
}

// A new, empty, reserved file for a queue file being written, locked by
// Lock until it is finished: in the outgoing queue folder, or with
// Deferred in the retry folder under the retry name of that moment (first
// attempt). A name whose finished forms are taken (a process that ran in
// the same second before a restart used the same names) is given up for
// the next. '' when none could be made.
std::string ReserveQueueFile(TDateTime deferred, TQueueFileLock& lock) {
    const std::string folder = OutgoingQueuePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = GetUniqueFileName(folder, kQueueWriteExt, true);
        if (!FileExists(name)) {
            ForceDirectories(folder);
            name = GetUniqueFileName(folder, kQueueWriteExt, true);
            if (!FileExists(name)) return {};
        }
        if (deferred != 0) {
            std::string retry = name;
            MakeRetryFileName(retry, 1, false, deferred);
            RemoveFile(name);
            if (!CreateExclusive(retry)) continue;
            name = retry;
        }
        // A repair that found the file before it was locked has removed it.
        if (lock.Acquire(name) && FinishedNamesFree(name)) return name;
        lock.Release();
        RemoveFile(name);
    }
    return {};
}

// Writes Block into the reserved (new, empty) file Name; false on any
// error, also when the file is no longer there.
bool WriteBlock(const std::string& name, const std::string& block) {
    std::FILE* f = std::fopen(name.c_str(), "r+b");
    if (!f) return false;
    const bool written = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    return std::fclose(f) == 0 && written;
}

// The next entry of Rest for the file being written (see
// PutIntoOutgoingQueue); removed from Rest with its ';'. Without a match
// false.
bool TakeNextRecipient(std::string& rest, std::string_view domain, std::string& entry) {
    entry.clear();
    if (MailServer().Config.C_Mail_SMTP_General_DeliveryMode) {
        const std::string lower = LowerCase(rest);
        const std::string needle = '@' + LowerCase(domain);
        std::size_t p = lower.find(needle);
        // A domain never matches a longer domain that begins with it.
        while (p != std::string::npos) {
            const std::size_t after = p + needle.size();
            if (after >= lower.size() || lower[after] == ' ' || lower[after] == ';' ||
                lower[after] == '>')
                break;
            p = lower.find(needle, p + 1);
        }
        if (p == std::string::npos) return false;
        const std::size_t prev = rest.rfind(';', p);
        const std::size_t start = prev == std::string::npos ? 0 : prev + 1;
        const std::size_t next = rest.find(';', p);
        const std::size_t end = next == std::string::npos ? rest.size() : next;
        entry = rest.substr(start, end - start);
        rest.erase(start, (next == std::string::npos ? rest.size() : next + 1) - start);
    } else {
        const std::size_t next = rest.find(';');
        if (next == std::string::npos) {
            entry = Trim(rest);
            rest.clear();
        } else {
            entry = rest.substr(0, next);
            rest.erase(0, next + 1);
        }
        if (entry.empty()) return false;
    }
    ExtractSourceRoute(entry);
    return true;
}

TDKIMSigningFacts SigningFacts(const TSMTPConnection& conn) {
    TDKIMSigningFacts facts;
    if (conn.SenderIsLocal && (conn.Authenticated || conn.LocalClient))
        facts.LocalSubmitter = conn.SenderAccountAddress.str();
    // A message the server composed has a record of its own, made without
    // a session or a download.
    facts.ServerGenerated = conn.ClientIP.empty() && conn.Socket == nullptr && !conn.Injected;
    return facts;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

bool PutIntoOutgoingQueue(TSMTPConnection& conn, std::string_view recipients,
                          std::string_view statSender, bool noSRS) {
    TMailServer& s = MailServer();
    bool result = true;
    if (IsMessageSpam(conn) && SpamSettings()->OutgoingRules == osrReject) return true;

    // Daily limits of a local sender.
    const TUserAccount& sender = conn.SenderAccount.Variant.User;
    if (conn.SenderIsLocal && !conn.SenderAccount.Aliases.empty() &&
        (sender.SendLimitHigh != 0 || sender.SendLimitLow != 0 || sender.SendVolumeLimit != 0 ||
         s.Config.C_Accounts_Global_Domains_UseUserLimits ||
         s.C_Accounts_Global_Domains_UseDomainLimits)) {
        const std::int32_t semicolons = CountChar(';', recipients);
        const std::uint32_t n = semicolons == 0 ? 1u : static_cast<std::uint32_t>(semicolons);
        AddToUserLimits(conn.SenderAccount, GetAddressDomain(conn.SenderAccountAddress.str()), n,
                        static_cast<std::uint32_t>(std::max(conn.MessageSize, 0)));
    }

    const TDateTime deferred =
        s.Config.C_Mail_SMTP_Other_HeaderFunctions ? GetDeferredDeliveryTime(conn) : 0;

    std::int32_t files = 0;
    bool signedOnce = false;
    std::string lastQueued;
    std::string source = conn.FileName.str();
    std::string signedCopy;
    std::string rest(recipients);
    while (!rest.empty()) {
        std::string entry;
        const std::size_t semi = rest.find(';');
        if (semi == std::string::npos) {
            entry = rest;
            rest.clear();
        } else {
            entry = rest.substr(0, semi);
            rest.erase(0, semi + 1);
        }
        if (entry.size() > 255) entry.resize(255);
        const std::string address = ExtractAddress(entry, true);
        if (address.empty()) continue;
        const std::string domain = GetAddressDomain(address);
        const std::int32_t limit = GetQueueRecipientLimit(domain);

        TQueueFileLock lock;
        const std::string name = ReserveQueueFile(deferred, lock);
        if (name.empty()) {
            WriteLog(GetThreadNumber(), ltError, "smtp",
                     "Message was not placed into outgoing queue: no queue file could be "
                     "created in " +
                         (deferred != 0 ? RetryQueuePath() : OutgoingQueuePath()),
                     1);
            result = false;
            continue;
        }
        ++files;

        std::string block;
        if (conn.IsListMessage) AddHeaderLine(block, "ListFile: ", conn.ListFile.str());
        if (!conn.EnvID.empty()) AddHeaderLine(block, "EnvID: ", conn.EnvID.str());
        if (!conn.DSNRet.empty()) AddHeaderLine(block, "Ret: ", conn.DSNRet.str());
        if (!conn.MessageID.empty()) AddHeaderLine(block, "MsgID: ", conn.MessageID.str());
        if (!conn.OrigMsgID.empty()) AddHeaderLine(block, "OrigMsgID: ", conn.OrigMsgID.str());
        std::string host;
        bool withHost = false;
        if (conn.HostSet) {
            host = conn.Host.str();
            withHost = true;
        }
        if (ExtractSourceRoute(entry, host)) withHost = true;
        if (withHost) AddHeaderLine(block, "Host: ", host.substr(0, 63));
        if (conn.Flags != 0) AddHeaderLine(block, "Flags: ", std::to_string(conn.Flags));
        std::string envelopeSender = conn.MailFrom.str();
        if (!noSRS && s.C_Mail_SMTP_Other_SPFSRS &&
            PassesListFileHook().CallOr(true, conn, ConfigFolder() + "srsbypass.dat",
                                        std::string_view()))
            RewriteSenderSRS(envelopeSender);
        AddHeaderLine(block, "From: ", envelopeSender);
        AddHeaderLine(block, "To: ", entry);
        std::int32_t count = 1;
        std::string next;
        while (count < limit && TakeNextRecipient(rest, domain, next)) {
            AddHeaderLine(block, "To: ", next);
            ++count;
        }

        if (!WriteBlock(name, block)) {
            WriteLog(
                GetThreadNumber(), ltError, "smtp",
                "Message was not placed into outgoing queue: " + name + " could not be written", 1);
            RemoveFile(name);
            result = false;
            continue;
        }
        // The message is signed once, before its first copy is made. The
        // signer replaces the file it is given, so it gets a second name of
        // the message: the message file itself (the queue item's, a list's)
        // stays as it is until its owner is done with it.
        if (s.C_Accounts_Global_Domains_DomainKeys && !signedOnce) {
            signedOnce = true;
            std::string file = GetUniqueTempFileName(".tmp", false);
            RemoveFile(file);
            if (::link(conn.FileName.str().c_str(), file.c_str()) == 0 ||
                CopyFileSafe(conn.FileName.str(), file, true, false, false)) {
                if (SignOutgoingMessage(file, SigningFacts(conn))) {
                    signedCopy = file;
                    source = file;
                } else {
                    RemoveFile(file);
                }
            }
        }
        const std::string final = WithExt(name, ".tmp");
        // The queue file's data reaches the disk before it takes its name.
        if (JoinMessageFiles(name, source) && SyncFile(name) &&
            RenameQueueFileNoReplace(name, final)) {
            lastQueued = final;
        } else {
            WriteLog(GetThreadNumber(), ltError, "smtp",
                     "Message was not placed into outgoing queue", 1);
            RemoveFile(name);
            result = false;
        }
    }

    if (!signedCopy.empty()) RemoveFile(signedCopy);
    // The new names reach the disk before the message counts as accepted.
    if (!lastQueued.empty()) SyncFolder(FolderOf(lastQueued));

    if (s.Config.C_Accounts_Global_Accounts_UserStat && conn.SenderIsLocal) {
        TUserStat stat{};
        stat.MessagesSentOut = static_cast<std::uint32_t>(files);
        stat.BytesSentOut = static_cast<std::uint32_t>(files) *
                            static_cast<std::uint32_t>(std::max(conn.MessageSize, 0));
        const std::string who = ExtractAddress(
            statSender.empty() ? conn.SenderAccountAddress.str() : std::string(statSender), true);
        AddUserStatistics(who, conn.SenderAccount, stat);
    }

    const TSMTPServiceState service = SMTPServiceStateHook().CallOr(TSMTPServiceState{});
    if (service.TrafficDelay) {
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM", "Client session Traffic delay applied", 1);
    } else {
        PostServiceMessage(stSMTP, kWakeUpMessage, 0, 0);
        if (s.Config.DialOnDemandRouter || s.Config.C_System_Conn_Type)
            CheckDialupTriggerHook().CallOr(false, lastQueued, false);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Reader

TQueueFileReader::TQueueFileReader(std::string_view fileName) {
    file_ = std::fopen(std::string(fileName).c_str(), "rb");
}

TQueueFileReader::~TQueueFileReader() {
    if (file_) std::fclose(file_);
}

bool TQueueFileReader::ReadLine(std::string& line, std::int64_t& bytes) {
    line.clear();
    bytes = 0;
    if (!file_) return false;
    int c;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        ++bytes;
        if (c == '\n') break;
        if (line.size() <= kMaxQueueHeaderLine) line += static_cast<char>(c);
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxQueueHeaderLine) line.resize(kMaxQueueHeaderLine);
    return true;
}

bool ReadQueueHeaderLine(std::string& name, std::string& value, std::string& line,
                         TQueueFileReader& f, std::int64_t& byteCount) {
    name.clear();
    value.clear();
    std::int64_t bytes = 0;
    if (!f.ReadLine(line, bytes)) {
        line.clear();
        return true;
    }
    byteCount += bytes;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        name = Trim(std::string_view(line).substr(0, colon));
        value = Trim(std::string_view(line).substr(colon + 1));
    }
    return false;
}

bool ReadQueueHeader(TSMTPConnection& conn, std::string_view fileName) {
    ResetSMTPConnection(conn, true);
    conn = TSMTPConnection();
    conn.FileName = fileName;
    conn.ESMTP = !MailServer().Config.C_Mail_Security_Protocols_DenyESMTP;
    conn.State = conn.ESMTP ? TSMTPState::stEhlo : TSMTPState::stHelo;
    conn.MessageSize = static_cast<std::int32_t>(GetFileSizeEx(fileName));
    TQueueFileReader f(fileName);
    if (!f.IsOpen()) return false;

    std::int64_t count = 0;
    std::string name, value, line;
    bool end = false;
    for (;;) {
        end = ReadQueueHeaderLine(name, value, line, f, count);
        if (end) break;
        if (!IsBlockName(name)) {
            conn.MailFrom = ExtractAddress(value, false);
            break;
        }
        if (name == "ListFile") {
            conn.IsListMessage = true;
            conn.ListFile = value;
        } else if (name == "EnvID") {
            conn.EnvID = value;
        } else if (name == "Ret") {
            conn.DSNRet = value;
        } else if (name == "MsgID") {
            conn.MessageID = value;
        } else if (name == "OrigMsgID") {
            conn.OrigMsgID = value;
        } else if (name == "Host") {
            conn.HostSet = true;
            conn.Host = value;
        } else if (name == "Flags") {
            conn.Flags = StrToNum(value);
        }
    }
    // Recipients; the line after them is the message's first line and does
    // not belong to the block.
    bool haveFirst = false;
    while (!end) {
        std::int64_t lineBytes = 0;
        end = ReadQueueHeaderLine(name, value, line, f, lineBytes);
        if (end) break;
        if (name != "To") {
            haveFirst = true;
            break;
        }
        count += lineBytes;
        std::string v = value;
        std::string notify;
        const std::size_t n = v.find(" NOTIFY=");
        if (n != std::string::npos) {
            notify = Trim(std::string_view(v).substr(n + 8));
            v = v.substr(0, n);
        }
        conn.Recipients += ExtractAddress(v, false) + ";";
        SetRecipientAttr(conn, conn.RecipientCount, saNotify, notify);
        if (conn.RecipientCount < 65535) ++conn.RecipientCount;
    }
    // Hops: the "Received: " fields of the message's header.
    if (haveFirst) {
        std::int64_t ignored = 0;
        while (!line.empty()) {
            if (line.size() >= 10 && LowerCase(line.substr(0, 10)) == "received: ")
                ++conn.ReceivedCount;
            if (!f.ReadLine(line, ignored)) break;
        }
    }
    conn.DataOffset = static_cast<std::int32_t>(count);
    conn.MessageSize -= static_cast<std::int32_t>(count);
    return true;
}

// ---------------------------------------------------------------------------
// Rewrite after a partial delivery

bool RemoveQueueRecipients(std::string_view source, std::string_view dest, std::string_view done) {
    TQueueFileReader in(source);
    if (!in.IsOpen()) return false;
    const bool liveUpdate = MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate != 0;
    std::int64_t oldSize = 0;
    std::int32_t newFiles = 0;
    if (liveUpdate) GetFileSizeForUpdate(dest, oldSize, newFiles);
    const std::string temp = WithExt(dest, kQueueWriteExt);
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return false;
    // Locked while it is written, so the start-up repair leaves it alone.
    TQueueFileLock lock;
    lock.Acquire(temp);
    bool ok = true;
    auto put = [&](const std::string& raw) {
        ok = ok && std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
    };
    // Raw lines, so that every byte is copied as it stands.
    auto readRaw = [&](std::string& raw) {
        raw.clear();
        int c;
        while ((c = std::getc(in.File())) != EOF) {
            raw += static_cast<char>(c);
            if (c == '\n') break;
        }
        return !raw.empty();
    };
    auto nameOf = [](const std::string& raw) {
        const std::size_t colon = raw.find(':');
        return colon == std::string::npos ? std::string() : Trim(raw.substr(0, colon));
    };
    std::string raw;
    bool pending = false;  // Raw holds a line not yet handled
    // The block lines up to and including the sender line.
    while (readRaw(raw)) {
        put(raw);
        if (!IsBlockName(nameOf(raw))) break;
    }
    while (readRaw(raw)) {
        if (nameOf(raw) != "To") {
            pending = true;
            break;
        }
        std::string value = Trim(raw.substr(raw.find(':') + 1));
        const std::size_t n = value.find(" NOTIFY=");
        if (n != std::string::npos) value.resize(n);
        const std::string address = ExtractAddress(value, false);
        if (done.find(address) == std::string_view::npos) put(raw);
    }
    if (pending) put(raw);
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.File())) > 0)
        ok = ok && std::fwrite(buffer, 1, got, out) == got;
    ok = ok && !std::ferror(in.File());
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || !SyncFile(temp) || !MoveFile(temp, dest)) {
        RemoveFile(temp);
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "Queue file " + std::string(dest) + " could not be written", 1);
        return false;
    }
    SyncFolder(FolderOf(dest));
    if (liveUpdate) UpdateFileFolderSize(dest, GetFileSizeEx(dest) - oldSize, newFiles);
    return true;
}

// ---------------------------------------------------------------------------
// ETRN and ATRN

void InitTurnConnection(TSMTPConnection& conn, std::string_view fileName) {
    ResetSMTPConnection(conn, true);
    conn = TSMTPConnection();
    conn.FileName = fileName;
    conn.State = TSMTPState::stEhlo;
    conn.MailFrom = "<>";
}

bool PrepareTurnAccountQueue(TSMTPConnection& conn, std::string& folder, std::string& domains,
                             std::string& rest) {
    std::string a = Trim(domains);
    if (a.empty()) return false;
    ResetSMTPConnection(conn, true);
    conn = TSMTPConnection();
    const std::size_t comma = domains.find(',');
    if (comma != std::string::npos) {
        a = Trim(std::string_view(domains).substr(0, comma));
        domains = domains.substr(comma + 1);
        rest = domains;
    }
    TUserSetting account;
    if (GetAccountByIndex(a, account, 0) <= 0 && account.Aliases.empty()) return false;
    GetAccountMailboxPath(account.Variant.User.MailboxPath.str(), false, "", folder);
    return GetNextDueQueueFile(folder, domains);
}

// ---------------------------------------------------------------------------
// Helpers of the writer

std::int32_t GetQueueRecipientLimit(std::string_view domain) {
    std::int32_t limit = MailServer().C_Mail_SMTP_Other_MaxMTARecipients;
    if (limit <= 0) limit = 100;
    const std::string file = ConfigFolder() + "smtplimitsexceptions.dat";
    if (!FileExists(file)) return limit;
    TStringArray lines;
    SplitToArray(LoadFileToString(file), '\n', lines, false);
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Trim(std::string_view(line).substr(0, colon)) != domain) continue;
        const std::int32_t n = StrToNum(Trim(std::string_view(line).substr(colon + 1)));
        return n != 0 ? n : limit;
    }
    return limit;
}

void RewriteSenderSRS(std::string& sender) {
    const std::string bare = ExtractAddress(sender, true);
    if (bare.empty() || IsNoReplyAddressHook().CallOr(false, bare)) return;
    std::string domain;
    if (MailServer().C_Accounts_Global_Domains_IPAddress) {
        domain = GetAddressDomain(sender);
        if (!IsLocalDomain(domain, false)) domain.clear();
    }
    if (domain.empty()) domain = GetDomainName(0);
    std::string rewritten = MakeSRSAddressHook().CallOr(
        sender, sender, domain, MailServer().C_Mail_SMTP_Other_SPFSRSKey.str());
    if (!rewritten.empty()) sender = std::move(rewritten);
}

TDateTime GetDeferredDeliveryTime(const TSMTPConnection& conn) {
    std::string v = GetHeaderField(conn.FileName.str(), "Deferred-Delivery:");
    if (v.empty()) return 0;
    const std::size_t comma = v.find(',');
    if (comma != std::string::npos) v.erase(0, comma + 1);
    v = Trim(v);
    for (char& c : v)
        if (c == ':' || c == '\t') c = ' ';
    TStringArray raw;
    SplitToArray(v, ' ', raw, true);
    TStringArray parts;
    for (const std::string& p : raw)
        if (!p.empty()) parts.push_back(p);
    if (parts.size() < 6) return 0;
    std::int32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
    const std::string mon = LowerCase(parts[1]);
    if (mon.size() != 3 || kMonths.find(mon) == std::string_view::npos ||
        kMonths.find(mon) % 3 != 0)
        return 0;
    const std::int32_t month = MonthAbbrevToNumber(parts[1]);
    if (!TryStrToNum(parts[0], day) || !TryStrToNum(parts[2], year) ||
        !TryStrToNum(parts[3], hour) || !TryStrToNum(parts[4], minute) ||
        !TryStrToNum(parts[5], second))
        return 0;
    if (year < 1000) year += 2000;
    TDateTime result = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, result)) return 0;
    return result;
}

std::string XTextEncode(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '+' || c == '=' || c < '!' || c > '~') {
            out += '+';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string XTextDecode(std::string_view text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace corvane

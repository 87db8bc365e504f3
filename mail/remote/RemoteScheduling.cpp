/*
 * Chooses the next remote account to download, keeps the text file of ids already fetched, and
 * mails an administrator when an account fails. The file works as a loop: appended lines are
 * parsed into a list later, and that list is searched to decide whether an id is new. Append and
 * search take the id exactly as given, so both need it in the same escaped form. The account flags
 * are handled under tlStandard, while dialling and mail delivery run outside that lock.
 */
#include "mail/remote/RemoteScheduling.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MessageTexts.h"
#include "core/Schedules.h"
#include "core/ServerPaths.h"
#include "core/SystemSender.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

bool PickNextRemoteAccount(TRemoteAccountList& list, TRemoteAccount*& account, bool online) {
    account = nullptr;
    bool found = false;
    bool dial = false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        for (const auto& entry : list) {
            if (!entry || entry->Config.Disabled || entry->Running) continue;
            // Overrides a due account picked earlier in the loop and ends the search, without
            // asking the schedule.
            if (entry->RunNow) {
                account = entry.get();
                found = true;
                break;
            }
            if (!IsInSchedule(entry->LastRun, entry->Config.Schedule)) continue;
            // The strict comparison keeps the earlier entry on a tie. A LastRun of 0 sorts before
            // any real time, so an account that has not run yet goes ahead of the others that are
            // due.
            if (account == nullptr || entry->LastRun < account->LastRun) account = entry.get();
            found = true;
        }
        // Read while the lock is still held; found implies that account is set.
        if (found) dial = account->Config.Schedule.ForceDial || account->RunNow;
    }
    // The dial-up request is made after the lock block has ended, so it does not hold up other
    // users of tlStandard. Account stays set although the answer turns false, so a caller must go
    // by the return value.
    if (found && !online) {
        found = false;
        if (dial) CheckDialupTriggerHook().CallOr(false, std::string_view(), true);
    }
    return found;
}

TUIDLList ParseUIDLList(std::string_view text, bool fromFile) {
    std::string content;
    if (fromFile) {
        content = LoadFileToString(text);
        // The view now points into content, which therefore has to live until the lines are split;
        // the lines are copies of their own.
        text = content;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed still counts as a line.
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(Trim(text.substr(start, end - start)));
        start = end + 1;
    }
    TUIDLList list;
    if (fromFile) {
        for (const std::string& line : lines) {
            if (line.empty()) continue;
            TUIDLRecord r;
            r.UID = GetFieldCollapsed(line, 0, '|');
            r.FileTime =
                static_cast<std::uint32_t>(StrToNum(GetFieldCollapsed(line, 1, '|'), true));
            r.Size = static_cast<std::uint32_t>(StrToNum(GetFieldCollapsed(line, 2, '|'), true));
            list.push_back(std::move(r));
        }
        return list;
    }
    // Written as i + 1 < size because size is unsigned: size - 1 would wrap for an empty answer.
    // Four lines "+OK", "1 u1", "2 u2" and "." give the records at index 1 and 2.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        TUIDLRecord r;
        r.UID = GetFieldCollapsed(lines[i], 1, ' ');
        list.push_back(std::move(r));
    }
    return list;
}

// On a true answer fileTime and size keep whatever the caller had in them, so they may be used
// only after false.
bool IsNewUIDL(std::string_view uid, const TUIDLList& list, std::uint32_t& fileTime,
               std::uint32_t& size) {
    if (uid.empty()) return true;
    for (const TUIDLRecord& r : list) {
        if (r.UID != uid) continue;
        fileTime = r.FileTime;
        size = r.Size;
        return false;
    }
    return true;
}

namespace {

// Appends Line to the file with one write, so lines of two writers never
// interleave. errno tells why it failed.
bool AppendLine(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Kept because close can set errno itself, and the caller's log line is to show the write
    // error.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    errno = writeError;
    return n == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace

std::string RemoteDataFilePath(const TRemoteConfig& config, std::string_view suffix) {
    // Tested before the suffix is added; otherwise an account without a data file would get a path
    // made of the suffix.
    if (Trim(config.DataFile.view()).empty()) return {};
    return ResolvePath(Trim(config.DataFile.view()), InstallFolder(), false) + std::string(suffix);
}

std::string EscapeDownloadMemoryKey(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    // Escaping '%' as well keeps different ids different: "a|b" becomes "a%7Cb", while an id that
    // already reads "a%7Cb" becomes "a%257Cb".
    for (const char c : id) {
        if (c == '%')
            out += "%25";
        else if (c == '|')
            out += "%7C";
        else
            out += c;
    }
    return out;
}

bool AppendUIDLRecord(std::string_view path, std::string_view uid, std::uint32_t fileTime,
                      std::uint32_t size) {
    if (uid.empty()) return true;
    const std::string file = ResolvePath(Trim(path), InstallFolder(), false);
    const std::string line =
        std::string(uid) + "|" + std::to_string(fileTime) + "|" + std::to_string(size) + "\r\n";
    if (!file.empty()) {
        // The usual case needs no folder check; the folders are created only after a first
        // failure, followed by one more try.
        if (AppendLine(file, line)) return true;
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos) ForceDirectories(file.substr(0, slash + 1));
        if (AppendLine(file, line)) return true;
    }
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             "Remote account download memory " + (file.empty() ? std::string(path) : file) +
                 " not written (" + std::strerror(errno) + "): message '" + std::string(uid) +
                 "' will be downloaded again",
             1);
    return false;
}

bool SendRemoteAccountProblemNotice(std::uint8_t outcome, TRemoteAccount& account) {
    if (outcome != kRemoteOutcomeFailed && outcome != kRemoteOutcomeLoginRefused) {
        TGlobalLockGuard standardLock(tlStandard);
        account.ProblemNotified = false;
        return false;
    }
    // A copy taken under the lock, so the domain lookup and the delivery can work on it without
    // holding tlStandard.
    TRemoteConfig config;
    {
        TGlobalLockGuard standardLock(tlStandard);
        if (account.ProblemNotified) return false;
        config = account.Config;
    }
    if (!config.NotifyAdmin) return false;
    const std::string domain = Trim(config.AccountDomain.view());
    if (domain.empty()) return false;
    TDomainConfig domainConfig;
    if (!LoadDomainConfig(domain, domainConfig)) return false;
    const std::string admin = Trim(domainConfig.D_AdminEmail.view());
    if (admin.empty()) return false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        // Checked again because the lock was released during the domain lookup and another thread
        // may have claimed the notice meanwhile. Setting the flag in the same locked block lets
        // only one of them go on. The returns above leave the flag clear, so a notice can still go
        // out once an administrator address is configured.
        if (account.ProblemNotified) return false;
        account.ProblemNotified = true;
    }

    bool sent = false;
    TSMTPConnection conn;
    try {
        const std::string sender = GetSystemSender(GetDomainName(0));
        conn.MailFrom = ExtractAddress(sender, false);
        conn.FileName = GetUniqueTempFileName(".tmp", false);
        conn.MessageID = MakeMessageFileName();
        const std::string subject = stRemoteAccountProblem.Get() + config.Name.str() + " " +
                                    config.UserName.str() + "@" + config.Server.str();
        std::string text;
        WriteSystemMessageHeader(text, sender, admin, subject, nullptr, false, false, false);
        // The empty line ends the header; the body then repeats the subject as its first line.
        text += "\r\n" +
                StuffMessageText(subject + "\r\n\r\n" + stRemoteAccountProblemText.Get() + "\r\n");
        if (SaveStringToFile(text, conn.FileName.view())) {
            conn.MessageSize = static_cast<std::int32_t>(text.size());
            sent = DeliverMessageFileHook().CallOr(false, conn, admin, true, false, false);
        }
    } catch (...) {
        sent = false;
    }
    if (!sent) {
        // Removed here only on failure. The name is still empty when the exception came before it
        // was assigned.
        if (!conn.FileName.empty()) RemoveFile(conn.FileName.view());
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "Remote account problem notice for " + RemoteAccountAddress(config) +
                     " could not be sent to " + admin,
                 1);
    }
    ResetSMTPConnection(conn, false);
    return sent;
}

}  // namespace corvane

#include "mail/remote/AccountMigration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/imap/SubscriptionFile.h"
#include "mail/remote/DownloadedMessages.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kRecordSize = sizeof(TMigrateRecord);
constexpr std::int32_t kMigrationMessage = 1536;

void Scramble(TMigrateRecord& rec) {
    ScrambleBuffer(reinterpret_cast<std::uint8_t*>(&rec) + offsetof(TMigrateRecord, Password), 48,
                   0);
}

// Every record of migrate.dat, unscrambled; false when it cannot be read.
bool ReadQueue(std::vector<TMigrateRecord>& records) {
    records.clear();
    const int fd = ::open(MigrationQueueFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    TMigrateRecord rec;
    for (;;) {
        const ssize_t n =
            ::pread(fd, &rec, kRecordSize, static_cast<off_t>(records.size() * kRecordSize));
        if (n != static_cast<ssize_t>(kRecordSize)) break;
        Scramble(rec);
        records.push_back(rec);
    }
    ::close(fd);
    return true;
}

bool SameAccount(const TMigrateRecord& a, const TMigrateRecord& b) {
    return a.Name.view() == b.Name.view() && a.Password.view() == b.Password.view();
}

void LogMigration(std::string_view text) {
    WriteMigrationLog(GetThreadNumber(), text);
}

bool Signal(std::int32_t wParam) {
    return PostServiceMessage(stPOP3, kMigrationMessage, wParam, 0);
}

std::string Format1(std::string_view pattern, std::string_view a) {
    std::string out(pattern);
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, a);
    return out;
}

std::string Format2(std::string_view pattern, std::string_view a, std::string_view b) {
    std::string out = Format1(pattern, a);
    return Format1(out, b);
}

std::string FirstItem(std::string_view list) {
    return Trim(list.substr(0, list.find(';')));
}

std::string DomainOfBindIP(std::string_view ip) {
    if (ip.empty()) return {};
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i)
        if (GetDomainBindIP(i) == ip) return GetDomainName(i);
    return {};
}

// Appends every line of Text up to its first line break, trimmed.
std::string FirstLine(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return lf == std::string_view::npos ? std::string(text) : Trim(text.substr(0, lf));
}

bool AppendText(const std::string& path, std::string_view text, mode_t mode) {
    TGlobalLockGuard fileLock(tlFile);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Moves every entry of the folder Source into Target: a folder missing
// there is renamed into place, one that exists is merged, a file takes a
// new unique name when its own is taken. False when anything stayed.
bool MoveTreeInto(const std::string& source, const std::string& target) {
    bool all = true;
    std::error_code ec;
    EnsureFolder(target);
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(source, ec))
        entries.push_back(entry);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string from = entry.path().string();
        const std::string to = target + name;
        if (entry.is_directory(ec)) {
            if (!std::filesystem::exists(to, ec)) {
                if (MoveMailItem(from, to)) continue;
            }
            if (!MoveTreeInto(from + "/", to + "/")) all = false;
        } else if (entry.is_regular_file(ec)) {
            std::string dest = to;
            if (std::filesystem::exists(dest, ec)) {
                const std::size_t dot = name.rfind('.');
                dest = GetUniqueFileName(target, dot == std::string::npos ? "" : name.substr(dot),
                                         false);
                RemoveFile(dest);
            }
            if (!MoveMailItem(from, dest)) all = false;
        }
    }
    return all;
}

// Whether the migration server is read by IMAP: POP3 or IMAP only by the
// settings, else the answer of Both.
template <class F>
bool ReadByIMAP(F both) {
    switch (MailServer().C_System_Tools_Migration_MigrateService) {
        case msvPOP3:
            return false;
        case msvIMAP:
            return true;
        default:
            return both();
    }
}

std::mutex gStatsMutex;
double gStart = 0;
double gLast = 0;

}  // namespace

std::string MigrationQueueFile() {
    return ConfigFolder() + "migrate.dat";
}

std::string MigrationErrorFile() {
    return ConfigFolder() + "migrate.err";
}

TMigrationQueueState& MigrationQueueState() {
    static TMigrationQueueState state;
    return state;
}

TMigrationLoginTestHook& MigrationLoginTestHook() {
    static TMigrationLoginTestHook hook;
    return hook;
}

TMigrationPendingHook& MigrationPendingHook() {
    static TMigrationPendingHook hook;
    return hook;
}

bool GetNextMigrationRecord(TMigrateRecord& rec, TMigrateStatus wanted) {
    try {
        TMigrationQueueState& state = MigrationQueueState();
        const std::int64_t time = GetFileModTime(MigrationQueueFile());
        if (time != state.FileTime) {
            state.FileTime = time;
            state.Cursor = 0;
        }
        std::vector<TMigrateRecord> records;
        if (!ReadQueue(records)) return false;
        for (std::size_t i = static_cast<std::size_t>(std::max(0, state.Cursor));
             i < records.size(); ++i) {
            if (records[i].Status != wanted || records[i].Name.empty()) continue;
            rec = records[i];
            state.Cursor = static_cast<std::int32_t>(i + 1);
            return true;
        }
    } catch (...) {
    }
    return false;
}

bool UpdateMigrationQueue(std::uint8_t mode, TMigrateRecord& rec) {
    if (rec.Name.empty()) return false;
    try {
        TGlobalLockGuard fileLock(tlFile);
        const std::string path = MigrationQueueFile();
        TInterProcessLock lock(path + ".lock");
        if (!lock.Locked()) {
            WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                     "Migration queue " + path + " not changed: its lock could not be had", 1);
            return false;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (mode == 1 ? O_CREAT : 0), 0600);
        if (fd < 0) return false;
        bool result = false;
        TMigrateRecord stored;
        off_t offset = 0;
        bool matched = false;
        for (;; offset += static_cast<off_t>(kRecordSize)) {
            const ssize_t n = ::pread(fd, &stored, kRecordSize, offset);
            if (n != static_cast<ssize_t>(kRecordSize)) break;
            Scramble(stored);
            if (mode != 1 && SameAccount(stored, rec)) {
                matched = true;
                break;
            }
        }
        if (mode == 0 || mode == 3) {
            if (matched) rec = stored;
            result = matched;
        } else if (mode == 2 || mode == 1) {
            if (mode == 1 || matched) {
                TMigrateRecord out = rec;
                Scramble(out);
                result =
                    ::pwrite(fd, &out, kRecordSize, offset) == static_cast<ssize_t>(kRecordSize);
            }
        }
        ::close(fd);
        // The service's own writes do not restart its cursor.
        MigrationQueueState().FileTime = GetFileModTime(path);
        return result;
    } catch (...) {
        return false;
    }
}

bool AllMigrationsFinished() {
    std::vector<TMigrateRecord> records;
    if (!ReadQueue(records)) return true;
    for (const TMigrateRecord& r : records)
        if (r.Status != msFinished) return false;
    return true;
}

void InitMigrationStatistics() {
    TMigrationCounters& c = MigrationCounters();
    c.Users = 0;
    c.Messages = 0;
    c.Aliases = 0;
    c.Errors = 0;
    std::uint32_t total = 0;
    std::vector<TMigrateRecord> records;
    ReadQueue(records);
    for (const TMigrateRecord& r : records)
        if (r.Status == msCreated || r.Status == msFinished) ++total;
    c.TotalUsers = total;
    {
        std::lock_guard<std::mutex> g(gStatsMutex);
        gStart = MailServer().MigrationTime;
        gLast = 0;
    }
    PublishMigrationStatistics();
}

void PublishMigrationStatistics() {
    const TMigrationCounters& c = MigrationCounters();
    TMigrateStatistics s{};
    s.MigratedMailboxes = static_cast<std::int32_t>(c.Users.load());
    s.MigratedMessages = static_cast<std::int32_t>(c.Messages.load());
    s.MigratedAliases = static_cast<std::int32_t>(c.Aliases.load());
    s.TotalMailboxes = static_cast<std::int32_t>(c.TotalUsers.load());
    s.Errors = static_cast<std::int32_t>(c.Errors.load());
    {
        std::lock_guard<std::mutex> g(gStatsMutex);
        s.StartTime = gStart;
        s.LastMailboxTime = gLast;
    }
    SetMigrateStatistics(s);
}

bool GetMigrationStatistics(TMigrateStatistics& stats, std::int32_t timeoutMs) {
    stats = TMigrateStatistics{};
    if (!MailServer().C_System_Tools_Migration_Active) return false;
    return PipeGetMigrateStatistics(stPOP3, stats, timeoutMs);
}

bool WriteMigrationLog(std::int32_t threadNumber, std::string_view text) {
    const std::string path = Trim(MailServer().C_System_Tools_Migration_LogFile.view());
    if (path.empty()) return false;
    char number[16];
    std::snprintf(number, sizeof number, "%08X", static_cast<std::uint32_t>(threadNumber));
    const std::string line = "[" + std::string(number).substr(0, 8) + "] " +
                             GetRFC822DateNow(false, false) + " " + FirstLine(text) + "\r\n";
    try {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) ForceDirectories(path.substr(0, slash));
        return AppendText(path, line, 0640);
    } catch (...) {
        return false;
    }
}

bool AppendMigrationError(std::string_view text) {
    try {
        return AppendText(MigrationErrorFile(), std::string(text) + "\r\n", 0600);
    } catch (...) {
        return false;
    }
}

bool CheckRemoteLogin(std::string_view name, std::string_view password, bool imap) {
    if (name.empty() || password.empty()) return false;
    try {
        const TMailServer& s = MailServer();
        TRemoteConfig config;
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        config.UserName = std::string_view(name);
        config.Password = std::string_view(password);
        config.UseIMAP = imap;
        // Typed passwords of every user that fails locally go there: never
        // in the clear, whatever the migration's TLS setting (CRAM-MD5 and
        // APOP may still go without TLS).
        config.TLSMode = s.MigrationSSL == rsDirect ? rsDirect : rsDetect;
        std::string address, host;
        std::uint16_t port = imap ? 143 : 110;
        if (config.TLSMode == rsDirect) port = imap ? 993 : 995;
        ParseHostPort(s.C_System_Tools_Migration_Server.view(), port, address, port, host);
        return MigrationLoginTestHook().CallOr(false, config, host, address, port);
    } catch (...) {
        return false;
    }
}

bool MigrateRemoteAccount(TPOP3ClientConnection& conn, TMigrateConnection mode,
                          std::uint8_t outcome) {
    try {
        const TMailServer& s = MailServer();
        const TRemoteConfig& config = conn.Config;
        TMigrateRecord rec{};
        rec.Name = std::string_view(config.UserName.view());
        rec.Password = std::string_view(config.Password.view());
        rec.IMAP = config.UseIMAP;
        std::string login = NormalizeNameKey(config.UserName.view());

        if (mode == mcMigrate) {
            if (s.C_System_Tools_Migration_MessageProcessType == mptUsername) {
                conn.Domain.clear();
                conn.AliasList.clear();
            }
            if (s.Config.C_Accounts_Policies_Login_LoginSettings) {
                if (s.Config.C_Accounts_Policies_Login_ConvertChars) {
                    std::string converted;
                    NormalizeLoginAddress(login, converted);
                    login = converted;
                }
                const std::size_t at = login.find('@');
                if (at != std::string::npos) {
                    conn.Domain = login.substr(at + 1);
                    login = Trim(login.substr(0, at));
                }
            }
            if (s.C_System_Tools_Migration_MultiDomain) {
                TMigrateRecord stored{};
                stored.Name = rec.Name.view();
                stored.Password = rec.Password.view();
                if (UpdateMigrationQueue(3, stored)) {
                    const std::string domain = DomainOfBindIP(stored.IPAddress.view());
                    if (!domain.empty()) conn.Domain = domain;
                }
            }
            if (conn.Domain.empty()) conn.Domain = Trim(config.AccountDomain.view());
            if (conn.Domain.empty()) conn.Domain = GetDomainName(0);
            if (conn.AliasList.empty() || s.C_System_Tools_Migration_MessageProcessType == mptStd) {
                conn.AliasList = login;
                const std::size_t at = conn.AliasList.find('@');
                if (at != std::string::npos) conn.AliasList = Trim(conn.AliasList.substr(0, at));
            }
            if (!conn.AliasList.empty() && conn.AliasList.back() == ';') conn.AliasList.pop_back();
            rec.Status = msCreated;
            rec.LocalAddress = std::string(FirstItem(conn.AliasList) + "@" + conn.Domain);
        } else if (mode == mcFinish) {
            UpdateMigrationQueue(3, rec);
            rec.Status = msFinished;
        } else if (mode == mcMigrateMessages) {
            UpdateMigrationQueue(3, rec);
            rec.Status = msCreated;
        }

        if (outcome == kRemoteOutcomeFailed) {
            MigrationQueueState().Cursor = 0;
            MigrationPendingHook().CallIfSet();
            LogMigration(Format1("Could not migrate '%s' from the remote server, will retry later",
                                 rec.Name.view()));
            return false;
        }
        if (outcome == kRemoteOutcomeLoginRefused) {
            rec.Status = msFinished;
            if (!rec.Name.empty()) UpdateMigrationQueue(2, rec);
            LogMigration(
                Format1("Could not migrate '%s' from the remote server, used will not be migrated",
                        rec.Name.view()));
            return false;
        }
        if (outcome == kRemoteOutcomeLoggedIn && !rec.Name.empty()) UpdateMigrationQueue(2, rec);
        if (config.UserName.empty()) return false;

        const std::string count = std::to_string(conn.MessageCount);
        if (mode == mcFinish)
            LogMigration(Format2("'%s' migration finished, %s additional messages",
                                 rec.LocalAddress.view(), count));
        else
            LogMigration(
                Format2("Messages for '%s' migrated, %s messages", rec.LocalAddress.view(), count));

        bool created = false;
        std::string mailbox;
        TAccountType userProtocols = atPOP3;
        const std::string workFolder = Trim(config.TargetFolder.view());
        if (mode == mcMigrate) {
            TUserSetting user;
            InitAccountDefaults(user);
            ApplyAccountTemplate("", user);
            user.Aliases = std::string_view(conn.AliasList);
            std::string name = FirstItem(conn.AliasList);
            if (!name.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
            user.NameComment = std::string_view(name);
            user.Variant.User.Password = std::string_view(rec.Password.view());
            user.Variant.User.Mailbox = std::string_view(login);
            std::string domainFolder;
            GetDomainFolderPath(conn.Domain, domainFolder);
            user.Variant.User.MailboxPath =
                std::string(BuildMailboxFolder(conn.Domain, conn.AliasList, domainFolder));
            if (rec.IMAP) user.Variant.User.Protocols = atIMAPPOP3;
            if (!IsAliasFree(conn.Domain, conn.AliasList, true)) {
                MigrationCounters().Errors.fetch_add(1);
                const std::string message = Format1(
                    "Error, '%s' cannot be created, alias or mailbox violation. Additional info in "
                    "error log.",
                    rec.LocalAddress.view());
                LogMigration(message);
                AppendMigrationError(
                    message + "\r\n" +
                    Format1("You have to create and trim this account manually.\r\nDownloaded "
                            "messages for the account can be found in %s",
                            workFolder));
                PublishMigrationStatistics();
                return false;
            }
            std::int32_t recordNo = -1;
            if (!SaveAccount(conn.Domain, user, recordNo, "System/Migration")) {
                MigrationCounters().Errors.fetch_add(1);
                LogMigration(Format1("Error, '%s' could not be saved", rec.LocalAddress.view()));
                PublishMigrationStatistics();
                return false;
            }
            created = true;
            MigrationCounters().TotalUsers.fetch_add(1);
            MigrationCounters().Users.fetch_add(1);
            MigrationCounters().Aliases.fetch_add(1);
            {
                std::lock_guard<std::mutex> g(gStatsMutex);
                gLast = Now();
            }
            userProtocols = user.Variant.User.Protocols;
            GetAccountMailboxPath(user.Variant.User.MailboxPath.view(), false, "", mailbox);
            EnsureFolder(mailbox);
        }

        // The session's download memory.
        const std::string memory = RemoteDataFilePath(config, "");
        if (mode == mcMigrate && !mailbox.empty() && !memory.empty())
            MoveFile(memory, mailbox + "migrateuidl.dat");
        if (mode == mcFinish && !memory.empty()) RemoveFile(memory);

        if (mode == mcMigrate && !mailbox.empty() && !workFolder.empty()) {
            std::string source = workFolder;
            if (source.back() != '/') source += '/';
            bool moved = true;
            if (rec.IMAP) {
                // The remote subscriptions join the local ones.
                moved = MoveSubscriptionsInto(source, mailbox);
                if (!MoveTreeInto(source, mailbox)) moved = false;
            } else {
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
                    const std::string file = entry.path().string();
                    if (!file.ends_with("p.tmp")) continue;
                    if (!MoveMailItem(file, GetUniqueFileName(mailbox, ".tmp", false)))
                        moved = false;
                }
                if (userProtocols != atPOP3)
                    AccountStoreServices().MoveSpamFolderFiles.CallIfSet(mailbox, false);
            }
            // A message that could not be moved keeps the work folder.
            if (moved)
                DeleteMailFolder(source);
            else
                AppendMigrationError(
                    Format2("Messages for '%s' left in %s: they could not be moved",
                            rec.LocalAddress.view(), source));
            LogMigration(Format2("'%s' migrated, %s messages", rec.LocalAddress.view(), count));
        }
        // Messages fetched into a POP3-read account's mailbox later: its
        // spam folder follows the account's layout.
        if ((mode == mcFinish || mode == mcMigrateMessages) && !rec.IMAP) {
            TUserSetting account;
            if (FindAccount(rec.LocalAddress.view(), account) &&
                account.Variant.User.Protocols != atPOP3) {
                std::string folder;
                GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), false, "", folder);
                AccountStoreServices().MoveSpamFolderFiles.CallIfSet(folder, false);
            }
        }
        PublishMigrationStatistics();
        return created;
    } catch (...) {
        return false;
    }
}

bool CheckMigrationLogin(bool& active, TMigrateRecord& rec, bool& alreadyQueued,
                         TUserSetting& account, std::string_view name, std::string_view password,
                         std::string_view ipAddress, bool imap) {
    try {
        const TMailServer& s = MailServer();
        active = s.C_System_Tools_Migration_Active;
        alreadyQueued = false;
        account = TUserSetting();
        rec = TMigrateRecord{};
        rec.Name = std::string_view(name);
        rec.Password = std::string_view(password);
        rec.IPAddress = std::string_view(ipAddress);
        rec.IMAP = ReadByIMAP([imap] { return imap; });
        // Names and passwords longer than a record holds cannot be queued.
        if (name.empty() || password.empty() || name.size() > 63 || password.size() > 47)
            return false;
        LogMigration(Format2("Checking '%s' on the remote server '%s'...", name,
                             s.C_System_Tools_Migration_Server.view()));
        bool result = false;
        if (UpdateMigrationQueue(0, rec)) {
            switch (rec.Status) {
                case msNew:
                    alreadyQueued = true;
                    LogMigration("Account already being migrated");
                    result = true;
                    break;
                case msCreated:
                    LogMigration("Account already being migrated but was not finished");
                    break;
                default:
                    LogMigration("Account was already migrated");
                    break;
            }
            MigrationPendingHook().CallIfSet();
            Signal(1);
        } else if (CheckRemoteLogin(name, password, rec.IMAP)) {
            if (s.C_System_Tools_Migration_PasswordsOnly) {
                if (!SetAccountPassword(name, password, &account, "System/Migration")) {
                    LogMigration(Format1("Can not change password for '%s'", name));
                    return false;
                }
                LogMigration(Format1("Password for '%s' migrated", name));
                rec.Status = msFinished;
                UpdateMigrationQueue(1, rec);
                MigrationCounters().TotalUsers.fetch_add(1);
                PublishMigrationStatistics();
                return true;
            }
            LogMigration(Format1("'%s' found on the remote server and will be migrated", name));
            rec.Status = msNew;
            UpdateMigrationQueue(1, rec);
            Signal(1);
            result = true;
        } else {
            LogMigration(Format1("'%s' not found on the remote server", name));
            return false;
        }
        if (result)
            result = FindAccount(Trim(s.C_System_Tools_Migration_InfoAccount.view()), account);
        return result;
    } catch (...) {
        return false;
    }
}

bool EnsureMigratedAccountSubscriptions(const TRemoteConfig& config) {
    try {
        TMigrateRecord rec{};
        rec.Name = config.UserName.view();
        rec.Password = config.Password.view();
        if (!UpdateMigrationQueue(3, rec)) return false;
        const std::string local(rec.LocalAddress.view());
        TUserSetting account;
        if (local.empty() || !FindAccount(local, account)) return false;
        std::string file;
        return EnsureAccountSubscriptionFile(account, local, file);
    } catch (...) {
        return false;
    }
}

namespace {

bool QueueMigrationLine(std::string_view entry, std::string_view third, bool accountsMode) {
    const std::string text(entry);
    TMigrateRecord rec{};
    rec.Status = msCreated;
    const std::string name = Trim(GetFieldCollapsed(text, 0, ':'));
    const std::string password = GetFieldCollapsed(text, 1, ':');
    if (name.empty() || name.size() > 63 || password.size() > 47) {
        LogMigration(Format1("Could not queue '%s': the name or password is too long or empty",
                             name.substr(0, 63)));
        return false;
    }
    rec.Name = name;
    rec.Password = password;
    rec.IMAP = ReadByIMAP([&] { return CheckRemoteLogin(name, password, true); });
    std::string local = Trim(GetFieldCollapsed(text, 2, ':'));
    if (local.empty() && name.find('@') != std::string::npos)
        local = name.substr(name.find('@') + 1);
    if (local.empty()) local = Trim(third);
    if (local.empty()) local = GetDomainName(0);
    if (local.find('@') == std::string::npos) local = name.substr(0, name.find('@')) + "@" + local;
    if (local.size() > 126) return false;
    rec.LocalAddress = local;
    if (accountsMode) {
        rec.Status = msNew;
        if (AccountExists(local)) {
            LogMigration(Format1("Local account '%s' already exists, cannot migrate", local));
            return false;
        }
    }
    TMigrateRecord probe = rec;
    if (UpdateMigrationQueue(0, probe)) return true;  // queued before
    return UpdateMigrationQueue(1, rec);
}

}  // namespace

bool QueueAccountMigration(bool single, std::string_view name, std::string_view password,
                           std::string_view third, std::string_view list, bool accountsMode) {
    try {
        bool result = true;
        if (single) {
            result = QueueMigrationLine(
                std::string(name) + ":" + std::string(password) + ":" + std::string(third), third,
                accountsMode);
        } else {
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t end = list.find('\n', start);
                if (end == std::string_view::npos) end = list.size();
                const std::string line = Trim(list.substr(start, end - start));
                start = end + 1;
                if (line.empty()) continue;
                if (!QueueMigrationLine(line, third, accountsMode)) result = false;
            }
        }
        if (!Signal(accountsMode ? 1 : 3)) {
            LogMigration("Could not send migration request to the server");
            return false;
        }
        return result;
    } catch (...) {
        return false;
    }
}

std::uint8_t FinishMigration() {
    try {
        Signal(1);
        std::vector<TMigrateRecord> records;
        if (!ReadQueue(records)) return 2;
        bool allFinished = true;
        for (const TMigrateRecord& r : records) {
            if (r.Status == msNew) return 1;
            if (r.Status != msFinished) allFinished = false;
        }
        if (allFinished) return 2;
        Signal(2);
        return 0;
    } catch (...) {
        return 2;
    }
}

}  // namespace corvane

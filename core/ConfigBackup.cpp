/*
 * Writes backup archives and purges old files, archiving them first if asked. A backup is packed
 * step by step into a private temporary file beside the target and renamed over it only when the
 * packing went well, so a failed run leaves the previous backup in place. A purge of logs works
 * out folder, name prefix and archive from the server settings, passes them to PurgeOldFiles, and
 * that starts the recursive walk. Both sides use the same packer, which must be told whether the
 * archive already exists.
 */
#include "core/ConfigBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/archive/ArchivePacker.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// Fits the packer's callback to BackupFileCallback: the user data is the lists pointer that was
// handed to PackFolder, possibly null.
void PackerCallback(bool failed, std::string_view entryName, const TDataFileInfoRecord&,
                    void* userData, std::int32_t) {
    BackupFileCallback(failed, entryName, static_cast<TBackupLists*>(userData));
}

// The error code keeps a missing or unreadable path from throwing; the answer is then simply
// false. IsFile works the same way.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// One step of the configuration set.
struct Step {
    std::string folder;  // a folder, or a file path for a single file
    // Handed to PackFolder as the base: empty for the configuration folder and path.dat,
    // "../spam/" and the like for folders placed beside them.
    std::string base;
    std::string exclude;
    bool recursive = true;
    bool singleFile = false;
    // In bytes; 0 when no limit is set.
    std::int32_t maxSize = 0;
    std::int32_t days = 0;
};

// A temporary file beside Target that only the owner can read.
std::string MakePrivateTemp(const std::string& target) {
    // mkstemp replaces the six X in this string, so afterwards it holds the real name. The file
    // exists from then on, still empty. An empty result means that it could not be created.
    std::string name = target + ".tmp" + IntToStr(::getpid()) + "XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    ::fchmod(fd, 0600);
    ::close(fd);
    return name;
}

}  // namespace

// A failure is logged even without lists. Both the lists and each of their two members may be
// null.
void BackupFileCallback(bool failed, std::string_view fileName, TBackupLists* lists) {
    if (failed) {
        WriteLog(0, ltError, "SYSTEM", "Backup of " + std::string(fileName) + " failed.", 1);
        if (lists && lists->Failed) lists->Failed->Add(std::string(fileName));
    } else if (lists && lists->Packed) {
        lists->Packed->Add(std::string(fileName));
    }
}

TGroupwareBackupPathsHook& GroupwareBackupPathsHook() {
    // Built on first use, so code that installs a hook during start-up need not care about the
    // order in which globals are constructed.
    static TGroupwareBackupPathsHook hook;
    return hook;
}

bool BackupConfiguration(std::string_view archive, std::string_view password,
                         std::string_view folder, bool append, bool packFlag, std::int32_t ageDays,
                         TBackupLists* lists) {
    // The name is cut to 255 characters, its date formats are expanded with the current time, and
    // a relative result is placed below the install folder.
    const std::string target =
        JoinPathIfRelative(InstallFolder(), ExpandDateFormats(archive.substr(0, 255), '"', Now()));
    if (Trim(target).empty()) return false;
    // The folder must exist before the temporary file can be created in it.
    ForceDirectories(fs::path(target).parent_path().string() + "/");
    const std::string temp = MakePrivateTemp(target);
    if (temp.empty()) {
        WriteLog(0, ltError, "SYSTEM", "Cannot create the backup file beside " + target, 1);
        return false;
    }
    const std::string pass(password.substr(0, 255));
    // Tells the packer whether to add to the archive in temp or to begin it. It turns true after
    // the first successful step, and without it nothing is renamed over the target.
    bool started = false;
    bool ok = true;
    if (!folder.empty()) {
        // A single folder, added to the existing archive when Append.
        if (append && IsFile(target)) {
            std::error_code ec;
            // Adding to a copy leaves the old archive intact if packing fails. The mode is set
            // again after the copy because copy_file can carry over the permission bits of its
            // source.
            fs::copy_file(target, temp, fs::copy_options::overwrite_existing, ec);
            ::chmod(temp.c_str(), 0600);
            started = !ec;
            if (ec) ok = false;
        }
        if (ok) {
            // Only this branch uses append, ageDays and packFlag; the configuration set below
            // takes its limits from the server settings.
            ok = PackFolder(temp, SetTrailingSlash(std::string(folder.substr(0, 255))), started, "",
                            "", true, 0, ageDays, packFlag, pass, false, zcDefault, false,
                            PackerCallback, lists, false);
            started = ok;
        }
    } else {
        const TMailServer& s = MailServer();
        std::vector<Step> steps;
        steps.push_back({ConfigFolder(), "", "", true});
        Step pathDat;
        pathDat.folder = InstallFolder() + "path.dat";
        pathDat.recursive = false;
        pathDat.singleFile = true;
        steps.push_back(pathDat);
        const std::string spam = SpamFolder();
        if (!spam.empty()) {
            // The spam folder itself is packed without its subfolders; rules and reports are then
            // added as steps of their own.
            steps.push_back({spam, "../spam/", "", false});
            steps.push_back({spam + "rules/", "../spam/rules/", "", true});
            steps.push_back({spam + "reports/", "../spam/reports/", "", true});
        }
        if (s.C_System_Tools_Backup_Logs)
            steps.push_back({SetTrailingSlash(std::string(s.C_System_Storage_Dir_LogPath.view())),
                             "../logs/", "", true});
        std::string gw = GroupwareFolder();
        std::string attachments = "attachments";
        // The hook gets the chance to change both names, so the trailing slashes are added only
        // after it.
        GroupwareBackupPathsHook().CallIfSet(gw, attachments);
        gw = SetTrailingSlash(gw);
        attachments = SetTrailingSlash(attachments);
        // The packer matches a mask with '/' against the whole path below
        // the folder, so the attachments folder is left out as "*attachments/*".
        steps.push_back({gw, "../calendar/", "*" + attachments + "*", true});
        // The step above left the attachments out, so they enter the backup only through this one.
        if (s.C_System_Tools_Backup_GWAttach)
            steps.push_back({gw + attachments, "../calendar/attachments/", "", true});
        if (s.C_System_Tools_IncludeMailDir || s.C_System_Tools_Backup_Emails) {
            Step mail{SetTrailingSlash(std::string(s.C_System_Storage_Dir_MailPath.view())),
                      "../mail/", "*.tm$;index.dat", true};
            // When only the mail folder is wanted and not the messages, the mask becomes
            // "*.tm$;index.dat;*.tmp;*.imap;*.msg", which leaves other files such as mailbox
            // settings in.
            if (!s.C_System_Tools_Backup_Emails)
                mail.exclude += std::string(";") + "*.tmp;*.imap;*.msg";
            // The setting is in megabytes. INT32_MAX / 1048576 is 2047, so 2046 still gives
            // 2145386496 bytes, while 2047 and above are capped at INT32_MAX instead of
            // overflowing.
            const std::int32_t larger = s.C_System_Tools_Backup_SkipLarger;
            if (larger > 0)
                mail.maxSize = larger >= INT32_MAX / 1048576 ? INT32_MAX : larger * 1048576;
            const std::int32_t older = s.C_System_Tools_Backup_SkipOlder;
            if (older > 0) mail.days = older;
            steps.push_back(mail);
        }
        const std::string dirs(s.C_System_Tools_Backup_Dirs.view());
        std::size_t start = 0;
        // Walks the list separated by ';'. With "a;b" start goes 0, 2, 4 and stops beyond the
        // length 3. An empty setting takes one round, whose empty item is dropped.
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(';', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string item = Trim(dirs.substr(start, end - start));
            if (!item.empty()) {
                const std::string path = IsAbsolutePath(item) ? item : InstallFolder() + item;
                steps.push_back({SetTrailingSlash(path), "../" + SetTrailingSlash(item), "", true});
            }
            start = end + 1;
        }
        for (const Step& st : steps) {
            // A folder or file that does not exist is passed over and does not fail the backup.
            if (st.singleFile ? !IsFile(st.folder) : !IsFolder(st.folder)) continue;
            if (!PackFolder(temp, st.folder, started, st.base, st.exclude, st.recursive, st.maxSize,
                            st.days, false, pass, false, zcDefault, false, PackerCallback, lists,
                            false)) {
                WriteLog(0, ltError, "SYSTEM", "Backup of " + st.folder + " failed.", 1);
                // One failed step gives up the whole set: with ok false the temporary file is
                // removed and the old backup stays.
                ok = false;
                break;
            }
            started = true;
        }
    }
    std::error_code ec;
    if (ok && started) {
        ::chmod(temp.c_str(), 0600);
        // The mode is set just before this, so it is in force when the file gets its final name.
        fs::rename(temp, target, ec);
        if (ec) {
            WriteLog(0, ltError, "SYSTEM", "Cannot write backup " + target + ": " + ec.message(),
                     1);
            // This overwrites ec, so the message had to be logged first.
            fs::remove(temp, ec);
            return false;
        }
        std::string line = "Configuration backup " + target + " written";
        if (pass.empty())
            line += " without a password: it holds the stored passwords and keys readable";
        WriteLog(0, ltMaintenance, "SYSTEM", line, 1);
        return true;
    }
    fs::remove(temp, ec);
    return ok;
}

namespace {

// Counts calendar days, not spans of 24 hours, since the whole part of a TDateTime is the day. A
// file from 100.9 with 2 days is due from 102.0 on, because floor(102.9) is 102. A file whose time
// cannot be read is never due and so is kept.
bool IsDue(const std::string& path, std::int32_t days) {
    const TDateTime modified = GetFileAgeDateTime(path);
    if (modified <= 0) return false;
    return std::floor(modified + days) <= std::floor(Now());
}

// Purges one folder and, with Recursive, its subfolders.
void PurgeFolder(const std::string& dir, const std::string& base, bool recursive,
                 const std::string& extension, std::int32_t days, const std::string& prefix,
                 const std::string& archive, bool removeEmpty, int depth) {
    // Bounds the recursion; anything nested deeper is left alone.
    if (depth > 64) return;
    // The names are collected before anything is deleted, so that deletions do not disturb the
    // running directory iteration.
    std::vector<std::pair<std::string, bool>> entries;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Names that begin with a dot are never purged.
            if (name.empty() || name[0] == '.') continue;
            std::error_code e2;
            // A link to a folder does not count as a folder, so the walk does not follow it out of
            // the tree.
            const bool folder = it->is_directory(e2) && !it->is_symlink(e2);
            entries.emplace_back(name, folder);
        }
    } catch (...) {
        return;
    }
    for (const auto& [name, folder] : entries) {
        if (folder) {
            if (!recursive) continue;
            const std::string sub = dir + name + "/";
            PurgeFolder(sub, base + name + "/", recursive, extension, days, prefix, archive,
                        removeEmpty, depth + 1);
            // rmdir removes only an empty folder, so one that still holds kept files survives. The
            // top folder is never tried, only the subfolders.
            if (removeEmpty) ::rmdir(sub.c_str());
            continue;
        }
        // A recursive purge compares everything from the last dot on, a flat one just the end of
        // the name. The extension "1.log" therefore fits "a1.log" only in a flat purge.
        if (recursive && !extension.empty()) {
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || name.substr(dot) != extension) continue;
        } else if (!extension.empty() && (name.size() < extension.size() ||
                                          name.compare(name.size() - extension.size(),
                                                       extension.size(), extension) != 0)) {
            continue;
        }
        // The file name is lowered but the prefix is not, so callers must pass it in lower case. A
        // match counts only at the start of the name.
        if (!prefix.empty() && LowerCase(name).rfind(prefix, 0) != 0) continue;
        const std::string path = dir + name;
        if (!IsDue(path, days)) continue;
        if (!archive.empty()) {
            std::error_code ec;
            // Looked up again for each file, because the first one packed may have created the
            // archive.
            const bool exists = fs::exists(archive, ec);
            if (!PackFolder(archive, path, exists, base, "", false, 0, 0, false, "", false,
                            zcDefault, true, nullptr, nullptr, false)) {
                // Keep what could not be archived.
                WriteLog(0, ltError, "SYSTEM", "Cannot archive " + path + " into " + archive, 1);
                continue;
            }
        }
        DeleteMailFile(path);
    }
}

}  // namespace

void PurgeOldFiles(std::string_view folder, bool recursive, std::string_view extension,
                   std::int32_t days, std::string_view namePrefix, std::string_view archiveName,
                   bool removeEmptyFolder) {
    // The folder may carry a base for the archive after a ';': "/v/logs/smtp/;smtp/" purges
    // /v/logs/smtp/ and archives under smtp/. The walk extends the base by the name of each
    // subfolder it enters.
    std::string dir(folder), base;
    const std::size_t semi = dir.find(';');
    if (semi != std::string::npos) {
        base = dir.substr(semi + 1);
        dir.resize(semi);
    }
    if (dir.empty()) return;
    dir = SetTrailingSlash(dir);
    PurgeFolder(dir, base, recursive, std::string(extension), days, std::string(namePrefix),
                std::string(archiveName), removeEmptyFolder, 0);
}

void PurgeKindLogs(TLogType kind, std::string_view folder, std::int32_t days,
                   std::string_view namePrefix) {
    const TMailServer& s = MailServer();
    std::string dir(folder), prefix(namePrefix), archive;
    // For ltOther the caller's folder and prefix are used as given. For other kinds both are
    // replaced by those of the kind's own log file.
    if (kind != ltOther) {
        // A negative number asks for the configured age. A result of 0 or less ends the call
        // further down, so nothing is deleted.
        if (days < 0) days = s.Config.C_System_Logging_General_DeleteOlder;
        std::string name;
        GetLogFileName(kind, name, 1, false, false);
        if (LogKindFilePart(kind).empty()) return;
        // Splits the log name into folder and prefix: "logs/Smtp" would give "logs/" and "smtp",
        // lowered because PurgeFolder compares with lowered names.
        const std::size_t slash = name.rfind('/');
        dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
        prefix = slash == std::string::npos ? name : name.substr(slash + 1);
        prefix = LowerCase(prefix);
    }
    if (days <= 0) return;
    if (kind != ltOther && s.C_System_Logging_General_Archive) {
        archive = JoinPathIfRelative(
            InstallFolder(),
            ExpandDateFormats(s.C_System_Logging_General_ArchiveTo.view(), '"', Now()));
        const std::string logs =
            SetTrailingSlash(std::string(s.C_System_Storage_Dir_LogPath.view()));
        // The part below the log folder becomes the base in the archive: "/v/logs/smtp/" under
        // "/v/logs/" gives "smtp/". A folder elsewhere gets an empty base.
        const std::string relative =
            dir.rfind(logs, 0) == 0 ? dir.substr(logs.size()) : std::string();
        // The setting itself is tested, not the joined path. When it is blank the archive name is
        // cleared and old logs are deleted without being packed.
        if (!Trim(s.C_System_Logging_General_ArchiveTo.view()).empty())
            dir += ";" + relative;
        else
            archive.clear();
    }
    PurgeOldFiles(dir, false, ".log", days, prefix, archive, false);
}

}  // namespace corvane

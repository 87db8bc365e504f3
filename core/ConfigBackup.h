// The configuration backup, the purge of old files and the purge of a log
// kind's old files.
//
// BackupConfiguration packs the configuration folder, path.dat, the
// anti-spam folder with its rules and reports and, as the settings choose,
// the logs, the groupware data and attachments, the account folders of the
// mail store and further folders into one archive of the internal packer.
// The archive holds every stored secret, so it is written with mode 0600,
// into a temporary file that replaces the target only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The caller's result lists: names of the files packed and of those that
// failed. Either may be null.
struct TBackupLists {
    TStringList* Packed = nullptr;
    TStringList* Failed = nullptr;
};

// The per-file report of the packer: a failed file is logged ("Backup of
// %s failed.", ltError, source "SYSTEM") and added to Failed; a packed
// file to Packed.
void BackupFileCallback(bool failed, std::string_view fileName, TBackupLists* lists);

// The groupware folder and the name of its attachments folder, brought up
// to date from the groupware settings; installed by the groupware start-up.
// Without it the groupware folder of the paths and "attachments" are used.
using TGroupwareBackupPathsHook = THook<void(std::string& folder, std::string& attachments)>;
TGroupwareBackupPathsHook& GroupwareBackupPathsHook();

// Packs the configuration into Archive (its double-quoted parts replaced
// by the date and time they format, resolved against the installation
// folder) with Password. With a non-empty Folder only that folder is
// packed (recursively, under its own relative names, with Append, AgeDays
// and PackFlag handed to the packer: PackFlag deletes the packed files);
// otherwise the full configuration set, each step only while all earlier
// ones succeeded. True when every step succeeded. The archive gets mode
// 0600 and replaces the target atomically; a backup without a password is
// said so in the log.
bool BackupConfiguration(std::string_view archive, std::string_view password,
                         std::string_view folder, bool append, bool packFlag, std::int32_t ageDays,
                         TBackupLists* lists);

// Deletes the files of Folder ("folder" or "folder;archive base") older
// than Days days (modification date + Days, cut to a day, not after
// today), whose names match Extension and whose lower-cased names begin
// with NamePrefix; with Recursive in subfolders too (Extension then
// compared with the name's extension exactly). With ArchiveName each file
// is first added to that archive under the archive base + its name, and a
// file that cannot be archived is kept. With RemoveEmptyFolder a
// subfolder left empty is removed. Names beginning with '.' are skipped.
void PurgeOldFiles(std::string_view folder, bool recursive, std::string_view extension,
                   std::int32_t days, std::string_view namePrefix, std::string_view archiveName,
                   bool removeEmptyFolder);

// Deletes a log kind's old ".log" files: for ltOther those of Folder whose
// names begin with NamePrefix; for other kinds those of the kind's folder
// and file prefix, Days below 0 meaning C_System_Logging_General_DeleteOlder,
// archived first into C_System_Logging_General_ArchiveTo when
// C_System_Logging_General_Archive is on. Nothing for Days 0 or less.
void PurgeKindLogs(TLogType kind, std::string_view folder, std::int32_t days,
                   std::string_view namePrefix);

}  // namespace corvane

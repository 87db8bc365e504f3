// File names that never collide, folder names the file system accepts, and
// the temporary folder of the running service.
//
// A unique name is Folder + the installation name suffix + the local time
// as yyyymmddhhnnss + a four-digit counter + Ext. GetUniqueFileName does
// not only build it: it creates the file, empty, exclusively (O_CREAT |
// O_EXCL, mode 0600), so a name already taken (by another process in the
// same second, or by a symbolic link someone planted) is never handed out
// and never followed; the counter steps on and the next name is tried.
//
// The settings these routines follow (the platform's forbidden characters,
// the path separator, alias-prefix folders, the temporary path and the
// name suffix) come from FileNameSettingsHook, which the settings code
// installs; without it the defaults below apply. The service's temporary
// folder is named by the word the service start-up sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

struct TFileNameSettings {
    // 0 Windows rules, 1 Linux rules, any other value: nothing forbidden.
    std::uint8_t Platform = 1;
    char PathSeparator = '/';
    // Mailbox folders below a folder of the alias's first characters.
    bool AliasPrefixFolders = false;
    std::uint8_t AliasPrefixLength = 0;
    // The data folder of temporary files, ending with '/' ('' when unknown).
    std::string TempPath;
    // Put after the folder of every unique name.
    std::string NameSuffix;
};

using TFileNameSettingsHook = THook<TFileNameSettings()>;
TFileNameSettingsHook& FileNameSettingsHook();
// The hook's values, or the defaults when it is not installed.
TFileNameSettings CurrentFileNameSettings();

// The folder word of the running service (the protocol word of the process
// that hosts it); '' in a process that is no service.
void SetServiceTempFolderName(std::string_view word);
std::string ServiceTempFolderName();

// Name without the characters a file name must not hold: '"', '*', '<',
// '>', '?', '|' and, under Windows rules, '/'. Nothing else changes.
std::string FilterFileNameChars(std::string_view name);
// Name trimmed, its last character made '_' when it is '.'.
std::string FixTrailingDot(std::string_view name);
// The relative folder of a new mailbox: BaseFolder (with a trailing '/')
// or Domain + separator, then the alias-prefix folder when the settings
// ask for one, then the first item of Alias (before ';') with FixTrailingDot
// and a separator, all through FilterFileNameChars.
std::string BuildMailboxFolder(std::string_view domain, std::string_view alias,
                               std::string_view baseFolder);

// A new unique file in Folder (made to exist first unless NoForce), created
// empty and exclusively as described above. When the file cannot be made
// at all (no such folder, no right to write) the name is still returned,
// unreserved. At most 255 characters.
// The next name GetUniqueFileName tries in Folder with Ext, without
// creating anything: for a writer that makes the file under another name
// and moves it to this one only when it is whole, without replacing a file
// of that name.
std::string NextUniqueFileName(std::string_view folder, std::string_view ext);
std::string GetUniqueFileName(std::string_view folder, std::string_view ext, bool noForce);
// The name part of a unique name without its folder, suffix and
// extension: the local time as yyyymmddhhnnss and the next value of the
// shared four-digit counter. Creates nothing, so it reserves nothing.
std::string UniqueNameStamp();
// The number the next unique name starts its search from (tests).
void SetUniqueNameCounter(std::uint16_t value);

// The temporary folder of the running service: the temporary path + the
// service's folder word + '/'. In a process that is no service, a private
// folder of the program (the temporary path + the program's file name +
// '/', or a folder made under /tmp when no temporary path is known), mode
// 0700; never /tmp itself.
std::string GetServiceTempFolder();
// GetUniqueFileName(GetServiceTempFolder(), Ext, NoForce).
std::string GetUniqueTempFileName(std::string_view ext, bool noForce);
// Deletes the service's temporary folder with everything in it and makes
// it again, empty. Refuses (false, reported through the logging hook) in a
// process that is no service or when no temporary path is set.
bool ClearTempFolder();

// The file name of the running program, without its folder.
std::string ProgramFileName();

}  // namespace corvane

// The binding of the avast engine library, the first engine slot of the
// dispatcher (mail/antivirus/AntiVirusEngines.h).
//
// The vendor library `libavastengine.so` is loaded at run time from the
// installation's engine folder ("avast/") into one table of its eleven
// entry points (all with the C calling convention); a missing library or a
// missing entry point that the binding calls leaves the engine unloaded and
// every routine reporting failure. The library is told where its data
// folder is ("avast/data", as an absolute path) through its data-path entry
// point; the process's current folder is never changed, so no other
// thread's relative paths are disturbed while the engine loads.
//
// Scans run in parallel, each on a work handle of its own; the first scan's
// handle is kept as the shared one until the engine is unloaded.
//
// The definitions file "avast/data/400.vps" is updated from a mirror
// (C_AV_General_MirrorURL) or the vendor's update location: the remote
// "400vps.md5" decides whether a new file is needed, and the downloaded
// "400.vps" must have exactly that digest before it is handed to the
// vendor's reload program "avast/avastvpsreload"; a mismatch refuses the
// update and leaves the installed definitions as they are. A mirror named
// with http:// and no port is asked over https first.
//
// The setup-interface library ("avast/setup/setiface.dll") offers the
// vendor's own installer and updater; nothing of the server starts it on
// its own. Its refresh copies a new library file over the loaded one only
// when the file's digest matches the one published beside the definitions
// ("setiface.dll.md5"), replacing the file atomically.
//
// Every path is taken from the installation folder (core/ServerPaths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antivirus/AntiVirusEngines.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The records exchanged with the engine library.
#pragma pack(push, 1)
// What a scan found: the virus identifier, then bit 0 infected and bit 1
// password-protected content.
struct TAvastScanResult {
    std::uint32_t VirusID;
    std::uint32_t Flags;
};
// The details of one virus: its name at the start, ended by a NUL.
struct TAvastVirusDetails {
    char Name[36];
};
// The definitions information.
struct TAvastVpsInformation {
    std::uint8_t Reserved[4];
    std::uint32_t Version;
    std::uint32_t Count;
    char Date[10];  // DD.MM.YYYY
    std::uint8_t Tail;
};
#pragma pack(pop)
static_assert(sizeof(TAvastScanResult) == 8);
static_assert(sizeof(TAvastVirusDetails) == 36);
static_assert(sizeof(TAvastVpsInformation) == 23);
static_assert(offsetof(TAvastVpsInformation, Version) == 4);
static_assert(offsetof(TAvastVpsInformation, Count) == 8);
static_assert(offsetof(TAvastVpsInformation, Date) == 12);

// The longest virus name taken from the details record.
inline constexpr std::size_t kAvastVirusNameMax = 29;
// Files above this size are skipped when the library asks with its flag set.
inline constexpr std::uint32_t kAvastMaxScanSize = 16777216;
// The scan callback's code for password-protected content.
inline constexpr std::uint32_t kAvastPasswordCode = 0xA448;

// The callbacks handed to the library with every work handle.
//  - Scan: (unused word, virus identifier, code, flag byte, the scan
//    result, the stop byte); sets bit 1 of the result for the password
//    code, and for a flag byte of 0 and a virus identifier other than 0 sets
//    the stop byte, bit 0 and the identifier. Returns 0.
//  - Size: (flag byte, size); 0 (skip the file) when the flag is set and the
//    size is above kAvastMaxScanSize, else 1.
extern "C" int AvastScanCallback(void* unused, std::uint32_t virusID, std::uint32_t code,
                                 std::uint8_t flag, TAvastScanResult* result,
                                 std::uint8_t* stop) noexcept;
extern "C" int AvastSizeCallback(std::uint8_t flag, std::uint32_t size) noexcept;

// Loads the engine library from Folder (relative to the installation
// folder unless absolute; '' is "avast/") once; true when it is loaded.
// A library that does not load is logged with "LoadLibrary" and its path;
// a missing entry point that the binding calls, with "GetProcAddress".
bool AvastLoad(std::string_view folder = {});
// Whether the library is loaded.
bool AvastLoaded();
// Closes the shared work handle, lets the library clean up and frees it.
void AvastUnload();

// Scans File. avrVirus when it is infected (Status bit 0, VirusName the
// trimmed name or "Unknown Virus"), or when it holds password-protected
// content (Status bit 1) and C_AV_Misc_RejectPassProtected is on (the name
// is then "Password Protected"); avrClean when nothing was found (bit 1 may
// be set); avrError when the library is not loaded, no work handle could
// be made or the library could not scan the file.
TAVScanResult AvastScanFile(std::string_view file, std::string& virusName, std::uint32_t& status);

// Repairs File in place; true when it was infected and a scan after the
// repair finds it clean. False without the library and on any failure.
bool AvastRepairFile(std::string_view file);

// Fills Info (zeroed first) from the library's definitions information: the
// date as a local date text when it reads as DD.MM.YYYY (else as it came,
// trimmed), the version as "<version shr 8>-<low byte>" in upper-case
// hexadecimal, the count. False without the library or when it fails.
bool AvastGetInfo(TAVEngineInfo& info);

// The vendor's update location: the URL base to which "400vps.md5" and
// "400.vps" are added. '' (the default) asks only the mirror.
std::string AvastUpdateLocation();
void SetAvastUpdateLocation(std::string_view url);

// The https form of an http:// URL that names no port (so the https
// default port can answer), '' for any other URL.
std::string AvastSecureMirrorURL(std::string_view url);

// The definitions update check. Takes the remote checksum (the first word
// of "400vps.md5", 32 hexadecimal digits) from the mirror, else from the
// update location; without one: error 5, status kAVUpdateNoChecksum, false.
// When it equals the MD5 of the installed "avast/data/400.vps": status
// kAVUpdateNothingNew, false. Otherwise downloads "400.vps" (mirror when
// set, else the update location) to a temporary file and keeps it only when
// its MD5 is the remote checksum: status kAVUpdateDone, true. A download
// that fails or does not match is deleted, logged, and gives error 5,
// status kAVUpdateFailed, false. The shared update state holds the result.
bool AvastCheckUpdate();

// Installs the file that the last check downloaded, after checking its
// digest once more, by running "avast/avastvpsreload -v <installed> -d
// <downloaded> -u"; the downloaded file is deleted afterwards. True (error
// 0, status kAVUpdateDone) when the program ended with 0; error 5 and
// status kAVUpdateFailed when there is no checked download, the digest no
// longer matches or the program fails.
bool AvastApplyUpdate();

// The newest modification time (local) of the "*.vps" files in Folder
// (relative to the installation folder unless absolute; '' is
// "avast/setup/"); 0 when there is none.
TDateTime AvastNewestVpsDate(std::string_view folder = {});

// ---------------------------------------------------------------------------
// The setup-interface library. Its entry points, with the C calling
// convention (status words are 32-bit, return 0 means success):
//   setifaceInstallProgram(product, programFolder, setupFolder, options,
//                          mode, status*)
//   setifaceUpdatePackages(product, setupFolder, mode, status*)
//   setifaceUpdateFiles(product, options, mode, status*)
//   setifaceUninstallProgram(product, options, mode, status*)
//   setifaceGimmePathToSetifaceVpu(product, buffer, bufferSize)
//   setifaceGetPartVersions(product, buffer, bufferSize)
//   setifaceCheckUpdate(product, newDefinitions*)

// The product name given to the setup interface.
inline constexpr const char* kSetifaceProduct = "Corvane";

// Loads "setiface.dll" from Folder (relative to the installation folder
// unless absolute; '' is "avast/setup/") with its seven entry points; true
// when loaded. Failures are logged as for AvastLoad.
bool SetifaceLoad(std::string_view folder = {});
// Whether the setup library is loaded.
bool SetifaceLoaded();
// Frees the setup library.
void SetifaceUnload();
// Runs the installer unless the setup library already names an existing
// package file; true when it is in place or installed.
bool SetifaceInstall();
// When the library file that the setup library names differs in size from
// the loaded one, and its MD5 is the one published as "setiface.dll.md5"
// beside the definitions, unloads the setup library, waits until the loaded
// file can be written, replaces it atomically with the new one and loads it
// again. True when the loaded library is current (refreshed or unchanged);
// false when a new file was refused or could not be put in place (the old
// library stays loaded where it can be).
bool SetifaceRefresh();
// The mirror of "avast/setup/setup.ini" (section Common, FirstMirrorUrl);
// '' when none is set.
std::string ReadAvastMirrorSetting();
// Sets ("ServersDefPriorities=mirror,main" and FirstMirrorUrl) or, for an
// empty Mirror, removes the mirror in setup.ini, keeping everything else;
// the file is replaced atomically. False when it cannot be written.
bool WriteAvastMirrorSetting(std::string_view mirror);
// Updates through the setup interface: writes the mirror setting from
// C_AV_General_MirrorURL, asks whether new definitions exist, updates the
// packages, refreshes the setup library and stores the new-definitions
// flag. True with error 0 and status kAVUpdateDone; otherwise the update
// state holds the packages' error code and kAVUpdateFailed.
bool SetifaceUpdate();
// setifaceUpdateFiles with "/overwrite"; true when it returns 0.
bool SetifaceUpdateFiles();
// setifaceUninstallProgram; true when it returns 0.
bool SetifaceUninstall();

// Installs the binding into AvastEngineSeams(). Safe to call more than
// once.
void InstallAvastEngineHooks();

}  // namespace corvane

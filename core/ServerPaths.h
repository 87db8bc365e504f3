// The installation's folders and the files that move them.
//
// Every file of the server is found relative to a few folders: the
// installation folder, the configuration, web, spam and groupware folders,
// the data folders held in the settings record (mail, temp, logs) and the
// queue folders. InitServerPaths sets them at start-up; path.dat in the
// installation folder can move them and carries the server ID and the
// address and host-name overrides; config/servertitle.dat holds the
// server's titles. Every folder value ends with '/' once set.
//
// The values are process-wide. They are set at start-up (and again when
// path.dat is re-read) and read from every thread; the accessors copy
// under a lock of their own, so a re-read never tears a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "core/MailServerRecord.h"

namespace corvane {

// The process-wide path values.
struct TServerPaths {
    std::string InstallFolder;
    std::string ConfigFolder;  // C_ConfigPath
    std::string WebFolder;     // C_WebPath
    std::string SpamFolder;    // C_SpamPath
    // The groupware folder as the groupware component set it; empty until
    // then (GroupwareFolder() then derives it).
    std::string GroupwareFolder;

    // Overrides of path.dat; empty when not given.
    std::string SpamFolderOverride;
    std::string GroupwareFolderOverride;
    std::string OutgoingQueueOverride;
    std::string RetryQueueOverride;
    std::string IncomingQueueOverride;
    std::string BindAddressOverride;
    std::string OutgoingBindAddress;
    std::string HostNameOverride;
    std::string Line11;  // read and kept, not used

    // The server ID (C_System_Storage_LB_ServerID, C_PathServiceID).
    std::string ServerID;
    bool HasServerID = false;

    bool SharedHostSwitch = false;
    std::string SharedHost;
    std::string NodeMatchText;

    // Starts as the product name, a blank and the version text.
    std::string ServerTitle;
    // Key: a local address; value: the title for connections to it. Entry 0
    // stays empty and never matches.
    std::vector<TServerString> ServerTitles{TServerString{}};

    // The local UTC offset as a sign and four digits (hhmm).
    std::string ZoneOffsetText;
};

// A copy of all path values.
TServerPaths GetServerPaths();
// Replaces all path values (start-up code and tests).
void SetServerPaths(const TServerPaths& paths);

// The installation folder, with its trailing '/'; '' before start-up.
std::string InstallFolder();
// Sets the installation folder; a non-empty folder gets its trailing '/'.
// A relative folder (a command line's) is made absolute against the
// current folder now (AbsolutePath), so that the paths built on it stay
// the same after the process changes its folder and are never stored
// relative to where the caller stood.
void SetInstallFolder(std::string_view folder);
std::string ConfigFolder();
std::string WebFolder();
std::string SpamFolder();
// The groupware folder: the one the groupware component set, else the
// path.dat override, else the configuration folder + "calendar/".
std::string GroupwareFolder();
void SetGroupwareFolder(std::string_view folder);
std::string ServerID();
// Sets the server ID (the configuration variable writes it; it is not
// saved with the settings).
void SetServerID(std::string_view id);
// The installation name suffix that unique file names carry after their
// folder: the server ID of path.dat, so that servers sharing storage never
// make the same name.
std::string InstallationNameSuffix();
// The address that outgoing connections bind to (path.dat or bind.dat);
// '' when none is set. The setter keeps at most 255 characters.
std::string OutgoingBindAddress();
void SetOutgoingBindAddress(std::string_view address);
std::string ZoneOffsetText();
// The primary node of the cluster when this server is a secondary node of
// one: path.dat's cluster lines, the switch of line 13 set (it needs a
// server ID) and the host of line 14 ("host" or "host:port") given; ''
// on every other server. The one answer behind the secondary-node mode of
// the SIP proxy and the XMPP relay.
std::string ClusterPrimaryNode();

// Start-up: file-creation mask 007, C_SettingsTime := now, path delimiter
// '/', the installation folder (when still empty: the "InstallDir" option,
// else the program's folder), the default data paths, path.dat, the spam
// folder, servertitle.dat, the zone offset and the product information of
// xml/info.xml.
void InitServerPaths();

// ConfigFolder := installation + "config/", WebFolder := installation +
// "html/", and the temp, mail and log paths of the settings record := the
// relative "temp/", "mail/", "logs/", placed in the installation by
// ResolveDataPaths.
void SetDefaultDataPaths();

// The data folders of the settings record (temp, mail, logs) are kept in
// settings.cfg as they were given: a relative folder ("mail/") stays
// relative there and is placed in the installation folder in memory, so
// that a copied installation works on its own folders, never on those of
// the installation it was copied from.
//
// Fills an empty data folder of Settings with its relative default
// ("temp/", "mail/", "logs/"), gives a relative one its trailing '/' and
// places it in the installation folder, remembering the relative text for
// StoreDataPaths. An absolute folder stays as it is and counts as given
// absolute, unless KeepPlaced and it still holds the place of a relative
// folder placed before (the record in memory, not one read from a file).
// Without an installation folder a relative folder stays relative.
void ResolveDataPaths(TMailServer& settings, bool keepPlaced = false);

// The data folders of Copy, a record about to be written to settings.cfg,
// as the file keeps them: a folder that ResolveDataPaths placed and that
// still holds that place gets its relative text back, a relative one its
// trailing '/'; an absolute one stays.
void StoreDataPaths(TMailServer& copy);

// Reads Folder + "path.dat" (an old "path.cfg" is renamed to it first).
// Lines count from 0, empty ones included; each loses its comment and is
// trimmed, and an empty result leaves that line's value unchanged. False
// when the file does not exist or cannot be read.
bool ReadPathSettings(std::string_view folder);

// Reads ConfigFolder + "servertitle.dat": its first line, when not empty,
// replaces ServerTitle; every further line with '=' adds a title (key
// trimmed, value with its spaces kept). ServerTitles is reset first.
void ReadServerTitles();

// ZoneOffsetText := the current local offset.
void RefreshTimeZoneOffset();

// Path resolved against Base (ConfigFolder when Base is empty): '' for an
// empty Path unless Force; separators normalised; an absolute Path comes
// back as it is.
std::string ResolvePath(std::string_view path, std::string_view base, bool force);

// Whether Path has a ".." segment (parts split at '/' and '\'): a relative
// path that could climb out of its folder.
bool PathClimbsOut(std::string_view path);

// Name when it is absolute, else ResolvePath(Base + Name, "", false).
std::string JoinPathIfRelative(std::string_view base, std::string_view name);

// Every '\' becomes '/' when the settings' platform is Linux (always so
// after a load); with the Windows platform the path is unchanged.
std::string NormalizePathSeparators(std::string_view path);

// The in-place form for a text of a record; the text changes only when it
// holds a '\'.
template <std::size_t N>
void NormalizePathSeparatorsShort(ShortString<N>& path) {
    if (path.view().find('\\') == std::string_view::npos) return;
    path = NormalizePathSeparators(path.view());
}

// With the Windows platform every '/' becomes '\'; otherwise unchanged.
std::string ToPlatformSeparators(std::string_view path);

// A path as a portable token: one digit for the folder it lies in ("1"
// configuration, "3" mail; with a PeerVersion of at least 9.3.0 also "4"
// spam, "5" groupware, "6" logs, "7" temp; then "2" installation), followed
// by the rest of the path; "0" + Path when no folder matches. Folders are
// compared case-insensitively.
std::string ToSymbolicPath(std::string_view path, std::string_view peerVersion);

// The path of a token: "0" drops the digit, "1" to "7" put the folder in its
// place, any other first character leaves the text unchanged. A token from
// a peer cannot leave its folder: a relative token whose rest climbs with
// "..", and any token holding a NUL byte, gives ''.
std::string FromSymbolicPath(std::string_view token);

// Replaces Text by its zlib-deflated form (default level), or with Unpack
// by its inflated form (what could be inflated when the data is damaged).
// Always true.
bool PackText(std::string& text, bool unpack);

// One line per entry of Folder whose name does not begin with '.': name,
// attributes, size in bytes and modification time as Unix seconds, joined
// by ';'; lines joined with CR LF.
std::string ListFolderText(std::string_view folder);

}  // namespace corvane

// The settings of the HTTP proxy, read from the configuration folder's
// proxy.dat: logging, a parent proxy, URL filter files, the proxy users and
// the anti-virus scanning of downloads. The proxy itself uses them; this
// code only keeps them.
//
// proxy.dat holds one setting per line: its key (ending with '='), matched
// at the start of the line in any letter case, and the value after the
// first '='. Comments ("// ", '#') are removed first. A switch is on
// exactly when its value is "1"; texts and numbers are trimmed, a number
// that does not parse reads as 0. The file holds the proxy users'
// passwords, so it is kept readable by the service's user only; no
// password is ever written to a log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A user of the proxy.
struct TProxyUser {
    std::string UserName;      // lower case, at most 127 characters
    std::string UserPassword;  // at most 127 characters
};

// The settings, holding their defaults until a file sets them.
struct TProxySettings {
    bool Logging = false;                   // "Logging="
    bool ProxyDisabled = true;              // "Active=", stored inverted
    bool Authenticate = true;               // "Authenticate="
    bool DayLogging = false;                // "DayLogging="
    std::int32_t DeleteLogs = 0;            // "DeleteLogs="
    std::string Logging_Path;               // "Logging_Path=", at most 255 characters
    std::string Parent_Proxy;               // "Parent_Proxy=", at most 255 characters
    std::string Filter_File;                // "Filter_File=", at most 255 characters
    std::string Tunnel_Filter_File;         // "Tunnel_Filter_File=", at most 255 characters
    std::string Users;                      // "Users=": "name:password;name:password..."
    std::vector<TProxyUser> ProxyUsers;     // made from Users by each load
    bool Antivirus = false;                 // "Antivirus="
    std::int32_t AntivirusSize = 8192;      // "AntivirusSize="
    std::int32_t AntivirusPercentage = 50;  // "AntivirusPercentage="
    // "AntivirusBypass=": after a load that found it, ';' + the lower-cased
    // extensions without blanks + ';', so that an extension is tested as
    // ';' + extension + ';'.
    std::string AntivirusBypass = ".gif;.jpg;.png";
    bool CommonLog = false;  // "CommonLog="
    // The proxy's run-time figures and texts, reset by every load.
    std::int32_t RunTimeNumbers[2] = {0, 0};
    std::string RunTimeTexts[2];
};

// The process-wide settings; hold ProxySettingsLock() while using them.
TProxySettings& ProxySettings();
std::mutex& ProxySettingsLock();

// Reads Path, or the configuration folder's proxy.dat when Path is empty
// (a proxy.cfg of the configuration folder is first moved there, replacing
// an older proxy.dat). The run-time figures and the user list are reset;
// settings whose keys the file does not hold keep their values; a file
// that cannot be opened changes nothing else. A proxy.dat that others may
// read or write is narrowed to the service's user (mode 0600).
void LoadProxySettings(std::string_view path = {});

// Reads the lines of Text into Settings as LoadProxySettings does with the
// file's lines, then builds ProxyUsers and wraps AntivirusBypass.
void ParseProxySettings(std::string_view text, TProxySettings& settings);

}  // namespace corvane

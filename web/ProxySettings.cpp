/*
 * Fills the process-wide proxy settings from proxy.dat. LoadProxySettings takes the lock, resets
 * the run-time values and the user list, moves an older file in and hands the text to
 * ParseProxySettings. That applies the lines one by one and only then derives the user list and
 * the wrapped bypass list, because both need the final values. Settings without a line keep what
 * they held, so a load builds on the previous one.
 */
#include "web/ProxySettings.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TProxySettings& ProxySettings() {
    static TProxySettings settings;
    return settings;
}

// Not recursive: LoadProxySettings takes it itself, so a caller that already holds it would block.
std::mutex& ProxySettingsLock() {
    static std::mutex lock;
    return lock;
}

namespace {

constexpr std::size_t kTextWidth = 255;
constexpr std::size_t kUserWidth = 127;

void LogProxySettings(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Proxy settings: " + std::string(text), 1);
}

// The width counts bytes, and a longer text is shortened without a message.
std::string Cut(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    return text;
}

// Each key includes its '=', which keeps "Antivirus=" from matching an "AntivirusSize=" line and
// makes a line without '=' match nothing. If a key is repeated, the last line wins.
void ApplyLine(std::string_view line, TProxySettings& s) {
    const std::size_t eq = line.find('=');
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
    const auto key = [&](std::string_view k) { return StartsText(line, k); };
    const auto number = [&] { return StrToNum(Trim(value)); };
    const auto text = [&] { return Cut(Trim(value), kTextWidth); };
    // Switches compare the untrimmed value, so "Logging= 1" is off, unlike numbers and texts,
    // which are trimmed first.
    if (key("Logging=")) s.Logging = value == "1";
    if (key("Active=")) s.ProxyDisabled = value != "1";
    if (key("Authenticate=")) s.Authenticate = value == "1";
    if (key("DayLogging=")) s.DayLogging = value == "1";
    if (key("DeleteLogs=")) s.DeleteLogs = number();
    if (key("Logging_Path=")) s.Logging_Path = text();
    if (key("Parent_Proxy=")) s.Parent_Proxy = text();
    if (key("Filter_File=")) s.Filter_File = text();
    if (key("Tunnel_Filter_File=")) s.Tunnel_Filter_File = text();
    if (key("Users=")) s.Users = Trim(value);
    if (key("Antivirus=")) s.Antivirus = value == "1";
    if (key("AntivirusSize=")) s.AntivirusSize = number();
    if (key("AntivirusPercentage=")) s.AntivirusPercentage = number();
    if (key("AntivirusBypass=")) s.AntivirusBypass = Trim(value);
    if (key("CommonLog=")) s.CommonLog = value == "1";
}

// Appends to ProxyUsers without clearing it; LoadProxySettings does that beforehand. Users stays
// as it was, so a later file without "Users=" builds the same list again.
void BuildUsers(TProxySettings& s) {
    if (s.Users.empty()) return;
    // The added ';' ends the last item too, so the loop needs no extra step after it.
    const std::string list = s.Users + ";";
    std::size_t start = 0;
    for (std::size_t semi = list.find(';'); semi != std::string::npos;
         start = semi + 1, semi = list.find(';', start)) {
        const std::string item = Trim(std::string_view(list).substr(start, semi - start));
        if (item.empty()) continue;
        const std::size_t colon = item.find(':');
        TProxyUser user;
        // For "bob : pw:tail" the name is "bob" and the password "pw", as a second ':' ends it.
        // Without a colon the whole item is the name and the password stays empty. Only the name
        // is lower-cased.
        user.UserName = Cut(LowerCase(Trim(std::string_view(item).substr(0, colon))), kUserWidth);
        if (colon != std::string::npos) {
            const std::string_view rest = std::string_view(item).substr(colon + 1);
            user.UserPassword = Cut(Trim(rest.substr(0, rest.find(':'))), kUserWidth);
        }
        s.ProxyUsers.push_back(std::move(user));
    }
}

// ".GIF; .Exe" becomes ";.gif;.exe;". An empty list stays empty, and a list kept from an earlier
// load gets another pair of ';', which leaves the search for ";.gif;" working.
void WrapBypassList(TProxySettings& s) {
    if (s.AntivirusBypass.empty()) return;
    std::string wrapped = ";" + LowerCase(s.AntivirusBypass) + ";";
    std::erase(wrapped, ' ');
    s.AntivirusBypass = std::move(wrapped);
}

// The file holds passwords: nobody but its owner may read or change it.
void KeepPrivate(const std::string& file) {
    struct stat st {};
    // The mask 077 picks the rights of group and others: 0644 leaves 044 and is narrowed, 0600
    // leaves 0 and is not touched.
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    if (::chmod(file.c_str(), 0600) == 0)
        LogProxySettings(file + " was readable by others: its mode is now 0600");
}

}  // namespace

void ParseProxySettings(std::string_view text, TProxySettings& settings) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed is still read; start then passes the end of the text and
        // the loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ApplyLine(StripComment(line), settings);
        start = end + 1;
    }
    BuildUsers(settings);
    WrapBypassList(settings);
}

void LoadProxySettings(std::string_view path) {
    std::lock_guard<std::mutex> lock(ProxySettingsLock());
    TProxySettings& s = ProxySettings();
    // These resets come before the file is opened, so they also happen when it is missing.
    s.RunTimeNumbers[0] = s.RunTimeNumbers[1] = 0;
    s.RunTimeTexts[0].clear();
    s.RunTimeTexts[1].clear();
    s.ProxyUsers.clear();
    std::string file(path);
    if (file.empty()) {
        file = ConfigFolder() + "proxy.dat";
        const std::string old = ConfigFolder() + "proxy.cfg";
        // A failed move is only logged, and the load goes on with whatever proxy.dat is there.
        if (FileExists(old) && !MoveFile(old, file))
            LogProxySettings(old + " could not be moved to " + file);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    KeepPrivate(file);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ParseProxySettings(text, s);
}

}  // namespace corvane

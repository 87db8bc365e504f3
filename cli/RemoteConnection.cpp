#include "cli/RemoteConnection.h"

#include <termios.h>
#include <unistd.h>

#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The position and length of the user information of a URL ("://" known to
// be there): the text between "://" and the last '@' before the path.
bool FindUserInfo(std::string_view url, std::size_t& start, std::size_t& length) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    start = scheme + 3;
    std::size_t end = url.find('/', start);
    if (end == std::string_view::npos) end = url.size();
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return false;
    length = at;
    return true;
}

// Text up to its first line end.
std::string FirstLine(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    return std::string(text.substr(0, end));
}

// Text without the line ends at its end.
std::string WithoutFinalLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One line of the input without its line end; '' at the end of the input.
std::string ReadLine(std::istream* in) {
    std::string line;
    if (in && std::getline(*in, line) && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Turns echo off on standard input for its lifetime, when it is a terminal.
class TNoEcho {
  public:
    explicit TNoEcho(bool terminal) {
        if (!terminal || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~TNoEcho() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;
    bool Active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::string GetInfoField(std::string_view info, std::int32_t index) {
    return GetField(info, index, ',', false, true, true);
}

bool RemoteInfoLacksPassword(std::string_view info) {
    if (info.find("://") != std::string_view::npos) {
        std::size_t start = 0, length = 0;
        if (!FindUserInfo(info, start, length)) return false;
        const std::string_view userInfo = info.substr(start, length);
        return !userInfo.empty() && userInfo.find(':') == std::string_view::npos;
    }
    return !GetInfoField(info, 0).empty() && GetInfoField(info, 1).empty();
}

std::string BuildRemoteURL(std::string_view info, const std::string* password) {
    if (info.find("://") != std::string_view::npos) {
        std::string url(info);
        if (password && RemoteInfoLacksPassword(info)) {
            std::size_t start = 0, length = 0;
            FindUserInfo(info, start, length);
            url.insert(start + length, ':' + URLEncodeComponent(*password));
        }
        return url;
    }
    std::string pass = GetInfoField(info, 1);
    if (password && RemoteInfoLacksPassword(info)) pass = *password;
    std::string url = URLEncodeComponent(GetInfoField(info, 0)) + ":" + URLEncodeComponent(pass) +
                      "@" + GetInfoField(info, 2);
    if (!GetInfoField(info, 3).empty()) url = "https://" + url;
    return url;
}

std::string ResolveRemoteInfo(std::string_view info, const TRemoteInfoSources& sources) {
    if (info.empty()) {
        if (sources.Out)
            *sources.Out << "Enter the connection information (admin,pass,server): " << std::flush;
        return ReadLine(sources.In);
    }
    // A URL names the server itself, with or without a ',' in it.
    if (info.find("://") != std::string_view::npos) return std::string(info);
    if (info.find(',') == std::string_view::npos)
        return WithoutFinalLineEnd(LoadFileToString(info));
    return std::string(info);
}

std::string ReadRemotePassword(const TRemoteInfoSources& sources, std::string* error) {
    if (!sources.PasswordFile.empty()) {
        if (!FileExists(sources.PasswordFile)) {
            if (error) *error = "Can not read the password file " + sources.PasswordFile + ".";
            return std::string();
        }
        return FirstLine(LoadFileToString(sources.PasswordFile));
    }
    if (sources.Out) *sources.Out << "Password: " << std::flush;
    std::string password;
    {
        TNoEcho noEcho(sources.InIsTerminal);
        password = ReadLine(sources.In);
        // The typed line end was not echoed: end the prompt's line.
        if (noEcho.Active() && sources.Out) *sources.Out << '\n';
    }
    return password;
}

}  // namespace corvane

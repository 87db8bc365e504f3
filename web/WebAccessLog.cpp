#include "web/WebAccessLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxDateText = 63;

// Format with each "%i:s" replaced by Values[i] (an index without a value
// gives ''); other text as it stands.
std::string FillLogFormat(std::string_view format, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(format.size() + 128);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            std::size_t j = i + 1;
            std::size_t index = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && j - i < 4)
                index = index * 10 + static_cast<std::size_t>(format[j++] - '0');
            if (j > i + 1 && j + 1 < format.size() && format[j] == ':' && format[j + 1] == 's') {
                if (index < values.size()) out += values[index];
                i = j + 1;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// A header value in double quotes, "-" inside when absent; a double quote
// inside is written %22 so that the field stays one field.
std::string QuotedField(std::string_view header, std::string_view name) {
    const std::string value = GetHeaderValue(header, name);
    return "\"" + (value.empty() ? std::string("-") : StrReplace(value, "\"", "%22", ReplaceAll)) +
           "\"";
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void GetW3CDateTime(std::string& text) {
    text = FormatDateTime("yyyy-mm-dd hh\":\"nn\":\"ss", Now());
}

std::string DashIfEmpty(std::string_view text) {
    return text.empty() ? std::string("-") : std::string(text);
}

std::string WebLogNamePattern(std::string_view loggingPath) {
    std::string name(loggingPath);
    if (!name.empty() && name.back() == '/') name += "\"yyyymmdd\".log";
    std::string absolute;
    MakeInstallPath(name, absolute);
    return absolute;
}

std::string WebLogFileName(std::string_view loggingPath) {
    return ExpandDateFormats(WebLogNamePattern(loggingPath), '"', 0);
}

bool MatchesWebLogName(std::string_view pattern, std::string_view name) {
    const std::size_t slash = pattern.find_last_of('/');
    if (slash != std::string_view::npos) pattern.remove_prefix(slash + 1);
    // The name part of the pattern as a sequence of literal characters and
    // classes: 'd' a digit, 'a' a letter, or the literal character.
    std::string shape;
    std::string literal;
    bool quoted = false;
    std::string part;
    for (char c : pattern) {
        if (c == '"') {
            if (quoted) {
                const std::string today = ExpandDateFormats("\"" + part + "\"", '"', 0);
                for (char t : today) {
                    if (t >= '0' && t <= '9')
                        shape += '\x01';
                    else if ((t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z'))
                        shape += '\x02';
                    else
                        shape += t;
                }
                part.clear();
            }
            quoted = !quoted;
            continue;
        }
        if (quoted)
            part += c;
        else
            shape += c;
    }
    if (quoted) return false;
    if (shape.size() != name.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[i];
        if (shape[i] == '\x01') {
            if (c < '0' || c > '9') return false;
        } else if (shape[i] == '\x02') {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        } else if (shape[i] != c) {
            return false;
        }
    }
    return true;
}

std::string MaskHeadCredentials(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t lf = head.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? head.size() : lf + 1;
        std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string_view::npos
                                     ? std::string()
                                     : LowerCase(Trim(line.substr(0, colon)));
        if (name == "authorization" || name == "proxy-authorization" || name == "cookie") {
            std::string value = Trim(line.substr(colon + 1));
            std::string masked = "***";
            if (name != "cookie") {
                const std::size_t blank = value.find(' ');
                if (blank != std::string::npos) masked = value.substr(0, blank) + " ***";
            }
            out += std::string(line.substr(0, colon + 1)) + " " + masked;
            if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
                out += "\r\n";
            else if (!line.empty() && line.back() == '\n')
                out += "\n";
        } else {
            out += line;
        }
        start = end;
    }
    return out;
}

void WriteAccessLogLine(std::string_view logFile, std::string_view header,
                        std::string_view clientIP, bool appendHead, std::int64_t bytes,
                        std::string_view status, std::string_view version, std::string_view uri,
                        std::string_view method, std::string_view userName) {
    try {
        std::string stamp;
        GetW3CDateTime(stamp);
        const std::size_t blank = stamp.find(' ');
        std::string date = stamp.substr(0, blank), time;
        if (blank != std::string::npos) time = stamp.substr(blank + 1);
        if (date.size() > kMaxDateText) date.resize(kMaxDateText);
        if (time.size() > kMaxDateText) time.resize(kMaxDateText);

        std::string format = CompiledLogFormat();
        std::string fields;
        {
            std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
            fields = WebSettings().LOGFORMAT;
        }
        if (fields.empty()) fields = std::string(kStandardLogFormat);
        if (format.empty()) format = CompileLogFormat(fields, WebLogFieldNames());

        // An empty field would shift every later one for a reader of the
        // line: each stands as "-" (a request cut short has no request line).
        const std::vector<std::string> values = {
            DashIfEmpty(clientIP),
            DashIfEmpty(userName),
            date,
            time,
            DashIfEmpty(method),
            DashIfEmpty(uri),
            DashIfEmpty(version),
            DashIfEmpty(status),
            std::to_string(bytes),
            QuotedField(header, "referer: "),
            QuotedField(header, "user-agent: "),
        };
        std::string line = FillLogFormat(format, values);
        if (appendHead) line += "\r\n" + MaskHeadCredentials(header) + "\r\n";
        line += '\n';

        const std::string file(logFile);
        TGlobalLockGuard guard(tlLog);
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            ForceDirectories(FolderOf(file));
            fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            if (fd >= 0) {
                std::string now;
                GetW3CDateTime(now);
                const std::string block =
                    "#Version: 1.0\n#Date: " + now + "\n#Fields: " + fields + "\n";
                if (!WriteAll(fd, block)) {
                    ::close(fd);
                    return;
                }
            } else {
                // Another process made it meanwhile.
                fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            }
        }
        if (fd < 0) return;
        WriteAll(fd, line);
        ::close(fd);
    } catch (...) {
        // The log never stops a request.
    }
}

void LogWebRequest(std::int32_t site, std::string_view responseHead, std::string_view requestHead,
                   std::int64_t bytes, std::string_view clientAddress, bool connected) {
    if (!connected) return;
    std::string loggingPath;
    bool debug = false;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        const TWebHost* s = WebSiteAt(site);
        if (s == nullptr || !s->LOGGING || s->LOGGINGPATH.empty()) return;
        loggingPath = s->LOGGINGPATH;
        debug = s->LOGGINGDEBUG;
    }
    const std::string logFile = WebLogFileName(loggingPath);
    const std::size_t crlf = requestHead.find("\r\n");
    const std::string requestLine =
        crlf == std::string_view::npos ? std::string() : Trim(requestHead.substr(0, crlf));
    const std::string method = GetFieldCollapsed(requestLine, 0, ' ');
    const std::string uri = GetFieldCollapsed(requestLine, 1, ' ');
    const std::string version = GetFieldCollapsed(requestLine, 2, ' ');
    const std::size_t headEnd = responseHead.find("\r\n");
    std::string status = GetFieldCollapsed(
        responseHead.substr(0, headEnd == std::string_view::npos ? responseHead.size() : headEnd),
        1, ' ');
    if (status.empty()) status = "200";
    WriteAccessLogLine(logFile, requestHead, clientAddress, debug, bytes, status, version, uri,
                       method, {});
}

void PurgeWebLogs() {
    struct TPurge {
        std::string Pattern;
        std::int32_t Days;
    };
    std::vector<TPurge> purges;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        for (const TWebHost& s : WebSettings().Sites)
            if (s.DELETELOGS > 0 && !s.LOGGINGPATH.empty())
                purges.push_back({WebLogNamePattern(s.LOGGINGPATH), s.DELETELOGS});
    }
    const TDateTime today = std::floor(Now());
    for (const TPurge& p : purges) {
        const std::string folder = FolderOf(ExpandDateFormats(p.Pattern, '"', 0));
        if (folder.empty()) continue;
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) continue;
        DIR* dir = ::fdopendir(dirFd);
        if (dir == nullptr) {
            ::close(dirFd);
            continue;
        }
        std::vector<std::string> victims;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || !MatchesWebLogName(p.Pattern, name)) continue;
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            // The file's local day: UTC less the bias of that moment.
            const auto mtime = static_cast<std::int32_t>(st.st_mtime);
            const TDateTime day =
                std::floor(UnixTimeToDateTime(mtime) - GetTimeZoneBiasDays(mtime));
            if (day + p.Days <= today) victims.push_back(name);
        }
        for (const std::string& name : victims) ::unlinkat(dirFd, name.c_str(), 0);
        ::closedir(dir);
    }
}

}  // namespace corvane

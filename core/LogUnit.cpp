#include "core/LogUnit.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/AccessGate.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(ltPurple) + 1;

// The largest payload of one UDP datagram over IPv4.
constexpr std::size_t kMaxDatagram = 65507;

// Resolved remote-syslog addresses are looked up again after this many days
// (five minutes), so a host name that moves is followed.
constexpr TDateTime kSyslogResolveAge = 300.0 / 86400.0;

// The write state of one kind: the day of its buffered lines, the part
// number where the numbered-file search starts, and the buffered lines
// (each ended by CR LF).
struct KindState {
    TDateTime day = 0;
    std::int32_t part = 0;
    std::string buffer;
};

struct SyslogTarget {
    sockaddr_storage address{};
    socklen_t length = 0;
};

struct LogState {
    // Guards everything below. tlLog is taken first whenever the lock table
    // exists; this lock keeps the state whole also before it does.
    std::recursive_mutex lock;
    std::array<KindState, kKinds> kinds;
    int socket4 = -1;
    int socket6 = -1;
    std::string syslogServers;  // the setting the targets were resolved from
    TDateTime syslogResolvedAt = 0;
    std::vector<SyslogTarget> syslogTargets;
};

// Never destroyed: code that runs while the process ends may still log.
LogState& State() {
    static LogState* const state = new LogState;
    return *state;
}

std::atomic<TLogDatabaseProc> gDatabaseProc{nullptr};
std::atomic<TLogTapProc> gTapProc{nullptr};
std::atomic<TLogServiceNameProc> gServiceNameProc{nullptr};
std::atomic<TLogDaemonModeProc> gDaemonModeProc{nullptr};
std::atomic<TLogSystemLogProc> gSystemLogProc{nullptr};
std::atomic<TLogClockProc> gClockProc{nullptr};

// Depth of the calling thread inside the log's outputs. A line logged from
// within an output (the database layer reporting its own failure) is not
// sent to the database again, so a failing database cannot recurse.
thread_local int tOutputDepth = 0;

TDateTime LogNow() {
    if (TLogClockProc clock = gClockProc.load(std::memory_order_acquire)) return clock();
    return Now();
}

// Kinds whose lines are written at once, never buffered.
bool IsUnbufferedKind(TLogType kind) {
    switch (kind) {
        case ltMaintenance:
        case ltError:
        case ltNone:
        case ltOther:
        case ltMailQueue:
        case ltAPI:
            return true;
        default:
            return false;
    }
}

// Whether Kind is logged at Level; sets *Extended through the level test.
bool IsKindEnabled(TLogType kind, std::uint8_t level, bool* extended) {
    const TMailServer& s = MailServer();
    switch (kind) {
        case ltSMTP:
            return IsLogLevelEnabled(s.Config.C_System_Log_Services_SMTP, level, extended);
        case ltPOP3:
            return IsLogLevelEnabled(s.Config.C_System_Log_Services_POP3, level, extended);
        case ltIMAP:
            return IsLogLevelEnabled(s.C_System_Log_Services_IMAP, level, extended);
        case ltControl:
            return IsLogLevelEnabled(s.Config.C_System_Log_Services_Control, level, extended);
        case ltAV:
            return IsLogLevelEnabled(s.Config.C_System_Log_Services_AV, level, extended);
        case ltIM:
        case ltPurple:
            return IsLogLevelEnabled(s.C_System_Log_Services_IM, level, extended);
        case ltCalendar:
            return IsLogLevelEnabled(s.C_System_Log_Services_GW, level, extended);
        case ltFTP:
            return IsLogLevelEnabled(s.C_System_Log_Services_FTP, level, extended);
        case ltAS:
            return IsLogLevelEnabled(s.C_System_Log_Services_AS, level, extended);
        case ltSIP:
            return IsLogLevelEnabled(s.C_System_Log_Services_SIP, level, extended);
        case ltSMS:
            return IsLogLevelEnabled(s.C_System_Log_Services_SMS, level, extended);
        case ltSyncPush:
            return IsLogLevelEnabled(s.C_System_Log_Services_SyncPush, level, extended);
        case ltIMArchive:
        case ltIMPresence:
            return false;
        case ltMaintenance:
            return s.C_Accounts_Global_Accounts_MaintenanceLog != 0;
        case ltMailQueue:
            return s.C_System_Log_MailQueue != 0;
        case ltAPI:
            return s.C_System_Log_API != 0;
        case ltDNS:
            return s.C_System_Log_DNS != 0;
        default:
            return true;
    }
}

// Four digits of the year, then month and day with two digits each.
std::string FormatDayName(TDateTime day) {
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u", unsigned{y}, unsigned{m}, unsigned{d});
    return buf;
}

std::string FormatScientific(TDateTime now) {
    std::uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{y}, unsigned{mo},
                  unsigned{d}, unsigned{h}, unsigned{mi}, unsigned{s});
    return buf;
}

std::string FormatTimeOfDay(TDateTime now) {
    std::uint16_t h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(now, h, mi, s, ms);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{h}, unsigned{mi}, unsigned{s});
    return buf;
}

std::string FormatLogTimeStamp(TDateTime now) {
    switch (MailServer().C_System_Logging_General_LogTimeFormat) {
        case sltfScientific:
            return FormatScientific(now);
        case sltfRFC822:
            return FormatRFC822DateTime(false, now);
        default:
            return FormatTimeOfDay(now);
    }
}

// A text piece as it goes into a log line: a final LF and then a final CR
// dropped; each LF inside followed by a blank; a CR that does not end a
// line turned into a blank.
std::string CleanLogText(std::string_view piece) {
    if (piece.size() > kMaxLogTextLength) piece = piece.substr(0, kMaxLogTextLength);
    if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::string out;
    out.reserve(piece.size() + 8);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '\n') {
            out += "\n ";
        } else if (c == '\r') {
            out += (i + 1 < piece.size() && piece[i + 1] == '\n') ? '\r' : ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The text up to its first LF, cleaned as above.
std::string FirstLogLine(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return CleanLogText(lf == std::string_view::npos ? text : text.substr(0, lf));
}

// A source as it goes into a line: CR and LF become blanks.
std::string CleanSource(std::string_view source) {
    std::string out(source);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string FolderOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(fileName.substr(0, slash + 1));
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The part search of SelectSizeLimitedLogFile; the caller holds the state.
void SelectPart(KindState& state, std::string& name) {
    const std::int64_t limit = MailServer().C_System_Logging_General_LogRotation;
    const std::string base = name;
    for (;;) {
        name = MakeNumberedLogName(base, state.part);
        const std::int64_t size = GetFileSizeEx(name);
        if ((size < 0 ? 0 : size / 1024) <= limit || state.part == INT32_MAX) return;
        ++state.part;
    }
}

// Appends Data (a line, or buffered lines) to the day's file of Kind.
void OpenDailyLogFile(KindState& state, const std::string& baseName, std::string_view data,
                      TDateTime day) {
    std::string name = baseName + FormatDayName(day) + ".log";
    if (MailServer().C_System_Logging_General_LogRotation > 0) SelectPart(state, name);
    int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        ForceDirectories(FolderOf(name));
        fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return;
    WriteAll(fd, data);
    ::close(fd);
}

void WriteLogToFile(TLogType kind, const std::string& baseName, const std::string& line,
                    std::int32_t id, bool flush, TDateTime now) {
    if (baseName.empty()) return;  // kinds without a file of their own
    KindState& state = State().kinds[kind];
    const TDateTime today = std::floor(now);
    if (IsUnbufferedKind(kind)) {
        if (flush) return;
        // A new day starts its numbered parts at -00 again.
        if (state.day != today) {
            state.day = today;
            state.part = 0;
        }
        OpenDailyLogFile(state, baseName, line + "\r\n", today);
        return;
    }
    const std::int32_t cache = MailServer().Config.Extension.C_System_Logging_General_LogCache;
    if (state.day != today || flush) {
        const TDateTime oldDay = state.day;
        state.day = today;
        if (!state.buffer.empty()) {
            std::string lines;
            lines.swap(state.buffer);
            OpenDailyLogFile(state, baseName, lines, oldDay);
        }
        state.part = 0;
        if (flush) return;
    }
    if (cache != 0 || !state.buffer.empty()) {
        // Lines left in the buffer after buffering was switched off go out
        // with the next line, in order.
        state.buffer += line;
        state.buffer += "\r\n";
        if (cache == 0 || id == 0 ||
            state.buffer.size() > static_cast<std::size_t>(cache < 0 ? 0 : cache)) {
            std::string lines;
            lines.swap(state.buffer);
            OpenDailyLogFile(state, baseName, lines, today);
        }
        return;
    }
    OpenDailyLogFile(state, baseName, line + "\r\n", today);
}

void WriteLogToDatabase(TLogType kind, std::uint8_t level, std::int32_t id, std::string_view source,
                        std::string_view text, TDateTime now) {
    TLogDatabaseProc proc = gDatabaseProc.load(std::memory_order_acquire);
    if (!proc) return;
    const std::string connection(MailServer().Config.C_System_Logging_General_ODBCLogConn.view());
    const std::string serverID = ServerID();
    const std::string threadID = IntToHexEven(id);
    const std::string time = FormatScientific(now);
    const std::string first = FirstLogLine(text);
    TDBAccessGuard gate;
    try {
        proc(connection, kind, level, serverID, CleanSource(source), threadID, time, first);
    } catch (...) {
    }
}

bool DefaultDaemonMode() {
    static const bool daemonMode = [] {
        std::string value;
        return !(FindCmdLineOption("nodaemon", value) || FindCmdLineOption("systray", value));
    }();
    return daemonMode;
}

void WriteLogToSyslog(TLogType kind, const std::string& line) {
    const int priority = kind == ltError ? LOG_ERR : LOG_INFO;
    if (TLogSystemLogProc proc = gSystemLogProc.load(std::memory_order_acquire))
        proc(priority, line);
    else
        ::syslog(priority, "%s", line.c_str());
    if (kind != ltError) return;
    TLogDaemonModeProc daemonProc = gDaemonModeProc.load(std::memory_order_acquire);
    const bool daemonMode = daemonProc ? daemonProc() : DefaultDaemonMode();
    if (daemonMode) return;
    const std::string out = line + "\r\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void ResolveSyslogTargets(LogState& st, std::string_view servers, TDateTime now) {
    st.syslogServers.assign(servers);
    st.syslogResolvedAt = now;
    st.syslogTargets.clear();
    TStringArray items;
    SplitToArray(servers, ';', items, true);
    for (const std::string& item : items) {
        std::string host;
        std::uint16_t port = 0;
        if (!ParseSyslogServer(item, host, port)) continue;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) continue;
        if (found->ai_addrlen <= sizeof(sockaddr_storage) &&
            (found->ai_family == AF_INET || found->ai_family == AF_INET6)) {
            SyslogTarget target;
            std::memcpy(&target.address, found->ai_addr, found->ai_addrlen);
            target.length = found->ai_addrlen;
            st.syslogTargets.push_back(target);
        }
        ::freeaddrinfo(found);
    }
}

void SendLogToRemoteSyslog(TLogType kind, std::int32_t id, std::string_view source,
                           std::string_view text, TDateTime now) {
    LogState& st = State();
    const std::string_view servers = MailServer().C_System_Logging_Syslog_Server.view();
    if (servers != st.syslogServers || std::fabs(now - st.syslogResolvedAt) > kSyslogResolveAge)
        ResolveSyslogTargets(st, servers, now);
    if (st.syslogTargets.empty()) return;
    std::string datagram = FormatSyslogDatagram(kind, id, source, text, now);
    if (datagram.size() > kMaxDatagram) datagram.resize(kMaxDatagram);
    for (const SyslogTarget& target : st.syslogTargets) {
        const int family = target.address.ss_family;
        int& fd = family == AF_INET6 ? st.socket6 : st.socket4;
        if (fd < 0) fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&target.address), target.length);
    }
}

std::string OwnProgramFileName() {
    static const std::string name = [] {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        const std::string_view path(buf, static_cast<std::size_t>(n));
        const std::size_t slash = path.find_last_of('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }();
    return name;
}

std::string SystemErrorText(std::int32_t code) {
    char buf[256];
    return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsLogLevelEnabled(TLoggingType setting, std::uint8_t level, bool* extended) {
    switch (setting) {
        case ltDebug:
        case ltDebugSummary:
            return level >= 1 && level <= 4;
        case ltSummary:
            return level >= 2 && level <= 4;
        case ltExtended:
            if (level == 0) return false;
            if (extended) *extended = true;
            return true;
        default:
            return false;
    }
}

std::string_view LogKindFilePart(TLogType kind) {
    static constexpr std::array<std::string_view, kKinds> kParts = {"s",
                                                                    "p",
                                                                    "m",
                                                                    "c",
                                                                    "antivirus/",
                                                                    "i",
                                                                    "im/",
                                                                    "g",
                                                                    "f",
                                                                    "antispam/",
                                                                    "sip/",
                                                                    "maintenance/",
                                                                    "e",
                                                                    "reports/",
                                                                    "webmail/",
                                                                    "syncml/",
                                                                    "im-presence/",
                                                                    "webdav/",
                                                                    "",
                                                                    "",
                                                                    "queue/",
                                                                    "sms/",
                                                                    "",
                                                                    "",
                                                                    "syncpush/",
                                                                    "activesync/",
                                                                    "loganalyzer/la",
                                                                    "",
                                                                    "api/",
                                                                    "dns/",
                                                                    "purple/"};
    const auto i = static_cast<std::size_t>(kind);
    return i < kKinds ? kParts[i] : std::string_view();
}

bool GetLogFileName(TLogType kind, std::string& name, std::uint8_t level, bool onlyIfEnabled,
                    bool nameOnly, bool* extended) {
    if (extended) *extended = false;
    const bool enabled = IsKindEnabled(kind, level, extended);
    const std::string_view part = LogKindFilePart(kind);
    if (part.empty()) return enabled;
    name.assign(part);
    if (nameOnly || (onlyIfEnabled && !enabled)) return enabled;
    std::string full(MailServer().C_System_Storage_Dir_LogPath.view());
    full += name;
    if (kind != ltIMArchive && kind != ltIMPresence) full += ServerID();
    name = std::move(full);
    return enabled;
}

std::string MakeNumberedLogName(std::string_view name, std::int32_t number) {
    std::string suffix(1, '-');
    suffix += PadLeft(IntToStr(number), 2, '0', false);
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(name) + suffix;
    std::string out(name.substr(0, dot));
    out += suffix;
    out += name.substr(dot);
    return out;
}

void SelectSizeLimitedLogFile(TLogType kind, std::string& name) {
    if (static_cast<std::size_t>(kind) >= kKinds) return;
    TGlobalLockGuard guard(tlLog);
    std::lock_guard<std::recursive_mutex> lock(State().lock);
    SelectPart(State().kinds[kind], name);
}

std::string FormatLogLine(std::string_view source, std::int32_t id, std::string_view text,
                          std::int32_t flags, bool extended, TDateTime now) {
    std::string_view piece = text;
    if ((flags & kLogWholeText) == 0 && !extended) {
        const std::size_t lf = text.find('\n');
        if (lf != std::string_view::npos) piece = text.substr(0, lf);
    }
    std::string line = PadRight(CleanSource(source), 15, ' ', false);
    line += " [";
    line += PadLeft(IntToHexEven(id), 4, '0', false);
    line += "] ";
    line += FormatLogTimeStamp(now);
    line += ' ';
    line += CleanLogText(piece);
    return line;
}

void WriteLog(std::int32_t id, TLogType kind, std::string_view source, std::string_view text,
              std::uint8_t level, std::int32_t flags) noexcept {
    try {
        const bool flush = (flags & kLogFlush) != 0;
        if (source.empty() && !flush) return;
        if (!flush) {
            if (TLogTapProc tap = gTapProc.load(std::memory_order_acquire))
                tap(id, kind, source, text, level);
        }
        if (static_cast<std::size_t>(kind) >= kKinds) return;
        std::string baseName;
        bool extended = false;
        if (!GetLogFileName(kind, baseName, level, true, false, &extended)) return;
        const TDateTime now = LogNow();
        const std::string line =
            flush ? std::string() : FormatLogLine(source, id, text, flags, extended, now);

        bool toDatabase = false;
        {
            TGlobalLockGuard guard(tlLog);
            LogState& st = State();
            std::lock_guard<std::recursive_mutex> lock(st.lock);
            const TMailServer& s = MailServer();
            ++tOutputDepth;
            try {
                if (s.C_System_Logging_General_AppendFiles == 0)
                    WriteLogToFile(kind, baseName, line, id, flush, now);
                if (!flush) {
                    toDatabase =
                        s.Config.C_System_Logging_General_EnableODBCLog && tOutputDepth == 1;
                    if (s.Config.C_System_Logging_General_SystemLogFunction)
                        WriteLogToSyslog(kind, line);
                    if (s.C_System_Logging_Syslog_Active)
                        SendLogToRemoteSyslog(kind, id, source, text, now);
                }
            } catch (...) {
                // An output that fails ends the outputs of this line.
            }
            --tOutputDepth;
        }
        // The database row is written after tlLog is left: the database
        // layer takes tlStandard, and code that holds tlStandard logs, so
        // taking it under tlLog could deadlock two threads. Lines the
        // database layer logs meanwhile do not go to the database again.
        if (toDatabase) {
            ++tOutputDepth;
            try {
                WriteLogToDatabase(kind, level, id, source, text, now);
            } catch (...) {
            }
            --tOutputDepth;
        }
    } catch (...) {
    }
}

void LogFunctionError(std::string_view functionName, std::string_view parameters, bool noQuotes,
                      std::int32_t errorCode) noexcept {
    const std::int32_t code = errorCode != 0 ? errorCode : GetLastError();
    try {
        std::string text = LogServiceName();
        text += " function ";
        text += functionName.substr(0, 255);
        text += '(';
        if (!noQuotes) text += '\'';
        text += parameters.substr(0, 255);
        if (!noQuotes) text += '\'';
        text += ") error ";
        text += IntToStr(code);
        text += " : ";
        text += SystemErrorText(code);
        WriteLog(0, ltError, "SYSTEM", text, 1, 0);
    } catch (...) {
    }
}

bool LogPlatformMessage(const char* text) noexcept {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text ? text : "", 1, 0);
    return true;
}

bool LogDnsQuery(const char* text) noexcept {
    WriteLog(GetThreadNumber(), ltDNS, "SYSTEM", text ? text : "", 1, 0);
    return true;
}

void SetLogTapProc(TLogTapProc proc) { gTapProc.store(proc, std::memory_order_release); }
TLogTapProc GetLogTapProc() { return gTapProc.load(std::memory_order_acquire); }

void SetLogDatabaseProc(TLogDatabaseProc proc) {
    gDatabaseProc.store(proc, std::memory_order_release);
}
TLogDatabaseProc GetLogDatabaseProc() {
    return gDatabaseProc.load(std::memory_order_acquire);
}
std::string LogServiceName() {
    TLogServiceNameProc nameProc = gServiceNameProc.load(std::memory_order_acquire);
    return nameProc ? nameProc() : OwnProgramFileName();
}

void SetLogServiceNameProc(TLogServiceNameProc proc) {
    gServiceNameProc.store(proc, std::memory_order_release);
}
void SetLogDaemonModeProc(TLogDaemonModeProc proc) {
    gDaemonModeProc.store(proc, std::memory_order_release);
}
void SetLogSystemLogProc(TLogSystemLogProc proc) {
    gSystemLogProc.store(proc, std::memory_order_release);
}
void SetLogClockProc(TLogClockProc proc) {
    gClockProc.store(proc, std::memory_order_release);
}

bool ParseSyslogServer(std::string_view item, std::string& host, std::uint16_t& port) {
    host.clear();
    port = kSyslogPort;
    const std::string s = Trim(item);
    std::string_view portText;
    if (!s.empty() && s[0] == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        const std::string_view rest = std::string_view(s).substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else if (CountChar(':', s) >= 2) {
        host = s;
    } else if (const std::size_t colon = s.find(':'); colon != std::string::npos) {
        host = Trim(s.substr(0, colon));
        portText = std::string_view(s).substr(colon + 1);
        if (portText.empty()) return false;
    } else {
        host = s;
    }
    if (host.empty()) return false;
    if (!portText.empty()) {
        if (portText.size() > 5) return false;
        std::uint32_t value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535) return false;
        port = static_cast<std::uint16_t>(value);
    }
    return true;
}

std::string FormatSyslogDatagram(TLogType kind, std::int32_t id, std::string_view source,
                                 std::string_view text, TDateTime now) {
    std::uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, " %02u %02u:%02u:%02u", unsigned{d}, unsigned{h},
                  unsigned{mi}, unsigned{s});
    std::string tag(LogKindFilePart(kind));
    for (char& c : tag)
        if (c == '/') c = '.';
    std::string out = "<190>";
    out += RFC822MonthNames[mo >= 1 && mo <= 12 ? mo : 1];
    out += stamp;
    out += " corvaned.";
    out += tag;
    out += '[';
    out += IntToStr(id);
    out += "]: ";
    out += CleanSource(source);
    out += ' ';
    out += FirstLogLine(text);
    return out;
}

void ReleaseLogState() {
    TGlobalLockGuard guard(tlLog);
    LogState& st = State();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    for (KindState& k : st.kinds) k = KindState{};
    if (st.socket4 >= 0) ::close(st.socket4);
    if (st.socket6 >= 0) ::close(st.socket6);
    st.socket4 = st.socket6 = -1;
    st.syslogServers.clear();
    st.syslogResolvedAt = 0;
    st.syslogTargets.clear();
}

}  // namespace corvane

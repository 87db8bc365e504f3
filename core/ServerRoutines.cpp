#include "core/ServerRoutines.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/Exception.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Splits at ';' keeping empty items in the middle (a trailing ';' adds none).
std::vector<std::string_view> SplitItems(std::string_view list) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// A whole decimal number of at most 9 digits (blank counts as 0 when
// EmptyIsZero); false otherwise.
bool ReadNumber(std::string_view text, std::int32_t& value, bool emptyIsZero = false) {
    const std::string t = Trim(text);
    value = 0;
    if (t.empty()) return emptyIsZero;
    if (t.size() > 9) return false;
    for (char c : t) {
        if (!IsAsciiDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

void WriteJoinError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "smtp", text, 1, 0);
}

// Single quotes for the shell: the text as one word, whatever it holds.
std::string ShellWord(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// The recursive reader of EvaluateConditionExpression.
class ConditionReader {
  public:
    explicit ConditionReader(std::string_view text) : text_(text) {}

    bool Read(bool singleItem, std::int32_t nesting) {
        bool result = false;
        if (nesting > kMaxConditionDepth) {
            failed_ = true;
            return false;
        }
        while (!failed_ && pos_ < text_.size() && depth_ >= 0) {
            const char c = text_[pos_++];
            if (c == '&') {
                const bool item = Read(true, nesting + 1);
                result = item && result;
            } else if (c == '|') {
                const bool item = Read(true, nesting + 1);
                result = item || result;
            } else if (c == '(') {
                ++depth_;
                result = Read(false, nesting + 1);
            } else if (c == ')') {
                --depth_;
                return result;
            } else {
                result = c != 0;
            }
            if (singleItem) break;
        }
        return result;
    }

    bool Failed() const { return failed_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::int32_t depth_ = 0;
    bool failed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Texts and lists

std::string GetFirstListItem(std::string_view list) {
    return std::string(list.substr(0, list.find(';')));
}

std::string NormalizeAddressList(std::string_view list, bool keepSpaces) {
    if (list.find(',') == std::string_view::npos && list.find(' ') == std::string_view::npos)
        return std::string(list);
    std::string out;
    out.reserve(list.size());
    for (char c : list) {
        if (c == ',')
            out += ';';
        else if (c != ' ' || keepSpaces)
            out += c;
    }
    return out;
}

std::string NormalizeListItems(std::string_view list) {
    std::string out;
    for (std::string_view item : SplitItems(list)) {
        std::string one(item);
        for (char& c : one)
            if (c == ' ') c = '_';
        out += one;
        out += ';';
    }
    if (!out.empty()) out.pop_back();
    if (out.size() > 255) out.resize(255);
    return out;
}

std::string NormalizeNameKey(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : LowerCase(name)) {
        if (c == '"') continue;
        out += c == ' ' ? '_' : c;
    }
    return out;
}

std::string EscapeTempFileName(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        const char u = UpperCaseChar(c);
        if (c == '.' || IsAsciiDigit(c) || c == '@' || (u >= 'A' && u <= 'Z')) {
            out += c;
        } else {
            out += '%';
            out += IntToHexEven(static_cast<unsigned char>(c));
        }
    }
    out += ".tmp";
    return out;
}

std::string SelectListItemsForKey(std::string_view list, std::string_view key) {
    std::string out;
    for (std::string_view item : SplitItems(list)) {
        const std::size_t eq = item.find('=');
        std::string_view value = item;
        if (eq != std::string_view::npos) {
            if (!ListsIntersect(Trim(item.substr(0, eq)), Trim(key), ';')) continue;
            value = item.substr(eq + 1);
        }
        out += value;
        out += ';';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

bool MatchItemLists(std::string_view listA, std::string_view listB, bool allowGroups) {
    const std::string a = LowerCase(listA);
    const std::string b = LowerCase(listB);
    const std::vector<std::string_view> itemsA = SplitItems(a);
    const std::vector<std::string_view> itemsB = SplitItems(b);
    const TPatternGroupMatcherHook& matcher = PatternGroupMatcherHook();
    const bool groups = allowGroups && matcher.IsSet();
    for (std::string_view itemB : itemsB) {
        if (itemB.empty()) continue;
        const bool group = groups && IsPatternGroupRef(itemB);
        for (std::string_view itemA : itemsA) {
            if (itemA.empty()) continue;
            if (itemA == itemB) return true;
            if (group && matcher.CallOr(false, itemA, itemB.substr(1, itemB.size() - 2)))
                return true;
        }
    }
    return false;
}

TPatternGroupMatcherHook& PatternGroupMatcherHook() {
    static TPatternGroupMatcherHook* const hook = new TPatternGroupMatcherHook;
    return *hook;
}

bool IsPatternGroupRef(std::string_view s) {
    return s.size() >= 3 && s.front() == '[' && s.back() == ']' && IsAsciiLetter(s[1]);
}

bool MatchPatternGroupName(std::string_view value, std::string_view groupName) {
    return PatternGroupMatcherHook().CallOr(false, value, groupName);
}

void KeepLastReplyLine(std::string& reply) {
    for (;;) {
        const std::size_t lf = reply.find('\n');
        if (lf == std::string::npos || reply.size() < 4 || reply[3] != '-') return;
        reply.erase(0, lf + 1);
    }
}

bool IsHTMLFileName(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string_view::npos && slash > dot) return false;
    return name.substr(dot).substr(0, 4) == ".htm";
}

void AddQueryParam(std::string& query, std::string_view name, std::string_view value) {
    query += name;
    query += '=';
    query += URLEncode(value);
    query += '&';
}

// ---------------------------------------------------------------------------
// Files

bool JoinMessageFiles(std::string_view dest, std::string_view source) {
    const std::string destName(dest);
    const std::string sourceName(source);
    const int out = ::open(destName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        WriteJoinError("Can not open file " + destName + " for writing");
        return false;
    }
    const int in = ::open(sourceName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ::close(out);
        WriteJoinError("Can not open file " + sourceName + " for reading");
        return false;
    }
    std::vector<char> block(65536);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        std::size_t done = 0;
        while (ok && done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
            } else {
                done += static_cast<std::size_t>(w);
            }
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) WriteJoinError("Error by joining message to be placed into outgoing queue");
    return ok;
}

std::string NextNumberedFileName(std::string_view folder, std::string_view prefix,
                                 std::int32_t& counter) {
    for (;;) {
        std::string name(prefix);
        name += PadLeft(IntToStr(counter), 5, '0', false);
        if (!PathExists(std::string(folder) + name) || counter == INT32_MAX) return name;
        ++counter;
    }
}

// ---------------------------------------------------------------------------
// Server identity

std::string GetServerHostName() {
    const std::string host =
        Trim(GetFirstListItem(MailServer().Config.C_System_Services_BindIPAddress.view()));
    return host.empty() ? std::string("localhost") : host;
}

namespace {

struct TMachineHostName {
    std::mutex Lock;
    bool Read = false;
    std::string Name;
};

TMachineHostName& MachineHost() {
    static TMachineHostName host;
    return host;
}

// The host name of the machine now; '' when it cannot be read.
std::string ReadMachineHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

std::string MachineHostName() {
    TMachineHostName& host = MachineHost();
    std::lock_guard<std::mutex> g(host.Lock);
    if (!host.Read) {
        host.Name = ReadMachineHostName();
        host.Read = true;
    }
    return host.Name;
}

void RefreshHostName() {
    std::string name = ReadMachineHostName();
    TMachineHostName& host = MachineHost();
    std::lock_guard<std::mutex> g(host.Lock);
    host.Name = std::move(name);
    host.Read = true;
}

std::string GetServerBanner(std::string_view localAddress) {
    TServerPaths paths = GetServerPaths();
    if (!localAddress.empty()) {
        for (std::size_t i = 1; i < paths.ServerTitles.size(); ++i) {
            const TServerString& entry = paths.ServerTitles[i];
            if (entry.Key.view() == localAddress)
                return std::string(entry.Value.view().substr(0, 127));
        }
    }
    return paths.ServerTitle;
}

// ---------------------------------------------------------------------------
// Change log

void LogObjectChange(std::string_view who, std::string_view action, std::string_view what,
                     bool created) {
    if (!MailServer().C_Accounts_Global_Accounts_MaintenanceLog) return;
    std::string line(who.empty() ? std::string_view("System") : who);
    line += ' ';
    line += action.empty() ? std::string_view(created ? "created" : "updated") : action;
    line += ' ';
    line += what;
    WriteLog(GetThreadNumber(), ltMaintenance, "SYSTEM", Trim(line), 1, 0);
}

// ---------------------------------------------------------------------------
// Connections

std::uint32_t GetPeerBandwidthLimit(std::uint32_t limit, std::string_view remoteAddress) {
    if (limit == 0) return 0;
    if (remoteAddress.empty()) return limit;
    if (MatchAddressList(remoteAddress, MailServer().Config.C_Mail_Security_Relay_IPList.view(),
                         ConfigFolder() + "relay.dat"))
        return 0;
    return limit;
}

namespace {
std::mutex& DNSCheckMutex() {
    static std::mutex m;
    return m;
}
std::string& DNSCheckDomainValue() {
    static std::string domain = "gmail.com";
    return domain;
}
}  // namespace

std::string DNSCheckDomain() {
    std::lock_guard<std::mutex> lock(DNSCheckMutex());
    return DNSCheckDomainValue();
}

void SetDNSCheckDomain(std::string_view domain) {
    std::lock_guard<std::mutex> lock(DNSCheckMutex());
    DNSCheckDomainValue() = std::string(Trim(domain.substr(0, 255)));
}

TDNSCheckHook& DNSCheckHook() {
    static TDNSCheckHook hook;
    return hook;
}

bool CheckDNSWorking() {
    const std::string domain = DNSCheckDomain();
    if (domain.empty()) return false;
    return DNSCheckHook().CallOr(false, domain);
}

// ---------------------------------------------------------------------------
// Database

TDatabaseRoutinesHook& DatabaseRoutinesHook() {
    static TDatabaseRoutinesHook hook;
    return hook;
}

bool CloseDatabaseConnections() {
    if (!DatabaseLayerLoaded()) return false;
    const TDatabaseRoutines r = DatabaseRoutinesHook().CallOr(TDatabaseRoutines{});
    if (!r.CloseAllConnections) return false;
    TDBAccessGuard gate;
    r.CloseAllConnections();
    return true;
}

bool UpgradeAccountDatabase(std::int32_t context, std::string_view connection) {
    if (connection.empty()) return false;
    const bool wasLoaded = DatabaseLayerLoaded();
    if (!wasLoaded && !EnsureDatabaseLoaded(false)) return false;
    const TDatabaseRoutines r = DatabaseRoutinesHook().CallOr(TDatabaseRoutines{});
    bool result = false;
    if (r.UpgradeSchema) {
        TDBAccessGuard gate;
        result = r.UpgradeSchema(connection, context);
    }
    if (!wasLoaded && r.Release) r.Release();
    return result;
}

void LogServiceStartStop(bool wasRunning, bool isRunning, TServiceType service,
                         std::string_view who) {
    if (wasRunning == isRunning) return;
    LogObjectChange(who, isRunning ? "Starting service" : "Stopping service",
                    GetServiceDisplayName(service), false);
}

// ---------------------------------------------------------------------------
// Rule conditions

void MakeConditionToken(bool value, bool isAnd, std::int32_t openCount, std::string& token,
                        bool addOperator, std::int32_t closeCount) {
    if (addOperator) token += isAnd ? '&' : '|';
    if (openCount > 0) token.append(static_cast<std::size_t>(openCount), '(');
    token += static_cast<char>(value ? 1 : 0);
    if (closeCount > 0) token.append(static_cast<std::size_t>(closeCount), ')');
}

bool EvaluateConditionExpression(std::string_view expression) {
    if (expression.empty()) return false;
    ConditionReader reader(expression);
    const bool result = reader.Read(false, 0);
    return !reader.Failed() && result;
}

// ---------------------------------------------------------------------------
// Time

std::string FormatTimeHHNN(TDateTime time) {
    try {
        return FormatDateTime("hh:nn", time);
    } catch (...) {
        return "00:00";
    }
}

TDateTime ParseTimeHHNN(std::string_view text) {
    std::string t(text);
    for (char& c : t)
        if (c == '.') c = ':';
    const std::size_t colon = t.find(':');
    std::int32_t hour = 0, minute = 0;
    if (!ReadNumber(std::string_view(t).substr(0, colon), hour, true)) return 0;
    if (colon != std::string::npos &&
        !ReadNumber(std::string_view(t).substr(colon + 1), minute, true))
        return 0;
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, 0, 0, result)) return 0;
    return result;
}

std::int32_t ParseIMAPDateTime(std::string_view text) {
    const std::string t = Trim(text);
    const std::size_t dash1 = t.find('-');
    const std::size_t dash2 = dash1 == std::string::npos ? dash1 : t.find('-', dash1 + 1);
    const std::size_t blank = dash2 == std::string::npos ? dash2 : t.find(' ', dash2 + 1);
    std::int32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool ok = blank != std::string::npos;
    if (ok) {
        const std::string_view v(t);
        const std::int32_t month =
            MonthAbbrevToNumber(Trim(v.substr(dash1 + 1, dash2 - dash1 - 1)));
        std::string_view clock = TrimView(v.substr(blank + 1));
        clock = clock.substr(0, clock.find(' '));  // the zone is not applied
        const std::size_t c1 = clock.find(':');
        const std::size_t c2 = c1 == std::string_view::npos ? c1 : clock.find(':', c1 + 1);
        ok = ReadNumber(v.substr(0, dash1), day) &&
             ReadNumber(v.substr(dash2 + 1, blank - dash2 - 1), year) &&
             c2 != std::string_view::npos && ReadNumber(clock.substr(0, c1), hour) &&
             ReadNumber(clock.substr(c1 + 1, c2 - c1 - 1), minute) &&
             ReadNumber(clock.substr(c2 + 1), second);
        TDateTime value = 0;
        if (ok && TryEncodeDateTime(year, month, day, hour, minute, second, 0, value))
            return LocalDateTimeToUnixTime(value);
    }
    return LocalDateTimeToUnixTime(Now());
}

// ---------------------------------------------------------------------------
// Scripts

bool RunPHPScript(std::string_view script, std::string& output) {
    output.clear();
    // The command runner cuts a command line at its first '|'.
    if (script.find('|') != std::string_view::npos) return false;
    const std::string command =
        ShellWord(InstallFolder() + "scripts/php.sh") + " " + ShellWord(script);
    std::int32_t exitCode = 0;
    return RunCommandOutput(command, exitCode, false, output);
}

}  // namespace corvane

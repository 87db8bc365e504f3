/*
 * Scans files for viruses and handles engine information and definition updates over three
 * engines: avast behind replaceable hooks, a Symantec client library loaded at run time, and an
 * AVG daemon on a Unix socket. AVScanFile starts the engines on first use through InitAVEngines,
 * then asks the enabled ones in turn and merges their answers into one verdict. They share one
 * TEngineState, whose main lock is held shared by scans and exclusively while engines start or
 * unload. InitAVEngines takes that lock itself, so callers must run it before they lock. Scan
 * options and update state have small locks of their own.
 */
#include "mail/antivirus/AntiVirusEngines.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/antivirus/internal/AVGateEntry.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The time one piece of an AVG reply may take, and the whole exchange.
constexpr std::int32_t kAVGReadWaitMs = 30000;
constexpr std::int32_t kAVGExchangeMs = 120000;
// The most bytes one AVG reply may hold before the exchange is given up.
constexpr std::size_t kAVGMaxReply = 64 * 1024;
// How long the AVG update script may run.
constexpr std::int32_t kAVGUpdateMs = 30 * 60 * 1000;
// The default server text of the Symantec client.
constexpr const char* kSymantecServer = "server:127.0.0.1:1344";

// The Symantec client library's entry points (C calling convention).
using TScanClientStartUp = int (*)(void** client, const char* serverText);
using TScanClientShutDown = int (*)(void* client);
using TScanClientScanFile = int (*)(void* client, const char* path, const char* originalPath,
                                    int reserved, const char* options, void** result);
using TScanResultGetNumProblems = int (*)(void* result, int* count);
using TScanResultGetProblem = int (*)(void* result, int index, int attribute, char* buffer,
                                      int* length);
using TScanResultsFree = int (*)(void* result);

struct TSymantecClient {
    // Non-null means that all six entry points below are set, because LoadSymantec stores it after
    // checking them; AVScanFile tests this field alone.
    TLibHandle Handle = nullptr;
    TScanClientStartUp StartUp = nullptr;
    TScanClientShutDown ShutDown = nullptr;
    TScanClientScanFile ScanFile = nullptr;
    TScanResultGetNumProblems GetNumProblems = nullptr;
    TScanResultGetProblem GetProblem = nullptr;
    TScanResultsFree ResultsFree = nullptr;
    std::string Server = kSymantecServer;
};

// The engines' process-wide state. Start and unload take the lock
// exclusively; scans and information requests share it, so an engine is
// never unloaded under a running scan.
struct TEngineState {
    std::shared_mutex Lock;
    // Atomic because InitAVEngines and AVEnginesInitialised read it without holding Lock; it is
    // written under the exclusive lock.
    std::atomic<bool> Initialised{false};
    bool AvastActive = false;
    TSymantecClient Symantec;
    bool AVGActive = false;
    // Separate from Lock, which scans hold shared for their whole run: setting options through
    // Lock would have to wait for them to finish.
    std::mutex OptionsLock;
    std::string AVGOptions;
    std::mutex UpdateLock;
    TAVUpdateState Update;
};

TEngineState& Engines() {
    static TEngineState state;
    return state;
}

void LogEngine(std::string_view text) {
    CallLoggingProc("Antivirus: " + std::string(text));
}

// ---------------------------------------------------------------------------
// Symantec client

bool LoadSymantec(TSymantecClient& c) {
    if (c.Handle) return true;
    const std::string path = InstallFolder() + "symcsapi/symcsapi.so";
    TLibHandle handle = LoadLibrary(path);
    if (!handle) {
        LogFunctionError("LoadLibrary", path, false, 0);
        return false;
    }
    auto get = [&](const char* name) { return GetProcAddress(handle, name); };
    c.GetNumProblems = reinterpret_cast<TScanResultGetNumProblems>(get("ScanResultGetNumProblems"));
    c.GetProblem = reinterpret_cast<TScanResultGetProblem>(get("ScanResultGetProblem"));
    c.ResultsFree = reinterpret_cast<TScanResultsFree>(get("ScanResultsFree"));
    c.StartUp = reinterpret_cast<TScanClientStartUp>(get("ScanClientStartUp"));
    c.ShutDown = reinterpret_cast<TScanClientShutDown>(get("ScanClientShutDown"));
    c.ScanFile = reinterpret_cast<TScanClientScanFile>(get("ScanClientScanFile"));
    // One missing entry point rejects the whole library. Resetting the record leaves no pointer
    // into the released code and lets a later call try again.
    if (!c.GetNumProblems || !c.GetProblem || !c.ResultsFree || !c.StartUp || !c.ShutDown ||
        !c.ScanFile) {
        LogFunctionError("GetProcAddress", path, false, 0);
        FreeLibrary(handle);
        c = TSymantecClient{};
        return false;
    }
    c.Handle = handle;
    c.Server = kSymantecServer;
    // Text in this file replaces the default server; if nothing is left after trimming, the
    // default stays.
    const std::string dat = Trim(LoadFileToString(InstallFolder() + "symcsapi/symcsapi.dat"));
    if (!dat.empty()) c.Server = dat;
    return true;
}

void UnloadSymantec(TSymantecClient& c) {
    if (c.Handle) FreeLibrary(c.Handle);
    c = TSymantecClient{};
}

// Runs one complete client session per file. The caller must hold the engine lock at least shared,
// or the library could be unloaded during the calls. After a successful start, infected, clean and
// failed scans alike go on to free the result and shut the client down.
TAVScanResult ScanSymantec(const TSymantecClient& c, std::string_view file, std::string& virusName,
                           std::uint32_t& status) {
    void* client = nullptr;
    const int started = c.StartUp(&client, c.Server.c_str());
    if (started != 0) {
        LogEngine("the Symantec client did not start (" + IntToStr(started) + ") for " + c.Server);
        return avrError;
    }
    const std::string path(file);
    void* result = nullptr;
    const int code = c.ScanFile(client, path.c_str(), path.c_str(), 0, "ScanOnly:1", &result);
    TAVScanResult verdict = avrClean;
    // Codes -1 and -3 count as an infection and 0 as clean. Any other code becomes an error, so a
    // file that could not be scanned is not reported as clean.
    if (code == -1 || code == -3) {
        verdict = avrVirus;
        status |= 1;
        std::string name = "Unknown Virus";
        if (result) {
            int count = 0;
            c.GetNumProblems(result, &count);
            std::vector<char> buffer(512, '\0');
            int length = static_cast<int>(buffer.size());
            if (c.GetProblem(result, 0, 1, buffer.data(), &length) == 0) {
                // The library sets the length, so it is held to the buffer before use: 600 becomes
                // 512 and -1 becomes 0.
                const std::size_t n = static_cast<std::size_t>(
                    std::clamp(length, 0, static_cast<int>(buffer.size())));
                name.assign(buffer.data(), n);
            }
        }
        virusName = Trim(name);
        // Covers a name that is blank after trimming; the default set earlier covers a missing
        // result and a failed query.
        if (virusName.empty()) virusName = "Unknown Virus";
    } else if (code != 0) {
        LogEngine("the Symantec client could not scan " + path + " (" + IntToStr(code) + ")");
        verdict = avrError;
    }
    if (result) c.ResultsFree(result);
    c.ShutDown(client);
    return verdict;
}

// ---------------------------------------------------------------------------
// AVG daemon client

std::string AVGSocketPath() {
    return InstallFolder() + "var/avg.sock";
}

// One connection to the daemon, closed when the object goes.
class TAVGConnection {
  public:
    // The deadline is fixed once per connection, so the greeting, option and scan replies draw on
    // the same 120 seconds instead of each getting its own.
    TAVGConnection()
        : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kAVGExchangeMs)) {
        socket_.SetUnixSocketPath(AVGSocketPath());
    }
    bool Open() { return socket_.Open("", "", 0) == 0; }

    // Reads one reply; KeepContinuations keeps the whole text. False when
    // the reply did not come complete (closed, silent, too long).
    bool ReadReply(std::string& text, std::int32_t& code, bool keepContinuations) {
        // Collects bytes across reads, because a reply may arrive in pieces. AVGReplyComplete
        // removes finished continuation lines from it, so just the last line remains once the
        // reply is complete.
        std::string pending;
        text.clear();
        code = -1;
        char buf[255];
        while (socket_.Connected && std::chrono::steady_clock::now() < deadline_) {
            bool timedOut = false;
            const std::int32_t n =
                socket_.ReceiveBufWait(buf, sizeof buf, kAVGReadWaitMs, timedOut);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
            if (keepContinuations) text.append(buf, static_cast<std::size_t>(n));
            if (pending.size() > kAVGMaxReply) return false;
            if (AVGReplyComplete(pending, code)) {
                // ScanAVG needs only this last line, for the code and the virus name. AVGInfo asks
                // for the whole text because its data stands on the third line of the greeting.
                if (!keepContinuations) text = pending;
                return true;
            }
        }
        return false;
    }

    bool Send(std::string_view line) {
        const std::string text = std::string(line) + "\r\n";
        return socket_.SendText(text) == static_cast<std::int32_t>(text.size());
    }

  private:
    TCustomWinSocket socket_;
    std::chrono::steady_clock::time_point deadline_;
};

std::string AVGOptions() {
    TEngineState& e = Engines();
    std::lock_guard<std::mutex> lock(e.OptionsLock);
    return e.AVGOptions;
}

// Opens a new connection for each file and keeps a fixed order: read the greeting, send PARM if
// options are set, then send SCAN, reading a reply after each command. Code 403 means a virus and
// 2xx clean; everything else, including a broken connection, is an error.
TAVScanResult ScanAVG(std::string_view file, std::string& virusName, std::uint32_t& status) {
    // The path goes inside double quotes on one protocol line.
    if (file.find_first_of("\"\r\n") != std::string_view::npos) {
        LogEngine("the AVG daemon cannot be given the path " + std::string(file));
        return avrError;
    }
    TAVGConnection conn;
    if (!conn.Open()) {
        LogEngine("cannot reach the AVG daemon at " + AVGSocketPath());
        return avrError;
    }
    std::string reply;
    std::int32_t code = -1;
    // Integer division keeps the first digit: 220 gives 2 and passes, 403 gives 4. A reply without
    // a code has -1, which gives 0 and fails as well.
    if (!conn.ReadReply(reply, code, false) || code / 100 != 2) {
        LogEngine("the AVG daemon did not greet: " + Trim(reply));
        return avrError;
    }
    const std::string options = AVGOptions();
    if (!options.empty()) {
        if (!conn.Send("PARM " + options) || !conn.ReadReply(reply, code, false) ||
            code / 100 != 2) {
            LogEngine("the AVG daemon refused the scan options: " + Trim(reply));
            return avrError;
        }
    }
    if (!conn.Send("SCAN \"" + std::string(file) + "\"") || !conn.ReadReply(reply, code, false)) {
        LogEngine("the AVG daemon gave no scan reply for " + std::string(file));
        return avrError;
    }
    if (code == 403) {
        status |= 1;
        // The name is what follows the first colon, so "403 a: b" gives "b". Without a colon, or
        // with nothing after it, the name is "Unknown Virus".
        const std::size_t colon = reply.find(':');
        virusName = colon == std::string::npos ? std::string() : Trim(reply.substr(colon + 1));
        if (virusName.empty()) virusName = "Unknown Virus";
        return avrVirus;
    }
    if (code / 100 == 2) return avrClean;
    LogEngine("the AVG daemon could not scan " + std::string(file) + ": " + Trim(reply));
    return avrError;
}

bool AVGInfo(TAVEngineInfo& info) {
    TAVGConnection conn;
    if (!conn.Open()) return false;
    std::string greeting;
    std::int32_t code = -1;
    if (!conn.ReadReply(greeting, code, true) || code / 100 != 2) return false;
    return ParseAVGGreetingInfo(greeting, info);
}

bool AVGApplyUpdate() {
    std::int32_t exitCode = -1;
    const TRunOutcome outcome =
        RunArgvWithTimeout({InstallFolder() + "scripts/avg-update"}, kAVGUpdateMs, exitCode);
    // Read after the script has ended, so changes made by other threads during its run are kept,
    // and NewDefinitions is carried over untouched.
    TAVUpdateState state = AVUpdateState();
    // Exit codes 0 and 1 both count as success, recorded as done and as nothing new. A timeout or
    // any other code records a failure.
    if (outcome == TRunOutcome::Exited && (exitCode == 0 || exitCode == 1)) {
        state.ErrorCode = 0;
        state.Status = exitCode == 0 ? kAVUpdateDone : kAVUpdateNothingNew;
        SetAVUpdateState(state);
        return true;
    }
    LogEngine("the AVG update script failed (" + IntToStr(exitCode) + ")");
    state.ErrorCode = kAVUpdateErrorCode;
    state.Status = kAVUpdateFailed;
    SetAVUpdateState(state);
    return false;
}

bool AnyEngineEnabled() {
    const TMailServer& s = MailServer();
    return s.C_AV_Avast || s.C_AV_Symantec || s.C_AV_AVG;
}

}  // namespace

TAVUpdateState AVUpdateState() {
    TEngineState& e = Engines();
    std::lock_guard<std::mutex> lock(e.UpdateLock);
    return e.Update;
}

// Replaces the whole record, so a caller that changes one field starts from the copy AVUpdateState
// returns, as AVGApplyUpdate does.
void SetAVUpdateState(const TAVUpdateState& state) {
    TEngineState& e = Engines();
    std::lock_guard<std::mutex> lock(e.UpdateLock);
    e.Update = state;
}

TAvastEngineSeams& AvastEngineSeams() {
    static TAvastEngineSeams seams;
    return seams;
}

// Succeeds when at least one enabled engine is active. Later calls then return at once, so an
// engine that failed to load, or was enabled afterwards, stays out until DoneAVEngines clears the
// flag. If none started, the next call tries again.
bool InitAVEngines() {
    TEngineState& e = Engines();
    if (e.Initialised) return true;
    try {
        std::unique_lock lock(e.Lock);
        // Tested again under the lock, because another thread may have finished the start while
        // this one waited.
        if (e.Initialised) return true;
        const TMailServer& s = MailServer();
        bool any = false;
        if (s.C_AV_Avast && !e.AvastActive) e.AvastActive = AvastEngineSeams().Load.CallOr(false);
        any = any || e.AvastActive;
        if (s.C_AV_Symantec && LoadSymantec(e.Symantec)) any = true;
        // Nothing is contacted here; an unreachable daemon shows up later as a scan error.
        if (s.C_AV_AVG) {
            e.AVGActive = true;
            any = true;
        }
        // The fourth slot has no engine: its start always fails.
        if (any) e.Initialised = true;
    } catch (const std::exception& ex) {
        LogEngine(std::string("the engines did not start: ") + ex.what());
    } catch (...) {
        LogEngine("the engines did not start");
    }
    return e.Initialised;
}

bool AVEnginesInitialised() {
    return Engines().Initialised;
}

void DoneAVEngines() {
    TEngineState& e = Engines();
    // Waits for running scans to release their shared hold before anything is unloaded.
    std::unique_lock lock(e.Lock);
    if (e.AvastActive) AvastEngineSeams().Unload.CallIfSet();
    e.AvastActive = false;
    UnloadSymantec(e.Symantec);
    e.AVGActive = false;
    e.Initialised = false;
}

TAVScanResult AVScanFile(std::string_view file, std::string& virusName, std::uint32_t& status) {
    virusName.clear();
    status = 0;
    if (file.empty()) return avrError;
    // With no engine enabled the file counts as clean and nothing is started. Enabled engines that
    // all fail to start give an error instead.
    if (!AnyEngineEnabled()) return avrClean;
    if (!InitAVEngines()) {
        LogEngine("no virus engine could be started; " + std::string(file) + " is not scanned");
        return avrError;
    }
    TEngineState& e = Engines();
    TAVGateEntry gate;
    try {
        std::shared_lock lock(e.Lock);
        const TMailServer& s = MailServer();
        TAVScanResult result = avrClean;
        // Merges one engine's answer into result. A virus ends the questioning, while an error is
        // remembered and the next engine is still asked. Symantec error then AVG clean gives
        // avrError; Symantec error then AVG virus gives avrVirus.
        auto ask = [&](bool enabled, bool active, std::string_view name, auto&& scan) {
            if (!enabled || result == avrVirus) return;
            // Happens when this engine did not load, or when DoneAVEngines ran between the
            // InitAVEngines call and the shared lock.
            if (!active) {
                LogEngine(std::string(name) + " is enabled but not loaded; " + std::string(file) +
                          " is not scanned by it");
                result = avrError;
                return;
            }
            std::string found;
            const TAVScanResult r = scan(found);
            if (r == avrVirus) {
                virusName = found;
                result = avrVirus;
            } else if (r == avrError) {
                result = avrError;
            }
        };
        ask(s.C_AV_Avast, e.AvastActive, "the avast engine", [&](std::string& found) {
            return AvastEngineSeams().Scan.CallOr(avrError, file, found, status);
        });
        ask(s.C_AV_Symantec, e.Symantec.Handle != nullptr, "the Symantec client",
            [&](std::string& found) { return ScanSymantec(e.Symantec, file, found, status); });
        ask(s.C_AV_AVG, e.AVGActive, "the AVG client",
            [&](std::string& found) { return ScanAVG(file, found, status); });
        // Bit 0 marks a found virus, so it is cleared for any other verdict, even if an engine set
        // it; the other bits are kept.
        if (result != avrVirus) status &= ~1u;
        return result;
    } catch (...) {
        LogEngine("the engine scan of " + std::string(file) + " stopped early");
        return avrError;
    }
}

bool AVRepairFile(std::string_view file) {
    if (file.empty() || !InitAVEngines()) return false;
    TEngineState& e = Engines();
    std::shared_lock lock(e.Lock);
    // Repair goes through avast alone, so the result is false without it even when another engine
    // is active.
    if (!e.AvastActive) return false;
    try {
        return AvastEngineSeams().Repair.CallOr(false, file);
    } catch (...) {
        return false;
    }
}

bool AVGetEngineInfo(TAVEngineInfo& info) {
    // Zeroed first, so a failed start leaves no stale data; TAVEngineInfo therefore has to stay a
    // type that can be cleared bytewise.
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    if (!InitAVEngines()) return false;
    TEngineState& e = Engines();
    TAVGateEntry gate;
    try {
        std::shared_lock lock(e.Lock);
        bool result = false;
        if (e.AvastActive) result = AvastEngineSeams().GetInfo.CallOr(false, info);
        if (e.AVGActive) {
            // AVG is asked last and its answer stands when both engines are active. Clearing again
            // keeps avast's fields from mixing with it.
            std::memset(static_cast<void*>(&info), 0, sizeof info);
            result = AVGInfo(info);
        }
        return result;
    } catch (...) {
        return false;
    }
}

bool AVCheckForUpdate(std::int32_t& errorCode, std::uint32_t& status, bool& newDefinitions) {
    const TMailServer& s = MailServer();
    // Leaves before the output parameters are written, so the caller's values stay as they were.
    if (!s.C_AV_Avast && !s.C_AV_AVG) return false;
    bool result = false;
    if (s.C_AV_Avast) result = AvastEngineSeams().CheckUpdate.CallOr(false);
    if (s.C_AV_AVG) {
        TAVUpdateState state = AVUpdateState();
        state.NewDefinitions = false;
        SetAVUpdateState(state);
        result = true;
    }
    const TAVUpdateState state = AVUpdateState();
    errorCode = state.ErrorCode;
    status = state.Status;
    newDefinitions = state.NewDefinitions;
    return result;
}

bool AVApplyUpdate(std::int32_t& errorCode, std::uint32_t& status, std::uint32_t& upToDate) {
    const TMailServer& s = MailServer();
    if (!s.C_AV_Avast && !s.C_AV_AVG) return false;
    bool result = false;
    if (s.C_AV_Avast) result = AvastEngineSeams().ApplyUpdate.CallOr(false);
    if (s.C_AV_AVG) result = AVGApplyUpdate();
    const TAVUpdateState state = AVUpdateState();
    errorCode = state.ErrorCode;
    status = state.Status;
    upToDate = state.ErrorCode == 0 && state.Status == kAVUpdateDone ? 1 : 0;
    return result;
}

bool IsAVUpdateSupported() {
    return MailServer().C_AV_Avast;
}

// Does not start the engines, so the path is empty until avast has been loaded.
std::string GetAVEngineLibraryPath() {
    TEngineState& e = Engines();
    std::shared_lock lock(e.Lock);
    return e.AvastActive ? std::string("avast/libavastengine.so") : std::string();
}

bool GetVirusDatabaseDate(std::string& date) {
    TAVEngineInfo info;
    if (!AVGetEngineInfo(info)) return false;
    date = info.DefinitionsDate.str();
    // An engine that answered without a date also counts as failure.
    return !date.empty();
}

bool SetAVGScanOptions(std::string_view options) {
    // A line break would end the PARM line early and send the rest as a separate command. Refused
    // options leave the former ones in force.
    if (options.find_first_of("\r\n") != std::string_view::npos) return false;
    TEngineState& e = Engines();
    std::lock_guard<std::mutex> lock(e.OptionsLock);
    e.AVGOptions = std::string(options);
    return true;
}

// Tells whether text holds a whole reply, erasing finished continuation lines from the caller's
// buffer. "220-a\n220 b\n" is cut to "220 b\n" and gives code 220; "220-a\n22" is cut to "22" and
// gives false until more bytes arrive.
bool AVGReplyComplete(std::string& text, std::int32_t& code) {
    for (;;) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string::npos || text.size() < 4 || text[3] != '-') break;
        text.erase(0, lf + 1);
    }
    const std::size_t lf = text.find('\n');
    if (lf == std::string::npos || lf + 1 != text.size()) return false;
    // A finished line that does not begin with three digits still completes the reply, with -1,
    // which the callers treat as a failure.
    code = -1;
    if (text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])) &&
        std::isdigit(static_cast<unsigned char>(text[2])))
        code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    return true;
}

// Takes version and date by position from the third line. In "a b c d e/1 2024-01-02" the search
// starts at the fourth word, d, finds e/1 as the version and takes the word after it as the date.
bool ParseAVGGreetingInfo(std::string_view text, TAVEngineInfo& info) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        lines.emplace_back(text.substr(start, end - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (lines.size() < 3) return false;
    std::string line = lines[2];
    for (char& c : line)
        if (c == '\t' || c == '\r') c = ' ';
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > from) words.push_back(line.substr(from, i - from));
    }
    // Gives an empty string past the last word, so a short line needs no further bounds checks.
    auto word = [&](std::size_t n) { return n < words.size() ? words[n] : std::string(); };
    std::size_t index = 3;
    std::string version = word(index);
    // Looks at no more than 20 words after the fourth. The index moves on while version keeps the
    // fourth word, so it has to be set back to 3 if no word with '/' turns up.
    for (std::size_t further = 0;
         further < 20 && !version.empty() && version.find('/') == std::string::npos; ++further) {
        const std::string next = word(index + 1);
        if (next.empty()) break;
        if (next.find('/') != std::string::npos) {
            ++index;
            version = next;
            break;
        }
        ++index;
    }
    if (version.find('/') == std::string::npos) {
        // No word with '/': the fourth word stands.
        index = 3;
        version = word(index);
    }
    std::string date = word(index + 1);
    int y = 0, m = 0, d = 0;
    TDateTime value = 0;
    // Length and dashes are checked first because sscanf alone would also accept 2024-1-2. A word
    // that fails any of the tests is kept as it stands.
    if (date.size() == 10 && date[4] == '-' && date[7] == '-' &&
        std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3 && TryEncodeDate(y, m, d, value))
        date = DateToStr(value);
    info.DefinitionsVersion = version;
    info.DefinitionsDate = date;
    info.DefinitionCount = 0;
    return true;
}

}  // namespace corvane

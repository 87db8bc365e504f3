/*
 * Binds the avast engine library and its setup-interface library at run time and offers scanning,
 * repair, version information and definition updates on top of them. One process-wide state holds
 * both libraries. Scans and repairs share its lock and work on handles made for them, while
 * loading and unloading take the lock alone. An update goes in two steps: the check downloads new
 * definitions and compares them with a published MD5 digest, and the apply step checks the file
 * again and hands it to the reload program. The setup part has a lock of its own and can replace
 * its library while the process runs.
 */
#include "mail/antivirus/AvastEngine.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "crypto/hash/StringDigests.h"
#include "net/http/DownloadURL.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/DateUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The constants every work handle is made with; their meaning belongs to
// the library.
constexpr std::uint32_t kWorkArgs[5] = {0, 1, 0x80FD, 0x820000, 0x20};
// The repair mode passed to the library.
constexpr std::uint32_t kRepairMode = 1;
// How long the definitions reload program may run.
constexpr std::int32_t kReloadMs = 30 * 60 * 1000;
// The setup interface's mode argument.
constexpr int kSetifaceMode = 2;
// The size of the path buffer the setup interface fills.
constexpr int kSetifacePathSize = 255;

// The engine library's entry points.
using TWorkInitialize = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t,
                                int (*)(void*, std::uint32_t, std::uint32_t, std::uint8_t,
                                        TAvastScanResult*, std::uint8_t*),
                                int (*)(std::uint8_t, std::uint32_t), void*, void** handle);
using TWorkClose = int (*)(void* handle);
using TWorkCleanup = int (*)();
using TFilesScanReal = int (*)(void* handle, const char* path, TAvastScanResult* result,
                               std::uint32_t reserved);
using TScanGetVirusID = int (*)(void* handle, const char* name, std::uint32_t* id);
using TScanGetVirusDetails = int (*)(void* handle, std::uint32_t id, TAvastVirusDetails* details);
using TScanGetVirusCount = int (*)(void* handle, std::uint32_t* count);
using TScanGetVpsInformation = int (*)(TAvastVpsInformation* info);
using TScanRepair = int (*)(void* handle, const char* path, std::uint32_t id, std::uint32_t mode,
                            std::uint32_t* output);
using TSetDataPath = int (*)(const char* path);
using TGetDataPath = int (*)(char* buffer, std::uint32_t size);

// Handle and entry points of the engine library. A null Handle means that no library is loaded.
// The entry points looked up as optional may be null even in a loaded library and have to be
// tested before a call; the required ones are set whenever Handle is.
struct TAvastLibrary {
    TLibHandle Handle = nullptr;
    TWorkInitialize WorkInitialize = nullptr;
    TWorkClose WorkClose = nullptr;
    TWorkCleanup WorkCleanup = nullptr;
    TFilesScanReal FilesScanReal = nullptr;
    TScanGetVirusID GetVirusID = nullptr;
    TScanGetVirusDetails GetVirusDetails = nullptr;
    TScanGetVirusCount GetVirusCount = nullptr;
    TScanGetVpsInformation GetVpsInformation = nullptr;
    TScanRepair Repair = nullptr;
    TSetDataPath SetDataPath = nullptr;
    TGetDataPath GetDataPath = nullptr;
};

// The setup-interface library's entry points.
using TInstallProgram = int (*)(const char* product, const char* programFolder,
                                const char* setupFolder, const char* options, int mode,
                                std::uint32_t* status);
using TUpdatePackages = int (*)(const char* product, const char* setupFolder, int mode,
                                std::uint32_t* status);
using TUpdateFiles = int (*)(const char* product, const char* options, int mode,
                             std::uint32_t* status);
using TUninstallProgram = int (*)(const char* product, const char* options, int mode,
                                  std::uint32_t* status);
using TGimmePath = int (*)(const char* product, char* buffer, int size);
using TGetPartVersions = int (*)(const char* product, char* buffer, int size);
using TCheckUpdate = int (*)(const char* product, int* newDefinitions);

// The counterpart for the setup library. Each entry point here is required, so a non-null Handle
// means that all of them can be called.
struct TSetifaceLibrary {
    TLibHandle Handle = nullptr;
    TInstallProgram InstallProgram = nullptr;
    TUpdatePackages UpdatePackages = nullptr;
    TUpdateFiles UpdateFiles = nullptr;
    TUninstallProgram UninstallProgram = nullptr;
    TGimmePath GimmePath = nullptr;
    TGetPartVersions GetPartVersions = nullptr;
    TCheckUpdate CheckUpdate = nullptr;
};

// Everything the functions here share, split over four locks. Lock covers Lib and Folder,
// HandleLock the shared handle and its mark, UpdateLock the download fields and the location,
// SetifaceLock the setup library and its folder. Where Lock and HandleLock are both needed, Lock
// is taken first; keep that order in new code, or two threads can block each other.
struct TAvastState {
    // Loading and unloading take it exclusively, scans share it, so the
    // library is never freed under a running scan.
    std::shared_mutex Lock;
    TAvastLibrary Lib;
    std::string Folder;
    // The shared work handle and the mark of a first scan making it.
    std::mutex HandleLock;
    // Made by the first scan and left open until AvastUnload closes it. Later scans test that it
    // is there but work on handles of their own.
    void* SharedHandle = nullptr;
    bool SharedReserved = false;
    // The checked download of the last update check and its digest.
    std::mutex UpdateLock;
    // Path of a definitions file whose digest matched, or '' when none is waiting. The file
    // belongs to this state until AvastApplyUpdate takes it over or a newer download replaces it.
    std::string Downloaded;
    std::string DownloadedDigest;
    std::string UpdateLocation;
    // The setup interface.
    std::recursive_mutex SetifaceLock;
    TSetifaceLibrary Setiface;
    std::string SetifaceFolder;
};

TAvastState& State() {
    // Built on the first call, which C++ makes safe between threads, so it does not depend on the
    // order in which global objects are set up.
    static TAvastState state;
    return state;
}

// Whether Url begins with Scheme, ignoring case.
bool HasScheme(std::string_view scheme, std::string_view url) {
    return StartsText(url, scheme);
}

void Log(std::string_view text) {
    CallLoggingProc("Antivirus: avast " + std::string(text));
}

// Folder made absolute against the installation folder, with a trailing
// '/'; Default stands for ''.
std::string ResolveFolder(std::string_view folder, std::string_view fallback) {
    // With '' and the fallback "avast/" the result is the installation folder followed by
    // "avast/". The parts are joined without a separator, so InstallFolder has to end with '/'.
    std::string f(folder.empty() ? fallback : folder);
    if (!IsAbsolutePath(f)) f = InstallFolder() + f;
    return SetTrailingSlash(f);
}

std::string EngineFolder() {
    return InstallFolder() + "avast/";
}
std::string SetupFolder() {
    return InstallFolder() + "avast/setup/";
}
std::string InstalledDefinitions() {
    return InstallFolder() + "avast/data/400.vps";
}

void SetUpdate(std::int32_t errorCode, std::uint32_t status) {
    // Starts from the current state and changes two fields, so NewDefinitions keeps the value an
    // earlier step gave it.
    TAVUpdateState state = AVUpdateState();
    state.ErrorCode = errorCode;
    state.Status = status;
    SetAVUpdateState(state);
}

// Opens a vendor library and looks up its entry points, logging a library
// that does not load ("LoadLibrary") and each missing required entry point
// ("GetProcAddress") with the library's path.
struct TLibraryBinder {
    // Loads at once, so callers must test Handle before the first lookup. Nothing here frees the
    // library: a caller that gives up because Complete is false has to call FreeLibrary itself.
    explicit TLibraryBinder(const std::string& path) : Path(path), Handle(LoadLibrary(path)) {
        if (!Handle) LogFunctionError("LoadLibrary", Path, false, 0);
    }
    template <class F>
    void operator()(F& fn, const char* name, bool required = true) {
        fn = reinterpret_cast<F>(GetProcAddress(Handle, name));
        // A missing optional entry point leaves fn null without a log line. A missing required one
        // clears Complete but does not stop the lookups, so one attempt logs every name that is
        // absent.
        if (fn || !required) return;
        LogFunctionError("GetProcAddress", Path + " " + name, false, 0);
        Complete = false;
    }
    std::string Path;
    TLibHandle Handle;
    bool Complete = true;
};

// ---------------------------------------------------------------------------
// Scanning

// A work handle of the library; nullptr when it cannot be made.
void* NewWorkHandle(const TAvastLibrary& lib) {
    void* handle = nullptr;
    const int rc =
        lib.WorkInitialize(kWorkArgs[0], kWorkArgs[1], kWorkArgs[2], kWorkArgs[3], kWorkArgs[4],
                           &AvastScanCallback, &AvastSizeCallback, nullptr, &handle);
    // A zero return code with a null handle counts as a failure too, so callers have one thing to
    // test.
    if (rc != 0 || !handle) {
        Log("could not make a work handle (" + IntToStr(rc) + ")");
        return nullptr;
    }
    return handle;
}

// One scan on Handle; false when the library could not scan the file.
bool ScanWith(const TAvastLibrary& lib, void* handle, const std::string& path,
              TAvastScanResult& result) {
    // The scan callback adds bits to Flags and does not clear any, so each scan must begin with an
    // empty result. AvastRepairFile uses one result for two scans; without this reset the finding
    // of the first would still be there after a successful repair.
    result = TAvastScanResult{};
    const int rc = lib.FilesScanReal(handle, path.c_str(), &result, 0);
    // An error code counts as a failed scan when no flag was set. If the library reported
    // something before it returned the error, the finding stands and the scan counts as done.
    if (rc != 0 && result.Flags == 0) {
        Log("could not scan " + path + " (" + IntToStr(rc) + ")");
        return false;
    }
    return true;
}

std::string VirusNameOf(const TAvastLibrary& lib, void* handle, std::uint32_t id) {
    TAvastVirusDetails details;
    // The return code of the lookup is not looked at. A lookup that fills nothing in leaves the
    // zeros, the name is then empty, and "Unknown Virus" takes its place, so an infected file
    // always gets a name. The length limit covers a name that fills its field without a
    // terminator.
    std::memset(&details, 0, sizeof details);
    lib.GetVirusDetails(handle, id, &details);
    const std::string name =
        Trim(std::string_view(details.Name, ::strnlen(details.Name, kAvastVirusNameMax)));
    return name.empty() ? std::string("Unknown Virus") : name;
}

// ---------------------------------------------------------------------------
// Update downloads

// '/' appended to a URL base unless it ends with '/' or '\'.
std::string URLBase(std::string_view url) {
    std::string base(url);
    // An empty URL stays empty and does not become "/", because callers take '' to mean that no
    // address is set.
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
    return base;
}

std::string MirrorBase() {
    return URLBase(Trim(MailServer().C_AV_General_MirrorURL.str()));
}

std::string ProxyText() {
    return Trim(LoadFileToString(SetupFolder() + "proxy.dat"));
}

// The first word of a digest file when it is 32 hexadecimal digits, in
// lower case; '' otherwise.
std::string DigestWord(std::string_view text) {
    // Accepts the usual form of a digest file, 32 digits followed by blanks and a file name, and
    // takes the digits alone. An error page or a digest of another length gives ''. The digits are
    // lowered because callers compare digests with ==, where 'A' and 'a' differ.
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    std::string word(text.substr(i, end - i));
    if (word.size() != 32) return {};
    for (char& c : word) {
        // The cast matters for bytes above 127: passing a negative char to isxdigit or tolower is
        // undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

// Fetches the digest file Name from Base (its https form first, when Base
// is a plain http URL without a port); Digest gets it and Used the base it
// came from. False when no valid digest came.
bool FetchDigest(const std::string& base, std::string_view name, const std::string& proxy,
                 std::string& digest, std::string& used) {
    // The addresses to try, in order. An https base is tried alone, so it never falls back to
    // plain http; a plain http base is tried after its https form, if it has one.
    std::vector<std::string> bases;
    if (HasScheme("https://", base)) {
        bases.push_back(base);
    } else {
        const std::string secure = AvastSecureMirrorURL(base);
        if (!secure.empty()) bases.push_back(secure);
        bases.push_back(base);
    }
    for (const std::string& b : bases) {
        const std::string text =
            DownloadURLToString(b + std::string(name), false, "", "", 0, proxy, nullptr, true);
        digest = DigestWord(text);
        // An answer that holds no digest, such as an error page, counts like no answer, and the
        // next address is tried.
        if (digest.empty()) continue;
        used = b;
        if (!HasScheme("https://", b))
            Log("takes the digest " + std::string(name) + " over plain http from " + b);
        return true;
    }
    return false;
}

// The remote digest Name from the mirror, else from the update location.
// MirrorUsed gets the base the mirror answered on ('' when it did not).
bool FetchRemoteDigest(std::string_view name, const std::string& proxy, std::string& digest,
                       std::string& mirrorUsed, std::string& locationUsed) {
    // Both are cleared first, so after a successful call exactly one of them is set and tells the
    // caller which source answered. The mirror is asked first, and the update location follows
    // when the mirror is not set or gave no valid digest.
    mirrorUsed.clear();
    locationUsed.clear();
    const std::string mirror = MirrorBase();
    if (!mirror.empty() && FetchDigest(mirror, name, proxy, digest, mirrorUsed)) return true;
    // AvastUpdateLocation takes UpdateLock, which is not recursive, so this function must not be
    // called with that lock held.
    const std::string location = URLBase(AvastUpdateLocation());
    if (!location.empty() && FetchDigest(location, name, proxy, digest, locationUsed)) return true;
    digest.clear();
    return false;
}

std::string FileDigest(const std::string& file) {
    // The installed file, the download and the copied setup library all go through this one call,
    // so their digests have the same form.
    return GetFileMD5Digest(file, true, true, 0, 0);
}

void ForgetDownload(TAvastState& s) {
    // The caller holds UpdateLock. This deletes the file as well as the note of it;
    // AvastApplyUpdate clears the two fields itself instead, because it still needs the file.
    if (!s.Downloaded.empty()) RemoveFile(s.Downloaded);
    s.Downloaded.clear();
    s.DownloadedDigest.clear();
}

// ---------------------------------------------------------------------------
// setup.ini

std::vector<std::string> SplitLines(const std::string& text) {
    // Takes LF and CR LF line ends alike. "a\r\n\r\nb" gives "a", "" and "b", and a line end at
    // the very end of the text adds no empty line. Empty lines in the middle are kept, so
    // WriteAvastMirrorSetting can put the file together again.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

// The section name of a "[name]" line, else false.
bool SectionLine(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    // The size test has to come first, as front() and back() are undefined for an empty string. "[
    // Common ]" gives "Common", and "[]" is accepted as a section with an empty name.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// The key of a "key=value" line (Value its value), else false.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    // Splits at the first '=', so a value that holds another '=', as a URL query may, stays whole.
    // A line such as "=x" returns false although key and value have been overwritten by then.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

std::string SetupIni() {
    return SetupFolder() + "setup.ini";
}

// ---------------------------------------------------------------------------
// The setup interface (callers hold SetifaceLock)

bool LoadSetifaceLocked(TAvastState& s, const std::string& folder) {
    // A library that is already loaded stays in use whatever folder is passed. To change folders
    // it must be unloaded first.
    if (s.Setiface.Handle) return true;
    TLibraryBinder get(folder + "setiface.dll");
    if (!get.Handle) return false;
    TSetifaceLibrary lib;
    lib.Handle = get.Handle;
    get(lib.InstallProgram, "setifaceInstallProgram");
    get(lib.UpdatePackages, "setifaceUpdatePackages");
    get(lib.UpdateFiles, "setifaceUpdateFiles");
    get(lib.UninstallProgram, "setifaceUninstallProgram");
    get(lib.GimmePath, "setifaceGimmePathToSetifaceVpu");
    get(lib.GetPartVersions, "setifaceGetPartVersions");
    get(lib.CheckUpdate, "setifaceCheckUpdate");
    if (!get.Complete) {
        FreeLibrary(get.Handle);
        return false;
    }
    // The state is filled in last, when every lookup has succeeded, so it never holds a half-bound
    // library.
    s.Setiface = lib;
    s.SetifaceFolder = folder;
    return true;
}

void UnloadSetifaceLocked(TAvastState& s) {
    if (s.Setiface.Handle) FreeLibrary(s.Setiface.Handle);
    // Clears the entry points together with the handle, as they point into code that is no longer
    // mapped. SetifaceFolder keeps its value.
    s.Setiface = TSetifaceLibrary{};
}

// The package file the setup library names; '' when it names none.
std::string SetifacePackagePath(const TSetifaceLibrary& lib) {
    // One byte more than the size told to the library, and zeroed, so the text stays terminated
    // even when all 255 bytes are used.
    char buffer[kSetifacePathSize + 1];
    std::memset(buffer, 0, sizeof buffer);
    if (lib.GimmePath(kSetifaceProduct, buffer, kSetifacePathSize) != 0) return {};
    return std::string(buffer, ::strnlen(buffer, kSetifacePathSize));
}

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks

extern "C" int AvastScanCallback(void*, std::uint32_t virusID, std::uint32_t code,
                                 std::uint8_t flag, TAvastScanResult* result,
                                 std::uint8_t* stop) noexcept {
    // Flags collects bits: 1 for a virus and 2 for a password-protected item. Both can be set in
    // one scan, giving 3, and AvastScanFile then lets the virus decide. The function is noexcept
    // because the library calls it, and no exception may pass through foreign code.
    if (!result) return 0;
    if (code == kAvastPasswordCode) result->Flags |= 2;
    // A finding needs a virus ID and a zero flag. It also sets the library's stop mark, if one was
    // passed, and keeps the ID for the later name lookup and repair.
    if (flag == 0 && virusID != 0) {
        if (stop) *stop = 1;
        result->Flags |= 1;
        result->VirusID = virusID;
    }
    return 0;
}

extern "C" int AvastSizeCallback(std::uint8_t flag, std::uint32_t size) noexcept {
    // The condition is evaluated before the ?:, so the result is 0 just when flag is set and size
    // is above the limit. A size equal to the limit gives 1, and with flag 0 any size does.
    return flag != 0 && size > kAvastMaxScanSize ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Loading

bool AvastLoad(std::string_view folder) {
    TAvastState& s = State();
    // Taken alone, so this waits for running scans and two callers cannot load the library twice.
    // The second caller finds the handle set and returns true, and its folder is then ignored.
    std::unique_lock lock(s.Lock);
    if (s.Lib.Handle) return true;
    const std::string dir = ResolveFolder(folder, "avast/");
    const std::string path = dir + "libavastengine.so";
    TLibraryBinder get(path);
    if (!get.Handle) return false;
    TAvastLibrary lib;
    lib.Handle = get.Handle;
    get(lib.WorkInitialize, "avworkInitialize", true);
    get(lib.WorkClose, "avworkClose", true);
    get(lib.WorkCleanup, "avworkCleanup", false);
    get(lib.FilesScanReal, "avfilesScanReal", true);
    get(lib.GetVirusID, "avscanGetVirusID", false);
    get(lib.GetVirusDetails, "avscanGetVirusDetails", true);
    get(lib.GetVirusCount, "avscanGetVirusCount", false);
    get(lib.GetVpsInformation, "avscanGetVpsInformation", true);
    get(lib.Repair, "avscanRepair", true);
    get(lib.SetDataPath, "fsSetAvastDataPath", false);
    get(lib.GetDataPath, "fsGetAvastDataPath", false);
    // Missing optional entry points do not count here. The library must be freed by hand, because
    // the binder does not do it.
    if (!get.Complete) {
        FreeLibrary(get.Handle);
        return false;
    }
    // The library finds its definitions through the data path, so the
    // process's current folder is left alone.
    if (lib.SetDataPath)
        lib.SetDataPath((dir + "data").c_str());
    else
        Log("library " + path + " cannot be told its data folder; it looks relative to " +
            "the current folder");
    // Published after the data path has been set, so no scan can start on a library that has not
    // been told where its definitions are.
    s.Lib = lib;
    s.Folder = dir;
    return true;
}

bool AvastLoaded() {
    TAvastState& s = State();
    // The answer can be out of date as soon as the lock is released. Scan and repair therefore
    // test the handle again under their own lock and do not rely on this call.
    std::shared_lock lock(s.Lock);
    return s.Lib.Handle != nullptr;
}

void AvastUnload() {
    TAvastState& s = State();
    // Waits until each scan and repair has released its share of the lock, so no work handle of
    // theirs is open below.
    std::unique_lock lock(s.Lock);
    if (!s.Lib.Handle) return;
    {
        std::lock_guard<std::mutex> handles(s.HandleLock);
        // The order matters: close the shared handle, clean up, then free the library. WorkClose
        // and WorkCleanup are code inside it and cannot be called once it is unmapped.
        if (s.SharedHandle) s.Lib.WorkClose(s.SharedHandle);
        s.SharedHandle = nullptr;
        s.SharedReserved = false;
    }
    if (s.Lib.WorkCleanup) s.Lib.WorkCleanup();
    FreeLibrary(s.Lib.Handle);
    s.Lib = TAvastLibrary{};
    s.Folder.clear();
}

// ---------------------------------------------------------------------------
// Scanning and repairing

TAVScanResult AvastScanFile(std::string_view file, std::string& virusName, std::uint32_t& status) {
    TAvastState& s = State();
    std::shared_lock lock(s.Lock);
    // Tested under the lock, which is held to the end of the scan, so the library cannot be
    // unloaded between this test and the last call into it. A library that is not loaded gives an
    // error, not a clean result.
    if (!s.Lib.Handle) return avrError;
    const TAvastLibrary& lib = s.Lib;
    bool shared = false;
    {
        std::lock_guard<std::mutex> handles(s.HandleLock);
        // The first scan marks the shared handle as being made. Scans that start meanwhile see the
        // mark and make private handles, so at most one handle becomes the shared one.
        if (!s.SharedHandle && !s.SharedReserved) {
            s.SharedReserved = true;
            shared = true;
        }
    }
    // Made outside HandleLock, so scans running at the same time do not wait for each other here.
    void* handle = NewWorkHandle(lib);
    {
        std::lock_guard<std::mutex> handles(s.HandleLock);
        if (shared) {
            // The mark is removed even when no handle could be made. SharedHandle then stays null,
            // and the next scan tries again to make the shared one.
            s.SharedReserved = false;
            s.SharedHandle = handle;
        }
    }
    if (!handle) return avrError;
    const std::string path(file);
    TAvastScanResult result;
    TAVScanResult verdict = avrClean;
    // A file that could not be scanned is reported as an error, so the caller can tell it from a
    // clean one.
    if (!ScanWith(lib, handle, path, result)) {
        verdict = avrError;
    } else if (result.Flags & 1) {
        // The bit is added and the caller's other bits are kept. With Flags 3 this branch runs and
        // the password branch does not, so status gains 1 and not 2.
        status |= 1;
        virusName = VirusNameOf(lib, handle, result.VirusID);
        verdict = avrVirus;
    } else if (result.Flags & 2) {
        status |= 2;
        // With the setting off the verdict stays clean, but status still carries bit 2, which lets
        // the caller see that the file was protected.
        if (MailServer().C_AV_Misc_RejectPassProtected) {
            virusName = "Password Protected";
            verdict = avrVirus;
        }
    }
    // The shared handle stays open for AvastUnload; any other handle belongs to this call and
    // would leak without this line.
    if (!shared) lib.WorkClose(handle);
    return verdict;
}

bool AvastRepairFile(std::string_view file) {
    TAvastState& s = State();
    std::shared_lock lock(s.Lock);
    if (!s.Lib.Handle) return false;
    const TAvastLibrary& lib = s.Lib;
    void* handle = NewWorkHandle(lib);
    if (!handle) return false;
    bool repaired = false;
    // The catch makes sure that the handle is closed below whatever is thrown, for example when
    // memory runs out while the path is copied.
    try {
        const std::string path(file);
        TAvastScanResult result;
        // A file without a finding is not repaired and gives false. After a repair the return code
        // alone is not trusted: the file is scanned again and must come back without any flag
        // before the result is true.
        if (ScanWith(lib, handle, path, result) && result.Flags != 0) {
            std::uint32_t output = 0;
            if (lib.Repair(handle, path.c_str(), result.VirusID, kRepairMode, &output) == 0)
                repaired = ScanWith(lib, handle, path, result) && result.Flags == 0;
        }
    } catch (...) {
        repaired = false;
    }
    lib.WorkClose(handle);
    return repaired;
}

bool AvastGetInfo(TAVEngineInfo& info) {
    // Done before anything can fail, so a false result leaves an empty record and not the caller's
    // old values.
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    TAvastState& s = State();
    std::shared_lock lock(s.Lock);
    if (!s.Lib.Handle) return false;
    TAvastVpsInformation vps;
    std::memset(&vps, 0, sizeof vps);
    if (s.Lib.GetVpsInformation(&vps) != 0) return false;
    std::string date = Trim(std::string_view(vps.Date, ::strnlen(vps.Date, sizeof vps.Date)));
    int d = 0, m = 0, y = 0;
    char tail = '\0';
    TDateTime value = 0;
    // The extra %c shows whether text follows the year. "5.3.2008" gives 3 and is converted, while
    // "5.3.2008x" gives 4 and, like an impossible date such as 31.2.2008, is passed on as the
    // library wrote it.
    if (std::sscanf(date.c_str(), "%d.%d.%d%c", &d, &m, &y, &tail) == 3 &&
        TryEncodeDate(y, m, d, value))
        date = DateToStr(value);
    char version[32];
    // High part and low byte in hexadecimal without leading zeros: 0x0812 gives "8-12" and 0x0805
    // gives "8-5".
    std::snprintf(version, sizeof version, "%X-%X", static_cast<unsigned>(vps.Version >> 8),
                  static_cast<unsigned>(vps.Version & 0xFF));
    info.DefinitionsDate = date;
    info.DefinitionsVersion = version;
    info.DefinitionCount = static_cast<std::int32_t>(vps.Count);
    return true;
}

// ---------------------------------------------------------------------------
// Definitions update

std::string AvastUpdateLocation() {
    TAvastState& s = State();
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // sets a new location.
    std::lock_guard<std::mutex> lock(s.UpdateLock);
    return s.UpdateLocation;
}

void SetAvastUpdateLocation(std::string_view url) {
    TAvastState& s = State();
    std::lock_guard<std::mutex> lock(s.UpdateLock);
    s.UpdateLocation = Trim(url);
}

std::string AvastSecureMirrorURL(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    // Gives '' for anything but a plain http URL, and also for the bare scheme with nothing behind
    // it.
    if (url.size() <= scheme.size() || !HasScheme(scheme, url)) return {};
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // The part up to the last '@' is user information and may hold a colon itself. It is cut off
    // so that its colon is not taken for a port.
    const std::size_t at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    // A URL that names a port has no https form here, since that port answers plain http.
    // "mirror:8080/av/" after the scheme gives '', while "mirror/av/" is taken over unchanged
    // behind the new scheme.
    if (host.empty() || host.find(':') != std::string_view::npos) return {};
    return "https://" + std::string(rest);
}

bool AvastCheckUpdate() {
    TAVUpdateState state = AVUpdateState();
    state.ErrorCode = 0;
    // Set before any work, so the early return for an unchanged digest needs no report of its own.
    // A false result thus means either nothing new or a failure, and the update state tells which.
    state.Status = kAVUpdateNothingNew;
    state.NewDefinitions = false;
    SetAVUpdateState(state);

    const std::string proxy = ProxyText();
    std::string digest, mirrorUsed, locationUsed;
    if (!FetchRemoteDigest("400vps.md5", proxy, digest, mirrorUsed, locationUsed)) {
        Log("update: no definitions checksum came from the mirror or the update location");
        SetUpdate(kAVUpdateErrorCode, kAVUpdateNoChecksum);
        return false;
    }
    // The published digest is compared with that of the installed file, so nothing large is
    // fetched when the two agree.
    if (FileDigest(InstalledDefinitions()) == digest) return false;

    const std::string mirror = MirrorBase();
    // A configured mirror supplies the definitions even when the digest came from the update
    // location. If the mirror gave the digest, the form of its address that answered, https or
    // http, is used again. Without a mirror the update location is the source.
    std::string base;
    if (!mirror.empty())
        base = mirrorUsed.empty() ? mirror : mirrorUsed;
    else
        base = locationUsed;
    const std::string url = base + "400.vps";
    std::int32_t error = 0;
    const std::string file = DownloadURL(url, false, "", "", 0, proxy, nullptr, false, &error);
    if (file.empty()) {
        Log("update: " + url + " could not be downloaded");
        SetUpdate(kAVUpdateErrorCode, kAVUpdateFailed);
        return false;
    }
    const std::string got = FileDigest(file);
    // The download is deleted on a mismatch, so a damaged or foreign file is neither kept nor
    // offered to AvastApplyUpdate.
    if (got != digest) {
        RemoveFile(file);
        Log("update: refused " + url + ": its MD5 " + got + " is not the published " + digest);
        SetUpdate(kAVUpdateErrorCode, kAVUpdateFailed);
        return false;
    }
    TAvastState& s = State();
    {
        // Locked after the network work is over, so a slow download does not hold up other users
        // of the lock. A checked file that was never applied is deleted before the new one takes
        // its place.
        std::lock_guard<std::mutex> lock(s.UpdateLock);
        ForgetDownload(s);
        s.Downloaded = file;
        s.DownloadedDigest = digest;
    }
    SetUpdate(0, kAVUpdateDone);
    return true;
}

bool AvastApplyUpdate() {
    SetUpdate(0, kAVUpdateDone);
    TAvastState& s = State();
    std::string file, digest;
    {
        // Path and digest are moved out of the state in one step. A second call at the same time
        // finds nothing to install, and the file now belongs to this call, which deletes it below.
        std::lock_guard<std::mutex> lock(s.UpdateLock);
        file = s.Downloaded;
        digest = s.DownloadedDigest;
        s.Downloaded.clear();
        s.DownloadedDigest.clear();
    }
    bool ok = false;
    if (file.empty()) {
        Log("update: there are no checked definitions to install");
    } else if (FileDigest(file) != digest) {
        Log("update: refused " + file + ": it changed after it was checked");
    } else {
        const std::vector<std::string> argv = {
            EngineFolder() + "avastvpsreload", "-v", InstalledDefinitions(), "-d", file, "-u"};
        // Success needs both a program that ended by itself within the 30 minutes and an exit code
        // of 0.
        std::int32_t exitCode = -1;
        const TRunOutcome outcome = RunArgvWithTimeout(argv, kReloadMs, exitCode);
        ok = outcome == TRunOutcome::Exited && exitCode == 0;
        if (!ok) Log("update: " + argv[0] + " failed (" + IntToStr(exitCode) + ")");
    }
    // Deleted after success and failure alike. After a failure AvastCheckUpdate has to download
    // the definitions again before another attempt.
    if (!file.empty()) RemoveFile(file);
    if (!ok) SetUpdate(kAVUpdateErrorCode, kAVUpdateFailed);
    return ok;
}

TDateTime AvastNewestVpsDate(std::string_view folder) {
    const std::string dir = ResolveFolder(folder, "avast/setup/");
    std::int32_t newest = 0;
    bool found = false;
    TSearchRec rec;
    for (std::int32_t rc = FindFirst(dir + "*.vps", faAnyFile & ~faDirectory, rec); rc == 0;
         rc = FindNext(rec)) {
        // The search mask already leaves folders out; this test keeps one from counting if it is
        // reported all the same.
        if (rec.Attr & faDirectory) continue;
        // The found mark lets the first file count whatever its time is. Times of 100, 300 and 200
        // give 300. Without any file the function returns 0 and not the date that a time of 0
        // would convert to.
        if (!found || rec.Time > newest) newest = rec.Time;
        found = true;
    }
    FindClose(rec);
    return found ? UnixTimeToDateTime(newest) : 0;
}

// ---------------------------------------------------------------------------
// The setup interface

bool SetifaceLoad(std::string_view folder) {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    return LoadSetifaceLocked(s, ResolveFolder(folder, "avast/setup/"));
}

bool SetifaceLoaded() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    return s.Setiface.Handle != nullptr;
}

void SetifaceUnload() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    UnloadSetifaceLocked(s);
}

bool SetifaceInstall() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    if (!s.Setiface.Handle) return false;
    const std::string package = SetifacePackagePath(s.Setiface);
    // If the package the library names is already on disk, the installation counts as done and the
    // installer is not run.
    if (!package.empty() && FileExists(package)) return true;
    std::uint32_t status = 0;
    return s.Setiface.InstallProgram(kSetifaceProduct, EngineFolder().c_str(),
                                     s.SetifaceFolder.c_str(), "/minicore /noreboot /forceinstall",
                                     kSetifaceMode, &status) == 0;
}

bool SetifaceRefresh() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    if (!s.Setiface.Handle) return false;
    const std::string fresh = SetifacePackagePath(s.Setiface);
    const std::string loaded = s.SetifaceFolder + "setiface.dll";
    // These cases mean there is nothing to replace, so they count as success: no package named,
    // the package being the loaded file itself, or a package that does not exist.
    if (fresh.empty() || fresh == loaded || !FileExists(fresh)) return true;
    // Equal sizes are taken as the same library; contents are not compared and no digest is
    // fetched.
    if (GetFileSizeEx(fresh) == GetFileSizeEx(loaded)) return true;

    std::string digest, mirrorUsed, locationUsed;
    if (!FetchRemoteDigest("setiface.dll.md5", ProxyText(), digest, mirrorUsed, locationUsed)) {
        Log("setup: refused " + fresh + ": no published checksum for it");
        return false;
    }
    std::optional<TInterProcessLock> fileLock;
    if (!LockFileForWriting(loaded, fileLock)) return false;
    // The copy is checked where it lies, beside the loaded file, so what is
    // renamed into place is exactly what was checked.
    const std::string temp = loaded + ".new" + IntToStr(static_cast<std::int32_t>(::getpid()));
    if (!CopyFileSafe(fresh, temp, false, false, false)) {
        RemoveFile(temp);
        Log("setup: could not copy " + fresh + " to " + temp);
        return false;
    }
    const std::string got = FileDigest(temp);
    if (got != digest) {
        RemoveFile(temp);
        Log("setup: refused " + fresh + ": its MD5 " + got + " is not the published " + digest);
        return false;
    }
    const std::string folder = s.SetifaceFolder;
    // The old library is unloaded only now, after the new file has been fetched, copied and
    // checked. Each failure above therefore leaves the loaded library working.
    UnloadSetifaceLocked(s);
    bool moved = false;
    // Gives up when the old file is still there and did not become free. If it no longer exists
    // there is nothing to wait for, and the move goes ahead.
    if (!WaitForFileUnlocked(loaded, 0) && FileExists(loaded)) {
        Log("setup: " + loaded + " stayed locked");
    } else {
        moved = MoveFile(temp, loaded);
        if (!moved) Log("setup: could not put " + temp + " in place of " + loaded);
    }
    if (!moved) RemoveFile(temp);
    // Loads again even when the move failed, which brings the old library back into service. The
    // result is true just when the new file is in place and could be loaded.
    const bool reloaded = LoadSetifaceLocked(s, folder);
    return moved && reloaded;
}

std::string ReadAvastMirrorSetting() {
    std::string section;
    for (const std::string& line : SplitLines(LoadFileToString(SetupIni()))) {
        std::string name, key, value;
        // Sections are tested before keys, because a header such as "[a=b]" would pass as a key
        // line too. Keys ahead of the first header belong to the section '' and are not matched.
        if (SectionLine(line, name)) {
            section = name;
        } else if (SameText(section, "Common") && KeyLine(line, key, value) &&
                   SameText(key, "FirstMirrorUrl")) {
            return value;
        }
    }
    return {};
}

bool WriteAvastMirrorSetting(std::string_view mirror) {
    const std::string value = Trim(mirror);
    // A line break inside the value would add lines of its own to setup.ini, so such a value is
    // refused before anything is touched.
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    const std::string file = SetupIni();
    if (value.empty() && !FileExists(file)) return true;
    // Another process may edit the file too: read and replace it under its lock.
    ForceDirectories(SetupFolder());
    std::optional<TInterProcessLock> fileLock;
    if (!LockFileForWriting(file, fileLock)) return false;
    // Read after the lock is taken; a text read earlier could miss a change by another process and
    // overwrite it.
    const std::string old = LoadFileToString(file);
    if (old.empty() && value.empty()) return true;
    std::vector<std::string> lines;
    std::string section;
    bool inCommon = false, sawCommon = false;
    // An empty value adds nothing. As the loop below drops the old keys in any case, writing ''
    // removes the setting.
    auto addKeys = [&] {
        if (value.empty()) return;
        lines.push_back("ServersDefPriorities=mirror,main");
        lines.push_back("FirstMirrorUrl=" + value);
    };
    for (const std::string& line : SplitLines(old)) {
        std::string name, key, v;
        if (SectionLine(line, name)) {
            // A new header ends the section before it, so the keys go in just ahead of it. From
            // "[Common]", "FirstMirrorUrl=a", "[X]" and the value "b" come "[Common]",
            // "ServersDefPriorities=mirror,main", "FirstMirrorUrl=b", "[X]".
            if (inCommon) addKeys();
            inCommon = SameText(name, "Common");
            sawCommon = sawCommon || inCommon;
        } else if (inCommon && KeyLine(line, key, v) &&
                   (SameText(key, "FirstMirrorUrl") || SameText(key, "ServersDefPriorities"))) {
            continue;
        }
        lines.push_back(line);
    }
    // Covers a [Common] section that runs to the end of the file, where no further header triggers
    // the insertion.
    if (inCommon) addKeys();
    if (!sawCommon && !value.empty()) {
        lines.push_back("[Common]");
        addKeys();
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    // An unchanged text is not written again. Since the lines are joined with CR LF, a file with
    // plain LF ends counts as changed and is rewritten once.
    if (text == old) return true;
    return ReplaceFileAtomic(file, text, true);
}

bool SetifaceUpdate() {
    // Done before the library is called, so that setup.ini already names the current mirror. The
    // result is not checked; the update goes on with the old file if writing fails.
    WriteAvastMirrorSetting(MailServer().C_AV_General_MirrorURL.str());
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    if (!s.Setiface.Handle) {
        SetUpdate(kAVUpdateErrorCode, kAVUpdateFailed);
        return false;
    }
    char versions[1024];
    std::memset(versions, 0, sizeof versions);
    s.Setiface.GetPartVersions(kSetifaceProduct, versions, sizeof versions - 1);
    // Stays 0 if the check writes nothing, and NewDefinitions is then false.
    int fresh = 0;
    s.Setiface.CheckUpdate(kSetifaceProduct, &fresh);
    std::uint32_t status = 0;
    const int error = s.Setiface.UpdatePackages(kSetifaceProduct, s.SetifaceFolder.c_str(),
                                                kSetifaceMode, &status);
    // Runs while this function already holds SetifaceLock and takes it again, which is why that
    // mutex is recursive. It may also swap the loaded library, so entry points must be read from
    // the state afterwards and not from a copy made earlier. Its result does not change the
    // outcome of the update.
    SetifaceRefresh();
    TAVUpdateState state = AVUpdateState();
    state.ErrorCode = error;
    state.Status = error == 0 ? kAVUpdateDone : kAVUpdateFailed;
    state.NewDefinitions = fresh != 0;
    SetAVUpdateState(state);
    if (error != 0) Log("setup: the package update failed (" + IntToStr(error) + ")");
    return error == 0;
}

bool SetifaceUpdateFiles() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    if (!s.Setiface.Handle) return false;
    std::uint32_t status = 0;
    return s.Setiface.UpdateFiles(kSetifaceProduct, "/overwrite", kSetifaceMode, &status) == 0;
}

bool SetifaceUninstall() {
    TAvastState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.SetifaceLock);
    if (!s.Setiface.Handle) return false;
    std::uint32_t status = 0;
    // The library stays loaded after this call; SetifaceUnload has to be called separately.
    return s.Setiface.UninstallProgram(kSetifaceProduct, nullptr, kSetifaceMode, &status) == 0;
}

void InstallAvastEngineHooks() {
    TAvastEngineSeams& seams = AvastEngineSeams();
    // The lambda supplies the default folder, since a plain function pointer does not carry
    // default arguments. The other functions already have the form their hooks need and are passed
    // directly.
    seams.Load.Set([] { return AvastLoad(); });
    seams.Unload.Set(&AvastUnload);
    seams.Scan.Set(&AvastScanFile);
    seams.Repair.Set(&AvastRepairFile);
    seams.GetInfo.Set(&AvastGetInfo);
    seams.CheckUpdate.Set(&AvastCheckUpdate);
    seams.ApplyUpdate.Set(&AvastApplyUpdate);
}

}  // namespace corvane

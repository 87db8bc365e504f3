/*
 * Binds four libcap functions at run time and uses them to add CAP_NET_BIND_SERVICE to the
 * process's capability sets. One process-wide state holds the handle, the table and the names to
 * try. Loading, unloading and renaming change it under LoadLock, but the accessors read it without
 * the lock, so no thread may still be using an entry point when another unloads or renames.
 */
#include "platform/os/LibcapBinding.h"

#include <atomic>
#include <mutex>

#include "platform/os/LoadOnce.h"
#include "platform/os/LoggingHook.h"

namespace corvane {
namespace {

// libcap.so is the development link; libcap.so.2 what an installation
// without the headers has.
const std::vector<std::string> kDefaultNames = {"libcap.so", "libcap.so.2"};

struct TLibcapState {
    std::mutex LoadLock;
    std::atomic<bool> Loaded{false};
    TLibHandle Handle = nullptr;
    TLibcapEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
};

TLibcapState& State() {
    static TLibcapState state;
    return state;
}

// The caller holds LoadLock. This also runs after a load that got only part of the way, hence the
// null test. Clearing Loaded makes the next LoadLibcap go through the loader again.
void ReleaseLocked(TLibcapState& s) {
    if (s.Handle != nullptr) FreeLibrary(s.Handle);
    s.Handle = nullptr;
    s.Table = TLibcapEntryPoints{};
    s.Loaded.store(false, std::memory_order_release);
}

// The built-in list is reported by its first name though both were tried; a replaced list is
// reported by its first name too.
std::string ShownName(const TLibcapState& s) {
    return s.Names == kDefaultNames || s.Names.empty() ? "libcap.so" : s.Names.front();
}

// Stops at the first name that opens; if that library lacks an entry point, later names are not
// tried. A false result can leave the handle and table partly filled, and LoadBindingOnce then
// calls ReleaseLocked.
bool LoadLocked(TLibcapState& s) {
    for (std::size_t i = 0; i < s.Names.size() && s.Handle == nullptr; ++i)
        s.Handle = LoadLibrary(s.Names[i]);
    if (s.Handle == nullptr) {
        CallLoggingProc("Cannot load library: " + ShownName(s));
        return false;
    }
    TLibcapEntryPoints& t = s.Table;
    t.cap_free = reinterpret_cast<decltype(t.cap_free)>(GetProcAddress(s.Handle, "cap_free"));
    t.cap_set_flag =
        reinterpret_cast<decltype(t.cap_set_flag)>(GetProcAddress(s.Handle, "cap_set_flag"));
    t.cap_get_proc =
        reinterpret_cast<decltype(t.cap_get_proc)>(GetProcAddress(s.Handle, "cap_get_proc"));
    t.cap_set_proc =
        reinterpret_cast<decltype(t.cap_set_proc)>(GetProcAddress(s.Handle, "cap_set_proc"));
    if (t.cap_free == nullptr || t.cap_set_flag == nullptr || t.cap_get_proc == nullptr ||
        t.cap_set_proc == nullptr) {
        CallLoggingProc("Error loading functions from library: " + ShownName(s));
        return false;
    }
    return true;
}

}  // namespace

const TLibcapEntryPoints& LibcapEntryPoints() noexcept {
    return State().Table;
}

bool LoadLibcap() {
    TLibcapState& s = State();
    return LoadBindingOnce(
        s.Loaded, s.LoadLock, [&] { return LoadLocked(s); }, [&] { ReleaseLocked(s); });
}

void UnloadLibcap() {
    TLibcapState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    ReleaseLocked(s);
}

TLibHandle LibcapLibraryHandle() noexcept {
    return State().Handle;
}

bool RaiseBindServiceCapability() {
    if (!LoadLibcap()) return false;
    const TLibcapEntryPoints& t = LibcapEntryPoints();
    cap_t caps = t.cap_get_proc();
    if (caps == nullptr) return false;
    const cap_value_t bind[] = {CAP_NET_BIND_SERVICE};
    // cap_set_flag edits only the copy in caps. The process changes at cap_set_proc alone, so a
    // failure before it leaves the sets as they were.
    const bool ok = t.cap_set_flag(caps, CAP_EFFECTIVE, 1, bind, CAP_SET) == 0 &&
                    t.cap_set_flag(caps, CAP_PERMITTED, 1, bind, CAP_SET) == 0 &&
                    t.cap_set_proc(caps) == 0;
    t.cap_free(caps);
    return ok;
}

bool LibcapAvailable() noexcept {
    return true;
}

void SetLibcapLibraryNames(const std::vector<std::string>& names) {
    TLibcapState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

}  // namespace corvane

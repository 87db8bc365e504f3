/*
 * Opens libssl and libcrypto at run time and keeps their functions in one table inside a single
 * process-wide state object. The first LoadSSLLibraries takes the lock, opens both libraries,
 * resolves the table by name and records the outcome; later calls read that outcome from an atomic
 * without locking. Unloading or changing the names clears the table and the outcome, so the next
 * load starts over. The control-call helpers at the end go through the same table and answer 0
 * when the entry they need is null.
 */
#include "net/tls/OpenSSLBinding.h"

#include <atomic>
#include <mutex>

#include "platform/os/LoggingHook.h"

namespace corvane {
namespace {

// The outcome of the load: not tried yet, usable, unusable.
enum TLoadState : int { lsNotTried, lsUsable, lsUnusable };

const std::vector<std::string> kDefaultSSLNames = {"libssl.so", "libssl.so.4", "libssl.so.5",
                                                   "libssl.so.6", "libssl.so.3"};
const std::vector<std::string> kDefaultCryptoNames = {
    "libcrypto.so", "libcrypto.so.4", "libcrypto.so.5", "libcrypto.so.6", "libcrypto.so.3"};
// The messages of the built-in name lists name the traditional names only.
constexpr const char* kSSLMissingMessage =
    "Cannot load one of libraries: libssl.so/libssl.so.4/libssl.so.5/libssl.so.6";
constexpr const char* kCryptoMissingMessage =
    "Cannot load one of libraries: libcrypto.so/libcrypto.so.4/libcrypto.so.5/libcrypto.so.6";

struct TBindingState {
    std::mutex LoadLock;
    // Written only under LoadLock but read without it on the fast path of LoadSSLLibraries, hence
    // atomic.
    std::atomic<int> State{lsNotTried};
    TLibHandle SSLHandle = nullptr;
    TLibHandle CryptoHandle = nullptr;
    bool EntryPointsComplete = false;
    TOpenSSLEntryPoints Table;
    std::vector<std::string> SSLNames = kDefaultSSLNames;
    std::vector<std::string> CryptoNames = kDefaultCryptoNames;
};

TBindingState& Binding() {
    static TBindingState state;
    return state;
}

// The list is compared by value, so passing the built-in names explicitly also gives the fixed
// text.
std::string MissingMessage(const std::vector<std::string>& names, bool ssl) {
    if (names == (ssl ? kDefaultSSLNames : kDefaultCryptoNames))
        return ssl ? kSSLMissingMessage : kCryptoMissingMessage;
    return "Cannot load one of libraries: " + JoinLibraryNames(names);
}

// Loads the first name of List that loads, unless Handle is already set.
void LoadFirst(TLibHandle& handle, const std::vector<std::string>& list, std::size_t from,
               std::size_t to) {
    // A one-name list makes the second pass run from 1 to 1, which does nothing.
    for (std::size_t i = from; i < to && i < list.size() && handle == nullptr; ++i)
        handle = LoadLibrary(list[i]);
}

void FreeHandles(TBindingState& b) {
    if (b.SSLHandle != nullptr) FreeLibrary(b.SSLHandle);
    if (b.CryptoHandle != nullptr) FreeLibrary(b.CryptoHandle);
    b.SSLHandle = nullptr;
    b.CryptoHandle = nullptr;
    // The old pointers lead into libraries just released, so they must not stay in the table.
    b.Table = TOpenSSLEntryPoints{};
    b.EntryPointsComplete = false;
}

// The caller must hold LoadLock. On failure a library that did open stays open until FreeHandles
// runs.
bool LoadLocked(TBindingState& b) {
    // The first name of each library, then the other names of libssl, then
    // those of libcrypto.
    LoadFirst(b.SSLHandle, b.SSLNames, 0, 1);
    LoadFirst(b.CryptoHandle, b.CryptoNames, 0, 1);
    LoadFirst(b.SSLHandle, b.SSLNames, 1, b.SSLNames.size());
    LoadFirst(b.CryptoHandle, b.CryptoNames, 1, b.CryptoNames.size());
    bool ok = true;
    // Both handles are checked before returning, so two missing libraries give two messages,
    // libssl first.
    if (b.SSLHandle == nullptr) {
        CallLoggingProc(MissingMessage(b.SSLNames, true));
        ok = false;
    }
    if (b.CryptoHandle == nullptr) {
        CallLoggingProc(MissingMessage(b.CryptoNames, false));
        ok = false;
    }
    if (!ok) return false;
    // Must come before the resolving, which can only clear the flag; set afterwards, it would hide
    // a missing entry.
    b.EntryPointsComplete = true;
// The entry name serves as field, symbol string and source of the pointer type. A miss does not
// stop the run, so a failed load can leave the table partly filled.
#define CORVANE_SSL_ENTRY_RESOLVE(library, name, optional) \
    b.Table.name =                                         \
        reinterpret_cast<decltype(&::name)>(ResolveSSLEntryPoint(library, #name, optional));
    CORVANE_OPENSSL_ENTRY_POINTS(CORVANE_SSL_ENTRY_RESOLVE)
#undef CORVANE_SSL_ENTRY_RESOLVE
    return b.EntryPointsComplete;
}

}  // namespace

const TOpenSSLEntryPoints& SSLEntryPoints() noexcept {
    return Binding().Table;
}

bool LoadSSLLibraries() {
    TBindingState& b = Binding();
    // Acquire pairs with the release store below: a thread that sees lsUsable also sees the filled
    // table.
    const int state = b.State.load(std::memory_order_acquire);
    if (state != lsNotTried) return state == lsUsable;
    std::lock_guard<std::mutex> g(b.LoadLock);
    // Another thread may have finished the load while this one waited for the lock.
    if (b.State.load(std::memory_order_relaxed) == lsNotTried) {
        bool ok = false;
        try {
            ok = LoadLocked(b);
        } catch (...) {
            // An exception counts as a failed load and is remembered like one, so it is not
            // retried until the state is reset.
            ok = false;
        }
        b.State.store(ok ? lsUsable : lsUnusable, std::memory_order_release);
    }
    return b.State.load(std::memory_order_relaxed) == lsUsable;
}

// Takes no lock itself: during a load LoadSSLLibraries already holds LoadLock, and locking that
// mutex again would deadlock.
void* ResolveSSLEntryPoint(TSSLLibrary library, const char* name, bool optional) {
    TBindingState& b = Binding();
    void* p = GetProcAddress(library == slSSL ? b.SSLHandle : b.CryptoHandle, name);
    if (p == nullptr && !optional) b.EntryPointsComplete = false;
    return p;
}

bool SSLEntryPointsComplete() noexcept {
    return Binding().EntryPointsComplete;
}

TLibHandle SSLLibraryHandle() noexcept {
    return Binding().SSLHandle;
}

TLibHandle CryptoLibraryHandle() noexcept {
    return Binding().CryptoHandle;
}

void UnloadSSLLibraries() {
    TBindingState& b = Binding();
    std::lock_guard<std::mutex> g(b.LoadLock);
    // Reset before the handles close, so a new LoadSSLLibraries call waits for the lock instead of
    // answering from the old outcome. Function pointers copied from the table must not be used
    // afterwards.
    b.State.store(lsNotTried, std::memory_order_release);
    FreeHandles(b);
}

void SetSSLLibraryNames(const std::vector<std::string>& sslNames,
                        const std::vector<std::string>& cryptoNames) {
    TBindingState& b = Binding();
    std::lock_guard<std::mutex> g(b.LoadLock);
    b.State.store(lsNotTried, std::memory_order_release);
    FreeHandles(b);
    b.SSLNames = sslNames.empty() ? kDefaultSSLNames : sslNames;
    b.CryptoNames = cryptoNames.empty() ? kDefaultCryptoNames : cryptoNames;
}

// ---------------------------------------------------------------------------
// Control-call helpers

std::uint64_t SSLSetContextOptions(SSL_CTX* context, std::uint64_t options) {
    const TOpenSSLEntryPoints& t = SSLEntryPoints();
    if (context == nullptr || t.SSL_CTX_set_options == nullptr) return 0;
    return t.SSL_CTX_set_options(context, options);
}

std::uint64_t SSLGetContextOptions(SSL_CTX* context) {
    const TOpenSSLEntryPoints& t = SSLEntryPoints();
    if (context == nullptr || t.SSL_CTX_get_options == nullptr) return 0;
    return t.SSL_CTX_get_options(context);
}

namespace {
// A 0 from the guard reads as no bytes in BIOPending and as failure in the filename helpers.
long BIOControl(BIO* bio, int command, long arg, void* parg) {
    const TOpenSSLEntryPoints& t = SSLEntryPoints();
    if (bio == nullptr || t.BIO_ctrl == nullptr) return 0;
    return t.BIO_ctrl(bio, command, arg, parg);
}
}  // namespace

long BIOReset(BIO* bio) {
    return BIOControl(bio, BIO_CTRL_RESET, 0, nullptr);
}

long BIOPending(BIO* bio) {
    return BIOControl(bio, BIO_CTRL_PENDING, 0, nullptr);
}

long BIOReadFilename(BIO* bio, const char* name) {
    // BIO_CLOSE hands the opened file to the BIO, which closes it when freed.
    return BIOControl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(name));
}

long BIOWriteFilename(BIO* bio, const char* name) {
    // BIO_FP_WRITE without an append flag creates the file or empties an existing one.
    return BIOControl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_WRITE, const_cast<char*>(name));
}

}  // namespace corvane

/*
 * Binds libpcre at run time and runs every match through one process-wide state object. A match
 * routine first makes sure that a load has been tried, then calls the library through a table of
 * function pointers. The table is filled under a mutex and published by an atomic state, so
 * matches read it without locking. Compiled patterns run through a common helper, which attaches a
 * step limit and a recursion limit fitted to the calling thread's remaining stack. The replace
 * functions build their text from the offset pairs of such a run.
 */
#include "net/pcre/PCREBinding.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/os/LoggingHook.h"

namespace corvane {
namespace {

// lsUnusable is kept apart from lsNotTried so that a failed load is not repeated by every match.
// An explicit LoadPCRE does try again from lsUnusable.
enum TLoadState : int { lsNotTried, lsUsable, lsUnusable };

// The order is the order of trying. The first entry is also the slot that a name given to LoadPCRE
// takes over.
const std::vector<std::string> kDefaultNames = {"libpcre.so", "libpcre.so.0", "libpcre.so.1",
                                                "libpcre.so.2", "libpcre.so.3"};

constexpr std::uint32_t kDefaultMatchLimit = 1000000;
constexpr std::uint32_t kDefaultRecursionLimit = 100000;
// Stack kept free below the matcher's deepest frame: the library's own
// helpers, a signal handler, the sanitizers.
constexpr std::size_t kStackReserve = 64 * 1024;

// LoadLock covers every change of Handle, Table, Names and FrameSize. Matches read Table and
// FrameSize without it, after an acquire load of State has shown lsUsable.
struct TPCREState {
    std::mutex LoadLock;
    std::atomic<int> State{lsNotTried};
    TLibHandle Handle = nullptr;
    TPCREEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
    // The bytes one level of the matcher's recursion takes on the stack; 0
    // when the library recurses on the heap.
    std::size_t FrameSize = 0;
    // Both limits are atomics outside LoadLock because each run reads them. They do not belong to
    // a load and so survive an unload.
    std::atomic<std::uint32_t> MatchLimit{kDefaultMatchLimit};
    std::atomic<std::uint32_t> RecursionLimit{kDefaultRecursionLimit};
};

TPCREState& State() {
    static TPCREState state;
    return state;
}

// The caller holds LoadLock. Clearing the table along with the handle leaves no pointer into an
// unloaded library, and a second call finds nothing left to do.
void ReleaseLocked(TPCREState& s) {
    if (s.Handle != nullptr) FreeLibrary(s.Handle);
    s.Handle = nullptr;
    s.Table = TPCREEntryPoints{};
    s.FrameSize = 0;
}

// The stack bytes of one recursion level, as the library reports them
// (pcre_exec answers the negative frame size to this call).
std::size_t QueryFrameSize(const TPCREEntryPoints& t) {
    // Stays 1 when pcre_config is absent, so recursion on the stack is assumed and the depth limit
    // still gets fitted.
    int onStack = 1;
    if (t.pcre_config != nullptr) t.pcre_config(PCRE_CONFIG_STACKRECURSE, &onStack);
    if (onStack == 0) return 0;
    // A result of -480 gives a frame of 480 bytes. Zero, a positive value, or -100000 and below
    // gives 2048.
    const int r = t.pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    // A library that does not know the call gets a generous estimate.
    return r < 0 && r > -100000 ? static_cast<std::size_t>(-r) : 2048;
}

// The caller holds LoadLock and handles exceptions. Names are copied first, so a given libName
// counts for this call alone and the stored list stays as it was.
bool LoadLocked(TPCREState& s, std::string_view libName) {
    // A given name stands in for the first built-in one.
    std::vector<std::string> tried = s.Names;
    if (!libName.empty()) {
        if (tried.empty())
            tried.emplace_back(libName);
        else
            tried.front().assign(libName);
    }
    // The first name that opens ends the search, whatever the check of its entry points says
    // later.
    for (const std::string& n : tried) {
        s.Handle = LoadLibrary(n);
        if (s.Handle != nullptr) break;
    }
    if (s.Handle == nullptr) {
        std::string text = "Cannot load one of libraries: ";
        for (std::size_t i = 0; i < tried.size(); ++i) {
            if (i > 0) text += '/';
            text += tried[i];
        }
        CallLoggingProc(text);
        return false;
    }
    TPCREEntryPoints& t = s.Table;
    t.pcre_compile =
        reinterpret_cast<decltype(t.pcre_compile)>(GetProcAddress(s.Handle, "pcre_compile"));
    t.pcre_exec = reinterpret_cast<decltype(t.pcre_exec)>(GetProcAddress(s.Handle, "pcre_exec"));
    t.pcre_config =
        reinterpret_cast<decltype(t.pcre_config)>(GetProcAddress(s.Handle, "pcre_config"));
    // pcre_free is a variable that holds the free routine's address.
    auto* freeVariable =
        reinterpret_cast<decltype(t.pcre_free)*>(GetProcAddress(s.Handle, "pcre_free"));
    // The variable is read once, here; the table keeps the routine's address, not the variable's.
    if (freeVariable != nullptr) t.pcre_free = *freeVariable;
    // pcre_config is not required, since QueryFrameSize copes without it.
    if (t.pcre_compile == nullptr || t.pcre_exec == nullptr || t.pcre_free == nullptr) {
        ReleaseLocked(s);
        return false;
    }
    // Has to follow the check above, because QueryFrameSize calls pcre_exec without testing the
    // pointer.
    s.FrameSize = QueryFrameSize(t);
    return true;
}

bool EnsureLoaded() {
    TPCREState& s = State();
    const int state = s.State.load(std::memory_order_acquire);
    if (state == lsNotTried) return LoadPCRE();
    return state == lsUsable;
}

// The recursion levels the calling thread's stack still holds, capped by
// Limit.
std::uint32_t StackRecursionLimit(std::size_t frameSize, std::uint32_t limit) {
    if (frameSize == 0) return limit;
    // The bounds of the thread's stack, asked once per thread: for the
    // main thread the C library reads them from /proc/self/maps, which
    // costs far more than most matches.
    struct StackBounds {
        bool Known = false;
        std::uintptr_t Low = 0;
        std::size_t Size = 0;
    };
    thread_local const StackBounds bounds = [] {
        StackBounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
        void* base = nullptr;
        const int r = pthread_attr_getstack(&attr, &base, &b.Size);
        pthread_attr_destroy(&attr);
        b.Known = r == 0 && base != nullptr;
        b.Low = reinterpret_cast<std::uintptr_t>(base);
        return b;
    }();
    if (!bounds.Known) return limit;
    const std::uintptr_t low = bounds.Low;
    const std::size_t size = bounds.Size;
    // The address of the current frame marks how deep the stack is now. The stack grows downwards,
    // so the distance to its low end is what remains.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // An address outside the recorded bounds tells nothing about the room left, so the limit is
    // returned unfitted.
    if (here <= low || here > low + size) return limit;
    const std::size_t left = here - low;
    if (left <= kStackReserve) return 1;
    // Each level is counted at one and a half times its reported size, for
    // the calls a level makes besides its own frame.
    const std::size_t levels = (left - kStackReserve) / (frameSize + frameSize / 2);
    // With 245,760 bytes left and a frame of 500, (245,760 - 65,536) / 750 gives 240 levels. The
    // clamp needs limit to be at least 1, which holds because SetPCREMatchLimits turns 0 into the
    // default. The result never exceeds limit, so the cast loses nothing.
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(levels, 1, limit));
}

int Run(pcre* regex, const char* subject, int length, int* vector, int vectorSize) {
    TPCREState& s = State();
    // EnsureLoaded comes first: its acquire load is what makes Table and FrameSize readable below.
    if (!EnsureLoaded() || regex == nullptr || subject == nullptr) return 0;
    pcre_extra extra;
    // Flags tells pcre_exec which fields are set; the rest stay zero.
    std::memset(&extra, 0, sizeof extra);
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = s.MatchLimit.load(std::memory_order_relaxed);
    // Worked out anew for each run, since the room left depends on the thread and on how deep the
    // caller already is.
    extra.match_limit_recursion =
        StackRecursionLimit(s.FrameSize, s.RecursionLimit.load(std::memory_order_relaxed));
    return s.Table.pcre_exec(regex, &extra, subject, length, 0, 0, vector, vectorSize);
}

}  // namespace

// The reference outlives an unload and a reload, as the table sits in the static state; only the
// pointers in it change.
const TPCREEntryPoints& PCREEntryPoints() noexcept {
    return State().Table;
}

bool LoadPCRE(std::string_view libName) {
    TPCREState& s = State();
    if (s.State.load(std::memory_order_acquire) == lsUsable) return true;
    std::lock_guard<std::mutex> g(s.LoadLock);
    // Checked again under the lock: another thread may have finished loading while this one
    // waited.
    if (s.State.load(std::memory_order_relaxed) != lsUsable) {
        bool ok = false;
        // Building the names or the message can throw. That counts as a failed load, and a handle
        // already opened is released.
        try {
            ok = LoadLocked(s, libName);
        } catch (...) {
            ReleaseLocked(s);
            ok = false;
        }
        // Stored last, with release order, so a thread that sees lsUsable also sees the filled
        // table and the frame size.
        s.State.store(ok ? lsUsable : lsUnusable, std::memory_order_release);
    }
    return s.State.load(std::memory_order_relaxed) == lsUsable;
}

bool PCRELoaded() noexcept {
    return State().State.load(std::memory_order_acquire) == lsUsable;
}

// Matches do not take LoadLock, so call this when none is running. Free compiled patterns
// beforehand, because PCREFree skips them once the library is unloaded. The state returns to
// lsNotTried, so a later match loads the library again.
void UnloadPCRE() {
    TPCREState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    s.State.store(lsNotTried, std::memory_order_release);
    ReleaseLocked(s);
}

void SetPCREMatchLimits(std::uint32_t matchLimit, std::uint32_t recursionLimit) {
    TPCREState& s = State();
    s.MatchLimit.store(matchLimit == 0 ? kDefaultMatchLimit : matchLimit);
    s.RecursionLimit.store(recursionLimit == 0 ? kDefaultRecursionLimit : recursionLimit);
}

void SetPCRELibraryNames(const std::vector<std::string>& names) {
    TPCREState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    s.State.store(lsNotTried, std::memory_order_release);
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

// The bits must be translated, not passed through: reUTF8 is 16, which in PCRE's own numbering is
// PCRE_ANCHORED.
int PCREOptions(std::int32_t options) noexcept {
    int result = 0;
    if (options & reIgnoreCase) result |= PCRE_CASELESS;
    if (options & reMultiLine) result |= PCRE_MULTILINE;
    if (options & reDotAll) result |= PCRE_DOTALL;
    if (options & reExtended) result |= PCRE_EXTENDED;
    if (options & reUTF8) result |= PCRE_UTF8;
    return result;
}

pcre* PCRECompile(const char* pattern, std::int32_t options) {
    if (!EnsureLoaded() || pattern == nullptr) return nullptr;
    // pcre_compile requires both output arguments even though their contents are dropped here. The
    // final nullptr selects the library's built-in character tables.
    const char* error = nullptr;
    int errorOffset = 0;
    return State().Table.pcre_compile(pattern, PCREOptions(options), &error, &errorOffset, nullptr);
}

// Run answers 0 for a match without a vector, but also when it could not run at all. Only the
// first case becomes 1, hence the extra tests on the result.
std::int32_t PCREExec(pcre* regex, const char* subject) {
    if (subject == nullptr) return 0;
    const int r = Run(regex, subject, static_cast<int>(std::strlen(subject)), nullptr, 0);
    // Without an offset vector a match is reported as 0 ("vector too small").
    return r == 0 && PCRELoaded() && regex != nullptr ? 1 : r;
}

std::int32_t PCREExecText(pcre* regex, std::string_view subject) {
    // pcre_exec wants a pointer even for an empty subject.
    const char* data = subject.data() != nullptr ? subject.data() : "";
    // The length argument of pcre_exec is an int, so at most 2,147,483,647 bytes are searched.
    // Cutting from the end leaves data valid.
    if (subject.size() > static_cast<std::size_t>(INT32_MAX))
        subject = subject.substr(0, INT32_MAX);
    const int r = Run(regex, data, static_cast<int>(subject.size()), nullptr, 0);
    return r == 0 && PCRELoaded() && regex != nullptr ? 1 : r;
}

std::int32_t PCREExecVector(pcre* regex, const char* subject, std::int32_t vectorSize,
                            std::vector<std::int32_t>& vector) {
    if (subject == nullptr) return 0;
    if (vectorSize < 0) vectorSize = 0;
    // The vector only grows. A larger one keeps its size, and the library is told vectorSize, not
    // the vector's own size.
    if (vector.size() < static_cast<std::size_t>(vectorSize)) vector.resize(vectorSize);
    return Run(regex, subject, static_cast<int>(std::strlen(subject)), vector.data(), vectorSize);
}

void PCREFree(pcre* regex) {
    if (regex == nullptr || !PCRELoaded()) return;
    State().Table.pcre_free(regex);
}

bool RegExMatch(const char* pattern, const char* subject, std::int32_t options) {
    pcre* regex = PCRECompile(pattern != nullptr ? pattern : "", options);
    if (regex == nullptr) return false;
    // Limit errors are negative, so they count as no match here.
    const bool matched = PCREExec(regex, subject != nullptr ? subject : "") > 0;
    PCREFree(regex);
    return matched;
}

std::string ExpandRegExGroups(std::string_view replacement, std::string_view subject,
                              const std::int32_t* vector, std::int32_t count) {
    std::string result(replacement);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string reference = '$' + std::to_string(i);
        const std::size_t at = result.find(reference);
        if (at == std::string::npos) continue;
        std::string group;
        const std::int32_t from = vector[2 * i], to = vector[2 * i + 1];
        // Offsets of -1, or any outside subject, leave the group empty, so its reference is simply
        // removed. The test also keeps substr from throwing.
        if (from >= 0 && to >= from && static_cast<std::size_t>(to) <= subject.size())
            group =
                subject.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        result.replace(at, reference.size(), group);
    }
    return result;
}

std::string RegExReplace(std::string_view pattern, std::string_view subject,
                         std::string_view replacement, std::int32_t options) {
    std::string result(subject);
    // A string_view need not end in NUL, which pcre_compile relies on to find the pattern's end.
    const std::string patternText(pattern);
    pcre* regex = PCRECompile(patternText.c_str(), options);
    if (regex == nullptr) return result;
    // The library uses a third of the vector as work space: 32 integers give ten pairs in the
    // first 20, ten integers of work space and two unused.
    constexpr int kVectorSize = 32;
    int vector[kVectorSize];
    // At this point result still equals subject, so the offsets fit both.
    int count = Run(regex, result.c_str(), static_cast<int>(result.size()), vector, kVectorSize);
    // A match with more groups than the vector holds fills the vector with
    // the first ten pairs: still a match.
    if (count == 0) count = kVectorSize / 3;
    if (count > 0) {
        // Any "$" selects the expanding form. Pattern "b" on "abc" gives "<b>" for "<$0>", but
        // "axc" for "x".
        if (replacement.find('$') != std::string_view::npos) {
            result = ExpandRegExGroups(replacement, subject, vector, count);
        } else {
            // An empty match has equal offsets and inserts: the empty pattern on "abc" with "X"
            // gives "Xabc".
            result.replace(vector[0], vector[1] - vector[0], replacement);
        }
    }
    PCREFree(regex);
    return result;
}

}  // namespace corvane

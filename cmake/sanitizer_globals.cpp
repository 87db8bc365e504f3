// Linked into every program of the sanitizer build (cmake/CorvaneSanitizers.cmake).
//
// g++ gives each check of UndefinedBehaviorSanitizer a small record of
// its own (where the check stands, the types it names: ".Lubsan_data<n>"
// and ".Lubsan_type<n>"), and AddressSanitizer then pads each such record
// with red zones like any other global and registers it at start-up:
// about 850,000 of them in a program of this project, 97 % of its
// registered globals, at every start and again at every exit. No code
// of the program can point at these records (only the sanitizer's own
// report routines read them), so their red zones can catch nothing; the
// registration still costs more than half of a short run's time.
//
// The registration below stands in for the sanitizer's own: it hands it
// every global but those records, in runs of the caller's table, so the
// table itself stays as the compiler wrote it (the sanitizer keeps pointers
// into it) and every global the program's code can reach keeps its red
// zones. The program exports both routines, so a shared library built with
// the sanitizers that it loads registers through them as well. The
// program's own tables are unregistered only by its destructors at exit,
// after the leak check, where that would only clear their red zones for
// the destructors that run after it: they stay registered to the end. A
// shared library's tables are unregistered when it is unloaded, as the
// sanitizer's own routine does.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A global as the compiler describes it to AddressSanitizer.
struct AsanGlobal {
    std::uintptr_t beg;
    std::uintptr_t size;
    std::uintptr_t sizeWithRedzone;
    const char* name;
    const char* moduleName;
    std::uintptr_t hasDynamicInit;
    void* location;
    std::uintptr_t odrIndicator;
};

using Registrar = void (*)(AsanGlobal*, std::uintptr_t);

// The sanitizer's own routine of that name, found once. A program whose
// sanitizer runtime cannot be found that way would run without any global
// checked: it stops instead.
Registrar Real(const char* name, Registrar& cached) {
    if (!cached) cached = reinterpret_cast<Registrar>(::dlsym(RTLD_NEXT, name));
    if (!cached) {
        static constexpr char kMessage[] = "the sanitizer's registration of globals is missing\n";
        [[maybe_unused]] const auto written = ::write(2, kMessage, sizeof kMessage - 1);
        std::abort();
    }
    return cached;
}

// Compared by hand: the sanitizer's checked strncmp would cost more than
// the registration it saves.
bool IsCheckRecord(const AsanGlobal& g) {
    static constexpr char kPrefix[] = "*.Lubsan_";
    if (!g.name) return false;
    for (std::size_t i = 0; i + 1 < sizeof kPrefix; ++i)
        if (g.name[i] != kPrefix[i]) return false;
    return true;
}

// Passes the runs of Globals that are not check records to Real.
void ForEachRun(Registrar real, AsanGlobal* globals, std::uintptr_t n) {
    std::uintptr_t i = 0;
    while (i < n) {
        while (i < n && IsCheckRecord(globals[i])) ++i;
        const std::uintptr_t start = i;
        while (i < n && !IsCheckRecord(globals[i])) ++i;
        if (i > start) real(globals + start, i - start);
    }
}

Registrar realRegister = nullptr;
Registrar realUnregister = nullptr;

}  // namespace

// The bounds of the program's image, set by the linker.
extern "C" char __executable_start[];
extern "C" char _end[];

namespace {

bool InTheProgram(const AsanGlobal* globals) {
    const auto* p = reinterpret_cast<const char*>(globals);
    return p >= __executable_start && p < _end;
}

}  // namespace

extern "C" {

void __asan_register_globals(AsanGlobal* globals, std::uintptr_t n) {
    ForEachRun(Real("__asan_register_globals", realRegister), globals, n);
}

void __asan_unregister_globals(AsanGlobal* globals, std::uintptr_t n) {
    if (InTheProgram(globals)) return;
    ForEachRun(Real("__asan_unregister_globals", realUnregister), globals, n);
}

}  // extern "C"

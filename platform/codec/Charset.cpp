#include "platform/codec/Charset.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <mutex>

#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"

namespace corvane {
namespace {

// Entry points as GNU libiconv declares them; the C library exports only the
// first three.
using IconvOpenFn = decltype(&::iconv_open);
using IconvCloseFn = decltype(&::iconv_close);
using IconvFn = decltype(&::iconv);
using IconvCtlFn = int (*)(iconv_t, int, void*);
using IconvListFn = void (*)(int (*)(unsigned int, const char* const*, void*), void*);
using IconvSetRelocationPrefixFn = void (*)(const char*, const char*);

struct IconvEntries {
    IconvOpenFn open = nullptr;
    IconvCloseFn close = nullptr;
    IconvFn convert = nullptr;
    IconvCtlFn ctl = nullptr;
    IconvListFn list = nullptr;
    IconvSetRelocationPrefixFn setRelocationPrefix = nullptr;
    const int* version = nullptr;
};

const char* const kLoadFailure = "Cannot load one of libraries: libiconv.so/libiconv2.so/libc.so.6";

std::mutex gMutex;  // guards loading, unloading and the folder text
std::string gLibraryFolder;
std::vector<std::string> gLibraryNames;  // empty: the built-in list
TLibHandle gHandle = nullptr;
IconvEntries gEntries;
std::atomic<bool> gLoaded{false};

template <typename Fn>
Fn Resolve(TLibHandle handle, const std::string& name) {
    return reinterpret_cast<Fn>(GetProcAddress(handle, name.c_str()));
}

IconvEntries ResolveEntries(TLibHandle handle, const std::string& prefix) {
    IconvEntries e;
    e.open = Resolve<IconvOpenFn>(handle, prefix + "iconv_open");
    e.close = Resolve<IconvCloseFn>(handle, prefix + "iconv_close");
    e.convert = Resolve<IconvFn>(handle, prefix + "iconv");
    e.ctl = Resolve<IconvCtlFn>(handle, prefix + "iconvctl");
    e.list = Resolve<IconvListFn>(handle, prefix + "iconvlist");
    e.setRelocationPrefix =
        Resolve<IconvSetRelocationPrefixFn>(handle, prefix + "iconv_set_relocation_prefix");
    e.version = Resolve<const int*>(handle, "_" + prefix + "iconv_version");
    return e;
}

struct IconvCloser {
    IconvCloseFn close;
    iconv_t cd;
    ~IconvCloser() { close(cd); }
};

}  // namespace

void SetIconvLibraryFolder(std::string_view folder) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLibraryFolder = std::string(folder);
}

std::string GetIconvLibraryFolder() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLibraryFolder;
}

bool LoadIconv() {
    if (gLoaded.load(std::memory_order_acquire)) return true;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gHandle) {
            static const std::vector<std::string> kNames = {"libiconv.so", "libiconv2.so",
                                                            "libc.so.6"};
            const std::vector<std::string>& names = gLibraryNames.empty() ? kNames : gLibraryNames;
            for (const std::string& name : names) {
                for (const std::string& path : {gLibraryFolder + name, name}) {
                    if (path.empty()) continue;
                    gHandle = LoadLibrary(path);
                    if (gHandle) break;
                }
                if (gHandle) break;
            }
            if (gHandle) {
                gEntries = ResolveEntries(gHandle, "lib");
                if (!gEntries.open) gEntries = ResolveEntries(gHandle, "");
                gLoaded.store(true, std::memory_order_release);
            }
        }
        if (gHandle) return true;
    }
    CallLoggingProc(kLoadFailure);
    return false;
}

void UnloadIconv() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLoaded.store(false, std::memory_order_release);
    if (gHandle) FreeLibrary(gHandle);
    gHandle = nullptr;
    gEntries = IconvEntries{};
}

int IconvVersion() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gHandle && gEntries.version ? *gEntries.version : 0;
}

std::string MapCharsetAlias(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static const std::pair<const char*, const char*> kAliases[] = {
        {"gb2312", "gbk"},      {"gb18030", "gbk"},           {"x-gbk", "gbk"},
        {"unicode", "ucs-2le"}, {"ks_c_5601-1987", "euc-kr"}, {"8859-1", "iso-8859-1"},
    };
    for (const auto& [alias, replacement] : kAliases) {
        if (lower == alias) return replacement;
    }
    return lower;
}

bool CanConvertCharset(std::string_view charset) {
    const std::string name = MapCharsetAlias(charset);
    if (name == "utf-8" || name == "utf8" || name == "us-ascii") return true;
    // A name with converter options ("//ignore") is no charset name.
    if (name.empty() || name.find('/') != std::string::npos || !LoadIconv()) return false;
    const IconvEntries entries = [] {
        std::lock_guard<std::mutex> lock(gMutex);
        return gEntries;
    }();
    if (!entries.open || !entries.close) return false;
    iconv_t cd = entries.open("utf-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    entries.close(cd);
    return true;
}

std::string ConvertCharset(std::string_view fromCharset, std::string_view toCharset,
                           std::string_view text) {
    const std::string unchanged(text);
    if (!LoadIconv() || text.empty()) return unchanged;
    const IconvEntries entries = [] {
        std::lock_guard<std::mutex> lock(gMutex);
        return gEntries;
    }();
    if (!entries.open || !entries.close || !entries.convert) return unchanged;

    const std::string from = MapCharsetAlias(fromCharset);
    const std::string to = MapCharsetAlias(toCharset);
    iconv_t cd = entries.open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return unchanged;
    IconvCloser closer{entries.close, cd};

    // A target with "//ignore" asks iconv to drop what it cannot convert; it
    // still ends such a run with EILSEQ, which is then no failure. The C
    // library's converter also returns EILSEQ after each round of a
    // conversion in two steps, with the input left at the end of the round
    // rather than at a bad byte: it is called again from where it stopped.
    const bool ignoreInvalid = to.find("//ignore") != std::string::npos;

    std::string out(text.size() * 2 + 16, '\0');
    size_t used = 0;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    // Two passes: the text itself, then the return to the initial shift
    // state that a stateful target charset (ISO-2022-JP, UTF-7) needs.
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            char* outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            const size_t inLeftBefore = inLeft;
            const size_t usedBefore = used;
            const size_t r = pass == 0 ? entries.convert(cd, &in, &inLeft, &outPtr, &outLeft)
                                       : entries.convert(cd, nullptr, nullptr, &outPtr, &outLeft);
            used = static_cast<size_t>(outPtr - out.data());
            if (r != static_cast<size_t>(-1)) break;
            if (errno == EILSEQ && ignoreInvalid && pass == 0) {
                if (inLeft == 0) break;
                // Without any progress the converter is stuck on the byte it
                // stopped at: step over that byte so the loop always ends.
                if (inLeft == inLeftBefore && used == usedBefore) {
                    ++in;
                    --inLeft;
                }
                continue;
            }
            if (errno != E2BIG) return unchanged;  // invalid or incomplete input
            // No charset spends anywhere near this much on one input byte;
            // the bound only keeps a misbehaving converter from running away.
            if (out.size() > text.size() * 64 + 65536) return unchanged;
            out.resize(out.size() * 2);
        }
    }
    out.resize(used);
    return out;
}

namespace charset_internal {
void SetLibraryNames(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLibraryNames = std::move(names);
}
}  // namespace charset_internal

}  // namespace corvane

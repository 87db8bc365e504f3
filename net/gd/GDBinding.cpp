/*
 * Opens the gd library at run time and keeps its handle, its entry points and the names to try in
 * one process-wide state. Loading fills that state, while unloading or changing the names empties
 * it again; unloading and renaming hold its lock. The accessors take no lock, so a caller loads
 * first and must not let the library go while it still uses an entry. The colour and image
 * routines need no loaded library: they compute on integers or read fields of gd's image struct.
 */
#include "net/gd/GDBinding.h"

#include <atomic>
#include <mutex>

#include "platform/os/LoadOnce.h"
#include "platform/os/LoggingHook.h"

namespace corvane {
namespace {

const std::vector<std::string> kDefaultNames = {"libgd.so", "libgd.so.2", "libgd.so.3"};

struct TGDState {
    std::mutex LoadLock;
    std::atomic<bool> Loaded{false};
    TLibHandle Handle = nullptr;
    TGDEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
};

TGDState& State() {
    static TGDState state;
    return state;
}

// Runs with LoadLock held, and also when nothing is loaded: the empty table and the null handle
// then skip both calls.
void ReleaseLocked(TGDState& s) {
    // The TrueType font cache lives in the library: give it back before the
    // library goes, or its memory is lost.
    if (s.Table.gdFontCacheShutdown) s.Table.gdFontCacheShutdown();
    if (s.Handle != nullptr) FreeLibrary(s.Handle);
    // LoadLocked tries its names only while the handle is null, so a stale handle would stop the
    // next load.
    s.Handle = nullptr;
    s.Table = TGDEntryPoints{};
    s.Loaded.store(false, std::memory_order_release);
}

bool LoadLocked(TGDState& s, std::string_view libName) {
    if (!libName.empty()) s.Handle = LoadLibrary(std::string(libName));
    // Stops at the first name that opens; when libName has opened, no other name is tried.
    for (std::size_t i = 0; i < s.Names.size() && s.Handle == nullptr; ++i)
        s.Handle = LoadLibrary(s.Names[i]);
    if (s.Handle == nullptr) {
        std::string text = "Cannot load one of libraries: ";
        text += libName;
        // Compared by content. For another list the names are joined: libName "a.so" with the list
        // {"b.so"} ends the text in "a.so/b.so".
        if (s.Names == kDefaultNames) {
            text += "/libgd.so/libgd.so.2";
        } else {
            for (const std::string& n : s.Names) text += "/" + n;
        }
        CallLoggingProc(text);
        return false;
    }
    TGDEntryPoints& t = s.Table;
// A failed lookup leaves its entry null and does not fail the load, so true does not promise a
// complete table.
#define CORVANE_GD_ENTRY_RESOLVE(name) \
    t.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(s.Handle, #name));
    CORVANE_GD_ENTRY_POINTS(CORVANE_GD_ENTRY_RESOLVE)
#undef CORVANE_GD_ENTRY_RESOLVE
    return true;
}

// The bound is the size of the palette arrays, not the number of colours allocated in the image.
bool InPalette(std::int32_t c) noexcept {
    return c >= 0 && c < gdMaxColors;
}

}  // namespace

const TGDEntryPoints& GDEntryPoints() noexcept {
    return State().Table;
}

bool LoadGDLibrary(std::string_view libName) {
    TGDState& s = State();
    return LoadBindingOnce(
        s.Loaded, s.LoadLock, [&] { return LoadLocked(s, libName); }, [&] { ReleaseLocked(s); });
}

void UnloadGDLibrary() {
    TGDState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    ReleaseLocked(s);
}

TLibHandle GDLibraryHandle() noexcept {
    return State().Handle;
}

void SetGDLibraryNames(const std::vector<std::string>& names) {
    TGDState& s = State();
    std::lock_guard<std::mutex> g(s.LoadLock);
    // Goes through ReleaseLocked because UnloadGDLibrary would lock the same non-recursive mutex
    // again.
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

// ---------------------------------------------------------------------------
// Colours

std::int32_t gdTrueColor(std::int32_t r, std::int32_t g, std::int32_t b) noexcept {
    // Channels are not masked: a green of 256 gives 65536, which reads back as red 1.
    return r * 65536 + g * 256 + b;
}

std::int32_t gdTrueColorAlpha(std::int32_t r, std::int32_t g, std::int32_t b,
                              std::int32_t a) noexcept {
    // Added as unsigned, since an alpha of 128 or more times 16777216 does not fit a signed 32-bit
    // value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * 16777216u +
                                     static_cast<std::uint32_t>(r * 65536 + g * 256 + b));
}

std::int32_t gdTrueColorGetAlpha(std::int32_t c) noexcept {
    // The mask drops the sign bit, so the result is 0 to 127 even for a negative colour.
    return (c & 0x7F000000) >> 24;
}

std::int32_t gdTrueColorGetRed(std::int32_t c) noexcept {
    return (c & 0xFF0000) >> 16;
}

std::int32_t gdTrueColorGetGreen(std::int32_t c) noexcept {
    return (c & 0x00FF00) >> 8;
}

std::int32_t gdTrueColorGetBlue(std::int32_t c) noexcept {
    return c & 0x0000FF;
}

std::int32_t gdImageSX(gdImagePtr image) noexcept {
    return image != nullptr ? image->sx : 0;
}

std::int32_t gdImageSY(gdImagePtr image) noexcept {
    return image != nullptr ? image->sy : 0;
}

std::int32_t gdImageColorsTotal(gdImagePtr image) noexcept {
    return image != nullptr ? image->colorsTotal : 0;
}

std::int32_t gdImageTrueColor(gdImagePtr image) noexcept {
    return image != nullptr ? image->trueColor : 0;
}

std::int32_t gdImageGetTransparent(gdImagePtr image) noexcept {
    // 0 is a valid colour, so "none" has to be -1.
    return image != nullptr ? image->transparent : -1;
}

std::int32_t gdImageGetInterlaced(gdImagePtr image) noexcept {
    return image != nullptr ? image->interlace : 0;
}

std::int32_t gdImageRed(gdImagePtr image, std::int32_t c) noexcept {
    if (image == nullptr) return 0;
    // The same number means different things: 0xC80A14 gives red 200 in a true-colour image, but
    // lies outside the palette of the other kind and gives 0.
    if (image->trueColor) return gdTrueColorGetRed(c);
    return InPalette(c) ? image->red[c] : 0;
}

std::int32_t gdImageGreen(gdImagePtr image, std::int32_t c) noexcept {
    if (image == nullptr) return 0;
    if (image->trueColor) return gdTrueColorGetGreen(c);
    return InPalette(c) ? image->green[c] : 0;
}

std::int32_t gdImageBlue(gdImagePtr image, std::int32_t c) noexcept {
    if (image == nullptr) return 0;
    if (image->trueColor) return gdTrueColorGetBlue(c);
    return InPalette(c) ? image->blue[c] : 0;
}

std::int32_t gdImageAlpha(gdImagePtr image, std::int32_t c) noexcept {
    if (image == nullptr) return 0;
    if (image->trueColor) return gdTrueColorGetAlpha(c);
    return InPalette(c) ? image->alpha[c] : 0;
}

}  // namespace corvane

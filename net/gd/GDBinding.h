// The run-time binding of the gd graphics library, which draws the images of
// the anti-spam challenge pages, and the colour routines that stand for
// gd's header macros.
//
// The server is not linked against libgd: LoadGDLibrary opens it with the
// dynamic loader and fills one table of entry points typed from the
// installed header; a function the library lacks stays nullptr. Without the
// library no image can be drawn; callers test LoadGDLibrary (or the handle).
#pragma once

#include <gd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OSLayer.h"

// The colour and image-field macros of gd.h give way to the functions
// below, which check their image argument.
#undef gdTrueColor
#undef gdTrueColorAlpha
#undef gdTrueColorGetAlpha
#undef gdTrueColorGetRed
#undef gdTrueColorGetGreen
#undef gdTrueColorGetBlue
#undef gdImageSX
#undef gdImageSY
#undef gdImageColorsTotal
#undef gdImageTrueColor
#undef gdImageGetTransparent
#undef gdImageGetInterlaced
#undef gdImageRed
#undef gdImageGreen
#undef gdImageBlue
#undef gdImageAlpha

namespace corvane {

// Every bound gd function: X(name).
// clang-format off
#define CORVANE_GD_ENTRY_POINTS(X) \
    /* image creation and destruction */ \
    X(gdImageCreate) \
    X(gdImageCreateTrueColor) \
    X(gdImageCreateFromPng) \
    X(gdImageCreateFromPngCtx) \
    X(gdImageCreateFromPngPtr) \
    X(gdImageCreateFromGif) \
    X(gdImageCreateFromGifCtx) \
    X(gdImageCreateFromGifPtr) \
    X(gdImageCreateFromWBMP) \
    X(gdImageCreateFromWBMPCtx) \
    X(gdImageCreateFromWBMPPtr) \
    X(gdImageCreateFromJpeg) \
    X(gdImageCreateFromJpegCtx) \
    X(gdImageCreateFromJpegPtr) \
    X(gdImageCreateFromPngSource) \
    X(gdImageCreateFromGd) \
    X(gdImageCreateFromGdCtx) \
    X(gdImageCreateFromGdPtr) \
    X(gdImageCreateFromGd2) \
    X(gdImageCreateFromGd2Ctx) \
    X(gdImageCreateFromGd2Ptr) \
    X(gdImageCreateFromGd2Part) \
    X(gdImageCreateFromGd2PartCtx) \
    X(gdImageCreateFromGd2PartPtr) \
    X(gdImageCreateFromXbm) \
    X(gdImageCreateFromXpm) \
    X(gdImageDestroy) \
    /* pixels, lines and shapes */ \
    X(gdImageSetPixel) \
    X(gdImageGetPixel) \
    X(gdImageAABlend) \
    X(gdImageLine) \
    X(gdImageDashedLine) \
    X(gdImageRectangle) \
    X(gdImageFilledRectangle) \
    X(gdImageSetClip) \
    X(gdImageGetClip) \
    X(gdImageBoundsSafe) \
    X(gdImagePolygon) \
    X(gdImageFilledPolygon) \
    X(gdImageEllipse) \
    X(gdImageFilledArc) \
    X(gdImageArc) \
    X(gdImageFilledEllipse) \
    X(gdImageFillToBorder) \
    X(gdImageFill) \
    /* text and fonts */ \
    X(gdImageChar) \
    X(gdImageCharUp) \
    X(gdImageString) \
    X(gdImageStringUp) \
    X(gdImageString16) \
    X(gdImageStringUp16) \
    X(gdFontCacheSetup) \
    X(gdFontCacheShutdown) \
    X(gdFreeFontCache) \
    X(gdImageStringTTF) \
    X(gdImageStringFT) \
    X(gdImageStringFTEx) \
    /* colours */ \
    X(gdImageColorAllocate) \
    X(gdImageColorAllocateAlpha) \
    X(gdImageColorClosest) \
    X(gdImageColorClosestAlpha) \
    X(gdImageColorClosestHWB) \
    X(gdImageColorExact) \
    X(gdImageColorExactAlpha) \
    X(gdImageColorResolve) \
    X(gdImageColorResolveAlpha) \
    X(gdImageColorDeallocate) \
    X(gdImageCreatePaletteFromTrueColor) \
    X(gdImageTrueColorToPalette) \
    X(gdImageColorTransparent) \
    X(gdImagePaletteCopy) \
    /* output */ \
    X(gdImageGif) \
    X(gdImagePng) \
    X(gdImagePngCtx) \
    X(gdImageGifCtx) \
    X(gdImagePngEx) \
    X(gdImagePngCtxEx) \
    X(gdImageWBMP) \
    X(gdImageWBMPCtx) \
    X(gdFree) \
    X(gdImageJpeg) \
    X(gdImageJpegCtx) \
    X(gdImageJpegPtr) \
    X(gdImagePngToSink) \
    X(gdImageGd) \
    X(gdImageGd2) \
    X(gdImageGifPtr) \
    X(gdImagePngPtr) \
    X(gdImagePngPtrEx) \
    X(gdImageGdPtr) \
    X(gdImageGd2Ptr) \
    /* copying and drawing state */ \
    X(gdImageCopy) \
    X(gdImageCopyMerge) \
    X(gdImageCopyMergeGray) \
    X(gdImageCopyResized) \
    X(gdImageCopyResampled) \
    X(gdImageCopyRotated) \
    X(gdImageSetBrush) \
    X(gdImageSetTile) \
    X(gdImageSetAntiAliased) \
    X(gdImageSetAntiAliasedDontBlend) \
    X(gdImageSetStyle) \
    X(gdImageSetThickness) \
    X(gdImageInterlace) \
    X(gdImageAlphaBlending) \
    X(gdImageSaveAlpha) \
    /* I/O contexts and comparison */ \
    X(gdNewFileCtx) \
    X(gdNewDynamicCtx) \
    X(gdNewDynamicCtxEx) \
    X(gdNewSSCtx) \
    X(gdDPExtractData) \
    X(gdImageCompare)
// clang-format on

// The entry-point table: one typed pointer per function, named as the
// library exports it; nullptr when the library lacks it.
struct TGDEntryPoints {
#define CORVANE_GD_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
    CORVANE_GD_ENTRY_POINTS(CORVANE_GD_ENTRY_FIELD)
#undef CORVANE_GD_ENTRY_FIELD
};

// The table; its entries are valid while the library is loaded.
const TGDEntryPoints& GDEntryPoints() noexcept;

// Loads the library: a non-empty LibName first, then "libgd.so", then
// "libgd.so.2", then the soname of the installed gd. True at once when
// loaded. When none loads, "Cannot load one of libraries: <LibName>/
// libgd.so/libgd.so.2" goes to the logging hook and the result is False;
// otherwise every function of the table is looked up and the result is
// True. Thread-safe.
bool LoadGDLibrary(std::string_view libName = {});

// Releases the library and clears the handle and the table.
void UnloadGDLibrary();

// The library's handle; nullptr when not loaded.
TLibHandle GDLibraryHandle() noexcept;

// Replaces the names tried after LibName; an empty list restores the
// built-in ones. Unloads the library. For tests.
void SetGDLibraryNames(const std::vector<std::string>& names);

// Colours are 32-bit values: alpha in bits 24 to 30 (0 opaque, 127 fully
// transparent), red 16 to 23, green 8 to 15, blue 0 to 7.
std::int32_t gdTrueColor(std::int32_t r, std::int32_t g, std::int32_t b) noexcept;
std::int32_t gdTrueColorAlpha(std::int32_t r, std::int32_t g, std::int32_t b,
                              std::int32_t a) noexcept;
std::int32_t gdTrueColorGetAlpha(std::int32_t c) noexcept;
std::int32_t gdTrueColorGetRed(std::int32_t c) noexcept;
std::int32_t gdTrueColorGetGreen(std::int32_t c) noexcept;
std::int32_t gdTrueColorGetBlue(std::int32_t c) noexcept;

// The image's width, height, palette size, true-colour flag, transparent
// colour and interlace flag; 0 (-1 for the transparent colour) for nullptr.
std::int32_t gdImageSX(gdImagePtr image) noexcept;
std::int32_t gdImageSY(gdImagePtr image) noexcept;
std::int32_t gdImageColorsTotal(gdImagePtr image) noexcept;
std::int32_t gdImageTrueColor(gdImagePtr image) noexcept;
std::int32_t gdImageGetTransparent(gdImagePtr image) noexcept;
std::int32_t gdImageGetInterlaced(gdImagePtr image) noexcept;

// A channel of colour C: for a true-colour image taken from C itself,
// otherwise from palette entry C (0 for an entry outside the palette and
// for nullptr).
std::int32_t gdImageRed(gdImagePtr image, std::int32_t c) noexcept;
std::int32_t gdImageGreen(gdImagePtr image, std::int32_t c) noexcept;
std::int32_t gdImageBlue(gdImagePtr image, std::int32_t c) noexcept;
std::int32_t gdImageAlpha(gdImagePtr image, std::int32_t c) noexcept;

}  // namespace corvane

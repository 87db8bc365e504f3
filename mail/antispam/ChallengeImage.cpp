#include "mail/antispam/ChallengeImage.h"

#include <memory>

#include "core/ServerPaths.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SpamSettings.h"
#include "net/gd/GDBinding.h"
#include "platform/codec/Base64.h"
#include "platform/os/WholeFile.h"

namespace corvane {
namespace {

constexpr int kImageHeight = 48;
constexpr int kGridStep = 16;
constexpr int kTextX = 8;
constexpr int kTextBaseline = 32;

// Allocates the 0xRRGGBB colour Colour in Image's palette.
int Allocate(const TGDEntryPoints& gd, gdImagePtr image, std::int32_t colour) {
    return gd.gdImageColorAllocate(image, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF,
                                   colour & 0xFF);
}

}  // namespace

std::string RenderChallengeImage(std::string_view text, std::int32_t textColour,
                                 std::int32_t backgroundColour, std::int32_t gridColour) {
    if (text.size() > kMaxChallengeImageText || !LoadGDLibrary()) return {};
    const TGDEntryPoints& gd = GDEntryPoints();
    if (!gd.gdImageCreate || !gd.gdImageDestroy || !gd.gdImageColorAllocate ||
        !gd.gdImageColorDeallocate || !gd.gdImageLine || !gd.gdImageStringTTF ||
        !gd.gdImageJpegPtr || !gd.gdFree)
        return {};

    const int width = 20 * static_cast<int>(text.size()) + 32;
    gdImagePtr image = gd.gdImageCreate(width, kImageHeight);
    if (!image) return {};
    // The first colour of a palette image fills it.
    const int background = Allocate(gd, image, backgroundColour);
    const int foreground = Allocate(gd, image, textColour);
    const int grid = Allocate(gd, image, gridColour);

    // The grid first, so that the text covers it where they meet. Lines
    // below the picture's last row draw nothing.
    for (int i = 1; i <= 4; ++i)
        gd.gdImageLine(image, 0, kGridStep * i, width, kGridStep * i, grid);
    for (int i = 1; i <= width / kGridStep + 1; ++i)
        gd.gdImageLine(image, kGridStep * i, 0, kGridStep * i, kImageHeight, grid);

    const auto settings = SpamSettings();
    const std::string font = ChallengeFontPath();
    const std::string word(text);
    int bounds[8] = {};
    // An unreadable font gives an error text and draws nothing: the picture
    // keeps its grid.
    gd.gdImageStringTTF(image, bounds, foreground, font.c_str(),
                        static_cast<double>(settings->SpamChallengeFontSize), 0.0, kTextX,
                        kTextBaseline, word.c_str());

    // The JPEG is written into memory rather than through a temporary file.
    std::string jpeg;
    int size = 0;
    if (void* bytes = gd.gdImageJpegPtr(image, &size, -1)) {
        if (size > 0) jpeg.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
        gd.gdFree(bytes);
    }

    gd.gdImageColorDeallocate(image, background);
    gd.gdImageColorDeallocate(image, foreground);
    gd.gdImageColorDeallocate(image, grid);
    gd.gdImageDestroy(image);
    return jpeg;
}

std::string ChallengeFontPath() {
    std::string font = SpamSettings()->SpamChallengeFont;
    if (font.empty()) font = "spam/fonts/Aerial.ttf";
    if (IsAbsolutePath(font)) return font;
    return InstallFolder() + font;
}

std::string GetWordImage(std::string_view word) {
    const std::string jpeg = RenderChallengeImage(word, kChallengeTextColour,
                                                  kChallengeBackgroundColour, kChallengeGridColour);
    return jpeg.empty() ? std::string() : Base64Encode(jpeg);
}

std::string GetChallengeImage(std::string_view folder) {
    const std::string path = GetChallengeFolderPath(folder, "", false);
    TChallengeRecord record{};
    if (path.empty() || !ReadChallengeRecord(path, record)) return {};
    return GetWordImage(record.Word.view());
}

}  // namespace corvane

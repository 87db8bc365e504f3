// The challenge picture: the challenge text of a quarantine folder drawn as
// a small JPEG, so that the challenge web page shows it in a form a program
// cannot simply read. The text is drawn with a TrueType font in black on a
// white palette image crossed by a grey 16-pixel grid; the image is 20
// pixels per character plus 32 wide and 48 high (212 x 48 for the usual
// 9-character challenge text).
//
// Drawing goes through the run-time gd binding (net/gd/GDBinding.h):
// without the library, or without its JPEG writer or TrueType text entry
// points, no picture is made and the routines answer ''. A font file that
// cannot be opened leaves the grid alone on the picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The longest text drawn: longer texts give no picture, so that a caller
// cannot make the image (20 pixels a character) arbitrarily large.
inline constexpr std::size_t kMaxChallengeImageText = 255;

// Colours as 24-bit values 0xRRGGBB.
inline constexpr std::int32_t kChallengeTextColour = 0x000000;
inline constexpr std::int32_t kChallengeBackgroundColour = 0xFFFFFF;
inline constexpr std::int32_t kChallengeGridColour = 0x808080;

// The font file of the picture: SpamChallengeFont, or
// "spam/fonts/Aerial.ttf" when that is empty; a relative path is taken
// below the installation folder, an absolute one as it stands.
std::string ChallengeFontPath();

// The JPEG bytes (gd's default quality) of Text drawn with the given
// colours: the background fills the picture, the grid lines lie at every
// 16th row and column, and the text's baseline starts at (8, 32) in
// SpamChallengeFontSize points. '' when gd or one of its entry points is
// missing, the text is longer than kMaxChallengeImageText, or gd fails.
std::string RenderChallengeImage(std::string_view text, std::int32_t textColour,
                                 std::int32_t backgroundColour, std::int32_t gridColour);

// The base64 text of the picture of Word (black on white, grey grid); ''
// when no picture could be made.
std::string GetWordImage(std::string_view word);

// The base64 text of the picture of the challenge text of the quarantine
// folder Folder (read from its challenge.dat); '' when the folder
// has no readable challenge record or no picture could be made.
std::string GetChallengeImage(std::string_view folder);

}  // namespace corvane

// The challenge picture judged by python3's PIL: its size, the white field,
// the grey grid at every 16th row and column, dark text pixels above the
// baseline and none below it, the font rules, and the cases that give no
// picture (no gd, an over-long text, a folder without a challenge record).
#include "mail/antispam/ChallengeImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "mail/antispam/Quarantine.h"
#include "mail/testing/SpamTestSupport.h"
#include "net/gd/GDBinding.h"
#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::SpamTestInstallation;

const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Prints, for the JPEG in argv[1]: the size; the darkest grey value of the
// first and second set of probe points (grid points that the text cannot
// reach); the lightest value of the white probes; the number of dark
// pixels (below 80) above the baseline (rows 8..32) and below it (rows
// 38..47, where capitals and digits draw nothing).
const char* const kJudge = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
w, h = im.size
g = im.convert("L")
p = g.load()
grid = [(x, y) for x in range(16, w, 16) for y in (40, 44, 46)]
grid += [(x, y) for y in (16, 32) for x in (1, 3, 5)]
white = [(x, y) for x in range(2, w, 16) for y in (2, 40, 46) if x % 16 > 1]
print(im.format, w, h)
print(min(p[x, y] for x, y in grid), max(p[x, y] for x, y in grid))
print(min(p[x, y] for x, y in white))
print(sum(1 for y in range(8, 33) for x in range(w) if p[x, y] < 80),
      sum(1 for y in range(38, 48) for x in range(w) if p[x, y] < 80))
)PY";

struct TJudged {
    std::string Format;
    int Width = 0, Height = 0;
    int GridDarkest = 0, GridLightest = 0, WhiteDarkest = 0;
    int DarkAbove = 0, DarkBelow = 0;
};

class ChallengeImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(inst_.Root() + "spam/fonts");
        fs::copy_file(kSystemFont, inst_.Root() + "spam/fonts/Aerial.ttf",
                      fs::copy_options::overwrite_existing);
    }

    void Font(const std::string& font, std::int32_t size = 22) {
        TSpamSettings s = *SpamSettings();
        s.SpamChallengeFont = font;
        s.SpamChallengeFontSize = size;
        ASSERT_TRUE(inst_.Apply(s));
    }

    TJudged Judge(const std::string& base64) {
        const std::string jpeg = Base64Decode(base64);
        const std::string file = testing::WriteTestFile(dir_, "image.jpg", jpeg);
        int code = 0;
        std::istringstream out(testing::RunPython(dir_, kJudge, {file}, &code));
        EXPECT_EQ(code, 0);
        TJudged j;
        out >> j.Format >> j.Width >> j.Height >> j.GridDarkest >> j.GridLightest >>
            j.WhiteDarkest >> j.DarkAbove >> j.DarkBelow;
        return j;
    }

    SpamTestInstallation inst_;
    testing::TempDir dir_;
};

TEST_F(ChallengeImageTest, GeometryGridAndText) {
    struct Case {
        std::string word, font;
        int width;
        bool text;
    } const cases[] = {
        {"ABCD EF23", "", 212, true},    // the installation's spam/fonts/Aerial.ttf
        {"", "", 32, false},             // the grid alone
        {"XY7", kSystemFont, 92, true},  // an absolute font path as it stands
        {"ABCD EF23", "spam/fonts/none.ttf", 212, false},  // no font: the grid alone
    };
    for (const Case& c : cases) {
        Font(c.font);
        const std::string image = GetWordImage(c.word);
        ASSERT_FALSE(image.empty()) << c.word;
        const TJudged j = Judge(image);
        EXPECT_EQ(j.Format, "JPEG");
        EXPECT_EQ(j.Width, c.width) << c.word;
        EXPECT_EQ(j.Height, 48);
        // Grey (0x80) grid lines, allowing for the JPEG's losses.
        EXPECT_GT(j.GridDarkest, 0x80 - 40) << c.word;
        EXPECT_LT(j.GridLightest, 0x80 + 40) << c.word;
        EXPECT_GT(j.WhiteDarkest, 0xFF - 30) << c.word;
        if (c.text)
            EXPECT_GT(j.DarkAbove, 100) << c.word;
        else
            EXPECT_EQ(j.DarkAbove, 0) << c.word;
        EXPECT_EQ(j.DarkBelow, 0) << c.word << ": the baseline lies at row 32";
    }
}

TEST_F(ChallengeImageTest, FontPath) {
    const struct {
        std::string setting, path;
    } cases[] = {
        {"", inst_.Root() + "spam/fonts/Aerial.ttf"},
        {"fonts/sans.ttf", inst_.Root() + "fonts/sans.ttf"},
        {"/opt/fonts/sans.ttf", "/opt/fonts/sans.ttf"},
    };
    for (const auto& c : cases) {
        Font(c.setting);
        EXPECT_EQ(ChallengeFontPath(), c.path) << c.setting;
    }
}

TEST_F(ChallengeImageTest, NoPicture) {
    Font("");
    // A text longer than a challenge record holds would make an image of
    // any size.
    EXPECT_EQ(GetWordImage(std::string(kMaxChallengeImageText + 1, 'A')), "");
    EXPECT_NE(GetWordImage(std::string(kMaxChallengeImageText, 'A')), "");

    // Without gd.
    SetGDLibraryNames({"libcorvane-test-missing-gd.so"});
    EXPECT_EQ(GetWordImage("ABCD EF23"), "");
    SetGDLibraryNames({});
    EXPECT_NE(GetWordImage("ABCD EF23"), "");
}

TEST_F(ChallengeImageTest, FolderPictureComesFromItsChallengeRecord) {
    Font("");
    const std::string folder(32, 'c');
    EXPECT_EQ(GetChallengeImage(folder), "") << "no challenge record yet";
    const std::string path = GetChallengeFolderPath(folder, "", false);
    ASSERT_FALSE(path.empty());
    fs::create_directories(path);
    TChallengeRecord record{};
    record.Word = "QRST 2345";
    ASSERT_TRUE(WriteChallengeRecord(path, record));
    EXPECT_EQ(GetChallengeImage("unknown"), "");
    const std::string image = GetChallengeImage(folder);
    EXPECT_EQ(image, GetWordImage("QRST 2345"));
    EXPECT_EQ(Judge(image).Width, 212);
}

}  // namespace
}  // namespace corvane

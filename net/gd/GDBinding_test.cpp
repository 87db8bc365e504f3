/*
 * Runs the binding against the gd library installed on the machine, first its loading and failure
 * report, then the colour routines and images made through the table. The tests share one
 * process-wide binding, so those that draw load the library themselves and the one that changes
 * the names puts them back. The last test also needs file(1) and python3, which judge the finished
 * PNG independently of gd.
 */
#include "net/gd/GDBinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(GDBindingTest, LoadsTheInstalledLibraryWithEveryFunction) {
    LogCapture log;
    ASSERT_TRUE(LoadGDLibrary());
    EXPECT_NE(GDLibraryHandle(), nullptr);
    const TGDEntryPoints& t = GDEntryPoints();
// The cast gives pointers of many signatures one comparable type. EXPECT lets the run go on after
// a null entry, so one run names all missing functions.
#define CORVANE_CHECK_ENTRY(name) \
    EXPECT_NE(reinterpret_cast<const void*>(t.name), nullptr) << #name;
    CORVANE_GD_ENTRY_POINTS(CORVANE_CHECK_ENTRY)
#undef CORVANE_CHECK_ENTRY
    EXPECT_TRUE(log.Messages().empty());
}

TEST(GDBindingTest, MissingLibraryIsReported) {
    // Restores the built-in names on any way out of the test, so that later tests can load gd
    // again.
    struct Guard {
        ~Guard() { SetGDLibraryNames({}); }
    } guard;
    // Also unloads a library left by an earlier test; the load below could otherwise succeed at
    // once.
    SetGDLibraryNames({"libcorvane-test-missing-gd.so"});
    LogCapture log;
    EXPECT_FALSE(LoadGDLibrary("libcorvane-test-first.so"));
    EXPECT_EQ(GDLibraryHandle(), nullptr);
    EXPECT_EQ(GDEntryPoints().gdImageCreate, nullptr);
    // Comparing the whole list shows that a failed load logs one message, not one for each name
    // tried, and that the name passed in comes first.
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"Cannot load one of libraries: libcorvane-test-first.so/"
                                       "libcorvane-test-missing-gd.so"});
    // A name that does not load falls back to the built-in names.
    SetGDLibraryNames({});
    EXPECT_TRUE(LoadGDLibrary("libcorvane-test-first.so"));
}

TEST(GDBindingTest, ColourRoutines) {
    EXPECT_EQ(gdTrueColor(0x12, 0x34, 0x56), 0x123456);
    // 127 is the highest alpha; the value keeps its sign bit clear and stays positive.
    EXPECT_EQ(gdTrueColorAlpha(0x12, 0x34, 0x56, 127), 0x7F123456);
    EXPECT_EQ(gdTrueColorAlpha(255, 255, 255, 0), 0x00FFFFFF);
    // Four different channel values, so that a swapped shift or mask shows.
    const std::int32_t c = gdTrueColorAlpha(0xAB, 0xCD, 0xEF, 0x45);
    EXPECT_EQ(gdTrueColorGetAlpha(c), 0x45);
    EXPECT_EQ(gdTrueColorGetRed(c), 0xAB);
    EXPECT_EQ(gdTrueColorGetGreen(c), 0xCD);
    EXPECT_EQ(gdTrueColorGetBlue(c), 0xEF);
    // A null image must give 0 here instead of being dereferenced.
    EXPECT_EQ(gdImageSX(nullptr), 0);
    EXPECT_EQ(gdImageRed(nullptr, 1), 0);
}

TEST(GDBindingTest, PaletteImageFields) {
    ASSERT_TRUE(LoadGDLibrary());
    const TGDEntryPoints& t = GDEntryPoints();
    gdImagePtr image = t.gdImageCreate(30, 12);
    ASSERT_NE(image, nullptr);
    const int white = t.gdImageColorAllocate(image, 255, 255, 255);
    // Its channels all differ, so a routine that read the wrong palette array would fail below.
    const int red = t.gdImageColorAllocateAlpha(image, 200, 10, 20, 64);
    t.gdImageColorTransparent(image, white);
    t.gdImageInterlace(image, 1);
    EXPECT_EQ(gdImageSX(image), 30);
    EXPECT_EQ(gdImageSY(image), 12);
    EXPECT_EQ(gdImageTrueColor(image), 0);
    // One palette entry for each of the two allocations above.
    EXPECT_EQ(gdImageColorsTotal(image), 2);
    EXPECT_EQ(gdImageGetTransparent(image), white);
    EXPECT_EQ(gdImageGetInterlaced(image), 1);
    // In a palette image the colour is an index, so the value comes from the entry and not from
    // the bits of the number.
    EXPECT_EQ(gdImageRed(image, red), 200);
    EXPECT_EQ(gdImageGreen(image, red), 10);
    EXPECT_EQ(gdImageBlue(image, red), 20);
    EXPECT_EQ(gdImageAlpha(image, red), 64);
    EXPECT_EQ(gdImageRed(image, 5000), 0);  // outside the palette
    EXPECT_EQ(gdImageRed(image, -1), 0);
    t.gdImageDestroy(image);
}

// A small challenge-like image drawn through the table, written as PNG and
// judged by file(1) and python3.
TEST(GDBindingTest, DrawnImageIsAValidPNG) {
    ASSERT_TRUE(LoadGDLibrary());
    const TGDEntryPoints& t = GDEntryPoints();
    gdImagePtr image = t.gdImageCreateTrueColor(64, 24);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdImageTrueColor(image), 1);
    // In a true-colour image the allocation returns the packed colour itself and uses no palette
    // entry.
    const int background = t.gdImageColorAllocate(image, 240, 240, 250);
    const int ink = t.gdImageColorAllocate(image, 20, 40, 160);
    // Both corners are included, so 63 and 23 cover the whole 64 by 24 image.
    t.gdImageFilledRectangle(image, 0, 0, 63, 23, background);
    t.gdImageSetThickness(image, 2);
    t.gdImageLine(image, 2, 20, 60, 3, ink);
    t.gdImageRectangle(image, 0, 0, 63, 23, ink);
    t.gdImageFilledEllipse(image, 32, 12, 10, 8, ink);
    // The centre of the ellipse, which is drawn last, so the pixel must hold the ink colour.
    const int pixel = t.gdImageGetPixel(image, 32, 12);
    EXPECT_EQ(gdImageRed(image, pixel), 20);
    EXPECT_EQ(gdImageGreen(image, pixel), 40);
    EXPECT_EQ(gdImageBlue(image, pixel), 160);
    // This point is clear of all shapes: at x = 10 the line runs near y = 18, the ellipse spans
    // about x 27 to 37, and the frame stays at the edges.
    EXPECT_EQ(t.gdImageGetPixel(image, 10, 5), gdTrueColor(240, 240, 250));

    int size = 0;
    void* data = t.gdImagePngPtr(image, &size);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 0);
    // The size is passed because PNG data holds NUL bytes. The copy must come before gdFree, which
    // releases the buffer gd allocated.
    const std::string png(static_cast<const char*>(data), static_cast<std::size_t>(size));
    t.gdFree(data);
    t.gdImageDestroy(image);

    TempDir dir;
    const std::string path = testing::WriteTestFile(dir, "challenge.png", png);
    // With -b the output leaves out the path, so only the detected type is searched.
    const std::string kind = testing::ToolOutput("file -b " + testing::ShellQuote(path));
    EXPECT_NE(kind.find("PNG image data, 64 x 24"), std::string::npos) << kind;

    // python3 reads the chunks, checks every CRC, inflates the pixel data
    // and prints width, height and the colour of the centre pixel.
    const char* script = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, ihdr = 8, b'', None
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, kind
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    pos += 12 + n
w, h, depth, colour = ihdr[:4]
bpp = {2: 3, 6: 4}[colour]
raw = zlib.decompress(idat)
assert len(raw) == h * (1 + w * bpp)
stride = w * bpp
prev = bytearray(stride)
rows = []
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
x, y = 32, 12
print(w, h, depth, *rows[y][x * bpp:x * bpp + 3])
)PY";
    // Starts at a failing value, so the check below cannot pass on an exit code that was never
    // set.
    int rc = -1;
    const std::string out = testing::RunPython(dir, script, {path}, &rc);
    EXPECT_EQ(rc, 0) << out;
    // Width, height, bit depth, then the ink's red, green and blue. At three bytes a pixel the
    // script has also required 24 * (1 + 64 * 3) = 4632 inflated bytes, as each row starts with a
    // filter byte.
    EXPECT_EQ(out, "64 24 8 20 40 160\n");
}

}  // namespace
}  // namespace corvane

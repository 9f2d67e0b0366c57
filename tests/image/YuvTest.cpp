// Video frames in six YUV layouts into X8R8G8B8.
#include <gtest/gtest.h>

#include <vector>

#include "ImageTestSupport.h"

using namespace KyLib;
using KyTest::PixelAt;
using KyTest::ScopedImage;

namespace {

// A frame filled with 0x12345678 before each conversion, so pixels the converter leaves alone can
// be told apart from written ones.
struct Frame {
    ScopedImage image;
    explicit Frame(int w, int h)
    {
        EXPECT_EQ(BaseImageCreateXrgb8(w, h, image.get()), 0);
        std::fill_n(static_cast<uint32_t*>(image->pixels), w * h, 0x12345678u);
    }
    uint32_t At(int x, int y) { return PixelAt(image.image, x, y); }
};

// With neutral chroma 128 a pixel is the grey of its luma; V 255 at luma 128 pushes red past 255,
// where it is clamped, and all three at zero give green 0x87 alone.
TEST(Yuv, ColourFormula)
{
    struct Case {
        uint8_t y, u, v;
        uint32_t argb;
    } cases[] = {
        {255, 128, 128, 0xFFFFFFFF},
        {0, 128, 128, 0xFF000000},
        {128, 128, 255, 0xFFFF2580},  // red clamped, green 37, blue 128
        {0, 0, 0, 0xFF008700},
    };
    for (const Case& c : cases) {
        Frame f(2, 1);
        // A YUY2 pair, Y0 U Y1 V, gives both pixels the same colour here.
        const uint8_t yuy2[4] = {c.y, c.u, c.y, c.v};
        Yuy2FrameToXrgb(yuy2, 2, 1, f.image.get());
        EXPECT_EQ(f.At(0, 0), c.argb) << int(c.y) << ' ' << int(c.u) << ' ' << int(c.v);
        EXPECT_EQ(f.At(1, 0), c.argb);
    }
}

TEST(Yuv, LayoutsFindTheirSamples)
{
    // Every layout carries luma 10, 20, 30, 40 and neutral chroma in one 2 x 2
    // (or 4 x 1) group, so each pixel is the grey of its luma.
    {
        Frame f(2, 2);
        const uint8_t nv12[6] = {10, 20, 30, 40, 128, 128};
        Nv12FrameToXrgb(nv12, 2, 2, f.image.get());
        EXPECT_EQ(f.At(0, 0), 0xFF0A0A0Au);
        EXPECT_EQ(f.At(1, 0), 0xFF141414u);
        EXPECT_EQ(f.At(0, 1), 0xFF1E1E1Eu);
        EXPECT_EQ(f.At(1, 1), 0xFF282828u);
    }
    {
        // YV12: V plane first, then U. U = 0 clamps blue to 0 and raises green.
        Frame f(2, 2);
        // Luma 100 keeps red at 0x64 with V at 128, while U at 0 takes blue to 0 and green up to
        // 0x90.
        const uint8_t yv12[6] = {100, 100, 100, 100, 128, 0};
        Yv12FrameToXrgb(yv12, 2, 2, f.image.get());
        EXPECT_EQ(f.At(1, 1), 0xFF649000u);
    }
    {
        Frame f(4, 1);
        // NV11 shares one chroma pair across four pixels of a row.
        const uint8_t nv11[6] = {10, 20, 30, 40, 128, 128};
        Nv11FrameToXrgb(nv11, 4, 1, f.image.get());
        EXPECT_EQ(f.At(3, 0), 0xFF282828u);
    }
    {
        Frame f(2, 1);
        // UYVY orders its samples U Y0 V Y1.
        const uint8_t uyvy[4] = {128, 10, 128, 20};
        UyvyFrameToXrgb(uyvy, 2, 1, f.image.get());
        EXPECT_EQ(f.At(0, 0), 0xFF0A0A0Au);
        EXPECT_EQ(f.At(1, 0), 0xFF141414u);
        const uint8_t yvyu[4] = {10, 128, 20, 0};  // Y0 V Y1 U
        YvyuFrameToXrgb(yvyu, 2, 1, f.image.get());
        EXPECT_EQ(f.At(1, 0) & 0xFF, 0u);
    }
}

TEST(Yuv, PartialGroupsAreNotWritten)
{
    // Width 3 leaves the third column without a pair, and NV12 at height 3 leaves the third row
    // without a 2 × 2 group; those pixels keep the fill.
    Frame f(3, 2);
    const uint8_t yuy2[12] = {50, 128, 50, 128, 99, 99, 50, 128, 50, 128, 99, 99};
    Yuy2FrameToXrgb(yuy2, 3, 2, f.image.get());
    EXPECT_EQ(f.At(1, 0), 0xFF323232u);
    EXPECT_EQ(f.At(2, 0), 0x12345678u);
    EXPECT_EQ(f.At(2, 1), 0x12345678u);
    Frame g(2, 3);
    const uint8_t nv12[8] = {1, 1, 1, 1, 9, 9, 128, 128};
    Nv12FrameToXrgb(nv12, 2, 3, g.image.get());
    EXPECT_EQ(g.At(0, 2), 0x12345678u);
}

TEST(Yuv, TablesOfTheMovieDecoder)
{
    // Clamp maps values below 0 to 0 and above 255 to 255; each checked entry is a coefficient
    // times the sample less 16 for luma or 128 for chroma, as y[235] = 19070 × 219 shows.
    BuildYuvToRgbTables();
    const YuvToRgbTableSet& t = YuvToRgbTables();
    EXPECT_EQ(t.Clamp(-512), 0);
    EXPECT_EQ(t.Clamp(100), 100);
    EXPECT_EQ(t.Clamp(767), 255);
    EXPECT_EQ(t.y[16], 0);
    EXPECT_EQ(t.y[235], 19070 * 219);
    EXPECT_EQ(t.rv[255], 26148 * 127);
    EXPECT_EQ(t.gu[0], -6406 * -128);
    EXPECT_EQ(t.bu[128], 0);
}

}  // namespace

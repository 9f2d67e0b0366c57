// The sprite sheets as the game loads them: names, sizes and grids, the
// pixel format, the colour key, and the frames that the game's drawing
// relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "MediaReaders.h"

namespace KyMediaTest {
namespace {

struct SheetSpec {
    const char* file;
    int columns, rows, frameWidth, frameHeight, frames;
};

const SheetSpec kSheets[] = {
    {"char.png", 14, 1, 32, 48, 14},  {"enemy.png", 4, 1, 32, 48, 4},    {"boss.png", 1, 1, 64, 64, 1},
    {"boss2.png", 2, 1, 155, 132, 2}, {"boss3.png", 3, 1, 84, 138, 3},   {"mobchar.png", 10, 1, 32, 48, 10},
    {"block.png", 10, 3, 32, 32, 30}, {"object.png", 14, 1, 32, 32, 14}, {"manual.png", 1, 4, 540, 250, 4},
    {"JK.png", 8, 1, 32, 48, 8},      {"back.png", 5, 2, 320, 240, 10},
};

const Png& Sheet(const std::string& file)
{
    static std::map<std::string, Png> cache;
    auto it = cache.find(file);
    if (it == cache.end()) it = cache.emplace(file, ReadPng(MediaDir() / "media" / file)).first;
    return it->second;
}

const SheetSpec& Spec(const std::string& file)
{
    return *std::find_if(std::begin(kSheets), std::end(kSheets), [&](const SheetSpec& s) { return file == s.file; });
}

// Counts the opaque pixels of one frame.
int Opaque(const std::string& file, int frame, int* topmost = nullptr)
{
    const SheetSpec& s = Spec(file);
    const Png& png = Sheet(file);
    int x0 = (frame % s.columns) * s.frameWidth, y0 = (frame / s.columns) * s.frameHeight, count = 0;
    if (topmost) *topmost = s.frameHeight;
    for (int y = 0; y < s.frameHeight; ++y) {
        for (int x = 0; x < s.frameWidth; ++x) {
            if (png.At(x0 + x, y0 + y) == kMagenta) continue;
            ++count;
            if (topmost) *topmost = std::min(*topmost, y);
        }
    }
    return count;
}

double Luminance(const Pixel& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

TEST(Sheets, HaveTheirNamesSizesAndPixelFormat)
{
    for (const SheetSpec& s : kSheets) {
        SCOPED_TRACE(s.file);
        const Png& png = Sheet(s.file);
        EXPECT_EQ(png.width, s.columns * s.frameWidth);
        EXPECT_EQ(png.height, s.rows * s.frameHeight);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colourType, 2) << "truecolour without alpha";
        EXPECT_FALSE(png.transparencyChunk);
        EXPECT_EQ(png.interlace, 0);
        EXPECT_EQ(png.pixels.size(), static_cast<size_t>(png.width) * png.height);
    }
}

TEST(Sheets, NameCaseIsExact)
{
    // The game opens these names on a case-sensitive file system.
    EXPECT_TRUE(std::filesystem::exists(MediaDir() / "media" / "JK.png"));
    EXPECT_FALSE(std::filesystem::exists(MediaDir() / "media" / "jk.png"));
}

TEST(Sheets, TransparentAreasAreExactlyTheColourKey)
{
    // A pixel close to (255, 0, 255) but not equal would show as a pink
    // fringe where the game expects transparency.
    for (const SheetSpec& s : kSheets) {
        SCOPED_TRACE(s.file);
        int near = 0;
        for (const Pixel& p : Sheet(s.file).pixels)
            if (!(p == kMagenta) && 255 - p.r <= 96 && p.g <= 96 && 255 - p.b <= 96) ++near;
        EXPECT_EQ(near, 0);
    }
}

TEST(Sheets, EveryUsedFrameHasAPictureAndUnusedFramesAreEmpty)
{
    const std::vector<int> unusedBlocks = {6, 9, 18, 19, 25, 26, 27, 28, 29};
    for (const SheetSpec& s : kSheets) {
        for (int frame = 0; frame < s.frames; ++frame) {
            SCOPED_TRACE(std::string(s.file) + " frame " + std::to_string(frame));
            bool unused =
                (std::string(s.file) == "object.png" && frame == 0) ||
                (std::string(s.file) == "block.png" && std::count(unusedBlocks.begin(), unusedBlocks.end(), frame));
            if (unused) {
                EXPECT_EQ(Opaque(s.file, frame), 0);
            } else {
                EXPECT_GT(Opaque(s.file, frame), 40);
            }
        }
    }
}

TEST(Sheets, SolidBlocksFillTheirWholeCell)
{
    // Bricks, stone, crate, steel, earth and the hazard tile that is laid
    // edge to edge over a stage.
    for (int frame : {0, 1, 2, 3, 4, 7, 8, 15, 20, 21, 22, 23}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(Opaque("block.png", frame), 32 * 32);
    }
}

TEST(Sheets, OneWayPlankStartsTwentySixPixelsDown)
{
    // A player on the plank stands with his feet 26 pixels below the top of
    // its picture, so nothing of it may show above that line.
    int top = 0;
    EXPECT_GT(Opaque("block.png", 14, &top), 0);
    EXPECT_EQ(top, 26);
}

TEST(Sheets, CrackedBlockLetsItsBackingShowThrough)
{
    // 'C' is frame 10 alone; 'B' draws frame 21 under it, so frame 10 needs
    // open cracks to look different.
    int opaque = Opaque("block.png", 10);
    EXPECT_LT(opaque, 32 * 32);
    EXPECT_GT(opaque, 32 * 32 * 3 / 4);
}

TEST(Sheets, ManualPagesAreOpaquePanels)
{
    // A page is drawn over the running stage; only its rounded corners may
    // be transparent.
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_GT(Opaque("manual.png", page), 540 * 250 * 99 / 100);
    }
}

TEST(Backdrops, RepeatEveryWidth)
{
    // Pictures 0 to 8 are drawn side by side: the step from the last column
    // back to the first must look like any step between neighbours.
    const Png& png = Sheet("back.png");
    for (int frame = 0; frame <= 8; ++frame) {
        SCOPED_TRACE(frame);
        int x0 = (frame % 5) * 320, y0 = (frame / 5) * 240;
        auto step = [&](int a, int b) {
            double sum = 0;
            for (int y = 0; y < 240; ++y) {
                const Pixel &p = png.At(x0 + a, y0 + y), &q = png.At(x0 + b, y0 + y);
                sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            }
            return sum / 240;
        };
        double inside = 0;
        for (int x = 0; x < 319; ++x) inside += step(x, x + 1);
        inside /= 319;
        EXPECT_LE(step(319, 0), inside * 3 + 6);
    }
}

TEST(Backdrops, LightOnesShowSkyAndDarkOnesAreDark)
{
    const Png& png = Sheet("back.png");
    for (int frame = 0; frame <= 8; ++frame) {
        SCOPED_TRACE(frame);
        int x0 = (frame % 5) * 320, y0 = (frame / 5) * 240, sky = 0;
        double light = 0;
        int counted = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const Pixel& p = png.At(x0 + x, y0 + y);
                if (p == kMagenta) {
                    if (y < 40) ++sky;
                    continue;
                }
                light += Luminance(p);
                ++counted;
            }
        }
        light /= counted;
        bool dark = frame == 1 || frame == 5 || frame == 8;
        if (dark) {
            EXPECT_LT(light, 70);
            EXPECT_EQ(sky, 0);
        } else {
            EXPECT_GT(light, 110);
            EXPECT_GT(sky, 320 * 40 / 2) << "the top of a light backdrop is mostly sky";
        }
    }
}

TEST(Backdrops, TurningBackdropFadesIntoItsSurroundings)
{
    // Frame 9 turns about its centre over (11, 0, 23): outside the circle
    // it always covers, every pixel must be that colour.
    const Png& png = Sheet("back.png");
    const Pixel rim{11, 0, 23};
    int x0 = 4 * 320, y0 = 240, outside = 0, wrong = 0;
    double light = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const Pixel& p = png.At(x0 + x, y0 + y);
            light += Luminance(p);
            if (std::hypot(x + 0.5 - 160, y + 0.5 - 120) < 118) continue;
            ++outside;
            if (!(p == rim)) ++wrong;
        }
    }
    EXPECT_GT(outside, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(light / (320 * 240), 40);
}

}  // namespace
}  // namespace KyMediaTest

// Strings drawn onto software screens through the blend modes: the drawing
// that skips the work image against the work image's own route, written
// out below as the reference, on random fonts, strings and drawing states;
// and image glyphs tinted with the text colour.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FontDataWriter.h"
#include "FontTestSupport.h"
#include "base/KyMath.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderBlit.h"

namespace KyTest {
namespace {

using namespace KyLib;

// The work image route: measure, fill the work rectangle with the
// transparent colour, write the string into the work image at (0, 0) and
// blit the rectangle at (x, y) with the current blend mode and blend image.
void DrawThroughWorkImage(int x, int y, const char16_t* text, uint32_t colour, FontObject* font, uint32_t edgeColour,
                          int vertical)
{
    // The first core call, with mode 0 and no target, only measures the string into size.
    int size[2] = {};
    FontDrawStringCore(0, x, y, text, -1, colour, edgeColour, nullptr, nullptr, 1, font, vertical, size);
    const bool antialiased = (font->FontType & kFontTypeAntialiased) != 0;
    // A non-antialiased string in mode 0, or in mode 1 at full strength, is drawn straight onto
    // the screen within the draw area, with no work image.
    if (!antialiased &&
        (DrawSettings.blendMode == 0 || (DrawSettings.blendMode == 1 && DrawSettings.blendParam == 255))) {
        const RECT clip = DrawSettings.drawArea;
        FontDrawStringCore(1, x, y, text, -1, colour, edgeColour, SoftDrawTarget, &clip, 1, font, vertical, nullptr);
        return;
    }
    // Antialiased fonts write into the alpha work image, and other fonts into the plain one.
    MEMIMG* work = antialiased ? &GraphicsState.textWorkAlpha : &GraphicsState.textWork;
    const RECT keptArea = DrawSettings.drawArea;
    const uint32_t keptBrightness = DrawSettings.brightness;
    int width = size[0];
    // An italic string leans past its measured width, so half the widest glyph is added to cover
    // the slant.
    if (font->Italic) width += font->MaxGlyphWidth / 2;
    // The work rectangle starts at (0, 0) and is held first to the screen's size and then to the
    // work image's. For example, a measured width of 120 on the 96-wide screen becomes 96.
    RECT workRect{0, 0, std::clamp(width, 0, GraphicsState.screenWidth),
                  std::clamp(size[1], 0, GraphicsState.screenHeight)};
    workRect.right = std::min(workRect.right, work->width);
    workRect.bottom = std::min(workRect.bottom, work->height);
    DrawSettings.drawArea = workRect;
    SoftRenderClipRectSet(&workRect);
    uint32_t key = 0;
    if (!antialiased) {
        // The key starts from the work image's last key and is stepped up until its low bits (16
        // on a 16-bit screen, 24 otherwise) match neither the text colour nor the edge colour. For
        // example, key 5 with colour 5 and edge 6 ends at 7.
        key = work->store->transparentColor;
        const uint32_t mask = ScreenBitsOrDefault() == 16 ? 0xFFFF : 0xFFFFFF;
        while ((key & mask) == (colour & mask) || (key & mask) == (edgeColour & mask)) ++key;
    }
    // The chosen key is stored back in the work image and used for the fill; antialiased strings
    // store 0.
    work->store->transparentColor = key;
    MemImgFillRect(work, &workRect, key);
    FontDrawStringCore(1, 0, 0, text, -1, colour, edgeColour, work, &workRect, 1, font, vertical, nullptr);
    // The blit runs at full brightness, and the caller's brightness is restored at the end.
    SetDrawBrightnessRgb(0xFFFFFF);
    RECT target{x, y, x + workRect.right, y + workRect.bottom};
    // The screen rectangle is cut to the caller's draw area, so the blit only touches what the
    // direct route may touch.
    ClipRect(&target, &keptArea);
    DrawSettings.drawArea = target;
    SoftRenderClipRectSet(&target);
    // An empty work rectangle, from an empty measure or a clamp to 0, skips the blit entirely.
    if (workRect.right > 0 && workRect.bottom > 0) {
        MEMIMG view{};
        // The view covers only the written part, so the blit copies exactly the work rectangle.
        MemImgSubView(&view, work, 0, 0, workRect.right, workRect.bottom);
        SoftBlitPlain(SoftDrawTarget, &view, x, y, 1, SoftBlendImage);
        MemImgRelease(&view);
    }
    // Area, clip and brightness are restored here, leaving the drawing state as the caller set it.
    DrawSettings.drawArea = keptArea;
    SoftRenderClipRectSet(&keptArea);
    SetDrawBrightnessRgb(keptBrightness);
}

// A data font of eight glyphs 'A'..'H' of random sizes, offsets, advances
// and pixels (about a third of them empty), so that neighbours overlap.
int RandomFont(std::mt19937& random, uint8_t format, int edge, int cells)
{
    // Both ends of the range are included.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    FontDataSpec spec;
    spec.format = format;
    spec.maxWidth = static_cast<uint16_t>(pick(6, 14));
    spec.maxHeight = static_cast<uint16_t>(pick(6, 14));
    // The leading shift is zero half the time, and otherwise 0 to 4.
    spec.leadingShift = static_cast<uint16_t>(pick(0, 1) * pick(0, 4));
    // About one font in four is italic.
    spec.italic = static_cast<uint8_t>(pick(0, 3) == 0);
    for (char16_t code = u'A'; code <= u'H'; ++code) {
        FontDataGlyphSpec g;
        g.code = code;
        g.width = static_cast<uint16_t>(pick(1, spec.maxWidth));
        g.height = static_cast<uint16_t>(pick(1, spec.maxHeight));
        g.x = static_cast<int16_t>(pick(-3, 3));
        // The vertical offset can place a glyph up to two rows outside its cell, above or below.
        g.y = static_cast<int16_t>(pick(-2, spec.maxHeight - g.height + 2));
        // Advances run from 0 to two past the widest width, so some glyphs overlap their
        // neighbours and some stand apart.
        g.advance = static_cast<int16_t>(pick(0, spec.maxWidth + 2));
        // Row bytes depend on the format: width 10 gives 2 bytes at 1 bit, 5 at 4 bits and 10 at 8
        // bits.
        g.pitch = format == 0 ? (g.width + 7) / 8 : format == 1 ? (g.width + 1) / 2 : g.width;
        g.image.resize(static_cast<size_t>(g.pitch) * g.height);
        // About a third of the bytes are zero, and the rest take any value.
        for (uint8_t& b : g.image) b = pick(0, 2) == 0 ? 0 : static_cast<uint8_t>(pick(0, 255));
        g.packed = pick(0, 1) == 1;
        spec.glyphs.push_back(g);
    }
    // The space has no image, only an advance, so the strings contain gaps.
    FontDataGlyphSpec space;
    space.code = ' ';
    space.advance = static_cast<int16_t>(pick(2, 6));
    spec.glyphs.push_back(space);
    const std::vector<uint8_t> data = WriteFontData(spec);
    FontLoadParams params{};
    params.RequestedCellCount = cells;
    // The caller treats a negative handle as failure.
    return FontHandleFromFontData(&params, data.data(), static_cast<int>(data.size()), edge, 0);
}

std::vector<uint8_t> TargetBytes()
{
    const MEMIMG* t = SoftDrawTarget;
    std::vector<uint8_t> out;
    // Bytes per pixel are found as pitch over width; for example, a 96-pixel row with a pitch of
    // 192 gives 2. Row padding beyond width times bytes is not copied.
    const int bytes = t->store->pitch / std::max(t->store->width, 1);
    for (int y = 0; y < t->height; ++y) {
        const uint8_t* row = t->pixels + static_cast<ptrdiff_t>(y) * t->store->pitch;
        out.insert(out.end(), row, row + static_cast<ptrdiff_t>(t->width) * bytes);
    }
    return out;
}

void PutTargetBytes(const std::vector<uint8_t>& in)
{
    const MEMIMG* t = SoftDrawTarget;
    // Each row's length is the vector's size over the height, which undoes TargetBytes.
    const size_t rowBytes = in.size() / t->height;
    for (int y = 0; y < t->height; ++y)
        std::memcpy(t->pixels + static_cast<ptrdiff_t>(y) * t->store->pitch, in.data() + y * rowBytes, rowBytes);
}

class FontCompositeTest : public FontTest, public testing::WithParamInterface<int> {};

TEST_P(FontCompositeTest, DrawingWithoutTheWorkImageGivesTheWorkImagesBytes)
{
    // The test runs once at 16 and once at 32 bits per pixel.
    const int bits = GetParam();
    ASSERT_EQ(StartFonts(bits, 96, 64), 0);
    // The seed differs by bit depth, so the two runs draw different cases, and each run repeats
    // exactly.
    std::mt19937 random(20261214u + bits);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Blend images are read a byte a pixel.
    MEMIMG blendStore{};
    // The store is refilled with random bytes for each blended draw, one byte per pixel, in its
    // first 80 columns.
    ASSERT_EQ(MemImgCreateDefault(&blendStore, 80, 40, 0), 0);
    // A param of -1 means a random strength is picked for each draw. Mode 0 at any strength, and
    // mode 1 at 255, are the cases DrawThroughWorkImage draws directly when the font is not
    // antialiased.
    const struct {
        int mode, param;
    } modes[] = {{0, 255}, {1, 255}, {1, 0},  {1, 128}, {1, -1},  {2, 255}, {2, -1},
                 {3, 255}, {3, -1},  {4, -1}, {10, -1}, {11, -1}, {5, 200}, {0, 100}};
    int drawn = 0, direct = 0;
    // 24 rounds of 16 draws make 384 draws, which the counts at the end are checked against.
    for (int round = 0; round < 24; ++round) {
        // Formats cycle through 1, 4 and 8 bits, one per round.
        const uint8_t format = static_cast<uint8_t>(round % 3);
        // There is no edge half the time, and otherwise an edge of 1 to 3.
        const int edge = pick(0, 1) * pick(1, 3);
        // About one font in four gets a cell count of 1 to 4, and the rest get 0.
        const int font = RandomFont(random, format, edge, pick(0, 3) == 0 ? pick(1, 4) : 0);
        ASSERT_GE(font, 0);
        FontObject* object = FontHandleLookup(font);
        if (pick(0, 2) == 0) FontHandleSetSpacing(pick(-4, 3), font);
        for (int draw = 0; draw < 16; ++draw) {
            std::u16string text;
            // 'Z' has no glyph in the font, so strings can also hold a missing character.
            for (int n = pick(1, 12); n > 0; --n) text += u"ABCDEFGH Z"[pick(0, 9)];
            const auto& m = modes[pick(0, std::size(modes) - 1)];
            SetBlend(m.mode, m.param < 0 ? pick(0, 255) : m.param);
            if (pick(0, 2) == 0) SetDrawBrightness(pick(0, 255), pick(0, 255), pick(0, 255));
            else SetDrawBrightness(255, 255, 255);
            const int left = pick(0, 3) * pick(0, 20), top = pick(0, 3) * pick(0, 10);
            // Each right or bottom side is either the screen's edge or a random value no smaller
            // than the opposite side, so a clip area can be empty.
            SetClipArea(left, top, pick(3, 4) == 3 ? 96 : pick(left, 96), pick(3, 4) == 3 ? 64 : pick(top, 64));
            const bool withBlend = pick(0, 3) == 0;
            MEMIMG blend{};
            if (withBlend) {
                for (int yy = 0; yy < 40; ++yy)
                    for (int xx = 0; xx < 80; ++xx)
                        blendStore.pixels[yy * blendStore.store->pitch + xx] = static_cast<uint8_t>(pick(0, 255));
                // The blend image is a view of random size from the top-left of the store, as
                // small as 1 by 1.
                MemImgSubView(&blend, &blendStore, 0, 0, pick(1, 80), pick(1, 40));
                BlendImageWeightTableBuild(pick(0, 255), pick(0, 255));
            }
            const uint32_t colour = MakeScreenColor(pick(0, 255), pick(0, 255), pick(0, 255));
            const uint32_t edgeColour = MakeScreenColor(pick(0, 255), pick(0, 255), pick(0, 255));
            const int x = pick(-12, 70), y = pick(-12, 50), vertical = pick(0, 4) == 0;

            // Random screen bytes make each pixel the draw writes likely to differ from the
            // background.
            for (int yy = 0; yy < 64; ++yy)
                for (int xx = 0; xx < 96; ++xx) {
                    const uint32_t v = static_cast<uint32_t>(random());
                    std::memcpy(SoftDrawTarget->pixels + yy * SoftDrawTarget->store->pitch + xx * (bits / 8), &v,
                                bits / 8);
                }
            const std::vector<uint8_t> background = TargetBytes();
            MEMIMG* const keptBlend = SoftBlendImage;
            SoftBlendImage = withBlend ? &blend : nullptr;
            // The reference route may step the plain work image's key. The key is recorded before
            // and after, so the library draw starts from the same key and must end at the same
            // one.
            const uint32_t keyBefore = GraphicsState.textWork.store->transparentColor;
            DrawThroughWorkImage(x, y, text.c_str(), colour, object, edgeColour, vertical);
            const std::vector<uint8_t> want = TargetBytes();
            const uint32_t keyAfter = GraphicsState.textWork.store->transparentColor;
            PutTargetBytes(background);
            GraphicsState.textWork.store->transparentColor = keyBefore;
            // Marks in the work images tell whether the string went through
            // one of them.
            MEMIMG* works[] = {&GraphicsState.textWork, &GraphicsState.textWorkAlpha};
            // Every byte of both work images is set to a mark. If the library draw leaves the
            // first pixels of both marked, the draw counts as having skipped the work images.
            for (MEMIMG* w : works) MemImgFillRect(w, nullptr, 0x5A5A5A5A);
            ASSERT_EQ(DrawTextWithFontW(x, y, text.c_str(), colour, font, edgeColour, vertical), 0);
            SoftBlendImage = keptBlend;
            MemImgRelease(&blend);
            // The library draw must leave the plain work image's key where the reference route
            // left it.
            EXPECT_EQ(GraphicsState.textWork.store->transparentColor, keyAfter);
            bool untouched = true;
            for (MEMIMG* w : works) {
                // Two pixels at the start of each of the first two rows are checked in both
                // images; any changed byte clears untouched.
                const int bytes = w->store->pitch / std::max(w->store->width, 1);
                for (int yy = 0; yy < 2 && untouched; ++yy)
                    for (int b = 0; b < 2 * bytes; ++b) untouched &= w->pixels[yy * w->store->pitch + b] == 0x5A;
            }
            const std::vector<uint8_t> got = TargetBytes();
            drawn += want != background;
            direct += untouched;
            // This is the byte index of the first difference, turned into a pixel's x and y on the
            // 96-wide screen for the failure message.
            const auto diff = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
            ASSERT_TRUE(got == want) << "round " << round << " draw " << draw << " mode " << m.mode << " param "
                                     << DrawSettings.blendParam << " format " << int(format) << " edge " << edge
                                     << " blend " << withBlend << " vertical " << vertical << " at " << x << "," << y
                                     << ": pixel " << diff / (bits / 8) % 96 << "," << diff / (bits / 8) / 96;
        }
        SetBlend(0, 255);
        SetDrawBrightness(255, 255, 255);
        SetClipArea(0, 0, 96, 64);
        HandleDestroy(font);
    }
    MemImgRelease(&blendStore);
    // Of the 384 draws, more than 100 must change the screen and more than 200 must leave both
    // work images marked, so neither route goes untested.
    EXPECT_GT(drawn, 100) << "draws that change the screen";
    EXPECT_GT(direct, 200) << "draws that skip the work image";
}

TEST_P(FontCompositeTest, ImageGlyphsTakeTheTextColour)
{
    const int bits = GetParam();
    ASSERT_EQ(StartFonts(bits, 96, 64), 0);
    // A white plus on the transparent colour.
    const uint32_t key = GraphicsState.transparentColour & 0xFFFFFF;
    // A 3 by 3 graph whose middle row and middle column are white and whose four corners are the
    // key.
    const int graph = MakeGraph(3, 3, [key](int x, int y) { return x == 1 || y == 1 ? 0xFFFFFFu : key; });
    ASSERT_GE(graph, 0);
    {
        // The key as the graph's pixels hold it (a 32-bit graph's key is
        // packed with its unused top byte set, its pixels are not).
        GraphRecord* record = LookupGraphRecord(graph, nullptr);
        uint32_t corner = 0;
        // The first pixel is a corner, so reading it makes the key match the stored bytes exactly
        // at either depth.
        std::memcpy(&corner, record->image.pixels, bits / 8);
        record->image.store->transparentColor = corner;
    }
    const uint32_t background = MakeScreenColor(0, 0, 96);
    // Allows a difference of 9 per channel for rounding in blending and brightness.
    auto near = [](uint32_t pixel, int r, int g, int b) {
        int pr = 0, pg = 0, pb = 0;
        ScreenColorSplit(pixel, &pr, &pg, &pb);
        return std::abs(pr - r) <= 9 && std::abs(pg - g) <= 9 && std::abs(pb - b) <= 9;
    };
    // The text colour (255, 0, 255) is drawn over the background (0, 0, 96). Mode 1 at 128 mixes
    // to about (128, 0, 176), listed as (127, 0, 175). Brightness 128 in mode 0 halves the colour
    // to (128, 0, 128). Mode 2 at brightness 128 gives blue 96 + 128 = 224.
    struct Case {
        uint8_t format;
        int cells;  // 1: the second letter takes the first one's cell, so the work image is used
        int mode, param, brightness;
        int r, g, b;  // the plus's colour
    } cases[] = {
        {0, 0, 0, 255, 255, 255, 0, 255}, {0, 0, 1, 128, 255, 127, 0, 175}, {0, 1, 2, 255, 128, 128, 0, 224},
        {1, 0, 0, 255, 255, 255, 0, 255}, {2, 0, 0, 255, 128, 128, 0, 128}, {1, 1, 1, 255, 255, 255, 0, 255},
    };
    for (const Case& c : cases) {
        FontDataSpec spec;
        spec.format = c.format;
        spec.maxWidth = spec.maxHeight = 6;
        for (char16_t code : {u'A', u'B'}) {
            FontDataGlyphSpec g;
            g.code = code;
            g.width = g.height = 2;
            g.advance = 4;
            // Rows 2 pixels wide take 1 byte at 1 bit and at 4 bits, and 2 bytes at 8 bits.
            g.pitch = c.format == 0 ? 1 : c.format == 1 ? 1 : 2;
            // Every byte is 0xFF, so each letter is a solid 2 by 2 block.
            g.image.assign(g.pitch * 2, 0xFF);
            spec.glyphs.push_back(g);
        }
        const std::vector<uint8_t> data = WriteFontData(spec);
        FontLoadParams params{};
        params.RequestedCellCount = c.cells;
        const int font = FontHandleFromFontData(&params, data.data(), static_cast<int>(data.size()), 0, 0);
        ASSERT_GE(font, 0);
        // The star is registered on each case's new font, since each case loads its own.
        ASSERT_EQ(ImageGlyphRegisterW(font, u"★", graph, 1, 2, 5), 0);
        // The whole screen is set to the dark blue background before each case.
        MemImgFillRect(SoftDrawTarget, nullptr, background);
        SetBlend(c.mode, c.param);
        SetDrawBrightness(c.brightness, c.brightness, c.brightness);
        // Letters A and B advance 4 each, so the star's pen sits 8 past x = 10.
        ASSERT_EQ(DrawTextWithFontW(10, 10, u"AB★", MakeScreenColor(255, 0, 255), font, 0, 0), 0);
        SetBlend(0, 255);
        SetDrawBrightness(255, 255, 255);
        // The plus at pen 8, offset (1, 2): its centre at (20, 13).
        const std::string what = "format " + std::to_string(c.format) + " mode " + std::to_string(c.mode);
        // These are the five pixels of the plus; with its centre at (20, 13), its left column is x
        // = 19 and its top row is y = 12.
        for (auto [x, y] : {std::pair{20, 13}, {19, 13}, {21, 13}, {20, 12}, {20, 14}})
            EXPECT_TRUE(near(TargetPixel(x, y), c.r, c.g, c.b))
                << what << " at " << x << "," << y << ": " << std::hex << TargetPixel(x, y);
        // Two corners of the graph, and a point past its right edge, must still equal the
        // background.
        for (auto [x, y] : {std::pair{19, 12}, {21, 14}, {23, 13}})
            EXPECT_EQ(TargetPixel(x, y), TargetPixel(0, 0)) << what << " transparent at " << x << "," << y;
        // The block for A starts at (10, 10) and must differ from the background.
        EXPECT_FALSE(near(TargetPixel(10, 10), 0, 0, 96)) << what << " the letters are drawn too";
        HandleDestroy(font);
    }
    HandleDestroy(graph);
}

// Each test runs once on a 16-bit screen and once on a 32-bit screen.
INSTANTIATE_TEST_SUITE_P(Bits, FontCompositeTest, testing::Values(16, 32));

}  // namespace
}  // namespace KyTest

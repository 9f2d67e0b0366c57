// The glyph cache, the rasteriser's memory-cache pixels and the drawing of
// strings into software images and screens.
#include <cstring>
#include <string>

#include "FontDataWriter.h"
#include "FontTestSupport.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "soft/KySoftDrawTarget.h"

namespace KyTest {
namespace {

using namespace KyLib;

// 'A': 3 x 2 pixels "#.#" / ".#." at offset (1, 2), advance 5.
FontDataSpec PatternSpec()
{
    FontDataSpec spec;
    spec.maxWidth = 6;
    spec.maxHeight = 6;
    FontDataGlyphSpec a;
    a.code = 'A';
    a.x = 1;
    a.y = 2;
    a.advance = 5;
    a.width = 3;
    a.height = 2;
    a.pitch = 1;
    // Each row is one byte (pitch 1) read from its most significant bit: 0xA0 is 1010 0000, giving
    // "#.#", and 0x40 is 0100 0000, giving ".#.", as the pixel checks in the drawing tests expect.
    a.image = {0xA0, 0x40};
    FontDataGlyphSpec space;
    space.code = ' ';
    // The space has no image and only moves the pen by 4, so in "A A" the second A starts at pen 5
    // + 4 = 9.
    space.advance = 4;
    spec.glyphs = {a, space};
    return spec;
}

// Writes the spec out as font data bytes and makes a handle from them; edge is the edge size, and
// cells, when not zero, asks for that many glyph cache cells, while zero leaves the count to the
// font's own sizing.
int MakeFont(const FontDataSpec& spec, int edge = 0, int cells = 0)
{
    const std::vector<uint8_t> data = WriteFontData(spec);
    FontLoadParams params{};
    params.RequestedCellCount = cells;
    return FontHandleFromFontData(&params, data.data(), static_cast<int>(data.size()), edge, 0);
}

TEST_F(FontTest, MemoryCacheSizing)
{
    ASSERT_EQ(StartFonts(32), 0);
    // The cases fit side = the larger of width and height rounded up to a multiple of 8 (20 x 7
    // gives 24), and cells = 0x50000 / side² held between 20 and 2024: side 16 gives 1280, side 8
    // would give 5120 and is held at 2024, side 160 would give 12 and is raised to 20, side 24
    // gives 568.
    struct Case {
        uint16_t width, height;
        int side, cells;
    } cases[] = {
        {16, 16, 16, 1280}, {8, 8, 8, 2024}, {160, 150, 160, 20}, {10, 16, 16, 1280}, {20, 7, 24, 0x50000 / 576}};
    for (const Case& c : cases) {
        FontDataSpec spec;
        spec.maxWidth = c.width;
        spec.maxHeight = c.height;
        const int handle = MakeFont(spec);
        ASSERT_GE(handle, 0);
        const FontObject* font = FontHandleLookup(handle);
        EXPECT_EQ(font->UsesTextureCache, 0);
        EXPECT_EQ(font->MaxGlyphWidth, c.side) << c.width;
        EXPECT_EQ(font->CacheCellCount, c.cells) << c.width;
        // The cells are stacked one under another, each side rows tall, so 1280 cells of side 16
        // make an image 20480 rows high.
        EXPECT_EQ(font->CacheImageHeight, c.cells * c.side);
        EXPECT_EQ(font->MemoryCachePitch, c.side / 8) << "1 bit a pixel";
        // CacheEntries holds one entry past the last cell, and its CellIndex of -1 ends the list.
        EXPECT_EQ(font->CacheEntries[c.cells].CellIndex, -1);
        HandleDestroy(handle);
    }
}

TEST_F(FontTest, OldestCellIsReusedAndOversizeGlyphsStayInTheirCell)
{
    ASSERT_EQ(StartFonts(32), 0);
    FontDataSpec spec;
    spec.maxWidth = 8;
    spec.maxHeight = 8;
    for (char16_t c : {u'A', u'B', u'C'}) {
        FontDataGlyphSpec g;
        g.code = c;
        // Each glyph is 40 x 40 while the font claims 8 x 8, and the cache is asked for only two
        // cells.
        g.width = g.height = 40;  // larger than the font says
        g.pitch = 5;
        // 5 bytes a row times 40 rows, every bit set.
        g.image.assign(200, 0xFF);
        spec.glyphs.push_back(g);
    }
    const int handle = MakeFont(spec, 0, 2);
    ASSERT_GE(handle, 0);
    FontObject* font = FontHandleLookup(handle);
    ASSERT_EQ(font->CacheCellCount, 2);
    // Each glyph measures 8 here, so "AB" fills both cells, A first.
    EXPECT_EQ(TextWidthWithFontW(u"AB", -1, handle), 16);
    EXPECT_EQ(font->CacheCodeIndex[u'A'].present, 1);
    // C needs a third cell; the one filled longest ago, A's, is taken, and A's code index entry is
    // cleared.
    EXPECT_EQ(TextWidthWithFontW(u"C", -1, handle), 8);
    EXPECT_EQ(font->CacheCodeIndex[u'A'].present, 0) << "the oldest cell went to C";
    EXPECT_EQ(font->CacheCodeIndex[u'B'].present, 1);
    // The 40-pixel glyph is cut down to the 8-pixel cell rather than written past it.
    EXPECT_EQ(font->CacheCodeIndex[u'C'].entry->Width, 8) << "cut to the cell";
    // A is no longer cached, so it is rasterised again into the oldest cell, which now is B's.
    EXPECT_EQ(TextWidthWithFontW(u"A", -1, handle), 8) << "rasterised again";
    EXPECT_EQ(font->CacheCodeIndex[u'B'].present, 0);
}

TEST_F(FontTest, RasteriserLevelsAndEdgesInTheMemoryCache)
{
    ASSERT_EQ(StartFonts(32), 0);
    // 4-bit levels 0..15 in one row end as the same numbers.
    FontDataSpec levels;
    // Format 1 packs two 4-bit levels in a byte, the high nibble first.
    levels.format = 1;
    levels.maxWidth = 16;
    levels.maxHeight = 16;
    FontDataGlyphSpec row;
    row.code = 'L';
    row.width = 16;
    row.height = 1;
    row.pitch = 8;
    // Byte i holds levels 2i and 2i + 1, e.g. i = 3 gives 0x67, so the row reads 0, 1, ..., 15
    // from left to right.
    for (int i = 0; i < 8; ++i) row.image.push_back(static_cast<uint8_t>((2 * i) << 4 | (2 * i + 1)));
    levels.glyphs = {row};
    int handle = MakeFont(levels);
    ASSERT_GE(handle, 0);
    TextWidthWithFontW(u"L", -1, handle);
    FontObject* font = FontHandleLookup(handle);
    const GlyphCacheEntry* entry = font->CacheCodeIndex[u'L'].entry;
    ASSERT_NE(entry, nullptr);
    // Cells are MaxGlyphWidth rows tall, so a cell starts SlotRow × MaxGlyphWidth rows of
    // MemoryCachePitch bytes into the pixels.
    const uint8_t* cell = font->MemoryCachePixels + entry->SlotRow * font->MaxGlyphWidth * font->MemoryCachePitch;
    // One byte a pixel here, each 4-bit level kept as it was.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cell[i], i) << i;
    HandleDestroy(handle);

    // A one-pixel glyph with edge size 1 gets a plus-shaped edge.
    FontDataSpec dot;
    dot.maxWidth = 4;
    dot.maxHeight = 4;
    FontDataGlyphSpec g;
    g.code = 'D';
    g.width = g.height = 1;
    g.pitch = 1;
    g.image = {0x80};
    g.advance = 3;
    dot.glyphs = {g};
    // Edge size 1 turns the font into type 1.
    handle = MakeFont(dot, 1);
    ASSERT_GE(handle, 0);
    font = FontHandleLookup(handle);
    EXPECT_EQ(font->FontType, 1);
    // The edge adds a pixel on each side: 3 + 2 × 1 = 5.
    EXPECT_EQ(TextWidthWithFontW(u"D", -1, handle), 5) << "the edge widens the advance";
    entry = font->CacheCodeIndex[u'D'].entry;
    // The cached image grows by the edge on each side too: 1 + 2 = 3 pixels square.
    EXPECT_EQ(entry->Width, 3);
    EXPECT_EQ(entry->Height, 3);
    cell = font->MemoryCachePixels + entry->SlotRow * font->MaxGlyphWidth * font->MemoryCachePitch;
    const int p = font->MemoryCachePitch;
    // Level 1 is the glyph's own pixel, 2 its edge, 0 empty; only the four pixels that share a
    // side with the dot get edge, the corners stay empty.
    const uint8_t want[3][3] = {{0, 2, 0}, {2, 1, 2}, {0, 2, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(cell[y * p + x], want[y][x]) << x << "," << y;
}

// Each test of this fixture runs once per colour depth given at the instantiation below.
class FontPixelTest : public FontTest, public testing::WithParamInterface<int> {};

TEST_P(FontPixelTest, OneBitGlyphsOnSoftwareScreens)
{
    const int bits = GetParam();
    ASSERT_EQ(StartFonts(bits), 0);
    const int handle = MakeFont(PatternSpec());
    ASSERT_GE(handle, 0);
    const uint32_t background = MakeScreenColor(10, 20, 30);
    // A null rectangle fills the whole target.
    MemImgFillRect(SoftDrawTarget, nullptr, background);
    const uint32_t colour = MakeScreenColor(200, 100, 50);
    ASSERT_EQ(DrawTextWithFontW(10, 20, u"A A", colour, handle, 0, 0), 0);
    // At 16 bits only the low 16 bits of a pixel are compared.
    const uint32_t mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
    for (int y = 18; y < 28; ++y)
        for (int x = 8; x < 30; ++x) {
            // "A" at pen 0 and pen 9 (5 + space 4).
            bool ink = false;
            for (int pen : {0, 9}) {
                // The glyph's top-left pixel lies at the drawing origin (10, 20) plus the pen plus
                // its offset (1, 2).
                const int gx = x - 10 - pen - 1, gy = y - 20 - 2;
                // Row 0 has ink except in the middle column, row 1 only in it, as PatternSpec's
                // bytes give.
                if (gx >= 0 && gx < 3 && gy >= 0 && gy < 2) ink |= (gy == 0 ? (gx != 1) : (gx == 1));
            }
            EXPECT_EQ(TargetPixel(x, y) & mask, (ink ? colour : background) & mask) << x << "," << y;
        }
    // Half brightness halves white.
    SetDrawBrightness(128, 128, 128);
    // The A's top-left pixel lands at (41, 22), a pixel with ink.
    DrawTextWithFontW(40, 20, u"A", MakeScreenColor(255, 255, 255), handle, 0, 0);
    // Brightness is put back to full before the check so later draws are not scaled.
    SetDrawBrightness(255, 255, 255);
    EXPECT_EQ(TargetPixel(41, 22) & mask, MakeScreenColor(128, 128, 128) & mask);

    // Under a mask that forbids the columns from 19 on, only the first "A"
    // is drawn.
    MemImgFillRect(SoftDrawTarget, nullptr, background);
    MaskState.screenPresent = 1;
    MaskState.reverse = 0;
    // Builds a mask the size of the draw target; the loop then sets every byte from column 19 on
    // in each row to 1, one byte a mask pixel.
    ASSERT_EQ(BuildMaskScreen(1, DrawSettings.targetWidth, DrawSettings.targetHeight), 0);
    for (int y = 0; y < MaskState.height; ++y)
        std::memset(MaskState.data + y * MaskState.pitch + 19, 1, MaskState.width - 19);
    ASSERT_EQ(EnableMaskScreen(1), 0);
    // The first A covers columns 11 to 13 and the second 20 to 22, so only the second falls in the
    // masked columns.
    ASSERT_EQ(DrawTextWithFontW(10, 20, u"A A", colour, handle, 0, 0), 0);
    // Drawing leaves the mask's nesting back at zero.
    EXPECT_EQ(MaskState.nesting, 0);
    ASSERT_EQ(EnableMaskScreen(0), 0);
    EXPECT_EQ(TargetPixel(11, 22) & mask, colour & mask);
    // (20, 22) would be the second A's top-left ink pixel.
    EXPECT_EQ(TargetPixel(20, 22) & mask, background & mask);
}

INSTANTIATE_TEST_SUITE_P(Bits, FontPixelTest, testing::Values(16, 32));

TEST_F(FontTest, PixelRulesOfEveryDepthThroughTheCore)
{
    ASSERT_EQ(StartFonts(32), 0);
    // Each case gives the depth, the glyph format and edge size, the text and edge colours passed
    // in, the values expected at the ink and edge pixels and the bytes a pixel takes.
    struct Case {
        int bits;
        uint8_t format;
        int edge;
        uint32_t text, edgeColour;
        uint32_t wantInk, wantEdge;
        int bytes;
    } cases[] = {
        {8, 0, 0, 0x1234, 0, 0x34, 0, 1},
        {8, 0, 1, 0x1234, 0x56, 0x34, 0x56, 1},
        {16, 0, 0, 0x12345678, 0, 0x5678, 0, 2},
        {16, 0, 1, 0x5678, 0x9ABC, 0x5678, 0x9ABC, 2},
        {32, 0, 0, 0x00ABCDEF, 0, 0x00ABCDEF, 0, 4},
        {32, 0, 1, 0x00ABCDEF, 0xFF123456, 0x00ABCDEF, 0x00123456, 4},
        {32, 2, 0, 0x00ABCDEF, 0, 0xF0ABCDEF, 0, 4},
        {16, 2, 0, 0x5678, 0, 0xF05678, 0, 4},
        {32, 2, 1, 0x00FFFFFF, 0x00000000, 0xFFFFFFFF, 0xF0000000, 4},
    };
    // The cases show that at 8 and 16 bits only the low 8 or 16 bits of a colour are written, that
    // a 32-bit edge colour loses its top byte, and that format 2 writes four bytes with 0xF0 in
    // the top byte at 16 bits as well as at 32, even for an edge colour of zero.
    for (const Case& c : cases) {
        FontDataSpec spec;
        spec.format = c.format;
        spec.maxWidth = spec.maxHeight = 6;
        FontDataGlyphSpec g;
        g.code = 'P';
        g.width = g.height = 1;
        g.pitch = 1;
        // Format 0 sets the single pixel through the top bit, the other formats through a full
        // byte.
        g.image = {static_cast<uint8_t>(c.format == 0 ? 0x80 : 0xFF)};
        spec.glyphs = {g};
        const int handle = MakeFont(spec, c.edge);
        ASSERT_GE(handle, 0);
        FontObject* font = FontHandleLookup(handle);
        MEMIMG image{};
        ASSERT_EQ(MemImgCreateDefault(&image, 8, 8, 2), 0);
        // Four bytes a pixel covers the widest case; 0xEE marks bytes nothing wrote.
        std::vector<uint8_t> pixels(8 * 8 * 4, 0xEE);
        // A plain buffer stands in for the image's pixels, so that every
        // depth writes into the same guarded bytes.
        uint8_t* own = image.pixels;
        const int ownPitch = image.store->pitch;
        image.pixels = pixels.data();
        // The pitch follows c.bytes so that rows in the buffer line up with the depth under test.
        image.store->pitch = 8 * c.bytes;
        GraphicsState.colourBits = c.bits;
        const RECT clip{0, 0, 8, 8};
        // Draws "P" at (2, 2) into the image, clipped to all of it.
        FontDrawStringCore(1, 2, 2, u"P", -1, c.text, c.edgeColour, &image, &clip, 1, font, 0, nullptr);
        // The global depth, then the image's own pixels and pitch, are put back before
        // MemImgRelease, so the release deals with the image's own buffer and later cases start
        // from 32 bits.
        GraphicsState.colourBits = 32;
        image.pixels = own;
        image.store->pitch = ownPitch;
        MemImgRelease(&image);
        auto at = [&](int x, int y) {
            uint32_t v = 0;
            // Copies the c.bytes bytes of pixel (x, y) into a zeroed word.
            std::memcpy(&v, &pixels[(y * 8 + x) * c.bytes], c.bytes);
            return v;
        };
        const uint32_t untouched = c.bytes == 1 ? 0xEE : c.bytes == 2 ? 0xEEEE : 0xEEEEEEEE;
        const int e = c.edge;
        // The glyph has no offset, so its pixel sits at (2, 2) moved right and down by the edge
        // size.
        EXPECT_EQ(at(2 + e, 2 + e), c.wantInk) << c.bits << " " << int(c.format) << " " << e;
        if (e) {
            // The pixel right of the ink is edge.
            EXPECT_EQ(at(2 + e + 1, 2 + e), c.wantEdge) << c.bits << " " << int(c.format);
        }
        // A pixel just below the glyph's cell, edge included, keeps the guard value.
        EXPECT_EQ(at(2, 2 + 2 * e + 1), untouched) << "transparent";
        EXPECT_EQ(at(7, 7), untouched);
        HandleDestroy(handle);
    }
}

TEST_F(FontTest, MeasuringSpacingClippingVerticalAndLongStrings)
{
    ASSERT_EQ(StartFonts(32), 0);
    const int handle = MakeFont(PatternSpec());
    FontObject* font = FontHandleLookup(handle);
    int size[2] = {};
    // Two A's of advance 5 measure 10; the returned width and size[0] agree, and the height is the
    // font's MaxGlyphHeight.
    EXPECT_EQ(FontDrawStringCore(0, 0, 0, u"AA", -1, 0, 0, nullptr, nullptr, 1, font, 0, size), 10);
    EXPECT_EQ(size[0], 10);
    EXPECT_EQ(size[1], font->MaxGlyphHeight);
    // The vertical flag swaps the two sizes.
    FontDrawStringCore(0, 0, 0, u"AA", -1, 0, 0, nullptr, nullptr, 1, font, 1, size);
    EXPECT_EQ(size[0], font->MaxGlyphHeight);
    EXPECT_EQ(size[1], 10);
    // Three spaces of advance 4.
    EXPECT_EQ(TextWidthWithFontW(u"   ", -1, handle), 12);
    // A null string draws nothing and returns 0.
    EXPECT_EQ(FontDrawStringCore(1, 0, 0, nullptr, -1, 0, 0, nullptr, nullptr, 1, font, 0, nullptr), 0);
    FontHandleSetSpacing(2, handle);
    // Spacing 2 is added after each of the three characters, Z too, which has no glyph and
    // advances 0.
    EXPECT_EQ(TextWidthWithFontW(u"AZ ", -1, handle), 5 + 2 + 0 + 2 + 4 + 2) << "missing glyphs add the spacing";
    FontHandleSetSpacing(0, handle);

    // Vertical: source column i -> row top + i, source row j -> column
    // right - 1 - j, with right = x + MaxGlyphHeight - y offset.
    const uint32_t white = MakeScreenColor(255, 255, 255);
    MemImgFillRect(SoftDrawTarget, nullptr, 0);
    DrawTextWithFontW(100, 100, u"A", white, handle, 0, 1);
    // Turned, A's offset of 1 across becomes 1 down from the top, and its offset of 2 down becomes
    // 2 in from the right.
    const int right = 100 + font->MaxGlyphHeight - 2, top = 100 + 1;
    int ink = 0;
    for (int y = 90; y < 120; ++y)
        for (int x = 90; x < 120; ++x) {
            const int i = y - top, j = right - 1 - x;
            // Source row j = 0 has ink where i is not 1, row 1 only at i = 1.
            const bool want = i >= 0 && i < 3 && j >= 0 && j < 2 && (j == 0 ? i != 1 : i == 1);
            EXPECT_EQ((TargetPixel(x, y) & 0xFFFFFF) != 0, want) << x << "," << y;
            ink += want;
        }
    // The pattern has three ink pixels, two in its top row and one in its bottom row.
    EXPECT_EQ(ink, 3);

    // Clipping: nothing at or beyond the draw area, the pen still advances.
    MemImgFillRect(SoftDrawTarget, nullptr, 0);
    SetClipArea(0, 0, 12, 480);
    DrawTextWithFontW(10, 50, u"AAAA", white, handle, 0, 0);
    for (int x = 12; x < 40; ++x)
        for (int y = 45; y < 60; ++y) EXPECT_EQ(TargetPixel(x, y) & 0xFFFFFF, 0u);
    // (11, 52) is the first A's top-left ink pixel, inside the clip.
    EXPECT_NE(TargetPixel(11, 52) & 0xFFFFFF, 0u);
    SetClipArea(0, 0, 640, 480);

    // A string longer than the fixed code buffers.
    std::u16string longText(1025, u'A');
    // 1025 advances of 5 each.
    EXPECT_EQ(TextWidthWithFontW(longText.c_str(), -1, handle), 1025 * 5);
    MemImgFillRect(SoftDrawTarget, nullptr, 0);
    EXPECT_EQ(DrawTextWithFontW(0, 200, longText.c_str(), white, handle, 0, 0), 0);
    EXPECT_NE(TargetPixel(1, 202) & 0xFFFFFF, 0u);
    // The A at index 127 starts at pen 5 × 127 = 635, so (637, 203) is the middle pixel of its
    // second row, which has ink.
    EXPECT_NE(TargetPixel(5 * 127 + 2, 203) & 0xFFFFFF, 0u);
}

TEST_F(FontTest, FormattedTextAndBadHandles)
{
    ASSERT_EQ(StartFonts(32), 0);
    // Face nullptr, size 16, the other settings -1 or 0.
    const int handle = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    MemImgFillRect(SoftDrawTarget, nullptr, 0);
    ASSERT_EQ(DrawFormattedTextWithFont(0, 0, white, handle, "STAGE %d", 3), 0);
    const std::vector<uint32_t> formatted = TargetRgb(200, 40);
    MemImgFillRect(SoftDrawTarget, nullptr, 0);
    ASSERT_EQ(DrawTextWithFont(0, 0, "STAGE 3", white, handle, 0, 0), 0);
    // The formatted call and the plain one give the same pixels over 200 x 40.
    EXPECT_EQ(TargetRgb(200, 40), formatted);
    long ink = 0;
    for (uint32_t p : formatted) ink += p != 0;
    // More than 30 lit pixels show the text was drawn at all.
    EXPECT_GT(ink, 30);

    EXPECT_EQ(DrawTextWithFontW(0, 0, u"", white, 12345, 0, 0), 0) << "empty: the handle is not looked at";
    // With text to draw, a handle that is not a font makes each of these three calls return -1.
    EXPECT_EQ(DrawTextWithFontW(0, 0, u"x", white, 12345, 0, 0), -1);
    EXPECT_EQ(DrawTextWithFont(0, 0, "x", white, 12345, 0, 0), -1);
    EXPECT_EQ(DrawFormattedTextWithFont(0, 0, white, 12345, "%d", 1), -1);
}

}  // namespace
}  // namespace KyTest

namespace KyTest {
namespace {

using namespace KyLib;

TEST_F(FontTest, OnScreenLogDrawsItsLinesWithItsOwnFont)
{
    ASSERT_EQ(StartFonts(32), 0);
    // The hooks, in order, make the log's font, set its delete flag, draw a line, give the main
    // screen height and destroy a shared handle; the last is left null.
    ScreenLogHooks = {ScreenLogFontMake,
                      FontHandleSetDeleteFlag,
                      DrawTextWithFontW,
                      [] {
                          int height = 0;
                          MainScreenSize(nullptr, &height);
                          return height;
                      },
                      HandleDestroyShared,
                      nullptr};
    // Started as the engine start-up does once the window and device exist.
    ScreenLogState = ScreenLogStateRecord{};
    ScreenLogState.started = 1;
    ScreenLogState.fontSize = 16;
    ScreenLogState.fontHandle = -1;
    // With no handle and fontNeedsCreating set, the first ScreenLogDraw makes the font.
    ScreenLogState.fontNeedsCreating = 1;
    const std::u16string first = u"ログ LOG 1", last = u"last line";
    // The record was reset just above, so the units after each copied text are zero.
    std::copy(first.begin(), first.end(), ScreenLogState.lines[0]);
    std::copy(last.begin(), last.end(), ScreenLogState.lines[29]);
    // The background is blue, so black pixels can only come from the edge.
    MemImgFillRect(SoftDrawTarget, nullptr, MakeScreenColor(0, 0, 255));
    ASSERT_EQ(ScreenLogDraw(), 0);
    const int font = ScreenLogState.fontHandle;
    ASSERT_GE(font, 0);
    EXPECT_EQ(FontHandleLookup(font)->FontType, kFontTypeEdge);
    EXPECT_EQ(FontHandleLookup(font)->Thickness, 4);
    int white = 0, black = 0;
    for (int row : {0, 29})
        for (int y = row * 16; y < row * 16 + 16; ++y)
            for (int x = 0; x < 120; ++x) {
                const uint32_t p = TargetPixel(x, y) & 0xFFFFFF;
                white += p == (MakeScreenColor(255, 255, 255) & 0xFFFFFF);
                black += p == 0;
            }
    EXPECT_GT(white, 40);
    EXPECT_GT(black, 40) << "the edge";
    HandleDestroy(font);
    EXPECT_EQ(ScreenLogState.fontNeedsCreating, 1) << "deleting the font asks for a new one";
    // The next draw makes a new handle.
    ScreenLogDraw();
    EXPECT_GE(ScreenLogState.fontHandle, 0);
    EXPECT_NE(ScreenLogState.fontHandle, font);
    // Shut-down releases the font and sets the handle back to -1.
    ASSERT_EQ(ScreenLogShutDown(), 0);
    EXPECT_EQ(ScreenLogState.fontHandle, -1);
    // Clears the hooks so no later test calls into the log's functions.
    ScreenLogHooks = ScreenLogHookTable{};
}

}  // namespace
}  // namespace KyTest

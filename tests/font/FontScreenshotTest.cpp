// Japanese and Latin text in the game's face, drawn on a software screen and
// compared with the same text rendered through FreeType directly.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FontTestSupport.h"
#include "graphics/KyGraphics.h"
#include "win/gdi_font.h"

namespace KyTest {
namespace {

using namespace KyLib;

const char16_t kText[] = u"あいう漢字カナ ABCxyz 123";

// The text rendered with FreeType at the font's character size, baseline and
// pen advances as GDI gives them: coverage 0..255 per pixel.
std::vector<int> ReferenceCoverage(const FontObject* font, int x, int y, int width, int height, bool mono)
{
    std::vector<int> out(static_cast<size_t>(width) * height, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font->GdiPart.GdiFont);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, KyPlatform::FontFilePath(font->GdiPart.GdiFont).c_str(), 0, &face), 0);
    // The character height is the cell height less the internal leading.
    const double em = tm.tmHeight - tm.tmInternalLeading;
    // FreeType takes 26.6 fixed point, and at 72 dpi one point is one pixel, so the em in pixels
    // passes straight through; an em of 16 becomes 1024.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72);
    // The baseline is the top of the text, moved up by half of LeadingShift and then down by the
    // ascent; with y 20, LeadingShift 4 and ascent 14 it is row 32.
    const int baseline = y - font->LeadingShift / 2 + tm.tmAscent;
    int pen = x;
    for (const char16_t* p = kText; *p; ++p) {
        // FT_LOAD_NO_BITMAP loads the outline even where the face carries embedded bitmaps, so the
        // outline can be emboldened below; the target picks monochrome or normal hinting to match
        // the render mode.
        FT_Load_Char(face, *p, FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL));
        // This is read before emboldening. A glyph with no outline points, such as the space,
        // copies no pixels, but its advance still moves the pen.
        const bool empty = face->glyph->outline.n_points == 0;
        // ASSERT_* cannot be used in a function that returns a value, so FreeType set-up failures
        // are only recorded with EXPECT_* and the function carries on.
        if (font->Thickness * 100 >= 600) {
            // The face has no bold style: the layer emboldens it.
            const FT_Pos strength = std::max<FT_Pos>(64, static_cast<FT_Pos>(em * 64 / 24));
            FT_Outline_Embolden(&face->glyph->outline, strength);
            // The advance grows by the same strength, so the next glyph moves along by the width
            // the outline gained.
            face->glyph->advance.x += strength;
        }
        FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned row = 0; row < b.rows && !empty; ++row)
            for (unsigned column = 0; column < b.width; ++column) {
                const int px = pen + face->glyph->bitmap_left + static_cast<int>(column);
                // bitmap_top is measured upward from the baseline, so it is subtracted;
                // bitmap_left is added to the pen.
                const int py = baseline - face->glyph->bitmap_top + static_cast<int>(row);
                // Pixels outside the width x height strip are dropped.
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                // FreeType's pitch is signed, so the row offset is computed in ptrdiff_t.
                const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
                // Mono bitmaps pack eight pixels per byte, most significant bit first, and a set
                // bit becomes full coverage. Column 10, for example, reads byte 1 at bit 5.
                const int v = mono ? ((src[column / 8] >> (7 - column % 8) & 1) ? 255 : 0) : src[column];
                // Where glyph boxes overlap, a later glyph overwrites the earlier value instead of
                // adding to it.
                out[static_cast<size_t>(py) * width + px] = v;
            }
        // The 26.6 advance is rounded to the nearest pixel: 1000 + 32 = 1032, and 1032 >> 6 = 16.
        pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return out;
}

TEST_F(FontTest, GameFaceTextMatchesFreeTypeReference)
{
    // The fonts run on a 32-bit 640 x 480 software screen.
    ASSERT_EQ(StartFonts(32, 640, 480), 0);
    struct Case {
        int size, type;
        bool mono;
    } cases[] = {{16, 0, true}, {24, 0, true}, {30, 0, true}, {16, 2, false}, {24, 2, false}, {30, 2, false}};
    const int width = 640, height = 480;
    // The screenshot stacks one 60-row band per case; six bands take 360 of the 480 rows.
    std::vector<uint32_t> shot(static_cast<size_t>(width) * height, 0);
    int row = 4;
    for (const Case& c : cases) {
        ClearDrawTarget();
        // A thickness of 6 crosses the emboldening threshold in ReferenceCoverage.
        const int handle = CreateFontToHandle("\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9", c.size, 6, c.type, -1, -1, 0, -1);
        ASSERT_GE(handle, 0);
        FontObject* font = FontHandleLookup(handle);
        ASSERT_NE(font, nullptr);
        const int x = 8, y = 20;
        ASSERT_EQ(DrawTextWithFontW(x, y, kText, MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
        // Only the top 80 rows are compared. The text is white, so the low (blue) byte of each
        // pixel is taken as its coverage.
        const std::vector<uint32_t> drawn = TargetRgb(width, 80);
        const std::vector<int> reference = ReferenceCoverage(font, x, y, width, 80, c.mono);
        long inkDrawn = 0, inkReference = 0, far = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            // Antialiased text keeps 16 steps, the top one 240 of 255.
            const int raw = static_cast<int>(drawn[i] & 0xFF);
            // This stretches the top antialiased step to full coverage: raw 240 gives 255, and raw
            // 120 gives 30600 / 240 = 127.
            const int v = c.mono ? raw : std::min(255, raw * 255 / 240);
            inkDrawn += v;
            inkReference += reference[i];
            // 16 coverage steps against 256.
            if (std::abs(v - reference[i]) > (c.mono ? 0 : 32)) ++far;
        }
        // This guard makes sure the ink ratio below divides by a real amount of ink.
        EXPECT_GT(inkReference, 1000);
        EXPECT_NEAR(static_cast<double>(inkDrawn) / inkReference, 1.0, 0.06) << c.size << " " << c.type;
        // Fewer than 0.5 % of the 640 x 80 = 51200 pixels may differ, which means below 256.
        EXPECT_LT(far, static_cast<long>(reference.size() / 200)) << c.size << " " << c.type;
        // Rows 10 to 69 of the strip go into this case's band; the row bound keeps the copy inside
        // the screenshot.
        for (int yy = 0; yy < 60 && row + yy < height; ++yy)
            for (int xx = 0; xx < width; ++xx)
                shot[static_cast<size_t>(row + yy) * width + xx] = drawn[static_cast<size_t>(yy + 10) * width + xx];
        row += 60;
        // The handle is freed each round, so every case makes its font anew.
        HandleDestroy(handle);
    }
    // For a person to look at: KY_FONT_SCREENSHOT names a file to write.
    if (const char* path = std::getenv("KY_FONT_SCREENSHOT")) WritePpm(path, width, height, shot);
}

}  // namespace
}  // namespace KyTest

// GDI fonts over FreeType: face mapping, metrics, glyph bitmap formats,
// glyph indexes, enumeration, one face shared by the fonts of a file and
// TextOutW into a DIB section.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win/gdi_font.h"

namespace {

// Each entry is a FIXED {fract, value}, so {0, 1} is 1.0 and the matrix is the identity.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Owns the font: the destructor deselects it before deleting it, then deletes the DC.
struct Dc {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = nullptr;
    HFONT font = nullptr;
    explicit Dc(HFONT f) : font(f) { previous = SelectObject(dc, font); }
    ~Dc()
    {
        SelectObject(dc, previous);
        DeleteObject(font);
        DeleteDC(dc);
    }
};

HFONT MakeFont(const char16_t* face, int height, int weight = FW_NORMAL, DWORD italic = 0,
               DWORD charSet = SHIFTJIS_CHARSET)
{
    // Width 0 leaves the width to the face. Glyphs are asked for without antialiasing.
    return CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, charSet, 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The Debian packages of the IPA faces; without them any scalable face serves.
bool HasIpa()
{
    return access("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", R_OK) == 0 &&
           access("/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", R_OK) == 0;
}

TEST(GdiFont, JapaneseWindowsNamesMapToInstalledScalableFaces)
{
    struct Case {
        const char16_t* name;
        const char* ipaFile;  // part of the file name when the IPA fonts are installed
    } cases[] = {
        {u"ＭＳ ゴシック", "ipag"}, {u"ＭＳ 明朝", "ipam"}, {u"MS Gothic", "ipag"}, {u"NoSuchFace Foo", nullptr}};
    for (const Case& c : cases) {
        HFONT font = MakeFont(c.name, 16);
        ASSERT_NE(font, nullptr);
        const std::string path = KyPlatform::FontFilePath(font);
        // Even an unknown face name resolves to some file.
        EXPECT_FALSE(path.empty());
        if (c.ipaFile && HasIpa()) {
            const bool ipa = path.find("ipa") != std::string::npos || path.find("japanese") != std::string::npos;
            EXPECT_TRUE(ipa) << path;
        }
        EXPECT_TRUE(DeleteObject(font));
    }
}

TEST(GdiFont, CellHeightMetricsAddUp)
{
    // A positive height is the cell height, so ascent plus descent must equal it exactly.
    for (int height : {12, 16, 30, 64}) {
        Dc d(MakeFont(u"ＭＳ ゴシック", height));
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(d.dc, &tm));
        EXPECT_EQ(tm.tmHeight, height);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, height);
        EXPECT_GE(tm.tmInternalLeading, 0);
        EXPECT_GE(tm.tmExternalLeading, 0);
        EXPECT_GE(tm.tmMaxCharWidth, height / 2);
    }
    // A negative height is the character height: the cell is at least as tall.
    Dc d(MakeFont(u"ＭＳ ゴシック", -16));
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(d.dc, &tm));
    EXPECT_GE(tm.tmHeight, 16);
    // A negative height is the height without internal leading: for -16, tmHeight minus
    // tmInternalLeading is 16.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 16);
}

TEST(GdiFont, GlyphOutlineFormatsGiveSizesPitchesAndLevelRanges)
{
    Dc d(MakeFont(u"ＭＳ 明朝", 32));
    TEXTMETRICW tm{};
    GetTextMetricsW(d.dc, &tm);
    struct Case {
        UINT format;
        int top;  // highest level; 1 for the bitmap
    } cases[] = {{GGO_BITMAP, 1}, {GGO_GRAY2_BITMAP, 4}, {GGO_GRAY4_BITMAP, 16}, {GGO_GRAY8_BITMAP, 64}};
    for (const Case& c : cases) {
        for (UINT code : {UINT('A'), UINT(0x3042) /* あ */, UINT(0x6F22)}) {
            GLYPHMETRICS gm{};
            const DWORD size = GetGlyphOutlineW(d.dc, code, c.format, &gm, 0, nullptr, &kIdentity);
            ASSERT_NE(size, GDI_ERROR);
            ASSERT_GT(size, 0u);
            // GGO_BITMAP rows are 1 bit per pixel padded to 32 bits, and the gray formats are 1
            // byte per pixel padded to 4. For a 17-pixel-wide box, that is (17 + 31) / 32 * 4 = 4
            // bytes against (17 + 3) & ~3 = 20.
            const UINT pitch = c.format == GGO_BITMAP ? (gm.gmBlackBoxX + 31) / 32 * 4 : (gm.gmBlackBoxX + 3) & ~3u;
            EXPECT_EQ(size, pitch * gm.gmBlackBoxY) << c.format << " " << code;
            EXPECT_LE(gm.gmBlackBoxX, static_cast<UINT>(tm.tmMaxCharWidth));
            EXPECT_LE(gm.gmptGlyphOrigin.y, tm.tmAscent + 1);
            EXPECT_GT(gm.gmCellIncX, 0);
            std::vector<uint8_t> buffer(size + 8, 0xEE);
            // A buffer one byte short must fail. The 0xEE fill then shows that the right-sized
            // call wrote nothing past size.
            EXPECT_EQ(GetGlyphOutlineW(d.dc, code, c.format, &gm, size - 1, buffer.data(), &kIdentity), GDI_ERROR);
            ASSERT_EQ(GetGlyphOutlineW(d.dc, code, c.format, &gm, size, buffer.data(), &kIdentity), size);
            int highest = 0;
            for (DWORD i = 0; i < size; ++i)
                if (c.format != GGO_BITMAP) highest = std::max<int>(highest, buffer[i]);
                else highest = std::max(highest, buffer[i] ? 1 : 0);
            EXPECT_EQ(buffer[size], 0xEE);  // nothing past the reported size
            if (c.format == GGO_BITMAP) EXPECT_EQ(highest, 1);
            else {
                EXPECT_LE(highest, c.top);
                // At least three quarters of the top level, for example 48 of 64 for
                // GGO_GRAY8_BITMAP.
                EXPECT_GE(highest, c.top * 3 / 4);  // fully covered pixels exist at 32 px
            }
        }
    }
    // A space has an advance and no pixels.
    GLYPHMETRICS gm{};
    // A space has no pixels, so the size is 0, but the call still fills the advance.
    EXPECT_EQ(GetGlyphOutlineW(d.dc, ' ', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), 0u);
    EXPECT_GT(gm.gmCellIncX, 0);
    // An unknown format value is refused.
    EXPECT_EQ(GetGlyphOutlineW(d.dc, 'A', 99, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
}

TEST(GdiFont, SyntheticBoldWidensAndGlyphIndexesRenderTheSameGlyph)
{
    Dc regular(MakeFont(u"ＭＳ ゴシック", 24));
    // Weight 3000 is far above FW_NORMAL, and the bold 'H' must come out wider.
    Dc bold(MakeFont(u"ＭＳ ゴシック", 24, 3000));
    GLYPHMETRICS a{}, b{};
    GetGlyphOutlineW(regular.dc, 'H', GGO_BITMAP, &a, 0, nullptr, &kIdentity);
    GetGlyphOutlineW(bold.dc, 'H', GGO_BITMAP, &b, 0, nullptr, &kIdentity);
    EXPECT_GT(b.gmBlackBoxX, a.gmBlackBoxX);

    WCHAR glyphs[2] = {};
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    const WCHAR text[] = {u'あ'};
    // GCP_GLYPHSHAPE fills glyphs with the glyph index of あ. Rendering by that index with
    // GGO_GLYPH_INDEX must then give the same size and width as rendering by character code.
    ASSERT_NE(GetCharacterPlacementW(regular.dc, text, 1, 0, &results, GCP_GLYPHSHAPE), 0u);
    GLYPHMETRICS byCode{}, byIndex{};
    const DWORD s1 = GetGlyphOutlineW(regular.dc, u'あ', GGO_GRAY4_BITMAP, &byCode, 0, nullptr, &kIdentity);
    const DWORD s2 =
        GetGlyphOutlineW(regular.dc, glyphs[0], GGO_GRAY4_BITMAP | GGO_GLYPH_INDEX, &byIndex, 0, nullptr, &kIdentity);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(byCode.gmBlackBoxX, byIndex.gmBlackBoxX);
}

// The font points at an ENUMLOGFONTEXW, so the full name can be read. Returning 0 after 1000 names
// stops the enumeration.
int CollectName(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param)
{
    auto* names = reinterpret_cast<std::vector<std::u16string>*>(param);
    names->push_back(reinterpret_cast<const ENUMLOGFONTEXW*>(font)->elfFullName);
    return names->size() < 1000 ? 1 : 0;
}

TEST(GdiFont, EnumerationListsAliasesAndFilters)
{
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW filter{};
    filter.lfCharSet = SHIFTJIS_CHARSET;
    std::u16string gothic = u"ＭＳ ゴシック";
    std::copy(gothic.begin(), gothic.end(), filter.lfFaceName);
    std::vector<std::u16string> names;
    EnumFontFamiliesExW(dc, &filter, CollectName, reinterpret_cast<LPARAM>(&names), 0);
    if (HasIpa()) {
        // With the IPA faces installed, filtering on the alias yields exactly one family, named as
        // asked.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], gothic);
    }
    LOGFONTW missing{};
    missing.lfCharSet = DEFAULT_CHARSET;
    std::u16string none = u"NoSuchFace Foo";
    std::copy(none.begin(), none.end(), missing.lfFaceName);
    names.clear();
    EnumFontFamiliesExW(dc, &missing, CollectName, reinterpret_cast<LPARAM>(&names), 0);
    // An unknown face produces no callback.
    EXPECT_TRUE(names.empty());
    DeleteDC(dc);
}

// Face resolution and family lists are kept after the first ask: later
// asks, also from several threads at once, give the first answers.
TEST(GdiFont, RepeatedCreationAndEnumerationGiveTheFirstAnswers)
{
    struct Case {
        const char16_t* face;
        int weight;
        DWORD italic;
        DWORD charSet;
    };
    const Case cases[] = {{u"ＭＳ 明朝", 3000, 0, SHIFTJIS_CHARSET},
                          {u"ＭＳ ゴシック", FW_NORMAL, 1, DEFAULT_CHARSET},
                          {u"NoSuchFace Foo", FW_NORMAL, 0, HANGUL_CHARSET},
                          {u"", FW_BOLD, 0, SHIFTJIS_CHARSET}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // The first font is made and measured on this thread before any worker starts, so its path
        // and metrics are the reference answers.
        HFONT first = MakeFont(c.face, 20, c.weight, c.italic, c.charSet);
        ASSERT_NE(first, nullptr);
        const std::string path = KyPlatform::FontFilePath(first);
        TEXTMETRICW expected{};
        {
            Dc dc(first);
            ASSERT_TRUE(GetTextMetricsW(dc.dc, &expected));
        }
        std::vector<std::thread> threads;
        std::vector<int> mismatches(4, 0);
        // Four threads each make five fonts. Each thread counts in its own slot, so no counter is
        // shared between threads.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    Dc dc(MakeFont(c.face, 20, c.weight, c.italic, c.charSet));
                    TEXTMETRICW metrics{};
                    // The whole TEXTMETRICW is compared byte for byte against the first answer.
                    if (!dc.font || KyPlatform::FontFilePath(dc.font) != path || !GetTextMetricsW(dc.dc, &metrics) ||
                        std::memcmp(&metrics, &expected, sizeof metrics) != 0)
                        ++mismatches[t];
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    }
    for (DWORD charSet : {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET}) {
        HDC dc = CreateCompatibleDC(nullptr);
        LOGFONTW all{};
        all.lfCharSet = static_cast<BYTE>(charSet);
        std::vector<std::u16string> first, again;
        EnumFontFamiliesExW(dc, &all, CollectName, reinterpret_cast<LPARAM>(&first), 0);
        EnumFontFamiliesExW(dc, &all, CollectName, reinterpret_cast<LPARAM>(&again), 0);
        // A repeated enumeration must give the same names in the same order.
        EXPECT_EQ(first, again);
        if (HasIpa() && charSet != HANGUL_CHARSET) {
            EXPECT_NE(std::find(first.begin(), first.end(), u"ＭＳ 明朝"), first.end());
        }
        DeleteDC(dc);
    }
}

// Mappings of a file in this process (FreeType maps an open face's file).
int MappingsOf(const std::string& path)
{
    // Counts /proc/self/maps lines ending with the path. Each mapped region of the file is one
    // line.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++count;
    return count;
}

// The glyph of a code at the font's size, 64 levels; empty when none.
std::vector<uint8_t> Glyph(HFONT font, UINT code)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    GLYPHMETRICS gm{};
    std::vector<uint8_t> bits;
    // The first call, with no buffer, only returns the size.
    const DWORD size = GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    if (size != GDI_ERROR && size > 0) {
        bits.resize(size);
        if (GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity) != size) bits.clear();
        // The black-box width is appended as the last byte, so two glyphs with equal byte counts
        // but different widths compare unequal.
        bits.push_back(static_cast<uint8_t>(gm.gmBlackBoxX));
    }
    // The font is deselected before the DC is deleted, and stays owned by the caller.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return bits;
}

// All fonts of one file share one open face: making thirty fonts and drawing
// with them maps the file no further time, and fonts of different sizes
// drawn from several threads at once each keep their own size.
TEST(GdiFont, FontsOfOneFileShareOneFace)
{
    HFONT probe = MakeFont(u"ＭＳ 明朝", 24);
    ASSERT_NE(probe, nullptr);
    const std::string path = KyPlatform::FontFilePath(probe);
    const std::vector<uint8_t> expected = Glyph(probe, 0x6F22);
    DeleteObject(probe);
    ASSERT_FALSE(expected.empty());
    // Measured after the probe font is deleted: at most one mapping may remain for the shared
    // face.
    const int mapped = MappingsOf(path);
    EXPECT_LE(mapped, 1);
    std::vector<HFONT> fonts;
    // Heights 2, 4, ..., 60 make 30 fonts. Index i has height 2i + 2, so index 11 is 24 pixels and
    // index 10 is 22.
    for (int height = 2; height <= 60; height += 2) fonts.push_back(MakeFont(u"ＭＳ 明朝", height));
    for (HFONT font : fonts) ASSERT_NE(font, nullptr);
    std::vector<std::vector<uint8_t>> alone;
    for (HFONT font : fonts) alone.push_back(Glyph(font, 0x6F22));
    EXPECT_EQ(alone[11], expected);  // 24 pixels
    EXPECT_NE(alone[10], expected);
    // Making and drawing all 30 fonts must add no mapping of the file.
    EXPECT_EQ(MappingsOf(path), mapped);

    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Thread t in round r uses font (7t + r) mod 30; thread 1 starts at index 7.
                // Threads therefore draw different sizes at the same time.
                const size_t i = static_cast<size_t>((t * 7 + round) % static_cast<int>(fonts.size()));
                if (Glyph(fonts[i], 0x6F22) != alone[i]) ++mismatches[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
    for (HFONT font : fonts) EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(MappingsOf(path), mapped);
}

TEST(GdiFont, TextOutDrawsIntoTheSelectedDibSection)
{
    HDC dc = CreateCompatibleDC(nullptr);
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    // A 32×32 top-down 8-bit section with an all-zero colour table. Rows are exactly 32 bytes, so
    // pixel (x, y) is byte y * 32 + x.
    info.header = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    // Filling with 7 makes every pixel TextOutW leaves untouched recognisable.
    std::memset(bits, 7, 32 * 32);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HFONT font = MakeFont(u"ＭＳ ゴシック", 24);
    HGDIOBJ oldFont = SelectObject(dc, font);
    // White text on an opaque background of 0. In this section the loop expects ink as 255 and
    // background as 0.
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, 0);
    SetBkMode(dc, OPAQUE);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"W", 1, &extent));
    ASSERT_TRUE(TextOutW(dc, 0, 0, u"W", 1));
    const auto* p = static_cast<const uint8_t*>(bits);
    int ink = 0, other = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t v = p[y * 32 + x];
            // Inside the text extent only 0 or 255 may appear, with no intermediate levels since
            // the font is not antialiased. Outside the extent every pixel must still be 7.
            const bool inBox = x < extent.cx && y < extent.cy;
            if (v == 255) ++ink;
            if (inBox ? (v != 0 && v != 255) : v != 7) ++other;
        }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(other, 0);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(dib);
    DeleteDC(dc);
}

}  // namespace

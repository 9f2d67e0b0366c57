// The GDI half of the fonts: the GDI font of a FontObject sized for its type
// and leading, the shared glyph device context, one glyph rendered through
// GetGlyphOutlineW (or TextOutW for faces without outlines), and the list of
// installed faces.
#include <cstring>

#include "font/KyFontInternal.h"
#include "graphics/KyGraphics.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodeStr.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Face used when the font names none, and the upright fallback when that attempt still yields no
// GDI font.
constexpr char16_t kDefaultFace[] = u"ＭＳ ゴシック";
// GetGlyphOutlineW's transform: each FIXED is {fraction, whole}, so {0, 1} is 1.0 and this
// identity leaves glyphs unscaled and unrotated.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The one device context shared by GlyphDcBegin, GlyphRenderWin and GlyphDcEnd, with the objects
// it held before so they can be reselected. The metrics are read once per begin, so every glyph
// rendered until the end measures its top from the same ascent.
struct GlyphDcStateRecord {
    HDC dc;
    HGDIOBJ previousFont;
    HGDIOBJ previousBitmap;
    TEXTMETRICW metrics;
};
// Zero until GlyphDcBegin, and GlyphDcEnd nulls dc again. GlyphRenderWin uses whatever dc is
// stored, so renders belong between a begin and an end on the graphics thread.
constinit GlyphDcStateRecord GlyphDcState{};

int GdiCharSet(int index)
{
    // Indexes 0 to 4 select one of these GDI character sets; anything outside that range, negative
    // included, gives DEFAULT_CHARSET.
    static const int kSets[] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET, GB2312_CHARSET};
    return index >= 0 && index <= 4 ? kSets[index] : DEFAULT_CHARSET;
}

HFONT MakeGdiFont(int height, const FontObject* font, int italic, int charSet, const char16_t* face)
{
    // A positive height asks GDI for that cell height, internal leading included; weight is
    // Thickness times 100. GDI's own antialiasing stays off, and grey levels come from the
    // GGO_GRAY formats or the scaled 1-bit kinds in GlyphRenderWin.
    return CreateFontW(height, 0, 0, 0, font->Thickness * 100, italic, 0, 0, charSet, 0, 0, NONANTIALIASED_QUALITY,
                       FIXED_PITCH, face);
}

// The list record of an enumeration of installed fonts.
struct InstalledFontNameList {
    // Null makes the enumeration count names without storing them; otherwise there is room for
    // maximum names of 64 units each.
    char16_t (*buffer)[64];
    int count;
    // At 0 or below there is no limit, and the callback never stops the enumeration early.
    int maximum;
    int reserved;
    // Set to 1 when any enumerated full name equals the filter, '@' names included.
    int found;
    const char16_t* filter;
};

// Collects one enumerated font's full name: 1 to go on, 0 to stop.
int CALLBACK InstalledFontNamesProcAll(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD, LPARAM param)
{
    auto* list = reinterpret_cast<InstalledFontNameList*>(param);
    // EnumFontFamiliesExW hands an ENUMLOGFONTEXW behind the LOGFONTW pointer, so the full name is
    // read from it.
    const char16_t* name = reinterpret_cast<const ENUMLOGFONTEXW*>(logFont)->elfFullName;
    if (list->filter && WideStrCompare(name, list->filter) == 0) list->found = 1;
    // Faces beginning with '@' (the vertical-writing variants) are neither stored nor counted.
    if (name[0] == u'@') return 1;
    if (list->buffer) {
        // Duplicates are dropped only when storing; in counting mode (no buffer) every enumerated
        // name adds to count.
        for (int i = 0; i < list->count; ++i)
            if (WideStrCompare(list->buffer[i], name) == 0) return 1;
        WideStrCopyBounded(list->buffer[list->count], sizeof list->buffer[0], name);
    }
    ++list->count;
    // Returning 0 ends the enumeration once maximum names are held, so the next copy cannot run
    // past the buffer.
    return list->maximum > 0 && list->count >= list->maximum ? 0 : 1;
}

// The enumeration itself, over the fonts of the character set with the list's
// face filter as their face (every face without one); 0.
int InstalledFontNamesListWin(InstalledFontNameList* list, int charSetIndex)
{
    LOGFONTW logFont{};
    // DEFAULT_CHARSET asks for fonts of every character set, so a negative index lists all sets.
    logFont.lfCharSet = static_cast<BYTE>(charSetIndex < 0 ? DEFAULT_CHARSET : GdiCharSet(charSetIndex));
    if (list->filter) {
        // The filter is copied and cut to LF_FACESIZE-1 units. The zero-initialised LOGFONTW
        // supplies the terminator, and without a filter one face per family is listed.
        for (int i = 0; i < LF_FACESIZE - 1 && list->filter[i]; ++i) logFont.lfFaceName[i] = list->filter[i];
    }
    HDC dc = CreateCompatibleDC(nullptr);
    EnumFontFamiliesExW(dc, &logFont, InstalledFontNamesProcAll, reinterpret_cast<LPARAM>(list), 0);
    DeleteDC(dc);
    return 0;
}

// Whether the face is listed in the character set.
bool FaceInstalled(const char16_t* face, int charSetIndex)
{
    // Only the first 16 names are fetched. With the face as filter, the enumeration lists fonts of
    // that face only.
    char16_t names[16][64];
    const int count = InstalledFontNamesList(names, 16, face, charSetIndex);
    for (int i = 0; i < count && i < 16; ++i)
        if (WideStrCompare(names[i], face) == 0) return true;
    return false;
}

}  // namespace

int InstalledFontNamesList(char16_t (*buffer)[64], int maximum, const char16_t* faceFilter, int charSetIndex)
{
    // found and reserved start at 0. Only count is passed back; found is not returned.
    InstalledFontNameList list{buffer, 0, maximum, 0, 0, faceFilter};
    InstalledFontNamesListWin(&list, charSetIndex);
    return list.count;
}

int CFont(FontObject* font, int checkFace)
{
    // Returns -1 off the graphics thread. A data font then returns 0 even when no window exists,
    // while a GDI font needs a live main window.
    if (GraphicsThreadCheck() < 0) return -1;
    // A data font needs no GDI font, also once the window is gone.
    if (font->IsDataFont) return 0;
    if (MainWindowState.destroyed.load()) return -1;
    FontGdiPart* part = font->PlatformPart;
    // f is 1, 4 or 8, and H is the cell height the GDI font is first made with: Size 16 and type
    // 0x12 give 64.
    const int f = FontScaleFactor(font->FontType);
    const int H = font->Size * f;
    // K is the extra height that makes glyphs fill H once leading is taken out. It is 0 on the
    // first pass and set for the second.
    int K = 0;
    int firstHeight = 0;
    TEXTMETRICW tm{};
    // At most two passes: the first measures leading, the second remakes the font taller. A face
    // without leading stops after the first.
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass deletes the GDI font of the previous pass or of an earlier call first, so only
        // one is held.
        if (part->GdiFont) {
            DeleteObject(part->GdiFont);
            part->GdiFont = nullptr;
        }
        if (font->FaceName[0]) {
            // When asked to check, a face not listed for the character set drops the index to 0
            // (DEFAULT_CHARSET) before creation.
            if (checkFace && !FaceInstalled(font->FaceName, font->CharSetIndex)) font->CharSetIndex = 0;
            part->GdiFont = MakeGdiFont(H + K, font, font->Italic, GdiCharSet(font->CharSetIndex), font->FaceName);
            // A named face is tried in its own character set, then DEFAULT_CHARSET, then
            // SHIFTJIS_CHARSET. If all fail the call fails without trying another face.
            if (!part->GdiFont) part->GdiFont = MakeGdiFont(H + K, font, font->Italic, DEFAULT_CHARSET, font->FaceName);
            if (!part->GdiFont)
                part->GdiFont = MakeGdiFont(H + K, font, font->Italic, SHIFTJIS_CHARSET, font->FaceName);
            if (!part->GdiFont) {
                LogTextAddWide(u"指定のフォントの作成に失敗しました\n");
                return -1;
            }
        } else {
            part->GdiFont = MakeGdiFont(H + K, font, font->Italic, GdiCharSet(font->CharSetIndex), kDefaultFace);
        }
        // Only the unnamed path reaches here without a font. It retries the default face upright
        // in DEFAULT_CHARSET, then lets GDI pick any face, and clears the face name.
        if (!part->GdiFont) {
            part->GdiFont = MakeGdiFont(H + K, font, 0, DEFAULT_CHARSET, kDefaultFace);
            if (!part->GdiFont) part->GdiFont = MakeGdiFont(H + K, font, 0, DEFAULT_CHARSET, nullptr);
            font->FaceName[0] = 0;
            if (!part->GdiFont) {
                LogTextAddWide(u"フォントの作成に失敗しました\n");
                return -1;
            }
        }
        HDC dc = CreateCompatibleDC(nullptr);
        if (!dc) {
            LogTextAddWide(u"デバイスコンテキストの取得に失敗しました\n");
            return -1;
        }
        // The font is selected into a temporary context only to read its metrics. The previous
        // object goes back in before the context is deleted.
        HGDIOBJ previous = SelectObject(dc, part->GdiFont);
        GetTextMetricsW(dc, &tm);
        if (pass == 0) {
            const int leading = tm.tmExternalLeading + tm.tmInternalLeading;
            if (leading >= 1) {
                firstHeight = tm.tmHeight;
                // The cell grows by tmHeight/(tmHeight-leading). For example, H 32 with tmHeight
                // 32 and leading 8 gives 32/0.75 = 42.67, truncated to 42, so K is 10 and pass two
                // asks for 42.
                K = static_cast<int>(static_cast<float>(H) / (1.0f - static_cast<float>(leading) / firstHeight)) - H;
                SelectObject(dc, previous);
                DeleteDC(dc);
                continue;
            }
            font->LeadingShift = 0;
        } else {
            // How much taller the second cell came out than the first, in unscaled pixels: a
            // tmHeight of 42 against 32 gives 10 at f 1.
            font->LeadingShift = static_cast<uint16_t>((tm.tmHeight - firstHeight) / f);
        }
        // Italic widens by 35% plus 5.4 pixels in integer hundredths: tmMaxCharWidth 20 at f 1
        // gives (2700+540)/100 = 32. Upright adds 4, giving 24.
        if (font->Italic) font->MaxGlyphWidth = static_cast<uint16_t>((tm.tmMaxCharWidth * 135 / f + 540) / 100);
        else font->MaxGlyphWidth = static_cast<uint16_t>(tm.tmMaxCharWidth / f + 4);
        font->MaxGlyphHeight = static_cast<uint16_t>(tm.tmHeight / f + 1);
        GLYPHMETRICS gm{};
        // A face whose space has no GGO_BITMAP outline (GDI_ERROR) is drawn with TextOutW into a
        // DIB section instead.
        part->TextOutMode = GetGlyphOutlineW(dc, ' ', GGO_BITMAP, &gm, 0, nullptr, &kIdentity) == GDI_ERROR ? 1 : 0;
        part->TextOutBitmap = nullptr;
        part->TextOutBits = nullptr;
        part->TextOutPitch = 0;
        if (part->TextOutMode) {
            // Keeps only the kFontTypeEdge bits, so the type no longer selects a supersampled or
            // grey format; this path always yields byte ink.
            font->FontType &= kFontTypeEdge;
            // The DIB is a square MaxGlyphWidth pixels on a side, and GlyphRenderWin clips each
            // glyph to it.
            const int side = font->MaxGlyphWidth;
            auto* info = static_cast<BITMAPINFO*>(KY_ALLOC_ZEROED(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
            if (!info) ExitWithFatalError(u"メモリの確保に失敗しました in CFont");
            // 8 bits per pixel with a negative height, so the DIB is top-down and row 0 is the top
            // of the glyph.
            info->bmiHeader = {sizeof(BITMAPINFOHEADER),        side, -side, 1, 8, BI_RGB,
                               static_cast<DWORD>(side * side), 0,    0,     0, 0};
            // A 256-entry ramp in the blue and red channels. With the black background at index 0,
            // each pixel's byte serves as its ink level.
            for (int i = 0; i < 256; ++i)
                info->bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), 0, static_cast<BYTE>(i), 0};
            void* bits = nullptr;
            part->TextOutBitmap = CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
            part->TextOutBits = static_cast<uint8_t*>(bits);
            // DIB rows are padded to 4 bytes: a side of 30 gives (240+31)/32*4 = 32.
            part->TextOutPitch = ((side * 8 + 31) / 32) * 4;
            KY_FREE(info);
        }
        SelectObject(dc, previous);
        DeleteDC(dc);
        break;
    }
    return 0;
}

int FontWinDeleteGdiFont(FontObject* font)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontGdiPart* part = font->PlatformPart;
    // Tolerates a font without a platform part or without a GDI font.
    if (part && part->GdiFont) {
        DeleteObject(part->GdiFont);
        part->GdiFont = nullptr;
    }
    return 0;
}

int FontWinRelease(FontObject* font)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontGdiPart* part = font->PlatformPart;
    if (!part) return 0;
    // Each pointer is nulled after freeing, so a second call finds nothing left to free.
    KY_FREE(part->GlyphBuffer);
    part->GlyphBuffer = nullptr;
    part->GlyphBufferSize = 0;
    FontWinDeleteGdiFont(font);
    if (part->TextOutBitmap) DeleteObject(part->TextOutBitmap);
    part->TextOutBitmap = nullptr;
    part->TextOutBits = nullptr;
    return 0;
}

// Must run before GlyphRenderWin. It creates the shared context with the font's GDI font selected,
// plus the DIB section in TextOut mode.
int GlyphDcBegin(FontObject* font)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontGdiPart* part = font->PlatformPart;
    GlyphDcState.dc = CreateCompatibleDC(nullptr);
    GlyphDcState.previousFont = GlyphDcState.dc ? SelectObject(GlyphDcState.dc, part->GdiFont) : nullptr;
    // Failing to get the context or to select the font ends the program through
    // ExitWithFatalError.
    if (!GlyphDcState.dc || !GlyphDcState.previousFont) {
        if (GlyphDcState.dc) DeleteDC(GlyphDcState.dc);
        ExitWithFatalError(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    // These metrics supply the ascent that places every glyph rendered until GlyphDcEnd.
    GetTextMetricsW(GlyphDcState.dc, &GlyphDcState.metrics);
    if (part->TextOutMode && part->TextOutBitmap) {
        GlyphDcState.previousBitmap = SelectObject(GlyphDcState.dc, part->TextOutBitmap);
        // White ink on an opaque black background, so a TextOutW cell comes out as ink bytes over
        // zeros.
        SetTextColor(GlyphDcState.dc, RGB(255, 255, 255));
        SetBkColor(GlyphDcState.dc, 0);
        SetBkMode(GlyphDcState.dc, OPAQUE);
    }
    return 0;
}

int GlyphDcEnd(FontObject* font)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GlyphDcState.dc) return 0;
    // Restoring the original font and bitmap before DeleteDC leaves the GDI font and DIB section
    // unselected, so FontWinRelease can delete them.
    SelectObject(GlyphDcState.dc, GlyphDcState.previousFont);
    if (font->PlatformPart->TextOutMode && GlyphDcState.previousBitmap) {
        SelectObject(GlyphDcState.dc, GlyphDcState.previousBitmap);
        GlyphDcState.previousBitmap = nullptr;
    }
    DeleteDC(GlyphDcState.dc);
    GlyphDcState.dc = nullptr;
    return 0;
}

// Renders one code through the shared context into a cache entry. It returns -1 when a GDI call
// fails; in TextOut mode it gives 0 whatever the rasteriser returns.
int GlyphRenderWin(FontObject* font, GlyphCacheEntry* entry, uint32_t code, int upload)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontGdiPart* part = font->PlatformPart;
    HDC dc = GlyphDcState.dc;
    // 1 for U+0020, 2 for the configured full-width space, else 0. Only whether the value is
    // nonzero matters below.
    const int space = code == 32 ? 1 : code == FontDefaults.fullWidthSpace ? 2 : 0;
    char16_t text[8] = {};
    // Writes the code as UTF-16 (code page 1200); units is 2 for a surrogate pair, such as
    // U+20B9F.
    CodeCharWrite(code, 1200, text, sizeof text - 2);
    const int units = (code >= 0x10000) ? 2 : 1;
    if (part->TextOutMode) {
        // Without the section nothing is rendered.
        if (!part->TextOutBits) return -1;
        SIZE extent{};
        GetTextExtentPoint32W(dc, text, units, &extent);
        const int side = font->MaxGlyphWidth;
        // The whole DIB is cleared before each draw, so ink from a previous, wider glyph cannot
        // remain.
        std::memset(part->TextOutBits, 0, static_cast<size_t>(part->TextOutPitch) * side);
        TextOutW(dc, 0, 0, text, units);
        // Width and height are the text extent clipped to the square; the unclipped width is the
        // advance.
        return GlyphRasterizeToCache(font, entry, code, 0, kGlyphKindByteInk, part->TextOutBits,
                                     static_cast<uint32_t>(std::min<int>(extent.cx, side)),
                                     static_cast<uint32_t>(std::min<int>(extent.cy, side)), part->TextOutPitch, 0, 0,
                                     extent.cx, upload) < 0
                   ? 0
                   : 0;
    }
    UINT format = GGO_METRICS;
    int kind = kGlyphKind1Bit;
    // The font type picks the GDI format and the rasteriser kind: 1-bit for plain and supersampled
    // types (X4 and X8 for factors 4 and 8), grey for types 2 and 3.
    switch (font->FontType) {
    case 0:
    case 1:
        format = GGO_BITMAP;
        kind = kGlyphKind1Bit;
        break;
    case 0x12:
    case 0x13:
        format = GGO_BITMAP;
        kind = kGlyphKind1BitX4;
        break;
    case 0x22:
    case 0x23:
        format = GGO_BITMAP;
        kind = kGlyphKind1BitX8;
        break;
    case 2:
    case 3:
        // GGO_GRAY8_BITMAP yields 65 levels (0 to 64) and GGO_GRAY4_BITMAP 17 (0 to 16). The finer
        // one is used for a texture cache whose bits are not 16.
        if (font->UsesTextureCache && font->CacheTextureBits != 16) {
            format = GGO_GRAY8_BITMAP;
            kind = kGlyphKindLevels64;
        } else {
            format = GGO_GRAY4_BITMAP;
            kind = kGlyphKindLevels16;
        }
        break;
    default: break;
    }
    UINT character = code;
    // GetGlyphOutlineW takes one UTF-16 unit, so a code beyond the BMP is first shaped into a
    // glyph index, and GGO_GLYPH_INDEX tells GDI to read it as one.
    if (code >= 0x10000) {
        WCHAR glyphs[2] = {};
        GCP_RESULTSW results{};
        results.lStructSize = sizeof results;
        results.lpGlyphs = glyphs;
        results.nGlyphs = 2;
        if (GetCharacterPlacementW(dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
            LogTextAddWide(u"Win32API GetCharacterPlacement が失敗しました\n");
            return -1;
        }
        character = glyphs[0];
        format |= GGO_GLYPH_INDEX;
    }
    GLYPHMETRICS gm{};
    // With a null buffer, GetGlyphOutlineW only fills gm and returns the byte size the bitmap
    // needs.
    const DWORD size = GetGlyphOutlineW(dc, character, format, &gm, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR) {
        LogTextAddWide(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // A space records only its advance, flagged 1, with no pixels. A glyph without a black box
    // records nothing, with an advance of 0.
    if (space)
        return GlyphRasterizeToCache(font, entry, code, 1, kind, nullptr, 0, 0, 0, 0, 0, gm.gmCellIncX, upload), 0;
    if (size == 0) return GlyphRasterizeToCache(font, entry, code, 0, kind, nullptr, 0, 0, 0, 0, 0, 0, upload), 0;
    const DWORD rows = gm.gmBlackBoxY;
    // GDI rows are DWORD-aligned, so size/rows is the row pitch: a 1-bit glyph 20 wide and 16 tall
    // has size 64 and pitch 4.
    const DWORD pitch = (size / rows) & ~3u;
    // The buffer holds rows+1 zero rows, then the bitmap, then one more zero row. That glyph needs
    // 64 + 18*4 = 136 bytes, with the bitmap starting at byte 68.
    const DWORD needed = size + (rows + 2) * pitch;
    // The buffer is kept across glyphs and only ever grows; a failed allocation ends the program.
    if (part->GlyphBufferSize < static_cast<int32_t>(needed)) {
        KY_FREE(part->GlyphBuffer);
        part->GlyphBuffer = static_cast<uint8_t*>(KY_ALLOC(needed));
        part->GlyphBufferSize = part->GlyphBuffer ? static_cast<int32_t>(needed) : 0;
        if (!part->GlyphBuffer) ExitWithFatalError(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
    }
    // Zeroed each time, so the padding rows around the bitmap hold no ink from the previous glyph.
    std::memset(part->GlyphBuffer, 0, needed);
    uint8_t* destination = part->GlyphBuffer + (rows + 1) * pitch;
    if (GetGlyphOutlineW(dc, character, format, &gm, size, destination, &kIdentity) == GDI_ERROR) {
        LogTextAddWide(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // The Y offset counts down from the cell top: ascent 14 and origin y 10 put the black box 4
    // rows down.
    GlyphRasterizeToCache(font, entry, code, 0, kind, destination, gm.gmBlackBoxX, gm.gmBlackBoxY, pitch,
                          gm.gmptGlyphOrigin.x, GlyphDcState.metrics.tmAscent - gm.gmptGlyphOrigin.y, gm.gmCellIncX,
                          upload);
    return 0;
}

}  // namespace KyLib

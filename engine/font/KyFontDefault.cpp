// The default font: its settings, the setters, keeping the live font in step
// with them, and the fallback font made of embedded data and image glyphs.
#include <cstring>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"
#include "window/KyWindow.h"

namespace KyLib {

// The fallback glyph image (128 x 128, 16 x 8 cells of 8 x 16) as an
// LZ-packed image in the engine's text encoding; generated at build time.
extern char FallbackGlyphImageText[];
// The length of the blob that FallbackImageLoad decodes in place.
extern const size_t FallbackGlyphImageTextLength;

namespace {

// The fallback font data: face "ＭＳ ゴシック", size 16, glyph height 18,
// widest glyph 24, Shift-JIS, 1 bit a pixel, and one glyph: the space with
// advance 8 and no image. The header body is packed with the engine's LZ
// format (the font tests pack it again with the tools' packer and compare).
const uint8_t kFallbackFontData[] = {
    0x46, 0x4E, 0x54, 0x46, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x01, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x02, 0x2D, 0xFF, 0x33, 0xFF, 0x20,
    0x00, 0xB4, 0x30, 0xB7, 0x30, 0xC3, 0x30, 0xAF, 0x30, 0x00, 0x02, 0x80, 0x07, 0x10, 0x00, 0x12, 0x02, 0x09, 0x07,
    0x18, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x25, 0x02, 0x55, 0x20, 0x02, 0x29, 0x09, 0x08, 0x02, 0x89, 0x1F,
};

// Negative settings are made as the defaults, as the font setup does.
int ReadDefault(int value, int fallback) { return value < 0 ? fallback : value; }

// The settings the default font should have, as the font setup normalises
// them.
struct WantedSettings {
    // The fields follow the defaults record after the same normalisation the setup applies.
    int edgeSize, fontType, size, thickness, charSet, italic;
};

// Edge size counts only when bit 0 of the font type is set; otherwise it becomes -1 and then 1. An
// edge size above 1 forces bit 0. Negative size and thickness become 16 and 6. A char set index
// outside 0..4 becomes CharSetGet(). For example, type 1 with edge 3 keeps edge 3, while type 0
// with edge 3 gets edge 1.
WantedSettings Wanted()
{
    const FontDefaultsRecord& d = FontDefaults;
    WantedSettings w;
    w.edgeSize = (d.fontType & 1) ? d.edgeSize : -1;
    w.fontType = ReadDefault(d.fontType, 0);
    if (w.edgeSize > 1) w.fontType |= 1;
    w.size = ReadDefault(d.size, 16);
    w.thickness = ReadDefault(d.thickness, 6);
    w.charSet = d.charSetIndex >= 0 && d.charSetIndex <= 4 ? d.charSetIndex : CharSetGet();
    if (w.edgeSize < 0) w.edgeSize = 1;
    w.italic = d.italic;
    return w;
}

bool DefaultFontMatches(const FontObject* font)
{
    const WantedSettings w = Wanted();
    // The font's requested char set is normalised the same way, so an out-of-range request still
    // matches.
    int requestedCharSet = font->RequestedCharSetIndex;
    if (requestedCharSet < 0 || requestedCharSet > 4) requestedCharSet = CharSetGet();
    int fontType = w.fontType;
    // On 8-bit screens the antialias bits are cut down to the edge bit, as the made font would
    // have them. Without this an 8-bit screen would never match and would rebuild the font on
    // every sync.
    if (ScreenBitsOrDefault() == 8 && (fontType & kFontTypeAntialiased)) fontType &= kFontTypeEdge;
    // Compares the requested face name rather than the one the font ended up with, so a
    // substituted face still counts as a match.
    return WideStrCompare(font->RequestedFaceName, FontDefaults.faceName) == 0 && font->FontType == fontType &&
           font->Size == w.size && font->Thickness == w.thickness && requestedCharSet == w.charSet &&
           font->EdgeSize == w.edgeSize && font->Italic == w.italic;
}

int ResyncOrMark(int32_t* given)
{
    // Once the font system is initialised, the default font is resynced at once and the result is
    // 0 whether the sync fails or not. Before that, the setting is only marked as given.
    if (FontDefaults.initialised) return DefaultFontSync() < 0 ? 0 : 0;
    *given = 1;
    return 0;
}

// Unpacks the embedded glyph image once per font system run.
int FallbackImageLoad()
{
    FontDefaultsRecord& d = FontDefaults;
    // Once made, the image is kept and reused.
    if (d.fallbackImage) return 0;
    // The embedded text is decoded in place once only. The flag and the decoded size stay, so a
    // later call after the image was dropped expands again without decoding twice.
    if (!d.embeddedDecoded) {
        const int64_t bytes = EmbeddedTextBlobDecode(FallbackGlyphImageText, FallbackGlyphImageTextLength,
                                                     FallbackGlyphImageText, FallbackGlyphImageTextLength);
        if (bytes < 0) return -1;
        d.embeddedDecoded = 1;
        d.fallbackImageSize = static_cast<int32_t>(bytes);
    }
    // Measures first, then expands into a zeroed buffer of exactly that size; anything other than
    // the same count is treated as failure.
    const int64_t size = PackLzExpand(FallbackGlyphImageText, d.fallbackImageSize, nullptr, 0);
    if (size <= 0) return -1;
    auto* image = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(size)));
    if (!image) return -1;
    if (PackLzExpand(FallbackGlyphImageText, d.fallbackImageSize, image, static_cast<size_t>(size)) != size) {
        KY_FREE(image);
        return -1;
    }
    d.fallbackImage = image;
    d.fallbackImageBytes = static_cast<int32_t>(size);
    return 0;
}

}  // namespace

const uint8_t* FallbackFontData(int* size)
{
    if (size) *size = static_cast<int>(sizeof kFallbackFontData);
    return kFallbackFontData;
}

int SetDefaultFontName(const char* faceName, int charSetIndex)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!faceName) return -1;
    const int page = NarrowCodePage();
    const int length = CodeStrLength(page, faceName);
    char16_t fixed[256];
    char16_t* out = fixed;
    uint32_t bytes = sizeof fixed;
    // Names up to 127 units fit in the fixed buffer. At 128 units, 256 is over 255, and 128 × 4 +
    // 2 = 514 bytes are allocated.
    if (length * 2 > 255) {
        bytes = static_cast<uint32_t>(length) * 4 + 2;
        out = static_cast<char16_t*>(KY_ALLOC(bytes));
        if (!out) return -1;
    }
    out[0] = 0;
    // 1200 is the UTF-16 code page, the wide form that the font settings hold.
    CodeTextConvert(faceName, page, out, bytes, 1200);
    WideStrCopyBounded(FontDefaults.faceName, sizeof FontDefaults.faceName, out);
    if (out != fixed) KY_FREE(out);
    FontDefaults.charSetIndex = charSetIndex;
    // After initialisation the default font is rebuilt at once. Before it, only flags record that
    // the face name and char set were given.
    if (FontDefaults.initialised) {
        DefaultFontSync();
    } else {
        FontDefaults.faceNameGiven = 1;
        FontDefaults.charSetGiven = 1;
    }
    return 0;
}

int SetDefaultFontSize(int size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Only -1 maps to 16 here; other negatives are stored as given, and Wanted later turns them
    // into 16 too.
    FontDefaults.size = size == -1 ? 16 : size;
    return ResyncOrMark(&FontDefaults.sizeGiven);
}

int SetDefaultFontWeight(int thickness)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontDefaults.thickness = thickness == -1 ? 6 : thickness;
    return ResyncOrMark(&FontDefaults.thicknessGiven);
}

int SetDefaultFontSpacing(int spacing)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Syncing first means the spacing is set on the handle that remains after any rebuild.
    if (FontDefaults.initialised) {
        DefaultFontSync();
        FontDefaults.spacing = spacing;
        FontHandleSetSpacing(spacing, FontDefaults.defaultFont);
    } else {
        FontDefaults.spacing = spacing;
        FontDefaults.spacingGiven = 1;
    }
    return 0;
}

int DefaultFontParamsSet(const char16_t* faceName, int size, int thickness, int fontType, int charSetIndex,
                         int edgeSize, int italic)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontDefaultsRecord& d = FontDefaults;
    d.faceName[0] = 0;
    if (faceName) WideStrCopyBounded(d.faceName, sizeof d.faceName, faceName);
    d.size = size < 0 ? 16 : size;
    d.thickness = thickness < 0 ? 6 : thickness;
    d.edgeSize = edgeSize < 0 ? 1 : edgeSize;
    d.fontType = fontType < 0 ? 0 : fontType;
    // Tests the raw argument, which is equivalent because a normalised edge size above 1 comes
    // only from such an argument.
    if (edgeSize > 1) d.fontType |= 1;
    d.charSetIndex = charSetIndex;
    d.italic = italic;
    if (d.initialised) {
        DefaultFontSync();
    } else {
        d.faceNameGiven = d.fontTypeGiven = d.sizeGiven = d.thicknessGiven = 1;
        d.charSetGiven = d.edgeSizeGiven = d.italicGiven = 1;
    }
    return 0;
}

int QueryDefaultFontHandle() { return FontDefaults.defaultFont; }

// Guarantees that copying the requested face name into the record cannot truncate it.
static_assert(sizeof(DefaultFontSettingsRecord::faceName) == sizeof(FontObject::RequestedFaceName));

int DefaultFontSettingsRead(DefaultFontSettingsRecord* out)
{
    // Reads the live font's state rather than FontDefaults, so the values are the ones after
    // normalisation.
    const int handle = QueryDefaultFontHandle();
    if (!out || !FontHandleIsValid(handle)) return -1;
    const FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    WideStrCopyBounded(out->faceName, sizeof out->faceName, font->RequestedFaceName);
    out->size = font->Size;
    out->thickness = font->Thickness;
    out->fontType = font->FontType;
    out->charSetIndex = font->RequestedCharSetIndex;
    out->edgeSize = font->EdgeSize;
    out->italic = font->Italic;
    out->spacing = FontHandleSpacing(handle);
    return 0;
}

int DefaultFontSettingsGive(const DefaultFontSettingsRecord* settings)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!settings) return -1;
    DefaultFontParamsSet(settings->faceName, settings->size, settings->thickness, settings->fontType,
                         settings->charSetIndex, settings->edgeSize, settings->italic);
    return SetDefaultFontSpacing(settings->spacing);
}

int DefaultFontSync()
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontDefaultsRecord& d = FontDefaults;
    // The current font is kept when it is the fallback and its image glyphs still exist, or when
    // it is a normal font with no pending load whose settings match. Any other font is destroyed
    // and rebuilt.
    if (d.defaultFont > 0) {
        auto* font = static_cast<FontObject*>(HandleResolve(d.defaultFont));
        if (font) {
            if (d.fallbackInUse) {
                if (d.fallbackGlyphs[0] > 0) return 0;
            } else if (font->header.loadCount.load() == 0 && DefaultFontMatches(font)) {
                return 0;
            }
            HandleDestroy(d.defaultFont);
        }
    }
    FontLoadParams params;
    FontLoadParamsDefault(&params);
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    // Set up synchronously, because the last argument of the setup is 0.
    int handle = HandleCreate(HandleKindFont, 0, -1);
    if (handle >= 0 && FontHandleSetup(&params, handle, d.faceName, d.size, d.thickness, d.fontType, d.charSetIndex,
                                       (d.fontType & 1) ? d.edgeSize : -1, d.italic, 0) < 0) {
        HandleDestroy(handle);
        handle = -1;
    }
    // Stored even when it is -1, so a failed setup leaves no stale handle behind.
    d.defaultFont = handle;
    if (handle >= 0) {
        d.fallbackInUse = 0;
        FontHandleSetSpacing(d.spacing, handle);
        // Registers the defaults slot as this handle's deleted flag.
        HandleSetDeletedFlag(handle, &d.defaultFont);
        return 0;
    }
    // The fallback font is made at once (a job would leave it without its
    // image glyphs, which need a usable font).
    int size = 0;
    const uint8_t* data = FallbackFontData(&size);
    d.defaultFont = FontHandleFromFontData(&params, data, size, 0, 0);
    // If the image cannot be made, the fallback font stays without image glyphs and the sync
    // reports -1.
    if (FallbackImageLoad() < 0) return -1;
    // Loaded only once: 128 cells of 8 × 16, 16 across and 8 down, with the colour key set to 255,
    // 0, 255 during the load and the caller's key restored afterwards.
    if (d.fallbackGlyphs[0] <= 0) {
        int r = 0, g = 0, b = 0;
        GetColorKeyRgb(&r, &g, &b);
        SetColorKey(255, 0, 255);
        LoadSpriteSheetFromMemory(d.fallbackImage, d.fallbackImageBytes, 128, 16, 8, 8, 16, d.fallbackGlyphs, 1, 0,
                                  nullptr, 0);
        SetColorKey(r, g, b);
        // Each glyph handle registers its own array slot as its deleted flag.
        for (int i = 0; i < 128; ++i) HandleSetDeletedFlag(d.fallbackGlyphs[i], &d.fallbackGlyphs[i]);
    }
    // Maps each single-byte code 0..127 to the image glyph in the matching cell.
    for (int c = 0; c < 128; ++c) {
        const char character[2] = {static_cast<char>(c), 0};
        ImageGlyphRegister(d.defaultFont, character, d.fallbackGlyphs[c], 0, 0, 8);
    }
    // With this flag set, the next sync keeps the fallback font for as long as its first image
    // glyph exists.
    d.fallbackInUse = 1;
    HandleSetDeletedFlag(d.defaultFont, &d.defaultFont);
    return 0;
}

}  // namespace KyLib

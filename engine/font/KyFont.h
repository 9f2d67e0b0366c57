#pragma once
// Fonts and text: font handles (kind 8) with their glyph caches, the default
// font and its embedded fallback, fonts made from font data images, the GDI
// back end, the glyph rasteriser and the text drawing calls.
#include <cstdarg>
#include <cstdint>

#include "handle/KyHandle.h"
#include "image/KyBaseImage.h"
#include "soft/KyMemImg.h"
#include "win/gdi_font.h"

namespace KyLib {

// Font types: bit 0 edge, bit 1 antialiased, bits 4-5 supersampling (x4, x8).
enum : int32_t {
    kFontTypeNormal = 0,
    kFontTypeEdge = 1,
    kFontTypeAntialiased = 2,
    kFontTypeAntialiasedEdge = 3,
    kFontTypeAntialiased4x4 = 0x12,
    kFontTypeAntialiased4x4Edge = 0x13,
    kFontTypeAntialiased8x8 = 0x22,
    kFontTypeAntialiased8x8Edge = 0x23,
};

constexpr int kFontMaxCount = 40;
constexpr int kGlyphCacheMaxCells = 2024;
// What a glyph cache is made for: a font size and an edge beyond these (or a
// cell side beyond the last, from font data or a very wide face) are refused
// rather than rasterised for minutes into caches of gigabytes. The size also
// bounds the supersampled GDI font of antialiased types (4 or 8 times it).
constexpr int kFontSizeMax = 1024;
constexpr int kFontSupersampledSizeMax = 4096;
constexpr int kFontEdgeSizeMax = 32;
constexpr int kGlyphCacheCellSideMax = 2048;
// A glyph is rasterised over its cell, and every inked pixel visits its edge
// neighbourhood of up to (2 x edge + 1)^2 pixels: a cell's area times that
// neighbourhood is kept below this many steps (a tenth of a second or so),
// so that a wide edge is refused on a large font.
constexpr int64_t kGlyphCellWorkMax = int64_t{1} << 28;
constexpr int kGlyphCacheWideMax = 1024;
constexpr int kFontImageGlyphMax = 256;
constexpr int kFontFaceNameUnits = 128;

struct FontLoadParams {
    int32_t ForceMemoryCache;
    int32_t NoWideTexture;
    int32_t RequestedCellCount;
    int32_t GreyLevelTexture;
};

struct GlyphCacheEntry;
struct CacheIndexSlot {
    int32_t present;
    GlyphCacheEntry* entry;
};

// One cell of the glyph cache; image glyphs use the same record with the
// graph's handle in CellIndex.
struct GlyphCacheEntry {
    uint32_t Code;
    uint8_t InUse;
    uint8_t IsImageGlyph;
    int16_t OffsetX;
    int16_t OffsetY;
    int16_t Advance;
    uint16_t Width;
    uint16_t Height;
    int32_t CellIndex;
    int32_t SlotColumn;
    int32_t SlotRow;
    CacheIndexSlot* IndexSlot;
};
using FontImageGlyph = GlyphCacheEntry;

struct FontGdiPart {
    int32_t TextOutMode;
    HBITMAP TextOutBitmap;
    uint8_t* TextOutBits;
    int32_t TextOutPitch;
    HFONT GdiFont;
    uint8_t* GlyphBuffer;
    int32_t GlyphBufferSize;
};

struct FontObject {
    HandleHeader header;
    FontGdiPart* PlatformPart;
    int32_t* DeletedFlagPointer;
    int32_t IsDataFont;
    uint8_t* DataBlock;
    uint8_t* DataHeader;
    uint8_t* DataGlyphRecords;
    uint8_t* DataImages;
    int32_t DataImageDepth;
    const uint8_t** DataCodeIndex;
    const uint8_t** DataWideRecords;
    uint8_t* DataUnpackBuffer;
    // Bounds of the data, checked before any glyph is read from it.
    uint32_t DataImagesSize;
    uint32_t DataWideCount;
    uint32_t DataUnpackSize;
    GlyphCacheEntry CacheEntries[kGlyphCacheMaxCells + 1];
    CacheIndexSlot CacheCodeIndex[65536];
    // A code was entered in CacheCodeIndex or CacheWideEntries since the
    // cache was made or last emptied.
    int32_t CacheIndexUsed;
    int32_t CacheWideCount;
    GlyphCacheEntry* CacheWideEntries[kGlyphCacheWideMax];
    int32_t CacheNextCell;
    int32_t CacheCellCount;
    uint8_t* MemoryCachePixels;
    int32_t MemoryCachePitch;
    int32_t MemoryCacheBitsPerPixel;
    int32_t ImageGlyphCount;
    FontImageGlyph ImageGlyphs[kFontImageGlyphMax];
    char16_t FaceName[kFontFaceNameUnits];
    // Settings block (the order and widths of the font data's header).
    uint16_t Thickness;
    uint16_t Size;
    uint16_t MaxGlyphHeight;
    uint16_t LeadingShift;
    uint8_t Italic;
    uint8_t ItalicReserved;
    uint16_t MaxGlyphWidth;
    uint16_t CharSetIndex;
    uint16_t CharSetCodePage;
    uint32_t Reserved;
    int32_t CharCodeFormat;
    int32_t Spacing;
    int32_t FontType;
    int32_t EdgeSize;
    int32_t CacheImageWidth, CacheImageHeight, CacheCellsPerColumn;
    uint8_t* RasterWorkBuffer;
    int32_t RasterWorkBufferSize;
    int32_t CacheTexture, CacheEdgeTexture;
    int32_t CacheTextureLost;
    BaseImage CacheImage;
    // Cells of CacheImage from the first that glyphs were written into since
    // its fill (the rest still hold the fill).
    int32_t CacheCellsWritten;
    int32_t CacheTextureBits;
    int32_t GreyLevelTexture;
    int32_t CacheTextureRealWidth, CacheTextureRealHeight;
    float CacheTextureInvWidth, CacheTextureInvHeight;
    int32_t UsesTextureCache;
    // The face name and character set index the font was asked for, before
    // the back end substituted anything: the default font compares these.
    char16_t RequestedFaceName[kFontFaceNameUnits];
    int32_t RequestedCharSetIndex;
    FontGdiPart GdiPart;
};

// ---- Font system state ------------------------------------------------------------

struct FontDefaultsRecord {
    int32_t initialised;
    FontLoadParams loadParams;
    uint8_t bitCountTable[256];
    uint8_t level255To16Table[256];
    uint8_t level15To16Table[16];
    uint8_t level15To64Table[16];
    uint16_t fullWidthSpace;
    int32_t fallbackInUse;
    uint8_t* fallbackImage;
    int32_t fallbackImageSize;   // bytes of the packed image once decoded
    int32_t fallbackImageBytes;  // bytes of the unpacked image file
    int32_t fallbackGlyphs[128];
    int32_t defaultFont;
    int32_t faceNameGiven;
    char16_t faceName[256];
    int32_t sizeGiven, size;
    int32_t thicknessGiven, thickness;
    int32_t fontTypeGiven, fontType;
    int32_t charSetGiven, charSetIndex;
    int32_t edgeSizeGiven, edgeSize;
    int32_t italicGiven, italic;
    int32_t spacingGiven, spacing;
    int32_t embeddedDecoded;
};
extern FontDefaultsRecord FontDefaults;

// ---- Font handles and the font system ---------------------------------------------------

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSetIndex, int edgeSize,
                       int italic, int reuse);
int CreateFontHandleCore(const FontLoadParams* params, const char16_t* faceName, int size, int thickness, int fontType,
                         int charSetIndex, int edgeSize, int italic, int reuse, int async);
int FontHandleSetup(const FontLoadParams* params, int handle, const char16_t* faceName, int size, int thickness,
                    int fontType, int charSetIndex, int edgeSize, int italic, int inJob);
int FontHandleIsValid(int handle);
FontObject* FontHandleLookup(int handle);
int FontHandleCharCodeFormat(int handle);
int FontHandleSize(int handle);
int FontHandleSpacing(int handle);
int FontHandleSettings(char16_t* faceName, int* size, int* thickness, int handle, int* fontType, int* charSetIndex,
                       int* edgeSize, int* italic);
int FontHandleSetCharCodeFormat(int codePage, int handle);
int FontHandleSetSpacing(int spacing, int handle);
int FontHandleSetDeleteFlag(int handle, int32_t* flag);
void FontLoadParamsDefault(FontLoadParams* params);
int ImageGlyphRegister(int handle, const char* character, int graph, int x, int y, int advance);
int ImageGlyphRegisterW(int handle, const char16_t* character, int graph, int x, int y, int advance);
int FontHandlesRebuildAll();
int FontHandlesResetAll(int stop);
int32_t FontHandleInitHook(void* object);
int32_t FontHandleDeleteHook(void* object);
int FontSystemStartUp();
int FontSystemShutDown();
// The code page of a character set index 0..4, 0xFFFF for any other.
int FontCharSetCodePage(int charSetIndex);

// ---- Default font -----------------------------------------------------------------------

int SetDefaultFontName(const char* faceName, int charSetIndex);
int SetDefaultFontSize(int size);
int SetDefaultFontWeight(int thickness);
int SetDefaultFontSpacing(int spacing);
int DefaultFontParamsSet(const char16_t* faceName, int size, int thickness, int fontType, int charSetIndex,
                         int edgeSize, int italic);
int QueryDefaultFontHandle();
struct DefaultFontSettingsRecord;
// The default font's settings as they were asked for (face and character set
// before any substitution) with its spacing; -1 without a valid default font.
int DefaultFontSettingsRead(DefaultFontSettingsRecord* out);
// DefaultFontParamsSet and SetDefaultFontSpacing with the settings read.
int DefaultFontSettingsGive(const DefaultFontSettingsRecord* settings);
int DefaultFontSync();
// The handle that -2 stands for, after DefaultFontSync; other values as given.
int FontHandleResolve(int handle);
// The embedded fallback font data (79 bytes).
const uint8_t* FallbackFontData(int* size);

// ---- Font data images -----------------------------------------------------------------

constexpr int kFontDataFileHeaderSize = 24;
constexpr int kFontDataCombinedHeaderSize = 368;
constexpr int kFontDataRecordSize = 32;
int FontHandleFromFontData(const FontLoadParams* params, const void* data, int size, int edgeSize, int async);
int FontHandleSetupFromFontData(const FontLoadParams* params, int handle, const void* data, int size, int edgeSize,
                                int inJob);

// ---- Glyph cache and rasteriser ---------------------------------------------------------

int GlyphCacheCreate(const FontLoadParams* params, FontObject* font, int inJob);
int FontDrawResourcesCreate(FontObject* font, int inJob);
int GlyphCacheReset(FontObject* font, int inJob);
// Every cell of the cache free, with its place in the cache image; the index
// is left as it is.
void CacheCellsLayOut(FontObject* font);
GlyphCacheEntry* GlyphCacheFetch(FontObject* font, uint32_t code, int report);
GlyphCacheEntry* GlyphCacheFillCodes(int count, const uint32_t* codes, FontObject* font, int upload);
// Source kinds: 0 1-bit, 1 1-bit x4, 2 1-bit x8, 4 4-bit levels, 5 byte ink,
// 6 levels 0..16, 7 levels 0..64, 8 levels 0..255.
int GlyphRasterizeToCache(FontObject* font, GlyphCacheEntry* entry, uint32_t code, int space, int kind,
                          const uint8_t* image, uint32_t width, uint32_t height, uint32_t pitch, int32_t x, int32_t y,
                          int32_t advance, int upload);
// The cell side of the cache (MaxGlyphWidth after creation).
int GlyphCacheCellSide(const FontObject* font);

// ---- GDI back end ---------------------------------------------------------------------

int CFont(FontObject* font, int checkFace);
int FontWinDeleteGdiFont(FontObject* font);
int FontWinRelease(FontObject* font);
int GlyphDcBegin(FontObject* font);
int GlyphDcEnd(FontObject* font);
int GlyphRenderWin(FontObject* font, GlyphCacheEntry* entry, uint32_t code, int upload);
// Distinct full names (64 units each) of the installed faces; with a null
// buffer the names are only counted.
int InstalledFontNamesList(char16_t (*buffer)[64], int maximum, const char16_t* faceFilter, int charSetIndex);

// ---- Text drawing ---------------------------------------------------------------------

int DrawTextWithFont(int x, int y, const char* text, uint32_t colour, int handle, uint32_t edgeColour, int vertical);
int DrawTextWithFontW(int x, int y, const char16_t* text, uint32_t colour, int handle, uint32_t edgeColour,
                      int vertical);
int DrawTextDefaultFont(int x, int y, const char* text, uint32_t colour, uint32_t edgeColour);
int DrawFormattedTextWithFont(int x, int y, uint32_t colour, int handle, const char* format, ...);
int DrawFormattedTextWithFontV(int x, int y, uint32_t colour, int handle, const char* format, va_list args);
int FontDrawViaTextureCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font, uint32_t edgeColour,
                            int vertical);
int FontDrawViaMemoryCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font, uint32_t edgeColour,
                           int vertical);
int FontStringToCodes(FontObject* font, const char16_t* text, int length, uint32_t* codes, int* count);
int FontDrawStringCore(int mode, int x, int y, const char16_t* text, int length, uint32_t colour, uint32_t edgeColour,
                       MEMIMG* destination, const RECT* clip, int transparent, FontObject* font, int vertical,
                       int* size);
// Width of a wide string in a font (the measuring mode of the core); -1 for a
// bad handle.
// The on-screen log's font: default face, thickness 4, with edge.
int ScreenLogFontMake(int size);
int TextWidthWithFontW(const char16_t* text, int length, int handle);

}  // namespace KyLib

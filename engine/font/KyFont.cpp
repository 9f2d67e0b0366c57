// Font handles and the font system, and the default font.
#include "font/KyFont.h"

#include <algorithm>
#include <cstring>

#include "base/KyProcess.h"
#include "font/KyFontInternal.h"
#include "graphics/KyGraphics.h"
#include "handle/KyAsyncLoad.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"
#include "window/KyWindow.h"

namespace KyLib {

// Process-wide font state: the default settings with their Given flags, the lookup tables, the
// default font handle and the fallback font data. FontSystemStartUp fills it and
// FontSystemShutDown clears it.
constinit FontDefaultsRecord FontDefaults{};

namespace {

// Handle kind used both when font handles are created and to index HandleManagers in
// FontHandlesRebuildAll.
constexpr int kFontKind = HandleKindFont;

void WaitUnlessActive()
{
    // Runs before every font handle is created: the window hook's inactive wait is called only
    // while the main window is not active.
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
}

// Converts narrow text of the given code page into UTF-16: into the fixed
// buffer when it fits, else into a heap block that the caller frees (null in
// *heap when none). Null when the heap block cannot be had.
char16_t* NarrowToWide(const char* text, int codePage, char16_t* fixed, int fixedUnits, int heapBytesPerUnit,
                       int heapExtraBytes, char16_t** heap)
{
    *heap = nullptr;
    const int length = CodeStrLength(codePage, text);
    char16_t* out = fixed;
    // The conversion capacity is in bytes (two per unit), whether the buffer is fixed or taken
    // from the heap.
    uint32_t bytes = static_cast<uint32_t>(fixedUnits) * 2;
    // Sixteen units of headroom decide the buffer. With 512 fixed units, a 500-unit text (516 >
    // 512) goes to the heap with 500 * 2 + 32 = 1032 bytes.
    if (length + 16 > fixedUnits) {
        bytes = static_cast<uint32_t>(length) * heapBytesPerUnit + heapExtraBytes;
        *heap = static_cast<char16_t*>(KY_ALLOC(bytes));
        if (!*heap) return nullptr;
        out = *heap;
    }
    // Starts as an empty string, so the result is terminated even if the conversion writes
    // nothing.
    out[0] = 0;
    // Code page 1200 is the UTF-16 target.
    CodeTextConvert(text, codePage, out, bytes, 1200);
    return out;
}

// The destination must hold kFontFaceNameUnits units, since the copy is bounded to that many bytes
// times two. A null source gives an empty name.
void CopyFace(char16_t* destination, const char16_t* source)
{
    destination[0] = 0;
    if (source) WideStrCopyBounded(destination, kFontFaceNameUnits * 2, source);
}

// The load job of CreateFontHandleCore: FontHandleSetup in the job.
int32_t FontHandleSetupAsyncJob(AsyncLoadJob* job)
{
    // The offset walks the job's parameters, which must be taken in exactly the order PackSetupJob
    // put them.
    int32_t offset = 0;
    FontLoadParams params;
    std::memcpy(&params, JobParamTakeBlock(job->params, &offset), sizeof params);
    const int handle = JobParamTakeInt(job->params, &offset);
    const char16_t* face = JobParamTakeText(job->params, &offset);
    const int size = JobParamTakeInt(job->params, &offset);
    const int thickness = JobParamTakeInt(job->params, &offset);
    const int type = JobParamTakeInt(job->params, &offset);
    const int charSet = JobParamTakeInt(job->params, &offset);
    const int edge = JobParamTakeInt(job->params, &offset);
    const int italic = JobParamTakeInt(job->params, &offset);
    // The last argument, 1, tells setup that it runs inside a load job.
    const int result = FontHandleSetup(&params, handle, face, size, thickness, type, charSet, edge, italic, 1);
    // The load count is lowered whether or not setup succeeded. Until then FontHandleLookup
    // refuses the handle, because its loadCount is not zero.
    HandleLoadCountDown(handle);
    // A failed setup destroys the handle the caller already holds, so later lookups of it fail.
    if (result < 0) HandleDestroy(handle);
    // The job always reports 0; a failure shows only as the destroyed handle.
    return 0;
}

void PackSetupJob(AsyncLoadJob* job, int32_t* offset, const FontLoadParams* params, int handle, const char16_t* face,
                  int size, int thickness, int type, int charSet, int edge, int italic)
{
    // Puts the whole params block, then the handle, the face text and six ints in the order size,
    // thickness, type, charSet, edge, italic. FontHandleSetupAsyncJob reads them back in that same
    // order.
    JobParamPutBlock(job, offset, params, sizeof *params);
    JobParamPutInt(job, offset, handle);
    JobParamPutText(job, offset, face);
    for (int value : {size, thickness, type, charSet, edge, italic}) JobParamPutInt(job, offset, value);
}

// Makes a font of the given settings under a new handle (or `reuse`); the
// handle, or -1 with nothing left behind.
int CreateAndSetup(const FontLoadParams* params, const char16_t* face, int size, int thickness, int type, int charSet,
                   int edge, int italic, int reuse)
{
    WaitUnlessActive();
    // With reuse >= 0 the handle value is requested again; FontHandlesRebuildAll passes the old
    // handle this way.
    const int handle = HandleCreate(kFontKind, 0, reuse);
    if (handle < 0) return -1;
    // The final 0 marks a setup that is not inside a load job.
    if (FontHandleSetup(params, handle, face, size, thickness, type, charSet, edge, italic, 0) < 0) {
        // A failed setup destroys the new handle, so a failure leaves no handle behind.
        HandleDestroy(handle);
        return -1;
    }
    return handle;
}

}  // namespace

int FontCharSetCodePage(int charSetIndex)
{
    static const int kPages[] = {932, 932, 949, 950, 936};
    // Indexes 0 and 1 map to the same page. Any index outside 0..4 gives 0xFFFF, which
    // FontHandleCharCodeFormat treats as having no page of its own.
    return charSetIndex >= 0 && charSetIndex <= 4 ? kPages[charSetIndex] : 0xFFFF;
}

void FontLoadParamsDefault(FontLoadParams* params)
{
    // A null pointer is ignored; otherwise the defaults kept in FontDefaults.loadParams are
    // copied.
    if (params) *params = FontDefaults.loadParams;
}

// ---- Creation ------------------------------------------------------------------------------

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSetIndex, int edgeSize,
                       int italic, int reuse)
{
    if (GraphicsThreadCheck() < 0) return -1;
    char16_t fixed[512];
    char16_t* heap = nullptr;
    const char16_t* face = nullptr;
    // A null face name stays null and becomes an empty face name in setup.
    if (faceName) {
        // Decoded with the process's narrow code page into a 512-unit stack buffer, or a heap
        // block for long names.
        face = NarrowToWide(faceName, NarrowCodePage(), fixed, 512, 2, 32, &heap);
        if (!face) return -1;
    }
    FontLoadParams params;
    FontLoadParamsDefault(&params);
    // Whether setup runs in a load job follows AsyncLoadDefaultGet.
    const int result = CreateFontHandleCore(&params, face, size, thickness, fontType, charSetIndex, edgeSize, italic,
                                            reuse, AsyncLoadDefaultGet());
    if (heap) KY_FREE(heap);
    return result;
}

int CreateFontHandleCore(const FontLoadParams* params, const char16_t* faceName, int size, int thickness, int fontType,
                         int charSetIndex, int edgeSize, int italic, int reuse, int async)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The synchronous path creates the handle and sets it up before returning.
    if (!async)
        return CreateAndSetup(params, faceName, size, thickness, fontType, charSetIndex, edgeSize, italic, reuse);
    WaitUnlessActive();
    // In the asynchronous path the handle exists before setup, so the caller gets it at once. It
    // stays invalid to FontHandleLookup until the job lowers its load count.
    const int handle = HandleCreate(kFontKind, 0, reuse);
    if (handle < 0) return -1;
    return FontJobSubmit(handle, FontHandleSetupAsyncJob, [&](AsyncLoadJob* job, int32_t* offset) {
        PackSetupJob(job, offset, params, handle, faceName, size, thickness, fontType, charSetIndex, edgeSize, italic);
    });
}

bool FontSizeRefused(int size, int fontType, int edgeSize)
{
    // For a type whose FontScaleFactor is 8, the limit is min(1024, 4096 / 8) = 512, so size 600
    // is refused. With factor 1 the limit is 1024.
    const int largest = std::min(kFontSizeMax, kFontSupersampledSizeMax / FontScaleFactor(fontType));
    if (size > largest) {
        LogFormatAddWide(u"フォントのサイズ %d は扱える大きさ( %d )を超えています\n", size, largest);
        return true;
    }
    return FontEdgeRefused(fontType, edgeSize);
}

bool FontEdgeRefused(int fontType, int edgeSize)
{
    // The edge limit applies only when the edge bit is set: edge 40 passes with type 2 but is
    // refused with type 3, since 40 > 32.
    if (!(fontType & kFontTypeEdge) || edgeSize <= kFontEdgeSizeMax) return false;
    LogFormatAddWide(u"フォントの縁の太さ %d は扱える太さ( %d )を超えています\n", edgeSize, kFontEdgeSizeMax);
    return true;
}

int FontHandleSetup(const FontLoadParams* params, int handle, const char16_t* faceName, int size, int thickness,
                    int fontType, int charSetIndex, int edgeSize, int italic, int inJob)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* font = static_cast<FontObject*>(HandleResolve(handle));
    if (!font) return -1;
    // Negative values select the defaults: type 0, size 16, thickness 6, edge 1. An edge size
    // above 1 sets the edge bit even when the type lacks it.
    if (fontType < 0) fontType = 0;
    if (edgeSize > 1) fontType |= kFontTypeEdge;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;
    int checkFace = 0;
    // The index as asked for is kept before any substitution, so FontHandlesResetAll can recreate
    // the default font from the same request.
    font->RequestedCharSetIndex = charSetIndex;
    if (charSetIndex >= 0 && charSetIndex <= 4) {
        font->CharSetCodePage = static_cast<uint16_t>(FontCharSetCodePage(charSetIndex));
    } else {
        // An index outside 0..4 is replaced by CharSetGet's. The code page is marked 0xFFFF and
        // checkFace is passed on to CFont.
        charSetIndex = CharSetGet();
        font->CharSetCodePage = 0xFFFF;
        checkFace = 1;
    }
    // At an 8-bit screen an antialiased type keeps only its edge bit: 0x13 becomes 1 and 0x22
    // becomes 0.
    if (ScreenBitsOrDefault() == 8 && (fontType & kFontTypeAntialiased)) fontType &= kFontTypeEdge;
    // The bounds are checked after every adjustment above, so they apply to the final type and
    // edge.
    if (FontSizeRefused(size, fontType, edgeSize)) return -1;
    font->Size = static_cast<uint16_t>(size);
    font->Thickness = static_cast<uint16_t>(thickness);
    font->Italic = static_cast<uint8_t>(italic);
    font->CharSetIndex = static_cast<uint16_t>(charSetIndex);
    font->FontType = fontType;
    font->EdgeSize = edgeSize;
    // Spacing, code format, delete flag and data-font mark are reset on each setup. CharCodeFormat
    // -1 makes FontHandleCharCodeFormat use the character set's page.
    font->Spacing = 0;
    font->CharCodeFormat = -1;
    font->DeletedFlagPointer = nullptr;
    font->IsDataFont = 0;
    CopyFace(font->FaceName, faceName);
    CopyFace(font->RequestedFaceName, faceName);
    // A CFont failure returns here; the handle itself is destroyed by the caller (CreateAndSetup
    // or the load job).
    if (CFont(font, checkFace) < 0) return -1;
    // If the glyph cache cannot be made, the GDI font CFont made is deleted before failing.
    if (GlyphCacheCreate(params, font, inJob) < 0) {
        FontWinDeleteGdiFont(font);
        return -1;
    }
    return 0;
}

int ScreenLogFontMake(int size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontLoadParams params;
    FontLoadParamsDefault(&params);
    // Null face, thickness 4, edge type, character set -1 and edge -1 (which setup turns into 1),
    // set up synchronously.
    return CreateFontHandleCore(&params, nullptr, size, 4, kFontTypeEdge, -1, -1, 0, -1, 0);
}

// ---- Getters and setters -------------------------------------------------------------------

int FontHandleResolve(int handle)
{
    // Only -2 is special: it stands for the default font, which DefaultFontSync updates before it
    // is returned.
    if (handle != -2) return handle;
    DefaultFontSync();
    return FontDefaults.defaultFont;
}

FontObject* FontHandleLookup(int handle)
{
    handle = FontHandleResolve(handle);
    // Rejects negatives and handles of any other kind before resolving the object.
    if (handle < 0 || HandleValueKind(handle) != kFontKind) return nullptr;
    auto* font = static_cast<FontObject*>(HandleResolve(handle));
    // A font whose asynchronous setup has not finished (non-zero loadCount) is treated as not
    // there.
    if (!font || font->header.loadCount.load() != 0) return nullptr;
    return font;
}

int FontHandleIsValid(int handle) { return FontHandleLookup(handle) ? 1 : 0; }

int FontHandleCharCodeFormat(int handle)
{
    // Unlike FontHandleLookup, -2 is not resolved here, so callers resolve it first.
    if (handle < 0 || HandleValueKind(handle) != kFontKind) return -1;
    auto* font = static_cast<FontObject*>(HandleResolve(handle));
    if (!font || font->header.loadCount.load() != 0) return -1;
    // The order is: a format set on the handle, then the character set's page, then the process's
    // narrow code page.
    if (font->CharCodeFormat >= 0) return font->CharCodeFormat;
    if (font->CharSetCodePage != 0xFFFF) return font->CharSetCodePage;
    return NarrowCodePage();
}

int FontHandleSize(int handle)
{
    FontObject* font = FontHandleLookup(handle);
    return font ? font->Size : -1;
}

int FontHandleSpacing(int handle)
{
    FontObject* font = FontHandleLookup(handle);
    return font ? font->Spacing : -1;
}

int FontHandleSettings(char16_t* faceName, int* size, int* thickness, int handle, int* fontType, int* charSetIndex,
                       int* edgeSize, int* italic)
{
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    // The caller's buffer must hold kFontFaceNameUnits units.
    if (faceName) CopyFace(faceName, font->FaceName);
    if (size) *size = font->Size;
    if (thickness) *thickness = font->Thickness;
    if (fontType) *fontType = font->FontType;
    if (charSetIndex) *charSetIndex = font->CharSetIndex;
    if (edgeSize) *edgeSize = font->EdgeSize;
    if (italic) *italic = font->Italic;
    return 0;
}

int FontHandleSetCharCodeFormat(int codePage, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    // Any value is stored. A negative one brings back the fallback order in
    // FontHandleCharCodeFormat.
    font->CharCodeFormat = codePage;
    return 0;
}

int FontHandleSetSpacing(int spacing, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    font->Spacing = spacing;
    return 0;
}

int FontHandleSetDeleteFlag(int handle, int32_t* flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    font->DeletedFlagPointer = flag;
    // The flag is cleared now; the delete hook sets it to 1 when the font is destroyed.
    if (flag) *flag = 0;
    return 0;
}

// ---- Image glyphs ----------------------------------------------------------------------------

int ImageGlyphRegister(int handle, const char* character, int graph, int x, int y, int advance)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Resolved here because FontHandleCharCodeFormat does not resolve -2 itself.
    handle = FontHandleResolve(handle);
    const int page = FontHandleCharCodeFormat(handle);
    if (page < 0 || !character) return -1;
    char16_t fixed[512];
    char16_t* heap = nullptr;
    // With 489 fixed units, text of up to 473 units (473 + 16 = 489) converts into the stack
    // buffer; longer text goes to the heap.
    const char16_t* wide = NarrowToWide(character, page, fixed, 505 - 16, 2, 32, &heap);
    if (!wide) return -1;
    const int result = ImageGlyphRegisterW(handle, wide, graph, x, y, advance);
    if (heap) KY_FREE(heap);
    return result;
}

int ImageGlyphRegisterW(int handle, const char16_t* character, int graph, int x, int y, int advance)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontObject* font = FontHandleLookup(handle);
    if (!font || !character) return -1;
    int bytes = 0;
    // Only the first character of the string is read and used as the glyph's code.
    const uint32_t code = CodeCharRead(character, 1200, &bytes);
    FontImageGlyph* glyph = nullptr;
    // A code already registered is found and overwritten, so each code has at most one image
    // glyph.
    for (int i = 0; i < font->ImageGlyphCount; ++i)
        if (font->ImageGlyphs[i].Code == code) glyph = &font->ImageGlyphs[i];
    if (!glyph) {
        // A full table refuses only new codes; existing codes can still be replaced.
        if (font->ImageGlyphCount >= kFontImageGlyphMax) return -1;
        glyph = &font->ImageGlyphs[font->ImageGlyphCount++];
    }
    int width = 0, height = 0;
    DrawTargetSize(graph, &width, &height);
    *glyph = FontImageGlyph{};
    glyph->Code = code;
    glyph->InUse = 1;
    glyph->IsImageGlyph = 1;
    glyph->OffsetX = static_cast<int16_t>(x);
    glyph->OffsetY = static_cast<int16_t>(y);
    glyph->Advance = static_cast<int16_t>(advance);
    glyph->Width = static_cast<uint16_t>(width);
    glyph->Height = static_cast<uint16_t>(height);
    // CellIndex holds the graph handle rather than a cache cell.
    glyph->CellIndex = graph;
    return 0;
}

// ---- All fonts -------------------------------------------------------------------------------

int FontHandlesRebuildAll()
{
    if (GraphicsThreadCheck() < 0) return -1;
    HandleManager& manager = HandleManagers[kFontKind];
    if (!manager.initialised.load()) return -1;
    const int oldDefault = FontDefaults.defaultFont;
    int rebuiltDefault = -1;
    // Walks the used slot range while any font is live; empty slots are skipped.
    for (int slot = manager.lowestUsed.load(); slot <= manager.highestUsed.load() && manager.liveCount.load() > 0;
         ++slot) {
        auto* font = static_cast<FontObject*>(manager.slots[slot].load());
        if (!font) continue;
        char16_t face[kFontFaceNameUnits];
        // The settings are copied out first because HandleDestroy below frees the font object.
        CopyFace(face, font->FaceName);
        const int size = font->Size, thickness = font->Thickness, type = font->FontType;
        const int charSet = font->CharSetIndex, edge = font->EdgeSize, italic = font->Italic;
        const int spacing = font->Spacing, format = font->CharCodeFormat;
        const int handle = font->header.handle;
        // The cache image goes over to the font made again (KeptCacheImage).
        KeptCacheImage kept{};
        // The cache image is detached so the delete hook does not free its pixels, and the rebuilt
        // font can take them over.
        if (font->UsesTextureCache && font->CacheImage.pixels) {
            kept = {font->CacheImage, font->CacheCellsWritten, font->MaxGlyphWidth, font->CacheCellsPerColumn,
                    font->GreyLevelTexture};
            font->CacheImage.pixels = nullptr;
        }
        HandleDestroy(handle);
        FontLoadParams params;
        FontLoadParamsDefault(&params);
        // The kept image is published only for the duration of this one CreateAndSetup call.
        gKeptCacheImage = &kept;
        // The old handle value is passed as reuse, so the rebuilt font is asked to keep the same
        // handle.
        const int made = CreateAndSetup(&params, face, size, thickness, type, charSet, edge, italic, handle);
        gKeptCacheImage = nullptr;
        KY_FREE(kept.image.pixels);
        // Spacing and code format are not part of setup, so they are put back afterwards; they
        // apply only if the font was made.
        FontHandleSetSpacing(spacing, handle);
        FontHandleSetCharCodeFormat(format, handle);
        if (handle == oldDefault && made >= 0) rebuiltDefault = made;
    }
    // The rebuilt default font stays the default font (else every rebuild
    // would leave one orphan font behind and fill the table).
    if (rebuiltDefault >= 0 && !FontDefaults.fallbackInUse) {
        FontDefaults.defaultFont = rebuiltDefault;
        HandleSetDeletedFlag(rebuiltDefault, &FontDefaults.defaultFont);
    }
    return 0;
}

int FontHandlesResetAll(int stop)
{
    if (GraphicsThreadCheck() < 0) return -1;
    LogTextAddWide(u"フォントの初期化を行います\n");
    LogIndentUp();
    char16_t face[kFontFaceNameUnits];
    int size = 0, thickness = 0, charSet = 0, italic = 0, type = 0, edge = 0;
    // A default handle of 0 or below, or one that no longer resolves, counts as no default font.
    const bool hadDefault = FontDefaults.defaultFont > 0 && FontHandleLookup(FontDefaults.defaultFont);
    if (hadDefault) {
        FontObject* font = FontHandleLookup(FontDefaults.defaultFont);
        // Uses the requested face and character set rather than the substituted ones, so the new
        // default asks for the same font.
        CopyFace(face, font->RequestedFaceName);
        size = font->Size;
        thickness = font->Thickness;
        charSet = font->RequestedCharSetIndex;
        italic = font->Italic;
        type = font->FontType;
        edge = font->EdgeSize;
    }
    // Every font handle is destroyed, including the default.
    HandleDestroyAll(kFontKind, nullptr);
    // With stop non-zero, as in FontSystemShutDown, no default font is made again.
    if (!stop) {
        FontLoadParams params;
        FontLoadParamsDefault(&params);
        int handle;
        if (hadDefault) {
            handle = CreateAndSetup(&params, face, size, thickness, type, charSet, edge, italic, -1);
        } else {
            const FontDefaultsRecord& d = FontDefaults;
            handle = CreateAndSetup(&params, d.faceName, d.size, d.thickness, d.fontType, d.charSetIndex,
                                    (d.fontType & 1) ? d.edgeSize : -1, d.italic, -1);
        }
        // The handle may be -1 if creation failed; the fallback flag is cleared in either case.
        FontDefaults.defaultFont = handle;
        FontDefaults.fallbackInUse = 0;
        if (handle > 0) HandleSetDeletedFlag(handle, &FontDefaults.defaultFont);
    }
    LogIndentDown();
    LogTextAddWide(u"フォントの初期化は正常に終了しました\n");
    return 0;
}

int32_t FontHandleInitHook(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* font = static_cast<FontObject*>(object);
    // -1 marks "no texture", which the delete hook tests before it releases anything.
    font->CacheTexture = -1;
    font->CacheEdgeTexture = -1;
    // The platform part points into the font object itself, at its embedded GDI part.
    font->PlatformPart = &font->GdiPart;
    return 0;
}

int32_t FontHandleDeleteHook(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* font = static_cast<FontObject*>(object);
    FontWinRelease(font);
    KY_FREE(font->MemoryCachePixels);
    font->MemoryCachePixels = nullptr;
    KY_FREE(font->RasterWorkBuffer);
    font->RasterWorkBuffer = nullptr;
    // The edge texture is released only when the main cache texture exists. Both are then set back
    // to -1.
    if (font->CacheTexture >= 0) {
        ReleaseGraph(font->CacheTexture);
        if (font->CacheEdgeTexture >= 0) ReleaseGraph(font->CacheEdgeTexture);
        font->CacheTexture = font->CacheEdgeTexture = -1;
    }
    KY_FREE(font->CacheImage.pixels);
    font->CacheImage.pixels = nullptr;
    KY_FREE(font->DataBlock);
    font->DataBlock = nullptr;
    // Tells the holder of the pointer given to FontHandleSetDeleteFlag that the font is gone.
    if (font->DeletedFlagPointer) *font->DeletedFlagPointer = 1;
    return 0;
}

int FontSystemStartUp()
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontDefaultsRecord& d = FontDefaults;
    // A second start-up without a shut-down is refused.
    if (d.initialised) return -1;
    d.initialised = 1;
    DeviceHandleKindRegister(kFontKind, sizeof(FontObject), kFontMaxCount, FontHandleInitHook, FontHandleDeleteHook,
                             u"Font");
    d.fullWidthSpace = 0x3000;
    // Only settings not given beforehand get the defaults. All Given flags are then cleared, so
    // values given before start-up are used once.
    if (!d.faceNameGiven) d.faceName[0] = 0;
    if (!d.sizeGiven) d.size = 16;
    if (!d.thicknessGiven) d.thickness = 6;
    if (!d.fontTypeGiven) d.fontType = 0;
    if (!d.charSetGiven) d.charSetIndex = CharSetGet();
    if (!d.edgeSizeGiven) d.edgeSize = 1;
    if (!d.italicGiven) d.italic = 0;
    if (!d.spacingGiven) d.spacing = 0;
    d.faceNameGiven = d.sizeGiven = d.thicknessGiven = d.fontTypeGiven = 0;
    d.charSetGiven = d.edgeSizeGiven = d.italicGiven = d.spacingGiven = 0;
    for (int i = 0; i < 256; ++i) {
        // Bit counts per byte, e.g. 0xB5 gives 5. Levels 0..255 are scaled to 0..16, e.g. 128
        // gives 16 * 128 / 255 = 8.
        d.bitCountTable[i] = static_cast<uint8_t>(__builtin_popcount(i));
        d.level255To16Table[i] = static_cast<uint8_t>(16 * i / 255);
    }
    for (int i = 0; i < 16; ++i) {
        // Level 0 stays 0 and others shift up by one, so 15 maps to 16. The 64 scale maps 7 to 64
        // * 7 / 15 = 29 and 15 to 64.
        d.level15To16Table[i] = static_cast<uint8_t>(i == 0 ? 0 : i + 1);
        d.level15To64Table[i] = static_cast<uint8_t>(64 * i / 15);
    }
    d.defaultFont = 0;
    d.fallbackInUse = 0;
    // Creates the default font from the settings just completed.
    FontHandlesResetAll(0);
    return 0;
}

int FontSystemShutDown()
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontDefaultsRecord& d = FontDefaults;
    if (!d.initialised) return -1;
    // Destroys every font without making a new default font, before the kind is unregistered.
    FontHandlesResetAll(1);
    HandleKindUnregister(kFontKind);
    KY_FREE(d.fallbackImage);
    d.fallbackImage = nullptr;
    // The fallback glyph graphs are released only when the first entry is above 1; the array is
    // zeroed in either case.
    if (d.fallbackGlyphs[0] > 1)
        for (int i = 0; i < 128; ++i)
            if (d.fallbackGlyphs[i] > 0) ReleaseGraph(d.fallbackGlyphs[i]);
    std::memset(d.fallbackGlyphs, 0, sizeof d.fallbackGlyphs);
    d.fallbackInUse = 0;
    d.defaultFont = 0;
    d.initialised = 0;
    return 0;
}

}  // namespace KyLib

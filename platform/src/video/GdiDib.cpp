// DIB sections and memory device contexts over plain memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "UserInternal.h"
#include "win/display.h"
#include "win/gdi_dib.h"
#include "win/gdi_font.h"

namespace {

struct DibSection;

// A memory context's whole state is the section selected into it. It is null until SelectObject
// hands it a registered section, and SelectObject sets it back to null when given any object that
// is not one.
struct MemoryDc {
    DibSection* selected = nullptr;
};

// The header is kept top-down (negative biHeight) with biSize fixed. The pixels hold |height| rows
// of rowBytes each and are zeroed at creation. The palette is filled only for 8-bit sections.
struct DibSection {
    BITMAPINFOHEADER header{};
    RGBQUAD palette[256]{};
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
};

// The live objects of this file, so that handles of other kinds (window
// contexts, brushes) are told apart without reading through them.
std::mutex gDibMutex;
// The set is allocated once and never destroyed, so it is still usable from calls made during
// static destruction. It holds memory contexts and sections together, and every access takes
// gDibMutex.
std::set<const void*>& LiveObjects()
{
    static auto* live = new std::set<const void*>();
    return *live;
}

// A null or unknown handle yields null, so callers can pass any handle kind and fall through to
// other handlers.
template <typename T>
T* Registered(const void* handle)
{
    std::lock_guard<std::mutex> lock(gDibMutex);
    return handle && LiveObjects().count(handle) ? static_cast<T*>(const_cast<void*>(handle)) : nullptr;
}

// Null from a failed nothrow new passes straight through unregistered, so the caller's result is
// simply null.
template <typename T>
T* Register(T* object)
{
    if (!object) return nullptr;
    std::lock_guard<std::mutex> lock(gDibMutex);
    LiveObjects().insert(object);
    return object;
}

// Only the call that actually removes the handle gets true. A second delete of the same handle
// gets false, and its caller then returns without freeing.
bool Unregister(const void* handle)
{
    std::lock_guard<std::mutex> lock(gDibMutex);
    return handle && LiveObjects().erase(handle) == 1;
}

MemoryDc* AsDc(HDC dc) { return Registered<MemoryDc>(dc); }
DibSection* AsDib(HGDIOBJ object) { return Registered<DibSection>(object); }

// Rows are padded to a 4-byte boundary. For example, width 3 at 24 bits is 72 bits, (72 + 31) / 32
// = 3 dwords, which is 12 bytes. The product is taken in 64 bits.
size_t RowBytes(int64_t width, int bitCount) { return static_cast<size_t>(((width * bitCount + 31) / 32) * 4); }

// Scales a channel of `width` bits to 8 bits by repeating its bits downward. For 5 bits, 0x1F
// becomes 0xF8 | 0x07 = 0xFF and 0x10 becomes 0x80 | 0x04 = 0x84. Channels of 8 bits or more keep
// their top 8 bits.
uint8_t Widen(uint32_t value, int width)
{
    if (width <= 0) return 0;
    if (width >= 8) return static_cast<uint8_t>(value >> (width - 8));
    const uint32_t top = value << (8 - width);
    uint32_t out = top;
    for (int s = width; s < 8; s += width) out |= top >> s;
    return static_cast<uint8_t>(out);
}

// The shift is the mask's lowest set bit and the width is the run of set bits above it. For
// example, 0x03E0 gives shift 5 and width 5. A zero mask leaves both at zero, so Of returns 0.
struct Channel {
    uint32_t mask;
    int shift, width;
    explicit Channel(uint32_t m) : mask(m), shift(0), width(0)
    {
        if (!m) return;
        while (!(m >> shift & 1)) ++shift;
        while (shift + width < 32 && (m >> (shift + width) & 1)) ++width;
    }
    // For example, mask 0x7C00 with v = 0x7FFF gives (0x7FFF & 0x7C00) >> 10 = 0x1F, which widens
    // to 0xFF.
    uint8_t Of(uint32_t v) const { return Widen((v & mask) >> shift, width); }
};

}  // namespace

// The argument is not read. A failed allocation gives a null HDC.
HDC CreateCompatibleDC(HDC) { return reinterpret_cast<HDC>(Register(new (std::nothrow) MemoryDc)); }

BOOL DeleteDC(HDC dc)
{
    // Display contexts report success and are left alone. Anything else that is not a registered
    // memory context returns FALSE.
    if (KyPlatform::DisplayDcIndex(dc) >= 0) return TRUE;
    MemoryDc* m = AsDc(dc);
    if (!m || !Unregister(m)) return FALSE;
    // The font state kept for this handle is dropped before the object is freed.
    KyPlatform::FontDcForget(dc);
    delete m;
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    // Cleared first so that every rejection below leaves the caller's pointer null.
    if (bits) *bits = nullptr;
    // Only private-memory sections with RGB colours are made; a file-mapping handle or offset is
    // refused.
    if (!info || usage != DIB_RGB_COLORS || section || offset) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    // INT32_MIN is refused because its magnitude does not fit back into LONG when the header is
    // stored top-down.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biCompression != BI_RGB ||
        (bitCount != 8 && bitCount != 24 && bitCount != 32))
        return nullptr;
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    const size_t rowBytes = RowBytes(h.biWidth, bitCount);
    // Each side is capped at 65536 and the total at 1 GiB. rowBytes is at most 262144 here (65536
    // × 32 / 8), so the product with height fits easily in 64 bits.
    if (h.biWidth > 65536 || height > 65536 || rowBytes * static_cast<uint64_t>(height) > (uint64_t{1} << 30))
        return nullptr;
    auto* dib = new (std::nothrow) DibSection;
    if (!dib) return nullptr;
    dib->header = h;
    dib->header.biSize = sizeof(BITMAPINFOHEADER);
    // Stored top-down whatever the caller asked for, so row 0 of the pixels is the top row.
    // SetDIBitsToDevice negates this value to get the row count.
    dib->header.biHeight = -static_cast<LONG>(height);
    dib->rowBytes = rowBytes;
    if (bitCount == 8) {
        // A biClrUsed of 0, or of 256 or more, means a full 256-entry palette. For example,
        // biClrUsed 16 copies 16 entries and leaves the rest zero.
        const uint32_t count = h.biClrUsed && h.biClrUsed < 256 ? h.biClrUsed : 256;
        std::memcpy(dib->palette, info->bmiColors, count * sizeof(RGBQUAD));
    }
    try {
        // This can still throw bad_alloc under the cap. The unregistered section is then freed and
        // null returned.
        dib->pixels.assign(rowBytes * static_cast<size_t>(height), 0);
    } catch (...) {
        delete dib;
        return nullptr;
    }
    if (bits) *bits = dib->pixels.data();
    return reinterpret_cast<HBITMAP>(Register(dib));
}

// Handles that are not memory contexts go to the window-context path, and fonts go to the font
// path. Any other object replaces the selection, and an unregistered one clears it.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    MemoryDc* m = AsDc(dc);
    if (!m) return KyPlatform::WindowDcSelect(dc, object);
    if (KyPlatform::FontIs(object)) return KyPlatform::FontSelect(dc, object);
    DibSection* previous = m->selected;
    m->selected = AsDib(object);
    // A memory context starts with a stand-in object; hand back something
    // non-null so callers can restore it.
    return previous ? static_cast<HGDIOBJ>(previous) : static_cast<HGDIOBJ>(m);
}

// Returns the number of rows written, or 0 on any refusal. Window contexts get a whole-image draw
// only when every line is supplied from scan 0; memory contexts get the bits converted into their
// selected section.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    MemoryDc* m = AsDc(dc);
    if (!m && KyPlatform::WindowOfDc(dc) && lines >= height && startScan == 0)
        return KyPlatform::WindowDibDraw(dc, 'S', xDest, yDest, static_cast<int>(width), static_cast<int>(height), xSrc,
                                         ySrc, static_cast<int>(width), static_cast<int>(height), bits, info);
    // Bands starting past scan 0 are not handled for memory contexts.
    if (!m || !m->selected || !bits || !info || usage != DIB_RGB_COLORS || startScan != 0) return 0;
    DibSection& dst = *m->selected;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    const bool fields = h.biCompression == BI_BITFIELDS;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
    // BI_BITFIELDS is accepted only at 16 and 32 bits, where three DWORD masks follow the header.
    if (!(h.biCompression == BI_RGB || (fields && (bitCount == 16 || bitCount == 32)))) return 0;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return 0;
    const int dstBits = dst.header.biBitCount;
    // An 8-bit section stores palette indices, so only 8-bit sources, whose indices are copied
    // unchanged, can go into one.
    if (dstBits == 8 && bitCount != 8) return 0;
    const int64_t srcW = h.biWidth, srcH = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    const bool bottomUp = h.biHeight > 0;
    const int64_t dstW = dst.header.biWidth, dstH = -int64_t{dst.header.biHeight};
    const size_t srcRow = RowBytes(srcW, bitCount);
    // Clipped to the request, the source and the section. For example, height 100 from ySrc 20 of
    // a 64-row source into a 50-row section at yDest 10 gives min(100, lines, 44, 40) = 40 rows,
    // when lines ≥ 100.
    const int64_t rows =
        std::min<int64_t>({static_cast<int64_t>(height), static_cast<int64_t>(lines), srcH - ySrc, dstH - yDest});
    const int64_t cols = std::min<int64_t>({static_cast<int64_t>(width), srcW - xSrc, dstW - xDest});
    // Negative origins are refused rather than clipped.
    if (xSrc < 0 || ySrc < 0 || xDest < 0 || yDest < 0 || rows <= 0 || cols <= 0) return 0;

    const auto* colors = info->bmiColors;
    // Indexed sources use biClrUsed entries when it is set and below 2^bitCount; otherwise they
    // use the full 2, 16 or 256.
    const uint32_t paletteCount =
        bitCount <= 8 ? (h.biClrUsed && h.biClrUsed < (1u << bitCount) ? h.biClrUsed : 1u << bitCount) : 0;
    // Without BI_BITFIELDS the masks are 5-5-5 for 16 bits and 8-8-8 for 32. With it, the masks
    // are read from where the palette would start.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (fields) std::memcpy(masks, colors, sizeof masks);
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);

    const auto* src = static_cast<const uint8_t*>(bits);
    for (int64_t y = 0; y < rows; ++y) {
        const int64_t sy = ySrc + y;
        // A bottom-up source stores its last image row first, so source row sy sits at srcH - 1 -
        // sy. The section itself is always top-down.
        const uint8_t* srow = src + static_cast<size_t>(bottomUp ? srcH - 1 - sy : sy) * srcRow;
        uint8_t* drow = dst.pixels.data() + static_cast<size_t>(yDest + y) * dst.rowBytes;
        for (int64_t x = 0; x < cols; ++x) {
            const int64_t sx = xSrc + x;
            uint8_t b = 0, g = 0, r = 0;
            uint32_t index = 0;
            switch (bitCount) {
            // Pixels are packed most-significant first: pixel 0 is bit 7 of byte 0, and at 4 bits
            // the even pixel is the high nibble.
            case 1: index = srow[sx / 8] >> (7 - sx % 8) & 1; break;
            case 4: index = srow[sx / 2] >> (sx % 2 ? 0 : 4) & 0xF; break;
            case 8: index = srow[sx]; break;
            case 16: {
                // Little-endian 16-bit value.
                const uint32_t v = static_cast<uint32_t>(srow[2 * sx] | srow[2 * sx + 1] << 8);
                r = red.Of(v), g = green.Of(v), b = blue.Of(v);
                break;
            }
            case 24: b = srow[3 * sx], g = srow[3 * sx + 1], r = srow[3 * sx + 2]; break;
            case 32: {
                uint32_t v;
                // memcpy reads the possibly unaligned 32-bit value without a cast.
                std::memcpy(&v, srow + 4 * sx, 4);
                r = red.Of(v), g = green.Of(v), b = blue.Of(v);
                break;
            }
            }
            if (bitCount <= 8) {
                if (dstBits == 8) {
                    drow[xDest + x] = static_cast<uint8_t>(index);
                    continue;
                }
                // An index beyond the palette leaves the pixel black.
                if (index < paletteCount)
                    b = colors[index].rgbBlue, g = colors[index].rgbGreen, r = colors[index].rgbRed;
            }
            // Blue, green, red byte order in 24- and 32-bit sections; the fourth byte of a 32-bit
            // pixel is zeroed.
            uint8_t* d = drow + (xDest + x) * (dstBits / 8);
            d[0] = b, d[1] = g, d[2] = r;
            if (dstBits == 32) d[3] = 0;
        }
    }
    return static_cast<int>(rows);
}

// Draws the section selected into the source context at the window's origin, starting at
// sourcePosition (or 0,0) in the section and covering `size`. Succeeds when at least one row is
// drawn.
BOOL UpdateLayeredWindow(HWND window, HDC, POINT*, SIZE* size, HDC sourceDc, POINT* sourcePosition, COLORREF,
                         BLENDFUNCTION*, DWORD)
{
    MemoryDc* m = AsDc(sourceDc);
    if (!window || !m || !m->selected || !size || size->cx <= 0 || size->cy <= 0) return FALSE;
    const DibSection& dib = *m->selected;
    // The section's header with room for the masks that a reader of a
    // BITMAPINFO may expect after it.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } described{dib.header, {0xFF0000, 0xFF00, 0xFF}};
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&described);
    const POINT from = sourcePosition ? *sourcePosition : POINT{0, 0};
    // The window context is released after the draw whatever its result.
    HDC dc = GetDC(window);
    if (!dc) return FALSE;
    const int drawn = KyPlatform::WindowDibDraw(dc, 'L', 0, 0, size->cx, size->cy, from.x, from.y, size->cx, size->cy,
                                                dib.pixels.data(), info);
    ReleaseDC(window, dc);
    return drawn > 0 ? TRUE : FALSE;
}

namespace KyPlatform {
// Frees a section only when it is registered and this call removed it.
bool DibSectionDelete(HGDIOBJ object)
{
    DibSection* dib = AsDib(object);
    if (!dib || !Unregister(dib)) return false;
    delete dib;
    return true;
}

// Null for non-memory contexts and for memory contexts with nothing selected.
HBITMAP DcSelectedBitmap(HDC dc)
{
    MemoryDc* m = AsDc(dc);
    return m ? reinterpret_cast<HBITMAP>(m->selected) : nullptr;
}

// Either output may be null. The header comes back with the negative, top-down height.
bool DibSectionQuery(HBITMAP bitmap, BITMAPINFOHEADER* header, void** bits)
{
    DibSection* dib = AsDib(bitmap);
    if (!dib) return false;
    if (header) *header = dib->header;
    if (bits) *bits = dib->pixels.data();
    return true;
}
}  // namespace KyPlatform

// Describes only DIB sections, and `out` must hold a whole BITMAP. Height is reported positive,
// and the stride is recomputed with RowBytes' padding; for example, width 10 at 8 bits gives (80 +
// 31) / 32 × 4 = 12.
int GetObjectW(HGDIOBJ object, int size, void* out)
{
    BITMAPINFOHEADER header{};
    void* bits = nullptr;
    if (!out || size < static_cast<int>(sizeof(BITMAP)) ||
        !KyPlatform::DibSectionQuery(static_cast<HBITMAP>(object), &header, &bits))
        return 0;
    BITMAP bitmap{};
    bitmap.bmWidth = header.biWidth;
    bitmap.bmHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    bitmap.bmWidthBytes = static_cast<LONG>((static_cast<int64_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4);
    bitmap.bmPlanes = 1;
    bitmap.bmBitsPixel = header.biBitCount;
    bitmap.bmBits = bits;
    std::memcpy(out, &bitmap, sizeof bitmap);
    return static_cast<int>(sizeof bitmap);
}

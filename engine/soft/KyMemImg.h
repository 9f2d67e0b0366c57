#pragma once
// Software images: a MEMIMG is a small view (validity marker, size, pixel
// pointer) over a reference-counted MemImgStore that owns the pixels, the
// palette and the description of the pixel layout. Sub-views share the store.
#include <cstdint>

#include "image/KyBaseImage.h"
#include "win/types.h"

namespace KyLib {

// Format indexes: 0 16-bit R5G6B5 (4 bytes per pixel with alpha: R5G6B5 in
// the low 16 bits, alpha in bits 16-23); 1 32-bit X8R8G8B8 (A8R8G8B8 with
// alpha); 2 one byte per pixel (blend images). With the palette flag, formats
// 0 and 1 hold one-byte palette indexes.
enum MemImgFormat : int32_t {
    kMemImgFormat16 = 0,
    kMemImgFormat32 = 1,
    kMemImgFormat8 = 2,
};

constexpr int32_t kMemImgMagic = 0x12345678;
// Bytes of the palette block; its start holds 256 entries in the store's own
// pixel layout (2-byte R5G6B5 words for format 0, 4-byte X8R8G8B8 words for
// format 1).
constexpr size_t kMemImgPaletteBytes = 2048;
// Widest and tallest image: every column and row, and the one past the end,
// fits an int16 span record.
constexpr int32_t kMemImgMaxSide = 32767;

struct MemImgStore {
    int32_t refCount;  // MEMIMG records that use the store
    int32_t width;     // of the whole image
    int32_t height;
    int32_t pitch;                  // bytes from one row to the next, a multiple of 16
    const ColorFormatDesc* format;  // from MemImgColorFormat, never freed
    uint32_t transparentColor;      // raw pixel value or palette index
    int32_t formatIndex;
    int32_t paletteFlag;
    int32_t paletteCount;  // entries in use (1 + the highest index loaded); 0 until loaded
    int32_t alphaFlag;
    uint8_t* palette;  // kMemImgPaletteBytes, palette stores only
    uint8_t* pixels;   // pitch * height bytes
};

struct MEMIMG {
    int32_t magic;  // kMemImgMagic while the view is valid
    int32_t width;
    int32_t height;
    uint8_t* pixels;  // the view's top-left pixel inside the store's block
    MemImgStore* store;
};

// Creates the store and its pixels (not cleared) and makes the MEMIMG valid.
// -1 when the MEMIMG is already valid, for a size outside 1..kMemImgMaxSide,
// a format index other than 0, 1 and 2, or a failed allocation; a failed
// create leaves the record not valid and holding nothing.
int MemImgCreate(MEMIMG* image, int32_t width, int32_t height, uint32_t transparentColor, int32_t formatIndex,
                 int32_t paletteFlag, int32_t alphaFlag);
// Clears the record, then creates it with transparent colour 0, no palette
// and no alpha; format index -1 stands for SoftRenderState's default.
int MemImgCreateDefault(MEMIMG* image, int32_t width, int32_t height, int32_t formatIndex);
// Makes `view` a view of the rectangle of `parent`; nothing when the parent
// is not valid or the rectangle leaves it. A view that was valid gives up its
// old store reference.
void MemImgSubView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width, int32_t height);
// Drops the view's store reference (freeing the store with the last one) and
// marks the view not valid; nothing for a view that is not valid.
void MemImgRelease(MEMIMG* image);
int MemImgIsValid(const MEMIMG* image);
// Writes the raw value into every pixel of the rectangle (whole view for
// null), clipped to the view; no blending.
void MemImgFillRect(MEMIMG* image, const RECT* rect, uint32_t value);
// Copies the rectangle of the source view (whole view for null) to (x, y) of
// the destination view, converting between the two layouts. Returns the
// converter's result, or -1 when either view is not valid or the rectangle or
// its copy leaves its view.
int MemImgCopyArea(MEMIMG* destination, const MEMIMG* source, const RECT* rect, int32_t x, int32_t y);
// The shared descriptor of a format index (0, 1 or 2) with the alpha or
// palette flag; null for any other index.
const ColorFormatDesc* MemImgColorFormat(int32_t formatIndex, int32_t alphaFlag, int32_t paletteFlag);
// Bytes per pixel of the view's store.
inline int MemImgBytesPerPixel(const MEMIMG* image) { return image->store->format->bytesPerPixel; }

// Writes the rectangle (sx, sy, width, height) of a decoded image, with an
// optional separate alpha image, into the MEMIMG at (dx, dy), converting into
// the store's layout; a palette store also receives the image's palette and,
// without an alpha image, its palette count. Returns the converter's negative
// result when it fails, -1 when the rectangle leaves either image, else 0.
int MemImgFromBaseImage(const BaseImage* color, const BaseImage* alpha, MEMIMG* destination, int32_t sx, int32_t sy,
                        int32_t width, int32_t height, int32_t dx, int32_t dy, int32_t transparentFlag);

}  // namespace KyLib

/*
 * Manages reference-counted software images: a MEMIMG record points into a MemImgStore that holds
 * the pixels, pitch, optional palette and shared format descriptor. MemImgCreate allocates a store
 * with refCount 1 and marks the record valid with the magic value last. MemImgSubView adds a
 * reference and aims a view at an offset inside its parent's pixels, and MemImgRelease drops one,
 * freeing the store at zero. Filling, area copies and conversion from a BaseImage all refuse
 * records that MemImgIsValid rejects. Format descriptors are built on first request into static
 * slots that every store of that format points at.
 */
#include "soft/KyMemImg.h"

#include <algorithm>
#include <cstring>

#include "base/KyMath.h"
#include "image/KyPixelConvert.h"
#include "memory/KyMemory.h"
#include "soft/KySoftRender.h"

namespace KyLib {
namespace {

// The descriptors of MemImgColorFormat, each built on its first request.
struct FormatSlot {
    bool built;
    ColorFormatDesc desc;
};
// MemImgColorFormat indexes the first dimension by formatIndex itself, after checking that it is
// one of the two direct formats.
constinit FormatSlot FormatSlots[2][3]{};  // [format index 0 / 1][plain, alpha, palette]
constinit FormatSlot BlendFormatSlot{};

// Variant 1 (alpha) is always 32 bits wide; for the 16-bit format the alpha mask sits above the
// 565 colour bits. This matches the 4 bytes per pixel that BytesPerPixel gives that case. Variant
// 2 (palette) is 8 bits with the same colour masks.
void BuildFormat(ColorFormatDesc* desc, int32_t formatIndex, int32_t variant)
{
    const bool wide = formatIndex == kMemImgFormat32;
    const uint32_t r = wide ? 0xFF0000u : 0xF800u, g = wide ? 0xFF00u : 0x07E0u, b = wide ? 0xFFu : 0x001Fu;
    switch (variant) {
    case 1: MakeColorFormat(desc, 32, r, g, b, wide ? 0xFF000000u : 0xFF0000u); break;
    case 2: MakeColorFormat(desc, 8, r, g, b, 0); break;
    default: MakeColorFormat(desc, wide ? 32 : 16, r, g, b, 0); break;
    }
}

// A single byte serves as every channel, so all four widths are 8 and all four masks are 0xFF.
void BuildBlendFormat(ColorFormatDesc* desc)
{
    std::memset(desc, 0, sizeof *desc);
    desc->bytesPerPixel = 1;
    desc->bitsPerPixel = 8;
    desc->redWidth = desc->greenWidth = desc->blueWidth = desc->alphaWidth = 8;
    desc->redMask = desc->greenMask = desc->blueMask = desc->alphaMask = 0xFF;
}

// For example, the 16-bit format with alpha gets 4 bytes, because its descriptor is 32 bits wide.
// The only remaining format, the 8-bit one, gets 1 byte.
int BytesPerPixel(int32_t formatIndex, int32_t paletteFlag, int32_t alphaFlag)
{
    if (paletteFlag) return 1;
    if (formatIndex == kMemImgFormat16) return alphaFlag ? 4 : 2;
    return formatIndex == kMemImgFormat32 ? 4 : 1;
}

void FreeStore(MemImgStore* store)
{
    TrackedFree(store->pixels);
    store->pixels = nullptr;
    TrackedFree(store->palette);
    store->palette = nullptr;
    TrackedFree(store);
}

// The area (x, y, w, h) lies inside a limitW x limitH image.
bool AreaInside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t limitW, int64_t limitH)
{
    // The bounds are 64-bit, so x + w cannot overflow for any 32-bit inputs.
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= limitW && y + h <= limitH;
}

}  // namespace

const ColorFormatDesc* MemImgColorFormat(int32_t formatIndex, int32_t alphaFlag, int32_t paletteFlag)
{
    // The 8-bit format ignores both flags and always returns the one blend descriptor.
    if (formatIndex == kMemImgFormat8) {
        if (!BlendFormatSlot.built) {
            BuildBlendFormat(&BlendFormatSlot.desc);
            BlendFormatSlot.built = true;
        }
        return &BlendFormatSlot.desc;
    }
    if (formatIndex != kMemImgFormat16 && formatIndex != kMemImgFormat32) return nullptr;
    // A palette takes precedence over alpha, mirroring the flag normalisation in MemImgCreate.
    const int32_t variant = paletteFlag ? 2 : alphaFlag ? 1 : 0;
    FormatSlot& slot = FormatSlots[formatIndex][variant];
    if (!slot.built) {
        BuildFormat(&slot.desc, formatIndex, variant);
        slot.built = true;
    }
    return &slot.desc;
}

int MemImgCreate(MEMIMG* image, int32_t width, int32_t height, uint32_t transparentColor, int32_t formatIndex,
                 int32_t paletteFlag, int32_t alphaFlag)
{
    // A record that is already valid is refused, so a live store is never overwritten; callers
    // must release it first.
    if (image->magic == kMemImgMagic) return -1;
    // A record that is not valid holds no store of ours: release cleared its
    // pointer and a failed create frees what it allocated, so whatever the
    // field holds now is not followed.
    image->store = nullptr;
    if (width < 1 || height < 1 || width > kMemImgMaxSide || height > kMemImgMaxSide) return -1;
    if (formatIndex < kMemImgFormat16 || formatIndex > kMemImgFormat8) return -1;
    // The 8-bit format carries neither palette nor alpha, and alpha is dropped when a palette is
    // present, so each flag ends as exactly 0 or 1.
    if (formatIndex == kMemImgFormat8) paletteFlag = alphaFlag = 0;
    paletteFlag = paletteFlag ? 1 : 0;
    alphaFlag = alphaFlag && !paletteFlag ? 1 : 0;

    auto* store = static_cast<MemImgStore*>(KY_ALLOC_ZEROED(sizeof(MemImgStore)));
    if (!store) return -1;
    store->width = width;
    store->height = height;
    store->refCount = 1;
    store->transparentColor = transparentColor;
    store->formatIndex = formatIndex;
    store->paletteFlag = paletteFlag;
    store->alphaFlag = alphaFlag;
    if (paletteFlag) {
        store->palette = static_cast<uint8_t*>(KY_ALLOC_ZEROED(kMemImgPaletteBytes));
        if (!store->palette) {
            FreeStore(store);
            return -1;
        }
    }
    const int32_t bytes = BytesPerPixel(formatIndex, paletteFlag, alphaFlag);
    // Rows are padded to a multiple of 16 bytes: width 3 at 2 bytes is 6 bytes, giving a pitch of
    // 16, and width 9 at 4 bytes is 36, giving 48.
    store->pitch = (width * bytes + 15) & ~15;
    store->format = MemImgColorFormat(formatIndex, alphaFlag, paletteFlag);
    store->pixels = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(store->pitch) * static_cast<size_t>(height)));
    if (!store->pixels) {
        FreeStore(store);
        return -1;
    }
    // The record is filled in only after every allocation has succeeded, so a failed create leaves
    // it invalid.
    image->store = store;
    image->width = width;
    image->height = height;
    image->pixels = store->pixels;
    image->magic = kMemImgMagic;
    return 0;
}

int MemImgCreateDefault(MEMIMG* image, int32_t width, int32_t height, int32_t formatIndex)
{
    *image = MEMIMG{};
    // -1 selects the render state's default format; the image gets transparent colour 0, no
    // palette and no alpha.
    if (formatIndex == -1) formatIndex = SoftRenderState.defaultFormatIndex;
    return MemImgCreate(image, width, height, 0, formatIndex, 0, 0);
}

void MemImgSubView(MEMIMG* view, const MEMIMG* parent, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!MemImgIsValid(parent)) return;
    if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t{x} + width > parent->width ||
        int64_t{y} + height > parent->height)
        return;
    MemImgStore* store = parent->store;
    // The offset is taken from the parent's pixels, not the store's base, so a view of a view
    // lands at the sum of both offsets. The row pitch stays the store's.
    uint8_t* pixels = parent->pixels + static_cast<ptrdiff_t>(x) * store->format->bytesPerPixel +
                      static_cast<ptrdiff_t>(y) * store->pitch;
    // The new reference is taken before the old one goes, so that a view of
    // its own store (or of itself) keeps the store alive.
    ++store->refCount;
    MemImgRelease(view);
    view->magic = kMemImgMagic;
    view->width = width;
    view->height = height;
    view->pixels = pixels;
    view->store = store;
}

void MemImgRelease(MEMIMG* image)
{
    // Clearing the magic and the store pointer makes a second release do nothing.
    if (!MemImgIsValid(image)) return;
    MemImgStore* store = image->store;
    if (--store->refCount == 0) FreeStore(store);
    image->store = nullptr;
    image->magic = 0;
}

int MemImgIsValid(const MEMIMG* image) { return image->magic == kMemImgMagic && image->store != nullptr ? 1 : 0; }

void MemImgFillRect(MEMIMG* image, const RECT* rect, uint32_t value)
{
    if (!MemImgIsValid(image)) return;
    // With no rect the whole image is filled; otherwise the rect is clipped to the image first.
    RECT r{0, 0, image->width, image->height};
    if (rect) {
        const RECT bounds = r;
        r = *rect;
        ClipRect(&r, &bounds);
    }
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    const int bytes = MemImgBytesPerPixel(image);
    if (bytes != 1 && bytes != 2 && bytes != 4) return;
    const ptrdiff_t pitch = image->store->pitch;
    uint8_t* row = image->pixels + static_cast<ptrdiff_t>(r.top) * pitch + static_cast<ptrdiff_t>(r.left) * bytes;
    // One row is written unit by unit, the others copy it.
    uint8_t* first = row;
    if (bytes == 1) {
        std::memset(first, static_cast<int>(value & 0xFF), static_cast<size_t>(w));
    } else {
        uint8_t unit[4];
        // Each pixel receives the first bytes of value as it lies in memory, which are its low
        // bytes on a little-endian machine.
        std::memcpy(unit, &value, 4);
        for (int32_t i = 0; i < w; ++i) std::memcpy(first + i * bytes, unit, static_cast<size_t>(bytes));
    }
    // Every row after the first is one memcpy of w * bytes from the finished first row.
    for (int32_t y = 1; y < h; ++y) {
        row += pitch;
        std::memcpy(row, first, static_cast<size_t>(w) * bytes);
    }
}

int MemImgCopyArea(MEMIMG* destination, const MEMIMG* source, const RECT* rect, int32_t x, int32_t y)
{
    if (!MemImgIsValid(destination) || !MemImgIsValid(source)) return -1;
    const RECT r = rect ? *rect : RECT{0, 0, source->width, source->height};
    const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
    // Nothing is clipped: both the source area and its placement at (x, y) must lie wholly inside
    // their images, or -1 is returned.
    if (!AreaInside(r.left, r.top, w, h, source->width, source->height) ||
        !AreaInside(x, y, w, h, destination->width, destination->height))
        return -1;
    const MemImgStore *ds = destination->store, *ss = source->store;
    return ConvertPixelsBetweenFormats(destination->pixels, ds->pitch, ds->format, source->pixels, ss->pitch,
                                       ss->format, nullptr, 0, nullptr, x, y, &r, 0, 0, 0, 0, 0, 0, 0, 0);
}

int MemImgFromBaseImage(const BaseImage* color, const BaseImage* alpha, MEMIMG* destination, int32_t sx, int32_t sy,
                        int32_t width, int32_t height, int32_t dx, int32_t dy, int32_t transparentFlag)
{
    if (!MemImgIsValid(destination)) return -1;
    if (!AreaInside(sx, sy, width, height, color->width, color->height) ||
        !AreaInside(dx, dy, width, height, destination->width, destination->height) ||
        (alpha && !AreaInside(sx, sy, width, height, alpha->width, alpha->height)))
        return -1;
    MemImgStore* store = destination->store;
    const RECT src{sx, sy, sx + width, sy + height};
    // An 8-bit destination gets a conversion without alpha or transparency; its result is ignored
    // and 0 is returned.
    if (store->formatIndex == kMemImgFormat8) {
        ConvertPixelsBetweenFormats(destination->pixels, store->pitch, store->format, color->pixels, color->pitch,
                                    &color->format, nullptr, 0, nullptr, dx, dy, &src, 0, 0, 0, 0, 1, 1, 0, 0);
        return 0;
    }
    const int result = ConvertPixelsBetweenFormats(destination->pixels, store->pitch, store->format, color->pixels,
                                                   color->pitch, &color->format, alpha ? alpha->pixels : nullptr,
                                                   alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr, dx, dy,
                                                   &src, 0, transparentFlag, store->transparentColor, 0, 0, 0, 0, 0);
    if (result < 0) return result;
    if (!store->paletteFlag) return 0;
    // Without an alpha image, the conversion's non-negative result plus one becomes paletteCount;
    // with one, paletteCount keeps its previous value.
    if (!alpha) store->paletteCount = result + 1;
    const uint8_t(*entries)[4] = color->format.palette;  // {blue, green, red, unused}
    // All 256 entries of the colour image's palette are rewritten in the destination's format. In
    // 565, r = 255, g = 128, b = 64 becomes (31 << 11) | (32 << 5) | 8 = 0xFC08.
    for (int i = 0; i < 256; ++i) {
        const uint32_t b = entries[i][0], g = entries[i][1], r = entries[i][2];
        if (store->formatIndex == kMemImgFormat32) {
            const uint32_t word = r << 16 | g << 8 | b;
            std::memcpy(store->palette + 4 * i, &word, 4);
        } else {
            const auto word = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
            std::memcpy(store->palette + 2 * i, &word, 2);
        }
    }
    return 0;
}

}  // namespace KyLib

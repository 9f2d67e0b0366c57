/*
 * Describes pixel layouts in a ColorFormatDesc and works on BaseImage records built from them. A
 * layout is either a set of bit masks with a derived shift and width per channel, or a count of
 * equal channels. Format builders fill a desc; the create functions copy one into an image, check
 * the byte size in 64-bit arithmetic and allocate the pixels. Pixel access goes through
 * PreparePixelAccess, which expands a compressed image first. It then either unpacks a 1 to 4 byte
 * value through the masks or the palette, or converts per-channel half or single floats to and
 * from the 0..255 range. Other helpers size mip chains, find the highest palette index and convert
 * half floats.
 */
#include "image/KyBaseImage.h"

#include <bit>
#include <cstring>

#include "image/KyImageOps.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Fills the channel fields shared by the 8-bit RGB formats; bytesPerPixel, bitsPerPixel and
// unusedMask are left for SetRgb8Layout.
void SetRgb8Masks(ColorFormatDesc* d)
{
    d->compression = 0;
    d->channelCount = d->channelBits = d->floatFlag = 0;
    d->redWidth = d->greenWidth = d->blueWidth = 8;
    d->redShift = 16;
    d->greenShift = 8;
    d->blueShift = 0;
    d->redMask = 0xFF0000;
    d->greenMask = 0xFF00;
    d->blueMask = 0xFF;
    d->alphaWidth = d->alphaShift = 0;
    d->alphaMask = 0;
    d->highestPaletteIndex = 0;
}

// A channel narrower or wider than 8 bits scaled from 0..255.
uint32_t ChannelFrom8(int value, int width)
{
    // Only the low byte of the input counts. A narrower channel drops low bits, so 200 at width 5
    // gives 25. A wider channel scales, so 255 at width 10 gives 1023 and 128 gives 513.
    const uint32_t v = static_cast<uint32_t>(value) & 0xFF;
    if (width <= 8) return v >> (8 - width);
    return static_cast<uint32_t>((uint64_t{v} * ((uint64_t{1} << width) - 1)) / 255);
}

// A channel value placed at the top of a byte (low bits 0), or narrowed.
uint32_t ChannelTo8Top(uint32_t value, int width)
{
    // 25 at width 5 gives 200, and 1023 at width 10 gives 255. Unlike ScaleTo255, this turns a
    // full 5-bit value into 248, not 255.
    if (width <= 8) return (value << (8 - width)) & 0xFF;
    return value >> (width - 8);
}

uint32_t ScaleTo255(uint32_t value, int width)
{
    // Width 0 would divide by 2^0 - 1 = 0, so a missing channel reads as 0.
    if (width == 0) return 0;
    // 31 at width 5 gives 255, and 16 gives 131.
    return static_cast<uint32_t>(uint64_t{value} * 255 / ((uint64_t{1} << width) - 1));
}

int PixelBytesOrZero(const ColorFormatDesc& f) { return f.bytesPerPixel; }

}  // namespace

bool ImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel, size_t* out)
{
    // Capping bytesPerPixel at 16 keeps the row size within the rowBytes limit checked next.
    if (width <= 0 || width > kImageMaxSide || bytesPerPixel <= 0 || bytesPerPixel > 16) return false;
    return ImageRowsBytes(width * bytesPerPixel, height, out);
}

bool ImageRowsBytes(int64_t rowBytes, int64_t height, size_t* out)
{
    if (rowBytes <= 0 || height <= 0 || height > kImageMaxSide || rowBytes > kImageMaxSide * 16) return false;
    // The product is formed in 64 bits and compared with kImageMaxBytes before it is narrowed to
    // size_t.
    const uint64_t total = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);
    if (total > kImageMaxBytes) return false;
    *out = static_cast<size_t>(total);
    return true;
}

void MaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width)
{
    if (mask == 0) {
        *shift = *width = 0;
        return;
    }
    // Mask 0x00FF00 gives shift 8 and width 8. Only the lowest run of ones counts, so 0b1011 gives
    // width 2.
    const int s = std::countr_zero(mask);
    *shift = static_cast<uint8_t>(s);
    *width = static_cast<uint8_t>(std::countr_one(mask >> s));
}

int MakeColorFormat(ColorFormatDesc* desc, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    uint32_t alphaMask, int channelCount, int channelBits, int floatFlag)
{
    // The whole desc is cleared first, so any field the chosen form does not set is 0.
    std::memset(desc, 0, sizeof *desc);
    // Channel form: equal channels and no masks. 4 channels of 16 bits give 8 bytes per pixel.
    if (channelCount != 0 && channelBits != 0) {
        desc->channelCount = static_cast<uint8_t>(channelCount);
        desc->channelBits = static_cast<uint8_t>(channelBits);
        desc->floatFlag = static_cast<uint8_t>(floatFlag);
        desc->bytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    desc->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    desc->bytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
    desc->redMask = redMask;
    desc->greenMask = greenMask;
    desc->blueMask = blueMask;
    desc->alphaMask = alphaMask;
    // A shift by 32 is undefined, so a 32-bit pixel takes the full mask directly. With 32 bits,
    // 8-bit red, green and blue and no alpha, unusedMask becomes 0xFF000000.
    const uint32_t all = bitsPerPixel >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bitsPerPixel) - 1;
    desc->unusedMask = all & ~(redMask | greenMask | blueMask | alphaMask);
    MaskShiftWidth(redMask, &desc->redShift, &desc->redWidth);
    MaskShiftWidth(greenMask, &desc->greenShift, &desc->greenWidth);
    MaskShiftWidth(blueMask, &desc->blueShift, &desc->blueWidth);
    MaskShiftWidth(alphaMask, &desc->alphaShift, &desc->alphaWidth);
    MaskShiftWidth(desc->unusedMask, &desc->unusedShift, &desc->unusedWidth);
    return 0;
}

namespace {
// The 8-bit red, green and blue channels in a pixel of `bytes` bytes with the
// given unused bits.
void SetRgb8Layout(ColorFormatDesc* d, int bytes, uint32_t unusedMask)
{
    SetRgb8Masks(d);
    d->bytesPerPixel = static_cast<uint8_t>(bytes);
    d->bitsPerPixel = static_cast<uint8_t>(bytes * 8);
    d->unusedMask = unusedMask;
}
}  // namespace

int ColorFormatSetArgb8(ColorFormatDesc* desc)
{
    SetRgb8Layout(desc, 4, 0);
    // Alpha takes the top byte above the RGB8 layout.
    desc->alphaWidth = 8;
    desc->alphaShift = 24;
    desc->alphaMask = 0xFF000000u;
    return 0;
}

int MakeXrgb8ColorFormat(ColorFormatDesc* desc)
{
    // The top byte is unused, and PackColor fills it with ones through unusedMask.
    SetRgb8Layout(desc, 4, 0xFF000000u);
    desc->unusedShift = 24;
    desc->unusedWidth = 8;
    return 0;
}

int MakeFullColorFormat(ColorFormatDesc* desc)
{
    SetRgb8Layout(desc, 3, 0);
    return 0;
}

int MakeGrayColorFormat(ColorFormatDesc* desc)
{
    MakePaletteColorFormat(desc);
    // Palette entries are stored as blue, green, red, then a fourth byte, which is how PackColor
    // and BaseImagePixelRead read them. Each gray level i gets blue = green = red = i.
    for (int i = 0; i < 256; ++i) {
        desc->palette[i][0] = desc->palette[i][1] = desc->palette[i][2] = static_cast<uint8_t>(i);
        desc->palette[i][3] = 0;
    }
    return 0;
}

int MakePaletteColorFormat(ColorFormatDesc* desc)
{
    SetRgb8Layout(desc, 1, 0xFF000000u);
    // highestPaletteIndex is set to 255, the top of the one-byte range.
    desc->highestPaletteIndex = 255;
    return 0;
}

int ColorFormatUnusedMaskUpdate(ColorFormatDesc* desc)
{
    const int bits = desc->bitsPerPixel;
    // When the channel widths add up to the pixel size, no bit is left over. Otherwise the unused
    // mask is rebuilt from the channel masks, with the same guard against a shift by 32 and a mask
    // of 0 for a zero-bit pixel.
    if (desc->redWidth + desc->greenWidth + desc->blueWidth + desc->alphaWidth == bits) {
        desc->unusedMask = 0;
        return 0;
    }
    const uint32_t all = bits == 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
    desc->unusedMask = all & ~(desc->redMask | desc->greenMask | desc->blueMask | desc->alphaMask);
    return 0;
}

bool ColorFormatIs(const ColorFormatDesc& d, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask)
{
    // Only plain mask formats can match; compressed and channel-form descs never do.
    return d.compression == 0 && d.channelCount == 0 && d.bitsPerPixel == bitsPerPixel && d.redMask == redMask &&
           d.greenMask == greenMask && d.blueMask == blueMask && d.alphaMask == alphaMask;
}

namespace {
// Shared by the fixed 4-byte formats: the pitch is exactly width * 4, with no padding. On failure
// the format and size stay set while pixels is null and pitch is 0; only a null image is left
// untouched.
int CreateFixed(int width, int height, BaseImage* image, int (*build)(ColorFormatDesc*))
{
    if (!image) return -1;
    build(&image->format);
    image->width = width;
    image->height = height;
    image->mipLevels = 0;
    image->cubeFaces = 0;
    // The size is checked before the pitch is formed, so that no side near
    // INT_MAX overflows it.
    size_t bytes = 0;
    image->pixels = ImageBytes(width, height, 4, &bytes) ? KY_ALLOC(bytes) : nullptr;
    image->pitch = image->pixels ? width * 4 : 0;
    return image->pixels ? 0 : -1;
}
}  // namespace

int BaseImageCreateArgb8(int width, int height, BaseImage* image)
{
    return CreateFixed(width, height, image, ColorFormatSetArgb8);
}

int BaseImageCreateXrgb8(int width, int height, BaseImage* image)
{
    return CreateFixed(width, height, image, MakeXrgb8ColorFormat);
}

int BaseImageCreateLike(int width, int height, const ColorFormatDesc* desc, BaseImage* image)
{
    if (!desc || !image) return -1;
    // The format is copied whole, palette included.
    std::memmove(&image->format, desc, sizeof *desc);
    image->width = width;
    image->height = height;
    image->mipLevels = 0;
    image->cubeFaces = 0;
    // Rows are rounded up to a multiple of 4 bytes: width 5 at 3 bytes per pixel gives 15, padded
    // to 16.
    const int64_t pitch = (static_cast<int64_t>(width) * desc->bytesPerPixel + 3) & ~int64_t{3};
    size_t bytes = 0;
    image->pixels = ImageRowsBytes(pitch, height, &bytes) ? KY_ALLOC(bytes) : nullptr;
    image->pitch = image->pixels ? static_cast<int32_t>(pitch) : 0;
    return image->pixels ? 0 : -1;
}

void BaseImageRelease(BaseImage* image)
{
    if (!image) return;
    if (image->pixels) KY_FREE(image->pixels);
    // The whole record is zeroed, so releasing it again finds no pixels and frees nothing.
    std::memset(image, 0, sizeof *image);
}

int ImageMaxMipLevels(int64_t width, int64_t height)
{
    // Counts the halvings of the longer side down to 1, plus one: 640 x 480 gives 10 levels and 1
    // x 1 gives 1.
    int64_t side = width > height ? width : height;
    int levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

int64_t ImageMipChainBytes(const ColorFormatDesc& desc, int64_t width, int64_t height, int64_t pitch, int levels)
{
    // Compression codes above 5 are refused. Code 1 uses 8-byte blocks, and any other non-zero
    // code uses 16-byte blocks.
    if (desc.compression > 5) return -1;
    if (width <= 0 || height <= 0) return 0;
    // The level count is clamped to 1..ImageMaxMipLevels, so a mipLevels of 0 sizes a single
    // level.
    if (levels < 1) levels = 1;
    const int maxLevels = ImageMaxMipLevels(width, height);
    if (levels > maxLevels) levels = maxLevels;
    const int64_t blockBytes = desc.compression == 1 ? 8 : 16;
    int64_t total = 0;
    for (int i = 0; i < levels; ++i) {
        const int64_t w = width >> i > 0 ? width >> i : 1;
        const int64_t h = height >> i > 0 ? height >> i : 1;
        int64_t level;
        if (desc.compression != 0) {
            // Compressed levels count 4 x 4 blocks, rounded up: 5 x 5 is 2 x 2 blocks, which is 32
            // bytes at code 1.
            level = ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
        } else {
            // Level 0 uses the image's pitch, padding included; smaller levels are sized without
            // padding.
            level = (i == 0 ? pitch : w * desc.bytesPerPixel) * h;
        }
        total += level;
        // Checked after every level, so the running total stays bounded; -1 reports a chain over
        // kImageMaxBytes.
        if (total > static_cast<int64_t>(kImageMaxBytes)) return -1;
    }
    return total;
}

int64_t BaseImageDataSize(const BaseImage* image)
{
    return ImageMipChainBytes(image->format, image->width, image->height, image->pitch, image->mipLevels);
}

int BaseImageHighestPaletteIndex(const BaseImage* image)
{
    // Only uncompressed one-byte images have palette indices; any other image gives -1.
    if (image->format.compression != 0 || image->format.bytesPerPixel != 1) return -1;
    if (!image->pixels) return 0;
    int highest = 0;
    const auto* base = static_cast<const uint8_t*>(image->pixels);
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * image->pitch;
        for (int x = 0; x < image->width; ++x) {
            if (row[x] > highest) {
                highest = row[x];
                // Nothing can exceed 255, so the scan stops early.
                if (highest == 255) return 255;
            }
        }
    }
    return highest;
}

float HalfToFloat(uint16_t half)
{
    if (half == 0) return 0.0f;
    // Adds 112, the difference between the float and half exponent biases, to the 5-bit exponent,
    // moves the sign to bit 31 and widens the 10-bit fraction by 13 bits. 0x3C00 has exponent 15,
    // which becomes 127 and gives 1.0f. Only an all-zero half is handled as a special case.
    const uint32_t bits = (static_cast<uint32_t>(half & 0x8000) << 16) |
                          ((static_cast<uint32_t>((half >> 10) & 0x1F) + 112) << 23) |
                          (static_cast<uint32_t>(half & 0x3FF) << 13);
    return std::bit_cast<float>(bits);
}

uint16_t FloatToHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    if (bits == 0) return 0;
    // The float exponent less 112 becomes the half exponent, so 1.0f (exponent 127) gives 15 and
    // 0x3C00. A result below 0 gives 0, a result above 31 is clamped to 31, and the fraction keeps
    // its top 10 bits, truncated.
    int e = static_cast<int>((bits >> 23) & 0xFF) - 112;
    if (e < 0) return 0;
    if (e > 31) e = 31;
    return static_cast<uint16_t>(((bits >> 16) & 0x8000) | static_cast<uint32_t>(e) << 10 | ((bits >> 13) & 0x3FF));
}

uint32_t PackColor(const ColorFormatDesc* d, int r, int g, int b, int a)
{
    // Palette formats pick the entry nearest in squared distance, comparing blue, green and red in
    // entry order; a tie keeps the lowest index.
    if (d->bytesPerPixel == 1) {
        int best = 0;
        int64_t bestDistance = INT64_MAX;
        for (int i = 0; i < 256; ++i) {
            const int64_t db = d->palette[i][0] - b, dg = d->palette[i][1] - g, dr = d->palette[i][2] - r;
            const int64_t distance = db * db + dg * dg + dr * dr;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return static_cast<uint32_t>(best);
    }
    // The fields do not overlap, so + acts as |. Adding unusedMask sets every unused bit: XRGB8
    // with r 1, g 2 and b 3 packs to 0xFF010203.
    uint32_t v = (ChannelFrom8(r, d->redWidth) << d->redShift) + (ChannelFrom8(g, d->greenWidth) << d->greenShift) +
                 (ChannelFrom8(b, d->blueWidth) << d->blueShift) + d->unusedMask;
    // Alpha is packed only when the format has an alpha channel.
    if (d->alphaWidth != 0) v += ChannelFrom8(a, d->alphaWidth) << d->alphaShift;
    return v;
}

int ColorFormatUnpack(const ColorFormatDesc* d, uint32_t value, int* r, int* g, int* b, int* a)
{
    const uint32_t rv = (value & d->redMask) >> d->redShift, gv = (value & d->greenMask) >> d->greenShift,
                   bv = (value & d->blueMask) >> d->blueShift, av = (value & d->alphaMask) >> d->alphaShift;
    // Full 8-bit RGB passes values through unchanged. Alpha is still scaled when it is not 8 bits,
    // and a format without alpha reads it as 0.
    if (d->redWidth == 8 && d->greenWidth == 8 && d->blueWidth == 8) {
        if (r) *r = static_cast<int>(rv);
        if (g) *g = static_cast<int>(gv);
        if (b) *b = static_cast<int>(bv);
        if (a) *a = static_cast<int>(d->alphaWidth == 8 ? av : ScaleTo255(av, d->alphaWidth));
        return 0;
    }
    // Other widths are scaled to 0..255, so a 5-bit 31 gives 255 here, where BaseImagePixelArgb
    // gives 248.
    if (r) *r = static_cast<int>(ScaleTo255(rv, d->redWidth));
    if (g) *g = static_cast<int>(ScaleTo255(gv, d->greenWidth));
    if (b) *b = static_cast<int>(ScaleTo255(bv, d->blueWidth));
    if (a) *a = static_cast<int>(ScaleTo255(av, d->alphaWidth));
    return 0;
}

uint32_t PackArgb(int r, int g, int b, int a)
{
    // Each argument is masked to its low byte, so 256 packs as 0.
    return (static_cast<uint32_t>(a) & 0xFF) << 24 | (static_cast<uint32_t>(r) & 0xFF) << 16 |
           (static_cast<uint32_t>(g) & 0xFF) << 8 | (static_cast<uint32_t>(b) & 0xFF);
}

FloatColor* FloatColorSet(FloatColor* record, float r, float g, float b, float a)
{
    *record = FloatColor{r, g, b, a};
    return record;
}

// Returns 0 for a null image, for missing pixels, and for a point outside the image; the unsigned
// casts make negative coordinates huge, so one compare rejects both ends. Channels are placed at
// the top of their byte with zero low bits, so they are not rescaled to a full 255.
uint32_t BaseImagePixelArgb(const BaseImage* image, int x, int y)
{
    // A point outside the image reads nothing, as in the pixel read.
    if (!image || !image->pixels || static_cast<uint32_t>(x) >= static_cast<uint32_t>(image->width) ||
        static_cast<uint32_t>(y) >= static_cast<uint32_t>(image->height))
        return 0;
    const ColorFormatDesc& d = image->format;
    const int bytes = PixelBytesOrZero(d);
    // One-byte palette pixels and pixels wider than 4 bytes give 0.
    if (bytes < 2 || bytes > 4) return 0;
    const auto* p = static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch +
                    static_cast<ptrdiff_t>(x) * bytes;
    const uint32_t v = LoadPixel(p, bytes);
    uint32_t out = ChannelTo8Top((v & d.blueMask) >> d.blueShift, d.blueWidth) |
                   ChannelTo8Top((v & d.greenMask) >> d.greenShift, d.greenWidth) << 8 |
                   ChannelTo8Top((v & d.redMask) >> d.redShift, d.redWidth) << 16;
    if (d.alphaWidth != 0) out |= ChannelTo8Top((v & d.alphaMask) >> d.alphaShift, d.alphaWidth) << 24;
    return out;
}

namespace {
// Does no bounds check; callers run PreparePixelAccess first.
uint8_t* PixelAddress(BaseImage* image, int x, int y)
{
    return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch +
           static_cast<ptrdiff_t>(x) * image->format.bytesPerPixel;
}

// Expands a compressed image and checks the point; false when either fails.
bool PreparePixelAccess(BaseImage* image, int x, int y)
{
    // A compressed image is first expanded in place through BaseImageExpandDxt, and a non-zero
    // result fails the access. The unsigned compares also reject negative x and y.
    if (!image || (image->format.compression != 0 && BaseImageExpandDxt(image, 1) != 0)) return false;
    return image->pixels && static_cast<uint32_t>(x) < static_cast<uint32_t>(image->width) &&
           static_cast<uint32_t>(y) < static_cast<uint32_t>(image->height);
}
}  // namespace

int BaseImagePixelRead(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a)
{
    if (!PreparePixelAccess(image, x, y)) return -1;
    const ColorFormatDesc& d = image->format;
    const uint8_t* p = PixelAddress(image, x, y);
    if (d.floatFlag) {
        // Only 16-bit half and 32-bit single floats are read.
        if (d.channelBits != 16 && d.channelBits != 32) return -1;
        int* outs[4] = {r, g, b, a};
        for (int i = 0; i < 4; ++i) {
            // Channels the format lacks, and null outputs, are left untouched.
            if (d.channelCount <= i || !outs[i]) continue;
            float f;
            if (d.channelBits == 16) {
                uint16_t h;
                std::memcpy(&h, p + 2 * i, 2);
                f = HalfToFloat(h);
            } else {
                std::memcpy(&f, p + 4 * i, 4);
            }
            // Values are scaled by 255 and truncated, so 1.0 gives 255 and 0.5 gives 127.
            // 2147483520 is the largest float below 2^31; values beyond it are clamped to the int
            // range instead of being converted out of range.
            const float scaled = f * 255.0f;
            *outs[i] = scaled >= 2147483520.0f    ? INT32_MAX
                       : scaled <= -2147483520.0f ? INT32_MIN
                                                  : static_cast<int>(scaled);
        }
        return 0;
    }
    switch (d.bytesPerPixel) {
    case 1: {
        // The palette entry order is blue, green, red, then the fourth byte.
        const uint8_t* e = d.palette[*p];
        if (r) *r = e[2];
        if (g) *g = e[1];
        if (b) *b = e[0];
        if (a) *a = e[3];
        return 0;
    }
    case 2:
    case 3:
    // Masked formats unpack through ColorFormatUnpack, so widths other than 8 are scaled to
    // 0..255.
    case 4: return ColorFormatUnpack(&d, LoadPixel(p, d.bytesPerPixel), r, g, b, a);
    default: return -1;
    }
}

int BaseImagePixelWrite(BaseImage* image, int x, int y, int r, int g, int b, int a)
{
    if (!PreparePixelAccess(image, x, y)) return -1;
    const ColorFormatDesc& d = image->format;
    uint8_t* p = PixelAddress(image, x, y);
    if (!d.floatFlag) {
        // PackColor picks a palette index for one-byte pixels; the store covers pixels of 1 to 4
        // bytes.
        const uint32_t v = PackColor(&d, r, g, b, a);
        if (d.bytesPerPixel >= 1 && d.bytesPerPixel <= 4) StorePixel(p, d.bytesPerPixel, v);
        return 0;
    }
    if (d.channelBits != 16 && d.channelBits != 32) return -1;
    const int values[4] = {r, g, b, a};
    // Only the first channelCount values are written.
    for (int i = 0; i < 4 && i < d.channelCount; ++i) {
        // The inverse of the read scale, so 255 writes 1.0. The half path goes through
        // FloatToHalf, which truncates the fraction.
        const float f = static_cast<float>(values[i]) / 255.0f;
        if (d.channelBits == 16) {
            const uint16_t h = FloatToHalf(f);
            std::memcpy(p + 2 * i, &h, 2);
        } else {
            std::memcpy(p + 4 * i, &f, 4);
        }
    }
    return 0;
}

}  // namespace KyLib

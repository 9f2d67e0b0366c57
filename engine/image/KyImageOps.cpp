/*
 * Pixel operations on BaseImage: rectangle copies through the format converter, nearest or
 * bilinear scaling, clearing and filling, sub-views that share pixels, DXT block expansion to
 * 32-bit ARGB, alpha premultiplication, rotation, mirroring and 2x2 mip averaging. The copy, scale
 * and premultiply paths first expand DXT-compressed images in place through BaseImageExpandDxt, so
 * a compressed image passed to them can come back uncompressed. All row access goes through the
 * image's pitch.
 */
#include "image/KyImageOps.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "image/KyPixelConvert.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Start of row y; the pitch may differ from width times bytes per pixel.
uint8_t* Row(const BaseImage* image, int y)
{
    return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch;
}

// False only when expanding a compressed image fails; on success the old block is freed.
bool ExpandIfCompressed(BaseImage* image)
{
    return image->format.compression == 0 || BaseImageExpandDxt(image, 1) == 0;
}

// Clips x, y, width, height to the image; false when nothing is left or the
// rectangle starts right of or below the image.
bool ClipRect(const BaseImage* image, int* x, int* y, int* width, int* height)
{
    if (*x >= image->width || *width <= 0 || *y >= image->height || *height <= 0) return false;
    // 64-bit so that x plus width cannot overflow: x -3 with width 10 on a 5-wide image clips to x
    // 0, width 5.
    int64_t x1 = *x, y1 = *y, x2 = int64_t{*x} + *width, y2 = int64_t{*y} + *height;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > image->width) x2 = image->width;
    if (y2 > image->height) y2 = image->height;
    if (x1 >= x2 || y1 >= y2) return false;
    *x = static_cast<int>(x1);
    *y = static_cast<int>(y1);
    *width = static_cast<int>(x2 - x1);
    *height = static_cast<int>(y2 - y1);
    return true;
}

// Handles pixels of 1 to 4 bytes, the size of the temporary.
void SwapPixels(uint8_t* a, uint8_t* b, int bytes)
{
    uint8_t t[4];
    std::memcpy(t, a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, t, bytes);
}

void ReverseRow(uint8_t* row, int width, int bytes)
{
    for (int x = 0; x < width / 2; ++x) SwapPixels(row + x * bytes, row + (width - 1 - x) * bytes, bytes);
}

// DXT block decoding into 16 A8R8G8B8 values.
void DecodeColorBlock(const uint8_t* block, bool dxt1, uint32_t out[16])
{
    // Two little-endian RGB565 endpoints are expanded to 8 bits per channel: 0xF800 gives red 255,
    // green 0, blue 0.
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    int rgb[4][4];
    auto expand = [](uint32_t c, int* e) {
        e[0] = static_cast<int>((c >> 11 & 0x1F) * 255 / 31);
        e[1] = static_cast<int>((c >> 5 & 0x3F) * 255 / 63);
        e[2] = static_cast<int>((c & 0x1F) * 255 / 31);
        e[3] = 255;
    };
    expand(c0, rgb[0]);
    expand(c1, rgb[1]);
    // Four-colour mode adds the two third-points. DXT1 with c0 <= c1 uses a midpoint and a
    // transparent fourth entry.
    if (!dxt1 || c0 > c1) {
        for (int i = 0; i < 3; ++i) {
            rgb[2][i] = (2 * rgb[0][i] + rgb[1][i]) / 3;
            rgb[3][i] = (rgb[0][i] + 2 * rgb[1][i]) / 3;
        }
        rgb[2][3] = rgb[3][3] = 255;
    } else {
        for (int i = 0; i < 3; ++i) rgb[2][i] = rgb[3][i] = (rgb[0][i] + rgb[1][i]) / 2;
        rgb[2][3] = 255;
        rgb[3][3] = 0;
    }
    // Sixteen 2-bit indices, pixel 0 in the lowest bits, row by row.
    const uint32_t indices = LoadPixel(block + 4, 4);
    for (int p = 0; p < 16; ++p) {
        const int* c = rgb[indices >> (2 * p) & 3];
        out[p] = PackArgb(c[0], c[1], c[2], c[3]);
    }
}

void DecodeExplicitAlpha(const uint8_t* block, uint32_t out[16])
{
    for (int p = 0; p < 16; ++p) {
        // Pixel p takes a 4-bit nibble, low nibble first, scaled by 17: nibble 15 gives 255.
        const uint32_t a = (block[p / 2] >> (4 * (p & 1)) & 0xF) * 17;
        out[p] = (out[p] & 0xFFFFFF) | a << 24;
    }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint32_t out[16])
{
    const int a0 = block[0], a1 = block[1];
    int a[8] = {a0, a1};
    // a0 > a1 gives six interpolated values; otherwise there are four plus a fixed 0 and 255. With
    // a0 200 and a1 60, a[2] = (6*200+60)/7 = 180.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) a[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) a[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    uint64_t bits = 0;
    // Six bytes hold sixteen 3-bit indices, pixel 0 in the lowest bits.
    for (int i = 0; i < 6; ++i) bits |= uint64_t{block[2 + i]} << (8 * i);
    for (int p = 0; p < 16; ++p) out[p] = (out[p] & 0xFFFFFF) | static_cast<uint32_t>(a[bits >> (3 * p) & 7]) << 24;
}

uint32_t Unpremultiply(uint32_t v)
{
    const uint32_t a = v >> 24;
    if (a == 0) return 0;  // no colour can be recovered under alpha 0
    // Channels are scaled back by 255/a and clamped: red 64 at alpha 128 gives 127.
    const uint32_t r = (v >> 16 & 0xFF) * 255 / a, g = (v >> 8 & 0xFF) * 255 / a, b = (v & 0xFF) * 255 / a;
    return a << 24 | (r > 255 ? 255 : r) << 16 | (g > 255 ? 255 : g) << 8 | (b > 255 ? 255 : b);
}

}  // namespace

int BaseImageCopyRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImage* src, BaseImage* dst)
{
    // Both sides are expanded first, so DXT images are converted in place before the copy.
    if (!ExpandIfCompressed(src) || !ExpandIfCompressed(dst)) return -1;
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    // A negative offset moves the other corner and shrinks the size: srcX -2 with width 10 becomes
    // srcX 0, dstX +2, width 8.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    // Then the size is clipped to both images; an empty result is a successful no-op.
    if (w > dst->width - dx) w = dst->width - dx;
    if (h > dst->height - dy) h = dst->height - dy;
    if (w > src->width - sx) w = src->width - sx;
    if (h > src->height - sy) h = src->height - sy;
    if (w <= 0 || h <= 0 || !src->pixels || !dst->pixels) return 0;
    // Source rectangle in source coordinates; the converter writes it at dx, dy.
    const RECT rect{static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(sx + w),
                    static_cast<int32_t>(sy + h)};
    const int result = ConvertPixelsBetweenFormats(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch,
                                                   &src->format, nullptr, 0, nullptr, static_cast<int>(dx),
                                                   static_cast<int>(dy), &rect, 0, 0, 0, 0, 0, 0, 0, 1);
    return result < 0 ? -1 : 0;
}

int BaseImageCopyAt(int x, int y, BaseImage* src, BaseImage* dst)
{
    return BaseImageCopyRect(0, 0, src->width, src->height, x, y, src, dst);
}

int BaseImageScaleCopy(int sx1, int sy1, int sx2, int sy2, BaseImage* src, int dx1, int dy1, int dx2, int dy2,
                       BaseImage* dst, int filter)
{
    // Corners must lie inside the image; x2 and y2 are exclusive and must be greater than x1 and
    // y1.
    auto inside = [](const BaseImage* im, int x1, int y1, int x2, int y2) {
        return x1 < x2 && y1 < y2 && x1 >= 0 && x1 < im->width && y1 >= 0 && y1 < im->height && x2 > 0 &&
               x2 <= im->width && y2 > 0 && y2 <= im->height;
    };
    if (!inside(src, sx1, sy1, sx2, sy2) || !inside(dst, dx1, dy1, dx2, dy2)) return -1;
    const int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
    // Equal sizes use the plain copy.
    if (sw == dw && sh == dh) return BaseImageCopyRect(sx1, sy1, sw, sh, dx1, dy1, src, dst);
    if (!ExpandIfCompressed(src) || !ExpandIfCompressed(dst)) return -1;
    // Source step per destination pixel in 16.16 fixed point: 100 source pixels onto 50 give
    // 0x20000, two source pixels per step.
    const uint32_t stepX = (static_cast<uint32_t>(sw) << 16) / static_cast<uint32_t>(dw);
    const uint32_t stepY = (static_cast<uint32_t>(sh) << 16) / static_cast<uint32_t>(dh);
    for (int i = 0; i < dh; ++i) {
        const uint32_t py = (static_cast<uint32_t>(sy1) << 16) + static_cast<uint32_t>(i) * stepY;
        const int y0 = static_cast<int>(py >> 16);
        for (int jx = 0; jx < dw; ++jx) {
            const uint32_t px = (static_cast<uint32_t>(sx1) << 16) + static_cast<uint32_t>(jx) * stepX;
            const int x0 = static_cast<int>(px >> 16);
            int c[4] = {0, 0, 0, 0};
            if (filter == 1) {
                // Neighbours past the last column or row repeat the edge pixel.
                const int x1 = x0 + 1 < src->width ? x0 + 1 : x0, y1 = y0 + 1 < src->height ? y0 + 1 : y0;
                const uint32_t fx = px & 0xFFFF, fy = py & 0xFFFF;
                // The bilinear weights come from the 16-bit fractions and add up to just under
                // 0xFFFF, so sum >> 16 is close to the weighted mean.
                const uint32_t w00 = (0xFFFF - fx) * (0xFFFF - fy) >> 16, w10 = fx * (0xFFFF - fy) >> 16,
                               w01 = (0xFFFF - fx) * fy >> 16, w11 = fx * fy >> 16;
                int s[4][4] = {};
                BaseImagePixelRead(src, x0, y0, &s[0][0], &s[0][1], &s[0][2], &s[0][3]);
                BaseImagePixelRead(src, x1, y0, &s[1][0], &s[1][1], &s[1][2], &s[1][3]);
                BaseImagePixelRead(src, x0, y1, &s[2][0], &s[2][1], &s[2][2], &s[2][3]);
                BaseImagePixelRead(src, x1, y1, &s[3][0], &s[3][1], &s[3][2], &s[3][3]);
                for (int k = 0; k < 4; ++k) {
                    const uint64_t sum = uint64_t{w00} * static_cast<uint32_t>(s[0][k]) +
                                         uint64_t{w10} * static_cast<uint32_t>(s[1][k]) +
                                         uint64_t{w01} * static_cast<uint32_t>(s[2][k]) +
                                         uint64_t{w11} * static_cast<uint32_t>(s[3][k]);
                    c[k] = static_cast<int>(sum >> 16);
                }
            } else {
                // Nearest mode takes the source pixel at the truncated position.
                BaseImagePixelRead(src, x0, y0, &c[0], &c[1], &c[2], &c[3]);
            }
            BaseImagePixelWrite(dst, dx1 + jx, dy1 + i, c[0], c[1], c[2], c[3]);
        }
    }
    return 0;
}

int BaseImageZeroRect(BaseImage* image, int x, int y, int width, int height)
{
    // A failed clip is reported as -1, but a missing pixel block is a quiet 0.
    if (!ClipRect(image, &x, &y, &width, &height)) return -1;
    if (!image->pixels) return 0;
    const int bytes = image->format.bytesPerPixel;
    for (int row = y; row < y + height; ++row)
        std::memset(Row(image, row) + static_cast<ptrdiff_t>(x) * bytes, 0, static_cast<size_t>(width) * bytes);
    return 0;
}

int BaseImageFillRect(BaseImage* image, int x, int y, int width, int height, int r, int g, int b, int a)
{
    if (!ClipRect(image, &x, &y, &width, &height)) return -1;
    const int bytes = image->format.bytesPerPixel;
    // Compressed pixels and pixel sizes outside 1 to 4 bytes are left untouched, with success.
    if (!image->pixels || image->format.compression != 0 || bytes < 1 || bytes > 4) return 0;
    // One-byte pixels store the red value directly; wider pixels are packed by the format.
    const uint32_t value = bytes == 1 ? static_cast<uint32_t>(r) & 0xFF : PackColor(&image->format, r, g, b, a);
    uint8_t pattern[4];
    StorePixel(pattern, bytes, value);
    // A pixel of equal bytes fills as bytes; 16- and 32-bit pixels as whole
    // words (a loop the compiler vectorises).
    const bool equalBytes = std::all_of(pattern, pattern + bytes, [&](uint8_t b) { return b == pattern[0]; });
    const auto fillWords = [width](uint8_t* p, auto word) {
        for (int i = 0; i < width; ++i) std::memcpy(p + i * sizeof word, &word, sizeof word);
    };
    for (int row = y; row < y + height; ++row) {
        uint8_t* p = Row(image, row) + static_cast<ptrdiff_t>(x) * bytes;
        if (equalBytes) {
            std::memset(p, pattern[0], static_cast<size_t>(width) * bytes);
        } else if (bytes == 2) {
            fillWords(p, static_cast<uint16_t>(value));
        } else if (bytes == 4) {
            fillWords(p, value);
        } else {
            for (int i = 0; i < width; ++i, p += bytes) std::memcpy(p, pattern, bytes);
        }
    }
    return 0;
}

// Always returns 0, even when the fill is skipped.
int BaseImageFill(BaseImage* image, int r, int g, int b, int a)
{
    if (image->width <= 0 || image->height <= 0) return 0;
    BaseImageFillRect(image, 0, 0, image->width, image->height, r, g, b, a);
    return 0;
}

int BaseImageSubView(const BaseImage* image, int x1, int y1, int x2, int y2, BaseImage* view)
{
    // Every builder and decoder leaves 0 for one level: 0 and 1 both count.
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > image->width || y2 > image->height ||
        image->format.compression != 0 || image->mipLevels > 1)
        return -1;
    // The view copies every field and points into the same block, so it owns nothing.
    std::memmove(view, image, sizeof *view);
    view->width = x2 - x1;
    view->height = y2 - y1;
    view->pixels = static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(x1) * image->format.bytesPerPixel +
                   static_cast<ptrdiff_t>(y1) * image->pitch;
    return 0;
}

int BaseImageExpandDxt(BaseImage* image, int freeOld)
{
    const int kind = image->format.compression;
    if (kind == 0) return 0;
    // Kinds 1 to 5: kind 1 has 8-byte blocks with no alpha block, 2 and 3 carry explicit 4-bit
    // alpha, and 4 and 5 carry interpolated alpha. Kinds 2 and 4 are unpremultiplied after
    // decoding.
    if (kind > 5 || !image->pixels) return -1;
    // Face f's data starts f times BaseImageDataSize bytes into the block.
    const int faces = image->cubeFaces != 0 ? 6 : 1;
    const int64_t chain = BaseImageDataSize(image);
    size_t faceBytes = 0;
    if (chain < 0 || !ImageBytes(image->width, image->height, 4, &faceBytes)) return -1;
    auto* out = static_cast<uint8_t*>(KY_ALLOC(faceBytes * faces));
    if (!out) return -1;
    const int blockBytes = kind == 1 ? 8 : 16;
    // Blocks cover 4x4 texels, rounded up: a 10x6 image has 3x2 blocks, and texels past the edge
    // are dropped.
    const int blocksX = (image->width + 3) / 4, blocksY = (image->height + 3) / 4;
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(image->width) * 4;
    for (int f = 0; f < faces; ++f) {
        const uint8_t* data = static_cast<const uint8_t*>(image->pixels) + f * chain;
        uint8_t* face = out + f * faceBytes;
        for (int by = 0; by < blocksY; ++by) {
            for (int bx = 0; bx < blocksX; ++bx, data += blockBytes) {
                uint32_t texels[16];
                DecodeColorBlock(data + (kind == 1 ? 0 : 8), kind == 1, texels);
                if (kind == 2 || kind == 3) DecodeExplicitAlpha(data, texels);
                if (kind == 4 || kind == 5) DecodeInterpolatedAlpha(data, texels);
                for (int p = 0; p < 16; ++p) {
                    const int x = bx * 4 + (p & 3), y = by * 4 + p / 4;
                    if (x >= image->width || y >= image->height) continue;
                    const uint32_t v = (kind == 2 || kind == 4) ? Unpremultiply(texels[p]) : texels[p];
                    StorePixel(face + y * pitch + x * 4, 4, v);
                }
            }
        }
    }
    // With freeOld 0 the old block is not freed here.
    if (freeOld) KY_FREE(image->pixels);
    ColorFormatSetArgb8(&image->format);
    image->format.compression = 0;
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = out;
    // Only the largest level of each face is expanded.
    image->mipLevels = 0;
    return 0;
}

int BaseImagePremultiplyAlpha(BaseImage* image)
{
    // No alpha bits means nothing to do.
    if (image->format.alphaWidth == 0) return 0;
    if (!ExpandIfCompressed(image)) return -1;
    const ColorFormatDesc& f = image->format;
    // Only exact 8-bit ARGB with alpha in the top byte is processed in place. Any other format is
    // first converted into a new block that replaces the image's.
    const bool exact = f.bitsPerPixel == 32 && f.bytesPerPixel == 4 && !f.floatFlag && f.unusedMask == 0 &&
                       ColorFormatIs(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    if (!exact) {
        BaseImage converted{};
        if (BaseImageCreateArgb8(image->width, image->height, &converted) != 0) return -1;
        if (BaseImageCopyRect(0, 0, image->width, image->height, 0, 0, image, &converted) != 0) {
            BaseImageRelease(&converted);
            return -1;
        }
        if (image->pixels) KY_FREE(image->pixels);
        image->format = converted.format;
        image->pitch = converted.pitch;
        image->pixels = converted.pixels;
    }
    for (int y = 0; y < image->height; ++y) {
        uint8_t* p = Row(image, y);
        for (int x = 0; x < image->width; ++x, p += 4) {
            const uint32_t a = p[3];
            // Each colour byte is scaled by alpha/255: 200 at alpha 128 becomes 100.
            p[0] = static_cast<uint8_t>(p[0] * a / 255);
            p[1] = static_cast<uint8_t>(p[1] * a / 255);
            p[2] = static_cast<uint8_t>(p[2] * a / 255);
        }
    }
    return 0;
}

int BaseImageRotate180(BaseImage* image)
{
    if (image->format.compression != 0) return -1;
    const int bytes = image->format.bytesPerPixel;
    if (bytes < 1 || bytes > 4 || !image->pixels) return 0;
    const int w = image->width, h = image->height;
    // Row i swaps with its mirror row and pixel x with w-1-x; an odd middle row is reversed on its
    // own.
    for (int i = 0; i < h / 2; ++i) {
        uint8_t *top = Row(image, i), *bottom = Row(image, h - 1 - i);
        for (int x = 0; x < w; ++x) SwapPixels(top + x * bytes, bottom + (w - 1 - x) * bytes, bytes);
    }
    if (h & 1) ReverseRow(Row(image, h / 2), w, bytes);
    return 0;
}

int BaseImageMirrorH(BaseImage* image)
{
    // An empty image is an error; an unsupported one is a quiet success.
    if (image->width == 0 || image->height == 0) return -1;
    const int bytes = image->format.bytesPerPixel;
    if (image->format.compression != 0 || bytes < 1 || bytes > 4 || !image->pixels) return 0;
    for (int y = 0; y < image->height; ++y) ReverseRow(Row(image, y), image->width, bytes);
    return 0;
}

int PixelsHalveForMip(const ColorFormatDesc* format, void* dst, int dstPitch, const void* src, int srcPitch, int dstX,
                      int dstY, int srcX, int srcY, int width, int height)
{
    // Width and height must be even or exactly 1. A side of 1 is not halved, so a 1xN block
    // averages vertical pairs only.
    if (((width & 1) && width != 1) || ((height & 1) && height != 1) || width <= 0 || height <= 0) return -1;
    const int bits = format->bitsPerPixel;
    if (bits != 16 && bits != 32) return -1;
    const int bytes = bits / 8;
    const uint32_t masks[4] = {format->redMask, format->greenMask, format->blueMask, format->alphaMask};
    const uint8_t shifts[4] = {format->redShift, format->greenShift, format->blueShift, format->alphaShift};
    const int stepX = width == 1 ? 0 : 1, stepY = height == 1 ? 0 : 1;
    const int count = (stepX + 1) * (stepY + 1);
    // The sum of 4, 2 or 1 samples is divided by shifting: four red values 10, 11, 12 and 13 sum
    // to 46 and give 11.
    const int shift = count == 4 ? 2 : count == 2 ? 1 : 0;
    const int outW = width == 1 ? 1 : width / 2, outH = height == 1 ? 1 : height / 2;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            const int sx = srcX + x * (stepX + 1), sy = srcY + y * (stepY + 1);
            uint32_t px[4];
            int n = 0;
            for (int yy = 0; yy <= stepY; ++yy)
                for (int xx = 0; xx <= stepX; ++xx)
                    px[n++] = LoadPixel(s + static_cast<ptrdiff_t>(sy + yy) * srcPitch + (sx + xx) * bytes, bytes);
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                if (!masks[c]) continue;
                uint64_t sum = 0;
                for (int k = 0; k < n; ++k) sum += (px[k] & masks[c]) >> shifts[c];
                // Each channel is summed in its own field and then masked back into place, so
                // carries cannot spill into the next channel.
                out |= static_cast<uint32_t>(sum >> shift) << shifts[c] & masks[c];
            }
            StorePixel(d + static_cast<ptrdiff_t>(dstY + y) * dstPitch + (dstX + x) * bytes, bytes, out);
        }
    }
    return 0;
}

}  // namespace KyLib

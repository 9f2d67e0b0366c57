/*
 * Converts tightly packed YUV video frames, with row stride equal to the width, into 32-bit pixels
 * with alpha 0xFF in a BaseImage. It supports packed 4:2:2 layouts, the NV11, NV12 and YV12 planar
 * layouts. Every converter builds a Chroma for each shared chroma sample and writes each covered
 * pixel through Put using 15-bit fixed-point sums. Odd trailing columns or rows that do not
 * complete a chroma group are left unwritten. A separate set of lookup tables is filled by
 * BuildYuvToRgbTables and exposed through YuvToRgbTables.
 */
#include "image/KyYuv.h"

namespace KyLib {
namespace {

// Zero until BuildYuvToRgbTables fills it.
constinit YuvToRgbTableSet gTables{};

// The chroma terms of one chroma sample, in 15 fraction bits.
struct Chroma {
    int32_t blue, green, red;
    Chroma(int u8, int v8)
    {
        // Chroma is centred on 128, so u8 = v8 = 128 gives all three terms 0 and a grey pixel
        // equal to the luma.
        const int32_t u = u8 - 128, v = v8 - 128;
        blue = 58064 * u;
        green = -11272 * u - 23396 * v;
        red = 45940 * v;
    }
};

uint32_t ClampChannel(int32_t sum)
{
    if (sum < 0) return 0;
    // 0x7F8000 is 255 << 15, so any sum at or above 255.0 saturates. For example, luma 200 with
    // neutral chroma gives 200 * 32768 >> 15 = 200.
    if (sum > 0x7F8000) return 255;
    return static_cast<uint32_t>(sum) >> 15;
}

void Put(const BaseImage* image, int x, int y, int luma, const Chroma& c)
{
    // Luma is used as is, without an offset, and scaled into the same 15 fraction bits as the
    // chroma terms.
    const int32_t base = luma * 32768;
    const uint32_t pixel = 0xFF000000u | ClampChannel(base + c.red) << 16 | ClampChannel(base + c.green) << 8 |
                           ClampChannel(base + c.blue);
    // The image must hold 4-byte pixels and be at least width by height; no bounds are checked.
    StorePixel(static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch + x * 4, 4, pixel);
}

// Packed layouts: four bytes give two pixels; offsets of Y0, U, Y1, V.
int PackedToXrgb(const void* frame, int width, int height, const BaseImage* image, int y0, int u, int y1, int v)
{
    const auto* data = static_cast<const uint8_t*>(frame);
    for (int y = 0; y < height; ++y) {
        // Each source row is width * 2 bytes; each 4-byte group gives two pixels sharing one U and
        // V pair.
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * width * 2;
        for (int x = 0; x + 1 < width; x += 2, row += 4) {
            const Chroma c(row[u], row[v]);
            Put(image, x, y, row[y0], c);
            Put(image, x + 1, y, row[y1], c);
        }
    }
    return 0;
}

// 2 x 2 chroma blocks read by `chromaAt`(column pair, row pair).
template <typename F>
int Planar420ToXrgb(const uint8_t* luma, int width, int height, const BaseImage* image, F chromaAt)
{
    // Luma and chroma rows are read in pairs, so an odd last row or column is skipped.
    for (int y = 0; y + 1 < height; y += 2) {
        for (int x = 0; x + 1 < width; x += 2) {
            const Chroma c = chromaAt(x / 2, y / 2);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    Put(image, x + dx, y + dy, luma[static_cast<ptrdiff_t>(y + dy) * width + x + dx], c);
        }
    }
    return 0;
}

}  // namespace

int Nv11FrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    const auto* luma = static_cast<const uint8_t*>(frame);
    const uint8_t* chroma = luma + static_cast<ptrdiff_t>(width) * height;
    for (int y = 0; y < height; ++y) {
        // The chroma plane follows the luma plane with width / 2 bytes per row, one row per luma
        // row. Each U, V byte pair covers four pixels, so x = 4 reads pairs[2] and pairs[3].
        const uint8_t* pairs = chroma + static_cast<ptrdiff_t>(y) * (width / 2);
        for (int x = 0; x + 3 < width; x += 4) {
            const Chroma c(pairs[x / 2], pairs[x / 2 + 1]);
            for (int i = 0; i < 4; ++i) Put(image, x + i, y, luma[static_cast<ptrdiff_t>(y) * width + x + i], c);
        }
    }
    return 0;
}

int Nv12FrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    const auto* luma = static_cast<const uint8_t*>(frame);
    const uint8_t* chroma = luma + static_cast<ptrdiff_t>(width) * height;
    return Planar420ToXrgb(luma, width, height, image, [&](int cx, int cy) {
        // U and V are interleaved after the luma plane at width bytes per row, so block (cx, cy)
        // reads bytes cx * 2 and cx * 2 + 1 of row cy.
        const uint8_t* pair = chroma + static_cast<ptrdiff_t>(cy) * width + cx * 2;
        return Chroma(pair[0], pair[1]);
    });
}

int Yv12FrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    const auto* luma = static_cast<const uint8_t*>(frame);
    const ptrdiff_t chromaWidth = width / 2, planeBytes = chromaWidth * (height / 2);
    // The V plane comes first and the U plane after it, each (width / 2) * (height / 2) bytes.
    const uint8_t* vPlane = luma + static_cast<ptrdiff_t>(width) * height;
    const uint8_t* uPlane = vPlane + planeBytes;
    return Planar420ToXrgb(luma, width, height, image, [&](int cx, int cy) {
        const ptrdiff_t at = cy * chromaWidth + cx;
        return Chroma(uPlane[at], vPlane[at]);
    });
}

int Yuy2FrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    return PackedToXrgb(frame, width, height, image, 0, 1, 2, 3);
}

int UyvyFrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    return PackedToXrgb(frame, width, height, image, 1, 0, 3, 2);
}

int YvyuFrameToXrgb(const void* frame, int width, int height, BaseImage* image)
{
    return PackedToXrgb(frame, width, height, image, 0, 3, 2, 1);
}

int BuildYuvToRgbTables()
{
    // The clamp table is indexed by value + 512 and covers -512..767, so index 0 gives 0 and index
    // 812, value 300, gives 255.
    for (int i = -512; i < 768; ++i) gTables.clamp[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    for (int i = 0; i < 256; ++i) {
        gTables.y[i] = 19070 * (i - 16);
        gTables.rv[i] = 26148 * (i - 128);
        gTables.gu[i] = -6406 * (i - 128);
        gTables.gv[i] = -13320 * (i - 128);
        gTables.bu[i] = 33062 * (i - 128);
    }
    return 0;
}

const YuvToRgbTableSet& YuvToRgbTables() { return gTables; }

}  // namespace KyLib

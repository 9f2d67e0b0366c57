#include "soft/KySoftRenderBlit.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/KyMath.h"
#include "base/KyNumeric.h"
#include "soft/KyBlitFourPoint.h"
#include "soft/KyBlitRotate.h"
#include "soft/KySoftPixel.h"
#include "soft/KySoftRender.h"
#include "soft/KySpanKernel.h"

namespace KyLib {
namespace {

// Wider sources would wrap their 14.18 bound.
constexpr int32_t kSourceMax = 16383;
constexpr int64_t kOnePixel = 262144;

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// A float truncated toward zero into 64 bits; false when it is not finite
// or does not fit.
bool TruncWide(float value, int64_t* out)
{
    if (!(std::fabs(value) < 9.0e18f)) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

constinit std::atomic<bool> gShortcutAllowed{true};
constinit std::atomic<uint64_t> gShortcutCount[2]{};

// The copy mode (mode 1 at parameter 255 included) without blend image or
// bright colour, whose loops store the texel as it is.
bool PlainCopyState(const MEMIMG* blend)
{
    const SoftRenderStateRecord& state = SoftRenderState;
    return !blend && SoftBrightIsWhite(state.brightColor) &&
           (state.blendMode == kSoftBlendCopy || (state.blendMode == kSoftBlendAlpha && state.blendParam >= 255));
}

// Whether the plain copy draws a source pixel exactly as the rotated loop of
// the current state does: a plain copy state whose transparent test
// compares the same key. The plain copy compares a palette index or a 16-bit
// pixel with the key's low bits, and takes alpha pixels whole when the
// transparent flag is clear.
bool PlainCopyMatches(const MEMIMG* source, const MEMIMG* blend, int32_t transparentFlag)
{
    if (!PlainCopyState(blend)) return false;
    const MemImgStore* store = source->store;
    if (store->formatIndex != kMemImgFormat16 && store->formatIndex != kMemImgFormat32) return false;
    if (store->paletteFlag == 1) return transparentFlag == 0 || store->transparentColor <= 0xFFu;
    if (store->alphaFlag == 1) return transparentFlag != 0;
    return transparentFlag == 0 || store->formatIndex == kMemImgFormat32 || store->transparentColor <= 0xFFFFu;
}

// One row of 32-bit pixels at twice the texels' width: u steps half a
// texel, so from a position in the first half of a texel every texel fills
// two pixels. Eight pixels come from four texels at a time.
template <bool Keyed>
void DoubledRow32(uint8_t* d, const uint8_t* line, uint32_t u, int32_t count, uint32_t key)
{
    constexpr uint32_t kHalf = 1u << 17;
    int32_t i = 0;
    const auto one = [&] {
        const uint32_t texel = SoftPixel::Load32(line + 4 * static_cast<ptrdiff_t>(u >> 18));
        if (!Keyed || texel != key) SoftPixel::Store32(d + 4 * static_cast<ptrdiff_t>(i), texel);
    };
    if (count > 0 && (u & kHalf)) {
        one();
        ++i;
        u += kHalf;
    }
#if defined(__SSE2__)
    const __m128i keys = _mm_set1_epi32(static_cast<int32_t>(key));
    const auto put = [&](uint8_t* p, __m128i pixels) {
        if constexpr (Keyed) {
            const __m128i skip = _mm_cmpeq_epi32(pixels, keys);
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            pixels = _mm_or_si128(_mm_and_si128(skip, old), _mm_andnot_si128(skip, pixels));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pixels);
    };
    for (; i + 8 <= count; i += 8, u += 8 * kHalf) {
        const __m128i texels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * static_cast<ptrdiff_t>(u >> 18)));
        uint8_t* p = d + 4 * static_cast<ptrdiff_t>(i);
        put(p, _mm_unpacklo_epi32(texels, texels));
        put(p + 16, _mm_unpackhi_epi32(texels, texels));
    }
#endif
    for (; i < count; ++i, u += kHalf) one();
}

// Rows of an unturned call (no step down a row moves u, no step right moves
// v) in a plain copy state from a source without palette or alpha: every
// row reads one texel row, and pixel i of every row the same texel column,
// at the positions the general loop steps through. Pixels first .. end - 1
// of a row are those whose column lies inside the source; the texel is
// stored whole unless it equals the key.
template <int Bytes, bool Keyed>
void StretchRows(uint8_t* row, ptrdiff_t pitch, int32_t rows, const TexSpanContext& c, uint32_t vTop, uint32_t dvRow,
                 uint32_t uFirst, uint32_t du, int32_t first, int32_t end)
{
    row += static_cast<ptrdiff_t>(first) * Bytes;
    for (int32_t r = 0; r < rows; ++r, row += pitch) {
        const uint32_t v = vTop + static_cast<uint32_t>(r) * dvRow;
        if (v >= c.limitV) continue;
        const uint8_t* line = c.source + static_cast<ptrdiff_t>(v >> 18) * c.sourcePitch;
        if (Bytes == 4 && du == 1u << 17) {
            // The run's positions lie below the source's bound, so none wraps.
            DoubledRow32<Keyed>(row, line, uFirst, end - first, c.key);
            continue;
        }
        uint8_t* d = row;
        uint32_t u = uFirst;
        for (int32_t i = first; i < end; ++i, u += du, d += Bytes) {
            if constexpr (Bytes == 4) {
                const uint32_t texel = SoftPixel::Load32(line + 4 * static_cast<ptrdiff_t>(u >> 18));
                if (!Keyed || texel != c.key) SoftPixel::Store32(d, texel);
            } else {
                const uint32_t texel = SoftPixel::Load16(line + 2 * static_cast<ptrdiff_t>(u >> 18));
                if (!Keyed || texel != c.key) SoftPixel::Store16(d, texel);
            }
        }
    }
}

}  // namespace

bool SoftBlitRotatedShortcutSet(bool allowed) { return gShortcutAllowed.exchange(allowed); }
uint64_t SoftBlitRotatedShortcutCount(RotatedShortcut kind)
{
    return gShortcutCount[static_cast<int>(kind)].load(std::memory_order_relaxed);
}

// The source's texel (width / 2, height / 2) lands on (centerX, centerY); a
// positive angle turns clockwise on the screen. Every pixel of the turned
// rectangle's box takes the nearest texel, or is left when that lies outside
// the source. With the mirror flag the source is mirrored left to right
// first, through the four-point transfer. Nothing is drawn when the images
// cannot be drawn together (TexBlitImagesUsable), the scale is 0, the angle
// or the scale is not finite, or the source is wider or higher than 16383
// pixels (its 14.18 bound would wrap).
void SoftBlitRotated(MEMIMG* destination, const MEMIMG* source, int32_t centerX, int32_t centerY, float angle,
                     float scale, int32_t transparentFlag, int32_t mirrorFlag, const MEMIMG* blend)
{
    if (!TexBlitImagesUsable(destination, source, blend)) return;
    if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return;
    if (source->width > kSourceMax || source->height > kSourceMax) return;

    // Rotation terms in 14.18, in single precision: the negative angle's for
    // the inverse map, the angle's for the corners and the column step.
    float sine, cosine;
    SinCosFloat(-angle, &sine, &cosine);
    const int32_t sinN = FloatToIntTrunc(sine * 262144.0f), cosN = FloatToIntTrunc(cosine * 262144.0f);
    SinCosFloat(angle, &sine, &cosine);
    const int32_t sinF = FloatToIntTrunc(sine * 262144.0f), cosF = FloatToIntTrunc(cosine * 262144.0f);

    // Corners top-left, bottom-left, bottom-right, top-right: the half sizes
    // turned, each offset one sum of two rounded products.
    const float halfW = static_cast<float>(static_cast<uint32_t>(source->width)) * scale * 0.5f;
    const float halfH = static_cast<float>(static_cast<uint32_t>(source->height)) * scale * 0.5f;
    const float a = static_cast<float>(cosF) * halfW, b = static_cast<float>(sinF) * halfW;
    const float d = static_cast<float>(cosF) * halfH, e = static_cast<float>(sinF) * halfH;
    const float offsets[4][2] = {{-a + e, -(d + b)}, {-a - e, d - b}, {a - e, d + b}, {a + e, b - d}};
    int64_t corners[4][2];
    for (int i = 0; i < 4; ++i) {
        int64_t ox, oy;
        if (!TruncWide(offsets[i][0], &ox) || !TruncWide(offsets[i][1], &oy)) return;
        corners[i][0] = centerX * kOnePixel + ox;
        corners[i][1] = centerY * kOnePixel + oy;
    }

    if (mirrorFlag) {
        // The source's top-left goes to the turned top-right corner.
        static constexpr int kMirrored[4] = {3, 0, 2, 1};
        int32_t points[8];
        for (int i = 0; i < 4; ++i) {
            points[2 * i] = Clamp32(corners[kMirrored[i]][0] / kOnePixel);
            points[2 * i + 1] = Clamp32(corners[kMirrored[i]][1] / kOnePixel);
        }
        SoftBlitQuad(destination, source, points, transparentFlag, blend);
        return;
    }

    const uint32_t du = static_cast<uint32_t>(FloatToIntTrunc(static_cast<float>(cosF) / scale));
    const uint32_t dv = static_cast<uint32_t>(FloatToIntTrunc(static_cast<float>(sinN) / scale));

    // The truncated corners' box, grown by 2 up and left and 4 down and
    // right; every pixel of it is mapped back and tested against the source.
    int64_t minX = corners[0][0], maxX = minX, minY = corners[0][1], maxY = minY;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, corners[i][0]);
        maxX = std::max(maxX, corners[i][0]);
        minY = std::min(minY, corners[i][1]);
        maxY = std::max(maxY, corners[i][1]);
    }
    RECT box{Clamp32(minX / kOnePixel - 2), Clamp32(minY / kOnePixel - 2), Clamp32(maxX / kOnePixel + 4),
             Clamp32(maxY / kOnePixel + 4)};
    const RECT wholeBox = box;
    const RECT clip = TexBlitClip(destination);
    ClipRect(&box, &clip);
    if (box.left == box.right || box.top == box.bottom) return;

    TexSpanContext context;
    const TexSpanFn span = TexSpanPrepare(&context, source, blend, transparentFlag);
    if (!span) return;

    // The inverse map of a destination pixel, with no half-pixel offset: the
    // centre pixel takes texel (width / 2, height / 2).
    const int64_t halfU = int64_t{source->width >> 1} << 18, halfV = int64_t{source->height >> 1} << 18;
    auto map = [&](int32_t px, int32_t py, int32_t* u, int32_t* v) {
        const int64_t ox = int64_t{px} - centerX, oy = int64_t{py} - centerY;
        *u = Wrap(FloatToIntTrunc(static_cast<float>(ox * cosN - oy * sinN) / scale) + halfU);
        *v = Wrap(FloatToIntTrunc(static_cast<float>(oy * cosN + ox * sinN) / scale) + halfV);
    };
    const int32_t rows = box.bottom - box.top, width = box.right - box.left;
    int32_t uTop, vTop, uBottom, vBottom;
    map(box.left, box.top, &uTop, &vTop);
    map(box.left, box.bottom, &uBottom, &vBottom);
    // Row steps from the two mapped ends of the box's left edge.
    const uint32_t duRow = static_cast<uint32_t>(Wrap((int64_t{uBottom} - uTop) / rows));
    const uint32_t dvRow = static_cast<uint32_t>(Wrap((int64_t{vBottom} - vTop) / rows));

    // The shortcuts read and write in another order than the general loops:
    // an image drawn into itself takes the general loops.
    const bool shortcut = gShortcutAllowed.load(std::memory_order_relaxed) && source->store != destination->store;

    // A whole-pixel shift: every row starts one texel row further down at
    // the same column and every pixel moves one texel right, and no position
    // wraps, so texel (c, l) lands on (x + c, y + l) and a position is inside
    // exactly when its texel is. When the shifted source lies inside the
    // unclipped box, the clip alone bounds what is drawn, as in the plain copy.
    if (shortcut && du == kOnePixel && dv == 0 && duRow == 0 && dvRow == kOnePixel && source->width <= 8192 &&
        source->height <= 8192 && uTop + (int64_t{width} - 1) * kOnePixel <= INT32_MAX &&
        vTop + (int64_t{rows} - 1) * kOnePixel <= INT32_MAX && PlainCopyMatches(source, blend, transparentFlag)) {
        const int64_t x = int64_t{box.left} - (uTop >> 18), y = int64_t{box.top} - (vTop >> 18);
        if (x >= wholeBox.left && y >= wholeBox.top && x + source->width <= wholeBox.right &&
            y + source->height <= wholeBox.bottom) {
            SoftBlitPlain(destination, source, static_cast<int32_t>(x), static_cast<int32_t>(y), transparentFlag,
                          nullptr);
            gShortcutCount[static_cast<int>(RotatedShortcut::Shift)].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }

    const ptrdiff_t pitch = destination->store->pitch;
    uint8_t* row = destination->pixels + static_cast<ptrdiff_t>(box.top) * pitch +
                   static_cast<ptrdiff_t>(box.left) * MemImgBytesPerPixel(destination);

    if (shortcut && dv == 0 && duRow == 0 && PlainCopyState(blend) && source->store->paletteFlag != 1 &&
        source->store->alphaFlag != 1) {
        // The columns inside the source, the same in every row; drawn here
        // when they form one run.
        int32_t first = 0;
        while (first < width && static_cast<uint32_t>(uTop) + static_cast<uint32_t>(first) * du >= context.limitU)
            ++first;
        int32_t end = first;
        while (end < width && static_cast<uint32_t>(uTop) + static_cast<uint32_t>(end) * du < context.limitU) ++end;
        int32_t after = end;
        while (after < width && static_cast<uint32_t>(uTop) + static_cast<uint32_t>(after) * du >= context.limitU)
            ++after;
        if (after == width) {
            const uint32_t uFirst = static_cast<uint32_t>(uTop) + static_cast<uint32_t>(first) * du;
            const auto v = static_cast<uint32_t>(vTop);
            const bool keyed = transparentFlag != 0;
            if (source->store->formatIndex == kMemImgFormat32) {
                if (keyed) StretchRows<4, true>(row, pitch, rows, context, v, dvRow, uFirst, du, first, end);
                else StretchRows<4, false>(row, pitch, rows, context, v, dvRow, uFirst, du, first, end);
            } else {
                if (keyed) StretchRows<2, true>(row, pitch, rows, context, v, dvRow, uFirst, du, first, end);
                else StretchRows<2, false>(row, pitch, rows, context, v, dvRow, uFirst, du, first, end);
            }
            gShortcutCount[static_cast<int>(RotatedShortcut::Stretch)].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    for (int32_t r = 0; r < rows; ++r, row += pitch) {
        const uint32_t u = static_cast<uint32_t>(uTop) + static_cast<uint32_t>(r) * duRow;
        const uint32_t v = static_cast<uint32_t>(vTop) + static_cast<uint32_t>(r) * dvRow;
        span(context, row, u, v, du, dv, width);
    }
}

}  // namespace KyLib

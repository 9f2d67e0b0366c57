/*
 * Computes, pixel by pixel, the expected result of drawing one image onto another under a drawing
 * State. Plain and Scaled first map each clipped destination pixel to the source pixel it shows
 * and group these Spots in rows. Render then picks one Plan through Decide and classifies each
 * source pixel as skipped, opaque, translucent or copied whole. It writes back what Draw returns
 * for that pixel. Draw uses either a shortcut formula named by the plan, or the mode's rule
 * applied channel by channel to blue, green and red, split as 5-6-5 for format 0 or 8-8-8 for
 * format 1.
 */
#include "BlitReference.h"

#include <algorithm>

#include "soft/KySoftRender.h"

namespace KyBlitRef {

namespace {

// Rounds toward negative infinity for a positive b. FloorDiv(-3,2) is -((3+1)/2) = -2, where plain
// -3/2 gives -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A colour channel's bit offset, its largest value and its width in bits.
struct Field {
    int shift;
    uint32_t max;
    int bits;
};
constexpr Field kFields32[3] = {{0, 255, 8}, {8, 255, 8}, {16, 255, 8}};  // blue, green, red
// 16-bit 5-6-5 layout: blue in bits 0-4, green in 5-10, red in 11-15.
constexpr Field kFields16[3] = {{0, 31, 5}, {5, 63, 6}, {11, 31, 5}};

// How a call draws, decided from the drawing state as the modes describe.
enum class Way {
    kNothing,
    kGeneral,     // the mode's opaque and alpha rules
    kHalve,       // alpha-blend at p = 128
    kLerp63,      // 16-bit alpha-blend at other p
    kSatAdd,      // add at p = 255 with the MMX flag
    kReducedAdd,  // 32-bit add at p = 255 without it
    kPairAdd,     // 16-bit add at p = 255
    kSatSub,      // subtract at p = 255 with the MMX flag
    kPairSub,     // 16-bit subtract at p = 255
};
// kWhole compares the raw pixel with the whole transparent key. kLow compares it with only the
// key's low byte for a palette source, or low 16 bits for a 16-bit source.
enum class Compare { kWhole, kLow };

struct Plan {
    Way way = Way::kNothing;
    int mode = 0;
    Compare compare = Compare::kWhole;
    bool wholeAlphaCopy = false;  // plain copy of an alpha source that nothing weights
};

// fast means no blend map, a white brightness and no source alpha. In modes 1-3, p = 0 draws
// nothing. Mode 1 at p = 255 becomes a mode 0 copy. Any mode outside 0-4, 10 and 11 draws nothing.
Plan Decide(const Image& src, const State& st, bool plain, bool blend)
{
    Plan plan;
    plan.mode = st.mode;
    const int p = st.p;
    const bool white = (st.bright & 0xFFFFFF) == 0xFFFFFF;
    const bool fast = !blend && white && !src.alpha;
    switch (st.mode) {
    case 1:
        if (p == 0) return plan;
        if (p == 255) {
            plan.mode = 0;
            break;
        }
        plan.way = Way::kGeneral;
        // The halving and 63-step shortcuts apply only to unscaled drawing. kLerp63 applies only
        // to 16-bit sources at p values other than 128.
        if (plain && fast && p == 128) plan.way = Way::kHalve, plan.compare = Compare::kLow;
        else if (plain && fast && src.format == 0) plan.way = Way::kLerp63, plan.compare = Compare::kLow;
        return plan;
    case 2:
    case 3:
        if (p == 0) return plan;
        plan.way = Way::kGeneral;
        // Add and subtract shortcuts apply only at p = 255. A 32-bit subtract without the MMX flag
        // stays general, and scaled drawing has only the 32-bit MMX subtract.
        if (fast && p == 255) {
            const bool add = st.mode == 2;
            if (plain) {
                plan.compare = Compare::kLow;
                if (src.format == 0) plan.way = add ? Way::kPairAdd : Way::kPairSub;
                else if (st.mmx) plan.way = add ? Way::kSatAdd : Way::kSatSub;
                else if (add) plan.way = Way::kReducedAdd;
            } else if (!add && src.format == 1 && st.mmx) {
                plan.way = Way::kSatSub;
            }
        }
        return plan;
    case 0:
    case 4:
    case 10:
    case 11: break;
    default: return plan;
    }
    plan.way = Way::kGeneral;
    // Copies with a white brightness and no blend map use the low-bit key test. Scaled drawing
    // uses it only for 16-bit sources without a palette, and only unscaled drawing copies alpha
    // pixels whole.
    if (plan.mode == 0 && !blend && white) {
        if (plain) plan.compare = Compare::kLow;
        else if (src.format == 0 && !src.palette) plan.compare = Compare::kLow;
        plan.wholeAlphaCopy = plain;
    }
    return plan;
}

// The transparent test of a pixel of a source without alpha.
bool Transparent(const Image& src, uint32_t raw, Compare compare)
{
    const uint32_t t = src.transparent;
    if (compare == Compare::kWhole) return raw == t;
    if (src.palette) return raw == (t & 0xFF);
    if (src.format == 0) return raw == (t & 0xFFFF);
    return raw == t;
}

// A palette source maps the raw value through its entries. A 16-bit source drops the bits above
// 15, where AlphaOf finds its alpha.
uint32_t ColorOf(const Image& src, uint32_t raw)
{
    if (src.palette) return src.entries[raw];
    return src.format == 0 ? raw & 0xFFFF : raw;
}
uint32_t AlphaOf(const Image& src, uint32_t raw) { return (raw >> (src.format == 0 ? 16 : 24)) & 0xFF; }

enum class Class { kSkip, kOpaque, kTranslucent, kWhole };

// Everything a channel rule needs besides the channel values.
struct Pixel {
    const State* st;
    bool blend, white;
    // w is the blend map's weight taken from BlendImageWeightTable, or 0 without a map. a is the
    // source alpha.
    uint32_t w, a;
    Class cls;
    int format;
};

// Scales by the channel's byte of bright: byte 0 for blue, 1 for green, 2 for red. For example, v
// = 200 with a byte of 128 gives 25600/255 = 100.
uint32_t Modulate(const Pixel& px, int ch, uint32_t v)
{
    if (px.white) return v;
    return v * ((px.st->bright >> (8 * ch)) & 0xFF) / 255;
}

// Alpha-blend, inverted and multiplied alpha-blend move d toward t.
uint32_t Toward(const Pixel& px, uint32_t d, uint32_t t)
{
    const int64_t diff = static_cast<int64_t>(t) - d, p = px.st->p;
    if (px.cls == Class::kOpaque) {
        if (px.blend) return static_cast<uint32_t>(d + FloorDiv(diff * p * px.w, 65536));
        if (px.format == 1) return static_cast<uint32_t>(d + FloorDiv(diff * p, 256));
        return static_cast<uint32_t>(d + p * diff / 255);  // toward zero
    }
    if (px.blend) return static_cast<uint32_t>(d + FloorDiv(diff * p * px.w * px.a, 16777216));
    return static_cast<uint32_t>(d + FloorDiv(diff * p * px.a, 65536));
}

// Moves d toward the modulated source by w/256, by a/256, or by w*a/65536. An opaque pixel without
// a blend map takes the source value outright.
uint32_t CopyChannel(const Pixel& px, int ch, uint32_t d, uint32_t v)
{
    const int64_t s = Modulate(px, ch, v);
    if (px.cls == Class::kOpaque) {
        if (px.blend) return static_cast<uint32_t>((256 * d + (s - d) * px.w) >> 8);
        return static_cast<uint32_t>(s);
    }
    if (px.blend) return static_cast<uint32_t>((65536 * d + (s - d) * px.w * px.a) >> 16);
    return static_cast<uint32_t>((256 * d + (s - d) * px.a) >> 8);
}

// Divides by 2 to the channel's width rather than by its maximum, so 255*255 on a 32-bit channel
// gives 65025 >> 8 = 254.
uint32_t MulChannel(const Pixel& px, int ch, uint32_t d, uint32_t v, const Field& f)
{
    uint64_t prod = static_cast<uint64_t>(Modulate(px, ch, v)) * d;
    int shift = f.bits;
    if (px.blend) prod *= px.w, shift += 8;
    if (px.cls == Class::kTranslucent) prod *= px.a, shift += 8;
    return static_cast<uint32_t>(prod >> shift);
}

// The source share that add and subtract apply to d, scaled by p and by w and a where they apply.
// A 16-bit translucent pixel without a blend map applies alpha before the brightness.
uint32_t Term(const Pixel& px, int ch, uint32_t c)
{
    const uint64_t p = px.st->p, w = px.w, a = px.a;
    if (px.format == 1) {
        const uint64_t m = Modulate(px, ch, c);
        if (px.cls == Class::kOpaque) return static_cast<uint32_t>(px.blend ? (m * w * p) >> 16 : p * m / 255);
        return static_cast<uint32_t>(px.blend ? (m * a * w * p) >> 24 : (m * a * p) >> 16);
    }
    uint64_t inner;
    if (px.cls == Class::kOpaque) inner = px.blend ? (w * Modulate(px, ch, c)) >> 8 : Modulate(px, ch, c);
    else inner = px.blend ? (w * Modulate(px, ch, c) * a) >> 16 : Modulate(px, ch, (c * a) >> 8);
    return static_cast<uint32_t>(p * inner / 255);
}

// Packed add and subtract, channel by channel; t and d are channel arrays
// (blue, green, red). `low` keeps the OR of the lowest bits of green and
// red. A `blueIn` of 0 or 1 takes blue on its upper bits with that value as
// its lowest bit, as the second pixel of a 16-bit pair gets it; *redFlag
// tells whether red overflowed (add) or did not borrow (subtract).
uint32_t AddChannels(int format, const uint32_t t[3], const uint32_t d[3], bool low, int blueIn, bool* redFlag)
{
    const uint32_t top = format == 1 ? 255 : 31, gTop = format == 1 ? 255 : 63;
    uint32_t blue;
    bool blueOver;
    if (blueIn < 0) {
        blueOver = t[0] + d[0] > top;
        blue = std::min(top, t[0] + d[0]);
    } else {
        const uint32_t sum = (t[0] & (top - 1)) + (d[0] & (top - 1));
        blueOver = sum > top;
        blue = blueOver ? top : sum | static_cast<uint32_t>(blueIn);
    }
    const uint32_t g = (t[1] & (gTop - 1)) + (d[1] & (gTop - 1));
    const bool greenOver = g > gTop;
    const uint32_t gLow = (blueOver ? 1 : 0) | (low ? (t[1] | d[1]) & 1 : 0);
    const uint32_t green = greenOver ? (gTop - 1) | gLow | (format == 1 ? 1 : 0) : g | gLow;
    const uint32_t r = (t[2] & (top - 1)) + (d[2] & (top - 1));
    *redFlag = r > top;
    const uint32_t red = *redFlag ? top : r | (greenOver ? 1 : 0) | (low ? (t[2] | d[2]) & 1 : 0);
    if (format == 1) return blue | green << 8 | red << 16 | (*redFlag ? 1u : 0u) << 24;
    return red << 11 | green << 5 | blue;
}
// Each channel is halved, subtracted, then doubled, and a negative result clamps to 0. For
// example, d = 10 and t = 3 give (5-1)*2 = 8. Red's lowest bit is 1 when green did not borrow. A
// 32-bit green's lowest bit is 1 when blue did not borrow.
uint32_t SubChannels(int format, const uint32_t t[3], const uint32_t d[3], int blueIn, bool* redFlag)
{
    uint32_t blue;
    if (blueIn < 0) {
        blue = d[0] >= t[0] ? d[0] - t[0] : 0;
    } else {
        const int b = static_cast<int>(d[0] >> 1) - static_cast<int>(t[0] >> 1);
        blue = b < 0 ? 0 : 2 * b + blueIn;
    }
    const int g = static_cast<int>(d[1] >> 1) - static_cast<int>(t[1] >> 1);
    const uint32_t green = g < 0 ? 0 : 2 * g + (format == 1 && d[0] >= t[0] ? 1 : 0);
    const int r = static_cast<int>(d[2] >> 1) - static_cast<int>(t[2] >> 1);
    *redFlag = r >= 0;
    const uint32_t red = r < 0 ? 0 : 2 * r + (g >= 0 ? 1 : 0);
    if (format == 1) return blue | green << 8 | red << 16;
    return red << 11 | green << 5 | blue;
}

void Split(int format, uint32_t v, uint32_t out[3])
{
    const Field* f = format == 1 ? kFields32 : kFields16;
    for (int ch = 0; ch < 3; ++ch) out[ch] = (v >> f[ch].shift) & f[ch].max;
}

// The new destination pixel of a drawn pixel.
uint32_t Draw(const Plan& plan, const Pixel& px, uint32_t d, uint32_t s)
{
    const int format = px.format;
    const Field* f = format == 1 ? kFields32 : kFields16;
    // The general path keeps the destination's top byte on 32-bit pixels.
    const uint32_t byte3 = format == 1 ? d & 0xFF000000u : 0;
    uint32_t dc[3], sc[3];
    Split(format, d, dc);
    Split(format, s, sc);
    uint32_t out[3];
    switch (plan.way) {
    case Way::kHalve:
        for (int ch = 0; ch < 3; ++ch) out[ch] = (sc[ch] >> 1) + (dc[ch] >> 1);
        return out[0] << f[0].shift | out[1] << f[1].shift | out[2] << f[2].shift;  // byte 3 becomes 0
    case Way::kLerp63: {
        // k = p >> 2 lies in 0..63. For example, p = 100 gives k = 25 and out = (25*s + 38*d)/63.
        const uint32_t k = px.st->p >> 2;
        for (int ch = 0; ch < 3; ++ch) out[ch] = (k * sc[ch] + (63 - k) * dc[ch]) / 63;
        return out[0] | out[1] << 5 | out[2] << 11;
    }
    case Way::kSatAdd:
    case Way::kSatSub: {
        // Saturates each of the four bytes on its own, byte 3 included.
        uint32_t r = 0;
        for (int b = 0; b < 32; b += 8) {
            const int x = static_cast<int>((d >> b) & 0xFF), y = static_cast<int>((s >> b) & 0xFF);
            r |= static_cast<uint32_t>(std::clamp(plan.way == Way::kSatAdd ? x + y : x - y, 0, 255)) << b;
        }
        return r;
    }
    case Way::kReducedAdd:
    case Way::kPairAdd: {  // a pixel drawn alone in the pair loops
        bool flag;
        return AddChannels(format, sc, dc, false, -1, &flag);
    }
    case Way::kPairSub: {
        bool flag;
        return SubChannels(format, sc, dc, -1, &flag);
    }
    default: break;
    }
    if (px.cls == Class::kWhole || (plan.mode == 0 && px.cls == Class::kOpaque && !px.blend && px.white))
        return s;  // whole-pixel copy
    if (plan.mode == 2 || plan.mode == 3) {
        uint32_t t[3];
        for (int ch = 0; ch < 3; ++ch) t[ch] = Term(px, ch, sc[ch]);
        bool flag;
        return plan.mode == 2 ? AddChannels(format, t, dc, true, -1, &flag) : SubChannels(format, t, dc, -1, &flag);
    }
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t dv = dc[ch], sv = sc[ch];
        switch (plan.mode) {
        case 0: out[ch] = CopyChannel(px, ch, dv, sv); break;
        case 1: out[ch] = Toward(px, dv, Modulate(px, ch, sv)); break;
        case 4: out[ch] = MulChannel(px, ch, dv, sv, f[ch]); break;
        case 10: out[ch] = Toward(px, dv, Modulate(px, ch, f[ch].max - sv)); break;
        default:  // 11
            // This pixel kind gets its own rounding on 16-bit green. The product is halved, and
            // alpha times p is divided out at once by 2 to the 21st.
            if (format == 0 && ch == 1 && px.cls == Class::kTranslucent && !px.blend && px.white) {
                const int64_t fine = (static_cast<int64_t>(sv) * dv) >> 1;
                out[ch] = static_cast<uint32_t>(dv + FloorDiv((fine - 32 * dv) * px.a * px.st->p, 1 << 21));
            } else {
                out[ch] = Toward(px, dv, (dv * Modulate(px, ch, sv)) >> f[ch].bits);
            }
            break;
        }
    }
    return byte3 | out[0] << f[0].shift | out[1] << f[1].shift | out[2] << f[2].shift;
}

// One destination pixel and the source pixel it shows.
struct Spot {
    int dx, dy, sx, sy;
};

// The plan is decided once for the whole call. flag turns on skipping transparent and alpha-0
// pixels; without it, an alpha source is drawn translucent or copied whole, even where its alpha
// is 0.
void Render(Image& dst, const Image& src, const std::vector<std::vector<Spot>>& rows, int flag, const Blend* blend,
            const State& st, bool plain)
{
    const Plan plan = Decide(src, st, plain, blend != nullptr);
    if (plan.way == Way::kNothing) return;
    Pixel base{&st, blend != nullptr, (st.bright & 0xFFFFFF) == 0xFFFFFF, 0, 0, Class::kOpaque, dst.format};
    auto classify = [&](const Spot& spot, Pixel& px) {
        const uint32_t raw = src.At(spot.sx, spot.sy);
        px = base;
        // The blend map is indexed by source coordinates with a row stride of blend->w.
        px.w = blend ? KyLib::BlendImageWeightTable[blend->px[static_cast<size_t>(spot.sy) * blend->w + spot.sx]] : 0;
        if (src.alpha) {
            px.a = AlphaOf(src, raw);
            if (flag) px.cls = px.a == 0 ? Class::kSkip : px.a == 255 ? Class::kOpaque : Class::kTranslucent;
            else px.cls = plan.mode == 0 && plan.wholeAlphaCopy ? Class::kWhole : Class::kTranslucent;
        } else {
            px.cls = flag && Transparent(src, raw, plan.compare) ? Class::kSkip : Class::kOpaque;
        }
        return ColorOf(src, raw);
    };
    for (const auto& row : rows) {
        // The pair ways take pixels two at a time in row order. An odd last pixel is drawn alone.
        if (plan.way == Way::kPairAdd || plan.way == Way::kPairSub) {
            size_t i = 0;
            for (; i + 2 <= row.size(); i += 2) {
                Pixel a, b;
                const uint32_t s0 = classify(row[i], a), s1 = classify(row[i + 1], b);
                uint32_t& d0 = dst.At(row[i].dx, row[i].dy);
                uint32_t& d1 = dst.At(row[i + 1].dx, row[i + 1].dy);
                if (a.cls == Class::kSkip || b.cls == Class::kSkip) {  // the other one alone
                    if (a.cls != Class::kSkip) d0 = Draw(plan, a, d0, s0);
                    if (b.cls != Class::kSkip) d1 = Draw(plan, b, d1, s1);
                    continue;
                }
                // Both: the first as if alone; the second's blue on its
                // upper bits with the first pixel's red flag as its lowest.
                uint32_t sc0[3], dc0[3], sc1[3], dc1[3];
                Split(0, s0, sc0), Split(0, d0, dc0), Split(0, s1, sc1), Split(0, d1, dc1);
                const bool add = plan.way == Way::kPairAdd;
                bool redFlag, ignored;
                // The first pixel's red flag goes in as 0 or 1 for the second pixel's blueIn.
                d0 = add ? AddChannels(0, sc0, dc0, false, -1, &redFlag) : SubChannels(0, sc0, dc0, -1, &redFlag);
                d1 = add ? AddChannels(0, sc1, dc1, false, redFlag, &ignored)
                         : SubChannels(0, sc1, dc1, redFlag, &ignored);
            }
            if (i < row.size()) {
                Pixel a;
                const uint32_t s0 = classify(row[i], a);
                uint32_t& d0 = dst.At(row[i].dx, row[i].dy);
                if (a.cls != Class::kSkip) d0 = Draw(plan, a, d0, s0);
            }
            continue;
        }
        for (const Spot& spot : row) {
            Pixel px;
            const uint32_t s = classify(spot, px);
            if (px.cls == Class::kSkip) continue;
            uint32_t& d = dst.At(spot.dx, spot.dy);
            d = Draw(plan, px, d, s);
        }
    }
}

}  // namespace

// The drawn size is cut to the blend map's size. Destination coordinates are computed in 64 bits,
// and the clip's right and bottom edges are exclusive.
void Plain(Image& dst, const Image& src, int x, int y, int flag, const Blend* blend, const State& st)
{
    int w = src.w, h = src.h;
    if (blend) w = std::min(w, blend->w), h = std::min(h, blend->h);
    std::vector<std::vector<Spot>> rows;
    for (int sy = 0; sy < h; ++sy) {
        const int64_t dy = int64_t{y} + sy;
        if (dy < st.clip.top || dy >= st.clip.bottom) continue;
        rows.emplace_back();
        for (int sx = 0; sx < w; ++sx) {
            const int64_t dx = int64_t{x} + sx;
            if (dx >= st.clip.left && dx < st.clip.right)
                rows.back().push_back({static_cast<int>(dx), static_cast<int>(dy), sx, sy});
        }
    }
    Render(dst, src, rows, flag, blend, st, true);
}

// Reversed rect corners mirror the image. An empty rect draws nothing, and an unmirrored rect of
// the source's size is drawn by Plain.
void Scaled(Image& dst, const Image& src, RECT rect, int flag, const Blend* blend, const State& st)
{
    const bool mirrorX = rect.left > rect.right, mirrorY = rect.top > rect.bottom;
    const int64_t left = std::min(rect.left, rect.right), top = std::min(rect.top, rect.bottom);
    const int64_t wd = std::max(rect.left, rect.right) - left, hd = std::max(rect.top, rect.bottom) - top;
    if (wd == 0 || hd == 0) return;
    if (wd == src.w && hd == src.h && !mirrorX && !mirrorY)
        return Plain(dst, src, static_cast<int>(left), static_cast<int>(top), flag, blend, st);
    // A blend map smaller than the source draws nothing when scaling.
    if (blend && (blend->w < src.w || blend->h < src.h)) return;
    // The steps are 16.16 fixed point. For example, src.w = 4 and wd = 8 give stepX = 131072, so i
    // = 5 maps to sx = 2, or to 1 when mirrored.
    const int64_t stepX = (wd << 16) / src.w, stepY = (hd << 16) / src.h;
    std::vector<std::vector<Spot>> rows;
    // Starts at the first row inside the clip and stops at the clip's bottom or at the rect's
    // height, whichever comes first.
    for (int64_t j = std::max<int64_t>(0, st.clip.top - top); j < hd && top + j < st.clip.bottom; ++j) {
        int64_t sy = j * 65536 / stepY;
        if (mirrorY) sy = src.h - 1 - sy;
        rows.emplace_back();
        for (int64_t i = std::max<int64_t>(0, st.clip.left - left); i < wd && left + i < st.clip.right; ++i) {
            int64_t sx = i * 65536 / stepX;
            if (mirrorX) sx = src.w - 1 - sx;
            rows.back().push_back(
                {static_cast<int>(left + i), static_cast<int>(top + j), static_cast<int>(sx), static_cast<int>(sy)});
        }
    }
    Render(dst, src, rows, flag, blend, st, false);
}

}  // namespace KyBlitRef

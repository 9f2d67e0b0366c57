/*
 * Models the solid-colour drawing primitives pixel by pixel. RefBlend gives one destination pixel
 * after a colour is blended under the state's mode, parameter and bright colour, and
 * RefImage::Blend applies it inside the clip. RefBox, RefLine and RefCurve choose the pixels.
 * RefCircleOutline and RefEllipseOutline trace outlines as point counts around the centre, so a
 * pixel plotted twice is blended twice. RowExtents turns an outline into the per-row spans that
 * filled curves draw.
 */
#include "SoftReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace KySoftTest {
namespace {

// Meant for a positive divisor; negatives round toward minus infinity, so -7 / 2 gives -4.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Channels blue, green, red of either format, with their widths.
struct Channels {
    // Index 0 is blue, 1 green, 2 red.
    int v[3];
    int top;  // the 32-bit top byte, or the bits above 16
};
const int kBits16[3] = {5, 6, 5};
const int kShift16[3] = {0, 5, 11};

Channels Split(int format, uint32_t pixel)
{
    Channels c{};
    for (int i = 0; i < 3; ++i)
        c.v[i] = format == 1 ? static_cast<int>((pixel >> (8 * i)) & 0xFF)
                             : static_cast<int>((pixel >> kShift16[i]) & ((1u << kBits16[i]) - 1));
    // 16-bit pixels carry no top part.
    c.top = format == 1 ? static_cast<int>(pixel >> 24) : 0;
    return c;
}

uint32_t Join(int format, const Channels& c)
{
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out |= static_cast<uint32_t>(c.v[i]) << (format == 1 ? 8 * i : kShift16[i]);
    if (format == 1) out |= static_cast<uint32_t>(c.top) << 24;
    return out;
}

// 255 for 32-bit channels; 31, 63, 31 for 16-bit ones.
int MaxOf(int format, int i) { return format == 1 ? 255 : (1 << kBits16[i]) - 1; }

// Add: blue saturates exactly; green and red add all but their lowest bits,
// which take the OR of both lowest bits and the carry from below, and
// saturate on their own overflow.
Channels PackedAddRef(int format, Channels d, Channels a)
{
    Channels out = d;
    int carry = 0;
    for (int i = 0; i < 3; ++i) {
        const int max = MaxOf(format, i);
        if (i == 0) {
            const int sum = d.v[0] + a.v[0];
            // Blue's overflow feeds green's lowest bit as a carry.
            carry = sum > max;
            out.v[0] = std::min(sum, max);
            continue;
        }
        const bool redOf16 = format == 0 && i == 2;
        const int sum = (d.v[i] & ~1) + (a.v[i] & ~1);
        const int lowBit = ((d.v[i] | a.v[i]) & 1) | carry;
        const bool overflow = sum > max;
        // On overflow, 16-bit green keeps 62 plus its low bit and 16-bit red saturates; the next
        // line saturates both 32-bit channels to 255.
        out.v[i] = overflow ? (redOf16 ? max : (max & ~1) | lowBit) : sum | lowBit;
        if (overflow && format == 1) out.v[i] = max;
        carry = overflow;
    }
    // In 32 bits red's overflow lands in the top byte, replacing the destination's.
    out.top = format == 1 ? carry : 0;
    return out;
}

// Subtract: blue exact and clamped at 0; green and red subtract from their
// value with the lowest bit set the other's value without it, less the
// borrow from below, clamped at 0. In 16 bits green loses its lowest bit.
Channels PackedSubRef(int format, Channels d, Channels a)
{
    Channels out = d;
    int borrow = 0;
    for (int i = 0; i < 3; ++i) {
        // Green 10 less 4 with no borrow gives 11 - 4 = 7. A negative blue or green borrows one
        // from the channel above.
        int v = i == 0 ? d.v[0] - a.v[0] : (d.v[i] | 1) - (a.v[i] & ~1) - borrow;
        borrow = v < 0;
        if (v < 0) v = 0;
        // 16-bit green loses its lowest bit after the clamp.
        if (format == 0 && i == 1) v &= ~1;
        out.v[i] = v;
    }
    out.top = 0;
    return out;
}

}  // namespace

std::optional<uint32_t> RefBlend(const RefState& st, uint32_t color, uint32_t d)
{
    const int f = st.format;
    const int p = st.p;
    // For 16-bit formats the destination's bits above 16 are kept and put back at the end.
    const uint32_t keep = f == 0 ? (d & 0xFFFF0000u) : 0;
    if (f == 0) {
        d &= 0xFFFF;
        color &= 0xFFFF;
    }
    Channels s = Split(f, color);
    if ((st.bright & 0xFFFFFF) != 0xFFFFFF)
        for (int i = 0; i < 3; ++i) s.v[i] = s.v[i] * static_cast<int>((st.bright >> (8 * i)) & 0xFF) / 256;
    const Channels dc = Split(f, d);
    Channels out = dc;
    auto toward = [&](int i, int target) {
        // 32 bits move floor(d + (target - d) * p / 256): d = 100, target 200, p = 128 gives 38400
        // / 256 = 150.
        if (f == 1) return static_cast<int>(FloorDiv(int64_t{dc.v[i]} * 256 + int64_t{target - dc.v[i]} * p, 256));
        // d = 31, target 0, p = 128 gives 31 + (-3968 / 255 = -15) = 16.
        return dc.v[i] + p * (target - dc.v[i]) / 255;  // truncated toward zero
    };
    // 32-bit 200 * 128 / 256 = 100; 16-bit channels divide by 32 or 64.
    auto product = [&](int i) { return dc.v[i] * s.v[i] / (f == 1 ? 256 : (MaxOf(f, i) + 1)); };
    switch (st.mode) {
    case 0: out = s; break;
    case 1:
        if (p == 0) return std::nullopt;
        if (p == 255) {
            out = s;
            break;
        }
        for (int i = 0; i < 3; ++i) out.v[i] = toward(i, s.v[i]);
        break;
    case 2:
    case 3: {
        if (p == 0) return std::nullopt;
        Channels a{};
        // Each amount is floor(p * s / 255) before the packed operation.
        for (int i = 0; i < 3; ++i) a.v[i] = p * s.v[i] / 255;
        out = st.mode == 2 ? PackedAddRef(f, dc, a) : PackedSubRef(f, dc, a);
        break;
    }
    case 4:
        for (int i = 0; i < 3; ++i) out.v[i] = product(i);
        break;
    case 10:
        for (int i = 0; i < 3; ++i) out.v[i] = toward(i, MaxOf(f, i) - s.v[i]);
        break;
    case 11:
        for (int i = 0; i < 3; ++i) out.v[i] = toward(i, product(i));
        break;
    default: return std::nullopt;
    }
    // Only copies take the colour's top byte. In 32 bits the other modes keep the destination's
    // top byte, except add, which stores red's overflow there, and subtract, which clears it.
    if (st.mode == 0 || (st.mode == 1 && p == 255)) out.top = f == 1 ? static_cast<int>(color >> 24) : 0;
    return Join(f, out) | keep;
}

void RefImage::Blend(const RefState& st, uint32_t color, int x, int y, int times)
{
    // The clip is half-open, and a point outside it is skipped however many times it was counted.
    if (x < st.clip.left || x >= st.clip.right || y < st.clip.top || y >= st.clip.bottom) return;
    for (int i = 0; i < times; ++i) {
        // Blending repeats, so a point counted n times is blended n times, which matters for add
        // and subtract.
        const auto v = RefBlend(st, color, px[y * w + x]);
        if (v) px[y * w + x] = *v;
    }
}

void RefBox(RefImage& img, const RefState& st, const RECT* rect, uint32_t color)
{
    // Corners are put in order, so reversed rectangles work; a null rect covers the whole image,
    // and Blend does the clipping.
    RECT r = rect ? RECT{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
                         std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)}
                  : RECT{0, 0, img.w, img.h};
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) img.Blend(st, color, x, y);
}

void RefLine(RefImage& img, const RefState& st, int x1, int y1, int x2, int y2, uint32_t color)
{
    const int L = st.clip.left, T = st.clip.top, R = st.clip.right, B = st.clip.bottom;
    // A line wholly outside the clip draws nothing.
    if (std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::max(x1, x2) < L) return;
    // kx and ky are the slopes along y and x, 0 for axis-parallel lines; X and Y truncate toward
    // zero.
    const double kx = y1 == y2 ? 0 : double(x2 - x1) / double(y2 - y1);
    const double ky = x1 == x2 ? 0 : double(y2 - y1) / double(x2 - x1);
    const double cx = x1 - y1 * kx, cy = y1 - x1 * ky;
    auto X = [&](int y) { return static_cast<int>(std::trunc(y * kx + cx)); };
    auto Y = [&](int x) { return static_cast<int>(std::trunc(x * ky + cy)); };
    // The start is pulled inside the clip and the end to one past its edge, each moved along the
    // line, because the end pixel is never drawn.
    if (x1 < L) x1 = L, y1 = Y(L);
    else if (x1 >= R) x1 = R - 1, y1 = Y(R - 1);
    if (x2 < L) x2 = L - 1, y2 = Y(L - 1);
    else if (x2 >= R) x2 = R, y2 = Y(R);
    if (y1 < T) y1 = T, x1 = X(T);
    else if (y1 >= B) y1 = B - 1, x1 = X(B - 1);
    if (y2 < T) y2 = T - 1, x2 = X(T - 1);
    else if (y2 >= B) y2 = B, x2 = X(B);
    // Recomputed coordinates can still fall outside, so they are clamped to the same ranges.
    x1 = std::clamp(x1, L, R - 1);
    y1 = std::clamp(y1, T, B - 1);
    x2 = std::clamp(x2, L - 1, R);
    y2 = std::clamp(y2, T - 1, B);
    const int u = x2 - x1, v = y2 - y1, sx = u < 0 ? -1 : 1, sy = v < 0 ? -1 : 1;
    const int au = std::abs(u), av = std::abs(v);
    // The longer axis steps by one and the other follows truncated: (0,0) to (4,2) draws (0,0),
    // (1,0), (2,1), (3,1). Equal endpoints draw nothing.
    if (au >= av) {
        for (int k = 0; k < au; ++k) img.Blend(st, color, x1 + k * sx, y1 + sy * (k * av / au));
    } else {
        for (int k = 0; k < av; ++k) img.Blend(st, color, x1 + sx * (k * au / av), y1 + k * sy);
    }
}

PointCounts RefCircleOutline(int64_t r)
{
    PointCounts pts;
    // A midpoint circle walks one octant and mirrors it. With r = 1, w starts at 1; after the four
    // axis points, w becomes 7, y drops to 0 and x rises to 1, so only those four points are
    // counted.
    int64_t x = 0, y = r, w = 3 - 2 * r;
    bool first = true;
    while (y >= x) {
        if (first) {
            for (auto pt : {std::pair{-r, int64_t{0}}, {r, 0}, {0, r}, {0, -r}}) ++pts[pt];
            first = false;
        } else {
            // Points that coincide, as where x equals y, are counted twice.
            for (auto pt : {std::pair{-y, x}, {y, x}, {-y, -x}, {y, -x}, {-x, y}, {x, y}, {-x, -y}, {x, -y}}) ++pts[pt];
        }
        if (w < 0) {
            w += 4 * x + 6;
        } else {
            w += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    }
    return pts;
}

PointCounts RefEllipseOutline(int64_t a, int64_t b)
{
    // a is the horizontal semi-axis and b the vertical one. Each branch divides by one of them, so
    // both must be nonzero.
    PointCounts pts;
    auto quad = [&](int64_t x, int64_t y) {
        for (auto pt : {std::pair{-x, y}, {x, y}, {-x, -y}, {x, -y}}) ++pts[pt];
    };
    ++pts[{-a, 0}];
    ++pts[{a, 0}];
    int64_t x, y;
    if (a < b) {
        // This branch steps y up one at a time, and x moves in when the accumulator Z reaches W =
        // b * b / a.
        const int64_t W = b * b / a;
        x = a, y = 1;
        int64_t K = 9 - 2 * a, Q = 7 - 4 * a, Z = 0;
        bool show = true;
        if (a == 1) K = 3, Q = 1, Z = 1;
        do {
            if (show) quad(x, y);
            if (K < 0) {
                ++y;
                K += 4 * y + 2;
                Q += 4 * y;
                show = true;
            } else {
                const bool over = a + Z >= W, tall = Q < 0;
                if (over) --x, Z += a - W;
                else Z += a;
                if (tall) {
                    Q += 4 * (y + 1 - x) + 2;
                    K += 4 * (y + 1 - x) + 2;
                    ++y;
                } else {
                    Q += 2 - 4 * x;
                    K -= 4 * x;
                }
                // show is true only when x or y changed on the last step, so the loop does not
                // plot the same point twice.
                show = over || tall;
            }
        } while (x >= 1);
    } else {
        const int64_t W = a * a / b, g = b >= W ? 1 : 0;
        int64_t o = b < W ? b : b - W, m = 0, t = 0;
        bool show = false;
        y = g;
        x = a == 1 ? 0 : a;
        // With a = 1, x starts at 0 and the loop is skipped.
        if (a != 1) show = g == 1, m = 5 - 2 * a + 4 * g, t = 3 - 4 * a + 4 * g;
        while (x > 0) {
            if (show) quad(x, y);
            const bool over = b + o >= W;
            const int64_t co = over ? o + b - W : o + b, cy = over ? y + 1 : y;
            if (m < 0) {
                o = co, y = cy;
                m += 4 * y + 2;
                t += 4 * y;
                show = over;
            } else {
                --x;
                if (t < 0) {
                    o = co, y = cy;
                    t += 4 * (y - x) + 2;
                    m += 4 * (y - x) + 2;
                } else {
                    t += 2 - 4 * x;
                    m -= 4 * x;
                }
                show = true;
            }
        }
    }
    // Both loops end with x at 0, so these are the bottom and top ends.
    ++pts[{x, -y}];
    ++pts[{-x, y}];
    return pts;
}

// Counts are ignored; each row keeps the least and greatest x of its points.
std::map<int64_t, std::pair<int64_t, int64_t>> RowExtents(const PointCounts& points)
{
    std::map<int64_t, std::pair<int64_t, int64_t>> rows;
    for (const auto& [pt, n] : points) {
        auto it = rows.find(pt.second);
        if (it == rows.end()) rows[pt.second] = {pt.first, pt.first};
        else it->second = {std::min(it->second.first, pt.first), std::max(it->second.second, pt.first)};
    }
    return rows;
}

void RefCurve(RefImage& img, const RefState& st, int cx, int cy, const PointCounts& outline, uint32_t color, bool fill)
{
    if (!fill) {
        for (const auto& [pt, n] : outline) {
            const int64_t x = cx + pt.first, y = cy + pt.second;
            // Points beyond ±1000 are dropped before the int conversion; Blend handles the clip.
            if (x >= -1000 && x < 1000 && y >= -1000 && y < 1000) img.Blend(st, color, int(x), int(y), n);
        }
        return;
    }
    // Each row is filled from its least to greatest x inclusive, within the clip, blending each
    // pixel once whatever the outline's counts.
    for (const auto& [row, span] : RowExtents(outline)) {
        const int64_t y = cy + row;
        if (y < st.clip.top || y >= st.clip.bottom) continue;
        for (int64_t x = std::max<int64_t>(cx + span.first, st.clip.left); x <= cx + span.second && x < st.clip.right;
             ++x)
            img.Blend(st, color, int(x), int(y));
    }
}

}  // namespace KySoftTest

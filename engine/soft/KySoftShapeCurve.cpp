// Circles and ellipses, outlined or filled.
#include <algorithm>
#include <cstdlib>

#include "memory/KyMemory.h"
#include "soft/KySoftShape.h"
#include "soft/KySoftShapeRules.h"
#include "soft/KySoftShapeWalk.h"

namespace KyLib {
namespace {

using SoftShape::BlendSpan;

// The clipped destination of one circle or ellipse, with its point and row
// blends.
template <class Px, class Rule>
struct CurveTarget {
    // The clip edges, half-open: columns L to R - 1, rows T to B - 1.
    MEMIMG* destination;
    const Rule& rule;
    int64_t L, T, R, B;

    uint8_t* At(int64_t x, int64_t y) const
    {
        return destination->pixels + static_cast<ptrdiff_t>(y) * destination->store->pitch +
               static_cast<ptrdiff_t>(x) * Px::kStep;
    }
    void Point(int64_t x, int64_t y) const
    {
        // Pixels outside the clip are dropped here, so the walks may emit points anywhere.
        if (x < L || x >= R || y < T || y >= B) return;
        uint8_t* p = At(x, y);
        Px::Store(p, rule(Px::Load(p)));
    }
    // Blends row y from xa to xb (inclusive) within the clip.
    void Row(int64_t y, int64_t xa, int64_t xb) const
    {
        // A span wholly left or right of the clip draws nothing; otherwise its ends are cut, e.g.
        // xa -3, xb 5 with L 0, R 4 gives pixels 0 to 3, a count of 4.
        if (xb < L || xa >= R) return;
        xa = std::max(xa, L);
        xb = std::min(xb, R - 1);
        BlendSpan(Px{}, At(xa, y), static_cast<int32_t>(xb - xa + 1), rule);
    }
};

// Rows of a filled shape, each blended at most once: the first request for a
// row is its widest (the walks only narrow a row's extent afterwards), so a
// row is settled by its first request, drawn or not.
class RowFlags {
public:
    RowFlags(int64_t top, int64_t bottom) : top_(top), bottom_(bottom)
    {
        // One byte per absolute row from 0 to bottom - 1, zeroed; when allocation fails, Ok is
        // false and the fill draws nothing.
        flags_ = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(bottom)));
    }
    ~RowFlags() { KY_FREE(flags_); }
    RowFlags(const RowFlags&) = delete;
    RowFlags& operator=(const RowFlags&) = delete;
    bool Ok() const { return flags_ != nullptr; }
    // True once for each row inside the clip.
    bool Claim(int64_t y)
    {
        // Rows outside [top, bottom) are refused and never counted, so Settled counts only clipped
        // rows.
        if (y < top_ || y >= bottom_ || flags_[y]) return false;
        flags_[y] = 1;
        ++settled_;
        return true;
    }
    int64_t Settled() const { return settled_; }

private:
    uint8_t* flags_;
    int64_t top_, bottom_, settled_ = 0;
};

// The largest distance from cy of a row inside [T, B).
int64_t RowReach(int64_t cy, int64_t T, int64_t B) { return std::max(B - 1 - cy, cy - T); }

}  // namespace

void SoftShapeCircle(MEMIMG* destination, int32_t cx, int32_t cy, int32_t radius, uint32_t color, int32_t fill)
{
    if (!MemImgIsValid(destination) || radius < 0 || radius > kSoftShapeMaxRadius) return;
    const RECT clip = SoftShape::ShapeClip(destination);
    const int64_t L = clip.left, T = clip.top, R = clip.right, B = clip.bottom, r = radius, x0 = cx, y0 = cy;
    // Returns when the clip is empty or the circle's bounding square, from centre - r to centre +
    // r on both axes, misses it.
    if (L >= R || T >= B || x0 + r < L || x0 - r >= R || y0 + r < T || y0 - r >= B) return;
    // For cy 10 and clip rows 0 to 99, reach is max(89, 10) = 89.
    const int64_t reach = RowReach(y0, T, B);
    SoftShape::WithShapeRule(destination, color, true, [&](auto px, const auto& rule) {
        using Px = decltype(px);
        const CurveTarget<Px, std::decay_t<decltype(rule)>> to{destination, rule, L, T, R, B};
        // The outline blends single pixels through Point: each value of the first callback on the
        // four axis points, each pair of the second on the eight symmetric points.
        if (!fill) {
            SoftShape::CircleWalk(
                r, reach,
                [&](int64_t y, bool) {
                    to.Point(x0 - y, y0);
                    to.Point(x0 + y, y0);
                    to.Point(x0, y0 + y);
                    to.Point(x0, y0 - y);
                    return true;
                },
                [&](int64_t x, int64_t y, bool) {
                    to.Point(x0 - y, y0 + x);
                    to.Point(x0 + y, y0 + x);
                    to.Point(x0 - y, y0 - x);
                    to.Point(x0 + y, y0 - x);
                    to.Point(x0 - x, y0 + y);
                    to.Point(x0 + x, y0 + y);
                    to.Point(x0 - x, y0 - y);
                    to.Point(x0 + x, y0 - y);
                    return true;
                });
            return;
        }
        RowFlags rows(T, B);
        if (!rows.Ok()) return;
        // The circle's rows inside the clip, e.g. centre row 5, radius 10, rows 0 to 99: min(99,
        // 15) - max(0, -5) + 1 = 16; the callbacks return false once that many rows are settled.
        const int64_t rowCount = std::min(B - 1, y0 + r) - std::max(T, y0 - r) + 1;
        auto fillRow = [&](int64_t y, int64_t xa, int64_t xb) {
            if (rows.Claim(y)) to.Row(y, xa, xb);
        };
        SoftShape::CircleWalk(
            r, reach,
            [&](int64_t y, bool down) {
                fillRow(y0, x0 - y, x0 + y);
                // With down set, rows y0 + y and y0 - y are requested as the lone centre column,
                // which settles them if no wider request came first.
                if (down) {
                    fillRow(y0 + y, x0, x0);
                    fillRow(y0 - y, x0, x0);
                }
                return rows.Settled() < rowCount;
            },
            [&](int64_t x, int64_t y, bool down) {
                fillRow(y0 + x, x0 - y, x0 + y);
                fillRow(y0 - x, x0 - y, x0 + y);
                if (down) {
                    fillRow(y0 + y, x0 - x, x0 + x);
                    fillRow(y0 - y, x0 - x, x0 + x);
                }
                return rows.Settled() < rowCount;
            });
    });
}

void SoftShapeEllipse(MEMIMG* destination, int32_t cx, int32_t cy, int32_t rx, int32_t ry, uint32_t color, int32_t fill)
{
    // Magnitudes are taken in 64 bits, so rx of INT32_MIN has a positive value and then fails the
    // range test.
    const int64_t a = std::abs(int64_t{rx}), b = std::abs(int64_t{ry});
    if (!MemImgIsValid(destination) || a == 0 || b == 0 || a > kSoftShapeMaxRadius || b > kSoftShapeMaxRadius) return;
    const RECT clip = SoftShape::ShapeClip(destination);
    const int64_t L = clip.left, T = clip.top, R = clip.right, B = clip.bottom, x0 = cx, y0 = cy;
    // Only the horizontal extent is tested here; rows outside the clip are refused later by Point
    // and by Claim.
    if (L >= R || T >= B || x0 + a < L || x0 - a >= R) return;
    const int64_t reach = RowReach(y0, T, B);
    SoftShape::WithShapeRule(destination, color, true, [&](auto px, const auto& rule) {
        using Px = decltype(px);
        const CurveTarget<Px, std::decay_t<decltype(rule)>> to{destination, rule, L, T, R, B};
        if (!fill) {
            to.Point(x0 - a, y0);
            to.Point(x0 + a, y0);
            SoftShape::EllipseWalk(
                a, b, reach,
                [&](int64_t x, int64_t y) {
                    to.Point(x0 - x, y0 + y);
                    to.Point(x0 + x, y0 + y);
                    to.Point(x0 - x, y0 - y);
                    to.Point(x0 + x, y0 - y);
                },
                [&](int64_t x, int64_t y) {
                    to.Point(x0 + x, y0 - y);
                    to.Point(x0 - x, y0 + y);
                });
            return;
        }
        RowFlags rows(T, B);
        if (!rows.Ok()) return;
        auto fillRow = [&](int64_t y, int64_t xa, int64_t xb) {
            if (rows.Claim(y)) to.Row(y, xa, xb);
        };
        // The centre row spans the full width 2a + 1 and is claimed before the walk, so no later
        // request can narrow it.
        fillRow(y0, x0 - a, x0 + a);
        SoftShape::EllipseWalk(
            a, b, reach,
            [&](int64_t x, int64_t y) {
                fillRow(y0 + y, x0 - x, x0 + x);
                fillRow(y0 - y, x0 - x, x0 + x);
            },
            [&](int64_t x, int64_t y) {
                // These lone pixels draw only on rows no earlier request has claimed; a claimed
                // row ignores them.
                fillRow(y0 - y, x0 + x, x0 + x);
                fillRow(y0 + y, x0 - x, x0 - x);
            });
    });
}

}  // namespace KyLib

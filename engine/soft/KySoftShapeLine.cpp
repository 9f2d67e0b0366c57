#include <algorithm>
#include <cstdlib>

#include "base/KyNumeric.h"
#include "soft/KySoftShape.h"
#include "soft/KySoftShapeRules.h"

namespace KyLib {

void SoftShapeLine(MEMIMG* destination, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    if (!MemImgIsValid(destination)) return;
    const RECT clip = SoftShape::ShapeClip(destination);
    const int32_t L = clip.left, T = clip.top, R = clip.right, B = clip.bottom;
    if (L >= R || T >= B) return;
    if (std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::max(x1, x2) < L) return;

    // The line's equations, with the differences taken in double so that
    // far-apart points cannot overflow; worked out only when an end point
    // needs moving. A row keeps its y and a column its x, as the equations
    // give them, without a division.
    const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    const double fx1 = x1, fy1 = y1;
    auto xAt = [&, y1eq = y1 == y2, column = x1 == x2, x0 = x1](int32_t y) {
        if (column) return x0;
        const double kx = y1eq ? 0.0 : dx / dy;
        return DoubleToIntTrunc(y * kx + (fx1 - fy1 * kx));
    };
    auto yAt = [&, x1eq = x1 == x2, row = y1 == y2, y0 = y1](int32_t x) {
        if (row) return y0;
        const double ky = x1eq ? 0.0 : dy / dx;
        return DoubleToIntTrunc(x * ky + (fy1 - fx1 * ky));
    };

    // The first point is drawn and must lie inside; the end point is not
    // drawn and may lie one pixel outside.
    if (x1 < L) x1 = L, y1 = yAt(L);
    else if (x1 >= R) x1 = R - 1, y1 = yAt(R - 1);
    if (x2 < L) x2 = L - 1, y2 = yAt(L - 1);
    else if (x2 >= R) x2 = R, y2 = yAt(R);
    if (y1 < T) y1 = T, x1 = xAt(T);
    else if (y1 >= B) y1 = B - 1, x1 = xAt(B - 1);
    if (y2 < T) y2 = T - 1, x2 = xAt(T - 1);
    else if (y2 >= B) y2 = B, x2 = xAt(B);
    x1 = std::clamp(x1, L, R - 1);
    y1 = std::clamp(y1, T, B - 1);
    x2 = std::clamp(x2, L - 1, R);
    y2 = std::clamp(y2, T - 1, B);

    const int32_t u = x2 - x1, v = y2 - y1;
    if (u == 0 && v == 0) return;
    const int32_t au = std::abs(u), av = std::abs(v);
    SoftShape::WithShapeRule(destination, color, true, [&](auto px, const auto& rule) {
        using Px = decltype(px);
        const ptrdiff_t pitch = destination->store->pitch;
        const ptrdiff_t stepX = u < 0 ? -Px::kStep : Px::kStep, stepY = v < 0 ? -pitch : pitch;
        if (v == 0) {
            // A row: the same pixels as one span from its left end.
            const int32_t left = u > 0 ? x1 : x2 + 1;
            SoftShape::BlendSpan(
                px, destination->pixels + static_cast<ptrdiff_t>(y1) * pitch + static_cast<ptrdiff_t>(left) * Px::kStep,
                au, rule);
            return;
        }
        if (u == 0) {
            // A column.
            uint8_t* p =
                destination->pixels + static_cast<ptrdiff_t>(y1) * pitch + static_cast<ptrdiff_t>(x1) * Px::kStep;
            for (int32_t k = 0;;) {
                Px::Store(p, rule(Px::Load(p)));
                if (++k == av) break;
                p += stepY;
            }
            return;
        }
        // Offsets from the view's first pixel; a pointer is formed only for
        // the pixels drawn.
        ptrdiff_t off = static_cast<ptrdiff_t>(y1) * pitch + static_cast<ptrdiff_t>(x1) * Px::kStep;
        // Major axis first; the minor one advances when the error reaches the major length.
        const int32_t major = std::max(au, av), minor = std::min(au, av);
        const ptrdiff_t majorStep = au >= av ? stepX : stepY, minorStep = au >= av ? stepY : stepX;
        int32_t e = 0;
        for (int32_t k = 0; k < major; ++k) {
            uint8_t* p = destination->pixels + off;
            Px::Store(p, rule(Px::Load(p)));
            off += majorStep;
            e += minor;
            if (e >= major) {
                off += minorStep;
                e -= major;
            }
        }
    });
}

void SoftShapeLineList(MEMIMG* destination, const SoftLineRecord* lines, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        SoftShapeLine(destination, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
}

}  // namespace KyLib

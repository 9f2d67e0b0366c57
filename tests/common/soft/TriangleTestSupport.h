#pragma once
// Fixtures of the triangle tests: one call of the blitter on a guarded
// destination, and the two shapes whose covered pixels are known in closed
// form: the right triangle of side 10 and a square drawn as the two textured
// triangles of a graph on four corners.
#include <array>

#include "KernelTestSupport.h"
#include "soft/KySoftRenderBlit.h"

namespace TriangleTest {

using Corners = std::array<KyLib::SoftVertex, 3>;

inline void Draw(KySoftTest::GuardedImage& dest, const KyLib::MEMIMG* source, const Corners& corners,
                 int32_t transparent = 0, const KyLib::MEMIMG* blend = nullptr, uint32_t color = 0)
{
    KyLib::SoftBlitTriangle(dest.get(), source, corners.data(), transparent, blend, color);
}

// The right triangle (x, y), (x + 10, y), (x, y + 10), its source positions
// the same offsets from (0, 0).
inline Corners RightTriangle(int32_t x, int32_t y) { return {{{x, y, 0, 0}, {x + 10, y, 10, 0}, {x, y + 10, 0, 10}}}; }
// Its pixels: row y + k, k = 0..9, holds columns x .. x + 10 - k.
inline bool InRightTriangle(int px, int py, int x, int y)
{
    const int k = py - y;
    return k >= 0 && k <= 9 && px >= x && px <= x + 10 - k;
}

// A graph of n x n texels drawn onto the corners (0, 0), (n, 0), (0, n),
// (n, n) as the triangles of corners 0, 1, 2 and 1, 2, 3.
inline void DrawSquare(KySoftTest::GuardedImage& dest, const KyLib::MEMIMG* source, int32_t n, int32_t transparent = 0,
                       const KyLib::MEMIMG* blend = nullptr)
{
    const KyLib::SoftVertex v[4] = {{0, 0, 0, 0}, {n, 0, n, 0}, {0, n, 0, n}, {n, n, n, n}};
    KyLib::SoftBlitTriangle(dest.get(), source, &v[0], transparent, blend, 0);
    KyLib::SoftBlitTriangle(dest.get(), source, &v[1], transparent, blend, 0);
}
// How often DrawSquare processes pixel (x, y): once inside the graph, twice
// on the shared diagonal; column n and row n map outside the source.
inline int SquareTimes(int x, int y, int n)
{
    if (x < 0 || y < 0 || x >= n || y >= n) return 0;
    return x + y == n ? 2 : 1;
}

}  // namespace TriangleTest

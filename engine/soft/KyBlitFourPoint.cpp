#include "soft/KyBlitFourPoint.h"

#include <algorithm>
#include <utility>

#include "base/KyMath.h"

namespace KyLib {
namespace {

constexpr int32_t kOnePixel = 1 << 18;  // in 14.18
// Positions of one triangle must differ by less than this, so that every
// difference, edge step and row count of the set-up fits 32 bits.
constexpr int64_t kSpanLimit = int64_t{8192} << 18;
// Source sizes of the four-point transfer whose 14.18 forms fit.
constexpr int32_t kSourceMax = kTriangleCoordMax;

int32_t ToPixel(int32_t value, FixedRound round)
{
    return round == FixedRound::Floor ? value >> 18 : value / kOnePixel;
}

// A gradient in 14.18, truncated toward zero; out of the int32 range (and
// NaN) it is INT32_MIN, as the processor's conversion gives it.
int32_t GradientToFixed(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Two lists of vertex numbers, by x and by y: on equal keys the order the
// exchanges leave, which decides the reference vertex and the edge cases.
template <class Key>
void ExchangeSort(int (&order)[3], Key key)
{
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (key(order[i]) > key(order[j])) std::swap(order[i], order[j]);
}

// An edge piece from `from` down to `to`, starting at column `startX`:
// `rows` rows, `slope` 14.18 columns per row.
struct Segment {
    int32_t x;
    int32_t slope;
    int32_t rows;
};

Segment MakeSegment(int32_t startX, const TriangleVertex& from, const TriangleVertex& to, FixedRound round)
{
    // Vertex rows differ by whole pixels, so either rounding gives the count.
    const int32_t rows = ToPixel(to.y - from.y, round);
    const int64_t run = int64_t{to.x} - startX;
    return {startX, rows > 0 ? static_cast<int32_t>(run / rows) : 0, rows};
}

bool SpansFit(const TriangleVertex* v, int32_t TriangleVertex::*field)
{
    const int64_t a = v[0].*field, b = v[1].*field, c = v[2].*field;
    return std::max({a, b, c}) - std::min({a, b, c}) < kSpanLimit;
}

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

bool TriangleWalk(const TriangleVertex vertices[3], FixedRound round, const RECT& clip, TriangleRunFn run, void* user)
{
    const TriangleVertex* v = vertices;
    if (!SpansFit(v, &TriangleVertex::x) || !SpansFit(v, &TriangleVertex::y) || !SpansFit(v, &TriangleVertex::u) ||
        !SpansFit(v, &TriangleVertex::v))
        return false;

    int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
    ExchangeSort(byX, [v](int i) { return v[i].x; });
    ExchangeSort(byY, [v](int i) { return v[i].y; });

    // Gradients of the affine map, from the vertex with the smallest x (A)
    // to the others (B the largest x, C the middle one), in whole pixels.
    const TriangleVertex &A = v[byX[0]], &C = v[byX[1]], &B = v[byX[2]];
    const int64_t dx1 = (B.x - A.x) / kOnePixel, dy1 = (B.y - A.y) / kOnePixel;
    const int64_t du1 = (B.u - A.u) / kOnePixel, dv1 = (B.v - A.v) / kOnePixel;
    const int64_t dx2 = (C.x - A.x) / kOnePixel, dy2 = (C.y - A.y) / kOnePixel;
    const int64_t du2 = (C.u - A.u) / kOnePixel, dv2 = (C.v - A.v) / kOnePixel;
    const int64_t det = dy2 * dx1 - dy1 * dx2;
    if (det == 0) return false;
    const double divisor = static_cast<double>(det);
    auto gradient = [divisor](int64_t numerator) {
        return GradientToFixed(static_cast<double>(numerator) * 262144.0 / divisor);
    };
    const uint32_t ux = static_cast<uint32_t>(gradient(dy2 * du1 - dy1 * du2));
    const uint32_t uy = static_cast<uint32_t>(gradient(dx1 * du2 - dx2 * du1));
    const uint32_t vx = static_cast<uint32_t>(gradient(dy2 * dv1 - dy1 * dv2));
    const uint32_t vy = static_cast<uint32_t>(gradient(dx1 * dv2 - dx2 * dv1));
    const int32_t anchorX = ToPixel(A.x, round), anchorY = ToPixel(A.y, round);

    // Edges, from the vertices by y: top T, middle M, bottom L. One edge has
    // a lower segment from M unless two vertices share a row.
    const TriangleVertex &T = v[byY[0]], &M = v[byY[1]], &L = v[byY[2]];
    Segment left{}, right{}, leftLower{}, rightLower{};
    bool hasLeftLower = false, hasRightLower = false;
    int32_t leftLowerRow = 0, y;
    if (T.y == M.y) {
        const bool middleLeft = M.x < T.x;
        const TriangleVertex &topLeft = middleLeft ? M : T, &topRight = middleLeft ? T : M;
        left = MakeSegment(topLeft.x, topLeft, L, round);
        right = MakeSegment(topRight.x, topRight, L, round);
        y = ToPixel(topLeft.y, round);
    } else if (M.y == L.y) {
        const bool bottomLeftIsL = L.x < M.x;
        left = MakeSegment(T.x, T, bottomLeftIsL ? L : M, round);
        right = MakeSegment(T.x, T, bottomLeftIsL ? M : L, round);
        y = ToPixel(T.y, round);
    } else {
        // Inverse slopes in columns per row decide on which side M lies.
        const double middle =
            static_cast<double>(int64_t{M.x} - T.x) / (static_cast<double>(int64_t{M.y} - T.y) * (1.0 / 262144.0));
        const double longEdge =
            static_cast<double>(int64_t{L.x} - T.x) / (static_cast<double>(int64_t{L.y} - T.y) * (1.0 / 262144.0));
        y = ToPixel(T.y, round);
        if (longEdge > middle) {
            left = MakeSegment(T.x, T, M, round);
            leftLower = MakeSegment(M.x, M, L, round);
            leftLowerRow = ToPixel(M.y, round);
            hasLeftLower = true;
            right = MakeSegment(T.x, T, L, round);
        } else {
            left = MakeSegment(T.x, T, L, round);
            right = MakeSegment(T.x, T, M, round);
            // The right edge's lower part starts one 14.18 unit right of M.
            rightLower = MakeSegment(Wrap(int64_t{M.x} + 1), M, L, round);
            hasRightLower = true;
        }
    }

    int32_t leftX = left.x, rightX = right.x, leftRows = left.rows, rightRows = right.rows;
    int32_t xl = ToPixel(leftX, round), n = ToPixel(rightX, round) - xl;
    for (;;) {
        int32_t x = xl;
        int64_t count = n;
        if (x < clip.left) {
            count -= int64_t{clip.left} - x;
            x = clip.left;
        }
        ++count;  // the right end is drawn too
        if (y >= clip.top && y < clip.bottom && x < clip.right && count > 0) {
            count = std::min<int64_t>(count, int64_t{clip.right} - x);
            // Afresh from the reference vertex, wrapping in 32 bits.
            const uint32_t ox = static_cast<uint32_t>(x) - static_cast<uint32_t>(anchorX);
            const uint32_t oy = static_cast<uint32_t>(y) - static_cast<uint32_t>(anchorY);
            const uint32_t u = static_cast<uint32_t>(A.u) + ox * ux + oy * uy;
            const uint32_t vv = static_cast<uint32_t>(A.v) + ox * vx + oy * vy;
            run(user, y, x, static_cast<int32_t>(count), u, vv, ux, vx);
        }
        leftX = Wrap(int64_t{leftX} + left.slope);
        rightX = Wrap(int64_t{rightX} + right.slope);
        --leftRows;
        --rightRows;
        xl = ToPixel(leftX, round);
        n = ToPixel(rightX, round) - xl;
        ++y;
        if (leftRows <= 0) {
            if (!hasLeftLower) break;
            hasLeftLower = false;
            left = leftLower;
            leftX = left.x;
            leftRows = left.rows;
            xl = ToPixel(leftX, round);
            y = leftLowerRow;
            n = ToPixel(rightX, round) - xl;
        }
        if (rightRows <= 0) {
            if (!hasRightLower) break;
            hasRightLower = false;
            right = rightLower;
            rightX = right.x;
            rightRows = right.rows;
            n = ToPixel(rightX, round) - xl;
        }
    }
    return true;
}

void TexRunDraw(void* target, int32_t y, int32_t x, int32_t count, uint32_t u, uint32_t v, uint32_t du, uint32_t dv)
{
    const auto* t = static_cast<const TexRunTarget*>(target);
    uint8_t* first = t->pixels + static_cast<ptrdiff_t>(y) * t->pitch + static_cast<ptrdiff_t>(x) * t->bytesPerPixel;
    t->span(*t->context, first, u, v, du, dv, count);
}

int32_t SoftBlitQuad(MEMIMG* destination, const MEMIMG* source, const int32_t points[8], int32_t transparentFlag,
                     const MEMIMG* blend)
{
    if (!points || !TexBlitImagesUsable(destination, source, blend)) return -1;
    const RECT clip = TexBlitClip(destination);

    // The corners' box, grown by 2 pixels up and left and 4 down and right:
    // nothing to do when it misses the clip.
    int64_t minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (int i = 1; i < 4; ++i) {
        minX = std::min<int64_t>(minX, points[2 * i]);
        maxX = std::max<int64_t>(maxX, points[2 * i]);
        minY = std::min<int64_t>(minY, points[2 * i + 1]);
        maxY = std::max<int64_t>(maxY, points[2 * i + 1]);
    }
    auto clamp32 = [](int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); };
    RECT box{clamp32(minX - 2), clamp32(minY - 2), clamp32(maxX + 4), clamp32(maxY + 4)};
    ClipRect(&box, &clip);
    if (box.left == box.right || box.top == box.bottom) return 0;

    for (int i = 0; i < 8; ++i)
        if (points[i] < kTriangleCoordMin || points[i] > kTriangleCoordMax) return -1;
    if (source->width > kSourceMax || source->height > kSourceMax) return -1;

    TexSpanContext context;
    const TexSpanFn span = TexSpanPrepare(&context, source, blend, transparentFlag);
    if (!span) return 0;
    TexRunTarget target{span, &context, destination->pixels, destination->store->pitch,
                        MemImgBytesPerPixel(destination)};

    TriangleVertex corners[4];
    for (int i = 0; i < 4; ++i) {
        corners[i] =
            TriangleVertexAt(points[2 * i], points[2 * i + 1], i & 1 ? source->width : 0, i & 2 ? source->height : 0);
    }
    const TriangleVertex first[3] = {corners[0], corners[1], corners[2]};
    const TriangleVertex second[3] = {corners[1], corners[2], corners[3]};
    TriangleWalk(first, FixedRound::TowardZero, clip, TexRunDraw, &target);
    TriangleWalk(second, FixedRound::TowardZero, clip, TexRunDraw, &target);
    return 0;
}

}  // namespace KyLib

// Span tables of thick circle and ellipse rings: per row, the outer extent
// and the edges of the hole, traced with the same walks as the one-pixel
// shapes.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftShape.h"
#include "soft/KySoftShapeWalk.h"

namespace KyLib {
namespace {

// Records boundary points into the rows of DrawArea.
class SpanRecorder {
public:
    SpanRecorder(SoftSpanRow* table, int64_t cx) : table_(table), cx_(cx)
    {
        top_ = std::max<int64_t>(DrawArea.top, 0);
        bottom_ = DrawArea.bottom;
        // Columns are kept within one past either side of the draw area: a
        // span drawn from them covers the same pixels, and every value fits
        // an int16.
        lo_ = std::max<int64_t>(int64_t{DrawArea.left} - 1, std::numeric_limits<int16_t>::min());
        hi_ = std::min<int64_t>(DrawArea.right, std::numeric_limits<int16_t>::max());
    }
    int64_t RowReach(int64_t cy) const { return std::max(bottom_ - 1 - cy, cy - top_); }
    bool Empty() const { return top_ >= bottom_; }

    void Outer(int64_t x, int64_t y)
    {
        SoftSpanRow* row = Row(y);
        if (!row) return;
        const auto v = Column(x);
        if (!(row->flags & kSpanOuterLeft) || v < row->outerLeft) row->outerLeft = v;
        if (!(row->flags & kSpanOuterRight) || v > row->outerRight) row->outerRight = v;
        row->flags |= kSpanOuterLeft | kSpanOuterRight;
    }
    // A point of the hole's boundary: left of the centre it moves the left
    // part's end right, right of it the right part's start left; on the
    // centre column it does both.
    void Inner(int64_t x, int64_t y)
    {
        SoftSpanRow* row = Row(y);
        if (!row) return;
        const auto v = Column(x);
        if (x <= cx_) {
            if (!(row->flags & kSpanInnerLeft) || v > row->innerLeft) row->innerLeft = v;
            row->flags |= kSpanInnerLeft;
        }
        if (x >= cx_) {
            if (!(row->flags & kSpanInnerRight) || v < row->innerRight) row->innerRight = v;
            row->flags |= kSpanInnerRight;
        }
    }

private:
    SoftSpanRow* Row(int64_t y) const { return y >= top_ && y < bottom_ ? &table_[y] : nullptr; }
    int16_t Column(int64_t x) const { return static_cast<int16_t>(std::clamp(x, lo_, hi_)); }

    SoftSpanRow* table_;
    int64_t cx_, top_, bottom_, lo_, hi_;
};

template <class Point>
void TraceCircle(int64_t cx, int64_t cy, int64_t r, int64_t reach, Point&& point)
{
    if (r < 0 || r > kSoftShapeMaxRadius) return;
    SoftShape::CircleWalk(
        r, reach,
        [&](int64_t y, bool) {
            point(cx, cy + y);
            point(cx, cy - y);
            point(cx + y, cy);
            point(cx - y, cy);
            return true;
        },
        [&](int64_t x, int64_t y, bool) {
            for (int64_t sx : {-1, 1}) {
                for (int64_t sy : {-1, 1}) {
                    point(cx + sx * x, cy + sy * y);
                    point(cx + sx * y, cy + sy * x);
                }
            }
            return true;
        });
}

template <class Point>
void TraceEllipse(int64_t cx, int64_t cy, int64_t a, int64_t b, int64_t reach, Point&& point)
{
    if (a < 1 || b < 1 || a > kSoftShapeMaxRadius || b > kSoftShapeMaxRadius) return;
    point(cx - a, cy);
    point(cx + a, cy);
    SoftShape::EllipseWalk(
        a, b, reach,
        [&](int64_t x, int64_t y) {
            point(cx - x, cy + y);
            point(cx + x, cy + y);
            point(cx - x, cy - y);
            point(cx + x, cy - y);
        },
        [&](int64_t x, int64_t y) {
            point(cx + x, cy - y);
            point(cx - x, cy + y);
        });
}

// Outer and inner radius of a ring of thickness t around radius r.
int64_t OuterRadius(int64_t r, int64_t t) { return r + t / 2; }
int64_t InnerRadius(int64_t r, int64_t t) { return r - t / 2 + (t % 2 == 0 ? 1 : 0); }

}  // namespace

void ComputeThickCircleSpans(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, SoftSpanRow* table)
{
    SpanRecorder rec(table, cx);
    if (rec.Empty()) return;
    const int64_t reach = rec.RowReach(cy);
    TraceCircle(cx, cy, OuterRadius(radius, thickness), reach, [&](int64_t x, int64_t y) { rec.Outer(x, y); });
    TraceCircle(cx, cy, InnerRadius(radius, thickness), reach, [&](int64_t x, int64_t y) { rec.Inner(x, y); });
}

void ComputeThickEllipseSpans(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t thickness, SoftSpanRow* table)
{
    SpanRecorder rec(table, cx);
    if (rec.Empty()) return;
    const int64_t reach = rec.RowReach(cy);
    TraceEllipse(cx, cy, OuterRadius(rx, thickness), OuterRadius(ry, thickness), reach,
                 [&](int64_t x, int64_t y) { rec.Outer(x, y); });
    // A hole with a radius of 0 or less does not exist.
    TraceEllipse(cx, cy, InnerRadius(rx, thickness), InnerRadius(ry, thickness), reach,
                 [&](int64_t x, int64_t y) { rec.Inner(x, y); });
}

}  // namespace KyLib

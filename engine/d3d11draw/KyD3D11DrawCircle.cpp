// Circles and ellipses, rasterised on the CPU with integer midpoint steps:
// a filled shape as one horizontal span per row (each row once), an outline
// as single points, a thick ring from the span table of the graphics core;
// sent as line and point lists through the general-purpose buffer, at most
// 2000 vertices per draw.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "log/KyFatalExit.h"
#include "soft/KySoftShape.h"
#include "soft/KySoftShapeWalk.h"

namespace KyLib {
namespace {

constexpr int kGroup = 2000;

// Gathers the vertices of one shape in work buffer 0 and draws them in
// groups; spans and points are cut at the draw area.
class ShapeWriter {
public:
    ShapeWriter(int topology, uint32_t colour, uint8_t* marks)
        : topology_(topology),
          colour_(colour),
          marks_(marks),
          vertices_(static_cast<D3D11Vertex0*>(GraphicsState.drawTemp[0])),
          area_(DrawSettings.drawArea),
          z_(DrawSettings.vertexDepth2D)
    {
    }
    ~ShapeWriter() { Send(); }

    // A filled shape's row: drawn once, cut to the area.
    void Span(int64_t y, int64_t left, int64_t right)
    {
        if (right < area_.left || left >= area_.right || y < area_.top || y >= area_.bottom) return;
        if (marks_[y]) return;
        marks_[y] = 1;
        RawSpan(static_cast<int>(y), static_cast<int>(left < area_.left ? area_.left : left),
                static_cast<int>(right > area_.right - 1 ? area_.right - 1 : right), 0.2f);
    }
    // A span without marks or area tests (thick rings).
    void RawSpan(int y, int left, int right, float offset)
    {
        Put(static_cast<float>(left) + 0.1f, static_cast<float>(y) + offset);
        Put(static_cast<float>(right) + 1.1f, static_cast<float>(y) + offset);
        if (count_ >= kGroup) Send();
    }
    // An outline's pixel: a span of one pixel, since the GL stand-in
    // rasterises no point lists (the same pixel a point at (x + 0.1,
    // y + 0.1) covers).
    void Point(int64_t x, int64_t y)
    {
        if (x < area_.left || x >= area_.right || y < area_.top || y >= area_.bottom) return;
        RawSpan(static_cast<int>(y), static_cast<int>(x), static_cast<int>(x), 0.2f);
    }
    // The rows of the area lie below this one: a walk that has passed it
    // can draw nothing more.
    bool Beyond(int64_t offset, int64_t cy) const { return cy - offset < area_.top && cy + offset >= area_.bottom; }

private:
    void Put(float x, float y) { vertices_[count_++] = D3D11Vertex0{x, y, z_, 1.0f, colour_}; }
    void Send()
    {
        if (count_ > 0) Graphics_D3D11_GeneralBuffer_Draw(0, topology_, vertices_, count_, 1);
        count_ = 0;
    }

    int topology_;
    uint32_t colour_;
    uint8_t* marks_;
    D3D11Vertex0* vertices_;
    RECT area_;
    float z_;
    int count_ = 0;
};

// The common preparation; -1 when nothing may be drawn.
int Prepare()
{
    D3D11FlushPendingDraws();
    if (!D3D11Api_HasDevice()) return -1;
    return 0;
}

int Begin(uint32_t colour, uint32_t* packed)
{
    if (EnsureDrawTempBuffer(0, kGroup * sizeof(D3D11Vertex0)) < 0) return -1;
    D3D11PrepareUntextured();
    *packed = D3D11ShapeColour(colour);
    return 0;
}

// The row marks of a filled shape, cleared.
uint8_t* RowMarks()
{
    const size_t rows = static_cast<size_t>(DrawSettings.drawArea.bottom > 0 ? DrawSettings.drawArea.bottom : 0) + 1;
    if (EnsureDrawTempBuffer(1, rows) < 0) ExitWithFatalError(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
    auto* marks = static_cast<uint8_t*>(GraphicsState.drawTemp[1]);
    std::memset(marks, 0, rows);
    return marks;
}

// The circles follow the software renderer's walk; every later row of a
// step lies at least x rows away from the centre, so a walk whose rows have
// all left the area stops.
void FilledCircle(ShapeWriter& w, int64_t cx, int64_t cy, int64_t r)
{
    SoftShape::CircleWalk(
        r, INT64_MAX,
        [&](int64_t y, bool down) {
            w.Span(cy, cx - y, cx + y);
            if (down) w.Span(cy + y, cx, cx), w.Span(cy - y, cx, cx);
            return true;
        },
        [&](int64_t x, int64_t y, bool down) {
            if (w.Beyond(x, cy)) return false;
            w.Span(cy + x, cx - y, cx + y), w.Span(cy - x, cx - y, cx + y);
            if (down) w.Span(cy + y, cx - x, cx + x), w.Span(cy - y, cx - x, cx + x);
            return true;
        });
}

void CircleOutline(ShapeWriter& w, int64_t cx, int64_t cy, int64_t r)
{
    SoftShape::CircleWalk(
        r, INT64_MAX,
        [&](int64_t y, bool) {
            w.Point(cx - y, cy), w.Point(cx + y, cy), w.Point(cx, cy + y), w.Point(cx, cy - y);
            return true;
        },
        [&](int64_t x, int64_t y, bool) {
            if (w.Beyond(x, cy)) return false;
            w.Point(cx - y, cy + x), w.Point(cx + y, cy + x), w.Point(cx + x, cy + y), w.Point(cx - x, cy + y);
            w.Point(cx + y, cy - x), w.Point(cx - y, cy - x), w.Point(cx + x, cy - y), w.Point(cx - x, cy - y);
            return true;
        });
}

// The ellipse walk the Direct3D 9 back end takes too (a walk whose rows have
// all left the area stops).
void Ellipse(ShapeWriter& w, int64_t cx, int64_t cy, int64_t rx, int64_t ry, bool fill)
{
    SoftShape::EllipseStepper e(rx, ry);
    if (fill) w.Span(cy, cx - rx, cx + rx);
    else w.Point(cx - rx, cy), w.Point(cx + rx, cy);
    bool row = false, column = false;
    for (;;) {
        e.Step(&row, &column);
        if (e.h <= 0) break;
        if (w.Beyond(e.t, cy)) break;
        if (fill && row) {
            w.Span(cy + e.t, cx - e.h, cx + e.h), w.Span(cy - e.t, cx - e.h, cx + e.h);
        } else if (!fill && (row || column)) {
            w.Point(cx - e.h, cy + e.t), w.Point(cx + e.h, cy + e.t), w.Point(cx - e.h, cy - e.t),
                w.Point(cx + e.h, cy - e.t);
        }
    }
    if (fill) w.Span(cy - e.t, cx - e.h, cx + e.h), w.Span(cy + e.t, cx - e.h, cx + e.h);
    else w.Point(cx + e.h, cy - e.t), w.Point(cx - e.h, cy + e.t);
}

// The thick rings: the span table of every row of the area, then one or
// two spans per row.
int ThickRing(uint32_t colour, bool circle, int cx, int cy, int rx, int ry, int thickness)
{
    const RECT area = DrawSettings.drawArea;
    const size_t rows = static_cast<size_t>(area.bottom > 0 ? area.bottom : 0);
    if (EnsureDrawTempBuffer(1, rows * sizeof(SoftSpanRow) + 1) < 0) return -1;
    uint32_t packed;
    if (Begin(colour, &packed) < 0) return -1;
    auto* table = static_cast<SoftSpanRow*>(GraphicsState.drawTemp[1]);
    std::memset(table, 0, rows * sizeof(SoftSpanRow));
    if (circle) ComputeThickCircleSpans(cx, cy, rx, thickness, table);
    else ComputeThickEllipseSpans(cx, cy, rx, ry, thickness, table);
    ShapeWriter w(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed, nullptr);
    const auto clamp = [&](int left, int right, int y) {
        w.RawSpan(y, left < area.left ? static_cast<int>(area.left) : left,
                  right > area.right - 1 ? static_cast<int>(area.right - 1) : right, 0.1f);
    };
    for (int y = area.top < 0 ? 0 : area.top; y < area.bottom; ++y) {
        const SoftSpanRow& row = table[y];
        if (!row.flags) continue;
        if ((row.flags & 12) && row.innerLeft < row.innerRight) {
            clamp(row.outerLeft, row.innerLeft, y);
            clamp(row.innerRight, row.outerRight, y);
        } else {
            clamp(row.outerLeft, row.outerRight, y);
        }
    }
    return 0;
}

}  // namespace

int Graphics_D3D11_Draw_Circle(int cx, int cy, int r, uint32_t colour, int fill)
{
    if (Prepare() < 0) return -1;
    uint32_t packed;
    if (Begin(colour, &packed) < 0) return -1;
    if (fill) {
        ShapeWriter w(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed, RowMarks());
        FilledCircle(w, cx, cy, r);
    } else {
        ShapeWriter w(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed, nullptr);
        CircleOutline(w, cx, cy, r);
    }
    return 0;
}

int Graphics_D3D11_Draw_Ellipse(int cx, int cy, int rx, int ry, uint32_t colour, int fill)
{
    if (Prepare() < 0) return -1;
    if (rx == 0 || ry == 0) return -1;
    uint32_t packed;
    if (Begin(colour, &packed) < 0) return -1;
    const int64_t ax = std::llabs(rx), ay = std::llabs(ry);
    if (fill) {
        ShapeWriter w(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed, RowMarks());
        Ellipse(w, cx, cy, ax, ay, true);
    } else {
        ShapeWriter w(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed, nullptr);
        Ellipse(w, cx, cy, ax, ay, false);
    }
    return 0;
}

int Graphics_D3D11_Draw_CircleThick(int cx, int cy, int r, uint32_t colour, int thickness)
{
    if (thickness < 2) return -1;
    if (Prepare() < 0) return -1;
    return ThickRing(colour, true, cx, cy, r, r, thickness);
}

int Graphics_D3D11_Draw_EllipseThick(int cx, int cy, int rx, int ry, uint32_t colour, int thickness)
{
    if (thickness < 2) return -1;
    if (Prepare() < 0) return -1;
    return ThickRing(colour, false, cx, cy, rx, ry, thickness);
}

}  // namespace KyLib

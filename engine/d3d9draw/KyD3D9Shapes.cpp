// Direct3D 9 circles, ellipses and triangles. The ellipses are rasterised
// on the CPU into whole-pixel spans (or points) and drawn as line lists (or
// point lists) from a work buffer; the triangle goes through the batch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/KyScreenColor.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "soft/KySoftShape.h"
#include "soft/KySoftShapeWalk.h"

namespace KyLib {
namespace {

// An even count, and every span adds two vertices, so a flush at the limit never splits a line's
// two ends.
constexpr int kBatchVertices = 2000;

// The vertices of one call, drawn 2000 at a time.
struct ShapeWriter {
    // Points into draw work buffer 0, set up by StartEllipse; the writer does not own it.
    D3D9BatchVertex0* vertices;
    int count = 0;
    D3DPRIMITIVETYPE primitive;
    D3DCOLOR colour;
    float z;

    void Add(float x, float y)
    {
        vertices[count++] = D3D9BatchVertex0{x, y, z, 1.0f, colour};
        if (count == kBatchVertices) Draw();
    }
    void Draw()
    {
        if (count == 0) return;
        // A line list draws one primitive per vertex pair, a point list one per vertex.
        const UINT primitives = primitive == D3DPT_LINELIST ? static_cast<UINT>(count / 2) : static_cast<UINT>(count);
        D3D9Dev_DrawPrimitiveUP(primitive, primitives, vertices, sizeof(D3D9BatchVertex0));
        count = 0;
    }
};

// Each channel of the batch colour is scaled by the shape colour over 255, and the batch alpha is
// kept. A batch red of 128 with a shape red of 128 gives 128 * 128 / 255 = 64.
D3DCOLOR ShapeColour(uint32_t colour)
{
    int r = 0, g = 0, b = 0;
    ScreenColorSplit(colour, &r, &g, &b);
    const uint32_t batch = D3D9VertexBatch.colour;
    const uint32_t br = batch >> 16 & 0xFF, bg = batch >> 8 & 0xFF, bb = batch & 0xFF;
    return (batch & 0xFF000000u) | (br * static_cast<uint32_t>(r) / 255) << 16 |
           (bg * static_cast<uint32_t>(g) / 255) << 8 | (bb * static_cast<uint32_t>(b) / 255);
}

// Untextured drawing with modulate flags, reapplied only when the state is dirty or different.
void PrepareShape()
{
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(nullptr);
    if (DrawStateDirty || D3D9DrawState.lastFlags != kD3D9DrawModulate) Graphics_D3D9_DrawPrep_Apply(kD3D9DrawModulate);
}

// The common start of the ellipse bodies: flush, the work buffer, the
// preparation and the vertex format. False when nothing can be drawn.
bool StartEllipse(ShapeWriter& writer, uint32_t colour, D3DPRIMITIVETYPE primitive)
{
    // The ellipses are drawn with DrawPrimitiveUP, outside the batch, so anything still batched
    // must go out first to keep the drawing order.
    D3D9FlushPendingDraws();
    if (!D3D9Api_HasDevice()) return false;
    if (EnsureDrawTempBuffer(0, sizeof(D3D9BatchVertex0) * kBatchVertices) < 0) return false;
    writer.vertices = static_cast<D3D9BatchVertex0*>(GraphicsState.drawTemp[0]);
    PrepareShape();
    writer.colour = ShapeColour(colour);
    writer.z = DrawSettings.vertexDepth2D;
    writer.primitive = primitive;
    Graphics_D3D9_VertexBatch_SetFormat(0);
    return true;
}

// The ring of a thick shape from its span table.
void DrawRing(ShapeWriter& writer, const SoftSpanRow* rows)
{
    // Rows run from max(0, top) up to the area bottom. Rows with no flags are skipped. A row with
    // an open hole gives two spans, outer to inner on each side; otherwise it gives one span.
    const RECT& area = DrawSettings.drawArea;
    const auto span = [&](int row, int from, int to) {
        writer.Add(static_cast<float>(std::max(from, static_cast<int>(area.left))), static_cast<float>(row));
        // The right end is clamped to the area and then raised by one, so the pixel at `to` is
        // covered: span 3..5 becomes a line from 3 to 6.
        writer.Add(static_cast<float>(std::min(to, static_cast<int>(area.right) - 1) + 1), static_cast<float>(row));
    };
    for (int row = std::max(0, static_cast<int>(area.top)); row < area.bottom; ++row) {
        const SoftSpanRow& r = rows[row];
        if (!r.flags) continue;
        if ((r.flags & (kSpanInnerLeft | kSpanInnerRight)) && r.innerLeft < r.innerRight) {
            span(row, r.outerLeft, r.innerLeft);
            span(row, r.innerRight, r.outerRight);
        } else {
            span(row, r.outerLeft, r.outerRight);
        }
    }
    writer.Draw();
}

// One row per line down to the area bottom, at least 1, zeroed so rows the span computation never
// touches have no flags and are skipped.
SoftSpanRow* RingTable()
{
    const int rows = std::max(1, static_cast<int>(DrawSettings.drawArea.bottom));
    if (EnsureDrawTempBuffer(1, sizeof(SoftSpanRow) * static_cast<size_t>(rows)) < 0) return nullptr;
    auto* table = static_cast<SoftSpanRow*>(GraphicsState.drawTemp[1]);
    std::memset(table, 0, sizeof(SoftSpanRow) * static_cast<size_t>(rows));
    return table;
}

}  // namespace

// Radii are refused above 46340, where their squares leave 32 bits; a
// negative radius counts as its size.
int Graphics_D3D9_Draw_Ellipse(int x, int y, int rx, int ry, uint32_t colour, int fill)
{
    // A negative radius becomes its size: -5 becomes 5.
    rx = std::abs(rx), ry = std::abs(ry);
    ShapeWriter writer{};
    if (rx > 46340 || ry > 46340) return -1;
    // A zero radius returns -1, but only after StartEllipse has already flushed and prepared the
    // state.
    if (!StartEllipse(writer, colour, fill ? D3DPT_LINELIST : D3DPT_POINTLIST) || rx == 0 || ry == 0) return -1;
    const RECT& area = DrawSettings.drawArea;
    SoftShape::EllipseStepper e(rx, ry);
    bool row = false, column = false;
    // One byte per row marks rows already drawn, because the stepper can report the same row more
    // than once and each row must be emitted once.
    if (fill) {
        const int rows = std::max(1, static_cast<int>(area.bottom));
        if (EnsureDrawTempBuffer(1, static_cast<size_t>(rows)) < 0) return -1;
        auto* flags = static_cast<uint8_t*>(GraphicsState.drawTemp[1]);
        std::memset(flags, 0, static_cast<size_t>(rows));
        const D3D9SpanEdgeOffsetsRecord offsets = D3D9SpanEdgeOffsets;
        const auto span = [&](int64_t r, int64_t from, int64_t to) {
            // A span is dropped if its row is outside the area, already drawn, or entirely left or
            // right of the area; otherwise its ends are clamped, and the edge offsets are added.
            if (r < area.top || r >= area.bottom || flags[r] || to < area.left || from >= area.right) return;
            flags[r] = 1;
            writer.Add(static_cast<float>(std::max<int64_t>(from, area.left)) + offsets.left, static_cast<float>(r));
            writer.Add(static_cast<float>(std::min<int64_t>(to, area.right - 1) + 1) + offsets.right,
                       static_cast<float>(r));
        };
        // The middle row first, spanning 2 * rx + 1 pixels.
        span(y, x - rx, x + rx);
        for (;;) {
            e.Step(&row, &column);
            if (e.h <= 0) break;
            // Only steps that enter a new row emit spans, mirrored above and below the centre.
            if (row) span(y + e.t, x - e.h, x + e.h), span(y - e.t, x - e.h, x + e.h);
        }
        // The rows where the walk stopped, the top and bottom tips, which the break skips.
        span(y - e.t, x - e.h, x + e.h), span(y + e.t, x - e.h, x + e.h);
    } else {
        const auto point = [&](int64_t px, int64_t py) {
            if (px < area.left || px >= area.right || py < area.top || py >= area.bottom) return;
            writer.Add(static_cast<float>(px), static_cast<float>(py));
        };
        point(x - rx, y), point(x + rx, y);
        for (;;) {
            e.Step(&row, &column);
            if (e.h <= 0) break;
            // The outline takes a point in all four quadrants whenever the stepper moves along a
            // row or a column.
            if (row || column)
                point(x - e.h, y + e.t), point(x + e.h, y + e.t), point(x - e.h, y - e.t), point(x + e.h, y - e.t);
        }
        point(x + e.h, y - e.t), point(x - e.h, y + e.t);
    }
    writer.Draw();
    return 0;
}

int Graphics_D3D9_Draw_EllipseThick(int x, int y, int rx, int ry, uint32_t colour, int thickness)
{
    // A thickness below 2 is refused with -1.
    if (thickness < 2) return -1;
    ShapeWriter writer{};
    if (!StartEllipse(writer, colour, D3DPT_LINELIST)) return -1;
    SoftSpanRow* table = RingTable();
    if (!table) return -1;
    // Fills the zeroed table with outer and inner edges per row; DrawRing then clips and draws it.
    ComputeThickEllipseSpans(x, y, rx, ry, thickness, table);
    DrawRing(writer, table);
    return 0;
}

int Graphics_D3D9_Draw_Circle(int x, int y, int r, uint32_t colour, int fill)
{
    return Graphics_D3D9_Draw_Ellipse(x, y, r, r, colour, fill);
}

int Graphics_D3D9_Draw_CircleThick(int x, int y, int r, uint32_t colour, int thickness)
{
    if (thickness < 2) return -1;
    ShapeWriter writer{};
    if (!StartEllipse(writer, colour, D3DPT_LINELIST)) return -1;
    SoftSpanRow* table = RingTable();
    if (!table) return -1;
    ComputeThickCircleSpans(x, y, r, thickness, table);
    DrawRing(writer, table);
    return 0;
}

int Graphics_D3D9_Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill)
{
    if (!D3D9Api_HasDevice()) return -1;
    PrepareShape();
    const D3DCOLOR c = ShapeColour(colour);
    const float z = DrawSettings.vertexDepth2D;
    const auto f = [](int v) { return static_cast<float>(v); };
    if (fill) {
        // Twice the signed area. (0,0), (10,0), (0,10) gives 10 * 10 - 0 * 0 = 100.
        const int64_t g = static_cast<int64_t>(x2 - x1) * (y3 - y1) - static_cast<int64_t>(x3 - x1) * (y2 - y1);
        const int cull = D3D9StateCache.CullMode;
        // With cull mode 1 and g <= 0, or cull mode 2 and g >= 0, vertices 2 and 3 swap, which
        // reverses the winding.
        const bool swap = (cull == 1 && g <= 0) || (cull == 2 && g >= 0);
        if (swap) std::swap(x2, x3), std::swap(y2, y3);
        auto* out = static_cast<D3D9BatchVertex0*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 3));
        out[0] = D3D9BatchVertex0{f(x1), f(y1), z, 1.0f, c};
        out[1].x = f(x2), out[1].y = f(y2), out[1].z = z;
        out[2].x = f(x3), out[2].y = f(y3), out[2].z = z;
        return 0;
    }
    // The outline is three separate lines, 1-2, 2-3 and 3-1, as six line-list vertices.
    auto* out = static_cast<D3D9BatchVertex0*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_LINELIST, 6));
    const int xs[6] = {x1, x2, x2, x3, x3, x1}, ys[6] = {y1, y2, y2, y3, y3, y1};
    for (int i = 0; i < 6; ++i) out[i] = D3D9BatchVertex0{f(xs[i]), f(ys[i]), z, 1.0f, c};
    return 0;
}

}  // namespace KyLib

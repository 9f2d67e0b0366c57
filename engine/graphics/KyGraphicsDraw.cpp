// The graph drawing calls: each runs the draw-call frame and then the
// hardware operation (graphs in hardware texture sets) or the software path.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/KyGraphicsInternal.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderPaths.h"

namespace KyLib {

// NaN and values at or beyond the int32 limits saturate, with NaN going to the minimum. Other
// values truncate toward zero, so -1.7 gives -1 and 3e9 gives 2147483647.
int32_t TruncToInt(double value)
{
    if (std::isnan(value)) return std::numeric_limits<int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

namespace {

// Filled by PrepareGraph with the graph, the blend graph (null when none is selected) and the
// graph's image as the software path reads it.
struct GraphDraw {
    GraphRecord* graph;
    GraphRecord* blend;
    SoftGraph soft;
};

// The frame's checks of a graph call. 1: draw; otherwise the call's result.
int PrepareGraph(int handle, GraphDraw* out)
{
    // The order of checks decides the result. Uninitialised gives -1, and an empty draw area gives
    // 0 before the handle is even looked at. Only after those does an unknown or unset graph give
    // -1.
    if (!GraphicsState.initialised) return -1;
    if (DrawSettings.emptyArea) return 0;
    WaitWhileInactive();
    out->graph = GraphFull(handle);
    if (!out->graph || !out->graph->set) return -1;
    out->blend = nullptr;
    // Only handles of 1 and up select a blend graph, and it must cover the drawn graph or the call
    // fails with -1.
    if (DrawSettings.blendGraph >= 1) {
        out->blend = static_cast<GraphRecord*>(HandleResolve(DrawSettings.blendGraph));
        if (CheckBlendGraphCovers(out->graph) < 0) return -1;
    }
    MovieGraphBeforeDraw(out->graph);
    out->soft = SoftGraph{&out->graph->image, out->graph->width, out->graph->height};
    return 1;
}

// Orders the corners for the affected area only; (10, 50, 0, 20) gives left 0, top 20, right 10
// and bottom 50.
RECT Ordered(int x1, int y1, int x2, int y2)
{
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Only the low byte of factor selects the row of MulDiv255Table.
uint8_t Modulate(uint8_t value, uint32_t factor) { return static_cast<uint8_t>(MulDiv255Table[factor & 0xFF][value]); }

bool ColoursModulated()
{
    // Colours pass unchanged only when brightness is white and either no blend mode is set or its
    // parameter is 255.
    return DrawSettings.brightness != 0x00FFFFFF || (DrawSettings.blendMode != 0 && DrawSettings.blendParam != 255);
}

// Blue takes brightness's low byte, green bits 8 to 15 and red bits 16 to 23, so 0x00FF8000 gives
// red 0xFF, green 0x80 and blue 0. Alpha takes blendParam under a blend mode and 255 otherwise.
void ModulateColour(DeviceVertex* v)
{
    const uint32_t bright = DrawSettings.brightness;
    v->b = Modulate(v->b, bright);
    v->g = Modulate(v->g, bright >> 8);
    v->r = Modulate(v->r, bright >> 16);
    v->a = Modulate(v->a, DrawSettings.blendMode != 0 ? static_cast<uint32_t>(DrawSettings.blendParam) : 255);
}

// The bounds of truncated corner positions, from the starting values of the
// quadrilateral calls.
RECT CornerBounds(const float (*points)[2], int count)
{
    // left and top start high while right and bottom start at 0, so right and bottom never end
    // below 0. Corners all at x -10 give left -10 and right 0.
    RECT rect{268435455, 268435455, 0, 0};
    for (int i = 0; i < count; ++i) {
        const int px = TruncToInt(points[i][0]), py = TruncToInt(points[i][1]);
        rect.left = std::min(rect.left, px), rect.right = std::max(rect.right, px);
        rect.top = std::min(rect.top, py), rect.bottom = std::max(rect.bottom, py);
    }
    return rect;
}

// The largest count whose byte size, count times sizeof(DeviceVertex), still fits in int32.
constexpr int kMaxVertexCount = std::numeric_limits<int32_t>::max() / static_cast<int>(sizeof(DeviceVertex));

// The checks of the vertex-array calls (no empty-area test). A negative
// count, or one whose vertex block does not fit, is refused; 1: go on.
int PrepareVertexArray(const void* vertices, int count, int graph, GraphRecord** record, bool* toHardware)
{
    if (!GraphicsState.initialised || count < 0 || count > kMaxVertexCount || (count > 0 && !vertices)) return -1;
    WaitWhileInactive();
    *record = nullptr;
    *toHardware = GraphicsState.hardwareReady != 0;
    if (graph != kNoGraph) {
        *record = GraphFull(graph);
        if (!*record || !(*record)->set) return -1;
        *toHardware = GraphIsHardware(*record);
        MovieGraphBeforeDraw(*record);
    }
    return 1;
}

}  // namespace

int DrawGraphAt(int x, int y, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphDraw d;
    // Any result other than 1 is returned as is: 0 for an empty draw area, -1 for a failure.
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    return RunDraw(
        GraphIsHardware(d.graph),
        [&] {
            return RECT{x, y, x + d.graph->width, y + d.graph->height};
        },
        [&] {
            return Gfx_Draw_GraphAt(x, y, static_cast<float>(x), static_cast<float>(y), d.graph, d.blend, transparent,
                                    1);
        },
        [&] { return SoftPathGraph(x, y, &d.soft, transparent); });
}

int DrawGraphAtF(float fx, float fy, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The truncated position feeds the affected area and the software path. The hardware call also
    // gets the exact floats, with a last argument of 0 where DrawGraphAt passes 1.
    const int x = TruncToInt(fx), y = TruncToInt(fy);
    GraphDraw d;
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    return RunDraw(
        GraphIsHardware(d.graph),
        [&] {
            return RECT{x, y, x + d.graph->width, y + d.graph->height};
        },
        [&] { return Gfx_Draw_GraphAt(x, y, fx, fy, d.graph, d.blend, transparent, 0); },
        [&] { return SoftPathGraph(x, y, &d.soft, transparent); });
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphDraw d;
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    return RunDraw(
        GraphIsHardware(d.graph), [&] { return Ordered(x1, y1, x2, y2); },
        [&] {
            return Gfx_Draw_GraphStretched(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                                           static_cast<float>(x2), static_cast<float>(y2), d.graph, d.blend,
                                           transparent, 1);
        },
        [&] { return SoftPathGraphStretched(x1, y1, x2, y2, &d.soft, transparent); });
}

int DrawGraphStretchedF(float fx1, float fy1, float fx2, float fy2, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const int x1 = TruncToInt(fx1), y1 = TruncToInt(fy1), x2 = TruncToInt(fx2), y2 = TruncToInt(fy2);
    GraphDraw d;
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    return RunDraw(
        GraphIsHardware(d.graph), [&] { return Ordered(x1, y1, x2, y2); },
        [&] { return Gfx_Draw_GraphStretched(x1, y1, x2, y2, fx1, fy1, fx2, fy2, d.graph, d.blend, transparent, 0); },
        [&] { return SoftPathGraphStretched(x1, y1, x2, y2, &d.soft, transparent); });
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirror)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphDraw d;
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    auto affected = [&] {
        const int w = d.graph->width, h = d.graph->height;
        // Offsets from the centre put the extra pixel of an odd size on the right or bottom; a
        // width of 5 gives -2 and 3.
        const double xs[2] = {-static_cast<double>(w / 2), static_cast<double>(w - w / 2)};
        const double ys[2] = {-static_cast<double>(h / 2), static_cast<double>(h - h / 2)};
        const float s = std::sin(static_cast<float>(angle)), c = std::cos(static_cast<float>(angle));
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (double cx : xs) {
            for (double cy : ys) {
                const double px = (cx * c - cy * s) * scale + x, py = (cy * c + cx * s) * scale + y;
                minX = std::min(minX, px), maxX = std::max(maxX, px);
                minY = std::min(minY, py), maxY = std::max(maxY, py);
            }
        }
        // The rotated bounds get a 5-pixel margin. A 4 x 2 graph at (100, 50), angle 0 and scale
        // 1, gives 93, 44, 107, 56.
        return RECT{TruncToInt(minX - 5), TruncToInt(minY - 5), TruncToInt(maxX + 5), TruncToInt(maxY + 5)};
    };
    return RunDraw(
        GraphIsHardware(d.graph), affected,
        [&] {
            return Gfx_Draw_GraphRotated(x, y, static_cast<float>(x), static_cast<float>(y), scale, angle, d.graph,
                                         d.blend, transparent, mirror, 1);
        },
        [&] {
            return SoftPathGraphRotated(static_cast<float>(x), static_cast<float>(y), scale, angle, &d.soft,
                                        transparent, mirror);
        });
}

int DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                         int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return DrawGraphFourCornersCore(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, 0);
}

int DrawGraphFourCornersCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                             int transparent, int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphDraw d;
    if (const int r = PrepareGraph(graph, &d); r != 1) return r;
    auto affected = [&] {
        const float points[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
        return CornerBounds(points, 4);
    };
    return RunDraw(
        GraphIsHardware(d.graph), affected,
        [&] { return Gfx_Draw_GraphFourCorners(x1, y1, x2, y2, x4, y4, x3, y3, d.graph, d.blend, transparent, flag); },
        [&] { return SoftPathGraphFourPointsF(x1, y1, x2, y2, x4, y4, x3, y3, &d.soft, transparent); });
}

int DrawGraphQuad(const GraphQuadRecord* quad)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!quad) return -1;
    GraphDraw d;
    if (const int r = PrepareGraph(quad->graph, &d); r != 1) return r;
    auto affected = [&] {
        const float points[4][2] = {{quad->vertices[0][0], quad->vertices[0][1]},
                                    {quad->vertices[1][0], quad->vertices[1][1]},
                                    {quad->vertices[2][0], quad->vertices[2][1]},
                                    {quad->vertices[3][0], quad->vertices[3][1]}};
        return CornerBounds(points, 4);
    };
    return RunDraw(
        GraphIsHardware(d.graph), affected, [&] { return Gfx_Draw_GraphQuad(quad, d.graph, d.blend); },
        [] { return 0; });
}

// No vertices draw nothing.
int DrawVertexArray2D(const Vertex2D* vertices, int count, int primitive, int graph, int transparent, int remap)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record;
    bool toHardware;
    if (const int r = PrepareVertexArray(vertices, count, graph, &record, &toHardware); r != 1) return r;
    // Remapping is dropped without hardware, without a graph, or when the graph's single tile
    // fills its whole texture, because the coordinates then already match.
    if (record) {
        if (!toHardware ||
            (record->tileCount == 1 && record->tiles[0].width == record->tiles[0].texture->textureWidth &&
             record->tiles[0].height == record->tiles[0].texture->textureHeight))
            remap = 0;
    } else {
        remap = 0;
    }
    // Vertex arrays are drawn only on hardware. Otherwise, and for an empty array, 0 is returned
    // with nothing drawn.
    if (!toHardware || count == 0) return 0;
    float uScale = 1, uOffset = 0, vScale = 1, vOffset = 0;
    if (remap) {
        const GraphDrawTile& tile = record->tiles[0];
        const float w = static_cast<float>(tile.texture->textureWidth),
                    h = static_cast<float>(tile.texture->textureHeight);
        // Remapping moves 0-to-1 coordinates onto the first tile's place in its texture. A 100 x
        // 50 tile at (0, 0) of a 128 x 64 texture gives uScale and vScale 0.78125, so u 1 becomes
        // 0.78125.
        uScale = tile.width / w, uOffset = tile.textureX / w;
        vScale = tile.height / h, vOffset = tile.textureY / h;
    }
    auto* converted = static_cast<DeviceVertex*>(KY_ALLOC(sizeof(DeviceVertex) * static_cast<size_t>(count)));
    if (!converted) return -1;
    const bool modulate = ColoursModulated();
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (int i = 0; i < count; ++i) {
        const Vertex2D& s = vertices[i];
        DeviceVertex& v = converted[i];
        v.x = s.x, v.y = s.y, v.z = DrawSettings.vertexDepth2D, v.rhw = 1.0f;
        v.u = remap ? s.u * uScale + uOffset : s.u;
        v.v = remap ? s.v * vScale + vOffset : s.v;
        v.b = s.b, v.g = s.g, v.r = s.r, v.a = s.a;
        if (modulate) ModulateColour(&v);
        minX = std::min(minX, s.x), maxX = std::max(maxX, s.x);
        minY = std::min(minY, s.y), maxY = std::max(maxY, s.y);
    }
    const int result = RunDraw(
        true,
        [&] {
            // The affected area is the vertex bounds widened by one pixel on each side.
            return RECT{TruncToInt(minX - 1), TruncToInt(minY - 1), TruncToInt(maxX + 1), TruncToInt(maxY + 1)};
        },
        [&] { return Gfx_Draw_VertexArray2D(converted, count, primitive, record, transparent, 0, 0, 0, 0, 0); },
        [] { return 0; });
    KY_FREE(converted);
    return result;
}

int DrawDeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record;
    bool toHardware;
    if (const int r = PrepareVertexArray(vertices, count, graph, &record, &toHardware); r != 1) return r;
    if (!toHardware || count == 0) return 0;
    const DeviceVertex* sent = vertices;
    // The caller's array is never changed; modulated colours go to a copy in
    // GraphicsState.deviceVertexWork.
    if (ColoursModulated()) {
        GraphicsStateRecord& g = GraphicsState;
        const size_t bytes = sizeof(DeviceVertex) * static_cast<size_t>(count);
        // The work buffer only grows and is kept for later calls. If the allocation fails, its
        // size is set to 0 so the next call allocates again, and -1 is returned.
        if (g.deviceVertexWorkSize < bytes) {
            KY_FREE(g.deviceVertexWork);
            g.deviceVertexWork = KY_ALLOC(bytes);
            g.deviceVertexWorkSize = g.deviceVertexWork ? bytes : 0;
            if (!g.deviceVertexWork) return -1;
        }
        auto* work = static_cast<DeviceVertex*>(g.deviceVertexWork);
        std::memcpy(work, vertices, bytes);
        for (int i = 0; i < count; ++i) ModulateColour(&work[i]);
        sent = work;
    }
    return RunDraw(
        true, [] { return DrawSettings.drawArea; },
        [&] { return Gfx_Draw_DeviceVertexArray2D(sent, count, primitive, record, transparent, 0, 0, 0); },
        [] { return 0; });
}

int DrawGraphMirrored(int x, int y, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const GraphRecord* record = GraphFull(graph);
    if (!record) return -1;
    // Passing x + width as x1 and x as x2 runs the stretch from right to left over the graph's own
    // width; x 10 with width 32 gives 42 to 10. Saturation keeps x + width within int.
    return DrawGraphStretched(SaturateToInt(int64_t{x} + record->width), y, x,
                              SaturateToInt(int64_t{y} + record->height), graph, transparent);
}

int DrawGraphMirroredF(float x, float y, int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const GraphRecord* record = GraphFull(graph);
    if (!record) return -1;
    return DrawGraphStretchedF(x + static_cast<float>(record->width), y, x, y + static_cast<float>(record->height),
                               graph, transparent);
}

int DrawGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                    int mirror)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (width < 1 || height < 1) return -1;
    const RECT saved = DrawSettings.drawArea;
    // The draw area is narrowed to the destination rectangle, clipped by the current area, so only
    // those pixels can change.
    RECT narrowed{x, y, SaturateToInt(int64_t{x} + width), SaturateToInt(int64_t{y} + height)};
    ClipRect(&narrowed, &saved);
    DrawAreaSet(narrowed);
    // The graph's corner, from sources anywhere in the int range: where it
    // leaves the range, no pixel of the graph reaches the narrowed area.
    const GraphRecord* record = GraphFull(graph);
    // The whole graph is drawn placed so that its pixel (sourceX, sourceY) lands at (x, y); x 100
    // with sourceX 30 places the graph at 70. Mirrored, the left edge is x + sourceX + width -
    // graph width. With 100, 10, 20 and 64 that is 66, which puts source column 10 at 119, the
    // area's right edge.
    const int64_t left = mirror ? int64_t{x} + sourceX + width - (record ? record->width : 0) : int64_t{x} - sourceX;
    const int64_t top = int64_t{y} - sourceY;
    int result;
    // Without a valid graph the mirrored case fails here, while the unmirrored one leaves the
    // failure to DrawGraphAt.
    if (!record && mirror) {
        result = -1;
    } else if (left != SaturateToInt(left) || top != SaturateToInt(top)) {
        result = record ? 0 : -1;
    } else if (!mirror) {
        result = DrawGraphAt(static_cast<int>(left), static_cast<int>(top), graph, transparent);
    } else {
        result = DrawGraphMirrored(static_cast<int>(left), static_cast<int>(top), graph, transparent);
    }
    // Under a mask, the saved area goes back through SetClipArea; otherwise it is written back
    // directly.
    if (MaskInEffect()) SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    else DrawAreaSet(saved);
    return result;
}

int DrawGraphRegionF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                     int mirror)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (width < 1 || height < 1) return -1;
    // The region is drawn through a temporary graph made from the source rectangle and destroyed
    // afterwards. If that graph cannot be made, 0 is returned with nothing drawn, and the draw's
    // own result is dropped.
    const int derived = DeriveGraph(sourceX, sourceY, width, height, graph);
    if (derived < 0) return 0;
    if (mirror) DrawGraphMirroredF(x, y, derived, transparent);
    else DrawGraphAtF(x, y, derived, transparent);
    HandleDestroy(derived);
    return 0;
}

int DrawGraphRegionStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                              int graph, int transparent)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (width < 1 || height < 1) return -1;
    // As in DrawGraphRegionF, the derived graph is stretched and then destroyed, and 0 is returned
    // whatever the draw returned.
    const int derived = DeriveGraph(sourceX, sourceY, width, height, graph);
    if (derived < 0) return 0;
    DrawGraphStretchedF(x1, y1, x2, y2, derived, transparent);
    HandleDestroy(derived);
    return 0;
}

}  // namespace KyLib

// Rectangles, lines and triangles as untextured vertices of the batch;
// caller vertex arrays through the general-purpose buffer; graph quads as
// textured quads of the batch.
#include <algorithm>
#include <cstring>
#include <utility>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Every public draw below returns -1 before touching the batch when this reports no device.
bool Ready() { return D3D11Api_HasDevice() != 0; }

// The scratch copy of a caller's vertex array with its colours in the
// device's byte order; it only grows.
constinit void* gVertexScratch = nullptr;
// Byte size of gVertexScratch. It is zero whenever the pointer is null, so after a failed
// allocation the next call allocates again.
constinit size_t gVertexScratchSize = 0;

// Appends untextured vertices; false when the batch could not take them.
bool AppendPoints(const float (*points)[2], int count, int topology, uint32_t colour)
{
    // Reserves count vertices of the given topology in the batch. Each vertex gets the shared 2D
    // depth from DrawSettings, an rhw of 1 and the one colour.
    auto* v = static_cast<D3D11Vertex0*>(D3D11VertexBatchAppend(count, topology));
    if (!v) return false;
    const float z = DrawSettings.vertexDepth2D;
    for (int i = 0; i < count; ++i) v[i] = D3D11Vertex0{points[i][0], points[i][1], z, 1.0f, colour};
    return true;
}

// A rectangle as two triangles: top-left, top-right, bottom-left,
// bottom-right, bottom-left, top-right.
void QuadPoints(float left, float top, float right, float bottom, float (*out)[2])
{
    const float p[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}, {left, bottom}, {right, top}};
    // out needs room for six points; FrameRect passes p + e * 6 so that the bands fill consecutive
    // slices of one array.
    std::memcpy(out, p, sizeof(p));
}

float F(int value) { return static_cast<float>(value); }

}  // namespace

// Unbinds any texture and then runs the prep with kDrawUntextured. Every shape draw below calls
// this before it appends vertices.
void D3D11PrepareUntextured()
{
    Graphics_D3D11_DrawState_SetTexture(nullptr, nullptr);
    D3D11DrawPrepIfNeeded(kDrawUntextured);
}

int Graphics_D3D11_Draw_FillRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!Ready()) return -1;
    // Corners may come in either order. After the swaps x1 <= x2 and y1 <= y2, and clamping both
    // ends to the draw area keeps that order; for example x1 = -10, x2 = 50 with an area of 0..40
    // becomes 0..40.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT& area = DrawSettings.drawArea;
    x1 = std::clamp(x1, static_cast<int>(area.left), static_cast<int>(area.right));
    x2 = std::clamp(x2, static_cast<int>(area.left), static_cast<int>(area.right));
    y1 = std::clamp(y1, static_cast<int>(area.top), static_cast<int>(area.bottom));
    y2 = std::clamp(y2, static_cast<int>(area.top), static_cast<int>(area.bottom));
    // A rectangle wholly outside the area clamps to zero width or height and draws nothing, and so
    // does a zero-size input.
    if (x1 == x2 || y1 == y2) return 0;
    D3D11PrepareUntextured();
    float p[6][2];
    QuadPoints(F(x1), F(y1), F(x2), F(y2), p);
    AppendPoints(p, 6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, D3D11ShapeColour(colour));
    return 0;
}

int Graphics_D3D11_Draw_FrameRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!Ready()) return -1;
    D3D11PrepareUntextured();
    const uint32_t packed = D3D11ShapeColour(colour);
    if (x1 > x2 || y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    // Four one-pixel bands that never cover a pixel twice: the top edge at full width, the right
    // and left edges below it, and the bottom edge between the sides. For example 0,0,10,5 gives
    // top 0..10 x 0..1, right 9..10 x 1..5, left 0..1 x 1..5 and bottom 1..9 x 4..5.
    const float edges[4][4] = {{F(x1), F(y1), F(x2), F(y1) + 1},
                               {F(x2) - 1, F(y1) + 1, F(x2), F(y2)},
                               {F(x1), F(y1) + 1, F(x1) + 1, F(y2)},
                               {F(x1) + 1, F(y2) - 1, F(x2) - 1, F(y2)}};
    float p[24][2];
    // Each band fills the next six points of p, so all 24 triangle-list vertices go in one append.
    for (int e = 0; e < 4; ++e) QuadPoints(edges[e][0], edges[e][1], edges[e][2], edges[e][3], p + e * 6);
    AppendPoints(p, 24, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, packed);
    return 0;
}

int Graphics_D3D11_Draw_Line(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!Ready()) return -1;
    // Equal end points would make a zero-length segment, so the draw is skipped.
    if (x1 == x2 && y1 == y2) return 0;
    D3D11PrepareUntextured();
    // Adding 0.5 puts each end at the centre of its pixel.
    float p[2][2] = {{F(x1) + 0.5f, F(y1) + 0.5f}, {F(x2) + 0.5f, F(y2) + 0.5f}};
    // Axis-aligned lines start inside their first pixel and stop before
    // their last one.
    if (x1 == x2) {
        // For example y1 = 2, y2 = 5 puts the ends at 2.4 and 5.4, each moved 0.1 against the
        // direction of travel.
        const float shift = y1 < y2 ? -0.1f : 0.1f;
        p[0][1] += shift, p[1][1] += shift;
    } else if (y1 == y2) {
        const float shift = x1 < x2 ? -0.1f : 0.1f;
        p[0][0] += shift, p[1][0] += shift;
    }
    AppendPoints(p, 2, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, D3D11ShapeColour(colour));
    return 0;
}

int Graphics_D3D11_Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill)
{
    if (!Ready()) return -1;
    D3D11PrepareUntextured();
    const uint32_t packed = D3D11ShapeColour(colour);
    // Filled, the three corners form one triangle-list triangle. Outlined, they form three
    // line-list segments, with each corner listed twice.
    if (fill) {
        const float p[3][2] = {{F(x1), F(y1)}, {F(x2), F(y2)}, {F(x3), F(y3)}};
        AppendPoints(p, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, packed);
    } else {
        const float p[6][2] = {{F(x1), F(y1)}, {F(x2), F(y2)}, {F(x2), F(y2)},
                               {F(x3), F(y3)}, {F(x3), F(y3)}, {F(x1), F(y1)}};
        AppendPoints(p, 6, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, packed);
    }
    return 0;
}

// The caller's array is copied with its colours in the device's byte order,
// so that it is only read; no vertices or a primitive that is no list or
// strip draw nothing.
int Graphics_D3D11_Draw_VertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                      int transparent, int, int, int, int, int)
{
    if (!Ready()) return -1;
    // Pending batched draws are flushed first, because this array goes through the general buffer
    // and not the batch, so it lands after them.
    D3D11FlushPendingDraws();
    if (count <= 0 || primitive < static_cast<int>(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST) ||
        primitive > static_cast<int>(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP))
        return 0;
    // Only a non-null graph adds the textured flags. The bound texture comes from the graph's
    // first tile, or is none when its objects are null.
    uint32_t flags = D3D11TransparentFlag(transparent) | kDrawAddressModes | kDrawCulling;
    const D3D11TextureObjects* o = D3D11GraphTileObjects(graph, 0);
    if (graph) flags |= kDrawTextured | D3D11GraphTextureBits(graph);
    Graphics_D3D11_DrawState_SetTexture(o ? o->texture : nullptr, o ? o->shaderResourceView : nullptr);
    D3D11DrawPrepIfNeeded(flags);
    const size_t bytes = sizeof(DeviceVertex) * static_cast<size_t>(count);
    // The scratch is replaced only when it is too small, and its old contents are dropped because
    // the whole array is copied next. A failed allocation returns -1 after the draw state has
    // already been prepared.
    if (gVertexScratchSize < bytes) {
        KY_FREE(gVertexScratch);
        gVertexScratch = KY_ALLOC(bytes);
        gVertexScratchSize = gVertexScratch ? bytes : 0;
        if (!gVertexScratch) return -1;
    }
    auto* sent = static_cast<DeviceVertex*>(gVertexScratch);
    std::memcpy(sent, vertices, bytes);
    // Without ARGB vertex colours the red and blue bytes are exchanged in the copy only, never in
    // the caller's array.
    if (!GfxDevice.VertexColorArgb)
        for (int i = 0; i < count; ++i) std::swap(sent[i].b, sent[i].r);
    Graphics_D3D11_GeneralBuffer_Draw(1, primitive, sent, count, 1);
    return 0;
}

int Graphics_D3D11_Draw_DeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                            int transparent, int, int, int)
{
    // Forwards the call, dropping its three trailing ints and passing 0 for the five that
    // VertexArray2D ignores.
    return Graphics_D3D11_Draw_VertexArray2D(vertices, count, primitive, graph, transparent, 0, 0, 0, 0, 0);
}

// Releases the scratch and resets its size, so the next vertex-array draw allocates again.
void D3D11VertexScratchFree()
{
    KY_FREE(gVertexScratch);
    gVertexScratch = nullptr;
    gVertexScratchSize = 0;
}

int Graphics_D3D11_Draw_GraphQuad(const GraphQuadRecord* quad, GraphRecord* graph, GraphRecord* blend)
{
    if (!Ready()) return -1;
    // Only single-tile graphs are accepted, since the quad's corners carry one tile's texture
    // coordinates.
    if (graph->tileCount != 1) return -1;
    const uint32_t flags = kDrawTextured | D3D11GraphTextureBits(graph);
    const D3D11TextureObjects* o = D3D11GraphTileObjects(graph, 0);
    ID3D11Texture2D* texture = o ? o->texture : nullptr;
    ID3D11ShaderResourceView* view = o ? o->shaderResourceView : nullptr;
    Graphics_D3D11_DrawState_SetTexture(texture, view);
    D3D11DrawPrepIfNeeded(flags);
    const uint32_t colour = D3D11VertexBatch.drawColor;
    const float z = DrawSettings.vertexDepth2D;
    // The six vertices use corners 0,1,2 and 3,2,1, the same two triangles as the image draws.
    static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const int mode = D3D11VertexBatch.textureMode;
    // Mode 1 writes one coordinate pair per vertex, taking the position from c[0],c[1] and the
    // texture coordinates from c[2],c[3] as given.
    if (mode == 1) {
        auto* v = static_cast<D3D11Vertex1*>(D3D11VertexBatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST));
        if (!v) return -1;
        for (int i = 0; i < 6; ++i) {
            const float* c = quad->vertices[kOrder[i]];
            v[i] = D3D11Vertex1{c[0], c[1], z, 1.0f, colour, c[2], c[3]};
        }
        return 0;
    }
    // Mode 2 needs a blend graph with at least one tile. Any other mode, such as 0, appends
    // nothing and returns 0.
    if (mode != 2 || !blend || blend->tileCount < 1) return 0;
    Graphics_D3D11_DrawState_SetTexture(texture, view);
    const D3D11TextureObjects* b = D3D11GraphTileObjects(blend, 0);
    const GraphTextureEntry* entry = blend->tiles[0].texture;
    Graphics_D3D11_DrawState_SetBlendTexture(b ? b->texture : nullptr, b ? b->shaderResourceView : nullptr,
                                             entry->textureWidth, entry->textureHeight);
    // Resolution runs only when binding the blend texture changed the state, and it may settle on
    // another mode, in which case nothing is appended.
    if (D3D11DrawState.textureChanged) Graphics_D3D11_DrawState_Resolve();
    if (D3D11VertexBatch.textureMode != 2) return 0;
    auto* v = static_cast<D3D11Vertex2*>(D3D11VertexBatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST));
    if (!v) return -1;
    const D3D11DrawStateRecord& d = D3D11DrawState;
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        const float* c = quad->vertices[k];
        v[i].x = c[0], v[i].y = c[1], v[i].z = z, v[i].rhw = 1.0f, v[i].colour = colour;
        v[i].u1 = c[2], v[i].v1 = c[3];
        // Blend coordinates are the offset between the graph's and the blend's first-tile corner
        // positions, scaled by the blend texture's reciprocal size. For example an offset of 32 on
        // a 256-wide blend texture gives u0 = 0.125.
        v[i].u0 = (graph->tiles[0].vertices[k][0] - blend->tiles[0].vertices[k][0]) * d.invBlendTextureWidth;
        v[i].v0 = (graph->tiles[0].vertices[k][1] - blend->tiles[0].vertices[k][1]) * d.invBlendTextureHeight;
    }
    return 0;
}

}  // namespace KyLib

// Graphs drawn onto four corners: a parallelogram as one batched quad, any
// other quadrilateral as an 8 x 8 grid of indexed triangle strips; with a
// blend graph, each tile through two affine maps as one strip.
#include <cmath>
#include <utility>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"

namespace KyLib {
namespace {

// The side of the grid used for quadrilaterals that are not parallelograms: 8 x 8 vertices, 7 x 7
// cells.
constexpr int kGridSide = 8;
// Shared by all calls; GraphQuadGrid overwrites all 64 vertices before each draw.
constinit D3D9BatchVertex1 gGridVertices[kGridSide * kGridSide]{};

IDirect3DTexture9* TextureOf(const GraphDrawTile& tile)
{
    // Null when the tile has no texture or no device objects are found for it.
    const D3D9TextureObjects* o = tile.texture ? D3D9TextureObjectsOf(tile.texture->device) : nullptr;
    return o ? static_cast<IDirect3DTexture9*>(o->texture) : nullptr;
}

uint32_t ImageFlags(const GraphRecord* graph, int transparent, uint32_t base)
{
    // The transparent value is ORed into the low bits; alpha-channel and alpha-test requests on
    // the graph's set add their flags.
    uint32_t flags = static_cast<uint32_t>(transparent) | base;
    if (graph->set && graph->set->request[kReqAlpha]) flags |= kD3D9DrawAlphaChannel;
    if (graph->set && graph->set->request[kReqAlphaTest]) flags |= kD3D9DrawAlphaTest;
    return flags;
}

void PrepareIfNeeded(uint32_t flags)
{
    // Draw preparation is reapplied only when the state is marked dirty or the flags differ from
    // the last ones applied.
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
}

void SubmitGrid(const D3D9BatchVertex1* vertices, int vertexCount, const uint16_t* indices, int n)
{
    Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[1]);
    // n strip indices make n - 2 triangles, and the whole vertex array is passed as the index
    // range.
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(vertexCount), static_cast<UINT>(n - 2),
                                   indices, D3DFMT_INDEX16, vertices, sizeof(D3D9BatchVertex1));
}

}  // namespace

// Grids wider than 499 columns (whose strips do not fit one list of 1000
// indices) or of more than 65536 vertices (beyond 16-bit indices) are
// refused.
int Graphics_D3D9_Draw_GridStrips(const D3D9BatchVertex1* vertices, int columns, int rows)
{
    // Every row pair is emitted as column pairs (next-row vertex, this-row vertex). Rows are
    // joined by repeating the last index and the next row's first index, which makes zero-area
    // triangles so that one strip can cover many rows. For 8 x 8, the rows give 17 + 5 x 18 + 17 =
    // 124 indices: one call of 122 triangles.
    if (!D3D9Api_HasDevice()) return 0;
    if (columns < 2 || rows < 2 || columns > 499 || static_cast<int64_t>(columns) * rows > 65536) return -1;
    D3D9FlushPendingDraws();
    uint16_t indices[1000];
    int n = 0, b = 0;
    for (int s = 0; s + 1 < rows; ++s) {
        // When the next row and its join might not fit in 1000 indices, the strip so far is drawn
        // and a new strip starts without a join. b keeps counting across the flush.
        if (n + 2 * columns + 2 > 1000) {
            SubmitGrid(vertices, columns * rows, indices, n);
            n = 0;
        } else if (n > 0) {
            indices[n++] = static_cast<uint16_t>(b + columns);
        }
        for (int c = 0; c < columns; ++c, ++b) {
            indices[n++] = static_cast<uint16_t>(b + columns);
            indices[n++] = static_cast<uint16_t>(b);
        }
        // Every row but the last ends with a repeated index to start the join.
        if (s != rows - 2) {
            indices[n] = indices[n - 1];
            ++n;
        }
    }
    if (n > 0) SubmitGrid(vertices, columns * rows, indices, n);
    return 0;
}

void Graphics_D3D9_Draw_GraphQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                      const GraphDrawTile& tile)
{
    // Corners 1 to 4 are top-left, top-right, bottom-left and bottom-right; each tile vertex holds
    // local x and y in [0] and [1] and its u and v in [2] and [3].
    Graphics_D3D9_DrawState_SetTexture(TextureOf(tile));
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    const D3DCOLOR colour = D3D9VertexBatch.colour;
    const float z = DrawSettings.vertexDepth2D;
    const float textureWidth = tile.texture ? static_cast<float>(tile.texture->textureWidth) : 1.0f;
    const float textureHeight = tile.texture ? static_cast<float>(tile.texture->textureHeight) : 1.0f;
    const float* tl = tile.vertices[0];
    const float* tr = tile.vertices[1];
    const float* bl = tile.vertices[2];
    const float* br = tile.vertices[3];
    // The shape counts as a parallelogram when opposite edges match within one pixel on both axes.
    const bool parallelogram = std::fabs((x2 - x1) - (x4 - x3)) < 1 && std::fabs((y2 - y1) - (y4 - y3)) < 1 &&
                               std::fabs((x3 - x1) - (x4 - x2)) < 1 && std::fabs((y3 - y1) - (y4 - y2)) < 1;
    if (parallelogram) {
        // Only batch type 1 takes the two triangles; other types draw nothing here.
        if (D3D9VertexBatch.type != 1) return;
        // Pulls each edge in by 1/16 texel so that filtering does not reach neighbouring texels:
        // for width 256 that is about 0.000244 in u.
        const float left = tl[2] + 0.0625f / textureWidth, right = tr[2] - 0.0625f / textureWidth;
        const float top = tl[3] + 0.0625f / textureHeight, bottom = bl[3] - 0.0625f / textureHeight;
        D3D9BatchVertex1 v[6] = {{x1, y1, z, 1.0f, colour, left, top},    {x2, y2, z, 1.0f, colour, right, top},
                                 {x3, y3, z, 1.0f, colour, left, bottom}, {x4, y4, z, 1.0f, colour, right, bottom},
                                 {x3, y3, z, 1.0f, colour, left, bottom}, {x2, y2, z, 1.0f, colour, right, top}};
        // Cross products of the two triangles. When both are non-positive the winding is reversed,
        // and swapping the second and third vertex of each triangle flips it.
        const float c1 = (y3 - y1) * (x2 - x1) - (y2 - y1) * (x3 - x1);
        const float c2 = (x3 - x4) * (y2 - y4) - (x2 - x4) * (y3 - y4);
        if (c1 <= 0 && c2 <= 0) std::swap(v[1], v[2]), std::swap(v[4], v[5]);
        auto* out = static_cast<D3D9BatchVertex1*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6));
        for (int i = 0; i < 6; ++i) {
            out[i].x = v[i].x, out[i].y = v[i].y, out[i].z = z, out[i].u = v[i].u, out[i].v = v[i].v;
            if (i == 0 || i == 3) out[i].diffuse = colour;
        }
        return;
    }
    // du and dv are texture units per local pixel. The ends are pulled in by a thousandth of a
    // pixel unless they already sit at 0 or 1.
    const float du = (br[2] - tl[2]) / (br[0] - tl[0]), dv = (br[3] - tl[3]) / (br[1] - tl[1]);
    const float uStart = tl[2] + (tl[2] >= 0.000001f ? 0.001f * du : 0.0f);
    const float uEnd = br[2] + (br[2] <= 0.99999f ? -0.001f * du : 0.0f);
    const float vStart = tl[3] + (tl[3] >= 0.000001f ? 0.001f * dv : 0.0f);
    const float vEnd = br[3] + (br[3] <= 0.99999f ? -0.001f * dv : 0.0f);
    const float steps = static_cast<float>(kGridSide - 1);
    float lx = x1, ly = y1, rx = x2, ry = y2, v = vStart;
    // Each row moves down the left edge (1 to 3) and the right edge (2 to 4) by a seventh; each
    // column splits that row into seven steps, with u and v stepping evenly.
    for (int r = 0; r < kGridSide; ++r) {
        float px = lx, py = ly, u = uStart;
        const float stepX = (rx - lx) / steps, stepY = (ry - ly) / steps;
        for (int c = 0; c < kGridSide; ++c) {
            gGridVertices[r * kGridSide + c] = D3D9BatchVertex1{px, py, z, 1.0f, colour, u, v};
            px += stepX, py += stepY, u += (uEnd - uStart) / steps;
        }
        lx += (x3 - x1) / steps, ly += (y3 - y1) / steps, rx += (x4 - x2) / steps, ry += (y4 - y2) / steps;
        v += (vEnd - vStart) / steps;
    }
    Graphics_D3D9_Draw_GridStrips(gGridVertices, kGridSide, kGridSide);
}

int Graphics_D3D9_Draw_GraphCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                       GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords)
{
    const auto f = [](int v) { return static_cast<float>(v); };
    // Axis-aligned rectangles go to the stretched draw instead.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_D3D9_Draw_GraphStretched(x1, y1, x4, y4, f(x1), f(y1), f(x4), f(y4), graph, blendGraph,
                                                 transparent, 1);
    (void)intCoords;
    if (!D3D9Api_HasDevice()) return -1;
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(TextureOf(graph->tiles[0]));
    PrepareIfNeeded(ImageFlags(graph, transparent, kD3D9DrawTextured | kD3D9DrawIntCoords));
    const D3DCOLOR colour = D3D9VertexBatch.colour;
    const float z = DrawSettings.vertexDepth2D;
    const float w = f(graph->width), h = f(graph->height);
    // Splits the quadrilateral into two affine halves. Tile corners flagged in cornerFlags are
    // mapped from corner 1 along edges 1-2 and 1-3; the rest are mapped back from corner 4 along
    // edges 3-4 and 2-4. Both include the half-pixel shift.
    const auto map = [&](const GraphDrawTile& tile, int k, float* X, float* Y) {
        const float lx = tile.vertices[k][0], ly = tile.vertices[k][1];
        if (tile.cornerFlags[k]) {
            *X = lx * f(x2 - x1) / w + ly * f(x3 - x1) / h + (f(x1) - 0.5f);
            *Y = lx * f(y2 - y1) / w + ly * f(y3 - y1) / h + (f(y1) - 0.5f);
        } else {
            *X = (lx - w) * f(x4 - x3) / w + (ly - h) * f(x4 - x2) / h + (f(x4) - 0.5f);
            *Y = (lx - w) * f(y4 - y3) / w + (ly - h) * f(y4 - y2) / h + (f(y4) - 0.5f);
        }
    };
    const int32_t type = D3D9VertexBatch.type;
    // Only batch types 1 and 2 have vertex formats drawn here; others return without drawing.
    if (type != 1 && type != 2) return 0;
    Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[type]);
    // Blend tiles are paired by index when both graphs have the same tile count; otherwise every
    // tile blends with blend tile 0.
    const bool pairs = blendGraph && blendGraph->tileCount == graph->tileCount;
    for (int t = 0; t < graph->tileCount; ++t) {
        const GraphDrawTile& tile = graph->tiles[t];
        Graphics_D3D9_DrawState_SetTexture(TextureOf(tile));
        const GraphDrawTile* blendTile = blendGraph ? &blendGraph->tiles[pairs ? t : 0] : nullptr;
        if (type == 2 && blendTile) {
            const int bw = blendTile->texture ? blendTile->texture->textureWidth : 0;
            const int bh = blendTile->texture ? blendTile->texture->textureHeight : 0;
            Graphics_D3D9_DrawState_SetBlendTexture(TextureOf(*blendTile), bw, bh);
        }
        Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        D3D9BatchVertex2 v[4]{};
        for (int k = 0; k < 4; ++k) {
            map(tile, k, &v[k].x, &v[k].y);
            v[k].z = z, v[k].rhw = 1.0f, v[k].diffuse = colour, v[k].specular = 0xFFFFFFFF;
            v[k].u1 = tile.vertices[k][2], v[k].v1 = tile.vertices[k][3];
            if (blendTile) {
                // Blend coordinates are the tile's local position relative to the blend tile's
                // origin, scaled by the inverse blend texture size.
                v[k].u0 = (tile.vertices[k][0] - blendTile->vertices[0][0]) * D3D9DrawState.blendInvWidth;
                v[k].v0 = (tile.vertices[k][1] - blendTile->vertices[0][1]) * D3D9DrawState.blendInvHeight;
            }
        }
        const float c0 = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
        const float c3 = (v[2].x - v[3].x) * (v[1].y - v[3].y) - (v[1].x - v[3].x) * (v[2].y - v[3].y);
        // A negative first triangle, or a degenerate one with a non-positive second, is rewound by
        // swapping vertices 1 and 2.
        if (c0 < 0 || (c0 == 0 && c3 <= 0)) std::swap(v[1], v[2]);
        if (type == 2) {
            D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
        } else {
            // Type 1 drops the blend coordinates and the specular colour and draws the
            // single-texture vertex form.
            D3D9BatchVertex1 one[4];
            for (int k = 0; k < 4; ++k) one[k] = D3D9BatchVertex1{v[k].x, v[k].y, z, 1.0f, colour, v[k].u1, v[k].v1};
            D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, one, sizeof one[0]);
        }
    }
    return 0;
}

int Graphics_D3D9_Draw_GraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                        GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords)
{
    if (!D3D9Api_HasDevice()) return -1;
    if (!graph || graph->tileCount < 1 || graph->width < 1 || graph->height < 1) return 0;
    // With a blend graph set, corners are truncated to integers and drawn through the affine path.
    if (DrawSettings.blendGraph > 0)
        return Graphics_D3D9_Draw_GraphCornersInt(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                                  static_cast<int>(y2), static_cast<int>(x3), static_cast<int>(y3),
                                                  static_cast<int>(x4), static_cast<int>(y4), graph, blendGraph,
                                                  transparent, intCoords);
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(TextureOf(graph->tiles[0]));
    PrepareIfNeeded(ImageFlags(graph, transparent, kD3D9DrawTextured));
    // A single tile covers the whole graph, so the four corners are used as given.
    if (graph->tileCount == 1) {
        Graphics_D3D9_Draw_GraphQuadGrid(x1, y1, x2, y2, x3, y3, x4, y4, graph->tiles[0]);
        return 0;
    }
    const double inverseWidth = 1.0 / graph->width, inverseHeight = 1.0 / graph->height;
    // Places local graph points by bilinear interpolation, with t down the side edges and s
    // across. On a 200-wide graph, lx 100 gives s 0.5, halfway between the left and right edges at
    // that height.
    const auto place = [&](float lx, float ly, float* x, float* y) {
        const double t = ly * inverseHeight, s = lx * inverseWidth;
        const double leftX = x1 + (x3 - x1) * t, leftY = y1 + (y3 - y1) * t;
        const double rightX = x2 + (x4 - x2) * t, rightY = y2 + (y4 - y2) * t;
        *x = static_cast<float>(leftX + (rightX - leftX) * s), *y = static_cast<float>(leftY + (rightY - leftY) * s);
    };
    for (int i = 0; i < graph->tileCount; ++i) {
        const GraphDrawTile& tile = graph->tiles[i];
        float p[4][2];
        // Each tile's own corners are mapped and then drawn as a separate grid.
        for (int k = 0; k < 4; ++k) place(tile.vertices[k][0], tile.vertices[k][1], &p[k][0], &p[k][1]);
        Graphics_D3D9_Draw_GraphQuadGrid(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1], tile);
    }
    return 0;
}

}  // namespace KyLib

// An image drawn onto four points: each draw tile placed by bilinear
// interpolation of the points, a parallelogram as one quad of the batch and
// any other shape as an 8 x 8 vertex grid drawn as indexed triangle strips;
// with a blend graph, the integer points and two affine maps instead.
#include <cmath>
#include <cstdint>
#include <utility>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"

namespace KyLib {
namespace {

// An 8 x 8 vertex grid has 7 x 7 cells, which is why the steps below divide by 7.
constexpr int kGridSide = 8;
// The grid of the last distorted tile (drawn before the next is built).
constinit D3D11Vertex1 gGrid[kGridSide * kGridSide]{};

bool Ready() { return D3D11Api_HasDevice() != 0; }

// This is the z component of the 2D cross product; its sign tells which side of p the vector q
// lies on.
double Cross(double px, double py, double qx, double qy) { return px * qy - py * qx; }

}  // namespace

// Each pair of rows becomes a strip of 2w indices that alternate between the lower row (n + w) and
// the upper row (n). Neighbouring strips are joined into one list by zero-area triangles. For an 8
// x 8 grid that is 7 x 16 + 6 x 2 = 124 indices, drawn in one call.
int Graphics_D3D11_Draw_GridStrips(const D3D11Vertex1* vertices, int w, int h)
{
    // With no device this returns 0 and draws nothing, unlike the -1 returned for bad sizes.
    if (!Ready()) return 0;
    // A row needs at most 2w + 2 indices, and the 1000-index limit allows this only up to w = 499.
    if (w < 2 || h < 2 || w > 499) return -1;
    D3D11FlushPendingDraws();
    uint16_t indices[1002];
    int i = 0, n = 0;
    // Each draw passes the whole w x h vertex array; only the index list changes between draws.
    const auto draw = [&] {
        Graphics_D3D11_GeneralBuffer_DrawIndexed(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices, w * h, indices, i,
                                                 DXGI_FORMAT_R16_UINT, 1);
        i = 0;
    };
    for (int r = 0; r <= h - 2; ++r) {
        // When the next row might not fit, the indices so far are drawn first. A row that starts a
        // fresh list needs no joining index.
        if (i + 2 * (w + 1) > 1000) draw();
        else if (i > 0) indices[i++] = static_cast<uint16_t>(n + w);
        for (int q = 0; q < w; ++q, ++n) {
            indices[i++] = static_cast<uint16_t>(n + w);
            indices[i++] = static_cast<uint16_t>(n);
        }
        // Every row except the last ends by repeating its last index.
        if (r != h - 2) {
            indices[i] = indices[i - 1];
            ++i;
        }
    }
    if (i > 0) draw();
    return 0;
}

// Corners a (top-left), b (top-right), c (bottom-left), d (bottom-right)
// of the tile's destination.
int Graphics_D3D11_Draw_GraphQuadGrid(const float* a, const float* b, const float* c, const float* d,
                                      const GraphRecord* graph, int tile, bool singleQuad)
{
    const GraphDrawTile& t = graph->tiles[tile];
    // Only texture mode 1 draws here; any other mode returns 0 without drawing.
    D3D11SetTileTexture(graph, tile);
    if (D3D11DrawState.textureChanged) Graphics_D3D11_DrawState_Resolve();
    if (D3D11VertexBatch.textureMode != 1) return 0;
    // k1 crosses b − a with c − a, and k2 crosses c − d with b − d. When both are ≤ 0, b and c
    // trade places in the triangles.
    const float k1 = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    const float k2 = (c[0] - d[0]) * (b[1] - d[1]) - (b[0] - d[0]) * (c[1] - d[1]);
    // A parallelogram here means that opposite edges differ by less than 1 on each axis. For
    // a=(0,0), b=(10,0), c=(0,10), d=(10,10.5) the differences are 0 and 0.5, so the shape counts
    // as a parallelogram and is drawn as one quad.
    const bool parallelogram =
        std::fabs((b[0] - a[0]) - (d[0] - c[0])) < 1 && std::fabs((b[1] - a[1]) - (d[1] - c[1])) < 1 &&
        std::fabs((c[0] - a[0]) - (d[0] - b[0])) < 1 && std::fabs((c[1] - a[1]) - (d[1] - b[1])) < 1;
    const uint32_t colour = D3D11VertexBatch.drawColor;
    const float z = DrawSettings.vertexDepth2D;
    if (singleQuad || parallelogram) {
        auto* v = static_cast<D3D11Vertex1*>(D3D11VertexBatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST));
        if (!v) return -1;
        // Each edge coordinate moves a sixteenth of a texel inward. For a width of 256 that is
        // about 0.000244.
        const float iu = 0.0625f / static_cast<float>(t.texture->textureWidth);
        const float iv = 0.0625f / static_cast<float>(t.texture->textureHeight);
        // u comes from tile vertices 0 and 1, and v from tile vertices 0 and 2.
        const float left = t.vertices[0][2] + iu, right = t.vertices[1][2] - iu;
        const float top = t.vertices[0][3] + iv, bottom = t.vertices[2][3] - iv;
        const D3D11Vertex1 va{a[0], a[1], z, 1.0f, colour, left, top}, vb{b[0], b[1], z, 1.0f, colour, right, top};
        const D3D11Vertex1 vc{c[0], c[1], z, 1.0f, colour, left, bottom},
            vd{d[0], d[1], z, 1.0f, colour, right, bottom};
        const bool swap = k1 <= 0 && k2 <= 0;
        // The two triangles are a, b, c and d, c, b, or a, c, b and d, b, c when swapped.
        v[0] = va, v[1] = swap ? vc : vb, v[2] = swap ? vb : vc;
        v[3] = vd, v[4] = swap ? vb : vc, v[5] = swap ? vc : vb;
        return 0;
    }
    // The grid takes its u and v range from the tile's opposite vertices 0 and 3.
    const float xA = t.vertices[0][0], yA = t.vertices[0][1], uA = t.vertices[0][2], vA = t.vertices[0][3];
    const float xD = t.vertices[3][0], yD = t.vertices[3][1], uD = t.vertices[3][2], vD = t.vertices[3][3];
    // The ratio (uD − uA)/(xD − xA) is u per pixel, so each edge is pulled in by 0.001 of a pixel.
    // Edges already at 0 or 1 are left alone. For uA=0, uD=0.5, xA=0, xD=128: su=0 and
    // eu≈−0.0000039.
    const float su = uA < 0.000001f ? 0.0f : 0.001f * (uD - uA) / (xD - xA);
    const float eu = uD > 0.99999f ? 0.0f : -0.001f * (uD - uA) / (xD - xA);
    const float sv = vA < 0.000001f ? 0.0f : 0.001f * (vD - vA) / (yD - yA);
    const float ev = vD > 0.99999f ? 0.0f : -0.001f * (vD - vA) / (yD - yA);
    const float du = ((uD + eu) - (uA + su)) / 7, dv = ((vD + ev) - (vA + sv)) / 7;
    // The left and right points walk down the edges a→c and b→d by a seventh per row. Each row's 8
    // points are spaced evenly between them, which gives the bilinear placement of the four
    // corners.
    float left[2] = {a[0], a[1]}, right[2] = {b[0], b[1]};
    const float stepLeft[2] = {(c[0] - a[0]) / 7, (c[1] - a[1]) / 7};
    const float stepRight[2] = {(d[0] - b[0]) / 7, (d[1] - b[1]) / 7};
    for (int r = 0; r < kGridSide; ++r) {
        for (int q = 0; q < kGridSide; ++q) {
            const float x = left[0] + static_cast<float>(q) * (right[0] - left[0]) / 7;
            const float y = left[1] + static_cast<float>(q) * (right[1] - left[1]) / 7;
            gGrid[r * kGridSide + q] = D3D11Vertex1{
                x, y, z, 1.0f, colour, uA + su + static_cast<float>(q) * du, vA + sv + static_cast<float>(r) * dv};
        }
        left[0] += stepLeft[0], left[1] += stepLeft[1];
        right[0] += stepRight[0], right[1] += stepRight[1];
    }
    // The grid is drawn at once, because gGrid is overwritten on the next call.
    return Graphics_D3D11_Draw_GridStrips(gGrid, kGridSide, kGridSide);
}

int Graphics_D3D11_Draw_GraphCornersInt(const int* p, GraphRecord* graph, GraphRecord* blend, int transparent)
{
    uint32_t flags = D3D11TransparentFlag(transparent);
    // p: TL, TR, BL, BR as x, y pairs.
    if (p[0] == p[4] && p[2] == p[6] && p[1] == p[3] && p[5] == p[7]) {
        return Graphics_D3D11_Draw_GraphStretched(p[0], p[1], p[6], p[7], static_cast<float>(p[0]),
                                                  static_cast<float>(p[1]), static_cast<float>(p[6]),
                                                  static_cast<float>(p[7]), graph, blend, transparent, 1);
    }
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    flags |= kDrawTextured | kDrawIntegerCoords | D3D11GraphTextureBits(graph);
    D3D11SetTileTexture(graph, 0);
    D3D11DrawPrepIfNeeded(flags);
    const int mode = D3D11VertexBatch.textureMode;
    // Nothing is drawn in mode 0, or in mode 2 without a blend graph that has at least one tile.
    if (mode == 0 || (mode == 2 && (!blend || blend->tileCount < 1))) return 0;
    const double W = graph->width, H = graph->height;
    const double tl[2] = {static_cast<double>(p[0]), static_cast<double>(p[1])};
    const double tr[2] = {static_cast<double>(p[2]), static_cast<double>(p[3])};
    const double bl[2] = {static_cast<double>(p[4]), static_cast<double>(p[5])};
    const double br[2] = {static_cast<double>(p[6]), static_cast<double>(p[7])};
    const uint32_t colour = D3D11VertexBatch.drawColor;
    const float z = DrawSettings.vertexDepth2D;
    const D3D11DrawStateRecord& d = D3D11DrawState;
    // Each tile corner is placed by one of two affine maps. A corner whose flag is set is placed
    // from TL along TL→TR and TL→BL; any other corner is placed from BR along BL→BR and TR→BR.
    // With the flag set, the corner (W, 0) lands on TR; without it, the corner (0, H) lands on BL.
    for (int t = 0; t < graph->tileCount; ++t) {
        const GraphDrawTile& tile = graph->tiles[t];
        D3D11SetTileTexture(graph, t);
        const GraphDrawTile* blendTile = nullptr;
        if (mode == 2) {
            blendTile = D3D11SetBlendTile(graph, blend, t);
        }
        Graphics_D3D11_DrawState_Resolve();
        float pos[4][2];
        for (int k = 0; k < 4; ++k) {
            const double gx = tile.vertices[k][0], gy = tile.vertices[k][1];
            double x, y;
            if (tile.cornerFlags[k]) {
                x = tl[0] + gx * (tr[0] - tl[0]) / W + gy * (bl[0] - tl[0]) / H;
                y = tl[1] + gx * (tr[1] - tl[1]) / W + gy * (bl[1] - tl[1]) / H;
            } else {
                x = br[0] + (gx - W) * (br[0] - bl[0]) / W + (gy - H) * (br[0] - tr[0]) / H;
                y = br[1] + (gx - W) * (br[1] - bl[1]) / W + (gy - H) * (br[1] - tr[1]) / H;
            }
            pos[k][0] = static_cast<float>(x), pos[k][1] = static_cast<float>(y);
        }
        const double k1 =
            Cross(pos[1][0] - pos[0][0], pos[1][1] - pos[0][1], pos[2][0] - pos[0][0], pos[2][1] - pos[0][1]);
        const double k2 =
            Cross(pos[2][0] - pos[3][0], pos[2][1] - pos[3][1], pos[1][0] - pos[3][0], pos[1][1] - pos[3][1]);
        // The triangles are 0, 1, 2 and 3, 2, 1. Vertices 1 and 2 swap when both crosses are ≤ 0,
        // or when the crosses differ in sign and k1 < 0.
        int order[4] = {0, 1, 2, 3};
        if (k1 <= 0 && k2 <= 0) std::swap(order[1], order[2]);
        if (k1 * k2 < 0 && k1 < 0) std::swap(order[1], order[2]);
        const int six[6] = {order[0], order[1], order[2], order[3], order[2], order[1]};
        // The mode is read again after Resolve, and a tile is skipped when it is 0.
        const int currentMode = D3D11VertexBatch.textureMode;
        if (currentMode == 0) continue;
        void* at = D3D11VertexBatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        if (!at) return -1;
        for (int i = 0; i < 6; ++i) {
            const int k = six[i];
            // k & 1 picks u from vertex 0 or 1, and k < 2 picks v from vertex 0 or 2.
            const float u = tile.vertices[k & 1][2], v = tile.vertices[k < 2 ? 0 : 2][3];
            if (currentMode == 1) {
                static_cast<D3D11Vertex1*>(at)[i] = D3D11Vertex1{pos[k][0], pos[k][1], z, 1.0f, colour, u, v};
            } else {
                D3D11Vertex2& out = static_cast<D3D11Vertex2*>(at)[i];
                out.x = pos[k][0], out.y = pos[k][1], out.z = z, out.rhw = 1.0f, out.colour = colour;
                out.u1 = u, out.v1 = v;
                // The blend coordinates are the tile's graph position minus the blend tile's first
                // vertex, scaled by the inverse blend texture size.
                out.u0 = (tile.vertices[k][0] - blendTile->vertices[0][0]) * d.invBlendTextureWidth;
                out.v0 = (tile.vertices[k][1] - blendTile->vertices[0][1]) * d.invBlendTextureHeight;
            }
        }
    }
    return 0;
}

int Graphics_D3D11_Draw_GraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                         GraphRecord* graph, GraphRecord* blend, int transparent, int)
{
    if (!Ready()) return -1;
    // With a blend graph, the points are truncated to integers and drawn by the integer path.
    if (DrawSettings.blendGraph > 0) {
        const int p[8] = {TruncToInt(x1), TruncToInt(y1), TruncToInt(x2), TruncToInt(y2),
                          TruncToInt(x3), TruncToInt(y3), TruncToInt(x4), TruncToInt(y4)};
        return Graphics_D3D11_Draw_GraphCornersInt(p, graph, blend, transparent);
    }
    uint32_t flags = D3D11TransparentFlag(transparent);
    flags |= kDrawTextured | D3D11GraphTextureBits(graph);
    D3D11SetTileTexture(graph, 0);
    D3D11DrawPrepIfNeeded(flags);
    const float tl[2] = {x1, y1}, tr[2] = {x2, y2}, bl[2] = {x3, y3}, br[2] = {x4, y4};
    // A one-tile graph maps straight onto the four points.
    if (graph->tileCount == 1) {
        Graphics_D3D11_Draw_GraphQuadGrid(tl, tr, bl, br, graph, 0, false);
        return 0;
    }
    const double W = graph->width, H = graph->height;
    for (int t = 0; t < graph->tileCount; ++t) {
        float corners[4][2];
        for (int k = 0; k < 4; ++k) {
            // Each tile corner's graph position is normalised by W and H. It is placed ty of the
            // way down the left and right edges, then tx of the way between those two points. For
            // example, the corner (W/2, H) lands halfway between bl and br.
            const double tx = graph->tiles[t].vertices[k][0] / W, ty = graph->tiles[t].vertices[k][1] / H;
            for (int axis = 0; axis < 2; ++axis) {
                const double left = tl[axis] + ty * (static_cast<double>(bl[axis]) - tl[axis]);
                const double right = tr[axis] + ty * (static_cast<double>(br[axis]) - tr[axis]);
                corners[k][axis] = static_cast<float>(left + tx * (right - left));
            }
        }
        Graphics_D3D11_Draw_GraphQuadGrid(corners[0], corners[1], corners[2], corners[3], graph, t, false);
    }
    // The result is 0 whatever the tile draws report.
    return 0;
}

}  // namespace KyLib

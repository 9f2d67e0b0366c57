// Image drawing: every draw tile of a graph becomes one textured quad in the
// vertex batch, placed at a position, stretched into a rectangle (both cut
// at the draw area with their texture coordinates moved along) or scaled and
// rotated about the image's centre with the pixel-centre corrections that
// keep unscaled images on whole pixels.
#include <cmath>
#include <utility>

#include "base/KyNumeric.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphRotation.h"
#include "graphics/KyGraphics.h"

namespace KyLib {
namespace {

// One corner of a tile's quad: target position, draw-texture and
// blend-texture coordinates.
struct Corner {
    float x, y, u, v, bu, bv;
};
// Top-left, top-right, bottom-left, bottom-right.
using Quad = Corner[4];

// The corners of the six vertices of a quad.
constexpr int kQuadOrder[6] = {0, 1, 2, 3, 2, 1};

bool Ready() { return D3D11Api_HasDevice() != 0; }

// The tile's texture coordinates at its four corners (left ones from corner
// 0, right ones from corner 1, top ones from corner 0, bottom ones from
// corner 2) and the blend coordinates of its corners' image positions.
void TileCoordinates(const GraphDrawTile& tile, const GraphDrawTile* blendTile, Quad q)
{
    const D3D11DrawStateRecord& d = D3D11DrawState;
    for (int k = 0; k < 4; ++k) {
        q[k].u = tile.vertices[k & 1][2];
        q[k].v = tile.vertices[k < 2 ? 0 : 2][3];
        q[k].bu = q[k].bv = 0;
        if (blendTile) {
            q[k].bu = (tile.vertices[k][0] - blendTile->vertices[0][0]) * d.invBlendTextureWidth;
            q[k].bv = (tile.vertices[k][1] - blendTile->vertices[0][1]) * d.invBlendTextureHeight;
        }
    }
}

// Six vertices of the quad in the batch's vertex type; false when the batch
// could not take them.
bool AppendQuad(const Quad q, int mode, uint32_t colour, float z)
{
    void* at = D3D11VertexBatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!at) return false;
    if (mode == 1) {
        auto* v = static_cast<D3D11Vertex1*>(at);
        for (int i = 0; i < 6; ++i) {
            const Corner& c = q[kQuadOrder[i]];
            v[i] = D3D11Vertex1{c.x, c.y, z, 1.0f, colour, c.u, c.v};
        }
    } else {
        auto* v = static_cast<D3D11Vertex2*>(at);
        for (int i = 0; i < 6; ++i) {
            const Corner& c = q[kQuadOrder[i]];
            // The second colour is left as it was.
            v[i].x = c.x, v[i].y = c.y, v[i].z = z, v[i].rhw = 1.0f, v[i].colour = colour;
            v[i].u0 = c.bu, v[i].v0 = c.bv, v[i].u1 = c.u, v[i].v1 = c.v;
        }
    }
    return true;
}

// The common frame of the image draws: the first tile's texture, the
// preparation, then every tile through place(tileIndex, tile, quad), which
// sets the positions (and may move the coordinates).
template <class Place>
int DrawTiles(GraphRecord* graph, GraphRecord* blend, uint32_t flags, Place&& place)
{
    flags |= kDrawTextured | D3D11GraphTextureBits(graph);
    D3D11SetTileTexture(graph, 0);
    D3D11DrawPrepIfNeeded(flags);
    const uint32_t colour = D3D11VertexBatch.drawColor;
    const float z = DrawSettings.vertexDepth2D;
    const int mode = D3D11VertexBatch.textureMode;
    if (mode == 0) return 0;
    // A blend texture without its graph has nothing to pair the tiles with.
    if (mode == 2 && (!blend || blend->tileCount < 1)) return 0;
    for (int t = 0; t < graph->tileCount; ++t) {
        const GraphDrawTile* blendTile = nullptr;
        if (mode == 1) {
            if (t > 0) {
                D3D11SetTileTexture(graph, t);
                Graphics_D3D11_DrawState_Resolve();
            }
        } else {
            D3D11SetTileTexture(graph, t);
            blendTile = D3D11SetBlendTile(graph, blend, t);
            if (D3D11DrawState.textureChanged) Graphics_D3D11_DrawState_Resolve();
        }
        // The resolution may have found another texture mode for a tile.
        const int tileMode = D3D11VertexBatch.textureMode;
        if (tileMode == 0) continue;
        Quad q;
        TileCoordinates(graph->tiles[t], tileMode == 2 ? blendTile : nullptr, q);
        place(t, graph->tiles[t], q, tileMode);
        if (!AppendQuad(q, tileMode, colour, z)) return -1;
    }
    return 0;
}

// Cuts a corner at the float draw area, moving its coordinates by the cut
// distance: ru, rv per target pixel for the draw texture, the blend
// texture's reciprocal size for the blend coordinates.
void ClipCorner(Corner& c, float ru, float rv)
{
    const float* area = DrawSettings.drawAreaF;
    const D3D11DrawStateRecord& d = D3D11DrawState;
    if (c.x < area[0]) {
        const float cut = area[0] - c.x;
        c.u += cut * ru, c.bu += cut * d.invBlendTextureWidth, c.x = area[0];
    } else if (c.x > area[2]) {
        const float cut = c.x - area[2];
        c.u -= cut * ru, c.bu -= cut * d.invBlendTextureWidth, c.x = area[2];
    }
    if (c.y < area[1]) {
        const float cut = area[1] - c.y;
        c.v += cut * rv, c.bv += cut * d.invBlendTextureHeight, c.y = area[1];
    } else if (c.y > area[3]) {
        const float cut = c.y - area[3];
        c.v -= cut * rv, c.bv -= cut * d.invBlendTextureHeight, c.y = area[3];
    }
}

// Places a tile's corners at (ox + gx * sx, oy + gy * sy), cut at the draw
// area when clip is set.
void PlaceScaled(const GraphDrawTile& tile, Quad q, float ox, float oy, float sx, float sy, bool clip)
{
    for (int k = 0; k < 4; ++k) {
        q[k].x = ox + tile.vertices[k][0] * sx;
        q[k].y = oy + tile.vertices[k][1] * sy;
    }
    if (!clip) return;
    const float ru = 1.0f / (static_cast<float>(tile.texture->textureWidth) * sx);
    const float rv = 1.0f / (static_cast<float>(tile.texture->textureHeight) * sy);
    for (int k = 0; k < 4; ++k) ClipCorner(q[k], ru, rv);
}

float Frac(float a) { return std::fabs(a - std::trunc(a)); }
bool Whole(float a) { return Frac(a) < 0.001f || Frac(a) > 0.999f; }

}  // namespace

int Graphics_D3D11_Draw_GraphAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blend,
                                int transparent, int intCoords)
{
    if (!Ready()) return -1;
    uint32_t flags = D3D11TransparentFlag(transparent);
    const RECT& area = DrawSettings.drawArea;
    const int64_t right = int64_t{x} + graph->width, bottom = int64_t{y} + graph->height;
    const bool inside = x >= area.left && y >= area.top && right <= area.right && bottom <= area.bottom;
    if (!inside && (right <= area.left || x >= area.right || bottom <= area.top || y >= area.bottom)) return 0;
    if (intCoords == 1) flags |= kDrawIntegerCoords;
    return DrawTiles(graph, blend, flags, [&](int, const GraphDrawTile& tile, Quad q, int) {
        PlaceScaled(tile, q, fx, fy, 1.0f, 1.0f, !inside);
    });
}

int Graphics_D3D11_Draw_GraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                       GraphRecord* graph, GraphRecord* blend, int transparent, int intCoords)
{
    if (!Ready()) return -1;
    uint32_t flags = D3D11TransparentFlag(transparent);
    if (x1 == x2 || y1 == y2) return -1;
    const float sx = (fx2 - fx1) / static_cast<float>(graph->width);
    const float sy = (fy2 - fy1) / static_cast<float>(graph->height);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT& area = DrawSettings.drawArea;
    const bool inside = area.left <= x1 && area.top <= y1 && x2 <= area.right && y2 <= area.bottom;
    if (!inside && (x2 <= area.left || x1 >= area.right || y2 <= area.top || y1 >= area.bottom)) return 0;
    if (intCoords == 1 && DrawSettings.filterMode != 1) flags |= kDrawIntegerCoords;
    return DrawTiles(graph, blend, flags, [&](int, const GraphDrawTile& tile, Quad q, int) {
        PlaceScaled(tile, q, fx1, fy1, sx, sy, !inside);
    });
}

int Graphics_D3D11_Draw_GraphRotated(int x, int y, float fx, float fy, double scale, double angle, GraphRecord* graph,
                                     GraphRecord* blend, int transparent, int mirror, int intCoords)
{
    if (!Ready()) return -1;
    const uint32_t flags = D3D11TransparentFlag(transparent);
    if (scale == 0.0) return -1;
    const bool rotated = angle != 0.0;
    float sine = 0.0f, cosine = 1.0f;
    if (rotated) SinCosFloat(static_cast<float>(angle), &sine, &cosine);
    const float hs = static_cast<float>(mirror == 1 ? -scale : scale), vs = static_cast<float>(scale);
    const int w = graph->width, h = graph->height;
    const int wOdd = w % 2 != 0, hOdd = h % 2 != 0;
    float cx = static_cast<float>(w) * 0.5f, cy = static_cast<float>(h) * 0.5f;
    float px = fx, py = fy;
    bool centred = true, subPixel = false;
    if (intCoords != 0 || DrawSettings.filterMode == 0) {
        if (std::fabs(fx - static_cast<float>(x)) >= 0.00001f || std::fabs(fy - static_cast<float>(y)) >= 0.00001f) {
            px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            centred = false, subPixel = true;
        } else if (scale != 1.0) {
            px = static_cast<float>(x), py = static_cast<float>(y);
        } else if (!wOdd && !hOdd) {
            px = static_cast<float>(x), py = static_cast<float>(y);
            cx = static_cast<float>(w / 2), cy = static_cast<float>(h / 2);
            centred = false;
        } else if (wOdd && hOdd) {
            px = static_cast<float>(x) - 0.5f, py = static_cast<float>(y) - 0.5f;
        } else {
            px = static_cast<float>(x), py = static_cast<float>(y);
            cx -= 0.5f * static_cast<float>(wOdd), cy -= 0.5f * static_cast<float>(hOdd);
            centred = false;
        }
    }
    const bool snap = intCoords == 1 && !subPixel && rotated && (wOdd || hOdd) && RotatedSnapAngle(angle);
    const bool fast = graph->tileCount == 1 && centred;
    const auto place = [&](float gx, float gy, Corner& c) {
        const float ox = (gx - cx) * hs, oy = (gy - cy) * vs;
        if (rotated) c.x = px + ox * cosine - oy * sine, c.y = py + ox * sine + oy * cosine;
        else c.x = px + ox, c.y = py + oy;
    };
    return DrawTiles(
        graph, blend, flags & ~static_cast<uint32_t>(kDrawIntegerCoords),
        [&](int, const GraphDrawTile& tile, Quad q, int mode) {
            if (fast) {
                place(tile.vertices[0][0], tile.vertices[0][1], q[0]);
                place(tile.vertices[1][0], tile.vertices[1][1], q[1]);
                q[3].x = 2 * px - q[0].x, q[3].y = 2 * py - q[0].y;
                q[2].x = 2 * px - q[1].x, q[2].y = 2 * py - q[1].y;
            } else {
                for (int k = 0; k < 4; ++k) place(tile.vertices[k][0], tile.vertices[k][1], q[k]);
            }
            if (mode != 1 || !rotated) return;
            const Corner &tl = q[0], &tr = q[1], &bl = q[2];
            bool shiftX = false, shiftY = false;
            if (fast && snap) {
                shiftX = wOdd && (RotatedSameLine(tl.x, bl.x) || RotatedSameLine(tl.x, tr.x));
                shiftY = hOdd && (RotatedSameLine(tl.y, tr.y) || RotatedSameLine(tl.y, bl.y));
            } else {
                const bool testX = subPixel || (snap && wOdd), testY = subPixel || (snap && hOdd);
                shiftX = testX && (RotatedSameLine(tl.x, bl.x) || RotatedSameLine(tl.x, tr.x)) && Whole(tl.x);
                shiftY = testY && (RotatedSameLine(tl.y, tr.y) || RotatedSameLine(tl.y, bl.y)) && Whole(tl.y);
            }
            for (int k = 0; k < 4; ++k) {
                if (shiftX) q[k].x -= 0.5f;
                if (shiftY) q[k].y -= 0.5f;
            }
        });
}

}  // namespace KyLib

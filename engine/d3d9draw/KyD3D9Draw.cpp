/*
 * Draws graphs, filled and framed rectangles and lines by writing vertices straight into the
 * shared vertex batch. A graph draw returns -1 without a device and binds the first tile's
 * texture. It prepares the draw state only when that state is dirty or the flags changed, then
 * culls against the draw area. It then builds a Placement, which AppendTiles turns into six
 * vertices per tile, clamping corners through Clamp when the graph is only partly inside. Shapes
 * go through BeginShape with no texture and the modulate flag, take their colour from ShapeColour
 * and reserve untextured vertices. The batch's vertex type and colour are read only after the
 * state has been prepared, and each writer fills the space it has just reserved.
 */
#include "d3d9draw/KyD3D9Draw.h"

#include <algorithm>

#include "base/KyMath.h"
#include "base/KyScreenColor.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"

namespace KyLib {
namespace {

// Yields null when the tile has no texture or its device handle has no Direct3D 9 objects; callers
// bind that null as it is.
IDirect3DTexture9* TileTexture(const GraphDrawTile& tile)
{
    const D3D9TextureObjects* o = tile.texture ? D3D9TextureObjectsOf(tile.texture->device) : nullptr;
    return o ? static_cast<IDirect3DTexture9*>(o->texture) : nullptr;
}

// The textured flag is always set. The alpha channel and alpha test flags come from the graph's
// set requests and stay off when the graph has no set.
uint32_t ImageFlags(const GraphRecord* graph, int transparent, int intCoords)
{
    uint32_t flags = kD3D9DrawTextured;
    if (transparent) flags |= kD3D9DrawTransparent;
    if (intCoords) flags |= kD3D9DrawIntCoords;
    if (graph->set && graph->set->request[kReqAlpha]) flags |= kD3D9DrawAlphaChannel;
    if (graph->set && graph->set->request[kReqAlphaTest]) flags |= kD3D9DrawAlphaTest;
    return flags;
}

void PrepareIfNeeded(uint32_t flags)
{
    // Because preparation is skipped when nothing changed, consecutive draws of the same kind
    // reuse the applied state.
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
}

// How the graph's local corners become target positions, and the bounds
// the corners of a graph not wholly inside are clamped to.
struct Placement {
    // Local (0, 0) lands at (originX, originY), and local x becomes x * scaleX + originX. The
    // bounds are used only when clip is set.
    float originX, originY, scaleX, scaleY;
    float left, top, right, bottom;
    bool clip;
};

// One corner in target space with its two texture-coordinate pairs.
struct Corner {
    float x, y, u, v, bu, bv;
};

// A corner beyond a bound is moved onto it, and its texture coordinates shift by the same distance
// in texture units, 1 / (textureWidth * scaleX) per target pixel. Example: with scaleX 2 and a
// texture 256 wide, a corner 10 pixels left of the bound gains 10 / 512 in u, which is five
// texels. Blend coordinates shift by blendInvWidth per pixel, unscaled. Each axis is clamped
// independently.
void Clamp(Corner& c, const Placement& p, float textureWidth, float textureHeight)
{
    const D3D9DrawStateRecord& d = D3D9DrawState;
    const float uScale = 1.0f / (textureWidth * p.scaleX), vScale = 1.0f / (textureHeight * p.scaleY);
    if (c.x < p.left) {
        const float distance = p.left - c.x;
        c.u += distance * uScale, c.bu += distance * d.blendInvWidth, c.x = p.left;
    } else if (c.x > p.right) {
        const float distance = c.x - p.right;
        c.u -= distance * uScale, c.bu -= distance * d.blendInvWidth, c.x = p.right;
    }
    if (c.y < p.top) {
        const float distance = p.top - c.y;
        c.v += distance * vScale, c.bv += distance * d.blendInvHeight, c.y = p.top;
    } else if (c.y > p.bottom) {
        const float distance = c.y - p.bottom;
        c.v -= distance * vScale, c.bv -= distance * d.blendInvHeight, c.y = p.bottom;
    }
}

// The six vertices of one tile: V0 top-left, V1 top-right, V2 bottom-left,
// V3 bottom-right, V4 bottom-left, V5 top-right; the colour only where flat
// shading reads it.
void AppendTile(const GraphDrawTile& tile, const GraphDrawTile* blendTile, const Placement& p, D3DCOLOR colour)
{
    const D3D9DrawStateRecord& d = D3D9DrawState;
    Corner corners[4];
    for (int k = 0; k < 4; ++k) {
        const float* v = tile.vertices[k];
        Corner& c = corners[k];
        c.x = v[0] * p.scaleX + p.originX, c.y = v[1] * p.scaleY + p.originY, c.u = v[2], c.v = v[3];
        // Blend coordinates are the tile's local position relative to the blend tile's first
        // vertex, scaled by the inverse blend size; without a blend tile they are 0.
        c.bu = blendTile ? (v[0] - blendTile->vertices[0][0]) * d.blendInvWidth : 0;
        c.bv = blendTile ? (v[1] - blendTile->vertices[0][1]) * d.blendInvHeight : 0;
        // Only a clipped placement of a textured tile is clamped; a tile without a texture keeps
        // its unclamped corners.
        if (p.clip && tile.texture)
            Clamp(c, p, static_cast<float>(tile.texture->textureWidth),
                  static_cast<float>(tile.texture->textureHeight));
    }
    // The six vertices form two triangles, corners 0, 1, 2 and then 3, 2, 1, whose first vertices
    // land in output slots 0 and 3.
    static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const float z = DrawSettings.vertexDepth2D;
    const int32_t type = D3D9VertexBatch.type;
    void* at = Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    for (int i = 0; i < 6; ++i) {
        const Corner& c = corners[kOrder[i]];
        // The two-set layout takes the blend coordinates in set 0 and the image coordinates in set
        // 1.
        if (type == 2) {
            auto& out = static_cast<D3D9BatchVertex2*>(at)[i];
            out.x = c.x, out.y = c.y, out.z = z, out.u0 = c.bu, out.v0 = c.bv, out.u1 = c.u, out.v1 = c.v;
            if (i == 0 || i == 3) out.diffuse = colour;
        } else {
            auto& out = static_cast<D3D9BatchVertex1*>(at)[i];
            out.x = c.x, out.y = c.y, out.z = z, out.u = c.u, out.v = c.v;
            if (i == 0 || i == 3) out.diffuse = colour;
        }
    }
}

// Only the textured layouts are written: an untextured batch (a graph
// without device texture) appends nothing rather than writing 28-byte
// vertices into the 20-byte array.
void AppendTiles(GraphRecord* graph, GraphRecord* blendGraph, const Placement& p)
{
    const D3DCOLOR colour = D3D9VertexBatch.colour;
    const int32_t type = D3D9VertexBatch.type;
    if (type != 1 && type != 2) return;
    // When the two graphs' tile counts differ, every tile is paired with the blend graph's first
    // tile; otherwise tile t is paired with blend tile t. Stage blending is reapplied only when a
    // texture binding changed.
    if (type == 2 && blendGraph) {
        const bool differ = blendGraph->tileCount != graph->tileCount;
        for (int t = 0; t < graph->tileCount; ++t) {
            const GraphDrawTile& blendTile = blendGraph->tiles[differ ? 0 : t];
            Graphics_D3D9_DrawState_SetTexture(TileTexture(graph->tiles[t]));
            const int bw = blendTile.texture ? blendTile.texture->textureWidth : 0;
            const int bh = blendTile.texture ? blendTile.texture->textureHeight : 0;
            Graphics_D3D9_DrawState_SetBlendTexture(TileTexture(blendTile), bw, bh);
            if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
            AppendTile(graph->tiles[t], &blendTile, p, colour);
        }
        return;
    }
    // A two-set batch without a blend graph draws nothing.
    if (type == 2) return;
    for (int t = 0; t < graph->tileCount; ++t) {
        // The caller binds tile 0's texture before this runs; each later tile rebinds its texture
        // and reapplies stage blending unconditionally.
        if (t > 0) {
            Graphics_D3D9_DrawState_SetTexture(TileTexture(graph->tiles[t]));
            Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        }
        AppendTile(graph->tiles[t], nullptr, p, colour);
    }
}

// The colour of a shape: the batch colour modulated by the screen colour.
D3DCOLOR ShapeColour(uint32_t colour)
{
    // Each colour channel is the batch channel times the screen channel divided by 255, truncated,
    // and alpha is taken from the batch. Example: batch 0x80FF8040 with screen channels 128, 255
    // and 255 gives 0x80808040.
    int r = 0, g = 0, b = 0;
    ScreenColorSplit(colour, &r, &g, &b);
    const uint32_t batch = D3D9VertexBatch.colour;
    const uint32_t br = batch >> 16 & 0xFF, bg = batch >> 8 & 0xFF, bb = batch & 0xFF;
    return (batch & 0xFF000000u) | (br * static_cast<uint32_t>(r) / 255) << 16 |
           (bg * static_cast<uint32_t>(g) / 255) << 8 | (bb * static_cast<uint32_t>(b) / 255);
}

// Shapes bind no texture and use only the modulate flag, so consecutive shapes skip preparation,
// while a textured draw between them triggers it again.
void BeginShape()
{
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(nullptr);
    PrepareIfNeeded(kD3D9DrawModulate);
}

// Uses the same corner order as AppendTile. With all false, only vertices 0 and 3 get the colour,
// and the other four keep whatever the batch memory held.
void QuadVertices(D3D9BatchVertex0* out, float left, float top, float right, float bottom, D3DCOLOR colour, bool all)
{
    const float z = DrawSettings.vertexDepth2D;
    const float xs[6] = {left, right, left, right, left, right}, ys[6] = {top, top, bottom, bottom, bottom, top};
    for (int i = 0; i < 6; ++i) {
        out[i].x = xs[i], out[i].y = ys[i], out[i].z = z;
        if (all || i == 0 || i == 3) out[i].diffuse = colour;
    }
}

}  // namespace

int Graphics_D3D9_Draw_GraphAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blendGraph,
                               int transparent, int intCoords)
{
    if (!D3D9Api_HasDevice()) return -1;
    if (!graph || graph->tileCount < 1) return 0;
    Graphics_D3D9_Scene_BeginOnce();
    const uint32_t flags = ImageFlags(graph, transparent, intCoords);
    Graphics_D3D9_DrawState_SetTexture(TileTexture(graph->tiles[0]));
    PrepareIfNeeded(flags);
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    const RECT& area = DrawSettings.drawArea;
    const float* af = DrawSettings.drawAreaF;
    // Example: with an area of 0..640 by 0..480, a graph 32 wide at x -10 is not inside. Since -10
    // + 32 > 0 it is not culled either, so it is drawn with clip on.
    const bool inside =
        x >= area.left && y >= area.top && x + graph->width <= area.right && y + graph->height <= area.bottom;
    // A wholly outside graph returns 0 after its texture and draw state have already been applied.
    if (!inside &&
        (x + graph->width <= area.left || y + graph->height <= area.top || y >= area.bottom || x >= area.right))
        return 0;
    // The 0.5 shift of the origin matches the Direct3D 9 pixel-centre convention, while the clamp
    // bounds here are the float draw area unshifted.
    const Placement p{fx - 0.5f, fy - 0.5f, 1.0f, 1.0f, af[0], af[1], af[2], af[3], !inside};
    AppendTiles(graph, blendGraph, p);
    return 0;
}

int Graphics_D3D9_Draw_GraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                      GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords)
{
    if (!D3D9Api_HasDevice()) return -1;
    // A degenerate rectangle returns -1, whereas a missing or empty graph returns 0.
    if (x1 == x2 || y1 == y2) return -1;
    if (!graph || graph->tileCount < 1 || graph->width < 1 || graph->height < 1) return 0;
    Graphics_D3D9_Scene_BeginOnce();
    // Whole-pixel coordinates are dropped when the filter mode is 1.
    const uint32_t flags = ImageFlags(graph, transparent, intCoords && DrawSettings.filterMode != 1);
    Graphics_D3D9_DrawState_SetTexture(TileTexture(graph->tiles[0]));
    PrepareIfNeeded(flags);
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    // Only the integer corners are ordered, and only for the cull test; the float corners are used
    // as given.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT& area = DrawSettings.drawArea;
    const float* af = DrawSettings.drawAreaF;
    const bool inside = x1 >= area.left && y1 >= area.top && x2 <= area.right && y2 <= area.bottom;
    if (!inside && (x2 <= area.left || y2 <= area.top || y1 >= area.bottom || x1 >= area.right)) return 0;
    // The scale maps the graph's size onto the float span: a graph 64 wide drawn from fx1 100 to
    // fx2 228 gets a scale of 2. Reversed float corners give a negative scale and thus a mirrored
    // image.
    const float sx = (fx2 - fx1) / static_cast<float>(graph->width);
    const float sy = (fy2 - fy1) / static_cast<float>(graph->height);
    // Unlike GraphAt, both the origin and the clamp bounds carry the 0.5 shift.
    const Placement p{fx1 - 0.5f, fy1 - 0.5f, sx, sy, af[0] - 0.5f, af[1] - 0.5f, af[2] - 0.5f, af[3] - 0.5f, !inside};
    AppendTiles(graph, blendGraph, p);
    return 0;
}

int Graphics_D3D9_Draw_FillRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!D3D9Api_HasDevice()) return -1;
    // The corners are ordered and clipped to the draw area; an empty result draws nothing and
    // returns 0.
    RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    ClipRect(&rect, &DrawSettings.drawArea);
    if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
    BeginShape();
    const D3DCOLOR c = ShapeColour(colour);
    // The reserved space is written as D3D9BatchVertex0, the untextured layout, six vertices for
    // one quad.
    auto* out = static_cast<D3D9BatchVertex0*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6));
    QuadVertices(out, static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
                 static_cast<float>(rect.bottom), c, false);
    return 0;
}

int Graphics_D3D9_Draw_FrameRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!D3D9Api_HasDevice()) return -1;
    BeginShape();
    const D3DCOLOR c = ShapeColour(colour);
    if (x2 < x1 || y2 < y1) std::swap(x1, x2), std::swap(y1, y2);
    const auto l = static_cast<float>(x1), t = static_cast<float>(y1), r = static_cast<float>(x2),
               b = static_cast<float>(y2);
    // Draws four one-pixel bars of six fully coloured vertices each, with no overlap. The top row
    // spans the full width, the right and left columns run from t + 1 to b, and the bottom row
    // sits between them. Example: (0, 0)-(4, 3) gives top 0..4 x 0..1, right 3..4 x 1..3, left
    // 0..1 x 1..3 and bottom 1..3 x 2..3.
    auto* out = static_cast<D3D9BatchVertex0*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 24));
    QuadVertices(out, l, t, r, t + 1, c, true);
    QuadVertices(out + 6, r - 1, t + 1, r, b, c, true);
    QuadVertices(out + 12, l, t + 1, l + 1, b, c, true);
    QuadVertices(out + 18, l + 1, b - 1, r - 1, b, c, true);
    return 0;
}

int Graphics_D3D9_Draw_Line(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (!D3D9Api_HasDevice()) return -1;
    // A zero-length line draws nothing and returns 0.
    if (x1 == x2 && y1 == y2) return 0;
    BeginShape();
    auto* out = static_cast<D3D9BatchVertex0*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_LINELIST, 2));
    const D3DCOLOR c = ShapeColour(colour);
    float endX = static_cast<float>(x2), endY = static_cast<float>(y2);
    // The end of an axis-aligned line is pulled 0.1 back towards the start, so (10, 5) to (20, 5)
    // ends at 19.9. Diagonal lines keep their end as given.
    if (x1 == x2) endY += y2 > y1 ? -0.1f : 0.1f;
    else if (y1 == y2) endX += x2 > x1 ? -0.1f : 0.1f;
    const float z = DrawSettings.vertexDepth2D;
    // Line vertices carry rhw 1 and no half-pixel shift, and both ends get the colour.
    out[0] = D3D9BatchVertex0{static_cast<float>(x1), static_cast<float>(y1), z, 1.0f, c};
    out[1] = D3D9BatchVertex0{endX, endY, z, 1.0f, c};
    return 0;
}

}  // namespace KyLib

// Rotated and scaled image drawing: the centre and half-size chosen by the
// image's parity and the scale, the quads of every draw tile turned about
// one centre, and the half-pixel snaps of rotations that keep the edges
// axis-parallel.
#include <cmath>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphRotation.h"
#include "graphics/KyGraphics.h"

namespace KyLib {
namespace {

// Resolves a tile's device texture through D3D9TextureObjectsOf; a tile with no texture, or one
// with no device objects, gives nullptr, which binds no texture.
IDirect3DTexture9* TextureOf(const GraphDrawTile& tile)
{
    const D3D9TextureObjects* o = tile.texture ? D3D9TextureObjectsOf(tile.texture->device) : nullptr;
    return o ? static_cast<IDirect3DTexture9*>(o->texture) : nullptr;
}

// Distance from v to its whole part, always positive: -2.25 gives 0.25 and 12.9995 gives 0.9995,
// so "close to a whole number" means near 0 or near 1.
float Fraction(float v) { return std::fabs(v - std::trunc(v)); }

// Maps image-space points to screen space. (hx, hy) is the pivot inside the image, (cx, cy) is
// where the pivot lands, fx and fy scale, with fx negative when mirrored, and s and c are the sine
// and cosine of the angle.
struct Turn {
    float cx, cy, hx, hy, fx, fy, s, c;
    bool rotated;
    // Pivot-relative point, scaled, turned, then moved onto the centre. Unrotated example: hx = 4,
    // fx = 2, cx = 10 and px = 0 give x = 10 + (0 - 4) * 2 = 2.
    void Place(float px, float py, float* x, float* y) const
    {
        const float ex = (px - hx) * fx, ey = (py - hy) * fy;
        if (rotated) *x = cx + (ex * c - ey * s), *y = cy + (ey * c + ex * s);
        else *x = cx + ex, *y = cy + ey;
    }
    // Same as Place without adding the centre, so the single-tile path can add an offset to the
    // centre or subtract it.
    void Offset(float px, float py, float* ox, float* oy) const
    {
        const float ex = (px - hx) * fx, ey = (py - hy) * fy;
        if (rotated) *ox = ex * c - ey * s, *oy = ey * c + ex * s;
        else *ox = ex, *oy = ey;
    }
};

// Six vertices A, B, C, D, C, B of a quad.
struct Quad {
    // Corners 0 to 3 are top-left, top-right, bottom-left, bottom-right, the order fillUv uses. u
    // and v hold the image coordinates; bu and bv hold the blend-texture coordinates.
    float x[4], y[4], u[4], v[4], bu[4], bv[4];
};

void Append(const Quad& q, int32_t type, D3DCOLOR colour)
{
    // Two triangles, 0-1-2 and 3-2-1, that share the 1-2 diagonal.
    static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const float z = DrawSettings.vertexDepth2D;
    void* at = Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        // Type 2 carries two coordinate sets: set 0 takes the blend coordinates and set 1 the
        // image's own.
        if (type == 2) {
            auto& out = static_cast<D3D9BatchVertex2*>(at)[i];
            out.x = q.x[k], out.y = q.y[k], out.z = z, out.u0 = q.bu[k], out.v0 = q.bv[k], out.u1 = q.u[k],
            out.v1 = q.v[k];
            if (i == 0 || i == 3) out.diffuse = colour;
        } else {
            auto& out = static_cast<D3D9BatchVertex1*>(at)[i];
            out.x = q.x[k], out.y = q.y[k], out.z = z, out.u = q.u[k], out.v = q.v[k];
            if (i == 0 || i == 3) out.diffuse = colour;
        }
    }
}

// Moves the whole quad half a pixel left and/or up, only on the chosen axes.
void Snap(Quad& q, bool x, bool y)
{
    for (int k = 0; k < 4; ++k) {
        if (x) q.x[k] -= 0.5f;
        if (y) q.y[k] -= 0.5f;
    }
}

}  // namespace

int Graphics_D3D9_Draw_GraphRotated(int x, int y, float fx, float fy, double scale, double angle, GraphRecord* graph,
                                    GraphRecord* blendGraph, int transparent, int mirror, int intCoords)
{
    // A zero scale is refused because every corner would collapse onto the centre; a missing or
    // empty graph draws nothing but still returns 0.
    if (!D3D9Api_HasDevice() || scale == 0.0) return -1;
    if (!graph || graph->tileCount < 1) return 0;
    Graphics_D3D9_Scene_BeginOnce();
    // The transparent mode bits plus textured, with alpha-channel and alpha-test bits taken from
    // the graph set's requests. The draw state is rebuilt only when it is dirty or these flags
    // differ from the last ones applied.
    uint32_t flags = static_cast<uint32_t>(transparent) | kD3D9DrawTextured;
    if (graph->set && graph->set->request[kReqAlpha]) flags |= kD3D9DrawAlphaChannel;
    if (graph->set && graph->set->request[kReqAlphaTest]) flags |= kD3D9DrawAlphaTest;
    Graphics_D3D9_DrawState_SetTexture(TextureOf(graph->tiles[0]));
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);

    Turn t{};
    // An angle of exactly 0 skips the trigonometry and takes the unrotated branches of Place and
    // Offset.
    t.rotated = angle != 0.0;
    if (t.rotated) {
        const auto a = static_cast<float>(angle);
        t.s = static_cast<float>(std::sin(a)), t.c = static_cast<float>(std::cos(a));
    } else {
        t.s = 0, t.c = 1;
    }
    const auto X = static_cast<float>(x), Y = static_cast<float>(y);
    const int W = graph->width, H = graph->height;
    const auto w = static_cast<float>(W), h = static_cast<float>(H);
    bool symmetric = false, offGrid = false;
    // The cases are tested in order. A filtered draw with float coordinates centres on the float
    // position minus half a pixel. A float position more than 0.00001 away from the integer one
    // stays at the integer position and counts as off-grid. A scaled image uses the
    // half-pixel-shifted centre. The rest depend on parity.
    if (!intCoords && DrawSettings.filterMode != 0) {
        t.cx = fx - 0.5f, t.cy = fy - 0.5f, t.hx = w * 0.5f, t.hy = h * 0.5f, symmetric = true;
    } else if (std::fabs(fx - X) >= 0.00001f || std::fabs(fy - Y) >= 0.00001f) {
        t.cx = X, t.cy = Y, t.hx = w * 0.5f, t.hy = h * 0.5f, offGrid = true;
    } else if (scale != 1.0) {
        t.cx = X - 0.5f, t.cy = Y - 0.5f, t.hx = w * 0.5f, t.hy = h * 0.5f, symmetric = true;
    } else if (W % 2 == 0 && H % 2 == 0) {
        t.cx = X - 0.5f, t.cy = Y - 0.5f, t.hx = static_cast<float>(W / 2), t.hy = static_cast<float>(H / 2);
    } else if (W % 2 == 1 && H % 2 == 1) {
        t.cx = X, t.cy = Y, t.hx = w * 0.5f, t.hy = h * 0.5f, symmetric = true;
    } else {
        // Mixed parity: only the even side's pivot drops half a pixel. W = 8 and H = 7 give hx =
        // 3.5 and hy = 3.5, with the centre at X, Y.
        t.cx = X, t.cy = Y;
        t.hx = w * 0.5f - (W % 2 == 0 ? 0.5f : 0.0f);
        t.hy = h * 0.5f - (H % 2 == 0 ? 0.5f : 0.0f);
    }
    // Half-pixel snapping is considered only in integer mode 1, on-grid, rotated, with at least
    // one odd side, and when RotatedSnapAngle accepts the angle.
    const bool axisSnap =
        intCoords == 1 && !offGrid && t.rotated && (W % 2 == 1 || H % 2 == 1) && RotatedSnapAngle(angle);
    // A mirror value of 1 negates the horizontal scale only, flipping x about the pivot.
    t.fx = static_cast<float>((mirror == 1 ? -1.0 : 1.0) * scale), t.fy = static_cast<float>(scale);

    const D3DCOLOR colour = D3D9VertexBatch.colour;
    const int32_t type = D3D9VertexBatch.type;
    // Only vertex types 1 and 2 are emitted; any other type returns 0 after the state has already
    // been prepared.
    if (type != 1 && type != 2) return 0;
    const D3D9DrawStateRecord& d = D3D9DrawState;
    // Blend tiles pair index for index only when the tile counts match; otherwise every tile uses
    // blend tile 0.
    const bool pairs = blendGraph && blendGraph->tileCount == graph->tileCount;
    // Each blend coordinate is the tile position minus the blend tile's first vertex, times the
    // inverse blend size. With symmetricColumns, x comes from vertex 0 or 1 and y from vertex 0 or
    // 2, so corner 3 is built from vertex 1's x and vertex 2's y.
    const auto blendCoordinates = [&](Quad& q, const GraphDrawTile& tile, const GraphDrawTile& blendTile,
                                      bool symmetricColumns) {
        const float bx = blendTile.vertices[0][0], by = blendTile.vertices[0][1];
        for (int k = 0; k < 4; ++k) {
            float px = tile.vertices[k][0], py = tile.vertices[k][1];
            if (symmetricColumns) {
                px = tile.vertices[k == 0 || k == 2 ? 0 : 1][0];
                py = tile.vertices[k < 2 ? 0 : 2][1];
            }
            q.bu[k] = (px - bx) * d.blendInvWidth, q.bv[k] = (py - by) * d.blendInvHeight;
        }
    };
    // Reads only vertices 0, 1 and 2; corner 3 gets the right u and the bottom v.
    const auto fillUv = [](Quad& q, const GraphDrawTile& tile) {
        const float uL = tile.vertices[0][2], vT = tile.vertices[0][3], uR = tile.vertices[1][2],
                    vB = tile.vertices[2][3];
        q.u[0] = uL, q.v[0] = vT, q.u[1] = uR, q.v[1] = vT, q.u[2] = uL, q.v[2] = vB, q.u[3] = uR, q.v[3] = vB;
    };
    // A blend tile without a texture binds nullptr with a 0 by 0 size.
    const auto bindBlend = [&](const GraphDrawTile& blendTile) {
        const int bw = blendTile.texture ? blendTile.texture->textureWidth : 0;
        const int bh = blendTile.texture ? blendTile.texture->textureHeight : 0;
        Graphics_D3D9_DrawState_SetBlendTexture(TextureOf(blendTile), bw, bh);
    };

    // One tile with a symmetric pivot: corners 2 and 3 are corners 1 and 0 reflected through the
    // centre, so the quad is exactly point-symmetric instead of having each corner rounded on its
    // own.
    if (graph->tileCount == 1 && symmetric) {
        const GraphDrawTile& tile = graph->tiles[0];
        Quad q{};
        float ax = 0, ay = 0, bx = 0, by = 0;
        t.Offset(tile.vertices[0][0], tile.vertices[0][1], &ax, &ay);
        t.Offset(tile.vertices[1][0], tile.vertices[1][1], &bx, &by);
        q.x[0] = t.cx + ax, q.y[0] = t.cy + ay, q.x[1] = t.cx + bx, q.y[1] = t.cy + by;
        q.x[2] = t.cx - bx, q.y[2] = t.cy - by, q.x[3] = t.cx - ax, q.y[3] = t.cy - ay;
        fillUv(q, tile);
        if (type == 2) {
            // Type 2 without a blend graph emits nothing and returns 0.
            if (!blendGraph) return 0;
            Graphics_D3D9_DrawState_SetTexture(TextureOf(tile));
            bindBlend(blendGraph->tiles[0]);
            if (d.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
            blendCoordinates(q, tile, blendGraph->tiles[0], true);
        } else if (t.rotated && offGrid) {
            const bool snapX =
                (RotatedSameLine(q.x[0], q.x[2]) || RotatedSameLine(q.x[0], q.x[1])) && Fraction(q.x[0]) < 0.0001f;
            const bool snapY =
                (RotatedSameLine(q.y[0], q.y[2]) || RotatedSameLine(q.y[0], q.y[1])) && Fraction(q.y[0]) < 0.0001f;
            Snap(q, snapX, snapY);
        } else if (t.rotated && axisSnap) {
            Snap(q, RotatedSameLine(q.x[0], q.x[2]) || RotatedSameLine(q.x[0], q.x[1]),
                 RotatedSameLine(q.y[0], q.y[1]) || RotatedSameLine(q.y[0], q.y[2]));
        }
        Append(q, type, colour);
        return 0;
    }

    for (int i = 0; i < graph->tileCount; ++i) {
        const GraphDrawTile& tile = graph->tiles[i];
        // Type 2 rebinds both textures for every tile. Type 1 had tile 0's texture bound before
        // the loop, so only later tiles rebind, and they always reapply the stage blend.
        if (type == 2) {
            if (!blendGraph) return 0;
            const GraphDrawTile& blendTile = blendGraph->tiles[pairs ? i : 0];
            Graphics_D3D9_DrawState_SetTexture(TextureOf(tile));
            bindBlend(blendTile);
            if (d.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        } else if (i > 0) {
            Graphics_D3D9_DrawState_SetTexture(TextureOf(tile));
            Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        }
        Quad q{};
        // Each corner is placed on its own around the shared centre, so neighbouring tiles turn as
        // one image.
        for (int k = 0; k < 4; ++k) t.Place(tile.vertices[k][0], tile.vertices[k][1], &q.x[k], &q.y[k]);
        fillUv(q, tile);
        if (type == 2) {
            blendCoordinates(q, tile, blendGraph->tiles[pairs ? i : 0], false);
        } else if (t.rotated && (offGrid || axisSnap)) {
            // The tolerance is 0.001 on either side of a whole number, so 12.9995 and 13.0004 both
            // count.
            const auto edge = [](float v) {
                const float f = Fraction(v);
                return f < 0.001f || f > 0.999f;
            };
            bool snapX = (RotatedSameLine(q.x[0], q.x[2]) || RotatedSameLine(q.x[0], q.x[1])) && edge(q.x[0]);
            bool snapY = (RotatedSameLine(q.y[0], q.y[2]) || RotatedSameLine(q.y[0], q.y[1])) && edge(q.y[0]);
            // On-grid snapping moves only odd sides: with W = 7 and H = 8, only x can snap.
            if (!offGrid) snapX = snapX && W % 2 == 1, snapY = snapY && H % 2 == 1;
            Snap(q, snapX, snapY);
        }
        Append(q, type, colour);
    }
    return 0;
}

}  // namespace KyLib

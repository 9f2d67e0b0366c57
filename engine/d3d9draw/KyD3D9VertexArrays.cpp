// Caller vertex arrays drawn straight from the caller's memory, and the text
// renderer's quads appended to the batch.
#include <cstring>
#include <utility>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsShader.h"

namespace KyLib {
namespace {

// DrawArray passes DeviceVertex arrays to the device with the FVF of batch type 1, so the two
// vertex types must have the same size.
static_assert(sizeof(DeviceVertex) == sizeof(D3D9BatchVertex1));

// Returns null for a null graph, a tile index out of range, a tile with no texture, or a texture
// with no device objects.
IDirect3DTexture9* TileTexture(const GraphRecord* graph, int tile)
{
    if (!graph || tile < 0 || tile >= graph->tileCount || !graph->tiles[tile].texture) return nullptr;
    const D3D9TextureObjects* o = D3D9TextureObjectsOf(graph->tiles[tile].texture->device);
    return o ? static_cast<IDirect3DTexture9*>(o->texture) : nullptr;
}

// The graph must not be null. Its set's alpha and alpha-test requests add the matching bits to the
// flags.
uint32_t SetFlags(const GraphRecord* graph, uint32_t flags)
{
    flags |= kD3D9DrawTextured;
    if (graph->set && graph->set->request[kReqAlpha]) flags |= kD3D9DrawAlphaChannel;
    if (graph->set && graph->set->request[kReqAlphaTest]) flags |= kD3D9DrawAlphaTest;
    return flags;
}

// Draw preparation is costly, so it is repeated only when the state is dirty or the flags differ
// from the last ones applied.
void PrepareIfNeeded(uint32_t flags)
{
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
}

// The common body: mode 1 fills each quad's texture coordinates from the
// graph's first tile (mirrored on request).
int DrawArray(DeviceVertex* vertices, int count, int primitive, GraphRecord* graph, int shadowMap, int transparent,
              int mode, int threeD, int mirror, int tileIndex, uint32_t plainBits)
{
    // With no device the result is -1. A null or empty array returns 0 and nothing is drawn.
    if (!D3D9Api_HasDevice()) return -1;
    if (!vertices || count <= 0) return 0;
    // Batched draws are flushed first so they reach the device before these vertices and keep the
    // drawing order.
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetBlendTexture(nullptr, 0, 0);
    // The transparent argument is the base of the flags. Mode 1 then adds addressing, and other
    // modes add the caller's plain bits.
    uint32_t flags = static_cast<uint32_t>(transparent);
    if (threeD) flags |= kD3D9Draw3DDepth | kD3D9DrawFog;
    flags |= mode == 1 ? kD3D9DrawAddressing : plainBits;
    bool prepare = true;
    // A shadow map with no device buffer skips preparation but still draws with whatever state is
    // already set.
    if (shadowMap) {
        const ShadowMapRecord* map = LookupShadowMapRecord(shadowMap, 0);
        if (map && map->backend && map->backend->deviceBuffer) {
            flags |= kD3D9DrawTextured;
            Graphics_D3D9_DrawState_SetTexture(static_cast<D3D9ShadowTargets*>(map->backend->deviceBuffer)->texture);
        } else {
            prepare = false;
        }
    } else if (graph) {
        flags = SetFlags(graph, flags);
        Graphics_D3D9_DrawState_SetTexture(TileTexture(graph, tileIndex));
    } else {
        Graphics_D3D9_DrawState_SetTexture(nullptr);
    }
    if (prepare) PrepareIfNeeded(flags);
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    // Mode 1 writes texture coordinates for every full group of six vertices. u comes from column
    // 2 and v from column 3 of tile 0's corners 0 and 3. Example: count 14 fills two quads, and
    // the last two vertices keep their own coordinates. The six-entry tables describe the
    // triangles (left,top), (right,top), (left,bottom) and (right,bottom), (left,bottom),
    // (right,top).
    if (mode == 1 && graph && !shadowMap && graph->tileCount > 0) {
        const float* tl = graph->tiles[0].vertices[0];
        const float* br = graph->tiles[0].vertices[3];
        float left = tl[2], right = br[2];
        const float top = tl[3], bottom = br[3];
        if (mirror) std::swap(left, right);
        const float us[6] = {left, right, left, right, left, right}, vs[6] = {top, top, bottom, bottom, bottom, top};
        for (int q = 0; q + 6 <= count; q += 6)
            for (int i = 0; i < 6; ++i) vertices[q + i].u = us[i], vertices[q + i].v = vs[i];
    }
    // Uses the FVF of batch type 1, which matches the DeviceVertex layout.
    Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[1]);
    // The vertices are drawn straight from caller memory; D3D9PrimitiveCount turns the vertex
    // count into the count for the primitive type.
    D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive),
                            static_cast<UINT>(D3D9PrimitiveCount(primitive, count)), vertices, sizeof(DeviceVertex));
    return 0;
}

constexpr uint32_t kArrayBits = 0x5078;  // cull, addressing, alpha, modulate, Gouraud

}  // namespace

// When shadowMap is non-zero the graph is dropped, so the shadow map's texture is used in its
// place.
int Graphics_D3D9_Draw_VertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                     int transparent, int mode, int threeD, int mirror, int tileIndex, int shadowMap)
{
    // A non-zero shadowMap is the handle of the shadow map to draw with.
    return DrawArray(const_cast<DeviceVertex*>(vertices), count, primitive, shadowMap ? nullptr : graph, shadowMap,
                     transparent, mode, threeD, mirror, tileIndex, kArrayBits);
}

// Always uses mode 0 and no mirroring; the unnamed argument is ignored.
int Graphics_D3D9_Draw_DeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                           int transparent, int threeD, int, int tileIndex)
{
    return DrawArray(const_cast<DeviceVertex*>(vertices), count, primitive, graph, 0, transparent, 0, threeD, 0,
                     tileIndex, kArrayBits);
}

// The quad record carries no flags of its own: glyph quads are drawn
// transparently.
int Graphics_D3D9_Draw_GraphQuad(const GraphQuadRecord* quad, GraphRecord* graph, GraphRecord* blendGraph)
{
    // Only graphs made of exactly one tile can be drawn as a quad; any other graph returns -1.
    if (!D3D9Api_HasDevice() || !graph || graph->tileCount != 1) return -1;
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(TileTexture(graph, 0));
    PrepareIfNeeded(SetFlags(graph, kD3D9DrawTransparent));
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    const D3DCOLOR colour = D3D9VertexBatch.colour;
    const float z = DrawSettings.vertexDepth2D;
    // Splits the four quad corners into the triangles 0,1,2 and 3,2,1 for a triangle list.
    static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const int32_t type = D3D9VertexBatch.type;
    // The batch type picks the vertex layout. Type 1 carries one set of texture coordinates. Type
    // 2 also needs a blend graph with at least one tile. Any other type writes nothing but still
    // returns 0.
    if (type == 1) {
        auto* out = static_cast<D3D9BatchVertex1*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6));
        for (int i = 0; i < 6; ++i) {
            const float* c = quad->vertices[kOrder[i]];
            out[i] = D3D9BatchVertex1{c[0], c[1], z, 1.0f, colour, c[2], c[3]};
        }
    } else if (type == 2 && blendGraph && blendGraph->tileCount > 0) {
        const GraphDrawTile& blendTile = blendGraph->tiles[0];
        const int bw = blendTile.texture ? blendTile.texture->textureWidth : 0;
        const int bh = blendTile.texture ? blendTile.texture->textureHeight : 0;
        Graphics_D3D9_DrawState_SetTexture(TileTexture(graph, 0));
        Graphics_D3D9_DrawState_SetBlendTexture(TileTexture(blendGraph, 0), bw, bh);
        if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        const D3D9DrawStateRecord& d = D3D9DrawState;
        auto* out = static_cast<D3D9BatchVertex2*>(Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6));
        for (int i = 0; i < 6; ++i) {
            const int k = kOrder[i];
            const float* c = quad->vertices[k];
            // The blend coordinates are the offset of the graph tile from the blend tile, scaled
            // by the inverse blend texture size. Example: x 100 against 36 with blendInvWidth
            // 1/256 gives bu 0.25.
            const float bu = (graph->tiles[0].vertices[k][0] - blendTile.vertices[k][0]) * d.blendInvWidth;
            const float bv = (graph->tiles[0].vertices[k][1] - blendTile.vertices[k][1]) * d.blendInvHeight;
            out[i] = D3D9BatchVertex2{c[0], c[1], z, 1.0f, colour, 0xFFFFFFFF, bu, bv, c[2], c[3]};
        }
    }
    return 0;
}

}  // namespace KyLib

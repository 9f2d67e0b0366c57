#pragma once
// The lazily applied 2D draw state and the vertex batch of the Direct3D 11
// back end: what decides the pixel shader, the blend row, the alpha test and
// the bound views of a 2D draw, the draw preparation every draw runs before
// it appends vertices, and the batch of pre-transformed vertices that every
// state change flushes.
#include <cstdint>

#include "win/d3d11.h"

namespace KyLib {
struct GraphRecord;
struct GraphDrawTile;
struct D3D11TextureObjects;
struct MainThreadCallRecord;
}  // namespace KyLib

namespace KyLib {

struct D3D11DrawStateRecord {
    int32_t dirty;           // 1: the next draw resolves the state again
    int32_t textureChanged;  // the draw or blend texture changed since the last resolution
    int32_t shaderVariant;   // the ignore-colour selector
    int32_t alphaTestFunc;   // -1: no alpha test of the draw's own
    int32_t alphaTestRef;
    int32_t blendMode;
    int32_t colorKeyOption;
    int32_t alphaOption;
    ID3D11Texture2D* texture;
    ID3D11ShaderResourceView* textureView;
    ID3D11Texture2D* blendTexture;
    ID3D11ShaderResourceView* blendTextureView;
    float blendTextureWidth, blendTextureHeight;
    float invBlendTextureWidth, invBlendTextureHeight;
    int32_t blendTextureMode;  // 0 cross-fade, 1 wipe, 2 alpha mask
    int32_t blendRatio;
    int32_t wipeThreshold;  // -1: none
    int32_t wipeBorder;
    int32_t alphaCompareIndex;  // the c of the last resolution
    uint32_t lastDrawFlags;
    int32_t alphaTarget;  // 1: the draw target is a graph with an alpha channel
};
extern D3D11DrawStateRecord D3D11DrawState;

constexpr int kD3D11BatchBytes = 65536;

struct D3D11VertexBatchRecord {
    alignas(16) uint8_t Staging[kD3D11BatchBytes];
    uint8_t* writePosition;
    int32_t pendingCount;
    int32_t textureMode;  // 0 untextured, 1 draw texture, 2 draw and blend texture: the vertex type
    int32_t topology;
    uint32_t drawColor;
    int32_t skipFlag;
    ID3D11Buffer* vertexBuffer;  // the 64 KB batch vertex buffer
};
extern D3D11VertexBatchRecord D3D11VertexBatch;

// The draw-flags word of a draw.
enum D3D11DrawFlag : uint32_t {
    kDrawTransparent = 0x1,
    kDrawIntegerCoords = 0x2,
    kDrawUntextured = 0x20,
    kDrawFog = 0x80,
    kDrawKeep2DState = 0x100,
    kDrawLighting = 0x200,
    kDrawSpecular = 0x400,
    kDraw3DDepth = 0x800,
    kDrawAddressModes = 0x1000,
    kDrawCulling = 0x4000,
    kDrawTextured = 0x8000,
    kDrawAlphaChannel = 0x10000,
    kDrawTransparentColour = 0x20000,
};

// The flags word of a draw given the table's transparent argument.
constexpr uint32_t D3D11TransparentFlag(int transparent) { return transparent ? uint32_t{kDrawTransparent} : 0u; }

// The vertex types of the batch and their sizes in the batch buffer.
struct D3D11Vertex0 {
    float x, y, z, rhw;
    uint32_t colour;
};
struct D3D11Vertex1 {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
struct D3D11Vertex2 {
    float x, y, z, rhw;
    uint32_t colour, colour1;
    float u0, v0, u1, v1;
};
static_assert(sizeof(D3D11Vertex0) == 20 && sizeof(D3D11Vertex1) == 28 && sizeof(D3D11Vertex2) == 40);
// How many whole vertices of a type fit in the batch buffer.
int D3D11VertexCapacity(int type);

// ---- Draw state ---------------------------------------------------------------------------------------
int Graphics_D3D11_DrawState_SetTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
int Graphics_D3D11_DrawState_SetBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                             int height);
int Graphics_D3D11_DrawState_SetBlendTextureMode(int mode, const int* params);
int Graphics_D3D11_DrawState_SetAlphaTest(int function, int reference);
int Graphics_D3D11_DrawState_SetBlendMode(int mode, int colorKeyOption, int alphaOption);
int Graphics_D3D11_DrawState_SetShaderVariant(int flag);
int Graphics_D3D11_DrawState_SetBlendGraph(GraphRecord* graph, int type, const int* params);
int Graphics_D3D11_DrawState_UpdateTargetFlag();
int Graphics_D3D11_DrawState_Resolve();
int Graphics_D3D11_DrawPrep_Apply(uint32_t flags);
// Runs the preparation when the settings or the state changed or the word
// differs from the last one.
void D3D11DrawPrepIfNeeded(uint32_t flags);
// The texture objects of a graph's first draw tile (null for a software
// graph), and the alpha-channel and transparent-colour bits of its set.
D3D11TextureObjects* D3D11GraphTileObjects(const GraphRecord* graph, int tile);
uint32_t D3D11GraphTextureBits(const GraphRecord* graph);
// Sets a draw tile's texture as the draw texture.
void D3D11SetTileTexture(const GraphRecord* graph, int tile);
// Sets the blend graph's tile paired with a draw tile (the same index when
// both graphs have as many tiles, else the first) as the blend texture, and
// returns it.
const GraphDrawTile* D3D11SetBlendTile(const GraphRecord* graph, const GraphRecord* blend, int tile);

// ---- Vertex batch -------------------------------------------------------------------------------------
int Graphics_D3D11_VertexBatch_Flush(int onMainThread);
int32_t Graphics_D3D11_VertexBatch_Flush_Unpack(MainThreadCallRecord* record);
// Draws the pending batch, then a pending model draw: the back end's own
// flush before a change of state, texture or target. 0.
int D3D11FlushPendingDraws();
uint32_t Graphics_D3D11_Color_PackDiffuse();
int Graphics_D3D11_DrawState_RefreshDrawColor();
// The append rule: room for count vertices of the batch's type with the
// topology, flushing first when the topology differs or the room is short.
// Returns where to write them; the pending count already includes them.
void* D3D11VertexBatchAppend(int count, int topology);
// The packed colour of a shape: each channel of the draw colour scaled by
// the requested screen colour's, the draw colour's alpha.
uint32_t D3D11ShapeColour(uint32_t requested);

}  // namespace KyLib

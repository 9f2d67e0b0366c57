#pragma once
// The lazily applied 2D draw state of the Direct3D 9 back end, the draw
// preparation that turns the draw settings and a draw-flags word into
// state-cache calls, and the batch of pre-transformed vertices that every 2D
// draw appends to.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

struct GraphRecord;

// Bits of the draw-flags word a draw composes.
enum D3D9DrawFlag : uint32_t {
    kD3D9DrawTransparent = 0x1,
    kD3D9DrawIntCoords = 0x2,
    kD3D9DrawGouraud = 0x8,
    kD3D9DrawModulate = 0x20,
    kD3D9DrawForceAlpha = 0x40,
    kD3D9DrawFog = 0x80,
    kD3D9DrawCallerStages = 0x100,
    kD3D9DrawLighting = 0x200,
    kD3D9DrawSpecular = 0x400,
    kD3D9Draw3DDepth = 0x800,
    kD3D9DrawAddressing = 0x1000,
    kD3D9DrawKeepShaders = 0x2000,
    kD3D9DrawCull = 0x4000,
    kD3D9DrawTextured = 0x8000,
    kD3D9DrawAlphaChannel = 0x10000,
    kD3D9DrawAlphaTest = 0x20000,
};

// What the last preparation and the lazy setters left. The dirty slot is
// the graphics core's DrawStateDirty and the force slot D3D9ForceReapply.
struct D3D9DrawStateRecord {
    uint32_t lastFlags;
    int32_t alphaChannelUse, alphaTestUse;
    int32_t alphaTestFunc, alphaTestRef;  // -1: the stage blend chooses
    int32_t blendMode;
    int32_t stageSetupChanged, texturesChanged;
    int32_t colourIgnore, modulate, useAlpha;
    int32_t blendTextureMode;
    int32_t blendParam0;                       // mode 0: the cross-fade alpha
    int32_t blendThreshold, blendBorderRange;  // mode 1
    float blendWidth, blendHeight, blendInvWidth, blendInvHeight;
    IDirect3DTexture9* texture;       // not owned
    IDirect3DTexture9* blendTexture;  // not owned
    int32_t targetAlpha;              // the draw target is a graph with an alpha channel
};
extern D3D9DrawStateRecord D3D9DrawState;

// The vertex batch. Vertex types: 0 untextured (20 bytes), 1 one texture
// (28), 2 texture and blend texture (40).
struct D3D9BatchVertex0 {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
};
struct D3D9BatchVertex1 {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
struct D3D9BatchVertex2 {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u0, v0, u1, v1;
};
static_assert(sizeof(D3D9BatchVertex0) == 20 && sizeof(D3D9BatchVertex1) == 28 && sizeof(D3D9BatchVertex2) == 40);
constexpr int32_t kD3D9BatchCapacity[3] = {64512 / 20, 65536 / 28, 65536 / 40};
constexpr uint32_t kD3D9BatchFvf[3] = {0x44, 0x144, 0x2C4};
constexpr int32_t kD3D9BatchStride[3] = {20, 28, 40};

struct D3D9VertexBatchRecord {
    int32_t count;
    int32_t type;
    int32_t primitive;
    D3DCOLOR colour;
    int32_t skip;
    D3D9BatchVertex0 vertices0[kD3D9BatchCapacity[0]];
    D3D9BatchVertex1 vertices1[kD3D9BatchCapacity[1]];
    D3D9BatchVertex2 vertices2[kD3D9BatchCapacity[2]];
};
extern D3D9VertexBatchRecord D3D9VertexBatch;

int32_t D3D9PrimitiveCount(int32_t primitive, int32_t vertices);
// Draws the pending vertices and empties the batch; from a loader thread
// (flag set) on the main thread. 0, or -1 without a device.
int Graphics_D3D9_VertexBatch_Flush(int handOff);
// Draws the pending batch, then a pending model draw: the back end's own
// flush before a change of state, texture or target. 0.
int D3D9FlushPendingDraws();
int32_t Graphics_D3D9_VertexBatch_SetFormat(int32_t type);
// Room for n vertices of a primitive in the current type's array: submits
// the pending ones first when the primitive differs or they would not fit.
// The address of the first of the n vertices, which the caller fills.
void* Graphics_D3D9_VertexBatch_Reserve(int32_t primitive, int32_t n);
// The batch's vertex type, its write position at the start of its array.
void Graphics_D3D9_VertexBatch_SelectType(int32_t type);

// The lazy setters: -1 without a device; nothing when unchanged.
int32_t Graphics_D3D9_DrawState_SetTexture(IDirect3DTexture9* texture);
int32_t Graphics_D3D9_DrawState_SetBlendTexture(IDirect3DTexture9* texture, int32_t width, int32_t height);
int32_t Graphics_D3D9_DrawState_SetBlendTextureMode(int32_t mode, const int32_t* parameters);
int32_t Graphics_D3D9_DrawState_SetAlphaTest(int32_t function, int32_t reference);
int32_t Graphics_D3D9_DrawState_SetBlendMode(int32_t mode, int32_t alphaTestUse, int32_t alphaChannelUse);
int32_t Graphics_D3D9_DrawState_SetShaderVariant(int32_t value);
int32_t Graphics_D3D9_DrawState_SetUseAlpha(int32_t value);
int32_t Graphics_D3D9_DrawState_SetModulateColor(int32_t value);

// Prepares the device for draws with a flags word.
void Graphics_D3D9_DrawPrep_Apply(uint32_t flags);
// The calling order of a draw: scene, textures, preparation when needed,
// the stage blend when the textures changed.
void Graphics_D3D9_DrawPrep_Begin(IDirect3DTexture9* texture, uint32_t flags);

int Graphics_D3D9_DrawState_UpdateTargetFlag();
int Graphics_D3D9_DrawState_SetBlendGraph(GraphRecord* graph, int mode, const int* parameters);
int Graphics_D3D9_DrawState_RefreshDrawColor();
int Graphics_D3D9_DrawState_SetFilterMode(int mode);
int Graphics_D3D9_DrawState_ReapplyAfterPresent();

// The state cache's start values, the batch primed, one preparation.
int Graphics_D3D9_StateCache_Initialize();
// Every cached state sent again after a device creation or reset.
int32_t Graphics_D3D9_StateCache_ReapplyAll();

}  // namespace KyLib

#pragma once
// The Direct3D 9 state cache: every device state the back end last sent.
// Each setter compares with the cached value and, on a change, flushes the
// vertex batch (and a pending model draw), sends, stores and marks the 2D
// draw state dirty; while the force flag is set every setter sends again.
// The light, material, fog and colour-source setters also keep the shader
// constants of layer 0 in step with the fixed-function state.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

// What one texture stage last received. In a description, -1 in a field
// after the texture keeps it.
struct D3D9StageSetup {
    intptr_t texture;  // a texture pointer, or a handle in a caller's description
    int32_t texCoordIndex;
    int32_t resultToTemp;
    int16_t alphaArg1, alphaArg2, alphaOp;
    int16_t colourArg1, colourArg2, colourOp;
};

struct D3D9StateCacheRecord {
    int32_t AlphaTestEnable, AlphaRef, AlphaFunc, AlphaBlendEnable, SeparateAlphaBlendEnable;
    uint32_t TextureFactor;
    int32_t SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    int32_t StagesInUse;
    D3D9StageSetup Stages[16];
    int32_t CullMode;  // 0 none, 1 counter-clockwise, 2 clockwise
    int32_t DepthBias;
    int32_t FilterMode;  // 0 point, 1 linear, 2 anisotropic, 3 set per sampler
    float TextureFactorFloats[4];
    int32_t FillMode;
    int32_t FogEnable, FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    float AmbientColor[4];
    int32_t MaxEnabledLight;
    int32_t LightEnabled[256];
    D3DLIGHT9 Lights[256];  // world space
    int32_t LightingEnable;
    D3DMATERIAL9 Material;
    int32_t DiffuseFromVertex, SpecularFromVertex;
    int32_t MaxAnisotropyAll;  // -1 after a per-sampler set
    int32_t MaxAnisotropy[16], MagFilter[16], MinFilter[16], MipFilter[16];
    RECT ScissorRect;
    uint32_t CurrentFVF;  // 0 after a declaration was set
    IDirect3DIndexBuffer9* IndexBufferBound;
    int32_t VertexShaderInternal, PixelShaderInternal;
    IDirect3DPixelShader9* PixelShader;
    IDirect3DVertexDeclaration9* VertexDeclaration;
    IDirect3DVertexShader9* VertexShader;
    IDirect3DVertexBuffer9* StreamSource;
    int32_t StreamStride;
    int32_t ShadeMode;
    IDirect3DSurface9* RenderTargets[8];
    int32_t AddressU[16], AddressV[16], AddressW[16];
    int32_t TexTransformEnable[16];
    D3DMATRIX TexTransform[16];
    int32_t SpecularEnable;
    D3DVIEWPORT9 Viewport;
    int32_t ZEnable, ZFunc, ZWrite;
};
extern D3D9StateCacheRecord D3D9StateCache;

// While 1 every setter sends its value even when it equals the cache.
extern int32_t D3D9ForceReapply;
// The 54 model vertex declarations (group x 27 + kind x 9 + variant).
extern IDirect3DVertexDeclaration9* D3D9ModelDeclarations[54];

// The bindings a new device does not have: shaders, declaration, FVF,
// index buffer and stream forgotten.
void Graphics_D3D9_StateCache_ForgetBindings();
// The colour sources hold no valid value, so their next setters send.
void Graphics_D3D9_StateCache_ForgetVertexColourSources();

int32_t Graphics_D3D9_StateCache_SetCullMode(int32_t mode);
int32_t Graphics_D3D9_StateCache_SetDepthBias(int32_t bias);
int32_t Graphics_D3D9_StateCache_SetFillMode(int32_t mode);
int32_t Graphics_D3D9_StateCache_SetShadeMode(int32_t mode);
int32_t Graphics_D3D9_StateCache_SetSpecularEnable(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetZEnable(int32_t value);
int32_t Graphics_D3D9_StateCache_SetZFunc(int32_t func);
int32_t Graphics_D3D9_StateCache_SetZWrite(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetFilterMode(int32_t mode);
// kind 16 mag, 17 min, 18 mip filter.
int32_t Graphics_D3D9_StateCache_SetStageFilter(int32_t sampler, int32_t kind, int32_t filter);
int32_t Graphics_D3D9_StateCache_SetMaxAnisotropy(int32_t value, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetAddressU(int32_t mode, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetAddressV(int32_t mode, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetAddressW(int32_t mode, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetAddressMode(int32_t mode, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetAddressUVW(int32_t u, int32_t v, int32_t w, int32_t sampler);
int32_t Graphics_D3D9_StateCache_SetTexCoordTransform(int32_t enable, const D3DMATRIX* matrix, int32_t stage);
int32_t Graphics_D3D9_StateCache_SetFVF(uint32_t fvf);
int32_t Graphics_D3D9_StateCache_SetVertexDecl(int32_t group, int32_t kind, int32_t variant);
int32_t Graphics_D3D9_StateCache_SetIndices(IDirect3DIndexBuffer9* buffer);
int32_t Graphics_D3D9_StateCache_SetStreamSource(IDirect3DVertexBuffer9* buffer, int32_t stride);
int32_t Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9* shader, int32_t internal);
int32_t Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9* shader, int32_t internal);
int32_t Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9* surface, int32_t slot);
int32_t Graphics_D3D9_StateCache_SetScissor(const RECT* rect);
int32_t Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport);
int32_t Graphics_D3D9_StateCache_SetViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t Graphics_D3D9_StateCache_ResetTexCoordIndex();
int32_t Graphics_D3D9_StateCache_ResetPixelShader(int32_t keepInternal);
int32_t Graphics_D3D9_StateCache_ResetVertexShader(int32_t keepInternal);
// Unbinds the shaders and the declaration before shader objects go.
void Graphics_D3D9_StateCache_UnbindShaders();
int32_t Graphics_D3D9_StateCache_ApplyFixedDefaults();
// Sends the render states that the start-up sets once and no setter keeps
// (normalised normals, ambient from the material, no dithering): a device
// made again after a restart starts without them.
void Graphics_D3D9_StateCache_SendUncachedDefaults();
// Re-sends the core state with the force flag set, then the constant
// files whole.
int32_t Graphics_D3D9_StateCache_ReapplyCore();
int32_t Graphics_D3D9_Scene_BeginOnce();
// Ends an open scene.
void Graphics_D3D9_Scene_EndIfActive();
int32_t Graphics_D3D9_Transform_SetWorld(const D3DMATRIX* matrix);

// Lights, material, ambient colour and fog.
int32_t Graphics_D3D9_StateCache_SetAmbient(uint32_t colour);
int32_t Graphics_D3D9_StateCache_SetFogColor(uint32_t colour);
int32_t Graphics_D3D9_StateCache_SetFogDensity(float density);
int32_t Graphics_D3D9_StateCache_SetFogEnable(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetFogRange(float start, float end);
int32_t Graphics_D3D9_StateCache_SetFogMode(int32_t mode);
int32_t Graphics_D3D9_Light_EnableLighting(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetLightEnable(int32_t index, int32_t flag);
int32_t Graphics_D3D9_StateCache_SetLight(int32_t index, const D3DLIGHT9* light);
int32_t Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9* material);
int32_t Graphics_D3D9_StateCache_SetDiffuseSource(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetSpecularSource(int32_t flag);
int32_t Graphics_D3D9_StateCache_SetViewMatrix(const D3DMATRIX* matrix);
void Graphics_D3D9_ConstCache_UpdateLightColors();

}  // namespace KyLib

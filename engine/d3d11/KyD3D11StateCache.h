#pragma once
// The Direct3D 11 state cache: the last value of every pipeline setting, the
// setters that skip what would change nothing, flush the pending drawing
// before a change and then bind at once, record a description for a state
// object fetched at draw time, or write a standard constant buffer's CPU
// copy; the state objects' caches; and the constants of lights, material,
// fog and transforms. One record, used on the drawing thread only.
#include <cstdint>

#include "base/KyMath.h"
#include "graphics/KyGfxDispatch.h"
#include "win/d3d11.h"

namespace KyLib {

constexpr int kD3D11Samplers = 16;
constexpr int kD3D11ShaderResourceSlots = 128;
constexpr int kD3D11ConstantBufferSlots = 14;
constexpr int kD3D11RenderTargets = 8;
constexpr int kD3D11Lights = 6;
constexpr int kD3D11SamplerCacheSize = 18 * 6 * 6 * 6 * 2;  // 7776
constexpr int kD3D11DepthStencilCacheSize = 36;
constexpr int kD3D11RasterizerCacheSize = 64;
constexpr int kD3D11BlendRows = 23;

struct D3D11StateCacheRecord {
    int32_t StateChanged;
    int32_t ForceReapply;

    // Fog, lights and material.
    int32_t FogEnable;
    int32_t FogMode;
    int32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    float AmbientColor[4];
    int32_t lightEnableMax;
    int32_t lightEnable[kD3D11Lights];
    LightParams light[kD3D11Lights];
    int32_t LightingEnable;
    int32_t SpecularEnable;
    MaterialParams Material;
    int32_t DiffuseFromVertex;
    int32_t SpecularFromVertex;

    // Samplers.
    int32_t FilterMode;
    int32_t MaxAnisotropy;
    int32_t samplerDirtyAny;
    int32_t samplerDirty[kD3D11Samplers];
    D3D11_SAMPLER_DESC samplerDesc[kD3D11Samplers];
    ID3D11SamplerState* sampler[kD3D11Samplers];
    int32_t samplerOwned[kD3D11Samplers];
    ID3D11SamplerState* samplerCache[kD3D11SamplerCacheSize];
    int32_t filterClassMap[256];
    int32_t filterClassMapBuilt;

    D3D11_VIEWPORT Viewport;

    int32_t rasterizerDirty;
    D3D11_RASTERIZER_DESC rasterizerDesc;
    ID3D11RasterizerState* rasterizer;
    int32_t rasterizerOwned;
    ID3D11RasterizerState* rasterizerCache[kD3D11RasterizerCacheSize];

    int32_t depthStencilDirty;
    D3D11_DEPTH_STENCIL_DESC depthStencilDesc;
    ID3D11DepthStencilState* depthStencil;
    int32_t depthStencilOwned;
    ID3D11DepthStencilState* depthStencilCache[kD3D11DepthStencilCacheSize];

    int32_t blendMode;  // a row of D3D11BlendModeTable, or -1 for the custom description
    int32_t blendDirty;
    D3D11_BLEND_DESC blendDesc;  // the custom description
    ID3D11BlendState* blend;
    int32_t blendOwned;
    ID3D11BlendState* blendCache[kD3D11BlendRows];
    float blendFactor[4];

    // Pipeline bindings.
    ID3D11ShaderResourceView* psShaderResources[kD3D11ShaderResourceSlots];
    int32_t alphaTestFunc;
    int32_t alphaTestRef;
    int32_t primitiveTopology;
    ID3D11Buffer* psConstantBuffers[kD3D11ConstantBufferSlots];
    ID3D11Buffer* vsConstantBuffers[kD3D11ConstantBufferSlots];
    ID3D11PixelShader* PixelShader;
    int32_t pixelShader2D;
    ID3D11VertexShader* VertexShader;
    int32_t vertexShader2D;
    ID3D11Buffer* indexBuffer;
    int32_t indexFormat;
    ID3D11InputLayout* inputLayout;
    ID3D11Buffer* vertexBuffer;
    int32_t vertexStride;
    ID3D11Texture2D* renderTargetTexture[kD3D11RenderTargets];
    D3D11_TEXTURE2D_DESC renderTargetDesc[kD3D11RenderTargets];
    ID3D11RenderTargetView* renderTargetView[kD3D11RenderTargets];
    ID3D11Texture2D* depthTexture;
    D3D11_TEXTURE2D_DESC depthDesc;
    ID3D11DepthStencilView* depthView;

    int32_t texCoordTransformEnable;
    Mat4F texCoordTransform;
};
extern D3D11StateCacheRecord D3D11StateCache;

// The sampler description every sampler starts from (clamped, anisotropy
// 16, comparison ALWAYS, the whole LOD range) with a filter; the blend
// description that writes the source unblended into all eight targets.
D3D11_SAMPLER_DESC D3D11SamplerDefaults(D3D11_FILTER filter);
D3D11_BLEND_DESC D3D11BlendDefaults();

// The blend rows: pixel-shader class, BlendEnable, SrcBlend, DestBlend,
// BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha, write mask, and the
// permission to drop fully transparent pixels.
extern const int32_t D3D11BlendModeTable[kD3D11BlendRows][10];

// ---- Description setters (the object comes at draw time) ----------------------------------------
int Graphics_D3D11_StateCache_SetZEnable(int enable);
int Graphics_D3D11_StateCache_SetZWrite(int write);
int Graphics_D3D11_StateCache_SetZFunc(int function);
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_SetFillMode(int mode);
int Graphics_D3D11_StateCache_SetCullMode(int mode);
int Graphics_D3D11_StateCache_SetBlendMode(int mode);

// ---- Samplers (sampler -1 or any negative value: all 16, see each) ------------------------------
int Graphics_D3D11_StateCache_SetFilterMode(int mode);
int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int sampler);
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int anisotropy, int sampler);
int Graphics_D3D11_StateCache_SetAddressMode(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressU(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressV(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressW(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressUVW(int u, int v, int w, int sampler);

// ---- Bindings -----------------------------------------------------------------------------------------
int Graphics_D3D11_StateCache_SetPrimitiveTopology(int topology);
int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout* layout);
int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer* buffer, int stride);
int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format);
int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader* shader, int standard2D);
int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader* shader, int standard2D);
int Graphics_D3D11_StateCache_SetVertexShaderHandle(int handle);
int Graphics_D3D11_StateCache_SetPixelShaderHandle(int handle);
int Graphics_D3D11_StateCache_SetVSConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPSConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPSShaderResources(int start, int count, ID3D11ShaderResourceView* const* views);
int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport);
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom);
// The draw targets: render-target slot 0..7 and the depth view.
int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int slot);
int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D* texture, ID3D11DepthStencilView* view);

// ---- Values in the standard constant buffers ---------------------------------------------------------
int Graphics_D3D11_StateCache_SetAlphaTestFunc(int function);
int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference);
int Graphics_D3D11_StateCache_SetFactorColor(const float* colour);
int Graphics_D3D11_StateCache_SetPixelFlagConstant(int flag);
int Graphics_D3D11_StateCache_SetVertexScalarConstant(float value);
int Graphics_D3D11_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D11_StateCache_SetDiffuseSource(int flag);
int Graphics_D3D11_StateCache_SetSpecularSource(int flag);
int Graphics_D3D11_StateCache_SetFogEnable(int flag);
int Graphics_D3D11_Light_EnableLighting(int flag);

int Graphics_D3D11_Light_UpdateConstants();
int Graphics_D3D11_StateCache_SetLightEnable(int light, int enable);
int Graphics_D3D11_StateCache_SetLight(int light, const LightParams* params);
int Graphics_D3D11_StateCache_SetMaterial(const MaterialParams* material);
int Graphics_D3D11_Light_SetEnable(int light, int enable);
int Graphics_D3D11_Light_SetParams(int light, const LightParams* params);
int Graphics_D3D11_Fog_UpdateConstants();
int Graphics_D3D11_StateCache_SetFogColor(uint32_t colour);
int Graphics_D3D11_StateCache_SetFogRange(float start, float end);
int Graphics_D3D11_Fog_SetColor(uint32_t colour);
int Graphics_D3D11_Fog_SetRange(float start, float end);
int Graphics_D3D11_Fog_SetEnable(int flag);
int Graphics_D3D11_Fog_SetMode(int mode);
int Graphics_D3D11_Fog_ApplyEnableSetting();
int Graphics_D3D11_StateCache_SetViewMatrix(const Mat4F* matrix);
int Graphics_D3D11_Transform_SetView(const Mat4F* matrix);
int Graphics_D3D11_Transform_SetWorld(const Mat4F* matrix);
int Graphics_D3D11_Transform_SetWorldMatrix(const Mat4F* matrix);
int Graphics_D3D11_Transform_SetProjectionConstants(const Mat4F* matrix);
int Graphics_D3D11_Transform_SetInverseViewportConstants(const Mat4F* matrix);
int Graphics_D3D11_Transform_RefreshProjection();
int Graphics_D3D11_Transform_SetProjection(const Mat4F* ignored);
int Graphics_D3D11_DrawState_SetDrawArea(int x1, int y1, int x2, int y2);
int Graphics_D3D11_StateCache_SetTexCoordTransform(int enable, const Mat4F* matrix);
int Graphics_D3D11_StateCache_UploadTexCoordTransform();
int Graphics_D3D11_Transform_SetTexCoord(int enable, const Mat4F* matrix, int stage);

// ---- Whole-cache operations ----------------------------------------------------------------------------
int Graphics_D3D11_StateCache_ResetVertexShader(int keep2DShader);
int Graphics_D3D11_StateCache_ResetStages();
int Graphics_D3D11_StateCache_ApplyTargets();
int Graphics_D3D11_StateCache_Initialize();
int Graphics_D3D11_StateCache_ReapplyCore();
int Graphics_D3D11_StateCache_ReapplyAll();
int Graphics_D3D11_DrawState_ReapplyAfterPresent();
int Graphics_D3D11_DrawState_SetFilterMode(int mode);
// Forgets the bound views, layout, shaders, buffers and targets without a
// device call (the device that held them is going).
void Graphics_D3D11_StateCache_ForgetBindings();
// Puts the state objects' descriptions back to the start-up defaults (after
// their caches were released with the device).
void Graphics_D3D11_StateCache_DescriptionDefaults();

// ---- State objects ----------------------------------------------------------------------------------------
int Graphics_D3D11_StateObject_ApplyBlend();
int Graphics_D3D11_StateObject_ApplyDepthStencil();
int Graphics_D3D11_StateObject_ApplyRasterizer();
int Graphics_D3D11_StateObject_ApplySamplers();
int Graphics_D3D11_StateObject_ApplyAll();
int Graphics_D3D11_StateObject_ReleaseBlendCache();
int Graphics_D3D11_StateObject_ReleaseDepthStencilCache();
int Graphics_D3D11_StateObject_ReleaseRasterizerCache();
int Graphics_D3D11_StateObject_ReleaseSamplerCache();

}  // namespace KyLib

/*
 * Mirrors Direct3D 9 device state so that repeated settings are skipped. Each setter compares the
 * request with its cached field, flushes pending draws on a real change, sends the state, stores
 * it and usually raises DrawStateDirty. The lighting, material, fog and transform setters also
 * write the shader constants and boolean registers read by the programmable path, through the
 * constant cache. D3D9ForceReapply turns every comparison into a mismatch, and ReapplyCore sets it
 * to resend the whole cached state in a fixed order before uploading all constants. The Forget
 * calls clear only cached bindings, so the next set reaches the device.
 */
#include "d3d9/KyD3D9StateCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"

namespace KyLib {

// The cache starts zeroed at compile time and only mirrors the device once ReapplyCore or the
// setters have sent its values.
constinit D3D9StateCacheRecord D3D9StateCache{};
constinit int32_t D3D9ForceReapply = 0;
// Holds 54 vertex declarations indexed by group * 27 + kind * 9 + variant, that is two groups of
// three kinds of nine variants.
constinit IDirect3DVertexDeclaration9* D3D9ModelDeclarations[54]{};

namespace {

D3D9StateCacheRecord& C() { return D3D9StateCache; }
// The Direct3D 9 answer of the graphics core's device-ready test.
bool Ready() { return D3D9Api_HasDevice() != 0; }
// While D3D9ForceReapply is set nothing counts as equal, so every setter sends its value even when
// the cache already matches.
bool Same(bool equal) { return equal && !D3D9ForceReapply; }

// Flush kind A: only on a real change, never while forcing.
void FlushA()
{
    if (!D3D9ForceReapply) D3D9FlushPendingDraws();
}
int32_t Result(HRESULT result) { return result == D3D_OK ? 0 : -1; }

void SetConstF(int32_t file, int32_t first, const float* values, int32_t count)
{
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, file, 0, first, values, count, 1);
}
void SetBool(int32_t reg, bool value)
{
    const BOOL word = value ? TRUE : FALSE;
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexBool, 0, reg, &word, 1, 1);
}

// D3DMATRIX is row-major, and each constant register takes one of its columns. Since out[c*4+r] =
// m[r][c], m[3][0], the x translation, lands in out[3], the w of the first register.
void Transposed(const D3DMATRIX& m, float out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = m.m[r][c];
}

// A render state through the pattern: compare, flush, send, store, dirty.
int32_t RenderState(int32_t* cached, int32_t value, D3DRENDERSTATETYPE state, DWORD sent, int32_t noDevice,
                    bool deviceResult)
{
    // noDevice is the value returned without a device, and deviceResult chooses whether the
    // HRESULT or 0 comes back. The cache is updated even when the device call fails.
    if (!Ready()) return noDevice;
    if (Same(*cached == value)) return 0;
    FlushA();
    const HRESULT result = D3D9Dev_SetRenderState(state, sent);
    *cached = value;
    DrawStateDirty = 1;
    return deviceResult ? Result(result) : 0;
}

// Filter loops cover the stages in use, but never fewer than four samplers.
int32_t SamplerLimit() { return std::max(C().StagesInUse, 4); }

void SendFilter(int32_t sampler, int32_t* cache, D3DSAMPLERSTATETYPE type, int32_t value)
{
    // Skips a sampler whose cached filter already matches, unless forcing. It neither flushes nor
    // marks the draw state dirty; the caller does both.
    if (cache[sampler] == value && !D3D9ForceReapply) return;
    D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(value));
    cache[sampler] = value;
}

int32_t Address(int32_t* cache, D3DSAMPLERSTATETYPE type, int32_t mode, int32_t sampler)
{
    if (!Ready()) return 0;
    // Sampler -1 means all 16 samplers, and that call counts as unchanged only when all 16 already
    // hold the mode. Other indices outside 0..15 return -1.
    if (sampler != -1 && (sampler < 0 || sampler > 15)) return -1;
    if (sampler == -1) {
        const bool all = std::all_of(cache, cache + 16, [&](int32_t v) { return v == mode; });
        if (Same(all)) return 0;
    } else if (Same(cache[sampler] == mode)) {
        return 0;
    }
    // This flush is unconditional, unlike FlushA, so it also happens while forcing.
    D3D9FlushPendingDraws();
    const int32_t first = sampler == -1 ? 0 : sampler, last = sampler == -1 ? 15 : sampler;
    for (int32_t s = first; s <= last; ++s) cache[s] = mode;
    DrawStateDirty = 1;
    int32_t result = 0;
    for (int32_t s = first; s <= last; ++s) {
        const int32_t r = Result(D3D9Dev_SetSamplerState(static_cast<DWORD>(s), type, static_cast<DWORD>(mode)));
        // Only the first sampler's HRESULT is returned; later failures in an all-sampler call are
        // dropped.
        if (s == first) result = r;
    }
    return result;
}

// The first two registers of light n's blocks: its view-space position and
// direction.
void LightPlacement(int32_t n, const D3DLIGHT9& light, const float view[4][4], const float noTranslation[4][4])
{
    // The position goes through the full view matrix with w 1 and the direction through the view
    // without translation with w 0, so camera translation never shifts a direction. Each light
    // block is seven registers: vertex from 14 for lights 0..3 only, pixel from 32.
    float place[8];
    const float p[4] = {light.Position.x, light.Position.y, light.Position.z, 1};
    const float d[4] = {light.Direction.x, light.Direction.y, light.Direction.z, 0};
    for (int c = 0; c < 3; ++c) {
        place[c] = p[0] * view[0][c] + p[1] * view[1][c] + p[2] * view[2][c] + view[3][c];
        place[4 + c] = d[0] * noTranslation[0][c] + d[1] * noTranslation[1][c] + d[2] * noTranslation[2][c];
    }
    place[3] = 1, place[7] = 0;
    if (n < 4) SetConstF(kD3D9VertexFloat, 14 + 7 * n, place, 2);
    SetConstF(kD3D9PixelFloat, 32 + 7 * n, place, 2);
}

void FogConstant()
{
    const D3D9StateCacheRecord& c = C();
    // Register 10 splits linear fog into a multiply-add, since (end - d) / span equals end/span +
    // d * (-1/span). Start 10 and end 110 give 1.1 and -0.01, and depth 60 then gives 0.5; density
    // rides in the third slot.
    const float span = c.FogEnd - c.FogStart;
    // A zero span has no linear fog: both terms 0 rather than infinities.
    const float values[4] = {span != 0 ? c.FogEnd / span : 0, span != 0 ? -1 / span : 0, c.FogDensity, 2.7182817f};
    SetConstF(kD3D9VertexFloat, 10, values, 1);
}

// The graphics core's current view matrix.
D3DMATRIX CoreView()
{
    D3DMATRIX view;
    static_assert(sizeof view == sizeof DrawSettings.viewF);
    // The core keeps its view as raw floats, and the static_assert makes sure the byte copy fills
    // exactly one D3DMATRIX.
    std::memcpy(&view, &DrawSettings.viewF, sizeof view);
    return view;
}

DWORD FloatBits(float value)
{
    // Fog start, end and density render states take the float's bit pattern in a DWORD, not a
    // converted integer.
    DWORD bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

int32_t ColourSource(int32_t* cached, int32_t flag, D3DRENDERSTATETYPE state, DWORD fromVertex)
{
    if (!Ready()) return 0;
    if (Same(*cached == flag)) return 0;
    FlushA();
    *cached = flag;
    DrawStateDirty = 1;
    const float values[4] = {C().DiffuseFromVertex ? 1.0f : 0.0f, C().SpecularFromVertex ? 1.0f : 0.0f, 0, 0};
    SetConstF(kD3D9VertexFloat, 43, values, 1);
    // A nonzero flag takes the colour from the vertex (COLOR1 for diffuse, COLOR2 for specular);
    // zero takes it from the material.
    return Result(D3D9Dev_SetRenderState(state, flag ? fromVertex : D3DMCS_MATERIAL));
}

}  // namespace

// Clears the cached shader, declaration, FVF, index and stream bindings without touching the
// device, so the next set of any non-null object is sent.
void Graphics_D3D9_StateCache_ForgetBindings()
{
    D3D9StateCacheRecord& c = C();
    c.VertexShader = nullptr;
    c.VertexDeclaration = nullptr;
    c.PixelShader = nullptr;
    c.CurrentFVF = 0;
    c.IndexBufferBound = nullptr;
    c.StreamSource = nullptr;
    c.StreamStride = 0;
}

// 255 matches neither 0 nor 1, so the next diffuse and specular source calls always reach the
// device.
void Graphics_D3D9_StateCache_ForgetVertexColourSources() { C().DiffuseFromVertex = C().SpecularFromVertex = 255; }

int32_t Graphics_D3D9_StateCache_SetCullMode(int32_t mode)
{
    // Mode 0 culls nothing, 2 culls clockwise and any other value culls counter-clockwise; the
    // cache keeps the raw mode.
    const DWORD sent = mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW;
    return RenderState(&C().CullMode, mode, D3DRS_CULLMODE, sent, 0, false);
}
int32_t Graphics_D3D9_StateCache_SetDepthBias(int32_t bias)
{
    return RenderState(&C().DepthBias, bias, D3DRS_DEPTHBIAS, static_cast<DWORD>(bias), -1, false);
}
int32_t Graphics_D3D9_StateCache_SetFillMode(int32_t mode)
{
    return RenderState(&C().FillMode, mode, D3DRS_FILLMODE, static_cast<DWORD>(mode), -1, false);
}
int32_t Graphics_D3D9_StateCache_SetShadeMode(int32_t mode)
{
    return RenderState(&C().ShadeMode, mode, D3DRS_SHADEMODE, static_cast<DWORD>(mode), 0, true);
}
int32_t Graphics_D3D9_StateCache_SetSpecularEnable(int32_t flag)
{
    return RenderState(&C().SpecularEnable, flag, D3DRS_SPECULARENABLE, static_cast<DWORD>(flag), 0, true);
}
int32_t Graphics_D3D9_StateCache_SetZEnable(int32_t value)
{
    // Only value 1 enables depth testing, and the cache keeps the raw argument, so 2 is sent as
    // off but cached as 2.
    return RenderState(&C().ZEnable, value, D3DRS_ZENABLE, value == 1 ? D3DZB_TRUE : D3DZB_FALSE, -1, false);
}
int32_t Graphics_D3D9_StateCache_SetZFunc(int32_t func)
{
    return RenderState(&C().ZFunc, func, D3DRS_ZFUNC, static_cast<DWORD>(func), -1, false);
}
int32_t Graphics_D3D9_StateCache_SetZWrite(int32_t flag)
{
    return RenderState(&C().ZWrite, flag, D3DRS_ZWRITEENABLE, static_cast<DWORD>(flag), -1, false);
}

int32_t Graphics_D3D9_StateCache_SetFilterMode(int32_t mode)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    if (Same(c.FilterMode == mode)) return 0;
    FlushA();
    // Rows are modes 0..2 and columns are mag, min and mip. Mode 0 is point with no mips, mode 1
    // is linear with no mips, and mode 2 is linear magnification with anisotropic minification and
    // linear mips.
    static constexpr int32_t kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                               {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                               {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
    // A mode outside 0..2 returns -1 and leaves the filter caches and FilterMode unchanged.
    if (mode < 0 || mode > 2) return -1;
    for (int32_t s = 0; s < SamplerLimit(); ++s) {
        SendFilter(s, c.MagFilter, D3DSAMP_MAGFILTER, kFilters[mode][0]);
        SendFilter(s, c.MinFilter, D3DSAMP_MINFILTER, kFilters[mode][1]);
        SendFilter(s, c.MipFilter, D3DSAMP_MIPFILTER, kFilters[mode][2]);
    }
    c.FilterMode = mode;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetStageFilter(int32_t sampler, int32_t kind, int32_t filter)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    // FilterMode 3 matches no SetFilterMode row, so the next SetFilterMode call skips its early
    // return. Kinds 16, 17 and 18 pick mag, min and mip; other kinds and samplers outside 0..15
    // are ignored, and the result is always 0.
    c.FilterMode = 3;
    DrawStateDirty = 1;
    if (sampler < 0 || sampler > 15) return 0;
    int32_t* cache = kind == 16 ? c.MagFilter : kind == 17 ? c.MinFilter : kind == 18 ? c.MipFilter : nullptr;
    if (!cache || cache[sampler] == filter) return 0;
    const D3DSAMPLERSTATETYPE type = kind == 16   ? D3DSAMP_MAGFILTER
                                     : kind == 17 ? D3DSAMP_MINFILTER
                                                  : D3DSAMP_MIPFILTER;
    D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(filter));
    cache[sampler] = filter;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetMaxAnisotropy(int32_t value, int32_t sampler)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (sampler >= 0) {
        if (sampler > 15) return 0;
        // A single-sampler call sets MaxAnisotropyAll to -1, so the next all-sampler call does not
        // take its early return.
        if (c.MaxAnisotropy[sampler] != value || D3D9ForceReapply)
            D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        c.MaxAnisotropy[sampler] = value;
        c.MaxAnisotropyAll = -1;
        DrawStateDirty = 1;
        return 0;
    }
    // The comparison uses the raw value and the clamp to at least 1 comes after. So value 0 sends
    // and stores 1, and a repeated 0 passes this check again, though each sampler is then skipped
    // as already 1.
    if (Same(c.MaxAnisotropyAll == value)) return 0;
    value = std::max(value, 1);
    D3D9FlushPendingDraws();
    for (int32_t s = 0; s < SamplerLimit(); ++s) {
        if (c.MaxAnisotropy[s] == value) continue;
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        c.MaxAnisotropy[s] = value;
    }
    c.MaxAnisotropyAll = value;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetAddressU(int32_t mode, int32_t sampler)
{
    return Address(C().AddressU, D3DSAMP_ADDRESSU, mode, sampler);
}
int32_t Graphics_D3D9_StateCache_SetAddressV(int32_t mode, int32_t sampler)
{
    return Address(C().AddressV, D3DSAMP_ADDRESSV, mode, sampler);
}
int32_t Graphics_D3D9_StateCache_SetAddressW(int32_t mode, int32_t sampler)
{
    return Address(C().AddressW, D3DSAMP_ADDRESSW, mode, sampler);
}

int32_t Graphics_D3D9_StateCache_SetAddressMode(int32_t mode, int32_t sampler)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (sampler != -1 && (sampler < 0 || sampler > 15)) return -1;
    // A call is skipped only when all three axes already match on every covered sampler; the
    // result is that of the U call on the first sampler.
    const int32_t first = sampler == -1 ? 0 : sampler, last = sampler == -1 ? 15 : sampler;
    bool equal = true;
    for (int32_t s = first; s <= last; ++s)
        equal = equal && c.AddressU[s] == mode && c.AddressV[s] == mode && c.AddressW[s] == mode;
    if (Same(equal)) return 0;
    D3D9FlushPendingDraws();
    for (int32_t s = first; s <= last; ++s) c.AddressU[s] = c.AddressV[s] = c.AddressW[s] = mode;
    DrawStateDirty = 1;
    int32_t result = 0;
    for (int32_t s = first; s <= last; ++s) {
        const int32_t r =
            Result(D3D9Dev_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSU, static_cast<DWORD>(mode)));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSV, static_cast<DWORD>(mode));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSW, static_cast<DWORD>(mode));
        if (s == first) result = r;
    }
    return result;
}

int32_t Graphics_D3D9_StateCache_SetAddressUVW(int32_t u, int32_t v, int32_t w, int32_t sampler)
{
    // Each axis is compared and sent on its own, and only the W call's result is returned.
    Graphics_D3D9_StateCache_SetAddressU(u, sampler);
    Graphics_D3D9_StateCache_SetAddressV(v, sampler);
    return Graphics_D3D9_StateCache_SetAddressW(w, sampler);
}

int32_t Graphics_D3D9_StateCache_SetTexCoordTransform(int32_t enable, const D3DMATRIX* matrix, int32_t stage)
{
    D3D9StateCacheRecord& c = C();
    const auto transform = [](int32_t n) { return static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + n); };
    // Stage -1 sets stages 0..3 with no cache check. The matrix is always read and stored, so it
    // must be non-null even when disabling.
    if (stage == -1) {
        D3D9FlushPendingDraws();
        for (int32_t n = 0; n < 4; ++n) {
            D3D9Dev_SetTextureStageState(static_cast<DWORD>(n), D3DTSS_TEXTURETRANSFORMFLAGS,
                                         enable == 1 ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
            if (enable == 1) D3D9Dev_SetTransform(transform(n), matrix);
            c.TexTransformEnable[n] = enable;
            c.TexTransform[n] = *matrix;
        }
        return 0;
    }
    // Stages at or past the device's stage count (capped at 16) are ignored, and a stage already
    // disabled and asked to stay disabled sends nothing.
    if (stage < 0 || stage >= std::min(D3D9GlobalObjects.TextureStageCount, 16)) return 0;
    if (!c.TexTransformEnable[stage] && !enable) return 0;
    D3D9FlushPendingDraws();
    // Only enable 1 turns the transform on, with three-component coordinates. The flags are sent
    // only on the off-to-on change, but the matrix is sent every time.
    if (enable == 1) {
        if (!c.TexTransformEnable[stage])
            D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        D3D9Dev_SetTransform(transform(stage), matrix);
    } else {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    c.TexTransformEnable[stage] = enable;
    c.TexTransform[stage] = *matrix;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetFVF(uint32_t fvf)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // An FVF and a vertex declaration exclude each other, so any bound declaration is cleared
    // first. An FVF of 0 is not sent except while forcing.
    if (c.VertexDeclaration || D3D9ForceReapply) D3D9Dev_SetVertexDeclaration(nullptr);
    c.VertexDeclaration = nullptr;
    DrawStateDirty = 1;
    c.CurrentFVF = 0;
    if (fvf != 0 || D3D9ForceReapply) {
        D3D9Dev_SetFVF(fvf);
        c.CurrentFVF = fvf;
    }
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetVertexDecl(int32_t group, int32_t kind, int32_t variant)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // Example: group 1, kind 2 and variant 3 give 27 + 18 + 3 = 48. Indices outside 0..53 return
    // -1.
    const int32_t index = group * 27 + kind * 9 + variant;
    if (index < 0 || index >= 54) return -1;
    IDirect3DVertexDeclaration9* declaration = D3D9ModelDeclarations[index];
    // The FVF is cleared and the draw state marked dirty even when the declaration is unchanged.
    c.CurrentFVF = 0;
    DrawStateDirty = 1;
    if (Same(c.VertexDeclaration == declaration)) return 0;
    D3D9Dev_SetVertexDeclaration(declaration);
    c.VertexDeclaration = declaration;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetIndices(IDirect3DIndexBuffer9* buffer)
{
    D3D9StateCacheRecord& c = C();
    // The cache is checked before the device, so an unchanged buffer returns 0 even without a
    // device. A null buffer is cached but never sent.
    if (Same(c.IndexBufferBound == buffer)) return 0;
    if (!Ready()) return -1;
    if (buffer) D3D9Dev_SetIndices(buffer);
    c.IndexBufferBound = buffer;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetStreamSource(IDirect3DVertexBuffer9* buffer, int32_t stride)
{
    D3D9StateCacheRecord& c = C();
    if (Same(c.StreamSource == buffer && c.StreamStride == stride)) return 0;
    if (!Ready()) return -1;
    // The buffer always goes to stream 0 at offset 0.
    if (buffer) D3D9Dev_SetStreamSource(0, buffer, 0, static_cast<UINT>(stride));
    c.StreamSource = buffer;
    c.StreamStride = stride;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9* shader, int32_t internal)
{
    D3D9StateCacheRecord& c = C();
    if (Same(c.PixelShader == shader)) return 0;
    if (!Ready()) return -1;
    D3D9Dev_SetPixelShader(shader);
    c.PixelShader = shader;
    c.PixelShaderInternal = internal;
    // Internal shaders do not mark the 2D draw state dirty, and ResetPixelShader can keep them
    // bound on request.
    if (!internal) DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9* shader, int32_t internal)
{
    D3D9StateCacheRecord& c = C();
    if (Same(c.VertexShader == shader)) return 0;
    if (!Ready()) return -1;
    D3D9Dev_SetVertexShader(shader);
    c.VertexShader = shader;
    c.VertexShaderInternal = internal;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9* surface, int32_t slot)
{
    D3D9StateCacheRecord& c = C();
    // Slots outside 0..7 and a missing device return -1.
    if (!Ready() || slot < 0 || slot > 7) return -1;
    if (Same(c.RenderTargets[slot] == surface)) return 0;
    D3D9FlushPendingDraws();
    D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), surface);
    c.RenderTargets[slot] = surface;
    // After a new slot-0 target, the cached viewport becomes the whole surface without a device
    // call, so a later SetViewport of that rectangle is skipped.
    if (slot == 0 && surface) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        c.Viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    }
    return 0;
}

void Graphics_D3D9_Scene_EndIfActive()
{
    if (!D3D9InScene) return;
    D3D9Dev_EndScene();
    D3D9InScene = 0;
}

int32_t Graphics_D3D9_StateCache_SetScissor(const RECT* rect)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    const RECT& s = c.ScissorRect;
    if (Same(s.left == rect->left && s.top == rect->top && s.right == rect->right && s.bottom == rect->bottom))
        return 0;
    // Pending draws are flushed under the old scissor before any open scene ends and the rectangle
    // changes; rect must be non-null.
    FlushA();
    Graphics_D3D9_Scene_EndIfActive();
    D3D9Dev_SetScissorRect(rect);
    c.ScissorRect = *rect;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    const D3DVIEWPORT9& v = c.Viewport;
    // Only position and size are compared, so a change of MinZ or MaxZ alone is skipped.
    if (Same(v.X == viewport->X && v.Y == viewport->Y && v.Width == viewport->Width && v.Height == viewport->Height))
        return 0;
    FlushA();
    Graphics_D3D9_Scene_EndIfActive();
    const HRESULT result = D3D9Dev_SetViewport(viewport);
    // On failure the cache keeps the old viewport, and -1 is returned after the log line.
    if (result != D3D_OK) {
        LogFormatAddWide(u"ビューポートのセットに失敗しました ErrorCode %x\n", static_cast<uint32_t>(result));
        return -1;
    }
    c.Viewport = *viewport;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // The corners become width and height, so (10,20)-(110,70) gives a 100 by 50 viewport. The
    // depth range is always 0..1.
    const D3DVIEWPORT9 viewport{static_cast<DWORD>(x1),
                                static_cast<DWORD>(y1),
                                static_cast<DWORD>(x2 - x1),
                                static_cast<DWORD>(y2 - y1),
                                0.0f,
                                1.0f};
    return Graphics_D3D9_StateCache_SetViewport(&viewport);
}

int32_t Graphics_D3D9_StateCache_ResetTexCoordIndex()
{
    D3D9StateCacheRecord& c = C();
    for (int32_t n = 0; n < std::min(D3D9GlobalObjects.TextureStageCount, 16); ++n) {
        // Stage n reads coordinate set n, and stages already at n are skipped unless forcing.
        if (c.Stages[n].texCoordIndex == n && !D3D9ForceReapply) continue;
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(n), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(n));
        c.Stages[n].texCoordIndex = n;
    }
    return 0;
}

int32_t Graphics_D3D9_StateCache_ResetPixelShader(int32_t keepInternal)
{
    D3D9StateCacheRecord& c = C();
    // keepInternal leaves a bound internal shader alone. With nothing bound the call does nothing
    // unless forcing, even without a device.
    if (keepInternal && c.PixelShaderInternal && c.PixelShader && !D3D9ForceReapply) return 0;
    if (!c.PixelShader && !D3D9ForceReapply) return 0;
    if (!Ready()) return -1;
    D3D9Dev_SetPixelShader(nullptr);
    c.PixelShader = nullptr;
    c.PixelShaderInternal = 0;
    DrawStateDirty = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_ResetVertexShader(int32_t keepInternal)
{
    D3D9StateCacheRecord& c = C();
    if (keepInternal && c.VertexShaderInternal && c.VertexShader && !D3D9ForceReapply) return 0;
    if (!c.VertexShader && !c.VertexDeclaration && !D3D9ForceReapply) return 0;
    if (!Ready()) return -1;
    // Unbinding the vertex shader also drops the declaration and the cached FVF, so no vertex
    // format stays bound in the cache.
    if (c.VertexShader || D3D9ForceReapply) D3D9Dev_SetVertexShader(nullptr);
    if (c.VertexDeclaration || D3D9ForceReapply) D3D9Dev_SetVertexDeclaration(nullptr);
    c.VertexShader = nullptr;
    c.VertexDeclaration = nullptr;
    c.VertexShaderInternal = 0;
    c.CurrentFVF = 0;
    DrawStateDirty = 1;
    return 0;
}

void Graphics_D3D9_StateCache_UnbindShaders()
{
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    // Unlike ResetPixelShader, this clears the internal flag and marks the draw state dirty even
    // when no pixel shader was bound.
    if (D3D9ForceReapply || D3D9StateCache.PixelShader) {
        D3D9Dev_SetPixelShader(nullptr);
        D3D9StateCache.PixelShader = nullptr;
    }
    D3D9StateCache.PixelShaderInternal = 0;
    DrawStateDirty = 1;
}

int32_t Graphics_D3D9_StateCache_ApplyFixedDefaults()
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return -1;
    FlushA();
    for (DWORD s = 0; s < 4; ++s) {
        D3D9Dev_SetSamplerState(s, D3DSAMP_ADDRESSU, static_cast<DWORD>(c.AddressU[s]));
        D3D9Dev_SetSamplerState(s, D3DSAMP_ADDRESSV, static_cast<DWORD>(c.AddressV[s]));
    }
    // Stages 0..3 read coordinate sets 0, 1, 1 and 0.
    static constexpr int32_t kIndices[4] = {0, 1, 1, 0};
    for (int32_t n = 0; n < 4; ++n) {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(n), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(kIndices[n]));
        c.Stages[n].texCoordIndex = kIndices[n];
    }
    // RESULTARG is reset only where the device reports a temporary register argument.
    if (D3D9GlobalObjects.HasTssArgTemp)
        for (int32_t n = 0; n < 4; ++n) {
            D3D9Dev_SetTextureStageState(static_cast<DWORD>(n), D3DTSS_RESULTARG, D3DTA_CURRENT);
            c.Stages[n].resultToTemp = 0;
        }
    D3D9Dev_SetRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(c.ShadeMode));
    D3D9Dev_SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(c.LightingEnable));
    // Culling off is sent without changing the cached CullMode; ReapplyCore resends the cached
    // mode later in its order.
    D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    const float vertex0[4] = {0, 1, 0, 0}, pixel0[4] = {0, 0.5f, 1, 2};
    SetConstF(kD3D9VertexFloat, 0, vertex0, 1);
    SetConstF(kD3D9PixelFloat, 0, pixel0, 1);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    // Stream and index bindings are only forgotten in the cache, so the next set of either sends
    // them.
    if (c.StreamSource || D3D9ForceReapply) c.StreamSource = nullptr, c.StreamStride = 0;
    if (c.IndexBufferBound || D3D9ForceReapply) c.IndexBufferBound = nullptr;
    return 0;
}

// Sends states that have no cache field, so they go to the device on every call.
void Graphics_D3D9_StateCache_SendUncachedDefaults()
{
    if (!Ready()) return;
    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    D3D9Dev_SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    D3D9Dev_SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
}

int32_t Graphics_D3D9_StateCache_ReapplyCore()
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    // With forcing on, every setter below sends its cached value and FlushA-based setters skip
    // their flush. Copies are passed so that no argument aliases the cache field being written.
    D3D9ForceReapply = 1;
    DrawStateDirty = 1;
    Graphics_D3D9_StateCache_SetFogEnable(c.FogEnable);
    const D3DVIEWPORT9 viewport = c.Viewport;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    const RECT scissor = c.ScissorRect;
    Graphics_D3D9_StateCache_SetScissor(&scissor);
    Graphics_D3D9_DrawState_SetTexture(D3D9DrawState.texture);
    Graphics_D3D9_StateCache_ApplyFixedDefaults();
    Graphics_D3D9_StateCache_SetFilterMode(c.FilterMode);
    // The 2D stage-blend set-up is rebuilt twice, first without and then with the base pixel
    // shaders allowed.
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 0);
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_SetZEnable(c.ZEnable);
    Graphics_D3D9_StateCache_SetZWrite(c.ZWrite);
    Graphics_D3D9_StateCache_SetZFunc(c.ZFunc);
    Graphics_D3D9_StateCache_SetDepthBias(c.DepthBias);
    Graphics_D3D9_StateCache_SetFillMode(c.FillMode);
    Graphics_D3D9_StateCache_SetCullMode(c.CullMode);
    Graphics_D3D9_StateCache_SetShadeMode(c.ShadeMode);
    const D3DMATERIAL9 material = c.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetSpecularEnable(c.SpecularEnable);
    Graphics_D3D9_StateCache_SetDiffuseSource(c.DiffuseFromVertex);
    Graphics_D3D9_StateCache_SetSpecularSource(c.SpecularFromVertex);
    // The constants written by the setters above go up with every other cached constant before
    // forcing ends.
    Graphics_D3D9_ConstCache_UploadAll(&D3D9ConstCache);
    D3D9ForceReapply = 0;
    return 0;
}

int32_t Graphics_D3D9_Scene_BeginOnce()
{
    // Only the Direct3D object is tested, not the device, and a call inside an open scene does
    // nothing.
    if (!D3D9Api_HasDirect3D() || D3D9InScene == 1) return 0;
    D3D9Dev_BeginScene();
    D3D9InScene = 1;
    D3D9DrawState.lastFlags = 0;
    return 0;
}

int32_t Graphics_D3D9_Transform_SetWorld(const D3DMATRIX* matrix)
{
    if (!Ready()) return 0;
    D3D9Dev_SetTransform(D3DTS_WORLD, matrix);
    float transposed[16];
    Transposed(*matrix, transposed);
    // The world matrix goes to vertex registers 94..97 as columns.
    SetConstF(kD3D9VertexFloat, 94, transposed, 4);
    return 0;
}

// ---- Lights, material, ambient colour and fog ---------------------------------------------------------------------

void Graphics_D3D9_ConstCache_UpdateLightColors()
{
    const D3D9StateCacheRecord& c = C();
    const D3DCOLORVALUE& ma = c.Material.Ambient;
    // For each enabled light up to MaxEnabledLight, the light ambient times the material ambient
    // overwrites the raw ambient that SetLight wrote. These go to vertex 18+7n for lights 0..3 and
    // to pixel 11+3n and 36+7n. Disabled lights keep their old values.
    for (int32_t n = 0; n <= c.MaxEnabledLight && n < 256; ++n) {
        if (!c.LightEnabled[n]) continue;
        const D3DCOLORVALUE& la = c.Lights[n].Ambient;
        const float product[4] = {la.r * ma.r, la.g * ma.g, la.b * ma.b, la.a * ma.a};
        if (n < 4) {
            SetConstF(kD3D9VertexFloat, 18 + 7 * n, product, 1);
            SetConstF(kD3D9PixelFloat, 11 + 3 * n, product, 1);
        }
        if (n < 6) SetConstF(kD3D9PixelFloat, 36 + 7 * n, product, 1);
    }
    const D3DCOLORVALUE& me = c.Material.Emissive;
    const float* a = c.AmbientColor;
    // The global ambient is, per channel, the ambient colour times the material ambient plus the
    // emissive, written to register 1 of both files.
    const float global[4] = {a[0] * ma.r + me.r, a[1] * ma.g + me.g, a[2] * ma.b + me.b, a[3] * ma.a + me.a};
    SetConstF(kD3D9VertexFloat, 1, global, 1);
    SetConstF(kD3D9PixelFloat, 1, global, 1);
}

int32_t Graphics_D3D9_StateCache_SetAmbient(uint32_t colour)
{
    // There is no cache comparison, so every call flushes, refreshes the light colours and sends
    // the state.
    if (!Ready()) return 0;
    D3D9FlushPendingDraws();
    float* a = C().AmbientColor;
    // The colour is ARGB: 0x80FF4000 gives red 1, green 64/255, blue 0 and alpha 128/255.
    a[0] = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    a[1] = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    a[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    a[3] = static_cast<float>(colour >> 24) / 255.0f;
    Graphics_D3D9_ConstCache_UpdateLightColors();
    return Result(D3D9Dev_SetRenderState(D3DRS_AMBIENT, colour));
}

int32_t Graphics_D3D9_StateCache_SetFogColor(uint32_t colour)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (Same(c.FogColor == colour)) return 0;
    D3D9FlushPendingDraws();
    // The fog colour goes to pixel register 8 with alpha fixed at 1.
    const float values[4] = {static_cast<float>(colour >> 16 & 0xFF) / 255.0f,
                             static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                             static_cast<float>(colour & 0xFF) / 255.0f, 1.0f};
    SetConstF(kD3D9PixelFloat, 8, values, 1);
    c.FogColor = colour;
    return Result(D3D9Dev_SetRenderState(D3DRS_FOGCOLOR, colour));
}

int32_t Graphics_D3D9_StateCache_SetFogDensity(float density)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (Same(c.FogDensity == density)) return 0;
    D3D9FlushPendingDraws();
    c.FogDensity = density;
    FogConstant();
    return Result(D3D9Dev_SetRenderState(D3DRS_FOGDENSITY, FloatBits(density)));
}

int32_t Graphics_D3D9_StateCache_SetFogEnable(int32_t flag)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (Same(c.FogEnable == flag)) return 0;
    D3D9FlushPendingDraws();
    c.FogEnable = flag;
    DrawStateDirty = 1;
    Graphics_D3D9_Shader_UpdateSelectIndices();
    // Boolean 3 turns shader fog on; SetFogMode writes it too.
    SetBool(3, flag != 0);
    return Result(D3D9Dev_SetRenderState(D3DRS_FOGENABLE, static_cast<DWORD>(flag)));
}

int32_t Graphics_D3D9_StateCache_SetFogRange(float start, float end)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    D3D9FlushPendingDraws();
    // The negated comparisons treat NaN as always changed, and each end refreshes register 10 on
    // its own.
    if (!(c.FogStart == start) || D3D9ForceReapply) {
        c.FogStart = start;
        D3D9Dev_SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        FogConstant();
    }
    if (!(c.FogEnd == end) || D3D9ForceReapply) {
        c.FogEnd = end;
        D3D9Dev_SetRenderState(D3DRS_FOGEND, FloatBits(end));
        FogConstant();
    }
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetFogMode(int32_t mode)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    if (Same(c.FogMode == mode)) return 0;
    D3D9FlushPendingDraws();
    // Boolean registers 0..2 pick linear, exponential or squared-exponential fog, and 3 switches
    // fog on. They are written only when programmable shaders are in use.
    if (GraphicsState.programmableShaders) {
        SetBool(0, mode == D3DFOG_LINEAR);
        SetBool(1, mode == D3DFOG_EXP);
        SetBool(2, mode == D3DFOG_EXP2);
        SetBool(3, mode != D3DFOG_NONE);
    }
    c.FogMode = mode;
    Graphics_D3D9_Shader_UpdateSelectIndices();
    return Result(D3D9Dev_SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode)));
}

int32_t Graphics_D3D9_Light_EnableLighting(int32_t flag)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    // A lighting change marks the draw state dirty and refreshes the shader selection but flushes
    // no draws.
    if (Same(c.LightingEnable == flag)) return 0;
    c.LightingEnable = flag;
    DrawStateDirty = 1;
    Graphics_D3D9_Shader_UpdateSelectIndices();
    return Result(D3D9Dev_SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(flag)));
}

int32_t Graphics_D3D9_StateCache_SetLightEnable(int32_t index, int32_t flag)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    D3D9FlushPendingDraws();
    // Only indices 0..255 touch the table, and only flag 1 can raise MaxEnabledLight.
    if (index >= 0 && index <= 255) {
        c.LightEnabled[index] = flag;
        if (flag == 1) {
            if (index > c.MaxEnabledLight) c.MaxEnabledLight = index;
        } else if (index == c.MaxEnabledLight) {
            // Disabling the highest enabled light walks down to the next enabled one: with 0, 3
            // and 7 enabled, disabling 7 leaves 3. The walk stops at 0 even when light 0 is off.
            int32_t n = index;
            while (n > 0 && c.LightEnabled[n] == 0) --n;
            c.MaxEnabledLight = n;
        }
        Graphics_D3D9_ConstCache_UpdateLightColors();
    }
    // Light n's enable sits in boolean 4+3n, so lights 0..3 use 4, 7, 10 and 13.
    if (GraphicsState.programmableShaders && index >= 0 && index < 4) SetBool(4 + 3 * index, flag != 0);
    Graphics_D3D9_Shader_UpdateSelectIndices();
    // The device call is made for any index, including ones outside the cached table.
    return Result(D3D9Dev_LightEnable(static_cast<DWORD>(index), flag ? TRUE : FALSE));
}

int32_t Graphics_D3D9_StateCache_SetLight(int32_t index, const D3DLIGHT9* light)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    D3D9FlushPendingDraws();
    if (index >= 0 && index <= 255) c.Lights[index] = *light;
    if (index >= 0 && index < 6) {
        const D3DMATRIX view = CoreView();
        D3DMATRIX noTranslation = view;
        noTranslation.m[3][0] = noTranslation.m[3][1] = noTranslation.m[3][2] = 0;
        float block[28];
        // These are cosines of the half-angles: theta 60 degrees and phi 90 give 0.866 and 0.707,
        // so the falloff band term is about 6.29.
        const float cosPhi = std::cos(light->Phi / 2), cosTheta = std::cos(light->Theta / 2);
        // Cones whose angles are equal have no falloff band: the term is 0
        // rather than an infinity.
        const float band = cosTheta != cosPhi ? 1.0f / (cosTheta - cosPhi) : 0.0f;
        // block[8..27] holds diffuse, specular, ambient and two parameter registers: range
        // squared, falloff, the three attenuations, cos(phi/2) and the band term. Its first eight
        // floats are never sent; LightPlacement fills those registers.
        std::memcpy(block + 8, &light->Diffuse, 16);
        std::memcpy(block + 12, &light->Specular, 16);
        std::memcpy(block + 16, &light->Ambient, 16);
        const float params[8] = {light->Range * light->Range,
                                 light->Falloff,
                                 light->Attenuation0,
                                 light->Attenuation1,
                                 light->Attenuation2,
                                 cosPhi,
                                 band,
                                 0};
        std::memcpy(block + 20, params, sizeof params);
        // The placement registers come from the view matrix.
        if (index < 4) SetConstF(kD3D9VertexFloat, 14 + 7 * index + 2, block + 8, 5);
        SetConstF(kD3D9PixelFloat, 32 + 7 * index + 2, block + 8, 5);
        LightPlacement(index, *light, view.m, noTranslation.m);
        // Pixel registers 9+3n to 11+3n get diffuse, specular and ambient for lights 0..3, and
        // UpdateLightColors then replaces the ambient with its product.
        if (index < 4) SetConstF(kD3D9PixelFloat, 9 + 3 * index, block + 8, 3);
    }
    Graphics_D3D9_ConstCache_UpdateLightColors();
    if (index >= 0 && index < 4) {
        // Booleans 5+3n and 6+3n mark a light as placed and as coned. Points set the first, spots
        // set both and directional lights set neither.
        SetBool(5 + 3 * index, light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT);
        SetBool(6 + 3 * index, light->Type == D3DLIGHT_SPOT);
    }
    Graphics_D3D9_Shader_UpdateSelectIndices();
    return Result(D3D9Dev_SetLight(static_cast<DWORD>(index), light));
}

int32_t Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9* material)
{
    D3D9StateCacheRecord& c = C();
    if (!Ready()) return 0;
    // Materials are compared byte by byte over the whole structure.
    if (Same(std::memcmp(&c.Material, material, sizeof *material) == 0)) return 0;
    FlushA();
    c.Material = *material;
    const D3DMATERIAL9& m = *material;
    const float values[12] = {m.Diffuse.r,
                              m.Diffuse.g,
                              m.Diffuse.b,
                              m.Diffuse.a,
                              m.Specular.r,
                              m.Specular.g,
                              m.Specular.b,
                              m.Specular.a,
                              m.Power,
                              0,
                              0,
                              0};
    // Diffuse, specular and power occupy vertex registers 11..13 and pixel registers 2..4.
    SetConstF(kD3D9VertexFloat, 11, values, 3);
    SetConstF(kD3D9PixelFloat, 2, values, 3);
    Graphics_D3D9_ConstCache_UpdateLightColors();
    return Result(D3D9Dev_SetMaterial(material));
}

int32_t Graphics_D3D9_StateCache_SetDiffuseSource(int32_t flag)
{
    return ColourSource(&C().DiffuseFromVertex, flag, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
}

int32_t Graphics_D3D9_StateCache_SetSpecularSource(int32_t flag)
{
    return ColourSource(&C().SpecularFromVertex, flag, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
}

int32_t Graphics_D3D9_StateCache_SetViewMatrix(const D3DMATRIX* matrix)
{
    if (!Ready()) return 0;
    D3D9Dev_SetTransform(D3DTS_VIEW, matrix);
    float transposed[16];
    Transposed(*matrix, transposed);
    // The view goes to vertex registers 6..9 as columns.
    SetConstF(kD3D9VertexFloat, 6, transposed, 4);
    D3DMATRIX noTranslation = *matrix;
    noTranslation.m[3][0] = noTranslation.m[3][1] = noTranslation.m[3][2] = 0;
    const D3DMATRIX view = CoreView();
    // All six light placements are redone, disabled lights included. Positions go through the
    // core's stored view matrix and directions through this matrix without its translation.
    for (int32_t n = 0; n < 6; ++n) LightPlacement(n, C().Lights[n], view.m, noTranslation.m);
    return 0;
}

}  // namespace KyLib

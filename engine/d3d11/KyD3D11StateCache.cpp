// The state cache's setters, its initialisation and its re-application.
// Every setter compares with the cache first (unless the force flag is
// set), then needs the device, flushes the pending drawing before it changes
// anything that drawing depends on, and binds, records or writes the value.
#include "d3d11/KyD3D11StateCache.h"

#include <cfloat>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {

// Keeps one global record of the Direct3D 11 pipeline state and routes every state change through
// it. A setter that finds the requested value already cached returns without touching the device.
// Otherwise the change goes one of three ways: it is bound at once through the context wrappers,
// it is recorded in a description whose dirty flag is raised, or its bytes are written into the
// CPU copy of a standard constant buffer. While ForceReapply is non-zero the comparisons are
// bypassed. Initialize, ReapplyCore, ReapplyAll and ReapplyAfterPresent use this to push the
// cached values back into the device through the same setters, turning the flag on before the
// sequence and off after it. Initialize writes the defaults and then calls ReapplyCore; ReapplyAll
// re-sends the wider state and then also calls ReapplyCore.
constinit D3D11StateCacheRecord D3D11StateCache{};

namespace {

// The helpers and setters all reach the single global record through this, so they read and write
// the same cached state.
D3D11StateCacheRecord& C() { return D3D11StateCache; }
// Setters that find no device return -1. Most of them first make the cheap cache comparison, so a
// redundant call still returns 0 when there is no device.
bool Ready() { return D3D11Api_HasDevice() != 0; }
// While ForceReapply is non-zero, each "already equal" test fails, so the re-apply functions can
// re-send cached values by passing them back to their own setters.
bool Forced() { return C().ForceReapply != 0; }

// Offsets are in bytes: offset 16 is the fifth float of the buffer. When the buffer has no CPU
// bytes, nothing is written and the buffer is not marked dirty.
void WriteFloat(int buffer, int offset, float value)
{
    if (uint8_t* bytes = D3D11StandardBufferBytes(buffer)) {
        std::memcpy(bytes + offset, &value, 4);
        D3D11StandardBufferDirty(buffer);
    }
}

// Copies the raw integer bits rather than converting to float, so the alpha test function reaches
// the buffer as an integer.
void WriteInt(int buffer, int offset, int32_t value)
{
    if (uint8_t* bytes = D3D11StandardBufferBytes(buffer)) {
        std::memcpy(bytes + offset, &value, 4);
        D3D11StandardBufferDirty(buffer);
    }
}

// Returns 0.0f when the buffer has no CPU bytes. Callers that must tell this apart from a stored
// zero check D3D11StandardBufferBytes first.
float ReadFloat(int buffer, int offset)
{
    float value = 0;
    if (const uint8_t* bytes = D3D11StandardBufferBytes(buffer)) std::memcpy(&value, bytes + offset, 4);
    return value;
}

// A description setter of the state objects: compare, device, flush, store,
// mark the kind dirty, StateChanged.
template <class T>
int DescriptionSet(T* field, T value, int32_t* dirty)
{
    // The comparison comes before the device check, so setting an unchanged value succeeds even
    // with no device.
    if (*field == value && !Forced()) return 0;
    if (!Ready()) return -1;
    // Queued draws are flushed while the old value is still in place, so geometry batched before
    // the call is drawn with the state it was queued under.
    D3D11FlushPendingDraws();
    *field = value;
    *dirty = 1;
    // The per-kind dirty flag says which description changed. StateChanged is the general flag
    // that the re-apply functions also raise.
    C().StateChanged = 1;
    return 0;
}

// A flag kept in the cache and written as 1.0 or 0.0 into the vertex base
// buffer (offset < 0: cached only).
int FlagSet(int32_t* field, int flag, int offset)
{
    // Example: SetSpecularEnable(1) with a cached 0 flushes, stores 1 and writes 1.0f at byte 248
    // of the vertex base buffer. A flag of 2 is stored as 2 but written as 1.0f, so a later call
    // with 1 counts as a change.
    if (*field == flag && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    *field = flag;
    // A negative offset (fog enable, lighting enable) keeps the flag only in the cache. No
    // constant buffer is touched.
    if (offset >= 0) WriteFloat(kD3D11CbVertexBase, offset, flag ? 1.0f : 0.0f);
    C().StateChanged = 1;
    return 0;
}

// The sampler fields the setters change.
enum class SamplerField { Filter, Anisotropy, U, V, W, UVW };

// UVW holds only when all three address axes equal the value. An unlisted field falls through to
// false, so it always counts as different.
bool SamplerHolds(const D3D11_SAMPLER_DESC& d, SamplerField field, UINT value)
{
    switch (field) {
    case SamplerField::Filter: return d.Filter == value;
    case SamplerField::Anisotropy: return d.MaxAnisotropy == value;
    case SamplerField::U: return d.AddressU == value;
    case SamplerField::V: return d.AddressV == value;
    case SamplerField::W: return d.AddressW == value;
    case SamplerField::UVW: return d.AddressU == value && d.AddressV == value && d.AddressW == value;
    }
    return false;
}

// The value is converted to an address mode once, up front. The Filter and Anisotropy cases do not
// use that conversion.
void SamplerStore(D3D11_SAMPLER_DESC& d, SamplerField field, UINT value)
{
    const auto address = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(value);
    switch (field) {
    case SamplerField::Filter: d.Filter = static_cast<D3D11_FILTER>(value); break;
    case SamplerField::Anisotropy: d.MaxAnisotropy = value; break;
    case SamplerField::U: d.AddressU = address; break;
    case SamplerField::V: d.AddressV = address; break;
    case SamplerField::W: d.AddressW = address; break;
    case SamplerField::UVW: d.AddressU = d.AddressV = d.AddressW = address; break;
    }
}

// The all-sampler form after its own first steps: skip when every sampler
// holds the value, else flush and store where it differs.
int SamplerSetAll(SamplerField field, UINT value)
{
    // Does not check for a device itself; every caller does so before calling.
    D3D11StateCacheRecord& c = C();
    if (!Forced()) {
        bool all = true;
        // Example: with samplers holding filters POINT, POINT, LINEAR, a request for POINT finds
        // them not all equal and goes on; a request for LINEAR sent to all POINT samplers also
        // goes on, but one for POINT returns 0 here.
        for (const D3D11_SAMPLER_DESC& d : c.samplerDesc) all = all && SamplerHolds(d, field, value);
        if (all) return 0;
    }
    // Flushes once for the whole set, even when only some samplers change.
    D3D11FlushPendingDraws();
    for (int s = 0; s < kD3D11Samplers; ++s) {
        // Outside a forced pass, samplers that already hold the value keep a clear dirty flag.
        // While forced, every sampler is marked dirty and rewritten.
        if (!Forced() && SamplerHolds(c.samplerDesc[s], field, value)) continue;
        // The per-sampler flags say which descriptions changed; samplerDirtyAny summarises them in
        // one flag.
        c.samplerDirty[s] = 1;
        c.samplerDirtyAny = 1;
        SamplerStore(c.samplerDesc[s], field, value);
    }
    c.StateChanged = 1;
    return 0;
}

// The sampler index is not range-checked here. Callers refuse or ignore indexes outside
// 0..kD3D11Samplers-1 before calling.
int SamplerSetOne(SamplerField field, UINT value, int sampler)
{
    D3D11StateCacheRecord& c = C();
    if (SamplerHolds(c.samplerDesc[sampler], field, value) && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    c.samplerDirty[sampler] = 1;
    c.samplerDirtyAny = 1;
    SamplerStore(c.samplerDesc[sampler], field, value);
    c.StateChanged = 1;
    return 0;
}

// The address modes the sampler cache is sized for.
bool AddressValid(int mode)
{
    // D3D11 numbers its address modes from WRAP to MIRROR_ONCE, so 0, or anything past
    // MIRROR_ONCE, is refused before it can reach a sampler description.
    return mode >= static_cast<int>(D3D11_TEXTURE_ADDRESS_WRAP) &&
           mode <= static_cast<int>(D3D11_TEXTURE_ADDRESS_MIRROR_ONCE);
}

int AddressAxisSet(SamplerField field, int mode, int sampler)
{
    if (!AddressValid(mode)) return -1;
    // Only -1 means "all samplers" here. Any other negative index fails the range check below,
    // whereas SetAddressMode treats every negative index as "all".
    if (sampler == -1) {
        if (!Ready()) return -1;
        return SamplerSetAll(field, static_cast<UINT>(mode));
    }
    if (sampler < 0 || sampler >= kD3D11Samplers) return -1;
    return SamplerSetOne(field, static_cast<UINT>(mode), sampler);
}

// send is any callable taking (start, count, buffers), such as the context's VS or PS
// constant-buffer setters.
template <class T>
int ConstantBuffersSet(ID3D11Buffer** cache, UINT start, UINT count, ID3D11Buffer* const* buffers, T send)
{
    // Testing start first keeps the subtraction from wrapping, and comparing count with the room
    // left avoids overflowing start + count. Example: start two below the slot count with count 3
    // is refused.
    if (start > kD3D11ConstantBufferSlots || count > kD3D11ConstantBufferSlots - start) return -1;
    if (!Forced()) {
        bool same = true;
        // The loop stops at the first differing slot. A count of 0 compares nothing and returns 0.
        for (UINT i = 0; i < count && same; ++i) same = cache[start + i] == buffers[i];
        if (same) return 0;
    }
    if (!Ready()) return -1;
    // The whole requested range is sent even when only one slot differs. The cache is updated only
    // after the send.
    send(start, count, buffers);
    for (UINT i = 0; i < count; ++i) cache[start + i] = buffers[i];
    return 0;
}

// The defaults of the descriptions that only the initialisation writes
// (and that a device restart, which clears the descriptions, needs again).
void DescriptionDefaults()
{
    // Writes the description fields only and raises no dirty flag. The descriptions take effect
    // when a caller later sets or re-applies them.
    D3D11StateCacheRecord& c = C();
    D3D11_RASTERIZER_DESC& r = c.rasterizerDesc;
    // Zeroing first leaves every unnamed field at zero: DepthBias 0, counter-clockwise front faces
    // off and scissor off.
    r = D3D11_RASTERIZER_DESC{};
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC& d = c.depthStencilDesc;
    // DepthEnable and StencilEnable stay FALSE from the zeroing, so depth testing starts off even
    // though a LESS_EQUAL comparison is ready.
    d = D3D11_DEPTH_STENCIL_DESC{};
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    d.FrontFace = d.BackFace = D3D11_DEPTH_STENCILOP_DESC{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                          D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    c.blendDesc = D3D11BlendDefaults();
    // Every sampler starts with point filtering and the clamp and LOD defaults below.
    for (D3D11_SAMPLER_DESC& sampler : c.samplerDesc) sampler = D3D11SamplerDefaults(D3D11_FILTER_MIN_MAG_MIP_POINT);
}

}  // namespace

// Address modes clamp. Anisotropy is 16, the D3D11 maximum. The LOD range is unbounded, so every
// mip level is reachable. MipLODBias and BorderColor stay zero from the zeroing.
D3D11_SAMPLER_DESC D3D11SamplerDefaults(D3D11_FILTER filter)
{
    D3D11_SAMPLER_DESC d{};
    d.Filter = filter;
    d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    d.MaxAnisotropy = 16;
    d.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    d.MinLOD = -FLT_MAX;
    d.MaxLOD = FLT_MAX;
    return d;
}

// Each of the eight render targets gets blending off with ONE/ZERO, which replaces the target, and
// writes all four channels. AlphaToCoverage and IndependentBlend stay FALSE.
D3D11_BLEND_DESC D3D11BlendDefaults()
{
    D3D11_BLEND_DESC d{};
    for (D3D11_RENDER_TARGET_BLEND_DESC& t : d.RenderTarget)
        t = D3D11_RENDER_TARGET_BLEND_DESC{
            FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
            D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    return d;
}

// ---- Description setters -------------------------------------------------------------------------

// Any non-zero enable is "on": the depth-stencil cache is indexed by it.
int Graphics_D3D11_StateCache_SetZEnable(int enable)
{
    // Normalising means 1 and 5 both store TRUE, so switching between them is not treated as a
    // change.
    return DescriptionSet<BOOL>(&C().depthStencilDesc.DepthEnable, enable ? TRUE : FALSE, &C().depthStencilDirty);
}

int Graphics_D3D11_StateCache_SetZWrite(int write)
{
    // Any non-zero write maps to the ALL mask, so ReapplyCore can send back 1 or 0 and get the
    // same description.
    return DescriptionSet(&C().depthStencilDesc.DepthWriteMask,
                          write ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO, &C().depthStencilDirty);
}

// Comparisons outside NEVER..ALWAYS are refused (they would index past the
// depth-stencil cache).
int Graphics_D3D11_StateCache_SetZFunc(int function)
{
    // In D3D11, NEVER and ALWAYS bound the comparison enum, so 0 and 9 are refused here.
    if (function < static_cast<int>(D3D11_COMPARISON_NEVER) || function > static_cast<int>(D3D11_COMPARISON_ALWAYS))
        return -1;
    return DescriptionSet(&C().depthStencilDesc.DepthFunc, static_cast<D3D11_COMPARISON_FUNC>(function),
                          &C().depthStencilDirty);
}

int Graphics_D3D11_StateCache_SetDepthBias(int bias)
{
    // The bias is stored as given, with no range check.
    return DescriptionSet<INT>(&C().rasterizerDesc.DepthBias, bias, &C().rasterizerDirty);
}

// Only wireframe and solid exist.
int Graphics_D3D11_StateCache_SetFillMode(int mode)
{
    // D3D11 numbers wireframe and solid as 2 and 3, so a zero fill mode can never be set here.
    // ReapplyAll relies on this to recognise cleared descriptions.
    if (mode != D3D11_FILL_WIREFRAME && mode != D3D11_FILL_SOLID) return -1;
    return DescriptionSet(&C().rasterizerDesc.FillMode, static_cast<D3D11_FILL_MODE>(mode), &C().rasterizerDirty);
}

int Graphics_D3D11_StateCache_SetCullMode(int mode)
{
    // Example: 1 maps to BACK, 2 to FRONT, and anything else, 0 or 7 alike, to NONE. This setter
    // never refuses. ReapplyCore converts back to these numbers.
    const D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
    return DescriptionSet(&C().rasterizerDesc.CullMode, cull, &C().rasterizerDirty);
}

// The rows of the blend table, or -1 for the custom description; anything
// else would index past the table and the blend cache.
int Graphics_D3D11_StateCache_SetBlendMode(int mode)
{
    // Example: -1 selects the custom description and kD3D11BlendRows - 1 is the last table row; -2
    // and kD3D11BlendRows are refused.
    if (mode < -1 || mode >= kD3D11BlendRows) return -1;
    return DescriptionSet<int32_t>(&C().blendMode, mode, &C().blendDirty);
}

// ---- Samplers ----------------------------------------------------------------------------------------

int Graphics_D3D11_StateCache_SetFilterMode(int mode)
{
    // Unlike the description setters, this checks for the device before comparing with the cache.
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    if (mode == c.FilterMode && !Forced()) return 0;
    // Forced passes skip the flush. Because the flush comes before the mode is checked, an unknown
    // mode still flushes before returning -1.
    if (!Forced()) D3D11FlushPendingDraws();
    int filter = 0;
    switch (mode) {
    case 0: filter = D3D11_FILTER_MIN_MAG_MIP_POINT; break;
    case 1: filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR; break;
    case 2: filter = D3D11_FILTER_ANISOTROPIC; break;
    default: return -1;
    }
    // SetSamplerFilter sets FilterMode to -1 for these three filters. FilterMode must therefore be
    // stored after the call, or it would be overwritten.
    Graphics_D3D11_StateCache_SetSamplerFilter(filter, -1);
    c.FilterMode = mode;
    c.StateChanged = 1;
    return 0;
}

// Any negative sampler means all samplers. An index past the last sampler returns 0 with nothing
// done, whereas the address setters return -1 in that case.
int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int sampler)
{
    D3D11StateCacheRecord& c = C();
    if (sampler < 0) {
        if (!Ready()) return -1;
        // Setting -1 after a direct filter change means a later SetFilterMode with the old mode
        // number no longer matches the cache, so it re-sends the filter.
        if (filter == D3D11_FILTER_MIN_MAG_MIP_POINT || filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR ||
            filter == D3D11_FILTER_ANISOTROPIC)
            c.FilterMode = -1;
        return SamplerSetAll(SamplerField::Filter, static_cast<UINT>(filter));
    }
    if (sampler >= kD3D11Samplers) return 0;
    // Once one sampler changes alone, the samplers no longer share a single mode.
    c.FilterMode = -1;
    return SamplerSetOne(SamplerField::Filter, static_cast<UINT>(filter), sampler);
}

// Anisotropy below 1 is raised to 1, so 0 and -5 both become 1.
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int anisotropy, int sampler)
{
    D3D11StateCacheRecord& c = C();
    if (anisotropy < 1) anisotropy = 1;
    if (sampler < 0) {
        if (!Ready()) return -1;
        // The cached value is compared before any sampler. SamplerSetAll then compares each
        // sampler again.
        if (anisotropy == c.MaxAnisotropy && !Forced()) return 0;
        c.MaxAnisotropy = anisotropy;
        return SamplerSetAll(SamplerField::Anisotropy, static_cast<UINT>(anisotropy));
    }
    if (sampler >= kD3D11Samplers) return 0;
    // -1 marks the samplers as mixed. No clamped anisotropy is ever -1, so the next all-sampler
    // call cannot be skipped by the cached value.
    c.MaxAnisotropy = -1;
    return SamplerSetOne(SamplerField::Anisotropy, static_cast<UINT>(anisotropy), sampler);
}

// Sets all three axes at once. Any negative sampler means all, while too large an index returns
// -1.
int Graphics_D3D11_StateCache_SetAddressMode(int mode, int sampler)
{
    if (!AddressValid(mode)) return -1;
    if (sampler < 0) {
        if (!Ready()) return -1;
        return SamplerSetAll(SamplerField::UVW, static_cast<UINT>(mode));
    }
    if (sampler >= kD3D11Samplers) return -1;
    return SamplerSetOne(SamplerField::UVW, static_cast<UINT>(mode), sampler);
}

int Graphics_D3D11_StateCache_SetAddressU(int mode, int sampler)
{
    return AddressAxisSet(SamplerField::U, mode, sampler);
}
int Graphics_D3D11_StateCache_SetAddressV(int mode, int sampler)
{
    return AddressAxisSet(SamplerField::V, mode, sampler);
}
int Graphics_D3D11_StateCache_SetAddressW(int mode, int sampler)
{
    return AddressAxisSet(SamplerField::W, mode, sampler);
}

// Stops at the first failing axis, so earlier axes stay changed. Example: a valid u with an
// invalid v stores U and leaves V and W as they were.
int Graphics_D3D11_StateCache_SetAddressUVW(int u, int v, int w, int sampler)
{
    if (Graphics_D3D11_StateCache_SetAddressU(u, sampler) < 0) return -1;
    if (Graphics_D3D11_StateCache_SetAddressV(v, sampler) < 0) return -1;
    if (Graphics_D3D11_StateCache_SetAddressW(w, sampler) < 0) return -1;
    return 0;
}

// ---- Bindings -----------------------------------------------------------------------------------------

int Graphics_D3D11_StateCache_SetPrimitiveTopology(int topology)
{
    D3D11StateCacheRecord& c = C();
    // The topology is not validated. Nothing is flushed and StateChanged is not raised.
    if (c.primitiveTopology == topology && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
    c.primitiveTopology = topology;
    return 0;
}

// A null layout is cached but not sent. ResetVertexShader is the path that unbinds the layout on
// the device.
int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout* layout)
{
    D3D11StateCacheRecord& c = C();
    if (c.inputLayout == layout && !Forced()) return 0;
    if (!Ready()) return -1;
    if (layout) D3D11Ctx_IASetInputLayout(layout);
    c.inputLayout = layout;
    c.StateChanged = 1;
    return 0;
}

// Binds slot 0 at offset 0. The cache is keyed on buffer and stride together, and a null buffer is
// only recorded.
int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer* buffer, int stride)
{
    D3D11StateCacheRecord& c = C();
    if (c.vertexBuffer == buffer && c.vertexStride == stride && !Forced()) return 0;
    if (!Ready()) return -1;
    if (buffer) {
        const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
        D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
    }
    c.vertexBuffer = buffer;
    c.vertexStride = stride;
    return 0;
}

// Compared on the buffer and its index format: the same buffer drawn with
// the other index width must be bound again.
int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format)
{
    D3D11StateCacheRecord& c = C();
    // The format is cached as an int32_t, so the enum is cast for the comparison.
    if (c.indexBuffer == buffer && c.indexFormat == static_cast<int32_t>(format) && !Forced()) return 0;
    if (!Ready()) return -1;
    if (buffer) D3D11Ctx_IASetIndexBuffer(buffer, format, 0);
    c.indexBuffer = buffer;
    c.indexFormat = format;
    return 0;
}

// Compared on the shader pointer only: re-setting the same shader with a different standard2D
// value keeps the old flag. Standard 2D shaders do not raise StateChanged.
int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader* shader, int standard2D)
{
    D3D11StateCacheRecord& c = C();
    if (c.VertexShader == shader && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11Ctx_VSSetShader(shader, nullptr, 0);
    c.VertexShader = shader;
    c.vertexShader2D = standard2D;
    if (!standard2D) c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader* shader, int standard2D)
{
    D3D11StateCacheRecord& c = C();
    if (c.PixelShader == shader && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11Ctx_PSSetShader(shader, nullptr, 0);
    c.PixelShader = shader;
    c.pixelShader2D = standard2D;
    if (!standard2D) c.StateChanged = 1;
    return 0;
}

// The record must be a vertex shader with a backend. Its deviceShader is then passed on as a D3D11
// vertex shader, not standard 2D.
int Graphics_D3D11_StateCache_SetVertexShaderHandle(int handle)
{
    const ShaderRecord* shader = LookupShaderRecord(handle, 0);
    if (!shader || !shader->vertex || !shader->backend) return -1;
    return Graphics_D3D11_StateCache_SetVertexShader(static_cast<ID3D11VertexShader*>(shader->backend->deviceShader),
                                                     0);
}

int Graphics_D3D11_StateCache_SetPixelShaderHandle(int handle)
{
    const ShaderRecord* shader = LookupShaderRecord(handle, 0);
    // Refuses vertex records, which is the reverse of the test in the vertex handle setter.
    if (!shader || shader->vertex || !shader->backend) return -1;
    return Graphics_D3D11_StateCache_SetPixelShader(static_cast<ID3D11PixelShader*>(shader->backend->deviceShader), 0);
}

int Graphics_D3D11_StateCache_SetVSConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers)
{
    // Uses the context's VS setter and the vertex-stage cache array.
    return ConstantBuffersSet(C().vsConstantBuffers, start, count, buffers, D3D11Ctx_VSSetConstantBuffers);
}

int Graphics_D3D11_StateCache_SetPSConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers)
{
    return ConstantBuffersSet(C().psConstantBuffers, start, count, buffers, D3D11Ctx_PSSetConstantBuffers);
}

// Checks for the device first. A count of zero or less returns 0 before start is checked, and a
// negative start, or one past the slot count, is refused.
int Graphics_D3D11_StateCache_SetPSShaderResources(int start, int count, ID3D11ShaderResourceView* const* views)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    if (count <= 0) return 0;
    if (start < 0 || count > kD3D11ShaderResourceSlots - start) return -1;
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        // Example: start 2, count 5, with only i = 1 and i = 3 changed, sends slots 3..5 from
        // views + 1. The unchanged view in between is sent again.
        if (c.psShaderResources[start + i] == views[i] && !Forced()) continue;
        c.psShaderResources[start + i] = views[i];
        if (first < 0) first = i;
        last = i;
    }
    if (first >= 0)
        D3D11Ctx_PSSetShaderResources(static_cast<UINT>(start + first), static_cast<UINT>(last - first + 1),
                                      views + first);
    return 0;
}

// Only position and size are compared. A viewport that differs only in its depth range is skipped
// unless forced, and viewport must not be null.
int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport)
{
    D3D11StateCacheRecord& c = C();
    const D3D11_VIEWPORT& v = *viewport;
    const D3D11_VIEWPORT& o = c.Viewport;
    if (v.TopLeftX == o.TopLeftX && v.TopLeftY == o.TopLeftY && v.Width == o.Width && v.Height == o.Height && !Forced())
        return 0;
    if (!Ready()) return -1;
    // Forced passes skip the flush, as in SetFilterMode.
    if (!Forced()) D3D11FlushPendingDraws();
    const D3D11_VIEWPORT copy = v;
    D3D11Ctx_RSSetViewports(1, &copy);
    c.Viewport = copy;
    return 0;
}

int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom)
{
    // Example: left 10, top 20, right 110, bottom 70 gives a 100 × 50 viewport at (10, 20) with
    // depth 0..1.
    const D3D11_VIEWPORT viewport{left, top, right - left, bottom - top, 0.0f, 1.0f};
    return Graphics_D3D11_StateCache_SetViewport(&viewport);
}

int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int slot)
{
    D3D11StateCacheRecord& c = C();
    // Checks for the device and the slot range before comparing, so an unchanged target still
    // returns -1 with no device.
    if (!Ready() || slot < 0 || slot >= kD3D11RenderTargets) return -1;
    if (c.renderTargetTexture[slot] == texture && c.renderTargetView[slot] == view && !Forced()) return 0;
    D3D11FlushPendingDraws();
    c.renderTargetTexture[slot] = texture;
    c.renderTargetView[slot] = view;
    c.renderTargetDesc[slot] = D3D11_TEXTURE2D_DESC{};
    // The description is zeroed first, so a null texture leaves width and height 0 in the cache.
    if (texture) D3D11Tex2D_GetDesc(texture, &c.renderTargetDesc[slot]);
    // Every slot is re-bound together. ApplyTargets may keep the device's old targets if the sizes
    // no longer match.
    Graphics_D3D11_StateCache_ApplyTargets();
    // Only slot 0 with a texture resets the viewport: a 1280 × 720 target gives a viewport of (0,
    // 0, 1280, 720).
    if (slot == 0 && texture)
        Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(c.renderTargetDesc[0].Width),
                                                  static_cast<float>(c.renderTargetDesc[0].Height));
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D* texture, ID3D11DepthStencilView* view)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    if (c.depthTexture == texture && c.depthView == view && !Forced()) return 0;
    D3D11FlushPendingDraws();
    c.depthTexture = texture;
    c.depthView = view;
    c.depthDesc = D3D11_TEXTURE2D_DESC{};
    // The size stored here is what ApplyTargets compares with the colour targets.
    if (texture) D3D11Tex2D_GetDesc(texture, &c.depthDesc);
    Graphics_D3D11_StateCache_ApplyTargets();
    return 0;
}

// ---- Values in the standard constant buffers ------------------------------------------------------

int Graphics_D3D11_StateCache_SetAlphaTestFunc(int function)
{
    D3D11StateCacheRecord& c = C();
    // The function value is not validated. It is written as an integer at byte 32 of the pixel
    // base buffer.
    if (c.alphaTestFunc == function && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    c.alphaTestFunc = function;
    WriteInt(kD3D11CbPixelBase, 32, function);
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference)
{
    D3D11StateCacheRecord& c = C();
    if (c.alphaTestRef == reference && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    c.alphaTestRef = reference;
    // The 0..255 reference becomes a 0..1 float: 128 gives about 0.502 at byte 20.
    WriteFloat(kD3D11CbPixelBase, 20, static_cast<float>(reference / 255.0));
    return 0;
}

int Graphics_D3D11_StateCache_SetFactorColor(const float* colour)
{
    uint8_t* bytes = D3D11StandardBufferBytes(kD3D11CbPixelBase);
    // Compares the first 16 bytes of the pixel base buffer, its four leading floats, with colour,
    // which must point at four floats. With no buffer bytes the comparison is skipped and the
    // writes do nothing.
    if (bytes && std::memcmp(bytes, colour, 16) == 0 && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    for (int i = 0; i < 4; ++i) WriteFloat(kD3D11CbPixelBase, 4 * i, colour[i]);
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelFlagConstant(int flag)
{
    // There is no cache comparison, so every call flushes, and it flushes before the device check.
    D3D11FlushPendingDraws();
    if (!Ready()) return -1;
    WriteFloat(kD3D11CbPixelBase, 16, flag ? 1.0f : 0.0f);
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexScalarConstant(float value)
{
    // Only the first float is compared. The four copies at bytes 224..236 are always written
    // together, so that float stands for all four.
    if (D3D11StandardBufferBytes(kD3D11CbVertexBase) && ReadFloat(kD3D11CbVertexBase, 224) == value && !Forced())
        return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    for (int i = 0; i < 4; ++i) WriteFloat(kD3D11CbVertexBase, 224 + 4 * i, value);
    return 0;
}

// Bytes 240, 244 and 248 follow the scalar's four floats at 224..236.
int Graphics_D3D11_StateCache_SetSpecularEnable(int flag) { return FlagSet(&C().SpecularEnable, flag, 248); }
int Graphics_D3D11_StateCache_SetDiffuseSource(int flag) { return FlagSet(&C().DiffuseFromVertex, flag, 240); }
int Graphics_D3D11_StateCache_SetSpecularSource(int flag) { return FlagSet(&C().SpecularFromVertex, flag, 244); }
// Fog enable and lighting enable are kept only in the cache (offset -1).
int Graphics_D3D11_StateCache_SetFogEnable(int flag) { return FlagSet(&C().FogEnable, flag, -1); }
int Graphics_D3D11_Light_EnableLighting(int flag) { return FlagSet(&C().LightingEnable, flag, -1); }

int Graphics_D3D11_Fog_SetEnable(int flag)
{
    // Without a device this returns 0, not the -1 that FlagSet itself would give.
    if (!Ready()) return 0;
    return FlagSet(&C().FogEnable, flag, -1);
}

int Graphics_D3D11_Fog_SetMode(int mode)
{
    if (!Ready()) return 0;
    // The fog mode goes through the flag path, so it is compared, flushed and cached but not
    // written to a buffer here.
    return FlagSet(&C().FogMode, mode, -1);
}

int Graphics_D3D11_Fog_ApplyEnableSetting()
{
    // The setter is called only when DrawSettings and the cache disagree.
    if (DrawSettings.fogEnable != C().FogEnable) Graphics_D3D11_StateCache_SetFogEnable(DrawSettings.fogEnable);
    return 0;
}

int Graphics_D3D11_DrawState_SetFilterMode(int mode)
{
    // The setter's result is dropped, so this always returns 0.
    Graphics_D3D11_StateCache_SetFilterMode(mode);
    return 0;
}

// ---- Whole-cache operations ------------------------------------------------------------------------

int Graphics_D3D11_StateCache_ResetVertexShader(int keep2DShader)
{
    D3D11StateCacheRecord& c = C();
    // A cached standard 2D shader stays bound when the caller asks to keep it.
    if (c.vertexShader2D && keep2DShader && !Forced()) return 0;
    // Nothing is bound, so there is nothing to clear unless forced.
    if (!Forced() && !c.VertexShader && !c.inputLayout) return 0;
    if (!Ready()) return -1;
    // When forced, both unbinds are sent whatever the cache holds.
    if (Forced() || c.VertexShader) {
        D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
        c.VertexShader = nullptr;
    }
    if (Forced() || c.inputLayout) {
        D3D11Ctx_IASetInputLayout(nullptr);
        c.inputLayout = nullptr;
    }
    c.vertexShader2D = 0;
    c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_ResetStages()
{
    if (!Ready()) return -1;
    // Clears the geometry, hull, domain and compute stages, then calls the four state-object
    // appliers for samplers, rasterizer, depth-stencil and blend.
    D3D11FlushPendingDraws();
    D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_HSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_DSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_CSSetShader(nullptr, nullptr, 0);
    Graphics_D3D11_StateObject_ApplySamplers();
    Graphics_D3D11_StateObject_ApplyRasterizer();
    Graphics_D3D11_StateObject_ApplyDepthStencil();
    Graphics_D3D11_StateObject_ApplyBlend();
    return 0;
}

// Targets of different sizes cannot be bound together: the device keeps
// what it had. A depth view without any colour target is bound as it is.
int Graphics_D3D11_StateCache_ApplyTargets()
{
    // The first slot holding a texture sets the reference size. Example: slot 0 at 1280 × 720 and
    // slot 1 at 640 × 360 returns 0 without binding, and so does a depth texture of another size.
    D3D11StateCacheRecord& c = C();
    int first = -1;
    for (int i = 0; i < kD3D11RenderTargets && first < 0; ++i)
        if (c.renderTargetTexture[i]) first = i;
    if (first >= 0) {
        const D3D11_TEXTURE2D_DESC& reference = c.renderTargetDesc[first];
        for (int i = first + 1; i < kD3D11RenderTargets; ++i)
            if (c.renderTargetTexture[i] &&
                (c.renderTargetDesc[i].Width != reference.Width || c.renderTargetDesc[i].Height != reference.Height))
                return 0;
        if (c.depthTexture && (c.depthDesc.Width != reference.Width || c.depthDesc.Height != reference.Height))
            return 0;
    }
    // All slots are passed, null views included, together with the cached depth view.
    D3D11Ctx_OMSetRenderTargets(kD3D11RenderTargets, c.renderTargetView, c.depthView);
    return 0;
}

void Graphics_D3D11_StateCache_ForgetBindings()
{
    // Only objects flagged as owned are released. Pointers to the others are simply cleared.
    // Descriptions, viewport, topology and the constant-buffer caches are left as they are.
    D3D11StateCacheRecord& c = C();
    // State objects made outside the caches belong to the bindings.
    for (int s = 0; s < kD3D11Samplers; ++s) {
        if (c.sampler[s] && c.samplerOwned[s]) D3D11SamplerState_Release(c.sampler[s]);
        c.sampler[s] = nullptr;
        c.samplerOwned[s] = 0;
    }
    if (c.rasterizer && c.rasterizerOwned) D3D11RasterizerState_Release(c.rasterizer);
    if (c.depthStencil && c.depthStencilOwned) D3D11DepthStencilState_Release(c.depthStencil);
    if (c.blend && c.blendOwned) D3D11BlendState_Release(c.blend);
    c.rasterizerOwned = c.depthStencilOwned = c.blendOwned = 0;
    c.rasterizer = nullptr;
    c.depthStencil = nullptr;
    c.blend = nullptr;
    for (auto& view : c.psShaderResources) view = nullptr;
    c.inputLayout = nullptr;
    c.VertexShader = nullptr;
    c.PixelShader = nullptr;
    c.indexBuffer = nullptr;
    c.vertexBuffer = nullptr;
    for (int i = 0; i < kD3D11RenderTargets; ++i) {
        c.renderTargetTexture[i] = nullptr;
        c.renderTargetView[i] = nullptr;
        c.renderTargetDesc[i] = D3D11_TEXTURE2D_DESC{};
    }
    c.depthTexture = nullptr;
    c.depthView = nullptr;
    c.depthDesc = D3D11_TEXTURE2D_DESC{};
}

int Graphics_D3D11_StateCache_Initialize()
{
    D3D11StateCacheRecord& c = C();
    // The order matters: defaults first, then force on, so every setter below writes into the
    // device even where the cache already matches.
    FilterShaderCacheReset();
    DescriptionDefaults();
    c.ForceReapply = 1;
    // (The defaults of the depth-stencil, blend and sampler descriptions
    // came with the rasterizer's.)
    for (int stage = 0; stage < 16; ++stage) {
        // Zero entries for the 16 stages are replaced by 3. Non-zero entries are kept.
        if (DrawSettings.addressU[stage] == 0) DrawSettings.addressU[stage] = 3;
        if (DrawSettings.addressV[stage] == 0) DrawSettings.addressV[stage] = 3;
        if (DrawSettings.addressW[stage] == 0) DrawSettings.addressW[stage] = 3;
    }
    Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, -1);
    // Set after SetSamplerFilter, which has just written -1 into FilterMode.
    c.FilterMode = 0;
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    c.texCoordTransformEnable = 0;
    SetIdentityMatrixF(&c.texCoordTransform);
    Graphics_D3D11_StateCache_UploadTexCoordTransform();
    // A new device holds no lights: the cache forgets those of the last
    // one, so that the next light set-up sends them all again.
    for (int light = 0; light < kD3D11Lights; ++light) c.light[light] = LightParams{}, c.lightEnable[light] = 0;
    c.lightEnableMax = 0;
    Graphics_D3D11_Light_EnableLighting(1);
    // The four four-float groups and the final 20.0f fill MaterialParams in member order.
    const MaterialParams material{
        {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetDiffuseSource(1);
    Graphics_D3D11_StateCache_SetSpecularSource(1);
    Graphics_D3D11_StateCache_SetSpecularEnable(1);
    Graphics_D3D11_StateCache_SetFogEnable(0);
    Graphics_D3D11_StateCache_SetFogColor(0);
    c.FogMode = 0;
    c.FogStart = 0.0f;
    c.FogEnd = 1.0f;
    // UpdateConstants runs once after the range is set and again once the density is 1.0f.
    Graphics_D3D11_Fog_UpdateConstants();
    c.FogDensity = 1.0f;
    Graphics_D3D11_Fog_UpdateConstants();
    for (float& channel : c.AmbientColor) channel = 0.0f;
    Graphics_D3D11_Light_UpdateConstants();
    const D3D11_VIEWPORT viewport{
        0.0f, 0.0f, static_cast<float>(GraphicsState.screenWidth), static_cast<float>(GraphicsState.screenHeight),
        0.0f, 1.0f};
    // Uses the screen size from GraphicsState. SetRenderTarget below then resets the viewport to
    // the back buffer's size if that buffer has a texture.
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    D3D11DrawState.shaderVariant = 0;
    const D3D11SwapChainSlot& main = D3D11SwapChainTable.slots[0];
    // Binds slot 0 of the swap-chain table as colour target 0.
    Graphics_D3D11_StateCache_SetRenderTarget(main.BackBuffer, main.renderTargetView, 0);
    Graphics_D3D11_StateCache_SetBlendMode(0);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D11DrawStateRecord& d = D3D11DrawState;
    // The draw state's alpha test starts at -1, and the wipe threshold at -1 too.
    d.alphaTestFunc = -1;
    d.alphaTestRef = 0;
    d.blendTexture = nullptr;
    d.blendTextureView = nullptr;
    d.blendTextureMode = 0;
    d.wipeThreshold = -1;
    d.texture = nullptr;
    d.textureView = nullptr;
    d.alphaOption = 0;
    d.colorKeyOption = 0;
    // Force is turned off here because ReapplyCore turns it on and off itself.
    c.ForceReapply = 0;
    Graphics_D3D11_StateCache_ReapplyCore();
    c.StateChanged = 1;
    d.dirty = 1;
    d.textureChanged = 0;
    // Queued vertices are dropped, not drawn. The write position returns to the start of Staging.
    D3D11VertexBatchRecord& batch = D3D11VertexBatch;
    batch.textureMode = 1;
    batch.drawColor = 0xFFFFFFFFu;
    batch.skipFlag = 0;
    batch.pendingCount = 0;
    batch.writePosition = batch.Staging;
    return 0;
}

int Graphics_D3D11_StateCache_ReapplyCore()
{
    D3D11StateCacheRecord& c = C();
    // Without a device this returns 0, whereas ReapplyAll returns -1.
    if (!Ready()) return 0;
    c.ForceReapply = 1;
    c.StateChanged = 1;
    Graphics_D3D11_StateCache_SetFogEnable(c.FogEnable);
    const D3D11_VIEWPORT viewport = c.Viewport;
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    Graphics_D3D11_DrawState_SetTexture(D3D11DrawState.texture, D3D11DrawState.textureView);
    Graphics_D3D11_StateCache_ResetStages();
    // With mixed samplers, FilterMode is -1: the default branch returns -1 and each sampler keeps
    // its own description.
    Graphics_D3D11_StateCache_SetFilterMode(c.FilterMode);
    Graphics_D3D11_DrawState_Resolve();
    const D3D11_DEPTH_STENCIL_DESC& depth = c.depthStencilDesc;
    // Cached fields are turned back into the values each setter accepts: 1 or 0 for depth writes,
    // and 2, 1 or 0 for culling.
    Graphics_D3D11_StateCache_SetZEnable(depth.DepthEnable);
    Graphics_D3D11_StateCache_SetZWrite(depth.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 1 : 0);
    Graphics_D3D11_StateCache_SetZFunc(depth.DepthFunc);
    Graphics_D3D11_StateCache_SetDepthBias(c.rasterizerDesc.DepthBias);
    Graphics_D3D11_StateCache_SetFillMode(c.rasterizerDesc.FillMode);
    const D3D11_CULL_MODE cull = c.rasterizerDesc.CullMode;
    Graphics_D3D11_StateCache_SetCullMode(cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0);
    const MaterialParams material = c.Material;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetSpecularEnable(c.SpecularEnable);
    Graphics_D3D11_StateCache_SetDiffuseSource(c.DiffuseFromVertex);
    Graphics_D3D11_StateCache_SetSpecularSource(c.SpecularFromVertex);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(c.primitiveTopology);
    Graphics_D3D11_StateCache_SetInputLayout(c.inputLayout);
    Graphics_D3D11_StateCache_SetVertexShader(c.VertexShader, 0);
    // An index buffer is re-sent only when one is cached.
    if (c.indexBuffer) Graphics_D3D11_StateCache_SetIndexBuffer(c.indexBuffer, static_cast<DXGI_FORMAT>(c.indexFormat));
    Graphics_D3D11_StateCache_SetPixelShader(c.PixelShader, 0);
    Graphics_D3D11_StateCache_SetVertexBuffer(c.vertexBuffer, 0);
    // Each standard constant buffer is marked dirty and uploaded, so the GPU copies match the CPU
    // bytes the setters wrote.
    for (D3D11ConstantBufferInfo* info : D3D11StandardConstantBuffers.buffers) {
        if (!info) continue;
        info->dirty = 1;
        Graphics_D3D11_ConstantBuffer_Upload(info);
    }
    // Returns null for a missing standard buffer, and that null is then bound in its slot.
    const auto buffer = [](int which) {
        D3D11ConstantBufferInfo* info = D3D11StandardConstantBuffers.buffers[which];
        return info ? info->buffer : nullptr;
    };
    int result = 0;
    // Slot 0 of both stages carries the common buffer. Slots 1..3 carry each stage's own buffers.
    const int vertexSlots[4] = {kD3D11CbCommon, kD3D11CbVertexBase, kD3D11CbVertexOther, kD3D11CbVertexLocal};
    const int pixelSlots[4] = {kD3D11CbCommon, kD3D11CbPixelBase, kD3D11CbPixelOther, kD3D11CbPixel256};
    for (UINT slot = 0; slot < 4; ++slot) {
        ID3D11Buffer* one = buffer(vertexSlots[slot]);
        // result keeps only the last call's return value.
        result = Graphics_D3D11_StateCache_SetVSConstantBuffers(slot, 1, &one);
    }
    for (UINT slot = 0; slot < 4; ++slot) {
        ID3D11Buffer* one = buffer(pixelSlots[slot]);
        result = Graphics_D3D11_StateCache_SetPSConstantBuffers(slot, 1, &one);
    }
    c.ForceReapply = 0;
    return result;
}

// After a device restart the state objects' descriptions were cleared with
// their caches: their defaults come back before everything is re-sent.
void Graphics_D3D11_StateCache_DescriptionDefaults() { DescriptionDefaults(); }

int Graphics_D3D11_StateCache_ReapplyAll()
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // A fill mode of 0 cannot come from SetFillMode, so it shows the descriptions were cleared and
    // must be set to their defaults again.
    if (c.rasterizerDesc.FillMode == 0) DescriptionDefaults();
    c.ForceReapply = 1;
    c.StateChanged = 1;
    // The texture is unbound, the options are cleared and pending vertices are discarded before
    // the blend mode and shader variant are re-sent.
    Graphics_D3D11_DrawState_SetTexture(nullptr, nullptr);
    D3D11DrawState.alphaOption = 0;
    D3D11DrawState.colorKeyOption = 0;
    D3D11VertexBatch.pendingCount = 0;
    Graphics_D3D11_DrawState_SetBlendMode(D3D11DrawState.blendMode, 0, 0);
    Graphics_D3D11_DrawState_SetShaderVariant(D3D11DrawState.shaderVariant);
    // Mixed anisotropy (-1) becomes 1 for every sampler.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(c.MaxAnisotropy == -1 ? 1 : c.MaxAnisotropy, -1);
    for (int s = 0; s < kD3D11Samplers; ++s) {
        const D3D11_SAMPLER_DESC d = c.samplerDesc[s];
        // A sampler whose U or V mode is refused skips its remaining axes.
        if (Graphics_D3D11_StateCache_SetAddressU(d.AddressU, s) < 0) continue;
        if (Graphics_D3D11_StateCache_SetAddressV(d.AddressV, s) < 0) continue;
        Graphics_D3D11_StateCache_SetAddressW(d.AddressW, s);
    }
    const Mat4F texCoord = c.texCoordTransform;
    Graphics_D3D11_StateCache_SetTexCoordTransform(c.texCoordTransformEnable, &texCoord);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(c.primitiveTopology);
    Graphics_D3D11_StateCache_SetFogEnable(c.FogEnable);
    Graphics_D3D11_Fog_SetMode(c.FogMode);
    Graphics_D3D11_StateCache_SetFogColor(static_cast<uint32_t>(c.FogColor));
    Graphics_D3D11_StateCache_SetFogRange(c.FogStart, c.FogEnd);
    Graphics_D3D11_Fog_UpdateConstants();
    SetWorldTransformD(&DrawSettings.world);
    SetViewTransformD(&DrawSettings.view);
    SetProjectionTransformD(&DrawSettings.projection);
    SetViewportTransformD(&Transforms.cameraViewport);
    Graphics_D3D11_Light_UpdateConstants();
    Graphics_D3D11_Light_EnableLighting(c.LightingEnable);
    // Lights of type 0 are skipped. The rest are re-sent with their enable state.
    for (int light = 0; light < kD3D11Lights; ++light) {
        if (c.light[light].type == 0) continue;
        const LightParams params = c.light[light];
        Graphics_D3D11_StateCache_SetLight(light, &params);
        Graphics_D3D11_StateCache_SetLightEnable(light, c.lightEnable[light]);
    }
    // Force is turned off before ReapplyCore, which forces its own pass.
    c.ForceReapply = 0;
    Graphics_D3D11_StateCache_ReapplyCore();
    return 0;
}

int Graphics_D3D11_DrawState_ReapplyAfterPresent()
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // ReapplyCore ends with force off, so force is turned on again for the blend mode and
    // DrawPrep_Apply(0), then off again.
    Graphics_D3D11_StateCache_ReapplyCore();
    c.ForceReapply = 1;
    Graphics_D3D11_DrawState_SetBlendMode(D3D11DrawState.blendMode, D3D11DrawState.colorKeyOption,
                                          D3D11DrawState.alphaOption);
    Graphics_D3D11_DrawPrep_Apply(0);
    c.ForceReapply = 0;
    return 0;
}

}  // namespace KyLib

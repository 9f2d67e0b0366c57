/*
 * Keeps the 2D vertex batch and the draw state that decides how the device is set up before a
 * batch is drawn. Vertices are reserved into one of three fixed arrays of pre-transformed vertices
 * and drawn with `DrawPrimitiveUP` when the primitive changes, the array fills, or a flush is
 * requested. Each draw-state setter compares the new value with the record and returns early when
 * nothing changed. Otherwise it flushes pending draws first, so batched vertices are drawn under
 * the old state, then raises `DrawStateDirty` and usually `stageSetupChanged`. `DrawPrep_Begin`
 * checks these flags and runs `DrawPrep_Apply`, which brings the state cache in line with the draw
 * settings. `Initialize`, `ReapplyAfterPresent` and `ReapplyAll` set `D3D9ForceReapply` so that
 * the setters resend values even when they equal the cached ones.
 */
#include "d3d9/KyD3D9DrawState.h"

#include <cstring>

#include "base/KyProcess.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyAsyncLoad.h"

namespace KyLib {

constinit D3D9DrawStateRecord D3D9DrawState{};
constinit D3D9VertexBatchRecord D3D9VertexBatch{};

namespace {

bool Ready() { return D3D9Api_HasDevice() != 0; }

// Raising `stageSetupChanged` makes the next preparation rebuild the texture-stage blend, not only
// the cached render states.
void Changed()
{
    DrawStateDirty = 1;
    D3D9DrawState.stageSetupChanged = 1;
}

void* ArrayOf(int32_t type)
{
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    // Types 0 and 1 select their own arrays. Any other value selects `vertices2`.
    return type == 0 ? static_cast<void*>(b.vertices0) : type == 1 ? static_cast<void*>(b.vertices1) : b.vertices2;
}

// Draws the current batch with the FVF and stride of its vertex type. It does not reset `count`;
// its callers do.
void Submit()
{
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    Graphics_D3D9_VertexBatch_SetFormat(b.type);
    // The primitive count comes from the vertex count, so a partial primitive left at the end is
    // not drawn.
    D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive),
                            static_cast<UINT>(D3D9PrimitiveCount(b.primitive, b.count)), ArrayOf(b.type),
                            static_cast<UINT>(kD3D9BatchStride[b.type]));
}

// Runs on the main thread with `handOff` 0, so the queued call flushes directly and is not queued
// again.
int32_t FlushUnpack(MainThreadCallRecord*) { return Graphics_D3D9_VertexBatch_Flush(0); }

// A texture's presence changing rebuilds the stage set-up; a change between
// two textures only rebinds them.
int32_t SetTextureSlot(IDirect3DTexture9*& slot, IDirect3DTexture9* texture)
{
    if (!Ready()) return -1;
    if (!D3D9ForceReapply && slot == texture) return 0;
    // Flushing before the change draws the vertices already batched with the texture they were
    // written for. During a forced reapply there is nothing to flush.
    if (!D3D9ForceReapply) D3D9FlushPendingDraws();
    if ((slot == nullptr) != (texture == nullptr)) D3D9DrawState.stageSetupChanged = 1;
    slot = texture;
    D3D9DrawState.texturesChanged = 1;
    DrawStateDirty = 1;
    return 0;
}

}  // namespace

// Counts the primitives that a vertex count forms, dropping any leftover vertices. For example, 7
// vertices form 2 triangle-list triangles, 3 line-list lines, or 5 strip or fan triangles. An
// unknown primitive type gives 0.
int32_t D3D9PrimitiveCount(int32_t primitive, int32_t vertices)
{
    switch (primitive) {
    case D3DPT_POINTLIST: return vertices;
    case D3DPT_LINELIST: return vertices / 2;
    case D3DPT_LINESTRIP: return vertices - 1;
    case D3DPT_TRIANGLELIST: return vertices / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return vertices - 2;
    default: return 0;
    }
}

int Graphics_D3D9_VertexBatch_Flush(int handOff)
{
    // A non-zero `handOff` queues the flush as a main-thread call and returns that call's result.
    if (handOff) {
        MainThreadCallRecord record{};
        record.procedure = FlushUnpack;
        return MainThreadCall(&record);
    }
    if (!Ready()) return -1;
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    // When an end request is pending, or when `skip` is set, the batch is dropped without drawing.
    // The count is still cleared below in every case.
    if (b.count > 0 && !EndRequestFlagGet()) {
        // A flush can be the first draw of a frame, so the scene is opened here if needed.
        if (!D3D9InScene) Graphics_D3D9_Scene_BeginOnce();
        if (!b.skip) Submit();
    }
    b.count = 0;
    return 0;
}

int D3D9FlushPendingDraws()
{
    Graphics_D3D9_VertexBatch_Flush(0);
    // Batched 2D vertices are drawn first and then the model drawing that was deferred through the
    // hook, which keeps the two in submission order.
    if (GraphicsHooks.ModelDeferredDrawFlush) GraphicsHooks.ModelDeferredDrawFlush();
    return 0;
}

int32_t Graphics_D3D9_VertexBatch_SetFormat(int32_t type)
{
    return Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[type < 0 || type > 2 ? 0 : type]);
}

void* Graphics_D3D9_VertexBatch_Reserve(int32_t primitive, int32_t n)
{
    // Deferred model draws are flushed before any 2D vertex is added, so that they are not drawn
    // over it.
    if (GraphicsHooks.ModelDeferredDrawFlush) GraphicsHooks.ModelDeferredDrawFlush();
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    // A different primitive, or a batch whose count would reach the capacity, is drawn and
    // restarted. The test is `>=`, so the array is never filled completely. For example, with
    // capacity 100, 90 batched and 10 more requested, the 90 are drawn first and the new 10 start
    // at index 0.
    if (b.primitive != primitive || b.count + n >= kD3D9BatchCapacity[b.type]) {
        if (b.count > 0) Submit();
        b.count = 0;
        b.primitive = primitive;
    }
    // The returned address is the slot at the old count. The caller writes `n` vertices there.
    auto* at = static_cast<uint8_t*>(ArrayOf(b.type)) + static_cast<size_t>(b.count) * kD3D9BatchStride[b.type];
    b.count += n;
    return at;
}

void Graphics_D3D9_VertexBatch_SelectType(int32_t type)
{
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    // Changing the type clamps it to 0..2 and sets the count to 0, so vertices reserved under the
    // previous type are not drawn.
    b.type = type < 0 || type > 2 ? 0 : type;
    b.count = 0;
}

int32_t Graphics_D3D9_DrawState_SetTexture(IDirect3DTexture9* texture)
{
    return SetTextureSlot(D3D9DrawState.texture, texture);
}

int32_t Graphics_D3D9_DrawState_SetBlendTexture(IDirect3DTexture9* texture, int32_t width, int32_t height)
{
    const int32_t result = SetTextureSlot(D3D9DrawState.blendTexture, texture);
    // The size is kept only after a successful bind of a real texture with positive sides. The
    // reciprocals turn texel positions into texture coordinates; for example, width 256 stores
    // 0.00390625.
    if (result == 0 && texture && width > 0 && height > 0) {
        D3D9DrawStateRecord& d = D3D9DrawState;
        d.blendWidth = static_cast<float>(width), d.blendHeight = static_cast<float>(height);
        d.blendInvWidth = 1.0f / d.blendWidth, d.blendInvHeight = 1.0f / d.blendHeight;
    }
    return result;
}

// Modes outside 0..2 have no stage template: they are refused.
int32_t Graphics_D3D9_DrawState_SetBlendTextureMode(int32_t mode, const int32_t* parameters)
{
    if (!Ready()) return -1;
    if (mode < 0 || mode > 2) return -1;
    D3D9DrawStateRecord& d = D3D9DrawState;
    // Mode 0 reads one parameter, mode 1 reads two (threshold and border range), and mode 2 reads
    // none. Missing parameters count as 0, so for mode 2 a matching mode alone counts as no
    // change.
    const int32_t p0 = parameters && mode < 2 ? parameters[0] : 0;
    const int32_t p1 = parameters && mode == 1 ? parameters[1] : 0;
    const bool same = d.blendTextureMode == mode && (mode == 2 || (mode == 0 && d.blendParam0 == p0) ||
                                                     (mode == 1 && d.blendThreshold == p0 && d.blendBorderRange == p1));
    if (!D3D9ForceReapply && same) return 0;
    if (!D3D9ForceReapply) D3D9FlushPendingDraws();
    d.blendTextureMode = mode;
    if (mode == 0) d.blendParam0 = p0;
    if (mode == 1) d.blendThreshold = p0, d.blendBorderRange = p1;
    Changed();
    return 0;
}

int32_t Graphics_D3D9_DrawState_SetAlphaTest(int32_t function, int32_t reference)
{
    if (!Ready()) return -1;
    D3D9DrawStateRecord& d = D3D9DrawState;
    if (!D3D9ForceReapply && d.alphaTestFunc == function && d.alphaTestRef == reference) return 0;
    // Unlike the texture setter, this flushes even during a forced reapply. The same holds for
    // `SetBlendMode` and `SetSelector`.
    D3D9FlushPendingDraws();
    d.alphaTestFunc = function, d.alphaTestRef = reference;
    Changed();
    return 0;
}

int32_t Graphics_D3D9_DrawState_SetBlendMode(int32_t mode, int32_t alphaTestUse, int32_t alphaChannelUse)
{
    if (!Ready()) return -1;
    D3D9DrawStateRecord& d = D3D9DrawState;
    if (!D3D9ForceReapply && d.blendMode == mode && d.alphaTestUse == alphaTestUse &&
        d.alphaChannelUse == alphaChannelUse)
        return 0;
    D3D9FlushPendingDraws();
    d.blendMode = mode, d.alphaTestUse = alphaTestUse, d.alphaChannelUse = alphaChannelUse;
    Changed();
    return 0;
}

namespace {

// Shared body of the three single-value selectors: an unchanged value does nothing, and a changed
// one flushes, stores and marks the stage set-up for rebuilding.
int32_t SetSelector(int32_t& slot, int32_t value)
{
    if (!Ready()) return -1;
    if (!D3D9ForceReapply && slot == value) return 0;
    D3D9FlushPendingDraws();
    slot = value;
    Changed();
    return 0;
}

}  // namespace

int32_t Graphics_D3D9_DrawState_SetShaderVariant(int32_t value)
{
    return SetSelector(D3D9DrawState.colourIgnore, value);
}
int32_t Graphics_D3D9_DrawState_SetUseAlpha(int32_t value) { return SetSelector(D3D9DrawState.useAlpha, value); }
int32_t Graphics_D3D9_DrawState_SetModulateColor(int32_t value) { return SetSelector(D3D9DrawState.modulate, value); }

void Graphics_D3D9_DrawPrep_Apply(uint32_t flags)
{
    D3D9DrawStateRecord& d = D3D9DrawState;
    D3D9StateCacheRecord& c = D3D9StateCache;
    const DrawSettingsRecord& s = DrawSettings;
    // The dirty flag is cleared first. Setters called below call `Changed`, which raises it again,
    // so the next `DrawPrep_Begin` runs this function once more and then finds nothing left to
    // change.
    DrawStateDirty = 0;
    const bool shaderPath = GraphicsState.programmableShaders != 0;
    const bool threeD = (flags & kD3D9Draw3DDepth) != 0;
    if (!(flags & kD3D9DrawKeepShaders)) {
        Graphics_D3D9_StateCache_ResetVertexShader(1);
        Graphics_D3D9_StateCache_ResetPixelShader(1);
    }
    // Only the cached bindings are cleared here, with no device call. A later indexed or stream
    // draw therefore finds them different and binds again.
    if (Ready() && (c.IndexBufferBound || D3D9ForceReapply)) c.IndexBufferBound = nullptr;
    if (Ready() && (c.StreamSource || D3D9ForceReapply)) c.StreamSource = nullptr, c.StreamStride = 0;
    if (flags & kD3D9DrawLighting) {
        // When the light table is marked for resending, the whole light state is applied;
        // otherwise lighting is only switched on. Lit draws take diffuse and specular colours from
        // the vertices.
        if (LightTable.resend) ApplyLightState();
        else if (!c.LightingEnable) Graphics_D3D9_Light_EnableLighting(1);
        if (c.DiffuseFromVertex != 1) Graphics_D3D9_StateCache_SetDiffuseSource(1);
        if (c.SpecularFromVertex != 1) Graphics_D3D9_StateCache_SetSpecularSource(1);
    } else if (c.LightingEnable) {
        Graphics_D3D9_Light_EnableLighting(0);
    }
    const int32_t specular = (flags & kD3D9DrawSpecular) ? 1 : 0;
    if (c.SpecularEnable != specular) Graphics_D3D9_StateCache_SetSpecularEnable(specular);
    // The 2D and 3D draws each have their own depth enable, write, compare and bias, chosen by
    // `kD3D9Draw3DDepth`.
    const int32_t zEnable = threeD ? s.zEnable3D : s.zEnable2D;
    if (zEnable) {
        const int32_t zWrite = threeD ? s.zWrite3D : s.zWrite2D, zFunc = threeD ? s.zCompare3D : s.zCompare2D;
        const int32_t bias = threeD ? s.depthBias3D : s.depthBias2D;
        if (c.ZEnable != zEnable) Graphics_D3D9_StateCache_SetZEnable(zEnable);
        if (c.ZWrite != zWrite) Graphics_D3D9_StateCache_SetZWrite(zWrite);
        if (c.ZFunc != zFunc) Graphics_D3D9_StateCache_SetZFunc(zFunc);
        if (c.DepthBias != bias) Graphics_D3D9_StateCache_SetDepthBias(bias);
    } else {
        if (c.ZEnable) Graphics_D3D9_StateCache_SetZEnable(0);
        // When depth testing is off, depth writes are switched off only for 2D draws. A 3D draw
        // leaves the cached write state as it is.
        if (!threeD && c.ZWrite) Graphics_D3D9_StateCache_SetZWrite(0);
    }
    // A fill mode of 0 in the settings means "leave unchanged".
    if (c.FillMode != s.fillMode && s.fillMode != 0) Graphics_D3D9_StateCache_SetFillMode(s.fillMode);
    const int32_t fog = (flags & kD3D9DrawFog) ? s.fogEnable : 0;
    if (c.FogEnable != fog) Graphics_D3D9_StateCache_SetFogEnable(fog);
    if (!(flags & kD3D9DrawCallerStages)) {
        int32_t testUse = 0, channelUse = 0;
        // The alpha choice applies only to textured, transparent draws that request an alpha
        // channel or an alpha test.
        if ((flags & kD3D9DrawTextured) && (flags & kD3D9DrawTransparent) &&
            (flags & (kD3D9DrawAlphaChannel | kD3D9DrawAlphaTest))) {
            // Blend modes other than 0 and 8, or bilinear filtering (filter mode 1) at non-integer
            // coordinates, use the alpha channel alone and never the test. For example, with blend
            // mode 0, filter mode 1, the int-coordinates flag and the alpha-test flag set, the
            // test is used.
            if ((s.blendMode != 0 && s.blendMode != 8) || (!(flags & kD3D9DrawIntCoords) && s.filterMode == 1)) {
                channelUse = 1;
            } else {
                testUse = (flags & kD3D9DrawAlphaTest) ? 1 : 0;
                channelUse = (flags & kD3D9DrawAlphaChannel) ? 1 : 0;
            }
        }
        // Any brightness other than white needs colour modulation. For example, brightness
        // 0xFF8080 gives `modulate` 1.
        const int32_t modulate = (flags & kD3D9DrawModulate) || (s.brightness & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
        const int32_t useAlpha = (flags & kD3D9DrawForceAlpha) || s.blendMode != 0 ? 1 : 0;
        if (d.modulate != modulate) Graphics_D3D9_DrawState_SetModulateColor(modulate);
        if (d.useAlpha != useAlpha) Graphics_D3D9_DrawState_SetUseAlpha(useAlpha);
        if (d.colourIgnore != 0) Graphics_D3D9_DrawState_SetShaderVariant(0);
        if (d.blendMode != s.blendMode || d.alphaTestUse != testUse || d.alphaChannelUse != channelUse)
            Graphics_D3D9_DrawState_SetBlendMode(s.blendMode, testUse, channelUse);
        // An alpha-test mode of -1 means no test, and its reference is stored as 0 so that it
        // compares equal to the record's initial value.
        const int32_t testRef = s.alphaTestMode == -1 ? 0 : s.alphaTestRef;
        if (d.alphaTestFunc != s.alphaTestMode || d.alphaTestRef != testRef)
            Graphics_D3D9_DrawState_SetAlphaTest(s.alphaTestMode, testRef);
        // The last argument is 0 only for a 3D draw with specular on, and 1 otherwise.
        if (d.stageSetupChanged || d.texturesChanged)
            Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, threeD && specular ? 0 : 1);
    } else if (shaderPath) {
        // When the caller supplies its own stages on the shader path, the stage blend is rebuilt
        // only when the bound pixel shader does not fit the draw. An internal shader is replaced
        // for a 3D specular draw, and a missing or external one is replaced for any other draw.
        const IDirect3DPixelShader9* bound = c.PixelShader;
        const bool kept = bound && c.PixelShaderInternal;
        if (!kept && (!threeD || !specular)) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
        else if (kept && threeD && specular) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 0);
    }
    const int32_t shade = (flags & kD3D9DrawGouraud) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
    if (c.ShadeMode != shade) Graphics_D3D9_StateCache_SetShadeMode(shade);
    if (c.FilterMode != s.filterMode) Graphics_D3D9_StateCache_SetFilterMode(s.filterMode);
    // Anisotropy below 1 is raised to 1, the lowest level Direct3D accepts.
    const int32_t anisotropy = s.maxAnisotropy < 1 ? 1 : s.maxAnisotropy;
    if (c.MaxAnisotropyAll != anisotropy) Graphics_D3D9_StateCache_SetMaxAnisotropy(anisotropy, -1);
    // Culling is switched off directly on the device, without going through the cache setter,
    // whenever the draw does not ask for it.
    if (!(flags & kD3D9DrawCull) && c.CullMode != 0 && Ready()) {
        if (!D3D9ForceReapply) D3D9FlushPendingDraws();
        D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        c.CullMode = 0;
        DrawStateDirty = 1;
    }
    // With the addressing flag, the first 8 samplers take the modes from the settings. Without it,
    // the first 4 are forced to clamp, which keeps texture edges from wrapping around.
    if (flags & kD3D9DrawAddressing) {
        for (int32_t n = 0; n < 8; ++n) {
            if (c.AddressU[n] != s.addressU[n]) Graphics_D3D9_StateCache_SetAddressU(s.addressU[n], n);
            if (c.AddressV[n] != s.addressV[n]) Graphics_D3D9_StateCache_SetAddressV(s.addressV[n], n);
        }
    } else {
        for (int32_t n = 0; n < 4; ++n)
            if (c.AddressU[n] != D3DTADDRESS_CLAMP || c.AddressV[n] != D3DTADDRESS_CLAMP)
                Graphics_D3D9_StateCache_SetAddressMode(D3DTADDRESS_CLAMP, n);
    }
    // `DrawPrep_Begin` compares the next draw's flags with this value to decide whether
    // preparation is needed.
    d.lastFlags = flags;
}

void Graphics_D3D9_DrawPrep_Begin(IDirect3DTexture9* texture, uint32_t flags)
{
    // The order matters. The scene is opened, and the texture is set, which may flush the batch.
    // Only then are the render states prepared for the new draw.
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawState_SetTexture(texture);
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
    // A new texture can change the stage blend even when the flags and dirty state let preparation
    // be skipped.
    if (D3D9DrawState.texturesChanged) Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
}

int Graphics_D3D9_DrawState_UpdateTargetFlag()
{
    const DrawSettingsRecord& s = DrawSettings;
    int32_t flag = 0;
    bool extra = false;
    // Any extra render target above 0 keeps the flag at 0.
    for (int32_t target : s.extraTargets) extra = extra || target > 0;
    const int32_t target = s.drawTarget;
    // Targets -2 to -5 are not graph handles and are not looked up. A graph target raises the flag
    // only when it is a hardware graph that requested alpha.
    if (!extra && target != -2 && target != -3 && target != -4 && target != -5)
        if (const GraphRecord* graph = LookupGraphRecord(target, nullptr))
            flag = graph->set && graph->set->request[kReqHardware] && graph->set->request[kReqAlpha] ? 1 : 0;
    if (flag != D3D9DrawState.targetAlpha) {
        D3D9DrawState.targetAlpha = flag;
        D3D9DrawState.stageSetupChanged = 1;
        DrawStateDirty = 1;
    }
    return 0;
}

int Graphics_D3D9_DrawState_SetBlendGraph(GraphRecord* graph, int mode, const int* parameters)
{
    if (!Ready()) return -1;
    // Only a hardware graph with at least one texture can act as blend graph, and its first
    // texture is used. Anything else clears the blend graph setting to -1 and unbinds the blend
    // texture. The function returns 0 either way.
    if (graph && graph->set && graph->set->request[kReqHardware] && graph->set->textureCount > 0) {
        const GraphTextureEntry& entry = graph->set->textures[0];
        const D3D9TextureObjects* o = D3D9TextureObjectsOf(entry.device);
        Graphics_D3D9_DrawState_SetBlendTexture(o ? static_cast<IDirect3DTexture9*>(o->texture) : nullptr,
                                                entry.textureWidth, entry.textureHeight);
        Graphics_D3D9_DrawState_SetBlendTextureMode(mode, parameters);
    } else {
        DrawSettings.blendGraph = -1;
        Graphics_D3D9_DrawState_SetBlendTexture(nullptr, 0, 0);
    }
    return 0;
}

int Graphics_D3D9_DrawState_RefreshDrawColor()
{
    const DrawSettingsRecord& s = DrawSettings;
    // The vertex colour takes its alpha from the low byte of `blendParam` when a blend mode is
    // active, and 255 otherwise. For example, blend parameter 128 with white brightness gives
    // 0x80FFFFFF.
    const uint32_t alpha = s.blendMode != 0 ? static_cast<uint32_t>(s.blendParam & 0xFF) : 255u;
    D3D9VertexBatch.colour = alpha << 24 | (s.brightness & 0xFFFFFF);
    return 0;
}

int Graphics_D3D9_DrawState_SetFilterMode(int mode)
{
    return Graphics_D3D9_StateCache_SetFilterMode(mode) < 0 ? -1 : 0;
}

int Graphics_D3D9_DrawState_ReapplyAfterPresent()
{
    if (!Ready()) return -1;
    Graphics_D3D9_StateCache_ReapplyCore();
    // Forcing makes the setters below resend values equal to the cached ones, which the device may
    // no longer hold after presenting. Preparing with flags 0 also makes 0 the last flags.
    D3D9ForceReapply = 1;
    const D3D9DrawStateRecord& d = D3D9DrawState;
    Graphics_D3D9_DrawState_SetBlendMode(d.blendMode, d.alphaTestUse, d.alphaChannelUse);
    Graphics_D3D9_DrawPrep_Apply(0);
    D3D9ForceReapply = 0;
    return 0;
}

int Graphics_D3D9_StateCache_Initialize()
{
    if (!Ready()) return -1;
    FilterShaderCacheReset();
    D3D9VertexBatchRecord& b = D3D9VertexBatch;
    // The batch vertices are pre-transformed: z stays 0 and rhw 1, so callers only write x, y,
    // colour and coordinates. Type 2 also gets a white specular colour.
    for (D3D9BatchVertex0& v : b.vertices0) v.z = 0, v.rhw = 1.0f;
    for (D3D9BatchVertex1& v : b.vertices1) v.z = 0, v.rhw = 1.0f;
    for (D3D9BatchVertex2& v : b.vertices2) v.z = 0, v.rhw = 1.0f, v.specular = 0xFFFFFFFF;
    D3D9StateCacheRecord& c = D3D9StateCache;
    DrawSettingsRecord& s = DrawSettings;
    for (int n = 0; n < 16; ++n) {
        // An address mode of 0 is not a valid Direct3D value, so unset modes become clamp before
        // being sent.
        if (s.addressU[n] == 0) s.addressU[n] = D3DTADDRESS_CLAMP;
        if (s.addressV[n] == 0) s.addressV[n] = D3DTADDRESS_CLAMP;
        if (s.addressW[n] == 0) s.addressW[n] = D3DTADDRESS_CLAMP;
        const auto sampler = static_cast<DWORD>(n);
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSU, static_cast<DWORD>(s.addressU[n]));
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSV, static_cast<DWORD>(s.addressV[n]));
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSW, static_cast<DWORD>(s.addressW[n]));
        // Mode 0 and 1 also set the mip filter, 2 magnifies anisotropically:
        // the next filter-mode setter sends its own values anyway.
        static constexpr int32_t kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
                                                   {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
                                                   {D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
        if (c.FilterMode >= 0 && c.FilterMode <= 2)
            c.MagFilter[n] = kFilters[c.FilterMode][0], c.MinFilter[n] = kFilters[c.FilterMode][1],
            c.MipFilter[n] = kFilters[c.FilterMode][2];
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_MAGFILTER, static_cast<DWORD>(c.MagFilter[n]));
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_MINFILTER, static_cast<DWORD>(c.MinFilter[n]));
        D3D9Dev_SetSamplerState(sampler, D3DSAMP_MIPFILTER, static_cast<DWORD>(c.MipFilter[n]));
        c.MaxAnisotropy[n] = 1;
    }
    D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9Dev_SetRenderState(D3DRS_LIGHTING, TRUE);
    D3D9Dev_SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    D3D9Dev_SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    D3D9Dev_SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    D3D9Dev_SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    D3D9Dev_SetRenderState(D3DRS_FOGENABLE, FALSE);
    D3D9Dev_SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    D3D9Dev_SetRenderState(D3DRS_FOGCOLOR, 0);
    const float fogStart = 0.0f, fogEnd = 1.0f;
    // Direct3D takes fog start and end as the bit patterns of floats in a DWORD. `memcpy` copies
    // those bits without converting the value.
    DWORD bits = 0;
    std::memcpy(&bits, &fogStart, 4);
    D3D9Dev_SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &fogEnd, 4);
    D3D9Dev_SetRenderState(D3DRS_FOGEND, bits);
    D3D9Dev_GetMaterial(&c.Material);
    c.AlphaTestEnable = c.AlphaRef = c.AlphaFunc = c.AlphaBlendEnable = c.SeparateAlphaBlendEnable = 0;
    c.TextureFactor = 0;
    c.SrcBlend = c.DestBlend = c.BlendOp = c.SrcBlendAlpha = c.DestBlendAlpha = c.BlendOpAlpha = 0;
    c.StagesInUse = 0;
    for (D3D9StageSetup& stage : c.Stages)
        stage = D3D9StageSetup{
            0, 0, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE};
    c.LightingEnable = 1, c.MaxAnisotropyAll = 1, c.ShadeMode = D3DSHADE_FLAT;
    c.ZEnable = 1, c.ZWrite = 0, c.ZFunc = D3DCMP_LESSEQUAL, c.DepthBias = 0, c.FillMode = D3DFILL_SOLID;
    c.CullMode = 0, c.SpecularEnable = 1, c.FogEnable = 0, c.FogColor = 0, c.FogMode = 0;
    c.FogStart = 0.0f, c.FogEnd = 1.0f;
    for (int n = 0; n < 16; ++n)
        c.AddressU[n] = s.addressU[n], c.AddressV[n] = s.addressV[n], c.AddressW[n] = s.addressW[n];
    c.Viewport = D3DVIEWPORT9{
        0,    0,   static_cast<DWORD>(GraphicsState.screenWidth), static_cast<DWORD>(GraphicsState.screenHeight),
        0.0f, 1.0f};
    // The value 3 lies outside the filter table's 0..2, so the cache does not claim any of those
    // modes as set.
    c.FilterMode = 3;
    c.RenderTargets[0] = D3D9GlobalObjects.BackBuffer;
    D3D9DrawStateRecord& d = D3D9DrawState;
    DrawStateDirty = 1;
    // An alpha-test function of -1 means off, matching the -1 mode in the settings. Blend
    // threshold -1 means no threshold.
    d.modulate = d.useAlpha = 0, d.blendMode = 0, d.blendThreshold = -1;
    d.alphaTestFunc = -1, d.alphaTestRef = 0, d.alphaTestUse = d.alphaChannelUse = 0;
    d.stageSetupChanged = 1, d.texturesChanged = 0;
    d.blendTexture = nullptr, d.blendTextureMode = 0, d.texture = nullptr;
    b.colour = 0xFFFFFFFF, b.skip = 0, D3D9InScene = 0, b.count = 0;
    // The order matters. The vertex type is chosen, the core states are sent, the scene is opened,
    // and only then is the draw state prepared on the fresh cache.
    Graphics_D3D9_VertexBatch_SelectType(1);
    Graphics_D3D9_StateCache_ReapplyCore();
    Graphics_D3D9_Scene_BeginOnce();
    Graphics_D3D9_DrawPrep_Apply(0);
    // The batch starts with one point at (0, 0); its colour is transparent
    // black, so that its first flush leaves the target unchanged.
    b.count = 0;
    b.primitive = D3DPT_POINTLIST;
    D3D9BatchVertex0& first = b.vertices0[0];
    first.x = first.y = first.z = 0;
    first.diffuse = 0;
    // The starting point is counted only when the batch uses type 0, the array that point was
    // written into.
    if (b.type == 0) b.count = 1;
    return 0;
}

int32_t Graphics_D3D9_StateCache_ReapplyAll()
{
    if (!Ready()) return -1;
    D3D9StateCacheRecord& c = D3D9StateCache;
    D3D9DrawStateRecord& d = D3D9DrawState;
    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    D3D9ForceReapply = 1;
    DrawStateDirty = 1;
    // Clearing the cached texture makes the next `SetTexture` bind even the same texture again.
    // Setting the count to 0 drops batched vertices that the device may not have kept.
    d.texture = nullptr;
    D3D9VertexBatch.count = 0;
    Graphics_D3D9_DrawState_SetBlendMode(d.blendMode, d.alphaTestUse, d.alphaChannelUse);
    Graphics_D3D9_DrawState_SetShaderVariant(d.colourIgnore);
    Graphics_D3D9_StateCache_SetCullMode(c.CullMode);
    Graphics_D3D9_StateCache_SetFilterMode(c.FilterMode);
    Graphics_D3D9_StateCache_SetShadeMode(c.ShadeMode);
    Graphics_D3D9_StateCache_SetMaxAnisotropy(c.MaxAnisotropyAll, -1);
    Graphics_D3D9_StateCache_SetCullMode(c.CullMode);
    for (int32_t n = 0; n < 8; ++n) {
        Graphics_D3D9_StateCache_SetAddressU(c.AddressU[n], n);
        Graphics_D3D9_StateCache_SetAddressV(c.AddressV[n], n);
        Graphics_D3D9_StateCache_SetAddressW(c.AddressW[n], n);
    }
    for (int32_t n = 0; n < 8; ++n) {
        const D3DMATRIX matrix = c.TexTransform[n];
        Graphics_D3D9_StateCache_SetTexCoordTransform(c.TexTransformEnable[n], &matrix, n);
    }
    Graphics_D3D9_StateCache_SetFogEnable(c.FogEnable);
    Graphics_D3D9_StateCache_SetFogMode(c.FogMode);
    Graphics_D3D9_StateCache_SetFogColor(c.FogColor);
    Graphics_D3D9_StateCache_SetFogRange(c.FogStart, c.FogEnd);
    Graphics_D3D9_StateCache_SetFogDensity(c.FogDensity);
    Graphics_D3D9_StateCache_SetZEnable(c.ZEnable);
    Graphics_D3D9_StateCache_SetZWrite(c.ZWrite);
    Graphics_D3D9_StateCache_SetZFunc(c.ZFunc);
    Graphics_D3D9_StateCache_SetDepthBias(c.DepthBias);
    Graphics_D3D9_StateCache_SetFillMode(c.FillMode);
    const Mat4D world = DrawSettings.world, view = DrawSettings.view, projection = DrawSettings.projection;
    const Mat4D viewport = Transforms.cameraViewport;
    SetWorldTransformD(&world);
    SetViewTransformD(&view);
    SetProjectionTransformD(&projection);
    SetViewportTransformD(&viewport);
    const D3DMATERIAL9 material = c.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetSpecularEnable(c.SpecularEnable);
    Graphics_D3D9_StateCache_SetDiffuseSource(c.DiffuseFromVertex);
    Graphics_D3D9_StateCache_SetSpecularSource(c.SpecularFromVertex);
    // Each 0..1 float becomes a byte, and the bytes are packed as A, R, G, B from components 3, 0,
    // 1, 2. For example, (1, 0.5, 0, 1) gives 0xFFFF7F00, since 0.5 x 255 truncates to 127.
    const auto channel = [](float value) { return static_cast<uint32_t>(static_cast<int32_t>(value * 255.0f)) & 0xFF; };
    Graphics_D3D9_StateCache_SetAmbient(channel(c.AmbientColor[3]) << 24 | channel(c.AmbientColor[0]) << 16 |
                                        channel(c.AmbientColor[1]) << 8 | channel(c.AmbientColor[2]));
    Graphics_D3D9_Light_EnableLighting(c.LightingEnable);
    for (int32_t n = 0; n < 256; ++n) {
        // Slots whose light type is 0 were never set and are skipped.
        if (c.Lights[n].Type == 0) continue;
        const D3DLIGHT9 light = c.Lights[n];
        Graphics_D3D9_StateCache_SetLight(n, &light);
        Graphics_D3D9_StateCache_SetLightEnable(n, c.LightEnabled[n]);
    }
    const RECT area = DrawSettings.drawArea;
    const D3DVIEWPORT9 areaViewport{static_cast<DWORD>(area.left),
                                    static_cast<DWORD>(area.top),
                                    static_cast<DWORD>(area.right - area.left),
                                    static_cast<DWORD>(area.bottom - area.top),
                                    0.0f,
                                    1.0f};
    // The viewport and scissor are restored only for a non-empty draw area. An empty area leaves
    // the device's own values.
    if (area.right > area.left && area.bottom > area.top) {
        Graphics_D3D9_StateCache_SetViewport(&areaViewport);
        Graphics_D3D9_StateCache_SetScissor(&area);
    }
    // Each stage reads the texture coordinates with its own index, up to the device's stage count
    // and at most 16.
    for (int32_t n = 0; n < D3D9GlobalObjects.TextureStageCount && n < 16; ++n) {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(n), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(n));
        c.Stages[n].texCoordIndex = n;
    }
    // Both stage-blend variants are applied, the last-argument-0 one used for 3D specular draws
    // and the 1 one used otherwise, and the core states are sent last before forcing ends.
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 0);
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_ReapplyCore();
    D3D9ForceReapply = 0;
    return 0;
}

}  // namespace KyLib

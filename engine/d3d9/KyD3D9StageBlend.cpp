/*
 * Turns a draw's blend and texture settings into Direct3D 9 texture-stage, blend, alpha-test and
 * pixel-shader state. Graphics_D3D9_StateCache_ApplyStageBlend either copies an explicit
 * description or builds a Working set-up from D3D9DrawState. For the second case it picks a row of
 * D3D9BlendModeTable, then either a base pixel shader or stage templates from
 * Graphics_D3D9_StageTemplate, then the alpha test and texture factor. Send writes the result
 * through D3D9StateCache, sending every value when D3D9ForceReapply is set and only the changes
 * otherwise. Graphics_D3D9_StateCache_SetStageBlend flushes pending draws first, then marks the
 * draw state changed so the next apply rebuilds it.
 */
#include "d3d9/KyD3D9StageBlend.h"

#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9Textures.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"

namespace KyLib {

// Marks a value to leave as it is. The send helpers skip it, except that SendState re-sends its
// cached value under force.
constexpr int32_t kKeep = -1;

// Indexed by blend mode 0 to 22; the third column is the kind (0 to 6) that picks stage templates
// and shader rows. Rows holding kKeep leave the device's blend factors untouched. ApplyStageBlend
// remaps mode 0 and, on devices with blend ops, mode 3 before the lookup.
const D3D9BlendModeRow D3D9BlendModeTable[23] = {
    {kKeep, kKeep, 0, D3DBLENDOP_ADD, 0, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD, 1, 1},
    {kKeep, kKeep, 0, D3DBLENDOP_ADD, 0, 1},
    {kKeep, kKeep, 0, D3DBLENDOP_ADD, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 2, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 1, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ZERO, D3DBLEND_ONE, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 0, D3DBLENDOP_ADD, 1, 0},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_REVSUBTRACT, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 4, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 4, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 4, D3DBLENDOP_REVSUBTRACT, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 5, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 6, D3DBLENDOP_ADD, 1, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, 6, D3DBLENDOP_ADD, 1, 1},
};

namespace {

// Short names for texture-argument values. Inv and A are modifier flags that are ORed onto an
// argument, never used alone.
constexpr int16_t T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, Cur = D3DTA_CURRENT, F = D3DTA_TFACTOR, S = D3DTA_SPECULAR;
constexpr int16_t Inv = D3DTA_COMPLEMENT, A = D3DTA_ALPHAREPLICATE;

// Fills unused stages: both operations disabled and every argument kKeep, so only the operations
// ever reach the device.
constexpr D3D9StageSetup kTerminator{0, kKeep, kKeep, kKeep, kKeep, D3DTOP_DISABLE, kKeep, kKeep, D3DTOP_DISABLE};

// Takes colour before alpha, but stores the alpha fields first to match the field order. The
// texture is 0 and the result target is kKeep.
D3D9StageSetup Stage(int32_t index, int16_t colourOp, int16_t colour1, int16_t colour2, int16_t alphaOp, int16_t alpha1,
                     int16_t alpha2)
{
    return D3D9StageSetup{0, index, kKeep, alpha1, alpha2, alphaOp, colour1, colour2, colourOp};
}

// The colour of the stage that samples the main texture, by kind.
void MainColour(int32_t kind, int32_t modulate, int32_t useAlpha, D3D9StageSetup& s)
{
    // Kinds 2 and 5 sample the complemented texture in every colour branch below except the
    // MODULATE4X one.
    const bool inverted = kind == 2 || kind == 5;
    const int16_t texture = static_cast<int16_t>(inverted ? T | Inv : T);
    // Kinds 3 and 6 always take texture times diffuse at 4x, whatever modulate and useAlpha say.
    if (kind == 3 || kind == 6) {
        s.colourOp = D3DTOP_MODULATE4X, s.colourArg1 = T, s.colourArg2 = D;
    } else if ((kind == 4 || kind == 5) && !modulate && useAlpha) {
        s.colourOp = D3DTOP_MODULATE, s.colourArg1 = texture, s.colourArg2 = D | A;
    } else if (modulate) {
        s.colourOp = D3DTOP_MODULATE, s.colourArg1 = texture, s.colourArg2 = D;
    } else {
        s.colourOp = D3DTOP_SELECTARG1, s.colourArg1 = texture, s.colourArg2 = kKeep;
    }
}

// Premultiplied kinds multiply the colour by the diffuse alpha in a last
// stage when the main-texture stage did not.
bool NeedsPremultiplyStage(int32_t kind, int32_t modulate, int32_t useAlpha)
{
    // Example: kind 4 with modulate 1 and useAlpha 1 is true, because MainColour used the plain
    // diffuse colour. Kind 4 with modulate 0 and useAlpha 1 is false, because MainColour already
    // multiplied by the diffuse alpha.
    return ((kind == 4 || kind == 5) && modulate && useAlpha) || (kind == 6 && useAlpha);
}

// Single-texture chain; h is the alpha source. It returns 1 stage, or 2 when kind 1 or a
// premultiply stage adds one.
int32_t SlotZero(int32_t kind, int32_t m, int32_t u, int32_t h, D3D9StageSetup* s)
{
    int32_t n = 0;
    D3D9StageSetup first = Stage(0, 0, kKeep, kKeep, 0, kKeep, kKeep);
    MainColour(kind, m, u, first);
    // Alpha source 0 takes diffuse alpha only. Otherwise useAlpha 0 takes the texture alpha, and
    // useAlpha 1 multiplies texture and diffuse alpha.
    if (h == 0) first.alphaOp = D3DTOP_SELECTARG2, first.alphaArg2 = D;
    else if (u == 0) first.alphaOp = D3DTOP_SELECTARG1, first.alphaArg1 = T;
    else first.alphaOp = D3DTOP_MODULATE, first.alphaArg1 = T, first.alphaArg2 = D;
    s[n++] = first;
    // Kind 1 mixes current colour and the texture factor, weighted by the current alpha, in a
    // second stage.
    if (kind == 1) s[n++] = Stage(0, D3DTOP_BLENDCURRENTALPHA, Cur, F, D3DTOP_SELECTARG1, Cur, kKeep);
    else if (NeedsPremultiplyStage(kind, m, u))
        s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
    return n;
}

// Cross-fade: the blend texture on stage 0, the main texture faded in by
// the texture factor's alpha on stage 1.
int32_t SlotCrossFade(int32_t kind, int32_t m, int32_t u, D3D9StageSetup* s)
{
    int32_t n = 0;
    // Uses five stages, or six for kind 6 with alpha: (current − texture) × factor + texture, then
    // ×4 by diffuse. Stages 1 and 3 both sample the main texture, which is why ApplyStageBlend
    // also binds it to stage 3 on this path.
    if (kind == 3 || kind == 6) {
        s[n++] = Stage(1, D3DTOP_SELECTARG1, T, kKeep, D3DTOP_SELECTARG1, T, kKeep);
        s[n++] = Stage(0, D3DTOP_SUBTRACT, Cur, T, D3DTOP_SUBTRACT, Cur, T);
        s[n++] = Stage(0, D3DTOP_MODULATE, Cur, F, D3DTOP_MODULATE, Cur, F);
        s[n++] = Stage(0, D3DTOP_ADD, Cur, T, D3DTOP_ADD, Cur, T);
        s[n++] = Stage(0, D3DTOP_MODULATE4X, Cur, D, D3DTOP_MODULATE, Cur, D);
        if (kind == 6 && u) s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
        return n;
    }
    s[n++] = Stage(0, D3DTOP_SELECTARG1, T, kKeep, D3DTOP_SELECTARG1, T, kKeep);
    // Per the Direct3D rule Arg1·α + Arg2·(1−α), with α the factor's alpha: blendParam0 0 yields
    // the main texture alone, 255 the blend texture alone, and 128 roughly an even mix.
    s[n++] = Stage(1, D3DTOP_BLENDFACTORALPHA, Cur, T, D3DTOP_BLENDFACTORALPHA, Cur, T);
    const bool inverted = kind == 2 || kind == 5;
    // Inverted kinds complement the mixed colour before modulating by diffuse. Other kinds add a
    // diffuse stage only when modulate or useAlpha is set.
    if (inverted) s[n++] = Stage(0, D3DTOP_MODULATE, Cur | Inv, D, D3DTOP_MODULATE, Cur, D);
    else if (m || u) s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D, D3DTOP_MODULATE, Cur, D);
    if ((kind == 4 || kind == 5) && u) s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
    return n;
}

// Border blend: the blend texture's alpha against the texture factor on
// stage 0; the main texture on stage 1 (stage 2 with an alpha channel).
int32_t SlotBorder(int32_t kind, int32_t m, int32_t u, int32_t h, D3D9StageSetup* s)
{
    int32_t n = 0;
    // Stage 0 alpha multiplies the blend texture's alpha by the factor alpha only for kinds 0 and
    // 4 with every flag clear, and adds them otherwise. ApplyStageBlend later overwrites this op
    // with SUBTRACT or ADD for soft borders.
    const bool modulateAlpha = (kind == 0 || kind == 4) && m == 0 && u == 0 && h == 0;
    s[n++] = Stage(0, D3DTOP_SELECTARG2, kKeep, D, modulateAlpha ? D3DTOP_MODULATE : D3DTOP_ADD, T, F);
    // By default the main stage's alpha is current × diffuse, read through texture coordinate set
    // 1.
    D3D9StageSetup main = Stage(1, 0, kKeep, kKeep, D3DTOP_MODULATE, Cur, D);
    MainColour(kind, m, u, main);
    // Alpha source 1 inserts a stage that multiplies current alpha by specular alpha. The main
    // stage moves to stage 2 and multiplies its texture alpha into that result.
    if (h == 1) {
        s[n++] = Stage(1, D3DTOP_SELECTARG1, Cur, kKeep, D3DTOP_MODULATE, S, Cur);
        main.alphaOp = D3DTOP_MODULATE, main.alphaArg1 = T, main.alphaArg2 = Cur;
    }
    s[n++] = main;
    if (NeedsPremultiplyStage(kind, m, u))
        s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
    return n;
}

// Alpha mask: the main texture on stage 0, its alpha multiplied by the
// blend texture's on stage 1.
int32_t SlotMask(int32_t kind, int32_t m, int32_t u, D3D9StageSetup* s)
{
    int32_t n = 0;
    const bool inverted = kind == 2 || kind == 5;
    if (inverted) {
        s[n++] = Stage(0, D3DTOP_SELECTARG1, T, kKeep, D3DTOP_SELECTARG1, T, kKeep);
        s[n++] = Stage(1, D3DTOP_SELECTARG1, Cur, kKeep, D3DTOP_MODULATE, Cur, T);
        s[n++] = Stage(0, D3DTOP_MODULATE, Cur | Inv, D, D3DTOP_MODULATE, Cur, D);
    } else {
        // Called with modulate and useAlpha both 0, so MainColour only selects the texture, or
        // applies 4x modulate for kinds 3 and 6.
        D3D9StageSetup main = Stage(1, 0, kKeep, kKeep, D3DTOP_SELECTARG1, T, kKeep);
        MainColour(kind, 0, 0, main);
        s[n++] = main;
        s[n++] = Stage(0, D3DTOP_SELECTARG1, Cur, kKeep, D3DTOP_MODULATE, Cur, T);
        // Modulate multiplies colour by diffuse. useAlpha alone keeps the colour and still
        // multiplies alpha by diffuse.
        if (m || u) s[n++] = Stage(0, m ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, Cur, D, D3DTOP_MODULATE, Cur, D);
    }
    // Unlike SlotZero, kind 6 gets this premultiply stage here only when useAlpha is set, whatever
    // modulate says.
    if ((kind == 4 || kind == 5 || kind == 6) && u)
        s[n++] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
    return n;
}

// The working set-up the sending steps read.
struct Working {
    // Built zero-initialised, so any field a path leaves unset is sent as 0, not kept. Put kKeep
    // in a field to leave the device value alone.
    int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlpha;
    uint32_t textureFactor;
    int32_t srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    int32_t stageCount;
    IDirect3DBaseTexture9* textures[16];
    D3D9StageSetup stages[16];
    IDirect3DPixelShader9* shader;
    // When set, constant5 is sent as the pixel float constant. Otherwise the texture factor is
    // expanded to four floats instead.
    int32_t floatConstant;
    float constant5[4];
};

// The value is truncated to an int handle. Graph records are tried before shadow maps. A graph
// with no textures gives null without trying the shadow map.
IDirect3DBaseTexture9* ResolveHandle(intptr_t value)
{
    const int handle = static_cast<int>(value);
    if (GraphRecord* graph = LookupGraphRecord(handle, nullptr)) {
        if (graph->set && graph->set->textureCount > 0)
            if (const D3D9TextureObjects* o = D3D9TextureObjectsOf(graph->set->textures[0].device)) return o->texture;
        return nullptr;
    }
    if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0))
        if (map->backend && map->backend->deviceBuffer)
            return static_cast<D3D9ShadowTargets*>(map->backend->deviceBuffer)->texture;
    return nullptr;
}

IDirect3DBaseTexture9* WhiteTexture()
{
    // Starts the scene once before the lookup; returns null when the white graph has no texture
    // objects.
    Graphics_D3D9_Scene_BeginOnce();
    GraphRecord* graph = LookupGraphRecord(GetWhiteTextureGraph(), nullptr);
    if (!graph || !graph->set || graph->set->textureCount < 1) return nullptr;
    const D3D9TextureObjects* o = D3D9TextureObjectsOf(graph->set->textures[0].device);
    return o ? o->texture : nullptr;
}

// Needs both the caller's permission and the flag Graphics_D3D9_BaseShaders_Create sets.
bool ShaderPath(int32_t allowPixelShader) { return allowPixelShader && GraphicsState.programmableShaders != 0; }

void SendState(D3DRENDERSTATETYPE state, int32_t* cached, int32_t value, bool force)
{
    // A kept value under force re-sends the cache only when it is above 1. So cached 0, 1 and -1
    // are not repeated.
    if (value == kKeep) {
        if (force && *cached > 1) D3D9Dev_SetRenderState(state, static_cast<DWORD>(*cached));
        return;
    }
    if (!force && *cached == value) return;
    D3D9Dev_SetRenderState(state, static_cast<DWORD>(value));
    *cached = value;
}

void SendStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, int16_t* cached, int16_t value, bool force)
{
    // kKeep is never sent, not even under force. The cast through uint16_t turns flag combinations
    // into a non-negative DWORD.
    if (value == kKeep || (!force && *cached == value)) return;
    D3D9Dev_SetTextureStageState(stage, type, static_cast<DWORD>(static_cast<uint16_t>(value)));
    *cached = value;
}

void SendTexture(DWORD stage, IDirect3DBaseTexture9* texture, bool force)
{
    D3D9StageSetup& c = D3D9StateCache.Stages[stage];
    // Textures are compared by pointer identity only.
    if (!force && c.texture == reinterpret_cast<intptr_t>(texture)) return;
    D3D9Dev_SetTexture(stage, texture);
    c.texture = reinterpret_cast<intptr_t>(texture);
}

void SendIndex(DWORD stage, int32_t index, bool force)
{
    D3D9StageSetup& c = D3D9StateCache.Stages[stage];
    // Stages at or beyond the device's TextureStageCount never get a coordinate index.
    if (index == kKeep || static_cast<int32_t>(stage) >= D3D9GlobalObjects.TextureStageCount) return;
    if (!force && c.texCoordIndex == index) return;
    D3D9Dev_SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(index));
    c.texCoordIndex = index;
}

void SendOperations(DWORD stage, const D3D9StageSetup& s, bool force)
{
    D3D9StageSetup& c = D3D9StateCache.Stages[stage];
    // The result target is sent only where the device has temp-register support. A nonzero
    // resultToTemp sends the result to D3DTA_TEMP.
    if (D3D9GlobalObjects.HasTssArgTemp && s.resultToTemp != kKeep && (force || c.resultToTemp != s.resultToTemp)) {
        D3D9Dev_SetTextureStageState(stage, D3DTSS_RESULTARG, s.resultToTemp ? D3DTA_TEMP : D3DTA_CURRENT);
        c.resultToTemp = s.resultToTemp;
    }
    SendStageState(stage, D3DTSS_ALPHAOP, &c.alphaOp, s.alphaOp, force);
    SendStageState(stage, D3DTSS_ALPHAARG1, &c.alphaArg1, s.alphaArg1, force);
    SendStageState(stage, D3DTSS_ALPHAARG2, &c.alphaArg2, s.alphaArg2, force);
    SendStageState(stage, D3DTSS_COLOROP, &c.colourOp, s.colourOp, force);
    SendStageState(stage, D3DTSS_COLORARG1, &c.colourArg1, s.colourArg1, force);
    SendStageState(stage, D3DTSS_COLORARG2, &c.colourArg2, s.colourArg2, force);
}

// Used under force for stages past the used count or the device limit. Both operations are
// disabled, the arguments are diffuse and the coordinate index is 0.
const D3D9StageSetup kDisabledStage{0, 0, 0, D, D, D3DTOP_DISABLE, D, D, D3DTOP_DISABLE};

// Steps that send the working set-up: everything under the force flag,
// only the differences otherwise.
void Send(Working& w, int32_t texturesOnly, bool shaderPath)
{
    D3D9StateCacheRecord& c = D3D9StateCache;
    const bool force = D3D9ForceReapply != 0;
    SendState(D3DRS_ALPHAFUNC, &c.AlphaFunc, w.alphaFunc, force);
    SendState(D3DRS_ALPHAREF, &c.AlphaRef, w.alphaRef, force);
    SendState(D3DRS_ALPHATESTENABLE, &c.AlphaTestEnable, w.alphaTestEnable, force);
    SendState(D3DRS_ALPHABLENDENABLE, &c.AlphaBlendEnable, w.alphaBlendEnable, force);
    if (force || c.TextureFactor != w.textureFactor) {
        // On the shader path the factor is cached but not written as a render state; the float
        // copy below still goes to the shader.
        if (!shaderPath) D3D9Dev_SetRenderState(D3DRS_TEXTUREFACTOR, w.textureFactor);
        c.TextureFactor = w.textureFactor;
    }
    float constant[4];
    if (w.floatConstant) {
        std::memcpy(constant, w.constant5, sizeof constant);
    } else {
        // Lowest byte first. Example: 0x80FFFFFF gives {1, 1, 1, 0.502}.
        for (int i = 0; i < 4; ++i) constant[i] = static_cast<float>((w.textureFactor >> (8 * i)) & 0xFF) / 255.0f;
    }
    if (force || std::memcmp(constant, c.TextureFactorFloats, sizeof constant) != 0) {
        std::memcpy(c.TextureFactorFloats, constant, sizeof constant);
        Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 0, 5, constant, 1, 1);
    }
    SendState(D3DRS_SRCBLEND, &c.SrcBlend, w.srcBlend, force);
    SendState(D3DRS_DESTBLEND, &c.DestBlend, w.destBlend, force);
    SendState(D3DRS_BLENDOP, &c.BlendOp, w.blendOp, force);
    SendState(D3DRS_SEPARATEALPHABLENDENABLE, &c.SeparateAlphaBlendEnable, w.separateAlpha, force);
    SendState(D3DRS_SRCBLENDALPHA, &c.SrcBlendAlpha, w.srcBlendAlpha, force);
    SendState(D3DRS_DESTBLENDALPHA, &c.DestBlendAlpha, w.destBlendAlpha, force);
    SendState(D3DRS_BLENDOPALPHA, &c.BlendOpAlpha, w.blendOpAlpha, force);
    const int32_t stageLimit = D3D9GlobalObjects.TextureStageCount;
    // texturesOnly leaves the pixel shader as it is. The fixed-function path resets it.
    if (!texturesOnly && shaderPath) {
        if (force || c.PixelShader != w.shader) Graphics_D3D9_StateCache_SetPixelShader(w.shader, 1);
    } else if (!texturesOnly) {
        Graphics_D3D9_StateCache_ResetPixelShader(0);
    }
    // The forced send walks all 16 stages. It binds null on unused ones and writes operations only
    // on full fixed-function sends.
    if (force) {
        for (DWORD j = 0; j < 16; ++j) {
            const bool used = static_cast<int32_t>(j) < w.stageCount;
            SendTexture(j, used ? w.textures[j] : nullptr, true);
            if (!shaderPath) SendIndex(j, used ? w.stages[j].texCoordIndex : 0, true);
            if (texturesOnly || shaderPath) continue;
            SendOperations(j, used && static_cast<int32_t>(j) < stageLimit ? w.stages[j] : kDisabledStage, true);
        }
        return;
    }
    DWORD j = 0;
    for (; static_cast<int32_t>(j) < w.stageCount; ++j) {
        // A stage whose alpha op is disabled ends the chain, so later stages are not sent. The
        // check starts at stage 2, so stages 0 and 1 always go.
        if (j >= 2 && !texturesOnly && !shaderPath && w.stages[j - 1].alphaOp == D3DTOP_DISABLE) break;
        SendTexture(j, w.textures[j], false);
        if (!shaderPath) SendIndex(j, w.stages[j].texCoordIndex, false);
        if (!texturesOnly && !shaderPath && static_cast<int32_t>(j) < stageLimit) SendOperations(j, w.stages[j], false);
    }
    // Unbinds textures left on higher stages by earlier draws.
    for (; j < 16; ++j)
        if (c.Stages[j].texture) SendTexture(j, nullptr, false);
}

// The texture stages a draw state binds when only its textures changed.
void RebindTextures(bool shaderPath)
{
    // Matches the texture layout ApplyStageBlend uses for each blendTextureMode, and binds with
    // force. Stage operations are not touched.
    const D3D9DrawStateRecord& d = D3D9DrawState;
    IDirect3DBaseTexture9* main = d.texture;
    IDirect3DBaseTexture9* blend = d.blendTexture;
    const auto bind = [](DWORD stage, IDirect3DBaseTexture9* texture) { SendTexture(stage, texture, true); };
    if (!blend) {
        bind(0, main);
    } else if (shaderPath) {
        bind(0, main), bind(1, blend);
    } else if (d.blendTextureMode == 0) {
        bind(0, blend), bind(1, main), bind(3, main);
    } else if (d.blendTextureMode == 1) {
        bind(0, blend);
        bind(d.alphaChannelUse ? 2 : 1, main);
    } else if (d.blendTextureMode == 2) {
        bind(0, main), bind(1, blend);
    }
}

void IgnoreColourInMainStage(D3D9StageSetup& s)
{
    // The factor is 0xFFFFFFFF on the one path that calls this, so a ignored colour becomes white,
    // times diffuse when modulating.
    if (s.colourArg1 == T) s.colourArg1 = F;
    else if (s.colourArg1 == (T | Inv)) s.colourArg1 = F | Inv;
}

}  // namespace

int32_t Graphics_D3D9_StageTemplate(int32_t kind, int32_t blendSlot, int32_t modulate, int32_t useAlpha,
                                    int32_t alphaSource, D3D9StageSetup out[16])
{
    // The terminators are written before validation, so a rejected call still leaves a full
    // disabled array.
    for (int i = 0; i < 16; ++i) out[i] = kTerminator;
    // Slot 0 means no blend texture. Slots 1 to 3 are blendTextureMode + 1. A kind outside 0–6, a
    // slot outside 0–3, or kind 1 with any blend slot returns 0 stages.
    if (kind < 0 || kind > 6 || blendSlot < 0 || blendSlot > 3) return 0;
    const int32_t m = modulate ? 1 : 0, u = useAlpha ? 1 : 0;
    if (blendSlot != 0 && kind == 1) return 0;
    switch (blendSlot) {
    case 0: return SlotZero(kind, m, u, alphaSource, out);
    case 1: return SlotCrossFade(kind, m, u, out);
    case 2: return SlotBorder(kind, m, u, alphaSource, out);
    default: return SlotMask(kind, m, u, out);
    }
}

int32_t Graphics_D3D9_StateCache_ApplyStageBlend(const D3D9StageBlendDesc* desc, int32_t texturesOnly,
                                                 int32_t resolveHandles, int32_t allowPixelShader)
{
    // Returns -1 with no device, or when nothing changed; 0 once state was sent.
    if (!D3D9Api_HasDevice()) return -1;
    D3D9StateCacheRecord& c = D3D9StateCache;
    const bool shaderPath = ShaderPath(allowPixelShader);
    Working w{};
    if (desc) {
        w.alphaTestEnable = desc->alphaTestEnable, w.alphaRef = desc->alphaRef, w.alphaFunc = desc->alphaFunc;
        w.alphaBlendEnable = desc->alphaBlendEnable, w.separateAlpha = desc->separateAlphaBlendEnable;
        w.textureFactor = desc->textureFactor;
        w.srcBlend = desc->srcBlend, w.destBlend = desc->destBlend, w.blendOp = desc->blendOp;
        w.srcBlendAlpha = desc->srcBlendAlpha, w.destBlendAlpha = desc->destBlendAlpha;
        w.blendOpAlpha = desc->blendOpAlpha;
        // Example: a count of 20 becomes 16 and -3 becomes 0. Only counted stages get their
        // textures resolved.
        w.stageCount = desc->stageCount < 0 ? 0 : desc->stageCount > 16 ? 16 : desc->stageCount;
        for (int j = 0; j < 16; ++j) w.stages[j] = desc->stages[j];
        for (int j = 0; j < w.stageCount; ++j)
            w.textures[j] = resolveHandles ? ResolveHandle(desc->stages[j].texture)
                                           : reinterpret_cast<IDirect3DBaseTexture9*>(desc->stages[j].texture);
        Send(w, texturesOnly, shaderPath);
        return 0;
    }

    D3D9DrawStateRecord& d = D3D9DrawState;
    D3D9VertexBatchRecord& batch = D3D9VertexBatch;
    // Without force or a stage change, only the textures are rebound, and only when they changed.
    if (!D3D9ForceReapply && !d.stageSetupChanged) {
        if (!d.texturesChanged) return -1;
        RebindTextures(shaderPath);
        DrawStateDirty = 1;
        d.texturesChanged = 0;
        return 0;
    }
    d.texturesChanged = 0;
    DrawStateDirty = 1;
    d.stageSetupChanged = 0;
    // The factor defaults to white. The separate-alpha factors are kept, while separateAlpha stays
    // 0 from initialisation.
    w.textureFactor = 0xFFFFFFFF;
    w.srcBlendAlpha = w.destBlendAlpha = w.blendOpAlpha = kKeep;
    // Out-of-range modes fall back to 0.
    int32_t mode = d.blendMode >= 0 && d.blendMode < 23 ? d.blendMode : 0;
    IDirect3DBaseTexture9* main = d.texture;
    IDirect3DBaseTexture9* blend = d.blendTexture;
    if (mode == 3 && D3D9GlobalObjects.HasBlendOp) mode = 16;
    // Mode 0 becomes 14 with target alpha, then 1 when textured and alpha matters, so 1 wins over
    // 14. Example: a main texture with alphaChannelUse and no blend texture gives mode 1.
    if (mode == 0) {
        if (d.targetAlpha) mode = 14;
        if (main) {
            const bool toOne =
                blend ? (d.blendTextureMode == 1 || ((d.blendTextureMode == 0 || d.blendTextureMode == 2) &&
                                                     (d.alphaTestUse || d.alphaChannelUse)))
                      : d.alphaChannelUse != 0;
            if (toOne) mode = 1;
        }
    }
    const D3D9BlendModeRow& row = D3D9BlendModeTable[mode];
    w.destBlend = row.destBlend, w.srcBlend = row.srcBlend, w.blendOp = row.blendOp;
    w.alphaBlendEnable = row.blendEnable;
    const int32_t kind = row.kind;
    const auto cachedTestOff = [&] { w.alphaTestEnable = 0, w.alphaRef = c.AlphaRef, w.alphaFunc = c.AlphaFunc; };
    const auto testOn = [&](int32_t function, int32_t reference) {
        w.alphaTestEnable = 1, w.alphaFunc = function, w.alphaRef = reference;
    };

    if (!main) {
        batch.skip = 0;
        Graphics_D3D9_VertexBatch_SelectType(0);
        if (shaderPath) {
            w.stageCount = 0;
            // Untextured rows sit at kind × 2 + ach; ach is 0 here.
            w.shader = D3D9BaseShaderSet.untextured[kind * 2];
        } else {
            w.stageCount = 1;
            for (auto& s : w.stages) s = kTerminator;
            D3D9StageSetup& s0 = w.stages[0];
            // Mode 3 only arrives here on devices without blend ops, since others were remapped to
            // 16.
            if (mode == 3) {
                s0 = Stage(0, D3DTOP_SELECTARG1, D, kKeep, D3DTOP_SELECTARG2, kKeep, D);
                s0.resultToTemp = 0;
            } else {
                s0 = Stage(0, D3DTOP_SELECTARG2, D, D, D3DTOP_SELECTARG2, D, D);
                switch (kind) {
                case 1: s0.colourOp = D3DTOP_BLENDDIFFUSEALPHA, s0.colourArg2 = F; break;
                case 2: s0.colourOp = D3DTOP_SELECTARG1, s0.colourArg1 = D | Inv; break;
                case 3:
                case 6:
                    // Kinds 3 and 6 use MODULATE4X with a texture argument, so a white texture
                    // stands in.
                    w.textures[0] = WhiteTexture();
                    s0.colourOp = D3DTOP_MODULATE4X, s0.colourArg2 = T;
                    if (kind == 6) {
                        w.stageCount = 2;
                        w.stages[1] = Stage(0, D3DTOP_MODULATE, Cur, D | A, D3DTOP_SELECTARG1, Cur, kKeep);
                    }
                    break;
                case 4: s0.colourOp = D3DTOP_MODULATE, s0.colourArg2 = D | A; break;
                case 5: s0.colourOp = D3DTOP_MODULATE, s0.colourArg1 = D | Inv, s0.colourArg2 = D | A; break;
                default: break;
                }
            }
            // Writes a disabled stage after the last used one. The increment before Send counts
            // it.
            w.stages[w.stageCount] = Stage(0, D3DTOP_DISABLE, D, D, D3DTOP_DISABLE, D, D);
        }
        cachedTestOff();
    } else {
        // 1 means alpha channel. 2 means alpha test, or depth test with no blend texture. 0 means
        // neither, which sets ignoreTextureAlpha.
        const int32_t alphaSource = d.alphaChannelUse ? 1 : (d.alphaTestUse || (c.ZEnable && !blend)) ? 2 : 0;
        const int32_t ignoreColour = d.colourIgnore != 0 ? 1 : 0;
        const int32_t ignoreTextureAlpha = alphaSource == 0 ? 1 : 0;
        if (!blend) {
            batch.skip = 0;
            Graphics_D3D9_VertexBatch_SelectType(1);
            if (shaderPath) {
                w.stageCount = 1;
                // Example: kind 4, ignoreColour 1, ignoreTextureAlpha 0 gives ((4×2+1)×2+0)×2 =
                // 36.
                w.shader =
                    D3D9BaseShaderSet.textured[(((0 * 7 + kind) * 2 + ignoreColour) * 2 + ignoreTextureAlpha) * 2];
            } else {
                w.stageCount = Graphics_D3D9_StageTemplate(kind, 0, d.modulate, d.useAlpha, alphaSource, w.stages);
                if (ignoreColour) IgnoreColourInMainStage(w.stages[0]);
            }
            w.textures[0] = main;
            // The draw's own alpha test uses reference 16. A blending row that asks for it uses 0.
            // Otherwise the test is off and the cached reference and function are kept.
            if (d.alphaTestUse) testOn(D3DCMP_GREATER, 16);
            else if (w.alphaBlendEnable && row.alphaTestWhileBlending) testOn(D3DCMP_GREATER, 0);
            else cachedTestOff();
        } else {
            Graphics_D3D9_VertexBatch_SelectType(2);
            const int32_t blendMode = d.blendTextureMode;
            if (shaderPath) {
                w.textures[0] = main, w.textures[1] = blend;
                w.stageCount = 2;
                w.shader =
                    D3D9BaseShaderSet
                        .textured[((((blendMode + 1) * 7 + kind) * 2 + ignoreColour) * 2 + ignoreTextureAlpha) * 2];
            } else {
                w.stageCount =
                    Graphics_D3D9_StageTemplate(kind, blendMode + 1, d.modulate, d.useAlpha, alphaSource, w.stages);
            }
            if (blendMode == 0) {
                batch.skip = 0;
                if (d.alphaTestUse || w.alphaBlendEnable || d.alphaChannelUse) testOn(D3DCMP_GREATER, 0);
                else cachedTestOff();
                // blendParam0's low byte becomes the factor alpha over white. Example: 0x80 gives
                // 0x80FFFFFF.
                w.textureFactor = static_cast<uint32_t>(d.blendParam0 & 0xFF) << 24 | 0xFFFFFF;
                if (!shaderPath) {
                    // The fixed-function templates sample the blend texture on stage 0 and the
                    // main texture on stage 1, and on stage 3 for the five-stage kinds.
                    w.textures[0] = blend, w.textures[1] = main;
                    if (w.stageCount > 3) w.textures[3] = main;
                    // Ignoring colour takes diffuse on stage 0 and passes current through stages 1
                    // and 2.
                    if (ignoreColour) {
                        w.stages[0].colourOp = D3DTOP_SELECTARG1, w.stages[0].colourArg1 = D;
                        for (int j = 1; j < 3 && j < w.stageCount; ++j)
                            w.stages[j].colourOp = D3DTOP_SELECTARG1, w.stages[j].colourArg1 = Cur;
                    }
                }
            } else if (blendMode == 1) {
                // The threshold is clamped to 0–255; at 255 the batch is marked to skip.
                const int32_t v = d.blendThreshold < 0 ? 0 : d.blendThreshold > 255 ? 255 : d.blendThreshold;
                const int32_t range = d.blendBorderRange;
                batch.skip = v == 255 ? 1 : 0;
                const int mainStage = d.alphaChannelUse ? 2 : 1;
                if (!shaderPath) w.textures[0] = blend, w.textures[mainStage] = main;
                w.floatConstant = 1;
                // A hard border uses the alpha test alone, with blending off. A threshold of 0
                // becomes 1 when texture alpha is used.
                if (range <= 1) {
                    testOn(D3DCMP_GREATEREQUAL, v == 0 && (d.alphaChannelUse || d.alphaTestUse) ? 1 : v);
                    w.alphaBlendEnable = 0;
                    w.textureFactor = 0x00FFFFFF;
                    w.constant5[2] = 1.0f;
                } else {
                    cachedTestOff();
                    w.alphaBlendEnable = 1;
                    // The range picks s, the multiplier and stage 1's op: up to 64 gives 1280 and
                    // ×4, up to 128 gives 768 and ×2, and otherwise 512 and ×1. t is s − 256.
                    const int32_t s = range <= 64 ? 1280 : range <= 128 ? 768 : 512;
                    const int32_t t = s - 256;
                    const int32_t multiplier = range <= 64 ? 4 : range <= 128 ? 2 : 1;
                    const int16_t stage1Op = range <= 64    ? D3DTOP_MODULATE4X
                                             : range <= 128 ? D3DTOP_MODULATE2X
                                                            : D3DTOP_MODULATE;
                    // Example: range 64, v 128 gives cValue 1280 − 642 = 638, below 1024. So
                    // SUBTRACT, a = 255 − 158 = 97, factor −0.380 and textureFactor 0x61FFFFFF.
                    // With v 0: cValue 1280, ADD, a = 64.
                    const int32_t cValue = s - v * s / 255;
                    int32_t a;
                    float factor;
                    if (cValue < t) {
                        if (!shaderPath) w.stages[0].alphaOp = D3DTOP_SUBTRACT;
                        a = 255 - cValue * 255 / t;
                        factor = -static_cast<float>(a) / 255.0f;
                    } else {
                        if (!shaderPath) w.stages[0].alphaOp = D3DTOP_ADD;
                        const int32_t scale = range <= 64 ? 64 : range <= 128 ? 128 : 255;
                        a = (cValue - t) * scale / 256;
                        factor = static_cast<float>(a) / 255.0f;
                    }
                    // Stage 1 is the specular stage when alpha source is 1, and the main stage
                    // otherwise.
                    if (!shaderPath && w.stageCount > 1) w.stages[1].alphaOp = stage1Op;
                    w.textureFactor = static_cast<uint32_t>(a & 0xFF) << 24 | 0xFFFFFF;
                    w.constant5[2] = static_cast<float>(multiplier);
                    w.constant5[3] = factor;
                }
                // On the main stage, a selected texture colour becomes current. A modulated one
                // keeps only its second argument.
                if (!shaderPath && ignoreColour && mainStage < w.stageCount) {
                    D3D9StageSetup& s = w.stages[mainStage];
                    if (s.colourArg1 == T && s.colourOp == D3DTOP_SELECTARG1) s.colourArg1 = Cur;
                    else if (s.colourArg1 == (T | Inv) && s.colourOp == D3DTOP_SELECTARG1) s.colourArg1 = Cur | Inv;
                    else if (s.colourArg1 == T && (s.colourOp == D3DTOP_MODULATE || s.colourOp == D3DTOP_MODULATE2X ||
                                                   s.colourOp == D3DTOP_MODULATE4X))
                        s.colourOp = D3DTOP_SELECTARG2;
                }
            } else {
                batch.skip = 0;
                // Mask mode tests alpha only while blending.
                if (w.alphaBlendEnable) testOn(D3DCMP_GREATER, 0);
                else cachedTestOff();
                if (!shaderPath) {
                    w.textures[0] = main, w.textures[1] = blend;
                    if (ignoreColour) w.stages[0].colourArg1 = D;
                }
            }
        }
    }
    // When the stage count changes, the filter mode and anisotropy are re-sent under forced
    // reapply, so newly used stages get them. The caller's flag is then restored.
    if (w.stageCount != c.StagesInUse) {
        c.StagesInUse = w.stageCount;
        const int32_t saved = D3D9ForceReapply;
        D3D9ForceReapply = 1;
        Graphics_D3D9_StateCache_SetFilterMode(c.FilterMode);
        Graphics_D3D9_StateCache_SetMaxAnisotropy(c.MaxAnisotropyAll, -1);
        D3D9ForceReapply = saved;
    }
    // Counts the trailing disabled stage so Send writes it. The count stays at most 16.
    if (w.stageCount < 16) ++w.stageCount;
    // An explicit alpha test on the draw state overrides every choice above.
    if (d.alphaTestFunc != -1) testOn(d.alphaTestFunc, d.alphaTestRef);
    Send(w, texturesOnly, shaderPath);
    return 0;
}

int32_t Graphics_D3D9_StateCache_SetStageBlend(const D3D9StageBlendDesc* desc, int32_t texturesOnly,
                                               int32_t resolveHandles, int32_t allowPixelShader)
{
    // Flushes first, so queued draws are drawn with the state they were queued under.
    D3D9FlushPendingDraws();
    // The result is ignored; this function always returns 0.
    Graphics_D3D9_StateCache_ApplyStageBlend(desc, texturesOnly, resolveHandles, allowPixelShader);
    // Both flags are set, so the next apply without a description rebuilds everything from
    // D3D9DrawState.
    D3D9DrawState.stageSetupChanged = 1;
    D3D9DrawState.texturesChanged = 1;
    DrawStateDirty = 1;
    return 0;
}

}  // namespace KyLib

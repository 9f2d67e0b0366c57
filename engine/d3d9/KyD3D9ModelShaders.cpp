/*
 * Picks and binds model shaders for the programmable path.
 * Graphics_D3D9_Shader_UpdateSelectIndices reads the cached lighting and fog state, the shadow-map
 * slots and the draw target, and writes mixed-radix base indices and the moreLights flag into
 * D3D9ModelShaderIndices. Graphics_D3D9_Shader_SelectModel decodes index digits back out, picks
 * one entry of the D3D9ModelShaderSet tables, creates its device object from stored code on first
 * use and binds it through the state cache. It reads moreLights, so the update has to run first.
 * Graphics_D3D9_ModelShaders_Release frees the objects and keeps the code, so later selections can
 * remake them.
 */
#include "d3d9/KyD3D9ModelShaders.h"

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"

namespace KyLib {

constinit D3D9ModelShaderIndicesRecord D3D9ModelShaderIndices{};
constinit D3D9ModelShaderSetRecord D3D9ModelShaderSet{};

namespace {

// The light type as the combination tables number it: 0 disabled, 1 point,
// 2 spot, 3 directional.
int TypeOf(int index)
{
    // A light counts only while lighting as a whole and that light are both enabled. A type
    // outside the three listed also gives 0.
    const D3D9StateCacheRecord& c = D3D9StateCache;
    if (!c.LightingEnable || !c.LightEnabled[index]) return 0;
    switch (c.Lights[index].Type) {
    case D3DLIGHT_POINT: return 1;
    case D3DLIGHT_SPOT: return 2;
    case D3DLIGHT_DIRECTIONAL: return 3;
    default: return 0;
    }
}

// Point and spot fold into class 1 and directional into class 2, so three lights give 3x3x3 = 27
// combinations, the size of classes3.
int ClassOf(int type) { return type == 0 ? 0 : type == 3 ? 2 : 1; }

// Makes an entry's shader on first use; false without code or on failure.
bool Make(IDirect3DVertexShader9** shader, const DWORD* code, uint32_t size)
{
    // An existing object is reused, so each entry is created once until it is released. A failure
    // leaves the slot null, so the next call tries again.
    if (*shader) return true;
    if (!code || D3D9Dev_CreateVertexShader(code, size, shader) != D3D_OK) {
        *shader = nullptr;
        return false;
    }
    return true;
}
bool Make(IDirect3DPixelShader9** shader, const DWORD* code, uint32_t size)
{
    if (*shader) return true;
    if (!code || D3D9Dev_CreatePixelShader(code, size, shader) != D3D_OK) {
        *shader = nullptr;
        return false;
    }
    return true;
}

// The index is checked against size before any array is read. An out-of-range index answers false,
// and size has to equal the table's N.
template <class Table>
bool MakeEntry(Table& table, int index, int size)
{
    return index >= 0 && index < size && Make(&table.shaders[index], table.code[index], table.codeSize[index]);
}

template <class Table>
void ReleaseTable(Table& table)
{
    // Each slot is released and nulled, while code and codeSize stay, so MakeEntry can rebuild the
    // entry later.
    for (auto*& shader : table.shaders) {
        ComObject_Release(shader);
        shader = nullptr;
    }
}

}  // namespace

void Graphics_D3D9_Shader_UpdateSelectIndices()
{
    // Without programmable shaders the indices keep whatever values they last had.
    if (!GraphicsState.programmableShaders) return;
    D3D9ModelShaderIndicesRecord& s = D3D9ModelShaderIndices;
    const D3D9ModelShaderSetRecord& set = D3D9ModelShaderSet;
    int types[6];
    for (int i = 0; i < 6; ++i) types[i] = TypeOf(i);
    s.moreLights = types[3] || types[4] || types[5] ? 1 : 0;
    int shadowUse = 0;
    for (int slot = 0; slot < 3; ++slot)
        if (ShadowMapUseSlot(slot) > 0) shadowUse = 1;
    const int target = DrawSettings.drawTarget;
    const int shadowDrawing = target > 0 && HandleValueKind(target) == HandleKindShadowMap ? 1 : 0;
    // h is 0, 1, 4 or 5. The factor 4 makes drawing into a shadow map reach the kind digit. With h
    // = 4, vertex gets 2*20*24*4 = 7680 added, and SelectModel reads 7680/3840 = kind 1 with the
    // shadow and model-3 digits both 0.
    const int h = shadowUse + 4 * shadowDrawing;
    const int fog = D3D9StateCache.FogEnable ? D3D9StateCache.FogMode : 0;
    // For example, types 3, 1 and 0 give 48 + 4 + 0 = 52.
    const int lights3 = set.lights3[types[0] * 16 + types[1] * 4 + types[2]];
    const int classes3 = set.classes3[ClassOf(types[0]) * 9 + ClassOf(types[1]) * 3 + ClassOf(types[2])];
    int lights6Index = 0;
    // The six types read as base-4 digits, light 0 highest, so the index stays below 4096.
    for (int i = 0; i < 6; ++i) lights6Index = lights6Index * 4 + types[i];
    // The factor 2 leaves the lowest (specular) digit at 0, and each factor matches a place
    // SelectModel decodes. For example, lights3 5, fog 0 and h 1 give 2*(5 + 480) = 970, which
    // decodes as lights 5, fog 0, skinning 0, shadow use 1.
    s.vertex = 2 * (lights3 + 20 * (fog + 24 * h));
    // 2*9600 = 19200 is the place of the pixel index's shadow digit, and h = 4 lands on kind 1 at
    // 76800.
    s.pixel = 2 * (classes3 + 9600 * h);
    // At most 3 + 24 = 47, which fits the 48-entry per-pixel vertex table.
    s.perPixelVertex = fog + 24 * shadowUse;
    // 2*40320 = 80640 is the place SelectModel reads as the shadow digit of the per-pixel pixel
    // index.
    s.perPixelPixel = 2 * (set.lights6[lights6Index] + 40320 * shadowUse);
}

int32_t Graphics_D3D9_Shader_SelectModel(int32_t a, int32_t perPixelVertex, int32_t b, int32_t c)
{
    if (!GraphicsState.programmableShaders) return 0;
    D3D9ModelShaderSetRecord& set = D3D9ModelShaderSet;
    const int32_t* v = D3D9GlobalObjects.ShaderVersions;
    // A's digits: specular, lights [20], fog [4], normal map, skinning [3],
    // shadow use, shader model 3, kind [3].
    const int aLights = a / 2 % 20, aFog = a / 40 % 4, aNormal = a / 160 % 2, aSkin = a / 320 % 3,
              aShadow = a / 960 % 2, aKind = a / 3840;
    // A nonzero ShaderVersions[3] forces the model-3 digit to 1 whatever a holds. v[4] does the
    // same for b.
    const int aSm3 = v[3] ? 1 : a / 1920 % 2;
    // B's digits.
    const int bSpecular = b % 2, bLights = b / 2 % 10, bNormal = b / 20 % 2, bSpecMap = b / 40 % 2,
              bSpecGrad = b / 80 % 2, bDiffGrad = b / 160 % 2, bSphere = b / 320 % 3, bToon2 = b / 960 % 2,
              bToon = b / 1920 % 2, bLayer = b / 3840 % 5, bShadow = b / 19200 % 2, bKind = b / 76800;
    const int bSm3 = v[4] ? 1 : b / 38400 % 2;
    // C's digits.
    const int cToon = c / 161280 % 2;
    // The plain per-pixel index keeps c's low digits up to the 336 place and moves shadow x 5 +
    // layer into the 672 place. The largest value, 1 + 166 + 168 + 336 + 672*9 = 6719, fits the
    // 6720-entry table.
    const int cPlain = c % 2 + 2 * (c / 2 % 84) + 168 * (c / 168 % 2) + 336 * (c / 336 % 2) +
                       672 * (c / 80640 % 2 * 5 + c / 16128 % 5);  // shadow use x 5 + layer
    const int cShadow = c / 80640 % 2, cToon2 = c / 8064 % 2, cSphere = c / 2688 % 3, cDiffGrad = c / 1344 % 2;
    // The largest toon index is 1343 + 1344*23 = 32255, one below the toon table size.
    const int cToonIndex =
        c % 1344 + 1344 * (cDiffGrad + 2 * (cSphere + 3 * (cToon2 + 2 * cShadow)));  // lower digits keep their places
    // The standard entries.
    const int aSpecular = a % 2;
    // The digits are rebuilt in the order of the 3840-entry lit table: 2*2*3*2*4*20*2 = 3840.
    const int lit = ((((((aSm3 * 2 + aShadow) * 3 + aSkin) * 2 + aNormal) * 4 + aFog) * 20 + aLights) * 2 + aSpecular);
    auto makeVertex = [&]() {
        if (aKind == 2)
            return MakeEntry(set.vertexOutline, aSkin * 4 + aFog, 12) ? set.vertexOutline.shaders[aSkin * 4 + aFog]
                                                                      : nullptr;
        if (aKind == 1) return MakeEntry(set.vertexShadow, aSkin, 3) ? set.vertexShadow.shaders[aSkin] : nullptr;
        if (aLights == 0)
            return MakeEntry(set.vertexUnlit, aSkin * 4 + aFog, 12) ? set.vertexUnlit.shaders[aSkin * 4 + aFog]
                                                                    : nullptr;
        return MakeEntry(set.vertexLit, lit, 3840) ? set.vertexLit.shaders[lit] : nullptr;
    };
    auto makePixel = [&]() -> IDirect3DPixelShader9* {
        if (bKind == 2) return MakeEntry(set.pixelOutline, 0, 1) ? set.pixelOutline.shaders[0] : nullptr;
        if (bKind == 1) {
            if (!bToon) return MakeEntry(set.pixelShadowPlain, 0, 1) ? set.pixelShadowPlain.shaders[0] : nullptr;
            const int i = (bToon2 * 3 + bSphere) * 2 + bDiffGrad;
            return MakeEntry(set.pixelShadowToon, i, 12) ? set.pixelShadowToon.shaders[i] : nullptr;
        }
        if (bLights == 0) {
            if (bToon) {
                const int i = bToon2 * 2 + bDiffGrad;
                return MakeEntry(set.pixelToonUnlit, i, 4) ? set.pixelToonUnlit.shaders[i] : nullptr;
            }
            return MakeEntry(set.pixelPlainUnlit, bLayer, 5) ? set.pixelPlainUnlit.shaders[bLayer] : nullptr;
        }
        if (bToon) {
            const int i =
                (((((((((bSm3 * 2 + bShadow) * 2 + bToon2) * 3 + bSphere) * 2 + bDiffGrad) * 2 + bSpecGrad) * 2 +
                    bSpecMap) *
                       2 +
                   bNormal) *
                      10 +
                  bLights) *
                     2 +
                 bSpecular);
            return MakeEntry(set.pixelToonLit, i, 7680) ? set.pixelToonLit.shaders[i] : nullptr;
        }
        const int i =
            (((((bSm3 * 2 + bShadow) * 5 + bLayer) * 2 + bSpecMap) * 2 + bNormal) * 10 + bLights) * 2 + bSpecular;
        return MakeEntry(set.pixelPlainLit, i, 1600) ? set.pixelPlainLit.shaders[i] : nullptr;
    };
    // Eligibility needs code present in each per-pixel entry it would use, not a made object.
    // Creation can still fail inside perPixel, which then answers 0.
    const bool perPixelEligible = a >= 0 && v[3] && aKind == 0 && aLights != 0 && perPixelVertex >= 0 &&
                                  perPixelVertex < 48 && set.perPixelVertex.code[perPixelVertex] && b >= 0 && v[4] &&
                                  bKind == 0 && bLights != 0 &&
                                  (cToon ? cToonIndex < 32256 && set.perPixelToon.code[cToonIndex]
                                         : cPlain < 6720 && set.perPixelPlain.code[cPlain]);
    auto perPixel = [&]() -> int32_t {
        if (a >= 0) {
            if (!MakeEntry(set.perPixelVertex, perPixelVertex, 48)) return 0;
            Graphics_D3D9_StateCache_SetVertexShader(set.perPixelVertex.shaders[perPixelVertex], 1);
        }
        if (b >= 0) {
            IDirect3DPixelShader9* shader = nullptr;
            if (cToon ? MakeEntry(set.perPixelToon, cToonIndex, 32256) : MakeEntry(set.perPixelPlain, cPlain, 6720))
                shader = cToon ? set.perPixelToon.shaders[cToonIndex] : set.perPixelPlain.shaders[cPlain];
            if (!shader) return 0;
            Graphics_D3D9_StateCache_SetPixelShader(shader, 1);
        }
        return 1;
    };
    // The standard indices describe only lights 0..2, so when any of lights 3..5 is on, the
    // per-pixel pair is tried first.
    if (D3D9ModelShaderIndices.moreLights && perPixelEligible) return perPixel();
    if (a >= 0) {
        IDirect3DVertexShader9* shader = makeVertex();
        // When a standard shader cannot be made, the per-pixel pair is the fallback. perPixel
        // binds its own vertex shader in place of any standard one bound just before.
        if (!shader) return perPixelEligible ? perPixel() : 0;
        Graphics_D3D9_StateCache_SetVertexShader(shader, 1);
    }
    // A negative pixel index leaves the bound pixel shader alone and still counts as success.
    if (b < 0) return 1;
    IDirect3DPixelShader9* shader = makePixel();
    if (!shader) return perPixelEligible ? perPixel() : 0;
    Graphics_D3D9_StateCache_SetPixelShader(shader, 1);
    return 1;
}

// Every table in the set is emptied. The light-combination tables and the code pointers stay.
void Graphics_D3D9_ModelShaders_Release()
{
    D3D9ModelShaderSetRecord& set = D3D9ModelShaderSet;
    ReleaseTable(set.perPixelVertex);
    ReleaseTable(set.perPixelToon);
    ReleaseTable(set.perPixelPlain);
    ReleaseTable(set.vertexOutline);
    ReleaseTable(set.vertexShadow);
    ReleaseTable(set.vertexUnlit);
    ReleaseTable(set.vertexLit);
    ReleaseTable(set.pixelOutline);
    ReleaseTable(set.pixelShadowToon);
    ReleaseTable(set.pixelShadowPlain);
    ReleaseTable(set.pixelToonUnlit);
    ReleaseTable(set.pixelPlainUnlit);
    ReleaseTable(set.pixelToonLit);
    ReleaseTable(set.pixelPlainLit);
}

}  // namespace KyLib

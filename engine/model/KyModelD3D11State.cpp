// Direct3D 11 model state: the shader pair of a triangle list chosen from
// the model shader pack, and a mesh's material, blend and texture slots.
#include <cmath>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "log/KyLog.h"
#include "model/KyModelD3D11.h"
#include "win/kyshader.h"

namespace KyLib {
namespace {

// A non-negative drawing handle means the current pass renders into a shadow map.
bool DrawingIntoShadowMap() { return ShadowMapDrawingHandle() >= 0; }

bool IsToon(const ModelMaterial* material)
{
    // Material types 1 and 2 count as toon; a material with no base material counts as type 0.
    const int type = material->baseMaterial ? material->baseMaterial->materialType : 0;
    return type == 1 || type == 2;
}

int EffectiveBlendParam(const ModelMesh* mesh)
{
    // A mesh value of -1 defers to its material; EngineBlendMode follows the same rule for
    // blendMode.
    return mesh->blendParam != -1 ? mesh->blendParam : mesh->material->blendParam;
}

// The engine blend mode of a mesh, or -1 to keep the current one.
int EngineBlendMode(const ModelMesh* mesh)
{
    // Shadow-map passes always use mode 0. When the instance's pixelShaderFlag is set, modes 1 and
    // 2 become 17 and 18. Modes 4, 10, 11 and 14 pass through unchanged.
    if (DrawingIntoShadowMap()) return 0;
    const int mode = mesh->blendMode != -1 ? mesh->blendMode : mesh->material->blendMode;
    const bool premultiplied = mesh->frame->instance->pixelShaderFlag != 0;
    switch (mode) {
    case 0: return 0;
    case 1: return premultiplied ? 17 : 1;
    case 2: return premultiplied ? 18 : 2;
    case 4:
    case 10:
    case 11:
    case 14: return mode;
    default: return -1;
    }
}

void FactorAndBlend(const ModelMesh* mesh)
{
    // Factor alpha is the blend parameter times inherited opacity over 255. Parameter 255 at
    // opacity 0.5 gives 0.5. The blend mode is set only when one is resolved.
    const float factor[4] = {1.0f, 1.0f, 1.0f,
                             static_cast<float>(EffectiveBlendParam(mesh)) * mesh->inherited.combinedOpacity / 255.0f};
    Graphics_D3D11_StateCache_SetFactorColor(factor);
    const int blend = EngineBlendMode(mesh);
    if (blend >= 0) Graphics_D3D11_StateCache_SetBlendMode(blend);
}

void Put(float* out, const FloatColor& colour, const FloatColor* scale)
{
    // Multiplies a colour by a scale component by component; a null scale copies it unchanged.
    out[0] = colour.r * (scale ? scale->r : 1.0f);
    out[1] = colour.g * (scale ? scale->g : 1.0f);
    out[2] = colour.b * (scale ? scale->b : 1.0f);
    out[3] = colour.a * (scale ? scale->a : 1.0f);
}

int UsedShadowMapSlots()
{
    // Counts the three shadow-map use slots that hold a positive handle with a live record. The
    // shader choice only tests this count against zero.
    int used = 0;
    for (int slot = 0; slot < 3; ++slot) {
        const int handle = ShadowMapUseSlot(slot);
        if (handle > 0 && LookupShadowMapRecord(handle, 0)) ++used;
    }
    return used;
}

// Filter mode 0 gives point sampling; any other value gives linear.
int FilterOf(int mode) { return mode == 0 ? D3D11_FILTER_MIN_MAG_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_LINEAR; }

// Binds the sampler state of a slot from a model texture.
void SamplerFrom(const ModelTexture* t, int slot)
{
    // W addressing is always clamp; U and V come from the texture.
    Graphics_D3D11_StateCache_SetAddressUVW(t->addressU, t->addressV, D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(t->filterMode), slot);
}

void SamplerClampLinear(int slot)
{
    Graphics_D3D11_StateCache_SetAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                                            D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, slot);
}

// A slot filled from a texture index: the texture's view and sampler, or
// nothing for an index outside the instance's textures.
void SlotFromIndex(ID3D11ShaderResourceView** views, const ModelObject* model, int index, int slot)
{
    const ModelTexture* t = ModelTextureAt(model, index);
    if (!t) return;
    views[slot] = ModelD3D11MaterialTextureView(t);
    SamplerFrom(t, slot);
}

ID3D11ShaderResourceView* ShadowMapView(int handle)
{
    // Null when the handle is not positive or its record, backend or targets are missing.
    ShadowMapRecord* map = handle > 0 ? LookupShadowMapRecord(handle, 0) : nullptr;
    if (!map || !map->backend) return nullptr;
    const auto* targets = static_cast<const D3D11ShadowMapTargets*>(map->backend->deviceBuffer);
    return targets ? targets->shaderResourceView : nullptr;
}

// Creates a model shader object on its first use; false after the log line.
bool ShaderOf(int entry, bool vertex, const char16_t* failure, void** object)
{
    // Shader objects are cached per entry in ModelShaders. A failed creation leaves the entry
    // null, so the next call retries and logs again.
    void*& shader = D3D11BaseShaderSet.ModelShaders[entry];
    if (!shader) {
        const D3D11ShaderCode& code = D3D11ShaderPack.ModelCode[entry];
        const int result =
            vertex ? Graphics_D3D11_Shader_CreateVertexRun(&code, reinterpret_cast<ID3D11VertexShader**>(&shader), 1)
                   : Graphics_D3D11_Shader_CreatePixelRun(&code, reinterpret_cast<ID3D11PixelShader**>(&shader), 1);
        if (result != 0 || !shader) {
            shader = nullptr;
            LogFormatAddWide(failure);
            return false;
        }
    }
    *object = shader;
    return true;
}

bool HasCode(int entry)
{
    // True when the pack holds non-empty code for the entry. ModelD3D11 shader setup uses it to
    // fall back from per-pixel entries.
    const D3D11ShaderCode& code = D3D11ShaderPack.ModelCode[entry];
    return code.code && code.size > 0;
}

}  // namespace

ID3D11ShaderResourceView* ModelD3D11GraphTextureView(HandleValue graph)
{
    // View of the first texture in a graph's set. Null when the graph, its set, its textures or
    // their device objects are missing.
    const GraphRecord* record = LookupGraphRecord(graph, nullptr);
    if (!record || !record->set || record->set->textureCount < 1 || !record->set->textures) return nullptr;
    const auto* objects = static_cast<const D3D11TextureObjects*>(record->set->textures[0].device);
    return objects ? objects->shaderResourceView : nullptr;
}

ID3D11ShaderResourceView* ModelD3D11WhiteTextureView()
{
    // Plain textures are created on demand while the white handle is still negative.
    if (ModelDefaultTextures.white < 0) ModelPlainTexturesCreate();
    return ModelD3D11GraphTextureView(ModelDefaultTextures.white);
}

ID3D11ShaderResourceView* ModelD3D11MaterialTextureView(const ModelTexture* texture)
{
    return ModelD3D11GraphTextureView(ModelTextureGraph(texture, false, 0));
}

ModelD3D11ShaderChoice ModelD3D11ShaderEntries(const ModelMesh* mesh, int kind, int outline)
{
    // Works out table entries for a mesh's vertex and pixel shader from its material and the
    // cached render state. Each factor is a small digit: k kind 0 to 2, b normal map, a alpha
    // test, f fog mode 0 to 3, s shadow map, g second layer 0 to 4, p and q gradation blend, and h
    // sphere map 0 to 2. These digits are mixed into an offset within the table that at selects.
    const ModelMaterial* material = mesh->material;
    const ModelBaseMaterial* baseMaterial = material->baseMaterial;
    const D3D11StateCacheRecord& cache = D3D11StateCache;
    // Kind 3 shares the entries of rigid kind 0.
    const int k = kind == 3 ? 0 : kind;
    const int b = baseMaterial && baseMaterial->normalMapCount > 0 ? 1 : 0;
    const int a = material->alphaTestEnable ? Graphics_D3D11_Model_AlphaTestUsed(1, material->alphaTestFunc) : 0;
    const int f = cache.FogEnable ? cache.FogMode & 3 : 0;
    const int s = UsedShadowMapSlots() != 0 ? 1 : 0;
    int n = 0;
    int t[3] = {0, 0, 0};
    // n counts every enabled light. t holds the types 1 to 3 of the first three lights only, with
    // 0 for a light that is off or of another type.
    for (int i = 0; i < kD3D11Lights; ++i)
        if (cache.lightEnable[i]) ++n;
    for (int i = 0; i < 3; ++i)
        t[i] = cache.lightEnable[i] && cache.light[i].type >= 1 && cache.light[i].type <= 3 ? cache.light[i].type : 0;
    // Light types fold into classes: type 3 becomes 2, types 1 and 2 become 1, and no light stays
    // 0.
    const auto lightClass = [](int type) { return type == 3 ? 2 : type >= 1 ? 1 : 0; };
    const int L4 = D3D11ShaderPack.LightTypeCombo3[t[0]][t[1]][t[2]];
    const int L3 = D3D11ShaderPack.LightClassCombo3[lightClass(t[0])][lightClass(t[1])][lightClass(t[2])];
    const int diffuseLayers = baseMaterial ? baseMaterial->diffuseLayerCount : 0;
    // A second layer blends by its type (1 add, 2 multiply, 3 double
    // multiply) or, for any other type, by its alpha: g stays within 1..4.
    const int layerType = diffuseLayers < 2 ? -1 : baseMaterial->secondLayerBlendType;
    const int g = diffuseLayers < 2 ? 0 : layerType >= 1 && layerType <= 3 ? layerType + 1 : 1;
    const int toon = baseMaterial ? baseMaterial->materialType : 0;
    const int p = material->diffuseGradBlendType == 2 ? 1 : 0;
    const int q = material->specularGradBlendType == 1 ? 1 : 0;
    const int h = material->sphereMapTexture < 0 ? 0
                  : material->sphereMapMode == 1 ? 2
                  : material->sphereMapMode == 2 ? 1
                                                 : 0;
    // Entries are numbered across the whole pack, and each table starts at ModelTableStart.
    const auto at = [](int table, int entry) { return KyShader::ModelTableStart(table) + entry; };

    ModelD3D11ShaderChoice c{};
    c.perPixelVertex = c.perPixelPixel = -1;
    // Outline passes ignore lighting and the material's toon type.
    if (outline) {
        if (DrawingIntoShadowMap()) {
            c.vertex = at(5, b + 2 * k);
            c.pixel = at(11, a);
        } else {
            c.vertex = at(6, f + 4 * (b + 2 * k));
            c.pixel = at(14, a);
        }
        return c;
    }
    if (DrawingIntoShadowMap()) {
        c.vertex = at(7, b + 2 * k);
        c.pixel = toon == 1 ? at(10, a + 2 * p) : toon == 2 ? at(10, 12 + a + 4 * h) : at(11, a);
        return c;
    }
    if (!cache.LightingEnable) {
        c.vertex = at(8, f + 4 * (b + 2 * k));
        c.pixel = toon == 1 ? at(12, a + 2 * p) : toon == 2 ? at(13, a) : at(14, a + 2 * g);
        return c;
    }
    // For example, f 1, b 0, k 1, s 0 and L4 5 give offset 20 * (1 + 4 * (0 + 2 * 1)) + 5 = 185 in
    // table 9.
    c.vertex = at(9, 20 * (f + 4 * (b + 2 * (k + 3 * s))) + L4);
    c.pixel = toon == 1   ? at(15, a + 2 * (L3 + 10 * (b + 2 * (q + 2 * (p + 2 * s)))))
              : toon == 2 ? at(16, a + 2 * (L3 + 10 * (h + 3 * s)))
                          : at(17, a + 2 * (L3 + 10 * (b + 2 * g + 10 * s)));
    // Per-pixel entries are set only when at least one light is enabled, and their pixel offset
    // uses n - 1 so one light picks the first slot. Without lights both stay -1.
    if (n >= 1) {
        c.perPixelVertex = at(1, f + 4 * (b + 2 * (k + 3 * s)));
        c.perPixelPixel = toon == 1   ? at(2, a + 2 * ((n - 1) + 6 * (b + 2 * (q + 2 * (p + 2 * s)))))
                          : toon == 2 ? at(3, a + 2 * ((n - 1) + 6 * (h + 3 * s)))
                                      : at(4, a + 2 * ((n - 1) + 6 * (b + 2 * g + 10 * s)));
    }
    return c;
}

int MV1_D3D11_ShaderSetup(ModelMesh* mesh, int kind, int outline)
{
    // Binds the shaders and input layout for a mesh draw, returning 1. Returns 0 when the model
    // shader pack cannot load or a shader cannot be created. Alpha testing gets its reference
    // value, or -1 when disabled.
    if (!D3D11ShaderPack.modelLoaded && !Graphics_D3D11_ShaderPack_LoadModel()) return 0;
    const ModelMaterial* material = mesh->material;
    Graphics_D3D11_StateCache_SetAlphaTestRef(material->alphaTestEnable ? material->alphaTestRef : -1);
    const ModelD3D11ShaderChoice c = ModelD3D11ShaderEntries(mesh, kind, outline);
    const int k = kind == 3 ? 0 : kind;
    const int b = material->baseMaterial && material->baseMaterial->normalMapCount > 0 ? 1 : 0;

    bool bindModel = true;
    // With a nonzero shaderMode the user shaders from DrawSettings are bound, and model shaders
    // are bound only if one of those binds failed.
    if (ModelSystemState.shaderMode != 0) {
        bool failed = false;
        if (DrawSettings.vertexShader > 0 &&
            Graphics_D3D11_StateCache_SetVertexShaderHandle(DrawSettings.vertexShader) < 0)
            failed = true;
        if (DrawSettings.pixelShader > 0 &&
            Graphics_D3D11_StateCache_SetPixelShaderHandle(DrawSettings.pixelShader) < 0)
            failed = true;
        bindModel = failed;
    }
    if (bindModel) {
        // Per-pixel lighting is used only when more than three lights are enabled and both
        // per-pixel entries have code. Otherwise the vertex-lit pair is used, and the two paths
        // log different failure messages.
        const bool perPixel = c.perPixelVertex >= 0 && LightTable.enabledCount > 3 && HasCode(c.perPixelVertex) &&
                              HasCode(c.perPixelPixel);
        const int vertexEntry = perPixel ? c.perPixelVertex : c.vertex;
        const int pixelEntry = perPixel ? c.perPixelPixel : c.pixel;
        void* vertexShader = nullptr;
        void* pixelShader = nullptr;
        if (!ShaderOf(vertexEntry, true,
                      perPixel ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                               : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n",
                      &vertexShader))
            return 0;
        Graphics_D3D11_StateCache_SetVertexShader(static_cast<ID3D11VertexShader*>(vertexShader), 0);
        if (!ShaderOf(pixelEntry, false,
                      perPixel ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                               : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n",
                      &pixelShader))
            return 0;
        Graphics_D3D11_StateCache_SetPixelShader(static_cast<ID3D11PixelShader*>(pixelShader), 0);
    }
    // A layout that cannot be made leaves whatever the cache holds.
    if (!D3D11InputLayouts.model[b][k]) Graphics_D3D11_InputLayout_Model_Create(b, k);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11InputLayouts.model[b][k]);
    return 1;
}

bool ModelD3D11MeshStateSetup(ModelMesh* mesh)
{
    // Sets material, cull, blend and colour-source state for a mesh. Returns false with nothing
    // set when the scaled diffuse alpha is at most 1e-7, so the caller can skip the mesh.
    const ModelMaterial* m = mesh->material;
    // combinedScale is read as four consecutive colours (diffuse, ambient, specular, emissive),
    // hence scale + 1 to scale + 3.
    const FloatColor* scale = mesh->inherited.combinedScalePresent ? &mesh->inherited.combinedScale.diffuse : nullptr;
    MaterialParams params{};
    Put(params.diffuse, m->diffuse, scale);
    Put(params.ambient, m->ambient, scale ? scale + 1 : nullptr);
    Put(params.specular, m->specular, scale ? scale + 2 : nullptr);
    Put(params.emissive, m->emissive, scale ? scale + 3 : nullptr);
    params.power = m->power;
    if (params.diffuse[3] <= 1e-7f) return false;
    D3D11StateCache.StateChanged = 1;
    Graphics_D3D11_StateCache_SetMaterial(&params);
    // Shadow-map passes use cull mode 0 whatever the mesh's setting.
    Graphics_D3D11_StateCache_SetCullMode(DrawingIntoShadowMap() ? 0 : mesh->baseMesh->cullMode);
    FactorAndBlend(mesh);
    // Specular is on when the mesh takes specular from vertex colours or when any scaled specular
    // RGB component exceeds 1e-5.
    const bool specular = mesh->baseMesh->specularVertexColor || params.specular[0] > 1e-5f ||
                          params.specular[1] > 1e-5f || params.specular[2] > 1e-5f;
    Graphics_D3D11_StateCache_SetSpecularEnable(specular ? 1 : 0);
    Graphics_D3D11_StateCache_SetDiffuseSource(mesh->baseMesh->diffuseVertexColor);
    Graphics_D3D11_StateCache_SetSpecularSource(mesh->baseMesh->specularVertexColor);
    return true;
}

void ModelD3D11OutlineStateSetup(ModelMesh* mesh, float width)
{
    // Outline state: an opaque material in the outline colour, the width passed as the vertex
    // scalar constant, fixed cull mode 2 and specular off. Blending follows the mesh as it does
    // for the body.
    const ModelMaterial* m = mesh->material;
    MaterialParams params{};
    params.diffuse[0] = m->outlineColor[0];
    params.diffuse[1] = m->outlineColor[1];
    params.diffuse[2] = m->outlineColor[2];
    params.diffuse[3] = 1.0f;
    D3D11StateCache.StateChanged = 1;
    Graphics_D3D11_StateCache_SetMaterial(&params);
    Graphics_D3D11_StateCache_SetVertexScalarConstant(width);
    Graphics_D3D11_StateCache_SetCullMode(2);
    FactorAndBlend(mesh);
    Graphics_D3D11_StateCache_SetSpecularEnable(0);
}

void ModelD3D11TextureSlotsSetup(ModelMesh* mesh)
{
    // Fills the pixel shader slots: 0 diffuse, 1 normal map, 2 specular map, 3 and 4 toon
    // gradations, 5 sphere map, 6 the D3D11MaxLumVolume view, 7 second diffuse layer, and 8 to 10
    // shadow maps. Slots 0 and 2 fall back to white, while the others may stay null. User shader
    // textures may then replace any of stages 0 to 15.
    const ModelMaterial* m = mesh->material;
    const ModelObject* model = mesh->frame->instance;
    const ModelBaseMaterial* bm = m->baseMaterial;
    ID3D11ShaderResourceView* views[16] = {};
    const bool toon = IsToon(m);

    // Texture-coordinate transform.
    const ModelTexture* first = m->diffuseLayerCount > 0 ? ModelTextureAt(model, m->diffuseTexture) : nullptr;
    // A first diffuse texture whose scale differs from 1 by more than 0.0001 has that scale folded
    // into the diagonal of the frame's texture matrix, which forces the transform on.
    const bool scaled = first && (std::abs(first->scaleU - 1.0f) > 0.0001f || std::abs(first->scaleV - 1.0f) > 0.0001f);
    const ModelFrame* frame = mesh->frame;
    if (frame->texTransform || scaled) {
        Transforms.texCoordSent = 0;
        Mat4F matrix = frame->texMatrix;
        if (scaled) {
            matrix.m[0][0] *= first->scaleU;
            matrix.m[1][1] *= first->scaleV;
        }
        Graphics_D3D11_StateCache_SetTexCoordTransform(1, &matrix);
    } else {
        if (Transforms.texCoordEnable) Transforms.texCoordSent = 0;
        Graphics_D3D11_StateCache_SetTexCoordTransform(0, nullptr);
    }

    if (m->diffuseLayerCount > 0) SlotFromIndex(views, model, m->diffuseTexture, 0);
    else views[0] = ModelD3D11WhiteTextureView();
    if (bm && bm->normalMapCount > 0) SlotFromIndex(views, model, bm->normalMapTexture, 1);
    if (m->specularMapCount > 0) SlotFromIndex(views, model, m->specularMapTexture, 2);
    else views[2] = ModelD3D11WhiteTextureView();
    if (toon) {
        const int type = bm->materialType;
        const int gradations[2] = {m->toonDiffuseGradTexture, m->toonSpecularGradTexture};
        for (int g = 0; g < 2; ++g) {
            const int slot = 3 + g;
            // A negative gradation index picks an engine default texture, except for the diffuse
            // gradation of type 2, which uses white.
            if (gradations[g] >= 0) {
                SlotFromIndex(views, model, gradations[g], slot);
            } else if (g == 0 && type == 2) {
                views[slot] = ModelD3D11WhiteTextureView();
            } else {
                views[slot] = ModelD3D11GraphTextureView(ModelDefaultTexture(gradations[g]));
            }
        }
        if (const ModelTexture* sphere = ModelTextureAt(model, m->sphereMapTexture)) {
            views[5] = ModelD3D11GraphTextureView(ModelTextureGraph(sphere, true, m->sphereMapMode));
            SamplerFrom(sphere, 5);
        }
        views[6] = D3D11MaxLumVolume.view;
        SamplerClampLinear(6);
    }
    if (m->diffuseLayerCount >= 2) SlotFromIndex(views, model, m->secondLayerTexture, 7);
    for (int slot = 0; slot < 3; ++slot) {
        const int handle = ShadowMapUseSlot(slot);
        if (handle <= 0) continue;
        views[8 + slot] = ShadowMapView(handle);
        SamplerClampLinear(8 + slot);
    }
    // Eleven slots are sent by default. A user texture at stage 11 or above extends the count;
    // stage 13, for example, gives 14.
    int count = 11;
    if (ModelSystemState.shaderMode != 0) {
        for (int stage = 0; stage < 16; ++stage) {
            const int handle = DrawSettings.shaderTextures[stage];
            ID3D11ShaderResourceView* view = nullptr;
            // A graph handle is tried first, then a live shadow-map handle. Any other handle
            // leaves the model's view and sampler in that stage.
            if (LookupGraphRecord(handle, nullptr)) view = ModelD3D11GraphTextureView(handle);
            else if (handle > 0 && HandleValueKind(handle) == HandleKindShadowMap && LookupShadowMapRecord(handle, 0))
                view = ShadowMapView(handle);
            else continue;
            views[stage] = view;
            Graphics_D3D11_StateCache_SetAddressUVW(DrawSettings.addressU[stage], DrawSettings.addressV[stage],
                                                    DrawSettings.addressW[stage], stage);
            Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(DrawSettings.filterMode), stage);
            if (stage >= 11 && stage + 1 > count) count = stage + 1;
        }
    }
    Graphics_D3D11_StateCache_SetPSShaderResources(0, count, views);
}

}  // namespace KyLib

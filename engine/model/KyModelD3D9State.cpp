// Direct3D 9 model state of one mesh: the lit material, culling, alpha test
// and frame-buffer blend, specular and colour sources, lighting, the
// material digits of the model shader indices, and the texture stages. On
// the shader path only textures, samplers and constants are set; on the
// fixed-function path a chain of stage operations imitates the toon,
// sphere-map and second-layer effects. The outline pass has its own small
// material and stages.
#include <cmath>

#include "base/KyNumeric.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "model/KyModelD3D9.h"

namespace KyLib {
namespace {

// Short names for the stage argument tokens passed to Colour and Alpha.
constexpr int16_t kTexture = D3DTA_TEXTURE, kDiffuse = D3DTA_DIFFUSE, kCurrent = D3DTA_CURRENT, kFactor = D3DTA_TFACTOR,
                  kSpecular = D3DTA_SPECULAR, kTemp = D3DTA_TEMP;

// A non-negative shadow-map handle means the current draw fills the shadow map.
bool DrawingIntoShadowMap() { return ShadowMapDrawingHandle() >= 0; }

// Material type is read from the base material and is 0 without one; types 1 and 2 are the toon
// kinds handled apart below.
int MaterialType(const ModelMaterial* material)
{
    return material->baseMaterial ? material->baseMaterial->materialType : 0;
}

bool IsToon(const ModelMaterial* material)
{
    const int type = MaterialType(material);
    return type == 1 || type == 2;
}

// Shadow-map drawing always uses mode 0; otherwise a mesh value of -1 defers to the material.
int EffectiveBlendMode(const ModelMesh* mesh)
{
    if (DrawingIntoShadowMap()) return 0;
    return mesh->blendMode != -1 ? mesh->blendMode : mesh->material->blendMode;
}

// White colour with alpha = param × opacity, truncated: param 255 at opacity 0.5 gives alpha 127,
// i.e. 0x7FFFFFFF. A result of 0xFFFFFFFF makes CloseFixedStages leave out the opacity stage.
uint32_t TextureFactor(const ModelMesh* mesh)
{
    const int param = mesh->blendParam != -1 ? mesh->blendParam : mesh->material->blendParam;
    const int32_t alpha = FloatToIntTrunc(static_cast<float>(param) * mesh->inherited.combinedOpacity);
    return static_cast<uint32_t>(alpha) << 24 | 0xFFFFFFu;
}

// Blend enable and factors of a blend mode; modes without a row keep what
// the record holds. `premultiplied` chooses ONE as the source of modes 1
// and 2.
void PutBlend(D3D9StageBlendDesc* r, int mode, bool premultiplied)
{
    const D3D9StateCacheRecord& c = D3D9StateCache;
    const auto put = [r](int enable, int source, int destination) {
        r->alphaBlendEnable = enable, r->srcBlend = source, r->destBlend = destination, r->blendOp = D3DBLENDOP_ADD;
    };
    switch (mode) {
    // Mode 0 turns blending off but copies the cached factors, so applying the record changes only
    // the enable.
    case 0:
        r->alphaBlendEnable = 0, r->srcBlend = c.SrcBlend, r->destBlend = c.DestBlend, r->blendOp = c.BlendOp;
        break;
    case 1: put(1, premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA); break;
    case 2: put(1, premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA, D3DBLEND_ONE); break;
    case 4:
    // Multiply: the frame buffer is scaled by the source colour.
    case 11: put(1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR); break;
    case 10: put(1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA); break;
    case 14: put(1, D3DBLEND_ONE, D3DBLEND_ZERO); break;
    default: break;
    }
}

// The header words every mesh and outline set-up writes.
void PutHeader(D3D9StageBlendDesc* r, const ModelMesh* mesh)
{
    const ModelMaterial* m = mesh->material;
    r->alphaTestEnable = m->alphaTestEnable;
    r->alphaFunc = m->alphaTestFunc;
    r->alphaRef = m->alphaTestRef;
    r->textureFactor = TextureFactor(mesh);
}

// Sets the texture, coordinate index and result target, and returns the stage so callers can add
// its operations; operations stay as the record holds them.
D3D9StageSetup& Stage(D3D9StageBlendDesc* r, int index, intptr_t texture, int texCoordIndex, int result = 0)
{
    D3D9StageSetup& s = r->stages[index];
    s.texture = texture;
    s.texCoordIndex = texCoordIndex;
    s.resultToTemp = result;
    return s;
}

void Colour(D3D9StageSetup& s, int op, int arg1, int arg2)
{
    s.colourOp = static_cast<int16_t>(op), s.colourArg1 = static_cast<int16_t>(arg1),
    s.colourArg2 = static_cast<int16_t>(arg2);
}

void Alpha(D3D9StageSetup& s, int op, int arg1, int arg2)
{
    s.alphaOp = static_cast<int16_t>(op), s.alphaArg1 = static_cast<int16_t>(arg1),
    s.alphaArg2 = static_cast<int16_t>(arg2);
}

// Keeps the colour of the stages before, with the alpha of the current.
void KeepAlpha(D3D9StageSetup& s) { Alpha(s, D3DTOP_SELECTARG1, kCurrent, kCurrent); }

// Creates the plain default textures on first use, then calls Graphics_D3D9_Scene_BeginOnce; later
// calls return the white handle directly.
HandleValue WhiteTexture()
{
    if (ModelDefaultTextures.white < 0) {
        ModelPlainTexturesCreate();
        Graphics_D3D9_Scene_BeginOnce();
    }
    return ModelDefaultTextures.white;
}

void SamplerFilter(int sampler, int mode)
{
    static constexpr int kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                           {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                           {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};
    // Rows by mode are 0 point, 1 linear and 2 anisotropic, and modes outside 0..2 take row 0. The
    // three values are sent in the order of the state numbers below.
    const int* f = kFilters[mode < 0 || mode > 2 ? 0 : mode];
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 17, f[0]);
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 16, f[1]);
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 18, f[2]);
}

// A sampler set from a model texture: its U and V addressing (or clamp on
// both), W clamped, and its filter.
void SamplerFrom(const ModelTexture* t, int sampler, bool clamp)
{
    const int32_t clamped = D3DTADDRESS_CLAMP;
    Graphics_D3D9_StateCache_SetAddressUVW(clamp ? clamped : t->addressU, clamp ? clamped : t->addressV, clamped,
                                           sampler);
    SamplerFilter(sampler, t->filterMode);
}

// Clamped on all three axes with every filter linear, as used for the lookup and shadow-map
// samplers.
void SamplerClampLinear(int sampler)
{
    Graphics_D3D9_StateCache_SetAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 17, D3DTEXF_LINEAR);
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 16, D3DTEXF_LINEAR);
    Graphics_D3D9_StateCache_SetStageFilter(sampler, 18, D3DTEXF_LINEAR);
}

const ModelTexture* FirstLayer(const ModelMesh* mesh)
{
    const ModelMaterial* m = mesh->material;
    // Null without a diffuse layer, or when the index resolves to no texture.
    return m->diffuseLayerCount > 0 ? ModelTextureAt(mesh->frame->instance, m->diffuseTexture) : nullptr;
}

// The first layer's texture with its sampler set, or white without a layer.
intptr_t FirstLayerTexture(const ModelMesh* mesh)
{
    if (mesh->material->diffuseLayerCount <= 0) return WhiteTexture();
    const ModelTexture* t = FirstLayer(mesh);
    // A layer whose texture is missing leaves stage 0 unbound instead of white.
    if (!t) return 0;
    SamplerFrom(t, 0, false);
    return ModelTextureGraph(t, false, 0);
}

// A gradation texture: the material's, with its sampler set (clamped when
// asked), or for a negative index the default its kind gives.
intptr_t GradationTexture(const ModelMesh* mesh, int index, int sampler, bool clamp, HandleValue negative)
{
    // A negative index returns the default without touching the sampler.
    if (index < 0) return negative;
    const ModelTexture* t = ModelTextureAt(mesh->frame->instance, index);
    if (!t) return 0;
    SamplerFrom(t, sampler, clamp);
    return ModelTextureGraph(t, false, 0);
}

intptr_t SphereTexture(const ModelMesh* mesh, int sampler, bool clamp)
{
    const ModelMaterial* m = mesh->material;
    const ModelTexture* t = ModelTextureAt(mesh->frame->instance, m->sphereMapTexture);
    if (!t) return 0;
    SamplerFrom(t, sampler, clamp);
    // The graph is fetched in its sphere-map form with the material's sphere-map mode.
    return ModelTextureGraph(t, true, m->sphereMapMode);
}

// The U and V scales of the first layer's texture (1 without one).
void LayerScales(const ModelMesh* mesh, float* u, float* v)
{
    const ModelTexture* t = FirstLayer(mesh);
    *u = t ? t->scaleU : 1.0f;
    *v = t ? t->scaleV : 1.0f;
}

// Scales within 1e-4 of 1 count as unscaled.
bool Scaled(float u, float v) { return std::fabs(u - 1.0f) > 1e-4f || std::fabs(v - 1.0f) > 1e-4f; }

const Mat4F kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Shader path: sends the texture coordinate transform, binds textures at fixed samplers and
// applies the record. The samplers are 0 first layer, 1 normal map, 2 specular map, 3 and 4 toon
// gradations, 5 sphere map, 6 lookup volume, 7 second layer and 8 to 10 shadow maps. Only textures
// and samplers are set here; no stage operations.
void ShaderStages(D3D9StageBlendDesc* r, ModelMesh* mesh)
{
    const ModelMaterial* m = mesh->material;
    const ModelFrame* frame = mesh->frame;
    const ModelObject* model = frame->instance;
    const int type = MaterialType(m);
    float u, v;
    LayerScales(mesh, &u, &v);
    // The first two columns of the texture matrix, each sent as one register row; identity rows
    // when neither a transform nor a scale applies.
    float columns[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    if (frame->texTransform || Scaled(u, v)) {
        for (int row = 0; row < 4; ++row) {
            columns[row] = frame->texMatrix.m[row][0];
            columns[4 + row] = frame->texMatrix.m[row][1];
        }
        // The layer scale multiplies only the diagonal terms: u = 2 doubles m[0][0] in columns[0].
        columns[0] *= u;
        columns[5] *= v;
    }
    // Sent as two vertex registers starting at 88.
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 2, 88, columns, 2, 0);

    // Clears stages 0 to 11, so no texture from an earlier mesh stays bound.
    for (int i = 0; i < 12; ++i) r->stages[i].texture = 0;
    Stage(r, 0, FirstLayerTexture(mesh), 0);
    r->stageCount = 1;
    const ModelBaseMaterial* bm = m->baseMaterial;
    if (bm && bm->normalMapCount != 0) {
        const ModelTexture* t = ModelTextureAt(model, bm->normalMapTexture);
        if (t) SamplerFrom(t, 1, false);
        Stage(r, 1, t ? ModelTextureGraph(t, false, 0) : 0, 1);
        r->stageCount = 2;
    }
    if (m->specularMapCount != 0) {
        const ModelTexture* t = ModelTextureAt(model, m->specularMapTexture);
        if (t) SamplerFrom(t, 2, false);
        Stage(r, 2, t ? ModelTextureGraph(t, false, 0) : 0, 2);
        r->stageCount = 3;
    } else if (type == 1 || type == 2) {
        Stage(r, 2, WhiteTexture(), 2);
    }
    if (type == 1 || type == 2) {
        // Without a gradation index, type 1 falls back to the default texture for that index and
        // type 2 to white.
        Stage(r, 3,
              GradationTexture(mesh, m->toonDiffuseGradTexture, 3, false,
                               type == 1 ? ModelDefaultTexture(m->toonDiffuseGradTexture) : WhiteTexture()),
              3);
        Stage(r, 4,
              GradationTexture(mesh, m->toonSpecularGradTexture, 4, false,
                               ModelDefaultTexture(m->toonSpecularGradTexture)),
              4);
        r->stageCount = 5;
        if (m->sphereMapTexture >= 0) {
            Stage(r, 5, SphereTexture(mesh, 5, false), 5);
            r->stageCount = 6;
        }
        SamplerClampLinear(6);
        // A material without an outline width gets 0 there.
        const float inverse = m->outlineWidth != 0.0f ? 1.0f / m->outlineWidth : 0.0f;
        // Pixel registers 6 and 7: the outline colour, then the inverse width in all four
        // components.
        const float outline[8] = {m->outlineColor[0],
                                  m->outlineColor[1],
                                  m->outlineColor[2],
                                  m->outlineColor[3],
                                  inverse,
                                  inverse,
                                  inverse,
                                  inverse};
        Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 2, 6, outline, 2, 0);
    }
    if (m->diffuseLayerCount > 1) {
        const ModelTexture* t = ModelTextureAt(model, m->secondLayerTexture);
        if (t) SamplerFrom(t, 7, false);
        // The second layer reads coordinate set 0, like the first.
        Stage(r, 7, t ? ModelTextureGraph(t, false, 0) : 0, 0);
        r->stageCount = 8;
    }
    // Shadow slots without a positive handle are cleared; bound ones get clamped linear sampling.
    for (int slot = 0; slot < 3; ++slot) {
        const int handle = ShadowMapUseSlot(slot);
        Stage(r, 8 + slot, handle > 0 ? handle : 0, 0);
        if (handle > 0) SamplerClampLinear(8 + slot);
    }
    // stageCount covers the shadow slots whatever was counted before.
    r->stageCount = 11;
    // In shader mode each nonzero DrawSettings texture replaces slot i, with its own addressing
    // and the global filter mode. Empty slots beyond the count are cleared, and stageCount grows
    // to cover the highest bound slot.
    if (ModelSystemState.shaderMode) {
        int highest = -1;
        for (int i = 0; i < 16; ++i) {
            const int handle = DrawSettings.shaderTextures[i];
            if (handle != 0) {
                Stage(r, i, handle, 0);
                Graphics_D3D9_StateCache_SetAddressUVW(DrawSettings.addressU[i], DrawSettings.addressV[i],
                                                       DrawSettings.addressW[i], i);
                SamplerFilter(i, DrawSettings.filterMode);
                highest = i;
            } else if (i >= r->stageCount) {
                r->stages[i].texture = 0;
            }
        }
        if (highest > 0 && highest >= r->stageCount) r->stageCount = highest + 1;
    }
    Graphics_D3D9_StateCache_SetStageBlend(r, 1, 1, 1);
    Graphics_D3D9_StateCache_ResetTexCoordIndex();
    // The lookup volume goes on after the record, whose stage 6 holds no
    // texture and would unbind it.
    if (type == 1 || type == 2) {
        IDirect3DVolumeTexture9* volume = D3D9GlobalObjects.MaxLumVolume;
        // The cache entry is updated by hand so it matches the device after the direct set.
        if (D3D9StateCache.Stages[6].texture != reinterpret_cast<intptr_t>(volume)) {
            D3D9Dev_SetTexture(6, volume);
            D3D9StateCache.Stages[6].texture = reinterpret_cast<intptr_t>(volume);
        }
    }
}

// The opacity stage and the closing stage from stage n on.
void CloseFixedStages(D3D9StageBlendDesc* r, int n, int blendMode)
{
    // An opacity stage is added only when the texture factor is not opaque white.
    if (r->textureFactor != 0xFFFFFFFFu) {
        D3D9StageSetup& s = Stage(r, n, 0, 0);
        // Mode 11 multiplies the frame buffer by the source colour, so opacity fades the colour
        // toward the white factor (current × a + white × (1 − a)) instead of lowering alpha. At a
        // = 0 the multiply leaves the frame buffer unchanged.
        if (blendMode == 11) {
            Colour(s, D3DTOP_BLENDFACTORALPHA, kCurrent, kFactor);
            Alpha(s, D3DTOP_SELECTARG1, kCurrent, kDiffuse);
        } else {
            // Other modes keep the colour and scale alpha by the factor's alpha.
            Colour(s, D3DTOP_SELECTARG1, kCurrent, kDiffuse);
            Alpha(s, D3DTOP_MODULATE, kCurrent, kFactor);
        }
        ++n;
    }
    // The DISABLE stage ends the chain, and stageCount includes it.
    D3D9StageSetup& s = Stage(r, n, 0, 0);
    Colour(s, D3DTOP_DISABLE, kTexture, kDiffuse);
    Alpha(s, D3DTOP_DISABLE, kTexture, kDiffuse);
    r->stageCount = n + 1;
}

// Fixed-function path: stage 0 modulates the first layer by the diffuse colour. Next come either a
// second layer (non-toon) or the sphere, gradation and specular stages of the toon types, then the
// closing stages from CloseFixedStages.
void FixedStages(D3D9StageBlendDesc* r, ModelMesh* mesh)
{
    const ModelMaterial* m = mesh->material;
    const ModelFrame* frame = mesh->frame;
    const int type = MaterialType(m);
    float u, v;
    LayerScales(mesh, &u, &v);
    const bool scaled = Scaled(u, v);
    // The scaled copy carries the layer scales on its diagonal; when scaled, transforms are
    // switched on for stages 0 to 3 even if the frame has none.
    Mat4F transform = frame->texTransform ? frame->texMatrix : kIdentity;
    if (scaled) transform.m[0][0] *= u, transform.m[1][1] *= v;
    for (int stage = 0; stage < 4; ++stage)
        SetTexCoordTransform(scaled ? 1 : frame->texTransform, scaled ? &transform : &frame->texMatrix, stage);

    D3D9StageSetup& s0 = Stage(r, 0, FirstLayerTexture(mesh), 0);
    Colour(s0, D3DTOP_MODULATE, kTexture, kDiffuse);
    Alpha(s0, D3DTOP_MODULATE, kTexture, kDiffuse);
    int n = 1;
    if (type != 1 && type != 2) {
        if (m->diffuseLayerCount >= 2) {
            const ModelTexture* t = ModelTextureAt(frame->instance, m->secondLayerTexture);
            if (t) SamplerFrom(t, 1, false);
            D3D9StageSetup& s = Stage(r, 1, t ? ModelTextureGraph(t, false, 0) : 0, 1);
            // Second-layer blend types 1, 2 and 3 add, modulate and double-modulate; 0 and values
            // out of range blend by the layer's alpha. Alpha passes through unchanged.
            static constexpr int kOps[4] = {D3DTOP_BLENDTEXTUREALPHA, D3DTOP_ADD, D3DTOP_MODULATE, D3DTOP_MODULATE2X};
            const int blend = m->secondLayerBlendType;
            Colour(s, kOps[blend >= 1 && blend <= 3 ? blend : 0], kTexture, kCurrent);
            KeepAlpha(s);
            n = 2;
        }
    } else {
        int c = 1;
        // Sphere mode 3 puts no sphere stage in the chain; mode 1 adds the sphere texture and mode
        // 2 multiplies by it.
        if (type == 2 && m->sphereMapTexture >= 0 && m->sphereMapMode != 3) {
            D3D9StageSetup& s = Stage(r, 1, SphereTexture(mesh, 1, true), 2);
            if (m->sphereMapMode == 1) Colour(s, D3DTOP_ADD, kTexture, kCurrent), KeepAlpha(s);
            else if (m->sphereMapMode == 2) Colour(s, D3DTOP_MODULATE, kTexture, kCurrent), KeepAlpha(s);
            c = 2;
        }
        // The diffuse gradation follows stage 0 or the sphere stage, reads coordinate set 1 and
        // samples clamped.
        D3D9StageSetup& grad = Stage(
            r, c,
            GradationTexture(mesh, m->toonDiffuseGradTexture, c, true, ModelDefaultTexture(m->toonDiffuseGradTexture)),
            1);
        if (m->diffuseGradBlendType == 0) Colour(grad, D3DTOP_BLENDTEXTUREALPHA, kTexture, kCurrent), KeepAlpha(grad);
        else if (m->diffuseGradBlendType == 2) Colour(grad, D3DTOP_MODULATE, kTexture, kCurrent), KeepAlpha(grad);
        if (type == 1) {
            // HasTssArgTemp tells whether the temporary register can be used as a stage argument.
            const bool temp = D3D9GlobalObjects.HasTssArgTemp != 0;
            const int blend = m->specularGradBlendType;
            const int index = m->toonSpecularGradTexture;
            // A negative index, or additive type 1 without the temp register, takes the default
            // texture for the index; otherwise the material's texture is used with a clamped
            // sampler at c + 1.
            const intptr_t texture = index < 0 || (!temp && blend == 1)
                                         ? ModelDefaultTexture(index)
                                         : GradationTexture(mesh, index, c + 1, true, ModelDefaultTexture(index));
            D3D9StageSetup& spec = r->stages[c + 1];
            spec.texture = texture;
            spec.texCoordIndex = 2;
            // With the temp register, the diffuse gradation result goes to temp and the specular
            // gradation times the specular colour becomes current. A third stage then combines the
            // two, taking alpha from temp: blend 1 adds temp to current, and blend 0 lerps them by
            // current alpha.
            if (temp && (blend == 0 || blend == 1)) {
                grad.resultToTemp = 1;
                spec.resultToTemp = 0;
                Colour(spec, D3DTOP_MODULATE, kTexture, kSpecular);
                KeepAlpha(spec);
                D3D9StageSetup& combine = Stage(r, c + 2, 0, 0);
                if (blend == 1) Colour(combine, D3DTOP_ADD, kTemp, kCurrent);
                else Colour(combine, D3DTOP_BLENDCURRENTALPHA, kCurrent, kTemp);
                Alpha(combine, D3DTOP_SELECTARG1, kTemp, kCurrent);
                n = c + 3;
            } else if (!temp) {
                spec.resultToTemp = 0;
                if (blend == 1) Colour(spec, D3DTOP_ADD, kTexture, kCurrent), KeepAlpha(spec);
                else if (blend == 0) Colour(spec, D3DTOP_BLENDTEXTUREALPHA, kTexture, kCurrent), KeepAlpha(spec);
                n = c + 2;
            } else {
                n = c + 2;
            }
        } else {
            // Type 2 adds the specular vertex colour to the current colour after the gradation.
            D3D9StageSetup& s = Stage(r, c + 1, 0, -1);
            s.resultToTemp = 0;
            Colour(s, D3DTOP_ADD, kSpecular, kCurrent);
            KeepAlpha(s);
            n = c + 2;
        }
    }
    CloseFixedStages(r, n, EffectiveBlendMode(mesh));
    Graphics_D3D9_StateCache_SetStageBlend(r, 0, 1, 1);
}

}  // namespace

// Sets the lit material, culling, specular, colour-source and lighting states and the record
// header and blend for one mesh, and adds the material's terms to digits. Returns false, having
// set nothing, when the scaled diffuse alpha is at most 1e-7; specularOut gets 1 when specular is
// on.
bool ModelD3D9MeshStateSetup(ModelD3D9ShaderDigits* digits, D3D9StageBlendDesc* r, ModelMesh* mesh,
                             int32_t* specularOut)
{
    const ModelMaterial* m = mesh->material;
    const ModelBaseMesh* baseMesh = mesh->baseMesh;
    const ModelBaseMaterial* bm = m->baseMaterial;
    const int type = MaterialType(m);
    D3DMATERIAL9 lit{};
    // Copies a colour and, when a scale is present, multiplies it by the inherited scale channel
    // by channel.
    const auto put = [](D3DCOLORVALUE& out, const FloatColor& colour, const FloatColor* scale) {
        out = {colour.r, colour.g, colour.b, colour.a};
        if (scale) out.r *= scale->r, out.g *= scale->g, out.b *= scale->b, out.a *= scale->a;
    };
    const ModelColorScale* scale = mesh->inherited.combinedScalePresent ? &mesh->inherited.combinedScale : nullptr;
    put(lit.Diffuse, m->diffuse, scale ? &scale->diffuse : nullptr);
    put(lit.Ambient, m->ambient, scale ? &scale->ambient : nullptr);
    put(lit.Specular, m->specular, scale ? &scale->specular : nullptr);
    put(lit.Emissive, m->emissive, scale ? &scale->emissive : nullptr);
    lit.Power = m->power;
    if (lit.Diffuse.a <= 1e-7f) return false;

    DrawStateDirty = 1;
    Graphics_D3D9_StateCache_SetMaterial(&lit);
    // Shadow-map drawing culls with mode 0 whatever the mesh asks.
    Graphics_D3D9_StateCache_SetCullMode(DrawingIntoShadowMap() ? 0 : baseMesh->cullMode);

    PutHeader(r, mesh);
    r->separateAlphaBlendEnable = 0;
    // -1 marks the separate alpha factors as unset.
    r->srcBlendAlpha = r->destBlendAlpha = r->blendOpAlpha = -1;
    // Instances with the pixel shader flag blend as premultiplied, with ONE as the source for
    // modes 1 and 2.
    PutBlend(r, EffectiveBlendMode(mesh), mesh->frame->instance->pixelShaderFlag != 0);
    r->stageCount = m->diffuseLayerCount;

    const bool programmable = GraphicsState.programmableShaders != 0;
    // Specular is on for per-vertex specular or any specular channel above 1e-5, but is forced off
    // for the toon types without programmable shaders.
    bool specular =
        baseMesh->specularVertexColor || lit.Specular.r > 1e-5f || lit.Specular.g > 1e-5f || lit.Specular.b > 1e-5f;
    if (!programmable && (type == 1 || type == 2)) specular = false;
    *specularOut = specular ? 1 : 0;
    Graphics_D3D9_StateCache_SetSpecularEnable(*specularOut);
    // Fixed-function toon meshes take both diffuse and specular from the first vertex colour;
    // every other case follows the base mesh's vertex-colour flags.
    if (!programmable && (type == 1 || type == 2)) {
        Graphics_D3D9_StateCache_SetDiffuseSource(D3DMCS_COLOR1);
        Graphics_D3D9_StateCache_SetSpecularSource(D3DMCS_COLOR1);
    } else {
        Graphics_D3D9_StateCache_SetDiffuseSource(baseMesh->diffuseVertexColor);
        Graphics_D3D9_StateCache_SetSpecularSource(baseMesh->specularVertexColor);
    }
    // Device lighting is off for the toon types; others follow LightingOff.
    if (type == 1 || type == 2) Graphics_D3D9_Light_EnableLighting(0);
    else SetLightingEnabled(LightingOff ? 0 : 1);

    // Digit fields are only added to here, so the caller supplies the starting values. Example:
    // type 1 with diffuse blend 2 and specular on adds 1920 + 160 + 80 + 1 = 2161 to b and 161280
    // + 1344 + 672 + 1 = 163297 to c.
    ModelD3D9ShaderDigits& d = *digits;
    if (type == 1) {
        d.b += 1920, d.c += 161280;
        if (m->diffuseGradBlendType == 2) d.b += 160, d.c += 1344;
        if (m->specularGradBlendType == 1 && specular) d.b += 80, d.c += 672;
    } else if (type == 2) {
        d.b += 2880, d.c += 169344;
        if (m->sphereMapTexture >= 0) {
            if (m->sphereMapMode == 2) d.b += 320, d.c += 2688;
            else if (m->sphereMapMode == 1) d.b += 640, d.c += 5376;
        }
    }
    if (bm && bm->diffuseLayerCount > 1) {
        // The second-layer term is multiplied by the base material's blend type + 1, so blend type
        // 2 adds 3 × 3840 = 11520 to b.
        const int layer = bm->secondLayerBlendType + 1;
        d.b += 3840 * layer, d.c += 16128 * layer;
    }
    if (bm && bm->normalMapCount != 0) d.a += 160, d.b += 20, d.i += 4, d.c += 168;
    if (specular) ++d.a, ++d.b, ++d.c;
    if (m->specularMapCount != 0) d.b += 40, d.c += 336;
    return true;
}

// Fixed-path toon materials have specular forced off; otherwise the flag from
// ModelD3D9MeshStateSetup is applied again before the stages are built.
void ModelD3D9MaterialStagesSetup(ModelBaseObject*, D3D9StageBlendDesc* r, ModelMesh* mesh, int shaderPath,
                                  int32_t specular)
{
    Graphics_D3D9_StateCache_SetSpecularEnable(!shaderPath && IsToon(mesh->material) ? 0 : specular);
    if (shaderPath) ShaderStages(r, mesh);
    else FixedStages(r, mesh);
}

// Outline pass state: an opaque material in the outline colour, the width sent to vertex register
// 42 in all four components, culling mode 2 and lighting off. Returns what
// Graphics_D3D9_Light_EnableLighting returns.
int32_t ModelD3D9OutlineStateSetup(D3D9StageBlendDesc* r, ModelMesh* mesh, float width)
{
    const ModelMaterial* m = mesh->material;
    D3DMATERIAL9 lit{};
    lit.Diffuse = {m->outlineColor[0], m->outlineColor[1], m->outlineColor[2], 1.0f};
    DrawStateDirty = 1;
    Graphics_D3D9_StateCache_SetMaterial(&lit);
    const float widths[4] = {width, width, width, width};
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 2, 42, widths, 1, 0);
    Graphics_D3D9_StateCache_SetCullMode(2);
    PutHeader(r, mesh);
    // The outline has no premultiplied form (modes 1 and 10 blend alike)
    // and keeps the blend for mode 14.
    const int mode = EffectiveBlendMode(mesh);
    if (mode != 14) PutBlend(r, mode == 1 ? 10 : mode, false);
    r->stageCount = 1;
    Graphics_D3D9_StateCache_SetSpecularEnable(0);
    return Graphics_D3D9_Light_EnableLighting(0);
}

// The shader path binds white at stage 0 with three stages counted. The fixed path modulates white
// by the diffuse colour and closes the chain, adding the opacity stage when the factor needs it.
void ModelD3D9OutlineStagesSetup(ModelBaseObject*, D3D9StageBlendDesc* r, ModelMesh* mesh, int shaderPath)
{
    const intptr_t white = WhiteTexture();
    if (shaderPath) {
        r->stageCount = 3;
        Stage(r, 0, white, 0);
        Graphics_D3D9_StateCache_SetStageBlend(r, 1, 1, 1);
        Graphics_D3D9_StateCache_ResetTexCoordIndex();
        return;
    }
    D3D9StageSetup& s0 = Stage(r, 0, white, 0);
    Colour(s0, D3DTOP_MODULATE, kTexture, kDiffuse);
    Alpha(s0, D3DTOP_MODULATE, kTexture, kDiffuse);
    CloseFixedStages(r, 1, EffectiveBlendMode(mesh));
    Graphics_D3D9_StateCache_SetStageBlend(r, 0, 1, 1);
}

}  // namespace KyLib

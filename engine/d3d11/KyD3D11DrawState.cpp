// The 2D draw state and the draw preparation. The setters compare first,
// flush the pending vertices before a change and mark what the next
// resolution must send; the resolution turns the blend mode, the image's
// alpha or transparent colour, the alpha test and the blend texture into a
// pixel shader, a blend row, alpha-test constants and bound views; the
// preparation applies everything else a draw depends on.
#include <cmath>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {

constinit D3D11DrawStateRecord D3D11DrawState{};

namespace {

// Short accessors for the draw state, the state cache, the device check and the forced-reapply
// flag. While ForceReapply is set, every setter skips its "unchanged" early return and stores its
// arguments again.
D3D11DrawStateRecord& D() { return D3D11DrawState; }
D3D11StateCacheRecord& C() { return D3D11StateCache; }
bool Ready() { return D3D11Api_HasDevice() != 0; }
bool Forced() { return C().ForceReapply != 0; }

// The common first steps of a setter that found a change.
void Changing()
{
    // During a forced reapply the pending vertices are not flushed here; otherwise vertices built
    // under the old state go out before any field changes.
    if (!Forced()) D3D11FlushPendingDraws();
}

// StateChanged makes the next D3D11DrawPrepIfNeeded run the preparation, and dirty makes that
// preparation call Graphics_D3D11_DrawState_Resolve.
void Changed()
{
    C().StateChanged = 1;
    D().dirty = 1;
}

// The pixel-shader tables of the textured draws, 56 entries each.
enum PixelTable { kTextured = 0, kBlendMode0 = 1, kBlendMode1 = 2, kBlendMode2 = 3 };

// The four 56-entry tables sit end to end. The index is shaderClass * 8 + variantIndex + compare,
// where variantIndex is shaderVariant * 4 + ignoreAlpha * 2, so each class takes eight slots and a
// table holds seven classes.
ID3D11PixelShader* TexturedShader(PixelTable table, int index)
{
    return D3D11BaseShaderSet.TexturedPixelShaders[table * 56 + index];
}

// The wipe's factor for a border above 1: (scale, offset) from the
// threshold, in the integer steps of the border's band.
void WipeFactor(int threshold, int border, float* scale, float* offset)
{
    // Each border band has its own scale, span, knee and gain: up to 64, up to 128, and wider.
    int span, knee, gain;
    if (border <= 64) *scale = 4.0f, span = 1280, knee = 1024, gain = 64;
    else if (border <= 128) *scale = 2.0f, span = 768, knee = 512, gain = 128;
    else *scale = 1.0f, span = 512, knee = 256, gain = 255;
    // x falls from span at threshold 0 to 0 at threshold 255, using integer division. Example for
    // a border of 64: threshold 0 gives x = 1280, which is at or above the knee of 1024, so offset
    // = (256 * 64 / 256) / 255 = 64/255. Threshold 255 gives x = 0, so offset = -255/255 = -1.
    const int x = span - threshold * span / 255;
    if (x < knee) *offset = -static_cast<float>(255 - x * 255 / knee) / 255.0f;
    else *offset = static_cast<float>((x - knee) * gain / 256) / 255.0f;
}

}  // namespace

// Whole vertices only, because the division truncates. With a 20-byte stride this is 65536 / 20 =
// 3276.
int D3D11VertexCapacity(int type) { return kD3D11BatchBytes / D3D11VertexStrides[type]; }

D3D11TextureObjects* D3D11GraphTileObjects(const GraphRecord* graph, int tile)
{
    // Returns null for a null graph or set, for a set without the hardware request, or for a tile
    // index at or past tileCount.
    if (!graph || !graph->set || !graph->set->request[kReqHardware] || tile >= graph->tileCount) return nullptr;
    const GraphTextureEntry* entry = graph->tiles[tile].texture;
    return entry ? D3D11TextureObjectsOf(entry->device) : nullptr;
}

uint32_t D3D11GraphTextureBits(const GraphRecord* graph)
{
    uint32_t bits = 0;
    // These are the same bits that Graphics_D3D11_DrawPrep_Apply turns into the alpha and
    // colour-key options of the blend mode.
    if (graph->set->request[kReqAlpha]) bits |= kDrawAlphaChannel;
    if (graph->set->request[kReqAlphaTest]) bits |= kDrawTransparentColour;
    return bits;
}

void D3D11SetTileTexture(const GraphRecord* graph, int tile)
{
    const D3D11TextureObjects* o = D3D11GraphTileObjects(graph, tile);
    // A tile without texture objects clears the draw texture and its view to null.
    Graphics_D3D11_DrawState_SetTexture(o ? o->texture : nullptr, o ? o->shaderResourceView : nullptr);
}

const GraphDrawTile* D3D11SetBlendTile(const GraphRecord* graph, const GraphRecord* blend, int tile)
{
    // The blend graph's tile is paired by index only when both graphs have the same tile count;
    // otherwise its first tile is used.
    const int b = blend->tileCount == graph->tileCount ? tile : 0;
    const GraphDrawTile* blendTile = &blend->tiles[b];
    const D3D11TextureObjects* o = D3D11GraphTileObjects(blend, b);
    Graphics_D3D11_DrawState_SetBlendTexture(o ? o->texture : nullptr, o ? o->shaderResourceView : nullptr,
                                             blendTile->texture->textureWidth, blendTile->texture->textureHeight);
    return blendTile;
}

// ---- Setters -----------------------------------------------------------------------------------------

int Graphics_D3D11_DrawState_SetTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    // Only the texture pointer is compared, so passing the same texture with another view returns
    // here unless forced.
    if (texture == d.texture && !Forced()) return 0;
    Changing();
    // dirty is set only when the texture appears or disappears, because that switches the
    // resolution to another branch. Swapping one texture for another sets only textureChanged,
    // which still makes the preparation resolve.
    if ((texture != nullptr) != (d.texture != nullptr)) d.dirty = 1;
    d.texture = texture;
    d.textureView = view;
    d.textureChanged = 1;
    C().StateChanged = 1;
    return 0;
}

int Graphics_D3D11_DrawState_SetBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                             int height)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    if (texture == d.blendTexture && !Forced()) return 0;
    Changing();
    if ((texture != nullptr) != (d.blendTexture != nullptr)) d.dirty = 1;
    d.blendTexture = texture;
    d.blendTextureView = view;
    // The sizes and their inverses are stored only for a non-null texture; clearing keeps the last
    // values.
    if (texture) {
        d.blendTextureWidth = static_cast<float>(width);
        d.blendTextureHeight = static_cast<float>(height);
        d.invBlendTextureWidth = 1.0f / d.blendTextureWidth;
        d.invBlendTextureHeight = 1.0f / d.blendTextureHeight;
    }
    d.textureChanged = 1;
    C().StateChanged = 1;
    return 0;
}

int Graphics_D3D11_DrawState_SetBlendTextureMode(int mode, const int* params)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    // Each mode has its own "same" test: mode 0 compares the ratio, mode 1 compares threshold and
    // border, and mode 2 has no parameters to compare.
    if (!Forced()) {
        const bool same =
            (mode == 0 && d.blendTextureMode == 0 && d.blendRatio == params[0]) ||
            (mode == 1 && d.blendTextureMode == 1 && d.wipeThreshold == params[0] && d.wipeBorder == params[1]) ||
            (mode == 2 && d.blendTextureMode == 2);
        if (same) return 0;
        // A mode outside 0..2 is stored without a flush. The resolution sends every mode other
        // than 0 and 1 down its mode-2 branch.
        if (mode >= 0 && mode <= 2) D3D11FlushPendingDraws();
    }
    // params is read only for modes 0 and 1, and mode 1 reads two ints.
    if (mode == 0) d.blendRatio = params[0];
    if (mode == 1) d.wipeThreshold = params[0], d.wipeBorder = params[1];
    d.blendTextureMode = mode;
    Changed();
    return 0;
}

int Graphics_D3D11_DrawState_SetAlphaTest(int function, int reference)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    if (function == d.alphaTestFunc && reference == d.alphaTestRef && !Forced()) return 0;
    Changing();
    d.alphaTestFunc = function;
    d.alphaTestRef = reference;
    Changed();
    return 0;
}

int Graphics_D3D11_DrawState_SetBlendMode(int mode, int colorKeyOption, int alphaOption)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    if (mode == d.blendMode && colorKeyOption == d.colorKeyOption && alphaOption == d.alphaOption && !Forced())
        return 0;
    Changing();
    d.blendMode = mode;
    d.colorKeyOption = colorKeyOption;
    d.alphaOption = alphaOption;
    Changed();
    return 0;
}

int Graphics_D3D11_DrawState_SetShaderVariant(int flag)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    if (flag == d.shaderVariant && !Forced()) return 0;
    Changing();
    d.shaderVariant = flag;
    Changed();
    return 0;
}

int Graphics_D3D11_DrawState_SetBlendGraph(GraphRecord* graph, int type, const int* params)
{
    D3D11DrawStateRecord& d = D();
    if (!Ready()) return -1;
    // A graph whose tile 0 has hardware texture objects becomes the blend texture. Null params
    // become {0, 0}, i.e. ratio 0 or threshold 0 with border 0.
    if (D3D11TextureObjects* o = D3D11GraphTileObjects(graph, 0)) {
        const GraphTextureEntry* entry = graph->tiles[0].texture;
        Graphics_D3D11_DrawState_SetBlendTexture(o->texture, o->shaderResourceView, entry->textureWidth,
                                                 entry->textureHeight);
        static constexpr int kNone[2] = {0, 0};
        Graphics_D3D11_DrawState_SetBlendTextureMode(type, params ? params : kNone);
        return 0;
    }
    // Any other graph resets DrawSettings.blendGraph to -1 and clears the blend texture. The flush
    // and the change marks come before the pointers are cleared.
    DrawSettings.blendGraph = -1;
    if (!d.blendTexture && !Forced()) return 0;
    Changing();
    d.textureChanged = 1;
    Changed();
    d.blendTexture = nullptr;
    d.blendTextureView = nullptr;
    return 0;
}

int Graphics_D3D11_DrawState_UpdateTargetFlag()
{
    // The flag starts at 1 and is cleared by any extra target above 0. Targets -2 to -5 are not
    // looked up, so they leave graph null and end with 0. It stays 1 only for a single hardware
    // graph target that requests alpha.
    int flag = 1;
    for (int32_t extra : DrawSettings.extraTargets) flag = extra > 0 ? 0 : flag;
    const int target = DrawSettings.drawTarget;
    const GraphRecord* graph = nullptr;
    if (flag && target != -2 && target != -3 && target != -4 && target != -5)
        graph = LookupGraphRecord(target, nullptr);
    if (!graph || !GraphIsHardware(graph) || !graph->set->request[kReqAlpha]) flag = 0;
    if (flag != D().alphaTarget) {
        D().alphaTarget = flag;
        D().dirty = 1;
        // DrawStateDirty makes the next preparation run, and dirty makes it resolve, so the blend
        // row follows the target.
        DrawStateDirty = 1;
    }
    return 0;
}

// ---- Resolution --------------------------------------------------------------------------------------

int Graphics_D3D11_DrawState_Resolve()
{
    D3D11DrawStateRecord& d = D();
    D3D11StateCacheRecord& c = C();
    D3D11VertexBatchRecord& batch = D3D11VertexBatch;
    if (!Ready()) return -1;
    // Vertices of the old state go out before anything of it changes.
    if (batch.pendingCount > 0) Graphics_D3D11_VertexBatch_Flush(0);
    // The change marks are cleared here, while StateChanged is set so the following
    // DrawPrepIfNeeded still reapplies the rest of the state.
    d.textureChanged = 0;
    d.dirty = 0;
    c.StateChanged = 1;

    // Modes outside the blend table draw as mode 0.
    const int mode = d.blendMode >= 0 && d.blendMode < kD3D11BlendRows ? d.blendMode : 0;
    // Mode 3 uses blend row 16. Mode 0 uses row 14 for an alpha target and row 0 otherwise, and
    // moves to row 1 when textured with an option or a wipe blend. Example: mode 0, textured,
    // alphaOption 1, no blend texture gives row 1.
    int row = mode == 3 ? 16 : mode;
    if (mode == 0) {
        row = d.alphaTarget ? 14 : 0;
        if (d.texture) {
            const bool promote =
                d.blendTexture ? d.blendTextureMode == 1 || d.alphaOption || d.colorKeyOption : d.alphaOption != 0;
            if (promote) row = 1;
        }
    }
    // Blend-row fields used here: [0] the shader class, [1] blend enable, [9] drop transparent.
    const int32_t* rowEntry = D3D11BlendModeTable[row];
    const int shaderClass = rowEntry[0];
    const bool blendEnable = rowEntry[1] != 0;
    const bool dropTransparent = rowEntry[9] != 0;
    const bool anyOption = d.alphaOption || d.colorKeyOption;
    // ignoreAlpha is 1 only when neither option is set and either depth is off or a blend texture
    // is bound. It adds 2 to the variant index.
    const int ignoreAlpha = !anyOption && (!c.depthStencilDesc.DepthEnable || d.blendTexture) ? 1 : 0;
    const bool userTest = d.alphaTestFunc != -1;

    bool testUsed = false;
    // Function 5 counts as "no compare": compare becomes 1 only for another function. When no test
    // is used, the cache gets reference -1 with function 5.
    int function = 5, reference = 0, compare = 0;
    bool factorSet = false;
    float factor[4] = {0, 0, 0, 0};
    ID3D11PixelShader* pixel = nullptr;
    ID3D11ShaderResourceView* views[2] = {d.textureView, d.blendTextureView};
    int viewCount = 0;
    // Example: shaderVariant 0 and ignoreAlpha 1 give 2. With class 3 and compare 1, the textured
    // index is 3 * 8 + 2 + 1 = 27.
    const int variantIndex = d.shaderVariant * 4 + ignoreAlpha * 2;

    if (!d.texture) {
        batch.textureMode = 0;
        batch.skipFlag = 0;
        if (userTest) testUsed = true, function = d.alphaTestFunc, reference = d.alphaTestRef;
        compare = testUsed && function != 5 ? 1 : 0;
        // The untextured table has two entries per class, without and with compare.
        pixel = D3D11BaseShaderSet.UntexturedPixelShaders[shaderClass * 2 + compare];
    } else if (!d.blendTexture) {
        batch.textureMode = 1;
        batch.skipFlag = 0;
        if (userTest) {
            testUsed = true, function = d.alphaTestFunc, reference = d.alphaTestRef;
            compare = function != 5 ? 1 : 0;
        } else if (d.colorKeyOption) {
            // The colour-key test keeps compare at 0 because its function is 5, with reference 16.
            testUsed = true, function = 5, reference = 16;
        } else if (blendEnable && dropTransparent) {
            testUsed = true, function = 5, reference = 0;
        }
        pixel = TexturedShader(kTextured, shaderClass * 8 + variantIndex + compare);
        viewCount = 1;
    } else {
        batch.textureMode = 2;
        viewCount = 2;
        switch (d.blendTextureMode) {
        case 0:
            batch.skipFlag = 0;
            if (userTest) testUsed = true, function = d.alphaTestFunc, reference = d.alphaTestRef;
            else if (d.colorKeyOption || blendEnable || d.alphaOption) testUsed = true, function = 5, reference = 0;
            compare = testUsed && function != 5 ? 1 : 0;
            factorSet = true;
            factor[0] = factor[1] = factor[2] = 1.0f;
            // The ratio goes into the factor's alpha: 255 gives 1.0, and 128 gives about 0.502.
            factor[3] = static_cast<float>(d.blendRatio) / 255.0f;
            pixel = TexturedShader(kBlendMode0, shaderClass * 8 + variantIndex + compare);
            break;
        case 1: {
            const int threshold = d.wipeThreshold, border = d.wipeBorder;
            // A threshold of 255 sets the batch's skipFlag.
            batch.skipFlag = threshold == 255 ? 1 : 0;
            factorSet = true;
            // A border of 0 or 1 is a hard wipe. It forces blend row 0 and always compares with
            // function 7 against the threshold, or against 1 when the threshold is 0 and an option
            // is set. Only factor[2] becomes 1.
            if (border <= 1) {
                row = 0;
                testUsed = true, function = 7;
                reference = threshold == 0 && anyOption ? 1 : threshold;
                compare = 1;
                factor[2] = 1.0f;
            } else {
                // A wider border puts the band's scale in factor[2] and its offset in factor[3];
                // factor[0] and factor[1] stay 0.
                WipeFactor(threshold, border, &factor[2], &factor[3]);
            }
            pixel = TexturedShader(kBlendMode1, shaderClass * 8 + variantIndex + compare);
            break;
        }
        default:
            batch.skipFlag = 0;
            if (userTest) {
                testUsed = true, function = d.alphaTestFunc, reference = d.alphaTestRef;
                compare = function != 5 ? 1 : 0;
            } else if (blendEnable) {
                testUsed = true, function = 5, reference = 0;
            }
            pixel = TexturedShader(kBlendMode2, shaderClass * 8 + variantIndex + compare);
            break;
        }
    }
    // The write position goes back to the start of Staging, since any pending vertices were
    // flushed above.
    batch.writePosition = batch.Staging;
    d.alphaCompareIndex = compare;
    // Slot 0 is the draw texture and slot 1 the blend texture. Untextured draws bind nothing and
    // leave the slots as they were.
    if (viewCount) Graphics_D3D11_StateCache_SetPSShaderResources(0, viewCount, views);
    if (testUsed) {
        Graphics_D3D11_StateCache_SetAlphaTestRef(reference);
        Graphics_D3D11_StateCache_SetAlphaTestFunc(function);
    } else {
        Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
        Graphics_D3D11_StateCache_SetAlphaTestFunc(5);
    }
    if (factorSet) Graphics_D3D11_StateCache_SetFactorColor(factor);
    // The row goes out last, including the row 0 forced by a hard wipe.
    Graphics_D3D11_StateCache_SetBlendMode(row);
    if ((pixel != c.PixelShader || Forced()) && Ready()) {
        D3D11Ctx_PSSetShader(pixel, nullptr, 0);
        c.PixelShader = pixel;
        // pixelShader2D marks the bound shader as one of the 2D set. The preparation re-resolves
        // when this mark or the shader is missing.
        c.pixelShader2D = 1;
    }
    return 0;
}

// ---- Preparation -------------------------------------------------------------------------------------

int Graphics_D3D11_DrawPrep_Apply(uint32_t flags)
{
    D3D11StateCacheRecord& c = C();
    D3D11DrawStateRecord& d = D();
    const DrawSettingsRecord& s = DrawSettings;
    // Both change marks are cleared first. Resolve and the texture-coordinate step set
    // StateChanged again, which makes the next DrawPrepIfNeeded run once more.
    c.StateChanged = 0;
    DrawStateDirty = 0;

    if ((flags & kDrawLighting) && !LightingOff) {
        if (LightsChanged || LightTable.resend) ApplyLightState();
        else if (c.LightingEnable == 0) Graphics_D3D11_Light_EnableLighting(1);
    } else if (c.LightingEnable == 1) {
        Graphics_D3D11_Light_EnableLighting(0);
    }
    // Diffuse and specular colours come from the vertices.
    if (c.DiffuseFromVertex != 1) Graphics_D3D11_StateCache_SetDiffuseSource(1);
    if (c.SpecularFromVertex != 1) Graphics_D3D11_StateCache_SetSpecularSource(1);
    const int specular = (flags & kDrawSpecular) ? 1 : 0;
    if (specular != c.SpecularEnable) Graphics_D3D11_StateCache_SetSpecularEnable(specular);

    const bool threeD = (flags & kDraw3DDepth) != 0;
    // kDraw3DDepth selects the 3D or the 2D depth settings.
    const int enable = threeD ? s.zEnable3D : s.zEnable2D;
    const int write = threeD ? s.zWrite3D : s.zWrite2D;
    const int compare = threeD ? s.zCompare3D : s.zCompare2D;
    const int bias = threeD ? s.depthBias3D : s.depthBias2D;
    const D3D11_DEPTH_STENCIL_DESC& depth = c.depthStencilDesc;
    const bool writing = depth.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    // With depth off, only enable and write are switched off; the compare function and bias keep
    // their last values.
    if (enable) {
        if (!depth.DepthEnable) Graphics_D3D11_StateCache_SetZEnable(enable);
        if ((write != 0) != writing) Graphics_D3D11_StateCache_SetZWrite(write);
        if (compare != static_cast<int>(depth.DepthFunc)) Graphics_D3D11_StateCache_SetZFunc(compare);
        if (bias != c.rasterizerDesc.DepthBias) Graphics_D3D11_StateCache_SetDepthBias(bias);
    } else {
        if (depth.DepthEnable) Graphics_D3D11_StateCache_SetZEnable(0);
        if (writing) Graphics_D3D11_StateCache_SetZWrite(0);
    }
    if (s.fillMode != static_cast<int>(c.rasterizerDesc.FillMode)) Graphics_D3D11_StateCache_SetFillMode(s.fillMode);
    const int fog = (flags & kDrawFog) ? s.fogEnable : 0;
    if (fog != c.FogEnable) Graphics_D3D11_StateCache_SetFogEnable(fog);

    // kDrawKeep2DState skips the whole 2D block, including the resolution.
    if (!(flags & kDrawKeep2DState)) {
        int alphaOption = 0, colorKeyOption = 0;
        const bool texturedTransparent =
            (flags & (kDrawTextured | kDrawTransparent)) == (kDrawTextured | kDrawTransparent);
        // Options apply only to draws that are both textured and transparent and carry an alpha or
        // colour-key bit. A blend mode other than 0 or 8, or filter mode 1 with non-integer
        // coordinates, turns both into alphaOption alone.
        if (texturedTransparent && (flags & (kDrawAlphaChannel | kDrawTransparentColour))) {
            if ((s.blendMode != 0 && s.blendMode != 8) || (!(flags & kDrawIntegerCoords) && s.filterMode == 1)) {
                alphaOption = 1;
            } else {
                alphaOption = (flags & kDrawAlphaChannel) ? 1 : 0;
                colorKeyOption = (flags & kDrawTransparentColour) ? 1 : 0;
            }
        }
        // The engine never selects the second shader variant.
        if (d.shaderVariant != 0) Graphics_D3D11_DrawState_SetShaderVariant(0);
        if (s.blendMode != d.blendMode || colorKeyOption != d.colorKeyOption || alphaOption != d.alphaOption)
            Graphics_D3D11_DrawState_SetBlendMode(s.blendMode, colorKeyOption, alphaOption);
        if (s.alphaTestMode != d.alphaTestFunc || s.alphaTestRef != d.alphaTestRef)
            Graphics_D3D11_DrawState_SetAlphaTest(s.alphaTestMode, s.alphaTestRef);
        const bool shaderLost = D3D11ShaderPack.baseLoaded && (!c.pixelShader2D || !c.PixelShader);
        // The state is resolved when it is dirty, when a texture changed, or when the base pack is
        // loaded but the cached pixel shader is null or not a 2D one.
        if (d.dirty || d.textureChanged || shaderLost) Graphics_D3D11_DrawState_Resolve();
    }

    if (s.filterMode != c.FilterMode) Graphics_D3D11_StateCache_SetFilterMode(s.filterMode);
    if (s.maxAnisotropy != c.MaxAnisotropy) Graphics_D3D11_StateCache_SetMaxAnisotropy(s.maxAnisotropy, -1);
    // The engine's draws never cull.
    if (c.rasterizerDesc.CullMode != D3D11_CULL_NONE) Graphics_D3D11_StateCache_SetCullMode(0);
    // The texture-coordinate transform is sent only while texCoordSent is 0, then marked as sent.
    if (!Transforms.texCoordSent) {
        Graphics_D3D11_StateCache_SetTexCoordTransform(Transforms.texCoordEnable, &Transforms.texCoordF);
        Transforms.texCoordSent = 1;
        c.StateChanged = 1;
    }
    if (flags & kDrawAddressModes) {
        for (int i = 0; i < kD3D11Samplers; ++i) {
            const int u = s.addressU[i], v = s.addressV[i];
            const D3D11_SAMPLER_DESC& sd = c.samplerDesc[i];
            // Equal U and V modes are set with one call when either differs.
            if (u == v) {
                if (u != static_cast<int>(sd.AddressU) || v != static_cast<int>(sd.AddressV))
                    Graphics_D3D11_StateCache_SetAddressMode(u, i);
            } else {
                if (u != static_cast<int>(sd.AddressU)) Graphics_D3D11_StateCache_SetAddressU(u, i);
                if (v != static_cast<int>(sd.AddressV)) Graphics_D3D11_StateCache_SetAddressV(v, i);
            }
        }
    } else {
        // Without kDrawAddressModes, the first four samplers go back to clamp on both axes.
        for (int i = 0; i < 4; ++i) {
            const D3D11_SAMPLER_DESC& sd = c.samplerDesc[i];
            if (sd.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || sd.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
                Graphics_D3D11_StateCache_SetAddressMode(D3D11_TEXTURE_ADDRESS_CLAMP, i);
        }
    }
    // The stored word lets D3D11DrawPrepIfNeeded skip the preparation for a repeated draw with
    // nothing changed.
    d.lastDrawFlags = flags;
    return 0;
}

void D3D11DrawPrepIfNeeded(uint32_t flags)
{
    // Any of the three conditions reruns the whole preparation, not just the part that changed.
    if (DrawStateDirty || D3D11StateCache.StateChanged || flags != D3D11DrawState.lastDrawFlags)
        Graphics_D3D11_DrawPrep_Apply(flags);
}

}  // namespace KyLib

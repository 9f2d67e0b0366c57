// The draw preparation for shaders the caller selected in the graphics core
// (and for the graph filters' quads): the 2D preparation with the caller
// setting blend and stages, the constant layers, the frame-buffer blend of
// the blend mode with the caller's shader textures, then the caller's vertex
// layout and shaders.
#include <algorithm>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9draw/KyD3D9Declarations.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"

namespace KyLib {

namespace {

// The device object of a live Shader handle of the wanted stage, or null.
void* ShaderObject(int handle, bool vertex)
{
    if (handle <= 0) return nullptr;
    const ShaderRecord* shader = LookupShaderRecord(handle, 0);
    if (!shader || (shader->vertex != 0) != vertex || !shader->backend) return nullptr;
    return shader->backend->deviceShader;
}

}  // namespace

void Graphics_D3D9_DrawPrep_ApplyUserShader(uint32_t flags, int declarationIndex, int noCull, int threeLayers)
{
    flags |= kD3D9DrawCallerStages | kD3D9DrawSpecular | kD3D9DrawAddressing | kD3D9DrawKeepShaders;
    if (!noCull) flags |= kD3D9DrawCull;
    const bool ready = D3D9Api_HasDevice() != 0;
    if (ready) Graphics_D3D9_DrawState_SetTexture(nullptr);
    if (DrawStateDirty || flags != D3D9DrawState.lastFlags) Graphics_D3D9_DrawPrep_Apply(flags);
    Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, threeLayers ? 3 : 9);
    D3D9StateCacheRecord& c = D3D9StateCache;
    if (ready && (c.VertexDeclaration || D3D9ForceReapply)) D3D9Dev_SetVertexDeclaration(nullptr);
    c.VertexDeclaration = nullptr;
    c.CurrentFVF = 0;
    DrawStateDirty = 1;

    // The frame-buffer blend of the blend mode and the caller's textures.
    const DrawSettingsRecord& s = DrawSettings;
    D3D9StageBlendDesc desc{};
    desc.alphaTestEnable = 1;
    desc.alphaFunc = s.alphaTestMode == -1 ? static_cast<int32_t>(D3DCMP_GREATER) : s.alphaTestMode;
    desc.alphaRef = s.alphaTestMode == -1 ? 0 : s.alphaTestRef;
    const int mode = std::clamp(s.blendMode, 0, 22);
    desc.alphaBlendEnable = mode != 0 && mode != 6 ? 1 : 0;
    const D3D9BlendModeRow& row = D3D9BlendModeTable[mode];
    desc.srcBlend = row.srcBlend, desc.destBlend = row.destBlend, desc.blendOp = row.blendOp;
    if (mode == 3 && D3D9GlobalObjects.HasBlendOp)
        desc.srcBlend = D3DBLEND_SRCALPHA, desc.destBlend = D3DBLEND_ONE, desc.blendOp = D3DBLENDOP_REVSUBTRACT;
    desc.separateAlphaBlendEnable = 0;
    desc.srcBlendAlpha = desc.destBlendAlpha = desc.blendOpAlpha = -1;
    desc.textureFactor = 0xFFFFFFFF;
    for (int i = 0; i < 16; ++i) {
        D3D9StageSetup& stage = desc.stages[i];
        stage = D3D9StageSetup{0, i, -1, -1, -1, -1, -1, -1, -1};
        if (s.shaderTextures[i] > 0) {
            stage.texture = s.shaderTextures[i];
            desc.stageCount = i + 1;
        }
    }
    Graphics_D3D9_StateCache_SetStageBlend(&desc, 1, 1, 1);
    if (ready) {
        const int stages = std::min(D3D9GlobalObjects.TextureStageCount, 16);
        for (int i = 0; i < stages; ++i)
            if (c.Stages[i].texCoordIndex != i) {
                D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(i));
                c.Stages[i].texCoordIndex = i;
            }
    }

    // The caller's layout and shaders.
    if (declarationIndex >= 0 && declarationIndex < 2) {
        IDirect3DVertexDeclaration9* declaration =
            D3D9FurtherDeclarations[kD3D9FurtherDeclarations - 2 + declarationIndex];
        if (ready && (D3D9ForceReapply || c.VertexDeclaration != declaration)) {
            D3D9Dev_SetVertexDeclaration(declaration);
            c.VertexDeclaration = declaration;
        }
        c.CurrentFVF = 0;
        if (void* shader = ShaderObject(s.vertexShader, true))
            Graphics_D3D9_StateCache_SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader), 0);
    } else {
        Graphics_D3D9_StateCache_ResetVertexShader(1);
        Graphics_D3D9_StateCache_SetFVF(noCull ? 0x2C4 : 0x2D2);
    }
    if (void* shader = ShaderObject(s.pixelShader, false))
        Graphics_D3D9_StateCache_SetPixelShader(static_cast<IDirect3DPixelShader9*>(shader), 0);
}

}  // namespace KyLib

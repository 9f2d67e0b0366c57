#pragma once
// The texture-stage blend set-up: frame-buffer blend factors, alpha test,
// texture factor, the textures of each stage and either a chain of
// fixed-function stage operations or one of the base pixel shaders, built
// from a caller's description or from the 2D draw state, and sent through
// the state cache.
#include <cstdint>

#include "d3d9/KyD3D9StateCache.h"

namespace KyLib {

// A caller's description. The first field of each stage holds a texture
// pointer, or a Graph or ShadowMap handle when the call resolves handles.
struct D3D9StageBlendDesc {
    int32_t alphaTestEnable, alphaRef, alphaFunc;
    int32_t alphaBlendEnable, separateAlphaBlendEnable;
    uint32_t textureFactor;
    int32_t srcBlend, destBlend, blendOp;
    int32_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;  // -1 keep
    int32_t stageCount;
    D3D9StageSetup stages[16];
};

// The engine's 23 blend modes: destination factor, source factor (-1
// keep), template kind 0..6, blend operation, blending on, and whether a
// blending draw of one texture gets alpha test GREATER 0.
struct D3D9BlendModeRow {
    int32_t destBlend, srcBlend, kind, blendOp, blendEnable, alphaTestWhileBlending;
};
extern const D3D9BlendModeRow D3D9BlendModeTable[23];

// The stage list of one template block: kind 0..6, blend slot 0 (no blend
// texture) or blend-texture mode + 1, the modulate and use-alpha selectors
// and the alpha source (0 diffuse, 1 alpha channel, 2 colour key or depth).
// The stages after the count are terminators; returns the count.
int32_t Graphics_D3D9_StageTemplate(int32_t kind, int32_t blendSlot, int32_t modulate, int32_t useAlpha,
                                    int32_t alphaSource, D3D9StageSetup out[16]);

// desc null: the 2D draw state's set-up (-1 when nothing changed and the
// force flag is clear). texturesOnly: textures and coordinate indices
// only. resolveHandles: a description's stages hold handles.
// allowPixelShader: the base pixel shaders serve when programmable shaders
// are in use.
int32_t Graphics_D3D9_StateCache_ApplyStageBlend(const D3D9StageBlendDesc* desc, int32_t texturesOnly,
                                                 int32_t resolveHandles, int32_t allowPixelShader);
// Flushes, applies a description, and makes the next 2D draw rebuild its
// own set-up. 0.
int32_t Graphics_D3D9_StateCache_SetStageBlend(const D3D9StageBlendDesc* desc, int32_t texturesOnly,
                                               int32_t resolveHandles, int32_t allowPixelShader);

}  // namespace KyLib

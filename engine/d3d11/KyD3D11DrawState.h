#pragma once
// The lazily applied 2D draw state and the vertex batch of the Direct3D 11
// back end: the records that the state cache's initialisation and
// re-application, the draw targets and the graph textures read and reset,
// and the operations on them that they call.
#include <cstdint>

#include "win/d3d11.h"

namespace KyLib {

struct D3D11DrawStateRecord {
    int32_t Dirty;           // 1: the next draw resolves the state again
    int32_t TextureChanged;  // the draw or blend texture changed since the last resolution
    int32_t ShaderVariant;   // the ignore-colour selector
    int32_t AlphaTestFunc;   // -1: no alpha test of the draw's own
    int32_t AlphaTestRef;
    int32_t BlendMode;
    int32_t ColorKeyOption;
    int32_t AlphaOption;
    ID3D11Texture2D* Texture;
    ID3D11ShaderResourceView* TextureView;
    ID3D11Texture2D* BlendTexture;
    ID3D11ShaderResourceView* BlendTextureView;
    float BlendTextureWidth, BlendTextureHeight;
    float InvBlendTextureWidth, InvBlendTextureHeight;
    int32_t BlendTextureMode;  // 0 cross-fade, 1 wipe, 2 alpha mask
    int32_t BlendRatio;
    int32_t WipeThreshold;  // -1: none
    int32_t WipeBorder;
    int32_t AlphaCompareIndex;  // the c of the last resolution
    uint32_t LastDrawFlags;
};
extern D3D11DrawStateRecord D3D11DrawState;

constexpr int kD3D11BatchBytes = 65536;

struct D3D11VertexBatchRecord {
    alignas(16) uint8_t Staging[kD3D11BatchBytes];
    uint8_t* WritePosition;
    int32_t PendingCount;
    int32_t TextureMode;  // 0 untextured, 1 draw texture, 2 draw and blend texture: the vertex type
    int32_t Topology;
    uint32_t DrawColor;
    int32_t SkipFlag;
    ID3D11Buffer* VertexBuffer;  // the 64 KB batch vertex buffer
};
extern D3D11VertexBatchRecord D3D11VertexBatch;

int Graphics_D3D11_DrawState_SetTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
int Graphics_D3D11_DrawState_SetBlendMode(int mode, int colorKeyOption, int alphaOption);
int Graphics_D3D11_DrawState_SetShaderVariant(int flag);
int Graphics_D3D11_DrawState_Resolve();
int Graphics_D3D11_DrawPrep_Apply(uint32_t flags);

}  // namespace KyLib

// The 2D draw state and the vertex batch. Until the 2D drawing of this back
// end exists, its operations only keep the values the rest of the back end
// gives them.
#include "d3d11/KyD3D11DrawState.h"

#include "base/KyNotBuilt.h"

namespace KyLib {

constinit D3D11DrawStateRecord D3D11DrawState{};
constinit D3D11VertexBatchRecord D3D11VertexBatch{};

int Graphics_D3D11_DrawState_SetTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view)
{
    KY_NOT_BUILT_STEP();
    D3D11DrawState.Texture = texture;
    D3D11DrawState.TextureView = view;
    D3D11DrawState.TextureChanged = 1;
    D3D11DrawState.Dirty = 1;
    return 0;
}

int Graphics_D3D11_DrawState_SetBlendMode(int mode, int colorKeyOption, int alphaOption)
{
    KY_NOT_BUILT_STEP();
    D3D11DrawState.BlendMode = mode;
    D3D11DrawState.ColorKeyOption = colorKeyOption;
    D3D11DrawState.AlphaOption = alphaOption;
    D3D11DrawState.Dirty = 1;
    return 0;
}

int Graphics_D3D11_DrawState_SetShaderVariant(int flag)
{
    KY_NOT_BUILT_STEP();
    D3D11DrawState.ShaderVariant = flag;
    D3D11DrawState.Dirty = 1;
    return 0;
}

int Graphics_D3D11_DrawState_Resolve()
{
    KY_NOT_BUILT_STEP();
    D3D11DrawState.Dirty = 0;
    D3D11DrawState.TextureChanged = 0;
    return 0;
}

int Graphics_D3D11_DrawPrep_Apply(uint32_t flags)
{
    KY_NOT_BUILT_STEP();
    D3D11DrawState.LastDrawFlags = flags;
    return 0;
}

}  // namespace KyLib

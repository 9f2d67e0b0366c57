#pragma once
// The Direct3D 11 state cache, as far as the device set-up and the swap
// chains use it: the changed flag, the force-reapply flag and the eight
// render-target slots (texture and view).
#include <cstdint>

#include "win/d3d11.h"

namespace KyLib {

struct D3D11StateCacheRecord {
    int32_t StateChanged;
    int32_t ForceReapply;
    ID3D11Texture2D* RenderTargetTexture[8];
    ID3D11RenderTargetView* RenderTargetView[8];
};
extern D3D11StateCacheRecord D3D11StateCache;

// Sets render-target slot n to a texture and its view (null for none).
int Graphics_D3D11_StateCache_SetRenderTarget(int slot, ID3D11Texture2D* texture, ID3D11RenderTargetView* view);

}  // namespace KyLib

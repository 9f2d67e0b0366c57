#include "d3d11/KyD3D11StateCache.h"

#include "base/KyNotBuilt.h"

namespace KyLib {

constinit D3D11StateCacheRecord D3D11StateCache{};

int Graphics_D3D11_StateCache_SetRenderTarget(int slot, ID3D11Texture2D* texture, ID3D11RenderTargetView* view)
{
    (void)slot, (void)texture, (void)view;
    KY_NOT_BUILT();
    return -1;
}

}  // namespace KyLib

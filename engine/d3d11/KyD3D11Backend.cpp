/*
 * Builds the Direct3D 11 operation table on first request and returns the cached copy after that.
 * The table is the core's template for this back end with every Direct3D 9-only operation nulled
 * and the device-ready query set. Installing registers that cached table with the core.
 */
#include "d3d11/KyD3D11Backend.h"

#include "d3d11/KyD3D11Device.h"

namespace KyLib {
namespace {

constinit GfxBackendOps gOps{};
constinit bool gMade = false;

}  // namespace

const GfxBackendOps& D3D11BackendOps()
{
    if (gMade) return gOps;
    gOps = GfxBackendTemplate(kGfxBackendDirect3D11);
#define KY_GFX_NO_BODY(name) gOps.name = nullptr;
    KY_GFX_DIRECT3D9_ONLY(KY_GFX_NO_BODY)
#undef KY_GFX_NO_BODY
    gOps.Device_IsReady = Graphics_D3D11_Device_IsReady;
    gMade = true;
    return gOps;
}

int D3D11BackendInstall() { return GfxBackendInstall(kGfxBackendDirect3D11, &D3D11BackendOps()); }

}  // namespace KyLib

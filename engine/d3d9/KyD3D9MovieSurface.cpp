// A Theora movie's device surface: an off-screen plain surface of the
// default pool in the format asked for, locked whole for the decoder's
// copies; every device call runs on the main thread when asked.
#include "d3d9/KyD3D9MovieSurface.h"

#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraph.h"

namespace KyLib {
namespace {

void* Create(int width, int height, uint32_t fourCC, int mainThread)
{
    if (!D3D9Api_HasDevice() || width <= 0 || height <= 0) return nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (D3D9Dev_CreateOffscreenPlainSurface_Marshal(static_cast<UINT>(width), static_cast<UINT>(height),
                                                    static_cast<D3DFORMAT>(fourCC), D3DPOOL_DEFAULT, &surface, nullptr,
                                                    mainThread) != D3D_OK)
        return nullptr;
    return surface;
}

int Lock(void* surface, uint8_t** bits, int* pitch, int mainThread)
{
    D3DLOCKED_RECT locked{};
    if (D3D9Surf_LockRect_Marshal(static_cast<IDirect3DSurface9*>(surface), &locked, nullptr, 0, mainThread) !=
            D3D_OK ||
        !locked.pBits || locked.Pitch <= 0)
        return -1;
    *bits = static_cast<uint8_t*>(locked.pBits);
    *pitch = locked.Pitch;
    return 0;
}

int Unlock(void* surface, int mainThread)
{
    return D3D9Surf_UnlockRect_Marshal(static_cast<IDirect3DSurface9*>(surface), mainThread) == D3D_OK ? 0 : -1;
}

void Release(void* surface)
{
    auto* object = static_cast<IDirect3DSurface9*>(surface);
    D3D9ReleaseInto(object);
}

}  // namespace

void D3D9MovieSurfaceHooksInstall() { MovieSurfaceHooks = MovieSurfaceHookTable{Create, Lock, Unlock, Release}; }

}  // namespace KyLib

#include "graphics/KyGfxDispatch.h"

#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"

namespace KyLib {

constinit int32_t GraphicsApiType = 0;

namespace {

// The software renderer's table: only the operations with a branch of their
// own; everything else quietly does nothing.
constexpr GfxBackendOps MakeSoftwareOps()
{
    GfxBackendOps ops{};
    ops.Backend_Initialize = SoftBackendInitialize;
    ops.Backend_Terminate = SoftBackendTerminate;
    ops.Frame_SetFrontBufferRefresh = SoftFrameSetFrontBufferRefresh;
    return ops;
}

constexpr GfxBackendOps gSoftwareOps = MakeSoftwareOps();
constinit const GfxBackendOps* gHardwareOps[3] = {nullptr, nullptr, nullptr};
constinit int32_t gGdiUse = 0;

const GfxBackendOps* CurrentOps() { return GfxBackendOpsOf(GraphicsApiType); }

}  // namespace

int GfxBackendInstall(int type, const GfxBackendOps* ops)
{
    if (type != 1 && type != 2) return -1;
    gHardwareOps[type] = ops;
    return 0;
}

const GfxBackendOps* GfxBackendOpsOf(int type)
{
    if (type == 1 || type == 2) return gHardwareOps[type];
    return &gSoftwareOps;
}

#define KY_GFX_DEFINE(result, name, params, args)            \
    result Gfx_##name params                                 \
    {                                                        \
        const GfxBackendOps* ops = CurrentOps();             \
        return ops && ops->name ? ops->name args : result{}; \
    }
#define KY_GFX_DEFINE_VOID(name, params, args)   \
    void Gfx_##name params                       \
    {                                            \
        const GfxBackendOps* ops = CurrentOps(); \
        if (ops && ops->name) ops->name args;    \
    }
#define KY_GFX_DEFINE_SPECIAL(result, name, params, args) \
    result Gfx_##name params { return Gfx_Special_##name args; }

namespace {

// Selection: Direct3D 11, then Direct3D 9, then the software renderer.
int Gfx_Special_Backend_Initialize()
{
    if (!GraphicsState.hardwareForbidden) {
        for (int type : {2, 1}) {
            GraphicsApiType = type;
            const GfxBackendOps* ops = gHardwareOps[type];
            if (ops && ops->Backend_Initialize && ops->Backend_Initialize() >= 0) return 0;
        }
    }
    GraphicsApiType = 0;
    return SoftBackendInitialize();
}

int Gfx_Special_Backend_Terminate()
{
    const GfxBackendOps* ops = CurrentOps();
    const int result = ops && ops->Backend_Terminate ? ops->Backend_Terminate() : 0;
    FreeDisplayInfoList();
    return GraphicsApiType == 1 ? 0 : result;
}

int Gfx_Special_Frame_Present()
{
    if (!GraphicsState.hardwareReady) return SoftFramePresent();
    const GfxBackendOps* ops = CurrentOps();
    if (GraphicsApiType != 1 && GraphicsApiType != 2) return 0;
    return ops && ops->Frame_Present ? ops->Frame_Present() : 0;
}

int Gfx_Special_Device_SetDialogBoxMode(int flag)
{
    const GfxBackendOps* ops = gHardwareOps[1];
    if (ops && ops->Device_SetDialogBoxMode) ops->Device_SetDialogBoxMode(flag);
    return 0;
}

int Gfx_Special_Device_SetGdiUse(int flag)
{
    gGdiUse = flag;
    if (GraphicsState.hardwareReady && GraphicsApiType == 1) {
        const GfxBackendOps* ops = gHardwareOps[1];
        if (ops && ops->Device_SetGdiUse) return ops->Device_SetGdiUse(flag);
    }
    return 0;
}

}  // namespace

KY_GFX_OPERATIONS(KY_GFX_DEFINE, KY_GFX_DEFINE_VOID, KY_GFX_DEFINE_SPECIAL)

int Gfx_Device_GetGdiUse() { return gGdiUse; }

}  // namespace KyLib

// The camera reset of a draw-target switch and the light table with its
// default light.
#include <cmath>

#include "base/KyEngineState.h"
#include "graphics/KyGraphicsInternal.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"

namespace KyLib {

int32_t DefaultLightHandle = -1;
int32_t LightingOff = 0;
int32_t LightsChanged = 0;

namespace {

struct CameraBlock {
    double aspectScale;
    double centreX, centreY;
    Vec3D eye, target, up;
    int32_t projectionKind;  // 0 perspective
    double fieldOfView;
    double nearZ, farZ;
};
CameraBlock gCamera{};

// Projection from the camera's settings, with the viewport's aspect.
void UpdateProjectionFromCamera()
{
    DrawSettingsRecord& d = DrawSettings;
    const double aspect = d.targetHeight > 0 ? static_cast<double>(d.targetWidth) / d.targetHeight : 1.0;
    PerspectiveMatrix64(&d.projection, gCamera.fieldOfView, gCamera.nearZ, gCamera.farZ, aspect * gCamera.aspectScale);
    MatrixD2F(&d.projectionF, &d.projection);
    FlushPendingDraws();
    Gfx_Transform_SetProjection(&d.projectionF);
}

struct LightRecord {
    int32_t checkValue;
    int32_t handle;
    LightParams params;
    int32_t deviceIndex;
    int32_t enabled;
    int32_t changed;
};

constexpr int kLightSlots = 4096;
LightRecord* gLights[kLightSlots];
int32_t gLightCount = 0;
int32_t gLightUsedEnd = 0;
int32_t gLightCheck = 0;

LightRecord* LightOf(int handle)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindLight) return nullptr;
    const int slot = HandleValueSlot(handle);
    if (slot >= kLightSlots || !gLights[slot]) return nullptr;
    return gLights[slot]->checkValue == HandleValueCheck(handle) ? gLights[slot] : nullptr;
}

int AllocateLight()
{
    int slot = gLightUsedEnd;
    if (slot == kLightSlots) {
        slot = 0;
        while (slot < kLightSlots && gLights[slot]) ++slot;
        if (slot == kLightSlots) return -1;
    }
    auto* light = static_cast<LightRecord*>(KY_ALLOC_ZEROED(sizeof(LightRecord)));
    if (!light) FatalShutdownAndExit(u"ライト用のメモリの確保に失敗しました");
    LightParams& p = light->params;
    for (int i = 0; i < 4; ++i) p.diffuse[i] = p.specular[i] = 1.0f, p.ambient[i] = 0.33f;
    p.range = 2000.0f;
    p.falloff = 1.0f;
    p.attenuation[0] = 0.1f;
    p.theta = p.phi = 2.0f;
    light->deviceIndex = -1;
    light->checkValue = gLightCheck;
    gLightCheck = gLightCheck + 1 >= kHandleCheckWrap ? 0 : gLightCheck + 1;
    light->handle = HandleValueMake(HandleKindLight, light->checkValue, slot);
    gLights[slot] = light;
    ++gLightCount;
    if (slot == gLightUsedEnd) ++gLightUsedEnd;
    light->enabled = 1;
    light->changed = 1;
    LightsChanged = 1;
    DrawStateDirty = 1;
    return light->handle;
}

}  // namespace

// The camera looks straight at the target's centre from the distance at
// which a 60-degree view covers its height.
int ResetCameraForTarget(int width, int height)
{
    DrawSettingsRecord& d = DrawSettings;
    gCamera.aspectScale = 1.0;
    SetIdentityMatrixD(&d.world);
    SetIdentityMatrixF(&d.worldF);
    FlushPendingDraws();
    Gfx_Transform_SetWorld(&d.worldF);
    gCamera.centreX = width * 0.5 * d.viewportScale;
    gCamera.centreY = height * 0.5 * d.viewportScale;
    const double distance = (height / 2) / 0.57735026;
    gCamera.eye = Vec3D{width * 0.5, height * 0.5, -distance};
    gCamera.target = Vec3D{width * 0.5, height * 0.5, 1.0 - distance};
    gCamera.up = Vec3D{0.0, 1.0, 0.0};
    LookAtMatrix64(&d.view, &gCamera.eye, &gCamera.target, &gCamera.up);
    MatrixD2F(&d.viewF, &d.view);
    Gfx_Transform_SetView(&d.viewF);
    gCamera.projectionKind = 0;
    gCamera.fieldOfView = 1.0471975803375244;
    gCamera.nearZ = distance * 0.1;
    gCamera.farZ = distance + 20000.0;
    UpdateProjectionFromCamera();
    return 0;
}

int CreateDirectionalLight(Vec3F direction)
{
    const int handle = AllocateLight();
    LightRecord* light = LightOf(handle);
    if (!light) return -1;
    light->params.type = 3;
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    light->params.direction[0] = direction.x / length;
    light->params.direction[1] = direction.y / length;
    light->params.direction[2] = direction.z / length;
    return handle;
}

int DeleteLight(int handle)
{
    LightRecord* light = LightOf(handle);
    if (!light) return -1;
    const int slot = HandleValueSlot(handle);
    --gLightCount;
    KY_FREE(light);
    gLights[slot] = nullptr;
    if (slot == gLightUsedEnd - 1) {
        while (gLightUsedEnd > 0 && !gLights[gLightUsedEnd - 1]) --gLightUsedEnd;
    }
    LightsChanged = 1;
    DrawStateDirty = 1;
    return 0;
}

int DeleteAllLightsButDefault()
{
    for (int slot = 0; slot < gLightUsedEnd; ++slot)
        if (gLights[slot] && gLights[slot]->handle != DefaultLightHandle) DeleteLight(gLights[slot]->handle);
    return 0;
}

}  // namespace KyLib

#pragma once
// The 3D transform state of the drawing interface (world, view, projection,
// the camera viewport and their products, the frustum of the draw area), the
// camera, the conversions between screen and world positions, and the light
// table.
#include <cstdint>

#include "base/KyMath.h"

namespace KyLib {

struct LightParams;

// The camera: what the last look-at gave, the angles derived from it and the
// centre point of the camera viewport.
struct CameraBlock {
    Vec3D position, target, up;
    double horizontalAngle, verticalAngle, twistAngle;
    Mat4D view;
    double centreX, centreY;
};

// Every matrix is kept in double for computation and in float for the back
// ends.
struct TransformState {
    // Projection settings: kind 0 perspective, 1 orthographic, 2 a given
    // matrix.
    int32_t projectionKind;
    double nearZ, farZ;
    double aspectScale;
    double fieldOfView;
    double orthoSize;
    Mat4D cameraProjection;

    Mat4D cameraViewport;
    Mat4F cameraViewportF;

    int32_t productsValid;
    Mat4D full;  // world x view x projection x camera viewport
    Mat4F fullF;
    int32_t inverseValid;
    Mat4D fullInverse;
    Mat4F fullInverseF;
    Mat4D worldView;
    Mat4D viewProjectionViewport;

    // Near corners (z 0) then far corners (z 1): top-left, top-right,
    // bottom-left, bottom-right of the draw area.
    Vec3D frustumCorners[8];
    // Left, right, bottom, top, near, far.
    struct Plane {
        Vec3D normal;
        double d;
    } frustumPlanes[6];

    Mat4D texCoord;
    Mat4F texCoordF;
    int32_t texCoordEnable;
    int32_t texCoordSent;

    CameraBlock camera;
};
extern TransformState Transforms;

// Back to identity matrices and the default camera settings.
int ResetTransformState();

int SetWorldTransform(const Mat4F* m);
int SetWorldTransformD(const Mat4D* m);
int SetViewTransform(const Mat4F* m);
int SetViewTransformD(const Mat4D* m);
int SetProjectionTransformD(const Mat4D* m);
int SetViewportTransformD(const Mat4D* m);
int SetModelWorldMatrix(const Mat4F* m);
// stage -1: every stage.
int SetTexCoordTransform(int enable, const Mat4F* m, int stage);
int UpdateProjectionFromCamera();
int RestoreCameraProjection(const Mat4D* m);
int SetCameraLookAtD(Vec3D position, Vec3D target, Vec3D up);
int SetCameraLookAt(Vec3F position, Vec3F target, Vec3F up);
int SetCameraCenterPointD(double x, double y);
int UpdateCombinedMatrices();
// Screen z runs from 0 (near plane) to 1 (far plane).
Vec3D ScreenPosToWorld(Vec3D screen);
Vec3D WorldPosToScreen(Vec3D world);
int ComputeCameraAngles();
// 1 when the box lies wholly outside the view, else 0.
int IsBoxOutsideView(const Vec3F corners[8]);

// ---- Lights ------------------------------------------------------------------------------
constexpr int kLightSlotCount = 4096;
constexpr int kLightDeviceMapSize = 256;

struct LightTableState {
    int32_t liveCount;
    int32_t usedEnd;  // one past the highest used slot
    int32_t checkCounter;
    int32_t deviceSlots[kLightDeviceMapSize];  // device index -> slot
    int32_t enabledCount;
    int32_t highestDeviceIndex;
    int32_t resend;  // set by a back end that needs every light again
};
extern LightTableState LightTable;

// The light's description as the back ends receive it; null for an invalid
// handle.
LightParams* LightParamsOf(int light);
// The device light index the light was last sent as (-1 never), or -2 for an
// invalid handle.
int LightDeviceIndex(int light);
int ApplyLightState();

// Each light carries one flag per shadow-map use slot (0 to 2): 1 when the
// light takes the shadows of the map in that slot. A light starts with all
// three at 0. The setter takes 0 or 1 (any other value counts as 1): 0, or
// -1 for an invalid light or slot; the next light update publishes it.
int SetLightShadowMapFlag(int light, int slot, int flag);
// The flag, or -1 for an invalid light or slot.
int LightShadowMapFlag(int light, int slot);
// The shadow parameters of use slot k as both back ends publish them:
// the map's depth bias and second bias, then the factor of each of the
// first three lights sent (0.0 when that light's flag for slot k is 0, else
// 1.0; 1.0 beyond the lights sent); an empty slot, or one whose map is
// still loading, gives (1.0, 0.0, 1.0, 1.0, 1.0).
void ShadowMapSlotParams(int slot, float out[5]);

}  // namespace KyLib

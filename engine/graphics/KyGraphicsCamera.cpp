// The transform state, the camera and the view tests. Every setter flushes
// the pending hardware drawing first (it was built with the old matrices),
// stores the double and float copies, recomputes the products and sends the
// float copy to the back end.
#include <cmath>
#include <cstring>

#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {

// Zero-initialised at compile time. ResetTransformState gives the matrices identity values and the
// camera its defaults, and every setter below reads or writes this state together with
// DrawSettings.
constinit TransformState Transforms{};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultFieldOfView = 1.0471975803375244;  // 60 degrees

// Decides whether matrices are also sent to the back end; under the software renderer only the
// stored copies change.
bool Hardware() { return GraphicsState.hardwareReady != 0; }

// Stores a matrix given in one precision (the other pointer null) in both,
// and brings the products up to date.
void Store(Mat4D* d, Mat4F* f, const Mat4D* given, const Mat4F* givenF)
{
    FlushPendingDraws();
    if (given) {
        *d = *given;
        MatrixD2F(f, d);
    } else {
        *f = *givenF;
        MatrixF2D(d, f);
    }
    // Clearing the flag makes UpdateCombinedMatrices recompute instead of returning at its first
    // check. That keeps the products and frustum planes in step with the matrix just stored.
    Transforms.productsValid = 0;
    UpdateCombinedMatrices();
}

// Exactly one of given and givenF is expected to be non-null; Store fills the other precision by
// conversion.
int SetWorld(const Mat4D* given, const Mat4F* givenF)
{
    DrawSettingsRecord& d = DrawSettings;
    Store(&d.world, &d.worldF, given, givenF);
    if (Hardware()) Gfx_Transform_SetWorld(&d.worldF);
    return 0;
}

int SetView(const Mat4D* given, const Mat4F* givenF)
{
    DrawSettingsRecord& d = DrawSettings;
    Store(&d.view, &d.viewF, given, givenF);
    if (Hardware()) Gfx_Transform_SetView(&d.viewF);
    return 0;
}

Vec3D Cross(const Vec3D& a, const Vec3D& b)
{
    Vec3D out;
    CrossVec64(&out, &a, &b);
    return out;
}

Vec3D Sub(const Vec3D& a, const Vec3D& b)
{
    Vec3D out;
    SubVec64(&out, &a, &b);
    return out;
}

void PlaneFrom(TransformState::Plane* plane, const Vec3D& point, const Vec3D& normal)
{
    PlaneD p;
    PlaneFromPointNormal64(&p, &point, &normal);
    plane->normal = Vec3D{p.a, p.b, p.c};
    plane->d = p.d;
}

}  // namespace

int ResetTransformState()
{
    if (GraphicsThreadCheck() < 0) return -1;
    TransformState& t = Transforms;
    // The memset also clears productsValid, inverseValid and projectionKind, so the next update
    // recomputes everything and the camera starts as a perspective one. The matrices are written
    // directly, with no flush and no send to the back end.
    std::memset(&t, 0, sizeof t);
    DrawSettingsRecord& d = DrawSettings;
    for (Mat4D* m : {&d.world, &d.view, &d.projection, &t.cameraProjection, &t.cameraViewport, &t.full, &t.fullInverse,
                     &t.worldView, &t.viewProjectionViewport, &t.texCoord, &t.camera.view})
        SetIdentityMatrixD(m);
    for (Mat4F* m : {&d.worldF, &d.viewF, &d.projectionF, &t.cameraViewportF, &t.fullF, &t.fullInverseF, &t.texCoordF})
        SetIdentityMatrixF(m);
    // These defaults are only stored; nothing rebuilds the projection until
    // UpdateProjectionFromCamera runs.
    t.nearZ = 10.0;
    t.farZ = 10000.0;
    t.aspectScale = 1.0;
    t.fieldOfView = kDefaultFieldOfView;
    t.orthoSize = 1.0;
    return 0;
}

int SetWorldTransform(const Mat4F* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SetWorld(nullptr, m);
}

int SetWorldTransformD(const Mat4D* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SetWorld(m, nullptr);
}

int SetViewTransform(const Mat4F* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SetView(nullptr, m);
}

int SetViewTransformD(const Mat4D* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SetView(m, nullptr);
}

int SetProjectionTransformD(const Mat4D* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    DrawSettingsRecord& d = DrawSettings;
    Store(&d.projection, &d.projectionF, m, nullptr);
    if (Hardware()) Gfx_Transform_SetProjection(&d.projectionF);
    return 0;
}

// The back end combines projection and viewports itself: it hears of the
// viewport through the projection.
int SetViewportTransformD(const Mat4D* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // cameraViewport is part of viewProjectionViewport and full, so the screen-to-world mapping
    // and the frustum planes follow the new viewport at once.
    Store(&Transforms.cameraViewport, &Transforms.cameraViewportF, m, nullptr);
    if (Hardware()) Gfx_Transform_SetProjection(&DrawSettings.projectionF);
    return 0;
}

int SetModelWorldMatrix(const Mat4F* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Goes straight to the back end and leaves DrawSettings.world, the products and the frustum
    // planes as they were. Under the software renderer it does nothing.
    if (Hardware()) Gfx_Transform_SetWorldDirect(m);
    return 0;
}

int SetTexCoordTransform(int enable, const Mat4F* m, int stage)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (Hardware()) Gfx_Transform_SetTexCoord(enable, m, stage);
    // Cleared whether or not the back end was called.
    Transforms.texCoordSent = 0;
    return 0;
}

// A build that fails leaves the previous matrix, which is set again.
int UpdateProjectionFromCamera()
{
    if (GraphicsThreadCheck() < 0) return -1;
    TransformState& t = Transforms;
    const DrawSettingsRecord& d = DrawSettings;
    // A target without a width has no aspect: the default one stands in.
    const double aspect =
        d.targetWidth > 0 ? static_cast<double>(d.targetHeight) / d.targetWidth * t.aspectScale : -1.0;
    // Kind 2 builds nothing, so the matrix last given to RestoreCameraProjection is sent again
    // unchanged.
    if (t.projectionKind == 0) {
        Mat4D built;
        if (PerspectiveMatrix64(&built, t.fieldOfView, t.nearZ, t.farZ, aspect) == 0) t.cameraProjection = built;
    } else if (t.projectionKind == 1) {
        Mat4D built;
        if (OrthoMatrix64(&built, t.orthoSize, t.nearZ, t.farZ, aspect) == 0) t.cameraProjection = built;
    }
    // Always resends through SetProjectionTransformD, which flushes, recomputes the products and,
    // on hardware, sends the float copy.
    return SetProjectionTransformD(&t.cameraProjection);
}

int RestoreCameraProjection(const Mat4D* m)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Setting kind 2 first makes UpdateProjectionFromCamera keep this matrix rather than build
    // one. Later updates keep it too until projectionKind changes. m must not be null.
    Transforms.projectionKind = 2;
    Transforms.cameraProjection = *m;
    return UpdateProjectionFromCamera();
}

// A zero direction or an up parallel to it gives a degenerate up vector.
int SetCameraLookAtD(Vec3D position, Vec3D target, Vec3D up)
{
    if (GraphicsThreadCheck() < 0) return -1;
    CameraBlock& c = Transforms.camera;
    c.position = position;
    c.target = target;
    // Makes the up vector perpendicular to the view direction, within the plane of direction and
    // up. From (0,0,0) to (0,0,1) with up (0,1,1), side is (-1,0,0) and the corrected up is
    // (0,1,0).
    const Vec3D direction = Sub(target, position);
    const Vec3D side = Cross(direction, up);
    const Vec3D corrected = Cross(side, direction);
    NormalizeVec64(&c.up, &corrected);
    Mat4D view;
    LookAtMatrix64(&view, &position, &target, &c.up);
    // The view must go through the setter before ComputeCameraAngles runs, because that function
    // reads DrawSettings.view, not c.view.
    SetViewTransformD(&view);
    c.view = view;
    return ComputeCameraAngles();
}

int SetCameraLookAt(Vec3F position, Vec3F target, Vec3F up)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto widen = [](Vec3F v) { return Vec3D{v.x, v.y, v.z}; };
    return SetCameraLookAtD(widen(position), widen(target), widen(up));
}

int SetCameraCenterPointD(double x, double y)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const DrawSettingsRecord& d = DrawSettings;
    Transforms.camera.centreX = x;
    Transforms.camera.centreY = y;
    Mat4D viewport;
    // The viewport is centred on (x, y), and its size is the target's size scaled by
    // viewportScale.
    ViewportMatrix64(&viewport, x, y, d.targetWidth * d.viewportScale, d.targetHeight * d.viewportScale);
    return SetViewportTransformD(&viewport);
}

int UpdateCombinedMatrices()
{
    if (GraphicsThreadCheck() < 0) return -1;
    TransformState& t = Transforms;
    if (t.productsValid) return 0;
    const DrawSettingsRecord& d = DrawSettings;
    // Products are in row-vector order. full = world · view · projection · cameraViewport takes a
    // point to draw-screen coordinates, and worldView is stored alongside it.
    MulMatrix64(&t.worldView, &d.world, &d.view);
    MulMatrix64(&t.viewProjectionViewport, &d.view, &d.projection);
    MulMatrix64(&t.viewProjectionViewport, &t.viewProjectionViewport, &t.cameraViewport);
    MulMatrix64(&t.full, &d.world, &t.viewProjectionViewport);
    MatrixD2F(&t.fullF, &t.full);
    // The inverse is not rebuilt here; ScreenPosToWorld inverts full on its first use after each
    // recompute.
    t.inverseValid = 0;
    t.productsValid = 1;

    // With an empty draw area the corners and planes are zeroed, so n·v + d is 0 for every corner
    // and IsBoxOutsideView never reports a box as outside.
    if (d.emptyArea) {
        std::memset(t.frustumCorners, 0, sizeof t.frustumCorners);
        std::memset(t.frustumPlanes, 0, sizeof t.frustumPlanes);
        return 0;
    }
    const float* a = d.drawAreaF;
    const double xs[4] = {a[0], a[2], a[0], a[2]};
    const double ys[4] = {a[1], a[1], a[3], a[3]};
    // Corners 0 to 3 are the draw area's top-left, top-right, bottom-left and bottom-right at
    // screen depth 0. Corners 4 to 7 are the same points at depth 1. All are mapped back through
    // the inverse of full.
    for (int i = 0; i < 8; ++i) t.frustumCorners[i] = ScreenPosToWorld(Vec3D{xs[i % 4], ys[i % 4], i < 4 ? 0.0 : 1.0});
    const Vec3D* n = t.frustumCorners;
    const Vec3D* f = t.frustumCorners + 4;
    TransformState::Plane* p = t.frustumPlanes;
    // The planes are, in order, the draw area's left, right, bottom and top edges, then near and
    // far. The order of the factors in each cross product decides which side counts as inside, so
    // swapping them flips that plane.
    PlaneFrom(&p[0], n[0], Cross(Sub(f[0], n[0]), Sub(n[2], n[0])));
    PlaneFrom(&p[1], n[1], Cross(Sub(n[3], n[1]), Sub(f[1], n[1])));
    PlaneFrom(&p[2], n[2], Cross(Sub(f[2], n[2]), Sub(n[3], n[2])));
    PlaneFrom(&p[3], n[0], Cross(Sub(n[1], n[0]), Sub(f[0], n[0])));
    PlaneFrom(&p[4], n[0], Cross(Sub(n[2], n[0]), Sub(n[1], n[0])));
    PlaneFrom(&p[5], f[0], Cross(Sub(f[1], f[0]), Sub(f[2], f[0])));
    return 0;
}

// A transform that cannot be inverted keeps the previous inverse.
Vec3D ScreenPosToWorld(Vec3D screen)
{
    // A refused thread gets the zero vector. The inverse and its float copy are computed only once
    // per product recompute.
    if (GraphicsThreadCheck() < 0) return Vec3D{};
    TransformState& t = Transforms;
    if (!t.inverseValid) {
        InvertMatrix64(&t.fullInverse, &t.full);
        MatrixD2F(&t.fullInverseF, &t.fullInverse);
        t.inverseValid = 1;
    }
    Vec3D out;
    double w = 1.0;
    TransformVec4x64(&out, &w, &screen, 1.0, &t.fullInverse);
    return Vec3D{out.x / w, out.y / w, out.z / w};
}

Vec3D WorldPosToScreen(Vec3D world)
{
    Vec3D out;
    double w = 1.0;
    TransformVec4x64(&out, &w, &world, 1.0, &Transforms.full);
    return Vec3D{out.x / w, out.y / w, out.z / w};
}

// Reads the angles from the view matrix's third column, which is the view direction, and its
// second column. With the identity view the general branch gives p 0, q 1 and r 1, and all three
// angles come out 0.
int ComputeCameraAngles()
{
    if (GraphicsThreadCheck() < 0) return -1;
    CameraBlock& c = Transforms.camera;
    const auto& m = DrawSettings.view.m;
    // The direction is almost vertical, so the horizontal angle has no meaning and is set to 0.
    // The vertical angle becomes plus or minus π/2 by the sign of m[1][2], and all of the roll
    // goes into twistAngle.
    if (std::fabs(m[0][2]) < 1e-8 && std::fabs(m[2][2]) < 1e-8) {
        c.horizontalAngle = 0.0;
        if (m[1][2] < 0) {
            c.verticalAngle = kPi / 2;
            c.twistAngle = std::atan2(-m[0][1], m[2][1]);
        } else {
            c.verticalAngle = -kPi / 2;
            c.twistAngle = std::atan2(-m[0][1], -m[2][1]);
        }
        return 0;
    }
    // When m[1][1] is negative the view is upside down. Both atan2 arguments are then negated,
    // which turns the angle by π.
    c.horizontalAngle = m[1][1] < 0 ? std::atan2(-m[0][2], -m[2][2]) : std::atan2(m[0][2], m[2][2]);
    // The x and z entries of the first and third columns are rotated by minus the horizontal
    // angle. After that, the vertical and twist angles can be read as plain atan2 pairs.
    const double s = std::sin(-c.horizontalAngle), co = std::cos(-c.horizontalAngle);
    const double p = co * m[2][0] - s * m[0][0];
    const double q = s * m[2][0] + co * m[0][0];
    const double r = co * m[2][2] - s * m[0][2];
    if (m[1][1] >= 0) c.verticalAngle = std::atan2(-m[1][2], r);
    else if (m[1][2] > 0) c.verticalAngle = -std::atan2(-r, m[1][2]) - kPi / 2;
    else c.verticalAngle = std::atan2(-r, -m[1][2]) + kPi / 2;
    const double s2 = std::sin(-c.verticalAngle), c2 = std::cos(-c.verticalAngle);
    c.twistAngle = std::atan2(c2 * m[1][0] - s2 * p, q);
    return 0;
}

// Visible as soon as one corner is inside every plane; outside when one plane
// has every corner behind it. Zero planes (an empty draw area) put nothing
// outside.
int IsBoxOutsideView(const Vec3F corners[8])
{
    const TransformState::Plane* planes = Transforms.frustumPlanes;
    int outsideCount[6] = {};
    for (int i = 0; i < 8; ++i) {
        const Vec3D v{corners[i].x, corners[i].y, corners[i].z};
        int outside = 0;
        for (int k = 0; k < 6; ++k) {
            const Vec3D& n = planes[k].normal;
            if (n.x * v.x + n.y * v.y + n.z * v.z + planes[k].d < 0) {
                ++outsideCount[k];
                ++outside;
            }
        }
        if (outside == 0) return 0;
    }
    // A box whose corners are each outside some plane, but never all outside the same one, still
    // counts as not outside.
    for (int k = 0; k < 6; ++k)
        if (outsideCount[k] == 8) return 1;
    return 0;
}

// The camera looks straight at the target's centre from the distance at
// which a 60-degree view covers its height.
int ResetCameraForTarget(int width, int height)
{
    if (GraphicsThreadCheck() < 0) return -1;
    TransformState& t = Transforms;
    t.aspectScale = 1.0;
    UpdateProjectionFromCamera();
    SetWorldTransform(&IdentityMatrixF);
    SetCameraCenterPointD(width * 0.5, height * 0.5);
    // tan 30° is 0.57735026, so this is the distance at which a 60-degree view spans the height.
    // The height is halved in integers first: 480 gives 240 / 0.57735026 ≈ 415.7, and 481 gives
    // the same.
    const double distance = (height / 2) / 0.57735026;
    const float cx = static_cast<float>(width * 0.5), cy = static_cast<float>(height * 0.5);
    // The camera stands at depth -distance and looks one unit further along +z at the same x and
    // y, with +y up.
    SetCameraLookAt(Vec3F{cx, cy, static_cast<float>(-distance)}, Vec3F{cx, cy, static_cast<float>(1.0 - distance)},
                    Vec3F{0.0f, 1.0f, 0.0f});
    t.projectionKind = 0;
    t.fieldOfView = kDefaultFieldOfView;
    // The projection is rebuilt after forcing perspective and the default field of view, then once
    // more after near and far follow the distance. For a height of 480, near is about 41.6 and far
    // about 20415.7.
    UpdateProjectionFromCamera();
    t.nearZ = distance * 0.1;
    t.farZ = distance + 20000.0;
    UpdateProjectionFromCamera();
    return 0;
}

}  // namespace KyLib

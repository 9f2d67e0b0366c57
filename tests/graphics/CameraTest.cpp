// The camera, the transform setters, the screen/world conversions and the
// frustum test of boxes.
#include <cmath>

#include "HardwareFixture.h"
#include "RecordFormat.h"
#include "graphics/KyGraphicsView.h"

namespace {

using namespace KyLib;

constexpr double kPi = 3.14159265358979323846;

// Each test starts the graphics in SetUp. A nonzero return from Start stops the test there.
class Camera : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(), 0);
    }
};

// A box of eight corners from its two extreme corners.
struct Box {
    Vec3F corners[8];
    Box(Vec3F lo, Vec3F hi)
    {
        // Bits 0, 1 and 2 of i choose hi or lo for x, y and z. For example, i = 5 gives (hi.x,
        // lo.y, hi.z). The eight values of i give each corner once.
        for (int i = 0; i < 8; ++i) corners[i] = Vec3F{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    }
};

TEST_F(Camera, LookAtGivesTheAnglesOfTheViewDirection)
{
    struct Case {
        const char* name;
        Vec3D position, target, up;
        double horizontal, vertical, twist;
    } cases[] = {
        {"ahead", {0, 0, -10}, {0, 0, 0}, {0, 1, 0}, 0, 0, 0},
        {"straight down", {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 0, kPi / 2, 0},
        {"straight up", {0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 0, -kPi / 2, kPi},
        {"towards +x", {-10, 0, 0}, {0, 0, 0}, {0, 1, 0}, kPi / 2, 0, 0},
        {"down at 45 degrees", {0, 10, -10}, {0, 0, 0}, {0, 1, 0}, 0, kPi / 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetCameraLookAtD(c.position, c.target, c.up), 0);
        const CameraBlock& cam = Transforms.camera;
        EXPECT_NEAR(cam.horizontalAngle, c.horizontal, 1e-9);
        EXPECT_NEAR(cam.verticalAngle, c.vertical, 1e-9);
        EXPECT_NEAR(std::fabs(cam.twistAngle), c.twist, 1e-9);
        // The camera block's view matrix must equal the one in DrawSettings byte for byte.
        EXPECT_EQ(std::memcmp(&cam.view, &DrawSettings.view, sizeof(Mat4D)), 0);
        EXPECT_EQ(cam.position.z, c.position.z);
    }
}

// The camera of a fresh target shows the z = 0 plane one pixel per unit, the
// centre in the middle, y growing downwards.
TEST_F(Camera, TargetCameraMapsThePlaneOntoPixels)
{
    struct Case {
        Vec3D world;
        double x, y;
    } cases[] = {{{320, 240, 0}, 320, 240}, {{420, 240, 0}, 420, 240}, {{320, 340, 0}, 320, 140}};
    for (const Case& c : cases) {
        const Vec3D s = WorldPosToScreen(c.world);
        EXPECT_NEAR(s.x, c.x, 1e-3) << c.world.x << "," << c.world.y;
        EXPECT_NEAR(s.y, c.y, 1e-3);
        EXPECT_GT(s.z, 0.0);
        EXPECT_LT(s.z, 1.0);
    }
    // 0.57735026 is tan 30 degrees, which gives a 60 degree vertical view. A half height of 240
    // puts the camera about 415.69 units away, with near at about 41.57 and far at about 20415.69.
    const double distance = (480 / 2) / 0.57735026;
    EXPECT_DOUBLE_EQ(Transforms.nearZ, distance * 0.1);
    EXPECT_DOUBLE_EQ(Transforms.farZ, distance + 20000.0);
    EXPECT_DOUBLE_EQ(Transforms.camera.centreX, 320.0);

    // A 256 by 128 target moves the centre to (128, 64). The distance then comes from a half
    // height of 64.
    const int graph = KyTest::MakeBlankGraph(256, 128);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    const Vec3D s = WorldPosToScreen(Vec3D{128, 64, 0});
    EXPECT_NEAR(s.x, 128, 1e-3);
    EXPECT_NEAR(s.y, 64, 1e-3);
    EXPECT_DOUBLE_EQ(Transforms.nearZ, (128 / 2) / 0.57735026 * 0.1);
}

TEST_F(Camera, ScreenToWorldAndBackIsTheIdentity)
{
    // The points include the depth extremes 0 and 1 and a point off the screen, at (-50, 700).
    const Vec3D points[] = {{100, 50, 0.5}, {0, 0, 0}, {639, 479, 1}, {320, 240, 0.25}, {-50, 700, 0.9}};
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        for (const Vec3D& p : points) {
            const Vec3D back = WorldPosToScreen(ScreenPosToWorld(p));
            EXPECT_NEAR(back.x, p.x, 1e-4);
            EXPECT_NEAR(back.y, p.y, 1e-4);
            EXPECT_NEAR(back.z, p.z, 1e-4);
        }
    };
    check("target camera");
    SetCameraLookAtD(Vec3D{100, -300, -200}, Vec3D{0, 0, 50}, Vec3D{0, 1, 0});
    // The world matrix doubles x and shifts y by 17 through row 3, the translation row.
    Mat4D world = IdentityMatrixD;
    world.m[0][0] = 2.0;
    world.m[3][1] = 17.0;
    SetWorldTransformD(&world);
    check("moved camera and scaled world");
    // The inverse follows a later change of the matrices.
    const Vec3D before = ScreenPosToWorld(Vec3D{100, 50, 0.5});
    world.m[3][1] = 0.0;
    SetWorldTransformD(&world);
    // Without the shift, the same screen point corresponds to a world y 17 larger. The inverse
    // must be rebuilt after the change.
    EXPECT_NEAR(ScreenPosToWorld(Vec3D{100, 50, 0.5}).y, before.y + 17.0, 1e-6);
}

TEST_F(Camera, BoxesOutsideTheFrustumAreFound)
{
    struct Case {
        const char* name;
        Box box;
        int outside;
    } cases[] = {
        {"in the middle", Box({300, 200, -1}, {340, 260, 1}), 0},
        {"straddling the left plane", Box({-10, 200, -1}, {10, 260, 1}), 0},
        {"wholly left", Box({-500, 200, -1}, {-400, 260, 1}), 1},
        {"wholly below", Box({300, -400, -1}, {340, -300, 1}), 1},
        {"behind the camera", Box({300, 200, -1000}, {340, 260, -900}), 1},
        {"beyond the far plane", Box({300, 200, 30000}, {340, 260, 30100}), 1},
        {"enclosing the whole view", Box({-5000, -5000, -300}, {5000, 5000, 5000}), 0},
    };
    // A box is reported outside (1) only when all its corners lie beyond one plane. Straddling and
    // enclosing boxes give 0.
    for (const Case& c : cases) EXPECT_EQ(IsBoxOutsideView(c.box.corners), c.outside) << c.name;

    // A narrowed draw area narrows the frustum at the next matrix change.
    SetClipArea(0, 0, 100, 480);
    SetWorldTransform(&IdentityMatrixF);
    EXPECT_EQ(IsBoxOutsideView(Box({300, 200, -1}, {340, 260, 1}).corners), 1);

    // With an empty draw area the planes are zero and nothing is outside.
    SetClipArea(10, 10, 10, 200);
    SetWorldTransform(&IdentityMatrixF);
    for (const auto& plane : Transforms.frustumPlanes) EXPECT_EQ(plane.normal.x == 0 && plane.d == 0, true);
    for (const Case& c : cases) EXPECT_EQ(IsBoxOutsideView(c.box.corners), 0) << c.name;
}

TEST_F(Camera, ProjectionFollowsTheSettingsAndKeepsItOnFailure)
{
    Mat4D given = IdentityMatrixD;
    // The matrix gets a 1 in m[2][3] and a scale of 3 in m[0][0]. Restoring it must set kind 2 and
    // keep the matrix unchanged, with a float copy.
    given.m[2][3] = 1.0;
    given.m[0][0] = 3.0;
    ASSERT_EQ(RestoreCameraProjection(&given), 0);
    EXPECT_EQ(Transforms.projectionKind, 2);
    EXPECT_EQ(std::memcmp(&DrawSettings.projection, &given, sizeof given), 0);
    EXPECT_EQ(DrawSettings.projectionF.m[0][0], 3.0f);

    // An orthographic camera of size 480 maps 480 units onto the full height.
    Transforms.projectionKind = 1;
    Transforms.orthoSize = 480.0;
    Transforms.nearZ = 1.0;
    Transforms.farZ = 1000.0;
    ASSERT_EQ(UpdateProjectionFromCamera(), 0);
    Mat4D expected;
    ASSERT_EQ(OrthoMatrix64(&expected, 480.0, 1.0, 1000.0, 480.0 / 640.0), 0);
    EXPECT_EQ(std::memcmp(&DrawSettings.projection, &expected, sizeof expected), 0);

    // A projection that cannot be built leaves the last one in place.
    Transforms.projectionKind = 0;
    // With near equal to far, kind 0 cannot be built. The update still returns 0, and the last
    // projection stays.
    Transforms.farZ = Transforms.nearZ;
    ASSERT_EQ(UpdateProjectionFromCamera(), 0);
    EXPECT_EQ(std::memcmp(&DrawSettings.projection, &expected, sizeof expected), 0);
}

class HardwareCamera : public KyTest::HardwareGraphicsTest {};

// Pending drawing was built with the old matrices: every setter flushes
// first and sends even an unchanged matrix.
TEST_F(HardwareCamera, SettersFlushThenSend)
{
    Mat4F m = IdentityMatrixF;
    m.m[3][0] = 5.0f;
    // The same world matrix is set twice, and each time produces a flush and a send.
    SetWorldTransform(&m);
    SetWorldTransform(&m);
    Mat4D v = IdentityMatrixD;
    SetViewTransformD(&v);
    // The viewport setter is expected to send Transform_SetProjection.
    SetViewportTransformD(&v);
    Mat4F model = IdentityMatrixF;
    model.m[3][0] = 9.0f;
    // The model matrix goes out through Transform_SetWorldDirect with no flush before it, and
    // DrawSettings keeps the world x shift of 5.
    SetModelWorldMatrix(&model);
    const std::vector<std::string> calls = KyTest::CallsStartingWith({"VertexBatch_Flush", "Transform_"});
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(KyTest::CallName(c));
    EXPECT_EQ(names,
              (std::vector<std::string>{"VertexBatch_Flush", "Transform_SetWorld", "VertexBatch_Flush",
                                        "Transform_SetWorld", "VertexBatch_Flush", "Transform_SetView",
                                        "VertexBatch_Flush", "Transform_SetProjection", "Transform_SetWorldDirect"}));
    // The model matrix goes to the device only.
    EXPECT_EQ(DrawSettings.world.m[3][0], 5.0);
    EXPECT_EQ(DrawSettings.worldF.m[3][0], 5.0f);

    // texCoordSent is preset to 1 and the call log is cleared. SetTexCoordTransform must then
    // produce exactly one call and reset texCoordSent to 0.
    Transforms.texCoordSent = 1;
    KyTest::BackendCalls().clear();
    EXPECT_EQ(SetTexCoordTransform(1, &m, -1), 0);
    EXPECT_EQ(
        KyTest::BackendCalls(),
        (std::vector<std::string>{KyTest::FormatCall("Transform_SetTexCoord", 1, static_cast<const Mat4F*>(&m), -1)}));
    EXPECT_EQ(Transforms.texCoordSent, 0);
}

}  // namespace

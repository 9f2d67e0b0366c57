// Drawing into a shadow map: the switch of the draw target into a map and
// back (the slots and the camera come back, the back end hears of both maps),
// the blur at the end, the refusals; the settings snapshot's camera; and the
// default font's settings across a rebuild of the graphics system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HardwareFixture.h"
#include "RecordFormat.h"
#include "base/KyEngineState.h"
#include "font/KyFont.h"
#include "graphics/KyGraphicsShader.h"

namespace {

using namespace KyLib;

// Each of the 16 entries is compared exactly, not within a tolerance, so a restored matrix must
// match bit for bit. The what label names the matrix in failure output.
template <class Matrix>
void ExpectSameMatrix(const Matrix& actual, const Matrix& expected, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(actual.m[r][c], expected.m[r][c]) << what << " [" << r << "][" << c << "]";
}

// A shadow map of the given size over a box of 20 x 10 x 30 units.
int MakeShadowMap(int width, int height)
{
    // A new map is unsized, so this helper sets the size. Bit 0 of i picks x (-10 or 10), bit 1
    // picks y (0 or 10) and bit 2 picks z (-10 or 20).
    const int handle = HandleCreate(HandleKindShadowMap, 0, -1);
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    if (!map) return -1;
    map->width = width;
    map->height = height;
    for (int i = 0; i < 8; ++i)
        map->areaCorners[0][i] = Vec3F{i & 1 ? 10.0f : -10.0f, i & 2 ? 10.0f : 0.0f, i & 4 ? 20.0f : -10.0f};
    return handle;
}

std::string TargetSelect(int target, ShadowMapRecord* newMap, ShadowMapRecord* oldMap)
{
    // This builds the text the recording back end logs for a target switch: the target, 0, two
    // null graph records, then the map being entered and the map being left, so whole strings can
    // be compared.
    return KyTest::FormatCall("Target_Select", target, 0, static_cast<GraphRecord*>(nullptr),
                              static_cast<GraphRecord*>(nullptr), newMap, oldMap);
}

std::vector<std::pair<int, int>>& Blurs()
{
    // This is a function-local static, so the log lives across calls. SetUp clears it for each
    // test.
    static std::vector<std::pair<int, int>> blurs;
    return blurs;
}

int RecordBlur(int handle, int blur)
{
    // This is the blur procedure the fixture installs. It records which map was blurred and with
    // what value, and reports success.
    Blurs().emplace_back(handle, blur);
    return 0;
}

class ShadowDraw : public KyTest::HardwareGraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::HardwareGraphicsTest::SetUp();
        // With four render-target slots, the target in use before a map is drawn can be saved and
        // brought back.
        GraphicsState.renderTargetCount = 4;
        Blurs().clear();
        SetShadowMapBlurProcedure(RecordBlur);
    }
    void TearDown() override
    {
        // The blur procedure is removed before the base teardown so that later tests do not log
        // into Blurs.
        SetShadowMapBlurProcedure(nullptr);
        KyTest::HardwareGraphicsTest::TearDown();
    }
};

TEST_F(ShadowDraw, TheTargetSwitchesIntoTheMapAndBackWithItsCamera)
{
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
    // A camera of the user's: orthographic, from the side, off centre.
    SetCameraLookAtD(Vec3D{5, 6, -30}, Vec3D{1, 2, 3}, Vec3D{0, 1, 0});
    Transforms.projectionKind = 1;
    Transforms.orthoSize = 300;
    Transforms.nearZ = 2;
    Transforms.farZ = 900;
    Transforms.aspectScale = 1.25;
    UpdateProjectionFromCamera();
    SetCameraCenterPointD(100, 90);
    const TransformState before = Transforms;
    const Mat4D viewBefore = DrawSettings.view, projectionBefore = DrawSettings.projection;

    const int handle = MakeShadowMap(256, 128);
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    ASSERT_NE(map, nullptr);
    // Clearing here leaves only the switch's own Target_Select in the log.
    KyTest::BackendCalls().clear();
    ASSERT_EQ(SelectDrawTarget(handle), 0);
    EXPECT_EQ(DrawSettings.drawTarget, handle);
    // Width, height and draw area all come from the map's 256 x 128. The screen's target in use
    // before is kept in savedTargets[0].
    EXPECT_EQ(DrawSettings.targetWidth, 256);
    EXPECT_EQ(DrawSettings.targetHeight, 128);
    EXPECT_EQ(DrawSettings.drawArea.right, 256);
    EXPECT_EQ(DrawSettings.drawArea.bottom, 128);
    EXPECT_EQ(ShadowMapDrawingHandle(), handle);
    EXPECT_EQ(map->drawing, 1);
    EXPECT_EQ(map->savedTargets[0], kDrawTargetBackScreen);
    EXPECT_EQ(KyTest::CallsStartingWith({"Target_Select("}),
              (std::vector<std::string>{TargetSelect(handle, map, nullptr)}));
    // The camera looks from the light, with its projection given.
    EXPECT_EQ(Transforms.projectionKind, 2);
    ExpectSameMatrix(DrawSettings.viewF, map->lightView, "light view");
    ExpectSameMatrix(DrawSettings.projectionF, map->lightProjection, "light projection");
    // Aiming the light while drawing moves the camera along.
    const Mat4F firstView = map->lightView;
    ASSERT_EQ(AimShadowMapLight(handle, Vec3F{1, -1, 0}), 0);
    // Only one entry is checked to show that the view changed. The draw settings follow the map's
    // new view.
    EXPECT_NE(map->lightView.m[0][2], firstView.m[0][2]);
    ExpectSameMatrix(DrawSettings.viewF, map->lightView, "aimed view");

    KyTest::BackendCalls().clear();
    ASSERT_EQ(EndShadowMapDrawing(), 0);
    EXPECT_EQ(DrawSettings.drawTarget, kDrawTargetBackScreen);
    // The back screen's 640 width returns. The log shows one switch with no new map and this map
    // as the old one, plus one light constants refresh.
    EXPECT_EQ(DrawSettings.targetWidth, 640);
    EXPECT_EQ(ShadowMapDrawingHandle(), -1);
    EXPECT_EQ(map->drawing, 0);
    EXPECT_EQ(KyTest::CallsStartingWith({"Target_Select("}),
              (std::vector<std::string>{TargetSelect(kDrawTargetBackScreen, nullptr, map)}));
    EXPECT_EQ(KyTest::CallsStartingWith({"Light_RefreshConstants("}).size(), 1u);
    // The camera is the user's again.
    const TransformState& after = Transforms;
    // Every projection field, the camera's position, angles and centre, and all the derived
    // matrices must equal the values captured before the switch.
    EXPECT_EQ(after.projectionKind, 1);
    EXPECT_EQ(after.orthoSize, 300);
    EXPECT_EQ(after.nearZ, 2);
    EXPECT_EQ(after.farZ, 900);
    EXPECT_EQ(after.aspectScale, 1.25);
    EXPECT_EQ(after.camera.position.x, 5);
    EXPECT_EQ(after.camera.target.z, 3);
    EXPECT_EQ(after.camera.horizontalAngle, before.camera.horizontalAngle);
    EXPECT_EQ(after.camera.verticalAngle, before.camera.verticalAngle);
    EXPECT_EQ(after.camera.centreX, 100);
    EXPECT_EQ(after.camera.centreY, 90);
    ExpectSameMatrix(DrawSettings.view, viewBefore, "view");
    ExpectSameMatrix(DrawSettings.projection, projectionBefore, "projection");
    ExpectSameMatrix(after.cameraProjection, before.cameraProjection, "camera projection");
    ExpectSameMatrix(after.cameraViewport, before.cameraViewport, "camera viewport");
    ExpectSameMatrix(after.full, before.full, "full transform");
    // Nothing is being drawn any more.
    EXPECT_EQ(EndShadowMapDrawing(), -1);
    EXPECT_EQ(HandleDestroy(handle), 0);
}

TEST_F(ShadowDraw, AnotherTargetEndsTheDrawingFirstAndTheBlurRunsWhenAsked)
{
    // Blur values 0 and -3 must not run the procedure and 5 must. Each pass makes a fresh map and
    // starts from the back screen.
    for (const int blur : {0, -3, 5}) {
        ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
        const int handle = MakeShadowMap(64, 64);
        ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
        ASSERT_NE(map, nullptr);
        map->blur = blur;
        Blurs().clear();
        ASSERT_EQ(SelectDrawTarget(handle), 0);
        // Entering the map does not blur it; the blur only comes when the drawing ends.
        EXPECT_TRUE(Blurs().empty());
        KyTest::BackendCalls().clear();
        // Selecting another target while a map is being drawn ends the drawing first.
        ASSERT_EQ(SelectDrawTarget(kDrawTargetFrontScreen), 0) << blur;
        EXPECT_EQ(DrawSettings.drawTarget, kDrawTargetFrontScreen);
        EXPECT_EQ(ShadowMapDrawingHandle(), -1);
        EXPECT_EQ(map->drawing, 0);
        // Back to the previous target first, then on to the new one.
        EXPECT_EQ(KyTest::CallsStartingWith({"Target_Select("}),
                  (std::vector<std::string>{TargetSelect(kDrawTargetBackScreen, nullptr, map),
                                            TargetSelect(kDrawTargetFrontScreen, nullptr, nullptr)}));
        // The new target's camera, not the saved one.
        EXPECT_EQ(Transforms.projectionKind, 0);
        EXPECT_EQ(Transforms.camera.centreX, 320);
        const std::vector<std::pair<int, int>> expected =
            blur > 0 ? std::vector<std::pair<int, int>>{{handle, blur}} : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(Blurs(), expected) << blur;
        EXPECT_EQ(HandleDestroy(handle), 0);
    }
}

TEST_F(ShadowDraw, MapsThatCannotBeDrawnIntoAreRefused)
{
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
    // Three maps are tried in turn: one with no size, one whose handle is already destroyed, and a
    // sized one while the hardware is marked not ready.
    const int unsized = MakeShadowMap(-1, -1);
    const int stale = MakeShadowMap(32, 32);
    ASSERT_EQ(HandleDestroy(stale), 0);
    const int usable = MakeShadowMap(32, 32);
    KyTest::BackendCalls().clear();
    EXPECT_EQ(SelectDrawTarget(unsized), -1);
    EXPECT_EQ(SelectDrawTarget(stale), -1);
    // Only the hardware renderer draws into shadow maps.
    GraphicsState.hardwareReady = 0;
    EXPECT_EQ(SelectDrawTarget(usable), -1);
    GraphicsState.hardwareReady = 1;
    EXPECT_EQ(DrawSettings.drawTarget, kDrawTargetBackScreen);
    EXPECT_EQ(ShadowMapDrawingHandle(), -1);
    // Each refusal leaves the target, the drawing handle and the back-end log as they were.
    EXPECT_TRUE(KyTest::CallsStartingWith({"Target_Select("}).empty());
    // A map has a size as a target: the draw area follows it.
    ASSERT_EQ(SelectDrawTarget(usable), 0);
    // The requested area is clipped to the map's 32 x 32, so its right and bottom become 32.
    EXPECT_EQ(SetClipArea(-5, -5, 100, 100), 0);
    EXPECT_EQ(DrawSettings.drawArea.right, 32);
    EXPECT_EQ(DrawSettings.drawArea.bottom, 32);
    EXPECT_EQ(EndShadowMapDrawing(), 0);
    // The stale handle was already destroyed, so only the other two are released here.
    EXPECT_EQ(HandleDestroy(unsized), 0);
    EXPECT_EQ(HandleDestroy(usable), 0);
}

TEST_F(ShadowDraw, DeletingTheMapBeingDrawnGivesTheTargetBack)
{
    // Each pass destroys the map while it is being drawn: first with the usual four slots, then
    // with none.
    for (const bool slotsRefused : {false, true}) {
        ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
        const int handle = MakeShadowMap(64, 32);
        ASSERT_EQ(SelectDrawTarget(handle), 0);
        // Without slots the previous target cannot come back: the map still
        // leaves the draw target, for the front screen.
        if (slotsRefused) GraphicsState.renderTargetCount = 0;
        // Destroying the map ends its drawing. In the second pass no slot is available, so the
        // target becomes the front screen instead of the saved back screen.
        ASSERT_EQ(HandleDestroy(handle), 0);
        // The slot count is restored right after the destroy so that the next pass and the
        // fixture's teardown see four slots again.
        GraphicsState.renderTargetCount = 4;
        EXPECT_EQ(ShadowMapDrawingHandle(), -1);
        EXPECT_EQ(DrawSettings.drawTarget, slotsRefused ? kDrawTargetFrontScreen : kDrawTargetBackScreen);
        EXPECT_EQ(DrawSettings.targetWidth, 640);
    }
}

// ---- The settings snapshot ----------------------------------------------------------------

class Snapshot : public KyTest::GraphicsTest {};

TEST_F(Snapshot, TheCameraProjectionComesBackByItsKind)
{
    ASSERT_EQ(Start(16), 0);
    // This is an identity matrix with changed scales and m[3][2] = 0.5, so a kind-2 restore can be
    // told apart from a rebuilt projection.
    Mat4D lightProjection{};
    SetIdentityMatrixD(&lightProjection);
    lightProjection.m[0][0] = 0.01, lightProjection.m[1][1] = 0.02, lightProjection.m[2][2] = 0.001;
    lightProjection.m[3][2] = 0.5;
    struct Case {
        int kind;
        double fieldOfView, orthoSize, nearZ, farZ, aspectScale;
    } cases[] = {
        {0, 0.8, 1.0, 3.0, 5000.0, 1.5},
        {1, 1.0471975803375244, 240.0, 1.0, 800.0, 0.75},
        {2, 1.0471975803375244, 1.0, 4.0, 400.0, 1.0},
    };
    for (const Case& c : cases) {
        TransformState& t = Transforms;
        t.fieldOfView = c.fieldOfView;
        t.orthoSize = c.orthoSize;
        t.nearZ = c.nearZ;
        t.farZ = c.farZ;
        t.aspectScale = c.aspectScale;
        // Kinds 0 and 1 are rebuilt from the fields. Kind 2 is set by giving the matrix, and the
        // snapshot then records kind 2.
        if (c.kind == 2) {
            RestoreCameraProjection(&lightProjection);
        } else {
            t.projectionKind = c.kind;
            UpdateProjectionFromCamera();
        }
        SetCameraLookAtD(Vec3D{1, 2, -50}, Vec3D{0, 0, 0}, Vec3D{0, 1, 0});
        SetCameraCenterPointD(50, 60);
        Mat4D world{};
        SetIdentityMatrixD(&world);
        // A world matrix that moves x by 7 checks that the world transform is saved too.
        world.m[3][0] = 7;
        SetWorldTransformD(&world);
        const TransformState saved = t;
        const Mat4D view = DrawSettings.view, projection = DrawSettings.projection;
        GraphicsSettingsSnapshot snapshot{};
        ASSERT_EQ(SaveGraphicsSettings(&snapshot), 0);
        EXPECT_EQ(snapshot.projectionKind, c.kind);

        // The repaint's own camera.
        ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
        // Moving the centre after the back-screen select gives the restore something to undo.
        SetCameraCenterPointD(1, 2);
        ASSERT_EQ(RestoreGraphicsSettings(&snapshot), 0);
        EXPECT_EQ(t.projectionKind, c.kind);
        EXPECT_EQ(t.fieldOfView, c.fieldOfView);
        EXPECT_EQ(t.orthoSize, c.orthoSize);
        EXPECT_EQ(t.nearZ, c.nearZ);
        EXPECT_EQ(t.farZ, c.farZ);
        EXPECT_EQ(t.aspectScale, c.aspectScale);
        // The restore must bring back the fields and every matrix exactly, and for kind 2 the
        // given light projection itself.
        ExpectSameMatrix(t.cameraProjection, saved.cameraProjection, "camera projection");
        ExpectSameMatrix(DrawSettings.projection, projection, "projection");
        ExpectSameMatrix(DrawSettings.view, view, "view");
        ExpectSameMatrix(DrawSettings.world, world, "world");
        ExpectSameMatrix(t.cameraViewport, saved.cameraViewport, "camera viewport");
        ExpectSameMatrix(t.full, saved.full, "full transform");
        if (c.kind == 2) ExpectSameMatrix(DrawSettings.projection, lightProjection, "light projection");
    }
    // A projection given straight to its setter comes back as given.
    Mat4D given{};
    SetIdentityMatrixD(&given);
    given.m[0][0] = 3;
    SetProjectionTransformD(&given);
    GraphicsSettingsSnapshot snapshot{};
    ASSERT_EQ(SaveGraphicsSettings(&snapshot), 0);
    // Even after the camera is reset for 640 x 480, the restore brings back the matrix given to
    // the setter and not a projection rebuilt from the fields.
    ResetCameraForTarget(640, 480);
    ASSERT_EQ(RestoreGraphicsSettings(&snapshot), 0);
    ExpectSameMatrix(DrawSettings.projection, given, "given projection");
}

// ---- The default font across a rebuild -----------------------------------------------------

class FontAcrossRebuild : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::GraphicsTest::SetUp();
        // The hook table is copied so that each test can replace hooks, and TearDown puts the copy
        // back.
        kept_ = GraphicsHooks;
    }
    void TearDown() override
    {
        KyTest::GraphicsTest::TearDown();
        GraphicsHooks = kept_;
        // The font system is shut down and FontDefaults reset, but the two decoded-font fields are
        // carried across the reset. The engine flag is cleared so that later tests do not see a
        // running engine.
        if (FontDefaults.initialised) FontSystemShutDown();
        const int32_t decoded = FontDefaults.embeddedDecoded, decodedSize = FontDefaults.fallbackImageSize;
        FontDefaults = FontDefaultsRecord{};
        FontDefaults.embeddedDecoded = decoded;
        FontDefaults.fallbackImageSize = decodedSize;
        EngineSystemFlags.initialised = 0;
    }
    GraphicsHookTable kept_{};
};

std::vector<std::string>& FontSteps()
{
    static std::vector<std::string> steps;
    return steps;
}

// The hook lambdas capture nothing, so they reach the test through these globals and FontSteps.
DefaultFontSettingsRecord gGiven{};
int gReadResult = 0;

// Given before the start (the start makes the font with them) and again
// after it (the spacing reaches the running font).
TEST_F(FontAcrossRebuild, TheSettingsAreReadBeforeTheEndAndGivenAroundTheStart)
{
    // The comma operator logs the step and then returns 0.
    GraphicsHooks.FontSystemStartUp = [] { return FontSteps().push_back("start"), 0; };
    GraphicsHooks.FontSystemShutDown = [] { return FontSteps().push_back("end"), 0; };
    GraphicsHooks.DefaultFontSettingsRead = [](DefaultFontSettingsRecord* out) {
        FontSteps().push_back("read");
        *out = DefaultFontSettingsRecord{u"Face", 24, 3, 2, 1, 1, 0, 4};
        return gReadResult;
    };
    GraphicsHooks.DefaultFontSettingsGive = [](const DefaultFontSettingsRecord* settings) {
        FontSteps().push_back("give");
        gGiven = *settings;
        return 0;
    };
    // Each pass starts the graphics afresh, marks the engine as running and clears the step log
    // and the recorded settings before the mode change.
    for (const int readResult : {0, -1}) {
        KyTest::ResetGraphicsState();
        ASSERT_EQ(Start(16), 0);
        EngineSystemFlags.initialised = 1;
        FontSteps().clear();
        gGiven = DefaultFontSettingsRecord{};
        gReadResult = readResult;
        ASSERT_EQ(ApplyScreenMode(800, 600, 16, 0, 0), 0);
        const std::vector<std::string> expected = readResult == 0
                                                      ? std::vector<std::string>{"read", "end", "give", "start", "give"}
                                                      : std::vector<std::string>{"read", "end", "start"};
        EXPECT_EQ(FontSteps(), expected);
        EXPECT_EQ(gGiven.size, readResult == 0 ? 24 : 0);
        EXPECT_EQ(gGiven.spacing, readResult == 0 ? 4 : 0);
        EXPECT_EQ(std::u16string(gGiven.faceName), readResult == 0 ? u"Face" : u"");
        // The shutdown and the cleared flag leave the next pass a fresh start.
        ShutdownGraphicsSystem();
        EngineSystemFlags.initialised = 0;
    }
}

TEST_F(FontAcrossRebuild, TheDefaultFontKeepsItsSettings)
{
    // The real font functions replace the hooks, so the mode change rebuilds the actual default
    // font.
    GraphicsHooks.FontSystemStartUp = FontSystemStartUp;
    GraphicsHooks.FontSystemShutDown = FontSystemShutDown;
    GraphicsHooks.DefaultFontSettingsRead = DefaultFontSettingsRead;
    GraphicsHooks.DefaultFontSettingsGive = DefaultFontSettingsGive;
    ASSERT_EQ(Start(16), 0);
    ASSERT_EQ(DefaultFontParamsSet(u"ＭＳ 明朝", 24, 3, kFontTypeEdge, -1, 2, 0), 0);
    ASSERT_EQ(SetDefaultFontSpacing(3), 0);
    EngineSystemFlags.initialised = 1;
    // This is set after the defaults so that the mode change to 800 x 600 takes the rebuild path
    // that reads and gives the settings back.
    ASSERT_EQ(ApplyScreenMode(800, 600, 16, 0, 0), 0);
    ASSERT_EQ(GraphicsState.screenWidth, 800);
    EXPECT_EQ(std::u16string(FontDefaults.faceName), u"ＭＳ 明朝");
    EXPECT_EQ(FontDefaults.size, 24);
    EXPECT_EQ(FontDefaults.thickness, 3);
    EXPECT_EQ(FontDefaults.fontType, kFontTypeEdge);
    EXPECT_EQ(FontDefaults.edgeSize, 2);
    EXPECT_EQ(FontDefaults.spacing, 3);
    // The font made with them after the start has them.
    ASSERT_EQ(DefaultFontSync(), 0);
    const int handle = QueryDefaultFontHandle();
    ASSERT_EQ(FontHandleIsValid(handle), 1);
    const FontObject* font = FontHandleLookup(handle);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::u16string(font->RequestedFaceName), u"ＭＳ 明朝");
    int size = 0, thickness = 0, type = 0, edge = 0;
    // Null pointers skip the outputs this test does not check.
    ASSERT_EQ(FontHandleSettings(nullptr, &size, &thickness, handle, &type, nullptr, &edge, nullptr), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(thickness, 3);
    EXPECT_EQ(type, kFontTypeEdge);
    EXPECT_EQ(edge, 2);
    EXPECT_EQ(FontHandleSpacing(handle), 3);
}

}  // namespace

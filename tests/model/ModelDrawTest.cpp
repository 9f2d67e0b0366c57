// The instance draw: the deferred slot and its flush, the three mesh lists,
// the semi-transparency test, the inherited values of the frame tree, box
// culling and the vertex-buffer hooks around device loss.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "graphics/KyGraphics.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Fixture for the draw tests; its Draw helper puts one instance straight into the deferred slot
// and flushes it, so each test sees the mesh draws of that instance alone.
class ModelDraw : public ModelTest {
protected:
    // Defers the instance and flushes: the calls of its draw.
    std::vector<std::string> Draw(HandleValue instance)
    {
        // Clearing first keeps the calls made while building, or by an earlier draw, out of the
        // list that is returned.
        ModelCalls().clear();
        ModelDefaultTextures.deferredDraw = Instance(instance);
        // The flush must return 0 and leave the slot empty; a slot still set afterwards would let
        // a later flush draw the same instance again.
        EXPECT_EQ(ModelDeferredDrawFlush(), 0);
        EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr);
        // Only DrawMesh entries come back, so tests compare mesh order without the set-up, upload
        // and matrix calls around it.
        return ModelCallsNamed({"DrawMesh"});
    }
};

TEST_F(ModelDraw, TheFlushDrawsTheDeferredInstanceOnceInTheBackEndsOrder)
{
    // An empty slot is not an error: the flush returns 0 and records nothing.
    EXPECT_EQ(ModelDeferredDrawFlush(), 0);
    EXPECT_TRUE(ModelCalls().empty());

    ModelSpec spec = ShapeBlended();
    spec.instanced = true;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    // Five pending instance matrices; after the draw the count must be back to 0, so matrices
    // don't carry over into the next draw.
    Instance(instance)->instanceMatrixCount = 5;
    Draw(instance);
    // The filtered list that Draw returns is ignored here; the full call list is checked, so the
    // order of upload, set-up, draw and matrix send is what is tested.
    EXPECT_EQ(ModelCalls(), (std::vector<std::string>{"UploadVertices", "SetupDraw", "DrawMesh(0, -1)", "SendMatrix"}));
    EXPECT_EQ(Instance(instance)->instanceMatrixCount, 0);

    // Without shapes there is no upload.
    const HandleValue plain = BuildInstance(BuildBase(RigidQuad()));
    Draw(plain);
    EXPECT_EQ(ModelCalls(), (std::vector<std::string>{"SetupDraw", "DrawMesh(0, -1)", "SendMatrix"}));
}

// The set-up flushes pending drawing, as the back ends' set-ups do: that
// flush finds the slot already empty.
int gInnerFlush = -2;
// gInnerFlush starts at -2, so a value left untouched shows that the overridden set-up never ran.
TEST_F(ModelDraw, AFlushFromInsideTheDeferredDrawFindsNothing)
{
    // Copying the recording bodies keeps every other back-end entry recording calls; only
    // SetupDraw is replaced.
    static ModelBackendBodies bodies = *RecordingBodies();
    bodies.SetupDraw = [](ModelObject*) {
        // Records 1 if the slot is still set during set-up, otherwise the nested flush's own
        // return value, which must be 0 for an empty slot.
        gInnerFlush = ModelDefaultTextures.deferredDraw ? 1 : ModelDeferredDrawFlush();
        return 0;
    };
    ModelBackendOverride(&bodies);
    const HandleValue instance = BuildInstance(BuildBase(RigidQuad()));
    ModelDefaultTextures.deferredDraw = Instance(instance);
    // The flush of pending drawing reaches the deferred instance, and through its draw the
    // overridden SetupDraw.
    EXPECT_EQ(FlushPendingDraws(), 0);
    EXPECT_EQ(gInnerFlush, 0);
    // Exactly one mesh draw: the nested flush drew nothing a second time.
    EXPECT_EQ(ModelCallsNamed({"DrawMesh"}).size(), 1u);
}

// Meshes 0 and 3 are opaque and come first in frame order, mesh 2 is semi-transparent and comes
// next, and the late mesh 1 is drawn last; passSelection picks which of these groups are drawn.
TEST_F(ModelDraw, MeshesGoToTheOpaqueTheSemiTransparentAndTheLateList)
{
    const int opaqueGraph = KyTest::MakeGraph(2, 2, [](int, int) { return 0xFFFFFFu; });
    ModelSpec spec = SeveralMaterials(opaqueGraph, -1);
    // Mesh 0: opaque texture; mesh 1: a translucent texture, late; mesh 2:
    // diffuse alpha 0.5; mesh 3: opaque again.
    spec.meshes[1].late = true;
    // The appended default mesh becomes mesh 3.
    spec.meshes.push_back(MeshSpec{});
    const HandleValue instance = BuildInstance(BuildBase(spec));
    EXPECT_EQ(Draw(instance),
              (std::vector<std::string>{"DrawMesh(0, -1)", "DrawMesh(3, -1)", "DrawMesh(2, -1)", "DrawMesh(1, -1)"}));

    // passSelection 2 draws only the opaque list and 1 only the semi-transparent and late lists,
    // keeping their order.
    ModelSystemState.passSelection = 2;
    EXPECT_EQ(Draw(instance), (std::vector<std::string>{"DrawMesh(0, -1)", "DrawMesh(3, -1)"}));
    ModelSystemState.passSelection = 1;
    EXPECT_EQ(Draw(instance), (std::vector<std::string>{"DrawMesh(2, -1)", "DrawMesh(1, -1)"}));
    // Resetting to 0 keeps this global setting from leaking into later tests.
    ModelSystemState.passSelection = 0;
}

// With materials {2, 1, 2, 0, 1} the draws group by material: mesh 3 (material 0), then 1 and 4
// (material 1), then 0 and 2 (material 2), each group keeping frame order.
TEST_F(ModelDraw, SortByMaterialKeepsFrameOrderWithinAMaterial)
{
    ModelSpec spec = RigidQuad();
    spec.sortByMaterial = true;
    spec.materials.resize(3);
    spec.materials[1].blendMode = 0;  // would be semi-transparent otherwise
    spec.meshes.resize(5);
    const int materials[5] = {2, 1, 2, 0, 1};
    for (int m = 0; m < 5; ++m) spec.meshes[m].material = materials[m];
    EXPECT_EQ(Draw(BuildInstance(BuildBase(spec))),
              (std::vector<std::string>{"DrawMesh(3, -1)", "DrawMesh(1, -1)", "DrawMesh(4, -1)", "DrawMesh(0, -1)",
                                        "DrawMesh(2, -1)"}));
}

// Each case changes one thing on mesh 0 of an opaque start; ModelMeshDrawStateTest returns 1 for
// semi-transparent, 0 for opaque and -1 for a mesh index out of range.
TEST_F(ModelDraw, TheSemiTransparencyTest)
{
    const int plain = KyTest::MakeGraph(2, 2, [](int, int) { return 0u; });
    struct Case {
        const char* name;
        void (*change)(ModelObject* model, ModelMesh* mesh);
        int result;
    };
    // Two cases show precedence: a replaced texture's own alpha flag wins over its base texture's,
    // and diffuse vertex colours make the material's diffuse alpha count for nothing.
    const Case cases[] = {
        {"opaque", [](ModelObject*, ModelMesh*) {}, 0},
        {"blend mode 0", [](ModelObject*, ModelMesh* m) { m->material->blendMode = 0; }, 1},
        {"mesh override to mode 2", [](ModelObject*, ModelMesh* m) { m->blendMode = 2; }, 1},
        {"parameter 254", [](ModelObject*, ModelMesh* m) { m->material->blendParam = 254; }, 1},
        {"diffuse alpha 0.999", [](ModelObject*, ModelMesh* m) { m->material->diffuse.a = 0.999f; }, 1},
        {"scale alpha 0.9",
         [](ModelObject*, ModelMesh* m) {
             // The scale's alpha only counts once combinedScalePresent says a combined scale is
             // there.
             m->inherited.combinedScalePresent = 1;
             m->inherited.combinedScale.diffuse.a = 0.9f;
         },
         1},
        {"opacity below 1", [](ModelObject*, ModelMesh* m) { m->inherited.combinedOpacity = 0.5f; }, 1},
        {"texture with alpha", [](ModelObject* o, ModelMesh*) { o->textures[0].baseTexture->hasAlpha = 1; }, 1},
        {"replacement without alpha",
         [](ModelObject* o, ModelMesh*) {
             o->textures[0].baseTexture->hasAlpha = 1;
             o->textures[0].replaced = 1;
             o->textures[0].hasAlpha = 0;
         },
         0},
        {"user graph with alpha",
         [](ModelObject* o, ModelMesh*) {
             o->textures[0].userGraphFlag = 1;
             o->textures[0].userGraphHasAlpha = 1;
         },
         1},
        {"translucent vertex colours",
         [](ModelObject*, ModelMesh* m) {
             m->baseMesh->diffuseVertexColor = 1;
             m->baseMesh->translucentVertexColors = 1;
         },
         1},
        {"vertex colours ignore the material alpha",
         [](ModelObject*, ModelMesh* m) {
             m->baseMesh->diffuseVertexColor = 1;
             m->material->diffuse.a = 0.5f;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSpec spec = SeveralMaterials(plain, plain);
        const HandleValue instance = BuildInstance(BuildBase(spec));
        ModelObject* model = Instance(instance);
        model->changeMask[0] = 0;  // nothing to refresh: the case sets the combined values
        // Visible with opacity 1 set by hand gives an opaque, visible start without any frame-tree
        // walk.
        for (int m = 0; m < 3; ++m) {
            model->meshes[m].inherited.combinedVisible = 1;
            model->meshes[m].inherited.combinedOpacity = 1.0f;
        }
        c.change(model, &model->meshes[0]);
        EXPECT_EQ(ModelMeshDrawStateTest(instance, 0), c.result);
        // The test caches its result on the mesh and marks it valid.
        EXPECT_EQ(model->meshes[0].drawStateValid, 1);
        // Index 3 is one past the three meshes set up above, and -1 is below them; both give -1.
        EXPECT_EQ(ModelMeshDrawStateTest(instance, 3), -1);
        EXPECT_EQ(ModelMeshDrawStateTest(instance, -1), -1);
    }
}

TEST_F(ModelDraw, TheFrameTreeWalkPassesVisibilityScalesAndOpacityDown)
{
    // 0 -> 1 -> 2, and 3 a second root; one mesh on each of 2 and 3.
    ModelSpec spec = RigidQuad();
    spec.frames.resize(4);
    spec.frames[1].parent = 0;
    spec.frames[2].parent = 1;
    spec.meshes.resize(2);
    spec.meshes[0].frame = 2;
    spec.meshes[1].frame = 3;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    ModelFrame* f = model->frames;
    // Expected for mesh 0: opacity 0.5 (frame 0) times its own 0.5 gives 0.25; diffuse r is 0.5
    // from frame 1, g 0.5 from the instance scale, a 0.5 from frame 1.
    f[0].inherited.ownOpacity = 0.5f;
    f[1].inherited.ownScaleSet = 1;
    f[1].inherited.ownScale.diffuse = {0.5f, 1, 1, 0.5f};
    model->colorScaleSet = 1;
    model->colorScale.diffuse = {1, 0.5f, 1, 1};
    model->meshes[0].inherited.ownOpacity = 0.5f;

    // The whole-instance bit: one walk refreshes every frame through
    // children and siblings and clears the whole mask.
    ModelFrameTreeWalk(&f[0], nullptr);
    for (int w = 0; w < model->changeMaskSize / 4; ++w) EXPECT_EQ(model->changeMask[w], 0u);
    EXPECT_FLOAT_EQ(f[2].inherited.combinedOpacity, 0.5f);
    EXPECT_FLOAT_EQ(model->meshes[0].inherited.combinedOpacity, 0.25f);
    EXPECT_FLOAT_EQ(model->meshes[0].inherited.combinedScale.diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(model->meshes[0].inherited.combinedScale.diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(model->meshes[0].inherited.combinedScale.diffuse.a, 0.5f);
    EXPECT_EQ(f[3].inherited.combinedVisible, 1);
    EXPECT_FLOAT_EQ(f[3].inherited.combinedScale.diffuse.g, 0.5f);

    // A change below: the walk climbs to the highest changed frame and
    // refreshes its subtree only, clearing its bits.
    f[1].inherited.visible = 0;
    // This change is not flagged, so the walk below never refreshes frame 3 and its combined
    // opacity stays 1.0.
    f[3].inherited.ownOpacity = 0.25f;
    *f[1].changeWord |= f[1].changeBit->ownBit;
    *f[2].changeWord |= f[2].changeBit->ownBit;
    // Starting at frame 2, the walk climbs to frame 1, the highest flagged frame, and refreshes
    // frames 1 and 2; frame 1's visible 0 reaches mesh 0 through frame 2.
    ModelFrameTreeWalk(&f[2], nullptr);
    EXPECT_EQ(f[2].inherited.combinedVisible, 0);
    EXPECT_EQ(model->meshes[0].inherited.combinedVisible, 0);
    EXPECT_FLOAT_EQ(f[3].inherited.combinedOpacity, 1.0f);  // the next root: untouched
    EXPECT_EQ(*f[1].changeWord & f[1].changeBit->ownBit, 0u);
    EXPECT_EQ(*f[2].changeWord & f[2].changeBit->ownBit, 0u);

    // A mesh alone.
    model->meshes[1].inherited.visible = 0;
    *model->meshes[1].changeWord |= model->meshes[1].changeBit->ownBit;
    // No draws: the draw refreshes the flagged mesh 1 on its own, and mesh 0 is already invisible
    // through frame 1.
    EXPECT_EQ(Draw(instance), std::vector<std::string>{});
    EXPECT_EQ(*model->meshes[1].changeWord & model->meshes[1].changeBit->ownBit, 0u);
    EXPECT_EQ(model->meshes[1].inherited.combinedVisible, 0);
}

// Frames 0 and 1 have culling turned on; frame 2 keeps its spec default and is drawn though it
// sits behind the camera too.
TEST_F(ModelDraw, FramesOutsideTheViewAreCulledUnlessCullingIsOff)
{
    ModelSpec spec = RigidQuad();
    spec.frames.resize(3);
    spec.meshes.resize(3);
    for (int m = 0; m < 3; ++m) spec.meshes[m].frame = m;
    spec.frames[0].noCulling = spec.frames[1].noCulling = false;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    // Frame 0 in the middle of the view, 1 and 2 far behind the camera.
    const Vec3D target = ScreenPosToWorld(Vec3D{320, 240, 0.5});
    // The target mirrored through the camera position: with the camera at z 0 and the target at z
    // 10, the point is at z -10.
    const Vec3D behind{2 * Transforms.camera.position.x - target.x, 2 * Transforms.camera.position.y - target.y,
                       2 * Transforms.camera.position.z - target.z};
    const Vec3D at[3] = {target, behind, behind};
    for (int f = 0; f < 3; ++f) {
        // Column 3 of rows 0 to 2 holds the world translation, so only the frame's position
        // changes.
        model->frames[f].world.f[0][3] = static_cast<float>(at[f].x);
        model->frames[f].world.f[1][3] = static_cast<float>(at[f].y);
        model->frames[f].world.f[2][3] = static_cast<float>(at[f].z);
    }
    EXPECT_EQ(Draw(instance), (std::vector<std::string>{"DrawMesh(0, -1)", "DrawMesh(2, -1)"}));
    // An instanced base is never culled.
    Base(model->baseHandle)->instancedDraw = 1;
    EXPECT_EQ(Draw(instance).size(), 3u);
}

TEST_F(ModelDraw, AFrameWithoutMeshesIsNeverWalked)
{
    ModelSpec spec = RigidQuad();
    spec.frames.resize(2);
    spec.meshes[0].frame = 1;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    // With the mask cleared, frame 0's own bit is the only change flagged.
    model->changeMask[0] = 0;
    model->frames[0].inherited.ownOpacity = 0.5f;
    *model->frames[0].changeWord |= model->frames[0].changeBit->ownBit;
    // The combined values are preset so mesh 0 draws without needing a refresh.
    model->frames[1].inherited.combinedVisible = 1;
    model->frames[1].inherited.combinedOpacity = 1;
    model->meshes[0].inherited.combinedVisible = 1;
    model->meshes[0].inherited.combinedOpacity = 1;
    Draw(instance);
    // Frame 0 carries no mesh, so its flag stays set and its combined opacity is left at 0 instead
    // of taking 0.5.
    EXPECT_NE(*model->frames[0].changeWord & model->frames[0].changeBit->ownBit, 0u);
    EXPECT_FLOAT_EQ(model->frames[0].inherited.combinedOpacity, 0.0f);
}

// Two bases and three instances: dropping releases every base and then every instance; building
// visits only the two bases, each with (1, 0).
TEST_F(ModelDraw, TheDeviceLossHooksVisitEveryBaseThenEveryInstance)
{
    const HandleValue a = BuildBase(RigidQuad());
    const HandleValue b = BuildBase(Toon());
    BuildInstance(a);
    BuildInstance(b);
    BuildInstance(b);
    // Each first flushes the back end's pending drawing through the back
    // end's own flush, never the graphics core's.
    KyTest::BackendCalls().clear();
    ModelCalls().clear();
    EXPECT_EQ(ModelVertexBuffersDropAll(), 0);
    EXPECT_EQ(ModelCalls(), (std::vector<std::string>{"FlushDraws", "ReleaseBaseVertexBuffers",
                                                      "ReleaseBaseVertexBuffers", "ReleaseInstanceVertexBuffers",
                                                      "ReleaseInstanceVertexBuffers", "ReleaseInstanceVertexBuffers"}));
    ModelCalls().clear();
    EXPECT_EQ(ModelVertexBuffersBuildAll(0), 0);
    EXPECT_EQ(ModelCalls(),
              (std::vector<std::string>{"FlushDraws", "BuildBaseVertexBuffers(1, 0)", "BuildBaseVertexBuffers(1, 0)"}));
    // No batch flush reached the graphics core's back end during these hooks.
    EXPECT_TRUE(KyTest::CallsStartingWith({"VertexBatch_Flush"}).empty());

    ModelSystemShutDown();
    // After shut-down, building refuses with -1, while dropping still returns 0.
    EXPECT_EQ(ModelVertexBuffersBuildAll(0), -1);
    EXPECT_EQ(ModelVertexBuffersDropAll(), 0);
}

}  // namespace

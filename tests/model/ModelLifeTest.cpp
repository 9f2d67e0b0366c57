// Built models of every kind: what their release frees and calls, the
// animation slots, the memory lists and the end of the system.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "graphics/KyGraphics.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Fixture for the life-cycle tests of built models.
class ModelLife : public ModelTest {};

// Pairs a spec with a name for SCOPED_TRACE, so a failure shows which kind broke.
struct Kind {
    const char* name;
    ModelSpec spec;
};

std::vector<Kind> Kinds()
{
    return {{"rigid", RigidQuad()},
            {"four weights", SkinnedFour()},
            {"eight weights", SkinnedEight()},
            {"shape", ShapeBlended()},
            {"outlined", Outlined()},
            {"toon", Toon()},
            {"materials", SeveralMaterials(-1, -1)}};
}

// The allocation count taken first must come back once every kind is fully destroyed.
TEST_F(ModelLife, EveryKindIsFreedWholeWhenItsLastReferenceGoes)
{
    const int before = TrackedAllocCountQuery();
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        ModelSpec spec = kind.spec;
        // Two slots, so slot 1 exists to hold a block.
        spec.animSlots = 2;
        const HandleValue base = BuildBase(spec);
        const HandleValue first = BuildInstance(base);
        const HandleValue second = BuildInstance(base);
        ASSERT_GE(second, 0);
        // An animation slot in use owns a block.
        Instance(first)->animSlots[1] = {1, 0, KY_ALLOC(16)};
        Instance(first)->liveAnimSlots = 1;
        // Three references: the base's own handle plus one for each instance.
        ASSERT_EQ(Base(base)->refCount, 3);

        ModelCalls().clear();
        // Destroying the base handle while instances remain frees nothing and calls no back-end
        // hook.
        EXPECT_EQ(HandleDestroy(base), 0);
        ASSERT_NE(Base(base), nullptr);
        EXPECT_TRUE(ModelCalls().empty());
        EXPECT_EQ(HandleDestroy(first), 0);
        EXPECT_NE(Base(base), nullptr);
        EXPECT_EQ(HandleDestroy(second), 0);
        EXPECT_EQ(Base(base), nullptr);

        // Each instance releases its buffers, then the base releases its buffers, runs its hook
        // and frees buffers once per mesh.
        std::vector<std::string> expected{"ReleaseInstanceVertexBuffers", "ReleaseInstanceVertexBuffers",
                                          "ReleaseBaseVertexBuffers", "ReleaseBaseHook"};
        for (size_t i = 0; i < spec.meshes.size(); ++i) expected.push_back("FreeBaseBuffers");
        EXPECT_EQ(ModelCalls(), expected);
        EXPECT_EQ(TrackedAllocCountQuery(), before);
    }
}

class ModelLifeTextures : public ModelOverSoftwareTest {};

TEST_F(ModelLifeTextures, AnInstanceReleasesItsReplacedTexturesAndTheBaseItsOwn)
{
    const int graphA = KyTest::MakeGraph(4, 4, [](int, int) { return 0xFF0000u; });
    const int graphB = KyTest::MakeGraph(4, 4, [](int, int) { return 0x00FF00u; });
    const int replacement = KyTest::MakeGraph(4, 4, [](int, int) { return 0x0000FFu; });
    ASSERT_GE(replacement, 0);
    const HandleValue base = BuildBase(SeveralMaterials(graphA, graphB));
    const HandleValue instance = BuildInstance(base);
    // Only the instance owns the replacement: destroying it deletes that graph, while the base's
    // graphs last until the base goes.
    ModelTexture& t = Instance(instance)->textures[1];
    t.replaced = 1;
    t.graph = replacement;
    t.colorFileImage = KY_ALLOC(10);

    EXPECT_EQ(HandleDestroy(instance), 0);
    EXPECT_FALSE(IsGraphHandleValid(replacement));
    EXPECT_TRUE(IsGraphHandleValid(graphA));
    EXPECT_EQ(HandleDestroy(base), 0);
    EXPECT_FALSE(IsGraphHandleValid(graphA));
    EXPECT_FALSE(IsGraphHandleValid(graphB));
}

TEST_F(ModelLife, AnimationSlotRelease)
{
    ModelSpec spec = RigidQuad();
    spec.frames.push_back(FrameSpec{});
    spec.animSlots = 3;
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    model->animSlots[0] = {1, 1, KY_ALLOC(32)};
    model->liveAnimSlots = 1;
    ModelAnimFrameData data{};
    // Refs are indexed frame * 3 + slot, three being the slot count; these are slot 0's refs on
    // both frames.
    for (int f = 0; f < 2; ++f) model->frameAnimRefs[f * 3 + 0] = {1, 0.5f, &data};

    struct Case {
        const char* name;
        HandleValue handle;
        int slot;
        int result;
        int live;
    };
    // Releasing a free or never-used slot still succeeds; indices 3 and -1 and a handle that is
    // not a model fail; no slot stays live after the first release.
    const Case cases[] = {
        {"a slot in use", instance, 0, 0, 0},     {"the same slot again, now free", instance, 0, 0, 0},
        {"a slot never used", instance, 2, 0, 0}, {"past the array", instance, 3, -1, 0},
        {"below it", instance, -1, -1, 0},        {"not a model", 12345, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelAnimSlotRelease(c.handle, c.slot), c.result);
        EXPECT_EQ(model->liveAnimSlots, c.live);
    }
    // Release nulls the block, clears the in-use flag and clears the slot's refs on every frame.
    EXPECT_EQ(model->animSlots[0].block, nullptr);
    EXPECT_EQ(model->animSlots[0].inUse, 0);
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(model->frameAnimRefs[f * 3].active, 0);
        EXPECT_EQ(model->frameAnimRefs[f * 3].data, nullptr);
    }
    // A still loading instance is refused.
    model->header.loadCount = 1;
    EXPECT_EQ(ModelAnimSlotRelease(instance, 1), -1);
    model->header.loadCount = 0;
}

TEST_F(ModelLife, MemoryListsAreFreedBlockByBlock)
{
    ModelSpec spec = RigidQuad();
    spec.frames.push_back(FrameSpec{});
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelObject* model = Instance(instance);
    const int before = TrackedAllocCountQuery();
    // Each list costs three allocations, head and two chained blocks, so two lists add 6.
    const auto list = [] {
        auto* head = static_cast<ModelMemoryList*>(KY_ALLOC_ZEROED(sizeof(ModelMemoryList)));
        auto* second = static_cast<ModelMemoryBlock*>(KY_ALLOC_ZEROED(sizeof(ModelMemoryBlock)));
        second->next = static_cast<ModelMemoryBlock*>(KY_ALLOC_ZEROED(sizeof(ModelMemoryBlock)));
        head->link.next = second;
        return head;
    };
    model->memoryList = list();
    model->frames[1].memoryList = list();
    EXPECT_EQ(TrackedAllocCountQuery(), before + 6);

    // -1 names the instance's own list; freeing it returns its three blocks.
    EXPECT_EQ(ModelMemoryListFree(instance, -1), 0);
    EXPECT_EQ(model->memoryList, nullptr);
    EXPECT_EQ(TrackedAllocCountQuery(), before + 3);
    // With two frames, 2 is past the end and -2 below -1; both fail.
    EXPECT_EQ(ModelMemoryListFree(instance, 2), -1);
    EXPECT_EQ(ModelMemoryListFree(instance, -2), -1);
    EXPECT_EQ(ModelMemoryListFree(instance, 1), 0);
    EXPECT_EQ(model->frames[1].memoryList, nullptr);
    EXPECT_EQ(TrackedAllocCountQuery(), before);
    // An empty list is nothing to free.
    EXPECT_EQ(ModelMemoryListFree(instance, 0), 0);
    EXPECT_EQ(ModelMemoryListFree(-1, -1), -1);
}

TEST_F(ModelLife, TheEndFreesTheMeshListAndTheWorkBufferWithNothingLeft)
{
    const int afterStart = TrackedAllocCountQuery();
    ModelDefaultTextures.deferredDraw = Instance(BuildInstance(BuildBase(RigidQuad())));
    // Flushing a draw makes sure the shared mesh list is allocated before shut-down.
    ASSERT_EQ(ModelDeferredDrawFlush(), 0);
    ASSERT_NE(ModelSystemState.meshList, nullptr);
    BuildInstance(BuildBase(Toon()));
    ModelCalls().clear();

    EXPECT_EQ(ModelSystemShutDown(), 0);
    EXPECT_EQ(ModelSystemState.meshList, nullptr);
    EXPECT_EQ(ModelSystemState.meshListCapacity, 0);
    EXPECT_EQ(ModelCallsNamed({"FreeSharedWorkBuffer"}).size(), 1u);
    EXPECT_FALSE(HandleManagers[HandleKindModel].initialised.load());
    EXPECT_FALSE(HandleManagers[HandleKindModelBase].initialised.load());
    // Everything built went, and the kinds' own slot arrays with them.
    EXPECT_LT(TrackedAllocCountQuery(), afterStart);

    // An end with nothing alive still frees the shared work buffer.
    ASSERT_EQ(ModelSystemStartUp(), 0);
    ModelCalls().clear();
    EXPECT_EQ(ModelSystemShutDown(), 0);
    EXPECT_EQ(ModelCalls(), (std::vector<std::string>{"FreeSharedWorkBuffer"}));
}

}  // namespace

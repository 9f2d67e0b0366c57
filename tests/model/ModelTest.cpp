// The model kinds: registered only beside a hardware renderer, the base kept
// while instances or references hold it, the deletions and the end.
#include <gtest/gtest.h>

#include <string>

#include "ModelBuilder.h"
#include "graphics/KyGraphics.h"
#include "model/KyModel.h"

namespace {

using namespace KyLib;

// Runs on the software renderer unless a test calls StartWithHardware. The tear-down ends the
// model system and clears hardwareReady, so the next test starts without a hardware renderer.
class Model : public testing::Test {
protected:
    void TearDown() override
    {
        ModelSystemShutDown();
        GraphicsState.hardwareReady = 0;
    }
    static void StartWithHardware()
    {
        // The model start registers the kinds only when hardwareReady is set, as the
        // software-renderer test shows.
        GraphicsState.hardwareReady = 1;
        ASSERT_EQ(ModelSystemStartUp(), 0);
        ASSERT_EQ(ModelSystemState.started, 1);
    }
    // A base holding the creator's reference.
    static HandleValue MakeBase()
    {
        const HandleValue handle = HandleCreate(HandleKindModelBase, 0, -1);
        // This is the creator's reference. Each instance linked by MakeInstance adds one more, as
        // the count of 3 below shows for a base with two instances.
        if (handle >= 0) Base(handle)->refCount = 1;
        return handle;
    }
    // An instance of the base with no tables, linked last into its list.
    static HandleValue MakeInstance(HandleValue baseHandle)
    {
        const HandleValue handle = HandleCreate(HandleKindModel, 0, -1);
        // Fails with -1 when the create fails or when baseHandle does not resolve to a live base.
        if (handle < 0 || !Base(baseHandle)) return -1;
        ModelFixture::LinkInstance(baseHandle, Instance(handle));
        return handle;
    }
    static ModelBaseObject* Base(HandleValue handle)
    {
        // Resolves only a handle of the model base kind. Any other kind gives nullptr, and so does
        // a handle whose object is gone.
        return HandleValueKind(handle) == HandleKindModelBase ? static_cast<ModelBaseObject*>(HandleResolve(handle))
                                                              : nullptr;
    }
    static ModelObject* Instance(HandleValue handle)
    {
        return HandleValueKind(handle) == HandleKindModel ? static_cast<ModelObject*>(HandleResolve(handle)) : nullptr;
    }
    // These read the kind's atomic counters. Registered is true once the kind has been set up and
    // false again after the end.
    static int Live(HandleKind kind) { return HandleManagers[kind].liveCount.load(); }
    static bool Registered(HandleKind kind) { return HandleManagers[kind].initialised.load() != 0; }
};

TEST_F(Model, TheSoftwareRendererStartsNothing)
{
    // The start still succeeds but leaves started at 0. No handle of either kind can be made, and
    // each delete-all or restore call fails with -1.
    EXPECT_EQ(ModelSystemStartUp(), 0);
    EXPECT_EQ(ModelSystemState.started, 0);
    EXPECT_FALSE(Registered(HandleKindModelBase));
    EXPECT_FALSE(Registered(HandleKindModel));
    EXPECT_EQ(HandleCreate(HandleKindModelBase, 0, -1), -1);
    EXPECT_EQ(ModelDeleteAll(), -1);
    EXPECT_EQ(ModelBaseDeleteAll(), -1);
    EXPECT_EQ(ModelTexturesRestore(), -1);
    EXPECT_EQ(ModelSystemShutDown(), 0);
}

TEST_F(Model, AHardwareRendererRegistersBothKindsOnceAndTheEndUnregistersThem)
{
    StartWithHardware();
    for (HandleKind kind : {HandleKindModelBase, HandleKindModel}) {
        const HandleManager& m = HandleManagers[kind];
        ASSERT_TRUE(Registered(kind));
        // Both kinds share a limit of 32768 handles, and each has its own delete hook.
        EXPECT_EQ(m.maxCount, 32768);
        EXPECT_EQ(DeviceHandleKindDeleteCallback(kind),
                  kind == HandleKindModel ? ModelDeleteHook : ModelBaseDeleteHook);
    }
    EXPECT_EQ(std::u16string(HandleManagers[HandleKindModelBase].name), u"ModelBase");
    EXPECT_EQ(std::u16string(HandleManagers[HandleKindModel].name), u"Model");
    EXPECT_EQ(ModelTexturesRestore(), 0);

    // A second start leaves the live kinds as they are.
    const HandleValue base = MakeBase();
    ASSERT_GE(base, 0);
    // A repeat start returns 0 without clearing the base already made.
    EXPECT_EQ(ModelSystemStartUp(), 0);
    EXPECT_NE(Base(base), nullptr);

    // The end deletes what lives, unregisters both kinds, and a later start
    // registers them again with fresh values.
    const HandleValue instance = MakeInstance(base);
    ASSERT_GE(instance, 0);
    EXPECT_EQ(ModelSystemShutDown(), 0);
    EXPECT_EQ(ModelSystemState.started, 0);
    EXPECT_FALSE(Registered(HandleKindModelBase));
    EXPECT_FALSE(Registered(HandleKindModel));
    EXPECT_EQ(ModelTexturesRestore(), -1);
    StartWithHardware();
    EXPECT_EQ(Live(HandleKindModelBase), 0);
    // After a restart, the old handle value is not handed out again.
    EXPECT_NE(MakeBase(), base);
}

TEST_F(Model, ABaseLivesUntilItsLastReferenceIsGone)
{
    StartWithHardware();
    const HandleValue base = MakeBase();
    const HandleValue first = MakeInstance(base);
    const HandleValue second = MakeInstance(base);
    ASSERT_GE(second, 0);
    // The creator's reference plus one per instance: 1 + 2.
    ASSERT_EQ(Base(base)->refCount, 3);

    // Deleting the base handle drops only the creator's reference.
    EXPECT_EQ(HandleDestroy(base), 0);
    ASSERT_NE(Base(base), nullptr);
    EXPECT_EQ(Base(base)->refCount, 2);

    // The first instance goes: the list keeps the second alone.
    EXPECT_EQ(HandleDestroy(first), 0);
    ModelBaseObject* kept = Base(base);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->refCount, 1);
    EXPECT_EQ(kept->instanceCount, 1);
    // With one of the two instances gone, the remaining instance is both first and last, and its
    // prev link is cleared.
    EXPECT_EQ(kept->firstInstance, Instance(second));
    EXPECT_EQ(kept->lastInstance, Instance(second));
    EXPECT_EQ(Instance(second)->prevInstance, nullptr);

    // The last instance takes the base with it.
    EXPECT_EQ(HandleDestroy(second), 0);
    EXPECT_EQ(Base(base), nullptr);
    EXPECT_EQ(Live(HandleKindModelBase), 0);
    EXPECT_EQ(Live(HandleKindModel), 0);
}

TEST_F(Model, DeleteAllFreesEveryBaseWhateverItsCount)
{
    StartWithHardware();
    const HandleValue shared = MakeBase();
    MakeInstance(shared);
    const HandleValue middle = MakeInstance(shared);
    MakeInstance(shared);
    const HandleValue heldMany = MakeBase();
    // A count of 5 with no instances, to show that ModelBaseDeleteAll does not wait for references
    // to go.
    Base(heldMany)->refCount = 5;
    // An instance out of the middle of the list unlinks cleanly.
    ASSERT_EQ(HandleDestroy(middle), 0);
    // After the middle of three instances is unlinked, the first instance links straight to the
    // last.
    EXPECT_EQ(Base(shared)->firstInstance->nextInstance, Base(shared)->lastInstance);

    EXPECT_EQ(ModelDeleteAll(), 0);
    EXPECT_EQ(Live(HandleKindModel), 0);
    // ModelDeleteAll drops each instance's reference, leaving only the creator's 1.
    EXPECT_EQ(Base(shared)->refCount, 1);
    EXPECT_EQ(Base(shared)->instanceCount, 0);
    EXPECT_EQ(ModelBaseDeleteAll(), 0);
    EXPECT_EQ(Live(HandleKindModelBase), 0);
}

TEST_F(Model, AnInstanceOutlivingItsBaseForgetsIt)
{
    StartWithHardware();
    const HandleValue base = MakeBase();
    const HandleValue instance = MakeInstance(base);
    // Bases deleted first, against the usual order.
    EXPECT_EQ(ModelBaseDeleteAll(), 0);
    EXPECT_EQ(Base(base), nullptr);
    ASSERT_NE(Instance(instance), nullptr);
    EXPECT_EQ(Instance(instance)->base, nullptr);
    EXPECT_EQ(HandleDestroy(instance), 0);
    EXPECT_EQ(Live(HandleKindModel), 0);
}

TEST_F(Model, TheDeferredDrawSlotIsEmptiedByTheFlushAndByTheInstanceGoing)
{
    StartWithHardware();
    EXPECT_EQ(ModelDeferredDrawFlush(), 0);
    const HandleValue instance = HandleCreate(HandleKindModel, 0, -1);
    ASSERT_GE(instance, 0);
    ModelDefaultTextures.deferredDraw = Instance(instance);
    // The flush empties the slot; its return value is not checked here.
    ModelDeferredDrawFlush();
    EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr);
    EXPECT_EQ(ModelDeferredDrawFlush(), 0);

    ModelDefaultTextures.deferredDraw = Instance(instance);
    // Destroying the instance held in the slot also empties the slot.
    EXPECT_EQ(HandleDestroy(instance), 0);
    EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr);
}

}  // namespace

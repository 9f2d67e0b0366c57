// Where the graphics core reaches the model system: its end deletes the
// instances and then the bases, its restore refills the model textures
// between the graphs and the fonts, and its flushes draw a deferred model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HardwareFixture.h"
#include "graphics/KyGraphicsRestore.h"
#include "model/KyModel.h"

namespace {

using namespace KyLib;

// A function-local static keeps the recorded order across the hook lambdas, which cannot capture
// the fixture.
std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

class ModelHooks : public KyTest::HardwareGraphicsTest {
protected:
    // The hook table is saved before the base setup runs and restored after the base teardown.
    // Each hook installed here wraps the real model function and records its name first, so the
    // tests can check the order in which the graphics core calls them.
    void SetUp() override
    {
        kept_ = GraphicsHooks;
        KyTest::HardwareGraphicsTest::SetUp();
        GraphicsHooks.ModelDeleteAll = [] {
            Events().push_back("models");
            return ModelDeleteAll();
        };
        GraphicsHooks.ModelBaseDeleteAll = [] {
            Events().push_back("bases");
            return ModelBaseDeleteAll();
        };
        // The deferred-draw flush is installed without a wrapper because its effect is checked
        // through the recorded back-end calls.
        GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
        GraphicsHooks.ModelTexturesRestore = [] {
            Events().push_back("model textures");
            return ModelTexturesRestore();
        };
        Events().clear();
        ASSERT_EQ(ModelSystemStartUp(), 0);
    }
    void TearDown() override
    {
        // The model system is shut down before the graphics fixture tears down, while the hooks
        // installed above are still in place.
        ModelSystemShutDown();
        KyTest::HardwareGraphicsTest::TearDown();
        GraphicsHooks = kept_;
    }
    GraphicsHookTable kept_{};
};

TEST_F(ModelHooks, TheGraphicsEndDeletesInstancesBeforeBases)
{
    const HandleValue base = HandleCreate(HandleKindModelBase, 0, -1);
    const HandleValue instance = HandleCreate(HandleKindModel, 0, -1);
    ASSERT_GE(base, 0);
    ASSERT_GE(instance, 0);
    auto* baseObject = static_cast<ModelBaseObject*>(HandleResolve(base));
    auto* model = static_cast<ModelObject*>(HandleResolve(instance));
    // The base and the instance are linked by hand in both directions, so deleting the bases first
    // would leave an instance that points at a freed base.
    baseObject->refCount = 2;
    baseObject->instanceCount = 1;
    baseObject->firstInstance = baseObject->lastInstance = model;
    model->base = baseObject;
    model->baseHandle = base;

    ASSERT_EQ(ShutdownGraphicsSystem(), 0);
    // Instances are deleted before bases, and afterwards neither handle kind has any live handle.
    EXPECT_EQ(Events(), (std::vector<std::string>{"models", "bases"}));
    EXPECT_EQ(HandleManagers[HandleKindModel].liveCount.load(), 0);
    EXPECT_EQ(HandleManagers[HandleKindModelBase].liveCount.load(), 0);
}

TEST_F(ModelHooks, TheRestoreRefillsModelTexturesBetweenGraphsAndFonts)
{
    SetGraphicsRestoreCallback([] { Events().push_back("graphs"); });
    GraphicsHooks.FontHandlesRebuildAll = [] {
        Events().push_back("fonts");
        return 0;
    };
    EXPECT_EQ(RunGraphicsRestore(), 0);
    SetGraphicsRestoreCallback(nullptr);
    // The restore runs the graph callback, then the model textures, then the fonts.
    EXPECT_EQ(Events(), (std::vector<std::string>{"graphs", "model textures", "fonts"}));
}

TEST_F(ModelHooks, AFlushEmptiesTheDeferredDrawAfterTheBatch)
{
    const HandleValue instance = HandleCreate(HandleKindModel, 0, -1);
    ASSERT_GE(instance, 0);
    ModelDefaultTextures.deferredDraw = static_cast<ModelObject*>(HandleResolve(instance));
    // The flush sends one vertex batch and clears the deferred model afterwards.
    EXPECT_EQ(FlushPendingDraws(), 0);
    EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr);
    EXPECT_EQ(KyTest::CallsStartingWith({"VertexBatch_Flush"}).size(), 1u);
}

}  // namespace

#pragma once
// The model system started over the graphics core's recording back end
// (marked as a hardware renderer), with recording model back-end bodies in
// place of the real ones, and a count of tracked blocks to check that
// everything built is freed again.
#include <string>
#include <vector>

#include "HardwareFixture.h"
#include "ModelBuilder.h"
#include "memory/KyMemory.h"
#include "model/KyModel.h"
#include "model/KyModelBackend.h"

namespace ModelFixture {

// The model back-end calls, as "Name(arguments)".
std::vector<std::string>& ModelCalls();
const KyLib::ModelBackendBodies* RecordingBodies();
// The recorded calls whose name is one of these.
std::vector<std::string> ModelCallsNamed(std::initializer_list<const char*> names);

class ModelTest : public KyTest::HardwareGraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::HardwareGraphicsTest::SetUp();
        KyLib::ModelBackendOverride(RecordingBodies());
        KyLib::GraphicsHooks.ModelDeferredDrawFlush = KyLib::ModelDeferredDrawFlush;
        ModelCalls().clear();
        blocks_ = KyLib::TrackedAllocCountQuery();
        ASSERT_EQ(KyLib::ModelSystemStartUp(), 0);
    }
    void TearDown() override
    {
        KyLib::ModelSystemShutDown();
        KyLib::ModelBackendOverride(nullptr);
        KyLib::GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        KyTest::HardwareGraphicsTest::TearDown();
    }
    // Tracked blocks made since the set-up (the model kinds' slot arrays
    // included).
    int BlocksSinceSetUp() const { return KyLib::TrackedAllocCountQuery() - blocks_; }
    int blocks_ = 0;
};

// The model system over the software renderer, marked as a hardware one
// only for the model start: graphs are real software images, and the model
// back-end operations do nothing.
class ModelOverSoftwareTest : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::GraphicsTest::SetUp();
        ASSERT_EQ(Start(32), 0);
        KyLib::GraphicsState.hardwareReady = 1;
        ASSERT_EQ(KyLib::ModelSystemStartUp(), 0);
        KyLib::GraphicsState.hardwareReady = 0;
    }
    void TearDown() override
    {
        KyLib::ModelSystemShutDown();
        KyTest::GraphicsTest::TearDown();
    }
};

}  // namespace ModelFixture

// Load counts driven by a hostile caller: a count down with no load running.
#include <gtest/gtest.h>

#include "handle/KyHandle.h"

namespace {

using namespace KyLib;

// ---- Load counts ------------------------------------------------------------------------

TEST(HostileHandles, ACountDownWithNoLoadRunningIsRefusedAndNothingWaits)
{
    constexpr int32_t kind = HandleKindMusic;
    ASSERT_EQ(HandleKindRegister(kind, sizeof(HandleHeader) + 16, 8, nullptr, nullptr, u"Test"), 0);
    const HandleValue handle = HandleCreate(kind, 0, -1);
    ASSERT_NE(handle, -1);
    auto* object = static_cast<HandleHeader*>(HandleResolve(handle));
    ASSERT_NE(object, nullptr);

    EXPECT_EQ(HandleLoadCountDown(handle), -1);
    ASSERT_EQ(object->loadCount.load(), 0) << "the count never goes below zero";
    EXPECT_EQ(HandleIsLoading(handle), 0);
    EXPECT_EQ(HandleLoadFailed(handle), -1) << "nothing was loading";
    EXPECT_EQ(HandleResolve(handle), object) << "the failed-load call changed nothing";
    EXPECT_EQ(HandleWaitLoaded(handle), 0);

    // A real load still counts up and down to zero, then no further.
    EXPECT_EQ(HandleLoadCountUp(handle, 3), 0);
    EXPECT_EQ(HandleLoadCountDown(handle), 0);
    EXPECT_EQ(HandleLoadCountDown(handle), -1);
    EXPECT_EQ(object->loadCount.load(), 0);

    // Neither the destroy nor the destroy-all at the end waits.
    EXPECT_EQ(HandleDestroy(handle), 0);
    HandleCreate(kind, 0, -1);
    EXPECT_EQ(HandleKindUnregister(kind), 0);
}

}  // namespace

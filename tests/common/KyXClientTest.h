#pragma once
// A test on a private X server, with a connection to it as another client
// (what a window manager or the player does to the program's windows goes
// through it). Skipped where Xvfb is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include "KyXServer.h"

namespace KyTest {

class XClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.Ready()) << "Xvfb did not start";
        outside_ = OpenOutsideClient(server_.Name());
        ASSERT_NE(outside_, nullptr);
    }
    void TearDown() override
    {
        if (outside_) XCloseDisplay(outside_);
    }

    PrivateXServer server_;
    Display* outside_ = nullptr;
};

}  // namespace KyTest

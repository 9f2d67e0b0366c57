#pragma once
// The Direct3D 9 back end's globals put back between tests, the stand-in's
// recording double switched on with knobs a test may change first, a main
// window that the double takes at face value, the graphics core's recording
// back end installed as the Direct3D 9 one, and the model draw hook counting
// the back end's own flushes of pending drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {

class D3D9Test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Switches the double on with knobs_ (call again after changing them).
    void Enable();
    // Loads d3d9.dll and runs the start-up's device steps.
    int SetUpDevice();
    // Releases what the set-up made.
    void Teardown();
    // The double's calls that start with a text, and how many there are.
    int CallCount(const std::string& prefix) const;
    std::vector<std::string> Calls(const std::string& prefix) const;
    void ClearCalls();
    // The back end's flushes of pending drawing since the last ClearCalls.
    int Flushes() const;

    ScopedTempDir dir_;
    KyPlatform::D3D9Knobs knobs_;
};

}  // namespace KyTest

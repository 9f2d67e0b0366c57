#pragma once
// The Direct3D 11 back end's globals put back between tests, the stand-in's
// recording double switched on with knobs a test may change first, and a
// main window that the double takes at face value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "graphics/KyGraphics.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {

void ResetDirect3D11State();
// An empty log without time stamps.
void ResetLog();
// Whether the log holds a text.
bool LogHas(const std::u16string& text);

class D3D11Test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Switches the double on with knobs_ (call again after changing them).
    void Enable();
    // Loads both libraries and runs the device set-up.
    int SetUpDevice();
    // Releases what the set-up made, as the back end's terminate does.
    void Teardown();
    // The double's calls that start with a text.
    int CallCount(const std::string& prefix) const;

    ScopedTempDir dir_;
    KyPlatform::D3D11DoubleKnobs knobs_;
};

// The graphics core started on Direct3D 11 over the double: the back end
// installed and offered, a main window the double takes at face value.
class D3D11EngineTest : public GraphicsTest {
protected:
    void SetUp() override;
    void TearDown() override;
    int Live() const { return KyPlatform::D3D11LiveObjects(); }

    KyPlatform::D3D11DoubleKnobs knobs_;
};

}  // namespace KyTest

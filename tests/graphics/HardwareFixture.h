#pragma once
// The graphics core started on the recording back end, with the hardware
// renderer marked ready, and helpers to read what it was sent.
#include <algorithm>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"

namespace KyTest {

class HardwareGraphicsTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        KyLib::GfxBackendInstall(2, RecordingBackend());
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(KyLib::GraphicsApiType, 2);
        KyLib::GraphicsState.hardwareReady = 1;
        BackendCalls().clear();
    }
    void TearDown() override
    {
        KyLib::GraphicsState.hardwareReady = 0;
        GraphicsTest::TearDown();
    }
};

// The recorded calls whose text starts with one of the prefixes, in order.
inline std::vector<std::string> CallsStartingWith(std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> out;
    for (const std::string& call : BackendCalls())
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return call.rfind(p, 0) == 0; }))
            out.push_back(call);
    return out;
}

// The name of a recorded call, without its arguments.
inline std::string CallName(const std::string& call) { return call.substr(0, call.find('(')); }

}  // namespace KyTest

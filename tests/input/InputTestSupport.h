#pragma once
// A fixture for the input tests: the log in a fresh folder, the window state
// of a main thread on a recent system version with an active window, input
// not started with its settings cleared, a settable clock and fake devices.
#include <gtest/gtest.h>

#include "InputFake.h"
#include "KyTestSupport.h"

namespace KyTest {

class InputFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presses or releases a key and lets a millisecond pass, so that the
    // next query reads the keyboard again.
    void Key(int virtualKey, bool down);

    ScopedTempDir dir_;
    FakeClock clock_;
    FakeInput fake_;
};

// Input as before its first start: not started, settings cleared.
void InputStateReset();

}  // namespace KyTest

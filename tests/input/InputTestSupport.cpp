/*
 * Prepares and undoes the shared input-test state. SetUp resets the log and window settings, binds
 * the system functions, marks the calling thread's main window active and clears all input state.
 * TearDown deletes every input string, shuts the input front down and resets the same state again,
 * so that each test starts from input that was never started.
 */
#include "InputTestSupport.h"

#include <cstdlib>

#include "LogTestSupport.h"
#include "WindowTestSupport.h"
#include "base/KySystemDll.h"
#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "window/KyWindow.h"

namespace KyTest {

void InputStateReset()
{
    KyLib::InputState.started = 0;
    KyLib::InputState.kept = KyLib::InputKeptSettings{};
    KyLib::InputState.directInput = nullptr;
    KyLib::InputStateClear();
    KyLib::KeyHolds = KyLib::KeyHoldRecord{};
}

void InputFixture::SetUp()
{
    ResetLogState();
    ResetWindowSettings();
    KyLib::SystemDllBind();
    KyLib::MainWindowState.osVersion = 0x10C;
    KyLib::MainWindowState.mainThreadId = GetCurrentThreadId();
    KyLib::MainWindowState.active = 1;
    InputStateReset();
}

void InputFixture::TearDown()
{
    KyLib::InputStringHandlesDeleteAll();
    KyLib::InputFrontShutDown();
    InputStateReset();
    unsetenv("KY_PLATFORM_MISSING");
    ResetWindowSettings();
    ResetLogState();
}

void InputFixture::Key(int virtualKey, bool down)
{
    KyPlatform::KeyboardKeySet(virtualKey, down);
    clock_.Advance(1);
}

}  // namespace KyTest

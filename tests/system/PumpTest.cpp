// The message pump: messages per call, the quit, activation replay and its
// place before the per-frame services, and the inactive passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "WindowTestSupport.h"
#include "base/KyProcess.h"
#include "system/KyPump.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;
using KyTest::ServiceCalls;

int gDispatched = 0;

// Dispatching a WM_TIMER with a procedure runs the procedure: each queued
// message below counts itself when the pump dispatches it.
void CALLBACK CountDispatch(HWND, UINT, UINT_PTR, DWORD)
{
    ++gDispatched;
    ServiceCalls().push_back(MainWindowState.active ? "dispatch(active)" : "dispatch(inactive)");
}

void PostCounted(int n)
{
    for (int i = 0; i < n; ++i)
        PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, 0, reinterpret_cast<LPARAM>(&CountDispatch));
}

void DrainQueue()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class Pump : public KyTest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_EQ(StartWindow(), 0);
        DrainQueue();
        KyTest::RecordWindowServices();
        gDispatched = 0;
    }
};

TEST_F(Pump, DispatchesAtMostFiveMessagesPerCall)
{
    PostCounted(12);
    for (int expected : {5, 10, 12}) {
        EXPECT_EQ(KyLib::PumpMessages(), 0);
        EXPECT_EQ(gDispatched, expected);
    }
    EXPECT_EQ(MainWindowState.inPump, 0);
}

TEST_F(Pump, PerFrameServicesRunInOrder)
{
    MainWindowState.threadSetting = 1;
    EXPECT_EQ(KyLib::PumpMessages(), 0);
    const std::vector<std::string> expected = {
        "StreamSoundsProcess",   "SoftPlayersFeed",    "StoppedSoundsRemove", "PlayEndDeleteProcess",
        "Gfx_Staging_SweepIdle", "MainThreadCallPump", "MusicEndProcess",     "InputStatesRefresh",
        "JoypadVibrationTick",   "SocketWindowPump",   "TrackedHeapsTick",    "KeyInputEditTick",
    };
    EXPECT_EQ(ServiceCalls(), expected);

    ServiceCalls().clear();
    MainWindowState.threadSetting = 4;
    KyLib::PumpMessages();
    EXPECT_EQ(ServiceCalls().front(), "PlayEndDeleteProcess") << "the sound thread refills with several processors";
}

TEST_F(Pump, QuitEndsThePumpAndLaterCallsDispatchNothing)
{
    PostQuitMessage(0);
    EXPECT_EQ(KyLib::PumpMessages(), -1);
    EXPECT_EQ(MainWindowState.quit, 1);
    EXPECT_EQ(KyLib::EndRequestFlag.load(), 1);
    EXPECT_EQ(std::count(ServiceCalls().begin(), ServiceCalls().end(), "MainThreadCallPump"), 0)
        << "no main-thread calls after the quit";

    PostCounted(3);
    EXPECT_EQ(KyLib::PumpMessages(), -1);
    EXPECT_EQ(gDispatched, 0);
    MainWindowState.active = 0;
    EXPECT_EQ(KyLib::PumpMessages(), -1);
    EXPECT_EQ(gDispatched, 0);
    int left = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ++left;
    EXPECT_GE(left, 2) << "at most one message is taken per call";
    MainWindowState.active = 1;
}

TEST_F(Pump, DeactivationDuringDispatchIsHandledBeforeTheFrameServices)
{
    MainWindowState.threadSetting = 4;
    PostCounted(1);
    PostMessageW(MainWindowState.mainWindow, WM_ACTIVATE, WA_INACTIVE, 0);
    PostCounted(1);
    EXPECT_EQ(KyLib::PumpMessages(), 0);
    EXPECT_EQ(MainWindowState.active, 0);
    const std::vector<std::string> head(ServiceCalls().begin(), ServiceCalls().begin() + 8);
    const std::vector<std::string> expected = {
        "dispatch(active)",          "dispatch(active)",      "MoviesPauseOnDeactivate", "SoundsPauseResume(1)",
        "SoftPlayersPauseResume(1)", "ReacquireInputDevices", "JoypadVibrationFlush",    "PlayEndDeleteProcess",
    };
    EXPECT_EQ(head, expected);
    EXPECT_EQ(MainWindowState.activationCount, 0);
}

TEST_F(Pump, FullActivationRingHandlesTheNextChangeAtOnce)
{
    MainWindowState.inPump = 1;
    for (int i = 0; i < KyLib::kActivationRingSize; ++i) KyLib::ActivationMessageEnqueue(WA_INACTIVE, 0, 0, 0);
    EXPECT_EQ(MainWindowState.activationCount, KyLib::kActivationRingSize);
    EXPECT_EQ(MainWindowState.active, 1) << "queued, not handled";
    EXPECT_TRUE(ServiceCalls().empty());
    KyLib::ActivationMessageEnqueue(WA_INACTIVE, 0, 0, 1);
    EXPECT_EQ(MainWindowState.active, 0);
    EXPECT_EQ(std::count(ServiceCalls().begin(), ServiceCalls().end(), "SoundsPauseResume(1)"), 1);
    MainWindowState.inPump = 0;
    MainWindowState.activationCount = MainWindowState.activationHead = MainWindowState.activationTail = 0;
}

// Full screen: a deactivation minimises the window, unless a later
// activation waits in the same replay (a pump late by a whole minimise and
// restore): the player has already brought the window back, and a window
// that minimised itself then would wait for a second restore.
TEST_F(Pump, ReplayedFullScreenDeactivationMinimisesUnlessAnActivationFollows)
{
    struct Case {
        std::vector<WPARAM> replayed;
        bool minimised;
    };
    const Case cases[] = {
        {{WA_INACTIVE}, true},
        {{WA_INACTIVE, WA_ACTIVE}, false},
        {{WA_INACTIVE, MAKELONG(WA_ACTIVE, 1)}, true},  // an activation of the minimised window
        {{WA_INACTIVE, WA_ACTIVE, WA_INACTIVE}, true},
    };
    MainWindowState.windowMode = 0;
    for (const Case& c : cases) {
        ShowWindow(MainWindowState.mainWindow, SW_RESTORE);
        DrainQueue();
        MainWindowState.active = 1;
        MainWindowState.minimised = 0;
        MainWindowState.inPump = 1;
        for (const WPARAM wParam : c.replayed) KyLib::ActivationMessageEnqueue(wParam, 0, 0, 1);
        MainWindowState.inPump = 0;
        KyLib::PumpMessages();
        EXPECT_EQ(IsIconic(MainWindowState.mainWindow) != 0, c.minimised) << c.replayed.size() << " changes";
        EXPECT_EQ(MainWindowState.activationCount, 0);
    }
    ShowWindow(MainWindowState.mainWindow, SW_RESTORE);
    DrainQueue();
    MainWindowState.windowMode = 1;
    MainWindowState.active = 1;
    MainWindowState.minimised = 0;
}

TEST_F(Pump, MinimisedActivationDoesNotActivate)
{
    MainWindowState.active = 0;
    KyLib::ActivationChangeHandle(MAKELONG(WA_ACTIVE, 1), 0, 0, 1);
    EXPECT_EQ(MainWindowState.active, 0) << "the minimised state of WM_ACTIVATE";
    KyLib::ActivationChangeHandle(WA_ACTIVE, 0, 0, 1);
    EXPECT_EQ(MainWindowState.active, 1);
    const std::vector<std::string> expected = {"Gfx_Device_CheckLost",  "MoviesResumeOnActivate",
                                               "SoundsPauseResume(0)",  "SoftPlayersPauseResume(0)",
                                               "ReacquireInputDevices", "JoypadVibrationFlush"};
    EXPECT_EQ(ServiceCalls(), expected);
}

// Brought back from the task bar, a minimised window may get the focus
// before its restore: that activation says the window is minimised and
// activates nothing, so the restore of the window that has the focus must.
// Either order ends active, in the pump or outside it, and nothing waits.
TEST_F(Pump, MinimisedWindowGivenTheFocusThenRestoredIsActive)
{
    const HWND window = MainWindowState.mainWindow;
    for (const bool focusFirst : {true, false}) {
        for (const int inPump : {0, 1}) {
            const std::string order = std::string(focusFirst ? "focus, restore" : "restore, focus") +
                                      (inPump ? " in the pump" : " outside the pump");
            ShowWindow(window, SW_MINIMIZE);
            DrainQueue();
            ASSERT_EQ(MainWindowState.active, 0) << order;
            ASSERT_EQ(MainWindowState.minimised, 1) << order;
            MainWindowState.inPump = inPump;
            if (focusFirst) SetActiveWindow(window);
            ShowWindow(window, SW_RESTORE);
            if (!focusFirst) SetActiveWindow(window);
            MainWindowState.inPump = 0;
            // Replays what was queued; an inactive pump with nothing queued
            // would wait for an activation that never comes.
            if (MainWindowState.activationCount > 0) KyLib::PumpMessages();
            EXPECT_EQ(MainWindowState.minimised, 0) << order;
            EXPECT_EQ(MainWindowState.active, 1) << order;
            EXPECT_EQ(KyLib::InactiveWaitNeeded(), 0) << order;
            EXPECT_EQ(MainWindowState.activationCount, 0) << order;
            MainWindowState.active = 1;
            MainWindowState.minimised = 0;
        }
    }
}

TEST_F(Pump, InactivePumpDuringTheEndGivesUpAfterTenPasses)
{
    MainWindowState.active = 0;
    MainWindowState.ending = 1;
    EXPECT_EQ(KyLib::PumpMessages(), 0);
    EXPECT_EQ(std::count(ServiceCalls().begin(), ServiceCalls().end(), "Sleep(24)"), 10);
    EXPECT_EQ(std::count(ServiceCalls().begin(), ServiceCalls().end(), "Sleep(1)"), 10);
    MainWindowState.active = 1;
    MainWindowState.ending = 0;
}

TEST_F(Pump, InactiveWaitReturnsOnceTheWindowIsActiveAgain)
{
    MainWindowState.minimised = 1;
    EXPECT_EQ(KyLib::InactiveWaitNeeded(), 1);
    // The restore arrives after some inactive passes.
    static int passes;
    passes = 0;
    KyLib::WindowServices.Sleep = +[](DWORD ms) {
        if (ms == 24 && ++passes == 3) PostMessageW(MainWindowState.mainWindow, WM_SIZE, SIZE_RESTORED, 0);
    };
    KyLib::InactiveWait();
    EXPECT_EQ(MainWindowState.minimised, 0);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(KyLib::InactiveWaitNeeded(), 0);
}

TEST_F(Pump, OtherThreadsRunOnePass)
{
    int result = 1;
    std::thread other([&] { result = KyLib::PumpMessages(); });
    other.join();
    EXPECT_EQ(result, 0);
}

}  // namespace

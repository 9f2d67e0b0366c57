// The main window procedure: typed keys and characters, closing, system
// commands, display changes, commands and dropped files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KySdlEvents.h"
#include "WindowTestSupport.h"
#include "base/KyProcess.h"
#include "graphics/KyGraphics.h"
#include "system/KyPump.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;

// Each case gives the character code and the typed code it must become. Line feed 10 comes back as
// 13. Codes 13, 1, 3, 8, 9, 16, 22, 24 and 27 pass through unchanged. Codes 0, 2 and 31 give -1,
// the dropped case. Codes from 32 up, including a kana, come back as they are.
TEST(WindowProcKeys, CharactersReachTheRingOrAreDropped)
{
    struct Case {
        int in, out;
    };
    const Case cases[] = {
        {10, 13}, {13, 13}, {1, 1},  {3, 3},  {8, 8},   {9, 9},   {16, 16},       {22, 22},
        {24, 24}, {27, 27}, {2, -1}, {0, -1}, {31, -1}, {32, 32}, {u'あ', u'あ'},
    };
    // Streaming c.in into the failure message names the input that went wrong, since one loop
    // checks every case.
    for (const Case& c : cases) EXPECT_EQ(KyLib::TypedCodeForChar(c.in), c.out) << c.in;
}

// The arrows, Delete, Home, End, Page Up (VK_PRIOR) and Page Down (VK_NEXT) map to codes from 0x10
// to 0x1F, the range the character test drops for 31. A letter key, Return and 0 give -1. Return
// is left to the character path, where 13 maps to 13.
TEST(WindowProcKeys, EditingKeysHaveControlCodes)
{
    struct Case {
        int key, code;
    };
    const Case cases[] = {
        {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F}, {VK_DELETE, 0x10}, {VK_HOME, 0x1A},
        {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}, {'A', -1},       {VK_RETURN, -1},   {0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(KyLib::TypedCodeForKey(c.key), c.code) << c.key;
}

using WindowProc = KyTest::WindowFixture;

// The same close runs on two fresh windows. With no end mark set, ending becomes 4. An ending
// already at 1 stays 1. Both times the window is destroyed, the quit and end-request flags are
// set, and the pump then reports -1.
TEST_F(WindowProc, CloseDestroysTheWindowAndMarksTheEnd)
{
    struct Case {
        int endingBefore, endingAfter;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 1}}) {
        KyTest::ResetWindowSettings();
        ASSERT_EQ(StartWindow(), 0);
        MainWindowState.ending = c.endingBefore;
        EXPECT_EQ(SendMessageW(MainWindowState.mainWindow, WM_CLOSE, 0, 0), 0);
        EXPECT_EQ(MainWindowState.ending, c.endingAfter);
        EXPECT_EQ(MainWindowState.destroyed, 1);
        EXPECT_EQ(MainWindowState.quit, 1);
        EXPECT_EQ(KyLib::EndRequestFlag.load(), 1);
        EXPECT_FALSE(IsWindow(MainWindowState.mainWindow));
        EXPECT_EQ(KyLib::PumpMessages(), -1);
        // Unregistering the class lets the next case's StartWindow register it afresh.
        UnregisterClassW(MainWindowState.className, MainWindowState.instance);
    }
}

// SC_CLOSE is posted, not sent, so it reaches the procedure through the pump's own dispatch. It
// gives the same end mark, 4, as a direct close on a fresh window.
TEST_F(WindowProc, ClosedByTheSystemThroughThePump)
{
    ASSERT_EQ(StartWindow(), 0);
    PostMessageW(MainWindowState.mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
    int calls = 0;
    // Pumps until a call returns nonzero, which is the quit. The cap of 10 calls keeps the test
    // from looping forever if the close never lands.
    while (KyLib::PumpMessages() == 0 && ++calls < 10) {}
    EXPECT_EQ(MainWindowState.destroyed, 1);
    EXPECT_EQ(MainWindowState.ending, 4);
}

// Monitor power and the screen saver are answered with 1. The low four bits set on SC_SCREENSAVE
// must not stop it being recognised. WM_SYSCHAR 13, Alt+Enter, returns 0 and leaves both the
// window mode and the window as they were.
TEST_F(WindowProc, SystemCommandsAndSystemCharacters)
{
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 1);
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_SCREENSAVE | 0x3, 0), 1);
    EXPECT_EQ(SendMessageW(window, WM_SYSCHAR, 13, 0), 0);
    EXPECT_EQ(MainWindowState.windowMode, 1) << "Alt+Enter toggles nothing";
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(WindowProc, WheelAndModalLoops)
{
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;
    // The wheel delta is the signed high word of wParam. -120 is passed as its 16-bit pattern, and
    // the sum comes out as 240 - 120 = 120.
    SendMessageW(window, WM_MOUSEWHEEL, MAKELONG(0, 240), 0);
    SendMessageW(window, WM_MOUSEWHEEL, MAKELONG(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(MainWindowState.wheelSum, 120);

    KyTest::RecordWindowServices();
    // Entering a size or move loop marks the modal loop and deactivates. Leaving it reactivates at
    // once, because inPump is 0 here and nothing is queued for a later replay.
    SendMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_EQ(MainWindowState.modalLoop, 1);
    EXPECT_EQ(MainWindowState.active, 0) << "a modal loop deactivates";
    SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(MainWindowState.modalLoop, 0);
    EXPECT_EQ(MainWindowState.active, 1) << "outside the pump the reactivation is handled at once";
}

// Only button presses are recorded: the mouse move in between adds no entry, so the count is 2.
// The left button is stored as 1 and the middle as 4, with x and y taken from the low and high
// words of lParam.
TEST_F(WindowProc, ClicksAreRecordedInDrawUnits)
{
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(30, 40));
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELONG(31, 41));
    SendMessageW(window, WM_MBUTTONDOWN, MK_MBUTTON, MAKELONG(1, 2));
    ASSERT_EQ(MainWindowState.clickCount, 2);
    EXPECT_EQ(MainWindowState.clickHistory[0].button, 1);
    EXPECT_EQ(MainWindowState.clickHistory[0].x, 30);
    EXPECT_EQ(MainWindowState.clickHistory[0].y, 40);
    EXPECT_EQ(MainWindowState.clickHistory[1].button, 4);
    // Forty presses overfill the history. The count stays at kClickHistorySize and the last slot
    // holds the newest press, x = 39, so a full history keeps the latest clicks.
    for (int i = 0; i < 40; ++i) SendMessageW(window, WM_RBUTTONDOWN, 0, MAKELONG(i, 0));
    EXPECT_EQ(MainWindowState.clickCount, KyLib::kClickHistorySize);
    EXPECT_EQ(MainWindowState.clickHistory[KyLib::kClickHistorySize - 1].x, 39);
}

// wParam carries the bits per pixel, and lParam the width in its low word and the height in its
// high word. Against the 640 x 480 screen, 16 or 32 bits at that size or larger are followed. 24
// or 8 bits, or a width or height below it, set closeRequested and post a WM_CLOSE.
TEST_F(WindowProc, DisplayChangesThatCannotBeFollowedCloseTheWindow)
{
    struct Case {
        int bits, width, height;
        bool closes;
    };
    // The engine's screen is 640 x 480.
    const Case cases[] = {
        {16, 1024, 768, false}, {32, 640, 480, false}, {24, 1024, 768, true},
        {8, 1024, 768, true},   {32, 600, 480, true},  {32, 640, 400, true},
    };
    for (const Case& c : cases) {
        KyTest::ResetWindowSettings();
        ASSERT_EQ(StartWindow(), 0);
        // As the engine's start does: the restore of every graph is set.
        KyLib::SetGraphicsRestoreCallback(nullptr);
        SendMessageW(MainWindowState.mainWindow, WM_DISPLAYCHANGE, static_cast<WPARAM>(c.bits),
                     MAKELONG(c.width, c.height));
        EXPECT_EQ(MainWindowState.closeRequested, c.closes ? 1 : 0) << c.bits << " " << c.width << "x" << c.height;
        MSG msg;
        // PM_NOREMOVE checks for the posted WM_CLOSE without taking it from the queue.
        EXPECT_EQ(PeekMessageW(&msg, MainWindowState.mainWindow, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) != FALSE, c.closes);
        // Each case shuts the window down and unregisters the class, so the next case starts from
        // a new window.
        KyLib::WindowSystemShutDown();
        UnregisterClassW(MainWindowState.className, MainWindowState.instance);
    }
}

// WM_COMMAND ids are kept for the program, oldest first; a full list drops
// its oldest.
TEST_F(WindowProc, CommandIdsAreKeptInOrder)
{
    // 101 is a plain menu id. 1280 comes with a window in lParam and is kept all the same.
    // MenuCommandTake hands them back oldest first and returns -1 once the ring is empty.
    ASSERT_EQ(StartWindow(), 0);
    const HWND window = MainWindowState.mainWindow;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(101, 0), 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(1280, 0), reinterpret_cast<LPARAM>(window));
    EXPECT_EQ(KyLib::MenuCommandTake(), 101);
    EXPECT_EQ(KyLib::MenuCommandTake(), 1280);
    EXPECT_EQ(KyLib::MenuCommandTake(), -1);
    // Sending kCommandRingSize + 8 ids overfills the ring by eight. Ids 0 to 7 are dropped, so the
    // takes run from 8 up to the last id sent and then give -1.
    for (int id = 0; id < KyLib::kCommandRingSize + 8; ++id) SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    for (int id = 8; id < KyLib::kCommandRingSize + 8; ++id) EXPECT_EQ(KyLib::MenuCommandTake(), id);
    EXPECT_EQ(KyLib::MenuCommandTake(), -1);
}

// A drop of `count` files named prefix0, prefix1, ...
void DropNumbered(int count, const std::string& prefix)
{
    // Builds the names in order, so the index of a stored path matches the number in its name.
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(prefix + std::to_string(i));
    KyTest::DropFiles(files);
}

// Dropped paths are stored, up to 1000, only when the setting lets the
// window take files; the end frees them.
TEST_F(WindowProc, DroppedFilesAreStoredUpToTheLimit)
{
    // The first drop comes before DropFilesAcceptSet and must leave the list empty.
    ASSERT_EQ(StartWindow(), 0);
    DropNumbered(1, "/tmp/refused");
    EXPECT_EQ(KyLib::DroppedFileCountQuery(), 0) << "the window takes no files by default";

    ASSERT_EQ(KyLib::DropFilesAcceptSet(1), 0);
    DropNumbered(2, "/tmp/dropped");
    ASSERT_EQ(KyLib::DroppedFileCountQuery(), 2);
    char16_t path[32] = {};
    // The result is the path's full length, 15 for Z:\tmp\dropped1, whatever the buffer size. The
    // Unix path comes back as a Z: drive path with backslashes.
    EXPECT_EQ(KyLib::DroppedFilePathQuery(1, path, 32), 15);
    EXPECT_EQ(std::u16string(path), u"Z:\\tmp\\dropped1");
    // With room for 4 units, three characters and the terminator are copied, "Z:\", while the
    // result still reports 15. An index past the list, 2 of two, gives -1.
    EXPECT_EQ(KyLib::DroppedFilePathQuery(0, path, 4), 15);
    EXPECT_EQ(std::u16string(path), u"Z:\\");
    EXPECT_EQ(KyLib::DroppedFilePathQuery(2, path, 32), -1);

    // The new drop replaces the two earlier paths instead of adding to them, so the count equals
    // kDroppedFileMax. The length 14 is that of Z:\tmp\many997.
    DropNumbered(KyLib::kDroppedFileMax, "/tmp/many");
    EXPECT_EQ(KyLib::DroppedFileCountQuery(), KyLib::kDroppedFileMax);
    EXPECT_EQ(KyLib::DroppedFilePathQuery(KyLib::kDroppedFileMax - 1, path, 32), 14);
    EXPECT_EQ(std::u16string(path), u"Z:\\tmp\\many997");
    // DroppedFileListClear returns 0 and empties the list.
    EXPECT_EQ(KyLib::DroppedFileListClear(), 0);
    EXPECT_EQ(KyLib::DroppedFileCountQuery(), 0);

    DropNumbered(3, "/tmp/kept");
    EXPECT_EQ(KyLib::DroppedFileCountQuery(), 3);
    // The shutdown empties the list but keeps dropFilesAccept at 1.
    KyLib::WindowSystemShutDown();
    EXPECT_EQ(KyLib::DroppedFileCountQuery(), 0) << "the window's end frees the list";
    EXPECT_EQ(MainWindowState.dropFilesAccept, 1) << "a setting the next start takes";
}

}  // namespace

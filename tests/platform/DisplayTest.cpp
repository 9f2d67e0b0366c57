// Monitors, display devices and modes as the layer reports them, the mode
// change that full screen asks for, and bitmap records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/display.h"
#include "win/gdi_dib.h"

namespace {

// The first display's modes, in the order they are expected to be listed; the second display has
// only one mode.
const KyPlatform::DisplayMode kFirstModes[] = {{1920, 1080, 60}, {1280, 720, 60}, {1280, 720, 50}};
const KyPlatform::DisplayMode kSecondModes[] = {{1024, 768, 75}};

class Display : public testing::Test {
protected:
    void SetUp() override
    {
        // Two displays side by side: the primary at 1920x1080, and a second at 1024x768 and 75 Hz
        // whose rectangle runs from x 1920 to 1920 + 1024 = 2944.
        const KyPlatform::DisplayDescription displays[] = {
            {RECT{0, 0, 1920, 1080}, {1920, 1080, 60}, kFirstModes, 3},
            {RECT{1920, 0, 2944, 768}, {1024, 768, 75}, kSecondModes, 1},
        };
        KyPlatform::SetDisplayOverride(displays, 2);
    }
    void TearDown() override
    {
        // Undoes any mode change a test made before the displays are removed, then restores the
        // default desktop depth of 32.
        ChangeDisplaySettingsA(nullptr, 0);
        KyPlatform::SetDisplayOverride(nullptr, 0);
        KyPlatform::SetDesktopBitsPerPixel(32);
    }
};

// Callback for EnumDisplayMonitors: data carries the vector to fill, and returning TRUE keeps the
// enumeration going.
BOOL CollectMonitor(HMONITOR monitor, HDC, RECT* rect, LPARAM data)
{
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(data)->push_back({monitor, *rect});
    return TRUE;
}

TEST_F(Display, MonitorsAndDevicesAreTheDisplaysInOrder)
{
    std::vector<std::pair<HMONITOR, RECT>> monitors;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors)));
    ASSERT_EQ(monitors.size(), 2u);
    // Monitors come in the order the displays were given in SetUp.
    EXPECT_EQ(monitors[1].second.left, 1920);
    const char16_t* names[] = {u"\\\\.\\DISPLAY1", u"\\\\.\\DISPLAY2"};
    for (int i = 0; i < 2; ++i) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetMonitorInfoW(monitors[i].first, &info));
        EXPECT_EQ(std::u16string(info.szDevice), names[i]);
        // Only the first display is primary.
        EXPECT_EQ(info.dwFlags, i == 0 ? DWORD{MONITORINFOF_PRIMARY} : 0u);
        DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        ASSERT_TRUE(EnumDisplayDevicesW(nullptr, i, &device, 0));
        EXPECT_EQ(std::u16string(device.DeviceName), names[i]);
    }
    MONITORINFOEXW info{};
    info.cbSize = 40;  // a short record is refused
    EXPECT_FALSE(GetMonitorInfoW(monitors[0].first, &info));
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    // Index 2 is past the two displays.
    EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 2, &device, 0));

    HDC second = CreateDCW(u"DISPLAY", u"\\\\.\\DISPLAY2", nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetDeviceCaps(second, HORZRES), 1024);
    EXPECT_EQ(GetDeviceCaps(second, VREFRESH), 75);
    // The depth comes from the desktop, which is 32 unless a test changes it, not from the
    // display's own mode.
    EXPECT_EQ(GetDeviceCaps(second, BITSPIXEL), 32);
    EXPECT_TRUE(DeleteDC(second));
    // A device name with no display behind it gives no DC.
    EXPECT_EQ(CreateDCW(u"DISPLAY", u"\\\\.\\DISPLAY3", nullptr, nullptr), nullptr);
}

TEST_F(Display, ModesAreListedAtTheDesktopsDepth)
{
    std::vector<std::vector<DWORD>> seen;
    DEVMODEW mode{};
    for (DWORD i = 0; EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", i, &mode); ++i)
        seen.push_back({mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, mode.dmDisplayFrequency});
    // Every listed mode takes the desktop's depth, and the modes keep the order they were given
    // in.
    EXPECT_EQ(seen, (std::vector<std::vector<DWORD>>{{1920, 1080, 32, 60}, {1280, 720, 32, 60}, {1280, 720, 32, 50}}));
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    KyPlatform::SetDesktopBitsPerPixel(24);
    // After the depth change, the modes are listed at 24 bits.
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, 0, &mode));
    EXPECT_EQ(mode.dmBitsPerPel, 24u);
}

TEST_F(Display, AModeChangeTakesListedModesOnly)
{
    // Each case gives the fields sent, the expected result and the width the screen DC then shows;
    // a refused mode leaves the desktop's 1920. 1280x720 with no frequency field matches a listed
    // rate, while 75 Hz, 16 bits and 640x480 are not listed.
    struct Case {
        DWORD fields, bits, width, height, frequency;
        LONG result;
        int shownWidth;
    } cases[] = {
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT, 32, 1280, 720, 0, DISP_CHANGE_SUCCESSFUL, 1280},
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY, 32, 1280, 720, 50, DISP_CHANGE_SUCCESSFUL,
         1280},
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY, 32, 1280, 720, 75, DISP_CHANGE_BADMODE,
         1920},
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT, 16, 1920, 1080, 0, DISP_CHANGE_BADMODE, 1920},
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT, 32, 640, 480, 0, DISP_CHANGE_BADMODE, 1920},
        {DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT, 32, 1920, 1080, 0, DISP_CHANGE_SUCCESSFUL, 1920},
    };
    for (const Case& c : cases) {
        // Each case starts from the desktop mode, so a refused case shows 1920 rather than the
        // previous case's width.
        ChangeDisplaySettingsA(nullptr, 0);
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = c.fields;
        mode.dmBitsPerPel = c.bits, mode.dmPelsWidth = c.width, mode.dmPelsHeight = c.height;
        mode.dmDisplayFrequency = c.frequency;
        EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), c.result) << c.width << " " << c.frequency;
        EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), HORZRES), c.shownWidth);
    }
    // Returning to the desktop mode succeeds and leaves no full-screen mode, which is reported as
    // a width of 0.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    int width = -1, height = -1;
    KyPlatform::FullScreenModeQuery(&width, &height);
    EXPECT_EQ(width, 0);
}

TEST(Bitmap, GetObjectDescribesDibSections)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 5, info.bmiHeader.biHeight = 3;
    info.bmiHeader.biPlanes = 1, info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    BITMAP out{};
    EXPECT_EQ(GetObjectW(bitmap, sizeof out, &out), static_cast<int>(sizeof out));
    EXPECT_EQ(out.bmWidth, 5);
    EXPECT_EQ(out.bmHeight, 3);
    // A 24-bit row of 5 pixels is 15 bytes, rounded up to the next multiple of 4, which gives 16.
    EXPECT_EQ(out.bmWidthBytes, 16);
    EXPECT_EQ(out.bmBitsPixel, 24);
    EXPECT_EQ(out.bmBits, bits);
    // A size one byte short of a BITMAP, or an object that is not a bitmap, gives 0.
    EXPECT_EQ(GetObjectW(bitmap, sizeof out - 1, &out), 0);
    EXPECT_EQ(GetObjectW(GetStockObject(BLACK_BRUSH), sizeof out, &out), 0);
    DeleteObject(bitmap);
}

}  // namespace

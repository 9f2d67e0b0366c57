// Message boxes: on a real display the box is a window of the program's own,
// titled with the caption, whose text is drawn in the layer's font (Japanese
// included); Return, Escape and the close button end it with IDOK, and a
// close signal ends it and lets the program go on. Without a display nothing
// is shown. The display cases run SDL's X11 driver in a child process
// against a private Xvfb; skipped where Xvfb is not installed.
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "KyXClientTest.h"
#include "UiTextInk.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/gdi_font.h"
#include "win/user.h"

namespace {

using KyTest::Ink;
using KyTest::InkOf;

using namespace std::chrono_literals;

constexpr char kCaption[] = "箱の題　Box";
constexpr char16_t kCaption16[] = u"箱の題　Box";
const std::u16string kLines[] = {u"二重起動されています、", u"ソフトを終了します"};

TEST(MessageBox, WithoutADisplayNothingIsShown)
{
    // Under SDL's dummy driver, and off SDL's thread; in a child, whose SDL
    // state the display cases' children do not inherit.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const int onThread = MessageBoxW(nullptr, u"text", u"caption", MB_OK);
        int offThread = -1;
        std::thread([&] { offThread = MessageBoxW(nullptr, u"text", u"caption", MB_OK | MB_ICONERROR); }).join();
        std::_Exit(onThread == 0 && offThread == 0 ? 0 : 1);
    }
    int status = 0;
    if (!KyTest::WaitForChild(child, KyTest::kStepLimit, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the box waited";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a box was shown";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

Picture PictureOf(Display* display, ::Window window)
{
    Picture picture;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return picture;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = attributes.width, picture.height = attributes.height;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return picture;
}

// Where the ink stands in the picture as black on the box's face (every
// pixel of its rectangle), searched near the top left; -1 when nowhere.
std::pair<int, int> FindInk(const Picture& picture, const Ink& ink, int fromY)
{
    for (int y = fromY; y + ink.height <= picture.height && y < 80; ++y)
        for (int x = 0; x + ink.width <= picture.width && x < 40; ++x) {
            bool match = true;
            for (int iy = 0; iy < ink.height && match; ++iy)
                for (int ix = 0; ix < ink.width && match; ++ix)
                    match = picture.At(x + ix, y + iy) ==
                            (ink.on[static_cast<size_t>(iy) * ink.width + ix] ? 0x000000u : 0xF0F0F0u);
            if (match) return {x, y};
        }
    return {-1, -1};
}

// A window's title (_NET_WM_NAME, UTF-8).
std::string TitleOf(Display* display, ::Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data)
        title.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return title;
}

// In the child: a box on the display; the program goes on after it and
// ends with 100 and what the box returned.
[[noreturn]] void ShowBox(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const std::u16string text = kLines[0] + u"\n" + kLines[1];
    const int result = MessageBoxW(nullptr, text.c_str(), kCaption16, MB_OK | MB_ICONWARNING);
    std::_Exit(100 + result);
}

void SendKey(Display* display, ::Window window, KeySym key)
{
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.keycode = XKeysymToKeycode(display, key);
        event.xkey.same_screen = True;
        event.xkey.time = CurrentTime;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display, False);
}

class MessageBoxOnADisplay : public KyTest::XClientTest {
protected:
    // A child showing the box, and the box's window once drawn (its face
    // colour at the bottom-left corner); 0 when none came.
    ::Window StartBox(pid_t* child)
    {
        *child = fork();
        if (*child == 0) ShowBox(server_.Name());
        if (*child < 0) return 0;
        const ::Window box = KyTest::WaitForWindowOfProcess(outside_, *child, KyTest::kStepLimit);
        if (box == 0) return 0;
        EXPECT_EQ(TitleOf(outside_, box), kCaption);
        const auto end = std::chrono::steady_clock::now() + KyTest::kStepLimit;
        while (std::chrono::steady_clock::now() < end) {
            const Picture picture = PictureOf(outside_, box);
            if (!picture.rgb.empty() && picture.At(0, picture.height - 1) == 0xF0F0F0) return box;
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // The child's exit code, or -1 (killed when it did not end in time).
    static int EndOf(pid_t child)
    {
        int status = 0;
        if (!KyTest::WaitForChild(child, KyTest::kStepLimit, &status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(MessageBoxOnADisplay, ShowsTheTextInTheLayersFontAndEndsOnAKeyOrTheCloseButton)
{
    struct Case {
        const char* what;
        KeySym key;  // NoSymbol: the close button
    };
    const Case cases[] = {{"Return", XK_Return}, {"Escape", XK_Escape}, {"close button", NoSymbol}};
    bool looked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = -1;
        const ::Window box = StartBox(&child);
        ASSERT_GT(child, 0);
        if (box == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            FAIL() << "no box appeared";
        }
        if (!looked) {
            // Each line where the layer's font draws it, the second below
            // the first.
            looked = true;
            const Picture picture = PictureOf(outside_, box);
            const auto first = FindInk(picture, InkOf(kLines[0]), 0);
            EXPECT_GE(first.first, 0) << "the first line is not drawn in the layer's font";
            const auto second = FindInk(picture, InkOf(kLines[1]), first.second + 1);
            EXPECT_EQ(second.first, first.first) << "the second line is not drawn below the first";
            EXPECT_GT(second.second, first.second);
        }
        if (c.key == NoSymbol) {
            KyTest::SendWindowClose(outside_, box);
        } else {
            XSetInputFocus(outside_, box, RevertToParent, CurrentTime);
            XSync(outside_, False);
            std::this_thread::sleep_for(100ms);
            SendKey(outside_, box, c.key);
        }
        EXPECT_EQ(EndOf(child), 100 + IDOK);
    }
}

TEST_F(MessageBoxOnADisplay, ACloseSignalEndsTheBoxAndTheProgramGoesOn)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        pid_t child = -1;
        const ::Window box = StartBox(&child);
        ASSERT_GT(child, 0);
        EXPECT_NE(box, 0u) << "no box appeared";
        kill(child, signal);
        EXPECT_EQ(EndOf(child), 100) << "the box did not end with 0, or the program did not go on";
        EXPECT_EQ(KyTest::WindowOfProcess(outside_, child), 0u) << "the box stayed on the display";
    }
}

}  // namespace

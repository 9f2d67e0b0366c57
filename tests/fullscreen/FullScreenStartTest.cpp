// The game started full screen ("-f") on a private X server under a window
// manager, on each renderer (Direct3D 11 and 9 over Mesa's GL, asked for
// with KY_ALLOW_SOFTWARE_GL=1; the software renderer): the title shows
// without the player's help, in the window the game made first, not
// minimised, over the whole display; minimised and restored by the window
// manager, the picture comes back and a key pressed at once is not lost. And
// a window manager that takes the window's map request and never maps it
// holds no start for ever. KY_FULLSCREEN_PROGRAM runs another build of the
// game. Skipped where Xvfb or openbox is not installed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "KyXServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A sanitized game on Mesa's software GL on a loaded machine takes its
// time; a hang is for ever.
constexpr auto kLimit = 240s;

enum class Renderer { Software, Direct3D11, Direct3D9 };

const char* Name(Renderer r)
{
    return r == Renderer::Software ? "Software" : r == Renderer::Direct3D11 ? "Direct3D11" : "Direct3D9";
}

// The start-up's line that names the renderer.
const char16_t* RendererLine(Renderer r)
{
    return r == Renderer::Software     ? u"描画にはソフトウェアレンダラーを使用します"
           : r == Renderer::Direct3D11 ? u"描画には Direct3D 11 を使用します"
                                       : u"描画には Direct3D 9 を使用します";
}

std::string Program()
{
    const char* other = std::getenv("KY_FULLSCREEN_PROGRAM");
    return other && *other ? other : KY_GAME_PROGRAM;
}

pid_t StartGame(const fs::path& dir, const std::string& display, Renderer renderer, bool fullScreen)
{
    KyTest::LayOutGameFolder(dir, KY_MEDIA_DIR);
    std::vector<std::pair<std::string, std::string>> set;
    if (renderer == Renderer::Software) set.emplace_back("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll");
    else set.emplace_back("KY_ALLOW_SOFTWARE_GL", "1");
    if (renderer == Renderer::Direct3D9) set.emplace_back("KY_PLATFORM_MISSING", "d3d11.dll");
    return KyTest::StartGame(dir, display, Program(), fullScreen ? "-f" : nullptr, "output.txt", set,
                             {"KY_PLATFORM_MISSING", "KY_ALLOW_SOFTWARE_GL"});
}

// Ends the game with SIGTERM (a close of its window) unless it has ended;
// empty when it ended cleanly, else what went wrong.
std::string EndGame(pid_t game, const fs::path& dir, bool ended = false)
{
    int status = 0;
    if (!ended) {
        kill(game, SIGTERM);
        if (!KyTest::WaitForChild(game, kLimit, &status)) {
            kill(game, SIGKILL);
            waitpid(game, &status, 0);
            return "still running long after SIGTERM";
        }
    }
    const std::string output = KyTest::ReadFileBytes(dir / "output.txt");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "no clean end; output: " + output;
    if (KyTest::ReadGameLog((dir / "Log.txt").string()).find(u"Alloc num:0") == std::u16string::npos)
        return "the log has no clean end of the engine; output: " + output;
    return {};
}

// Presses a key for a tenth of a second and releases it, through the
// server's test extension: as a keyboard does, to the window with the focus.
void TypeKey(Display* display, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Waits up to the limit until the window has the keyboard focus.
bool WaitForFocus(Display* display, ::Window window, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == window) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Nine pixels of the window, in a 3 x 3 grid inside it (mostly the title's
// plain background).
std::vector<unsigned long> Samples(Display* display, ::Window window)
{
    std::vector<unsigned long> pixels;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::vector<unsigned long>(9, 0);
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 3; ++column) {
            XImage* image = XGetImage(display, window, attributes.width * (2 * column - 1) / 6,
                                      attributes.height * (2 * row - 1) / 6, 1, 1, AllPlanes, ZPixmap);
            pixels.push_back(image ? XGetPixel(image, 0, 0) : 0);
            if (image) XDestroyImage(image);
        }
    return pixels;
}

// Minimises the window through the window manager and, a second later,
// restores it as a task bar does; true once it is shown with the focus.
bool MinimiseAndRestore(Display* display, ::Window window)
{
    XIconifyWindow(display, window, DefaultScreen(display));
    XFlush(display);
    if (!KyTest::WaitForWindowState(display, window, IconicState, 30s)) return false;
    std::this_thread::sleep_for(1s);
    KyTest::ActivateWindow(display, window);
    return KyTest::WaitForWindowState(display, window, NormalState, 30s) && WaitForFocus(display, window, 30s);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

class FullScreenStart : public testing::TestWithParam<Renderer> {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(server_.Ready()) << "Xvfb did not start";
        outside_ = KyTest::OpenOutsideClient(server_.Name());
        ASSERT_NE(outside_, nullptr);
        manager_ = std::make_unique<KyTest::WindowManager>(server_.Name(), outside_);
        ASSERT_TRUE(manager_->Ready()) << "the window manager did not start";
    }
    void TearDown() override
    {
        manager_.reset();
        if (outside_) XCloseDisplay(outside_);
    }

    KyTest::ScopedTempDir dir_;
    // Twice the game's 640 x 480: the picture fills the display.
    KyTest::PrivateXServer server_{"1280x960x24"};
    Display* outside_ = nullptr;
    std::unique_ptr<KyTest::WindowManager> manager_;
};

TEST_P(FullScreenStart, ShowsTheTitleAndComesBackFromAMinimise)
{
    const Renderer renderer = GetParam();
    const fs::path dir = dir_.Path() / "game";
    const auto started = std::chrono::steady_clock::now();
    const pid_t game = StartGame(dir, server_.Name(), renderer, true);
    ASSERT_GT(game, 0);
    const ::Window first = KyTest::WaitForWindowOfProcess(outside_, game, kLimit);
    const ::Window drawn = first ? KyTest::WaitForDrawnWindowOfProcess(outside_, game, kLimit) : 0;
    const auto titled = std::chrono::steady_clock::now();
    if (!first || !drawn) {
        const long state = first ? KyTest::WindowStateOf(outside_, first) : -1;
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        FAIL() << "no title shown" << (state == IconicState ? " (the window is minimised)" : "")
               << "; output: " << KyTest::ReadFileBytes(dir / "output.txt") << "\nthe log's end:\n"
               << KyTest::GameLogTail((dir / "Log.txt").string());
    }
    EXPECT_EQ(drawn, first) << "the title is in another window than the first one";
    EXPECT_EQ(KyTest::WindowStateOf(outside_, drawn), NormalState);
    EXPECT_GE(KyTest::DrawnShareOfScreen(outside_), 0.99) << "the picture does not fill the display";
    EXPECT_NE(KyTest::ReadGameLog((dir / "Log.txt").string()).find(RendererLine(renderer)), std::u16string::npos)
        << "another renderer drew";

    // Minimised by the window manager, then restored from its task bar: the
    // picture comes back.
    const std::vector<unsigned long> title = Samples(outside_, drawn);
    ASSERT_TRUE(MinimiseAndRestore(outside_, drawn));
    const auto restored = std::chrono::steady_clock::now();
    bool back = false;
    while (!back && std::chrono::steady_clock::now() - restored < kLimit) {
        const std::vector<unsigned long> now = Samples(outside_, drawn);
        int same = 0;
        for (size_t i = 0; i < title.size(); ++i) same += now[i] == title[i];
        back = same >= 7;
        if (!back) std::this_thread::sleep_for(10ms);
    }
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_TRUE(back) << "the title did not come back after the restore";
    // Once more, with a key pressed as soon as the window has the focus,
    // whether the picture is back yet or not: Esc ends the game.
    ASSERT_TRUE(MinimiseAndRestore(outside_, drawn));
    TypeKey(outside_, XK_Escape);
    int status = 0;
    if (!KyTest::WaitForChild(game, kLimit, &status)) {
        const std::string failure = EndGame(game, dir);
        FAIL() << "the key pressed after the restore was lost" << (failure.empty() ? "" : "; " + failure)
               << "\nthe log's end:\n"
               << KyTest::GameLogTail((dir / "Log.txt").string(), 60);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "no clean end; output: " << KyTest::ReadFileBytes(dir / "output.txt");
    std::printf("%s: title %.1f s after the start; the title back %.2f s after the restore\n", Name(renderer),
                Seconds(titled - started), Seconds(shown - restored));
}

INSTANTIATE_TEST_SUITE_P(EachRenderer, FullScreenStart,
                         testing::Values(Renderer::Software, Renderer::Direct3D11, Renderer::Direct3D9),
                         [](const testing::TestParamInfo<Renderer>& info) { return Name(info.param); });

// A window manager that takes every map request and never acts on it (one
// still starting, or hung).
TEST(WindowManagerThatNeverMaps, HoldsNoStartForEver)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    KyTest::PrivateXServer server;
    ASSERT_TRUE(server.Ready()) << "Xvfb did not start";
    Display* manager = KyTest::OpenOutsideClient(server.Name());
    ASSERT_NE(manager, nullptr);
    XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
    XSync(manager, False);
    KyTest::ScopedTempDir dir;
    const fs::path folder = dir.Path() / "game";
    const pid_t game = StartGame(folder, server.Name(), Renderer::Software, false);
    ASSERT_GT(game, 0);
    // The start goes on past the window's show: the engine's start ends.
    const auto end = std::chrono::steady_clock::now() + kLimit;
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < end) {
        started = KyTest::ReadGameLog((folder / "Log.txt").string()).find(u"ＫＹライブラリの初期化処理終了") !=
                  std::u16string::npos;
        if (KyTest::ChildEnded(game)) break;
        if (!started) std::this_thread::sleep_for(50ms);
    }
    const std::string output = KyTest::ReadFileBytes(folder / "output.txt");
    EXPECT_TRUE(started) << "the start did not go on; output: " << output;
    EXPECT_NE(output.find("did not map the window"), std::string::npos) << output;
    const std::string failure = EndGame(game, folder);
    EXPECT_TRUE(failure.empty()) << failure;
    XCloseDisplay(manager);
}

}  // namespace

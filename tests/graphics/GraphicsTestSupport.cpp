/*
 * Implements the graphics test support. A recording back end is generated from the
 * KY_GFX_OPERATIONS list: each entry formats its call into the shared BackendCalls list and
 * returns the shared BackendResult. GraphicsTest brings the global graphics, window and vblank
 * state to its unstarted form on both sides of each test. Start or StartWithWindow must run after
 * SetUp. The remaining helpers read raw or unpacked pixels from the draw target and graphs, check
 * mask-screen results, and build a 24-bit BMP in memory.
 */
#include "GraphicsTestSupport.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <tuple>

#include "RecordFormat.h"
#include "base/KyProcess.h"
#include "base/KyScreenColor.h"
#include "base/KySystemDll.h"
#include "handle/KyHandle.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "system/KySystem.h"
#include "win/ddraw.h"
#include "win/kyplatform.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyTest {

namespace {

using namespace KyLib;

// Expands the tuple into separate FormatCall arguments by index.
template <class Tuple, size_t... I>
std::string FormatTuple(const char* name, const Tuple& values, std::index_sequence<I...>)
{
    return FormatCall(name, std::get<I>(values)...);
}

template <class... T>
void Record(const char* name, const std::tuple<T...>& values)
{
    BackendCalls().push_back(FormatTuple(name, values, std::index_sequence_for<T...>{}));
}

// Defines Rec_name with the entry's own parameters. It records the call, then returns the one
// shared BackendResult cast to the entry's result type.
#define KY_REC(result, name, params, args)           \
    result Rec_##name params                         \
    {                                                \
        Record(#name, std::make_tuple args);         \
        return static_cast<result>(BackendResult()); \
    }
#define KY_REC_VOID(name, params, args) \
    void Rec_##name params { Record(#name, std::make_tuple args); }
// The list's first and third kinds of entry both take the value-returning form.
KY_GFX_OPERATIONS(KY_REC, KY_REC_VOID, KY_REC)
#undef KY_REC
#undef KY_REC_VOID

KyLib::GfxBackendOps MakeRecording()
{
    // Value-initialised, so an entry the list does not set stays null.
    KyLib::GfxBackendOps ops{};
#define KY_SET(result, name, params, args) ops.name = Rec_##name;
#define KY_SET_VOID(name, params, args) ops.name = Rec_##name;
    KY_GFX_OPERATIONS(KY_SET, KY_SET_VOID, KY_SET)
#undef KY_SET
#undef KY_SET_VOID
    return ops;
}

}  // namespace

std::vector<std::string>& BackendCalls()
{
    // Function-local static: one list for all dispatchers that lasts across tests until
    // ResetGraphicsState clears it.
    static std::vector<std::string> calls;
    return calls;
}

int& BackendResult()
{
    static int result = 0;
    return result;
}

const KyLib::GfxBackendOps* RecordingBackend()
{
    // Built once on first use; every call returns the same pointer.
    static const KyLib::GfxBackendOps ops = MakeRecording();
    return &ops;
}

std::vector<uint32_t> ReadTargetCorner(int width, int height)
{
    std::vector<uint32_t> pixels;
    const RECT corner{0, 0, width, height};
    BaseImage image{};
    // An empty vector when the lock fails, and no unlock is then done.
    if (LockDrawTarget(&corner, &image, -2, 0, 0, 0) < 0) return pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p =
                static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * image.format.bytesPerPixel;
            int r, g, b, a;
            // Unpacking through the target's format makes the result independent of screen depth;
            // alpha is dropped.
            ColorFormatUnpack(&image.format, LoadPixel(p, image.format.bytesPerPixel), &r, &g, &b, &a);
            pixels.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
        }
    UnlockDrawTarget();
    return pixels;
}

void ExpectMaskedRed(int width, int height, const RECT& pass, int maskEdge, bool reverse, bool drawn)
{
    const std::vector<uint32_t> pixels = ReadTargetCorner(width, height);
    // Also catches a failed lock, which returns an empty vector.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height));
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inPass = x >= pass.left && x < pass.right && y >= pass.top && y < pass.bottom;
            // reverse flips the allowed side. With maskEdge 5, x = 4 is allowed and x = 5 is not;
            // reversed, the opposite holds.
            const bool allowed = (x < maskEdge) != reverse;
            const uint32_t want = drawn && inPass && allowed ? 0xFF0000u : 0x0000FFu;
            // Every mismatch is counted, but only the first three are reported one by one.
            if (pixels[y * width + x] != want && wrong++ < 3)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << pixels[y * width + x];
        }
    EXPECT_EQ(wrong, 0);
}

void RunMaskPassesThatDrawNothing()
{
    BeginMaskPass(RECT{700, 500, 800, 600});
    EndMaskPass(RECT{700, 500, 800, 600});
    // The mask is switched off before the capture and composite checks.
    ASSERT_EQ(EnableMaskScreen(0), 0);
    const RECT corner{0, 0, 10, 10};
    EXPECT_EQ(Gfx_Mask_CaptureRect(&corner), 0);
    EXPECT_EQ(Gfx_Mask_Composite(&corner), 0);
}

void ResetGraphicsState()
{
    using namespace KyLib;
    GraphicsState = GraphicsStateRecord{};
    std::memset(&DrawSettings, 0, sizeof DrawSettings);
    DrawStateDirty = 0;
    GraphicsApiType = kGfxBackendSoftware;
    // Clears the installed back ends in slots 1 and 2, so no recording back end survives into the
    // next test.
    GfxBackendInstall(1, nullptr);
    GfxBackendInstall(2, nullptr);
    DefaultLightHandle = -1;
    SoftDrawTarget = nullptr;
    SoftBlendImage = nullptr;
    // 16 bits matches Start's default depth.
    ScreenColorBitsSet(16);
    ScreenColorHardwareSet(0);
    SoftRenderDefaultFormatSet(0);
    // Destroyed and rebuilt in place, so the record's own default constructor sets every field
    // before the overrides below.
    MainWindowState.~MainWindowStateRecord();
    new (&MainWindowState) MainWindowStateRecord();
    MainWindowState.windowMode = 1;
    MainWindowState.active = 1;
    MainWindowState.scaleX = MainWindowState.scaleY = 1.0;
    MainWindowState.inactiveGraph = -1;
    EndRequestFlag.store(0);
    BackendCalls().clear();
    BackendResult() = 0;
}

void GraphicsTest::SetUp()
{
    // Each test's window locks go to its own temporary folder.
    KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
    KyPlatform::DirectDrawSetRefreshRate(2000);
    // The period measurement's pauses are not slept.
    KyLib::VblankTimer.SleepMs = [](DWORD) {};
    ResetGraphicsState();
    // The window and the screen as the engine joins them.
    KyLib::EngineHooksInstall();
}

void GraphicsTest::TearDown()
{
    // Graphics shut down first. The window system is shut down only when StartWithWindow got it
    // running.
    KyLib::ShutdownGraphicsSystem();
    if (window_) {
        KyLib::WindowSystemShutDown();
        UnregisterClassW(KyLib::MainWindowState.className, KyLib::MainWindowState.instance);
    }
    ResetGraphicsState();
    // The vblank measurement is joined before the refresh rate and timer (including the sleep hook
    // from SetUp) are cleared beneath it.
    KyLib::DDrawVblank_JoinMeasurement();
    KyPlatform::DirectDrawSetRefreshRate(0);
    KyLib::VblankTimer = KyLib::VblankTimerRecord{nullptr, -1, 0, nullptr, nullptr, nullptr};
}

int GraphicsTest::Start(int bits, int width, int height)
{
    KyLib::SetScreenMode(width, height, bits, 0);
    // On 32 bits the software renderer's default format is also set to 1.
    if (bits == 32) KyLib::SoftRenderDefaultFormatSet(1);
    return KyLib::StartGraphicsSystem();
}

int GraphicsTest::StartWithWindow(int bits, int width, int height)
{
    KyLib::SystemDllBind();
    KyLib::SetScreenMode(width, height, bits, 0);
    if (bits == 32) KyLib::SoftRenderDefaultFormatSet(1);
    if (KyLib::WindowSystemStartUp() != 0) return -1;
    // Set only after a successful start-up, so TearDown shuts down only a window system that
    // exists.
    window_ = true;
    KyLib::MainWindowState.active = 1;
    return KyLib::StartGraphicsSystem();
}

namespace {
uint32_t RawPixel(const KyLib::MEMIMG* image, int x, int y)
{
    const uint8_t* row = image->pixels + static_cast<size_t>(y) * image->store->pitch;
    uint32_t v = 0;
    const int bytes = KyLib::MemImgBytesPerPixel(image);
    // Copies only the pixel's own bytes into v.
    std::memcpy(&v, row + x * bytes, bytes);
    // 4-byte pixels lose their top byte; narrower pixels are returned whole.
    return bytes == 4 ? v & 0xFFFFFF : v;
}
}  // namespace

uint32_t TargetPixel(int x, int y) { return RawPixel(KyLib::SoftDrawTarget, x, y); }

uint32_t GraphPixel(int graph, int x, int y)
{
    const KyLib::GraphRecord* record = KyLib::LookupGraphRecord(graph, nullptr);
    // 0xDEADBEEF for a handle with no record. No RawPixel result can equal it, since those never
    // exceed 0xFFFFFF.
    return record ? RawPixel(&record->image, x, y) : 0xDEADBEEF;
}

uint32_t ScreenColour(uint32_t rgb)
{
    const uint32_t value = KyLib::MakeScreenColor(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
    // Masked like TargetPixel on 32 bits, so the two can be compared directly.
    return KyLib::ScreenColorBits() == 32 ? value & 0xFFFFFF : value;
}

int MakeBlankGraph(int width, int height)
{
    KyLib::GraphCreateSettings settings;
    KyLib::InitGraphCreateSettings(&settings, 0, 0, 0);
    return KyLib::CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, nullptr);
}

std::string BmpFile(int width, int height, const std::vector<uint32_t>& rgb)
{
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, padded to 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    // 54 bytes of headers: a 14-byte file header and a 40-byte info header.
    const int size = 54 + rowBytes * height;
    std::string file(static_cast<size_t>(size), '\0');
    auto put32 = [&](int at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<uint32_t>(size));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height marks the rows as bottom-up.
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    // rgb must hold width x height entries in row order.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb[static_cast<size_t>(y) * width + x];
            // Row y goes to file row height - 1 - y, and each pixel is stored as blue, green, red.
            char* p = &file[54 + static_cast<size_t>(height - 1 - y) * rowBytes + 3 * x];
            p[0] = static_cast<char>(c & 0xFF), p[1] = static_cast<char>(c >> 8 & 0xFF),
            p[2] = static_cast<char>(c >> 16);
        }
    return file;
}

}  // namespace KyTest

// The call layer, device creation and set-up on the recording double: the
// start-up lines of a profile, the Ex fall-back, the format table, the
// multisample fitting, the vertical-blank period, and the format
// descriptors with the same-hue colour.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "D3D9TestSupport.h"
#include "win/ddraw.h"

namespace KyTest {
namespace {

using namespace KyLib;
using Device = D3D9Test;

bool LogHas(const std::u16string& text) { return LogFileText().find(text) != std::u16string::npos; }
// A log line for a failure message (its ASCII characters).
std::string LogLine(const char16_t* line)
{
    std::string text;
    for (; *line; ++line) text += *line < 0x80 ? static_cast<char>(*line) : '.';
    return text;
}

TEST_F(Device, FixedFunctionProfileStartsOnThePlainObjectWithItsLines)
{
    ASSERT_EQ(SetUpDevice(), 0);
    const D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    EXPECT_NE(o.Device9, nullptr);
    EXPECT_EQ(o.Direct3D9Ex, nullptr);
    EXPECT_NE(o.SwapChain0, nullptr);
    EXPECT_NE(o.BackBuffer, nullptr);
    EXPECT_EQ(o.MixedVertexProcessing, 0);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(o.ShaderVersions[i], 0) << i;
    EXPECT_EQ(o.ScreenFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(o.TextureStageCount, 8);
    EXPECT_EQ(o.HasTssArgTemp, 1);
    EXPECT_EQ(GraphicsState.colourBits, 32);
    EXPECT_EQ(GfxDevice.VertexColorArgb, 1);
    EXPECT_EQ(GraphicsState.integerPixelCentres, 0);
    EXPECT_EQ(GraphicsState.renderTargetCount, 4);
    EXPECT_EQ(GraphicsState.maxTextureSize, 4096);
    // Three clears and presents, then a fourth clear, on a Z-enabled device.
    EXPECT_EQ(CallCount("IDirect3DDevice9::Present("), 3);
    EXPECT_EQ(CallCount("IDirect3DDevice9::Clear("), 4);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetRenderState(7,1)"), 1);
    const std::u16string log = LogFileText();
    for (const char16_t* line :
         {u"IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功\r\n",
          u"IDirect3DDevice9 オブジェクトを取得します.... ソフトウエア頂点演算を使用します\r\n成功\r\n",
          u"Driver:kyd3d9  Description:Recording adapter\r\n",
          u"画面のフォーマットは D3DFMT_X8R8G8B8 です\r\n",
          u"16bit Zバッファフォーマットは D3DFMT_D16 です\r\n",
          u"24bit Zバッファフォーマットは D3DFMT_D24X8 です\r\n",
          u"32bit Zバッファフォーマットは D3DFMT_D32 です\r\n",
          u"16bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n",
          u"32bit カラーフォーマットは D3DFMT_X8R8G8B8 です\r\n",
          u"アルファテスト用 16bit カラーフォーマットは D3DFMT_A1R5G5B5 です\r\n",
          u"ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です\r\n",
          u"描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です\r\n",
          u"描画用１チャンネル整数 8 ビット型カラーフォーマットは D3DFMT_L8 です\r\n",
          u"描画用２チャンネル整数 8 ビット型カラーフォーマットは D3DFMT_A8L8 です\r\n",
          u"最大テクスチャサイズ　幅:4096 高さ:4096\r\n",
          u"テクスチャステージテンポラリレジスタ：使用可\r\n",
          u"減算合成のハードウェア対応：ネイティブ\r\n",
          u"ハードウェア頂点シェーダーバージョンコード：101\r\n",
          u"エミュレーション頂点シェーダーバージョンコード：101\r\n",
          u"ピクセルシェーダーバージョンコード：101\r\n"})
        EXPECT_NE(log.find(line), std::u16string::npos) << LogLine(line);
    // The lock test ran to the end with both methods.
    EXPECT_TRUE(LogHas(u"バックバッファロックを使用"));
}

TEST_F(Device, ExDeviceFailingTwiceFallsBackToThePlainObjectOnce)
{
    knobs_.exportEx = true;
    knobs_.failKind = KyPlatform::D3D9Kind::DeviceEx;
    knobs_.failAt = 1;
    knobs_.failCount = 2;
    Enable();
    ASSERT_EQ(D3D9Api_LoadLibrary(), 0);
    ASSERT_EQ(D3D9Api_CreateDirect3D(), 0);
    EXPECT_NE(D3D9GlobalObjects.Direct3D9Ex, nullptr);
    EXPECT_EQ(Graphics_D3D9_Device_Setup(), -2);
    EXPECT_EQ(D3D9GlobalObjects.NoDirect3D9Ex, 1);
    EXPECT_TRUE(LogHas(u"IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました\r\n"));
    // The start-up's loop takes the plain object and succeeds.
    ASSERT_EQ(Graphics_D3D9_Device_CreateAndSetup(), 0);
    EXPECT_EQ(D3D9GlobalObjects.Direct3D9Ex, nullptr);
    EXPECT_EQ(D3D9GlobalObjects.Device9Ex, nullptr);
    EXPECT_EQ(CallCount("IDirect3DDevice9Ex::SetMaximumFrameLatency"), 0);
}

TEST_F(Device, ExDeviceWithShaderModelTwoUsesMixedProcessing)
{
    knobs_.exportEx = true;
    knobs_.vertexShaderVersion = D3DVS_VERSION(3, 0);
    knobs_.pixelShaderVersion = D3DPS_VERSION(2, 0);
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    const D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    EXPECT_EQ(o.Device9, o.Device9Ex);
    EXPECT_EQ(o.MixedVertexProcessing, 1);
    // Vertex 3.0 with pixel 2.0: the 3.0 flags fall together.
    EXPECT_EQ(o.ShaderVersions[0], static_cast<int>(D3DVS_VERSION(3, 0)));
    EXPECT_EQ(o.ShaderVersions[1], 1);
    EXPECT_EQ(o.ShaderVersions[2], 1);
    EXPECT_EQ(o.ShaderVersions[3], 0);
    EXPECT_EQ(o.ShaderVersions[4], 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9Ex::SetMaximumFrameLatency(1)"), 1);
    EXPECT_TRUE(LogHas(u"ハードウエア頂点演算を使用します\r\n"));
    EXPECT_TRUE(LogHas(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\r\n"));
}

TEST_F(Device, MissingFormatsTakeTheirReplacementRows)
{
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
        knobs_.refused.emplace_back(0, f);
    knobs_.refused.emplace_back(D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24X8);
    knobs_.refused.emplace_back(D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16);
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    const D3DFORMAT* t = D3D9GlobalObjects.FormatTable;
    EXPECT_EQ(t[7], t[6]);
    EXPECT_EQ(t[0], t[7]);  // a 32-bit screen copies row 7
    EXPECT_EQ(t[12], t[10]);
    for (int row = 13; row <= 16; ++row) EXPECT_EQ(t[row], t[9]) << row;
    for (int row = 17; row <= 21; ++row) EXPECT_EQ(t[row], 0) << row;
    EXPECT_EQ(t[36], t[23]);
    EXPECT_EQ(t[37], t[11]);
    EXPECT_EQ(D3D9GlobalObjects.DepthFormatTable[1], D3DFMT_D32);
    EXPECT_EQ(D3D9GlobalObjects.DepthFormatTable[2], D3DFMT_D32);
    EXPECT_TRUE(LogHas(u"32bit カラーフォーマットは D3DFMT_R5G6B5 です\r\n"));
    EXPECT_TRUE(LogHas(u"ＤＸＴ１テクスチャフォーマットは使えません\r\n"));
    EXPECT_EQ(t[25], 0);
    EXPECT_TRUE(LogHas(u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\r\n"));
}

TEST_F(Device, NoSixteenBitColourFailsTheSetupWithItsLine)
{
    knobs_.refused = {{0, D3DFMT_R5G6B5}, {0, D3DFMT_X1R5G5B5}};
    Enable();
    EXPECT_EQ(SetUpDevice(), -1);
    EXPECT_TRUE(LogHas(u"使用できる 16bit カラーフォーマットが見つかりませんでした\r\n"));
    // X servers offer no 16-bit display modes.
    ASSERT_EQ(D3D9GlobalObjects.Direct3D9->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
}

TEST_F(Device, SixteenBitDesktopMakesASixteenBitScreen)
{
    knobs_.desktopFormat = D3DFMT_R5G6B5;
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(GraphicsState.colourBits, 16);
    EXPECT_EQ(D3D9GlobalObjects.ScreenFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(D3D9GlobalObjects.FormatTable[22], D3DFMT_R5G6B5);
    EXPECT_EQ(D3D9GlobalObjects.FormatTable[0], D3D9GlobalObjects.FormatTable[6]);
}

TEST_F(Device, MultisampleFitsTheColourFormatAndSixteenBitDepth)
{
    knobs_.maxSamples = {{D3DFMT_X8R8G8B8, 4}, {D3DFMT_D16, 2}};
    knobs_.qualityLevels = 3;
    Enable();
    ASSERT_EQ(D3D9Api_LoadLibrary(), 0);
    ASSERT_EQ(D3D9Api_CreateDirect3D(), 0);
    struct Case {
        int count, quality, noReduce;
        int result, fittedCount, fittedQuality;
    };
    for (const Case& c : {Case{8, 5, 0, 0, 2, 2}, Case{8, 1, 0, 0, 2, 1}, Case{2, 0, 1, 0, 2, 0},
                          Case{8, 5, 1, -1, 8, 0}, Case{0, 5, 0, 0, 0, 0}}) {
        int32_t count = c.count, quality = c.quality;
        EXPECT_EQ(D3D9Obj_FitMultiSample(D3DFMT_X8R8G8B8, &count, &quality, c.noReduce), c.result) << c.count;
        EXPECT_EQ(count, c.fittedCount) << c.count;
        EXPECT_EQ(quality, c.fittedQuality) << c.count;
    }
    // The main-thread form with its flag clear is the plain call.
    int32_t count = 8, quality = 0;
    EXPECT_EQ(D3D9Obj_FitMultiSample_Marshal(D3DFMT_X8R8G8B8, &count, &quality, 0, 0), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(Device, CallLayerReleasesAndBufferCreationWithoutADevice)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D9Dev_CreateVertexBuffer_Marshal(64, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &buffer, 0), -1);
    IDirect3DIndexBuffer9* indices = nullptr;
    EXPECT_EQ(D3D9Dev_CreateIndexBuffer_Marshal(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, 0),
              -1);
    EXPECT_EQ(D3D9Api_ReleaseDevice(), 0);
    EXPECT_EQ(D3D9Api_ReleaseDirect3D(), 0u);
    ASSERT_EQ(SetUpDevice(), 0);
    ASSERT_EQ(D3D9Dev_CreateVertexBuffer_Marshal(64, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &buffer, 0), 0);
    ASSERT_EQ(D3D9Dev_CreateIndexBuffer_Marshal(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, 0),
              0);
    // One lock serves both kinds of buffer.
    for (IDirect3DResource9* b :
         {static_cast<IDirect3DResource9*>(buffer), static_cast<IDirect3DResource9*>(indices)}) {
        void* data = nullptr;
        EXPECT_EQ(D3D9Buf_Lock(b, 0, 0, &data, 0), D3D_OK);
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(D3D9Buf_Unlock(b), D3D_OK);
    }
    ComObject_Release(buffer);
    ComObject_Release(indices);
    EXPECT_EQ(D3D9Dev_TestCooperativeLevel(), 0);
    KyPlatform::D3D9DeviceLoss(true);
    EXPECT_EQ(D3D9Dev_TestCooperativeLevel(), 1);
    KyPlatform::D3D9DeviceLoss(false);
    Teardown();
    EXPECT_EQ(D3D9Api_ReleaseDevice(), 0);
    EXPECT_EQ(D3D9Api_ReleaseDirect3D(), 0u);
    EXPECT_TRUE(LogHas(u"Direct3DDevice9 の解放 2\r\n"));
    EXPECT_TRUE(LogHas(u"d3d9.dll の解放 1\r\n"));
}

// ---- The vertical-blank timer ----------------------------------------------------------------------------------

// A display whose blanks come at the given intervals, one after another,
// on a clock that only sleeps and waits move.
int64_t gFakeClock = 0;
int64_t gNextBlank = 0;
int gTick = 0;
std::vector<int64_t> gIntervals;
int64_t FakeClock() { return gFakeClock; }
void FakeBlank()
{
    while (gNextBlank <= gFakeClock) gNextBlank += gIntervals[static_cast<size_t>(gTick++) % gIntervals.size()];
    gFakeClock = gNextBlank;
}
int64_t gSlept = 0;
void FakeSleep(DWORD milliseconds)
{
    gFakeClock += static_cast<int64_t>(milliseconds) * 1000;
    gSlept += milliseconds;
}

struct Vblank : testing::Test {
    void SetUp() override
    {
        gFakeClock = gNextBlank = 1000000, gTick = 0;
        gIntervals = {16667};
        VblankTimer.Clock = FakeClock;
        VblankTimer.SleepMs = FakeSleep;
        KyPlatform::DirectDrawSetWaitHook(FakeBlank);
        ASSERT_EQ(DDrawVblank_Create(), 0);
    }
    void TearDown() override
    {
        DDrawVblank_Release();
        KyPlatform::DirectDrawSetWaitHook(nullptr);
        VblankTimer = VblankTimerRecord{nullptr, -1, 0, nullptr, nullptr, nullptr};
    }
};

TEST_F(Vblank, PeriodIsTheMeanOfTenSteadyIntervals)
{
    struct Case {
        std::vector<int64_t> intervals;
        int64_t period;
    };
    for (const Case& c : {Case{{16667}, 16667}, Case{{16000, 16900}, 16450}, Case{{15000, 17000}, -1}}) {
        gIntervals = c.intervals;
        gTick = 0;
        gNextBlank = gFakeClock;
        const long waitsBefore = KyPlatform::DirectDrawWaitCount();
        DDrawVblank_MeasurePeriod();
        EXPECT_EQ(VblankTimer.VblankPeriodUs, c.period) << c.intervals[0];
        if (c.period < 0) {
            EXPECT_EQ(KyPlatform::DirectDrawWaitCount() - waitsBefore, 1 + 60 + 1);
        }
    }
}

TEST_F(Vblank, WaitSleepsUntilThreeMillisecondsBeforeTheBlank)
{
    VblankTimer.VblankPeriodUs = 16667;
    VblankTimer.LastVblankUs = 0;
    // First wait after start: at the next blank, without sleeping first.
    const long waits = KyPlatform::DirectDrawWaitCount();
    DDrawVblank_Wait();
    EXPECT_EQ(KyPlatform::DirectDrawWaitCount() - waits, 1);
    const int64_t last = VblankTimer.LastVblankUs;
    EXPECT_EQ(last, gFakeClock);
    // Right after a blank it sleeps in 1 ms steps up to 3 ms before the
    // next one, then waits for it.
    gSlept = 0;
    DDrawVblank_Wait();
    EXPECT_EQ(gSlept, 14);
    EXPECT_EQ(VblankTimer.LastVblankUs - last, 16667);
    // A period below 3 ms: every call waits for the blank at once.
    VblankTimer.VblankPeriodUs = 2000;
    gIntervals = {2000};
    const int64_t before = gFakeClock;
    DDrawVblank_Wait();
    EXPECT_EQ(gFakeClock - before, 2000);
}

// Blanks that come to the measuring thread only once the gate is open; the
// test's own thread gets its blanks at once, and they are counted.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
bool gGateOpen = false;
std::atomic<std::thread::id> gTestThread;
std::atomic<int> gTestThreadBlanks{0};
std::atomic<int> gOtherBlanks{0};
void GatedBlank()
{
    if (std::this_thread::get_id() == gTestThread) {
        ++gTestThreadBlanks;
        return;
    }
    {
        std::unique_lock<std::mutex> lock(gGateMutex);
        gGateChanged.wait(lock, [] { return gGateOpen; });
    }
    ++gOtherBlanks;
    FakeBlank();
}
void SetGate(bool open)
{
    {
        std::lock_guard<std::mutex> lock(gGateMutex);
        gGateOpen = open;
    }
    gGateChanged.notify_all();
}

// A new measurement or the release ends a measurement still running at its
// next blank (it would otherwise hold them up to a second, and a device made
// again in full screen with it): the release leaves the period unknown, the
// new measurement gives its own.
TEST_F(Vblank, BackgroundMeasurementLetsWaitsThroughAndEndsAtTheNextBlankBeforeTheNext)
{
    gTestThread = std::this_thread::get_id();
    KyPlatform::DirectDrawSetWaitHook(GatedBlank);
    for (const bool measureAgain : {false, true}) {
        SetGate(false);
        gOtherBlanks = 0;
        // The call returns while the measurement waits for its first blank.
        ASSERT_EQ(DDrawVblank_MeasurePeriodInBackground(), 0);
        EXPECT_NE(VblankTimer.measuring, nullptr);
        // Meanwhile a present's wait is one blank of its own.
        gTestThreadBlanks = 0;
        DDrawVblank_Wait();
        EXPECT_EQ(gTestThreadBlanks, 1);
        EXPECT_NE(VblankTimer.measuring, nullptr);
        // A new measurement, or the release, ends this one at its next blank.
        std::thread display([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SetGate(true);
        });
        if (measureAgain) {
            gTestThread = std::thread::id{};
            DDrawVblank_MeasurePeriod();
            gTestThread = std::this_thread::get_id();
        } else {
            DDrawVblank_Release();
            EXPECT_EQ(VblankTimer.VblankDirectDraw, nullptr);
        }
        display.join();
        EXPECT_EQ(VblankTimer.measuring, nullptr);
        EXPECT_EQ(VblankTimer.VblankPeriodUs, measureAgain ? 16667 : -1);
        // The stopped thread's first blank and one of its tries; a finished
        // measurement takes at least twelve.
        if (!measureAgain) {
            EXPECT_EQ(gOtherBlanks, 2);
            ASSERT_EQ(DDrawVblank_Create(), 0);
        }
    }
}

// ---- Format descriptors and the same-hue colour ----------------------------------------------------------------

TEST(D3D9Formats, DescriptorsByDeviceFormat)
{
    struct Case {
        D3DFORMAT format;
        int bytes, channels, channelBits, floating;
        uint32_t red, alpha;
    };
    for (const Case& c :
         {Case{D3DFMT_A8R8G8B8, 4, 0, 0, 0, 0xFF0000, 0xFF000000}, Case{D3DFMT_R5G6B5, 2, 0, 0, 0, 0xF800, 0},
          Case{D3DFMT_A2B10G10R10, 4, 0, 0, 0, 0x3FF, 0xC0000000}, Case{D3DFMT_G16R16, 4, 2, 16, 0, 0, 0},
          Case{D3DFMT_V8U8, 2, 2, 8, 0, 0, 0}, Case{D3DFMT_A32B32G32R32F, 16, 4, 32, 1, 0, 0}}) {
        const ColorFormatDesc* d = Graphics_D3D9_Format_ToColorFormat(c.format);
        ASSERT_NE(d, nullptr) << c.format;
        EXPECT_EQ(d->bytesPerPixel, c.bytes) << c.format;
        EXPECT_EQ(d->channelCount, c.channels) << c.format;
        EXPECT_EQ(d->channelBits, c.channelBits) << c.format;
        EXPECT_EQ(d->floatFlag, c.floating) << c.format;
        EXPECT_EQ(d->redMask, c.red) << c.format;
        EXPECT_EQ(d->alphaMask, c.alpha) << c.format;
        EXPECT_EQ(Graphics_D3D9_Format_ToColorFormat(c.format), d);
    }
    for (D3DFORMAT none : {D3DFMT_A8, D3DFMT_A8L8, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_D16, D3DFMT_UNKNOWN})
        EXPECT_EQ(Graphics_D3D9_Format_ToColorFormat(none), nullptr) << none;
}

TEST(D3D9Formats, SameHueFullBrightness)
{
    struct Case {
        int r, g, b;
        uint8_t er, eg, eb;
    };
    for (const Case& c : {Case{254, 127, 0, 255, 127, 0}, Case{100, 50, 200, 128, 64, 255}, Case{1, 2, 3, 85, 170, 255},
                          Case{128, 128, 0, 255, 255, 0}, Case{10, 10, 10, 255, 255, 255}, Case{0, 0, 0, 255, 255, 255},
                          Case{300, 0, 0, 255, 0, 0}, Case{255, 1, 0, 255, 1, 0}, Case{2, 1, 0, 255, 127, 0}}) {
        uint8_t r = 0, g = 0, b = 0;
        RgbToMaxLumRgb(c.r, c.g, c.b, &r, &g, &b);
        EXPECT_EQ(r, c.er) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(g, c.eg) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(b, c.eb) << c.r << "," << c.g << "," << c.b;
    }
}

}  // namespace
}  // namespace KyTest

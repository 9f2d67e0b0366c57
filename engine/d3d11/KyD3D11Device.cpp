/*
 * Brings up the Direct3D 11 device in a fixed order: a DXGI factory, a one-time list of adapters
 * and their outputs, a device on adapter 0 (plus a deferred context in multi-thread mode), and a
 * swap chain for the draw window. The feature level obtained then sets the graphics core's limits.
 * Format probing fills D3D11FormatTable with the depth, texture and render-target formats to use,
 * falling back to R8G8B8A8_UNORM, or to 0, where a format is refused. The COM objects live in
 * D3D11GlobalObjects and are released together, and each step logs its progress and result.
 */
#include "d3d11/KyD3D11Device.h"

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "win/kernel.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace KyLib {

// Feature levels from 11_1 down to 9_1, in the values FeatureLevelName knows, ended by -1;
// CreateDevice filters this list against a minimum.
constinit const int32_t D3D11FeatureLevelTable[8] = {0xb100, 0xb000, 0xa100, 0xa000, 0x9300, 0x9200, 0x9100, -1};
constinit D3D11AdapterTableRecord D3D11AdapterTable{};
constinit D3D11FormatTableRecord D3D11FormatTable{};

namespace {

// Releases through ComObject_Release when the pointer is set, and always leaves it null, so
// repeated calls do nothing.
void ReleaseUnknown(IUnknown*& object)
{
    if (object) ComObject_Release(object);
    object = nullptr;
}

template <class T>
void ReleaseObject(T*& object)
{
    // The typed pointer is widened to IUnknown for the release, then the caller's own pointer is
    // nulled.
    IUnknown* unknown = object;
    ReleaseUnknown(unknown);
    object = nullptr;
}

void ReleaseContext(ID3D11DeviceContext*& context)
{
    if (!context) return;
    // ClearState unbinds everything from the context and Flush submits queued commands before the
    // last reference goes.
    context->ClearState();
    context->Flush();
    ReleaseObject(context);
}

const char16_t* FeatureLevelName(int32_t level)
{
    switch (level) {
    case 0x9100: return u"D3D_FEATURE_LEVEL_9_1";
    case 0x9200: return u"D3D_FEATURE_LEVEL_9_2";
    case 0x9300: return u"D3D_FEATURE_LEVEL_9_3";
    case 0xa000: return u"D3D_FEATURE_LEVEL_10_0";
    case 0xa100: return u"D3D_FEATURE_LEVEL_10_1";
    case 0xb000: return u"D3D_FEATURE_LEVEL_11_0";
    case 0xb100: return u"D3D_FEATURE_LEVEL_11_1";
    // Levels outside the table log as an empty name.
    default: return u"";
    }
}

const char16_t* FormatName(int32_t format)
{
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return u"DXGI_FORMAT_R32G32B32A32_FLOAT";
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return u"DXGI_FORMAT_R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R16G16B16A16_UNORM: return u"DXGI_FORMAT_R16G16B16A16_UNORM";
    case DXGI_FORMAT_R32G32_FLOAT: return u"DXGI_FORMAT_R32G32_FLOAT";
    case DXGI_FORMAT_R8G8B8A8_UNORM: return u"DXGI_FORMAT_R8G8B8A8_UNORM";
    case DXGI_FORMAT_R16G16_FLOAT: return u"DXGI_FORMAT_R16G16_FLOAT";
    case DXGI_FORMAT_R16G16_UNORM: return u"DXGI_FORMAT_R16G16_UNORM";
    case DXGI_FORMAT_R32_FLOAT: return u"DXGI_FORMAT_R32_FLOAT";
    case DXGI_FORMAT_R8G8_UNORM: return u"DXGI_FORMAT_R8G8_UNORM";
    case DXGI_FORMAT_R16_FLOAT: return u"DXGI_FORMAT_R16_FLOAT";
    case DXGI_FORMAT_R16_UNORM: return u"DXGI_FORMAT_R16_UNORM";
    case DXGI_FORMAT_R8_UNORM: return u"DXGI_FORMAT_R8_UNORM";
    case DXGI_FORMAT_B5G6R5_UNORM: return u"DXGI_FORMAT_B5G6R5_UNORM";
    case DXGI_FORMAT_B8G8R8X8_UNORM: return u"DXGI_FORMAT_B8G8R8X8_UNORM";
    default: return u"";
    }
}

bool Probe(DXGI_FORMAT format, UINT bits, bool both)
{
    UINT support = 0;
    if (D3D11Dev_CheckFormatSupport(format, &support) != S_OK) return false;
    // A failed CheckFormatSupport counts as unsupported. With both set, every requested bit must
    // be supported; otherwise any one suffices, so a format with texture support only passes the
    // second form and fails the first.
    return both ? (support & bits) == bits : (support & bits) != 0;
}

// A drawable or special entry: the first candidate accepted, or 0 and the
// none-line.
struct Candidates {
    // entry is the index into D3D11FormatTable.texture; formats holds candidates in order of
    // preference, of which the first count are used.
    int entry;
    DXGI_FORMAT formats[4];
    int count;
    const char16_t* found;
    const char16_t* none;
};

constexpr UINT kTextureBit = D3D11_FORMAT_SUPPORT_TEXTURE2D;
constexpr UINT kTargetBit = D3D11_FORMAT_SUPPORT_RENDER_TARGET;

// Entries 22 to 35, each trying its formats in the order listed.
const Candidates kCandidates[] = {
    {22,
     {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     3,
     u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {23,
     {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     2,
     u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {24,
     {DXGI_FORMAT_R8G8B8A8_UNORM},
     1,
     u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {25,
     {DXGI_FORMAT_R16G16B16A16_UNORM},
     1,
     u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {26,
     {DXGI_FORMAT_R16G16B16A16_FLOAT},
     1,
     u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {27,
     {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     2,
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {28,
     {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     3,
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {29,
     {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     3,
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {30,
     {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     4,
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {31,
     {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     4,
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {32,
     {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     2,
     u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {33,
     {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     2,
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {34,
     {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     3,
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {35,
     {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     3,
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

// DXT1, DXT3 and DXT5: the block format when the device takes it.
void ProbeCompressed(int entry, DXGI_FORMAT format, const char16_t* line, const char16_t* name)
{
    // Only 2D texture support is asked for; an unsupported block format falls back to uncompressed
    // R8G8B8A8_UNORM.
    const bool usable = Probe(format, kTextureBit, false);
    D3D11FormatTable.texture[entry] = usable ? format : DXGI_FORMAT_R8G8B8A8_UNORM;
    LogFormatAddWide(line, usable ? name : u"使えません");
}

// The format probing of the set-up; -1 when the device cannot even sample
// R8G8B8A8_UNORM textures.
int32_t ProbeFormats()
{
    D3D11FormatTableRecord& table = D3D11FormatTable;
    // Resets the whole table, so entries not written below stay 0.
    table = D3D11FormatTableRecord{};
    table.ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogFormatAddWide(u"画面のフォーマットは %s です", u"DXGI_FORMAT_R8G8B8A8_UNORM");
    // 16-bit depth is D16_UNORM without a probe.
    table.depthTexture[0] = table.depthView[0] = DXGI_FORMAT_D16_UNORM;
    LogFormatAddWide(u"16bit Zバッファフォーマットは %s です", u"DXGI_FORMAT_D16_UNORM");
    const char16_t* name24 = u"DXGI_FORMAT_D16_UNORM";
    table.depthTexture[1] = table.depthTexture[0];
    table.depthView[1] = table.depthView[0];
    // The 24-bit slot starts as a copy of the 16-bit one and takes a typeless R24G8 texture with a
    // D24_UNORM_S8_UINT view only if that format supports depth-stencil.
    if (Probe(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, false)) {
        table.depthTexture[1] = DXGI_FORMAT_R24G8_TYPELESS;
        table.depthView[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
        name24 = u"DXGI_FORMAT_D24_UNORM_S8_UINT";
    }
    LogFormatAddWide(u"24bit Zバッファフォーマットは %s です", name24);
    const char16_t* name32 = name24;
    table.depthTexture[2] = table.depthTexture[1];
    table.depthView[2] = table.depthView[1];
    // The 32-bit slot likewise inherits the 24-bit choice, so on a device that supports neither it
    // ends up D16.
    if (Probe(DXGI_FORMAT_D32_FLOAT, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, false)) {
        table.depthTexture[2] = DXGI_FORMAT_R32_TYPELESS;
        table.depthView[2] = DXGI_FORMAT_D32_FLOAT;
        name32 = u"DXGI_FORMAT_D32_FLOAT";
    }
    LogFormatAddWide(u"32bit Zバッファフォーマットは %s です", name32);
    // This is the only failure: without R8G8B8A8_UNORM sampling, the texture entries could not be
    // filled.
    if (!Probe(DXGI_FORMAT_R8G8B8A8_UNORM, kTextureBit, false)) {
        LogTextAddWide(u"使用できるカラーフォーマットが見つかりませんでした\n");
        return -1;
    }
    // Entries 0 to 11 are all plain R8G8B8A8_UNORM.
    for (int entry = 0; entry <= 11; ++entry) table.texture[entry] = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogFormatAddWide(u"カラーフォーマットは %s です", u"DXGI_FORMAT_R8G8B8A8_UNORM");
    ProbeCompressed(12, DXGI_FORMAT_BC1_UNORM, u"ＤＸＴ１テクスチャフォーマットは%s", u" DXGI_FORMAT_BC1_UNORM です");
    // DXT2 and DXT4 (entries 13 and 15) are never probed and always map to R8G8B8A8_UNORM.
    table.texture[13] = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogTextAddWide(u"ＤＸＴ２テクスチャフォーマットは使えません\n");
    ProbeCompressed(14, DXGI_FORMAT_BC2_UNORM, u"ＤＸＴ３テクスチャフォーマットは%s", u" DXGI_FORMAT_BC2_UNORM です");
    table.texture[15] = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogTextAddWide(u"ＤＸＴ４テクスチャフォーマットは使えません\n");
    ProbeCompressed(16, DXGI_FORMAT_BC3_UNORM, u"ＤＸＴ５テクスチャフォーマットは%s", u" DXGI_FORMAT_BC3_UNORM です");
    for (const Candidates& c : kCandidates) {
        // The drawable kinds (22 to 24) are drawn into, like the special
        // ones: a format without target support would fail every target.
        int32_t chosen = 0;
        // Takes the first candidate with both texture and target support. For entry 22 that is
        // B5G6R5 if supported, else B8G8R8X8, else R8G8B8A8; if none qualifies the entry is 0 and
        // the none-line is logged.
        for (int i = 0; i < c.count && !chosen; ++i)
            if (Probe(c.formats[i], kTextureBit | kTargetBit, true)) chosen = c.formats[i];
        table.texture[c.entry] = chosen;
        if (chosen) LogFormatAddWide(c.found, FormatName(chosen));
        else LogTextAddWide(c.none);
    }
    // Entry 36 copies the 32-bit drawable format when the colour depth is 32 and the 16-bit one
    // otherwise; entry 37 is R8_UNORM without a probe.
    table.texture[36] = GraphicsState.colourBits == 32 ? table.texture[23] : table.texture[22];
    table.texture[37] = DXGI_FORMAT_R8_UNORM;
    return 0;
}

// The graphics core's device limits of a feature level.
void WriteLimits(int32_t level)
{
    GraphicsStateRecord& g = GraphicsState;
    GfxDeviceRecord& d = GfxDevice;
    g.blendOperations = 1;
    g.squareRequired = 0;
    d.MaxVertexIndex = 65535;
    g.integerPixelCentres = 1;
    // Defaults for level 10_0 and above: 16384-texel textures, 8 targets, a primitive limit of
    // 2147483647 and ARGB vertex colour.
    int size = 16384, targets = 8, primitives = 2147483647, argb = 1;
    // Below 10_0, level 9_3 gets 4096 and 4 targets, 9_1 and 9_2 get 2048 and 1 target, and only
    // 9_1 is held to 65535 primitives; vertex colour is packed ABGR. Levels 10_0 and 10_1 get
    // 8192. Only levels from 10_0 up clear pow2Required; below that it keeps its previous value.
    if (level < 0xa000) {
        size = level == 0x9300 ? 4096 : 2048;
        targets = level == 0x9300 ? 4 : 1;
        primitives = level == 0x9100 ? 65535 : 1048575;
        argb = 0;
    } else {
        if (level < 0xb000) size = 8192;
        g.pow2Required = 0;
    }
    // Width and height are equal, so maxTextureSize equals them; for 10_1 every texture limit is
    // 8192.
    d.MaxTextureWidth = d.MaxTextureHeight = size;
    g.renderTargetCount = targets;
    d.MaxPrimitiveCount = primitives;
    d.VertexColorArgb = argb;
    g.pow2Conditional = 1;
    g.maxTextureSize = d.MaxTextureWidth < d.MaxTextureHeight ? d.MaxTextureWidth : d.MaxTextureHeight;
    if (g.renderTargetCount > 8) g.renderTargetCount = 8;
}

}  // namespace

int32_t DXGIApi_CreateFactory()
{
    D3D11GlobalObjectsRecord& g = D3D11GlobalObjects;
    // Any previous factory is released first, so a failure leaves none.
    ReleaseObject(g.factory);
    LogTextAddWide(u"API CreateDXGIFactory のアドレスを取得します.... ");
    auto create = g.dxgiModule
                      ? reinterpret_cast<PFN_CREATE_DXGI_FACTORY>(GetProcAddress(g.dxgiModule, "CreateDXGIFactory"))
                      : nullptr;
    if (!create) {
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    LogTextAddWide(u"IDXGIFactory を作成します.... ");
    // A negative HRESULT is a failure; the pointer is nulled in case the call wrote one.
    if (create(IID_IDXGIFactory, reinterpret_cast<void**>(&g.factory)) < 0) {
        g.factory = nullptr;
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

int32_t DXGIApi_ReleaseFactory()
{
    ReleaseObject(D3D11GlobalObjects.factory);
    return 0;
}

int32_t Graphics_D3D11_Adapter_EnumerateAll()
{
    D3D11AdapterTableRecord& table = D3D11AdapterTable;
    // Runs at most once: enumerated stays set, so later calls keep the first results.
    if (table.enumerated) return 0;
    // With no factory yet, DXGI is loaded and a temporary factory made, and both go again at the
    // end; a factory already made by Setup is used and kept.
    const bool madeHere = !D3D11GlobalObjects.factory;
    if (madeHere) {
        if (DXGIApi_LoadLibrary() < 0) return -1;
        if (DXGIApi_CreateFactory() < 0) {
            DXGIApi_FreeLibrary();
            return -1;
        }
    }
    table.adapterCount = 0;
    // Stops at kD3D11MaxAdapters entries or at the first index EnumAdapters refuses, and outputs
    // stop likewise at kD3D11MaxOutputs. Each adapter and output is released once its description
    // is copied.
    for (UINT index = 0; table.adapterCount < kD3D11MaxAdapters; ++index) {
        IDXGIAdapter* adapter = nullptr;
        if (DXGIFactory_EnumAdapters(index, &adapter) != S_OK) break;
        D3D11AdapterRecord& record = table.adapters[table.adapterCount];
        DXGIAdapter_GetDesc(adapter, &record.desc);
        record.outputCount = 0;
        while (record.outputCount < kD3D11MaxOutputs) {
            IDXGIOutput* output = nullptr;
            if (DXGIAdapter_EnumOutputs(adapter, static_cast<UINT>(record.outputCount), &output) != S_OK) break;
            DXGIOutput_GetDesc(output, &record.outputs[record.outputCount]);
            ComObject_Release(output);
            ++record.outputCount;
        }
        ComObject_Release(adapter);
        ++table.adapterCount;
    }
    if (madeHere) {
        DXGIApi_ReleaseFactory();
        DXGIApi_FreeLibrary();
    }
    table.enumerated = 1;
    return 0;
}

int32_t D3D11Api_CreateDevice()
{
    D3D11GlobalObjectsRecord& g = D3D11GlobalObjects;
    if (!g.d3d11Module) return -1;
    // Windowed mode only: DesktopCompositionMode 2 disables composition, and any other value
    // enables it.
    if (WindowedModeQuery()) DesktopCompositionEnable(GfxDevice.DesktopCompositionMode == 2 ? 0 : 1);
    LogTextAddWide(u"API D3D11CreateDevice のアドレスを取得します.... ");
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(g.d3d11Module, "D3D11CreateDevice"));
    if (!create) {
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    LogTextAddWide(u"IDXGIAdapter を取得します.... ");
    // Always adapter 0; the reference in g.adapter lives until ReleaseDevice or a failure below.
    bool failed = !g.factory || DXGIFactory_EnumAdapters(0, &g.adapter) < 0;
    if (!failed) {
        LogTextAddWide(u"成功\n");
        D3D_FEATURE_LEVEL levels[7];
        UINT count = 0;
        // A positive minimum takes every table level at or above it, highest first, so 0xa000
        // gives 11_1, 11_0, 10_1, 10_0. Otherwise only 11_1 and 11_0 are tried. The array of 7
        // fits the whole table.
        if (g.minimumFeatureLevel > 0) {
            LogTextAddWide(u"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
            for (int i = 0; D3D11FeatureLevelTable[i] != -1; ++i)
                if (D3D11FeatureLevelTable[i] >= g.minimumFeatureLevel)
                    levels[count++] = static_cast<D3D_FEATURE_LEVEL>(D3D11FeatureLevelTable[i]);
        } else {
            LogTextAddWide(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
            levels[count++] = D3D_FEATURE_LEVEL_11_1;
            levels[count++] = D3D_FEATURE_LEVEL_11_0;
        }
        LogTextAddWide(u"ID3D11Device オブジェクトを取得します.... ");
        // Without MultiThreadDevice the device is created single-threaded.
        const UINT flags = GfxDevice.MultiThreadDevice ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
        D3D_FEATURE_LEVEL obtained{};
        // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN; the level obtained is stored
        // whether or not creation worked.
        failed = create(g.adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels, count, D3D11_SDK_VERSION, &g.device,
                        &obtained, &g.immediateContext) != S_OK;
        g.featureLevel = obtained;
    }
    if (!failed) {
        LogTextAddWide(u"成功\n");
        if (GfxDevice.MultiThreadDevice) {
            LogTextAddWide(u"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
            // In multi-thread mode a deferred context is also required, and failing to make it
            // fails the whole call.
            failed = g.device->CreateDeferredContext(0, &g.deferredContext) != S_OK;
            if (!failed) LogTextAddWide(u"成功\n");
        }
    }
    // Every object made here is released on failure; the factory stays.
    if (failed) {
        LogTextAddWide(u"失敗\n");
        ReleaseObject(g.deferredContext);
        ReleaseObject(g.immediateContext);
        ReleaseObject(g.device);
        ReleaseObject(g.adapter);
        ReleaseObject(g.dxgiDevice);
        return -1;
    }
    LogTextAddWide(u"IDXGIDevice1 を取得します.... ");
    // IDXGIDevice1 is optional: failing to get it is only logged, and the frame-latency call is
    // skipped.
    if (g.device->QueryInterface(IID_IDXGIDevice1, reinterpret_cast<void**>(&g.dxgiDevice)) < 0) {
        g.dxgiDevice = nullptr;
        LogTextAddWide(u"失敗\n");
    } else {
        LogTextAddWide(u"成功\n");
    }
    if (g.dxgiDevice) {
        g.dxgiDevice->SetMaximumFrameLatency(1);
        LogTextAddWide(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    }
    return 0;
}

int32_t D3D11Api_ReleaseDevice()
{
    D3D11GlobalObjectsRecord& g = D3D11GlobalObjects;
    // The contexts go first, each cleared and flushed, then the DXGI device, the device, the
    // adapter and the factory.
    ReleaseContext(g.deferredContext);
    ReleaseContext(g.immediateContext);
    ReleaseObject(g.dxgiDevice);
    ReleaseObject(g.device);
    ReleaseObject(g.adapter);
    ReleaseObject(g.factory);
    return 0;
}

int32_t Graphics_D3D11_Device_Setup()
{
    // Begins from nothing, releasing any previous objects, factory included. Enumeration then
    // finds the fresh factory and makes no temporary one, and the swap chain is made for the draw
    // window.
    D3D11Api_ReleaseDevice();
    if (DXGIApi_CreateFactory() < 0 || Graphics_D3D11_Adapter_EnumerateAll() < 0 || D3D11Api_CreateDevice() < 0 ||
        Graphics_D3D11_SwapChain_Create(DrawWindowHandleQuery(), 1) < 0)
        return -1;
    if (!WindowedModeQuery()) {
        const D3D11AdapterRecord& adapter = D3D11AdapterTable.adapters[0];
        // Full screen: the monitor rectangle is that of the chosen output of adapter 0, with an
        // out-of-range display index treated as 0.
        int display = FullScreenDisplayIndex();
        if (display < 0 || display >= adapter.outputCount) display = 0;
        GfxDevice.MonitorRect = adapter.outputs[display].DesktopCoordinates;
    }
    // Limits follow the feature level obtained, and the state cache is marked changed.
    WriteLimits(D3D11GlobalObjects.featureLevel);
    D3D11StateCache.StateChanged = 1;
    LogFormatAddWide(u"Graphics Device:%s", D3D11AdapterTable.adapters[0].desc.Description);
    // Fails only when R8G8B8A8_UNORM textures are unusable; the log lines after it report the
    // level and limits.
    if (ProbeFormats() < 0) return -1;
    LogFormatAddWide(u"使用する機能レベル:%s", FeatureLevelName(D3D11GlobalObjects.featureLevel));
    LogFormatAddWide(u"同時にレンダリングできるバッファの数:%d", GraphicsState.renderTargetCount);
    LogFormatAddWide(u"最大テクスチャサイズ　幅:%d 高さ:%d", GfxDevice.MaxTextureWidth, GfxDevice.MaxTextureHeight);
    return 0;
}

int Graphics_D3D11_Device_IsReady() { return D3D11Api_HasDevice(); }

}  // namespace KyLib

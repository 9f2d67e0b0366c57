// The device set-up, the format table and the back-buffer lock test.
#include "d3d9/KyD3D9Device.h"

#include <algorithm>
#include <cstring>

#include "base/KyClock.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsShader.h"
#include "log/KyLog.h"
#include "soft/KySoftRender.h"
#include "win/display.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

D3D9GlobalObjectsRecord& O() { return D3D9GlobalObjects; }

// Gives the log name of a format. targetRow drops the X1 prefix from X1R5G5B5 for render-target
// lines, and unlisted formats, the DXT ones among them, give an empty string.
const char16_t* FormatName(D3DFORMAT format, bool targetRow = false)
{
    switch (format) {
    case D3DFMT_X8R8G8B8: return u"D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return u"D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return targetRow ? u"D3DFMT_R5G5B5" : u"D3DFMT_X1R5G5B5";
    case D3DFMT_A4R4G4B4: return u"D3DFMT_A4R4G4B4";
    case D3DFMT_A8R8G8B8: return u"D3DFMT_A8R8G8B8";
    case D3DFMT_A1R5G5B5: return u"D3DFMT_A1R5G5B5";
    case D3DFMT_A16B16G16R16: return u"D3DFMT_A16B16G16R16";
    case D3DFMT_A16B16G16R16F: return u"D3DFMT_A16B16G16R16F";
    case D3DFMT_A32B32G32R32F: return u"D3DFMT_A32B32G32R32F";
    case D3DFMT_L8: return u"D3DFMT_L8";
    case D3DFMT_A8L8: return u"D3DFMT_A8L8";
    case D3DFMT_L16: return u"D3DFMT_L16";
    case D3DFMT_G16R16: return u"D3DFMT_G16R16";
    case D3DFMT_R16F: return u"D3DFMT_R16F";
    case D3DFMT_G16R16F: return u"D3DFMT_G16R16F";
    case D3DFMT_R32F: return u"D3DFMT_R32F";
    case D3DFMT_G32R32F: return u"D3DFMT_G32R32F";
    case D3DFMT_D16: return u"D3DFMT_D16";
    case D3DFMT_D24X8: return u"D3DFMT_D24X8";
    case D3DFMT_D32: return u"D3DFMT_D32";
    default: return u"";
    }
}

// Checks a texture format against the screen format on adapter 0 with the HAL device type, so
// ScreenFormat must already be set.
bool Supported(DWORD usage, D3DFORMAT format)
{
    return D3D9Obj_CheckDeviceFormat(0, D3DDEVTYPE_HAL, O().ScreenFormat, usage, D3DRTYPE_TEXTURE, format) == D3D_OK;
}

// The first supported format of a list (ended by 0 or its length), or 0.
D3DFORMAT FirstSupported(DWORD usage, const D3DFORMAT (&formats)[4])
{
    // Shorter initialiser lists leave zero entries, and a zero entry is skipped rather than
    // checked.
    for (D3DFORMAT format : formats)
        if (format && Supported(usage, format)) return format;
    return D3DFMT_UNKNOWN;
}

bool DepthPasses(D3DFORMAT format)
{
    // Uses the screen format as both the adapter format and the target format, so the depth format
    // must match the back buffer.
    return Graphics_D3D9_Format_CheckDepthStencil(0, D3DDEVTYPE_HAL, O().ScreenFormat, O().ScreenFormat, format) == 0;
}

struct ColourRow {
    // The FormatTable slot this row fills; its formats are tried in order.
    int index;
    D3DFORMAT formats[4];
    const char16_t* found;
    const char16_t* none;  // null: the row copies index 6 when none passes
};

// Render-target rows have no index: each row's position in the array selects its slot from 22
// onward.
struct TargetRow {
    D3DFORMAT formats[4];
    const char16_t* found;
    const char16_t* none;
};

// One measurement of the lock test: the lock time and the read-back time in
// microseconds, -1 when unknown.
void MeasureOnce(int size, int bytesPerPixel, int64_t* lockTime, int64_t* readTime)
{
    *lockTime = *readTime = -1;
    // Both outputs start at -1, so a failure at any step leaves that time unknown. The square
    // system-memory surface in the screen format receives the copied rows.
    D3D9GlobalObjectsRecord& o = O();
    const RECT rect{0, 0, size, size};
    IDirect3DSurface9* copy = nullptr;
    if (D3D9Dev_CreateOffscreenPlainSurface(size, size, o.ScreenFormat, D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK)
        return;
    D3DLOCKED_RECT into{};
    // The copy surface stays locked while both measurements write into it, and it is unlocked at
    // the end.
    if (D3D9Surf_LockRect(copy, &into, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        ComObject_Release(copy);
        return;
    }
    // Copies size rows of size*bytesPerPixel bytes, stepping each side by its own pitch.
    auto copyRows = [&](const D3DLOCKED_RECT& from) {
        for (int y = 0; y < size; ++y)
            std::memcpy(static_cast<uint8_t*>(into.pBits) + static_cast<ptrdiff_t>(into.Pitch) * y,
                        static_cast<const uint8_t*>(from.pBits) + static_cast<ptrdiff_t>(from.Pitch) * y,
                        static_cast<size_t>(size) * bytesPerPixel);
    };
    int64_t start = GetMicrosecondClock();
    D3DLOCKED_RECT back{};
    // A bytesPerPixel of 0, from a screen format with no colour descriptor, skips both
    // measurements.
    if (bytesPerPixel > 0 && D3D9Surf_LockRect(o.BackBuffer, &back, &rect, D3DLOCK_READONLY) == D3D_OK) {
        copyRows(back);
        D3D9Surf_UnlockRect(o.BackBuffer);
        *lockTime = GetMicrosecondClock() - start;

        // The second path is timed only after a successful direct lock: the region goes through
        // StretchRect into a render target, then GetRenderTargetData into system memory, and is
        // then locked and copied.
        start = GetMicrosecondClock();
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* second = nullptr;
        D3DLOCKED_RECT read{};
        if (D3D9Dev_CreateRenderTarget(size, size, o.ScreenFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) ==
                D3D_OK &&
            D3D9Dev_CreateOffscreenPlainSurface(size, size, o.ScreenFormat, D3DPOOL_SYSTEMMEM, &second, nullptr) ==
                D3D_OK &&
            D3D9Dev_StretchRect(o.BackBuffer, &rect, target, nullptr, D3DTEXF_NONE) == D3D_OK &&
            D3D9Dev_GetRenderTargetData(target, second) == D3D_OK &&
            D3D9Surf_LockRect(second, &read, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            copyRows(read);
            D3D9Surf_UnlockRect(second);
            *readTime = GetMicrosecondClock() - start;
        }
        ComObject_Release(target);
        ComObject_Release(second);
    }
    D3D9Surf_UnlockRect(copy);
    ComObject_Release(copy);
}

// Tries device creation up to four times and changes one setting before each retry: 32-bit colour
// with the soft renderer's default format, then 800x600, then 1024x768. The changes accumulate, 0
// or -2 from any attempt is returned at once, and -1 comes back after the last attempt fails.
int32_t CreateWithFallbacks()
{
    GraphicsStateRecord& g = GraphicsState;
    int32_t result = D3D9Api_CreateDevice();
    if (result == 0 || result == -2) return result;
    g.colourBits = 32;
    SoftRenderDefaultFormatSet(1);
    if ((result = D3D9Api_CreateDevice()) == 0 || result == -2) return result;
    SetScreenSizeValues(800, 600);
    if ((result = D3D9Api_CreateDevice()) == 0 || result == -2) return result;
    SetScreenSizeValues(1024, 768);
    if ((result = D3D9Api_CreateDevice()) == 0 || result == -2) return result;
    return -1;
}

}  // namespace

int32_t Graphics_D3D9_Format_CheckDepthStencil(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat)
{
    // Gives 0 only when the format is usable as a depth-stencil surface and also matches the
    // target format; either failed check gives -1.
    if (D3D9Obj_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat) !=
        D3D_OK)
        return -1;
    return D3D9Obj_CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat) == D3D_OK ? 0 : -1;
}

// Rebuilds the device on the existing Direct3D object and fills capabilities into the global
// records. It returns -1 without a Direct3D object, the creation result when creation fails, and
// -1 when format probing fails.
int32_t Graphics_D3D9_Device_Setup()
{
    D3D9GlobalObjectsRecord& o = O();
    GraphicsStateRecord& g = GraphicsState;
    if (!o.Direct3D9) return -1;
    D3D9Api_ReleaseDevice();
    D3D9InScene = 0;
    // Below shader model level 200, multisampling is switched off before creation.
    if (ShaderModelLevel() < 200) GfxDevice.MultiSampleCount = GfxDevice.MultiSampleQuality = 0;
    const int32_t created = CreateWithFallbacks();
    if (created < 0) return created;
    DDrawVblank_MeasurePeriodInBackground();
    Graphics_D3D9_StateCache_ForgetBindings();
    // The back buffer has to be fetched before ProbeFormats, which reads its description.
    D3D9Dev_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &o.BackBuffer);
    LogTextAddWide(u"成功\n");
    // Only in fullscreen is the monitor rectangle taken from adapter 0's monitor; windowed mode
    // leaves it as it was.
    if (!WindowedModeQuery()) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(D3D9Obj_GetAdapterMonitor(0), &info)) GfxDevice.MonitorRect = info.rcMonitor;
    }
    D3DCAPS9& caps = o.DeviceCaps;
    D3D9Dev_GetDeviceCaps(&caps);
    o.TextureStageCount = static_cast<int32_t>(caps.MaxTextureBlendStages);
    o.HasTssArgTemp = caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP ? 1 : 0;
    o.HasBlendOp = caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP ? 1 : 0;
    // Zero texture limits are replaced by 256 in the caps copy, so the sizes derived below are not
    // zero.
    if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
    if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
    GfxDevice.VertexColorArgb = 1;
    g.integerPixelCentres = 0;
    g.movieTargetSupport = 1;
    // Clamped to at most 8 simultaneous render targets.
    g.renderTargetCount = static_cast<int32_t>(std::min<DWORD>(caps.NumSimultaneousRTs, 8));
    g.blendOperations = o.HasBlendOp;
    g.pow2Required = caps.TextureCaps & D3DPTEXTURECAPS_POW2 ? 1 : 0;
    g.squareRequired = caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY ? 1 : 0;
    g.pow2Conditional = caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL ? 1 : 0;
    GfxDevice.MaxTextureWidth = static_cast<int32_t>(caps.MaxTextureWidth);
    GfxDevice.MaxTextureHeight = static_cast<int32_t>(caps.MaxTextureHeight);
    g.maxTextureSize = std::min(GfxDevice.MaxTextureWidth, GfxDevice.MaxTextureHeight);
    GfxDevice.MaxPrimitiveCount = static_cast<int32_t>(caps.MaxPrimitiveCount);
    GfxDevice.MaxVertexIndex = static_cast<int32_t>(caps.MaxVertexIndex);
    int32_t* v = o.ShaderVersions;
    // Index 0 is left as it is. Slots 1-4 flag vertex 2.0, pixel 2.0, vertex 3.0 and pixel 3.0,
    // and all four stay zero with software-only vertex processing.
    v[1] = v[2] = v[3] = v[4] = 0;
    if (!o.SoftwareVertexProcessingOnly) {
        // The low 16 bits hold the major and minor version, for example 0x0300 for 3.0.
        const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
        v[1] = vs >= 0x200, v[2] = ps >= 0x200, v[3] = vs >= 0x300, v[4] = ps >= 0x300;
        // Version 3.0 counts only when both vertex and pixel shaders have it.
        if (!(v[3] && v[4])) v[3] = v[4] = 0;
    }
    Graphics_D3D9_StateCache_ForgetVertexColourSources();
    DrawStateDirty = 1;
    D3DADAPTER_IDENTIFIER9 identifier{};
    D3D9Obj_GetAdapterIdentifier(0, 0, &identifier);
    LogFormatAddShiftJis("Driver:%s  Description:%s", identifier.Driver, identifier.Description);
    // Probing has to succeed before the lock test, which depends on ScreenFormat.
    if (Graphics_D3D9_Device_ProbeFormats() < 0) return -1;
    Graphics_D3D9_Device_TestBackBufferLock();
    return 0;
}

int32_t Graphics_D3D9_Device_CreateAndSetup()
{
    // A result of -2 from setup means retry with a fresh Direct3D object. Any other result ends
    // the loop, and a failure to create Direct3D returns -1.
    int32_t result = -2;
    while (result == -2) {
        if (D3D9Api_CreateDirect3D() < 0) return -1;
        result = Graphics_D3D9_Device_Setup();
    }
    return result;
}

// Fills FormatTable from the screen format in this order: depth formats, colour texture rows, DXT
// rows, render-target rows, then aliases. It returns -1 only when a colour row that has a failure
// message finds no format.
int32_t Graphics_D3D9_Device_ProbeFormats()
{
    D3D9GlobalObjectsRecord& o = O();
    D3DFORMAT* t = o.FormatTable;
    std::fill(std::begin(o.FormatTable), std::end(o.FormatTable), D3DFMT_UNKNOWN);
    D3DSURFACE_DESC desc{};
    o.BackBuffer->GetDesc(&desc);
    // ScreenFormat has to be set before any Supported or DepthPasses call below.
    o.ScreenFormat = desc.Format;
    if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_R5G6B5 && desc.Format != D3DFMT_X1R5G5B5)
        LogFormatAddWide(u"バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format));
    // Only the three expected screen formats get a name in the log; any other format logs an empty
    // name.
    const bool screenNamed =
        desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5;
    LogFormatAddWide(u"画面のフォーマットは %s です", screenNamed ? FormatName(desc.Format) : u"");

    D3DFORMAT* depth = o.DepthFormatTable;
    depth[0] = D3DFMT_D16;
    // depth[1] prefers D24X8, then D32, and otherwise falls back to D16 untested. depth[2] prefers
    // D32, then D24X8, then a tested D16, and otherwise takes whatever depth[1] got.
    depth[1] = DepthPasses(D3DFMT_D24X8) ? D3DFMT_D24X8 : DepthPasses(D3DFMT_D32) ? D3DFMT_D32 : D3DFMT_D16;
    depth[2] = DepthPasses(D3DFMT_D32)     ? D3DFMT_D32
               : DepthPasses(D3DFMT_D24X8) ? D3DFMT_D24X8
               : DepthPasses(D3DFMT_D16)   ? D3DFMT_D16
                                           : depth[1];
    LogFormatAddWide(u"16bit Zバッファフォーマットは %s です", FormatName(depth[0]));
    LogFormatAddWide(u"24bit Zバッファフォーマットは %s です", FormatName(depth[1]));
    LogFormatAddWide(u"32bit Zバッファフォーマットは %s です", FormatName(depth[2]));

    // Each row fills its index from the first supported texture format. The index 7 row has no
    // failure message, so when nothing in it passes it copies index 6, which is already filled
    // because rows run in order.
    const ColourRow colourRows[] = {
        {6,
         {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
         u"16bit カラーフォーマットは %s です",
         u"使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
        {7, {D3DFMT_X8R8G8B8}, u"32bit カラーフォーマットは %s です", nullptr},
        {8,
         {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8},
         u"アルファ付き 16bit カラーフォーマットは %s です",
         u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
        {9,
         {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
         u"アルファ付き 32bit カラーフォーマットは %s です",
         u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
        {10,
         {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
         u"アルファテスト用 16bit カラーフォーマットは %s です",
         u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
        {11,
         {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
         u"アルファテスト用 32bit カラーフォーマットは %s です",
         u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
    };
    for (const ColourRow& row : colourRows) {
        t[row.index] = FirstSupported(0, row.formats);
        if (!t[row.index]) {
            if (row.none) {
                LogTextAddWide(row.none);
                return -1;
            }
            t[row.index] = t[6];
        }
        LogFormatAddWide(row.found, FormatName(t[row.index]));
    }
    // Slots 0-5 pair up as copies of 6/7, 8/9 and 10/11, taking the first of each pair for 16-bit
    // colour and the second otherwise.
    const bool bits16 = GraphicsState.colourBits == 16;
    t[0] = t[1] = t[bits16 ? 6 : 7];
    t[2] = t[3] = t[bits16 ? 8 : 9];
    t[4] = t[5] = t[bits16 ? 10 : 11];

    const char16_t* dxtLines[5] = {u"ＤＸＴ１テクスチャフォーマットは%s", u"ＤＸＴ２テクスチャフォーマットは%s",
                                   u"ＤＸＴ３テクスチャフォーマットは%s", u"ＤＸＴ４テクスチャフォーマットは%s",
                                   u"ＤＸＴ５テクスチャフォーマットは%s"};
    const D3DFORMAT dxt[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    const char16_t* dxtNames[5] = {u"D3DFMT_DXT1 です", u"D3DFMT_DXT2 です", u"D3DFMT_DXT3 です", u"D3DFMT_DXT4 です",
                                   u"D3DFMT_DXT5 です"};
    for (int i = 0; i < 5; ++i) {
        const bool usable = Supported(0, dxt[i]);
        // Unsupported DXT formats fall back: slot 12 copies slot 10 and slots 13-16 copy slot 9.
        t[12 + i] = usable ? dxt[i] : t[i == 0 ? 10 : 9];
        LogFormatAddWide(dxtLines[i], usable ? dxtNames[i] : u"使えません");
    }

    // The first 16-bit target choice follows the screen: R5G6B5 comes first on a 565 screen and
    // X1R5G5B5 first otherwise.
    const bool screen565 = o.ScreenFormat == D3DFMT_R5G6B5;
    const TargetRow targetRows[] = {
        {{screen565 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5, screen565 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5, D3DFMT_X8R8G8B8},
         u"描画用 16bit カラーフォーマットは %s です",
         u"使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
        {{D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
         u"描画用 32bit カラーフォーマットは %s です",
         u"使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
        {{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
         u"描画用アルファ付き 32bit カラーフォーマットは %s です",
         u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
        {{D3DFMT_A16B16G16R16},
         u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_A16B16G16R16F},
         u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
         u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
         u"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
         u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
         u"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
         u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
         u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
         u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
         u"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_A8L8, D3DFMT_A8R8G8B8},
         u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
         u"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_G16R16, D3DFMT_A16B16G16R16},
         u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
         u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
         u"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
        {{D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
         u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
         u"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    };
    // Target rows fill slots 22-35. A row that finds no format only logs and leaves its slot at 0,
    // unlike the colour rows.
    for (int i = 0; i < 14; ++i) {
        const TargetRow& row = targetRows[i];
        t[22 + i] = FirstSupported(D3DUSAGE_RENDERTARGET, row.formats);
        if (t[22 + i]) LogFormatAddWide(row.found, FormatName(t[22 + i], true));
        else LogTextAddWide(row.none);
    }
    // Slot 36 takes target slot 23 for 32-bit colour and 22 otherwise; slot 37 takes slot 11 or 10
    // the same way.
    const bool bits32 = GraphicsState.colourBits == 32;
    t[36] = t[bits32 ? 23 : 22];
    t[37] = t[bits32 ? 11 : 10];

    LogFormatAddWide(u"一度に描画できるプリミティブの最大数:%d", GfxDevice.MaxPrimitiveCount);
    LogFormatAddWide(u"対応している最大頂点インデックス:%d", GfxDevice.MaxVertexIndex);
    LogFormatAddWide(u"同時にレンダリングできるバッファの数:%d", GraphicsState.renderTargetCount);
    LogFormatAddWide(u"最大テクスチャサイズ　幅:%d 高さ:%d", GfxDevice.MaxTextureWidth, GfxDevice.MaxTextureHeight);
    LogFormatAddWide(u"テクスチャステージテンポラリレジスタ：%s", o.HasTssArgTemp ? u"使用可" : u"使用不可");
    LogFormatAddWide(u"減算合成のハードウェア対応：%s", o.HasBlendOp ? u"ネイティブ" : u"エミュレート");
    const unsigned deviceVs = o.DeviceCaps.VertexShaderVersion & 0xFFFF;
    // With mixed vertex processing the device caps version is logged as hardware with no
    // emulation; otherwise ShaderVersions[0] is logged as hardware and the caps version as
    // emulation.
    if (o.MixedVertexProcessing) {
        LogFormatAddWide(u"ハードウェア頂点シェーダーバージョンコード：%x", deviceVs);
        LogTextAddWide(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
    } else {
        LogFormatAddWide(u"ハードウェア頂点シェーダーバージョンコード：%x",
                         static_cast<unsigned>(o.ShaderVersions[0]) & 0xFFFF);
        LogFormatAddWide(u"エミュレーション頂点シェーダーバージョンコード：%x", deviceVs);
    }
    LogFormatAddWide(u"ピクセルシェーダーバージョンコード：%x", o.DeviceCaps.PixelShaderVersion & 0xFFFF);
    return 0;
}

// Decides UseBackBufferLock by timing a direct back-buffer lock against a copy through a temporary
// render target.
void Graphics_D3D9_Device_TestBackBufferLock()
{
    D3D9GlobalObjectsRecord& o = O();
    // Starts at 0 so that every early return leaves the lock unused.
    o.UseBackBufferLock = 0;
    if (GfxDevice.MultiSampleCount != 0) {
        LogTextAddWide(u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    // The test size halves from 256 until it fits both screen dimensions; for example, an 800x200
    // screen gives 128.
    int size = 256;
    while (size > GraphicsState.screenWidth || size > GraphicsState.screenHeight) size /= 2;
    const ColorFormatDesc* format = Graphics_D3D9_Format_ToColorFormat(o.ScreenFormat);
    const int bytesPerPixel = format ? format->bytesPerPixel : 0;
    int64_t lockTime = -1, readTime = -1;
    // Each run overwrites both times, so only the last run's results are used and earlier results
    // are discarded.
    for (int run = 0; run < 3; ++run) MeasureOnce(size, bytesPerPixel, &lockTime, &readTime);
    if (lockTime < 0) {
        LogTextAddWide(u"バックバッファはロックできません\n");
        return;
    }
    // When only the direct lock works, it is chosen without a comparison.
    if (readTime < 0) {
        o.UseBackBufferLock = 1;
        LogTextAddWide(u"バックバッファロックを使用します\n");
        return;
    }
    LogFormatAddWide(u"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                     static_cast<int32_t>(lockTime), static_cast<int32_t>(readTime));
    // Otherwise the faster path wins, and equal times choose the render-target copy.
    o.UseBackBufferLock = lockTime < readTime ? 1 : 0;
    LogTextAddWide(o.UseBackBufferLock ? u"バックバッファロックを使用します\n"
                                       : u"バックバッファロックを使用しません\n");
}

}  // namespace KyLib

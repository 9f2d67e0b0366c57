// The Direct3D object: the adapter (one, the display the GPU core presents
// on), its capabilities as the knobs describe them, format and multisample
// questions, and device creation; the module "d3d9.dll".
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "D3D9Objects.h"
#include "Modules.h"
#include "UserInternal.h"

namespace KyPlatform::D9 {
namespace {

// Turns a number into decimal text for the recorded call strings, so enum arguments such as
// D3DFORMAT appear as their numeric value.
std::string N(long long value) { return std::to_string(value); }

// Reports only whether KyGpu::Probe succeeds and discards the caps it fills. Callers pair it with
// Double() to choose fixed values over values read from KyGpu::ContextCaps.
bool GlUsable()
{
    KyGpu::Caps caps{};
    return KyGpu::Probe(&caps);
}

// Callback for EnumDisplayMonitors: it writes the monitor handle into the HMONITOR that data
// points at, and returning FALSE stops the enumeration after the first monitor.
BOOL CALLBACK FirstMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data)
{
    *reinterpret_cast<HMONITOR*>(data) = monitor;
    return FALSE;
}

}  // namespace

// The whole struct is zeroed first, so every field not set below reads 0; most of the rest comes
// straight from the knobs.
void FillCaps(D3DCAPS9* caps)
{
    const D3D9Knobs& k = Knobs();
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->PrimitiveMiscCaps = k.primitiveMiscCaps;
    caps->TextureCaps = k.textureCaps;
    caps->StretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    DWORD size = k.maxTextureSize;
    // A nonzero knob wins. Otherwise the size is 4096 when Double() is on or the GL probe fails,
    // and else the context's own limit; for example, knob 0 with GL reporting 16384 gives 16384
    // for both width and height.
    if (!size) size = Double() || !GlUsable() ? 4096 : static_cast<DWORD>(KyGpu::ContextCaps().maxTextureSize);
    caps->MaxTextureWidth = caps->MaxTextureHeight = size;
    caps->MaxTextureBlendStages = k.maxTextureBlendStages;
    // Blend stages above 8 still report only 8 simultaneous textures, so a knob of 12 gives 8.
    caps->MaxSimultaneousTextures = std::min<DWORD>(k.maxTextureBlendStages, 8);
    caps->MaxActiveLights = 8;
    caps->MaxPrimitiveCount = k.maxPrimitiveCount;
    caps->MaxVertexIndex = k.maxVertexIndex;
    caps->MaxStreams = 1;
    caps->VertexShaderVersion = k.vertexShaderVersion;
    caps->MaxVertexShaderConst = 256;
    caps->PixelShaderVersion = k.pixelShaderVersion;
    caps->NumSimultaneousRTs = k.simultaneousTargets;
}

// Formats that are absent, not made, or neither target nor depth get 1. Otherwise the order is: a
// per-format knob entry clamped to at least 1, then a nonzero default knob, then 4 under Double()
// or without GL, then the context's maximum clamped to at least 1.
int MaxSamples(D3DFORMAT format)
{
    const D3D9Knobs& k = Knobs();
    const FormatInfo* info = FormatOf(format);
    if (!info || info->core == KyGpu::Format::Unknown || (!info->target && !info->depth)) return 1;
    for (const auto& [which, count] : k.maxSamples)
        if (which == format) return std::max(count, 1);
    if (k.defaultMaxSamples) return k.defaultMaxSamples;
    if (Double() || !GlUsable()) return 4;
    return std::max(KyGpu::ContextCaps().maxSamples, 1);
}

// ---- The Direct3D object
// ----------------------------------------------------------------------------------------------

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier)
{
    // The call text is recorded before any argument check, so rejected calls show up in the
    // recording as well.
    KY_D3D9_RECORD("IDirect3D9::GetAdapterIdentifier(" + N(adapter) + "," + N(flags) + ")");
    // Only adapter 0 exists; any other index, or a null identifier, is an invalid call.
    if (!identifier || adapter != 0) return D3DERR_INVALIDCALL;
    *identifier = D3DADAPTER_IDENTIFIER9{};
    std::snprintf(identifier->Driver, sizeof identifier->Driver, "kyd3d9");
    // The renderer string is copied through "%s", so a long name is truncated to fit Description.
    if (Double() || !GlUsable())
        std::snprintf(identifier->Description, sizeof identifier->Description, "Recording adapter");
    else std::snprintf(identifier->Description, sizeof identifier->Description, "%s", KyGpu::ContextCaps().renderer);
    std::snprintf(identifier->DeviceName, sizeof identifier->DeviceName, "\\\\.\\DISPLAY1");
    return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    KY_D3D9_RECORD("IDirect3D9::GetAdapterModeCount(" + N(adapter) + "," + N(format) + ")");
    // Counts come from knobs: modes32 for X8R8G8B8, and modes16 shared by both 16-bit formats.
    // Every other format reports 0, which is how Make refuses full screen at that format.
    if (adapter != 0) return 0;
    if (format == D3DFMT_X8R8G8B8) return Knobs().modes32;
    if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5) return Knobs().modes16;
    return 0;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    KY_D3D9_RECORD("IDirect3D9::GetAdapterDisplayMode(" + N(adapter) + ")");
    if (!mode || adapter != 0) return D3DERR_INVALIDCALL;
    *mode = D3DDISPLAYMODE{640, 480, 60, Knobs().desktopFormat};
    SDL_DisplayMode desktop{};
    // Only with Double() off and SDL video ready does the desktop mode replace 640x480. The
    // refresh rate keeps 60 unless SDL reports a positive value, and the format always stays the
    // desktop-format knob.
    if (!Double() && KyPlatform::SdlVideoReady() && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        mode->Width = static_cast<UINT>(desktop.w);
        mode->Height = static_cast<UINT>(desktop.h);
        if (desktop.refresh_rate > 0) mode->RefreshRate = static_cast<UINT>(desktop.refresh_rate);
    }
    return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter)
{
    KY_D3D9_RECORD("IDirect3D9::GetAdapterMonitor(" + N(adapter) + ")");
    HMONITOR monitor = nullptr;
    // Only adapter 0 gets a monitor, the first one the system enumerates; any other index returns
    // null.
    if (adapter == 0) EnumDisplayMonitors(nullptr, nullptr, FirstMonitor, reinterpret_cast<LPARAM>(&monitor));
    return monitor;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resource, D3DFORMAT format)
{
    KY_D3D9_RECORD("IDirect3D9::CheckDeviceFormat(" + N(adapter) + "," + N(type) + "," + N(adapterFormat) + "," +
                   Hex(usage) + "," + N(resource) + "," + N(format) + ")");
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // Only the render-target and depth-stencil bits of usage matter here, and adapterFormat is
    // recorded but never consulted.
    const DWORD usageClass = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    if (YuvFormat(format)) return YuvFormatUsable(format, usageClass, resource) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // Depth-stencil usage is offered only for surfaces and textures, and volume textures accept
    // neither target nor depth usage.
    if ((usageClass & D3DUSAGE_DEPTHSTENCIL) && resource != D3DRTYPE_SURFACE && resource != D3DRTYPE_TEXTURE)
        return D3DERR_NOTAVAILABLE;
    if (resource == D3DRTYPE_VOLUMETEXTURE && usageClass) return D3DERR_NOTAVAILABLE;
    return FormatUsable(format, usageClass) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                         D3DFORMAT depthFormat)
{
    KY_D3D9_RECORD("IDirect3D9::CheckDepthStencilMatch(" + N(adapter) + "," + N(type) + "," + N(adapterFormat) + "," +
                   N(targetFormat) + "," + N(depthFormat) + ")");
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // The two formats are checked independently and never compared, so any usable depth format
    // matches any usable target format.
    return FormatUsable(depthFormat, D3DUSAGE_DEPTHSTENCIL) && FormatUsable(targetFormat, D3DUSAGE_RENDERTARGET)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                             D3DMULTISAMPLE_TYPE samples, DWORD* qualityLevels)
{
    KY_D3D9_RECORD("IDirect3D9::CheckDeviceMultiSampleType(" + N(adapter) + "," + N(format) + "," + N(windowed) + "," +
                   N(samples) + ")");
    // Cleared before validation, so qualityLevels reads 0 after every failure.
    if (qualityLevels) *qualityLevels = 0;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || samples > 16) return D3DERR_INVALIDCALL;
    if (samples == D3DMULTISAMPLE_NONE) {
        if (qualityLevels) *qualityLevels = 1;
        return D3D_OK;
    }
    // NONMASKABLE counts as 2. Examples: 6 fails the power-of-two test (6 & 5 = 4); 8 against a
    // maximum of 4 is NOTAVAILABLE; 4 against 4 succeeds with the qualityLevels knob.
    const int count = samples == D3DMULTISAMPLE_NONMASKABLE ? 2 : static_cast<int>(samples);
    // Counts are powers of two, as GL offers them.
    if ((count & (count - 1)) != 0 || count > MaxSamples(format)) return D3DERR_NOTAVAILABLE;
    if (qualityLevels) *qualityLevels = Knobs().qualityLevels;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    KY_D3D9_RECORD("IDirect3D9::GetDeviceCaps(" + N(adapter) + "," + N(type) + ")");
    if (!caps || adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    FillCaps(caps);
    return D3D_OK;
}

HRESULT Direct3D::Make(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                       bool ex, Device** device)
{
    *device = nullptr;
    const DWORD processing = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                      D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one vertex-processing flag must be set: processing & (processing - 1) is nonzero
    // when two or more bits are set, and !processing catches none. A window must come from focus
    // or hDeviceWindow, and there can be at most one back buffer.
    if (!parameters || adapter != 0 || type != D3DDEVTYPE_HAL || (processing & (processing - 1)) || !processing ||
        (!focus && !parameters->hDeviceWindow) || parameters->BackBufferCount > 1)
        return D3DERR_INVALIDCALL;
    const D3DPRESENT_PARAMETERS& p = *parameters;
    const D3DFORMAT format =
        p.BackBufferFormat == D3DFMT_UNKNOWN && p.Windowed ? Knobs().desktopFormat : p.BackBufferFormat;
    // Types 0 and 1 both count as one sample, and NONMASKABLE is refused outright. A real
    // multisample count also requires DISCARD swapping and no lockable back buffer.
    const int samples = p.MultiSampleType >= 2 ? static_cast<int>(p.MultiSampleType) : 1;
    if (!FormatUsable(format, D3DUSAGE_RENDERTARGET) || p.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ||
        samples > MaxSamples(format) || (samples > 1 && p.SwapEffect != D3DSWAPEFFECT_DISCARD) ||
        (samples > 1 && (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)))
        return D3DERR_INVALIDCALL;
    // Full screen needs a mode the adapter offers at that format.
    if (!p.Windowed && GetAdapterModeCount(0, format) == 0) return D3DERR_NOTAVAILABLE;
    // Each creation that reaches this point advances the failure-injection counter for its kind,
    // with plain and Ex devices counted separately.
    if (!Allowed(ex ? D3D9Kind::DeviceEx : D3D9Kind::Device)) return D3DERR_NOTAVAILABLE;
    const bool gl = !Double();
    // The object acquires the GPU context once, for its first GL device, and keeps it until
    // destruction; later devices reuse that hold.
    if (gl && !holdsContext_) {
        if (!KyGpu::ContextAcquire()) return D3DERR_NOTAVAILABLE;
        holdsContext_ = true;
    }
    auto* made = new Device(gl, p, focus, ex);
    // A device that fails Valid is dropped through Release, while the context hold taken above is
    // kept.
    if (!made->Valid()) {
        made->Release();
        return D3DERR_NOTAVAILABLE;
    }
    // The caller's parameters get back whatever width, height and format the device settled on.
    parameters->BackBufferWidth = made->parameters_.BackBufferWidth;
    parameters->BackBufferHeight = made->parameters_.BackBufferHeight;
    parameters->BackBufferFormat = made->parameters_.BackBufferFormat;
    *device = made;
    return D3D_OK;
}

Direct3D::~Direct3D()
{
    // Gives back the context hold that Make took, if it took one.
    if (holdsContext_) KyGpu::ContextRelease();
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device)
{
    KY_D3D9_RECORD("IDirect3D9::CreateDevice(" + N(adapter) + "," + N(type) + "," + Hex(flags) + ")");
    // A null out-pointer is rejected before Make runs. Otherwise *device is always written, and it
    // is null on failure because Make clears its own output first.
    if (!device) return D3DERR_INVALIDCALL;
    Device* made = nullptr;
    const HRESULT result = Make(adapter, type, focus, flags, parameters, false, &made);
    *device = made;
    return result;
}

HRESULT Direct3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device)
{
    KY_D3D9_RECORD("IDirect3D9Ex::CreateDeviceEx(" + N(adapter) + "," + N(type) + "," + Hex(flags) + "," + Ptr(mode) +
                   ")");
    // Only objects made by Direct3DCreate9Ex accept this call. Full screen additionally needs a
    // mode whose Size matches the struct, and nothing else in the mode is read.
    if (!device || !ex_) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (parameters && !parameters->Windowed && (!mode || mode->Size != sizeof(D3DDISPLAYMODEEX)))
        return D3DERR_INVALIDCALL;
    Device* made = nullptr;
    const HRESULT result = Make(adapter, type, focus, flags, parameters, true, &made);
    *device = made;
    return result;
}

}  // namespace KyPlatform::D9

using namespace KyPlatform;

IDirect3D9* Direct3DCreate9(UINT sdkVersion)
{
    KY_D3D9_RECORD("Direct3DCreate9(" + std::to_string(sdkVersion) + ")");
    // Anything but the exact SDK version yields no object.
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    // Without an adapter to offer (no GL, or one that runs on the processor)
    // the runtime gives no object, and no device creation is tried.
    if (!D9::Double() && !KyGpu::AdapterOffered()) return nullptr;
    return new D9::Direct3D(false);
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object)
{
    KY_D3D9_RECORD("Direct3DCreate9Ex(" + std::to_string(sdkVersion) + ")");
    // *object is cleared before the checks, so it is null on every failure. The Ex object also
    // needs the exportEx knob.
    if (!object) return D3DERR_INVALIDCALL;
    *object = nullptr;
    // Without the Ex profile the system answers as one whose driver model
    // has none.
    if (sdkVersion != D3D_SDK_VERSION || !D9::Knobs().exportEx || (!D9::Double() && !KyGpu::AdapterOffered()))
        return D3DERR_NOTAVAILABLE;
    *object = new D9::Direct3D(true);
    return D3D_OK;
}

namespace {
// The exported entry points, the two creation functions.
const KyPlatform::ModuleExport kD3D9Exports[] = {KY_EXPORT(Direct3DCreate9), KY_EXPORT(Direct3DCreate9Ex)};
}  // namespace
namespace KyPlatform {
// Binds that export table to the module name "d3d9.dll".
KY_MODULE(kD3D9Module, u"d3d9.dll", kD3D9Exports);
}  // namespace KyPlatform

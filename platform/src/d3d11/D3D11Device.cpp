// The device: D3D11CreateDevice over the GPU core (or the recording
// double), its queries and its contexts.
#include "D3D11Objects.h"
#include "Modules.h"

namespace KyPlatform {
namespace {

// What the stand-in offers over GL: feature level 11_0, when GL meets its
// limits.
bool CoreMeetsLevel11(const KyGpu::Caps& caps)
{
    // All three limits must reach the Direct3D 11 minimums: the required 2D texture size, the
    // simultaneous render target count, and 4 samples. If any falls short, D3D11CreateDevice gets
    // a supported level of 0 and rejects every requested level.
    return caps.maxTextureSize >= static_cast<int>(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) &&
           caps.maxColourAttachments >= static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) &&
           caps.maxSamples >= 4;
}

// CheckMultisampleQualityLevels counts a format as multisample-capable only when its support bits
// include render target or depth stencil.
bool ColourTarget(DXGI_FORMAT format) { return (FormatSupport(format) & D3D11_FORMAT_SUPPORT_RENDER_TARGET) != 0; }
bool DepthTarget(DXGI_FORMAT format) { return (FormatSupport(format) & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) != 0; }

}  // namespace

// The device makes the immediate context here and holds it for its whole life. The context takes
// the device's GL mode, so it issues GL calls only when the device does.
DeviceObject::DeviceObject(D3D_FEATURE_LEVEL level, bool gl) : level_(level), gl_(gl)
{
    context_ = new ContextObject(false);
    context_->gl_ = gl;
}

DeviceObject::~DeviceObject()
{
    // Clearing state first drops whatever the context still binds, before the device's own
    // reference goes.
    context_->ClearState();
    context_->Release();
    // Balances the ContextAcquire that D3D11CreateDevice made for GL devices.
    if (gl_) KyGpu::ContextRelease();
}

void* DeviceObject::Find(REFIID iid)
{
    if (iid == IID_ID3D11Device) return static_cast<ID3D11Device*>(this);
    if (iid == IID_IDXGIDevice1) return static_cast<IDXGIDevice1*>(this);
    return nullptr;
}

HRESULT DeviceObject::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context)
{
    KY_D3D11_RECORD("ID3D11Device::CreateDeferredContext(" + std::to_string(flags) + ")");
    if (!context) return E_INVALIDARG;
    *context = nullptr;
    // Under the double, a failure injected for this kind is reported as out of memory, and
    // *context stays null.
    if (!CreationAllowed(D3D11Kind::DeferredContext)) return E_OUTOFMEMORY;
    // Commands recorded on a deferred context would need replaying: the
    // stand-in offers the object, and its calls do nothing.
    auto* made = new ContextObject(true);
    made->gl_ = false;
    *context = made;
    return S_OK;
}

HRESULT DeviceObject::CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    KY_D3D11_RECORD(std::string("ID3D11Device::CheckFormatSupport(") + FormatName(format) + ")");
    if (!support) return E_INVALIDARG;
    // Under the double, a knob entry of 0 or more replaces the table's bits for formats below 128,
    // and a negative entry keeps the table. Zero bits are still written out, but the call then
    // returns E_FAIL.
    UINT bits = FormatSupport(format);
    if (!gl_ && format < 128 && DoubleKnobs().formatSupport[format] >= 0)
        bits = static_cast<UINT>(DoubleKnobs().formatSupport[format]);
    *support = bits;
    return bits ? S_OK : E_FAIL;
}

HRESULT DeviceObject::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels)
{
    KY_D3D11_RECORD(std::string("ID3D11Device::CheckMultisampleQualityLevels(") + FormatName(format) + "," +
                    std::to_string(sampleCount) + ")");
    if (!levels) return E_INVALIDARG;
    *levels = 0;
    const bool target = ColourTarget(format) || DepthTarget(format);
    // Trace: a zero count gives E_INVALIDARG even for a non-target format. A non-target format, or
    // a count above 32, gives S_OK with 0 levels.
    if (!target || sampleCount == 0 || sampleCount > 32) return sampleCount == 0 ? E_INVALIDARG : S_OK;
    if (sampleCount == 1) {
        *levels = 1;
        return S_OK;
    }
    int maxCount = 0, qualityLevels = 1;
    if (gl_) {
        maxCount = KyGpu::ContextCaps().maxSamples;
    } else {
        // Under the double, each format's maximum count and level count come from its knobs when
        // set (0 or more). Otherwise the maximum is 4 samples with one level.
        maxCount = format < 128 && DoubleKnobs().multisampleMaxCount[format] >= 0
                       ? DoubleKnobs().multisampleMaxCount[format]
                       : 4;
        if (format < 128 && DoubleKnobs().multisampleLevels[format] >= 0)
            qualityLevels = DoubleKnobs().multisampleLevels[format];
    }
    // Counts are powers of two, as hardware offers them.
    const bool powerOfTwo = (sampleCount & (sampleCount - 1)) == 0;
    // Trace with maxCount 4 and one level: count 4 gives 1. Count 6 fails the power-of-two test
    // and gives 0. Count 8 exceeds the maximum and gives 0.
    if (powerOfTwo && static_cast<int>(sampleCount) <= maxCount) *levels = static_cast<UINT>(qualityLevels);
    return S_OK;
}

// Each call adds a reference that the caller must release; the device keeps its own.
void DeviceObject::GetImmediateContext(ID3D11DeviceContext** context)
{
    context_->AddRef();
    *context = context_;
}

HRESULT DeviceObject::SetMaximumFrameLatency(UINT frames)
{
    KY_D3D11_RECORD("IDXGIDevice1::SetMaximumFrameLatency(" + std::to_string(frames) + ")");
    // The call is only recorded; frame latency has no effect here.
    return S_OK;
}

}  // namespace KyPlatform

using namespace KyPlatform;

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context)
{
    KY_D3D11_RECORD("D3D11CreateDevice(" + std::to_string(driverType) + "," + Hex(flags) + "," +
                    std::to_string(levelCount) + "," + std::to_string(sdkVersion) + ")");
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    // An adapter requires driver type UNKNOWN, and no adapter requires a concrete type. Software
    // modules and any other SDK version are refused.
    if (software || sdkVersion != D3D11_SDK_VERSION || (adapter && driverType != D3D_DRIVER_TYPE_UNKNOWN) ||
        (!adapter && driverType == D3D_DRIVER_TYPE_UNKNOWN) || (levelCount && !levels))
        return E_INVALIDARG;
    static const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                       D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                       D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    // An empty list means the six default levels, highest first.
    if (!levelCount) {
        levels = kDefaultLevels;
        levelCount = 6;
    }
    const bool gl = !D3D11DoubleEnabled();
    // Under the double, the supported level comes straight from the featureLevel knob. In GL mode
    // it is 11_0 only when an adapter is offered, probing succeeds and the caps pass; otherwise it
    // is 0.
    int supported = DoubleKnobs().featureLevel;
    if (gl) {
        KyGpu::Caps caps{};
        supported =
            KyGpu::AdapterOffered() && KyGpu::Probe(&caps) && CoreMeetsLevel11(caps) ? D3D_FEATURE_LEVEL_11_0 : 0;
    }
    D3D_FEATURE_LEVEL chosen = static_cast<D3D_FEATURE_LEVEL>(0);
    // Takes the first listed level not above the supported one, so list order decides: with 11_0
    // supported, a list of 11_1 then 10_0 picks 10_0. A chosen level of zero means nothing
    // matched.
    for (UINT i = 0; i < levelCount && !chosen; ++i)
        if (levels[i] <= supported) chosen = levels[i];
    if (!chosen) return DXGI_ERROR_UNSUPPORTED;
    if (!CreationAllowed(D3D11Kind::Device)) return E_OUTOFMEMORY;
    // A GL device takes a context reference here. Its destructor releases it, or the lines just
    // below do when nothing is returned.
    if (gl && !KyGpu::ContextAcquire()) return DXGI_ERROR_UNSUPPORTED;
    if (level) *level = chosen;
    // With neither out-pointer, the call only reports the level and returns S_FALSE without making
    // a device.
    if (!device && !context) {
        if (gl) KyGpu::ContextRelease();
        return S_FALSE;
    }
    auto* made = new DeviceObject(chosen, gl);
    // The context then holds two references, the device's and the caller's. Releasing the device
    // when no device pointer was given therefore still leaves the caller's context alive.
    if (context) made->GetImmediateContext(context);
    if (device) *device = made;
    else made->Release();
    return S_OK;
}

namespace {
// Export table for the module named d3d11.dll, listing D3D11CreateDevice.
const ModuleExport kD3D11Exports[] = {KY_EXPORT(D3D11CreateDevice)};
}  // namespace
namespace KyPlatform {
KY_MODULE(kD3D11Module, u"d3d11.dll", kD3D11Exports);
}  // namespace KyPlatform

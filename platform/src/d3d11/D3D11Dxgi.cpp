// DXGI: the factory, one adapter for the GL implementation with an output
// per display (the double: as many as its knobs say), and swap chains that
// present through the GPU core.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "D3D11Objects.h"
#include "Modules.h"
#include "win/user.h"

namespace KyPlatform {
namespace {

// Copies at most capacity-1 characters and always terminates. Bytes of 0x80 and above become '?',
// and with capacity 32 a longer name is cut to 31 characters.
void CopyName(WCHAR* out, size_t capacity, const std::string& text)
{
    size_t i = 0;
    for (; i + 1 < capacity && i < text.size(); ++i)
        out[i] = static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : u'?';
    out[i] = 0;
}

int DisplayCount()
{
    if (D3D11DoubleEnabled()) return DoubleKnobs().outputsPerAdapter;
    // Displays are counted only once SDL's video subsystem is running; an error count below zero
    // reads as no displays.
    const int count = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0;
    return count > 0 ? count : 0;
}

// A display, identified by its SDL display index, and counted among live objects through its
// LiveToken.
class OutputObject final : public ComObject<OutputObject, IDXGIOutput> {
public:
    OutputObject(int adapter, int index) : adapter_(adapter), index_(index) {}
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override
    {
        KY_D3D11_RECORD("IDXGIOutput::GetDesc(" + std::to_string(index_) + ")");
        if (!desc) return E_INVALIDARG;
        *desc = DXGI_OUTPUT_DESC{};
        CopyName(desc->DeviceName, 32, "\\\\.\\DISPLAY" + std::to_string(index_ + 1));
        SDL_Rect bounds{0, 0, 1920, 1080};
        // Under the double, outputs sit side by side at 1920x1080 each, so index 2 spans x from
        // 3840 to 5760.
        if (D3D11DoubleEnabled()) bounds.x = 1920 * index_;
        else SDL_GetDisplayBounds(index_, &bounds);
        desc->DesktopCoordinates = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        desc->AttachedToDesktop = TRUE;
        desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
        // The monitor handle is index+1, which is non-null and distinct for each output.
        desc->Monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index_ + 1));
        return S_OK;
    }
    HRESULT WaitForVBlank() override
    {
        KY_D3D11_RECORD("IDXGIOutput::WaitForVBlank()");
        if (D3D11DoubleEnabled()) return S_OK;
        // The next tick of the display's refresh period on the monotonic
        // clock (60 Hz where the display reports no rate).
        SDL_DisplayMode mode{};
        const int hertz =
            SDL_GetCurrentDisplayMode(index_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        // At 60 Hz the period is 16666666 ns. With 6666666 ns past the last tick, the sleep is
        // 10000000 ns, ending on the next multiple of the period since the clock's epoch.
        const auto period = std::chrono::nanoseconds(1000000000LL / hertz);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::this_thread::sleep_for(period - now % period);
        return S_OK;
    }
    int adapter_, index_;
    LiveToken live_;
};

class AdapterObject final : public ComObject<AdapterObject, IDXGIAdapter> {
public:
    explicit AdapterObject(int index) : index_(index) {}
    HRESULT EnumOutputs(UINT index, IDXGIOutput** output) override
    {
        KY_D3D11_RECORD("IDXGIAdapter::EnumOutputs(" + std::to_string(index) + ")");
        if (!output) return E_INVALIDARG;
        *output = nullptr;
        // Each call makes a new output object, which the caller owns.
        if (static_cast<int>(index) >= DisplayCount()) return DXGI_ERROR_NOT_FOUND;
        *output = new OutputObject(index_, static_cast<int>(index));
        return S_OK;
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        KY_D3D11_RECORD("IDXGIAdapter::GetDesc(" + std::to_string(index_) + ")");
        if (!desc) return E_INVALIDARG;
        *desc = DXGI_ADAPTER_DESC{};
        KyGpu::Caps caps{};
        // Under the double, the name carries the adapter index. Otherwise it is the probed
        // renderer string, or plain "OpenGL" when probing fails.
        const std::string name = D3D11DoubleEnabled()  ? "Recording adapter " + std::to_string(index_)
                                 : KyGpu::Probe(&caps) ? std::string("OpenGL ") + caps.renderer
                                                       : std::string("OpenGL");
        CopyName(desc->Description, 128, name);
        // The LUID's low part is index+1, so it differs for each adapter.
        desc->AdapterLuid = LUID{static_cast<DWORD>(index_ + 1), 0};
        return S_OK;
    }
    int index_;
    LiveToken live_;
};

// A swap chain with a single back buffer texture whatever BufferCount says. A multisampled buffer
// also gets a single-sample resolve texture, which Present shows instead.
class SwapChainObject final : public ComObject<SwapChainObject, IDXGISwapChain> {
public:
    ~SwapChainObject()
    {
        if (buffer_) buffer_->Release();
        if (resolved_.name) KyGpu::TextureDestroy(&resolved_);
    }

    HRESULT Present(UINT syncInterval, UINT flags) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::Present(" + std::to_string(syncInterval) + "," + Hex(flags) + ")");
        // Without GL, presenting only records the call.
        if (!live_.gl) return S_OK;
        const KyGpu::Texture* shown = &buffer_->core_;
        if (shown->kind == KyGpu::TextureKind::Multisample) {
            // A multisampled buffer is resolved into resolved_ first, and that texture is what
            // gets shown.
            KyGpu::Resolve(resolved_, 0, 0, *shown);
            shown = &resolved_;
        }
        int width = 0, height = 0;
        // Fails when the window's drawable size cannot be read.
        if (!KyGpu::WindowDrawableSize(desc_.OutputWindow, &width, &height)) return DXGI_ERROR_INVALID_CALL;
        const KyGpu::PresentRect from{0, 0, shown->width, shown->height};
        const KyGpu::PresentRect to{0, 0, width, height};
        // Scaling is requested only when the drawable size differs from the buffer, such as a
        // 1280x720 buffer in a 1920x1080 window.
        const bool scaled = width != shown->width || height != shown->height;
        // Any positive sync interval becomes 1, so 2 waits just as 1 does.
        return KyGpu::Present(desc_.OutputWindow, *shown, from, to, scaled, syncInterval > 0 ? 1 : 0)
                   ? S_OK
                   : DXGI_ERROR_INVALID_CALL;
    }

    HRESULT GetBuffer(UINT index, REFIID iid, void** surface) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::GetBuffer(" + std::to_string(index) + ")");
        if (!surface) return E_INVALIDARG;
        *surface = nullptr;
        // Only buffer 0 exists; QueryInterface gives the caller its own reference.
        if (index != 0) return DXGI_ERROR_INVALID_CALL;
        return buffer_->QueryInterface(iid, surface);
    }

    HRESULT SetFullscreenState(BOOL fullScreen, IDXGIOutput*) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::SetFullscreenState(" + std::to_string(fullScreen) + ")");
        // Only the Windowed flag changes; the window itself is untouched.
        desc_.Windowed = fullScreen ? FALSE : TRUE;
        return S_OK;
    }

    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::GetDesc()");
        if (!desc) return E_INVALIDARG;
        *desc = desc_;
        return S_OK;
    }

    HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::ResizeBuffers(" + std::to_string(count) + "," + std::to_string(width) + "," +
                        std::to_string(height) + "," + FormatName(format) + ")");
        // Every reference to the buffers must be gone first.
        buffer_->AddRef();
        // With only the swap chain's reference, AddRef makes 2 and Release returns 1. Any larger
        // result means a caller still holds the buffer, so the resize is refused.
        if (buffer_->Release() > 1) return DXGI_ERROR_INVALID_CALL;
        if (count > 16) return E_INVALIDARG;
        DXGI_SWAP_CHAIN_DESC next = desc_;
        // A count of 0 keeps the old count and UNKNOWN keeps the old format. MakeBuffers resolves
        // a width or height of 0, and the flags are replaced outright.
        if (count) next.BufferCount = count;
        if (format != DXGI_FORMAT_UNKNOWN) next.BufferDesc.Format = format;
        next.BufferDesc.Width = width;
        next.BufferDesc.Height = height;
        next.Flags = flags;
        return MakeBuffers(next);
    }

    HRESULT GetContainingOutput(IDXGIOutput** output) override
    {
        KY_D3D11_RECORD("IDXGISwapChain::GetContainingOutput()");
        if (!output) return E_INVALIDARG;
        *output = nullptr;
        // Always reports output 0 of adapter 0 when any display exists, whichever window the chain
        // uses.
        if (DisplayCount() == 0) return DXGI_ERROR_NOT_FOUND;
        *output = new OutputObject(0, 0);
        return S_OK;
    }

    // Makes the buffers of a description (sizes of 0 take the window's
    // client size) and keeps it.
    HRESULT MakeBuffers(DXGI_SWAP_CHAIN_DESC desc)
    {
        // Zero sizes take the double's window knobs, or the window's drawable size in GL mode. A
        // size still not positive becomes 1, so a 1280x0 drawable yields a 1280x1 buffer.
        if (desc.BufferDesc.Width == 0 || desc.BufferDesc.Height == 0) {
            int width = DoubleKnobs().windowWidth, height = DoubleKnobs().windowHeight;
            if (live_.gl) KyGpu::WindowDrawableSize(desc.OutputWindow, &width, &height);
            if (desc.BufferDesc.Width == 0) desc.BufferDesc.Width = static_cast<UINT>(width > 0 ? width : 1);
            if (desc.BufferDesc.Height == 0) desc.BufferDesc.Height = static_cast<UINT>(height > 0 ? height : 1);
        }
        D3D11_TEXTURE2D_DESC texture{};
        texture.Width = desc.BufferDesc.Width;
        texture.Height = desc.BufferDesc.Height;
        texture.MipLevels = 1;
        texture.ArraySize = 1;
        texture.Format = desc.BufferDesc.Format;
        texture.SampleDesc = desc.SampleDesc;
        texture.Usage = D3D11_USAGE_DEFAULT;
        texture.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        auto* made = new TextureObject();
        made->desc2D_ = texture;
        made->format_ = texture.Format;
        made->swapChainBuffer_ = 1;
        // A sample count above 1 makes a multisample texture. The buffer is both a render target
        // and a shader resource, with one mip and one slice.
        made->core_.kind = texture.SampleDesc.Count > 1 ? KyGpu::TextureKind::Multisample : KyGpu::TextureKind::Flat;
        made->core_.format = CoreFormat(texture.Format, texture.BindFlags);
        made->core_.width = static_cast<int>(texture.Width);
        made->core_.height = static_cast<int>(texture.Height);
        made->core_.samples = static_cast<int>(texture.SampleDesc.Count);
        // On failure the new texture is released, and the old buffer, resolve texture and
        // description stay as they were, since none has been replaced yet.
        if (live_.gl && !KyGpu::TextureCreate(&made->core_)) {
            made->Release();
            return E_OUTOFMEMORY;
        }
        if (buffer_) buffer_->Release();
        buffer_ = made;
        // The resolve texture is rebuilt for each new buffer so its size and format match. It is
        // made only in GL mode with multisampling.
        if (resolved_.name) KyGpu::TextureDestroy(&resolved_);
        if (live_.gl && made->core_.kind == KyGpu::TextureKind::Multisample) {
            resolved_ = KyGpu::Texture{};
            resolved_.format = made->core_.format;
            resolved_.width = made->core_.width;
            resolved_.height = made->core_.height;
            KyGpu::TextureCreate(&resolved_);
        }
        // The description is stored only once the buffers exist, so GetDesc reports the sizes
        // actually used.
        desc_ = desc;
        return S_OK;
    }

    DXGI_SWAP_CHAIN_DESC desc_{};
    // Owned reference, replaced by MakeBuffers and released by the destructor.
    TextureObject* buffer_ = nullptr;
    KyGpu::Texture resolved_;
    LiveToken live_;
};

class FactoryObject final : public ComObject<FactoryObject, IDXGIFactory> {
public:
    void* Find(REFIID iid) { return iid == IID_IDXGIFactory ? static_cast<IDXGIFactory*>(this) : nullptr; }

    HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override
    {
        KY_D3D11_RECORD("IDXGIFactory::EnumAdapters(" + std::to_string(index) + ")");
        if (!adapter) return E_INVALIDARG;
        *adapter = nullptr;
        // The double offers as many adapters as its knob says. GL offers one, or none when no
        // adapter is offered.
        const int count = D3D11DoubleEnabled() ? DoubleKnobs().adapters : KyGpu::AdapterOffered() ? 1 : 0;
        if (static_cast<int>(index) >= count) return DXGI_ERROR_NOT_FOUND;
        *adapter = new AdapterObject(static_cast<int>(index));
        return S_OK;
    }

    HRESULT MakeWindowAssociation(HWND, UINT flags) override
    {
        KY_D3D11_RECORD("IDXGIFactory::MakeWindowAssociation(" + Hex(flags) + ")");
        return S_OK;
    }

    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) override
    {
        KY_D3D11_RECORD(desc ? "IDXGIFactory::CreateSwapChain(" + std::to_string(desc->BufferDesc.Width) + "x" +
                                   std::to_string(desc->BufferDesc.Height) + "," +
                                   std::to_string(desc->BufferDesc.RefreshRate.Numerator) + "/" +
                                   std::to_string(desc->BufferDesc.RefreshRate.Denominator) + "," +
                                   FormatName(desc->BufferDesc.Format) + ",samples " +
                                   std::to_string(desc->SampleDesc.Count) + "/" +
                                   std::to_string(desc->SampleDesc.Quality) + ",windowed " +
                                   std::to_string(desc->Windowed) + ")"
                             : "IDXGIFactory::CreateSwapChain(null)");
        if (!swapChain) return E_INVALIDARG;
        *swapChain = nullptr;
        void* asDevice = nullptr;
        // QueryInterface adds a reference to the device, which is released once its GL mode and
        // multisample levels have been read.
        if (!device || !desc || device->QueryInterface(IID_ID3D11Device, &asDevice) != S_OK) return E_INVALIDARG;
        auto* d3dDevice = static_cast<ID3D11Device*>(asDevice);
        UINT levels = 0;
        // The levels feed the Quality check below: with 4 samples and one level, Quality 0 passes
        // and 1 fails. An unsupported count gives 0 levels, so every Quality fails.
        d3dDevice->CheckMultisampleQualityLevels(desc->BufferDesc.Format, desc->SampleDesc.Count, &levels);
        const bool gl = static_cast<DeviceObject*>(d3dDevice)->gl_;
        d3dDevice->Release();
        const DXGI_FORMAT format = desc->BufferDesc.Format;
        // Only the two 8-bit RGBA and BGRA formats and 1 to 16 buffers are accepted. IsWindow is
        // checked only in GL mode, so the double accepts any non-null handle.
        if ((format != DXGI_FORMAT_R8G8B8A8_UNORM && format != DXGI_FORMAT_B8G8R8A8_UNORM) || desc->BufferCount < 1 ||
            desc->BufferCount > 16 || desc->SampleDesc.Quality >= levels || !desc->OutputWindow ||
            (gl && !IsWindow(desc->OutputWindow)))
            return DXGI_ERROR_INVALID_CALL;
        if (!CreationAllowed(D3D11Kind::SwapChain)) return E_OUTOFMEMORY;
        // In GL mode the window is prepared before the chain is built.
        if (gl && !KyGpu::WindowPrepare(desc->OutputWindow)) return DXGI_ERROR_INVALID_CALL;
        auto* made = new SwapChainObject();
        const HRESULT result = made->MakeBuffers(*desc);
        if (result != S_OK) {
            made->Release();
            return result;
        }
        // A fullscreen request only clears the Windowed flag, after the buffers exist.
        if (!desc->Windowed) made->SetFullscreenState(TRUE, nullptr);
        *swapChain = made;
        return S_OK;
    }

    LiveToken live_;
};

}  // namespace

HRESULT MakeFactory(void** factory)
{
    *factory = static_cast<IDXGIFactory*>(new FactoryObject());
    return S_OK;
}

bool D3D11WindowRead(HWND window, int width, int height, uint8_t* out)
{
    // Forwards straight to the GPU core's read of a width-by-height window image into out.
    return KyGpu::WindowRead(window, width, height, out);
}

}  // namespace KyPlatform

using namespace KyPlatform;

HRESULT CreateDXGIFactory(REFIID iid, void** factory)
{
    KY_D3D11_RECORD("CreateDXGIFactory()");
    if (!factory) return E_INVALIDARG;
    *factory = nullptr;
    // Only IDXGIFactory is offered. Other interface ids give E_NOINTERFACE before any creation is
    // counted.
    if (!(iid == IID_IDXGIFactory)) return E_NOINTERFACE;
    if (!CreationAllowed(D3D11Kind::Factory)) return E_OUTOFMEMORY;
    return MakeFactory(factory);
}

namespace {
// Export table for the module named dxgi.dll, listing CreateDXGIFactory.
const ModuleExport kDxgiExports[] = {KY_EXPORT(CreateDXGIFactory)};
}  // namespace
namespace KyPlatform {
KY_MODULE(kDxgiModule, u"dxgi.dll", kDxgiExports);
}  // namespace KyPlatform

#pragma once
// DXGI as far as the engine's Direct3D 11 renderer uses it: the factory, its
// adapters and outputs, swap chains and the DXGI view of a device. The module
// is "dxgi.dll"; CreateDXGIFactory is bound at run time. Formats keep their
// public numbers (the engine logs and stores them).
#include "com.h"
#include "display.h"
#include "types.h"

enum DXGI_FORMAT : UINT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R32G32B32_FLOAT = 6,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R32G32_FLOAT = 16,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UINT = 30,
    DXGI_FORMAT_R16G16_FLOAT = 34,
    DXGI_FORMAT_R16G16_UNORM = 35,
    DXGI_FORMAT_R32_TYPELESS = 39,
    DXGI_FORMAT_D32_FLOAT = 40,
    DXGI_FORMAT_R32_FLOAT = 41,
    DXGI_FORMAT_R32_UINT = 42,
    DXGI_FORMAT_R24G8_TYPELESS = 44,
    DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
    DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
    DXGI_FORMAT_R8G8_UNORM = 49,
    DXGI_FORMAT_R16_FLOAT = 54,
    DXGI_FORMAT_D16_UNORM = 55,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R16_UINT = 57,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_BC1_UNORM = 71,
    DXGI_FORMAT_BC2_UNORM = 74,
    DXGI_FORMAT_BC3_UNORM = 77,
    DXGI_FORMAT_B5G6R5_UNORM = 85,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
};

#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002u)
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001u)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004u)
#define DXGI_STATUS_OCCLUDED ((HRESULT)0x087A0001)

#define DXGI_USAGE_SHADER_INPUT 0x10u
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x20u
#define DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH 2u
#define DXGI_MWA_NO_WINDOW_CHANGES 1u
#define DXGI_MWA_NO_ALT_ENTER 2u

enum DXGI_SWAP_EFFECT : UINT { DXGI_SWAP_EFFECT_DISCARD = 0, DXGI_SWAP_EFFECT_SEQUENTIAL = 1 };
enum DXGI_MODE_SCANLINE_ORDER : UINT { DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0 };
enum DXGI_MODE_SCALING : UINT { DXGI_MODE_SCALING_UNSPECIFIED = 0 };
enum DXGI_MODE_ROTATION : UINT { DXGI_MODE_ROTATION_UNSPECIFIED = 0, DXGI_MODE_ROTATION_IDENTITY = 1 };

struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
};

struct DXGI_MODE_DESC {
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
};

struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

struct DXGI_SWAP_CHAIN_DESC {
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    BOOL Windowed;
    DXGI_SWAP_EFFECT SwapEffect;
    UINT Flags;
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
};

struct IDXGIOutput : IUnknown {
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
    // Returns at the start of the output's next refresh period.
    virtual HRESULT WaitForVBlank() = 0;

protected:
    ~IDXGIOutput() = default;
};

struct IDXGIAdapter : IUnknown {
    // DXGI_ERROR_NOT_FOUND past the last output.
    virtual HRESULT EnumOutputs(UINT index, IDXGIOutput** output) = 0;
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;

protected:
    ~IDXGIAdapter() = default;
};

struct IDXGISwapChain : IUnknown {
    // Shows buffer 0 in the output window; sync interval 0 shows at once,
    // 1 at the next refresh.
    virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
    virtual HRESULT GetBuffer(UINT buffer, REFIID iid, void** surface) = 0;
    virtual HRESULT SetFullscreenState(BOOL fullScreen, IDXGIOutput* target) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
    // Fails while a buffer obtained through GetBuffer is still referenced.
    virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
    virtual HRESULT GetContainingOutput(IDXGIOutput** output) = 0;

protected:
    ~IDXGISwapChain() = default;
};

struct IDXGIFactory : IUnknown {
    // DXGI_ERROR_NOT_FOUND past the last adapter.
    virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
    virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
    // device: the ID3D11Device that renders into the swap chain.
    virtual HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) = 0;

protected:
    ~IDXGIFactory() = default;
};

struct IDXGIDevice1 : IUnknown {
    virtual HRESULT SetMaximumFrameLatency(UINT frames) = 0;

protected:
    ~IDXGIDevice1() = default;
};

inline constexpr IID IID_IDXGIFactory{0x7A3C51E0, 0x2B14, 0x4C6D, {0x8E, 0x01, 0x5F, 0x2A, 0x90, 0x3D, 0x11, 0x01}};
inline constexpr IID IID_IDXGIAdapter{0x7A3C51E0, 0x2B14, 0x4C6D, {0x8E, 0x01, 0x5F, 0x2A, 0x90, 0x3D, 0x11, 0x02}};
inline constexpr IID IID_IDXGIOutput{0x7A3C51E0, 0x2B14, 0x4C6D, {0x8E, 0x01, 0x5F, 0x2A, 0x90, 0x3D, 0x11, 0x03}};
inline constexpr IID IID_IDXGISwapChain{0x7A3C51E0, 0x2B14, 0x4C6D, {0x8E, 0x01, 0x5F, 0x2A, 0x90, 0x3D, 0x11, 0x04}};
inline constexpr IID IID_IDXGIDevice1{0x7A3C51E0, 0x2B14, 0x4C6D, {0x8E, 0x01, 0x5F, 0x2A, 0x90, 0x3D, 0x11, 0x05}};

// The entry point bound from "dxgi.dll".
HRESULT CreateDXGIFactory(REFIID iid, void** factory);
typedef HRESULT (*PFN_CREATE_DXGI_FACTORY)(REFIID iid, void** factory);

#pragma once
// Hooks with which tests drive the Direct3D 11 and Direct3D 9 stand-ins: the
// call-recording doubles (no GL at all: every call of the device, the
// context, the factory, adapters, outputs and swap chains is written to a
// list, and the knobs decide what the "hardware" offers), the counts of live
// stand-in objects, and the read-back of a window's presented picture.
// Nothing here has a Windows name. The GPU core under both stand-ins
// reports GL's errors and the programs that fail to build.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "d3d9.h"
#include "types.h"

namespace KyPlatform {

// ---- The GPU core ----------------------------------------------------------------------------------------

// GL errors as the driver reports them (through its debug output, where the
// context offers one), each naming the GL call that raised it: watched from
// the start in debug builds, in others from GpuErrorsWatch(true) on. Errors
// that a creation takes as its own result (E_OUTOFMEMORY) are not listed.
void GpuErrorsWatch(bool on);
// The errors reported since the last take, one line each.
std::vector<std::string> GpuErrorsTake();
// The failures written to stderr since the last take: each shader that fails
// to compile and each pair that fails to link, once, with GL's message and
// the names of the shader records.
std::vector<std::string> GpuFailuresTake();
// GL shaders compiled and programs linked since the start, or tried.
int GpuProgramBuilds();
// Whether GL runs on a GPU is tried in a process of its own (the program
// started again), whose answer is waited for this long at most: a check
// past it is ended, and the program goes on without GL. A close signal
// (SIGINT, SIGTERM) during the wait ends the check at once, with the same
// result. GpuCheckLimitSet changes the limit for tests (zero: this one
// again). In builds with assertions, KY_GL_CHECK_HANG=1 in the environment
// makes the check process wait for ever before it tries GL, for tests.
inline constexpr std::chrono::milliseconds kGpuCheckLimit{30000};
void GpuCheckLimitSet(std::chrono::milliseconds limit);
// A test hook: from now on every program whose name (the shader records'
// names, as in the failure lines) holds `name` gets a pixel shader that GL
// compiles but does not link; "" refuses none.
void GpuProgramsRefuse(const std::string& name);

// Kinds of object whose Nth creation a test can make fail.
enum class D3D11Kind : int {
    Buffer,
    Texture2D,
    Texture3D,
    ShaderResourceView,
    RenderTargetView,
    DepthStencilView,
    InputLayout,
    VertexShader,
    PixelShader,
    BlendState,
    DepthStencilState,
    RasterizerState,
    SamplerState,
    SwapChain,
    Device,
    DeferredContext,
    Factory,
    Count
};

struct D3D11DoubleKnobs {
    // The highest feature level the double's device supports (a
    // D3D_FEATURE_LEVEL value).
    int featureLevel = 0xb000;
    int adapters = 1;
    int outputsPerAdapter = 1;
    // Per DXGI format number (below 128): support bits that replace the
    // double's own answer (-1 keeps it: every format the stand-in knows,
    // with texture, render-target or depth support as GL would have it).
    int64_t formatSupport[128];
    // Per DXGI format: the highest multisample count (-1: 4 for formats that
    // can be targets, 1 for the others) and the quality levels it reports for
    // every count up to that (-1: 1).
    int multisampleMaxCount[128];
    int multisampleLevels[128];
    // The creation numbered failAt (from 1, counted since the double was
    // enabled) of the object kind failKind fails with E_OUTOFMEMORY.
    D3D11Kind failKind = D3D11Kind::Count;
    int failAt = 0;
    // The client size of any window the double makes a swap chain for.
    int windowWidth = 640, windowHeight = 480;
    D3D11DoubleKnobs()
    {
        for (int i = 0; i < 128; ++i) formatSupport[i] = -1, multisampleMaxCount[i] = -1, multisampleLevels[i] = -1;
    }
};

// Switches the double on (the stand-in then makes GL-less objects) and
// empties the call list; off again with D3D11DoubleDisable. Objects made in
// one mode must be released before switching.
void D3D11DoubleEnable(const D3D11DoubleKnobs& knobs);
void D3D11DoubleDisable();
bool D3D11DoubleEnabled();
// The calls since the double was enabled, as "Interface::Method(arguments)".
std::vector<std::string>& D3D11DoubleCalls();
// Stand-in objects alive now (both modes).
int D3D11LiveObjects();
// GL programs the GPU core has compiled and linked so far in the process.
int GpuProgramBuilds();
// Compiles and links the GLSL of a vertex and a pixel shader record in the
// current GL context (each text compiled once); false, with the compiler's
// or linker's message, when a record is malformed, gives no GLSL or fails.
bool D3D11ShaderRecordsLink(const void* vertexCode, size_t vertexSize, const void* pixelCode, size_t pixelSize,
                            std::string* error);
// Reads the last picture presented into a window as rows of R, G, B, A
// bytes, top row first; false when nothing can be read.
bool D3D11WindowRead(HWND window, int width, int height, uint8_t* out);
// GL buffer storages the GPU core has made so far (each buffer's first, and
// every one that replaced a buffer's storage).
uint64_t GpuBufferStorageCount();

// ---- Direct3D 9 ----------------------------------------------------------------------------------------

// Kinds of call whose Nth use a test can make fail.
enum class D3D9Kind : int {
    Texture,
    CubeTexture,
    VolumeTexture,
    RenderTarget,
    DepthStencil,
    OffscreenPlain,
    VertexBuffer,
    IndexBuffer,
    VertexDeclaration,
    VertexShader,
    PixelShader,
    Device,    // CreateDevice
    DeviceEx,  // CreateDeviceEx
    Lock,      // LockRect and LockBox of surfaces and textures
    Count
};

// What the stand-in's "hardware" offers, in both modes (the GL mode takes
// the texture size, sample count and compression from GL where these say 0).
struct D3D9Knobs {
    // Direct3DCreate9Ex succeeds (without: it answers D3DERR_NOTAVAILABLE).
    bool exportEx = false;
    // Below 2.0: the fixed-function profile; from 2.0 pixel shaders of the
    // project's records run.
    DWORD vertexShaderVersion = D3DVS_VERSION(1, 1);
    DWORD pixelShaderVersion = D3DPS_VERSION(1, 1);
    DWORD maxTextureBlendStages = 8;
    DWORD simultaneousTargets = 4;
    DWORD primitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                              D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND;
    DWORD textureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_CUBEMAP |
                        D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP;
    DWORD maxTextureSize = 0;  // 0: GL's, 4096 in the double
    DWORD maxPrimitiveCount = 0xFFFFF;
    DWORD maxVertexIndex = 0xFFFFFF;
    D3DFORMAT desktopFormat = D3DFMT_X8R8G8B8;
    // Display modes of a format (GetAdapterModeCount): X8R8G8B8 modes, and
    // the 16-bit formats, which X servers do not offer.
    UINT modes32 = 1;
    UINT modes16 = 0;
    // Formats CheckDeviceFormat refuses beyond those the stand-in cannot
    // make, per usage: 0 (sampled textures), D3DUSAGE_RENDERTARGET or
    // D3DUSAGE_DEPTHSTENCIL.
    std::vector<std::pair<DWORD, D3DFORMAT>> refused;
    // The highest multisample count per format (0: GL's, 4 in the double)
    // and the quality levels each count offers.
    std::vector<std::pair<D3DFORMAT, int>> maxSamples;
    int defaultMaxSamples = 0;
    DWORD qualityLevels = 1;
    // The uses numbered failAt .. failAt + failCount - 1 (from 1, counted
    // since the knobs were set) of the kind failKind fail.
    D3D9Kind failKind = D3D9Kind::Count;
    int failAt = 0;
    int failCount = 1;
    // The client size the double takes for any window.
    int windowWidth = 640, windowHeight = 480;
};

// Sets the knobs of the GL mode (and empties the counts of uses).
void D3D9KnobsSet(const D3D9Knobs& knobs);
// Switches the double on with its knobs (the stand-in then makes GL-less
// objects whose pixels live in memory, and draws nothing) and empties the
// call list; off again, with the default knobs, with D3D9DoubleDisable.
// Objects made in one mode must be released before switching.
void D3D9DoubleEnable(const D3D9Knobs& knobs);
void D3D9DoubleDisable();
bool D3D9DoubleEnabled();
// The calls since the double was enabled, as "Interface::Method(arguments)".
std::vector<std::string>& D3D9DoubleCalls();
// The draws the double received, with copies of their vertices and indices.
struct D3D9DrawRecord {
    int type;  // D3DPRIMITIVETYPE
    int primitives;
    int stride;
    DWORD fvf;
    std::vector<uint8_t> vertices;
    std::vector<uint8_t> indices;  // 16- or 32-bit, empty for DrawPrimitiveUP
};
std::vector<D3D9DrawRecord>& D3D9DoubleDraws();
// Makes every device report the loss of its hardware (TestCooperativeLevel
// and Present answer D3DERR_DEVICELOST) until called with false.
void D3D9DeviceLoss(bool lost);
// Stand-in objects alive now (both modes).
int D3D9LiveObjects();

}  // namespace KyPlatform

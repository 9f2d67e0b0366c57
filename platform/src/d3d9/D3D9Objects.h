#pragma once
// The Direct3D 9 stand-in's objects. Pixels live in a Store: a GL texture
// (the default pool and render targets), memory (the system-memory and
// managed pools; a managed store keeps both, GL following every write), or,
// in the recording double's mode, memory alone. Surfaces and textures are
// COM objects over a shared Store; a surface of a texture level names the
// face and the level. Every COM object counts towards the live objects and,
// over GL, keeps the core's context alive.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ComObject.h"
#include "GpuCore.h"
#include "win/d3d9.h"
#include "win/kygpu.h"
#include "win/kyshader.h"

namespace KyPlatform::D9 {

// ---- The double and the knobs --------------------------------------------------------------------------------
const D3D9Knobs& Knobs();
// Whether the double is on: the one test a call of the stand-in makes
// before it builds the text of its record.
extern bool gDoubleOn;
inline bool Double() { return gDoubleOn; }
void Record(std::string call);
// Writes a call to the double's list; while the double is off the call's
// text is not even built.
#define KY_D3D9_RECORD(call)                                             \
    do {                                                                 \
        if (::KyPlatform::D9::gDoubleOn) ::KyPlatform::D9::Record(call); \
    } while (0)
// Counts a use of a kind; false when the knobs make this one fail.
bool Allowed(D3D9Kind kind);
std::string Hex(uint32_t value);
std::string Ptr(const void* pointer);
bool DeviceLost();
// Keeps a draw's vertices for the double's list.
void RecordDraw(D3D9DrawRecord record);

// Counts the live COM objects; over GL it also holds the core's context.
struct LiveToken {
    bool gl;
    LiveToken();
    ~LiveToken();
    LiveToken(const LiveToken&) = delete;
    LiveToken& operator=(const LiveToken&) = delete;
};

// A reference on the core's context (no object count), for stores.
struct ContextHold {
    bool gl;
    explicit ContextHold(bool acquire);
    ~ContextHold();
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;
};

// ---- Formats --------------------------------------------------------------------------------------------------
struct FormatInfo {
    D3DFORMAT format;
    KyGpu::Format core;  // Unknown: the stand-in cannot make it
    uint8_t bytes;       // per pixel, or per 4 x 4 block
    bool block;
    bool depth;
    bool target;  // can be drawn into
    GLint swizzle[4];
    const char* name;
};
// Null for formats the stand-in does not know at all.
const FormatInfo* FormatOf(D3DFORMAT format);
// Writes a D3DCOLOR (0xAARRGGBB) as one pixel of the format; false for
// formats it cannot fill.
bool PackColour(const FormatInfo& format, D3DCOLOR colour, uint8_t* out);
// The usage class of CheckDeviceFormat: 0 textures, D3DUSAGE_RENDERTARGET,
// D3DUSAGE_DEPTHSTENCIL.
bool FormatUsable(D3DFORMAT format, DWORD usage);

// Video formats (YV12, YUY2, UYVY): off-screen plain surfaces only, their
// pixels shown through an X8R8G8B8 surface that copies read.
bool YuvFormat(D3DFORMAT format);
bool YuvFormatUsable(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE resource);
HRESULT MakeYuvSurface(bool gl, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                       HANDLE* shared);

// ---- Pixel storage ------------------------------------------------------------------------------------------------
class Store {
public:
    // kind Flat, Cube (6 faces), Volume or Multisample; memory: keep the
    // pixels in memory; gpu: make the GL texture (never in the double).
    Store(const FormatInfo& format, KyGpu::TextureKind kind, int width, int height, int depth, int levels, int samples,
          bool memory, bool gpu);
    ~Store();
    bool Valid() const { return valid_; }

    int Width(int level) const { return KyGpu::LevelSize(width_, level); }
    int Height(int level) const { return KyGpu::LevelSize(height_, level); }
    int Depth(int level) const { return kind_ == KyGpu::TextureKind::Volume ? KyGpu::LevelSize(depth_, level) : 1; }
    // Row pitch (whole 4-byte words) and rows (of blocks when compressed).
    size_t Pitch(int level) const;
    int Rows(int level) const { return KyGpu::RowCount(format_.core, Height(level)); }
    size_t SlicePitch(int level) const { return Pitch(level) * static_cast<size_t>(Rows(level)); }
    uint8_t* Memory(int face, int level);

    // The pixels of a rectangle (whole blocks when compressed) of one level
    // of one face (a slice range of a volume); rows `pitch` bytes apart.
    bool Read(int face, int level, const RECT& rect, int front, int back, uint8_t* out, size_t pitch,
              size_t slicePitch);
    void Write(int face, int level, const RECT& rect, int front, int back, const uint8_t* in, size_t pitch,
               size_t slicePitch);
    // Memory to GL for one level of one face.
    void Upload(int face, int level, const RECT& rect);
    void Fill(int face, int level, const RECT& rect, D3DCOLOR colour);

    const FormatInfo& format_;
    KyGpu::TextureKind kind_;
    int width_, height_, depth_, levels_, faces_, samples_;
    bool memory_;
    ContextHold context_;
    KyGpu::Texture core_;

private:
    struct FreeBytes {
        size_t size = 0;  // of a mapped block; 0 for one from calloc
        void operator()(uint8_t* bytes) const;
    };
    bool valid_ = true;
    std::vector<std::unique_ptr<uint8_t[], FreeBytes>> pixels_;  // [face * levels + level]
};

// ---- Resources
// -------------------------------------------------------------------------------------------------------
class Device;

// What surfaces and textures share: where their pixels are and how they
// may be used.
struct ResourceInfo {
    std::shared_ptr<Store> store;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    bool lockable = false;  // beyond the pool's own rule (lockable targets, the back buffer)
    uint64_t id = 0;
    bool Lockable() const;
};

// A lock of one level of one face: memory when the store keeps it, else a
// copy read from GL and written back at the unlock.
struct LockState {
    bool locked = false;
    bool readOnly = false;
    RECT rect{};
    int front = 0, back = 1;
    std::vector<uint8_t> copy;
};
HRESULT LockLevel(ResourceInfo& info, LockState& state, int face, int level, const RECT* rect, const D3DBOX* box,
                  DWORD flags, void** bits, INT* pitch, INT* slicePitch);
HRESULT UnlockLevel(ResourceInfo& info, LockState& state, int face, int level);

class Surface final : public ComObject<Surface, IDirect3DSurface9> {
public:
    Surface(const ResourceInfo& info, int face, int level, D3DRESOURCETYPE container);
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    int Width() const { return info_.store->Width(level_); }
    int Height() const { return info_.store->Height(level_); }
    KyGpu::Attachment Attachment() const { return KyGpu::Attachment{&info_.store->core_, level_, face_}; }

    ResourceInfo info_;
    int face_, level_;
    D3DRESOURCETYPE container_;  // D3DRTYPE_SURFACE for a surface of its own
    LockState lock_;
    LiveToken live_;
};
Surface* SurfaceOf(IDirect3DSurface9* surface);
// The RGB surface of a video-format surface; null for any other surface.
Surface* YuvShownSurface(IDirect3DSurface9* surface);

// What the three texture kinds share.
class TextureBase {
public:
    virtual ~TextureBase() = default;
    ResourceInfo info_;
    std::vector<LockState> locks_;  // [face * levels + level]
};
TextureBase* TextureOf(IDirect3DBaseTexture9* texture);

class Texture final : public ComObject<Texture, IDirect3DTexture9>, public TextureBase {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(info_.store->levels_); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    LiveToken live_;
};

class CubeTexture final : public ComObject<CubeTexture, IDirect3DCubeTexture9>, public TextureBase {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(info_.store->levels_); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    LiveToken live_;
};

class VolumeTexture final : public ComObject<VolumeTexture, IDirect3DVolumeTexture9>, public TextureBase {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(info_.store->levels_); }
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;
    LiveToken live_;
};

// Vertex and index buffers: memory always (locks return it), GL following
// each unlock.
class BufferBase {
public:
    virtual ~BufferBase();
    ContextHold context_{!Double()};
    std::vector<uint8_t> data_;
    DWORD usage_ = 0;
    D3DPOOL pool_ = D3DPOOL_DEFAULT;
    GLuint name_ = 0;
    bool locked_ = false;
    UINT lockOffset_ = 0, lockSize_ = 0;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
};

class VertexBuffer final : public ComObject<VertexBuffer, IDirect3DVertexBuffer9>, public BufferBase {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        return BufferBase::Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return BufferBase::Unlock(); }
    DWORD fvf_ = 0;
    LiveToken live_;
};

class IndexBuffer final : public ComObject<IndexBuffer, IDirect3DIndexBuffer9>, public BufferBase {
public:
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        return BufferBase::Lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return BufferBase::Unlock(); }
    D3DFORMAT format_ = D3DFMT_INDEX16;
    LiveToken live_;
};

class Declaration final : public ComObject<Declaration, IDirect3DVertexDeclaration9> {
public:
    std::vector<D3DVERTEXELEMENT9> elements_;
    LiveToken live_;
};

class VertexShader final : public ComObject<VertexShader, IDirect3DVertexShader9> {
public:
    KyShader::Record record_{};
    uint64_t id_ = 0;
    LiveToken live_;
};

class PixelShader final : public ComObject<PixelShader, IDirect3DPixelShader9> {
public:
    KyShader::Record record_{};
    uint64_t id_ = 0;
    LiveToken live_;
};

// The GLSL of a pixel shader record of the Direct3D 9 families ("" for
// records without a GLSL form); its varyings are the fixed-function
// pipeline's.
std::string PixelShaderGlsl(const KyShader::Record& record);

// ---- The device -------------------------------------------------------------------------------------------------
// Everything a draw reads.
struct DeviceState {
    DWORD render[KY_D3DRS_COUNT];
    DWORD sampler[16][14];
    DWORD stage[8][29];
    IDirect3DBaseTexture9* textures[16] = {};
    D3DMATRIX world, view, projection, texture[8];
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
    IDirect3DSurface9* targets[4] = {};
    IDirect3DSurface9* depth = nullptr;
    DWORD fvf = 0;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    float vsFloat[256][4] = {};
    int vsInt[16][4] = {};
    BOOL vsBool[16] = {};
    float psFloat[224][4] = {};
    int psInt[16][4] = {};
    BOOL psBool[16] = {};
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT streamOffset = 0, streamStride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;
    std::map<DWORD, D3DLIGHT9> lights;
    std::map<DWORD, bool> lightOn;
    D3DMATERIAL9 material{};
    bool inScene = false;
};

class Direct3D;

class Device final : public ComObject<Device, IDirect3DDevice9Ex> {
public:
    Device(bool gl, const D3DPRESENT_PARAMETERS& parameters, HWND focus, bool ex);
    ~Device();
    bool Valid() const { return backBuffer_ != nullptr; }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                      HANDLE* shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE* shared) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT CreateVertexShader(const DWORD* code, SIZE_T codeSize, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const DWORD* code, SIZE_T codeSize, IDirect3DPixelShader9** shader) override;
    HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT TestCooperativeLevel() override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    HRESULT SetMaximumFrameLatency(UINT frames) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* values, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT start, const int* values, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* values, UINT count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitives,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitives) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                          const POINT* destinationPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
    HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty) override;

    // The swap chain's present (also the device's).
    HRESULT PresentChain(const RECT* source, const RECT* destination, HWND window);
    void Caps(D3DCAPS9* caps) const;

    bool gl_;
    bool ex_;
    D3DPRESENT_PARAMETERS parameters_;
    HWND window_;
    Surface* backBuffer_ = nullptr;
    DeviceState state_;
    LiveToken live_;

private:
    void ResetState();
    // Bindings hold references.
    template <class T>
    static void Hold(T*& slot, T* object)
    {
        if (object) object->AddRef();
        if (slot) slot->Release();
        slot = object;
    }
    // Draws vertices (and indices) from memory or from the bound buffers.
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride, UINT vertexCount,
                 const void* indices, D3DFORMAT indexFormat, INT baseVertex, UINT startIndex, bool buffers);
    std::unique_ptr<struct Pipeline> pipeline_;
};

// The draw of the GL mode: programs from the fixed-function state (or a
// pixel shader record), the targets, the state and the vertices.
struct Pipeline {
    Pipeline();
    ~Pipeline();
    // vertices: null with buffers bound; count the vertices to read. A
    // program that GL does not build fails the draw.
    HRESULT Draw(Device& device, D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride,
                 UINT vertexCount, const void* indices, D3DFORMAT indexFormat, INT baseVertex, UINT startIndex);
    std::map<std::string, GLuint> programs;
    std::map<std::array<DWORD, 8>, GLuint> samplers;
    GLuint vertexStream = 0, indexStream = 0;  // of the up-pointer draws
    uint64_t generation = 0;
};

class SwapChain final : public ComObject<SwapChain, IDirect3DSwapChain9> {
public:
    explicit SwapChain(Device* device);
    ~SwapChain();
    HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty, DWORD flags) override;
    Device* device_;
    LiveToken live_;
};

class Direct3D final : public ComObject<Direct3D, IDirect3D9Ex> {
public:
    explicit Direct3D(bool ex) : ex_(ex) {}
    ~Direct3D();
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HMONITOR GetAdapterMonitor(UINT adapter) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resource, D3DFORMAT format) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE samples, DWORD* qualityLevels) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                         IDirect3DDevice9** device) override;
    HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                           D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device) override;
    bool ex_;
    LiveToken live_;

private:
    // The GL context stays made from the first device on for as long as this
    // object lives, so that the start-up's retries with other modes do not
    // make and tear down a context each.
    bool holdsContext_ = false;
    HRESULT Make(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters, bool ex,
                 Device** device);
};

// The capabilities of the "hardware" (the knobs over GL's limits).
void FillCaps(D3DCAPS9* caps);
// The highest multisample count of a format (1 when it cannot be multisampled).
int MaxSamples(D3DFORMAT format);
uint64_t NextId();
// The client size of a window (the knobs' size in the double).
void ClientSize(HWND window, int* width, int* height);

}  // namespace KyPlatform::D9

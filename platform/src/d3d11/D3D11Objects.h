#pragma once
// The Direct3D 11 and DXGI stand-in's objects. Each keeps its description;
// over the GPU core (the normal mode) it also holds its GL object and a
// reference on the core's context, so that it can be released after the
// device. In the recording double's mode it holds no GL object and every call
// is written to the double's list.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ComObject.h"
#include "GpuCore.h"
#include "win/d3d11.h"
#include "win/kygpu.h"
#include "win/kyshader.h"

namespace KyPlatform {

// ---- The double ------------------------------------------------------------------------------------------
const D3D11DoubleKnobs& DoubleKnobs();
// Whether the double is on: the one test a call of the stand-in makes
// before it builds the text of its record.
extern bool gD3D11DoubleOn;
void DoubleRecord(std::string call);
// Writes a call to the double's list; while the double is off the call's
// text is not even built.
#define KY_D3D11_RECORD(call)                                               \
    do {                                                                    \
        if (::KyPlatform::gD3D11DoubleOn) ::KyPlatform::DoubleRecord(call); \
    } while (0)
// Counts a creation of a kind; false when the knobs make this one fail.
bool CreationAllowed(D3D11Kind kind);
std::string Hex(uint32_t value);

// Counts live stand-in objects; a GL object's holder also keeps the core's
// context alive.
struct LiveToken {
    bool gl;
    LiveToken();
    ~LiveToken();
    LiveToken(const LiveToken&) = delete;
    LiveToken& operator=(const LiveToken&) = delete;
};

// ---- Formats ---------------------------------------------------------------------------------------------
// The core format of a DXGI format as a texture of the given bind flags
// (typeless depth formats are depth textures when bound as depth-stencil).
KyGpu::Format CoreFormat(DXGI_FORMAT format, UINT bindFlags);
// CheckFormatSupport's answer, 0 for formats the stand-in does not know.
UINT FormatSupport(DXGI_FORMAT format);
// Vertex attribute form of an input element format; false when it is none.
bool VertexFormat(DXGI_FORMAT format, KyGpu::VertexAttribute* attribute, uint8_t* componentType);
const char* FormatName(DXGI_FORMAT format);

// ---- Resources ---------------------------------------------------------------------------------------------
class BufferObject final : public ComObject<BufferObject, ID3D11Buffer> {
public:
    explicit BufferObject(const D3D11_BUFFER_DESC& desc) : desc_(desc) {}
    ~BufferObject();
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_BUFFER; }
    void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
    void* Find(REFIID iid);

    // Writes [left, right) of the GL buffer (`shadow_`, when there is one,
    // already holds the new bytes).
    void Write(UINT left, UINT right, const void* data);

    D3D11_BUFFER_DESC desc_;
    LiveToken live_;
    GLuint name_ = 0;
    std::vector<uint8_t> shadow_;  // CPU copy of staging and mapped buffers
    uint64_t id_ = 0;
};

// A 2D texture (flat, cube or multisampled) or a 3D texture.
class TextureObject final : public ComObject<TextureObject, ID3D11Texture2D, ID3D11Texture3D> {
public:
    TextureObject() = default;
    ~TextureObject();
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override
    {
        *dimension = volume_ ? D3D11_RESOURCE_DIMENSION_TEXTURE3D : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc2D_; }
    void GetDesc(D3D11_TEXTURE3D_DESC* desc) override { *desc = desc3D_; }
    void* Find(REFIID iid);
    ID3D11Resource* AsResource()
    {
        if (volume_) return static_cast<ID3D11Texture3D*>(this);
        return static_cast<ID3D11Texture2D*>(this);
    }

    int Width(int level) const { return KyGpu::LevelSize(core_.width, level); }
    int Height(int level) const { return KyGpu::LevelSize(core_.height, level); }
    int Depth(int level) const { return KyGpu::LevelSize(core_.depth, level); }
    // CPU memory of a staging subresource.
    uint8_t* Staging(UINT subresource, UINT* rowPitch, UINT* slicePitch);

    bool volume_ = false;
    D3D11_TEXTURE2D_DESC desc2D_{};
    D3D11_TEXTURE3D_DESC desc3D_{};
    DXGI_FORMAT format_ = DXGI_FORMAT_UNKNOWN;
    UINT levels_ = 1, layers_ = 1;
    LiveToken live_;
    KyGpu::Texture core_;                        // the GL texture (not for staging)
    std::vector<std::vector<uint8_t>> staging_;  // per subresource, for staging textures
    int swapChainBuffer_ = 0;                    // 1 for a swap chain's buffer
};

TextureObject* TextureOf(ID3D11Resource* resource);
BufferObject* BufferOf(ID3D11Resource* resource);

class ShaderResourceViewObject final : public ComObject<ShaderResourceViewObject, ID3D11ShaderResourceView> {
public:
    ShaderResourceViewObject(TextureObject* texture, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc);
    ~ShaderResourceViewObject();
    void GetResource(ID3D11Resource** resource) override;
    void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override { *desc = desc_; }
    TextureObject* texture_;
    D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
    LiveToken live_;
};

class RenderTargetViewObject final : public ComObject<RenderTargetViewObject, ID3D11RenderTargetView> {
public:
    RenderTargetViewObject(TextureObject* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc, int level, int layer);
    ~RenderTargetViewObject();
    void GetResource(ID3D11Resource** resource) override;
    void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) override { *desc = desc_; }
    KyGpu::Attachment Attachment() const { return KyGpu::Attachment{&texture_->core_, level_, layer_}; }
    TextureObject* texture_;
    D3D11_RENDER_TARGET_VIEW_DESC desc_;
    int level_, layer_;
    LiveToken live_;
};

class DepthStencilViewObject final : public ComObject<DepthStencilViewObject, ID3D11DepthStencilView> {
public:
    DepthStencilViewObject(TextureObject* texture, const D3D11_DEPTH_STENCIL_VIEW_DESC& desc, int level, int layer);
    ~DepthStencilViewObject();
    void GetResource(ID3D11Resource** resource) override;
    void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) override { *desc = desc_; }
    KyGpu::Attachment Attachment() const { return KyGpu::Attachment{&texture_->core_, level_, layer_}; }
    TextureObject* texture_;
    D3D11_DEPTH_STENCIL_VIEW_DESC desc_;
    int level_, layer_;
    LiveToken live_;
};

// ---- Shaders and layouts -------------------------------------------------------------------------------------
class ShaderObject final : public ComObject<ShaderObject, ID3D11VertexShader, ID3D11PixelShader> {
public:
    explicit ShaderObject(const KyShader::Record& record);
    ~ShaderObject();
    KyShader::Record record_;
    std::string glsl_;  // empty while the family has no GLSL form yet
    uint64_t id_;
    LiveToken live_;
};
ShaderObject* ShaderOf(ID3D11VertexShader* shader);
ShaderObject* ShaderOf(ID3D11PixelShader* shader);
// The GLSL of a record ("" for families without a GLSL form).
std::string GlslOf(const KyShader::Record& record);
// The fragment shader of a graph-filter record (family kPixelFilter); empty
// for parameters it does not know.
std::string FilterPixelShader(const KyShader::Record& record);
// The model pack's entries (D3D11GlslModel.cpp).
std::string ModelVertexGlsl(const KyShader::Record& record);
std::string ModelPixelGlsl(const KyShader::Record& record);
// Adds the constant buffers and textures a family always reads to the
// record's own lists.
void RecordComplete(KyShader::Record* record);

class InputLayoutObject final : public ComObject<InputLayoutObject, ID3D11InputLayout> {
public:
    struct Element {
        uint8_t semantic, index, type;
        KyGpu::VertexAttribute attribute;  // location unset
    };
    std::vector<Element> elements_;
    LiveToken live_;
};

// ---- State objects ------------------------------------------------------------------------------------------
template <class Interface, class Desc>
class StateObject final : public ComObject<StateObject<Interface, Desc>, Interface> {
public:
    explicit StateObject(const Desc& desc) : desc_(desc) {}
    void GetDesc(Desc* desc) override { *desc = desc_; }
    Desc desc_;
    LiveToken live_;
};
using BlendStateObject = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using DepthStencilStateObject = StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using RasterizerStateObject = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;

class SamplerStateObject final : public ComObject<SamplerStateObject, ID3D11SamplerState> {
public:
    explicit SamplerStateObject(const D3D11_SAMPLER_DESC& desc);
    ~SamplerStateObject();
    void GetDesc(D3D11_SAMPLER_DESC* desc) override { *desc = desc_; }
    D3D11_SAMPLER_DESC desc_;
    LiveToken live_;
    GLuint name_ = 0;
};

// Core forms of the state descriptions.
KyGpu::BlendState CoreBlend(const D3D11_BLEND_DESC* desc);
KyGpu::DepthState CoreDepth(const D3D11_DEPTH_STENCIL_DESC* desc);
KyGpu::RasterState CoreRaster(const D3D11_RASTERIZER_DESC* desc);
D3D11_SAMPLER_DESC DefaultSamplerDesc();
GLenum CompareFunc(D3D11_COMPARISON_FUNC func);

// ---- Device and context --------------------------------------------------------------------------------------
class ContextObject;

class DeviceObject final : public ComObject<DeviceObject, ID3D11Device, IDXGIDevice1> {
public:
    DeviceObject(D3D_FEATURE_LEVEL level, bool gl);
    ~DeviceObject();
    void* Find(REFIID iid);

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                            ID3D11Texture3D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T codeSize,
                              ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                               ID3D11VertexShader** shader) override;
    HRESULT CreatePixelShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                              ID3D11PixelShader** shader) override;
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) override;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
    void GetImmediateContext(ID3D11DeviceContext** context) override;
    HRESULT SetMaximumFrameLatency(UINT frames) override;

    D3D_FEATURE_LEVEL level_;
    bool gl_;
    ContextObject* context_ = nullptr;
    LiveToken live_;

private:
    HRESULT MakeTexture(TextureObject* texture, const D3D11_SUBRESOURCE_DATA* data);
};

class ContextObject final : public ComObject<ContextObject, ID3D11DeviceContext> {
public:
    explicit ContextObject(bool deferred) : deferred_(deferred) {}
    ~ContextObject();

    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil) override;
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const float colour[4]) override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    void Draw(UINT vertexCount, UINT startVertex) override;
    void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) override;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void IASetInputLayout(ID3D11InputLayout* layout) override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
    void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override;
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask) override;
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override;
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) override;
    void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) override;
    void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) override;
    void RSSetState(ID3D11RasterizerState* state) override;
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
    void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
    void ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                            UINT sourceSubresource, DXGI_FORMAT format) override;
    void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT rowPitch, UINT depthPitch) override;
    void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void ClearState() override;
    void Flush() override;

    bool deferred_;
    bool gl_ = true;
    LiveToken live_;

private:
    // Bindings hold references.
    template <class T>
    static void Hold(T*& slot, T* object)
    {
        if (object) object->AddRef();
        if (slot) slot->Release();
        slot = object;
    }
    // Binds what a draw needs; false when it cannot draw. vertices: the
    // vertices of slot 0 the draw reads from its start (0: not known).
    bool Prepare(GLenum* mode, uint64_t vertices);
    bool VerticesFit(const KyGpu::VertexInput& input, const BufferObject* buffer, uint64_t count) const;

    ID3D11Buffer* vertexBuffers_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT strides_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT offsets_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    ID3D11Buffer* indexBuffer_ = nullptr;
    DXGI_FORMAT indexFormat_ = DXGI_FORMAT_UNKNOWN;
    UINT indexOffset_ = 0;
    ID3D11InputLayout* layout_ = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11VertexShader* vertexShader_ = nullptr;
    ID3D11PixelShader* pixelShader_ = nullptr;
    ID3D11Buffer* vsConstants_[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
    ID3D11Buffer* psConstants_[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
    ID3D11ShaderResourceView* views_[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    ID3D11SamplerState* samplers_[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
    ID3D11BlendState* blend_ = nullptr;
    float blendFactor_[4] = {};
    UINT sampleMask_ = D3D11_DEFAULT_SAMPLE_MASK;
    ID3D11DepthStencilState* depth_ = nullptr;
    UINT stencilRef_ = 0;
    ID3D11RasterizerState* raster_ = nullptr;
    D3D11_VIEWPORT viewport_{};
    bool viewportSet_ = false;
    D3D11_RECT scissor_{};
    ID3D11RenderTargetView* targets_[8] = {};
    ID3D11DepthStencilView* depthView_ = nullptr;
};

// ---- DXGI ----------------------------------------------------------------------------------------------------
HRESULT MakeFactory(void** factory);

}  // namespace KyPlatform

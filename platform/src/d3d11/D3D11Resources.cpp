// Resources, views, shaders and input layouts, and the device methods that
// make them. Descriptions are checked as the real runtime checks them: a
// bad one gets E_INVALIDARG and nothing is made.
#include <strings.h>
#include <algorithm>
#include <cstring>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

// Buffers and shaders both draw from this counter, so their id_ values are unique across both
// kinds. Starting at 1 keeps 0 free as the value a BufferObject's id_ holds until CreateBuffer
// sets it.
std::atomic<uint64_t> gNextId{1};

// Hands the new object's reference to the caller. Callers name T explicitly, as in
// Hand<ID3D11Buffer>(object, buffer), so the object pointer converts to its interface base at the
// call; left to deduction, T would be found as both BufferObject and ID3D11Buffer and the call
// would not compile.
template <class T>
HRESULT Hand(T* object, T** out)
{
    *out = object;
    return S_OK;
}

// Names a kind for the double's records. kNames is indexed by the enumerator's value, so its order
// must follow D3D11Kind's, with one name per kind.
const char* KindName(D3D11Kind kind)
{
    constexpr const char* kNames[] = {"Buffer",
                                      "Texture2D",
                                      "Texture3D",
                                      "ShaderResourceView",
                                      "RenderTargetView",
                                      "DepthStencilView",
                                      "InputLayout",
                                      "VertexShader",
                                      "PixelShader",
                                      "BlendState",
                                      "DepthStencilState",
                                      "RasterizerState",
                                      "SamplerState",
                                      "SwapChain",
                                      "Device",
                                      "DeferredContext",
                                      "Factory"};
    return kNames[static_cast<int>(kind)];
}

// Records the call (the text of its arguments made only while the double
// records) and applies the double's failure knob.
template <class Arguments>
HRESULT Begin(D3D11Kind kind, const Arguments& arguments)
{
    // The arguments lambda runs only inside the macro's test of gD3D11DoubleOn, so while the
    // double is off no string is built, not even the call's name.
    KY_D3D11_RECORD(std::string("ID3D11Device::Create") + KindName(kind) + "(" + arguments() + ")");
    // The failure knob is counted on every call that gets past the null checks, even one whose
    // description is then rejected. Callers look at this result only after their own checks, so a
    // bad description gets E_INVALIDARG rather than the knob's E_OUTOFMEMORY.
    return CreationAllowed(kind) ? S_OK : E_OUTOFMEMORY;
}

// Counts the levels of a full mip chain: one, plus one for each halving of the largest dimension
// until it reaches 1. For 100x60x1 the sizes run 100, 50, 25, 12, 6, 3, 1, giving 7. Callers
// reject zero dimensions first, so the largest is at least 1 and the answer at least 1.
UINT FullChain(UINT width, UINT height, UINT depth)
{
    UINT levels = 1;
    for (UINT size = std::max({width, height, depth}); size > 1; size >>= 1) ++levels;
    return levels;
}

// The bytes a vertex format occupies in the vertex (for appended offsets).
UINT ElementBytes(DXGI_FORMAT format)
{
    KyGpu::VertexAttribute attribute{};
    uint8_t type = 0;
    if (!VertexFormat(format, &attribute, &type)) return 0;
    return KyGpu::AttributeEnd(attribute);
}

}  // namespace

// ---- Objects ----------------------------------------------------------------------------------------------------

BufferObject::~BufferObject()
{
    // name_ stays 0 for staging buffers, in the double's mode and after a failed GL creation, so
    // only a GL buffer that was actually made is destroyed.
    if (name_) KyGpu::BufferDestroy(name_);
}

// A whole buffer gets new storage with its bytes; a part is written in place.
// GL keeps the draws already queued on the bytes they read, and Mesa's
// software rasterizer reads a draw's vertices as the draw is queued, so the
// 2D batch's write after each draw waits for nothing; new storage would cost
// an allocation, clearing and upload of the whole buffer at every batch.
void BufferObject::Write(UINT left, UINT right, const void* data)
{
    // For a 256-byte buffer, Write(0, 256) replaces the storage with all 256 bytes, while
    // Write(16, 64) updates the 48 bytes at offset 16 in place.
    if (left == 0 && right == desc_.ByteWidth) KyGpu::BufferReplace(name_, right, data);
    else KyGpu::BufferUpdate(name_, left, right - left, data);
}

void* BufferObject::Find(REFIID iid)
{
    // Only the generic resource interface is resolved here; any other IID gets nullptr.
    return iid == IID_ID3D11Resource ? static_cast<ID3D11Resource*>(this) : nullptr;
}

TextureObject::~TextureObject()
{
    // core_.name stays 0 for staging textures, in the double's mode and after a failed
    // TextureCreate, so only a real GL texture is destroyed.
    if (core_.name) KyGpu::TextureDestroy(&core_);
}

void* TextureObject::Find(REFIID iid)
{
    // AsResource picks the base by volume_, so the ID3D11Resource pointer handed out is the one
    // TextureOf later casts back through for that dimension.
    if (iid == IID_ID3D11Resource) return AsResource();
    // A 3D texture is never handed out as a 2D texture.
    if (iid == IID_ID3D11Texture2D && !volume_) return static_cast<ID3D11Texture2D*>(this);
    return nullptr;
}

uint8_t* TextureObject::Staging(UINT subresource, UINT* rowPitch, UINT* slicePitch)
{
    // staging_ is empty unless the texture is a staging one, so every other texture gets nullptr,
    // with its pitch outputs left untouched.
    if (subresource >= staging_.size()) return nullptr;
    // Subresources are numbered level first, as layer * levels_ + level. With levels_ 3,
    // subresource 4 is level 1 of layer 1.
    const int level = static_cast<int>(subresource % levels_);
    const size_t row = KyGpu::RowBytes(core_.format, Width(level));
    if (rowPitch) *rowPitch = static_cast<UINT>(row);
    // The slice pitch is one depth slice of the level: the row pitch times the level's row count.
    // This matches how MakeTexture sized each staging block.
    if (slicePitch) *slicePitch = static_cast<UINT>(row * KyGpu::RowCount(core_.format, Height(level)));
    return staging_[subresource].data();
}

TextureObject* TextureOf(ID3D11Resource* resource)
{
    if (!resource) return nullptr;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        return static_cast<TextureObject*>(static_cast<ID3D11Texture2D*>(resource));
    if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
        return static_cast<TextureObject*>(static_cast<ID3D11Texture3D*>(resource));
    return nullptr;
}

BufferObject* BufferOf(ID3D11Resource* resource)
{
    if (!resource) return nullptr;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    return dimension == D3D11_RESOURCE_DIMENSION_BUFFER
               ? static_cast<BufferObject*>(static_cast<ID3D11Buffer*>(resource))
               : nullptr;
}

// The view takes a reference on its texture and drops it in its destructor, so a texture outlives
// every view on it. texture must be non-null; the device's creators check this first.
ShaderResourceViewObject::ShaderResourceViewObject(TextureObject* texture, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc)
    : texture_(texture), desc_(desc)
{
    texture_->AddRef();
}
ShaderResourceViewObject::~ShaderResourceViewObject() { texture_->Release(); }
// The caller gets its own reference to the texture and must Release it.
void ShaderResourceViewObject::GetResource(ID3D11Resource** resource)
{
    texture_->AddRef();
    *resource = texture_->AsResource();
}

// Takes the same texture reference as the shader resource view. level and layer pick the mip level
// and array slice that Attachment hands to the core.
RenderTargetViewObject::RenderTargetViewObject(TextureObject* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc,
                                               int level, int layer)
    : texture_(texture), desc_(desc), level_(level), layer_(layer)
{
    texture_->AddRef();
}
RenderTargetViewObject::~RenderTargetViewObject() { texture_->Release(); }
void RenderTargetViewObject::GetResource(ID3D11Resource** resource)
{
    texture_->AddRef();
    *resource = texture_->AsResource();
}

// Same ownership as the other views. The device always passes layer 0 here.
DepthStencilViewObject::DepthStencilViewObject(TextureObject* texture, const D3D11_DEPTH_STENCIL_VIEW_DESC& desc,
                                               int level, int layer)
    : texture_(texture), desc_(desc), level_(level), layer_(layer)
{
    texture_->AddRef();
}
DepthStencilViewObject::~DepthStencilViewObject() { texture_->Release(); }
void DepthStencilViewObject::GetResource(ID3D11Resource** resource)
{
    texture_->AddRef();
    *resource = texture_->AsResource();
}

// The record is completed before GlslOf runs, so the GLSL is made from the record with the
// family's always-read buffers and textures added. glsl_ stays empty for a family with no GLSL
// form.
ShaderObject::ShaderObject(const KyShader::Record& record) : record_(record), id_(gNextId++)
{
    RecordComplete(&record_);
    glsl_ = GlslOf(record_);
}
ShaderObject::~ShaderObject() = default;

// Checks that a vertex and a pixel record would build a program, without making any objects: it
// parses both, checks their stages, completes them, makes their GLSL and asks ProgramGet for the
// program. It returns true only when ProgramGet gives a nonzero program. error is written only
// when it is non-null.
bool D3D11ShaderRecordsLink(const void* vertexCode, size_t vertexSize, const void* pixelCode, size_t pixelSize,
                            std::string* error)
{
    KyShader::Record records[2];
    // The records must come in order, vertex first and pixel second. A parse failure and a wrong
    // stage get the same message.
    if (!KyShader::RecordRead(vertexCode, vertexSize, &records[0]) ||
        !KyShader::RecordRead(pixelCode, pixelSize, &records[1]) || records[0].stage != KyShader::kStageVertex ||
        records[1].stage != KyShader::kStagePixel) {
        if (error) *error = "not a vertex and a pixel shader record";
        return false;
    }
    std::string glsl[2];
    for (int i = 0; i < 2; ++i) {
        // Each record is completed before its GLSL is made, the same way ShaderObject's
        // constructor does it, so the GLSL matches what a ShaderObject would hold.
        RecordComplete(&records[i]);
        glsl[i] = GlslOf(records[i]);
        if (glsl[i].empty()) {
            if (error) *error = "no GLSL for the record";
            return false;
        }
    }
    // The program is named "<vertex name> with <pixel name>" for error text.
    return KyGpu::ProgramGet(glsl[0], glsl[1],
                             KyShader::RecordName(records[0]) + " with " + KyShader::RecordName(records[1]),
                             error) != 0;
}
// Both casts assume the shader was made by this device; null stays null.
ShaderObject* ShaderOf(ID3D11VertexShader* shader) { return static_cast<ShaderObject*>(shader); }
ShaderObject* ShaderOf(ID3D11PixelShader* shader) { return static_cast<ShaderObject*>(shader); }

// ---- Device: resources --------------------------------------------------------------------------------------------

HRESULT DeviceObject::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                   ID3D11Buffer** buffer)
{
    // With a null description or a null out pointer, nothing is recorded or counted and *buffer is
    // left as it was.
    if (!desc || !buffer) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::Buffer, [&] { return std::to_string(desc->ByteWidth) + "," + Hex(desc->BindFlags); });
    *buffer = nullptr;
    const bool constant = (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0;
    // A buffer of zero bytes is rejected. A constant buffer must be a multiple of 16 bytes, at
    // most 65536 bytes, and bound as a constant buffer alone: 48 bytes passes, 40 fails, and
    // constant plus vertex binding fails.
    if (desc->ByteWidth == 0 || (constant && (desc->ByteWidth % 16 != 0 || desc->ByteWidth > 65536 ||
                                              desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER)))
        return E_INVALIDARG;
    // A staging buffer must have no bind flags.
    if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0) return E_INVALIDARG;
    // The knob's failure is applied only once the description has passed every check.
    if (allowed != S_OK) return allowed;
    auto* object = new BufferObject(*desc);
    object->id_ = gNextId++;
    const void* initial = data ? data->pSysMem : nullptr;
    // Staging and dynamic buffers get a zeroed CPU copy. Initial data is copied whole, so pSysMem
    // must hold ByteWidth bytes.
    if (desc->Usage == D3D11_USAGE_STAGING || desc->Usage == D3D11_USAGE_DYNAMIC) {
        object->shadow_.assign(desc->ByteWidth, 0);
        if (initial) std::memcpy(object->shadow_.data(), initial, desc->ByteWidth);
    }
    // A GL buffer is made only when live_.gl is set, which excludes the double's mode, and only
    // when the buffer is not staging. A staging buffer's bytes live only in shadow_.
    if (object->live_.gl && desc->Usage != D3D11_USAGE_STAGING) {
        object->name_ = KyGpu::BufferCreate(desc->ByteWidth, initial);
        if (!object->name_) {
            // Release frees the half-made object; its name_ is still 0, so the destructor makes no
            // GL call.
            object->Release();
            return E_OUTOFMEMORY;
        }
    }
    return Hand<ID3D11Buffer>(object, buffer);
}

HRESULT DeviceObject::MakeTexture(TextureObject* texture, const D3D11_SUBRESOURCE_DATA* data)
{
    // Shared by both texture creators. It builds either staging memory or a GL texture from the
    // core_ the caller filled in, then copies any initial data.
    KyGpu::Texture& core = texture->core_;
    // A cube with 3 levels has 3 * 6 = 18 subresources.
    const UINT subresources = texture->levels_ * texture->layers_;
    const bool staging = (texture->volume_ ? texture->desc3D_.Usage : texture->desc2D_.Usage) == D3D11_USAGE_STAGING;
    if (staging) {
        texture->staging_.resize(subresources);
        for (UINT i = 0; i < subresources; ++i) {
            const int level = static_cast<int>(i % texture->levels_);
            // Each staging subresource holds every depth slice of its level: row bytes times row
            // count times depth, zero-filled.
            texture->staging_[i].assign(KyGpu::RowBytes(core.format, texture->Width(level)) *
                                            KyGpu::RowCount(core.format, texture->Height(level)) *
                                            static_cast<size_t>(texture->Depth(level)),
                                        0);
        }
    }
    // On failure nothing is undone here; the caller releases the object.
    if (texture->live_.gl && !staging && !KyGpu::TextureCreate(&core)) return E_OUTOFMEMORY;
    // Without initial data, staging memory stays zeroed and the GL texture keeps whatever contents
    // TextureCreate gave it.
    if (!data) return S_OK;
    for (UINT i = 0; i < subresources; ++i) {
        // The data array is indexed like the subresources, so data[i] is level i % levels_ of
        // layer i / levels_.
        const int level = static_cast<int>(i % texture->levels_), layer = static_cast<int>(i / texture->levels_);
        // A null pSysMem leaves that subresource as it was made.
        if (!data[i].pSysMem) continue;
        if (staging) {
            UINT pitch = 0;
            uint8_t* out = texture->Staging(i, &pitch, nullptr);
            // Copies pitch bytes of each row while stepping the source by SysMemPitch, so source
            // rows may be padded wider but not narrower. Depth slices are copied as further rows.
            const int rows = KyGpu::RowCount(core.format, texture->Height(level)) * texture->Depth(level);
            for (int row = 0; row < rows; ++row)
                std::memcpy(
                    out + static_cast<size_t>(pitch) * row,
                    static_cast<const uint8_t*>(data[i].pSysMem) + static_cast<size_t>(data[i].SysMemPitch) * row,
                    pitch);
        } else if (texture->live_.gl) {
            // Uploads the whole level of one layer, passing the caller's row and slice pitches
            // through.
            KyGpu::TextureUpload(core, level, layer, 0, 0, 0, texture->Width(level), texture->Height(level),
                                 texture->Depth(level), data[i].pSysMem, data[i].SysMemPitch, data[i].SysMemSlicePitch);
        }
    }
    return S_OK;
}

HRESULT DeviceObject::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                      ID3D11Texture2D** texture)
{
    if (!desc || !texture) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::Texture2D, [&] {
        return std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + "," + FormatName(desc->Format) +
               ",mips " + std::to_string(desc->MipLevels) + ",array " + std::to_string(desc->ArraySize) + ",samples " +
               std::to_string(desc->SampleDesc.Count) + "," + Hex(desc->BindFlags);
    });
    *texture = nullptr;
    const KyGpu::Format format = CoreFormat(desc->Format, desc->BindFlags);
    const UINT support = FormatSupport(desc->Format);
    const bool cube = (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0;
    const UINT samples = desc->SampleDesc.Count;
    // Rejected: an unknown format, a format without 2D support, a zero or oversized width or
    // height, zero samples, a cube without exactly 6 slices, and a non-cube texture without
    // exactly 1 slice, so 2D arrays are not made.
    if (format == KyGpu::Format::Unknown || !(support & D3D11_FORMAT_SUPPORT_TEXTURE2D) || desc->Width == 0 ||
        desc->Height == 0 || desc->Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        desc->Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || desc->ArraySize == 0 || (cube && desc->ArraySize != 6) ||
        (!cube && desc->ArraySize != 1) || samples == 0)
        return E_INVALIDARG;
    if ((desc->BindFlags & D3D11_BIND_RENDER_TARGET) && !(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET))
        return E_INVALIDARG;
    // Binding as depth-stencil needs a depth core format; CoreFormat already turns typeless depth
    // formats into depth formats under this binding.
    if ((desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) && !KyGpu::Info(format).depth) return E_INVALIDARG;
    // A staging texture must have no bind flags and some CPU access.
    if (desc->Usage == D3D11_USAGE_STAGING && (desc->BindFlags != 0 || desc->CPUAccessFlags == 0)) return E_INVALIDARG;
    if (samples > 1) {
        UINT levels = 0;
        // The quality must be below the level count this device reports for the format and sample
        // count, so a count of 0 fails every quality. A multisampled texture also needs exactly
        // one mip level, no cube flag and a usage other than staging.
        CheckMultisampleQualityLevels(desc->Format, samples, &levels);
        if (desc->MipLevels != 1 || cube || desc->SampleDesc.Quality >= levels || desc->Usage == D3D11_USAGE_STAGING)
            return E_INVALIDARG;
    }
    if (allowed != S_OK) return allowed;
    auto* object = new TextureObject();
    object->desc2D_ = *desc;
    object->format_ = desc->Format;
    // MipLevels 0 asks for the full chain, and the count is written back into desc2D_ so GetDesc
    // reports the real count: 100x60 gets 7.
    object->levels_ = desc->MipLevels ? desc->MipLevels : FullChain(desc->Width, desc->Height, 1);
    object->desc2D_.MipLevels = object->levels_;
    object->layers_ = desc->ArraySize;
    KyGpu::Texture& core = object->core_;
    // Multisample is tested before cube, but the two never meet, because multisampled cubes were
    // rejected above.
    core.kind = samples > 1 ? KyGpu::TextureKind::Multisample
                : cube      ? KyGpu::TextureKind::Cube
                            : KyGpu::TextureKind::Flat;
    core.format = format;
    core.width = static_cast<int>(desc->Width);
    core.height = static_cast<int>(desc->Height);
    core.levels = static_cast<int>(object->levels_);
    core.layers = static_cast<int>(object->layers_);
    core.samples = static_cast<int>(samples);
    const HRESULT made = MakeTexture(object, data);
    if (made != S_OK) {
        // Release frees the object; its destructor destroys a GL texture only if one was made.
        object->Release();
        return made;
    }
    return Hand<ID3D11Texture2D>(object, texture);
}

HRESULT DeviceObject::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                      ID3D11Texture3D** texture)
{
    if (!desc || !texture) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::Texture3D, [&] {
        return std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + "x" + std::to_string(desc->Depth) +
               "," + FormatName(desc->Format);
    });
    *texture = nullptr;
    const KyGpu::Format format = CoreFormat(desc->Format, desc->BindFlags);
    // 3D textures may not use depth or compressed formats, each dimension must be from 1 to 2048,
    // and render-target or depth-stencil binding is refused. Usage, CPU access and the other bind
    // flags are not checked here.
    if (format == KyGpu::Format::Unknown || KyGpu::Info(format).depth || KyGpu::Info(format).compressed ||
        desc->Width == 0 || desc->Height == 0 || desc->Depth == 0 || desc->Width > 2048 || desc->Height > 2048 ||
        desc->Depth > 2048 || (desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)))
        return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    auto* object = new TextureObject();
    // layers_ keeps its default of 1, so each mip level is one subresource.
    object->volume_ = true;
    object->desc3D_ = *desc;
    object->format_ = desc->Format;
    // The full chain counts all three dimensions: 16x16x64 gets 7 levels, from 64 down to 1.
    object->levels_ = desc->MipLevels ? desc->MipLevels : FullChain(desc->Width, desc->Height, desc->Depth);
    object->desc3D_.MipLevels = object->levels_;
    KyGpu::Texture& core = object->core_;
    core.kind = KyGpu::TextureKind::Volume;
    core.format = format;
    core.width = static_cast<int>(desc->Width);
    core.height = static_cast<int>(desc->Height);
    core.depth = static_cast<int>(desc->Depth);
    core.levels = static_cast<int>(object->levels_);
    const HRESULT made = MakeTexture(object, data);
    if (made != S_OK) {
        object->Release();
        return made;
    }
    return Hand<ID3D11Texture3D>(object, texture);
}

// ---- Device: views --------------------------------------------------------------------------------------------------

HRESULT DeviceObject::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                               ID3D11ShaderResourceView** view)
{
    // Only the out pointer is required up front. A null resource is recorded and counted, then
    // fails through TextureOf.
    if (!view) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::ShaderResourceView, [&] { return desc ? std::to_string(desc->ViewDimension) : "null"; });
    *view = nullptr;
    TextureObject* texture = TextureOf(resource);
    if (!texture) return E_INVALIDARG;
    // The bind flags come from the description that matches the texture's dimension, and they must
    // include shader-resource binding.
    const UINT bind = texture->volume_ ? texture->desc3D_.BindFlags : texture->desc2D_.BindFlags;
    if (!(bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    D3D11_SHADER_RESOURCE_VIEW_DESC made{};
    if (desc) {
        made = *desc;
    } else {
        made.Format = texture->format_;
        made.ViewDimension = texture->volume_                                         ? D3D11_SRV_DIMENSION_TEXTURE3D
                             : texture->core_.kind == KyGpu::TextureKind::Cube        ? D3D11_SRV_DIMENSION_TEXTURECUBE
                             : texture->core_.kind == KyGpu::TextureKind::Multisample ? D3D11_SRV_DIMENSION_TEXTURE2DMS
                                                                                      : D3D11_SRV_DIMENSION_TEXTURE2D;
        // A null description gives a view of the whole texture. MipLevels is written through the
        // union's Texture2D member whatever dimension was chosen.
        made.Texture2D.MipLevels = texture->levels_;
    }
    // The view's dimension must fit the texture's kind, even when the caller gave the description.
    // A cube accepts a cube view or a 2D-array view; every other kind accepts exactly one
    // dimension. The view's other fields are not checked.
    const bool fits =
        texture->volume_                                  ? made.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE3D
        : texture->core_.kind == KyGpu::TextureKind::Cube ? made.ViewDimension == D3D11_SRV_DIMENSION_TEXTURECUBE ||
                                                                made.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DARRAY
        : texture->core_.kind == KyGpu::TextureKind::Multisample ? made.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMS
                                                                 : made.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D;
    if (!fits) return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    // The view's constructor takes its own reference on the texture.
    return Hand<ID3D11ShaderResourceView>(new ShaderResourceViewObject(texture, made), view);
}

HRESULT DeviceObject::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                             ID3D11RenderTargetView** view)
{
    if (!view) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::RenderTargetView, [&] { return desc ? std::to_string(desc->ViewDimension) : "null"; });
    *view = nullptr;
    TextureObject* texture = TextureOf(resource);
    // Render target views are made only on 2D textures bound as render targets.
    if (!texture || texture->volume_ || !(texture->desc2D_.BindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
    D3D11_RENDER_TARGET_VIEW_DESC made{};
    int level = 0, layer = 0;
    if (desc) {
        made = *desc;
        if (made.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) {
            level = static_cast<int>(made.Texture2D.MipSlice);
        } else if (made.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
            level = static_cast<int>(made.Texture2DArray.MipSlice);
            layer = static_cast<int>(made.Texture2DArray.FirstArraySlice);
            // An array view must name exactly one slice. On a cube, FirstArraySlice 3 with
            // ArraySize 1 targets layer 3, while ArraySize 2 is rejected.
            if (made.Texture2DArray.ArraySize != 1) return E_INVALIDARG;
        } else if (made.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2DMS) {
            return E_INVALIDARG;
        }
    } else {
        made.Format = texture->format_;
        made.ViewDimension = texture->core_.kind == KyGpu::TextureKind::Multisample ? D3D11_RTV_DIMENSION_TEXTURE2DMS
                                                                                    : D3D11_RTV_DIMENSION_TEXTURE2D;
    }
    // The view is multisampled exactly when the texture is, and its level and layer must lie
    // within the texture.
    if ((made.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS) !=
            (texture->core_.kind == KyGpu::TextureKind::Multisample) ||
        level >= static_cast<int>(texture->levels_) || layer >= static_cast<int>(texture->layers_))
        return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11RenderTargetView>(new RenderTargetViewObject(texture, made, level, layer), view);
}

HRESULT DeviceObject::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                             ID3D11DepthStencilView** view)
{
    if (!view) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::DepthStencilView, [&] { return desc ? std::to_string(desc->ViewDimension) : "null"; });
    *view = nullptr;
    TextureObject* texture = TextureOf(resource);
    if (!texture || texture->volume_ || !(texture->desc2D_.BindFlags & D3D11_BIND_DEPTH_STENCIL)) return E_INVALIDARG;
    D3D11_DEPTH_STENCIL_VIEW_DESC made{};
    int level = 0;
    if (desc) {
        made = *desc;
        if (made.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D) level = static_cast<int>(made.Texture2D.MipSlice);
        else if (made.ViewDimension != D3D11_DSV_DIMENSION_TEXTURE2DMS) return E_INVALIDARG;
        // A given format must have a depth form when bound as depth-stencil; DXGI_FORMAT_UNKNOWN
        // is accepted.
        if (made.Format != DXGI_FORMAT_UNKNOWN && !KyGpu::Info(CoreFormat(made.Format, D3D11_BIND_DEPTH_STENCIL)).depth)
            return E_INVALIDARG;
    } else {
        made.Format = texture->format_;
        made.ViewDimension = texture->core_.kind == KyGpu::TextureKind::Multisample ? D3D11_DSV_DIMENSION_TEXTURE2DMS
                                                                                    : D3D11_DSV_DIMENSION_TEXTURE2D;
    }
    if ((made.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMS) !=
            (texture->core_.kind == KyGpu::TextureKind::Multisample) ||
        level >= static_cast<int>(texture->levels_))
        return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    // The depth view always targets array slice 0.
    return Hand<ID3D11DepthStencilView>(new DepthStencilViewObject(texture, made, level, 0), view);
}

// ---- Device: shaders and layouts ------------------------------------------------------------------------------------

HRESULT DeviceObject::CreateVertexShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage*,
                                         ID3D11VertexShader** shader)
{
    if (!shader) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::VertexShader, [&] { return std::to_string(codeSize); });
    *shader = nullptr;
    KyShader::Record record{};
    // The code must parse as a shader record of the vertex stage. The class linkage argument is
    // ignored.
    if (!KyShader::RecordRead(code, codeSize, &record) || record.stage != KyShader::kStageVertex) return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11VertexShader>(new ShaderObject(record), shader);
}

HRESULT DeviceObject::CreatePixelShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage*,
                                        ID3D11PixelShader** shader)
{
    if (!shader) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::PixelShader, [&] { return std::to_string(codeSize); });
    *shader = nullptr;
    KyShader::Record record{};
    // The code must parse as a shader record of the pixel stage. The class linkage argument is
    // ignored.
    if (!KyShader::RecordRead(code, codeSize, &record) || record.stage != KyShader::kStagePixel) return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11PixelShader>(new ShaderObject(record), shader);
}

HRESULT DeviceObject::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                        SIZE_T codeSize, ID3D11InputLayout** layout)
{
    if (!layout) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::InputLayout, [&] { return std::to_string(count); });
    *layout = nullptr;
    KyShader::Record record{};
    // The code must be a vertex record, since the layout is checked against that shader's inputs.
    // A layout has at most 32 elements, and elements may be null only when count is 0.
    if (!KyShader::RecordRead(code, codeSize, &record) || record.stage != KyShader::kStageVertex || count > 32 ||
        (count && !elements))
        return E_INVALIDARG;
    std::vector<InputLayoutObject::Element> made;
    UINT next = 0;
    for (UINT i = 0; i < count; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
        InputLayoutObject::Element element{};
        element.semantic = KyShader::kSemanticCount;
        // Semantic names match case-insensitively. An unknown name keeps kSemanticCount and is not
        // rejected here.
        for (int s = 0; s < KyShader::kSemanticCount; ++s)
            if (e.SemanticName && strcasecmp(e.SemanticName, KyShader::kSemanticNames[s]) == 0)
                element.semantic = static_cast<uint8_t>(s);
        element.index = static_cast<uint8_t>(e.SemanticIndex);
        // Rejected: a null semantic name, a format with no vertex form, and per-instance data.
        if (!e.SemanticName || !VertexFormat(e.Format, &element.attribute, &element.type) ||
            e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA)
            return E_INVALIDARG;
        // An appended element starts right after the previous element: one at offset 8 whose
        // format takes 4 bytes puts the next appended element at 12. next runs across all
        // elements, whatever their InputSlot.
        const UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next : e.AlignedByteOffset;
        element.attribute.offset = offset;
        element.attribute.location = -1;
        next = offset + ElementBytes(e.Format);
        made.push_back(element);
    }
    // Every input of the shader must be fed, by an element of its kind.
    for (int i = 0; i < record.inputCount; ++i) {
        const KyShader::Input& input = record.inputs[i];
        const auto found = std::find_if(made.begin(), made.end(), [&](const InputLayoutObject::Element& e) {
            return e.semantic == input.semantic && e.index == input.index;
        });
        // Each shader input needs an element whose float-ness agrees with the input's: a float
        // input needs a float element and an integer input a non-float one. Elements that feed no
        // input are allowed.
        if (found == made.end() || (found->type == KyShader::kFloat) != (input.type == KyShader::kFloat))
            return E_INVALIDARG;
    }
    if (allowed != S_OK) return allowed;
    auto* object = new InputLayoutObject();
    // The layout keeps only its elements; it holds no reference to the shader code.
    object->elements_ = std::move(made);
    return Hand<ID3D11InputLayout>(object, layout);
}

// ---- Device: state objects ------------------------------------------------------------------------------------------

HRESULT DeviceObject::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state)
{
    if (!desc || !state) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::BlendState, [&] { return std::to_string(desc->RenderTarget[0].BlendEnable); });
    *state = nullptr;
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = desc->RenderTarget[0];
    // Only RenderTarget[0] is checked, and only when blending is enabled: SrcBlend and DestBlend
    // must be from 1 to 17, and both blend operations from 1 to 5. The alpha blend factors are not
    // checked.
    if (rt.BlendEnable && (rt.SrcBlend < 1 || rt.SrcBlend > 17 || rt.DestBlend < 1 || rt.DestBlend > 17 ||
                           rt.BlendOp < 1 || rt.BlendOp > 5 || rt.BlendOpAlpha < 1 || rt.BlendOpAlpha > 5))
        return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11BlendState>(new BlendStateObject(*desc), state);
}

HRESULT DeviceObject::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state)
{
    if (!desc || !state) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::DepthStencilState, [&] {
        return std::to_string(desc->DepthEnable) + "," + std::to_string(desc->DepthFunc);
    });
    *state = nullptr;
    // DepthWriteMask must be 0 or 1 and DepthFunc from 1 to 8, both checked even when depth
    // testing is off. The stencil fields are not checked.
    if (desc->DepthWriteMask > 1 || desc->DepthFunc < 1 || desc->DepthFunc > 8) return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11DepthStencilState>(new DepthStencilStateObject(*desc), state);
}

HRESULT DeviceObject::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state)
{
    if (!desc || !state) return E_INVALIDARG;
    const HRESULT allowed = Begin(D3D11Kind::RasterizerState, [&] {
        return std::to_string(desc->FillMode) + "," + std::to_string(desc->CullMode);
    });
    *state = nullptr;
    // FillMode must be 2 or 3 and CullMode from 1 to 3; the other fields are not checked.
    if (desc->FillMode < 2 || desc->FillMode > 3 || desc->CullMode < 1 || desc->CullMode > 3) return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11RasterizerState>(new RasterizerStateObject(*desc), state);
}

HRESULT DeviceObject::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state)
{
    if (!desc || !state) return E_INVALIDARG;
    const HRESULT allowed =
        Begin(D3D11Kind::SamplerState, [&] { return Hex(desc->Filter) + "," + std::to_string(desc->AddressU); });
    *state = nullptr;
    const auto address = [](D3D11_TEXTURE_ADDRESS_MODE mode) { return mode >= 1 && mode <= 5; };
    // Each of the three address modes must be from 1 to 5. MaxAnisotropy must be from 1 to 16, but
    // only when Filter has bit 0x40 set. The other fields are not checked.
    if (!address(desc->AddressU) || !address(desc->AddressV) || !address(desc->AddressW) ||
        ((desc->Filter & 0x40) && (desc->MaxAnisotropy < 1 || desc->MaxAnisotropy > 16)))
        return E_INVALIDARG;
    if (allowed != S_OK) return allowed;
    return Hand<ID3D11SamplerState>(new SamplerStateObject(*desc), state);
}

}  // namespace KyPlatform

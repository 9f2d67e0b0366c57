// The immediate context: bindings that hold references, and at each draw
// the GL program, targets, state, vertex input, constant buffers, textures
// and samplers made to match them.
#include <algorithm>
#include <cstring>
#include <map>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

// Linked programs by the ids of their two shaders, for one context.
struct ProgramTable {
    // The value of KyGpu::ContextGeneration() when the map was last filled; a mismatch means the
    // GL names in programs may belong to an earlier context.
    uint64_t generation = 0;
    // Maps a (vertex shader id, pixel shader id) pair to its GL program name. A name of 0 is
    // stored for a pair that failed to link, so that pair is not rebuilt on later draws.
    std::map<std::pair<uint64_t, uint64_t>, GLuint> programs;
};

// Returns the process-wide program map. It first empties the map whenever the context generation
// has moved on, so a lookup never returns a program from an older generation.
std::map<std::pair<uint64_t, uint64_t>, GLuint>& Programs()
{
    // The table is allocated once on first use and reached only through this function.
    static auto* table = new ProgramTable();
    if (table->generation != KyGpu::ContextGeneration()) {
        table->programs.clear();
        table->generation = KyGpu::ContextGeneration();
    }
    return table->programs;
}

// Only these five topologies have a GL mode. Undefined, adjacency and patch-list topologies give
// GL_NONE, and Prepare refuses to draw with GL_NONE.
GLenum Mode(D3D11_PRIMITIVE_TOPOLOGY topology)
{
    switch (topology) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST: return GL_POINTS;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST: return GL_LINES;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP: return GL_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST: return GL_TRIANGLES;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_NONE;
    }
}

// Recorded calls show only whether a pointer argument was null, never its value.
std::string Pointer(const void* pointer) { return pointer ? "obj" : "null"; }

// Subresource index to level and layer; false when out of range.
bool Subresource(const TextureObject& texture, UINT subresource, int* level, int* layer)
{
    // Subresources are numbered level-first: index = level + layer * levels. With 3 levels and 2
    // layers, valid indices are 0..5, and index 4 gives level 1, layer 1.
    if (subresource >= texture.levels_ * texture.layers_) return false;
    *level = static_cast<int>(subresource % texture.levels_);
    *layer = static_cast<int>(subresource / texture.levels_);
    return true;
}

}  // namespace

// Releases every reference the context holds. Like any ClearState call, this also records the
// call.
ContextObject::~ContextObject() { ClearState(); }

// Drops each held binding by passing nullptr to Hold. It resets topology and the viewport flag, so
// Prepare rejects draws until both are set again. Strides, offsets, blend factor, scissor and
// index format are not reset here.
void ContextObject::ClearState()
{
    KY_D3D11_RECORD("ID3D11DeviceContext::ClearState()");
    for (auto& buffer : vertexBuffers_) Hold<ID3D11Buffer>(buffer, nullptr);
    Hold<ID3D11Buffer>(indexBuffer_, nullptr);
    Hold<ID3D11InputLayout>(layout_, nullptr);
    Hold<ID3D11VertexShader>(vertexShader_, nullptr);
    Hold<ID3D11PixelShader>(pixelShader_, nullptr);
    for (auto& buffer : vsConstants_) Hold<ID3D11Buffer>(buffer, nullptr);
    for (auto& buffer : psConstants_) Hold<ID3D11Buffer>(buffer, nullptr);
    for (auto& view : views_) Hold<ID3D11ShaderResourceView>(view, nullptr);
    for (auto& sampler : samplers_) Hold<ID3D11SamplerState>(sampler, nullptr);
    Hold<ID3D11BlendState>(blend_, nullptr);
    Hold<ID3D11DepthStencilState>(depth_, nullptr);
    Hold<ID3D11RasterizerState>(raster_, nullptr);
    for (auto& target : targets_) Hold<ID3D11RenderTargetView>(target, nullptr);
    Hold<ID3D11DepthStencilView>(depthView_, nullptr);
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    viewportSet_ = false;
    stencilRef_ = 0;
    sampleMask_ = D3D11_DEFAULT_SAMPLE_MASK;
}

// Only records the call; no GL work is issued.
void ContextObject::Flush() { KY_D3D11_RECORD("ID3D11DeviceContext::Flush()"); }

// ---- Clears, copies, updates --------------------------------------------------------------------------------

void ContextObject::ClearRenderTargetView(ID3D11RenderTargetView* view, const float colour[4])
{
    KY_D3D11_RECORD("ID3D11DeviceContext::ClearRenderTargetView(" + Pointer(view) + ")");
    // Without a GL context (gl_) nothing is cleared. This applies equally to a null view or
    // colour.
    if (!view || !colour || !gl_) return;
    KyGpu::ClearColour(static_cast<RenderTargetViewObject*>(view)->Attachment(), colour);
}

void ContextObject::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::ClearDepthStencilView(" + Pointer(view) + "," + Hex(flags) + ")");
    if (!view || !gl_) return;
    // The flag bits choose which of depth and stencil are cleared; the other keeps its contents.
    KyGpu::ClearDepth(static_cast<DepthStencilViewObject*>(view)->Attachment(), (flags & D3D11_CLEAR_DEPTH) != 0, depth,
                      (flags & D3D11_CLEAR_STENCIL) != 0, stencil);
}

void ContextObject::CopyResource(ID3D11Resource* destination, ID3D11Resource* source)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::CopyResource(" + Pointer(destination) + "," + Pointer(source) + ")");
    TextureObject* to = TextureOf(destination);
    TextureObject* from = TextureOf(source);
    // Textures are copied only when format, size, level count, layer count and sample count all
    // match; any mismatch returns silently.
    if (to && from) {
        if (to->core_.format != from->core_.format || to->core_.width != from->core_.width ||
            to->core_.height != from->core_.height || to->levels_ != from->levels_ || to->layers_ != from->layers_ ||
            to->core_.samples != from->core_.samples)
            return;
        const UINT subresources = to->levels_ * to->layers_;
        // Each subresource goes through whichever of four paths fits the CPU staging copies the
        // two textures keep.
        for (UINT i = 0; i < subresources; ++i) {
            int level = 0, layer = 0;
            Subresource(*to, i, &level, &layer);
            UINT pitch = 0;
            // Both sides staged: the source's staging entry i replaces the destination's.
            if (!to->staging_.empty() && !from->staging_.empty()) {
                to->staging_[i] = from->staging_[i];
            } else if (!to->staging_.empty()) {
                // Only the destination is staged: the source GL texture's level and layer are read
                // back into the destination's staging memory.
                if (gl_) KyGpu::TextureRead(from->core_, level, layer, to->Staging(i, &pitch, nullptr), 0);
            } else if (!from->staging_.empty()) {
                // Only the source is staged: its bytes are uploaded over the whole destination
                // level and layer, using the source's row pitch.
                const uint8_t* pixels = from->Staging(i, &pitch, nullptr);
                if (gl_)
                    KyGpu::TextureUpload(to->core_, level, layer, 0, 0, 0, to->Width(level), to->Height(level),
                                         to->Depth(level), pixels, pitch, 0);
            } else if (gl_ && i == 0) {
                // Neither side is staged: one GL copy of the whole texture happens on the first
                // pass, and later passes do nothing.
                KyGpu::Copy(to->core_, from->core_);
            }
        }
        return;
    }
    BufferObject* toBuffer = BufferOf(destination);
    BufferObject* fromBuffer = BufferOf(source);
    // Buffers must have equal ByteWidth. If there are two shadows, the shadow is copied. If only
    // the source has a shadow and the destination has a GL name, the destination's GL storage is
    // written. Any other combination copies nothing.
    if (!toBuffer || !fromBuffer || toBuffer->desc_.ByteWidth != fromBuffer->desc_.ByteWidth) return;
    if (!toBuffer->shadow_.empty() && !fromBuffer->shadow_.empty()) toBuffer->shadow_ = fromBuffer->shadow_;
    else if (!fromBuffer->shadow_.empty() && toBuffer->name_)
        toBuffer->Write(0, toBuffer->desc_.ByteWidth, fromBuffer->shadow_.data());
}

void ContextObject::ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                       UINT sourceSubresource, DXGI_FORMAT format)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::ResolveSubresource(" + std::to_string(destinationSubresource) + "," +
                    std::to_string(sourceSubresource) + "," + FormatName(format) + ")");
    // The format argument is only recorded; the destination's own format is used.
    TextureObject* to = TextureOf(destination);
    TextureObject* from = TextureOf(source);
    int level = 0, layer = 0;
    // The source must be a whole multisample texture (subresource 0) and the destination a
    // non-multisample level whose size equals the source's. For example, a 1280x720 source can
    // resolve into level 0 of a 1280x720 texture but not into level 1.
    if (!to || !from || !gl_ || from->core_.kind != KyGpu::TextureKind::Multisample ||
        to->core_.kind == KyGpu::TextureKind::Multisample || sourceSubresource != 0 ||
        !Subresource(*to, destinationSubresource, &level, &layer) || to->Width(level) != from->core_.width ||
        to->Height(level) != from->core_.height)
        return;
    KyGpu::Resolve(to->core_, level, layer, from->core_);
}

void ContextObject::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                      const void* data, UINT rowPitch, UINT depthPitch)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::UpdateSubresource(" + std::to_string(subresource) + "," +
                    (box ? std::to_string(box->left) + "-" + std::to_string(box->right) : std::string("all")) + "," +
                    std::to_string(rowPitch) + ")");
    // With no data nothing changes, for buffers and textures alike.
    if (!data) return;
    if (BufferObject* buffer = BufferOf(resource)) {
        const UINT size = buffer->desc_.ByteWidth;
        // For buffers the box's left and right are a byte range. With no box the whole buffer is
        // used: for a 64-byte buffer, box 16..48 updates 32 bytes starting at byte 16.
        const UINT left = box ? box->left : 0, right = box ? box->right : size;
        if (subresource != 0 || left >= right || right > size) return;
        // The shadow and the GL storage are both updated, so later Map calls and draws see the
        // same bytes.
        if (!buffer->shadow_.empty()) std::memcpy(buffer->shadow_.data() + left, data, right - left);
        if (buffer->name_) buffer->Write(left, right, data);
        return;
    }
    TextureObject* texture = TextureOf(resource);
    int level = 0, layer = 0;
    // Multisample textures and out-of-range subresource indices are ignored.
    if (!texture || !Subresource(*texture, subresource, &level, &layer) ||
        texture->core_.kind == KyGpu::TextureKind::Multisample)
        return;
    const int width = texture->Width(level), height = texture->Height(level), depth = texture->Depth(level);
    // The box defaults to the full extent of the addressed level.
    D3D11_BOX whole{0, 0, 0, static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(depth)};
    const D3D11_BOX& b = box ? *box : whole;
    // Empty boxes and boxes reaching past the level are dropped without any update.
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back || b.right > static_cast<UINT>(width) ||
        b.bottom > static_cast<UINT>(height) || b.back > static_cast<UINT>(depth))
        return;
    const bool compressed = KyGpu::Info(texture->core_.format).compressed;
    // Compressed boxes start on a block and end on one or on the level's edge.
    if (compressed && (b.left % 4 || b.top % 4 || (b.right % 4 && b.right != static_cast<UINT>(width)) ||
                       (b.bottom % 4 && b.bottom != static_cast<UINT>(height))))
        return;
    // Staged textures take the update into CPU memory only; the GL texture gets it later through
    // CopyResource or Map readers.
    if (!texture->staging_.empty()) {
        UINT pitch = 0, slice = 0;
        uint8_t* out = texture->Staging(subresource, &pitch, &slice);
        const size_t pixelBytes = KyGpu::Info(texture->core_.format).bytes;
        // For compressed formats, Info().bytes counts bytes per 4x4 block, so the column is
        // measured in blocks. With left = 8 and 16-byte blocks, copying starts 32 bytes into the
        // row.
        const size_t column = compressed ? b.left / 4 * pixelBytes : b.left * pixelBytes;
        const size_t bytes = KyGpu::RowBytes(texture->core_.format, static_cast<int>(b.right - b.left));
        // Compressed rows are block rows: top = 8 starts at row 2.
        const int firstRow = compressed ? static_cast<int>(b.top / 4) : static_cast<int>(b.top);
        const int rows = KyGpu::RowCount(texture->core_.format, static_cast<int>(b.bottom - b.top));
        // The destination slice index is absolute (z), while the source slice is relative to the
        // box front (z - b.front). Each row copies RowBytes of the box width.
        for (UINT z = b.front; z < b.back; ++z)
            for (int row = 0; row < rows; ++row)
                std::memcpy(
                    out + static_cast<size_t>(slice) * z + static_cast<size_t>(pitch) * (firstRow + row) + column,
                    static_cast<const uint8_t*>(data) + static_cast<size_t>(depthPitch) * (z - b.front) +
                        static_cast<size_t>(rowPitch) * row,
                    bytes);
        return;
    }
    if (!gl_) return;
    // Unstaged textures are uploaded straight to GL with the caller's pitches.
    KyGpu::TextureUpload(texture->core_, level, layer, static_cast<int>(b.left), static_cast<int>(b.top),
                         static_cast<int>(b.front), static_cast<int>(b.right - b.left),
                         static_cast<int>(b.bottom - b.top), static_cast<int>(b.back - b.front), data, rowPitch,
                         depthPitch);
}

HRESULT ContextObject::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                           D3D11_MAPPED_SUBRESOURCE* mapped)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::Map(" + std::to_string(subresource) + "," + std::to_string(type) + "," +
                    Hex(flags) + ")");
    // Only the D3D11 map types from READ through WRITE_NO_OVERWRITE are accepted. flags is only
    // recorded.
    if (!mapped || type < D3D11_MAP_READ || type > D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
    *mapped = D3D11_MAPPED_SUBRESOURCE{};
    if (BufferObject* buffer = BufferOf(resource)) {
        // A buffer can be mapped only if it keeps a CPU shadow, and only as subresource 0. Both
        // pitches report the buffer size.
        if (subresource != 0 || buffer->shadow_.empty()) return E_INVALIDARG;
        mapped->pData = buffer->shadow_.data();
        mapped->RowPitch = mapped->DepthPitch = buffer->desc_.ByteWidth;
        return S_OK;
    }
    TextureObject* texture = TextureOf(resource);
    // A texture can be mapped only if it is staged; the pointer and pitches come from its staging
    // memory for that subresource.
    if (!texture || texture->staging_.empty() || subresource >= texture->staging_.size()) return E_INVALIDARG;
    mapped->pData = texture->Staging(subresource, &mapped->RowPitch, &mapped->DepthPitch);
    return S_OK;
}

void ContextObject::Unmap(ID3D11Resource* resource, UINT subresource)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::Unmap(" + std::to_string(subresource) + ")");
    BufferObject* buffer = BufferOf(resource);
    // Unmap of a shadowed buffer with a GL name writes the whole shadow to GL. A staged texture
    // needs nothing here, since Map handed out its CPU memory directly.
    if (buffer && buffer->name_ && !buffer->shadow_.empty())
        buffer->Write(0, buffer->desc_.ByteWidth, buffer->shadow_.data());
}

// ---- Bindings ----------------------------------------------------------------------------------------------

void ContextObject::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::IASetIndexBuffer(" + Pointer(buffer) + "," + FormatName(format) + "," +
                    std::to_string(offset) + ")");
    // Hold keeps a reference to the new buffer and drops the old one. The offset is in bytes and
    // is checked by DrawIndexed.
    Hold(indexBuffer_, buffer);
    indexFormat_ = format;
    indexOffset_ = offset;
}

void ContextObject::IASetInputLayout(ID3D11InputLayout* layout)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::IASetInputLayout(" + Pointer(layout) + ")");
    Hold(layout_, layout);
}

void ContextObject::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::IASetPrimitiveTopology(" + std::to_string(topology) + ")");
    // Stored unchecked; Mode() turns it into a GL mode at draw time.
    topology_ = topology;
}

void ContextObject::IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                       const UINT* offsets)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::IASetVertexBuffers(" + std::to_string(startSlot) + "," +
                    std::to_string(count) + "," + (strides && count ? std::to_string(strides[0]) : std::string("-")) +
                    ")");
    // Slots past the API slot count are ignored. Null arrays bind nothing, with zero stride and
    // offset. Only slot 0 is read when drawing.
    for (UINT i = 0; i < count && startSlot + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
        Hold(vertexBuffers_[startSlot + i], buffers ? buffers[i] : nullptr);
        strides_[startSlot + i] = strides ? strides[i] : 0;
        offsets_[startSlot + i] = offsets ? offsets[i] : 0;
    }
}

void ContextObject::OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::OMSetBlendState(" + Pointer(state) + "," + Hex(sampleMask) + ")");
    Hold(blend_, state);
    // A null factor means 1,1,1,1.
    for (int i = 0; i < 4; ++i) blendFactor_[i] = factor ? factor[i] : 1.0f;
    sampleMask_ = sampleMask;
}

void ContextObject::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::OMSetDepthStencilState(" + Pointer(state) + "," + std::to_string(stencilRef) +
                    ")");
    Hold(depth_, state);
    stencilRef_ = stencilRef;
}

void ContextObject::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::OMSetRenderTargets(" + std::to_string(count) + "," + Pointer(depth) + ")");
    // All eight target slots are rewritten: slots at or past count, or all of them when views is
    // null, are unbound.
    for (UINT i = 0; i < 8; ++i) Hold(targets_[i], i < count && views ? views[i] : nullptr);
    Hold(depthView_, depth);
}

void ContextObject::PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::PSSetConstantBuffers(" + std::to_string(startSlot) + "," +
                    std::to_string(count) + ")");
    // Slots from startSlot on are replaced; those past the API limit are skipped, and a null array
    // unbinds them.
    for (UINT i = 0; i < count && startSlot + i < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++i)
        Hold(psConstants_[startSlot + i], buffers ? buffers[i] : nullptr);
}

void ContextObject::VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::VSSetConstantBuffers(" + std::to_string(startSlot) + "," +
                    std::to_string(count) + ")");
    for (UINT i = 0; i < count && startSlot + i < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++i)
        Hold(vsConstants_[startSlot + i], buffers ? buffers[i] : nullptr);
}

void ContextObject::PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::PSSetSamplers(" + std::to_string(startSlot) + "," + std::to_string(count) +
                    ")");
    // Sampler slots are indexed like texture units; Prepare pairs sampler n with texture n.
    for (UINT i = 0; i < count && startSlot + i < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT; ++i)
        Hold(samplers_[startSlot + i], samplers ? samplers[i] : nullptr);
}

void ContextObject::PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::PSSetShaderResources(" + std::to_string(startSlot) + "," +
                    std::to_string(count) + ")");
    for (UINT i = 0; i < count && startSlot + i < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT; ++i)
        Hold(views_[startSlot + i], views ? views[i] : nullptr);
}

void ContextObject::PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::PSSetShader(" + Pointer(shader) + ")");
    Hold(pixelShader_, shader);
}

void ContextObject::VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::VSSetShader(" + Pointer(shader) + ")");
    Hold(vertexShader_, shader);
}

// The stages that the renderer only ever unbinds.
void ContextObject::CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT)
{
    // Records the call only; no compute, domain, geometry or hull shader is ever held or bound.
    KY_D3D11_RECORD("ID3D11DeviceContext::CSSetShader(" + Pointer(shader) + ")");
}
void ContextObject::DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const*, UINT)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::DSSetShader(" + Pointer(shader) + ")");
}
void ContextObject::GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const*, UINT)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::GSSetShader(" + Pointer(shader) + ")");
}
void ContextObject::HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const*, UINT)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::HSSetShader(" + Pointer(shader) + ")");
}

void ContextObject::RSSetState(ID3D11RasterizerState* state)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::RSSetState(" + Pointer(state) + ")");
    Hold(raster_, state);
}

void ContextObject::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::RSSetViewports(" + std::to_string(count) + ")");
    // Only the first viewport is kept. A zero count or null array clears the flag, and then
    // Prepare refuses to draw.
    viewportSet_ = count > 0 && viewports;
    if (viewportSet_) viewport_ = viewports[0];
}

void ContextObject::RSSetScissorRects(UINT count, const D3D11_RECT* rects)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::RSSetScissorRects(" + std::to_string(count) + ")");
    // Only the first rectangle is kept; with none, an all-zero rectangle is stored. It is passed
    // to ScissorApply on every draw.
    scissor_ = count > 0 && rects ? rects[0] : D3D11_RECT{};
}

// ---- Drawing ----------------------------------------------------------------------------------------------------

bool ContextObject::Prepare(GLenum* mode, uint64_t vertices)
{
    *mode = Mode(topology_);
    // Each early return leaves GL state partly applied. The caller then skips the draw.
    if (!gl_ || *mode == GL_NONE || !vertexShader_ || !pixelShader_ || !viewportSet_) return false;
    ShaderObject* vs = ShaderOf(vertexShader_);
    ShaderObject* ps = ShaderOf(pixelShader_);
    // An empty glsl_ means the shader has no GL source, so no program can be built.
    if (vs->glsl_.empty() || ps->glsl_.empty()) return false;
    // A pair that failed to build stays failed (the core wrote why, once).
    auto key = std::make_pair(vs->id_, ps->id_);
    // A pair is linked only on its first draw; later draws reuse the cached name, including a
    // cached 0.
    auto found = Programs().find(key);
    if (found == Programs().end()) {
        std::string error;
        const std::string name = KyShader::RecordName(vs->record_) + " with " + KyShader::RecordName(ps->record_);
        found = Programs().emplace(key, KyGpu::ProgramGet(vs->glsl_, ps->glsl_, name, &error)).first;
    }
    const GLuint program = found->second;
    if (!program) return false;
    // Targets.
    KyGpu::Attachment colours[8];
    int count = 0;
    // count is one past the highest bound slot, so with targets in slots 0 and 2, count is 3 and
    // slot 1 keeps a default Attachment.
    for (int i = 0; i < 8; ++i)
        if (targets_[i]) {
            colours[i] = static_cast<RenderTargetViewObject*>(targets_[i])->Attachment();
            count = i + 1;
        }
    KyGpu::Attachment depth;
    if (depthView_) depth = static_cast<DepthStencilViewObject*>(depthView_)->Attachment();
    // A draw needs at least one colour target or a depth view.
    if (count == 0 && !depthView_) return false;
    KyGpu::TargetsBind(colours, count, depthView_ ? &depth : nullptr);
    // State.
    KyGpu::BlendApply(CoreBlend(blend_ ? &static_cast<BlendStateObject*>(blend_)->desc_ : nullptr));
    // Null state objects are passed as null descriptions, so the Core* helpers pick their
    // defaults.
    KyGpu::DepthState depthState = CoreDepth(depth_ ? &static_cast<DepthStencilStateObject*>(depth_)->desc_ : nullptr);
    depthState.reference = static_cast<int>(stencilRef_);
    // With no depth view bound, depth testing, depth writes and stencil are all switched off
    // whatever the state object says.
    if (!depthView_) depthState.enable = depthState.write = depthState.stencil = false;
    KyGpu::DepthApply(depthState);
    KyGpu::RasterApply(CoreRaster(raster_ ? &static_cast<RasterizerStateObject*>(raster_)->desc_ : nullptr));
    KyGpu::ViewportApply(viewport_.TopLeftX, viewport_.TopLeftY, viewport_.Width, viewport_.Height, viewport_.MinDepth,
                         viewport_.MaxDepth);
    KyGpu::ScissorApply(scissor_.left, scissor_.top, scissor_.right, scissor_.bottom);
    KyGpu::ProgramUse(program);
    // Vertex input: each shader input, in signature order, at the location
    // of its index, from the layout's element of the same semantic.
    KyGpu::VertexInput input{};
    if (layout_) {
        const auto& elements = static_cast<InputLayoutObject*>(layout_)->elements_;
        // An input's location is its position i in the vertex shader's signature. The first layout
        // element with the same semantic and index supplies its format and offset.
        for (int i = 0; i < vs->record_.inputCount; ++i) {
            const KyShader::Input& wanted = vs->record_.inputs[i];
            for (const auto& element : elements)
                if (element.semantic == wanted.semantic && element.index == wanted.index) {
                    input.attributes[input.count] = element.attribute;
                    input.attributes[input.count].location = i;
                    ++input.count;
                    break;
                }
        }
    }
    // Every shader input must be matched; one missing element cancels the draw.
    if (input.count != vs->record_.inputCount) return false;
    auto* buffer = static_cast<BufferObject*>(vertexBuffers_[0]);
    // Only vertex buffer slot 0 feeds the attributes, with its stride and offset. A shader with no
    // inputs needs no buffer at all.
    if (input.count > 0 && !VerticesFit(input, buffer, vertices)) return false;
    KyGpu::VertexInputApply(&input, buffer ? buffer->name_ : 0, strides_[0], offsets_[0]);
    // Constant buffers, textures and samplers the shaders read.
    for (int slot = 0; slot < 14; ++slot) {
        auto* vsBuffer = static_cast<BufferObject*>(vsConstants_[slot]);
        auto* psBuffer = static_cast<BufferObject*>(psConstants_[slot]);
        if (vs->record_.constantBuffers & (1u << slot))
            KyGpu::UniformBufferBind(slot, vsBuffer ? vsBuffer->name_ : 0, vsBuffer ? vsBuffer->desc_.ByteWidth : 0);
        if (ps->record_.constantBuffers & (1u << slot))
            KyGpu::UniformBufferBind(14 + slot, psBuffer ? psBuffer->name_ : 0,
                                     psBuffer ? psBuffer->desc_.ByteWidth : 0);
    }
    // Only the pixel shader's textures are bound, over 16 units chosen by its textures mask. An
    // empty view binds no texture.
    for (int unit = 0; unit < 16; ++unit) {
        if (!(ps->record_.textures & (1u << unit))) continue;
        auto* view = static_cast<ShaderResourceViewObject*>(views_[unit]);
        KyGpu::TextureBind(unit, view ? &view->texture_->core_ : nullptr);
        // Without a sampler the texture's own parameters (the default
        // sampler's) serve.
        auto* sampler = static_cast<SamplerStateObject*>(samplers_[unit]);
        KyGpu::SamplerBind(unit, sampler ? sampler->name_ : 0);
    }
    return true;
}

// Whether the bytes that vertices [0, count) of slot 0 span lie inside its
// buffer: the last vertex's attributes, not its whole stride (a draw that
// reads a vertex beyond them is dropped, as GL would read past the buffer).
bool ContextObject::VerticesFit(const KyGpu::VertexInput& input, const BufferObject* buffer, uint64_t count) const
{
    // A missing buffer or one without a GL name never fits. This holds even for count 0 and for
    // indexed draws.
    if (!buffer || !buffer->name_) return false;
    if (count == 0) return true;
    uint64_t reach = 0;
    for (int i = 0; i < input.count; ++i) reach = std::max<uint64_t>(reach, KyGpu::AttributeEnd(input.attributes[i]));
    // The largest AttributeEnd over the attributes is taken. For example, with offset 0, stride
    // 32, 3 vertices and a reach of 20 bytes, the buffer needs 0 + 32*2 + 20 = 84 bytes.
    return offsets_[0] + strides_[0] * (count - 1) + reach <= buffer->desc_.ByteWidth;
}

void ContextObject::Draw(UINT vertexCount, UINT startVertex)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::Draw(" + std::to_string(vertexCount) + "," + std::to_string(startVertex) +
                    ")");
    GLenum mode = GL_NONE;
    // The fit check covers vertices 0..end. For start 10 and count 5 it checks 15 vertices.
    // Keeping end at or below INT32_MAX keeps both int casts in range.
    const uint64_t end = uint64_t{startVertex} + vertexCount;
    if (vertexCount == 0 || end > INT32_MAX || !Prepare(&mode, end)) return;
    KyGpu::DrawArrays(mode, static_cast<int>(startVertex), static_cast<int>(vertexCount));
}

void ContextObject::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex)
{
    KY_D3D11_RECORD("ID3D11DeviceContext::DrawIndexed(" + std::to_string(indexCount) + "," +
                    std::to_string(startIndex) + "," + std::to_string(baseVertex) + ")");
    GLenum mode = GL_NONE;
    auto* indices = static_cast<BufferObject*>(indexBuffer_);
    // Any index format other than R32_UINT is drawn as 16-bit indices.
    const GLenum type = indexFormat_ == DXGI_FORMAT_R32_UINT ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const uint64_t size = type == GL_UNSIGNED_INT ? 4 : 2;
    const uint64_t end = uint64_t{startIndex} + indexCount;
    // The vertices the indices name are not known here: only that a vertex
    // buffer feeds the shader's inputs.
    if (indexCount == 0 || !indices || !indices->name_ || end > INT32_MAX ||
        indexOffset_ + size * end > indices->desc_.ByteWidth || !Prepare(&mode, 0))
        return;
    // Bound after Prepare, so the index buffer goes with the vertex input that Prepare just
    // applied.
    KyGpu::IndexBufferApply(indices->name_, type, indexOffset_);
    KyGpu::DrawElements(mode, static_cast<int>(indexCount), static_cast<int>(startIndex), baseVertex);
}

}  // namespace KyPlatform

// Pipeline state through a redundancy cache: a value equal to the one GL
// already holds is not sent again. Clears and blits open the write masks
// behind the cache's back and mark what they touched unknown.
#include <cstring>

#include "GpuInternal.h"

namespace KyGpu {
namespace {

constexpr int kUnits = 32;

// What the cache believes GL holds. A Known flag that is false means GL's value is not known, so
// the matching Apply sends every part of that state instead of only the parts that differ.
struct StateCache {
    bool blendKnown = false;
    BlendState blend;
    bool depthKnown = false;
    DepthState depth;
    bool rasterKnown = false;
    RasterState raster;
    bool viewportKnown = false;
    float viewport[6] = {};
    bool scissorKnown = false;
    int scissor[4] = {};
    // A name of 0 means nothing is bound. vertexArray is the single vertex array that StateReset
    // makes, and every vertex input and index buffer binding goes into it.
    GLuint program = 0;
    GLuint vertexArray = 0;
    bool inputKnown = false;
    VertexInput input;
    GLuint vertexBuffer = 0;
    uint32_t stride = 0, offset = 0;
    GLuint indexBuffer = 0;
    // The index type and byte offset are only recorded here; GL receives them when DrawElements
    // draws.
    GLenum indexType = GL_UNSIGNED_SHORT;
    uint32_t indexOffset = 0;
    GLuint textures[kUnits] = {};
    // The target that each unit's texture is bound on, so TextureBind can empty that binding when
    // the unit gets a texture of another target.
    GLenum textureTargets[kUnits] = {};
    GLuint samplers[kUnits] = {};
    GLuint uniformBuffers[kUnits] = {};
    size_t uniformSizes[kUnits] = {};
};
StateCache gState;

// A cull value of 1 culls front faces and any other nonzero value culls back faces; RasterApply
// enables culling only for nonzero values.
GLenum ToFace(int cull) { return cull == 1 ? GL_FRONT : GL_BACK; }

void Toggle(GLenum capability, bool on)
{
    if (on) glEnable(capability);
    else glDisable(capability);
}

}  // namespace

// Needs the new context current. A fresh cache has every Known flag false and every name 0, which
// matches a context that nothing has been bound on yet.
void StateReset()
{
    gState = StateCache{};
    // Where clip control exists, the origin moves to the upper left and clip depth runs from 0 to
    // 1. Otherwise ProgramPrologue has the shaders define KY_CLIP_FIX.
    if (ContextCaps().clipControl) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // A core context draws nothing without a bound vertex array, so one is made here and stays
    // bound for the life of the context.
    glGenVertexArrays(1, &gState.vertexArray);
    glBindVertexArray(gState.vertexArray);
}

void StateForget()
{
    // Deletes the vertex array while GL can still be called, then clears the cache so nothing from
    // this context survives into a later one.
    if (gState.vertexArray) glDeleteVertexArrays(1, &gState.vertexArray);
    gState = StateCache{};
}

void StateDirtyFramebuffers() {}

void WriteMasksOpen()
{
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    // The scissor rectangle stays known, since only the test was switched off. The three states
    // that own the masks and the scissor test are sent in full at their next Apply.
    gState.blendKnown = gState.depthKnown = gState.rasterKnown = false;
}

void ScissorForget() { gState.scissorKnown = false; }

void StateForgetBuffer(GLuint buffer)
{
    // Dropping inputKnown makes the next VertexInputApply bind again, even if a new buffer
    // receives the same name.
    if (gState.vertexBuffer == buffer) gState.inputKnown = false, gState.vertexBuffer = 0;
    if (gState.indexBuffer == buffer) gState.indexBuffer = 0, gState.inputKnown = false;
    for (int i = 0; i < kUnits; ++i)
        if (gState.uniformBuffers[i] == buffer) gState.uniformBuffers[i] = 0;
}

// GL unbinds a deleted texture from the current context's units, so 0 here matches GL. A texture
// made later under the same name is then bound afresh.
void StateForgetTexture(GLuint texture)
{
    for (int i = 0; i < kUnits; ++i)
        if (gState.textures[i] == texture) gState.textures[i] = 0;
}

void BlendApply(const BlendState& s)
{
    BlendState& c = gState.blend;
    const bool known = gState.blendKnown;
    // Each part is sent when the cache is unknown or differs from the request; afterwards the
    // whole request becomes the cache.
    if (!known || c.enable != s.enable) Toggle(GL_BLEND, s.enable);
    if (!known || c.source != s.source || c.destination != s.destination || c.sourceAlpha != s.sourceAlpha ||
        c.destinationAlpha != s.destinationAlpha)
        glBlendFuncSeparate(s.source, s.destination, s.sourceAlpha, s.destinationAlpha);
    if (!known || c.op != s.op || c.opAlpha != s.opAlpha) glBlendEquationSeparate(s.op, s.opAlpha);
    // Bits 1, 2, 4 and 8 of writeMask enable red, green, blue and alpha; for example, 0x7 writes
    // colour and leaves alpha untouched.
    if (!known || c.writeMask != s.writeMask)
        glColorMask(s.writeMask & 1 ? GL_TRUE : GL_FALSE, s.writeMask & 2 ? GL_TRUE : GL_FALSE,
                    s.writeMask & 4 ? GL_TRUE : GL_FALSE, s.writeMask & 8 ? GL_TRUE : GL_FALSE);
    if (!known || c.alphaToCoverage != s.alphaToCoverage) Toggle(GL_SAMPLE_ALPHA_TO_COVERAGE, s.alphaToCoverage);
    c = s;
    gState.blendKnown = true;
}

void DepthApply(const DepthState& s)
{
    DepthState& c = gState.depth;
    const bool known = gState.depthKnown;
    if (!known || c.enable != s.enable) Toggle(GL_DEPTH_TEST, s.enable);
    if (!known || c.write != s.write) glDepthMask(s.write ? GL_TRUE : GL_FALSE);
    if (!known || c.func != s.func) glDepthFunc(s.func);
    if (!known || c.stencil != s.stencil) Toggle(GL_STENCIL_TEST, s.stencil);
    if (!known || c.writeMask != s.writeMask) glStencilMask(s.writeMask);
    // Face 0 is the front and face 1 the back. reference and readMask are shared by both faces, so
    // a change to either sends both faces' functions.
    for (int face = 0; face < 2; ++face) {
        const GLenum side = face == 0 ? GL_FRONT : GL_BACK;
        if (!known || c.stencilFunc[face] != s.stencilFunc[face] || c.reference != s.reference ||
            c.readMask != s.readMask)
            glStencilFuncSeparate(side, s.stencilFunc[face], s.reference, s.readMask);
        if (!known || c.stencilFail[face] != s.stencilFail[face] || c.depthFail[face] != s.depthFail[face] ||
            c.pass[face] != s.pass[face])
            glStencilOpSeparate(side, s.stencilFail[face], s.depthFail[face], s.pass[face]);
    }
    c = s;
    gState.depthKnown = true;
}

void RasterApply(const RasterState& s)
{
    RasterState& c = gState.raster;
    const bool known = gState.rasterKnown;
    if (!known || c.wireframe != s.wireframe) glPolygonMode(GL_FRONT_AND_BACK, s.wireframe ? GL_LINE : GL_FILL);
    if (!known || c.cull != s.cull) {
        Toggle(GL_CULL_FACE, s.cull != 0);
        if (s.cull) glCullFace(ToFace(s.cull));
    }
    // With the upper-left origin GL judges the winding as Direct3D does;
    // with y negated in the shaders it sees every triangle mirrored.
    if (!known || c.frontCounterClockwise != s.frontCounterClockwise) {
        // For example, with clip control, frontCounterClockwise true gives true != false, so
        // GL_CCW. Without clip control, true != true gives GL_CW.
        const bool counterClockwise = s.frontCounterClockwise != !ContextCaps().clipControl;
        glFrontFace(counterClockwise ? GL_CCW : GL_CW);
    }
    if (!known || c.depthBias != s.depthBias || c.slopeBias != s.slopeBias) {
        // Polygon offset fill is on only while some bias is nonzero. glPolygonOffset takes the
        // slope factor first and the constant units second.
        Toggle(GL_POLYGON_OFFSET_FILL, s.depthBias != 0 || s.slopeBias != 0);
        glPolygonOffset(s.slopeBias, s.depthBias);
    }
    // Depth clamping is the opposite of depth clipping, so it is enabled when depthClip is false.
    if (!known || c.depthClip != s.depthClip) Toggle(GL_DEPTH_CLAMP, !s.depthClip);
    if (!known || c.scissor != s.scissor) Toggle(GL_SCISSOR_TEST, s.scissor);
    c = s;
    gState.rasterKnown = true;
}

void ViewportApply(float x, float y, float width, float height, float minDepth, float maxDepth)
{
    const float v[6] = {x, y, width, height, minDepth, maxDepth};
    // The six values are compared bit for bit, so 0.0 and -0.0 count as different and are sent
    // again.
    if (gState.viewportKnown && std::memcmp(v, gState.viewport, sizeof v) == 0) return;
    // Position and size are truncated toward zero to whole pixels; for example, an x of 10.7
    // becomes 10.
    glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glDepthRange(minDepth, maxDepth);
    std::memcpy(gState.viewport, v, sizeof v);
    gState.viewportKnown = true;
}

void ScissorApply(int left, int top, int right, int bottom)
{
    const int r[4] = {left, top, right, bottom};
    if (gState.scissorKnown && std::memcmp(r, gState.scissor, sizeof r) == 0) return;
    // The rectangle arrives as edges and GL takes a size. An inverted pair gives zero: left 10 and
    // right 4 give width 0, which scissors away everything.
    glScissor(left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0);
    std::memcpy(gState.scissor, r, sizeof r);
    gState.scissorKnown = true;
}

// Every field is sent, since a new sampler starts from GL's defaults. The sampler is bound through
// SamplerBind and released by SamplerDestroy.
GLuint SamplerCreate(const SamplerDesc& desc)
{
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(desc.minFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(desc.magFilter));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(desc.wrap[0]));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(desc.wrap[1]));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(desc.wrap[2]));
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, desc.lodBias);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, desc.minLod);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, desc.maxLod);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, desc.border);
    // Anisotropy is set only above 1 and only where the extension exists; otherwise the sampler
    // keeps GL's default.
    if (desc.anisotropy > 1 && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, desc.anisotropy);
    // Comparison is switched on only for a compare function other than GL_NONE; otherwise the
    // compare mode stays at GL's default of none.
    if (desc.compare != GL_NONE) {
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(desc.compare));
    }
    return sampler;
}

void SamplerDestroy(GLuint sampler)
{
    if (!sampler) return;
    for (int i = 0; i < kUnits; ++i)
        if (gState.samplers[i] == sampler) gState.samplers[i] = 0;
    glDeleteSamplers(1, &sampler);
}

void ProgramUse(GLuint program)
{
    if (gState.program == program) return;
    glUseProgram(program);
    gState.program = program;
}

// Returns the byte just past the attribute inside a vertex. GL_BGRA counts as 4 components, and
// unlisted types count 4 bytes each; for example, offset 12 with 2 half floats ends at 12 + 2 * 2
// = 16.
uint32_t AttributeEnd(const VertexAttribute& attribute)
{
    const uint32_t components = attribute.components == GL_BGRA ? 4 : static_cast<uint32_t>(attribute.components);
    uint32_t bytes = 4;
    switch (attribute.type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: bytes = 1; break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT: bytes = 2; break;
    default: break;
    }
    return attribute.offset + components * bytes;
}

void VertexInputApply(const VertexInput* input, GLuint buffer, uint32_t stride, uint32_t offset)
{
    // A null input stands for no attributes, so every location gets disabled.
    const VertexInput empty{};
    if (!input) input = &empty;
    // The attributes are compared byte for byte over count entries, and only once the counts
    // already match.
    if (gState.inputKnown && gState.vertexBuffer == buffer && gState.stride == stride && gState.offset == offset &&
        gState.input.count == input->count &&
        std::memcmp(gState.input.attributes, input->attributes, sizeof(VertexAttribute) * input->count) == 0)
        return;
    // An attribute pointer captures the buffer bound to GL_ARRAY_BUFFER at the call and is stored
    // in the vertex array, so both are bound first.
    glBindVertexArray(gState.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    bool used[16] = {};
    for (int i = 0; i < input->count; ++i) {
        const VertexAttribute& a = input->attributes[i];
        // Locations outside 0 to 15 are skipped: they are neither enabled nor marked used.
        if (a.location < 0 || a.location >= 16) continue;
        used[a.location] = true;
        glEnableVertexAttribArray(static_cast<GLuint>(a.location));
        // With a buffer bound, the pointer is a byte offset into it: the vertex offset plus the
        // attribute's own, for example 64 + 12 = 76.
        const auto* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + a.offset));
        if (a.integer)
            glVertexAttribIPointer(static_cast<GLuint>(a.location), a.components, a.type, static_cast<GLsizei>(stride),
                                   pointer);
        else
            glVertexAttribPointer(static_cast<GLuint>(a.location), a.components, a.type,
                                  a.normalised ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(stride), pointer);
    }
    // Locations that an earlier input enabled and this one leaves unused are disabled, so they
    // stop reading from the old pointer.
    for (GLuint location = 0; location < 16; ++location)
        if (!used[location]) glDisableVertexAttribArray(location);
    gState.input = *input;
    gState.vertexBuffer = buffer;
    gState.stride = stride;
    gState.offset = offset;
    gState.inputKnown = true;
}

void IndexBufferApply(GLuint buffer, GLenum type, uint32_t offset)
{
    if (gState.indexBuffer != buffer) {
        // The element array binding is part of the vertex array's state, which is why the vertex
        // array is bound first.
        glBindVertexArray(gState.vertexArray);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        gState.indexBuffer = buffer;
    }
    gState.indexType = type;
    gState.indexOffset = offset;
}

void UniformBufferBind(int binding, GLuint buffer, size_t size)
{
    if (binding < 0 || binding >= kUnits) return;
    if (gState.uniformBuffers[binding] == buffer && gState.uniformSizes[binding] == size) return;
    // A nonzero buffer is bound from offset 0 for size bytes; buffer 0 clears the binding point.
    if (buffer)
        glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(binding), buffer, 0, static_cast<GLsizeiptr>(size));
    else glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(binding), 0);
    gState.uniformBuffers[binding] = buffer;
    gState.uniformSizes[binding] = size;
}

void TextureBind(int unit, const Texture* texture)
{
    if (unit < 0 || unit >= kUnits) return;
    const GLuint name = texture ? texture->name : 0;
    const GLenum target = texture ? texture->target : GL_TEXTURE_2D;
    // Binding name 0 needs no matching target, since a unit holding 0 already counts as empty.
    if (gState.textures[unit] == name && (name == 0 || gState.textureTargets[unit] == target)) return;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // A unit has one binding per target. The old one is emptied so the unit never holds textures
    // on two targets at once.
    if (gState.textures[unit] && gState.textureTargets[unit] != target) glBindTexture(gState.textureTargets[unit], 0);
    glBindTexture(target, name);
    // Unit 0 is left active again, which is the state BindForWork and UnbindWork also leave.
    glActiveTexture(GL_TEXTURE0);
    gState.textures[unit] = name;
    gState.textureTargets[unit] = target;
}

void SamplerBind(int unit, GLuint sampler)
{
    if (unit < 0 || unit >= kUnits || gState.samplers[unit] == sampler) return;
    glBindSampler(static_cast<GLuint>(unit), sampler);
    gState.samplers[unit] = sampler;
}

void DrawArrays(GLenum mode, int first, int count)
{
    if (count <= 0) return;
    glDrawArrays(mode, first, count);
}

void DrawElements(GLenum mode, int count, int firstIndex, int baseVertex)
{
    if (count <= 0 || !gState.indexBuffer) return;
    // Indices are 4 bytes for GL_UNSIGNED_INT and 2 otherwise; for example, indexOffset 256 and
    // firstIndex 10 with 16-bit indices give byte offset 276.
    const size_t size = gState.indexType == GL_UNSIGNED_INT ? 4 : 2;
    const auto* pointer = reinterpret_cast<const void*>(
        static_cast<uintptr_t>(gState.indexOffset + size * static_cast<size_t>(firstIndex)));
    glDrawElementsBaseVertex(mode, count, gState.indexType, pointer, baseVertex);
}

}  // namespace KyGpu

#pragma once
// The GPU core: one OpenGL 3.3 core-profile context on the main thread and
// the operations that the Direct3D stand-ins need of it, in their terms
// rather than GL's: textures whose memory row 0 is the top row, render
// targets and depth through framebuffer objects, uploads with a row pitch,
// read-back, resolve, clears that ignore the scissor and the write masks,
// pipeline state applied through a redundancy cache, a GLSL program cache and
// the present into a window (scaled, flipped, with a swap interval).
//
// Clip space is Direct3D's (y up, z from 0 to w): with GL_ARB_clip_control
// the context is switched to it; without, the generated vertex shaders negate
// y and remap z (ProgramPrologue() says which).
//
// Every call runs on the thread that made the context (the main thread).
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

struct SDL_Window;

namespace KyGpu {

// ---- Formats ----------------------------------------------------------------------------------------
enum class Format : uint8_t {
    Unknown,
    RGBA8,    // bytes R, G, B, A
    BGRA8,    // bytes B, G, R, A
    BGRX8,    // bytes B, G, R, unused: alpha reads 1
    RGB565,   // 16-bit words, red in the high bits
    RGBA16,   // 16-bit unsigned normalised channels
    RGBA16F,  // half floats
    RGBA32F,  // floats
    RG8,
    RG16,
    RG16F,
    RG32F,
    R8,
    R16,
    R16F,
    R32F,
    BC1,  // 4 x 4 blocks of 8 bytes
    BC2,  // 4 x 4 blocks of 16 bytes
    BC3,  // 4 x 4 blocks of 16 bytes
    D16,
    D24S8,
    D32F,
    BGR5A1,  // 16-bit words: alpha in the top bit, then red, green, blue
    BGR5X1,  // the same with the top bit unused: alpha reads 1
    BGRA4,   // 16-bit words: alpha, red, green, blue from the top nibble
    D32,     // 32-bit unsigned normalised depth
    Count
};

struct FormatInfo {
    const char* name;
    GLenum internalFormat;
    GLenum format;  // of uploads and read-backs
    GLenum type;
    uint8_t bytes;  // per pixel, or per 4 x 4 block for the compressed kinds
    bool compressed;
    bool depth;
    bool stencil;
    bool alphaOne;    // the format has no alpha: it samples and reads as 1
    bool renderable;  // usable as a colour target
};
const FormatInfo& Info(Format format);
// Bytes of one row of width pixels (of one row of blocks when compressed).
size_t RowBytes(Format format, int width);
// Rows of a level of the given height (rows of blocks when compressed).
int RowCount(Format format, int height);

// ---- Context -----------------------------------------------------------------------------------------
struct Caps {
    int maxTextureSize;
    int maxColourAttachments;
    int maxSamples;
    bool clipControl;
    bool s3tc;
    bool clearTexture;  // glClearTexImage
    bool software;      // the GL is a rasterizer on the processor, not a GPU
    char renderer[128];
    char version[64];
};

// Whether an OpenGL 3.3 core context can be made here; the capabilities of
// the first one made (kept for the process). A GL that AdapterOffered would
// refuse is tried in a process of its own, so that nothing of its driver
// stays in this one. False without a GL-capable video driver or without
// GL 3.3.
bool Probe(Caps* caps);
// Whether the Direct3D stand-ins offer an adapter over GL: GL 3.3 core runs
// on a GPU, or on a software rasterizer when KY_ALLOW_SOFTWARE_GL=1 asks
// for it (a machine without a GPU plays better on the engine's own software
// renderer).
bool AdapterOffered();
// Whether a window about to be made should be GL-capable: a Direct3D
// stand-in may present into it (an adapter is offered and a Direct3D module
// is there). Sets the attributes its pixel format is chosen by. A window made
// so keeps its X window when a swap chain or device takes it.
bool WindowWantsGl();
// The context, made on first acquisition (on a hidden window of its own) and
// kept after the last release until the process ends. False when no context
// can be made.
bool ContextAcquire();
void ContextRelease();
bool ContextLive();
// A window is about to be destroyed: when the context is current on it, it
// moves to its own hidden window, so that GL calls after the destroy still
// have a current context.
void WindowDestroying(SDL_Window* window);
// Counts the contexts made: objects of an ended context are stale.
uint64_t ContextGeneration();
const Caps& ContextCaps();

// ---- Buffers -----------------------------------------------------------------------------------------
GLuint BufferCreate(size_t size, const void* data);
void BufferUpdate(GLuint buffer, size_t offset, size_t size, const void* data);
// New storage of `size` bytes, filled from `data` (undefined when null). Draws
// already queued keep the old storage, so the driver need not finish them
// before the write, as it may have to for an update in place of a buffer they
// read.
void BufferReplace(GLuint buffer, size_t size, const void* data);
void BufferDestroy(GLuint buffer);
// Buffer storages made so far (creations and replacements; for tests).
uint64_t BufferStorageCount();

// ---- Textures ----------------------------------------------------------------------------------------
enum class TextureKind : uint8_t { Flat, Cube, Volume, Multisample };

struct Texture {
    TextureKind kind = TextureKind::Flat;
    Format format = Format::Unknown;
    int width = 0, height = 0, depth = 1;
    int levels = 1;
    int layers = 1;  // 6 for a cube
    int samples = 1;
    GLuint name = 0;
    GLenum target = 0;
    // Where sampling takes each channel from (GL_RED .. GL_ONE); 0 keeps
    // the format's own channels.
    GLint swizzle[4] = {0, 0, 0, 0};
};

// Makes the GL texture of a filled-in description, its pixels zero; false
// when GL refuses. A destroyed texture is kept aside for a few presents and
// serves a creation of the same description in that time (cleared to zero):
// a device made again (a full-screen window restored) then finds its
// textures' storage allocated and touched, where a new storage would be
// zeroed by the driver and fault in page by page.
bool TextureCreate(Texture* texture);
void TextureDestroy(Texture* texture);
// Textures kept aside now (for tests).
int TexturesKeptAside();

// Zeroed memory in whole pages, for pixels a stand-in keeps in memory: a
// block given back while the context lives is kept aside like a texture and
// serves a later take of the same size, zeroed where it was written (its
// pages untouched stay so). Null when the system has no memory.
uint8_t* MemoryTake(size_t bytes);
void MemoryGive(uint8_t* block, size_t bytes);
// Blocks kept aside now (for tests).
int MemoryKeptAside();
// Writes a box of one level of one layer (of one cube face) from rows
// rowPitch bytes apart (slicePitch apart for volumes). Compressed boxes are
// in whole blocks.
void TextureUpload(const Texture& texture, int level, int layer, int x, int y, int z, int width, int height, int depth,
                   const void* data, size_t rowPitch, size_t slicePitch);
// Reads one whole level of one layer into rows rowPitch bytes apart, in the
// format's own layout (alpha 0xFF for formats without alpha).
bool TextureRead(const Texture& texture, int level, int layer, void* out, size_t rowPitch);
// Reads a rectangle of one level of one layer the same way: through a
// framebuffer where the format can be drawn into, else from a read of the
// whole level.
bool TextureReadRect(const Texture& texture, int level, int layer, int x, int y, int width, int height, void* out,
                     size_t rowPitch);
// Level size.
int LevelSize(int size, int level);

// ---- Targets -------------------------------------------------------------------------------------------
struct PresentRect {
    int left, top, right, bottom;
};
struct Attachment {
    const Texture* texture = nullptr;
    int level = 0;
    int layer = 0;
};

// Binds up to 8 colour targets and a depth target for drawing.
void TargetsBind(const Attachment* colours, int count, const Attachment* depth);
// Clears one target, whatever the scissor and the write masks.
void ClearColour(const Attachment& target, const float colour[4]);
void ClearDepth(const Attachment& target, bool depth, float depthValue, bool stencil, int stencilValue);
// Resolves a multisampled texture into a single-sampled one of its size.
void Resolve(const Texture& destination, int level, int layer, const Texture& source);
// Copies every level and layer of a texture of the same shape.
void Copy(const Texture& destination, const Texture& source);
// Copies a rectangle of one target into a rectangle of another (top-left
// origin), scaling with nearest or linear filtering; a multisampled source
// is resolved first.
void BlitRect(const Attachment& destination, const PresentRect& to, const Attachment& source, const PresentRect& from,
              bool linear);
// Clears a rectangle (top-left origin) of the colour targets and of the
// depth target that are given, whatever the scissor and the write masks.
void ClearRect(const Attachment* colours, int count, const Attachment* depth, const PresentRect& rect,
               const float colour[4], bool clearDepth, float depthValue, bool clearStencil, int stencilValue);
// Forgets the framebuffers that use a texture about to be destroyed.
void TargetsForget(const Texture& texture);

// ---- Pipeline state --------------------------------------------------------------------------------------
struct BlendState {
    bool enable = false;
    GLenum source = GL_ONE, destination = GL_ZERO, op = GL_FUNC_ADD;
    GLenum sourceAlpha = GL_ONE, destinationAlpha = GL_ZERO, opAlpha = GL_FUNC_ADD;
    uint8_t writeMask = 0xF;  // bit 0 red .. bit 3 alpha
    bool alphaToCoverage = false;
};
struct DepthState {
    bool enable = true;
    bool write = true;
    GLenum func = GL_LESS;
    bool stencil = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF;
    GLenum stencilFunc[2] = {GL_ALWAYS, GL_ALWAYS};  // front, back
    GLenum stencilFail[2] = {GL_KEEP, GL_KEEP};
    GLenum depthFail[2] = {GL_KEEP, GL_KEEP};
    GLenum pass[2] = {GL_KEEP, GL_KEEP};
    int reference = 0;
};
struct RasterState {
    bool wireframe = false;
    int cull = 0;  // 0 none, 1 front, 2 back
    bool frontCounterClockwise = false;
    float depthBias = 0, slopeBias = 0;
    bool depthClip = true;
    bool scissor = false;
};
struct SamplerDesc {
    GLenum minFilter = GL_LINEAR_MIPMAP_LINEAR, magFilter = GL_LINEAR;
    GLenum wrap[3] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    float anisotropy = 1;
    float lodBias = 0, minLod = -1000, maxLod = 1000;
    GLenum compare = GL_NONE;
    float border[4] = {0, 0, 0, 0};
};

void BlendApply(const BlendState& state);
void DepthApply(const DepthState& state);
void RasterApply(const RasterState& state);
// Viewport and scissor rectangles in target pixels, top-left origin.
void ViewportApply(float x, float y, float width, float height, float minDepth, float maxDepth);
void ScissorApply(int left, int top, int right, int bottom);
GLuint SamplerCreate(const SamplerDesc& desc);
void SamplerDestroy(GLuint sampler);

// ---- Vertex input and drawing ------------------------------------------------------------------------------
struct VertexAttribute {
    int location;
    int components;  // 1..4, or GL_BGRA for colours stored B, G, R, A
    GLenum type;
    bool normalised;
    bool integer;
    uint32_t offset;
};
struct VertexInput {
    int count = 0;
    VertexAttribute attributes[16];
};
// The first byte after an attribute in its vertex (its offset and size).
uint32_t AttributeEnd(const VertexAttribute& attribute);

// The program, the vertex input of slot 0 and the index buffer of the next
// draws. Null pointers unbind.
void ProgramUse(GLuint program);
void VertexInputApply(const VertexInput* input, GLuint buffer, uint32_t stride, uint32_t offset);
void IndexBufferApply(GLuint buffer, GLenum type, uint32_t offset);
void UniformBufferBind(int binding, GLuint buffer, size_t size);
void TextureBind(int unit, const Texture* texture);
void SamplerBind(int unit, GLuint sampler);
// mode: GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP.
void DrawArrays(GLenum mode, int first, int count);
void DrawElements(GLenum mode, int count, int firstIndex, int baseVertex);

// ---- Programs -----------------------------------------------------------------------------------------------
// The first lines of every generated shader ("#version 330 core" and the
// clip-space define KY_CLIP_FIX when the context cannot switch clip space).
const char* ProgramPrologue();
// The GLSL swizzle ("bgra", ...) that reads source channel p[i] into channel
// i, for four channel numbers 0..3 (r, g, b, a); "" when one is out of range.
std::string ChannelSwizzle(const int* p);
// The graph filters' shader code: the helper functions every body uses, and
// the body of a filter record's parameters (operation, then its own; "" for
// parameters it does not know). A body reads v_tex0, v_tex1, t0, t1 and
// the vec4 array PSc3, and writes o0; it may discard or return.
std::string FilterGlslHelpers();
std::string FilterGlslBody(const int* parameters, int count);
// The linked program of two shader texts (each compiled once), cached for the
// context's life; 0 when compiling or linking fails (GL's message in error).
// A failure is written once, under the name given (what the shaders are),
// and remembered: the same texts fail again without another try.
// Uniform blocks named "VSbN" are bound to binding N, "PSbN" to 14 + N;
// samplers "tN" to texture unit N.
GLuint ProgramGet(const std::string& vertex, const std::string& pixel, const std::string& name, std::string* error);
// Shaders compiled and programs linked so far, or tried (for tests of the
// cache).
int ProgramBuildCount();

// ---- Windows -----------------------------------------------------------------------------------------------
// Makes the window able to show GL pictures (done once per window).
bool WindowPrepare(HWND window);
// Shows source rectangle of the texture (top-left origin) in the destination
// rectangle of the window's client area (top-left origin), the rest of the
// client area black; linear or nearest filtering; then swaps with the sync
// interval (0 at once, 1 at the next refresh).
bool Present(HWND window, const Texture& source, const PresentRect& from, const PresentRect& to, bool linear,
             int syncInterval);
// The client area's size as GL sees it.
bool WindowDrawableSize(HWND window, int* width, int* height);
// Reads the window's last presented picture as rows of R, G, B, A bytes,
// top row first (headless drivers keep it readable).
bool WindowRead(HWND window, int width, int height, uint8_t* out);

}  // namespace KyGpu

// Render targets: framebuffer objects made once per set of attachments,
// clears, resolves and copies.
#include <array>
#include <map>
#include <vector>

#include "GpuInternal.h"

namespace KyGpu {
namespace {

// Caches one framebuffer object per distinct set of attachments, keyed by texture name, level and
// layer for up to eight colour slots and one depth slot, and draws, clears, resolves and copies
// through those framebuffers. FramebufferFor is the hub: every public call finds or builds its
// framebuffer there, leaves it bound for drawing, then reports the change through
// StateDirtyFramebuffers. Blits take the read framebuffer first and the draw framebuffer second,
// then rebind the read one, because building a new framebuffer binds it to both targets. Cache
// entries live until TargetsForget or TargetsForgetAll deletes the framebuffers that name a
// texture.
struct Slot {
    GLuint texture;
    int level;
    int layer;
    auto operator<=>(const Slot&) const = default;
};
// Eight colour slots, then the depth slot.
using FramebufferKey = std::array<Slot, 9>;

// Allocated on first use and never destroyed, so it is usable whatever the order of static
// construction or destruction; entries leave only through ForgetWhere.
std::map<FramebufferKey, GLuint>& Framebuffers()
{
    static auto* framebuffers = new std::map<FramebufferKey, GLuint>();
    return *framebuffers;
}

// Attaches to whatever framebuffer is bound for drawing, so it is only called while FramebufferFor
// holds the new framebuffer bound. For a cube texture the layer picks the face by offset from the
// +X face: layer 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, the +Y face. Multisample textures
// have a single level, so level 0 is passed whatever the attachment asks.
void Attach(GLenum point, const Attachment& attachment)
{
    const Texture& texture = *attachment.texture;
    switch (texture.kind) {
    case TextureKind::Flat:
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, texture.name, attachment.level);
        break;
    case TextureKind::Cube:
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(attachment.layer), texture.name,
                               attachment.level);
        break;
    case TextureKind::Multisample:
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D_MULTISAMPLE, texture.name, 0);
        break;
    case TextureKind::Volume:
        glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, point, texture.name, attachment.level, attachment.layer);
        break;
    }
}

// Formats with stencil go on the combined point, so one attachment carries both depth and stencil.
GLenum DepthPoint(const Texture& texture)
{
    return Info(texture.format).stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// The framebuffer of a set of attachments, bound for drawing.
GLuint FramebufferFor(const Attachment* colours, int count, const Attachment* depth)
{
    // Slots past count, or past the eighth, stay value-initialised, so two calls that differ only
    // there share one framebuffer. colours may be null when count is 0.
    FramebufferKey key{};
    for (int i = 0; i < count && i < 8; ++i)
        if (colours[i].texture) key[i] = Slot{colours[i].texture->name, colours[i].level, colours[i].layer};
    if (depth && depth->texture) key[8] = Slot{depth->texture->name, depth->level, depth->layer};
    // A cache hit binds only the draw target, leaving any read framebuffer a caller bound
    // beforehand in place.
    auto found = Framebuffers().find(key);
    if (found != Framebuffers().end()) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, found->second);
        return found->second;
    }
    // A cache miss binds both targets, which is why the blits below rebind their read framebuffer
    // after calling this.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // Bound for reading too while it is made: the read buffer is set here.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLenum buffers[8];
    int last = 0;
    // Slot i always maps to draw buffer i, with GL_NONE in the gaps. Colours in slots 0 and 2 give
    // buffers {C0, NONE, C2} and last = 3, so three draw buffers are set.
    for (int i = 0; i < 8; ++i) {
        buffers[i] = GL_NONE;
        if (i < count && colours[i].texture) {
            Attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), colours[i]);
            buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            last = i + 1;
        }
    }
    if (depth && depth->texture) {
        Attach(DepthPoint(*depth->texture), *depth);
    }
    // With no colour attached, one buffer is passed and buffers[0] is GL_NONE, so a depth-only
    // framebuffer draws to no colour buffer.
    glDrawBuffers(last > 0 ? last : 1, buffers);
    glReadBuffer(last > 0 ? GL_COLOR_ATTACHMENT0 : GL_NONE);
    Framebuffers()[key] = framebuffer;
    StateDirtyFramebuffers();
    return framebuffer;
}

// A name of 0 deletes every cached framebuffer. Any other name deletes each framebuffer that uses
// it in any slot, colour or depth. erase returns the next iterator, so the loop advances only when
// nothing was removed.
void ForgetWhere(GLuint texture)
{
    auto& framebuffers = Framebuffers();
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
        bool uses = false;
        for (const Slot& slot : it->first) uses = uses || (texture != 0 && slot.texture == texture);
        if (uses || texture == 0) {
            glDeleteFramebuffers(1, &it->second);
            it = framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

// The same rectangle from the origin is used on both sides, with nearest filtering. The mask
// decides whether the destination goes in colour slot 0 or the depth slot.
void Blit(const Attachment& destination, const Attachment& source, int width, int height, GLbitfield mask)
{
    const GLuint read = ReadFramebufferFor(source);
    if (mask == GL_COLOR_BUFFER_BIT) FramebufferFor(&destination, 1, nullptr);
    else FramebufferFor(nullptr, 0, &destination);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    WriteMasksOpen();
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, mask, GL_NEAREST);
    StateDirtyFramebuffers();
}

}  // namespace

// With no texture in any slot, binds the default framebuffer 0 instead of caching an empty set.
void TargetsBind(const Attachment* colours, int count, const Attachment* depth)
{
    bool any = depth && depth->texture;
    for (int i = 0; i < count; ++i) any = any || colours[i].texture;
    if (!any) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        return;
    }
    FramebufferFor(colours, count, depth);
}

// The framebuffer comes back bound for drawing, and for reading too when it was just made; callers
// bind the returned name to GL_READ_FRAMEBUFFER themselves.
GLuint ReadFramebufferFor(const Attachment& attachment)
{
    const GLuint framebuffer = Info(attachment.texture->format).depth ? FramebufferFor(nullptr, 0, &attachment)
                                                                      : FramebufferFor(&attachment, 1, nullptr);
    StateDirtyFramebuffers();
    return framebuffer;
}

// Returns without binding anything when there is no texture or its name is 0. The target sits in
// slot 0, which is draw buffer 0.
void ClearColour(const Attachment& target, const float colour[4])
{
    if (!target.texture || !target.texture->name) return;
    FramebufferFor(&target, 1, nullptr);
    WriteMasksOpen();
    glClearBufferfv(GL_COLOR, 0, colour);
    StateDirtyFramebuffers();
}

// Stencil is cleared only when the format has stencil. A stencil-only request on a depth-only
// format therefore binds the framebuffer but clears nothing.
void ClearDepth(const Attachment& target, bool depth, float depthValue, bool stencil, int stencilValue)
{
    if (!target.texture || !target.texture->name || (!depth && !stencil)) return;
    FramebufferFor(nullptr, 0, &target);
    WriteMasksOpen();
    stencil = stencil && Info(target.texture->format).stencil;
    if (depth && stencil) glClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilValue);
    else if (depth) glClearBufferfv(GL_DEPTH, 0, &depthValue);
    else if (stencil) glClearBufferiv(GL_STENCIL, 0, &stencilValue);
    StateDirtyFramebuffers();
}

// Always reads the whole source from level 0, layer 0, into the chosen level and layer of the
// destination.
void Resolve(const Texture& destination, int level, int layer, const Texture& source)
{
    const GLbitfield mask = Info(source.format).depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    Blit(Attachment{&destination, level, layer}, Attachment{&source, 0, 0}, source.width, source.height, mask);
}

// Copies every level the two textures share, and each layer or volume slice of each level.
// Compressed formats cannot be framebuffer attachments, so they go through a CPU read and upload
// instead. The buffer is sized once per level and reused for each layer; a layer whose read fails
// is skipped.
void Copy(const Texture& destination, const Texture& source)
{
    const FormatInfo& info = Info(source.format);
    const GLbitfield mask = info.depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    for (int level = 0; level < source.levels && level < destination.levels; ++level) {
        const int width = LevelSize(source.width, level), height = LevelSize(source.height, level);
        const int layers = source.kind == TextureKind::Volume ? LevelSize(source.depth, level) : source.layers;
        if (info.compressed) {
            const size_t pitch = RowBytes(source.format, width);
            std::vector<uint8_t> pixels(pitch * static_cast<size_t>(RowCount(source.format, height)));
            for (int layer = 0; layer < layers; ++layer)
                if (TextureRead(source, level, layer, pixels.data(), pitch))
                    TextureUpload(destination, level, layer, 0, 0, 0, width, height, 1, pixels.data(), pitch, 0);
            continue;
        }
        for (int layer = 0; layer < layers; ++layer)
            Blit(Attachment{&destination, level, layer}, Attachment{&source, level, layer}, width, height, mask);
    }
}

void TargetsForget(const Texture& texture) { ForgetWhere(texture.name); }

void TargetsForgetAll() { ForgetWhere(0); }

// sameSize compares widths and heights only, not positions. Rectangles pass straight through as
// blit corners (left, top) and (right, bottom).
void BlitRect(const Attachment& destination, const PresentRect& to, const Attachment& source, const PresentRect& from,
              bool linear)
{
    const Texture& texture = *source.texture;
    if (!texture.name || !destination.texture || !destination.texture->name) return;
    const bool depth = Info(texture.format).depth;
    const bool sameSize = to.right - to.left == from.right - from.left && to.bottom - to.top == from.bottom - from.top;
    if (texture.kind == TextureKind::Multisample && !sameSize) {
        // GL resolves only unscaled: resolve whole, then scale.
        Texture resolved;
        resolved.format = texture.format;
        resolved.width = texture.width;
        resolved.height = texture.height;
        // If the temporary texture cannot be created, nothing is copied. The resolved texture is
        // not multisample, so the recursive call takes the plain blit path once.
        if (!TextureCreate(&resolved)) return;
        Resolve(resolved, 0, 0, texture);
        BlitRect(destination, to, Attachment{&resolved, 0, 0}, from, linear);
        TextureDestroy(&resolved);
        return;
    }
    const GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    const GLuint read = ReadFramebufferFor(source);
    if (depth) FramebufferFor(nullptr, 0, &destination);
    else FramebufferFor(&destination, 1, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    WriteMasksOpen();
    // Linear filtering is used only for scaled colour blits; depth blits and unscaled blits always
    // use nearest.
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom, mask,
                      linear && !depth && !sameSize ? GL_LINEAR : GL_NEAREST);
    StateDirtyFramebuffers();
}

// An empty or inverted rectangle returns before anything is bound. The scissor is enabled only for
// these clears and disabled again, and ScissorForget is told that the scissor state changed.
void ClearRect(const Attachment* colours, int count, const Attachment* depth, const PresentRect& rect,
               const float colour[4], bool clearDepth, float depthValue, bool clearStencil, int stencilValue)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    FramebufferFor(colours, count, depth);
    WriteMasksOpen();
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    ScissorForget();
    // A null colour skips every colour clear. Buffer index i matches slot i because FramebufferFor
    // maps slot i to draw buffer i.
    for (int i = 0; i < count && colour; ++i)
        if (colours[i].texture && colours[i].texture->name) glClearBufferfv(GL_COLOR, i, colour);
    if (depth && depth->texture && depth->texture->name) {
        const bool stencil = clearStencil && Info(depth->texture->format).stencil;
        if (clearDepth && stencil) glClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilValue);
        else if (clearDepth) glClearBufferfv(GL_DEPTH, 0, &depthValue);
        else if (stencil) glClearBufferiv(GL_STENCIL, 0, &stencilValue);
    }
    glDisable(GL_SCISSOR_TEST);
    StateDirtyFramebuffers();
}

}  // namespace KyGpu

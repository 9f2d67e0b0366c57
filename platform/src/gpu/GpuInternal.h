#pragma once
// What the files of the GPU core share among themselves.
#include "GpuCore.h"

namespace KyGpu {

// The redundancy cache of the pipeline state: StateReset after the context
// is made (the cache then matches GL's defaults, with the clip space set),
// StateForget before it ends.
void StateReset();
void StateForget();
// The framebuffer bindings changed behind the cache (clears, blits,
// presents): the next draw binds its targets again.
void StateDirtyFramebuffers();
// Colour, depth and stencil writes on and the scissor test off for a clear
// or a blit; the cache sends the draw state again before the next draw.
void WriteMasksOpen();
// The scissor rectangle changed behind the cache.
void ScissorForget();
// Objects about to be deleted leave the cache's bindings.
void StateForgetBuffer(GLuint buffer);
void StateForgetTexture(GLuint texture);

// A framebuffer that reads the attachment (made once, kept until its
// texture is forgotten).
GLuint ReadFramebufferFor(const Attachment& attachment);
void TargetsForgetAll();

void ProgramsForget();

}  // namespace KyGpu

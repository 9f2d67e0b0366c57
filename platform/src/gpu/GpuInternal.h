#pragma once
// What the files of the GPU core share among themselves.
#include <SDL2/SDL.h>

#include "GpuCore.h"

namespace KyGpu {

// A hidden 1 x 1 window and a GL 3.3 core context on it, current; false
// (and nothing made) where there is none.
bool ContextMakeHidden(SDL_Window** window, SDL_GLContext* context);
// The capabilities of the current context.
void CapsRead(Caps* caps);

// Tries GL in a process of its own (this program, started again), which
// makes a context as ContextMakeHidden does and answers with its
// capabilities: Usable (caps filled), Unusable (no GL 3.3 core there, or the
// process ended without an answer), or NotRun when no process could be
// started.
enum class CheckAnswer { Usable, Unusable, NotRun };
CheckAnswer CheckApart(Caps* caps);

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

// The textures and memory kept aside by TextureDestroy and MemoryGive: a
// present ages them, and those kept for more than a few presents go;
// TexturesAsideDrop(0, ...) lets all go (before the context ends; without
// deleting the textures where GL can no longer be called).
void TexturesAsideAge();
void TexturesAsideDrop(int olderThan, bool deleteTextures = true);

// GL's error flags: ErrorsClear drops what earlier calls left pending, so
// that a creation reading the flags afterwards sees only its own errors;
// ErrorsTake reads (and clears) them. A creation that reads the flags itself
// holds an ErrorsChecked for that time: the debug output then leaves what GL
// reports to the creation's own result.
void ErrorsClear();
bool ErrorsTake();
struct ErrorsChecked {
    ErrorsChecked();
    ~ErrorsChecked();
    ErrorsChecked(const ErrorsChecked&) = delete;
    ErrorsChecked& operator=(const ErrorsChecked&) = delete;
};
// The debug output of a new context (where the context offers it and it is
// watched for; see GpuErrorsWatch).
void DebugOutputStart();
// Writes a failure line to stderr and keeps it for GpuFailuresTake.
void FailureLog(const std::string& line);

}  // namespace KyGpu

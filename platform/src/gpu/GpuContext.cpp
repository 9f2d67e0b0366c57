// The GL context: made on a hidden window of its own, current on the main
// thread, shared by every window the stand-ins present into.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GpuCore.h"
#include "GpuInternal.h"
#include "Modules.h"
#include "UserInternal.h"

// Under AddressSanitizer: its leak check at exit scans each thread's dynamic
// TLS blocks (the GL driver's modules have them), and it takes the size of a
// block that glibc placed at 16 past a page boundary from a header glibc no
// longer writes; the scan then starts near address 0 and the check dies
// ("Tracer caught signal 11"), whether or not anything leaked. The blocks are
// the driver's, whose leaks are not reported anyway: the sanitizer leaves
// them unscanned.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace KyGpu {
namespace {

struct ContextState {
    SDL_Window* window = nullptr;  // the hidden window the context was made on
    SDL_GLContext context = nullptr;
    SDL_Window* current = nullptr;  // the window the context is current with
    int references = 0;
    int swapInterval = -1;
    Caps caps{};
    bool probed = false;
    bool usable = false;
};
ContextState gContext;
uint64_t gGeneration = 0;

void SetAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Mesa's rasterizers on the processor name themselves so in GL_RENDERER.
bool SoftwareRasterizer(const char* renderer)
{
    std::string name(renderer);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

void CapsRead(Caps* caps)
{
    *caps = Caps{};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &caps->maxTextureSize);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &caps->maxColourAttachments);
    glGetIntegerv(GL_MAX_SAMPLES, &caps->maxSamples);
    caps->clipControl = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
    caps->s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    caps->clearTexture = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_clear_texture");
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    std::snprintf(caps->renderer, sizeof caps->renderer, "%s", renderer ? renderer : "OpenGL");
    std::snprintf(caps->version, sizeof caps->version, "%s", version ? version : "");
    caps->software = SoftwareRasterizer(caps->renderer);
}

bool ContextMakeHidden(SDL_Window** window, SDL_GLContext* context)
{
    SetAttributes();
    *window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!*window) return false;
    *context = SDL_GL_CreateContext(*window);
    if (*context && epoxy_gl_version() >= 33) return true;
    if (*context) SDL_GL_DeleteContext(*context);
    SDL_DestroyWindow(*window);
    *context = nullptr;
    *window = nullptr;
    return false;
}

namespace {

// Keeps the GL driver's modules loaded for the rest of the process once a
// context was made: drivers keep process-wide state (compiled code, caches)
// that unloading and loading again would only rebuild, and what they hold is
// then still named by module in a leak report at exit.
void PinDriverModules()
{
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
                dlopen(name, RTLD_LAZY | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// Keeps freed memory at the top of the process heap for reuse. A software
// rasterizer GL allocates its frame's bins and per-draw state (tens of
// kilobytes at each texture change) anew for each frame and frees them after
// it, so the C library would give the heap's top back to the system and take
// it again a dozen times a frame, each page faulting in anew at its first
// write; that cost more than the drawing itself. A frame takes some
// megabytes; up to 32 MB free at the top now stay for the next.
//
// Such a GL also keeps each texture's pixels in a block of its own. Setting
// the trim threshold stops the C library from raising the size above which a
// block is mapped apart (128 kB) as it otherwise does once mapped blocks are
// freed: every texture would be mapped at its creation and unmapped at its
// destruction, and a device made again (a full-screen window restored) would
// fault in every page of every texture anew, which in a virtual machine cost
// more than the rest of the restart together. Blocks up to 32 MB come from
// the heap instead, where a texture made again takes the memory its
// predecessor freed.
void KeepHeapTop()
{
    static bool kept = false;
    if (kept) return;
    kept = true;
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Makes the hidden window and its context; false when this machine has no
// usable GL 3.3 core.
bool Make()
{
    if (!KyPlatform::SdlVideoReady() || !KyPlatform::OnSdlThread()) return false;
    if (!ContextMakeHidden(&gContext.window, &gContext.context)) return false;
    gContext.current = gContext.window;
    gContext.swapInterval = -1;
    ++gGeneration;
    PinDriverModules();
    CapsRead(&gContext.caps);
    DebugOutputStart();
    StateReset();
    return true;
}

// A context whose display connection was lost: it stays current and
// undeleted (both would be requests on the dead connection), held here to
// the end of the process.
SDL_GLContext gAbandoned = nullptr;

void Unmake()
{
    TexturesAsideDrop(0, !KyPlatform::X11ConnectionLost());
    ProgramsForget();
    TargetsForgetAll();
    StateForget();
    if (KyPlatform::X11ConnectionLost()) {
        gAbandoned = gContext.context;
    } else {
        SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(gContext.context);
        SDL_DestroyWindow(gContext.window);
    }
    gContext.context = nullptr;
    gContext.window = nullptr;
    gContext.current = nullptr;
}

bool MakeCurrent(SDL_Window* window)
{
    if (gContext.current == window) return true;
    if (SDL_GL_MakeCurrent(window, gContext.context) != 0) return false;
    gContext.current = window;
    return true;
}

bool SoftwareAllowed()
{
    const char* allow = std::getenv("KY_ALLOW_SOFTWARE_GL");
    return allow && std::strcmp(allow, "1") == 0;
}

// Makes the context where there is none; it outlives its last user and
// ends with the process, before SDL's video does.
bool MakeKept()
{
    if (gContext.context) return true;
    if (!Make()) return false;
    static const bool ending = std::atexit([] {
                                   if (gContext.context && gContext.references == 0) Unmake();
                               }) == 0;
    (void)ending;
    return true;
}

// Whether GL 3.3 core runs here, its capabilities in gContext.caps. The
// context a Direct3D stand-in will take is made here and kept for it. A GL
// it will not take (a software rasterizer not asked for) is tried in a
// process of its own: what trying it makes ends with that process, the
// driver's threads, its screen on the display connection and its libraries
// (a software rasterizer's code compiler alone keeps tens of megabytes, and
// is never unloaded).
bool ProbeMake()
{
    if (gContext.context) return true;
    if (SoftwareAllowed()) return MakeKept();
    if (!KyPlatform::SdlVideoReady() || !KyPlatform::OnSdlThread()) return false;
    switch (CheckApart(&gContext.caps)) {
    case CheckAnswer::Usable: return gContext.caps.software || MakeKept();
    case CheckAnswer::Unusable: return false;
    case CheckAnswer::NotRun: break;
    }
    // Without a process for it, the check is made here; the driver's
    // libraries stay.
    if (!MakeKept()) return false;
    if (gContext.caps.software) Unmake();
    return true;
}

}  // namespace

bool Probe(Caps* caps)
{
    if (!gContext.probed) {
        gContext.usable = ProbeMake();
        gContext.probed = gContext.usable || KyPlatform::OnSdlThread();
    }
    if (caps) *caps = gContext.caps;
    return gContext.usable;
}

bool AdapterOffered()
{
    Caps caps{};
    if (!Probe(&caps)) return false;
    return !caps.software || SoftwareAllowed();
}

bool WindowWantsGl()
{
    if (KyPlatform::ModuleListedAsMissing(u"d3d11.dll") && KyPlatform::ModuleListedAsMissing(u"d3d9.dll")) return false;
    if (!AdapterOffered()) return false;
    SetAttributes();
    return true;
}

bool ContextAcquire()
{
    if (!MakeKept()) return false;
    KeepHeapTop();
    gContext.probed = gContext.usable = true;
    ++gContext.references;
    return true;
}

// The last release keeps the context: a device made again (a full-screen
// window activated again, a screen-mode change) finds its programs compiled,
// which a software GL takes seconds for.
void ContextRelease()
{
    if (gContext.references > 0) --gContext.references;
}

bool ContextLive() { return gContext.context != nullptr; }

void WindowDestroying(SDL_Window* window)
{
    // Without a connection the window is not destroyed: the context stays on it.
    if (!gContext.context || !window || gContext.current != window || KyPlatform::X11ConnectionLost()) return;
    SDL_GL_MakeCurrent(gContext.window, gContext.context);
    gContext.current = gContext.window;
}

uint64_t ContextGeneration() { return gGeneration; }

const Caps& ContextCaps() { return gContext.caps; }

bool WindowPrepare(HWND window)
{
    if (!gContext.context) return false;
    SetAttributes();
    return KyPlatform::WindowSdlForGl(window) != nullptr;
}

bool WindowDrawableSize(HWND window, int* width, int* height)
{
    SDL_Window* sdl = KyPlatform::WindowSdlForGl(window);
    if (!sdl) return false;
    SDL_GL_GetDrawableSize(sdl, width, height);
    // The client area: below a menu bar the window layer draws at the top.
    *height -= KyPlatform::WindowRowsAboveClient(window);
    return true;
}

bool Present(HWND window, const Texture& source, const PresentRect& from, const PresentRect& to, bool linear,
             int syncInterval)
{
    if (!gContext.context) return false;
    SDL_Window* sdl = KyPlatform::WindowSdlForGl(window);
    if (!sdl || !MakeCurrent(sdl)) return false;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(sdl, &width, &height);
    height -= KyPlatform::WindowRowsAboveClient(window);
    const GLuint read = ReadFramebufferFor(Attachment{&source, 0, 0});
    // The window's rows run bottom up: the blit turns the picture over.
    WriteMasksOpen();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, height - to.top, to.right,
                      height - to.bottom, GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
    StateDirtyFramebuffers();
    if (gContext.swapInterval != syncInterval) {
        SDL_GL_SetSwapInterval(syncInterval);
        gContext.swapInterval = syncInterval;
    }
    SDL_GL_SwapWindow(sdl);
    TexturesAsideAge();
    return true;
}

bool WindowRead(HWND window, int width, int height, uint8_t* out)
{
    if (!gContext.context) return false;
    SDL_Window* sdl = KyPlatform::WindowSdlForGl(window);
    if (!sdl || !MakeCurrent(sdl)) return false;
    const ErrorsChecked checked;
    ErrorsClear();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        glReadPixels(0, height - 1 - y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, out + row * static_cast<size_t>(y));
    StateDirtyFramebuffers();
    return !ErrorsTake();
}

}  // namespace KyGpu

// Fuzz target: the filter graph over FFmpeg, the route of MP3 sounds and of
// every movie that is not Ogg Theora (and so of image files the decoders
// refuse). The bytes go once through the sound converter's MP3 graph over a
// memory stream, read whole; then as a movie from a file in memory, through
// the engine's video renderer: the graph is built, paused until it shows its
// first picture (or for a moment), and stopped.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "base/KySystemDll.h"
#include "file/KyStream.h"
#include "handle/KyComRelay.h"
#include "memory/KyMemory.h"
#include "movie/KyMovieFilter.h"
#include "sound/KySoundConvert.h"
#include "sound/KySoundConvertWin.h"
#include "win/dshow.h"

namespace {

using namespace KyLib;

void DecodeAsMp3(const uint8_t* data, size_t size)
{
    MemoryStreamData* memory = MemoryStreamDataCreate(data, static_cast<uint32_t>(size));
    if (memory == nullptr) return;
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
    SoundConverter converter{};
    const int32_t onlyTheGraph = kConvertSkipWave | kConvertPlatformOnly | kConvertSkipAcmWave | kConvertSkipAcmMp3;
    if (SoundConverterOpen(&converter, &stream, onlyTheGraph, 2, 0) == 0) {
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int32_t bytes = 0;
        if (SoundConverterReadAll(&converter, &format, &pcm, &bytes) == 0 && pcm != nullptr) KY_FREE(pcm);
        SoundConverterClose(&converter);
    }
    MemoryStreamDataRelease(memory);
}

void PlayAsMovie(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("movie", MFD_CLOEXEC);
    if (fd < 0) return;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::u16string path = u"Z:\\proc\\self\\fd\\";
    for (char c : std::to_string(fd)) path += static_cast<char16_t>(c);

    IGraphBuilder* graph = nullptr;
    HRESULT result = S_OK;
    K_CMovieRender* renderer = MovieRenderCreate(nullptr, &result);
    if (renderer && ComCreateOnMainThread(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                          reinterpret_cast<void**>(&graph), 0) == S_OK) {
        IMediaControl* control = nullptr;
        if (graph->AddFilter(renderer, u"MovieRenderer") == S_OK && graph->RenderFile(path.c_str(), nullptr) == S_OK &&
            graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) == S_OK) {
            control->Pause();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (renderer->framesRendered.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            control->Stop();
            control->Release();
        }
        graph->Release();
    }
    if (renderer) renderer->Release();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int bound = [] {
        SystemDllBind();
        return AcmLibraryLoad();
    }();
    if (bound != 0 || size == 0 || size > (1u << 20)) return 0;
    DecodeAsMp3(data, size);
    PlayAsMovie(data, size);
    return 0;
}

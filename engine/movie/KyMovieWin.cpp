// The DirectShow movie player: the filter graph around the engine's own
// video renderer, the temporary copy of a file the graph cannot open by its
// path, the frame-buffer description, and the run, pause and update
// operations.
#include <algorithm>
#include <cstring>
#include <new>

#include "file/KyFile.h"
#include "file/KyFilePlain.h"
#include "handle/KyComRelay.h"
#include "image/KyYuv.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieFilter.h"
#include "win/file.h"

namespace KyLib {

// The class identifier that the renderer filter is built with and reports to the filter graph.
const CLSID CLSID_KyMovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// ---- The video renderer -------------------------------------------------------------------

K_CMovieRender::K_CMovieRender(IUnknown* outer, HRESULT* result)
    : K_CBaseVideoRenderer(CLSID_KyMovieRender, outer, result)
{
    if (result) *result = S_OK;
}

// Frees the frame buffer, then releases the conversion image's pixels before freeing its block.
K_CMovieRender::~K_CMovieRender()
{
    if (frameBuffer) KY_FREE(frameBuffer);
    frameBuffer = nullptr;
    if (conversionImage) {
        BaseImageRelease(conversionImage);
        KY_FREE(conversionImage);
        conversionImage = nullptr;
    }
}

// The block is zeroed before placement new, so members the constructor leaves alone start at zero:
// no buffers, no conversion image, mediaTypeSet and newFrame 0. The caller owns the creation
// reference and drops it with Release.
K_CMovieRender* MovieRenderCreate(IUnknown* outer, HRESULT* result)
{
    void* block = KY_ALLOC_ZEROED(sizeof(K_CMovieRender));
    if (!block) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    return new (block) K_CMovieRender(outer, result);
}

// Besides accepting or refusing the type, records its format code for SetMediaType and
// DoRenderSample; a subtype outside the table gives E_FAIL and leaves formatCode unchanged.
HRESULT K_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video) return E_FAIL;
    // The header must be there to be read when the type is set.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    static const struct {
        const GUID* subtype;
        int32_t code;
    } kSubtypes[] = {
        {&MEDIASUBTYPE_NV11, kMovieNv11},   {&MEDIASUBTYPE_YVYU, kMovieYvyu},   {&MEDIASUBTYPE_UYVY, kMovieUyvy},
        {&MEDIASUBTYPE_YUY2, kMovieYuy2},   {&MEDIASUBTYPE_NV12, kMovieNv12},   {&MEDIASUBTYPE_YV12, kMovieYv12},
        {&MEDIASUBTYPE_RGB32, kMovieRgb32}, {&MEDIASUBTYPE_RGB24, kMovieRgb24},
    };
    for (const auto& entry : kSubtypes) {
        if (type->subtype == *entry.subtype) {
            formatCode = entry.code;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Frames of more than kImageMaxSide on a side, or of no pixels, are refused:
// their buffers could not be described as images.
HRESULT K_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type)
{
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_POINTER;
    // The header is copied out so that it is read as an aligned struct whatever the alignment of
    // pbFormat.
    VIDEOINFOHEADER header;
    std::memcpy(&header, type->pbFormat, sizeof header);
    const int64_t w = header.bmiHeader.biWidth;
    int64_t h = header.bmiHeader.biHeight;
    // A negative biHeight marks a top-down bitmap; the height is taken as its absolute value.
    const bool topDown = h < 0;
    h = topDown ? -h : h;
    if (w < 1 || h < 1 || w > kImageMaxSide || h > kImageMaxSide) return E_INVALIDARG;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    bottomUp = topDown ? 0 : 1;
    if (conversionImage) {
        BaseImageRelease(conversionImage);
        KY_FREE(conversionImage);
        conversionImage = nullptr;
    }
    // Rows are padded to a multiple of 4 bytes, e.g. RGB24 at width 5: (15 + 3) / 4 * 4 = 16. YUV
    // formats are converted to 4-byte XRGB, so they take the 32-bit pitch and are never flipped.
    switch (formatCode) {
    case kMovieRgb24: pitch = (3 * width + 3) / 4 * 4; break;
    case kMovieRgb32: pitch = (4 * width + 3) / 4 * 4; break;
    default:
        yuv = 1;
        bottomUp = 0;
        pitch = (4 * width + 3) / 4 * 4;
        break;
    }
    // Only codes up to kMovieRgb32 are RGB and are copied without conversion.
    if (formatCode <= kMovieRgb32) yuv = 0;
    if (frameBuffer) KY_FREE(frameBuffer);
    frameBuffer = nullptr;
    // On a reconnection the buffers are rebuilt at once for the new size; on the first connection
    // they wait for the first sample.
    if (mediaTypeSet) AllocateBuffers();
    newFrame = 0;
    mediaTypeSet = 1;
    return S_OK;
}

// Creates whichever of the conversion image and the frame buffer is missing, sized from the
// connected type. A failed image creation leaves conversionImage null, and DoRenderSample then
// skips samples.
void K_CMovieRender::AllocateBuffers()
{
    if (!mediaTypeSet) return;
    if (yuv && !conversionImage) {
        conversionImage = static_cast<BaseImage*>(KY_ALLOC_ZEROED(sizeof(BaseImage)));
        if (conversionImage && BaseImageCreateXrgb8(width, height, conversionImage) < 0) {
            KY_FREE(conversionImage);
            conversionImage = nullptr;
        }
    }
    if (!frameBuffer) frameBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(pitch) * height));
}

// The sample must hold a whole frame of the connected format; a shorter one
// is dropped instead of being read past its end.
HRESULT K_CMovieRender::DoRenderSample(IMediaSample* sample)
{
    if (!sample) return E_POINTER;
    AllocateBuffers();
    // Without buffers the sample is accepted but nothing is drawn, so the graph keeps running.
    if (!frameBuffer || (yuv && !conversionImage)) return S_OK;
    BYTE* data = nullptr;
    if (sample->GetPointer(&data) != S_OK || !data) return S_OK;
    // Whole-frame sizes: YV12, NV12 and NV11 take 1.5 bytes a pixel, the packed 4:2:2 formats 2.
    // For 640 x 480 YV12 that is 307200 + 153600 = 460800 bytes.
    const int64_t area = static_cast<int64_t>(width) * height;
    int64_t needed = 0;
    switch (formatCode) {
    case kMovieRgb24:
    case kMovieRgb32: needed = static_cast<int64_t>(pitch) * height; break;
    case kMovieYv12:
    case kMovieNv12:
    case kMovieNv11: needed = area + area / 2; break;
    default: needed = area * 2; break;
    }
    if (sample->GetActualDataLength() < needed) return S_OK;
    const uint8_t* source = data;
    if (yuv) {
        using Converter = int (*)(const void*, int, int, BaseImage*);
        // Indexed by the format code, so the entries follow the order of the code values; the
        // conversion writes XRGB into conversionImage, which then becomes the copy source.
        static const Converter kConverters[] = {nullptr,         nullptr,         Yv12FrameToXrgb, Nv12FrameToXrgb,
                                                Yuy2FrameToXrgb, UyvyFrameToXrgb, YvyuFrameToXrgb, Nv11FrameToXrgb};
        kConverters[formatCode](data, width, height, conversionImage);
        source = static_cast<const uint8_t*>(conversionImage->pixels);
    }
    // Bottom-up RGB rows are reversed while copying, so the frame buffer is always top-down.
    if (bottomUp) {
        for (int k = 0; k < height; ++k)
            std::memcpy(frameBuffer + static_cast<ptrdiff_t>(height - 1 - k) * pitch,
                        source + static_cast<ptrdiff_t>(k) * pitch, static_cast<size_t>(pitch));
    } else {
        std::memcpy(frameBuffer, source, static_cast<size_t>(pitch) * height);
    }
    ++framesRendered;
    // Read and cleared by MovieWinUpdate on the main thread.
    newFrame = 1;
    return S_OK;
}

// ---- The player ------------------------------------------------------------------------------

namespace {

constexpr size_t kCopyChunk = 1048576;
constexpr int kMessageUnits = 256;

// The frame image borrows the renderer's frame buffer and does not own it, which externalPixels
// marks. RGB24 gets the full-colour format, RGB32 gets ARGB only when the settings ask for alpha,
// and every other case, including converted YUV, gets XRGB.
void DescribeFrame(MovieObject* movie)
{
    K_CMovieRender* r = movie->renderer;
    BaseImage& image = movie->frameImage;
    image.width = r->width;
    image.height = r->height;
    image.pitch = r->pitch;
    image.pixels = r->frameBuffer;
    movie->externalPixels = 1;
    if (r->formatCode == kMovieRgb24) MakeFullColorFormat(&image.format);
    else if (r->formatCode == kMovieRgb32 && movie->settings.alphaForRgb32) ColorFormatSetArgb8(&image.format);
    else MakeXrgb8ColorFormat(&image.format);
    movie->frameImagePointer = &image;
}

// Releases each graph interface that is held and nulls all four, so a second call does nothing.
void ReleaseInterfaces(MovieObject* movie)
{
    if (movie->graphBuilder) movie->graphBuilder->Release();
    if (movie->mediaControl) movie->mediaControl->Release();
    if (movie->mediaSeeking) movie->mediaSeeking->Release();
    if (movie->basicAudio) movie->basicAudio->Release();
    movie->graphBuilder = nullptr;
    movie->mediaControl = nullptr;
    movie->mediaSeeking = nullptr;
    movie->basicAudio = nullptr;
}

// Copies at most units - 1 characters and always terminates, so units must be at least 1.
void CopyText(char16_t* buffer, int units, const char16_t* text)
{
    int i = 0;
    for (; i < units - 1 && text[i]; ++i) buffer[i] = text[i];
    buffer[i] = 0;
}

// Appends into whatever room is left after the existing text, truncating the same way.
void AppendText(char16_t* buffer, int units, const char16_t* text)
{
    int length = 0;
    while (length < units - 1 && buffer[length]) ++length;
    CopyText(buffer + length, units - length, text);
}

// Copies the file through the engine's file layer into a temporary file
// whose path replaces the movie's: 0, or -1 when the copy cannot be made.
int CopyToTemporaryFile(MovieObject* movie, const char16_t* path)
{
    void* stream = StreamTableOpen(path, 0, 1, 0);
    if (!stream) return -1;
    StreamTableSeek(stream, 0, kStreamSeekEnd);
    const int64_t size = StreamTableTell(stream);
    StreamTableSeek(stream, 0, kStreamSeekSet);
    void* buffer = KY_ALLOC(kCopyChunk);
    if (!buffer || size < 0) {
        if (buffer) KY_FREE(buffer);
        StreamTableClose(stream);
        return -1;
    }
    // The temporary file's path is written into movie->path, replacing the original so that
    // RenderFile opens the copy.
    HANDLE file = CreateTempFileWin(movie->path, static_cast<int32_t>(sizeof movie->path));
    if (!file) {
        KY_FREE(buffer);
        StreamTableClose(stream);
        return -1;
    }
    // Set as soon as the file exists, so MovieWinRelease or a failed second RenderFile deletes it.
    movie->temporaryFile = 1;
    int64_t left = size;
    while (left > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(left, kCopyChunk));
        const uint32_t got = StreamTableRead(buffer, 1, chunk, stream);
        uint32_t written = 0;
        WriteFileWin(file, buffer, got, &written);
        // A short read or a short write ends the copy; the result is 0 either way once the
        // temporary file was made.
        if (written < got || got < chunk) break;
        left -= got;
    }
    StreamTableClose(stream);
    CloseWriteFileWin(file);
    KY_FREE(buffer);
    return 0;
}

}  // namespace

int MovieWinOpenFile(MovieObject* movie, const MovieLoadParams*, const char16_t* path, int* width, int* height,
                     int mode, int async)
{
    // Clearing the flag lets MovieWinOpen fall back to a temporary copy when the graph cannot open
    // the path.
    movie->temporaryFile = 0;
    return MovieWinOpen(movie, path, width, height, mode, async) < 0 ? -1 : 0;
}

int MovieWinOpen(MovieObject* movie, const char16_t* path, int* width, int* height, int, int async)
{
    char16_t message[kMessageUnits] = {};
    movie->frameImage.pixels = nullptr;
    movie->frameDrawn = 0;
    bool ok = false;
    // Each step breaks out with its own message; only a pass through every step sets ok.
    do {
        if (ComCreateOnMainThread(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&movie->graphBuilder), async) != S_OK ||
            !movie->graphBuilder) {
            movie->graphBuilder = nullptr;
            CopyText(message, kMessageUnits, u"CoCreateInstance Error : CLSID_FilterGraph\n");
            break;
        }
        HRESULT result = S_OK;
        movie->renderer = MovieRenderCreate(nullptr, &result);
        if (!movie->renderer || movie->graphBuilder->AddFilter(movie->renderer, u"MovieRenderer") != S_OK) {
            CopyText(message, kMessageUnits, u"Could not add renderer filter to graph!\n");
            break;
        }
        if (movie->graphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&movie->basicAudio)) !=
            S_OK) {
            CopyText(message, kMessageUnits, u"QueryInterface Error : IID_IBasicAudio\n");
            break;
        }
        if (movie->graphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&movie->mediaControl)) !=
            S_OK) {
            CopyText(message, kMessageUnits, u"QueryInterface Error : IID_IMediaControl\n");
            break;
        }
        if (movie->graphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&movie->mediaSeeking)) !=
            S_OK) {
            CopyText(message, kMessageUnits, u"QueryInterface Error : IID_IMediaSeeking\n");
            break;
        }
        CopyText(movie->path, kMoviePathUnits, path);
        // The path is given to the graph with backslash separators.
        for (char16_t* c = movie->path; *c; ++c)
            if (*c == u'/') *c = u'\\';
        if (movie->graphBuilder->RenderFile(movie->path, nullptr) != S_OK) {
            CopyText(message, kMessageUnits, u"Movie File Open Error : ");
            AppendText(message, kMessageUnits, movie->path);
            AppendText(message, kMessageUnits, u"\n");
            // A path that is already a temporary copy gets no second copy.
            if (movie->temporaryFile == 1) break;
            if (CopyToTemporaryFile(movie, path) < 0) break;
            if (movie->graphBuilder->RenderFile(movie->path, nullptr) != S_OK) {
                DeleteFileW(movie->path);
                movie->temporaryFile = 0;
                break;
            }
        }
        ok = true;
    } while (false);

    // A failed open releases the interfaces and the renderer and logs the message of the step that
    // failed.
    if (!ok) {
        // The graph drops its reference to the renderer with its last
        // interface; ours from the creation goes here.
        K_CMovieRender* renderer = movie->renderer;
        ReleaseInterfaces(movie);
        if (renderer) renderer->Release();
        movie->renderer = nullptr;
        LogTextAddDirect(message);
        return -1;
    }
    LONGLONG duration = 0, stop = 0;
    movie->mediaSeeking->GetDuration(&duration);
    // A zero duration is replaced by a fixed nonzero value.
    movie->duration = duration == 0 ? 166666 : duration;
    movie->mediaSeeking->GetStopPosition(&stop);
    movie->stopPosition = stop;
    DescribeFrame(movie);
    // The size is valid here because RenderFile connected the renderer, whose SetMediaType
    // recorded it.
    movie->width = movie->renderer->width;
    movie->height = movie->renderer->height;
    if (width) *width = movie->renderer->width;
    if (height) *height = movie->renderer->height;
    return 0;
}

// Returns -1 when the graph has no media control; MovieWinRun returns 0 either way.
int MovieWinPause(MovieObject* movie)
{
    if (!movie->mediaControl) return -1;
    movie->mediaControl->Pause();
    return 0;
}

int MovieWinRun(MovieObject* movie)
{
    if (movie->mediaControl) movie->mediaControl->Run();
    return 0;
}

int MovieWinRelease(MovieObject* movie)
{
    // The temporary copy is deleted before the graph is stopped and released.
    if (movie->temporaryFile) {
        DeleteFileW(movie->path);
        movie->temporaryFile = 0;
    }
    if (movie->mediaControl) movie->mediaControl->Stop();
    K_CMovieRender* renderer = movie->renderer;
    ReleaseInterfaces(movie);
    // Our reference from the creation; the graph held its own.
    if (renderer) renderer->Release();
    movie->renderer = nullptr;
    movie->frameImage.pixels = nullptr;
    return 0;
}

int MovieWinUpdate(MovieObject* movie)
{
    K_CMovieRender* r = movie->renderer;
    // A new frame is handed to the update callback only when one is set; newFrame is still cleared
    // and marked on the movie either way.
    if (r && r->newFrame.load()) {
        movie->newFrame = 1;
        r->newFrame = 0;
        if (movie->updateCallback) {
            DescribeFrame(movie);
            movie->updateCallback(movie, movie->updateArgument);
            movie->frameDrawn = 1;
        }
    }
    if (movie->mediaSeeking && movie->mediaControl) {
        LONGLONG current = 0;
        movie->mediaSeeking->GetCurrentPosition(&current);
        // At the stop position the movie loops back to zero and runs again when bit 2 of playType
        // is set; otherwise it pauses and is marked paused.
        if (current >= movie->stopPosition) {
            if (movie->playType & 2) {
                LONGLONG zero = 0;
                movie->mediaSeeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                                                  AM_SEEKING_NoPositioning);
                movie->mediaControl->Run();
            } else {
                movie->mediaControl->Pause();
                movie->playing = 0;
                movie->paused = 1;
            }
        }
    }
    return 0;
}

}  // namespace KyLib

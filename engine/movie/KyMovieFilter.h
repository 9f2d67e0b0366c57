/*
 * Declares the engine's video-renderer filter, a K_CBaseVideoRenderer subclass whose overrides
 * check and set the media type offered on connection and handle each sample in DoRenderSample. Its
 * public fields hold the negotiated format code, frame size, pitch, orientation and buffers for
 * other code to read. The frame counters newFrame and framesRendered are atomic so that another
 * thread can read them while samples arrive.
 */
#pragma once
// The engine's video-renderer filter, on the filter kit of the sound layer.
#include <atomic>
#include <cstdint>

#include "image/KyBaseImage.h"
#include "sound/KyFilterKit.h"
#include "win/dshow.h"

namespace KyLib {

// Frame formats of the renderer.
enum MovieRenderFormat : int32_t {
    // The values stored in formatCode, one per frame layout the renderer names, numbered from 0.
    kMovieRgb24 = 0,
    kMovieRgb32 = 1,
    kMovieYv12 = 2,
    kMovieNv12 = 3,
    kMovieYuy2 = 4,
    kMovieUyvy = 5,
    kMovieYvyu = 6,
    kMovieNv11 = 7,
};

class K_CMovieRender : public K_CBaseVideoRenderer {
public:
    K_CMovieRender(IUnknown* outer, HRESULT* result);
    ~K_CMovieRender() override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;

    int32_t mediaTypeSet = 0;
    int32_t yuv = 0;
    BaseImage* conversionImage = nullptr;
    int32_t formatCode = 0;
    uint8_t* frameBuffer = nullptr;
    std::atomic<int32_t> newFrame{0};
    int32_t bottomUp = 0;
    int32_t width = 0, height = 0, pitch = 0;
    std::atomic<int32_t> framesRendered{0};

private:
    void AllocateBuffers();
};

extern const CLSID CLSID_KyMovieRender;
// Takes the same outer IUnknown and result slot as the constructor.
K_CMovieRender* MovieRenderCreate(IUnknown* outer, HRESULT* result);

}  // namespace KyLib

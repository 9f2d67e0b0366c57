#pragma once
// Movies: handles of kind "Movie", opened with the engine's own Ogg Theora
// decoder or, for every other file, the platform's DirectShow player around
// the engine's video-renderer filter; the per-draw frame update, and pausing
// and resuming with the application's activation.
#include <atomic>
#include <cstdint>

#include "handle/KyHandle.h"
#include "image/KyBaseImage.h"
#include "win/dshow.h"

namespace KyLib {

struct TheoraDecoder;
class K_CMovieRender;
struct MovieObject;

// Three settings copied into a movie at open.
struct MovieLoadParams {
    int32_t alphaInFrame;   // the frame's right half carries the alpha channel
    int32_t alphaForRgb32;  // an RGB32 DirectShow frame is A8R8G8B8, not X8R8G8B8
    int32_t noYuvSurface;   // the Theora decoder makes no Direct3D 9 YUV surface
};

using MovieUpdateCallback = int32_t (*)(MovieObject* movie, int32_t argument);

constexpr int kMoviePathUnits = 1536;  // 3072 bytes
constexpr int kMovieMaxCount = 100;

struct MovieObject {
    HandleHeader header;
    int32_t playType;  // bit 1 (value 2) loops
    int32_t theora;    // 1: the Theora decoder plays it; 0: DirectShow
    TheoraDecoder* decoder;
    int64_t timeBase;  // microsecond clock at the last update
    int64_t position;  // playing time in microseconds
    int32_t length;    // milliseconds
    void* stream;
    double fps;
    int32_t soundLonger;
    int32_t sound;  // Sound handle of the sound track, -1 when none
    int32_t soundFrequency;
    int32_t soundLength;  // milliseconds
    double speed;
    int32_t lastChangeTime;
    int64_t stopPosition;  // 100-nanosecond units
    int32_t width, height;
    MovieLoadParams settings;
    int32_t playing;
    int32_t paused;
    int32_t frameDrawn;
    BaseImage frameImage;  // DirectShow: a view of the renderer's buffer
    int32_t externalPixels;
    int32_t newFrame;
    BaseImage* frameImagePointer;
    MovieUpdateCallback updateCallback;
    int32_t updateArgument;
    IGraphBuilder* graphBuilder;
    IMediaControl* mediaControl;
    IMediaSeeking* mediaSeeking;
    IBasicAudio* basicAudio;
    K_CMovieRender* renderer;
    int64_t duration;  // 100-nanosecond units
    int32_t temporaryFile;
    char16_t path[kMoviePathUnits];
};

// ---- System ---------------------------------------------------------------------------
int MovieSystemStartUp();
int MovieSystemShutDown();
int MovieSystemStartedQuery();
void MovieLoadParamsDefault(MovieLoadParams* params);

// ---- Handles -----------------------------------------------------------------------------
int MovieHandleOpen(const MovieLoadParams* settings, const char16_t* path, int* width, int* height, int mode,
                    int async);
MovieObject* MovieHandleLookup(int handle);
int MovieFrameUpdate(int handle, int unused);
int MovieUpdateCallbackSet(int handle, MovieUpdateCallback callback, int32_t argument);
int MoviesPauseOnDeactivate();
int MoviesResumeOnActivate();
int MovieYuvSurfaceDisable(int handle);
int32_t MovieHandleDeleteHook(void* object);

// Starting and pausing a movie: a playing movie advances with the clock from
// where its picture stands, its sound track starting with it.
int MovieHandlePlay(int handle, int playType);
int MovieHandlePause(int handle);

// ---- DirectShow player ---------------------------------------------------------------------
int MovieWinOpenFile(MovieObject* movie, const MovieLoadParams* settings, const char16_t* path, int* width, int* height,
                     int mode, int async);
int MovieWinOpen(MovieObject* movie, const char16_t* path, int* width, int* height, int mode, int async);
int MovieWinPause(MovieObject* movie);
int MovieWinRun(MovieObject* movie);
int MovieWinRelease(MovieObject* movie);
int MovieWinUpdate(MovieObject* movie);

}  // namespace KyLib

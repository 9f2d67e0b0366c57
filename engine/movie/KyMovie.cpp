// Movie handles: opening (Ogg Theora first, then the DirectShow player), the
// per-draw frame update with its clock, pausing and resuming with the
// application's activation, and the graph module's entry points.
#include "movie/KyMovie.h"

#include <cstring>

#include "base/KyClock.h"
#include "file/KyFile.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "movie/KyMovieTheora.h"
#include "sound/KySound.h"

namespace KyLib {

namespace {

// Set only by MovieSystemStartUp and cleared only by MovieSystemShutDown; while false, a second
// shutdown, every open and both activation scans refuse with -1.
constinit bool gStarted = false;
// All-zero load parameters, handed out by MovieLoadParamsDefault and used by MovieHandleOpen when
// it is given no settings.
const MovieLoadParams kMovieLoadDefaults{0, 0, 0};

// Yields null for a negative handle, a handle of another kind, one that does not resolve, or a
// movie whose asynchronous open has not yet counted its load down, so every public call skips
// movies still opening.
MovieObject* MovieGet(int handle)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindMovie) return nullptr;
    auto* movie = static_cast<MovieObject*>(HandleResolve(handle));
    if (!movie || movie->header.loadCount.load() != 0) return nullptr;
    return movie;
}

// Does nothing and reports success.
int32_t MovieInitHook(void*) { return 0; }

// elapsed x trunc(speed x 65536) / 65536 in 128 bits.
int64_t ScaleElapsed(int64_t elapsed, double speed)
{
    // Speeds within about 1e-9 of 1 add the elapsed time unchanged. Otherwise, for speed 0.5 the
    // scale is 32768, and 1000 µs becomes 1000 x 32768 / 65536 = 500 µs. The 128-bit product keeps
    // large elapsed values from overflowing before the division.
    if (speed >= 0.999999999 && speed <= 1.0000000001) return elapsed;
    const auto scale = static_cast<unsigned __int128>(static_cast<uint64_t>(static_cast<int64_t>(speed * 65536.0)));
    return static_cast<int64_t>(static_cast<unsigned __int128>(static_cast<uint64_t>(elapsed)) * scale / 65536u);
}

// The time frame at a position: position x trunc(fps x 65536) / (65536 x 10^6),
// its low 32 bits.
int32_t TimeFrameAt(int64_t position, double fps)
{
    // For 30 fps the scale is 1966080, and a position of 2,000,000 µs gives 2e6 x 1966080 /
    // 65536e6 = 60. The fps is truncated to 1/65536 steps before multiplying.
    const auto scale = static_cast<unsigned __int128>(static_cast<uint64_t>(static_cast<int64_t>(fps * 65536.0)));
    const unsigned __int128 product = static_cast<unsigned __int128>(static_cast<uint64_t>(position)) * scale;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product / (65536ull * 1000000ull))));
}

// The stream is described first so that the frame count is known. A paused movie returns before
// the clock is read, and MovieStart later re-bases the clock, so paused time is never added to the
// position.
int TheoraUpdate(MovieObject* movie)
{
    TheoraStreamInfo info{};
    TheoraStreamDescribe(movie->decoder, &info);
    if (movie->paused) return 0;
    const int64_t now = GetMicrosecondClock();
    movie->position += ScaleElapsed(now - movie->timeBase, movie->speed);
    // Moving the base to now makes the next call count only the time since this one.
    movie->timeBase = now;
    const int32_t count = info.timeFrameCount;
    int32_t f = TimeFrameAt(movie->position, movie->fps);
    // A frame past the end wraps when bit 2 of playType is set (looping), else stops at the last
    // frame. With count 100 and f 105, looping gives 5 and otherwise 99.
    if (f < 0 || f >= count)
        f = (movie->playType & 2) ? static_cast<int32_t>(static_cast<uint32_t>(f) % count) : count - 1;
    const int c = TheoraStreamCurrentFrame(movie->decoder);
    if (f != c) {
        movie->newFrame = 1;
        int step;
        // The decoder only steps forward, so a target behind the current frame is reached by going
        // round the end. With count 100, c 98 and f 3 the step is 5. On such a wrap the sound is
        // restarted unless the sound outlasts the video.
        if (f < c) {
            step = count - c + f;
            if (!movie->soundLonger && movie->sound >= 0) SoundPlaybackStart(movie->sound, 1, 1);
        } else {
            step = f - c;
        }
        TheoraStreamAdvanceFrames(movie->decoder, step);
        // The time of the last frame change, in milliseconds, cut to 32 bits.
        movie->lastChangeTime = static_cast<int32_t>(now / 1000);
    } else if (f == count - 1 && !(movie->playType & 2) &&
               (movie->sound < 0 || SoundHandleIsPlaying(movie->sound) != 1)) {
        // The last frame is held, and playback ends only once any sound has finished. The movie
        // then counts as stopped and paused, so activation will not resume it.
        movie->playing = 0;
        movie->paused = 1;
    }
    return 0;
}

// The graph module's view of a movie's frame: a Theora stream copies its
// current frame into its device surface, or converts it into its frame
// image, when that is not done yet; the first call after the open hands
// over the frame the open prepared. The surface takes a 4:2:0 frame without
// alpha beside it; every other frame, and any frame the surface could not
// take, goes through the frame image.
int MovieGraphFrameGet(MovieObject* movie, int wantSurface, MovieGraphFrame* out)
{
    out->image = nullptr;
    out->surface = nullptr;
    out->alphaInFrame = movie->settings.alphaInFrame;
    out->theora = movie->theora;
    if (movie->theora && movie->decoder) {
        TheoraDecoder* d = movie->decoder;
        if (wantSurface && !movie->settings.alphaInFrame && d->surfaceExists && d->info.pixelformat == OC_PF_420) {
            const int copied = TheoraStreamFetchFrame(d, 0, 1, 0);
            if (void* surface = TheoraStreamGetSurface(d); surface && d->surfaceValid) {
                if (!copied && movie->frameDrawn) return 0;
                out->surface = surface;
                return 1;
            }
        }
        const int converted = TheoraStreamFetchFrame(d, 1, 0, 0);
        if (!converted && (movie->frameDrawn || !d->imageValid)) return 0;
        out->image = TheoraStreamFrameImage(d);
        return 1;
    }
    // A movie not on the Theora route hands over its frame image on every call while the image has
    // pixels. The flag for "not yet drawn" applies only to Theora.
    if (!movie->frameImagePointer || !movie->frameImagePointer->pixels) return 0;
    out->image = movie->frameImagePointer;
    return 1;
}

int MovieGraphOpen(const char16_t* path, int* width, int* height, int* alphaInFrame, int* theora, int async)
{
    MovieLoadParams params;
    MovieLoadParamsDefault(&params);
    const int handle = MovieHandleOpen(&params, path, width, height, 0, async);
    if (handle < 0) return -1;
    // The handle is resolved directly rather than through MovieGet, because an asynchronous open
    // may still hold its load count, which MovieGet would reject.
    MovieObject* movie = static_cast<MovieObject*>(HandleResolve(handle));
    *alphaInFrame = movie->settings.alphaInFrame;
    *theora = movie->theora;
    return handle;
}

void* MovieGraphFrameSurface(MovieObject* movie)
{
    return movie->theora && movie->decoder ? TheoraStreamGetSurface(movie->decoder) : nullptr;
}

// The graph's device objects are going: the surface is lost, and the frame
// reaches the new texture at the next update, through either route.
int MovieGraphDeviceObjectsLost(int handle)
{
    // A zero return here means the handle passed MovieGet, so the lookup on the next line finds
    // the movie.
    if (MovieYuvSurfaceDisable(handle) < 0) return -1;
    const MovieObject* movie = MovieGet(handle);
    if (movie->theora && movie->decoder) movie->decoder->imageValid = 0;
    return 0;
}

int MovieGraphSetCallback(int handle, int32_t (*callback)(MovieObject*, int32_t), int32_t argument)
{
    return MovieUpdateCallbackSet(handle, callback, argument);
}

// The graph module's updates pass 0 for the unused second argument.
int MovieGraphFrameUpdate(int handle) { return MovieFrameUpdate(handle, 0); }

// Sets a movie going from where its picture stands: the clock restarts at
// the decoder's frame, so time spent paused is not counted.
int MovieStart(MovieObject* movie)
{
    movie->newFrame = 0;
    movie->paused = 0;
    movie->playing = 1;
    // The DirectShow route is started by MovieWinRun, and none of the clock fields below apply to
    // it.
    if (!movie->theora) return MovieWinRun(movie) < 0 ? -1 : 0;
    movie->timeBase = GetMicrosecondClock();
    // The position is rebuilt from the decoder's frame. At 30 fps, frame 60 gives 1e6 / 30 x 60 =
    // 2,000,000 µs, which TimeFrameAt maps back to 60.
    movie->position = static_cast<int64_t>(1000000.0 / movie->fps * TheoraStreamCurrentFrame(movie->decoder));
    // Sound that outlasts the video plays with the movie's play type. Shorter sound plays with 1
    // and is restarted by TheoraUpdate at each wrap.
    if (movie->sound >= 0) SoundPlaybackStart(movie->sound, movie->soundLonger ? movie->playType : 1, 0);
    return 0;
}

}  // namespace

void MovieLoadParamsDefault(MovieLoadParams* params) { *params = kMovieLoadDefaults; }

int MovieSystemStartUp()
{
    if (gStarted) return -1;
    // gStarted is set only after both registration and the hook table succeed, so a failed start
    // can be retried.
    if (HandleKindRegister(HandleKindMovie, static_cast<int32_t>(sizeof(MovieObject)), kMovieMaxCount, MovieInitHook,
                           MovieHandleDeleteHook, u"Movie") < 0)
        return -1;
    MovieGraphHooks = MovieGraphHookTable{MovieGraphOpen,     MovieGraphSetCallback,  MovieGraphFrameUpdate,
                                          MovieGraphFrameGet, MovieGraphFrameSurface, MovieGraphDeviceObjectsLost};
    gStarted = true;
    return 0;
}

int MovieSystemShutDown()
{
    if (!gStarted) return -1;
    HandleKindUnregister(HandleKindMovie);
    // Emptying the hook table stops the graph module from calling into movies after shutdown.
    MovieGraphHooks = MovieGraphHookTable{};
    gStarted = false;
    return 0;
}

int MovieSystemStartedQuery() { return gStarted ? 1 : 0; }

int MovieHandleOpen(const MovieLoadParams* settings, const char16_t* path, int* width, int* height, int mode, int async)
{
    if (!gStarted || !path) return -1;
    // An asynchronous open creates the handle with a pending load. Every path below counts it down
    // before returning, and until then MovieGet rejects the movie.
    const int handle = HandleCreate(HandleKindMovie, async ? 1 : 0, -1);
    if (handle < 0) return -1;
    auto* movie = static_cast<MovieObject*>(HandleResolve(handle));
    // Set before anything can fail, so the delete hook never destroys a sound handle the movie
    // does not own.
    movie->sound = -1;
    movie->settings = settings ? *settings : kMovieLoadDefaults;

    movie->stream = StreamTableOpen(path, 0, 1, 0);
    if (movie->stream) {
        movie->decoder = TheoraStreamOpen(StreamTableQuery(), movie->stream, 10, movie->settings.noYuvSurface, async);
        if (!movie->decoder) {
            // When the Theora decoder fails, its stream is closed and cleared, so the DirectShow
            // route starts with no stream left open.
            StreamTableClose(movie->stream);
            movie->stream = nullptr;
        }
    }
    if (movie->decoder) {
        TheoraStreamInfo info{};
        TheoraStreamDescribe(movie->decoder, &info);
        movie->width = info.width, movie->height = info.height;
        if (width) *width = info.width;
        if (height) *height = info.height;
        movie->fps = info.fps;
        // The length is in milliseconds: 300 frames at 30 fps give 1000 / 30 x 300 = 10000.
        movie->length = static_cast<int32_t>(1000.0 / info.fps * info.timeFrameCount);
        SoundLoadParams sound;
        SoundLoadParamsDefault(&sound);
        sound.engineOwned = 1;
        sound.dataKind = 3;
        sound.converterFlags = -3;
        sound.decoderChoice = 1;
        // The soundtrack is loaded from the same path only when the sound system is running. Any
        // negative result is normalised to -1, meaning no sound.
        movie->sound = SoundSystemState.initialised.load() ? SoundFileLoadW(&sound, path, 1, -1, 0, nullptr) : -1;
        if (movie->sound < 0) movie->sound = -1;
        if (movie->sound >= 0) {
            movie->soundLength = SoundHandleLengthMs(movie->sound);
            movie->soundFrequency = SoundHandleFrequency(movie->sound);
        }
        movie->speed = 1.0;
        movie->theora = 1;
        movie->soundLonger = movie->soundLength > movie->length ? 1 : 0;
        movie->frameImagePointer = TheoraStreamFrameImage(movie->decoder);
    } else {
        // Only -1 counts as failure here. The pending load is counted down before the handle is
        // destroyed.
        if (MovieWinOpenFile(movie, settings, path, width, height, mode, async) == -1) {
            LogTextAddWide(u"ムービーファイルオープン処理時にエラーが発生しました");
            if (async) HandleLoadCountDown(handle);
            HandleDestroy(handle);
            return -1;
        }
        movie->frameImagePointer = &movie->frameImage;
    }
    // Both routes leave the movie paused and not playing, with a single-play type. Playback starts
    // only through MovieHandlePlay.
    movie->newFrame = 0;
    movie->paused = 1;
    movie->playing = 0;
    movie->playType = 1;
    if (async) HandleLoadCountDown(handle);
    return handle;
}

MovieObject* MovieHandleLookup(int handle) { return MovieGet(handle); }

// Both routes' update: a movie that feeds a graph (it has an update
// callback) writes its frames into the graph's device objects, which only the
// graphics threads may do.
int MovieFrameUpdate(int handle, int)
{
    MovieObject* movie = MovieGet(handle);
    // A movie with an update callback writes into the graph's device objects, so its updates must
    // come from a graphics thread.
    if (!movie || (movie->updateCallback && GraphicsThreadCheck() < 0)) return -1;
    if (!movie->theora) {
        MovieWinUpdate(movie);
        return 0;
    }
    TheoraUpdate(movie);
    if (movie->updateCallback) movie->updateCallback(movie, movie->updateArgument);
    // Set after the first update. From then on MovieGraphFrameGet stops handing over frames that
    // have not changed.
    movie->frameDrawn = 1;
    return 0;
}

int MovieUpdateCallbackSet(int handle, MovieUpdateCallback callback, int32_t argument)
{
    MovieObject* movie = MovieGet(handle);
    if (!movie) return -1;
    movie->updateCallback = callback;
    movie->updateArgument = argument;
    return 0;
}

int MoviesPauseOnDeactivate()
{
    if (!gStarted) return -1;
    const HandleManager& manager = HandleManagers[HandleKindMovie];
    // Slots from the lowest to the highest in use are scanned. Empty slots, movies still loading
    // and movies already paused are skipped.
    for (int slot = manager.lowestUsed.load(); slot <= manager.highestUsed.load(); ++slot) {
        auto* movie = static_cast<MovieObject*>(manager.slots[slot].load());
        if (!movie || movie->header.loadCount.load() != 0 || movie->paused) continue;
        if (movie->theora) {
            if (movie->sound >= 0) SoundPlaybackStop(movie->sound);
            // A last update brings the position up to now before pausing. playing stays set so
            // that activation resumes the movie.
            MovieFrameUpdate(movie->header.handle, 0);
            movie->paused = 1;
        } else if (MovieWinPause(movie) == 0) {
            movie->paused = 1;
        }
    }
    return 0;
}

int MoviesResumeOnActivate()
{
    if (!gStarted) return -1;
    const HandleManager& manager = HandleManagers[HandleKindMovie];
    for (int slot = manager.lowestUsed.load(); slot <= manager.highestUsed.load(); ++slot) {
        auto* movie = static_cast<MovieObject*>(manager.slots[slot].load());
        // Only movies paused by deactivation are resumed. MovieHandlePause clears playing, so a
        // movie the user paused stays paused.
        if (!movie || movie->header.loadCount.load() != 0 || !movie->paused || !movie->playing) continue;
        if (movie->playType == 0) movie->playType = 1;
        MovieStart(movie);
    }
    return 0;
}

int MovieYuvSurfaceDisable(int handle)
{
    MovieObject* movie = MovieGet(handle);
    if (!movie) return -1;
    if (movie->theora && movie->decoder) TheoraStreamDisableSurface(movie->decoder);
    return 0;
}

int32_t MovieHandleDeleteHook(void* object)
{
    auto* movie = static_cast<MovieObject*>(object);
    // A decoder's device surface goes with the device's threads.
    if (movie->theora && movie->decoder && movie->decoder->surface && GraphicsThreadCheck() < 0)
        return kHandleDeleteRefused;
    MovieWinRelease(movie);
    if (movie->theora) {
        if (movie->decoder) TheoraStreamClose(movie->decoder);
        if (movie->stream) StreamTableClose(movie->stream);
        movie->stream = nullptr;
        if (movie->sound >= 0) HandleDestroy(movie->sound);
        movie->sound = -1;
        movie->decoder = nullptr;
        movie->theora = 0;
    }
    // Frame pixels are freed only when the movie owns them.
    if (!movie->externalPixels && movie->frameImage.pixels) KY_FREE(movie->frameImage.pixels);
    movie->frameImage.pixels = nullptr;
    return 0;
}

int MovieHandlePlay(int handle, int playType)
{
    MovieObject* movie = MovieGet(handle);
    if (!movie) return -1;
    // A movie that is already running is not restarted, and its play type is kept.
    if (movie->playing && !movie->paused) return 0;
    // Only bit 2 of the request is used: 2 becomes 3 (looping), while 0 or 1 become 1.
    movie->playType = (playType & 2) ? 3 : 1;
    movie->playing = 1;
    return MovieStart(movie);
}

int MovieHandlePause(int handle)
{
    MovieObject* movie = MovieGet(handle);
    if (!movie) return -1;
    if (movie->theora) {
        if (movie->sound >= 0) SoundPlaybackStop(movie->sound);
        // The update runs only if the movie is running, so the clock is counted up to the pause
        // and no further.
        if (!movie->paused) MovieFrameUpdate(handle, 0);
    } else {
        MovieWinPause(movie);
    }
    movie->paused = 1;
    // Clearing playing keeps MoviesResumeOnActivate from restarting a movie paused here.
    movie->playing = 0;
    return 0;
}

}  // namespace KyLib

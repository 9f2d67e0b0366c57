// Graph loading: one graph or a sprite sheet (a grid of equal cells, each a
// graph sharing one texture set) from a file, a file image in memory or CPU
// images, at once or through a load job while the handles stay loading.
#include <algorithm>
#include <cstring>

#include "base/KyProcess.h"
#include "file/KyFile.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsRestore.h"
#include "handle/KyAsyncLoad.h"
#include "image/KyImageLoad.h"
#include "image/KyImageOps.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {

namespace {

// Length of each full-path buffer in char16_t units; FullPathBuild is given `sizeof full`, the
// size in bytes, which is twice this.
constexpr int kPathUnits = 1024;

// One load, of a single graph or of a sprite sheet. The source is taken in this order: fileName,
// then the colourFile file image, then the colour/alpha images. The whole struct is copied
// bytewise into a job's parameters, so its pointers travel by value and the job swaps in its own
// copies.
struct GraphLoadRequest {
    GraphLoadSettings settings;
    int32_t reuse;
    int32_t graph;
    // Sprite sheets only: a graph that takes the whole image before the cells are derived from it;
    // -1 when there is none.
    int32_t baseGraph;
    const char16_t* fileName;
    const void* colourFile;
    int32_t colourFileSize;
    const void* alphaFile;
    int32_t alphaFileSize;
    const BaseImage* colour;
    const BaseImage* alpha;
    int32_t count, columns, rows, cellWidth, cellHeight;
    // The caller's array of `count` handles: existing graphs when `reuse` is set, otherwise filled
    // here with new ones.
    int32_t* handles;
    int32_t setUp;
    int32_t mirror;
};

// The images given to graph setup, and what ReleaseGraphSourceImages must undo afterwards.
struct DecodedSources {
    // 1 when colourWork/alphaWork were decoded here and must be freed; 0 when colour/alpha are the
    // caller's images.
    int32_t owned;
    int32_t result;  // -1 failure, 0 with an alpha image, 1 without
    BaseImage colourWork;
    BaseImage alphaWork;
    const BaseImage* colour;
    const BaseImage* alpha;
};

// Zeroing leaves every pointer null and every flag 0. graph and baseGraph become -1, meaning no
// handle yet, so RunGraphLoadRequest creates one unless `reuse` is set.
void RequestInit(GraphLoadRequest* request, const GraphLoadSettings* settings)
{
    std::memset(request, 0, sizeof *request);
    if (settings) request->settings = *settings;
    else InitGraphLoadSettings(&request->settings);
    request->graph = -1;
    request->baseGraph = -1;
}

// Returns -1, 0 (alpha present) or 1 (no alpha). A file name or file image is decoded into the
// work images, and the loader gets the mirror flag. Caller images are used as given and are
// mirrored in place.
int DecodeGraphSourceImages(const GraphLoadRequest* request, DecodedSources* out)
{
    std::memset(out, 0, sizeof *out);
    out->result = -1;
    if (request->fileName || request->colourFile) {
        ImageLoadParams params;
        ImageLoadParamsDefault(&params, 0);
        // When skipAlphaFile is set and no alpha file image is given, the loader gets no place to
        // put an alpha image.
        BaseImage* alphaOut = request->settings.create.skipAlphaFile && !request->alphaFile ? nullptr : &out->alphaWork;
        out->result = ImageLoadWithAlphaCore(&params, request->fileName, request->colourFile,
                                             static_cast<uint32_t>(request->colourFileSize), request->fileName ? 0 : 1,
                                             request->alphaFile, static_cast<uint32_t>(request->alphaFileSize),
                                             request->alphaFile ? 1 : 0, &out->colourWork, alphaOut, request->mirror);
        if (out->result < 0) return -1;
        out->owned = 1;
        out->colour = &out->colourWork;
        // Only result 0 means alphaWork holds a decoded alpha image.
        out->alpha = out->result == 0 ? &out->alphaWork : nullptr;
        return out->result;
    }
    // With no file source, the caller's colour image is required; an alpha image alone is not
    // enough.
    if (!request->colour) return -1;
    out->colour = request->colour;
    out->alpha = request->alpha;
    out->result = request->alpha ? 0 : 1;
    // Mirroring writes into the caller's images. ReleaseGraphSourceImages mirrors them back, so
    // every successful decode must be paired with that release, or the caller's pixels stay
    // flipped.
    if (request->mirror) {
        BaseImageMirrorH(const_cast<BaseImage*>(out->colour));
        if (out->alpha) BaseImageMirrorH(const_cast<BaseImage*>(out->alpha));
    }
    return out->result;
}

// Owned images are freed, and alphaWork only when result was 0. Borrowed images that were mirrored
// are flipped back to how the caller gave them.
void ReleaseGraphSourceImages(const GraphLoadRequest* request, DecodedSources* sources)
{
    if (sources->owned) {
        BaseImageRelease(&sources->colourWork);
        if (sources->result == 0) BaseImageRelease(&sources->alphaWork);
    } else if (request->mirror && sources->colour) {
        BaseImageMirrorH(const_cast<BaseImage*>(sources->colour));
        if (sources->alpha) BaseImageMirrorH(const_cast<BaseImage*>(sources->alpha));
    }
}

// The graph keeps where its pixels came from: the file, the file image or
// the images (as written, mirrored when the load mirrored them).
void StoreRequestSource(const GraphLoadRequest* request, int graph, const DecodedSources* sources, void* job)
{
    // The callee gets the address of a local copy, so the request's settings are not reached
    // through that pointer.
    int32_t noRestore = request->settings.noRestoreSource;
    // The images themselves are stored only when nothing else is given. A file's decoded images
    // are freed right after loading, so they are not passed.
    const bool images = !request->fileName && !request->colourFile;
    StoreGraphRestoreSource(&noRestore, graph, request->fileName, nullptr, nullptr, nullptr, request->colourFile,
                            request->colourFileSize, request->alphaFile, request->alphaFileSize,
                            images ? sources->colour : nullptr, images ? sources->alpha : nullptr, request->mirror, -1,
                            job);
}

// Masking to the low 24 bits drops alpha, so a pixel 0x80FF00FF gives 0xFF00FF.
uint32_t TopLeftColour(const BaseImage* image) { return BaseImagePixelArgb(image, 0, 0) & 0xFFFFFF; }

int SetupGraphFromImagesCore(const GraphLoadRequest* request, int graph, const BaseImage* colour,
                             const BaseImage* alpha, void* job)
{
    // The copies of the image records let ColorFormatUnusedMaskUpdate change the formats without
    // touching the caller's records.
    BaseImage colourView = *colour, alphaView{};
    ColorFormatUnusedMaskUpdate(&colourView.format);
    if (alpha) {
        alphaView = *alpha;
        ColorFormatUnusedMaskUpdate(&alphaView.format);
    }
    GraphCreateSettings settings = request->settings.create;
    // A reused graph must already have exactly the image's size. A 64 x 32 graph given a 64 x 33
    // image fails, and so does an alpha image of a different size.
    if (request->reuse) {
        int width = 0, height = 0;
        if (DrawTargetSize(graph, &width, &height) < 0 || width != colour->width || height != colour->height) return -1;
        if (alpha && (alpha->width != width || alpha->height != height)) return -1;
    }
    // The override is written into the local copy of the create settings only.
    if (request->settings.transparentFromTopLeft)
        settings.transparentColour = static_cast<int32_t>(TopLeftColour(colour));
    int result = 0;
    // Only a new graph gets its texture format set up from the images; a reused graph keeps its
    // textures.
    if (!request->reuse) {
        result = SetupGraphFromImageFormat(&settings, graph, &colourView, alpha ? &alphaView : nullptr, 0, job);
        if (result < 0) return -1;
    }
    // The transfer's result is not checked. The function returns the setup result, which is 0 for
    // a reused graph.
    TransferImageToGraph(&colourView, alpha ? &alphaView : nullptr, 0, 0, graph,
                         request->settings.transparentOff ? 0 : 1, job);
    return result;
}

// The restore source is stored only after a successful setup, and the decoded images are released
// whatever the result.
int LoadGraphFromRequest(GraphLoadRequest* request, void* job)
{
    DecodedSources sources;
    if (DecodeGraphSourceImages(request, &sources) >= 0) {
        const int result = SetupGraphFromImagesCore(request, request->graph, sources.colour, sources.alpha, job);
        if (result >= 0) StoreRequestSource(request, request->graph, &sources, job);
        ReleaseGraphSourceImages(request, &sources);
        return result;
    }
    // The movie fallback is open only to a new graph loaded by file name.
    if (request->reuse || !request->fileName) return -1;
    // A file that opens but that no image decoder takes is a movie.
    if (void* stream = StreamTableOpen(request->fileName, 0, 1, 0)) {
        StreamTableClose(stream);
        if (CreateMovieGraph(&request->settings.create, request->graph, request->fileName, request->setUp, 0, job) < 0)
            return -1;
        // The movie graph starts filled with r, g, b and a all 0.
        FillGraphColor(request->graph, 0, 0, 0, 0, job);
        return 0;
    }
    // No stream opened, so the full path is logged to name the file.
    char16_t full[kPathUnits];
    FullPathBuild(request->fileName, full, sizeof full, nullptr);
    LogFormatAddWide(u"画像ファイル %s がありません", full);
    return -1;
}

// Unpacks in the order PackGraphJob packed. The packed colour/alpha pointers are stale in this
// context and serve only to show whether an image record follows. On failure a reused handle is
// only counted down, while a new one is marked failed. The job always returns 0.
int32_t GraphLoadJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    GraphLoadRequest request;
    std::memcpy(&request, JobParamTakeBlock(job->params, &offset), sizeof request);
    request.fileName = JobParamTakeText(job->params, &offset);
    BaseImage colour{}, alpha{};
    if (request.colour) {
        std::memcpy(&colour, JobParamTakeBlock(job->params, &offset), sizeof colour);
        request.colour = &colour;
    }
    if (request.alpha) {
        std::memcpy(&alpha, JobParamTakeBlock(job->params, &offset), sizeof alpha);
        request.alpha = &alpha;
    }
    if (LoadGraphFromRequest(&request, job) < 0) {
        if (request.reuse) HandleLoadCountDown(request.graph);
        else HandleLoadFailed(request.graph);
    } else {
        HandleLoadCountDown(request.graph);
    }
    return 0;
}

// The request, the full path of its file and copies of the image records;
// file images and pixels stay the caller's.
int PackGraphJob(AsyncLoadJob* job, int32_t* offset, const GraphLoadRequest* request, const char16_t* fullName)
{
    *offset = 0;
    // PackedJob calls this twice: first with a null job, to total the size into *offset, then to
    // write. The returned value is that of the last put.
    JobParamPutBlock(job, offset, request, sizeof *request);
    int result = JobParamPutText(job, offset, fullName);
    if (request->colour) result = JobParamPutBlock(job, offset, request->colour, sizeof(BaseImage));
    if (request->alpha) result = JobParamPutBlock(job, offset, request->alpha, sizeof(BaseImage));
    return result;
}

// A job with the request packed by `pack` with the full path of its file;
// null when it cannot be made.
template <class Pack>
AsyncLoadJob* PackedJob(const GraphLoadRequest* request, Pack&& pack)
{
    // The full path is built before the job exists, so the job carries it rather than the caller's
    // name.
    char16_t full[kPathUnits];
    const char16_t* name = nullptr;
    if (request->fileName) {
        FullPathBuild(request->fileName, full, sizeof full, nullptr);
        name = full;
    }
    int32_t size = 0;
    // The sizing pass leaves the total byte count in `size`. The writing pass starts again from
    // offset 0, because the pack functions reset it.
    pack(nullptr, &size, request, name);
    AsyncLoadJob* job = LoadJobAlloc(size);
    if (job) pack(job, &size, request, name);
    return job;
}

// The new graph is the job's single owner. If submission fails, the job block is freed and the
// handle is left to the caller to destroy.
int SubmitGraphJob(GraphLoadRequest* request)
{
    AsyncLoadJob* job = PackedJob(request, PackGraphJob);
    if (!job) return -1;
    job->procedure = GraphLoadJob;
    const HandleValue owners[] = {request->graph};
    if (LoadJobSubmit(job, owners, 1) != 0) {
        KY_FREE(job);
        return -1;
    }
    return 0;
}

int RunGraphLoadRequest(GraphLoadRequest* request, int async, void* job)
{
    if (!job) WaitWhileInactive();
    if (request->reuse) {
        if (HandleIsLoading(request->graph) != 0) return -1;
        if (job) HandleLoadCountUp(request->graph, -1);
    } else {
        request->graph = HandleCreate(HandleKindGraph, 0, -1);
        if (request->graph < 0) return -1;
    }
    // A job is submitted only when async is asked for outside a job. Inside a job the load always
    // runs at once.
    const bool loaded = async && !job ? SubmitGraphJob(request) == 0 : LoadGraphFromRequest(request, job) >= 0;
    if (job && request->reuse) HandleLoadCountDown(request->graph);
    if (loaded) return request->reuse ? 0 : request->graph;
    // A handle made by this call is destroyed on failure; a reused one is left as it was.
    if (!request->reuse) {
        HandleDestroy(request->graph);
        request->graph = -1;
    }
    return -1;
}

// ---- Sprite sheets --------------------------------------------------------------------

int CreateDivGraphFromGraphImage(const GraphLoadRequest* request, const DecodedSources* sources, void* job)
{
    // Reuse writes the cells straight into the existing handles. Otherwise the whole image goes
    // into baseGraph and each cell is a graph derived from it.
    const BaseImage* colour = sources->colour;
    const BaseImage* alpha = sources->alpha;
    const int useTransparent = request->settings.transparentOff ? 0 : 1;
    if (request->reuse) {
        BaseImage colourView = *colour, alphaView{};
        ColorFormatUnusedMaskUpdate(&colourView.format);
        if (alpha) {
            alphaView = *alpha;
            ColorFormatUnusedMaskUpdate(&alphaView.format);
        }
        if (!LookupGraphRecord(request->handles[0], job)) return -1;
        // The image must cover the grid. Four columns of 32 need a width of at least 128, and
        // larger images are accepted.
        if (colour->width < request->columns * request->cellWidth ||
            colour->height < request->rows * request->cellHeight)
            return -1;
        if (alpha && (alpha->width != colour->width || alpha->height != colour->height)) return -1;
        if (TransferImageToDividedGraphs(&colourView, alpha ? &alphaView : nullptr, request->count, request->columns,
                                         request->rows, request->cellWidth, request->cellHeight, request->handles,
                                         request->mirror, useTransparent, job) < 0)
            return -1;
        // Only the first handle stores the real source. Every other cell gets a default source
        // that names handles[0].
        StoreRequestSource(request, request->handles[0], sources, job);
        for (int i = 1; i < request->count; ++i)
            StoreGraphRestoreSourceDefault(request->handles[i], nullptr, request->mirror, request->handles[0], job);
        return 0;
    }
    if (SetupGraphFromImagesCore(request, request->baseGraph, colour, alpha, job) < 0) return -1;
    StoreRequestSource(request, request->baseGraph, sources, job);
    int made = 0;
    // Cells are filled row by row, stopping at count. With 3 columns, 2 rows and count 5, the last
    // cell of the second row stays unused.
    for (int row = 0; row < request->rows && made < request->count; ++row) {
        for (int column = 0; column < request->columns && made < request->count; ++column, ++made) {
            // The whole image was mirrored, so columns are read from the right to keep cell order.
            // With 3 columns of 32, column 0 starts at x = 64.
            const int x =
                request->mirror ? request->cellWidth * (request->columns - 1 - column) : request->cellWidth * column;
            if (SetupDerivedGraph(request->handles[made], x, row * request->cellHeight, request->cellWidth,
                                  request->cellHeight, request->baseGraph, job) < 0) {
                LogTextAddWide(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                return -1;
            }
        }
    }
    // RunSpriteSheetLoadRequest already checked that columns * rows >= count, so a shortfall shows
    // up here only as -1.
    return made == request->count ? 0 : -1;
}

int LoadSpriteSheetFromRequest(GraphLoadRequest* request, void* job)
{
    DecodedSources sources;
    // The path is logged only for loads by file name.
    if (DecodeGraphSourceImages(request, &sources) < 0) {
        if (!request->fileName) return -1;
        char16_t full[kPathUnits];
        FullPathBuild(request->fileName, full, sizeof full, nullptr);
        LogFormatAddWide(u"画像ファイル %s のロードに失敗しました", full);
        return -1;
    }
    const int result = CreateDivGraphFromGraphImage(request, &sources, job);
    ReleaseGraphSourceImages(request, &sources);
    return result;
}

// Destroys the first `created` cells and writes -1 into the caller's array, then destroys the base
// graph if one exists.
void DeleteCreated(GraphLoadRequest* request, int created)
{
    for (int i = 0; i < created; ++i) {
        HandleDestroy(request->handles[i]);
        request->handles[i] = -1;
    }
    if (request->baseGraph >= 0) HandleDestroy(request->baseGraph);
    request->baseGraph = -1;
}

int32_t SpriteSheetLoadJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    GraphLoadRequest request;
    std::memcpy(&request, JobParamTakeBlock(job->params, &offset), sizeof request);
    // handles points into the job's parameter block, not into the caller's array.
    auto* handles = static_cast<int32_t*>(const_cast<void*>(JobParamTakeBlock(job->params, &offset)));
    request.fileName = JobParamTakeText(job->params, &offset);
    request.handles = handles;
    const int result = LoadSpriteSheetFromRequest(&request, job);
    if (result < 0) {
        for (int i = 0; i < request.count; ++i) HandleLoadFailed(handles[i]);
    } else {
        for (int i = 0; i < request.count; ++i) HandleLoadCountDown(handles[i]);
    }
    HandleLoadFailed(request.baseGraph);
    return 0;
}

// Packs the request, then `count` handles, then the path, in the order SpriteSheetLoadJob takes
// them.
int PackSheetJob(AsyncLoadJob* job, int32_t* offset, const GraphLoadRequest* request, const char16_t* fullName)
{
    *offset = 0;
    JobParamPutBlock(job, offset, request, sizeof *request);
    JobParamPutBlock(job, offset, request->handles, static_cast<int32_t>(sizeof(int32_t)) * request->count);
    return JobParamPutText(job, offset, fullName);
}

int RunSpriteSheetLoadRequest(GraphLoadRequest* request, int async, void* job)
{
    WaitWhileInactive();
    // Rejects an empty grid, or one with too few cells: columns 4, rows 2 and count 9 fails. The
    // product is taken in 64 bits so that it cannot overflow.
    if (request->count < 1 || request->columns < 1 || request->rows < 1) return -1;
    if (static_cast<int64_t>(request->columns) * request->rows < request->count) return -1;
    request->baseGraph = -1;
    // Reuse never uses the base graph or a job: it loads at once even when async is asked for.
    if (request->reuse) {
        for (int i = 0; i < request->count; ++i)
            if (HandleIsLoading(request->handles[i]) != 0) return -1;
        return LoadSpriteSheetFromRequest(request, job) < 0 ? -1 : 0;
    }
    int created = 0;
    for (; created < request->count; ++created) {
        request->handles[created] = HandleCreate(HandleKindGraph, 0, -1);
        if (request->handles[created] < 0) break;
    }
    // The base graph is made only after every cell was created. Either failure deletes just what
    // exists.
    if (created == request->count) request->baseGraph = HandleCreate(HandleKindGraph, 0, -1);
    if (created < request->count || request->baseGraph < 0) {
        DeleteCreated(request, created);
        return -1;
    }
    if (async && !job) {
        AsyncLoadJob* loadJob = PackedJob(request, PackSheetJob);
        if (loadJob) {
            loadJob->procedure = SpriteSheetLoadJob;
            // The owners are every cell plus the base graph. The array is freed right after
            // submission, since LoadJobSubmit is called with it as a parameter.
            int32_t* owners = static_cast<int32_t*>(KY_ALLOC(sizeof(int32_t) * (request->count + 1)));
            if (owners) {
                std::memcpy(owners, request->handles, sizeof(int32_t) * request->count);
                owners[request->count] = request->baseGraph;
                const int submitted = LoadJobSubmit(loadJob, owners, request->count + 1);
                KY_FREE(owners);
                if (submitted == 0) return 0;
            }
            KY_FREE(loadJob);
        }
        DeleteCreated(request, created);
        return -1;
    }
    if (LoadSpriteSheetFromRequest(request, job) < 0) {
        DeleteCreated(request, created);
        return -1;
    }
    // After a direct load only the staging base graph is destroyed; the derived cells stay.
    HandleDestroy(request->baseGraph);
    request->baseGraph = -1;
    return 0;
}

}  // namespace

int LoadSpriteSheet(const char* name, int count, int columns, int rows, int cellWidth, int cellHeight, int32_t* handles,
                    int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // flag 0 becomes setUp 1 and any nonzero flag becomes setUp 0; there is no mirroring.
    return LoadSpriteSheetCharName(name, count, columns, rows, cellWidth, cellHeight, handles, flag ? 0 : 1, 0);
}

int LoadSpriteSheetCharName(const char* name, int count, int columns, int rows, int cellWidth, int cellHeight,
                            int32_t* handles, int setUp, int mirror)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!name) return -1;
    const int32_t narrow = NarrowCodePage();
    const size_t length = std::strlen(name);
    char16_t local[512];
    char16_t* wide = local;
    // Names that do not fit the 512-unit local buffer get a heap buffer. A 500-byte name gives 516
    // > 512, so 1032 bytes are allocated. Buffer sizes are passed in bytes.
    if (length + 16 > 512) {
        wide = static_cast<char16_t*>(KY_ALLOC(length * 2 + 32));
        if (!wide) return -1;
    }
    CodeTextConvert(name, narrow, wide, wide == local ? sizeof local : static_cast<uint32_t>(length * 2 + 32),
                    WideCodePage());
    const int result = LoadSpriteSheetWide(wide, count, columns, rows, cellWidth, cellHeight, handles, setUp, mirror);
    if (wide != local) KY_FREE(wide);
    return result;
}

namespace {

// A sheet request with the given grid and handle array and with no source; the caller sets the
// source.
void SheetRequestInit(GraphLoadRequest* request, const GraphLoadSettings* settings, int count, int columns, int rows,
                      int cellWidth, int cellHeight, int32_t* handles, int setUp, int mirror)
{
    RequestInit(request, settings);
    request->count = count, request->columns = columns, request->rows = rows;
    request->cellWidth = cellWidth, request->cellHeight = cellHeight;
    request->handles = handles;
    request->setUp = setUp;
    request->mirror = mirror;
}

}  // namespace

int LoadSpriteSheetWide(const char16_t* name, int count, int columns, int rows, int cellWidth, int cellHeight,
                        int32_t* handles, int setUp, int mirror)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!handles) return -1;
    GraphLoadRequest request;
    SheetRequestInit(&request, nullptr, count, columns, rows, cellWidth, cellHeight, handles, setUp, mirror);
    request.fileName = name;
    // Async follows the default loading setting.
    return RunSpriteSheetLoadRequest(&request, AsyncLoadDefaultGet(), nullptr);
}

int LoadSpriteSheetFromMemory(const void* image, int size, int count, int columns, int rows, int cellWidth,
                              int cellHeight, int32_t* handles, int setUp, int mirror, const void* alphaImage,
                              int alphaSize)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return RequestSpriteSheetFromMemory(nullptr, 0, image, size, count, columns, rows, cellWidth, cellHeight, handles,
                                        setUp, mirror, alphaImage, alphaSize, AsyncLoadDefaultGet(), nullptr);
}

// The file images are not copied into a job, so they must outlive an async load.
int RequestSpriteSheetFromMemory(const GraphLoadSettings* settings, int reuse, const void* image, int size, int count,
                                 int columns, int rows, int cellWidth, int cellHeight, int32_t* handles, int setUp,
                                 int mirror, const void* alphaImage, int alphaSize, int async, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!handles || !image || size <= 0) return -1;
    GraphLoadRequest request;
    SheetRequestInit(&request, settings, count, columns, rows, cellWidth, cellHeight, handles, setUp, mirror);
    request.reuse = reuse;
    request.colourFile = image, request.colourFileSize = size;
    request.alphaFile = alphaImage, request.alphaFileSize = alphaSize;
    return RunSpriteSheetLoadRequest(&request, async, job);
}

// Only the image records are copied into a job. The pixels stay the caller's, and mirroring flips
// them in place while the load runs.
int RequestGraphFromImages(const GraphLoadSettings* settings, int reuse, int graph, const BaseImage* colour,
                           const BaseImage* alpha, int setUp, int mirror, int async, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphLoadRequest request;
    RequestInit(&request, settings);
    request.reuse = reuse;
    request.graph = graph;
    request.colour = colour, request.alpha = alpha;
    request.setUp = setUp;
    request.mirror = mirror;
    return RunGraphLoadRequest(&request, async, job);
}

int RequestGraphFromFileImage(const GraphLoadSettings* settings, int reuse, int graph, const void* image, int size,
                              const void* alphaImage, int alphaSize, int setUp, int mirror, int async)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!image || size <= 0) return -1;
    GraphLoadRequest request;
    RequestInit(&request, settings);
    request.reuse = reuse;
    request.graph = graph;
    request.colourFile = image, request.colourFileSize = size;
    request.alphaFile = alphaImage, request.alphaFileSize = alphaSize;
    request.setUp = setUp;
    request.mirror = mirror;
    // The job argument is always null here, so async alone decides whether a job is submitted.
    return RunGraphLoadRequest(&request, async, nullptr);
}

int LoadGraphFromFile(const char16_t* name)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphLoadRequest request;
    RequestInit(&request, nullptr);
    request.fileName = name;
    // Always synchronous with default settings. A file that no decoder takes but that opens
    // becomes a movie graph.
    return RunGraphLoadRequest(&request, 0, nullptr);
}

int CreateGraphFromImages(const BaseImage* colour, const BaseImage* alpha, int setUp, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // A new graph with default settings, no mirroring and no separate job submission.
    return RequestGraphFromImages(nullptr, 0, -1, colour, alpha, setUp, 0, 0, job);
}

// The white 8 x 8 graph, from a run-length 32-bit image kept as a file
// image so that it loads like any other.
int GetWhiteTextureGraph()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The cached handle is returned while it is 1 or more.
    if (GraphicsState.whiteGraph >= 1) return GraphicsState.whiteGraph;
    static uint8_t file[84];
    // The static buffer starts zeroed and filling it writes a nonzero byte at index 2, so it is
    // built only once.
    if (file[2] == 0) {
        const uint8_t header[18] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 0x08};
        std::memcpy(file, header, sizeof header);
        for (int row = 0; row < 8; ++row) {
            // Eight 5-byte packets, one per row, fill offsets 18 to 57.
            uint8_t* packet = file + 18 + row * 5;
            packet[0] = 0x87;
            std::memset(packet + 1, 0xFF, 4);
        }
        // The 17 bytes run from offset 66 to 82; byte 83 ends the 84-byte buffer.
        std::memcpy(file + 58 + 8, "TRUEVISION-XFILE.", 17);
        file[83] = 0;
    }
    GraphLoadSettings settings;
    InitGraphLoadSettings(&settings);
    // 16 colour bits with alpha on and no alpha test.
    InitGraphCreateSettings(&settings.create, 16, 1, 0);
    settings.create.transparentColour = 0xFF00FF;
    // A new, synchronous, set-up load with no mirror and no alpha file image.
    const int graph = RequestGraphFromFileImage(&settings, 0, -1, file, sizeof file, nullptr, 0, 1, 0, 0);
    if (graph < 0) return -1;
    GraphicsState.whiteGraph = graph;
    // Registers the cache variable as the handle's deleted flag.
    HandleSetDeletedFlag(graph, &GraphicsState.whiteGraph);
    // The graph is marked to be deleted on reset.
    if (GraphRecord* record = GraphFull(graph)) record->deleteOnReset = 1;
    return graph;
}

}  // namespace KyLib

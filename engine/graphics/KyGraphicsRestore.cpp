// Device restart and graphics restore: where each graph's pixels came from,
// the restart through the back end (or of the software renderer's
// vertical-blank object), the deletion of graphs that go at a reset, and the
// restore that writes every other graph's pixels again.
#include "graphics/KyGraphicsRestore.h"

#include <cstring>
#include <type_traits>

#include "base/KyEngineState.h"
#include "base/KyProcess.h"
#include "file/KyFile.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyAsyncLoad.h"
#include "image/KyImageLoad.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KySoftRender.h"
#include "win/gdi_dib.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Counts char16_t units in the full-path buffer; `sizeof full` passes its size in bytes.
constexpr int kPathUnits = 1024;

constinit GraphicsRestoreCallback gRestoreCallback = nullptr;
// Becomes 1 on any SetGraphicsRestoreCallback call, even one that passes null.
constinit int32_t gRestoreCallbackSet = 0;
constinit DeviceCallback gLostCallback = nullptr;
constinit void* gLostData = nullptr;
constinit DeviceCallback gRestoredCallback = nullptr;
constinit void* gRestoredData = nullptr;
// Counts the image decodes made by the last RestoreAllGraphs; LastRestoreDecodeCount reads it.
constinit int32_t gDecodeCount = 0;

// Rounds up to a multiple of 16: 1 becomes 16, 16 stays 16, 17 becomes 32.
size_t Align(size_t size) { return (size + 15) & ~size_t{15}; }

int64_t PixelBytes(const BaseImage* image) { return image ? BaseImageDataSize(image) : 0; }

// One block: the header, then the data it points into.
GraphRestoreSource* SourceAlloc(size_t dataBytes)
{
    // Allocates a zeroed block holding the aligned header followed by the data. It starts with
    // refCount 1, for the graph that will hold it, and yields null when allocation fails.
    auto* source = static_cast<GraphRestoreSource*>(KY_ALLOC_ZEROED(Align(sizeof(GraphRestoreSource)) + dataBytes));
    if (source) source->refCount = 1;
    return source;
}

unsigned char* SourceData(GraphRestoreSource* source)
{
    return reinterpret_cast<unsigned char*>(source) + Align(sizeof(GraphRestoreSource));
}

// Copies an image record and its pixels to `at`; the bytes used.
size_t CopyImageInto(const BaseImage* image, unsigned char* at, BaseImage** out)
{
    // Writes the record, then its pixels after the aligned record, and points the copy's pixels at
    // those in-block bytes (or null when there are none). The returned size is aligned, so a
    // following copy starts on a 16-byte boundary: 100 pixel bytes use Align(sizeof(BaseImage)) +
    // 112.
    auto* copy = reinterpret_cast<BaseImage*>(at);
    *copy = *image;
    unsigned char* pixels = at + Align(sizeof(BaseImage));
    const int64_t bytes = PixelBytes(image);
    if (bytes > 0 && image->pixels) std::memcpy(pixels, image->pixels, static_cast<size_t>(bytes));
    copy->pixels = bytes > 0 ? pixels : nullptr;
    *out = copy;
    return Align(sizeof(BaseImage)) + Align(static_cast<size_t>(bytes));
}

// The decoded images of the last file or memory source, reused while the
// next graph names the same source.
struct HeldImages {
    BaseImage colour{};
    BaseImage alpha{};
    int32_t held = 0;  // 0 none, 1 colour, 2 colour and alpha
    // Decides which key fields a later graph is compared on: the name for a file, the image and
    // alpha pointers for memory. The mirror is always compared too.
    int32_t fromFile = 0;
    const char16_t* name = nullptr;
    const void* image = nullptr;
    const void* alphaImage = nullptr;
    int32_t mirror = 0;

    // Releases only the images actually held and clears the key, so the next comparison cannot
    // match.
    void Release()
    {
        if (held >= 1) BaseImageRelease(&colour);
        if (held == 2) BaseImageRelease(&alpha);
        held = 0;
        name = nullptr, image = alphaImage = nullptr;
    }
};

// Compares unit by unit and is equal only when both strings end at the same place. Neither pointer
// may be null.
bool SameText(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The screen's new size, colour depth and refresh rate of a restart with a
// mode change.
void SetRestartMode(int width, int height, int bits, int refresh, bool softFormat)
{
    SetScreenSizeValues(width, height);
    GraphicsState.colourBits = bits;
    GraphicsState.refreshRate = refresh;
    // A 32-bit depth sets the software default format flag to 1; any other depth sets it to 0.
    if (softFormat) SoftRenderDefaultFormatSet(bits == 32 ? 1 : 0);
}

// Visits every object of a handle kind, lowest used slot first.
template <class Object, class Visit>
void EachOfKind(HandleKind kind, Visit visit)
{
    HandleManager& m = HandleManagers[kind];
    if (!m.initialised) return;
    // The highest used slot is read once, before the loop. Slots past maxCount and empty slots are
    // skipped.
    const int32_t highest = m.highestUsed.load();
    for (int32_t slot = m.lowestUsed.load(); slot <= highest && slot < m.maxCount; ++slot)
        if (void* object = m.slots[slot].load()) visit(static_cast<Object*>(object));
}

template <class Object>
Object* Loaded(Object* object)
{
    // Waits for the handle's loading to finish before the object is handed to the caller.
    HandleWaitLoaded(object->header.handle);
    return object;
}

}  // namespace

// ---- Callbacks
// ---------------------------------------------------------------------------

int SetGraphicsRestoreCallback(GraphicsRestoreCallback callback)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Storing null still sets the flag, but RunGraphicsRestore tests the pointer, so a null
    // callback falls back to RestoreAllGraphs.
    gRestoreCallback = callback;
    gRestoreCallbackSet = 1;
    return 0;
}

// Tells whether the setter was ever called, not whether a callback is present.
int HasGraphicsRestoreCallback() { return gRestoreCallbackSet; }

int SetDeviceLostCallback(DeviceCallback callback, void* data)
{
    if (GraphicsThreadCheck() < 0) return -1;
    gLostCallback = callback, gLostData = data;
    return 0;
}

int SetDeviceRestoredCallback(DeviceCallback callback, void* data)
{
    if (GraphicsThreadCheck() < 0) return -1;
    gRestoredCallback = callback, gRestoredData = data;
    return 0;
}

// ---- Restore sources
// --------------------------------------------------------------------

int BitmapToBaseImage(void* bitmap, const ColorFormatDesc* format, BaseImage* out)
{
    BITMAP info{};
    // Fails with -1 on a null bitmap or format, or when GetObjectW reports nothing.
    if (!bitmap || !format || GetObjectW(static_cast<HGDIOBJ>(bitmap), sizeof info, &info) == 0) return -1;
    std::memset(out, 0, sizeof *out);
    out->format = *format;
    out->width = info.bmWidth;
    out->height = info.bmHeight;
    // Rounds each row up to a multiple of 4 bytes: 10 pixels at 24 bits make 30 bytes, stored as
    // 32.
    out->pitch = (info.bmWidth * info.bmBitsPixel / 8 + 3) / 4 * 4;
    // The image borrows the bitmap's bits rather than copying them. GDI gives bmBits only for DIB
    // sections.
    out->pixels = info.bmBits;
    return 0;
}

void ReleaseGraphRestoreSource(GraphRecord* graph)
{
    if (GraphicsThreadCheck() < 0) return;
    GraphRestoreSource* source = graph->restoreSource;
    // The graph is cleared before the count drops. The last holder frees the whole block, data
    // included.
    graph->restoreSource = nullptr;
    if (source && --source->refCount <= 0) KY_FREE(source);
}

int StoreGraphRestoreSource(int32_t* noRestore, int graph, const char16_t* fileName, const ColorFormatDesc* format,
                            void* colourBitmap, void* alphaBitmap, const void* fileImage, int fileSize,
                            const void* alphaFileImage, int alphaFileSize, const BaseImage* colour,
                            const BaseImage* alpha, int mirror, int sourceGraph, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record) return -1;
    // A source graph must be a whole, valid handle: an empty slot would
    // give no record to share from.
    GraphRecord* from = sourceGraph >= 0 ? LookupGraphRecord(sourceGraph, job) : nullptr;
    // Any old source goes before anything else, so even an early return below leaves the graph
    // with no stale source.
    ReleaseGraphRestoreSource(record);

    BaseImage colourView{}, alphaView{};
    // A converted bitmap takes the place of the colour or alpha image passed in.
    if (colourBitmap && BitmapToBaseImage(colourBitmap, format, &colourView) == 0) colour = &colourView;
    if (alphaBitmap && BitmapToBaseImage(alphaBitmap, format, &alphaView) == 0) alpha = &alphaView;
    // With the no-restore flag set, the graph is left with no source.
    if (noRestore && *noRestore) return 0;
    // A source graph shares its block, with one more reference. If it has no source, neither does
    // this graph.
    if (from) {
        record->restoreSource = from->restoreSource;
        if (record->restoreSource) ++record->restoreSource->refCount;
        return 0;
    }

    GraphRestoreSource* source = nullptr;
    if (fileName) {
        char16_t full[kPathUnits];
        // If the full path cannot be built, an empty name is stored.
        if (FullPathBuild(fileName, full, sizeof full, nullptr) < 0) full[0] = 0;
        size_t length = 0;
        while (full[length]) ++length;
        // 2 * length + 42 bytes leaves room for the 2 * (length + 1) copied below, terminator
        // included.
        source = SourceAlloc(2 * length + 42);
        if (!source) {
            LogTextAddWide(
                u"転送する画像ファイルのファイル名を保存するメモリ領域の確"
                u"保に失敗しました\n");
            return -1;
        }
        source->fileName = reinterpret_cast<char16_t*>(SourceData(source));
        std::memcpy(source->fileName, full, 2 * (length + 1));
    } else if (fileImage && fileSize > 0) {
        // The alpha file is kept only when both its pointer and its size are positive. It follows
        // the colour data at an aligned offset: for fileSize 1000 it starts at 1008.
        const size_t alphaBytes = alphaFileImage && alphaFileSize > 0 ? static_cast<size_t>(alphaFileSize) : 0;
        source = SourceAlloc(Align(static_cast<size_t>(fileSize)) + alphaBytes);
        if (!source) {
            LogTextAddWide(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        unsigned char* data = SourceData(source);
        std::memcpy(data, fileImage, static_cast<size_t>(fileSize));
        source->fileImage = data;
        source->fileSize = fileSize;
        if (alphaBytes) {
            std::memcpy(data + Align(static_cast<size_t>(fileSize)), alphaFileImage, alphaBytes);
            source->alphaFileImage = data + Align(static_cast<size_t>(fileSize));
            source->alphaFileSize = alphaFileSize;
        }
    } else if (colour) {
        const int64_t colourBytes = PixelBytes(colour), alphaBytes = PixelBytes(alpha);
        if (colourBytes < 0 || alphaBytes < 0) return -1;
        // The block holds two aligned record slots plus the aligned pixel areas. A missing alpha
        // image counts 0 bytes.
        const size_t bytes = 2 * Align(sizeof(BaseImage)) + Align(static_cast<size_t>(colourBytes)) +
                             Align(static_cast<size_t>(alphaBytes));
        source = SourceAlloc(bytes);
        if (!source) {
            LogTextAddWide(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        unsigned char* at = SourceData(source);
        at += CopyImageInto(colour, at, &source->colour);
        if (alpha) CopyImageInto(alpha, at, &source->alpha);
    } else {
        // Nothing to restore from: the call succeeds and the graph keeps no source.
        return 0;
    }
    // The mirror setting is passed again to the decode at restore time.
    source->mirror = mirror;
    record->restoreSource = source;
    return 0;
}

int StoreGraphRestoreSourceDefault(int graph, const char16_t* fileName, int mirror, int sourceGraph, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int32_t noRestore = 0;
    // Records only a file name, or a shared source graph, with the no-restore flag off.
    return StoreGraphRestoreSource(&noRestore, graph, fileName, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, mirror, sourceGraph, job);
}

namespace {

GraphRecord* GraphRecordOf(int graph)
{
    auto* record = static_cast<GraphRecord*>(HandleResolve(graph));
    // The handle must resolve, and its bits 26 to 30 must hold the graph kind.
    return record && (graph >> 26 & 31) == HandleKindGraph ? record : nullptr;
}

}  // namespace

int SetGraphDeleteOnReset(int graph, int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = GraphRecordOf(graph);
    if (!record) return -1;
    // Any nonzero flag is stored as 1.
    record->deleteOnReset = flag ? 1 : 0;
    return 0;
}

int SetGraphRemadeByFontRebuild(int graph)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = GraphRecordOf(graph);
    if (!record) return -1;
    // Lets GfxRecreateHandleObjects skip this graph's texture when the font rebuild will make it
    // again.
    record->remadeByFontRebuild = 1;
    return 0;
}

int SetGraphDeletedFlagPointer(int graph, int32_t* flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = GraphRecordOf(graph);
    if (!record) return -1;
    record->deletedFlag = flag;
    // Stores the pointer and zeroes the flag it points to straight away.
    if (flag) *flag = 0;
    return 0;
}

// ---- Restart
// -------------------------------------------------------------------------------

int Gfx_Special_Device_Restart(int withMode, int width, int height, int bits, int refresh)
{
    // Waits until no load jobs remain, pumping main-thread calls and yielding the thread on each
    // turn.
    while (LoadJobCount() > 0) {
        MainThreadCallPump();
        Sleep(0);
    }
    if (GraphicsState.hardwareReady) {
        const GfxBackendOps* ops = GfxBackendOpsOf(GraphicsApiType);
        // With a hardware device, the back end's own restart decides the result. A back end
        // without one reports 0.
        return ops && ops->Device_Restart ? ops->Device_Restart(withMode, width, height, bits, refresh) : 0;
    }
    // Software renderer: releases the vertical-blank object, applies the new mode only when
    // withMode is 1, resets the scaling mode and returns the software back end's initialise
    // result.
    DDrawVblank_Release();
    if (withMode == 1) SetRestartMode(width, height, bits, refresh, true);
    GraphicsState.scalingMode = 0;
    return SoftBackendInitialize();
}

void GfxReleaseHandleObjects(const GfxHandleObjectCalls& calls)
{
    EachOfKind<GraphRecord>(HandleKindGraph, [](GraphRecord* graph) {
        // Every graph waits for its load first. Only sets that asked for hardware have their
        // texture released, and movie graphs are told their device objects are gone.
        if (Loaded(graph)->set && graph->set->request[kReqHardware]) Gfx_Texture_ReleaseGraph(graph->set);
        if (graph->movie >= 0 && MovieGraphHooks.DeviceObjectsLost) MovieGraphHooks.DeviceObjectsLost(graph->movie);
    });
    EachOfKind<ShadowMapRecord>(HandleKindShadowMap,
                                [&](ShadowMapRecord* map) { calls.releaseShadowMap(Loaded(map)); });
    for (HandleKind kind : {HandleKindVertexBuffer, HandleKindIndexBuffer})
        EachOfKind<BufferRecord>(kind, [&](BufferRecord* buffer) { calls.releaseBuffer(Loaded(buffer)); });
    EachOfKind<ShaderRecord>(HandleKindShader, [&](ShaderRecord* shader) { calls.releaseShader(Loaded(shader)); });
}

void GfxRecreateHandleObjects(const GfxHandleObjectCalls& calls)
{
    // The glyph caches are deleted and made anew by the font rebuild at the
    // end of the restore: a texture made for them here would be made (and
    // cleared by the driver) only to be thrown away. A restore callback of
    // the program's own runs before that rebuild and may draw text, so with
    // one installed every cache gets its texture as before.
    const bool fontsRemade = GraphicsHooks.FontHandlesRebuildAll && !gRestoreCallback;
    EachOfKind<GraphRecord>(HandleKindGraph, [fontsRemade](GraphRecord* graph) {
        if (graph->set && !(fontsRemade && graph->remadeByFontRebuild)) Gfx_Texture_CreateForGraph(graph->set, 0);
    });
    EachOfKind<ShadowMapRecord>(HandleKindShadowMap, [&](ShadowMapRecord* map) {
        // Shadow maps with no width or height get no device object.
        if (map->width > 0 && map->height > 0) calls.createShadowMap(map, 0);
    });
    // Buffers are remade only when the back end supplies a creator. Each success rewrites the
    // record's contents from element 0; a failure is logged and that buffer is left without a
    // device object.
    if (calls.createBuffer) {
        EachOfKind<BufferRecord>(HandleKindVertexBuffer, [&](BufferRecord* buffer) {
            if (calls.createBuffer(buffer, false) < 0) LogTextAddWide(calls.vertexBufferFailure);
            else WriteVertexBufferRange(0, buffer->contents, buffer->elementCount, buffer->header.handle);
        });
        EachOfKind<BufferRecord>(HandleKindIndexBuffer, [&](BufferRecord* buffer) {
            if (calls.createBuffer(buffer, true) < 0) LogTextAddWide(calls.indexBufferFailure);
            else WriteIndexBufferRange(0, buffer->contents, buffer->elementCount, buffer->header.handle);
        });
    }
    EachOfKind<ShaderRecord>(HandleKindShader, [&](ShaderRecord* shader) {
        // Shaders with no code are skipped.
        if (shader->code) calls.createShader(shader);
    });
}

int GfxBackendRestart(const GfxBackendRestartSteps& steps, int withMode, int width, int height, int bits, int refresh)
{
    // Every withMode other than 1 keeps the current mode and restarts input around the device
    // instead.
    const bool keepMode = withMode != 1;
    steps.releaseObjects();
    if (keepMode) {
        steps.inputShutDown();
        steps.inputStartUp();
    } else {
        SetRestartMode(width, height, bits, refresh, steps.softFormatFollowsBits);
    }
    // Without a device every later step would reach for one: the restart
    // ends here, with the device gone and the hardware path stopped, and the
    // handles keep what restores their objects.
    if (steps.startUp() < 0) {
        LogTextAddWide(steps.failureLine);
        GraphicsState.hardwareReady = 0;
        return -1;
    }
    if (steps.afterStartUp) steps.afterStartUp();
    steps.recreateHandleObjects();
    RestoreMaskScreen();
    DrawSettingsRecord& d = DrawSettings;
    // The view, projection and viewport are copied before the draw target is rebound and the state
    // reapplied, because those steps can reset them. In keep mode the copies are written back at
    // the end.
    const Mat4D view = d.view;
    const Mat4D projection = d.projection;
    const Mat4D viewport = Transforms.cameraViewport;
    SetDrawTargetSlot(0, d.drawTarget, d.targetSurface[0]);
    steps.reapplyAll();
    // Marked graphs are deleted before the restore, so none of them gets its pixels rewritten.
    DeleteGraphsMarkedForReset();
    RunGraphicsRestore();
    steps.reapplyCore();
    if (steps.buildModelBuffers) steps.buildModelBuffers(0);
    // Marks the lights to be sent to the device again.
    LightTable.resend = 1;
    // Only a restart that keeps the mode puts back the clip area and transforms; a mode change
    // leaves what the reapply steps set.
    if (keepMode) {
        const RECT area = d.drawArea;
        SetClipArea(area.left, area.top, area.right, area.bottom);
        const Mat4D world = d.world;
        SetWorldTransformD(&world);
        SetViewTransformD(&view);
        RestoreCameraProjection(&projection);
        SetViewportTransformD(&viewport);
    }
    constexpr int kSlots = static_cast<int>(std::extent_v<decltype(DrawSettingsRecord::targetSurface)>);
    // Extra targets start at slot 1 and are bounded by both the target count and the slot array's
    // length; extraTargets is indexed one below the slot.
    for (int slot = 1; slot < GraphicsState.renderTargetCount && slot < kSlots; ++slot)
        SetDrawTargetSlot(slot, d.extraTargets[slot - 1], d.targetSurface[slot]);
    return 0;
}

int RestartGraphicsDevice()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Keeps the current mode; the -1 values are passed for size, depth and refresh.
    return Gfx_Device_Restart(0, -1, -1, -1, -1);
}

int DeleteGraphsMarkedForReset()
{
    if (GraphicsThreadCheck() < 0) return -1;
    HandleManager& m = HandleManagers[HandleKindGraph];
    if (!m.initialised) return 0;
    // The highest used slot is read again on each pass because HandleDestroy runs inside the loop.
    // Graphs with no set are never deleted here.
    for (int32_t slot = m.lowestUsed.load(); slot <= m.highestUsed.load() && slot < m.maxCount; ++slot) {
        auto* graph = static_cast<GraphRecord*>(m.slots[slot].load());
        if (graph && graph->set && graph->deleteOnReset) HandleDestroy(graph->header.handle);
    }
    return 0;
}

int RunGraphicsRestore()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The default async-load setting is saved, forced to 0 for the restore, and put back
    // afterwards.
    const int async = AsyncLoadDefaultGet();
    AsyncLoadDefaultSet(0);
    // A program callback replaces RestoreAllGraphs entirely. The model-texture restore and then
    // the font rebuild run either way, in that order.
    if (gRestoreCallback) gRestoreCallback();
    else RestoreAllGraphs();
    if (GraphicsHooks.ModelTexturesRestore) GraphicsHooks.ModelTexturesRestore();
    if (GraphicsHooks.FontHandlesRebuildAll) GraphicsHooks.FontHandlesRebuildAll();
    AsyncLoadDefaultSet(async);
    return 0;
}

// A graph whose source no longer covers it (a file that changed on disk) is
// reported and left as it is.
int RestoreAllGraphs()
{
    if (GraphicsThreadCheck() < 0) return -1;
    LogTextAddWide(u"グラフィックを復帰します\n");
    gDecodeCount = 0;
    HandleManager& m = HandleManagers[HandleKindGraph];
    HeldImages held;
    if (m.initialised) {
        const int32_t highest = m.highestUsed.load();
        for (int32_t slot = m.lowestUsed.load(); slot <= highest && slot < m.maxCount; ++slot) {
            auto* graph = static_cast<GraphRecord*>(m.slots[slot].load());
            if (!graph || !graph->restoreSource || !graph->set) continue;
            const GraphRestoreSource* source = graph->restoreSource;
            const BaseImage* colour = nullptr;
            const BaseImage* alpha = nullptr;
            if (source->fileName) {
                // A decoded file is reused only while the next graph names the same file with the
                // same mirror. Three graphs cut from one file in adjacent slots decode it once,
                // leaving gDecodeCount at 1.
                if (!(held.held && held.fromFile && SameText(held.name, source->fileName) &&
                      held.mirror == source->mirror)) {
                    held.Release();
                    ++gDecodeCount;
                    const int result = ImageLoadWithAlphaW(source->fileName, nullptr, 0, 0, nullptr, 0, 0, &held.colour,
                                                           &held.alpha, source->mirror);
                    // On a failed decode the held images were already released, so the next graph
                    // decodes again.
                    if (result < 0) {
                        LogFormatAddWide(u"Image File Load Error : %s", source->fileName);
                        continue;
                    }
                    // A result of 0 gives colour and alpha; a positive result gives colour only.
                    held.held = result == 0 ? 2 : 1;
                    held.fromFile = 1, held.name = source->fileName, held.mirror = source->mirror;
                }
                colour = &held.colour, alpha = held.held == 2 ? &held.alpha : nullptr;
            } else if (source->fileImage) {
                // Memory sources match by pointer, so graphs sharing one source block reuse one
                // decode.
                if (!(held.held && !held.fromFile && held.image == source->fileImage &&
                      held.alphaImage == source->alphaFileImage && held.mirror == source->mirror)) {
                    held.Release();
                    ++gDecodeCount;
                    const int result =
                        ImageLoadWithAlphaA(nullptr, source->fileImage, static_cast<uint32_t>(source->fileSize), 1,
                                            source->alphaFileImage, static_cast<uint32_t>(source->alphaFileSize),
                                            source->alphaFileImage ? 1 : 0, &held.colour, &held.alpha, source->mirror);
                    if (result < 0) {
                        LogFormatAddWide(u"メモリからの画像データのローができませんでした");
                        continue;
                    }
                    held.held = result == 0 ? 2 : 1;
                    held.fromFile = 0, held.image = source->fileImage, held.alphaImage = source->alphaFileImage;
                    held.mirror = source->mirror;
                }
                colour = &held.colour, alpha = held.held == 2 ? &held.alpha : nullptr;
            } else if (source->colour) {
                // Stored base images are used as they are, with no decode and no count.
                colour = source->colour, alpha = source->alpha;
            } else {
                continue;
            }
            // The graph's area inside the image must fit the colour image, and the alpha image
            // when there is one. With a 256-wide image, imageX 200 and width 64 reach 264 and are
            // skipped.
            if (graph->imageX < 0 || graph->imageY < 0 || graph->imageX + graph->width > colour->width ||
                graph->imageY + graph->height > colour->height ||
                (alpha &&
                 (graph->imageX + graph->width > alpha->width || graph->imageY + graph->height > alpha->height))) {
                LogFormatAddWide(u"グラフィックの復帰に必要な画像の大きさが足りません : %d", graph->header.handle);
                continue;
            }
            TransferImageToGraph(colour, alpha, graph->imageX, graph->imageY, graph->header.handle, 1, nullptr);
        }
    }
    // Releases the last decoded images before returning.
    held.Release();
    return LogTextAddWide(u"グラフィックの復帰が完了しました\n");
}

int LastRestoreDecodeCount() { return gDecodeCount; }

int RunDeviceRestartSequence(int dropPixels)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    // The order is: lost callback, release device objects, optional pixel drop, delete marked
    // graphs, restore, restored callback.
    if (gLostCallback) gLostCallback(gLostData);
    Gfx_Device_ReleaseObjects();
    HandleManager& m = HandleManagers[HandleKindGraph];
    if (dropPixels && m.initialised) {
        for (int32_t slot = m.lowestUsed.load(); slot <= m.highestUsed.load() && slot < m.maxCount; ++slot) {
            auto* graph = static_cast<GraphRecord*>(m.slots[slot].load());
            // With dropPixels set, graphs whose sets did not ask for hardware have their images
            // filled with 0 before the restore. Any that the restore does not rewrite stay
            // zero-filled.
            if (graph && graph->set && !graph->set->request[kReqHardware] && MemImgIsValid(&graph->set->image))
                MemImgFillRect(&graph->set->image, nullptr, 0);
        }
    }
    DeleteGraphsMarkedForReset();
    RunGraphicsRestore();
    if (gRestoredCallback) gRestoredCallback(gRestoredData);
    return 0;
}

// ---- Settings around the inactive repaint
// --------------------------------------------------

int SaveGraphicsSettings(GraphicsSettingsSnapshot* snapshot)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!snapshot) return -1;
    const DrawSettingsRecord& d = DrawSettings;
    const TransformState& t = Transforms;
    snapshot->hardwareAllowed = IsHardwareAllowed();
    // The reserved field is always written as 0.
    snapshot->reserved = 0;
    snapshot->filterMode = d.filterMode;
    snapshot->vsyncWait = IsVSyncWaitEnabled();
    snapshot->drawTarget = d.drawTarget;
    snapshot->view = d.view;
    snapshot->projection = d.projection;
    snapshot->viewport = t.cameraViewport;
    snapshot->world = d.world;
    snapshot->projectionKind = t.projectionKind;
    snapshot->fieldOfView = t.fieldOfView;
    snapshot->orthoSize = t.orthoSize;
    snapshot->nearZ = t.nearZ;
    snapshot->farZ = t.farZ;
    snapshot->aspectScale = t.aspectScale;
    snapshot->explicitProjection = t.cameraProjection;
    snapshot->drawArea = d.drawArea;
    return 0;
}

// The draw-target switch resets the camera, so the camera comes back after
// it: its projection by kind, then near and far, then the aspect. The
// projection in force when the snapshot was taken is set last, so that one
// given straight to the projection setter comes back too.
int RestoreGraphicsSettings(GraphicsSettingsSnapshot* snapshot)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!snapshot) return -1;
    SetFilterMode(snapshot->filterMode);
    // V-sync and hardware permission come back only while the engine system flags are not yet
    // initialised.
    if (!EngineSystemFlags.initialised) SetVSyncWait(snapshot->vsyncWait);
    SelectDrawTarget(snapshot->drawTarget);
    if (!EngineSystemFlags.initialised) SetHardwareAllowed(snapshot->hardwareAllowed);
    const RECT& a = snapshot->drawArea;
    SetClipArea(a.left, a.top, a.right, a.bottom);
    SetWorldTransformD(&snapshot->world);
    SetViewTransformD(&snapshot->view);
    TransformState& t = Transforms;
    // Kind 0 restores the field of view and kind 1 the orthographic size; any other kind restores
    // the explicit projection.
    switch (snapshot->projectionKind) {
    case 0:
        t.projectionKind = 0;
        t.fieldOfView = snapshot->fieldOfView;
        UpdateProjectionFromCamera();
        break;
    case 1:
        t.projectionKind = 1;
        t.orthoSize = snapshot->orthoSize;
        UpdateProjectionFromCamera();
        break;
    default: RestoreCameraProjection(&snapshot->explicitProjection); break;
    }
    // Each camera value is followed by an update, so near and far, then the aspect, each take
    // effect in turn.
    t.nearZ = snapshot->nearZ;
    t.farZ = snapshot->farZ;
    UpdateProjectionFromCamera();
    t.aspectScale = snapshot->aspectScale;
    UpdateProjectionFromCamera();
    SetProjectionTransformD(&snapshot->projection);
    SetViewportTransformD(&snapshot->viewport);
    return 0;
}

}  // namespace KyLib

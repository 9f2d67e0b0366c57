#pragma once
// The device restart and the restore of every graph from where its pixels
// came from: a file, a file image in memory, or a copy of the CPU images.
#include <cstdint>

#include "graphics/KyGraphics.h"

namespace KyLib {

struct GraphRestoreSource {
    char16_t* fileName;  // full path, or null
    BaseImage* colour;   // copies, or null
    BaseImage* alpha;
    void* fileImage;  // copy of an image file held in memory, or null
    int32_t fileSize;
    void* alphaFileImage;  // its separate alpha file, or null
    int32_t alphaFileSize;
    int32_t mirror;
    int32_t refCount;
};

int RestartGraphicsDevice();
// The restart dispatcher's body (Gfx_Device_Restart).
int Gfx_Special_Device_Restart(int withMode, int width, int height, int bits, int refresh);

// The calls of a hardware back end that its device restart runs in order.
struct GfxBackendRestartSteps {
    int (*releaseObjects)();
    int (*inputShutDown)();  // around a restart that keeps the mode
    int (*inputStartUp)();
    int (*startUp)();
    int (*afterStartUp)();  // between the start-up and the handles' objects; may
                            // be null
    int (*recreateHandleObjects)();
    int (*reapplyAll)();
    int (*reapplyCore)();
    int (*buildModelBuffers)(int flag);  // may be null
    bool softFormatFollowsBits;          // a new mode's colour depth picks the software
                                         // images' format
    const char16_t* failureLine;         // logged when the device cannot be made again
};
// A hardware back end's calls on the device objects of each handle kind.
struct GfxHandleObjectCalls {
    int (*releaseShadowMap)(ShadowMapRecord* map);
    int (*releaseBuffer)(BufferRecord* buffer);
    int (*releaseShader)(ShaderRecord* shader);
    int (*createShadowMap)(ShadowMapRecord* map, int loaderThread);
    // Null: buffer handles get no device objects. Below 0 on failure.
    int (*createBuffer)(BufferRecord* buffer, bool index);
    const char16_t* vertexBufferFailure;  // logged when a buffer's object cannot be made
    const char16_t* indexBufferFailure;
    int (*createShader)(ShaderRecord* shader);  // for shaders that hold their code
};
// The device objects of every Graph, ShadowMap, VertexBuffer, IndexBuffer
// and Shader handle, lowest slot first, released (each handle's loading
// finished first; derived graphs share their set, whose objects go once)
// or made again (a buffer's contents written into its new object).
void GfxReleaseHandleObjects(const GfxHandleObjectCalls& calls);
void GfxRecreateHandleObjects(const GfxHandleObjectCalls& calls);

// A hardware back end's device restart: its device objects go, the mode
// changes (withMode 1) or the input devices start again, the device starts,
// every handle's objects, the mask screen, the draw targets, the states and
// the graphs come back, and (keeping the mode) the draw area and the
// transforms. -1 when the device could not be made again: the failure is
// logged, the hardware-ready flag cleared and nothing after the start-up
// runs (no step may reach a device that is not there).
int GfxBackendRestart(const GfxBackendRestartSteps& steps, int withMode, int width, int height, int bits, int refresh);

int DeleteGraphsMarkedForReset();
int RunGraphicsRestore();
int RestoreAllGraphs();

// Stores where the graph's pixels came from, replacing what it held. The
// first of file name, file image and images that is given is kept; a source
// graph shares its source instead; the bitmaps become image views first.
int StoreGraphRestoreSource(int32_t* noRestore, int graph, const char16_t* fileName, const ColorFormatDesc* format,
                            void* colourBitmap, void* alphaBitmap, const void* fileImage, int fileSize,
                            const void* alphaFileImage, int alphaFileSize, const BaseImage* colour,
                            const BaseImage* alpha, int mirror, int sourceGraph, void* job);
int StoreGraphRestoreSourceDefault(int graph, const char16_t* fileName, int mirror, int sourceGraph, void* job);
// Drops one reference of the graph's source.
void ReleaseGraphRestoreSource(GraphRecord* graph);
int SetGraphDeleteOnReset(int graph, int flag);
// Marks a graph the font rebuild replaces after every device restart.
int SetGraphRemadeByFontRebuild(int graph);
int SetGraphDeletedFlagPointer(int graph, int32_t* flag);
// A bitmap's pixels as an image view with the given format; -1 when it is not a
// bitmap.
int BitmapToBaseImage(void* bitmap, const ColorFormatDesc* format, BaseImage* out);

// The user's callbacks around a device restart: before the device goes and
// after everything is back.
using DeviceCallback = void (*)(void* data);
int SetDeviceLostCallback(DeviceCallback callback, void* data);
int SetDeviceRestoredCallback(DeviceCallback callback, void* data);
// The restart's steps that the graphics core runs for the back ends: the
// lost callback, the release of device objects, the deletion of graphs
// marked for reset, the restore and the restored callback. With
// dropPixels every software graph loses its pixels first, as a device's
// textures do.
int RunDeviceRestartSequence(int dropPixels);
// The number of image decodes the last restore ran.
int LastRestoreDecodeCount();

}  // namespace KyLib

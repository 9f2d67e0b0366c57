#pragma once
// The staging pools: system-memory surfaces and textures through which
// pixels travel to and from default-pool objects, handed out by key (size,
// format and, for textures, cube flag and mip levels), taken back with a
// time stamp and freed after two idle seconds. Requests from loader
// threads go to the main thread.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

struct MainThreadCallRecord;

constexpr int kD3D9StagingSlots = 2048;
// At most this many objects of one key are handed out at a time.
constexpr int kD3D9StagingBusyPerKey = 16;
constexpr int32_t kD3D9StagingIdleMs = 2000;

struct D3D9StagingSurfaceSlot {
    uint8_t valid, busy;
    int16_t width, height;
    D3DFORMAT format;
    int32_t useCount;
    int32_t releaseTime;  // millisecond clock of the last hand-back
    IDirect3DSurface9* surface;
};

struct D3D9StagingTextureSlot {
    uint8_t valid, busy;
    uint8_t cube, mipLevels;
    int16_t width, height;
    D3DFORMAT format;
    int32_t useCount;
    int32_t releaseTime;
    IDirect3DBaseTexture9* texture;  // a texture, or a cube texture with the cube flag
};

struct D3D9StagingPoolsRecord {
    D3D9StagingSurfaceSlot surfaces[kD3D9StagingSlots];
    int32_t surfaceCount;  // valid surface slots
    D3D9StagingTextureSlot textures[kD3D9StagingSlots];
    int32_t textureCount;
    int32_t surfacesDumped, texturesDumped;  // the one-time slot lists after a failure
    uint32_t (*Clock)();                     // null: GetMillisecondClock
};
extern D3D9StagingPoolsRecord D3D9StagingPools;

// Creation of one slot's object, with the failure lines: 0 or -1.
int32_t Graphics_D3D9_StagingSurface_Create(int32_t slot);
int32_t Graphics_D3D9_StagingTexture_Create(int32_t slot);

// A slot index of an idle or new object of the key, marked busy; -1 when
// none can be had now.
int32_t Graphics_D3D9_StagingSurface_Acquire(int32_t width, int32_t height, D3DFORMAT format, int32_t handOff);
int32_t Graphics_D3D9_StagingTexture_Acquire(int32_t cube, int32_t width, int32_t height, int32_t mipLevels,
                                             D3DFORMAT format, int32_t handOff);
int32_t Graphics_D3D9_StagingSurface_Acquire_Unpack(MainThreadCallRecord* record);
int32_t Graphics_D3D9_StagingTexture_Acquire_Unpack(MainThreadCallRecord* record);
int32_t Graphics_D3D9_StagingSurface_Release(int32_t slot, int32_t handOff);
int32_t Graphics_D3D9_StagingTexture_Release(int32_t slot, int32_t handOff);
int32_t Graphics_D3D9_StagingSurface_Release_Unpack(MainThreadCallRecord* record);
int32_t Graphics_D3D9_StagingTexture_Release_Unpack(MainThreadCallRecord* record);
int32_t Graphics_D3D9_StagingSurface_ReleaseAll(int32_t idleOnly);
int32_t Graphics_D3D9_StagingTexture_ReleaseAll(int32_t idleOnly);
// Frees the objects idle for 2000 ms or more: 0, or -1 off the main thread.
int32_t Graphics_D3D9_StagingSurface_SweepIdle();
int32_t Graphics_D3D9_StagingTexture_SweepIdle();
int32_t Graphics_D3D9_Staging_ReleaseAll();
// Both sweeps (the per-frame service).
int32_t Graphics_D3D9_Staging_SweepIdle();

}  // namespace KyLib

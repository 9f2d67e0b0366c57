#pragma once
// The shader-constant cache: for each of the six register files four layers
// of values with their used-range lists, the owning layer of every register
// (the highest active layer that set it), and the values last sent. Only
// registers whose owner changed are sent again when the layer selection
// changes.
#include <cstdint>

namespace KyLib {

enum D3D9ConstFile : int32_t {
    kD3D9VertexFloat = 0,
    kD3D9VertexInt = 1,
    kD3D9VertexBool = 2,
    kD3D9PixelFloat = 3,
    kD3D9PixelInt = 4,
    kD3D9PixelBool = 5,
    kD3D9ConstFileCount = 6,
};
constexpr int kD3D9ConstLayers = 4;
constexpr uint8_t kD3D9NoOwner = 255;

struct D3D9ConstRange {
    uint16_t start, end;  // end exclusive
};

// One register file of one layer: the used ranges (sorted, disjoint and
// never touching) and the values.
struct D3D9ConstRegisterSet {
    D3D9ConstRange ranges[256];
    int32_t rangeCount;
    int32_t registerCount;
    int32_t bytesPerRegister;
    uint8_t values[256 * 16];
};

struct D3D9ConstCacheRecord {
    int32_t active[kD3D9ConstLayers];
    int32_t layerMask;
    D3D9ConstRegisterSet sets[kD3D9ConstFileCount][kD3D9ConstLayers];
    uint8_t setFlags[kD3D9ConstFileCount][kD3D9ConstLayers][256];
    D3D9ConstRegisterSet device[kD3D9ConstFileCount];
    uint8_t owners[kD3D9ConstFileCount][256];
};
extern D3D9ConstCacheRecord D3D9ConstCache;

// Registers per file.
int32_t D3D9ConstRegisterCount(int32_t file);

int32_t Graphics_D3D9_ConstCache_Reset(D3D9ConstCacheRecord* cache);
// Stores values into a layer (recording the range when recordUsed is 1) and
// sends them when the layer is active. Ranges must lie inside the file.
int32_t Graphics_D3D9_ConstCache_Set(D3D9ConstCacheRecord* cache, int32_t file, int32_t layer, int32_t first,
                                     const void* values, int32_t count, int32_t recordUsed);
int32_t Graphics_D3D9_ConstCache_Unset(D3D9ConstCacheRecord* cache, int32_t file, int32_t layer, int32_t first,
                                       int32_t count);
// Bit n of the mask makes layer n active: 0, or -1 without a device.
int32_t Graphics_D3D9_ConstCache_SelectLayers(D3D9ConstCacheRecord* cache, int32_t mask);
// Sends a range (composed from the owners when values is null; sent only
// with programmable shaders, remembered always): 0, or -1 without a device.
int32_t Graphics_D3D9_ConstCache_Upload(D3D9ConstCacheRecord* cache, int32_t file, int32_t first, const void* values,
                                        int32_t count);
int32_t Graphics_D3D9_ConstCache_UpdateUsedRanges(D3D9ConstRegisterSet* set, int32_t add, int32_t first, int32_t count);
// Sends every register file whole from the device copies (re-application).
int32_t Graphics_D3D9_ConstCache_UploadAll(D3D9ConstCacheRecord* cache);

}  // namespace KyLib

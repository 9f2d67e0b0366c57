// The light table: light handles (kind 11 in the handle layout, kept in a
// table of their own), the default light, and the sending of the enabled
// lights to the device before a 3D draw.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"
#include "log/KyFatalExit.h"
#include "memory/KyMemory.h"

namespace KyLib {

// Stays -1 until a default light is made; DeleteAllLightsButDefault spares the light whose handle
// equals it.
constinit int32_t DefaultLightHandle = -1;
constinit int32_t LightingOff = 0;
constinit int32_t LightsChanged = 0;
constinit LightTableState LightTable{0, 0, 0, {}, 0, -1, 0};

namespace {

// A light's table entry: checkValue must match the check part of any handle that reaches it,
// deviceIndex stays -1 until ApplyLightState first sends the light, and changed forces it to be
// sent again.
struct LightRecord {
    int32_t checkValue;
    int32_t handle;
    LightParams params;
    int32_t deviceIndex;
    int32_t enabled;
    int32_t changed;
    int32_t shadowMapFlags[3];  // per shadow-map use slot
};

// A null slot is free, and AllocateLight may reuse it.
constinit LightRecord* gLights[kLightSlotCount]{};

// Every call on a light resolves it here.
LightRecord* LightOf(int handle)
{
    // Refuses negative handles, other kinds, slots past the table or empty, and stale handles
    // whose check value no longer matches because the slot was freed and reused.
    if (handle < 0 || HandleValueKind(handle) != HandleKindLight) return nullptr;
    const int slot = HandleValueSlot(handle);
    if (slot >= kLightSlotCount || !gLights[slot]) return nullptr;
    return gLights[slot]->checkValue == HandleValueCheck(handle) ? gLights[slot] : nullptr;
}

// Gives ApplyLightState work to do on its next call.
void MarkLightsChanged()
{
    LightsChanged = 1;
    DrawStateDirty = 1;
}

// The next slot: the used end, or the first free one once the end is at the
// table's end; -1 when every slot is taken.
int AllocateLight()
{
    LightTableState& t = LightTable;
    // With usedEnd 5, slot 5 is taken; only once usedEnd reaches kLightSlotCount is the table
    // scanned from 0 for a hole.
    int slot = t.usedEnd;
    if (slot == kLightSlotCount) {
        slot = 0;
        while (slot < kLightSlotCount && gLights[slot]) ++slot;
        if (slot == kLightSlotCount) return -1;
    }
    auto* light = static_cast<LightRecord*>(KY_ALLOC_ZEROED(sizeof(LightRecord)));
    // Failure ends the program, so light is never null past this line.
    if (!light) FatalShutdownAndExit(u"ライト用のメモリの確保に失敗しました");
    LightParams& p = light->params;
    // The memory is zeroed, so only these fields get non-zero defaults.
    for (int i = 0; i < 4; ++i) p.diffuse[i] = p.specular[i] = 1.0f, p.ambient[i] = 0.33f;
    p.range = 2000.0f;
    p.falloff = 1.0f;
    p.attenuation[0] = 0.1f;
    p.theta = p.phi = 2.0f;
    light->deviceIndex = -1;
    light->checkValue = t.checkCounter;
    // The counter wraps to 0 at kHandleCheckWrap, so the check value fits the handle.
    t.checkCounter = t.checkCounter + 1 >= kHandleCheckWrap ? 0 : t.checkCounter + 1;
    light->handle = HandleValueMake(HandleKindLight, light->checkValue, slot);
    gLights[slot] = light;
    ++t.liveCount;
    if (slot == t.usedEnd) ++t.usedEnd;
    // Always true for a zeroed record: each new light starts enabled and marked for sending.
    if (light->enabled != 1) {
        light->enabled = 1;
        light->changed = 1;
        MarkLightsChanged();
    }
    return light->handle;
}

}  // namespace

int CreateDirectionalLight(Vec3F direction)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // When the table is full, AllocateLight returns -1, LightOf(-1) gives null, and the call
    // returns -1.
    const int handle = AllocateLight();
    LightRecord* light = LightOf(handle);
    if (!light) return -1;
    light->params.type = 3;
    // The direction is stored at unit length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    light->params.direction[0] = direction.x / length;
    light->params.direction[1] = direction.y / length;
    light->params.direction[2] = direction.z / length;
    return handle;
}

int DeleteLight(int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    LightRecord* light = LightOf(handle);
    if (!light) return -1;
    LightTableState& t = LightTable;
    const int slot = HandleValueSlot(handle);
    --t.liveCount;
    // Deleting the last used slot pulls usedEnd back past trailing holes: with slots 0, 1 and 4 in
    // use, deleting 4 leaves usedEnd at 2.
    if (slot == t.usedEnd - 1) {
        t.usedEnd = slot;
        while (t.usedEnd > 0 && !gLights[t.usedEnd - 1]) --t.usedEnd;
    }
    KY_FREE(light);
    gLights[slot] = nullptr;
    MarkLightsChanged();
    return 0;
}

// The used end is read again after every deletion.
int DeleteAllLightsButDefault()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // usedEnd is compared on every pass, so a deletion that shrinks it also shortens the loop.
    for (int slot = 0; slot < LightTable.usedEnd; ++slot) {
        const LightRecord* light = gLights[slot];
        if (light && LightOf(light->handle) && light->handle != DefaultLightHandle) DeleteLight(light->handle);
    }
    return 0;
}

LightParams* LightParamsOf(int handle)
{
    LightRecord* light = LightOf(handle);
    return light ? &light->params : nullptr;
}

int LightDeviceIndex(int handle)
{
    const LightRecord* light = LightOf(handle);
    // -2 means no such light; -1 means a live light never sent to the device.
    return light ? light->deviceIndex : -2;
}

// Directional lights take the first device indices, then spot lights, then
// point lights, each kind in slot order; device lights above the new highest
// index are switched off.
int ApplyLightState()
{
    if (GraphicsThreadCheck() < 0) return -1;
    LightTableState& t = LightTable;
    // The lighting switch is sent on every call, even when no light has changed.
    Gfx_Light_EnableLighting(LightingOff ? 0 : 1);
    if (!LightsChanged && !t.resend) return 0;
    // Kept so that indices used last time but not now can be switched off below.
    const int previousHighest = t.highestDeviceIndex;
    t.enabledCount = 0;
    t.highestDeviceIndex = -1;
    for (int type : {3, 2, 1}) {
        for (int slot = 0; slot < t.usedEnd; ++slot) {
            LightRecord* light = gLights[slot];
            if (!light || !light->enabled || light->params.type != type) continue;
            const int index = t.enabledCount;
            // Only the first kLightDeviceMapSize indices are mapped back to slots; later lights
            // are still sent.
            if (index < kLightDeviceMapSize) t.deviceSlots[index] = slot;
            // Only moved, changed or forcibly resent lights reach the device. With directional
            // lights A, B and C at 0, 1 and 2, deleting A resends B at 0 and C at 1, and index 2
            // is switched off below.
            if (index != light->deviceIndex || light->changed || t.resend) {
                light->deviceIndex = index;
                light->changed = 0;
                Gfx_Light_SetParams(index, &light->params);
                Gfx_Light_SetEnable(index, 1);
            }
            t.enabledCount = index + 1;
            t.highestDeviceIndex = index;
        }
    }
    for (int index = t.highestDeviceIndex + 1; index <= previousHighest; ++index) Gfx_Light_SetEnable(index, 0);
    LightsChanged = 0;
    t.resend = 0;
    DrawStateDirty = 1;
    Gfx_Light_RefreshConstants();
    // Which of the lights sent take each map's shadows.
    Gfx_ShadowMap_UpdateParams();
    return 0;
}

int SetLightShadowMapFlag(int handle, int slot, int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    LightRecord* light = LightOf(handle);
    if (!light || slot < 0 || slot >= 3) return -1;
    light->shadowMapFlags[slot] = flag ? 1 : 0;
    MarkLightsChanged();
    return 0;
}

int LightShadowMapFlag(int handle, int slot)
{
    const LightRecord* light = LightOf(handle);
    return light && slot >= 0 && slot < 3 ? light->shadowMapFlags[slot] : -1;
}

// Fills depth bias, second bias, then one factor for each of the first three device lights: 0 for
// a light whose flag for this slot is clear, which is the zeroed default, or 1 otherwise. It reads
// the device order left by the last ApplyLightState.
void ShadowMapSlotParams(int slot, float out[5])
{
    // These defaults stay when the slot has no shadow map.
    out[0] = 1.0f, out[1] = 0.0f, out[2] = out[3] = out[4] = 1.0f;
    const int handle = ShadowMapUseSlot(slot);
    const ShadowMapRecord* map = handle > 0 ? LookupShadowMapRecord(handle, 0) : nullptr;
    if (!map) return;
    out[0] = map->depthBias;
    out[1] = map->secondBias;
    const LightTableState& t = LightTable;
    const int sent = std::min(t.enabledCount, 3);
    for (int j = 0; j < sent; ++j) {
        const LightRecord* light = gLights[t.deviceSlots[j]];
        if (light && light->shadowMapFlags[slot] == 0) out[2 + j] = 0.0f;
    }
}

// Traced: (100, 50, 0) gives s = 255, f = -12750 / 100 = -127 (truncated toward zero), middle 255
// - 128 * 255 / 255 = 127, so (255, 127, 0).
void RgbToMaxLumRgb(int red, int green, int blue, uint8_t* redOut, uint8_t* greenOut, uint8_t* blueOut)
{
    if (red + green + blue == 0) {
        *redOut = *greenOut = *blueOut = 255;
        return;
    }
    // Only values above 255 are clamped.
    int c[3] = {std::min(red, 255), std::min(green, 255), std::min(blue, 255)};
    // The channels by size: largest, middle, smallest.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return c[a] > c[b]; });
    const int largest = c[order[0]], middle = c[order[1]], smallest = c[order[2]];
    // Equal channels have no hue, so greys come out white like black.
    if (largest == smallest) {
        *redOut = *greenOut = *blueOut = 255;
        return;
    }
    // s is the saturation scaled to 0..255, taken from the largest channel.
    const int s = (largest - smallest) * 255 / largest;
    const int f = (smallest - middle) * 255 / (largest - smallest);
    int out[3];
    out[order[0]] = 255;
    out[order[2]] = 255 - s;
    out[order[1]] = 255 - (f + 255) * s / 255;
    *redOut = static_cast<uint8_t>(out[0]);
    *greenOut = static_cast<uint8_t>(out[1]);
    *blueOut = static_cast<uint8_t>(out[2]);
}

namespace {

// Inputs step by two, so the volume covers channel values 0 to 254.
constexpr int kMaxLumSide = 128;
constexpr size_t kMaxLumRowBytes = kMaxLumSide * 4, kMaxLumSliceBytes = kMaxLumRowBytes * kMaxLumSide;
constinit uint8_t* gMaxLumTexels = nullptr;

void MaxLumRow(int y, int z, uint8_t* texel)
{
    for (int x = 0; x < kMaxLumSide; ++x, texel += 4) {
        uint8_t r = 255, g = 255, b = 255;
        // Inputs below 16 on every channel keep white.
        if (x >= 8 || y >= 8 || z >= 8) RgbToMaxLumRgb(2 * x, 2 * y, 2 * z, &r, &g, &b);
        texel[0] = b, texel[1] = g, texel[2] = r, texel[3] = 255;
    }
}

}  // namespace

const uint8_t* MaxLumTexels()
{
    if (gMaxLumTexels) return gMaxLumTexels;
    // 512 * 128 * 128 = 8 MiB. On failure nothing is cached, so the next call tries again.
    auto* texels = static_cast<uint8_t*>(KY_ALLOC(kMaxLumSliceBytes * kMaxLumSide));
    if (!texels) return nullptr;
    for (int z = 0; z < kMaxLumSide; ++z)
        for (int y = 0; y < kMaxLumSide; ++y) MaxLumRow(y, z, texels + z * kMaxLumSliceBytes + y * kMaxLumRowBytes);
    gMaxLumTexels = texels;
    return texels;
}

void MaxLumTexelsCopy(uint8_t* bits, int32_t rowPitch, int32_t slicePitch)
{
    // When the cache cannot be had, each row is computed straight into the box; rowPitch must
    // allow 512 bytes per row.
    const uint8_t* texels = MaxLumTexels();
    for (int z = 0; z < kMaxLumSide; ++z)
        for (int y = 0; y < kMaxLumSide; ++y) {
            uint8_t* row = bits + static_cast<ptrdiff_t>(z) * slicePitch + static_cast<ptrdiff_t>(y) * rowPitch;
            if (texels) std::memcpy(row, texels + z * kMaxLumSliceBytes + y * kMaxLumRowBytes, kMaxLumRowBytes);
            else MaxLumRow(y, z, row);
        }
}

void MaxLumTexelsFree()
{
    // Clearing the pointer makes the next MaxLumTexels rebuild the volume.
    KY_FREE(gMaxLumTexels);
    gMaxLumTexels = nullptr;
}

}  // namespace KyLib

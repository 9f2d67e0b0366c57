#pragma once
// What the files of the graphics core share among themselves.
#include <cstdint>

#include "graphics/KyGraphics.h"

namespace KyLib {

// The full Graph test: kind, slot and check value, and not loading.
GraphRecord* GraphFull(int graph);
// Waits while the window is inactive (pumps messages).
void WaitWhileInactive();
// Sets the draw area and its copies without telling the back end.
void DrawAreaSet(const RECT& area);

extern int32_t LightingOff;
extern int32_t LightsChanged;

}  // namespace KyLib

namespace KyLib {

// The last steps of every drawing call: straight to the hardware operation or
// the software path, or, for blend mode 3 on a device without blend
// operations, the hardware operation between the two inverting passes over
// the affected rectangle (clipped into the draw area); while the mask screen
// is in effect, all of it inside a mask pass over that rectangle.
//
// Blend mode 3 is emulated on a hardware draw when the device lacks blend
// operations; a draw that needs neither the emulation nor the mask pass never
// asks for its rectangle.
inline bool BlendMode3Emulated(bool toHardware)
{
    return toHardware && DrawSettings.blendMode == 3 && !GraphicsState.blendOperations;
}

template <class Rect, class Hardware, class Software>
int RunDraw(bool toHardware, Rect&& affected, Hardware&& hardware, Software&& software)
{
    const bool emulate = BlendMode3Emulated(toHardware);
    const bool masked = MaskInEffect();
    if (!emulate && !masked) return toHardware ? hardware() : software();
    RECT rect = affected();
    const RECT& area = DrawSettings.drawArea;
    auto clampInto = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    rect.left = clampInto(rect.left, area.left, area.right);
    rect.right = clampInto(rect.right, area.left, area.right);
    rect.top = clampInto(rect.top, area.top, area.bottom);
    rect.bottom = clampInto(rect.bottom, area.top, area.bottom);
    if (masked) BeginMaskPass(rect);
    int result;
    if (emulate) {
        BeginEmulatedBlendMode3(&rect);
        result = hardware();
        EndEmulatedBlendMode3(&rect);
    } else {
        result = toHardware ? hardware() : software();
    }
    if (masked) EndMaskPass(rect);
    return result;
}

// Truncation toward zero that is defined for every float: NaN and values
// beyond int32 saturate.
int32_t TruncToInt(double value);

// A coordinate worked out in 64 bits from the ends of the int range, brought
// back into it: such a point lies beyond every screen either way.
inline int32_t SaturateToInt(int64_t value)
{
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The colour of the same hue and saturation with its largest channel 255
// (black and greys give white), in integer steps: the lookup volumes of the
// hardware back ends are filled with it.
void RgbToMaxLumRgb(int red, int green, int blue, uint8_t* redOut, uint8_t* greenOut, uint8_t* blueOut);

// The texels of the 128 x 128 x 128 lookup volume of RgbToMaxLumRgb, four
// bytes each (blue, green, red, 255; x, y and z step red, green and blue by
// two, and the darkest 8 x 8 x 8 corner is white), rows of 512 bytes and
// slices of 65536. Worked out on the first call and kept until
// MaxLumTexelsFree, so that a device made again only uploads them; null
// when the memory cannot be had.
const uint8_t* MaxLumTexels();
// Copies the texels into a box of the given pitches (worked out in place
// when they cannot be kept).
void MaxLumTexelsCopy(uint8_t* bits, int32_t rowPitch, int32_t slicePitch);
void MaxLumTexelsFree();

}  // namespace KyLib

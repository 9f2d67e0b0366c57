#pragma once
// Video frames in YUV layouts into X8R8G8B8 images, and the YUV-to-RGB tables
// of the movie decoder.
#include <cstdint>

#include "image/KyBaseImage.h"

namespace KyLib {

// Each converter writes width x height pixels (whole chroma groups only) of a
// tightly packed frame into an X8R8G8B8 image at least that large.
int Nv11FrameToXrgb(const void* frame, int width, int height, BaseImage* image);
int Nv12FrameToXrgb(const void* frame, int width, int height, BaseImage* image);
int UyvyFrameToXrgb(const void* frame, int width, int height, BaseImage* image);
int Yuy2FrameToXrgb(const void* frame, int width, int height, BaseImage* image);
int Yv12FrameToXrgb(const void* frame, int width, int height, BaseImage* image);
int YvyuFrameToXrgb(const void* frame, int width, int height, BaseImage* image);

// Video-range tables in units of 1/16384, built once at engine start-up.
struct YuvToRgbTableSet {
    uint8_t clamp[1280];  // index + 512 for indices -512..767
    int32_t y[256], rv[256], gu[256], gv[256], bu[256];
    uint8_t Clamp(int value) const { return clamp[value + 512]; }
};
int BuildYuvToRgbTables();
const YuvToRgbTableSet& YuvToRgbTables();

}  // namespace KyLib

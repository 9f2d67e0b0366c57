#pragma once
// Shared body of the image fuzz targets: one decoder (or the whole table)
// over a memory stream, then the operations that consume decoded images.
#include <cstddef>
#include <cstdint>

#include <tiffio.h>

#include "image/KyImage.h"

namespace KyFuzz {

inline void ExerciseImage(KyLib::BaseImage* image)
{
    using namespace KyLib;
    if (!image->pixels) return;
    BaseImageDataSize(image);
    // Large images are legal; walking them again only slows the search.
    if (int64_t{image->width} * image->height > (1 << 20)) return;
    if (BaseImageExpandDxt(image, 1) != 0) return;
    BaseImageHighestPaletteIndex(image);
    BaseImage argb{};
    if (BaseImageCreateArgb8(image->width > 64 ? 64 : image->width, image->height > 64 ? 64 : image->height, &argb) ==
        0) {
        BaseImageCopyAt(0, 0, image, &argb);
        BaseImagePixelArgb(&argb, 0, 0);
        BaseImageRelease(&argb);
    }
    BaseImageMirrorH(image);
}

// Runs `decoder` (or the table when null) over the bytes.
inline int DecodeOnce(KyLib::ImageDecoder decoder, const uint8_t* data, size_t size)
{
    using namespace KyLib;
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    if (size > 0xFFFFFFFFu) return 0;
    MemoryStreamData* m = MemoryStreamDataCreate(data, static_cast<uint32_t>(size));
    if (!m) return 0;
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), m};
    BaseImage image{};
    int result;
    if (decoder) {
        result = decoder(&stream, &image, 0);
    } else {
        ImageLoadParams params;
        ImageLoadParamsDefault(&params, 0);
        result = ImageDecodeStream(&params, &stream, &image);
    }
    if (result == 0) ExerciseImage(&image);
    BaseImageRelease(&image);
    stream.functions.close(m);
    return 0;
}

}  // namespace KyFuzz

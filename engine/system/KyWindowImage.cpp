// Image files for the window layer, read by the image layer: the window's
// shape takes their pixels as they are, its toolbar takes them as colours.
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"
#include "system/KySystem.h"
#include "window/KyWindow.h"

namespace KyLib {

int WindowImageFileLoad(const char16_t* path, WindowImage* image)
{
    if (!path || !image) return -1;
    *image = WindowImage{};
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    BaseImage loaded{};
    if (ImageLoadCore(&params, path, nullptr, 0, 0, 0, 0, &loaded, nullptr, nullptr) != 0) return -1;
    size_t bytes = 0;
    // Compressed blocks have no rows of pixels to read.
    if (loaded.pitch <= 0 || !loaded.pixels || !ImageBytes(loaded.width, loaded.height, 4, &bytes)) {
        BaseImageRelease(&loaded);
        return -1;
    }
    auto* rgb = static_cast<uint32_t*>(KY_ALLOC(bytes));
    if (!rgb) {
        BaseImageRelease(&loaded);
        return -1;
    }
    for (int y = 0; y < loaded.height; ++y)
        for (int x = 0; x < loaded.width; ++x)
            rgb[static_cast<size_t>(y) * loaded.width + x] = BaseImagePixelArgb(&loaded, x, y) & 0xFFFFFF;
    image->pixels = loaded.pixels;  // the block is the image's from here on
    image->rgb = rgb;
    image->width = loaded.width;
    image->height = loaded.height;
    image->pitch = loaded.pitch;
    image->bytesPerPixel = loaded.format.bytesPerPixel;
    return 0;
}

}  // namespace KyLib

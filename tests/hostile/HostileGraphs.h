#pragma once
// Graphs the hostile cases start from: a pattern made from an image, and a
// blank draw target.
#include <cstdint>
#include <cstring>

#include "graphics/KyGraph.h"
#include "image/KyBaseImage.h"

namespace KyTest {

// A width x height graph of a pattern.
inline int PatternGraph(int width, int height)
{
    KyLib::BaseImage image{};
    if (KyLib::BaseImageCreateXrgb8(width, height, &image) < 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t value = static_cast<uint32_t>((x * 4) << 8 | y * 4);
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + 4 * x, &value, 4);
        }
    const int graph = KyLib::CreateGraphFromImages(&image, nullptr, 1, nullptr);
    KyLib::BaseImageRelease(&image);
    return graph;
}

inline int DrawTargetGraph(int width, int height, int cube = 0)
{
    KyLib::GraphCreateSettings settings;
    KyLib::InitGraphCreateSettings(&settings, 0, 0, 0);
    settings.drawTarget = 1;
    settings.cube = cube;
    return KyLib::CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, nullptr);
}

}  // namespace KyTest

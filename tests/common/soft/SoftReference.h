#pragma once
// An independent per-pixel reference of the software shapes, written
// straight from their rules: channel by channel, with divisions where the
// engine uses tables and the packed add and subtract spelt out per channel.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "win/types.h"

namespace KySoftTest {

struct RefState {
    int format = 1;       // 0 R5G6B5, 1 X8R8G8B8
    bool wide16 = false;  // format 0 with 4-byte pixels: the rule acts on the low 16 bits
    int mode = 0;
    int p = 255;
    uint32_t bright = 0xFFFFFF;
    RECT clip{};
};

// The new pixel, or nothing when the mode and parameter draw nothing.
std::optional<uint32_t> RefBlend(const RefState& st, uint32_t color, uint32_t d);

// A w x h image as row-major pixels, and the shapes drawn into it.
struct RefImage {
    int w, h;
    std::vector<uint32_t> px;
    void Blend(const RefState& st, uint32_t color, int x, int y, int times = 1);
};

void RefBox(RefImage& img, const RefState& st, const RECT* rect, uint32_t color);
void RefLine(RefImage& img, const RefState& st, int x1, int y1, int x2, int y2, uint32_t color);

// Outline points of the walks with the number of times each is drawn, keyed
// by (x, y) relative to the centre.
using PointCounts = std::map<std::pair<int64_t, int64_t>, int>;
PointCounts RefCircleOutline(int64_t r);
PointCounts RefEllipseOutline(int64_t a, int64_t b);
// Rows (relative y) with their leftmost and rightmost x.
std::map<int64_t, std::pair<int64_t, int64_t>> RowExtents(const PointCounts& points);

void RefCurve(RefImage& img, const RefState& st, int cx, int cy, const PointCounts& outline, uint32_t color, bool fill);

}  // namespace KySoftTest

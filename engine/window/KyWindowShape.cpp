// The window's shape: the main window cut to the non-zero pixels of a mask
// image, as one rectangle per run of such pixels per row.
#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

bool PixelSet(const uint8_t* pixel, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        if (pixel[i]) return true;
    return false;
}

// Walks the runs of the mask's rows; records them when `rects` is given.
// The number of runs.
int64_t MaskRuns(const uint8_t* pixels, int width, int height, int pitch, int bytes, RECT* rects)
{
    int64_t n = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * pitch;
        int x = 0;
        while (x < width) {
            while (x < width && !PixelSet(row + static_cast<int64_t>(x) * bytes, bytes)) ++x;
            if (x == width) break;
            const int start = x;
            while (x < width && PixelSet(row + static_cast<int64_t>(x) * bytes, bytes)) ++x;
            if (rects) rects[n] = RECT{start, y, x, y + 1};
            ++n;
        }
    }
    return n;
}

}  // namespace

void WindowImageRelease(WindowImage* image)
{
    if (!image) return;
    if (image->pixels) KY_FREE(image->pixels);
    if (image->rgb) KY_FREE(image->rgb);
    *image = WindowImage{};
}

HRGN RegionFromPixelMask(const void* pixels, int width, int height, int pitch, int bytesPerPixel)
{
    if (!pixels || width <= 0 || height <= 0 || bytesPerPixel < 1 || bytesPerPixel > 4 ||
        static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * bytesPerPixel)
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    const int64_t runs = MaskRuns(bytes, width, height, pitch, bytesPerPixel, nullptr);
    const uint64_t size = sizeof(RGNDATAHEADER) + static_cast<uint64_t>(runs) * sizeof(RECT);
    if (size > UINT32_MAX) return nullptr;
    auto* data = static_cast<RGNDATA*>(KY_ALLOC(static_cast<size_t>(size)));
    if (!data) return nullptr;
    data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(runs),
                              static_cast<DWORD>(runs * static_cast<int64_t>(sizeof(RECT))), RECT{0, 0, width, height}};
    // The rectangles follow the header; copied through a buffer of their own
    // type, since the header's end need not be aligned for them.
    if (runs > 0) {
        auto* rects = static_cast<RECT*>(KY_ALLOC(static_cast<size_t>(runs) * sizeof(RECT)));
        if (!rects) {
            KY_FREE(data);
            return nullptr;
        }
        MaskRuns(bytes, width, height, pitch, bytesPerPixel, rects);
        std::memcpy(reinterpret_cast<char*>(data) + sizeof(RGNDATAHEADER), rects,
                    static_cast<size_t>(runs) * sizeof(RECT));
        KY_FREE(rects);
    }
    HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(size), data);
    KY_FREE(data);
    return region;
}

int WindowShapeApply(const void* pixels, int width, int height, int pitch, int bytesPerPixel)
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.mainWindow) return -1;
    if (!pixels) {
        SetWindowRgn(s.mainWindow, nullptr, TRUE);
        s.windowShaped = 0;
        return 0;
    }
    HRGN region = RegionFromPixelMask(pixels, width, height, pitch, bytesPerPixel);
    if (!region) return -1;
    // The mask's corner on the client area's; the region is in window
    // coordinates.
    RECT window{};
    POINT client{0, 0};
    GetWindowRect(s.mainWindow, &window);
    ClientToScreen(s.mainWindow, &client);
    OffsetRgn(region, client.x - window.left, client.y - window.top);
    // The window owns the region from here on.
    if (!SetWindowRgn(s.mainWindow, region, TRUE)) {
        DeleteObject(region);
        return -1;
    }
    s.windowShaped = 1;
    return 0;
}

int WindowShapeFromFile(const char16_t* path)
{
    MainWindowStateRecord& s = MainWindowState;
    if (!path) return s.windowShaped ? WindowShapeApply(nullptr, 0, 0, 0, 0) : 0;
    WindowImage image{};
    if (WindowHooks.ImageFileLoad(path, &image) != 0) {
        LogTextAddWide(u"ウインドウの形にする画像ファイルの読み込みに失敗しました\n");
        return -1;
    }
    const int result = WindowShapeApply(image.pixels, image.width, image.height, image.pitch, image.bytesPerPixel);
    WindowImageRelease(&image);
    return result;
}

}  // namespace KyLib

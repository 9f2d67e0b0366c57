// Regions as banded rectangles, and window shapes: SetWindowRgn cuts the
// window's X window with the shape extension.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "UserInternal.h"
#include "win/gdi.h"

namespace KyPlatform {
namespace {

using Rects = std::vector<RECT>;

// The rectangles are non-empty and non-overlapping, ordered by band and then by left edge within a
// band. ExtCreateRegion and CreateRectRgn get this form from Combine, and OffsetRgn's shift keeps
// it.
struct RegionObject {
    Rects rects;  // banded
};

// Guards the set of regions and the rects of every region in it.
std::mutex gRegionMutex;
// Allocated once and never destroyed, so region calls made during static destruction still find
// it.
std::set<RegionObject*>& Regions()
{
    static auto* regions = new std::set<RegionObject*>();
    return *regions;
}

// Callers hold gRegionMutex. Handles never made, or already deleted, yield null.
RegionObject* AsRegion(HRGN region)
{
    auto* object = reinterpret_cast<RegionObject*>(region);
    return Regions().count(object) ? object : nullptr;
}

// The object is built before the lock is taken; only the insertion into the set is guarded.
HRGN MakeRegion(Rects rects)
{
    auto* object = new RegionObject{std::move(rects)};
    std::lock_guard<std::mutex> lock(gRegionMutex);
    Regions().insert(object);
    return reinterpret_cast<HRGN>(object);
}

struct Span {
    int32_t left, right;
};
using Spans = std::vector<Span>;

// The union of the rectangles' spans that cover the row band starting at y
// (the rectangles are sorted by top; `next` and `active` carry the sweep).
void BandSpans(const Rects& rects, size_t* next, Rects* active, int32_t y, Spans* out)
{
    while (*next < rects.size() && rects[*next].top <= y) active->push_back(rects[(*next)++]);
    // Rectangles ending at or above y drop out. Calls come with y only growing, so a dropped
    // rectangle is never needed again.
    active->erase(std::remove_if(active->begin(), active->end(), [y](const RECT& r) { return r.bottom <= y; }),
                  active->end());
    // Sorted by left edge so that overlapping or touching spans are neighbours and merge in one
    // pass.
    std::sort(active->begin(), active->end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
    out->clear();
    for (const RECT& r : *active) {
        // Touching spans merge as well: [0,5) and [5,9) become [0,9).
        if (!out->empty() && r.left <= out->back().right) out->back().right = std::max(out->back().right, r.right);
        else out->push_back(Span{r.left, r.right});
    }
}

// Any mode not named, RGN_OR included, is a union.
bool Covered(int op, bool a, bool b)
{
    switch (op) {
    case RGN_AND: return a && b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a || b;
    }
}

// The spans where `op` of the two span lists holds.
void CombineSpans(const Spans& a, const Spans& b, int op, Spans* out)
{
    // Every span edge from both lists is a possible boundary of the result.
    std::vector<int32_t> edges;
    for (const Span& s : a) edges.push_back(s.left), edges.push_back(s.right);
    for (const Span& s : b) edges.push_back(s.left), edges.push_back(s.right);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Both lists are sorted and disjoint: one pass over the edges.
    size_t ia = 0, ib = 0;
    // The cursor only moves forward, which holds because the edges are visited in increasing
    // order. A span covers [left, right).
    auto in = [](const Spans& spans, size_t* i, int32_t x) {
        while (*i < spans.size() && spans[*i].right <= x) ++*i;
        return *i < spans.size() && spans[*i].left <= x;
    };
    out->clear();
    // Between neighbouring edges no span starts or ends, so testing the left edge decides the
    // whole interval. For example, a = [0,10), b = [5,15) with RGN_DIFF gives edges 0, 5, 10, 15,
    // and only [0,5) has inA && !inB.
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const bool inA = in(a, &ia, edges[i]), inB = in(b, &ib, edges[i]);
        if (!Covered(op, inA, inB)) continue;
        // An interval that continues the last output span extends it instead of adding a span.
        if (!out->empty() && out->back().right == edges[i]) out->back().right = edges[i + 1];
        else out->push_back(Span{edges[i], edges[i + 1]});
    }
}

// a op b in banded form: bands from top to bottom, spans from left to right,
// a band that repeats the spans of the one right above it merged with it.
Rects Combine(Rects a, Rects b, int op)
{
    // Empty or inverted rectangles are removed and the rest sorted by top, which BandSpans' sweep
    // depends on.
    auto drop = [](Rects& rects) {
        rects.erase(std::remove_if(rects.begin(), rects.end(),
                                   [](const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }),
                    rects.end());
        std::sort(rects.begin(), rects.end(), [](const RECT& x, const RECT& y) { return x.top < y.top; });
    };
    drop(a), drop(b);
    // Every top and bottom is a band boundary. Between two neighbouring boundaries no rectangle
    // starts or ends, so one span list describes the whole band.
    std::vector<int32_t> edges;
    for (const Rects* rects : {&a, &b})
        for (const RECT& r : *rects) edges.push_back(r.top), edges.push_back(r.bottom);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    Rects out;
    size_t nextA = 0, nextB = 0;
    Rects activeA, activeB;
    Spans spansA, spansB, spans, previous;
    size_t previousStart = 0;
    int32_t previousBottom = INT32_MIN;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const int32_t top = edges[i], bottom = edges[i + 1];
        BandSpans(a, &nextA, &activeA, top, &spansA);
        BandSpans(b, &nextB, &activeB, top, &spansB);
        CombineSpans(spansA, spansB, op, &spans);
        // An empty band adds nothing and leaves previousBottom alone. The next band's top then
        // differs from it, so bands on either side of a gap are never merged.
        if (spans.empty()) continue;
        // For example, two 10×10 squares stacked at y 0 and y 10 give the same spans in touching
        // bands, so the first band's rectangle is stretched to bottom 20.
        const bool same = previousBottom == top && spans.size() == previous.size() &&
                          std::equal(spans.begin(), spans.end(), previous.begin(), [](const Span& x, const Span& y) {
                              return x.left == y.left && x.right == y.right;
                          });
        if (same) {
            // Only the rectangles of the last band, from previousStart onward, are extended.
            for (size_t k = previousStart; k < out.size(); ++k) out[k].bottom = bottom;
        } else {
            previousStart = out.size();
            for (const Span& s : spans) out.push_back(RECT{s.left, top, s.right, bottom});
            previous = spans;
        }
        previousBottom = bottom;
    }
    return out;
}

// Counts rectangles after banding, so two side-by-side rectangles that share a band merge into one
// span and the region is SIMPLEREGION.
int Kind(const Rects& rects) { return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }

RECT Bounds(const Rects& rects)
{
    // An empty region reports an all-zero box.
    if (rects.empty()) return RECT{0, 0, 0, 0};
    RECT box = rects.front();
    for (const RECT& r : rects) {
        box.left = std::min(box.left, r.left), box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right), box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

// ---- Window shapes --------------------------------------------------------------------------------

// The shape of each window with one, in window coordinates; UserMutex.
std::map<HWND, Rects>& Shapes()
{
    // Allocated once and never destroyed.
    static auto* shapes = new std::map<HWND, Rects>();
    return *shapes;
}

// X rectangles take 16-bit signed positions; values outside are pinned to the nearest limit.
short Clamp16(long value) { return static_cast<short>(std::clamp<long>(value, SHRT_MIN, SHRT_MAX)); }

}  // namespace

// The object is freed only after it has left the set under the lock, so later lookups reject the
// handle. A handle that is not a live region returns false.
bool RegionDelete(HGDIOBJ object)
{
    auto* region = static_cast<RegionObject*>(object);
    {
        std::lock_guard<std::mutex> lock(gRegionMutex);
        if (!Regions().erase(region)) return false;
    }
    delete region;
    return true;
}

namespace {

// The X window of a window on the X11 driver with the shape extension.
bool ShapeTarget(const WindowObject& window, Display** display, ::Window* xWindow)
{
    if (!SdlLive(window)) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Windows on any other SDL video driver get no shape.
    if (!SDL_GetWindowWMInfo(window.sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xWindow = info.info.x11.window;
    int eventBase = 0, errorBase = 0;
    // Reports whether the X server supports the shape extension.
    return XShapeQueryExtension(*display, &eventBase, &errorBase);
}

// The window's whole rectangle again.
void WindowShapeRemove(const WindowObject& window)
{
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!ShapeTarget(window, &display, &xWindow)) return;
    // A None mask with ShapeSet restores the window's default bounding shape.
    XShapeCombineMask(display, xWindow, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display);
}

}  // namespace

// Reads Shapes, so callers hold UserMutex as SetWindowRgn does. It does nothing for a window
// without a stored shape. Otherwise it replaces the X window's bounding shape with the stored
// rectangles, moved from window coordinates to the SDL window's.
void WindowShapeApply(WindowObject& window)
{
    auto found = Shapes().find(window.handle);
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (found == Shapes().end() || !ShapeTarget(window, &display, &xWindow)) return;
    // Window coordinates to the SDL window's: it starts at the client
    // area's left and at the rows the layer draws above the client area.
    RECT sdl;
    SdlGeometry(window, &sdl);
    // For example, windowRect.left 100 and an SDL window left of 108 give dx = -8, so a shape
    // rectangle at x 8 lands at SDL x 0.
    const long dx = window.windowRect.left - sdl.left, dy = window.windowRect.top - sdl.top;
    std::vector<XRectangle> rectangles;
    for (const RECT& r : found->second) {
        const long left = r.left + dx, top = r.top + dy, right = r.right + dx, bottom = r.bottom + dy;
        // The width is measured from the clamped x, so a rectangle starting left of SHRT_MIN keeps
        // its right edge. Rectangles clamped to nothing are skipped.
        const short x = Clamp16(left), y = Clamp16(top);
        const long width = std::clamp<long>(right - x, 0, USHRT_MAX),
                   height = std::clamp<long>(bottom - y, 0, USHRT_MAX);
        if (width > 0 && height > 0)
            rectangles.push_back(
                XRectangle{x, y, static_cast<unsigned short>(width), static_cast<unsigned short>(height)});
    }
    // The rectangles are passed in Combine's band order under the YXBanded ordering.
    XShapeCombineRectangles(display, xWindow, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
    XFlush(display);
}

// Drops the stored shape without touching the X window.
void WindowRegionForget(HWND window) { Shapes().erase(window); }

}  // namespace KyPlatform

using namespace KyPlatform;

// Swapped corners are put in order. A zero-width or zero-height rectangle becomes an empty region,
// since Combine drops it.
HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    return MakeRegion(Combine(Rects{RECT{left, top, right, bottom}}, {}, RGN_OR));
}

// The rectangles start dwSize bytes from the start of the header, and `bytes` must cover all
// nCount of them. The 64-bit sum keeps a huge nCount from wrapping. Overlapping or unordered input
// is put in banded form by Combine.
HRGN ExtCreateRegion(const void* xform, DWORD bytes, const RGNDATA* data)
{
    if (xform || !data || bytes < sizeof(RGNDATAHEADER) || data->rdh.dwSize < sizeof(RGNDATAHEADER) ||
        data->rdh.iType != RDH_RECTANGLES || data->rdh.dwSize > bytes)
        return nullptr;
    const uint64_t need = uint64_t{data->rdh.dwSize} + uint64_t{data->rdh.nCount} * sizeof(RECT);
    if (need > bytes) return nullptr;
    Rects rects(data->rdh.nCount);
    if (!rects.empty())
        std::memcpy(rects.data(), reinterpret_cast<const char*>(data) + data->rdh.dwSize, rects.size() * sizeof(RECT));
    return MakeRegion(Combine(std::move(rects), {}, RGN_OR));
}

// Lookups and the write happen under one lock. `dest` may be `a` or `b`, because Combine takes
// copies of both inputs before `out` is overwritten. For RGN_COPY the second handle is not looked
// up.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode)
{
    std::lock_guard<std::mutex> lock(gRegionMutex);
    RegionObject* out = AsRegion(dest);
    const RegionObject* first = AsRegion(a);
    const RegionObject* second = mode == RGN_COPY ? first : AsRegion(b);
    // The range check relies on RGN_AND through RGN_COPY being consecutive constants.
    if (!out || !first || !second || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
    out->rects = mode == RGN_COPY ? first->rects : Combine(first->rects, second->rects, mode);
    return Kind(out->rects);
}

int OffsetRgn(HRGN region, int x, int y)
{
    std::lock_guard<std::mutex> lock(gRegionMutex);
    RegionObject* object = AsRegion(region);
    if (!object) return RGN_ERROR;
    for (RECT& r : object->rects) r.left += x, r.right += x, r.top += y, r.bottom += y;
    return Kind(object->rects);
}

// With null data it returns the size needed; with too small a buffer it returns 0. The header's
// nRgnSize counts only the rectangles' bytes, while the return value includes the header.
DWORD GetRegionData(HRGN region, DWORD bytes, RGNDATA* data)
{
    std::lock_guard<std::mutex> lock(gRegionMutex);
    const RegionObject* object = AsRegion(region);
    if (!object) return 0;
    const size_t need = sizeof(RGNDATAHEADER) + object->rects.size() * sizeof(RECT);
    if (need > UINT32_MAX) return 0;
    if (!data) return static_cast<DWORD>(need);
    if (bytes < need) return 0;
    data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(object->rects.size()),
                              static_cast<DWORD>(object->rects.size() * sizeof(RECT)), Bounds(object->rects)};
    if (!object->rects.empty())
        std::memcpy(reinterpret_cast<char*>(data) + sizeof(RGNDATAHEADER), object->rects.data(),
                    object->rects.size() * sizeof(RECT));
    return static_cast<DWORD>(need);
}

int GetRgnBox(HRGN region, RECT* box)
{
    std::lock_guard<std::mutex> lock(gRegionMutex);
    const RegionObject* object = AsRegion(region);
    // The box is all zero for an empty region, which still reports NULLREGION rather than an
    // error.
    if (!object || !box) return RGN_ERROR;
    *box = Bounds(object->rects);
    return Kind(object->rects);
}

// Edges are half-open: a point on a right or bottom edge is outside.
BOOL PtInRegion(HRGN region, int x, int y)
{
    std::lock_guard<std::mutex> lock(gRegionMutex);
    const RegionObject* object = AsRegion(region);
    if (!object) return FALSE;
    for (const RECT& r : object->rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return TRUE;
    return FALSE;
}

// The rectangles are copied under the region lock and applied under UserMutex, so the two locks
// are never held together. A null region removes any stored shape, and the X window is reset only
// when one was stored.
int SetWindowRgn(HWND handle, HRGN region, BOOL)
{
    Rects rects;
    if (region) {
        std::lock_guard<std::mutex> lock(gRegionMutex);
        RegionObject* object = AsRegion(region);
        if (!object) return 0;
        rects = object->rects;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* window = FindWindowObject(handle);
        // For an unknown window the region is not deleted and stays with the caller.
        if (!window) return 0;
        if (region) {
            Shapes()[handle] = std::move(rects);
            WindowShapeApply(*window);
        } else if (Shapes().erase(handle)) {
            WindowShapeRemove(*window);
        }
    }
    // The region is the window's now.
    if (region) RegionDelete(region);
    return 1;
}

// Copies the stored shape into a region the caller already owns and keeps. It fails when the
// window is unknown or has no shape. The shape is copied under UserMutex before the region lock is
// taken.
int GetWindowRgn(HWND handle, HRGN region)
{
    Rects rects;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        auto found = Shapes().find(handle);
        if (!FindWindowObject(handle) || found == Shapes().end()) return RGN_ERROR;
        rects = found->second;
    }
    std::lock_guard<std::mutex> lock(gRegionMutex);
    RegionObject* object = AsRegion(region);
    if (!object) return RGN_ERROR;
    object->rects = std::move(rects);
    return Kind(object->rects);
}

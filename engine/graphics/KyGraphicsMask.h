#pragma once
// The mask screen: while it is in effect every drawing call runs inside a
// mask pass that copies the affected rectangle of the draw target into the
// mask screen, draws there, and copies back only the pixels the 8-bit mask
// allows (value 0 allows, any other value forbids; reversed the opposite).
// Also the Mask handle kind, whose objects own mask pixels. Every call here
// that changes the mask belongs to the graphics threads: any other thread
// gets -1 (or nothing) and a log line (GraphicsThreadCheck) before anything
// is touched.
#include <cstdint>

#include "handle/KyHandle.h"
#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

struct GraphTextureEntry;
int GraphicsThreadCheck();

struct MaskStateRecord {
    int32_t initialised;
    int32_t width, height;  // only grow
    uint8_t* data;          // width x height mask values, rows of pitch bytes
    int32_t pitch;          // width rounded up to a multiple of 4
    int32_t maskGraph;      // a graph whose channel serves as the mask on hardware; 0 none
    int32_t maskGraphChannel;
    int32_t reverse;
    int32_t pendingWholePass;  // a pass over the whole draw area is open
    int32_t screenPresent;
    int32_t use;        // the caller's switch
    int32_t effective;  // use and screen present
    int32_t nesting;    // open passes
    int32_t imagePresent;
    MEMIMG image;  // the software mask screen, in the screen's format
};
extern MaskStateRecord MaskState;

// A Mask handle's object.
struct MaskHandleObject {
    HandleHeader header;
    uint8_t* pixels;
};

int RegisterMaskKind();
int TerminateMaskSystem();
int BuildMaskScreen(int flag, int width, int height);
int DestroyMaskScreen();
int BeginMaskPass(RECT rect);
int EndMaskPass(RECT rect);
int ReleaseMaskSurfaces();
int RestoreMaskScreen();
// Ends a whole-area pass left open (over the draw area when the mask is in
// effect) before what it covers changes.
int CloseWholeAreaMaskPass();
inline bool MaskInEffect() { return MaskState.effective != 0; }

// The size of the back ends' mask textures: the smallest power of two at or
// above a size (1 below 2).
int32_t MaskTextureSize(int32_t size);

// What the back ends' mask screens share.
// The part of a mask pass's rectangle inside the draw area and the mask;
// false when there is none (no rectangle, or the back end's mask screen not
// in use).
bool MaskPassArea(const RECT* rect, bool screenInUse, RECT* out);
// The part of the mask values to write into a back end's mask texture:
// inside the rectangle (null: all of them) and the texture; false when
// there is none.
bool MaskUploadArea(const RECT* rect, int32_t textureWidth, int32_t textureHeight, RECT* out);
// Ends the process when the device has no texture format for the mask
// screen's colour or for the mask values.
void MaskRequireTextureFormats(bool colour, bool alpha);
// The first texture of the graph chosen as the mask, when one is chosen with
// a channel (0 alpha, 1 red, 2 green, 3 blue) and has textures; else null.
const GraphTextureEntry* MaskGraphTexture();

// A back end's mask objects (its textures as a base with a SetAside copy,
// and their Width and Height) set aside while the mask screen grows;
// anything still set aside from a growth that did not finish is released
// first.
template <class Objects, class Release>
void StashMaskObjects(Objects& o, Release release)
{
    if (GraphicsThreadCheck() < 0) return;
    using Textures = decltype(o.SetAside);
    release(o.SetAside);
    o.SetAside = static_cast<const Textures&>(o);
    o.SetAsideWidth = o.Width, o.SetAsideHeight = o.Height;
    static_cast<Textures&>(o) = Textures{};
    o.Width = o.Height = 0;
}

// A back end's mask objects released with those set aside; first rebind
// (textures) puts the real target wherever either set is bound. Whether a
// render target was replaced.
template <class Objects, class Rebind, class Release>
bool ReleaseMaskObjects(Objects& o, Rebind rebind, Release release)
{
    if (GraphicsThreadCheck() < 0) return false;
    bool rebound = rebind(o);
    rebound = rebind(o.SetAside) || rebound;
    release(o);
    release(o.SetAside);
    o.Width = o.Height = o.SetAsideWidth = o.SetAsideHeight = 0;
    return rebound;
}

}  // namespace KyLib

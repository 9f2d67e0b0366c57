// The mask screen and the Mask handle kind. The software mask screen is a
// MEMIMG in the screen's format; the hardware one belongs to the back end and
// is reached through the Gfx_Mask_ operations.
#include <algorithm>
#include <cstring>

#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsMask.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KySoftDrawTarget.h"

namespace KyLib {

constinit MaskStateRecord MaskState{};

namespace {

bool Hardware() { return GraphicsState.hardwareReady != 0; }

// The real draw target's image: the graph's view, or the software screen.
MEMIMG* RealTargetImage()
{
    if (DrawSettings.drawTarget >= 0) {
        GraphRecord* graph = GraphFull(DrawSettings.drawTarget);
        if (graph && !GraphIsHardware(graph)) return &graph->image;
    }
    return &GraphicsState.screen;
}

// Keeps a pass rectangle inside the mask data and both images, whatever size
// the mask screen was built at.
void ClipToImages(RECT* rect, const MEMIMG* target)
{
    const MaskStateRecord& m = MaskState;
    int32_t right = m.width, bottom = m.height;
    for (const MEMIMG* image : {&m.image, target}) {
        right = std::min(right, image->width);
        bottom = std::min(bottom, image->height);
    }
    const RECT bounds{0, 0, right, bottom};
    ClipRect(rect, &bounds);
}

int32_t OnMaskHandleDelete(void* object)
{
    auto* mask = static_cast<MaskHandleObject*>(object);
    if (mask->pixels) KY_FREE(mask->pixels);
    mask->pixels = nullptr;
    return 0;
}

// One row of the composite: where the mask allows, the mask screen's pixel
// replaces the target's. Written as a select so that it vectorises.
template <class Pixel>
void CompositeRow(uint8_t* to, const uint8_t* from, const uint8_t* mask, int32_t count, bool reverse)
{
    const bool forbidSet = !reverse;
    for (int32_t x = 0; x < count; ++x) {
        Pixel source, target;
        std::memcpy(&source, from + x * sizeof(Pixel), sizeof(Pixel));
        std::memcpy(&target, to + x * sizeof(Pixel), sizeof(Pixel));
        const bool allowed = (mask[x] != 0) != forbidSet;
        target = allowed ? source : target;
        std::memcpy(to + x * sizeof(Pixel), &target, sizeof(Pixel));
    }
}

// Copies back the pixels the mask allows from the mask screen into the
// target; only 2- and 4-byte pixels of the same size on both sides.
void CompositeSoftware(RECT rect)
{
    const MaskStateRecord& m = MaskState;
    MEMIMG* target = RealTargetImage();
    if (!MemImgIsValid(target) || !MemImgIsValid(&m.image)) return;
    const int bytes = MemImgBytesPerPixel(target);
    if ((bytes != 2 && bytes != 4) || MemImgBytesPerPixel(&m.image) != bytes) return;
    ClipToImages(&rect, target);
    const int32_t count = rect.right - rect.left;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* mask = m.data + static_cast<size_t>(y) * m.pitch + rect.left;
        const uint8_t* from = m.image.pixels + static_cast<size_t>(y) * m.image.store->pitch + rect.left * bytes;
        uint8_t* to = target->pixels + static_cast<size_t>(y) * target->store->pitch + rect.left * bytes;
        if (bytes == 2) CompositeRow<uint16_t>(to, from, mask, count, m.reverse != 0);
        else CompositeRow<uint32_t>(to, from, mask, count, m.reverse != 0);
    }
}

// The software renderer never keeps drawing into a released mask screen.
void ReleaseSoftwareMaskImage()
{
    MaskStateRecord& m = MaskState;
    if (!m.imagePresent) return;
    if (SoftDrawTarget == &m.image) SoftDrawTarget = RealTargetImage();
    MemImgRelease(&m.image);
    m.imagePresent = 0;
}

}  // namespace

int RegisterMaskKind()
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    if (m.initialised) return -1;
    HandleKindRegister(HandleKindMask, sizeof(MaskHandleObject), 512, nullptr, OnMaskHandleDelete, u"Mask");
    m.initialised = 1;
    return 0;
}

int TerminateMaskSystem()
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    if (!m.initialised) return -1;
    DestroyMaskScreen();
    HandleDestroyAll(HandleKindMask, nullptr);
    m.initialised = 0;
    m.nesting = 0;
    m.pendingWholePass = 0;
    HandleKindUnregister(HandleKindMask);
    return 0;
}

// The mask screen only grows: a smaller size keeps the present one, and a
// larger one keeps the old mask values and pixels in its top-left part.
int32_t MaskTextureSize(int32_t size)
{
    int32_t result = 1;
    while (result < size && result < (1 << 30)) result <<= 1;
    return result;
}

bool MaskPassArea(const RECT* rect, bool screenInUse, RECT* out)
{
    if (!rect || !screenInUse) return false;
    RECT r = *rect;
    ClipRect(&r, &DrawSettings.drawArea);
    const RECT mask{0, 0, MaskState.width, MaskState.height};
    ClipRect(&r, &mask);
    *out = r;
    return r.right > r.left && r.bottom > r.top;
}

bool MaskUploadArea(const RECT* rect, int32_t textureWidth, int32_t textureHeight, RECT* out)
{
    RECT r{0, 0, MaskState.width, MaskState.height};
    if (rect) ClipRect(&r, rect);
    const RECT texture{0, 0, textureWidth, textureHeight};
    ClipRect(&r, &texture);
    *out = r;
    return r.right > r.left && r.bottom > r.top;
}

void MaskRequireTextureFormats(bool colour, bool alpha)
{
    if (GraphicsThreadCheck() < 0) return;
    if (!colour)
        FatalShutdownAndExit(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    if (!alpha)
        FatalShutdownAndExit(
            u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
}

const GraphTextureEntry* MaskGraphTexture()
{
    const MaskStateRecord& m = MaskState;
    if (m.maskGraph <= 0 || m.maskGraphChannel < 0 || m.maskGraphChannel > 3) return nullptr;
    const GraphRecord* graph = LookupGraphRecord(m.maskGraph, nullptr);
    return graph && graph->set && graph->set->textureCount > 0 ? &graph->set->textures[0] : nullptr;
}

int BuildMaskScreen(int flag, int width, int height)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!flag) return 0;
    if (width < 1 || height < 1) return -1;
    MaskStateRecord& m = MaskState;
    uint8_t* oldData = nullptr;
    int32_t oldPitch = 0, oldWidth = 0, oldHeight = 0;
    MEMIMG oldImage{};
    if (m.data) {
        width = std::max(width, m.width);
        height = std::max(height, m.height);
    }
    // A side the mask screen cannot have is refused before anything is
    // allocated or set aside: the hardware mask textures take the next power
    // of two, the software one is a screen image.
    const int32_t most = Hardware() && GraphicsState.maxTextureSize > 0 ? GraphicsState.maxTextureSize : kScreenSideMax;
    if (width > most || height > most ||
        (Hardware() && std::max(MaskTextureSize(width), MaskTextureSize(height)) > most)) {
        LogFormatAddWide(u"マスクスクリーンのサイズ %dx%d は扱える大きさ( 一辺 %d まで )を超えています\n", width,
                         height, most);
        return -1;
    }
    if (m.data) {
        if (width > m.width || height > m.height) {
            oldData = m.data, oldPitch = m.pitch, oldWidth = m.width, oldHeight = m.height;
            m.data = nullptr;
            oldImage = m.image;
            std::memset(&m.image, 0, sizeof m.image);
            Gfx_Mask_StashTextures();
        }
    }
    const bool grown = oldData != nullptr;
    if (!m.data) {
        const int32_t pitch = (width + 3) & ~3;
        auto* data = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(pitch) * height));
        if (!data) {
            // The old screen stays as it was.
            if (grown) m.data = oldData, m.image = oldImage;
            return -1;
        }
        std::memset(data, 0, static_cast<size_t>(pitch) * height);
        m.data = data;
        m.pitch = pitch;
    }
    m.width = width;
    m.height = height;

    if (Hardware()) {
        if (Gfx_Mask_CreateTextures(width, height) < 0) return -1;
    } else if (!MemImgIsValid(&m.image)) {
        if (MemImgCreateDefault(&m.image, width, height, -1) < 0)
            FatalShutdownAndExit(u"マスク用 MEMIMG の作成に失敗しました");
        m.imagePresent = 1;
    }

    if (grown) {
        for (int32_t y = 0; y < oldHeight; ++y)
            std::memcpy(m.data + static_cast<size_t>(y) * m.pitch, oldData + static_cast<size_t>(y) * oldPitch,
                        oldWidth);
        KY_FREE(oldData);
        if (Hardware()) {
            if (Gfx_Mask_RefillTextures(oldWidth, oldHeight) < 0) return -1;
        } else if (MemImgIsValid(&oldImage)) {
            // A plain copy: the blend state and clip of the current target
            // have no say in it.
            MemImgCopyArea(&m.image, &oldImage, nullptr, 0, 0);
        }
        MemImgRelease(&oldImage);
    }
    return 0;
}

int DestroyMaskScreen()
{
    MaskStateRecord& m = MaskState;
    if (GraphicsThreadCheck() < 0 || !m.initialised) return -1;
    if (m.use) EnableMaskScreen(0);
    KY_FREE(m.data);
    m.data = nullptr;
    ReleaseSoftwareMaskImage();
    Gfx_Mask_ReleaseTextures();
    m.screenPresent = 0;
    m.effective = 0;
    return 0;
}

int IsMaskScreenEnabled() { return MaskState.use; }

int EnableMaskScreen(int flag)
{
    MaskStateRecord& m = MaskState;
    if (GraphicsThreadCheck() < 0 || !m.initialised || !m.data) return -1;
    CloseWholeAreaMaskPass();
    m.use = flag;
    m.effective = flag && m.screenPresent ? 1 : 0;
    if (Hardware()) Gfx_Mask_SelectTarget();
    else SoftDrawTarget = m.effective ? &m.image : RealTargetImage();
    return 0;
}

int CloseWholeAreaMaskPass()
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    if (!m.pendingWholePass) return 0;
    if (m.effective) EndMaskPass(DrawSettings.drawArea);
    m.pendingWholePass = 0;
    return 0;
}

// Only the outermost of nested passes copies.
int BeginMaskPass(RECT rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    CloseWholeAreaMaskPass();
    if (m.nesting++ > 0) return 0;
    ClipRect(&rect, &DrawSettings.drawArea);
    if (Hardware()) {
        Gfx_Mask_CaptureRect(&rect);
    } else if (m.effective) {
        MEMIMG* target = RealTargetImage();
        if (!MemImgIsValid(target) || !MemImgIsValid(&m.image)) return 0;
        ClipToImages(&rect, target);
        if (rect.right > rect.left && rect.bottom > rect.top)
            MemImgCopyArea(&m.image, target, &rect, rect.left, rect.top);
    }
    return 0;
}

// An end without an open pass does nothing.
int EndMaskPass(RECT rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    if (m.nesting <= 0) return 0;
    if (--m.nesting > 0) return 0;
    ClipRect(&rect, &DrawSettings.drawArea);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    if (Hardware()) Gfx_Mask_Composite(&rect);
    else if (m.effective) CompositeSoftware(rect);
    return 0;
}

int ReleaseMaskSurfaces()
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    KY_FREE(m.data);
    m.data = nullptr;
    ReleaseSoftwareMaskImage();
    Gfx_Mask_ReleaseTextures();
    return 0;
}

int RestoreMaskScreen()
{
    if (GraphicsThreadCheck() < 0) return -1;
    MaskStateRecord& m = MaskState;
    if (!m.initialised) return -1;
    BuildMaskScreen(m.screenPresent, DrawSettings.targetWidth, DrawSettings.targetHeight);
    if (m.use) EnableMaskScreen(1);
    return 0;
}

}  // namespace KyLib

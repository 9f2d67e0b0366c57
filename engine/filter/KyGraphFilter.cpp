// The filter and blend core: argument checks, clipping, parameter decoding,
// the pass loop over the filter back end, and the work images the CPU
// operations read and write.
#include "filter/KyGraphFilter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "image/KyImageOps.h"

namespace KyLib {

namespace {

constexpr FilterShaderCacheRecord MakeEmptyShaderCache()
{
    // Every shader slot and levelRamp start at -1. The gamma holds the all-ones bit pattern, a
    // NaN, so every byte of the record is 0xFF, the same bytes FilterShaderCacheReset writes.
    FilterShaderCacheRecord cache{};
    for (int32_t& slot : cache.shaders) slot = -1;
    cache.levelRamp = -1;
    cache.levelRampGamma = std::bit_cast<float>(~uint32_t{0});
    return cache;
}

// The size of a live shadow map whose size has been set.
int ShadowMapTargetSize(int handle, int* width, int* height)
{
    const ShadowMapRecord* shadowMap = LookupShadowMapRecord(handle, 0);
    // A negative width or height means the shadow map's size has not been set yet.
    if (!shadowMap || shadowMap->width < 0 || shadowMap->height < 0) return -1;
    *width = shadowMap->width, *height = shadowMap->height;
    return 0;
}

// The size of a Graph or ShadowMap that is usable now (not being loaded).
int FilterTargetSize(int handle, int* width, int* height)
{
    // A usable Graph wins. Otherwise only a ShadowMap handle whose header has no loads pending is
    // accepted.
    if (const GraphRecord* graph = GraphFull(handle)) {
        *width = graph->width, *height = graph->height;
        return 0;
    }
    if (handle < 0 || HandleValueKind(handle) != HandleKindShadowMap) return -1;
    auto* header = static_cast<HandleHeader*>(HandleResolve(handle));
    if (!header || header->loadCount.load() != 0) return -1;
    return ShadowMapTargetSize(handle, width, height);
}

// Rounds a requested factor up to 2, 4 or 8. For example, 1 gives 2, 3 gives 4, and 5 or 100 give
// 8; 0 and negative values give 2.
int DownScaleFactor(int value) { return value <= 2 ? 2 : value <= 4 ? 4 : 8; }

// A colour value and an alpha as four floats r, g, b, a in 0..1.
void DecodeColour(int colour, int alpha, float* out)
{
    int r = 0, g = 0, b = 0;
    ScreenColorSplit(static_cast<uint32_t>(colour), &r, &g, &b);
    out[0] = static_cast<float>(r) / 255.0f;
    out[1] = static_cast<float>(g) / 255.0f;
    out[2] = static_cast<float>(b) / 255.0f;
    // For example, alpha 128 becomes about 0.502.
    out[3] = static_cast<float>(alpha) / 255.0f;
}

// The parameters of a type as int32 values in call order.
struct RawParameters {
    int32_t values[8];
};

RawParameters ReadParameters(int blendFlag, int type, va_list list)
{
    RawParameters raw{};
    int count = 0;
    if (blendFlag) {
        // Among blends only RGBAMix takes parameters. Among filters, types missing from this list,
        // such as invert and the two alpha conversions, take none.
        count = type == BlendRGBAMix ? 4 : 0;
    } else {
        switch (type) {
        case FilterMono: count = 2; break;
        case FilterGauss: count = 2; break;
        case FilterDownScale: count = 1; break;
        case FilterBrightClip: count = 3; break;
        case FilterBrightnessScale: count = 2; break;
        case FilterHsb: count = 4; break;
        case FilterLevel: count = 5; break;
        case FilterTwoColor: count = 5; break;
        case FilterGradientMap: count = 2; break;
        default: count = 0; break;
        }
    }
    // Each parameter is fetched as int32_t in call order. For example, BrightClip reads compare,
    // threshold and fill flag, and a nonzero flag adds the colour and its alpha.
    for (int i = 0; i < count; ++i) raw.values[i] = va_arg(list, int32_t);
    // A fill flag brings the fill colour and its alpha.
    if (!blendFlag && type == FilterBrightClip && raw.values[2] != 0) {
        raw.values[3] = va_arg(list, int32_t);
        raw.values[4] = va_arg(list, int32_t);
    }
    return raw;
}

void DecodeParameters(int blendFlag, int type, const RawParameters& raw, FilterParams* p)
{
    const int32_t* v = raw.values;
    if (blendFlag) {
        if (type == BlendRGBAMix) p->mixRed = v[0], p->mixGreen = v[1], p->mixBlue = v[2], p->mixAlpha = v[3];
        return;
    }
    switch (type) {
    case FilterMono:
        // Maps 0..255 onto 0..100. For example, 255 gives 100 and 128 about 50.2. The 64-bit
        // product keeps a large int32 argument from overflowing.
        p->monoCb = static_cast<float>(int64_t{v[0]} * 100) / 255.0f;
        p->monoCr = static_cast<float>(int64_t{v[1]} * 100) / 255.0f;
        break;
    case FilterGauss:
        p->gaussWidth = v[0];
        // The strength arrives in hundredths, so 150 becomes 1.5.
        p->gaussStrength = static_cast<float>(v[1]) / 100.0f;
        break;
    case FilterBrightClip:
        p->clipCompare = v[0];
        p->clipThreshold = static_cast<float>(v[1]);
        p->clipFillFlag = v[2];
        if (v[2] != 0) DecodeColour(v[3], v[4], p->clipFill);
        break;
    case FilterBrightnessScale: p->scaleLow = v[0], p->scaleHigh = v[1]; break;
    case FilterHsb:
        p->hsbHueMode = v[0];
        p->hsbHue = static_cast<float>(v[1]);
        p->hsbSaturation = static_cast<float>(int64_t{v[2]} * 100) / 255.0f;
        p->hsbBrightness = static_cast<float>(int64_t{v[3]} * 100) / 255.0f;
        break;
    case FilterLevel:
        p->levelInMin = static_cast<float>(v[0]);
        p->levelInMax = static_cast<float>(v[1]);
        // Gamma is also in hundredths, so 100 means 1.0.
        p->levelGamma = static_cast<float>(v[2]) / 100.0f;
        p->levelOutMin = static_cast<float>(v[3]);
        p->levelOutMax = static_cast<float>(v[4]);
        break;
    case FilterTwoColor:
        p->twoColorThreshold = static_cast<float>(v[0]);
        DecodeColour(v[1], v[2], p->twoColor1);
        DecodeColour(v[3], v[4], p->twoColor2);
        break;
    // The down-scale factor is not decoded here. FilterRunCoreV derives job->scale from the raw
    // value instead.
    case FilterGradientMap: p->gradientGraph = v[0], p->gradientReverse = v[1]; break;
    default: break;
    }
}

int RunOperation(FilterJob* job, const FilterParams& p)
{
    // Every blend type except RGBAMix goes to the one generic blend, which reads its type from the
    // job.
    if (job->blendFlag)
        return job->type == BlendRGBAMix ? FilterChannelMixSoft(job, p.mixRed, p.mixGreen, p.mixBlue, p.mixAlpha)
                                         : FilterBlendSoft(job);
    switch (job->type) {
    case FilterMono: return FilterMonoSoft(job, p.monoCb, p.monoCr);
    case FilterGauss: return FilterGaussSoft(job, p.gaussWidth, p.gaussStrength);
    case FilterDownScale: return FilterDownScaleSoft(job, job->scale);
    case FilterBrightClip:
        return FilterBrightClipSoft(job, p.clipCompare, p.clipThreshold, p.clipFillFlag,
                                    p.clipFillFlag ? p.clipFill : nullptr);
    case FilterBrightnessScale: return FilterBrightnessScaleSoft(job, p.scaleLow, p.scaleHigh);
    case FilterHsb: return FilterHsbSoft(job, p.hsbHueMode, p.hsbHue, p.hsbSaturation, p.hsbBrightness);
    case FilterInvert: return FilterInvertSoft(job);
    case FilterLevel:
        return FilterLevelSoft(job, p.levelInMin, p.levelInMax, p.levelGamma, p.levelOutMin, p.levelOutMax);
    case FilterTwoColor: return FilterTwoColorSoft(job, p.twoColorThreshold, p.twoColor1, p.twoColor2);
    case FilterGradientMap: return FilterGradientMapSoft(job, p.gradientGraph, p.gradientReverse);
    case FilterPremultipliedAlpha: return FilterPremultipliedAlphaSoft(job);
    case FilterInterpolatedAlpha: return FilterInterpolatedAlphaSoft(job);
    // Types accepted by the range check but absent here fail with -1.
    default: return -1;
    }
}

int ValidTarget(int handle)
{
    int w = 0, h = 0;
    return FilterTargetSize(handle, &w, &h) == 0;
}

}  // namespace

constinit FilterShaderCacheRecord FilterShaderCache = MakeEmptyShaderCache();

int FilterShaderCacheReset()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Writes 0xFF into every byte, which matches MakeEmptyShaderCache: -1 in each int slot and
    // all-ones bits in the gamma.
    std::memset(&FilterShaderCache, 0xFF, sizeof FilterShaderCache);
    return 0;
}

// The in-place clear of a down-scale: the source area ends transparent
// black before the result is written.
int FilterInPlaceClear(const FilterJob* job)
{
    BaseImage zero{};
    const int w = job->right - job->left, h = job->bottom - job->top;
    // The zero image matches the job's source area, and its rows are cleared across the full
    // pitch.
    if (BaseImageCreateArgb8(w, h, &zero) < 0) return -1;
    std::memset(zero.pixels, 0, static_cast<size_t>(zero.pitch) * h);
    const RECT whole{0, 0, w, h};
    const int result =
        TransferImageToGraphCore(&whole, job->left, job->top, job->source, &zero, nullptr, 0, 0, 0, nullptr);
    BaseImageRelease(&zero);
    return result;
}

int FilterRunCoreV(int blendFlag, int source, int blendGraph, int destination, int ratio, int type, int left, int top,
                   int right, int bottom, int blendX, int blendY, int blendPositionFlag, int destX, int destY,
                   va_list parameters)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int sourceWidth = 0, sourceHeight = 0, destWidth = 0, destHeight = 0;
    if (FilterTargetSize(source, &sourceWidth, &sourceHeight) < 0) return -1;
    if (FilterTargetSize(destination, &destWidth, &destHeight) < 0) return -1;
    GraphRecord* drawTargetRecord =
        IsMultisampleGraph(DrawSettings.drawTarget) ? GraphFull(DrawSettings.drawTarget) : nullptr;
    if (right <= left || bottom <= top) return -1;
    if (blendFlag) {
        // Blends take types 0..17 and need a usable blend Graph. Filters take 0..11, and the
        // unsigned cast rejects negative types too.
        if (!GraphFull(blendGraph) || type < 0 || type > 17) return -1;
    } else if (static_cast<uint32_t>(type) > 11) {
        return -1;
    }
    // Parameters are read only after validation, so a rejected call leaves its variadic arguments
    // unread.
    const RawParameters raw = ReadParameters(blendFlag, type, parameters);
    // The ratio is clamped before scaling. For example, 300 gives 1.0 and -5 gives 0.
    const float ratioF = static_cast<float>(std::clamp(ratio, 0, 255)) / 255.0f;

    // Negative coordinates are cut off, moving the other positions along
    // (in 64 bits, so that no caller's value overflows on the way).
    int64_t l = left, t = top, r = right, b = bottom, bx = blendX, by = blendY, dx = destX, dy = destY;
    // For example, left -10 with destX 5 and blendX 0 gives left 0, destX 15 and blendX 10. A
    // destX of -3 instead moves left and blendX forward by 3.
    if (l < 0) bx -= l, dx -= l, l = 0;
    if (t < 0) by -= t, dy -= t, t = 0;
    if (dx < 0) l -= dx, bx -= dx, dx = 0;
    if (dy < 0) t -= dy, by -= dy, dy = 0;
    // An area clipped away entirely is not an error. It returns 0 with nothing drawn.
    if (r <= l || b <= t) return 0;
    r = std::min<int64_t>(r, sourceWidth);
    b = std::min<int64_t>(b, sourceHeight);
    if (l >= sourceWidth || t >= sourceHeight || r <= 0 || b <= 0 || dx >= destWidth || dy >= destHeight) return 0;
    // Only the blend position can leave the int range after shifting. That case fails rather than
    // wrapping.
    if (bx < INT32_MIN || bx > INT32_MAX || by < INT32_MIN || by > INT32_MAX) return -1;
    left = static_cast<int>(l), top = static_cast<int>(t), right = static_cast<int>(r), bottom = static_cast<int>(b);
    blendX = static_cast<int>(bx), blendY = static_cast<int>(by), destX = static_cast<int>(dx),
    destY = static_cast<int>(dy);
    int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return 0;

    FilterParams params{};
    int scale = 1;
    if (!blendFlag && type == FilterDownScale) {
        scale = DownScaleFactor(raw.values[0]);
        // A down-scale writes w / scale pixels. For example, with w 100, scale 4, destX 90 and
        // destWidth 100, the 25 pixels would pass the edge, so w becomes 10 × 4 = 40.
        if (w / scale + destX > destWidth) w = (destWidth - destX) * scale, right = left + w;
        if (h / scale + destY > destHeight) h = (destHeight - destY) * scale, bottom = top + h;
    } else {
        if (w + destX > destWidth) w = destWidth - destX, right = left + w;
        if (h + destY > destHeight) h = destHeight - destY, bottom = top + h;
    }
    if (w <= 0 || h <= 0) return 0;

    // On the CPU a blend reads the blend Graph at the blend position (or at
    // the source area): an area that leaves the blend Graph is refused here,
    // before anything is written.
    if (blendFlag && !GraphicsState.programmableShaders) {
        const int64_t x = blendPositionFlag ? blendX : left, y = blendPositionFlag ? blendY : top;
        int bw = 0, bh = 0;
        GetGraphSize(blendGraph, &bw, &bh);
        // GetGraphSize gives the blend Graph's size. Any part of the blend area outside it refuses
        // the whole call.
        if (x < 0 || y < 0 || x + w > bw || y + h > bh) return -1;
    }

    FilterJob job{};
    job.blendFlag = blendFlag;
    job.type = type;
    job.source = source, job.blend = blendGraph, job.destination = destination;
    job.ratio = ratioF;
    job.left = left, job.top = top, job.right = right, job.bottom = bottom;
    job.scale = scale;
    job.blendX = blendX, job.blendY = blendY, job.blendPositionFlag = blendPositionFlag;
    job.destX = destX, job.destY = destY;
    job.drawTargetRecord = drawTargetRecord;
    DecodeParameters(blendFlag, type, raw, &params);
    // Only a down-scale asks for the in-place clear.
    job.inPlaceClear = !blendFlag && type == FilterDownScale ? 1 : 0;

    FilterBackendBeginOperation(&job, &params);
    int32_t current = source;
    int lastTarget = -1, lastResult = -1;
    bool allPasses = true;
    // The job starts zeroed, so the loop runs exactly as many passes as job.passCount holds after
    // FilterBackendBeginOperation. `current` carries each pass's output into the next.
    for (int i = 0; i < job.passCount; ++i) {
        job.passIndex = i;
        // The backend always sees the caller's source and destination when choosing a pass's
        // targets.
        job.source = source, job.destination = destination;
        int32_t target = -1;
        if (FilterBackendPrepareTargets(&job, &current, &target) < 0 || !ValidTarget(target)) {
            allPasses = false;
            // A failed preparation or an unusable target ends the loop. Earlier passes' output is
            // still handed to the copy below, and the call returns -1.
            break;
        }
        job.source = current, job.destination = target;
        lastResult = RunOperation(&job, params);
        lastTarget = target;
        // A pass into a work target leaves the clear to follow it; the CPU
        // operation clears between its read and its write.
        if (job.inPlaceClear && source == destination && i == 0 && target != destination) {
            // The clear applies to the caller's source, not to the work image just read.
            job.source = source;
            FilterInPlaceClear(&job);
        }
        current = target;
    }
    FilterBackendEndOperation();
    job.source = source, job.destination = destination;
    // Runs after every loop, even a failed one, with the last target that was written and the
    // result of its operation, or -1 for both when no pass ran.
    FilterBackendCopyResult(&job, lastTarget, lastResult);
    return allPasses ? 0 : -1;
}

int FilterRunCore(int blendFlag, int source, int blendGraph, int destination, int ratio, int type, int left, int top,
                  int right, int bottom, int blendX, int blendY, int blendPositionFlag, int destX, int destY, ...)
{
    if (GraphicsThreadCheck() < 0) return -1;
    va_list list;
    // destY is the last named parameter, so the list starts with the type's own parameters.
    va_start(list, destY);
    const int result = FilterRunCoreV(blendFlag, source, blendGraph, destination, ratio, type, left, top, right, bottom,
                                      blendX, blendY, blendPositionFlag, destX, destY, list);
    va_end(list);
    return result;
}

int FilterWholeGraphInPlace(int handle, int type, ...)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int width = 0, height = 0;
    // The size comes from DrawTargetSize when that succeeds, and otherwise from FilterTargetSize.
    if (DrawTargetSize(handle, &width, &height) < 0 && FilterTargetSize(handle, &width, &height) < 0) return -1;
    va_list list;
    va_start(list, type);
    // The source and destination are the same handle, the area is the whole image at 0,0, and
    // there is no blend Graph.
    const int result = FilterRunCoreV(0, handle, -1, handle, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, list);
    va_end(list);
    return result;
}

int FilterShadowMapBlur(int handle, int blur)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // A Gauss filter of width 8, with blur as the strength in hundredths.
    return FilterWholeGraphInPlace(handle, FilterGauss, 8, blur);
}

// ---- Work images ------------------------------------------------------------------------

int GraphAreaToBaseImage(int graph, BaseImage* image, const RECT* rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const GraphRecord* record = GraphFull(graph);
    if (!record || !image) return -1;
    RECT area{0, 0, 0, 0};
    if (rect) {
        area = *rect;
    } else if (DrawTargetSize(graph, &area.right, &area.bottom) < 0) {
        return -1;
    }
    if (BaseImageCreateArgb8(area.right - area.left, area.bottom - area.top, image) < 0) return -1;
    if (GraphIsHardware(record)) {
        // A hardware Graph is stored as tiles. Each tile is clipped to the area, shifted into its
        // texture's coordinates, then locked and copied to its place in the image. For example,
        // with area.left 100, tile graphX 64, width 128 and textureX 0, texture x runs 36..128
        // into image x 0..92.
        for (int i = 0; i < record->tileCount; ++i) {
            const GraphDrawTile& tile = record->tiles[i];
            const int x1 = std::max(area.left, tile.graphX), y1 = std::max(area.top, tile.graphY);
            const int x2 = std::min(area.right, tile.graphX + tile.width);
            const int y2 = std::min(area.bottom, tile.graphY + tile.height);
            // Tiles that miss the area are skipped.
            if (x1 >= x2 || y1 >= y2) continue;
            const RECT texture{tile.textureX + x1 - tile.graphX, tile.textureY + y1 - tile.graphY,
                               tile.textureX + x2 - tile.graphX, tile.textureY + y2 - tile.graphY};
            // The lock reads the tile's own texture of the set.
            const int textureIndex = static_cast<int>(tile.texture - record->set->textures);
            BaseImage view{};
            if (LockDrawTarget(&texture, &view, graph, 0, 0, textureIndex) < 0) {
                // A failed lock releases the image, so the caller is never left with a partly
                // built one.
                BaseImageRelease(image);
                return -1;
            }
            BaseImageCopyRect(0, 0, x2 - x1, y2 - y1, x1 - area.left, y1 - area.top, &view, image);
            UnlockDrawTarget();
        }
        return 0;
    }
    BaseImage view{};
    if (LockDrawTarget(&area, &view, graph, 0, 0, 0) < 0) {
        BaseImageRelease(image);
        return -1;
    }
    // A Graph without tiles is locked once over the whole area.
    const int copied = BaseImageCopyRect(0, 0, view.width, view.height, 0, 0, &view, image);
    UnlockDrawTarget();
    if (copied < 0) {
        BaseImageRelease(image);
        return -1;
    }
    return 0;
}

int FilterWorkBegin(FilterJob* job, int newDestination, int width, int height)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // A negative width or height means the work size is the size of the job's area.
    if (width < 0 || height < 0) width = job->right - job->left, height = job->bottom - job->top;
    job->workWidth = width, job->workHeight = height;
    // The images are emptied first, so the fail path releases only what this call created.
    job->sourceImage = BaseImage{}, job->blendImage = BaseImage{}, job->destinationImage = BaseImage{};
    auto fail = [job] {
        for (BaseImage* image : {&job->sourceImage, &job->blendImage, &job->destinationImage})
            if (image->pixels) BaseImageRelease(image);
        return -1;
    };
    const RECT area{job->left, job->top, job->right, job->bottom};
    if (GraphAreaToBaseImage(job->source, &job->sourceImage, &area) < 0) return fail();
    if (job->blendFlag) {
        const int w = job->right - job->left, h = job->bottom - job->top;
        const RECT blendArea =
            job->blendPositionFlag ? RECT{job->blendX, job->blendY, job->blendX + w, job->blendY + h} : area;
        if (GraphAreaToBaseImage(job->blend, &job->blendImage, &blendArea) < 0) return fail();
    }
    if (newDestination) {
        // Cleared, so that pixels an operation leaves out are transparent
        // black rather than stale memory.
        if (BaseImageCreateArgb8(width, height, &job->destinationImage) < 0) return fail();
        std::memset(job->destinationImage.pixels, 0, static_cast<size_t>(job->destinationImage.pitch) * height);
    } else {
        // An existing destination is read at destX, destY, so an operation writes over the pixels
        // already there.
        const RECT destArea{job->destX, job->destY, job->destX + width, job->destY + height};
        if (GraphAreaToBaseImage(job->destination, &job->destinationImage, &destArea) < 0) return fail();
    }
    return 0;
}

int FilterWorkEnd(FilterJob* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (job->sourceImage.pixels) BaseImageRelease(&job->sourceImage);
    // The source and blend images are only released. The destination image alone goes back to its
    // Graph.
    if (job->blendImage.pixels) BaseImageRelease(&job->blendImage);
    if (job->destinationImage.pixels) {
        const RECT whole{0, 0, job->workWidth, job->workHeight};
        // The whole work image is transferred to the destination at destX, destY, then released.
        TransferImageToGraphCore(&whole, job->destX, job->destY, job->destination, &job->destinationImage, nullptr, 0,
                                 0, 0, nullptr);
        BaseImageRelease(&job->destinationImage);
    }
    return 0;
}

}  // namespace KyLib

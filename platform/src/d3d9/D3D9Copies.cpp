// Copies between surfaces and textures, with the pools and formats each
// accepts: StretchRect, ColorFill, GetRenderTargetData, UpdateSurface and
// UpdateTexture.
#include <algorithm>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

// Decimal text for the recorded call strings.
std::string N(long long value) { return std::to_string(value); }

// A rectangle passes only if it is non-empty and lies within a width by height surface; right and
// bottom are exclusive, so {0,0,4,4} fits a 4x4 surface and {2,0,2,4} is rejected as empty.
bool Inside(const RECT& rect, int width, int height)
{
    return rect.left >= 0 && rect.top >= 0 && rect.right <= width && rect.bottom <= height && rect.left < rect.right &&
           rect.top < rect.bottom;
}

// Full-surface rectangle used wherever a caller passes a null RECT.
RECT Whole(const Surface& surface) { return RECT{0, 0, surface.Width(), surface.Height()}; }

// Rows of a rectangle packed tightly, in memory.
std::vector<uint8_t> ReadRect(Surface& surface, const RECT& rect, size_t* pitch)
{
    Store& store = *surface.info_.store;
    // Block formats count rows of 4x4 blocks, widening the rectangle to whole blocks: top 2 and
    // bottom 9 give (9+3)/4 - 2/4 = 3 rows.
    const int rows = store.format_.block ? (rect.bottom + 3) / 4 - rect.top / 4 : rect.bottom - rect.top;
    *pitch = KyGpu::RowBytes(store.format_.core, rect.right - rect.left);
    // For block formats the per-pixel pitch is replaced by whole blocks across times
    // format_.bytes: left 2 and right 9 give (9+3)/4 - 2/4 = 3 blocks.
    if (store.format_.block) *pitch = static_cast<size_t>((rect.right + 3) / 4 - rect.left / 4) * store.format_.bytes;
    std::vector<uint8_t> bytes(*pitch * static_cast<size_t>(rows));
    // A failed read returns an empty vector, which every caller in this file turns into
    // D3DERR_INVALIDCALL.
    if (!store.Read(surface.face_, surface.level_, rect, 0, 1, bytes.data(), *pitch, bytes.size())) bytes.clear();
    return bytes;
}

}  // namespace

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter)
{
    KY_D3D9_RECORD("IDirect3DDevice9::StretchRect(" + Ptr(sourceRect) + "," + Ptr(destinationRect) + "," + N(filter) +
                   ")");
    // Both surfaces must be distinct and in D3DPOOL_DEFAULT, and the filter no higher than linear;
    // null rectangles mean the whole surface.
    Surface* from = SurfaceOf(source);
    // A source that is not a plain surface may still resolve through YuvShownSurface.
    if (!from) from = YuvShownSurface(source);
    Surface* to = SurfaceOf(destination);
    if (!from || !to || from == to || from->info_.pool != D3DPOOL_DEFAULT || to->info_.pool != D3DPOOL_DEFAULT ||
        filter > D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    const RECT src = sourceRect ? *sourceRect : Whole(*from);
    const RECT dst = destinationRect ? *destinationRect : Whole(*to);
    if (!Inside(src, from->Width(), from->Height()) || !Inside(dst, to->Width(), to->Height()))
        return D3DERR_INVALIDCALL;
    const FormatInfo& a = from->info_.store->format_;
    const FormatInfo& b = to->info_.store->format_;
    const bool sameSize = src.right - src.left == dst.right - dst.left && src.bottom - src.top == dst.bottom - dst.top;
    // Rejects block-compressed formats, colour-to-depth mixes, any stretching of depth, and
    // destinations that are neither render targets nor depth.
    if (a.block || b.block || a.depth != b.depth || (a.depth && !sameSize) || (!b.target && !b.depth))
        return D3DERR_INVALIDCALL;
    // With GL the blit does the scaling and filtering, so differing colour formats that passed the
    // checks above are accepted here.
    if (gl_) {
        KyGpu::BlitRect(to->Attachment(), KyGpu::PresentRect{dst.left, dst.top, dst.right, dst.bottom},
                        from->Attachment(), KyGpu::PresentRect{src.left, src.top, src.right, src.bottom},
                        filter == D3DTEXF_LINEAR);
        return D3D_OK;
    }
    // The double copies nearest pixels between stores of one format (or of
    // the two 32-bit layouts that differ only in their fourth byte).
    const auto rgb32 = [](const FormatInfo& f) { return f.format == D3DFMT_A8R8G8B8 || f.format == D3DFMT_X8R8G8B8; };
    if (a.format != b.format && !(rgb32(a) && rgb32(b))) return D3DERR_INVALIDCALL;
    size_t pitch = 0;
    const std::vector<uint8_t> pixels = ReadRect(*from, src, &pitch);
    if (pixels.empty()) return D3DERR_INVALIDCALL;
    const int sw = src.right - src.left, sh = src.bottom - src.top;
    const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    // The scaled buffer is tightly packed at dw * a.bytes per row; a.bytes sizes both sides
    // because the formats match or are the two 32-bit layouts.
    std::vector<uint8_t> scaled(static_cast<size_t>(dw) * dh * a.bytes);
    // Nearest sampling by integer division: a 4-wide source stretched to 8 maps destination x = 5
    // to source x = 5*4/8 = 2.
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            std::memcpy(
                scaled.data() + (static_cast<size_t>(y) * dw + x) * a.bytes,
                pixels.data() + pitch * static_cast<size_t>(y * sh / dh) + static_cast<size_t>(x * sw / dw) * a.bytes,
                a.bytes);
    to->info_.store->Write(to->face_, to->level_, dst, 0, 1, scaled.data(), static_cast<size_t>(dw) * a.bytes,
                           scaled.size());
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour)
{
    KY_D3D9_RECORD("IDirect3DDevice9::ColorFill(" + Ptr(rect) + "," + Hex(colour) + ")");
    // Only colour surfaces in D3DPOOL_DEFAULT that are not block-compressed can be filled; a null
    // rect fills the whole surface.
    Surface* target = SurfaceOf(surface);
    if (!target || target->info_.pool != D3DPOOL_DEFAULT || target->info_.store->format_.depth ||
        target->info_.store->format_.block)
        return D3DERR_INVALIDCALL;
    const RECT area = rect ? *rect : Whole(*target);
    if (!Inside(area, target->Width(), target->Height())) return D3DERR_INVALIDCALL;
    target->info_.store->Fill(target->face_, target->level_, area, colour);
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination)
{
    KY_D3D9_RECORD("IDirect3DDevice9::GetRenderTargetData()");
    // Copies the whole level of a single-sample render target into a system-memory surface of
    // identical size and format, with no conversion or scaling.
    Surface* from = SurfaceOf(renderTarget);
    Surface* to = SurfaceOf(destination);
    if (!from || !to || !(from->info_.usage & D3DUSAGE_RENDERTARGET) || from->info_.store->samples_ > 1 ||
        to->info_.pool != D3DPOOL_SYSTEMMEM || from->Width() != to->Width() || from->Height() != to->Height() ||
        from->info_.store->format_.format != to->info_.store->format_.format)
        return D3DERR_INVALIDCALL;
    size_t pitch = 0;
    const RECT whole = Whole(*from);
    const std::vector<uint8_t> pixels = ReadRect(*from, whole, &pitch);
    if (pixels.empty()) return D3DERR_INVALIDCALL;
    to->info_.store->Write(to->face_, to->level_, whole, 0, 1, pixels.data(), pitch, pixels.size());
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const POINT* destinationPoint)
{
    KY_D3D9_RECORD("IDirect3DDevice9::UpdateSurface(" + Ptr(sourceRect) + "," + Ptr(destinationPoint) + ")");
    Surface* from = SurfaceOf(source);
    Surface* to = SurfaceOf(destination);
    // Source must be in system memory and destination in D3DPOOL_DEFAULT, of the same format, with
    // a single-sample destination and a non-depth source.
    if (!from || !to || from->info_.pool != D3DPOOL_SYSTEMMEM || to->info_.pool != D3DPOOL_DEFAULT ||
        from->info_.store->format_.format != to->info_.store->format_.format || to->info_.store->samples_ > 1 ||
        from->info_.store->format_.depth)
        return D3DERR_INVALIDCALL;
    const RECT src = sourceRect ? *sourceRect : Whole(*from);
    const POINT at = destinationPoint ? *destinationPoint : POINT{0, 0};
    // The destination rectangle takes the source size at the given point: source {4,4,12,8} at
    // (8,0) becomes {8,0,16,4}.
    const RECT dst{at.x, at.y, at.x + (src.right - src.left), at.y + (src.bottom - src.top)};
    if (!Inside(src, from->Width(), from->Height()) || !Inside(dst, to->Width(), to->Height()))
        return D3DERR_INVALIDCALL;
    // For block formats only the left and top of each rectangle must fall on a 4-pixel boundary.
    if (from->info_.store->format_.block && (src.left % 4 || src.top % 4 || dst.left % 4 || dst.top % 4))
        return D3DERR_INVALIDCALL;
    size_t pitch = 0;
    const std::vector<uint8_t> pixels = ReadRect(*from, src, &pitch);
    if (pixels.empty()) return D3DERR_INVALIDCALL;
    to->info_.store->Write(to->face_, to->level_, dst, 0, 1, pixels.data(), pitch, pixels.size());
    return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination)
{
    KY_D3D9_RECORD("IDirect3DDevice9::UpdateTexture()");
    TextureBase* from = TextureOf(source);
    TextureBase* to = TextureOf(destination);
    // Both textures must be the same resource type, with the source in system memory and the
    // destination in D3DPOOL_DEFAULT.
    if (!from || !to || !source || !destination || source->GetType() != destination->GetType() ||
        from->info_.pool != D3DPOOL_SYSTEMMEM || to->info_.pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    Store& a = *from->info_.store;
    Store& b = *to->info_.store;
    // A source with more levels skips its largest ones.
    const int skip = a.levels_ - b.levels_;
    // With a 5-level 256x256 source and a 3-level destination, skip is 2, so source level 2 must
    // match the destination's 64x64 base level.
    if (a.format_.format != b.format_.format || skip < 0 || a.Width(skip) != b.width_ || a.Height(skip) != b.height_ ||
        a.Depth(skip) != b.depth_)
        return D3DERR_INVALIDCALL;
    // Every face and level of the destination is filled from source memory, using the source's row
    // and slice pitch at the shifted level.
    for (int face = 0; face < b.faces_; ++face)
        for (int level = 0; level < b.levels_; ++level) {
            const uint8_t* pixels = a.Memory(face, level + skip);
            if (!pixels) return D3DERR_INVALIDCALL;
            b.Write(face, level, RECT{0, 0, b.Width(level), b.Height(level)}, 0, b.Depth(level), pixels,
                    a.Pitch(level + skip), a.SlicePitch(level + skip));
        }
    return D3D_OK;
}

}  // namespace KyPlatform::D9

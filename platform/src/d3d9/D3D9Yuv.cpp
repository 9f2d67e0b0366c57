// Off-screen plain surfaces in the video formats YV12, YUY2 and UYVY. Their
// bytes live in memory, where locks reach them; every unlock converts the
// picture to RGB (studio-range BT.601, as display hardware does) into an
// X8R8G8B8 surface of the same size and pool, which the device's copies read
// when the video surface is their source: over GL its texture is filled at
// the unlock, in the double its memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

bool Refused(D3DFORMAT format)
{
    for (const auto& [usage, refused] : Knobs().refused)
        if (refused == format && usage == 0) return true;
    return false;
}

uint8_t Channel(double value)
{
    const double rounded = std::floor(value + 0.5);
    return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// One pixel of studio-range Y, U, V as B, G, R, 255.
void ToBgrx(int y, int u, int v, uint8_t* out)
{
    const double luma = 1.164 * (y - 16), cb = u - 128, cr = v - 128;
    out[0] = Channel(luma + 2.017 * cb);
    out[1] = Channel(luma - 0.392 * cb - 0.813 * cr);
    out[2] = Channel(luma + 1.596 * cr);
    out[3] = 255;
}

class YuvSurface final : public ComObject<YuvSurface, IDirect3DSurface9> {
public:
    YuvSurface(D3DFORMAT format, int width, int height, D3DPOOL pool, Surface* shown)
        : shown_(shown), format_(format), width_(width), height_(height), pool_(pool)
    {
        // The luma pitch keeps the chroma rows of YV12 (half of it) on whole
        // words; packed rows take two bytes a pixel.
        if (format == D3DFMT_YV12) {
            pitch_ = (static_cast<size_t>(width) + 7) & ~size_t{7};
            const size_t luma = pitch_ * static_cast<size_t>(height);
            bytes_.assign(luma + luma / 2, 128);
            std::fill(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(luma), uint8_t{16});
        } else {
            pitch_ = (static_cast<size_t>(width) * 2 + 3) & ~size_t{3};
            bytes_.resize(pitch_ * static_cast<size_t>(height));
            const int lumaFirst = format == D3DFMT_YUY2 ? 0 : 1;
            for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<int>(i % 2) == lumaFirst ? 16 : 128;
        }
        Show();
    }
    ~YuvSurface() { shown_->Release(); }

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = D3DSURFACE_DESC{};
        desc->Format = format_;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Pool = pool_;
        desc->Width = static_cast<UINT>(width_);
        desc->Height = static_cast<UINT>(height_);
        return D3D_OK;
    }
    // The whole surface; a packed surface also locks a rectangle whose
    // columns start and end on pixel pairs.
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        Record("IDirect3DSurface9::LockRect(" + Hex(flags) + ")");
        if (!locked || locked_) return D3DERR_INVALIDCALL;
        const RECT whole{0, 0, width_, height_};
        const RECT area = rect ? *rect : whole;
        if (area.left < 0 || area.top < 0 || area.right > width_ || area.bottom > height_ || area.left >= area.right ||
            area.top >= area.bottom)
            return D3DERR_INVALIDCALL;
        const bool isWhole = area.left == 0 && area.top == 0 && area.right == width_ && area.bottom == height_;
        if (format_ == D3DFMT_YV12 ? !isWhole : (area.left % 2 != 0 || area.right % 2 != 0)) return D3DERR_INVALIDCALL;
        if (!Allowed(D3D9Kind::Lock)) return D3DERR_INVALIDCALL;
        locked->pBits = bytes_.data() + pitch_ * static_cast<size_t>(area.top) + static_cast<size_t>(area.left) * 2;
        locked->Pitch = static_cast<INT>(pitch_);
        locked_ = true;
        readOnly_ = (flags & D3DLOCK_READONLY) != 0;
        return D3D_OK;
    }
    HRESULT UnlockRect() override
    {
        Record("IDirect3DSurface9::UnlockRect()");
        if (!locked_) return D3DERR_INVALIDCALL;
        locked_ = false;
        if (!readOnly_) Show();
        return D3D_OK;
    }

    Surface* shown_;

private:
    // Converts the whole picture into the shown surface.
    void Show()
    {
        const size_t rowBytes = static_cast<size_t>(width_) * 4;
        std::vector<uint8_t> rgb(rowBytes * static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            uint8_t* out = rgb.data() + rowBytes * static_cast<size_t>(y);
            const uint8_t* row = bytes_.data() + pitch_ * static_cast<size_t>(y);
            if (format_ == D3DFMT_YV12) {
                const size_t luma = pitch_ * static_cast<size_t>(height_), chromaPitch = pitch_ / 2;
                const uint8_t* v = bytes_.data() + luma + chromaPitch * static_cast<size_t>(y / 2);
                const uint8_t* u = v + chromaPitch * static_cast<size_t>(height_ / 2);
                for (int x = 0; x < width_; ++x) ToBgrx(row[x], u[x / 2], v[x / 2], out + 4 * x);
                continue;
            }
            // Each pair of pixels shares its U and V.
            const int yAt = format_ == D3DFMT_YUY2 ? 0 : 1, uAt = format_ == D3DFMT_YUY2 ? 1 : 0;
            for (int x = 0; x < width_; x += 2) {
                const uint8_t* pair = row + 2 * x;
                ToBgrx(pair[yAt], pair[uAt], pair[uAt + 2], out + 4 * x);
                ToBgrx(pair[yAt + 2], pair[uAt], pair[uAt + 2], out + 4 * x + 4);
            }
        }
        shown_->info_.store->Write(0, 0, RECT{0, 0, width_, height_}, 0, 1, rgb.data(), rowBytes, rgb.size());
    }

    D3DFORMAT format_;
    int width_, height_;
    D3DPOOL pool_;
    size_t pitch_ = 0;
    std::vector<uint8_t> bytes_;
    bool locked_ = false, readOnly_ = false;
    LiveToken live_;
};

}  // namespace

bool YuvFormat(D3DFORMAT format) { return format == D3DFMT_YV12 || format == D3DFMT_YUY2 || format == D3DFMT_UYVY; }

bool YuvFormatUsable(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE resource)
{
    return YuvFormat(format) && usage == 0 && resource == D3DRTYPE_SURFACE && !Refused(format);
}

HRESULT MakeYuvSurface(bool gl, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                       HANDLE* shared)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Chroma covers pixel pairs (and YV12 row pairs too).
    if (shared || !YuvFormat(format) || Refused(format) || !width || !height || width > 16384 || height > 16384 ||
        width % 2 != 0 || (format == D3DFMT_YV12 && height % 2 != 0) || pool == D3DPOOL_MANAGED ||
        pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    if (!Allowed(D3D9Kind::OffscreenPlain)) return D3DERR_OUTOFVIDEOMEMORY;
    const bool gpu = gl && pool == D3DPOOL_DEFAULT;
    auto store = std::make_shared<Store>(*FormatOf(D3DFMT_X8R8G8B8), KyGpu::TextureKind::Flat, static_cast<int>(width),
                                         static_cast<int>(height), 1, 1, 1, !gpu, gpu);
    if (!store->Valid()) return D3DERR_OUTOFVIDEOMEMORY;
    ResourceInfo resource;
    resource.store = store;
    resource.pool = pool;
    resource.id = NextId();
    *out = new YuvSurface(format, static_cast<int>(width), static_cast<int>(height), pool,
                          new Surface(resource, 0, 0, D3DRTYPE_SURFACE));
    return D3D_OK;
}

Surface* YuvShownSurface(IDirect3DSurface9* surface)
{
    auto* yuv = dynamic_cast<YuvSurface*>(surface);
    return yuv ? yuv->shown_ : nullptr;
}

}  // namespace KyPlatform::D9

// PNG files through libpng, reading through the engine's streams.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Handed to libpng as its I/O pointer and given back to PngStreamRead on every read; the end is
// fixed once, when the stream is attached.
struct PngReadRecord {
    StreamDescriptor* stream;
    int64_t end;  // absolute end of the stream
};

// Each request must be filled whole. A request past the recorded end, one above 32 bits, or a
// short read calls png_error, which does not return: it long-jumps back to the setjmp in
// DecodePng.
void PngStreamRead(png_structp png, png_bytep buffer, size_t length)
{
    auto* record = static_cast<PngReadRecord*>(png_get_io_ptr(png));
    const int64_t left = record->end - StreamTell(record->stream);
    if (left < 0 || static_cast<uint64_t>(left) < length || length > 0xFFFFFFFFu ||
        StreamReadBytes(record->stream, buffer, static_cast<uint32_t>(length)) != length)
        png_error(png, "Read Error");
}

int PngStreamAttach(png_structp png, PngReadRecord* record, StreamDescriptor* stream)
{
    record->stream = stream;
    const int64_t end = StreamSize(stream);
    // A negative size is clamped to 0, so every read then fails at once with "Read Error".
    record->end = end < 0 ? 0 : end;
    png_set_read_fn(png, record, PngStreamRead);
    return 0;
}

// Blocks that must be freed when libpng jumps back on an error.
struct PngDecodeState {
    PngReadRecord record;
    uint8_t* rows;
    // rowPointers is freed right after png_read_image. rows either passes to image->pixels and is
    // cleared, or is freed by DecodePng, even after a long jump.
    png_bytep* rowPointers;
};

// Grey with alpha, two bytes per pixel, into A8R8G8B8.
uint8_t* GreyAlphaToArgb(const uint8_t* rows, size_t rowBytes, uint32_t width, uint32_t height)
{
    size_t bytes = 0;
    if (!ImageBytes(width, height, 4, &bytes)) return nullptr;
    auto* out = static_cast<uint8_t*>(KY_ALLOC(bytes));
    if (!out) return nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rows + y * rowBytes;
        // Input rows step by libpng's rowBytes and output rows by width * 4; a 3-pixel row of 6
        // grey-alpha bytes becomes 12 bytes.
        uint8_t* o = out + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x, in += 2, o += 4) {
            // The grey value fills the first three bytes and the alpha goes into the fourth.
            o[0] = o[1] = o[2] = in[0];
            o[3] = in[1];
        }
    }
    return out;
}

int DecodePngWith(png_structp png, png_infop info, PngDecodeState* st, StreamDescriptor* stream, BaseImage* image,
                  int sizeOnly)
{
    PngStreamAttach(png, &st->record, stream);
    // DecodePng rewinds the stream after checking the signature, so libpng reads all 8 signature
    // bytes itself.
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    // This is taken before the transforms. png_set_expand turns a grey tRNS chunk into an alpha
    // channel, which gives the two bytes per pixel that GreyAlphaToArgb expects.
    const bool greyTrns = colorType == PNG_COLOR_TYPE_GRAY && depth <= 8 && png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth <= 8) png_set_expand(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // After the update, png_get_rowbytes gives the size of a transformed row, and that is the size
    // the buffers are made for.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    size_t bytes = 0;
    // Widths past kImageMaxSide, and a row size times height that overflows, are refused with
    // ImageDecodeRefuse's value.
    if (width > kImageMaxSide || !ImageRowsBytes(static_cast<int64_t>(rowBytes), height, &bytes))
        return ImageDecodeRefuse(u"PNG", u"size");

    if (!sizeOnly) {
        st->rows = static_cast<uint8_t*>(KY_ALLOC(bytes));
        st->rowPointers = static_cast<png_bytep*>(KY_ALLOC(sizeof(png_bytep) * height));
        // Returning here leaves any block already allocated in st, and DecodePng frees it.
        if (!st->rows || !st->rowPointers) return -1;
        for (uint32_t y = 0; y < height; ++y) st->rowPointers[y] = st->rows + y * rowBytes;
        // Interlaced passes are merged inside this one call; read errors long-jump out of it.
        png_read_image(png, st->rowPointers);
        KY_FREE(st->rowPointers);
        st->rowPointers = nullptr;
        png_read_end(png, nullptr);
    }

    ColorFormatDesc& f = image->format;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(rowBytes);
    const bool greyAlpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA || greyTrns;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        MakePaletteColorFormat(&f);
        png_colorp palette = nullptr;
        int count = 0;
        // Without a PLTE chunk the count is 0 and no palette entry is written.
        if (png_get_PLTE(png, info, &palette, &count) == 0) count = 0;
        if (count > 256) count = 256;
        for (int i = 0; i < count; ++i) {
            f.palette[i][0] = palette[i].blue;
            f.palette[i][1] = palette[i].green;
            f.palette[i][2] = palette[i].red;
            f.palette[i][3] = 0;
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr)) {
            // With count 4 and alphaCount 2, entries 0 and 1 take the file's alpha and entries 2
            // and 3 become 255.
            for (int i = 0; i < count; ++i) f.palette[i][3] = i < alphaCount && alpha ? alpha[i] : 255;
            f.alphaWidth = 8;
            f.alphaShift = 24;
            f.alphaMask = 0xFF000000u;
            f.unusedMask = 0;
        }
    } else if (greyAlpha) {
        // Grey with alpha, from the file or from a transparency chunk.
        ColorFormatSetArgb8(&f);
        // The pitch is set even when only the size is asked for, so it matches the layout a full
        // decode gives.
        image->pitch = static_cast<int32_t>(width * 4);
        if (!sizeOnly) {
            uint8_t* argb = GreyAlphaToArgb(st->rows, rowBytes, width, height);
            if (!argb) return -1;
            KY_FREE(st->rows);
            st->rows = argb;
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY) {
        MakeGrayColorFormat(&f);
    } else if (png_get_channels(png, info) == 4) {
        ColorFormatSetArgb8(&f);
    } else {
        MakeFullColorFormat(&f);
    }
    image->pixels = st->rows;
    // Ownership passes to the image; clearing the pointer keeps DecodePng from freeing it.
    st->rows = nullptr;
    return 0;
}

}  // namespace

int DecodePng(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t signature[8];
    const bool match = StreamReadExact(stream, signature, 8) && std::memcmp(signature, kSignature, 8) == 0;
    // The stream is rewound whether or not the signature matched.
    StreamSeek(stream, 0, kStreamSeekSet);
    if (!match) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    // The blocks live outside this frame so a long jump cannot lose them.
    auto* st = static_cast<PngDecodeState*>(KY_ALLOC_ZEROED(sizeof(PngDecodeState)));
    if (!st) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    // volatile keeps the value reliable after a long jump back to the setjmp.
    volatile int result = -1;
    // setjmp returns nonzero when png_error jumps back, and result then stays -1.
    if (setjmp(png_jmpbuf(png)) == 0) result = DecodePngWith(png, info, st, stream, image, sizeOnly);
    png_destroy_read_struct(&png, &info, nullptr);
    KY_FREE(st->rows);
    KY_FREE(st->rowPointers);
    KY_FREE(st);
    // On any failure, including a refusal, the image is zeroed so that no partial fields or pixel
    // pointer are left.
    if (result != 0) std::memset(image, 0, sizeof *image);
    return result;
}

}  // namespace KyLib

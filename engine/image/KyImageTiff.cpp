// TIFF files through libtiff, reading through the engine's streams.
#include <cstring>

#include <tiffio.h>

#include "memory/KyMemory.h"
#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"

namespace KyLib {
namespace {

struct TiffClientRecord {
    StreamDescriptor* stream;
    int64_t size;
};

tmsize_t TiffStreamRead(thandle_t client, void* buffer, tmsize_t size)
{
    auto* record = static_cast<TiffClientRecord*>(client);
    const int64_t left = record->size - StreamTell(record->stream);
    int64_t n = size < left ? size : left;
    if (n <= 0) return 0;
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    return static_cast<tmsize_t>(StreamReadBytes(record->stream, buffer, static_cast<uint32_t>(n)));
}

tmsize_t TiffStreamWriteNone(thandle_t, void*, tmsize_t size) { return size; }

toff_t TiffStreamSeek(thandle_t client, toff_t offset, int whence)
{
    auto* record = static_cast<TiffClientRecord*>(client);
    const int32_t origin = whence == SEEK_CUR ? kStreamSeekCur : whence == SEEK_END ? kStreamSeekEnd : kStreamSeekSet;
    StreamSeek(record->stream, static_cast<int64_t>(offset), origin);
    return static_cast<toff_t>(StreamTell(record->stream));
}

int TiffStreamClose(thandle_t) { return 0; }
toff_t TiffStreamSize(thandle_t client) { return static_cast<toff_t>(static_cast<TiffClientRecord*>(client)->size); }
int TiffStreamMap(thandle_t, void**, toff_t*) { return 0; }
void TiffStreamUnmap(thandle_t, void*, toff_t) {}

}  // namespace

int DecodeTiff(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    TiffClientRecord record{stream, 0};
    const int64_t here = StreamTell(stream);
    record.size = StreamSize(stream);
    uint8_t order[2];
    if (here < 0 || record.size < 0 || !StreamReadExact(stream, order, 2) || (order[0] != 'I' && order[0] != 'M') ||
        order[1] != order[0])
        return -1;
    StreamSeek(stream, -2, kStreamSeekCur);
    TIFF* tiff = TIFFClientOpen("Read", "r", &record, TiffStreamRead, TiffStreamWriteNone, TiffStreamSeek,
                                TiffStreamClose, TiffStreamSize, TiffStreamMap, TiffStreamUnmap);
    if (!tiff) return -1;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    // A missing tag means one strip; 0 and values past the height are read as
    // one strip too.
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0 ||
        rowsPerStrip > height)
        rowsPerStrip = height;
    size_t pixelBytes = 0, stripBytes = 0;
    if (height != 0 && (!ImageBytes(width, height, 4, &pixelBytes) || !ImageBytes(width, rowsPerStrip, 4, &stripBytes))) {
        TIFFClose(tiff);
        return ImageDecodeRefuse(u"TIFF", u"size");
    }
    ColorFormatSetArgb8(&image->format);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(width * 4);
    if (sizeOnly || height == 0) {
        TIFFClose(tiff);
        return 0;
    }
    auto* strip = static_cast<uint32_t*>(KY_ALLOC(stripBytes));
    auto* pixels = static_cast<uint8_t*>(KY_ALLOC(pixelBytes));
    int result = strip && pixels ? 0 : -1;
    for (uint32_t row = 0; result == 0 && row < height; row += rowsPerStrip) {
        if (!TIFFReadRGBAStrip(tiff, row, strip)) {
            result = ImageDecodeRefuse(u"TIFF", u"strip");
            break;
        }
        const uint32_t n = rowsPerStrip < height - row ? rowsPerStrip : height - row;
        for (uint32_t i = 0; i < n; ++i) {
            // The strip comes bottom line first.
            const uint32_t* in = strip + size_t{i} * width;
            uint8_t* out = pixels + (size_t{row} + n - 1 - i) * width * 4;
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                const uint32_t v = in[x];
                out[0] = static_cast<uint8_t>(v >> 16);
                out[1] = static_cast<uint8_t>(v >> 8);
                out[2] = static_cast<uint8_t>(v);
                out[3] = static_cast<uint8_t>(v >> 24);
            }
        }
    }
    TIFFClose(tiff);
    KY_FREE(strip);
    if (result != 0) {
        KY_FREE(pixels);
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    image->pixels = pixels;
    return 0;
}

}  // namespace KyLib

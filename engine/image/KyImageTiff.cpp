// TIFF files through libtiff, reading through the engine's streams.
#include <cstring>

#include <tiffio.h>

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Samples per pixel beyond colour, alpha and a few extra channels.
constexpr uint16_t kTiffSamplesMax = 8;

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

// Whether the file's alpha is straight (unassociated) and comes out of the
// library's RGBA reader premultiplied: RGB with straight alpha does, grey
// with alpha does not.
bool PremultipliedByReader(TIFF* tiff)
{
    uint16_t photometric = 0, extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB) return false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) || extraCount == 0 || !extraTypes)
        return false;
    return extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
}

// Whether the straight alpha can be read as stored instead: 8-bit samples,
// red, green, blue and the alpha interleaved in strips, top row first. The
// library's RGBA reader premultiplies, and dividing by the alpha again
// cannot give back what that lost.
bool StraightSamplesReadable(TIFF* tiff, uint32_t width, uint16_t* samples)
{
    uint16_t bits = 0, planar = 0, orientation = 0, extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    return !TIFFIsTiled(tiff) && bits == 8 && planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
           *samples >= 4 && *samples - extraCount == 3 &&
           TIFFScanlineSize64(tiff) >= static_cast<uint64_t>(width) * *samples;
}

// Reads the rows of such a file into B, G, R, A bytes: 0, or -1.
int ReadStraightRows(TIFF* tiff, uint32_t width, uint32_t height, uint16_t samples, uint8_t* pixels)
{
    auto* line = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(TIFFScanlineSize64(tiff))));
    if (!line) return -1;
    int result = 0;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line, y, 0) < 0) {
            result = ImageDecodeRefuse(u"TIFF", u"scan line");
            break;
        }
        uint8_t* out = pixels + size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const uint8_t* in = line + size_t{x} * samples;
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    KY_FREE(line);
    return result;
}

// Undoes the reader's premultiplication of one channel: c = v * a / 255.
uint8_t Unpremultiply(uint32_t channel, uint32_t alpha)
{
    if (alpha == 0) return 0;
    const uint32_t value = (channel * 255 + alpha / 2) / alpha;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// The reader's packed pixels (red in the low byte) as B, G, R, A bytes; in
// and out may be the same memory.
void StoreRow(const uint32_t* in, uint8_t* out, uint32_t width, bool straight)
{
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        uint32_t v;
        std::memcpy(&v, in + x, sizeof v);
        const uint32_t alpha = v >> 24;
        uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
        if (straight && alpha != 255)
            r = Unpremultiply(r, alpha), g = Unpremultiply(g, alpha), b = Unpremultiply(b, alpha);
        out[0] = static_cast<uint8_t>(b);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(r);
        out[3] = static_cast<uint8_t>(alpha);
    }
}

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
    // The library sizes its own buffers by the samples per pixel: a count no
    // picture has (or more than one index per palette pixel) is refused
    // before it costs anything.
    uint16_t samples = 1, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples == 0 || samples > kTiffSamplesMax ||
        (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_PALETTE && samples != 1)) {
        TIFFClose(tiff);
        return ImageDecodeRefuse(u"TIFF", u"samples per pixel");
    }
    // A missing tag means one strip; 0 and values past the height are read as
    // one strip too.
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    // Tiles go through the whole-image reader; strips strip by strip.
    const bool tiled = TIFFIsTiled(tiff) != 0;
    size_t pixelBytes = 0, stripBytes = 0;
    if (height != 0 &&
        (!ImageBytes(width, height, 4, &pixelBytes) || (!tiled && !ImageBytes(width, rowsPerStrip, 4, &stripBytes)))) {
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
    const bool straight = PremultipliedByReader(tiff);
    const bool asStored = straight && StraightSamplesReadable(tiff, width, &samples);
    auto* strip = tiled || asStored ? nullptr : static_cast<uint32_t*>(KY_ALLOC(stripBytes));
    auto* pixels = static_cast<uint8_t*>(KY_ALLOC(pixelBytes));
    int result = (strip || tiled || asStored) && pixels ? 0 : -1;
    if (result == 0 && asStored) result = ReadStraightRows(tiff, width, height, samples, pixels);
    if (result == 0 && tiled) {
        auto* raster = reinterpret_cast<uint32_t*>(pixels);
        if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, ORIENTATION_TOPLEFT, 0))
            result = ImageDecodeRefuse(u"TIFF", u"tile");
        else
            for (uint32_t y = 0; y < height; ++y)
                StoreRow(raster + size_t{y} * width, pixels + size_t{y} * width * 4, width, straight);
    }
    for (uint32_t row = 0; result == 0 && !tiled && !asStored && row < height; row += rowsPerStrip) {
        if (!TIFFReadRGBAStrip(tiff, row, strip)) {
            result = ImageDecodeRefuse(u"TIFF", u"strip");
            break;
        }
        const uint32_t n = rowsPerStrip < height - row ? rowsPerStrip : height - row;
        for (uint32_t i = 0; i < n; ++i) {
            // The strip comes bottom line first.
            StoreRow(strip + size_t{i} * width, pixels + (size_t{row} + n - 1 - i) * width * 4, width, straight);
        }
    }
    TIFFClose(tiff);
    if (strip) KY_FREE(strip);
    if (result != 0) {
        KY_FREE(pixels);
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    image->pixels = pixels;
    return 0;
}

}  // namespace KyLib

#pragma once
// Image loading: the settings of one load, the decoder table (BMP, JPEG, PNG,
// TGA, DDS, TIFF, raw "BGRA", tried in that order, by content only), loads
// from files and from memory with a separate alpha image, and the hand-over
// as DIB data.
#include <cstdint>
#include <cstdio>

#include "file/KyStream.h"
#include "image/KyBaseImage.h"
#include "win/gdi_dib.h"

namespace KyLib {

// A decoder of the table: 0 when it recognised and decoded the data, -1
// otherwise (with nothing left allocated). With the size-only flag it fills
// everything but the pixels.
using ImageDecoder = int (*)(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
// A caller-registered decoder, tried before the table.
using ImageUserDecoder = int (*)(StreamDescriptor* stream, BaseImage* image);

constexpr int kImageUserDecoderMax = 10;

struct ImageLoadParams {
    ImageUserDecoder userDecoders[kImageUserDecoderMax];
    int32_t userDecoderCount;
    int32_t sizeOnly;
    StreamFunctionTable fileFunctions;
    StreamFunctions fileStreamFunctions;
    StreamFunctions memoryStreamFunctions;
    int32_t premultipliedAlphaLoad;
    int32_t colorKeyUse;
    int32_t colorKey;  // 0x00RRGGBB
};

struct ImageSystemStateRecord {
    int32_t started;
    int32_t bmp32AlphaCheck;
    int32_t dibCreateFlag1;
    int32_t dibCreateFlag2;
    int32_t premultipliedAlphaLoad;
    int32_t colorKeyUse;
    int32_t colorKey;
};
extern ImageSystemStateRecord ImageSystemState;

// The table, null-terminated.
extern const ImageDecoder ImageDecoderTable[];

int ImageSystemStartUp();
int ImageSystemShutDown();
int ImageLoadParamsDecoders(ImageLoadParams* params, int sizeOnly);
int ImageLoadParamsDefault(ImageLoadParams* params, int sizeOnly);

// The size of the BITMAPINFO block that DIB loads hand out (header and 256
// palette entries, with room to spare).
constexpr size_t kDibInfoBytes = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + 4;

int ImageLoadCore(const ImageLoadParams* params, const char16_t* path, const void* memory, uint32_t memorySize,
                  int memoryFlag, int dibFlag, int mirrorFlag, BaseImage* imageOut, BITMAPINFO** infoOut,
                  void** bitsOut);
int ImageLoadA(const char* path, const void* memory, uint32_t memorySize, int memoryFlag, int dibFlag, int mirrorFlag,
               BaseImage* imageOut, BITMAPINFO** infoOut, void** bitsOut);
int ImageLoadToBaseImageA(const char* path, const void* memory, uint32_t memorySize, int memoryFlag,
                          BaseImage* imageOut, int mirrorFlag);
int ImageDecodeStream(const ImageLoadParams* params, StreamDescriptor* stream, BaseImage* image);
// 0 when both images loaded, 1 when only the colour image did, -1 when the
// colour image failed. Alpha source 0: the "_a" file named after the path;
// 1: the second memory image.
int ImageLoadWithAlphaCore(const ImageLoadParams* params, const char16_t* path, const void* colorMemory,
                           uint32_t colorSize, int memoryFlag, const void* alphaMemory, uint32_t alphaSize,
                           int alphaSource, BaseImage* colorOut, BaseImage* alphaOut, int mirrorFlag);
int ImageLoadWithAlphaW(const char16_t* path, const void* colorMemory, uint32_t colorSize, int memoryFlag,
                        const void* alphaMemory, uint32_t alphaSize, int alphaSource, BaseImage* colorOut,
                        BaseImage* alphaOut, int mirrorFlag);
int ImageLoadWithAlphaA(const char* path, const void* colorMemory, uint32_t colorSize, int memoryFlag,
                        const void* alphaMemory, uint32_t alphaSize, int alphaSource, BaseImage* colorOut,
                        BaseImage* alphaOut, int mirrorFlag);
// picture.png -> picture_a.png; 0, or -1 when the name does not fit (the
// output is then an empty string).
int AlphaImagePathMake(const char16_t* path, char16_t* out, int bytes);

// The decoders.
int DecodeBmp(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodeJpeg(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodePng(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodeTga(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodeDds(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodeTiff(StreamDescriptor* stream, BaseImage* image, int sizeOnly);
int DecodeRawBgra(StreamDescriptor* stream, BaseImage* image, int sizeOnly);

// The temporary file of the JPEG library's backing store, or null.
std::FILE* OpenJpegBackingStoreFile();

// DIB conversions.
int BaseImageFromDib(const BITMAPINFO* info, const void* bits, BaseImage* imageOut, int copyFlag);
int BaseImageToDibData(const BaseImage* image, BITMAPINFO* infoOut, void** bitsOut, int copyFlag, int rgb24Flag);
HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* bits, int mirrorFlag, const ColorFormatDesc* requested);
HBITMAP ImageLoadAsDib(const char16_t* path, const void* memory, uint32_t memorySize, int memoryFlag, int mirrorFlag,
                       const ColorFormatDesc* requested);
HBITMAP ImageFileLoadAsDib(const char16_t* path, int mirrorFlag, const ColorFormatDesc* requested);

}  // namespace KyLib

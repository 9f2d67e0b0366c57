// Fuzz target: the Tiff decoder over memory images.
#include "ImageFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KyFuzz::DecodeOnce(KyLib::DecodeTiff, data, size);
}

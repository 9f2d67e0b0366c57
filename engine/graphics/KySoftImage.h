#pragma once
// SoftImage handles (kind 2): a handle header followed by one CPU-side image.
#include "handle/KyHandle.h"
#include "image/KyBaseImage.h"

namespace KyLib {

struct SoftImageObject {
    HandleHeader header;
    BaseImage image;
};

constexpr int32_t kSoftImageMaxCount = 8192;

int RegisterSoftImageKind();
int UnregisterSoftImageKind();
int DeleteAllSoftImages();

}  // namespace KyLib

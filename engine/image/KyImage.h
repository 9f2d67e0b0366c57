#pragma once
// Images: image records, pixel conversion, image operations and the decoder
// table.
#include "image/KyBaseImage.h"
#include "image/KyImageLoad.h"
#include "image/KyImageOps.h"
#include "image/KyPixelConvert.h"
#include "image/KyYuv.h"

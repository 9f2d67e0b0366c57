#pragma once
// Fixtures of the blitter tests: the drawing state, source images made from
// pixel lists, and snapshots of images for the reference model.
#include <cstdint>
#include <vector>

#include "BlitReference.h"
#include "SoftTestSupport.h"
#include "soft/KyMemImg.h"

namespace KyBlitTest {

// Sets the software renderer's state (and the MMX-usable flag); builds the
// tables, with blend weights equal to the blend-image bytes, the first time.
void StateSet(const RECT& clip, int32_t mode, int32_t p, uint32_t bright = 0xFFFFFF, int mmx = 1);
// The same state as the reference model sees it.
KyBlitRef::State StateQuery();

struct SourceDesc {
    int w = 1, h = 1;
    int format = 1;
    bool palette = false, alpha = false;
    uint32_t transparent = 0;
    std::vector<uint32_t> px;       // row by row, as the store holds them
    std::vector<uint32_t> entries;  // palette entries (up to 256)
};
// Creates the source image described.
void SourceMake(KySoftTest::ScopedMemImg& image, const SourceDesc& desc);
// A one-byte blend image holding `bytes` row by row.
void BlendMake(KySoftTest::ScopedMemImg& image, int w, int h, const std::vector<uint8_t>& bytes);

KyBlitRef::Image Snapshot(const KyLib::MEMIMG& view);
KyBlitRef::Blend BlendSnapshot(const KyLib::MEMIMG& view);

}  // namespace KyBlitTest

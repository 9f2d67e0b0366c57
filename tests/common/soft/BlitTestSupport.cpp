/*
 * Prepares the blitter tests. StateSet writes the renderer's global clip, blend, bright and MMX
 * settings, and StateQuery reads them back into the reference model's State, so the model sees
 * whatever was set last. SourceMake and BlendMake fill images from flat row-major lists. Snapshot
 * and BlendSnapshot copy images back out through the row pitch into flat vectors indexed y * w +
 * x.
 */
#include "BlitTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/KyProcessor.h"
#include "soft/KySoftRender.h"

namespace KyBlitTest {

using namespace KyLib;
using KySoftTest::ReadPixel;
using KySoftTest::WritePixel;

void StateSet(const RECT& clip, int32_t mode, int32_t p, uint32_t bright, int mmx)
{
    // A function-local static, so the tables and weights are built on the first call only; later
    // calls just set the state.
    static const bool built = [] {
        SoftRenderTablesBuild();
        BlendImageWeightTableBuild(128, 255);  // weight = byte
        return true;
    }();
    (void)built;
    SoftRenderClipRectSet(&clip);
    SoftRenderBlendSet(mode, p);
    SoftRenderBrightSet(bright);
    MmxUsableSet(mmx);
}

KyBlitRef::State StateQuery()
{
    const SoftRenderStateRecord& s = SoftRenderState;
    // MMX counts as on only when the query returns exactly 1.
    return {s.clipRect, s.blendMode, s.blendParam, s.brightColor, MmxUsableQuery() == 1};
}

void SourceMake(KySoftTest::ScopedMemImg& image, const SourceDesc& desc)
{
    ASSERT_EQ(MemImgCreate(image.get(), desc.w, desc.h, desc.transparent, desc.format, desc.palette, desc.alpha), 0);
    size_t i = 0;
    for (int y = 0; y < desc.h; ++y)
        for (int x = 0; x < desc.w; ++x) WritePixel(image.image, x, y, i < desc.px.size() ? desc.px[i++] : 0);
    if (desc.palette) {
        // A 32-bit palette takes the first 4 bytes of each entry value and a 16-bit palette the
        // first 2.
        const size_t bytes = desc.format == 1 ? 4 : 2;
        for (size_t e = 0; e < desc.entries.size(); ++e)
            std::memcpy(image->store->palette + e * bytes, &desc.entries[e], bytes);
        image->store->paletteCount = static_cast<int32_t>(desc.entries.size());
    }
}

void BlendMake(KySoftTest::ScopedMemImg& image, int w, int h, const std::vector<uint8_t>& bytes)
{
    ASSERT_EQ(MemImgCreate(image.get(), w, h, 0, kMemImgFormat8, 0, 0), 0);
    // Store rows lie pitch bytes apart while `bytes` is packed w per row, so it must hold at least
    // w * h values.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->pixels[y * image->store->pitch + x] = bytes[static_cast<size_t>(y) * w + x];
}

KyBlitRef::Image Snapshot(const MEMIMG& view)
{
    const MemImgStore& store = *view.store;
    KyBlitRef::Image out;
    out.w = view.width;
    out.h = view.height;
    out.format = store.formatIndex;
    out.palette = store.paletteFlag == 1;
    out.alpha = store.alphaFlag == 1;
    out.transparent = store.transparentColor;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) out.px.push_back(ReadPixel(view, x, y));
    if (out.palette) {
        const size_t bytes = store.formatIndex == 1 ? 4 : 2;
        // All 256 entries are read, whatever paletteCount says.
        for (size_t e = 0; e < 256; ++e) {
            uint32_t v = 0;
            std::memcpy(&v, store.palette + e * bytes, bytes);
            out.entries.push_back(v);
        }
    }
    return out;
}

KyBlitRef::Blend BlendSnapshot(const MEMIMG& view)
{
    KyBlitRef::Blend out{view.width, view.height, {}};
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) out.px.push_back(view.pixels[y * view.store->pitch + x]);
    return out;
}

}  // namespace KyBlitTest

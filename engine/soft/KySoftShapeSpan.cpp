// Solid fill, packed add and subtract over whole 32-bit spans: plain loops
// in the baseline and the 256-bit form (KY_VECTOR_CLONES). Both give the
// bytes of the one-pixel rules.
#include <cstring>

#include "base/KyProcessor.h"
#include "soft/KySoftShapeRules.h"

namespace KyLib::SoftShape {

template <class Op>
inline void SpanApply(uint8_t* p, int32_t count, Op op)
{
    const auto one = [&](int32_t i) {
        uint32_t d;
        std::memcpy(&d, p + 4 * i, 4);
        d = op(d);
        std::memcpy(p + 4 * i, &d, 4);
    };
    // Single pixels up to a 32-byte boundary, so that no vector of the body
    // straddles a cache line; then the body.
    int32_t i = 0;
    for (; i < count && ((reinterpret_cast<uintptr_t>(p) + 4u * static_cast<uint32_t>(i)) & 31) != 0; ++i) one(i);
#pragma GCC unroll 4
    for (; i < count; ++i) one(i);
}

KY_VECTOR_CLONES void SpanFill32(uint8_t* p, int32_t count, uint32_t s)
{
    SpanApply(p, count, [s](uint32_t) { return s; });
}

KY_VECTOR_CLONES void SpanAdd32(uint8_t* p, int32_t count, uint32_t a)
{
    SpanApply(p, count, [a](uint32_t d) { return SoftPixel::PackedAdd32(d, a); });
}

KY_VECTOR_CLONES void SpanSub32(uint8_t* p, int32_t count, uint32_t a)
{
    SpanApply(p, count, [a](uint32_t d) { return SoftPixel::PackedSub32(d, a); });
}

}  // namespace KyLib::SoftShape

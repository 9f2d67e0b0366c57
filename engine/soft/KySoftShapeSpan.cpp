// Packed add and subtract over whole 32-bit spans: plain loops, built for
// the baseline processor and for one with 256-bit vectors, the better chosen
// when the program starts. Both give the bytes of the one-pixel rules.
#include <cstring>

#include "soft/KySoftShapeRules.h"

namespace KyLib::SoftShape {

// The choice runs before the sanitizers' run-times start, so sanitized builds
// keep the baseline form.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KY_SPAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KY_SPAN_CLONES
#endif

template <class Op>
inline void SpanApply(uint8_t* p, int32_t count, Op op)
{
    for (int32_t i = 0; i < count; ++i) {
        uint32_t d;
        std::memcpy(&d, p + 4 * i, 4);
        d = op(d);
        std::memcpy(p + 4 * i, &d, 4);
    }
}

KY_SPAN_CLONES void SpanAdd32(uint8_t* p, int32_t count, uint32_t a)
{
    SpanApply(p, count, [a](uint32_t d) { return SoftPixel::PackedAdd32(d, a); });
}

KY_SPAN_CLONES void SpanSub32(uint8_t* p, int32_t count, uint32_t a)
{
    SpanApply(p, count, [a](uint32_t d) { return SoftPixel::PackedSub32(d, a); });
}

}  // namespace KyLib::SoftShape

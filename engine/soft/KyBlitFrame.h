#pragma once
// What the two image blitters share: the checks and per-call values of a
// call, and the choice of one loop for the drawing state. A member supplies
// its traversal as M::Loop<format, source kind, class, blend image, rule>
// (and, for the plain member, M::PairLoop for the 16-bit pair add and
// subtract); Run picks and runs the one loop of the call.
#include <cstdint>
#include <type_traits>

#include "soft/KyBlitRules.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"
#include "win/types.h"

namespace KyLib::Blit {

// The drawing state of one call.
struct Call {
    Fmt fmt;
    Kind kind;
    uint32_t mode;  // compared unsigned: negative modes draw nothing
    uint32_t p;
    bool blend;  // a blend image is passed
    bool white;  // the bright colour modulates nothing
    bool transparent;
    bool mmx;  // the MMX-usable flag is 1
    uint32_t transparentColor;
};

// The images of a call: the destination, the source and the blend image
// (null without one), at their first pixels drawn or read, with the size of
// the drawn area.
struct Surfaces {
    uint8_t* dst;
    ptrdiff_t dstPitch;
    const uint8_t* src;
    ptrdiff_t srcPitch;
    const uint8_t* blend;
    ptrdiff_t blendPitch;
    int32_t w, h;
};
// Surfaces at pixel (dx, dy) of the destination and (sx, sy) of the source
// and the blend image.
Surfaces SurfacesAt(const Call& call, MEMIMG* destination, int64_t dx, int64_t dy, const MEMIMG* source,
                    const MEMIMG* blendImage, int64_t sx, int64_t sy);

// Checks a call (valid views, the same format index 0 or 1, a destination
// without palette or alpha, a valid blend image or none) and fills its state
// and constants; false when nothing may be drawn.
bool CallPrepare(const MEMIMG* destination, const MEMIMG* source, int32_t transparent, const MEMIMG* blendImage,
                 Call* call, Ctx* ctx);
// Bytes per pixel of the call's source and destination.
inline int SourceBytes(const Call& call)
{
    if (call.kind == Kind::kPalette) return 1;
    return call.fmt == Fmt::k32 || call.kind == Kind::kAlpha ? 4 : 2;
}
inline int DestBytes(const Call& call) { return call.fmt == Fmt::k32 ? 4 : 2; }
// The clip rectangle of SoftRenderState, kept inside the destination.
RECT DestinationClip(const MEMIMG* destination);

// The transparent test of a loop; sets ctx.key. `low` compares a palette
// index with the low byte of the transparent colour and a 16-bit pixel with
// its low 16 bits, as the loops written for speed do; otherwise the whole
// colour is compared, and a colour that no pixel can equal needs no test.
inline Cls KeyClass(const Call& call, bool low, Ctx& ctx)
{
    if (!call.transparent) return Cls::kAll;
    const uint32_t range = call.kind == Kind::kPalette ? 0xFFu : call.fmt == Fmt::k16 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t key = call.transparentColor;
    if (low) key &= range;
    else if (key > range) return Cls::kAll;
    ctx.key = key;
    return Cls::kKey;
}

template <class Fn>
inline void Pick(bool b, Fn&& fn)
{
    if (b) fn(std::true_type{});
    else fn(std::false_type{});
}

// A mode's general loops: one per blend image, bright colour, alpha and
// transparent flag. `lowKey`: the variant without blend image and with bright
// white compares with the low bits (Call::KeyClass).
template <class M, Fmt F, Kind K, template <Fmt, bool, bool> class RuleT>
void RunRule(const Call& call, Ctx& ctx, const typename M::Job& job, bool lowKey)
{
    Pick(call.blend, [&](auto blend) {
        Pick(call.white, [&](auto white) {
            constexpr bool kBlend = decltype(blend)::value, kWhite = decltype(white)::value;
            using Rule = RuleT<F, kBlend, kWhite>;
            if constexpr (K == Kind::kAlpha) {
                if (call.transparent) M::template Loop<F, K, Cls::kAlphaKey, kBlend, Rule>(job, ctx);
                else M::template Loop<F, K, Cls::kAlphaAll, kBlend, Rule>(job, ctx);
            } else if (KeyClass(call, lowKey && !kBlend && kWhite, ctx) == Cls::kKey) {
                M::template Loop<F, K, Cls::kKey, kBlend, Rule>(job, ctx);
            } else {
                M::template Loop<F, K, Cls::kAll, kBlend, Rule>(job, ctx);
            }
        });
    });
}

// A loop written for speed: no blend image, bright white, no alpha.
template <class M, Fmt F, Kind K, class Rule>
void RunFast(const Call& call, Ctx& ctx, const typename M::Job& job, bool lowKey)
{
    if (KeyClass(call, lowKey, ctx) == Cls::kKey) M::template Loop<F, K, Cls::kKey, false, Rule>(job, ctx);
    else M::template Loop<F, K, Cls::kAll, false, Rule>(job, ctx);
}
template <class M, Kind K, class Pair>
void RunPair(const Call& call, Ctx& ctx, const typename M::Job& job)
{
    if (KeyClass(call, true, ctx) == Cls::kKey) M::template PairLoop<K, Cls::kKey, Pair>(job, ctx);
    else M::template PairLoop<K, Cls::kAll, Pair>(job, ctx);
}

template <class M, Fmt F, Kind K>
void RunMode(const Call& call, Ctx& ctx, const typename M::Job& job)
{
    constexpr bool kPlain = M::kPlain;
    // The situation of the loops written for speed.
    const bool fast = !call.blend && call.white && K != Kind::kAlpha;
    switch (call.mode) {
    case kSoftBlendAlpha:
        if (call.p == 0) return;
        if (call.p != 255) {
            if constexpr (kPlain && K != Kind::kAlpha) {
                using Halve = WholeRule<std::conditional_t<F == Fmt::k32, HalveOp32, HalveOp16>>;
                if (fast && call.p == 128) return RunFast<M, F, K, Halve>(call, ctx, job, true);
                if constexpr (F == Fmt::k16) {
                    if (fast) return RunFast<M, F, K, Lerp63Rule>(call, ctx, job, true);
                }
            }
            return RunRule<M, F, K, AlphaRule>(call, ctx, job, false);
        }
        [[fallthrough]];  // p = 255 draws as the copy mode
    case kSoftBlendCopy:
        if constexpr (kPlain && K == Kind::kAlpha) {
            // The plain copy moves alpha pixels whole when nothing weights them.
            if (!call.blend && call.white && !call.transparent)
                return M::template Loop<F, K, Cls::kAll, false, CopyRule<F, false, true>>(job, ctx);
        }
        // The stretched copy compares a palette index with the whole colour.
        return RunRule<M, F, K, CopyRule>(call, ctx, job, kPlain || K != Kind::kPalette);
    case kSoftBlendAdd:
        if (call.p == 0) return;
        if (fast && call.p == 255) {
            if constexpr (kPlain && K != Kind::kAlpha && F == Fmt::k32) {
                if (call.mmx) return RunFast<M, F, K, WholeRule<SatAddOp>>(call, ctx, job, true);
                return RunFast<M, F, K, WholeRule<ReducedAddOp>>(call, ctx, job, true);
            } else if constexpr (kPlain && K != Kind::kAlpha) {
                return RunPair<M, K, PairAddRule>(call, ctx, job);
            } else if constexpr (K != Kind::kAlpha) {
                // The general add with terms equal to the channels.
                return RunFast<M, F, K, WholeRule<PackedAddOp<F>>>(call, ctx, job, false);
            }
        }
        return RunRule<M, F, K, AddRule>(call, ctx, job, false);
    case kSoftBlendSub:
        if (call.p == 0) return;
        // Both members have p = 255 loops; the plain member's compare with
        // the low bits. Without MMX they are the general subtract of the
        // channels themselves.
        if (fast && call.p == 255) {
            if constexpr (K != Kind::kAlpha && F == Fmt::k32) {
                if (call.mmx) return RunFast<M, F, K, WholeRule<SatSubOp>>(call, ctx, job, kPlain);
                return RunFast<M, F, K, WholeRule<PackedSubOp<F>>>(call, ctx, job, kPlain);
            } else if constexpr (kPlain && K != Kind::kAlpha) {
                return RunPair<M, K, PairSubRule>(call, ctx, job);
            } else if constexpr (K != Kind::kAlpha) {
                return RunFast<M, F, K, WholeRule<PackedSubOp<F>>>(call, ctx, job, false);
            }
        }
        return RunRule<M, F, K, SubRule>(call, ctx, job, false);
    case kSoftBlendMul: return RunRule<M, F, K, MulRule>(call, ctx, job, false);
    case kSoftBlendInvAlpha: return RunRule<M, F, K, InvAlphaRule>(call, ctx, job, false);
    case kSoftBlendMulAlpha: return RunRule<M, F, K, MulAlphaRule>(call, ctx, job, false);
    default: return;  // modes 5 to 9 and outside 0..11 draw nothing
    }
}

// Runs the loop of the call.
template <class M>
void Run(const Call& call, Ctx ctx, const typename M::Job& job)
{
    Pick(call.fmt == Fmt::k32, [&](auto wide) {
        constexpr Fmt F = decltype(wide)::value ? Fmt::k32 : Fmt::k16;
        switch (call.kind) {
        case Kind::kDirect: return RunMode<M, F, Kind::kDirect>(call, ctx, job);
        case Kind::kAlpha: return RunMode<M, F, Kind::kAlpha>(call, ctx, job);
        case Kind::kPalette: return RunMode<M, F, Kind::kPalette>(call, ctx, job);
        }
    });
}

}  // namespace KyLib::Blit

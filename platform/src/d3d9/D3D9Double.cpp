// The knobs, the recording double's call and draw lists, device loss, and
// the count of live stand-in objects.
#include <atomic>
#include <cstdio>

#include "D3D9Objects.h"

namespace KyPlatform {
namespace {

// Holds all mutable state in one place: the device-loss flag, the active knobs, the recorded call
// text and draws, and one use counter for each D3D9Kind.
struct DoubleState {
    bool lost = false;
    D3D9Knobs knobs;
    std::vector<std::string> calls;
    std::vector<D3D9DrawRecord> draws;
    int uses[static_cast<int>(D3D9Kind::Count)] = {};
};

DoubleState& State()
{
    // Allocated once and never freed, so the state stays reachable from destructors that run
    // during program exit.
    static auto* state = new DoubleState();
    return *state;
}

// gLive counts existing LiveTokens, and gNextId hands out ids starting at 1.
std::atomic<int> gLive{0};
std::atomic<uint64_t> gNextId{1};

void ResetUses()
{
    for (int& count : State().uses) count = 0;
}

}  // namespace

void D3D9KnobsSet(const D3D9Knobs& knobs)
{
    State().knobs = knobs;
    // Resetting the counters makes failAt count from this call onward.
    ResetUses();
}

void D3D9DoubleEnable(const D3D9Knobs& knobs)
{
    DoubleState& state = State();
    D9::gDoubleOn = true;
    state.knobs = knobs;
    // Earlier calls and draws are dropped, while the device-loss flag is left as it was.
    state.calls.clear();
    state.draws.clear();
    ResetUses();
}

void D3D9DoubleDisable()
{
    D9::gDoubleOn = false;
    // Knobs go back to their defaults, but recorded calls and draws stay for inspection.
    State().knobs = D3D9Knobs{};
    ResetUses();
}

bool D3D9DoubleEnabled() { return D9::gDoubleOn; }

// Returned by reference so callers can read or clear the lists in place.
std::vector<std::string>& D3D9DoubleCalls() { return State().calls; }

std::vector<D3D9DrawRecord>& D3D9DoubleDraws() { return State().draws; }

void D3D9DeviceLoss(bool lost) { State().lost = lost; }

int D3D9LiveObjects() { return gLive.load(); }

namespace D9 {

bool gDoubleOn = false;

const D3D9Knobs& Knobs() { return State().knobs; }

bool DeviceLost() { return State().lost; }

void Record(std::string call)
{
    // With recording off, the string built by the caller is simply discarded.
    if (gDoubleOn) State().calls.push_back(std::move(call));
}

void RecordDraw(D3D9DrawRecord record)
{
    if (gDoubleOn) State().draws.push_back(std::move(record));
}

bool Allowed(D3D9Kind kind)
{
    DoubleState& state = State();
    // The counter rises on every call. The call fails when kind matches and the count lies in
    // [failAt, failAt + failCount); for example, with failAt 2 and failCount 1 the first call
    // passes, the second fails and the third passes, and a failCount of 0 never fails.
    const int count = ++state.uses[static_cast<int>(kind)];
    return !(state.knobs.failKind == kind && count >= state.knobs.failAt &&
             count < state.knobs.failAt + state.knobs.failCount);
}

std::string Hex(uint32_t value)
{
    char text[16];
    // "0x%X" of a 32-bit value needs at most 11 bytes including the terminator, so 16 is enough.
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Only nullness is recorded, which keeps addresses out of the call strings.
std::string Ptr(const void* pointer) { return pointer ? "obj" : "null"; }

uint64_t NextId() { return gNextId++; }

// A token counts toward the live total. When Double() is off and a context is live, it also holds
// a context reference until it is destroyed.
LiveToken::LiveToken() : gl(!gDoubleOn && KyGpu::ContextLive())
{
    ++gLive;
    if (gl) KyGpu::ContextAcquire();
}

LiveToken::~LiveToken()
{
    --gLive;
    if (gl) KyGpu::ContextRelease();
}

// Holds the context only if acquire is true and a context is live; the destructor releases only
// what was acquired.
ContextHold::ContextHold(bool acquire) : gl(acquire && KyGpu::ContextLive())
{
    if (gl) KyGpu::ContextAcquire();
}

ContextHold::~ContextHold()
{
    if (gl) KyGpu::ContextRelease();
}

}  // namespace D9
}  // namespace KyPlatform

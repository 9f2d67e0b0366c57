// The recording double's knobs and call list, and the count of live
// stand-in objects.
#include <cstdio>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

// All recording-double state: the knobs, the call list, and per-kind creation counts indexed by
// D3D11Kind.
struct DoubleState {
    D3D11DoubleKnobs knobs;
    std::vector<std::string> calls;
    int created[static_cast<int>(D3D11Kind::Count)] = {};
};

DoubleState& State()
{
    // Created on first use and never deleted.
    static auto* state = new DoubleState();
    return *state;
}

// Count of every object holding a LiveToken, read by D3D11LiveObjects.
std::atomic<int> gLive{0};

}  // namespace

// Plain flag read by the recording, creation and LiveToken checks.
bool gD3D11DoubleOn = false;

// Enabling also clears the call list and every creation count, so failAt counts from this point.
void D3D11DoubleEnable(const D3D11DoubleKnobs& knobs)
{
    DoubleState& state = State();
    gD3D11DoubleOn = true;
    state.knobs = knobs;
    state.calls.clear();
    for (int& count : state.created) count = 0;
}

void D3D11DoubleDisable() { gD3D11DoubleOn = false; }

bool D3D11DoubleEnabled() { return gD3D11DoubleOn; }

std::vector<std::string>& D3D11DoubleCalls() { return State().calls; }

int D3D11LiveObjects() { return gLive.load(); }

uint64_t GpuBufferStorageCount() { return KyGpu::BufferStorageCount(); }

const D3D11DoubleKnobs& DoubleKnobs() { return State().knobs; }

void DoubleRecord(std::string call)
{
    if (gD3D11DoubleOn) State().calls.push_back(std::move(call));
}

bool CreationAllowed(D3D11Kind kind)
{
    DoubleState& state = State();
    if (!gD3D11DoubleOn) return true;
    const int count = ++state.created[static_cast<int>(kind)];
    // Counts only while the double is on. Only the creation whose count equals failAt for failKind
    // fails: failAt 2 on SwapChain fails the second swap chain, while the first and third succeed.
    return !(state.knobs.failKind == kind && state.knobs.failAt == count);
}

std::string Hex(uint32_t value)
{
    char text[16];
    // Example: 255 gives "0xFF".
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A GL context reference is taken only when the double is off and a context is live. The
// destructor keeps the same decision.
LiveToken::LiveToken() : gl(!gD3D11DoubleOn && KyGpu::ContextLive())
{
    ++gLive;
    if (gl) KyGpu::ContextAcquire();
}

LiveToken::~LiveToken()
{
    --gLive;
    if (gl) KyGpu::ContextRelease();
}

}  // namespace KyPlatform

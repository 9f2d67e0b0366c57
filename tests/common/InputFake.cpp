/*
 * A fake game-device source and a fake millisecond clock that tests install into the platform
 * layer. FakeInput registers itself as the input back end when it is built and unregisters when it
 * is destroyed, resetting the keyboard both times. It hands the layer copies of a vector of device
 * records whose ids come from a counter, and it keeps every rumble request in a per-id list. All
 * FakeClock objects share one atomic counter, which the installed time source reads, and
 * destroying any one of them clears that source.
 */
#include "InputFake.h"

#include <algorithm>
#include <atomic>

#include "win/kyplatform.h"

namespace KyTest {

FakeInput::FakeInput()
{
    KyPlatform::SetInputBackEnd(this);
    KyPlatform::KeyboardReset();
}

FakeInput::~FakeInput()
{
    KyPlatform::SetInputBackEnd(nullptr);
    KyPlatform::KeyboardReset();
}

uint32_t FakeInput::Add(KyPlatform::GameDevice device)
{
    // Ids start at 1 and only ever count up, so an id is not reused after Remove.
    device.id = nextId_++;
    devices_.push_back(device);
    return device.id;
}

uint32_t FakeInput::AddController(const std::u16string& name, bool rumble)
{
    KyPlatform::GameDevice device{};
    // The record starts zeroed, and at most kGameDeviceNameUnits - 1 units are copied, so the name
    // always keeps a terminating zero even when a long name is cut short.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), KyPlatform::kGameDeviceNameUnits - 1), device.name);
    device.controller = true;
    device.rumble = rumble;
    device.axisCount = 6;
    device.buttonCount = 15;
    device.hatCount = 1;
    return Add(device);
}

uint32_t FakeInput::AddJoystick(const std::u16string& name, int axes, int hats, int buttons, bool rumble)
{
    KyPlatform::GameDevice device{};
    std::copy_n(name.begin(), std::min<size_t>(name.size(), KyPlatform::kGameDeviceNameUnits - 1), device.name);
    device.rumble = rumble;
    device.axisCount = axes;
    device.hatCount = hats;
    device.buttonCount = buttons;
    return Add(device);
}

void FakeInput::Remove(uint32_t id)
{
    // Removes every record with that id; an unknown id changes nothing, and the rumble history for
    // the id is kept.
    devices_.erase(
        std::remove_if(devices_.begin(), devices_.end(), [&](const KyPlatform::GameDevice& d) { return d.id == id; }),
        devices_.end());
}

KyPlatform::GameDevice& FakeInput::Device(uint32_t id)
{
    // The id must belong to an attached device, because there is no not-found result.
    return *std::find_if(devices_.begin(), devices_.end(), [&](const KyPlatform::GameDevice& d) { return d.id == id; });
}

std::pair<uint16_t, uint16_t> FakeInput::LastRumble(uint32_t id) const
{
    const auto found = rumbles_.find(id);
    // A device that never got a request reads as {0, 0}.
    return found == rumbles_.end() || found->second.empty() ? std::pair<uint16_t, uint16_t>{0, 0}
                                                            : found->second.back();
}

int FakeInput::RumbleCount(uint32_t id) const
{
    const auto found = rumbles_.find(id);
    return found == rumbles_.end() ? 0 : static_cast<int>(found->second.size());
}

int FakeInput::DeviceList(KyPlatform::GameDevice* devices, int capacity)
{
    // Copies at most capacity records but returns the full count. With 3 devices and a capacity of
    // 2, two are copied and 3 is returned, so the caller can tell its buffer was short.
    const int n = std::min(capacity, static_cast<int>(devices_.size()));
    std::copy_n(devices_.begin(), n, devices);
    return static_cast<int>(devices_.size());
}

bool FakeInput::Rumble(uint32_t id, uint16_t low, uint16_t high)
{
    // Records the request even for an unknown or removed id, and always reports success.
    rumbles_[id].emplace_back(low, high);
    return true;
}

namespace {
// Atomic because the layer may read the time from another thread while the test sets it.
std::atomic<uint32_t> gFakeNow{0};
DWORD FakeNow() { return gFakeNow.load(); }
}  // namespace

FakeClock::FakeClock(uint32_t start)
{
    // The counter is set before the source is installed, so the first read already sees start.
    gFakeNow = start;
    KyPlatform::SetTimeGetTimeSource(FakeNow);
}

FakeClock::~FakeClock() { KyPlatform::SetTimeGetTimeSource(nullptr); }

void FakeClock::Set(uint32_t now) { gFakeNow = now; }
// The counter is unsigned 32-bit, so advancing past 2^32 - 1 wraps around to small values.
void FakeClock::Advance(uint32_t milliseconds) { gFakeNow += milliseconds; }
uint32_t FakeClock::Now() const { return gFakeNow.load(); }

}  // namespace KyTest

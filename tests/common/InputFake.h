#pragma once
// A game-device source for tests: devices are attached, moved and detached by
// the test, and every rumble request is recorded.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "win/kyinput.h"

namespace KyTest {

class FakeInput : public KyPlatform::InputBackEnd {
public:
    // Installs itself as the layer's device source and releases every key.
    FakeInput();
    ~FakeInput() override;
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // A device with the standard controller layout; returns its id.
    uint32_t AddController(const std::u16string& name, bool rumble = true);
    // A plain joystick with the given numbers of axes, hats and buttons.
    uint32_t AddJoystick(const std::u16string& name, int axes, int hats, int buttons, bool rumble = false);
    void Remove(uint32_t id);
    // The device's record, to change its state.
    KyPlatform::GameDevice& Device(uint32_t id);

    // The last {low, high} sent to a device, and how many requests it got.
    std::pair<uint16_t, uint16_t> LastRumble(uint32_t id) const;
    int RumbleCount(uint32_t id) const;

    int DeviceList(KyPlatform::GameDevice* devices, int capacity) override;
    bool Rumble(uint32_t id, uint16_t low, uint16_t high) override;

private:
    uint32_t Add(KyPlatform::GameDevice device);

    std::vector<KyPlatform::GameDevice> devices_;
    std::map<uint32_t, std::vector<std::pair<uint16_t, uint16_t>>> rumbles_;
    uint32_t nextId_ = 1;
};

// The layer's millisecond clock set by the test for the life of the object.
class FakeClock {
public:
    explicit FakeClock(uint32_t start = 1000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void Set(uint32_t now);
    void Advance(uint32_t milliseconds);
    uint32_t Now() const;
};

}  // namespace KyTest

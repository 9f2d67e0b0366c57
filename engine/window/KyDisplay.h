#pragma once
// The displays the window can be placed on and the one full screen uses: one
// record per monitor with its current mode and the modes it offers.
#include <cstdint>

#include "win/types.h"

namespace KyLib {

struct DisplayModeEntry {
    int32_t width;
    int32_t height;
    int32_t colourBits;
    int32_t refreshRate;
};

struct DisplayInfo {
    RECT monitor;   // the monitor's rectangle on the desktop
    int32_t width;  // current resolution
    int32_t height;
    int32_t colourBits;
    int32_t refreshRate;
    int32_t left, top;  // the monitor rectangle's top-left
    char16_t deviceName[128];
    int32_t modeCount;
    DisplayModeEntry* modes;  // the modes of 16 bits or more, as listed
};

// Builds the list once (0 when it exists); -1 when it cannot be made.
int BuildDisplayInfoList();
// Frees the list and every display's modes.
int FreeDisplayInfoList();
// The display's record, or null without a list or out of range.
const DisplayInfo* DisplayInfoAt(int display);
int DisplayInfoCount();

// The display that full screen and the window's placement use.
int FullScreenDisplayIndex();

}  // namespace KyLib

#pragma once
// The displays the window can be placed on and the one full screen uses.
#include <cstdint>

namespace KyLib {

// One display and its monitor rectangle.
struct DisplayInfo {
    int32_t width;
    int32_t height;
    int32_t colourBits;
    int32_t refreshRate;
    int32_t left;
    int32_t top;
};
int BuildDisplayInfoList();
// The display's record, or null without a list or out of range.
const DisplayInfo* DisplayInfoAt(int display);

// The display that full screen and the window's placement use.
int FullScreenDisplayIndex();

}  // namespace KyLib

#pragma once
// What the processor offers the pixel loops: the window's start-up reads the
// processor's features and records here whether the MMX-class loops may run.
#include <cstdint>

namespace KyLib {

int MmxUsableQuery();
void MmxUsableSet(int usable);

}  // namespace KyLib

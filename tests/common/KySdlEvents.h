#pragma once
// What a user does to the windows, as SDL's events: clicks and files
// dropped. The layer reads them at the next message pump; the events go to
// the active window.
#include <string>
#include <vector>

namespace KyTest {

// Dispatches every message waiting for the calling thread.
void PumpThreadMessages();
// A press and release of a mouse button (1 left, 2 middle, 3 right) at SDL
// window coordinates, then a pump.
void Click(int x, int y, int button = 1);
// One drop of files (POSIX paths), then a pump.
void DropFiles(const std::vector<std::string>& files);

}  // namespace KyTest

#pragma once
// The font suite's fixture: the graphics core on the software renderer with
// the font system started by it, as the engine start-up arranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "font/KyFont.h"

namespace KyTest {

class FontTest : public GraphicsTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the graphics core (and with it the font system); 0 on success.
    int StartFonts(int bits = 32, int width = 640, int height = 480);
};

// Puts the font defaults back to their never-started state (the embedded
// image stays decoded, as in a process).
void ResetFontDefaults();

// The draw target as 0x00RRGGBB values, row by row.
std::vector<uint32_t> TargetRgb(int width, int height);
// Writes 0x00RRGGBB pixels as a binary PPM file.
void WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb);

}  // namespace KyTest

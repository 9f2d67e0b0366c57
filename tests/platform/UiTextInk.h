#pragma once
// The ink of text in the layer's user-interface font, drawn through GDI on
// its own: what the layer's menus and message boxes are held to.
#include <cstdint>
#include <string>
#include <vector>

#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/gdi_font.h"

namespace KyTest {

// The ink of a line as the layer's user-interface font draws it: true where
// a glyph covers the pixel.
struct Ink {
    int width = 0, height = 0;
    std::vector<bool> on;
};

inline Ink InkOf(const std::u16string& text)
{
    Ink ink;
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, u"MS UI Gothic");
    SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section) {
        SelectObject(dc, section);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(1, 1, 1));
        TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
        ink.width = size.cx, ink.height = size.cy;
        const int pitch = (size.cx + 3) / 4 * 4;
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                ink.on.push_back(static_cast<const uint8_t*>(bits)[static_cast<size_t>(y) * pitch + x] != 0);
        DeleteObject(section);
    }
    DeleteObject(font);
    DeleteDC(dc);
    return ink;
}

}  // namespace KyTest

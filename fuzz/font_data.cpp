// Fuzz target: fonts made from font data ("FNTF") on the software renderer:
// the header and its packed body, the code index and the wide list, then
// the characters the records name drawn through the memory cache (packed
// images unpacked, every image depth and, by the input's length, an edge),
// across and down, into a small screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/KySystemDll.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"
#include "soft/KySoftRender.h"
#include "system/KySystem.h"
#include "window/KyWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KyLib;
    // The software renderer on a small screen without a window, the font
    // system started with it as the engine's start-up does.
    static const int started = [] {
        setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
        SystemDllBind();
        EngineHooksInstall();
        GraphicsHooks.FontSystemStartUp = FontSystemStartUp;
        GraphicsHooks.FontSystemShutDown = FontSystemShutDown;
        MainWindowState.windowMode = 1;
        MainWindowState.active = 1;
        SetScreenMode(64, 64, 32, 0);
        SoftRenderDefaultFormatSet(1);
        return StartGraphicsSystem();
    }();
    if (started != 0 || size > (1u << 20)) return 0;
    FontLoadParams params;
    FontLoadParamsDefault(&params);
    const int edge = static_cast<int>(size % 4);
    const int font = FontHandleFromFontData(&params, data, static_cast<int>(size), edge, 0);
    if (font < 0) return 0;
    // The codes of the first records, as text (surrogate pairs above
    // 0xFFFF), and a few the data may lack.
    std::u16string text = u"A\u3042 ";
    if (const FontObject* object = FontHandleLookup(font)) {
        uint32_t count = 0;
        std::memcpy(&count, object->DataHeader + 16, 4);
        for (uint32_t i = 0; i < count && i < 16; ++i) {
            uint32_t code = 0;
            std::memcpy(&code, object->DataGlyphRecords + 32 * i, 4);
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) continue;
            if (code < 0x10000) {
                text += static_cast<char16_t>(code);
            } else {
                text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
        }
    }
    DrawTextWithFontW(-3, 2, text.c_str(), 0xFFFFFF, font, 0x0000FF, 0);
    DrawTextWithFontW(40, -5, text.c_str(), 0xFFFFFF, font, 0x0000FF, 1);
    HandleDestroy(font);
    return 0;
}

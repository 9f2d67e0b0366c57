/*
 * Typed-text and IME entry points; each reports through KY_NOT_BUILT and returns 0. TypedCharPush
 * therefore reports success, and ImeMessageHandle hands the window procedure 0.
 */
#include "core/KyKeyInput.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int CharCodeBufferStartUp()
{
    KY_NOT_BUILT();
    return 0;
}


int KeyInputEditTick()
{
    KY_NOT_BUILT();
    return 0;
}

int InputStringHandlesDeleteAll()
{
    KY_NOT_BUILT();
    return 0;
}

int TypedCharPush(char16_t)
{
    KY_NOT_BUILT();
    return 0;
}

intptr_t ImeMessageHandle(HWND, UINT, WPARAM, LPARAM)
{
    KY_NOT_BUILT();
    return 0;
}

int ImeActivationStep()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib

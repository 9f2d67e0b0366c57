#pragma once
// Desktop services with nothing to do on this platform: desktop composition
// and the common-controls start.
#include "types.h"

HRESULT DwmEnableComposition(UINT enable);
void InitCommonControls();

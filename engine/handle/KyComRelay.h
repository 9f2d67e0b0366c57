#pragma once
// COM objects created on the main thread for callers on other threads: the
// creation travels through a main-thread call.
#include <cstdint>

#include "win/com.h"

namespace KyLib {

struct MainThreadCallRecord;
HRESULT ComCreateOnMainThread(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object, int relay);
int32_t ComCreateRelay(MainThreadCallRecord* record);

}  // namespace KyLib

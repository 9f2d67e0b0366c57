// Desktop composition and the common-controls start: the desktops this layer
// runs on compose by themselves; the common controls are the layer's own.
#include "win/shell.h"
#include "Modules.h"
#include "UserInternal.h"

HRESULT DwmEnableComposition(UINT) { return S_OK; }
void InitCommonControls() { KyPlatform::CommonControlsRegister(); }

namespace {
const KyPlatform::ModuleExport kComctl32Exports[] = {KY_EXPORT(InitCommonControls)};
const KyPlatform::ModuleExport kDwmapiExports[] = {KY_EXPORT(DwmEnableComposition)};
}  // namespace
namespace KyPlatform {
KY_MODULE(kComctl32Module, u"comctl32.dll", kComctl32Exports);
KY_MODULE(kDwmapiModule, u"dwmapi.dll", kDwmapiExports);
}  // namespace KyPlatform

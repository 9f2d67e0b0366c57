// Desktop composition and the common-controls start: the desktops this layer
// runs on compose by themselves, and there are no common controls to load.
#include "win/shell.h"
#include "Modules.h"

HRESULT DwmEnableComposition(UINT) { return S_OK; }
void InitCommonControls() {}

namespace {
const KyPlatform::ModuleExport kComctl32Exports[] = {KY_EXPORT(InitCommonControls)};
const KyPlatform::ModuleExport kDwmapiExports[] = {KY_EXPORT(DwmEnableComposition)};
}  // namespace
namespace KyPlatform {
KY_MODULE(kComctl32Module, u"comctl32.dll", kComctl32Exports);
KY_MODULE(kDwmapiModule, u"dwmapi.dll", kDwmapiExports);
}  // namespace KyPlatform

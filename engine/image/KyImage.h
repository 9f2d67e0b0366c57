#pragma once
// Images: the decoder table and image records.
namespace KyLib {
int ImageSystemStartUp();
int ImageSystemShutDown();
}  // namespace KyLib

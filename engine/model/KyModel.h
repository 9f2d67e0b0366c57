#pragma once
// 3D model handles: the services the engine core calls.
namespace KyLib {
int ModelSystemStartUp();
int ModelSystemShutDown();
}  // namespace KyLib

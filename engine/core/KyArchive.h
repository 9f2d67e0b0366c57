#pragma once
// The engine's archives and the archive-aware stream layer.
namespace KyLib {
int ArchiveLayerStartUp();
int ArchiveLayerShutDown();
}  // namespace KyLib

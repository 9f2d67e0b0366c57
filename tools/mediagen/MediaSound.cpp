#include "MediaAudio.h"
namespace KyMedia {
std::vector<MediaFile> BuildSounds() { return {}; }
}  // namespace KyMedia

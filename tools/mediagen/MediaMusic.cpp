#include "MediaAudio.h"
namespace KyMedia {
std::vector<MediaFile> BuildMusic(const std::string&) { return {}; }
}  // namespace KyMedia

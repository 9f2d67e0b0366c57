#include "MediaSheets.h"
namespace KyMedia {
std::vector<Sheet> BuildTileSheets(const ArtBook&)
{
    return {MakeSheet("block.png", 10, 3, 32, 32, {}), MakeSheet("object.png", 14, 1, 32, 32, {})};
}
}  // namespace KyMedia

#include "MediaSheets.h"
namespace KyMedia {
std::vector<Sheet> BuildBossSheets()
{
    return {MakeSheet("boss.png", 1, 1, 64, 64, {}), MakeSheet("boss2.png", 2, 1, 155, 132, {}),
            MakeSheet("boss3.png", 3, 1, 84, 138, {})};
}
}  // namespace KyMedia

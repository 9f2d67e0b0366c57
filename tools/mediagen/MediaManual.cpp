#include "MediaSheets.h"
namespace KyMedia {
Sheet BuildManualSheet(const std::string&, const std::vector<Sheet>&) { return MakeSheet("manual.png", 1, 4, 540, 250, {}); }
}  // namespace KyMedia

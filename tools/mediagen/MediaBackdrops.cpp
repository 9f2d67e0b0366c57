#include "MediaSheets.h"
namespace KyMedia {
Sheet BuildBackdropSheet() { return MakeSheet("back.png", 5, 2, 320, 240, {}); }
}  // namespace KyMedia

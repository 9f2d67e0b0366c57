// Scenes and behaviours still to come: each does nothing yet but report
// itself once, so the scene machine runs and the missing pieces can be
// listed with grep KY_NOT_BUILT.
#include "KyGame.h"
#include "base/KyNotBuilt.h"


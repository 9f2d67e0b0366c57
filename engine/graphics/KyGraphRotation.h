#pragma once
// What both hardware back ends' rotated draws agree on: the angles at which
// an odd-sized image drawn at whole-pixel coordinates is snapped to whole
// pixels, and how close two corner coordinates lie to count as one column
// or row.
#include <cmath>

namespace KyLib {

// Radians: 4, 86, 94, 176, 184, 266, 274, 356 and 364 degrees.
inline constexpr double kRotatedSnapBounds[9] = {0.06981317007977318, 1.5009831567151235, 1.6406094968746698,
                                                 3.07177948351002,    3.2114058236695664, 4.642575810304916,
                                                 4.782202150464463,   6.213372137099813,  6.3529984772593595};

// True below and above the turn, and within 4 degrees of a right angle.
constexpr bool RotatedSnapAngle(double angle)
{
    const double* b = kRotatedSnapBounds;
    if (angle < -b[0] || angle > b[8]) return true;
    if (angle > -b[0] && angle < b[0]) return true;
    for (int i = 1; i + 1 < 9; i += 2)
        if (angle > b[i] && angle < b[i + 1]) return true;
    return false;
}

// Two corner coordinates that stand in one column or row.
inline bool RotatedSameLine(float a, float b) { return a == b || std::fabs(a - b) < 0.01f; }

}  // namespace KyLib

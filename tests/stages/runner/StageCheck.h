#pragma once
// The rules every stage file keeps: its bytes and line format, the cells the
// game reads, one start with a floor, a goal and stars within reach, nothing
// that moves and kills on the screen at "GO!", no place where she can
// neither go on nor die, with or without the dash or the wings
// (StageReach.h), nothing past the goal that the camera
// never shows, no slice of a screen's width repeated, the warp, and the
// arenas of the boss stages.
#include <string>
#include <vector>

// Problems found in the bytes of the stage file of stageIndex (0 .. 25);
// empty when the file keeps every rule.
std::vector<std::string> CheckStageFile(const std::string& bytes, int stageIndex);

// The boss marker the stage index must hold (0xB1 ..), or 0 for none.
int RequiredBossMarker(int stageIndex);

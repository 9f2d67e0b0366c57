#pragma once
// The game's routines: the entry and frame, the stage files, start-up and
// media, the scenes, the player and the enemies.
#include <cstdint>

#include "KyGameEngine.h"
#include "KyGameState.h"

// One-shot input: fires when the held flag is set and its latch is clear,
// and sets the latch; a latch clears once its input is released.
inline bool Pressed(uint8_t held, uint8_t& latch)
{
    if (!held || latch) return false;
    latch = 1;
    return true;
}
inline void ReleaseLatch(uint8_t held, uint8_t& latch)
{
    if (!held) latch = 0;
}
// A click or a decide press, not yet latched: both latches are then set so
// that one press cannot fire twice through the two inputs.
bool ClickOrDecidePressed();

// Entry and frame loop.
extern const char* const kWindowTitle;
int GameMain(const char* commandLine);
void RegulateFrame();
void GameFrame();

// Stage files and the grid.
int ReadStageFile(const char* path);
void BuildStageObjects();
int32_t DecodeEnemyMarker();
// The file of a stage index: "mapdata\stageNN.txt" or "mapdata\exNN.txt"; 21 bytes at least.
void StageFilePath(int32_t stageIndex, char* out, int size);

// Start-up, media, music and the save file.
int32_t GameInit();
int32_t LoadSaveFile();
int32_t WriteSaveFile();
// The two halves of a save: the new bytes to a temporary file, then the rename
// that puts it in place of the old save.
int32_t WriteSaveTemp();
int32_t CommitSaveTemp();
void PlayStageMusic(int32_t index);
void StopAllMusic();
void PlaySound(GameSound sound);
void SpawnEffect(int32_t kind, float x, float y);
// The extra stages are unlocked (the low byte of ExtraFlag), and unlocking them.
bool ExtraUnlocked();
void SetExtraUnlocked();

// Player movement and cell collisions.
void UpdatePlayerControl();
void CollideSolidCell(float* cellX, float* cellY, float* playerY);
void UpdateCrumbleBlock(float* cellX, float* cellY, float* playerY);
void EnterWarpCell(float* cellX, float* cellY, float* playerY);
void ExitWarpCell(float* cellX, float* cellY, float* playerY, unsigned char exitCell);

// Scenes.
void UpdateStageSelectScene();
void UpdatePlayScene();
void UpdateStageClearScene();
void UpdateTitleScene();
void UpdateOpeningScene();
void UpdateResultsScene();
void UpdateEndingScene();
void UpdateMidStoryScene();
void UpdateLateStoryScene();
void EnterStageStory();
// Leaves a story scene for play on a stage: fresh player and counters, the
// stage read and built, its music (all music stopped first when asked).
void EnterStagePlay(int32_t stage, bool stopMusic);
void DrawStageAndHud();
void DrawSpeechBalloon();
// The balloon text of a speech id, or null.
const char* SpeechLine(int32_t id);

// Enemy and boss behaviours on the record at (CellColumn, CellRow).
void UpdateSlamBoss();
void UpdateBirdBoss();
void UpdateBomberBoss();
void UpdateBossShot();
void UpdateRisingHazard();
void UpdateBouncingHazard();
void UpdateJumperBoss();
void UpdateFinalBoss();
void UpdateRunnerBoss();
void CollideEnemyWithCell();

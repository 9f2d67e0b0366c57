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

// The mouse pointer rests where the play scene parks it, at the screen's centre.
inline bool MouseAtRest() { return G.MouseX == kScreenCentreX && G.MouseY == kScreenCentreY; }
// Puts the pointer back to the screen's centre, where the next sample finds
// it unmoved.
void ParkPointer();

// Entry and frame loop.
extern const char* const kWindowTitle;
// Gives the window the game's title; the program runs it from a static
// initialiser, before WinMain, so that the window is created with it.
int InitWindowTitle();
int GameMain(const char* commandLine);
void RegulateFrame();
void GameFrame();

// Stage files and the grid.
int ReadStageFile(const char* path);
void BuildStageObjects();
int32_t DecodeEnemyMarker();
// The file of a stage index: "mapdata\stageNN.txt" or "mapdata\exNN.txt",
// into a buffer of kStagePathBytes.
constexpr int kStagePathBytes = 32;
void StageFilePath(int32_t stageIndex, char* out, int size);

// Start-up, media, music and the save file.
// The backdrops (BackgroundIndex): the pictures of back.png, of which the
// last turns about the screen's centre, and the one drawn with shapes.
constexpr int32_t kBackdropPictures = 10;
constexpr int32_t kTurningBackdrop = 9;
constexpr int32_t kDrawnBackdrop = 10;
// The frames of the characters' sprite sheets; those of the blocks and
// objects are one cell.
constexpr int kCharWidth = 32;
constexpr int kCharHeight = 48;
int32_t GameInit();
// The load and save messages show for this many frames.
constexpr int32_t kMessageFrames = 120;
int32_t LoadSaveFile();
int32_t WriteSaveFile();
// Brings the progress and the star count into their ranges.
void ClampSaveData();
// The two halves of a save: the new bytes to a temporary file, then the rename
// that puts it in place of the old save.
int32_t WriteSaveTemp();
int32_t CommitSaveTemp();
void PlayStageMusic(int32_t index);
void StopAllMusic();
void PlaySound(GameSound sound);
void SpawnEffect(EffectShape shape, float x, float y);
// The extra stages are unlocked (the low byte of ExtraFlag), and unlocking them.
bool ExtraUnlocked();
void SetExtraUnlocked();

// The heroine dies where she stands and falls out of the stage.
void KillPlayer();
// A speech line in her balloon for a number of frames.
void SetSpeech(int32_t id, int32_t frames);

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
// The heroine and the thief enter the opening from beyond the screen's right edge.
constexpr float kOpeningStartX = 680.0f;
// Leaves a story scene for play on a stage: fresh player and counters, the
// stage read and built, its music (all music stopped first when asked).
void EnterStagePlay(int32_t stage, bool stopMusic);
void DrawStageAndHud();
// A screen colour from red, green and blue.
inline uint32_t Rgb(int r, int g, int b) { return Eng.MakeScreenColor(r, g, b); }
// The whole screen filled with a colour.
void FillScreen(uint32_t colour);
// The black curtain: a bar of the given width at each side of the screen.
void DrawCurtainBars(int width);
void DrawSpeechBalloon();
// The balloon text of a speech id, or null.
const char* SpeechLine(int32_t id);

// A record fresh for a fight: six hit points, its counters, fall and turn at rest.
void ResetFighter(EnemyRecord& e);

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

#pragma once
// The game's whole state: one static record reachable under the names the
// scenes use, zero at start except for the initial values GameStateReset
// gives. Nothing of it lives on the heap.
#include <cstdint>

#include "KyGameRules.h"

constexpr int kEffectSlots = 30;
constexpr int kMusicCount = 17;
constexpr int kSoundCount = 16;
constexpr int kFontCount = 50;
constexpr int kStageNameBytes = 30;

// Sound files, in the order of their cache slots.
enum GameSound : int32_t {
    kSoundEnter,
    kSoundCursor,
    kSoundCancel,
    kSoundShot,
    kSoundOut,
    kSoundCoin,
    kSoundHole,
    kSoundGoal,
    kSoundBanana,
    kSoundAttack,
    kSoundDash,
    kSoundStart,
    kSoundJump,
    kSoundTorisan,
    kSoundBomb,
    kSoundMetalHit,
};

struct PlayerRecord {
    PlayerState State;
    int32_t JumpSpeed;
    int32_t VerticalSpeed;
    int32_t SpeedLimit;
    float HorizontalSpeed;
    int32_t AnimFirst;
    int32_t AnimCount;
    int32_t StandCount, WalkCount, JumpCount;
    int32_t StandFirst, WalkFirst, JumpFirst;
    int32_t AnimPeriod;
    int32_t StandPeriod, WalkPeriod, JumpPeriod;
    uint8_t Facing;
    float Angle;
    int32_t Life;
    int32_t Invulnerable;
    int32_t StateTimer;
};

extern const PlayerRecord PlayerTemplate;

struct EnemyRecord {
    EnemyKind EnemyType;
    EnemyPhase EnemyState;
    float PosX;
    float PosY;
    float TargetX;
    float TargetY;
    int32_t Counter;
    int32_t SpeedX;
    int32_t SpeedY;
    int32_t HitPoints;
    int32_t HitTimer;
    uint8_t FacingFlag;
    int32_t FallSpeed;
    int32_t Airborne;
    float SpinAngle;
};

// Cells are indexed [column][row], column-major like the stage files' grid.
struct StageGridRecord {
    unsigned char StageCells[kStageMaxCells][kStageMaxCells];
    unsigned char BackupCells[kStageMaxCells][kStageMaxCells];
    uint8_t SolidFlags[kStageMaxCells][kStageMaxCells];
    float CellPositions[kStageMaxCells][kStageMaxCells][2];
};

struct TitleBubble {
    float X, Y;
    int16_t Radius;
};

struct SaveDataRecord {
    int32_t Progress;
    int32_t TotalStars;
    int32_t ExtraFlag;
};

struct GameState {
    // Scene and progress.
    Scene GameScene;
    PlayMode GameMode;
    int32_t StoryCounter;
    int32_t SelectedStage;
    int32_t CurrentStage;
    SaveDataRecord SaveData;
    int32_t MessageTimer;
    int32_t TitleMenuOpen;
    TitleBubble TitleBubbles[10];
    float OpeningThiefX;
    uint8_t StorySkipped;
    uint8_t QuitRequested;  // the title's exit item ended the engine

    // Frame regulator.
    int32_t FrameCount;
    int32_t FrameWindowStart;

    // Input.
    int32_t PadBits, Pad1Bits;
    uint8_t DecideHeld, CancelHeld, RightHeld, LeftHeld, UpHeld, DownHeld;
    uint8_t MouseLeftHeld, MouseRightHeld, MouseMiddleHeld;
    int32_t MouseX, MouseY;
    // Where the pointer was last seen or put by the game, and whether this
    // frame's sample differs from it: menus follow the pointer only then.
    int32_t PointerLastX, PointerLastY;
    uint8_t PointerMoved;
    uint8_t ClickLatch, DecideLatch, UpLatch, DownLatch, RightLatch, LeftLatch, RightClickLatch, CancelLatch;

    // Player and camera.
    float PlayerX, PlayerY, PlayerPrevX, PlayerPrevY;
    float CameraX, CameraY;
    float CheckpointX, CheckpointY;
    uint8_t DashFlag, WingFlag, GroundFlag;
    WarpPhase WarpState;
    int32_t WarpTimer;
    PlayerRecord Player;

    // Stage and play state.
    int32_t StageWidth, StageHeight;
    int32_t BackgroundIndex, MusicIndex;
    char StageName[kStageNameBytes + 1];
    int32_t StageDeaths, StageStars, CheckpointStars;
    int32_t Countdown, BlinkFrame;
    int16_t WipeWidth;
    int32_t ClearWipe;
    int32_t SpeechId, SpeechTimer;
    int32_t EffectSize[kEffectSlots];
    EffectShape EffectKind[kEffectSlots];
    float EffectPos[kEffectSlots][2];
    PausePhase PauseState;
    int32_t PauseCursor;
    int32_t CellColumn, CellRow, ScanColumn, ScanRow;
    double SpecialBackAngle;
    double StoryBackdropAngle;
    double EndingBackdropAngle;
    int32_t HintTimer;

    // Media.
    int32_t CharFrames[14], EnemyFrames[4], BossFrame[1], Boss2Frames[2], Boss3Frames[3], MobCharFrames[10];
    int32_t BlockFrames[30], ObjectFrames[14], ManualFrames[4], JKFrames[8], BackFrames[10];
    int32_t MusicHandles[kMusicCount];
    int32_t SoundHandles[kSoundCount];
    int32_t FontHandles[kFontCount];

    // The grids.
    StageGridRecord Grid;
    EnemyRecord EnemyGrid[kStageMaxCells][kStageMaxCells];
};

extern GameState G;

// Puts every field back to its value at process start.
void GameStateReset();

// The cell at (c, r), and whether (c, r) lies inside the current stage.
inline unsigned char& Cell(int c, int r) { return G.Grid.StageCells[c][r]; }
inline bool InStage(int c, int r) { return c >= 0 && r >= 0 && c < G.StageWidth && r < G.StageHeight; }
// A record that takes part in play: any phase but inactive.
inline bool IsActive(const EnemyRecord& e) { return e.EnemyState >= EnemyPhase::Active; }
// Strict box overlap of (x ± a, y ± b) and (u ± c, v ± d).
inline bool BoxesOverlap(float x, float y, float a, float b, float u, float v, float c, float d)
{
    return x + a > u - c && u + c > x - a && y + b > v - d && v + d > y - b;
}

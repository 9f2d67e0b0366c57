#pragma once
// The numbers the game's rules are written in: the cell and screen sizes,
// the keys and pad bits it reads, and the values of its state machines. The
// stage tools include this header too, so that they model the play scene
// with the game's own numbers.
#include <cstdint>

// ---- Geometry.

// A stage cell is a square of kCellSize stage pixels; cell (c, r) has its
// centre at (c x kCellSize, r x kCellSize), and its box reaches kHalfCell
// pixels to each side.
constexpr int kCellSize = 32;
constexpr int kHalfCell = kCellSize / 2;

// The stage pixel of the centre of cell index i (a column or a row).
constexpr float CellCentre(int i) { return static_cast<float>(i * kCellSize); }
// The index of the cell whose box holds stage pixel p (a column for an x,
// a row for a y); truncated toward zero.
constexpr int CellIndexAt(float p) { return static_cast<int>((p + kHalfCell) / kCellSize); }

// Stage sizes in cells: the grid's size, and the smallest stage (one screen).
constexpr int kStageMaxCells = 400;
constexpr int kStageMinWidth = 20;
constexpr int kStageMinHeight = 15;

// The draw screen: its size in pixels, its colour depth, and its centre,
// where the play scene parks the mouse pointer every frame.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kScreenColourBits = 32;
constexpr int kScreenCentreX = kScreenWidth / 2;
constexpr int kScreenCentreY = kScreenHeight / 2;

// Where the camera puts the heroine when it is placed on her (a stage
// start, a warp's exit, a respawn): this far from the screen's left edge
// and from its top.
constexpr int kCameraLeadX = 256;
constexpr int kCameraLeadY = 200;

// The frame rate the main loop keeps.
constexpr int kFramesPerSecond = 60;

// Stage indices: the main game's first, then the extra stages.
constexpr int32_t kLastMainStage = 20;
constexpr int32_t kFirstExtraStage = 21;
constexpr int32_t kLastStage = 25;
constexpr int32_t kStageIndexCount = kLastStage + 1;

// A stage starts with this countdown: "Ready..." until 0, "ＧＯ！" after;
// the banner is gone at -kCountdownStart.
constexpr int32_t kCountdownStart = 45;

// The black curtain of a stage start: closed at half the screen's width
// (WipeWidth), it opens by kCurtainStep pixels a frame.
constexpr int16_t kCurtainClosed = kScreenWidth / 2;
constexpr int16_t kCurtainStep = 10;

// The blink clock (BlinkFrame) of the blinking blocks: 'M' is solid in the
// first half of its period, 'N' in the second.
constexpr int32_t kBlinkPeriod = 360;
constexpr int32_t kBlinkHalf = kBlinkPeriod / 2;

// The most stars the save data counts.
constexpr int32_t kMaxTotalStars = 9999;

// Pi as the single-precision value every angle of the game is made from.
constexpr float kPi = 3.1415925f;

// ---- Input.

// The keyboard scan codes the game reads.
constexpr int kScanEscape = 1;
constexpr int kScanSpace = 57;
constexpr int kScanF1 = 59;
constexpr int kScanUp = 200;
constexpr int kScanLeft = 203;
constexpr int kScanRight = 205;
constexpr int kScanDown = 208;

// Pads: the first pad, alone or with the keyboard keys the engine assigns
// to its bits (Z to button 1, X to button 2, the cursor keys to the
// directions); and the bits of a pad's state.
constexpr int kPadOne = 1;
constexpr int kPadOneWithKeys = 0x1001;
constexpr int kPadDown = 0x01;
constexpr int kPadLeft = 0x02;
constexpr int kPadRight = 0x04;
constexpr int kPadUp = 0x08;
constexpr int kPadButton1 = 0x10;
constexpr int kPadButton2 = 0x20;
constexpr int kPadButton3 = 0x40;

// Mouse button bits.
constexpr int kMouseLeft = 1;
constexpr int kMouseRight = 2;
constexpr int kMouseMiddle = 4;

// ---- State machines. The enumerators keep the numbers the game stores.

// The current scene (GameScene).
enum class Scene : int32_t {
    StageSelect = 0,
    Play = 1,
    StageClear = 2,
    None = 3,  // no transition leads here; runs no handler
    Title = 4,
    Opening = 5,
    Results = 6,
    Ending = 7,
    MidStory = 8,   // the acts before stages 3, 4, 8, 11 and 12
    LateStory = 9,  // the acts before stages 17, 20 and 21
};

// The title menu's item, which then serves as the mode of play (GameMode).
enum class PlayMode : int32_t {
    MainGame = 0,
    FreePlay = 1,
    Exit = 2,
};
constexpr int kPlayModeCount = 3;

// The heroine's state (PlayerRecord::State).
enum class PlayerState : int32_t {
    Standing = 0,
    Falling = 1,
    Jumping = 2,
    Bounced = 3,     // off an enemy, or at the end of a launch or a respawn
    Launched = 4,    // by a launch pad
    Respawning = 5,  // put back at the checkpoint
    InHole = 6,      // left only by a jump
    Dying = 8,       // falls out of the stage
};

// Facing of the heroine (PlayerRecord::Facing), which is also the mirror
// flag of her sprite.
constexpr uint8_t kFacingRight = 0;
constexpr uint8_t kFacingLeft = 1;

// What a record of the enemy grid is (EnemyRecord::EnemyType).
enum class EnemyKind : int32_t {
    None = 0,
    Platform = 1,
    BasicEnemy = 2,
    SlamBoss = 3,
    BirdBoss = 4,
    BomberBoss = 5,
    StraightShot = 6,
    AimedShot = 7,
    RisingHazard = 8,
    BouncingHazard = 9,
    JumperBoss = 10,
    FinalBoss = 11,
    RunnerBoss = 12,
};

// The bosses: the five with a health bar and the final boss.
constexpr bool IsBossKind(EnemyKind k)
{
    return k == EnemyKind::SlamBoss || k == EnemyKind::BirdBoss || k == EnemyKind::BomberBoss ||
           k == EnemyKind::JumperBoss || k == EnemyKind::FinalBoss || k == EnemyKind::RunnerBoss;
}

// The phase of a record (EnemyRecord::EnemyState): 0 is inactive, and
// every kind names its own phases from 1 up.
enum class EnemyPhase : int32_t {
    Inactive = 0,
    Active = 1,  // the first phase of every kind
    // The basic enemy walks in phase 2.
    Walking = 2,
    // The slam boss bobs (sinking, then rising), slams to the floor, rests.
    Sinking = 1,
    Rising = 2,
    Slamming = 3,
    Resting = 4,
    // The bird boss hovers and dives, then dashes along the floor.
    Hovering = 1,
    Dashing = 2,
    // The bomber boss flies, and holds its firing pose.
    Flying = 1,
    Firing = 2,
    // A shot flies; an aimed shot can be sent back.
    Flight = 1,
    Returned = 2,
    // The jumper and runner bosses chase the heroine, and are thrown back
    // by her.
    Chasing = 1,
    Bumped = 2,
};

// The warp pipes (WarpState): entering spins at the entrance while
// WarpTimer runs from kWarpEnterStart to kWarpExitStart, leaving sinks out
// of the exit until it reaches kWarpEnd.
enum class WarpPhase : int32_t {
    None = 0,
    Entering = 1,
    Leaving = 2,
};
constexpr int32_t kWarpEnterStart = -32;
constexpr int32_t kWarpExitStart = 32;
constexpr int32_t kWarpEnd = 96;

// The pause toggle (PauseState): pressed, released, pressed again, released.
enum class PausePhase : int16_t {
    Running = 0,
    PausePressed = 1,
    Paused = 2,
    ResumePressed = 3,
};

// The effect of an effect slot (EffectKind).
enum class EffectShape : int16_t {
    Ring = 0,
    Puff = 1,
};

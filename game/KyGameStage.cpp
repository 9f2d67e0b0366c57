// Stage files: reading one into the stage grid, and turning its marker
// cells into the player start, moving platforms and enemy records.
#include <cstdio>
#include <cstring>

#include "KyGame.h"

namespace {

// Size of the buffer each stage-file line is read into; the reader forces its last byte to zero,
// so every line is terminated and longer lines are cut there.
constexpr int kLineBytes = 1024;

// A Shift-JIS lead byte: the byte after it belongs to the same character.
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// A line that does not start with a number leaves *value as it was, so the default set before
// reading stands.
void ReadNumber(const char* line, int32_t* value)
{
    int v;
    if (std::sscanf(line, "%d", &v) == 1) *value = v;
}

// For example, a width of 500 becomes kStageMaxCells (400), and a width of 5 becomes
// kStageMinWidth (20).
int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The name is the text before the first tab, at most 30 bytes, never ending
// in half a character.
void ReadStageName(const unsigned char* line)
{
    // i counts bytes. A lead byte at index 29 has no room for its second byte (29 + 1 >= 30), so
    // the name stops at 29 bytes. StageName holds kStageNameBytes + 1 bytes, so the terminator at
    // index 30 fits.
    int i = 0;
    while (i < kStageNameBytes && line[i] != 0 && line[i] != '\t') {
        if (IsLeadByte(line[i])) {
            if (i + 1 >= kStageNameBytes || line[i + 1] == 0) break;
            G.StageName[i] = static_cast<char>(line[i]);
            G.StageName[i + 1] = static_cast<char>(line[i + 1]);
            i += 2;
        } else {
            G.StageName[i] = static_cast<char>(line[i]);
            i += 1;
        }
    }
    G.StageName[i] = 0;
}

// What an enemy marker makes of an 'e', by the kind DecodeEnemyMarker gives
// (2 .. 9; 1, no marker, and 10 leave the basic enemy as it is made).
enum : uint8_t {
    kBossFields = 1,  // hit points, and every counter and speed at rest
    kStill = 2,       // speeds at rest
    kAtTarget = 4,    // its target (its start) is where it stands
};
struct MarkerEnemy {
    EnemyKind kind;
    EnemyPhase phase;
    uint8_t facing;
    uint8_t fields;
};
// The table is indexed by kind - 2: kind 2 gives SlamBoss, kind 9 gives RunnerBoss.
constexpr int kFirstMarkerKind = 2;
const MarkerEnemy kMarkerEnemies[] = {
    {EnemyKind::SlamBoss, EnemyPhase::Active, 0, kBossFields},
    {EnemyKind::BirdBoss, EnemyPhase::Active, 0, kBossFields | kAtTarget},
    {EnemyKind::BomberBoss, EnemyPhase::Active, 0, kBossFields | kAtTarget},
    {EnemyKind::RisingHazard, EnemyPhase::Active, 0, 0},
    {EnemyKind::BouncingHazard, EnemyPhase::Active, 0, kStill | kAtTarget},
    {EnemyKind::JumperBoss, EnemyPhase::Active, 1, kBossFields | kAtTarget},
    {EnemyKind::FinalBoss, EnemyPhase::Active, 0, kBossFields | kAtTarget},
    {EnemyKind::RunnerBoss, EnemyPhase::Bumped, 1, kBossFields | kAtTarget},
};
constexpr int kMarkerEnemyCount = static_cast<int>(sizeof(kMarkerEnemies) / sizeof(kMarkerEnemies[0]));

// Expects PosX and PosY to be set already, since kAtTarget copies them into the target. Kinds
// outside 2 .. 9 return before anything is changed.
void BuildEnemy(EnemyRecord& e, int32_t kind)
{
    if (kind < kFirstMarkerKind || kind >= kFirstMarkerKind + kMarkerEnemyCount) return;
    const MarkerEnemy& m = kMarkerEnemies[kind - kFirstMarkerKind];
    e.EnemyType = m.kind;
    e.EnemyState = m.phase;
    if (m.fields & kBossFields) {
        ResetFighter(e);
        // FacingFlag is written after ResetFighter, so the table's facing is the value that
        // stands.
        e.FacingFlag = m.facing;
    }
    if (m.fields & (kBossFields | kStill)) e.SpeedX = e.SpeedY = 0;
    if (m.fields & kAtTarget) {
        e.TargetX = e.PosX;
        e.TargetY = e.PosY;
    }
}

}  // namespace

void StageFilePath(int32_t stageIndex, char* out, int size)
{
    // Index 0 gives stage01 and 20 gives stage21; 21 gives ex01 and 25 gives ex05.
    if (stageIndex <= kLastMainStage) std::snprintf(out, size, "mapdata\\stage%02d.txt", stageIndex + 1);
    else std::snprintf(out, size, "mapdata\\ex%02d.txt", stageIndex - kLastMainStage);
}

int ReadStageFile(const char* path)
{
    int handle = Eng.FileHandleOpenPath(path, 0);
    if (handle == 0 || handle == -1) return -1;
    G.StageWidth = kStageMinWidth;
    G.StageHeight = kStageMinHeight;
    std::memset(G.StageName, 0, sizeof(G.StageName));
    int j = 0;
    unsigned char line[kLineBytes];
    while (Eng.FileHandleAtEndQuery(handle) == 0) {
        line[0] = 0;
        // A failed read ends the file as if its end were reached; the handle is still released
        // below.
        if (Eng.FileHandleLineRead(reinterpret_cast<char*>(line), kLineBytes, handle) == -1) break;
        line[kLineBytes - 1] = 0;
        const char* text = reinterpret_cast<const char*>(line);
        if (j == 0) {
            ReadNumber(text, &G.StageWidth);
            G.StageWidth = Clamp(G.StageWidth, kStageMinWidth, kStageMaxCells);
        } else if (j == 1) {
            ReadNumber(text, &G.StageHeight);
            G.StageHeight = Clamp(G.StageHeight, kStageMinHeight, kStageMaxCells);
        } else if (j < G.StageHeight + 2) {
            // Cells past the end of a short line keep what they held.
            int length = static_cast<int>(std::strlen(text));
            int row = j - 2;
            // Characters past the stage width are dropped.
            for (int k = 0; k < G.StageWidth && k < length; ++k) {
                G.Grid.StageCells[k][row] = line[k];
                G.Grid.BackupCells[k][row] = line[k];
            }
        } else if (j == G.StageHeight + 2) {
            ReadNumber(text, &G.BackgroundIndex);
        } else if (j == G.StageHeight + 3) {
            ReadNumber(text, &G.MusicIndex);
        } else if (j == G.StageHeight + 4) {
            ReadStageName(line);
        }
        j += 1;
    }
    Eng.HandleDestroyShared(handle);
    return 0;
}

// Uses the cell that BuildStageObjects is visiting. Marker bytes are tried from 0xB1 upward, and
// the first one found among the four neighbours wins. Every neighbour holding it becomes '.', and
// others stay. A neighbour holding 0xB3 returns 4, which gives BomberBoss. With no marker it
// returns 1.
int32_t DecodeEnemyMarker()
{
    const int c = G.CellColumn, r = G.CellRow;
    const int neighbours[4][2] = {{c, r - 1}, {c, r + 1}, {c + 1, r}, {c - 1, r}};
    for (int m = 0xB1; m <= 0xB9; ++m) {
        bool found = false;
        for (const auto& n : neighbours) {
            if (InStage(n[0], n[1]) && Cell(n[0], n[1]) == m) {
                Cell(n[0], n[1]) = '.';
                found = true;
            }
        }
        if (found) return m - 0xB1 + 2;
    }
    return 1;
}

// Must follow ReadStageFile. Visits every cell row by row, resetting its enemy record and setting
// its solid flag and position. The heroine's life and the dash and wing flags are reset for each
// build.
void BuildStageObjects()
{
    G.Player.Life = 6;
    G.DashFlag = 0;
    G.WingFlag = 0;
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            G.CellRow = r;
            G.CellColumn = c;
            EnemyRecord& e = G.EnemyGrid[c][r];
            e.EnemyState = EnemyPhase::Inactive;
            e.HitTimer = 0;
            e.Counter = 0;
            unsigned char ch = Cell(c, r);
            // strchr matches the string's terminator for a zero byte, so zero is excluded
            // separately.
            G.Grid.SolidFlags[c][r] = std::strchr("0DEF><h", ch) != nullptr && ch != 0;
            const float x = CellCentre(c), y = CellCentre(r);
            G.Grid.CellPositions[c][r][0] = x;
            G.Grid.CellPositions[c][r][1] = y;
            if (ch == 'A') {
                // With several 'A' cells, the last one in scan order sets the start and
                // checkpoint.
                G.PlayerX = G.CheckpointX = G.PlayerPrevX = x;
                G.PlayerY = G.CheckpointY = G.PlayerPrevY = y;
                G.CameraX = x - kCameraLeadX;
                G.CameraY = y - kCameraLeadY;
            } else if (ch == 'i' || ch == 'j') {
                e.EnemyType = EnemyKind::Platform;
                e.EnemyState = EnemyPhase::Active;
                e.PosX = x;
                e.PosY = y;
                e.Counter = 0;
                // 'i' moves down and 'j' moves right. Counter is the track length in pixels: three
                // 'k' cells after the platform give 96.
                if (ch == 'i') {
                    e.SpeedX = 0;
                    e.SpeedY = 1;
                    // The track ends at the stage's last row.
                    for (G.ScanRow = r + 1; G.ScanRow < G.StageHeight && Cell(c, G.ScanRow) == 'k'; ++G.ScanRow)
                        e.Counter += kCellSize;
                } else {
                    e.SpeedX = 1;
                    e.SpeedY = 0;
                    for (G.ScanColumn = c + 1; G.ScanColumn < G.StageWidth && Cell(G.ScanColumn, r) == 'k';
                         ++G.ScanColumn)
                        e.Counter += kCellSize;
                }
                // The start cell becomes track like the rest of the run.
                Cell(c, r) = 'k';
            } else if (ch == 'e') {
                int32_t kind = DecodeEnemyMarker();
                e.EnemyType = EnemyKind::BasicEnemy;
                e.EnemyState = EnemyPhase::Walking;
                e.Airborne = 0;
                e.SpinAngle = 0.0f;
                e.FallSpeed = 0;
                e.PosX = x;
                e.PosY = y;
                // PosX and PosY are set first, so kAtTarget copies the enemy's own cell as its
                // target.
                BuildEnemy(e, kind);
                Cell(c, r) = '.';
            }
            // The backup keeps the cell after its marker was replaced, so 'e' is stored as '.' and
            // 'i' or 'j' as 'k'.
            G.Grid.BackupCells[c][r] = Cell(c, r);
        }
    }
}

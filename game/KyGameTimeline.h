#pragma once
// The timelines of the story scenes and the ending as tables of rows. Every
// frame a scene runs the rows whose counter range holds its counter, in the
// order of the table: dialogue lines, balloon lines, sounds, the moves of
// the heroine, the camera and the actors, and, for what a row cannot say, a
// routine of the scene's own.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "KyGame.h"

// Counter ranges open at either end.
constexpr int32_t kTimelineStart = INT32_MIN;
constexpr int32_t kTimelineEnd = INT32_MAX;

// The ground line that the story's actors stand and land on.
constexpr float kStoryFloorY = 350.0f;

// What a row moves, or what a dialogue line is placed against: the heroine,
// the camera, or one of the story's actors (the enemy records of column 0,
// rows 0 to 6); Nobody for a coordinate given as it is.
enum class Who : int8_t {
    Nobody = -3,
    Camera = -2,
    Heroine = -1,
    Actor0 = 0,
    Actor1 = 1,
    Actor2 = 2,
    Actor3 = 3,
    Actor4 = 4,
    Actor5 = 5,
    Actor6 = 6,
};

// Where a dialogue block goes: x from one anchor, y from another, plus an
// offset; y is the last line's, each line above it 20 pixels higher.
struct Anchor {
    Who xFrom, yFrom;
    float dx, dy;
};
// Above an anchor: (its x + dx, its y + dy).
constexpr Anchor Above(Who who, float dx, float dy) { return {who, who, dx, dy}; }
// At a fixed x, at a height taken from an anchor.
constexpr Anchor AtX(float x, Who who, float dy) { return {Who::Nobody, who, x, dy}; }

enum class Cue : uint8_t {
    Say,         // up to three dialogue lines, shadow and text
    Speech,      // a balloon line for a number of frames
    HoldSpeech,  // a balloon line kept up, its timer untouched
    Sound,       // a sound effect
    Step,        // who moves by (x, y) a frame, while short of the limit
    Land,        // who falls by y a frame, turning by x, until the floor
    Approach,    // who moves a twentieth of the way to (x, y)
    Walk,        // the heroine's walking animation, at a period
    Stand,       // the heroine's standing animation
    Pose,        // the heroine's animation: first frame and frame count
    Face,        // the heroine's facing
    Frames,      // an actor's frame count, which its state holds
    Call,        // a routine of the scene
};

// Row flags. A run of per-pass rows is gone through twice, once for each
// pass of its dialogue lines (the shadow, then the text), so that a move in
// it lands between the two passes. A row that ends the frame stops the rows
// after it.
enum : uint8_t {
    kPerPass = 1,
    kEndsFrame = 2,
};

struct StoryRow {
    int32_t from, to;  // the counter range, both ends included
    Cue cue;
    uint8_t flags;
    Who who;
    Anchor at;
    float x, y;      // a step, a fall and turn, or a target
    float limit;     // a step stops once this is reached (kNoLimit: never)
    int32_t value;   // a speech id, a sound, a period, a first frame, a facing, a frame count
    int32_t frames;  // a speech's frames, a pose's frame count
    const char* lines[3];
    void (*call)(int32_t c);
};

constexpr float kNoLimit = 3.0e38f;

// ---- The rows, one maker for each cue.

constexpr StoryRow Say(int32_t from, int32_t to, Anchor at, const char* top, const char* middle = nullptr,
                       const char* bottom = nullptr)
{
    return {from, to, Cue::Say, 0, Who::Nobody, at, 0, 0, kNoLimit, 0, 0, {top, middle, bottom}, nullptr};
}
constexpr StoryRow Speech(int32_t at, int32_t id, int32_t frames)
{
    return {at, at, Cue::Speech, 0, Who::Heroine, {}, 0, 0, kNoLimit, id, frames, {}, nullptr};
}
constexpr StoryRow SpeechDuring(int32_t from, int32_t to, int32_t id, int32_t frames)
{
    return {from, to, Cue::Speech, 0, Who::Heroine, {}, 0, 0, kNoLimit, id, frames, {}, nullptr};
}
constexpr StoryRow HoldSpeech(int32_t from, int32_t to, int32_t id)
{
    return {from, to, Cue::HoldSpeech, 0, Who::Heroine, {}, 0, 0, kNoLimit, id, 0, {}, nullptr};
}
constexpr StoryRow Sound(int32_t at, GameSound sound)
{
    return {at, at, Cue::Sound, 0, Who::Nobody, {}, 0, 0, kNoLimit, sound, 0, {}, nullptr};
}
constexpr StoryRow Step(int32_t from, int32_t to, Who who, float dx, float dy, float limit = kNoLimit)
{
    return {from, to, Cue::Step, 0, who, {}, dx, dy, limit, 0, 0, {}, nullptr};
}
constexpr StoryRow Land(int32_t from, int32_t to, Who who, float fall, float turn)
{
    return {from, to, Cue::Land, 0, who, {}, turn, fall, kNoLimit, 0, 0, {}, nullptr};
}
constexpr StoryRow Approach(int32_t from, int32_t to, Who who, float x, float y)
{
    return {from, to, Cue::Approach, 0, who, {}, x, y, kNoLimit, 0, 0, {}, nullptr};
}
constexpr StoryRow Walk(int32_t from, int32_t to, int32_t period)
{
    return {from, to, Cue::Walk, 0, Who::Heroine, {}, 0, 0, kNoLimit, period, 0, {}, nullptr};
}
constexpr StoryRow Stand(int32_t from, int32_t to)
{
    return {from, to, Cue::Stand, 0, Who::Heroine, {}, 0, 0, kNoLimit, 0, 0, {}, nullptr};
}
constexpr StoryRow Pose(int32_t from, int32_t to, int32_t first, int32_t count)
{
    return {from, to, Cue::Pose, 0, Who::Heroine, {}, 0, 0, kNoLimit, first, count, {}, nullptr};
}
constexpr StoryRow Face(int32_t from, int32_t to, uint8_t facing)
{
    return {from, to, Cue::Face, 0, Who::Heroine, {}, 0, 0, kNoLimit, facing, 0, {}, nullptr};
}
constexpr StoryRow Frames(int32_t from, int32_t to, Who actor, int32_t count)
{
    return {from, to, Cue::Frames, 0, actor, {}, 0, 0, kNoLimit, count, 0, {}, nullptr};
}
constexpr StoryRow Call(int32_t from, int32_t to, void (*call)(int32_t c))
{
    return {from, to, Cue::Call, 0, Who::Nobody, {}, 0, 0, kNoLimit, 0, 0, {}, call};
}
// The same row with flags added.
constexpr StoryRow PerPass(StoryRow row)
{
    row.flags |= kPerPass;
    return row;
}
constexpr StoryRow EndsFrame(StoryRow row)
{
    row.flags |= kEndsFrame;
    return row;
}

// A timeline: a table of rows.
struct RowTable {
    const StoryRow* rows;
    size_t count;
    template <size_t N>
    constexpr RowTable(const StoryRow (&table)[N]) : rows(table), count(N)
    {
    }
};

// Runs the rows of a timeline for counter value c.
void RunStoryRows(RowTable timeline, int32_t c);

// The ground of a scene from height y down, with its black outline.
void DrawGroundLine(int y, uint32_t colour);

// The story actor of a record of column 0.
inline EnemyRecord& Actor(int i) { return G.EnemyGrid[0][i]; }

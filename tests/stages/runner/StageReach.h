#pragma once
// Where the heroine can go on a stage: a model of her moves over the cells
// of a stage file, for the rule that no place traps her. A place traps her
// when from it she can neither reach the goal nor die (a death puts back
// every crumbling block, at the start or at the last checkpoint).
//
// The model is cautious both ways. The places she can be are more than she
// can reach: every place to stand under a cell joined to the start by cells
// that are not solid for good (crumbling and blinking blocks count as open).
// Her ways out are fewer than she has: walks, walk-offs and jumps with
// their flights played frame by frame by the play rules (the jump's speed,
// gravity, steering, the fall-speed cap, springs, boosters, launch pads,
// holes and the warp), and a flight that touches a solid cell on its way is
// not counted. Every crumbling block is taken as fallen: blocks only ever
// fall until she dies, and any block in her way she can make fall by
// touching it, so a way out with every block gone is one she always has.
// Blinking blocks count as floors and as open, since she can wait for
// either; a moving platform's track counts as a floor of planks.
//
// What she holds is part of her place. The dash runs her right whatever is
// steered, so that she chooses only when to jump; the wings fly her right,
// climbing or sinking, and her place is the cell she hovers on. Neither
// lets her turn back, so the places she can be holding one are those to
// the right of (above, below) where it lies, and past the goal she is
// trapped unless a wall right behind it brings her down onto it. With an
// item she is stopped at a wall as the game stops her, and rises or falls
// along it. The wings keep her in the stage: sinking to its bottom she is
// turned back up, or bumped down under a cell of the bottom row, where she
// flies on under the floor; her dives find those places under the floor,
// kept to the pixel, which are places she can be too.
#include <string>
#include <vector>

struct StageTrap {
    int column = 0, row = 0;  // the leftmost place of the trap
    int places = 0;           // the places to stand in it
    bool dash = false;        // she holds the dash there
    bool wing = false;        // she holds the wings there
};

// The traps of a stage drawn by its rows (one byte a cell, as the file
// holds them). A stage with a boss or the rising spikes has none: there
// death is never out of reach.
std::vector<StageTrap> FindStageTraps(const std::vector<std::string>& rows);

// One flight of the model from standing on the floor under cell (column,
// row): the jump pressed on the first frame or not, the speed she starts
// with, and the steering (-1, 0, 1) held from frame `turnAt` on (0 before
// it). Where she ends: on her feet, dead, at the goal, or nowhere (a
// solid cell in the way, or still in the air after the frames allowed).
enum class FlightEnd { Stand, Death, Goal, Blocked };
struct Flight {
    FlightEnd end = FlightEnd::Blocked;
    int column = -1, row = -1;  // where she stands, for Stand
    int frames = 0;
    float x = 0, y = 0;  // her centre at the end
};
// With dash, she holds the dash item; pressAt is a frame where the jump is
// pressed (-1: none but the first frame's).
Flight FlyFrom(const std::vector<std::string>& rows, int column, int row, bool jump, int speed, int steer, int turnAt,
               bool dash = false, int pressAt = -1);

// One dive of the model with the wings from hovering level on cell (column,
// row): sinking for k frames, then steer held (-1 sinking on, 0 level). It
// ends standing (Stand) when the bottom row bumps her under its floor, where
// the wings then hold her; column and row are then those of her place there.
Flight DiveFrom(const std::vector<std::string>& rows, int column, int row, int k, int steer);

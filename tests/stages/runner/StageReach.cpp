#include "StageReach.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <tuple>

namespace {

// The play rules' numbers: a cell, her body, her moves.
constexpr int kCell = 32;
constexpr float kHalf = 16.0f;
constexpr float kBodyX = 9.0f, kBodyY = 24.0f;  // the body against solid cells
constexpr float kStandAbove = 40.0f;            // her centre over a solid floor's
constexpr float kPlankAbove = 32.0f;            // over a plank's
constexpr float kHeadBelow = 42.0f;             // her centre under a cell she bumps
constexpr int kJumpSpeed = -20, kMaxFall = 24;
constexpr int kWalkLimit = 6;
constexpr int kSpringSpeed = -25, kBigSpringSpeed = -40;
constexpr float kBoosterSpeed = 25.0f;
constexpr int kLaunchFrames = 20;  // a launch lasts while its timer is at most this
constexpr int kFlightFrames = 240;
constexpr int kWalkFrames = 40;  // a walk-off that is still on its feet by then is no walk-off
constexpr int kDiveFrames = 90;  // a dive not under the bottom's floor by then is no dive
// The items: the dash runs her right at its own speed whatever is steered;
// the wings fly her right, steering climbs (right) and sinks (left), no
// gravity, no jump, and the stage's top and bottom turn her back.
constexpr float kDashSpeed = 10.0f;
constexpr int kDashLimit = 10;
constexpr float kWingSpeed = 4.0f;
constexpr int kWingClimbStep = 2, kMaxClimb = -24;
enum : unsigned char { kDash = 1, kWing = 2 };

bool Solid(unsigned char ch) { return ch != 0 && std::strchr("0HIJKLDEh><a", ch) != nullptr; }
// Floors she lands on from above only: planks, blinking blocks, platform tracks.
bool Plank(unsigned char ch) { return ch != 0 && std::strchr("GMNkij", ch) != nullptr; }
bool IsMarker(unsigned char b) { return b >= 0xB1 && b <= 0xB9; }
constexpr unsigned char kBallMarker = 0xB5;

bool Overlap(float x, float y, float a, float b, float u, float v, float c, float d)
{
    return x + a > u - c && u + c > x - a && y + b > v - d && v + d > y - b;
}

struct Map {
    int w = 0, h = 0;
    std::vector<std::string> rows;
    std::vector<char> ball;  // cells a bouncing ball passes through
    int exitC = -1, exitR = -1;

    unsigned char At(int c, int r) const
    {
        return c < 0 || r < 0 || c >= w || r >= h ? '.' : static_cast<unsigned char>(rows[r][c]);
    }
    bool Hazard(int c, int r) const
    {
        const unsigned char ch = At(c, r);
        return ch == 'g' || ch == '^' || (c >= 0 && r >= 0 && c < w && r < h && ball[r * w + c]);
    }
    // The centre of a cell as the play scene places it (a half block sits low).
    float CentreY(int c, int r) const { return static_cast<float>(r * kCell) + (At(c, r) == 'a' ? kHalf : 0.0f); }
};

int CellAt(float p) { return static_cast<int>(std::floor((p + kHalf) / kCell)); }

enum class Mode { Stand, Air, Jump, Launch, Bounce, Hole };

struct Body {
    float x = 0, y = 0, vx = 0;
    int vy = 0;
    Mode mode = Mode::Stand;
    int timer = 0;
    int floorC = -1, floorR = -1;  // the cell she stands on
    unsigned char items = 0;       // kDash, kWing
};

// One frame of her control: steering, the jump, gravity and the moves.
void Control(const Map& m, Body& b, int steer, bool jump)
{
    const bool dash = (b.items & kDash) != 0, wing = (b.items & kWing) != 0;
    const int limit = dash ? kDashLimit : kWalkLimit;
    const bool steers = b.mode != Mode::Launch && b.mode != Mode::Bounce && b.mode != Mode::Hole;
    if (steers && steer < 0) {
        if (b.vx > static_cast<float>(-limit)) {
            b.vx -= 1.0f;
            if (b.vx == 0.0f) b.vx = -1.0f;
        }
        if (wing) b.vy += kWingClimbStep;
    }
    if (steers && steer > 0) {
        if (b.vx < static_cast<float>(limit)) {
            b.vx += 1.0f;
            if (b.vx == 0.0f) b.vx = 1.0f;
        }
        if (wing) b.vy -= kWingClimbStep;
    }
    if (dash && b.mode != Mode::Launch) b.vx = kDashSpeed;
    if (wing) {
        if (!dash) b.vx = kWingSpeed;
        b.mode = Mode::Air;
        if (b.y < 0.0f) {
            b.y = 0.0f;
            b.vy = std::abs(b.vy) / 2;
        }
        const float bottom = static_cast<float>(m.h * kCell);
        if (b.y > bottom) {
            b.y = bottom;
            b.vy = -(std::abs(b.vy) / 2);
        }
        if (b.vy < kMaxClimb) b.vy = kMaxClimb;
    }
    if (b.vx > static_cast<float>(limit)) b.vx -= 1.0f;
    if (b.vx < static_cast<float>(-limit)) b.vx += 1.0f;
    if (jump && !wing && b.mode != Mode::Jump && b.mode != Mode::Launch) {
        b.vy = kJumpSpeed;
        b.mode = Mode::Jump;
    }
    if (b.mode != Mode::Stand) {
        b.y += static_cast<float>(b.vy / 2);
        if (b.mode != Mode::Launch && b.mode != Mode::Hole && !wing) b.vy += 1;
    }
    if (b.mode == Mode::Launch && b.timer++ > kLaunchFrames) b.mode = Mode::Bounce;
    const float right = static_cast<float>(m.w * kCell - kCell);
    if (b.x < 0.0f) b.x = 0.0f, b.vx = 0.0f;
    if (b.x > right) b.x = right, b.vx = 0.0f;
    b.x += b.vx;
    if (b.vy >= kMaxFall) b.vy = kMaxFall;
}

// The cells near her body, row by row.
template <typename F>
void ForCellsNear(const Body& b, F&& f)
{
    const int c0 = CellAt(b.x) - 2, r0 = CellAt(b.y) - 2;
    for (int r = r0; r <= r0 + 4; ++r)
        for (int c = c0; c <= c0 + 4; ++c) f(c, r);
}

enum class Step { Going, Stand, Death, Goal, Blocked };

// Flying with the wings, her body against one solid cell centred on (cx,
// cy): from below, moving up or level, she is put under it; beside it, she
// is put against it and stopped while it still stands beside her. True when
// she sinks onto it from above instead.
bool WingAgainstCell(Body& b, float cx, float cy)
{
    if (!Overlap(b.x, b.y, kBodyX, kBodyY, cx, cy, kHalf, kHalf)) return false;
    if (b.x + kBodyX - b.vx > cx - kHalf && cx + kHalf > b.x - kBodyX - b.vx && b.y > cy && b.vy <= 0) {
        b.y = cy + kHeadBelow;
        b.vy = 0;
    }
    if (cy > b.y + 16.0f && b.vy >= 0) return true;
    const float vy = static_cast<float>(b.vy);
    if (b.y + kBodyY - vy > cy - kHalf && cy + kHalf > b.y - kBodyY - vy && cx != b.x) {
        b.x = cx > b.x ? cx - kHalf - kBodyX : cx + kHalf + kBodyX;
        if (b.y + kBodyY > cy - kHalf && cy + kHalf > b.y - kBodyY) b.vx = 0.0f;
    }
    return false;
}

// Her body against the cells after a frame of control: landing, support,
// solid cells in the way, and what she touches.
Step Collide(const Map& m, Body& b)
{
    if (b.y > static_cast<float>(m.h * kCell + 48)) return Step::Death;  // out of the stage
    if (b.items & kWing) {
        // Flying she meets the cells as the game resolves them, one by one:
        // bumped down from under a cell she overlaps from below, stopped
        // beside one she runs into. A floor she sinks onto lets her down,
        // which the model does not follow.
        bool landed = false;
        ForCellsNear(b, [&](int c, int r) {
            if (Solid(m.At(c, r)) && !landed)
                landed = WingAgainstCell(b, static_cast<float>(c * kCell), m.CentreY(c, r));
        });
        if (landed) return Step::Blocked;
    } else if (b.items != 0) {
        // With an item she cannot steer clear of a wall: she is stopped
        // beside it, as the game stops her, and rises or falls along it. A
        // cell she runs into this frame, clear of her before the frame's
        // step, is beside her.
        ForCellsNear(b, [&](int c, int r) {
            const float cx = static_cast<float>(c * kCell), cy = m.CentreY(c, r);
            if (!Solid(m.At(c, r)) || !Overlap(b.x, b.y, kBodyX, kBodyY, cx, cy, kHalf, kHalf) ||
                Overlap(b.x - b.vx, b.y, kBodyX, kBodyY, cx, cy, kHalf, kHalf))
                return;
            b.x = cx > b.x ? cx - kHalf - kBodyX : cx + kHalf + kBodyX;
            b.vx = 0.0f;
        });
    }
    if (b.mode == Mode::Stand) {
        // Held by a floor cell under her, or she starts to fall.
        bool held = false;
        ForCellsNear(b, [&](int c, int r) {
            const unsigned char ch = m.At(c, r);
            const float cx = static_cast<float>(c * kCell), cy = m.CentreY(c, r);
            if (Solid(ch) && Overlap(b.x, b.y, kBodyX, kBodyY, cx, cy - 8.0f, kHalf, kHalf) && cy > b.y + kBodyY)
                held = true;
            if (Plank(ch) && std::fabs(b.x - cx) < 23.0f && b.y == cy - kPlankAbove) held = true;
        });
        if (!held) {
            b.mode = Mode::Air;
            b.vy = 0;
        }
    } else if (b.mode != Mode::Hole && !(b.items & kWing)) {
        // Landing on the cell below her, from above (flying she is never
        // let down: a floor in her way ends the flight as any solid cell).
        int landC = -1, landR = -1;
        ForCellsNear(b, [&](int c, int r) {
            const unsigned char ch = m.At(c, r);
            const float cx = static_cast<float>(c * kCell), cy = m.CentreY(c, r);
            if (landC >= 0 || b.vy < 0) return;
            if (Solid(ch) && Overlap(b.x, b.y, kBodyX, kBodyY, cx, cy, kHalf, kHalf) && cy > b.y + 16.0f) {
                landC = c, landR = r;
                b.y = cy - kStandAbove;
            } else if (Plank(ch) && Overlap(b.x, b.y, 8.0f, 16.0f, cx, cy, kHalf, kHalf) &&
                       std::fabs(b.x - cx) < 23.0f && cy > b.y + 16.0f) {
                landC = c, landR = r;
                b.y = cy - kPlankAbove;
            }
        });
        if (landC >= 0) {
            b.mode = Mode::Stand;
            b.vy = 0;
            b.floorC = landC, b.floorR = landR;
            const unsigned char ch = m.At(landC, landR);
            if (ch == 'D' || ch == 'E') {
                b.x = static_cast<float>(landC * kCell);
                b.vy = ch == 'D' ? kSpringSpeed : kBigSpringSpeed;
                b.mode = Mode::Air;
            }
            if (ch == '>' || ch == '<') b.vx = ch == '>' ? kBoosterSpeed : -kBoosterSpeed;
        }
    }
    // Any solid cell she overlaps now is in her way: the flight is not one
    // the model vouches for.
    bool blocked = false;
    ForCellsNear(b, [&](int c, int r) {
        if (Solid(m.At(c, r)) &&
            Overlap(b.x, b.y, kBodyX, kBodyY, static_cast<float>(c * kCell), m.CentreY(c, r), kHalf, kHalf))
            blocked = true;
    });
    if (blocked) return Step::Blocked;
    if (b.mode == Mode::Stand && (m.At(b.floorC, b.floorR) == '>' || m.At(b.floorC, b.floorR) == '<'))
        b.vx = m.At(b.floorC, b.floorR) == '>' ? kBoosterSpeed : -kBoosterSpeed;
    Step touched = Step::Going;
    ForCellsNear(b, [&](int c, int r) {
        if (touched != Step::Going) return;
        const unsigned char ch = m.At(c, r);
        const float cx = static_cast<float>(c * kCell), cy = static_cast<float>(r * kCell);
        if ((ch == 'l' || ch == 'm') && Overlap(b.x, b.y, kBodyX, kBodyY, cx, cy, kHalf, kHalf))
            b.items |= ch == 'l' ? kDash : kWing;
        if (m.Hazard(c, r) && Overlap(b.x, b.y, kBodyX, 26.0f, cx, cy, kHalf, kHalf)) touched = Step::Death;
        else if (ch == 'Z' && Overlap(b.x, b.y, 8.0f, 16.0f, cx, cy, 10.0f, 10.0f)) touched = Step::Goal;
        else if (ch == '!' && m.exitC >= 0 && Overlap(b.x, b.y, 8.0f, 16.0f, cx, cy, kHalf, kHalf)) {
            // Out one cell below the exit, falling.
            b.x = static_cast<float>(m.exitC * kCell);
            b.y = static_cast<float>(m.exitR * kCell + kCell);
            b.vx = 0.0f;
            b.vy = 0;
            b.mode = Mode::Air;
        } else if ((ch == 'X' || ch == 'Y') && b.mode != Mode::Hole && !(b.mode == Mode::Jump && b.vy < 0) &&
                   Overlap(b.x, b.y, 9.0f, 16.0f, cx, cy, kHalf, kHalf)) {
            b.mode = Mode::Hole;
            b.x = cx, b.y = cy;
            b.vx = 0.0f, b.vy = 0;
            b.floorC = c, b.floorR = r;
            touched = Step::Stand;
        } else if (ch >= '1' && ch <= '9' && b.mode != Mode::Launch &&
                   Overlap(b.x, b.y, 9.0f, 16.0f, cx, cy, kHalf, kHalf)) {
            static const int kVertical[9] = {18, 21, 18, 0, 0, 0, -18, -21, -18};
            static const float kHorizontal[9] = {-12.0f, 0.0f, 12.0f, -15.0f, 0.0f, 15.0f, -12.0f, 0.0f, 12.0f};
            b.mode = Mode::Launch;
            b.timer = 0;
            b.x = cx, b.y = cy;
            b.vy = kVertical[ch - '1'];
            b.vx = kHorizontal[ch - '1'];
        }
    });
    return touched;
}

// A place to stand: on the floor under cell (c, r), or held in a hole
// there, with the items she holds. With the wings she never stands: her
// place is the cell her centre hovers on, not climbing or sinking; at the
// stage's bottom (row h, where the wings hold her) it is where she is, to
// the pixel, off the cell's centre.
struct Place {
    int c, r;
    bool hole;
    unsigned char items = 0;
    int dx = 0, dy = 0;
    bool operator<(const Place& o) const
    {
        return std::tie(c, r, hole, items, dx, dy) < std::tie(o.c, o.r, o.hole, o.items, o.dx, o.dy);
    }
};

// Where a flight with the wings leaves her, level: the cell she hovers on,
// or at the stage's bottom where she is.
Place HoveringAt(const Map& m, const Body& b)
{
    Place p{CellAt(b.x), CellAt(b.y), false, b.items};
    if (p.r >= m.h) {
        p.dx = static_cast<int>(b.x) - p.c * kCell;
        p.dy = static_cast<int>(b.y) - p.r * kCell;
    }
    return p;
}

Body StandingOn(const Map& m, const Place& p)
{
    Body b;
    b.items = p.items;
    b.x = static_cast<float>(p.c * kCell + p.dx);
    if (p.items & kWing) {
        b.y = static_cast<float>(p.r * kCell + p.dy);
        b.mode = Mode::Air;
        return b;
    }
    if (p.hole) {
        b.y = static_cast<float>(p.r * kCell);
        b.mode = Mode::Hole;
        b.floorC = p.c, b.floorR = p.r;
        return b;
    }
    const int fr = p.r + 1;
    const unsigned char floor = m.At(p.c, fr);
    b.y = m.CentreY(p.c, fr) - (Plank(floor) ? kPlankAbove : kStandAbove);
    b.floorC = p.c, b.floorR = fr;
    if (floor == 'D' || floor == 'E') {
        b.vy = floor == 'D' ? kSpringSpeed : kBigSpringSpeed;
        b.mode = Mode::Air;
    }
    return b;
}

struct Outcome {
    Step end = Step::Blocked;
    Place at{};
    int frames = 0;
    float x = 0, y = 0;
};

// One frame's collisions in a flight, with where she is then; true when
// they end the flight: a solid cell in the way, a death or the goal.
bool FlightEnds(const Map& m, Body& b, int frame, Outcome& out, Step& step)
{
    step = Collide(m, b);
    out.frames = frame + 1;
    out.x = b.x, out.y = b.y;
    if (step != Step::Blocked && step != Step::Death && step != Step::Goal) return false;
    out.end = step;
    return true;
}

// Plays a flight: the jump pressed on the first frame or not, steering 0
// until turnAt and then steer, and the jump pressed once more at frame
// pressAt (in the air, when a launch, a spring or a walk-off left her
// falling without having jumped).
Outcome Fly(const Map& m, Body b, bool jump, int steer, int turnAt, int pressAt = -1)
{
    Outcome out;
    const bool startsOnFeet = b.mode == Mode::Stand;
    for (int f = 0; f < kFlightFrames; ++f) {
        Control(m, b, f >= turnAt ? steer : 0, (jump && f == 0) || f == pressAt);
        Step s;
        if (FlightEnds(m, b, f, out, s)) return out;
        if (s == Step::Stand) {  // caught by a hole
            out.end = Step::Stand;
            out.at = {b.floorC, b.floorR, true, b.items};
            return out;
        }
        if (b.mode == Mode::Stand && !(startsOnFeet && !jump)) {
            // Down on a floor: done, unless a booster throws her on.
            const unsigned char ch = m.At(b.floorC, b.floorR);
            if (ch == '>' || ch == '<') continue;
            out.end = Step::Stand;
            out.at = {b.floorC, b.floorR - 1, false, b.items};
            return out;
        }
        if (startsOnFeet && !jump) {
            if (b.mode != Mode::Stand) {
                jump = true;  // walked off: from here on, a flight that ends on the next landing
                continue;
            }
            if (f >= kWalkFrames) return out;
        }
    }
    return out;
}

// Every place to stand on a stage map (on a floor with room for her body).
bool CanStand(const Map& m, int c, int r)
{
    if (c < 0 || c >= m.w || r < 0 || r + 1 >= m.h) return false;
    const unsigned char floor = m.At(c, r + 1);
    if (!Solid(floor) && !Plank(floor)) return false;
    return !Solid(m.At(c, r)) && !Solid(m.At(c, r - 1)) && !m.Hazard(c, r);
}

// Whether her body centred on cell (c, r) is clear of solid cells.
bool BodyFits(const Map& m, int c, int r)
{
    bool fits = true;
    Body b;
    b.x = static_cast<float>(c * kCell), b.y = static_cast<float>(r * kCell);
    ForCellsNear(b, [&](int cc, int rr) {
        if (Solid(m.At(cc, rr)) &&
            Overlap(b.x, b.y, kBodyX, kBodyY, static_cast<float>(cc * kCell), m.CentreY(cc, rr), kHalf, kHalf))
            fits = false;
    });
    return fits;
}

// A flight with the wings: climbing (steer 1) or sinking (-1) for k frames,
// then the other way as long, which leaves her neither climbing nor
// sinking, then level for a cell's width. Where she ends is a place when
// she is level there; a flight that runs into a solid cell leads nowhere.
Outcome FlyWinged(const Map& m, Body b, int steer, int k)
{
    Outcome out;
    const int frames = 2 * k + static_cast<int>(kCell / kWingSpeed);
    for (int f = 0; f < frames; ++f) {
        Control(m, b, f < k ? steer : f < 2 * k ? -steer : 0, false);
        Step s;
        if (FlightEnds(m, b, f, out, s)) return out;
    }
    if (b.vy == 0 && b.mode == Mode::Air) {
        out.end = Step::Stand;
        out.at = HoveringAt(m, b);
    }
    return out;
}

// A dive with the wings: sinking for k frames, then held so (hold -1) or
// let be (0). The wings keep her in the stage: at its bottom she is turned
// back up, or, where a cell of the bottom row bumps her down, she is held
// under it, level, and that is where the dive ends. A dive that stays in
// the open leads nowhere the model follows.
Outcome DiveWinged(const Map& m, Body b, int k, int hold)
{
    Outcome out;
    for (int f = 0; f < kDiveFrames; ++f) {
        Control(m, b, f < k ? -1 : hold, false);
        Step s;
        if (FlightEnds(m, b, f, out, s)) return out;
        if (b.y > static_cast<float>(m.h * kCell) && b.vy == 0) {
            out.end = Step::Stand;
            out.at = HoveringAt(m, b);
            return out;
        }
    }
    return out;
}

class Model {
public:
    explicit Model(const Map& m) : m_(m) {}

    // The places she can be holding items: below every cell joined to
    // cell (sc, sr), or with the wings every cell there her body fits in.
    // Holding an item she moves left only when a launch pad throws her
    // left or the warp takes her: then a cell joins the cell on its left
    // only when it holds such a pad.
    std::vector<Place> Reachable(int sc, int sr, unsigned char items)
    {
        std::vector<char> seen(static_cast<size_t>(m_.w * m_.h), 0);
        std::vector<Place> places;
        if (sc < 0) return places;
        std::queue<std::pair<int, int>> open;
        open.push({sc, sr});
        seen[sr * m_.w + sc] = 1;
        std::map<Place, bool> found;
        std::vector<std::pair<int, int>> cells;
        while (!open.empty()) {
            auto [c, r] = open.front();
            open.pop();
            cells.push_back({c, r});
            std::vector<std::pair<int, int>> next = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
            if (m_.At(c, r) == '!' && m_.exitC >= 0) {
                next.push_back({m_.exitC, m_.exitR});
                next.push_back({m_.exitC, m_.exitR + 1});
            }
            const unsigned char here = m_.At(c, r);
            const bool thrownLeft = here == '1' || here == '4' || here == '7';
            for (auto [nc, nr] : next) {
                if (nc < 0 || nr < 0 || nc >= m_.w || nr >= m_.h || seen[nr * m_.w + nc]) continue;
                if (items != 0 && nc == c - 1 && nr == r && !thrownLeft) continue;
                const unsigned char ch = m_.At(nc, nr);
                if (Solid(ch) || ch == 'g' || ch == '^') continue;
                seen[nr * m_.w + nc] = 1;
                open.push({nc, nr});
            }
        }
        if (items & kWing) {
            for (auto [c, r] : cells)
                if (BodyFits(m_, c, r) && !m_.Hazard(c, r)) places.push_back({c, r, false, items});
            // and under the floor at the stage's bottom, where her dives
            // from them take her
            const size_t hovering = places.size();
            for (size_t i = 0; i < hovering; ++i)
                for (const Move& mv : Dives()) {
                    const Outcome o = DiveWinged(m_, StandingOn(m_, places[i]), mv.turnAt, mv.steer);
                    if (o.end != Step::Stand || found.count(o.at)) continue;
                    found[o.at] = true;
                    places.push_back(o.at);
                }
            return places;
        }
        // Dropped straight down from each of them; a drop through a cell
        // of the set ends where the drop from that cell does.
        for (auto [c, r] : cells) {
            if (r + 1 < m_.h && seen[(r + 1) * m_.w + c]) continue;
            Body b;
            b.x = static_cast<float>(c * kCell);
            b.y = static_cast<float>(r * kCell);
            b.mode = Mode::Air;
            const Outcome o = Fly(m_, b, false, 0, 0);
            Place at = o.at;
            at.items |= items;
            if (o.end == Step::Stand && !found.count(at)) {
                found[at] = true;
                places.push_back(at);
            }
        }
        return places;
    }

    // Whether from the place she can reach the goal or a death.
    std::vector<bool> Escapes(const std::vector<Place>& start)
    {
        // Every place reached from the start's places by the moves, each
        // with its moves tried one at a time until one leads out.
        for (const Place& p : start) Id(p);
        bool changed = true;
        while (changed) {
            changed = false;
            for (size_t i = 0; i < nodes_.size(); ++i) {
                if (nodes_[i].out) continue;
                if (TryMoves(i)) changed = true;
            }
        }
        std::vector<bool> out;
        for (const Place& p : start) out.push_back(nodes_[index_[p]].out);
        return out;
    }

    const std::vector<Place>& Places() const { return places_; }

private:
    struct Node {
        std::vector<int> targets;  // places reached so far
        size_t nextMove = 0;
        bool out = false;
    };

    size_t Id(const Place& p)
    {
        auto it = index_.find(p);
        if (it != index_.end()) return it->second;
        const size_t id = nodes_.size();
        index_[p] = id;
        nodes_.push_back({});
        places_.push_back(p);
        return id;
    }

    // The moves from a place, in order: the walks to the next places, then
    // walk-offs and jumps with speeds she can have there.
    struct Move {
        int walk;  // -1 or 1: a walk to the next place; 0: a flight
        bool jump;
        int speed, steer, turnAt, pressAt;
        int slide = 0;      // with the wings, -1 or 1: up or down along what stops her
        bool dive = false;  // with the wings, a dive: sinking for turnAt frames, then steer
    };
    std::vector<Move> MovesOf(const Place& p) const
    {
        if (p.items & kWing) return WingedMovesOf(p);
        if (p.items & kDash) return DashMovesOf(p);
        std::vector<Move> moves;
        if (!p.hole) moves.push_back({-1, false, 0, 0, 0, -1}), moves.push_back({1, false, 0, 0, 0, -1});
        const unsigned char floor = p.hole ? '.' : m_.At(p.c, p.r + 1);
        const unsigned char here = m_.At(p.c, p.r);
        // On a spring or a launch pad she is thrown at once; she may press
        // the jump again in the air.
        if (floor == 'D' || floor == 'E' || (here >= '1' && here <= '9')) {
            for (int pressAt : {-1, 10, 18, 24, 30})
                for (int steer : {-1, 0, 1})
                    for (int turnAt : {0, std::max(pressAt, 0)}) {
                        moves.push_back({0, false, steer == 0 ? 1 : steer, steer, turnAt, pressAt});
                        if (pressAt < 0 || steer == 0) break;
                    }
            return moves;
        }
        std::vector<int> speeds = {-1, 1};
        if (p.hole) speeds = {0};
        if (floor == '>' || floor == '<') speeds = {floor == '>' ? 25 : -25};
        // A run-up over the places behind her.
        for (int dir : {-1, 1}) {
            if (p.hole || floor == '>' || floor == '<') break;
            if (CanStand(m_, p.c - dir, p.r)) speeds.push_back(3 * dir);
            if (CanStand(m_, p.c - dir, p.r) && CanStand(m_, p.c - 2 * dir, p.r)) speeds.push_back(6 * dir);
        }
        for (bool jump : {true, false}) {
            if (!jump && p.hole) continue;
            for (int speed : speeds)
                for (int steer : {-1, 0, 1})
                    for (int turnAt : {0, 8, 16, 24}) {
                        if (steer == 0 && turnAt > 0) continue;
                        moves.push_back({0, jump, speed, steer, turnAt, -1});
                    }
        }
        return moves;
    }

    // Dashing she runs right whatever is steered: she chooses only when to
    // jump, at once, after a few frames' run, or in the air once she has
    // run off an edge (or been thrown by a spring or a launch pad).
    std::vector<Move> DashMovesOf(const Place& p) const
    {
        std::vector<Move> moves;
        if (!p.hole) moves.push_back({1, false, 0, 0, 0, -1});
        for (int pressAt : {-1, 0, 1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 36})
            moves.push_back({0, false, static_cast<int>(kDashSpeed), 0, 0, pressAt});
        return moves;
    }

    // With the wings she flies right whatever is steered, climbing or
    // sinking, or dives; where a wall or the stage's right end stops her on
    // a cell's centre she can only climb or sink along it.
    std::vector<Move> WingedMovesOf(const Place& p) const
    {
        std::vector<Move> moves;
        if (p.dx == 0 && p.dy == 0 && (p.c == m_.w - 1 || !BodyFits(m_, p.c + 1, p.r)))
            for (int slide : {-1, 1}) moves.push_back({0, false, 0, 0, 0, -1, slide});
        moves.push_back({0, false, 0, 0, 0, -1});
        for (int steer : {-1, 1})
            for (int k : {1, 2, 3, 4, 6, 8, 12}) moves.push_back({0, false, 0, steer, k, -1});
        const std::vector<Move> dives = Dives();
        moves.insert(moves.end(), dives.begin(), dives.end());
        return moves;
    }

    // The dives with the wings: sinking on, or for a while and then let be.
    static std::vector<Move> Dives()
    {
        std::vector<Move> dives = {{0, false, 0, -1, 0, -1, 0, true}};
        for (int k : {4, 8, 12, 16, 20, 24, 28}) dives.push_back({0, false, 0, 0, k, -1, 0, true});
        return dives;
    }

    // Tries the place's moves from where it stopped; true once it leads out.
    bool TryMoves(size_t i)
    {
        for (int t : nodes_[i].targets)
            if (nodes_[static_cast<size_t>(t)].out) return nodes_[i].out = true;
        const Place p = places_[i];
        if (m_.At(p.c, p.r) == 'Z' || (m_.At(p.c, p.r - 1) == 'Z' && !(p.items & kWing))) return nodes_[i].out = true;
        const std::vector<Move> moves = MovesOf(p);
        while (nodes_[i].nextMove < moves.size()) {
            const Move mv = moves[nodes_[i].nextMove++];
            Step end = Step::Blocked;
            Place at{};
            if (mv.walk != 0) {
                const int nc = p.c + mv.walk;
                if (m_.Hazard(nc, p.r) || m_.Hazard(nc, p.r - 1)) {
                    end = Step::Death;
                } else if (CanStand(m_, nc, p.r)) {
                    end = Step::Stand;
                    at = {nc, p.r, false, p.items};
                    for (int r : {p.r, p.r - 1})
                        if (m_.At(nc, r) == 'l' || m_.At(nc, r) == 'm') at.items |= m_.At(nc, r) == 'l' ? kDash : kWing;
                }
                if (m_.At(nc, p.r) == 'Z' || m_.At(nc, p.r - 1) == 'Z') end = Step::Goal;
            } else if (mv.slide != 0) {
                const int nr = p.r + mv.slide;
                if (m_.At(p.c, nr) == 'Z') {
                    end = Step::Goal;
                } else if (m_.Hazard(p.c, nr)) {
                    end = Step::Death;
                } else if (nr >= 0 && nr < m_.h && BodyFits(m_, p.c, nr)) {
                    end = Step::Stand;
                    at = {p.c, nr, false, p.items};
                }
            } else if (mv.dive) {
                const Outcome o = DiveWinged(m_, StandingOn(m_, p), mv.turnAt, mv.steer);
                end = o.end;
                at = o.at;
            } else if (p.items & kWing) {
                const Outcome o = FlyWinged(m_, StandingOn(m_, p), mv.steer, mv.turnAt);
                end = o.end;
                at = o.at;
            } else {
                Body b = StandingOn(m_, p);
                b.vx = static_cast<float>(mv.speed);
                const Outcome o = Fly(m_, b, mv.jump, mv.steer, mv.turnAt, mv.pressAt);
                end = o.end;
                at = o.at;
            }
            if (end == Step::Death || end == Step::Goal) return nodes_[i].out = true;
            if (end == Step::Stand && (at < p || p < at)) {
                const size_t t = Id(at);
                nodes_[i].targets.push_back(static_cast<int>(t));
                if (nodes_[t].out) return nodes_[i].out = true;
            }
        }
        return false;
    }

    const Map& m_;
    std::map<Place, size_t> index_;
    std::vector<Node> nodes_;
    std::vector<Place> places_;
};

Map MapOf(const std::vector<std::string>& rows)
{
    Map m;
    m.rows = rows;
    m.h = static_cast<int>(rows.size());
    m.w = m.h > 0 ? static_cast<int>(rows[0].size()) : 0;
    m.ball.assign(static_cast<size_t>(m.w * m.h), 0);
    for (int r = 0; r < m.h; ++r)
        for (int c = 0; c < m.w; ++c) {
            if (m.At(c, r) == '#' && m.At(c, r - 1) != '!') m.exitC = c, m.exitR = r;
            if (m.At(c, r) != 'e') continue;
            const bool ball = m.At(c, r - 1) == kBallMarker || m.At(c, r + 1) == kBallMarker ||
                              m.At(c - 1, r) == kBallMarker || m.At(c + 1, r) == kBallMarker;
            if (!ball) continue;
            // It drops onto the pad ('g') below and bounces up out of sight.
            int bottom = m.h - 1;
            for (int rr = r; rr < m.h; ++rr)
                if (m.At(c, rr) == 'g') {
                    bottom = rr;
                    break;
                }
            for (int rr = 0; rr <= bottom; ++rr) m.ball[rr * m.w + c] = 1;
        }
    return m;
}

}  // namespace

std::vector<StageTrap> FindStageTraps(const std::vector<std::string>& rows)
{
    std::vector<StageTrap> traps;
    const Map m = MapOf(rows);
    for (const std::string& row : rows)
        for (unsigned char b : row)
            if (IsMarker(b) && b != kBallMarker) return traps;  // a boss, or the rising spikes
    Model model(m);
    // The places without an item, from the start, and those with one,
    // from where it lies.
    std::vector<Place> places;
    for (int r = 0; r < m.h; ++r)
        for (int c = 0; c < m.w; ++c) {
            const unsigned char ch = m.At(c, r);
            const unsigned char items = ch == 'l' ? kDash : ch == 'm' ? kWing : 0;
            if (ch != 'A' && items == 0) continue;
            const std::vector<Place> more = model.Reachable(c, r, items);
            places.insert(places.end(), more.begin(), more.end());
        }
    const std::vector<bool> out = model.Escapes(places);
    // The places that do not lead out, gathered into traps by walks.
    std::map<Place, bool> stuck;
    for (size_t i = 0; i < places.size(); ++i)
        if (!out[i]) stuck[places[i]] = true;
    while (!stuck.empty()) {
        const Place first = stuck.begin()->first;
        StageTrap t{first.c, first.r, 0, (first.items & kDash) != 0, (first.items & kWing) != 0};
        std::vector<Place> open = {first};
        stuck.erase(first);
        while (!open.empty()) {
            const Place p = open.back();
            open.pop_back();
            ++t.places;
            for (int dc = -1; dc <= 1; ++dc)
                for (int dr = -1; dr <= 1; ++dr) {
                    const Place near{p.c + dc, p.r + dr, false, p.items, INT_MIN, INT_MIN};
                    for (auto it = stuck.lower_bound(near); it != stuck.end() && it->first.c == near.c &&
                                                            it->first.r == near.r && !it->first.hole &&
                                                            it->first.items == near.items;) {
                        open.push_back(it->first);
                        it = stuck.erase(it);
                    }
                }
        }
        traps.push_back(t);
    }
    return traps;
}

namespace {

Flight FlightOf(const Outcome& o)
{
    Flight f;
    f.end = o.end == Step::Stand   ? FlightEnd::Stand
            : o.end == Step::Death ? FlightEnd::Death
            : o.end == Step::Goal  ? FlightEnd::Goal
                                   : FlightEnd::Blocked;
    f.column = o.at.c;
    f.row = o.at.r;
    f.frames = o.frames;
    f.x = o.x, f.y = o.y;
    return f;
}

}  // namespace

Flight FlyFrom(const std::vector<std::string>& rows, int column, int row, bool jump, int speed, int steer, int turnAt,
               bool dash, int pressAt)
{
    const Map m = MapOf(rows);
    Body b = StandingOn(m, {column, row, false, static_cast<unsigned char>(dash ? kDash : 0)});
    b.vx = static_cast<float>(speed);
    return FlightOf(Fly(m, b, jump, steer, turnAt, pressAt));
}

Flight DiveFrom(const std::vector<std::string>& rows, int column, int row, int k, int steer)
{
    const Map m = MapOf(rows);
    return FlightOf(DiveWinged(m, StandingOn(m, {column, row, false, kWing}), k, steer));
}

#include "StageCheck.h"

#include "KyGameRules.h"
#include "StageReach.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <queue>

namespace {

constexpr int kNameBytes = 24;
// The columns the camera shows ahead of her when she reaches the goal, and
// the width of a slice that must not repeat (a screen).
constexpr int kColumnsPastGoal = 12;
constexpr int kSliceColumns = 20;

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsMarker(unsigned char b) { return b >= 0xB1 && b <= 0xB9; }
bool IsBossMarker(unsigned char b) { return (b >= 0xB1 && b <= 0xB3) || (b >= 0xB6 && b <= 0xB8); }
// Cells the heroine stands on.
bool IsFloor(unsigned char b) { return b != 0 && std::strchr("0HIJKLBDE><haGMN", b) != nullptr; }
// Cells that are solid whatever the blink clock says.
bool IsSolid(unsigned char b) { return b != 0 && std::strchr("0HIJKLBDE><h", b) != nullptr; }
bool IsHazard(unsigned char b) { return b == 'g' || b == '^'; }

// A whole decimal number in lo..hi, nothing else on the line.
bool ReadNumber(const std::string& line, int lo, int hi, int* value)
{
    if (line.empty() || line.size() > 4) return false;
    int v = 0;
    for (char ch : line) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    *value = v;
    return v >= lo && v <= hi;
}

// Splits at CR LF; false on a lone CR or LF or a last line without its end.
bool SplitLines(const std::string& bytes, std::vector<std::string>* lines)
{
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return false;
            lines->push_back(bytes.substr(start, i - start));
            start = i + 2;
            ++i;
        } else if (bytes[i] == '\n') {
            return false;
        }
    }
    return start == bytes.size();
}

bool BossStage(int index) { return RequiredBossMarker(index) != 0; }

}  // namespace

int RequiredBossMarker(int stageIndex)
{
    switch (stageIndex) {
    case 3: return 0xB1;
    case 7: return 0xB2;
    case 11: return 0xB3;
    case 19: return 0xB6;
    case 20: return 0xB7;
    case 21: return 0xB8;
    default: return 0;
    }
}

std::vector<std::string> CheckStageFile(const std::string& bytes, int stageIndex)
{
    std::vector<std::string> problems;
    auto fail = [&](const std::string& p) { problems.push_back(p); };
    std::vector<std::string> lines;
    if (!SplitLines(bytes, &lines)) {
        fail("lines must end with CR LF");
        return problems;
    }
    int w = 0, h = 0;
    if (lines.size() < 2 || !ReadNumber(lines[0], 20, 400, &w) || !ReadNumber(lines[1], 15, 400, &h)) {
        fail("width must be 20..400 and height 15..400");
        return problems;
    }
    if (lines.size() != static_cast<size_t>(h) + 5) {
        fail("expected " + std::to_string(h) + " rows and three closing lines");
        return problems;
    }
    std::vector<std::string> rows(lines.begin() + 2, lines.begin() + 2 + h);
    int background = 0, music = 0;
    if (!ReadNumber(lines[h + 2], 0, 10, &background)) fail("background must be 0..10");
    if (!ReadNumber(lines[h + 3], 0, 16, &music)) fail("music must be 0..16");
    const std::string& name = lines[h + 4];
    if (name.empty() || name.size() > kNameBytes) fail("name must be 1.." + std::to_string(kNameBytes) + " bytes");
    for (size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b == '\t' || b < 0x20) fail("name holds a control byte");
        if (IsLeadByte(b)) {
            if (i + 1 >= name.size() || static_cast<unsigned char>(name[i + 1]) < 0x40) {
                fail("name ends in half a character");
                break;
            }
            ++i;
        }
    }
    for (int r = 0; r < h; ++r) {
        if (rows[r].size() != static_cast<size_t>(w)) {
            fail("row " + std::to_string(r) + " is not " + std::to_string(w) + " bytes");
            return problems;
        }
    }
    auto at = [&](int c, int r) -> unsigned char {
        return c < 0 || r < 0 || c >= w || r >= h ? 0 : static_cast<unsigned char>(rows[r][c]);
    };
    int starts = 0, goals = 0, entries = 0, exits = 0, sc = -1, sr = -1;
    int bossMarkers = 0, requiredMarkers = 0, bc = -1, br = -1;
    const int required = RequiredBossMarker(stageIndex);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const unsigned char b = at(c, r);
            if (b >= 0x80 && !IsMarker(b)) {
                fail("row " + std::to_string(r) + " holds a byte outside ASCII and the markers");
                return problems;
            }
            if (b < 0x20 || b == 0x7F) fail("row " + std::to_string(r) + " holds a control byte");
            if (b == 'A') {
                ++starts;
                sc = c;
                sr = r;
            }
            if (b == 'Z') ++goals;
            if (b == '!') ++entries;
            if (b == '#') ++exits;
            if (IsMarker(b)) {
                if (at(c, r - 1) != 'e' && at(c, r + 1) != 'e' && at(c - 1, r) != 'e' && at(c + 1, r) != 'e')
                    fail("marker byte not next to an 'e'");
                if (IsBossMarker(b)) {
                    ++bossMarkers;
                    if (b == required) {
                        ++requiredMarkers;
                        bc = c;
                        br = r;
                        if (at(c, r - 1) == 'e') br = r - 1;
                        else if (at(c, r + 1) == 'e') br = r + 1;
                        else if (at(c - 1, r) == 'e') bc = c - 1;
                        else bc = c + 1;
                    }
                }
            }
        }
    }
    if (starts != 1) fail("there must be exactly one 'A'");
    else if (!IsFloor(at(sc, sr + 1))) fail("no floor directly below the 'A'");
    if (entries > 1) fail("at most one warp");
    if (entries == 1) {
        int ec = 0, er = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (at(c, r) == '!') ec = c, er = r;
        if (at(ec, er + 1) != '#' || exits != 2) fail("the warp needs a '#' below its '!' and one exit '#'");
    } else if (exits != 0) {
        fail("a '#' without a warp");
    }
    if (required != 0) {
        if (requiredMarkers != 1 || bossMarkers != 1) fail("the boss stage must hold its one boss");
    } else if (bossMarkers != 0) {
        fail("a boss outside the boss stages");
    }
    if (stageIndex == 20) {
        if (goals != 0) fail("the final chase must not hold a 'Z'");
    } else if (!BossStage(stageIndex) && goals == 0) {
        fail("no 'Z'");
    }
    // Arenas: the slam, bird and bomber fights want a 20 x 15 room with a
    // floor on row 13; the jumper and runner fights want pits to push the
    // boss into; the final boss must find floor all the way to the right.
    if (required == 0xB1 || required == 0xB2 || required == 0xB3) {
        bool floor = w == 20 && h == 15;
        for (int c = 0; c < w && floor; ++c) floor = IsSolid(at(c, 13));
        if (!floor) fail("the arena must be 20 x 15 with a solid floor on row 13");
    }
    if ((required == 0xB6 || required == 0xB8) && bc >= 0) {
        bool pit = false;
        for (int c = 0; c < w && !pit; ++c) {
            bool solid = false;
            for (int r = br + 1; r < h; ++r) solid = solid || IsSolid(at(c, r));
            pit = !solid;
        }
        if (!pit) fail("the boss needs a pit to be pushed into");
    }
    if (required == 0xB7 && bc >= 0) {
        for (int c = bc; c < w; ++c) {
            if (!IsSolid(at(c, br + 1)) && !IsSolid(at(c, br))) {
                fail("the runaway would fall into a pit");
                break;
            }
        }
    }
    // Every cell the heroine can get to from the start through free cells
    // (the warp leads to its exit): the goal of an ordinary stage and every
    // star must be among them (the replays and star tracks prove the rest).
    std::vector<char> seen(static_cast<size_t>(w * h), 0);
    if (starts == 1) {
        std::queue<std::pair<int, int>> open;
        open.push({sc, sr});
        seen[sr * w + sc] = 1;
        int warpExitC = -1, warpExitR = -1;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (at(c, r) == '#' && at(c, r - 1) != '!') warpExitC = c, warpExitR = r;
        while (!open.empty()) {
            auto [c, r] = open.front();
            open.pop();
            std::vector<std::pair<int, int>> next = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
            if (at(c, r) == '!' && warpExitC >= 0) next.push_back({warpExitC, warpExitR});
            for (auto [nc, nr] : next) {
                if (nc < 0 || nr < 0 || nc >= w || nr >= h || seen[nr * w + nc]) continue;
                const unsigned char b = at(nc, nr);
                if (IsSolid(b) || IsHazard(b)) continue;
                seen[nr * w + nc] = 1;
                open.push({nc, nr});
            }
        }
    }
    int goalColumn = -1, shutStars = 0;
    bool reached = false;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (at(c, r) == 'Z') {
                goalColumn = std::max(goalColumn, c);
                reached = reached || seen[r * w + c];
            }
            if (at(c, r) == 'c' && starts == 1 && !seen[r * w + c]) ++shutStars;
        }
    if (!BossStage(stageIndex) && goals > 0 && starts == 1 && !reached) fail("no 'Z' can be reached from the 'A'");
    if (shutStars > 0) fail(std::to_string(shutStars) + " stars cannot be reached from the 'A'");
    // Nothing that moves and kills is on the screen at "GO!" (the camera as
    // the stage's start puts it): a ball, or the rising spikes, drawn from
    // their row down. A boss's arena shows its boss.
    if (starts == 1 && required == 0) {
        const float left = std::clamp(static_cast<float>(sc * kCellSize - kCameraLeadX), -kHalfCell * 1.0f,
                                      static_cast<float>((w - 20) * kCellSize - kHalfCell));
        const float top = std::max(std::min(static_cast<float>(sr * kCellSize - kCameraLeadY),
                                            static_cast<float>((h - 15) * kCellSize - kHalfCell)),
                                   -kHalfCell * 1.0f);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                if (at(c, r) != 'e') continue;
                const bool ball =
                    at(c, r - 1) == 0xB5 || at(c, r + 1) == 0xB5 || at(c - 1, r) == 0xB5 || at(c + 1, r) == 0xB5;
                const bool rising =
                    at(c, r - 1) == 0xB4 || at(c, r + 1) == 0xB4 || at(c - 1, r) == 0xB4 || at(c + 1, r) == 0xB4;
                const float x = static_cast<float>(c * kCellSize), y = static_cast<float>(r * kCellSize);
                const bool across = x + kHalfCell > left && left + kScreenWidth > x - kHalfCell;
                const bool below = top + kScreenHeight > y - kHalfCell;
                if ((ball && across && below && y + kHalfCell > top) || (rising && below))
                    fail(std::string(ball ? "a ball" : "the rising spikes") + " at column " + std::to_string(c) +
                         " row " + std::to_string(r) + " on the screen at GO!");
            }
    }
    // No place where she can neither go on nor die (a death puts the
    // crumbling blocks back).
    if (starts == 1)
        for (const StageTrap& t : FindStageTraps(rows))
            fail("she can be trapped at column " + std::to_string(t.column) +
                 (t.row < h ? " row " + std::to_string(t.row) : " under the bottom row") + " (" +
                 std::to_string(t.places) + " places" + (t.dash ? ", with the dash" : "") +
                 (t.wing ? ", with the wings" : "") +
                 "): with the crumbling blocks fallen, no way to the goal or to a death");
    // Nothing lies beyond what the camera shows once she is at the goal.
    if (goalColumn >= 0 && w - 1 - goalColumn > kColumnsPastGoal)
        fail(std::to_string(w - 1 - goalColumn) + " dead columns past the goal");
    // No slice of a screen's width occurs twice in the stage (slices of one
    // column repeated, such as flat ground, are allowed).
    std::vector<std::string> columns(static_cast<size_t>(w));
    for (int c = 0; c < w; ++c)
        for (int r = 0; r < h; ++r) columns[c] += static_cast<char>(at(c, r));
    std::map<std::vector<std::string>, int> slices;
    for (int c = 0; c + kSliceColumns <= w; ++c) {
        std::vector<std::string> slice(columns.begin() + c, columns.begin() + c + kSliceColumns);
        if (std::all_of(slice.begin(), slice.end(), [&](const std::string& col) { return col == slice[0]; })) continue;
        auto [it, fresh] = slices.emplace(slice, c);
        if (!fresh && c - it->second >= kSliceColumns) {
            fail("columns " + std::to_string(it->second) + " and " + std::to_string(c) + " start a repeated slice");
            break;
        }
    }
    return problems;
}

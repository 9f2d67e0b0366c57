#pragma once
// The integer walks that trace circles and ellipses, shared by the one-pixel
// shapes and the span tables of thick rings, and by the hardware back ends'
// shapes where their pixels must agree. Radii are at most
// kSoftShapeMaxRadius, so every value stays well within int64.
#include <algorithm>
#include <cstdint>

namespace KyLib::SoftShape {

// Midpoint circle of radius r >= 0. first(y, wNonNegative) serves the step
// x = 0; then step(x, y, wNonNegative) serves x = 1, 2, ... while y >= x and
// x <= xLimit (no point of a later step lies on a row offset at or below
// xLimit). wNonNegative tells that y is about to decrease. Either callback
// returns false to end the walk.
template <class First, class Step>
void CircleWalk(int64_t r, int64_t xLimit, First&& first, Step&& step)
{
    int64_t x = 0, y = r, w = 3 - 2 * r;
    auto advance = [&] {
        if (w < 0) {
            w += 4 * x + 6;
        } else {
            w += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    };
    if (!first(y, w >= 0)) return;
    advance();
    while (y >= x && x <= xLimit) {
        if (!step(x, y, w >= 0)) return;
        advance();
    }
}

// The outline walk of an ellipse with radii a, b >= 1, after its two points
// (-a, 0) and (a, 0): quad(x, y) for every quad (+-x, +-y) it shows, in walk
// order, then end(x, y) for the final pair (x, -y) and (-x, y). The walk
// follows the shorter axis and spreads the longer one with a ratio
// accumulator; y never decreases, so the walk ends early (without end) once
// y passes yLimit. Runs in which nothing is shown and only the accumulator
// and decisions move are taken in one step.
template <class Quad, class End>
void EllipseWalk(int64_t a, int64_t b, int64_t yLimit, Quad&& quad, End&& end)
{
    if (a < b) {
        const int64_t W = b * b / a;
        int64_t x = a, y = 1, K = 9 - 2 * a, Q = 7 - 4 * a, Z = 0;
        bool show = true;
        if (a == 1) K = 3, Q = 1, Z = 1;
        do {
            if (y > yLimit) return;
            if (show) quad(x, y);
            if (K < 0) {
                ++y;
                K += 4 * y + 2;
                Q += 4 * y;
                show = true;
                continue;
            }
            const bool over = a + Z >= W, tall = Q < 0;
            if (!over && !tall) {
                // Steps that neither move x nor y: as many as keep K >= 0,
                // Q >= 0 and a + Z < W at their start.
                const int64_t n = std::min({K / (4 * x) + 1, Q / (4 * x - 2) + 1, (W - a - Z + a - 1) / a});
                Z += n * a;
                Q += n * (2 - 4 * x);
                K -= n * 4 * x;
                show = false;
                continue;
            }
            if (over) {
                --x;
                Z += a - W;
            } else {
                Z += a;
            }
            if (tall) {
                const int64_t f = 4 * (y + 1 - x) + 2;
                Q += f;
                K += f;
                ++y;
            } else {
                Q += 2 - 4 * x;
                K -= 4 * x;
            }
            show = true;  // over or tall
        } while (x >= 1);
        end(x, y);
        return;
    }
    const int64_t W = a * a / b;
    const int64_t g = b >= W ? 1 : 0;
    int64_t o = b < W ? b : b - W, y = g, x = 0, m = 0, t = 0;
    bool show = false;
    if (a != 1) {
        x = a;
        show = g == 1;
        m = 5 - 2 * a + 4 * g;
        t = 3 - 4 * a + 4 * g;
    }
    while (x > 0) {
        if (y > yLimit) return;
        if (show) quad(x, y);
        const bool over = b + o >= W;
        if (m < 0 && !over) {
            // Steps that only move the accumulator and the decisions: as many
            // as keep m < 0 and b + o < W at their start.
            const int64_t n = std::min((-m + 4 * y + 1) / (4 * y + 2), (W - b - o + b - 1) / b);
            o += n * b;
            m += n * (4 * y + 2);
            t += n * 4 * y;
            show = false;
            continue;
        }
        const int64_t nextO = over ? o + b - W : o + b, nextY = over ? y + 1 : y;
        if (m < 0) {
            o = nextO;
            y = nextY;
            m += 4 * y + 2;
            t += 4 * y;
            show = over;
        } else {
            --x;
            if (t < 0) {
                o = nextO;
                y = nextY;
                const int64_t f = 4 * (y - x);
                t += f + 2;
                m += f + 2;
            } else {
                t += 2 - 4 * x;
                m -= 4 * x;
            }
            show = true;
        }
    }
    end(x, y);
}

// The step-by-step ellipse walk of the hardware back ends, radii rx, ry >= 1,
// from (rx, 0): after each step the half-width h of row offset t; the walk
// ends when h reaches 0. Radii up to 46340 keep every value within int64.
struct EllipseStepper {
    int64_t rx, ry, h, t, p, q, a = 0, k;
    bool wide;
    EllipseStepper(int64_t radiusX, int64_t radiusY)
        : rx(radiusX),
          ry(radiusY),
          h(radiusX),
          t(0),
          p(3 - 2 * radiusX),
          q(3 - 4 * radiusX),
          k(radiusX >= radiusY ? radiusX * radiusX / radiusY : radiusY * radiusY / radiusX),
          wide(radiusX >= radiusY)
    {
    }
    // One step; whether the row and the column changed.
    void Step(bool* rowChanged, bool* columnChanged)
    {
        *rowChanged = *columnChanged = false;
        const auto addRow = [&](int64_t by) {
            a += by;
            if (a >= k) a -= k, ++t, *rowChanged = true;
        };
        const auto addColumn = [&](int64_t by) {
            a += by;
            if (a >= k) a -= k, --h, *columnChanged = true;
        };
        if (p < 0) {
            if (wide) addRow(ry);
            else ++t, *rowChanged = true;
            p += 4 * t + 2, q += 4 * t;
        } else if (q >= 0) {
            if (wide) --h, *columnChanged = true;
            else addColumn(rx);
            p -= 4 * h, q += 2 - 4 * h;
        } else {
            if (wide) {
                --h, *columnChanged = true;
                addRow(ry);
            } else {
                addColumn(rx);
                ++t, *rowChanged = true;
            }
            q += 2;
            p += 2 + 4 * (t - h), q += 4 * (t - h);
        }
    }
};

}  // namespace KyLib::SoftShape

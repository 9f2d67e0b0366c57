// The stage cells (block.png, 30 frames) and the stage objects (object.png,
// 14 frames), all 32 x 32. Blocks tile with their neighbours on every side.
#include <cmath>

#include "MediaPalette.h"
#include "MediaSheets.h"

namespace KyMedia {

namespace {

constexpr int kCell = 32;
constexpr double kPi = 3.14159265358979323846;

// Light top and left edges, dark bottom and right edges.
void Bevel(Image& image, int x, int y, int w, int h, Rgb light, Rgb dark)
{
    for (int i = 0; i < w; ++i) {
        image.Set(x + i, y, light);
        image.Set(x + i, y + h - 1, dark);
    }
    for (int j = 0; j < h; ++j) {
        image.Set(x, y + j, light);
        image.Set(x + w - 1, y + j, dark);
    }
}

// Scatters single pixels of a colour over a rectangle.
void Speckle(Image& image, Random& random, int x, int y, int w, int h, int count, Rgb c)
{
    for (int i = 0; i < count; ++i) image.Set(x + random.Range(0, w - 1), y + random.Range(0, h - 1), c);
}

// 'H': red bricks in running bond.
Image Bricks()
{
    const Ramp brick{Hex(0x6c2a24), Hex(0xa4443a), Hex(0xc8604c), Hex(0xe88a6c)};
    const Rgb mortar = Hex(0x3c2028);
    Image t(kCell, kCell, mortar);
    Random random(11);
    for (int row = 0; row < 4; ++row) {
        int shift = (row & 1) ? 8 : 0;
        for (int b = -1; b < 2; ++b) {
            int x0 = b * 16 + shift, y0 = row * 8;
            for (int y = 0; y < 7; ++y) {
                for (int x = 0; x < 15; ++x) {
                    int px = x0 + x;
                    if (px < 0 || px >= kCell) continue;
                    Rgb c = brick.tones[2];
                    if (y == 0 || x == 0) c = brick.tones[3];
                    else if (y == 6 || x == 14) c = brick.tones[1];
                    t.Set(px, y0 + y, c);
                }
            }
        }
    }
    Speckle(t, random, 1, 1, 30, 30, 14, brick.tones[1]);
    return t;
}

// 'I': grey cut stone, four slabs.
Image Stone()
{
    const Ramp stone{Hex(0x3e4058), Hex(0x6a6e88), Hex(0x9096ae), Hex(0xbcc2d6)};
    Image t(kCell, kCell, stone.tones[0]);
    Random random(12);
    const int slabs[4][4] = {{0, 0, 20, 14}, {20, 0, 12, 14}, {0, 14, 11, 18}, {11, 14, 21, 18}};
    for (const auto& s : slabs) {
        t.FillRect(s[0], s[1], s[2], s[3], stone.tones[2]);
        Bevel(t, s[0], s[1], s[2], s[3], stone.tones[3], stone.tones[1]);
        t.Set(s[0] + s[2] - 1, s[1], stone.tones[2]);
        t.Set(s[0], s[1] + s[3] - 1, stone.tones[2]);
    }
    Speckle(t, random, 2, 2, 28, 28, 18, stone.tones[1]);
    Speckle(t, random, 2, 2, 28, 28, 8, stone.tones[3]);
    return t;
}

// 'J': a wooden crate with planks and a cross brace.
Image Crate()
{
    Image t(kCell, kCell, kWood.tones[2]);
    for (int y = 0; y < kCell; y += 8) {
        for (int x = 0; x < kCell; ++x) {
            t.Set(x, y, kWood.tones[1]);
            t.Set(x, y + 1, kWood.tones[3]);
        }
    }
    Random random(13);
    for (int i = 0; i < 18; ++i) {
        int x = random.Range(2, 26), y = random.Range(2, 29);
        t.Set(x, y, kWood.tones[1]);
        t.Set(x + 1, y, kWood.tones[1]);
        t.Set(x + 2, y, kWood.tones[1]);
    }
    DrawLine(t, {4, 27}, {27, 4}, 3.2, kWood.tones[3]);
    DrawLine(t, {5, 28}, {28, 5}, 1.2, kWood.tones[1]);
    t.FillRect(0, 0, kCell, 3, kWood.tones[1]);
    t.FillRect(0, 29, kCell, 3, kWood.tones[1]);
    t.FillRect(0, 0, 3, kCell, kWood.tones[1]);
    t.FillRect(29, 0, 3, kCell, kWood.tones[1]);
    Bevel(t, 0, 0, kCell, kCell, kWood.tones[3], kWood.tones[0]);
    Bevel(t, 3, 3, 26, 26, kWood.tones[0], kWood.tones[3]);
    for (int x : {1, 30})
        for (int y : {1, 30}) t.Set(x, y, kWood.tones[0]);
    return t;
}

// 'K': a riveted steel plate.
Image Steel()
{
    Image t(kCell, kCell, kSteel.tones[2]);
    for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x)
            if ((x + y) % 11 == 0 && x > 3 && x < 28 && y > 3 && y < 28) t.Set(x, y, kSteel.tones[3]);
    Bevel(t, 0, 0, kCell, kCell, kSteel.tones[3], kSteel.tones[0]);
    Bevel(t, 1, 1, 30, 30, kSteel.tones[3], kSteel.tones[1]);
    for (int x : {5, 25}) {
        for (int y : {5, 25}) {
            t.FillRect(x, y, 2, 2, kSteel.tones[1]);
            t.Set(x, y, kSteel.tones[3]);
        }
    }
    return t;
}

// 'L': earth that tiles in every direction, with pebbles.
Image Earth()
{
    const Ramp soil{Hex(0x5c3420), Hex(0x7e4a2c), Hex(0x9c6238), Hex(0xb87c4c)};
    Image t(kCell, kCell, soil.tones[2]);
    Random random(14);
    for (int i = 0; i < 60; ++i) {
        int x = random.Range(0, 31), y = random.Range(0, 31);
        t.Set(x, y, soil.tones[1]);
        t.Set((x + 1) % kCell, y, soil.tones[1]);
    }
    for (int i = 0; i < 7; ++i) {
        int x = random.Range(2, 28), y = random.Range(2, 28);
        t.Set(x, y, soil.tones[3]);
        t.Set(x + 1, y, soil.tones[3]);
        t.Set(x, y + 1, soil.tones[0]);
        t.Set(x + 1, y + 1, soil.tones[0]);
        t.Set(x + 2, y + 1, soil.tones[1]);
    }
    return t;
}

// Frame 5: grass over the top of the earth, transparent below.
Image GrassEdge()
{
    Image t(kCell, kCell);
    for (int x = 0; x < kCell; ++x) {
        // Blades of uneven length hang over the earth, repeating every 32.
        int length = 6 + static_cast<int>(2.5 * std::sin(x * 2 * kPi / 8.0) + 1.5 * std::sin(x * 2 * kPi / 32.0 * 3));
        for (int y = 0; y < length; ++y) {
            Rgb c = kGrass.tones[2];
            if (y == 0) c = kGrass.tones[3];
            else if (y >= length - 2) c = kGrass.tones[0];
            else if (y >= length - 4) c = kGrass.tones[1];
            t.Set(x, y, c);
        }
    }
    for (int x = 1; x < kCell; x += 5) t.Set(x, 1, kGrass.tones[2]);
    return t;
}

// Frame 7: spikes on a dark plate; tiles edge to edge in both directions.
Image SpikeTile()
{
    const Rgb base = Hex(0x4a1e34), baseLight = Hex(0x7a2e48);
    Image t(kCell, kCell, base);
    for (int x = 0; x < kCell; ++x) t.Set(x, 16, baseLight);
    for (int k = 0; k < 4; ++k) {
        double cx = k * 8 + 4;
        for (int y = 0; y < 16; ++y) {
            double half = (y + 1) * 4.0 / 16.0;
            for (int x = 0; x < kCell; ++x) {
                double dx = x + 0.5 - cx;
                if (std::fabs(dx) > half) continue;
                Rgb c = dx < -half * 0.3 ? kBlade.tones[3] : dx < half * 0.4 ? kBlade.tones[2] : kBlade.tones[1];
                if (std::fabs(dx) > half - 0.8) c = kBlade.tones[0];
                t.Set(x, y, c);
            }
        }
    }
    for (int y = 17; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x)
            if (((x / 4) + (y / 4)) % 2 == 0 && (x + y) % 4 == 0) t.Set(x, y, baseLight);
    return t;
}

// 'h': ice with a glassy shine.
Image Ice()
{
    const Ramp ice{Hex(0x4a8cc8), Hex(0x7cc0ec), Hex(0xb4e4fc), Hex(0xf0fcff)};
    Image t(kCell, kCell, ice.tones[2]);
    for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x)
            if (x + y > 38) t.Set(x, y, ice.tones[1]);
    for (int i = 0; i < 3; ++i) DrawLine(t, {6.0 + i * 9, 4}, {2.0 + i * 9, 12}, 1.4, ice.tones[3]);
    DrawLine(t, {20, 22}, {27, 14}, 1.0, ice.tones[3]);
    Bevel(t, 0, 0, kCell, kCell, ice.tones[3], ice.tones[0]);
    return t;
}

// Frame 10: a cracked sandstone block whose cracks are open (transparent);
// frame 21 behind it fills them in for an intact block.
Image CrackedBlock()
{
    Image t(kCell, kCell, kSand.tones[2]);
    Random random(15);
    Speckle(t, random, 2, 2, 28, 28, 20, kSand.tones[1]);
    Bevel(t, 0, 0, kCell, kCell, kSand.tones[3], kSand.tones[0]);
    Bevel(t, 1, 1, 30, 30, kSand.tones[3], kSand.tones[1]);
    const std::vector<std::vector<Point>> cracks = {
        {{15, 0}, {13, 7}, {17, 12}, {12, 19}, {16, 25}, {14, 32}},
        {{13, 7}, {6, 10}, {0, 9}},
        {{17, 12}, {24, 15}, {32, 13}},
        {{12, 19}, {5, 24}, {3, 32}},
        {{16, 25}, {24, 27}, {27, 32}},
    };
    for (const auto& crack : cracks)
        for (size_t i = 0; i + 1 < crack.size(); ++i) DrawLine(t, crack[i], crack[i + 1], 1.3, kKey);
    return t;
}

Image CrackBacking()
{
    Image t(kCell, kCell, Hex(0x5a3c24));
    Bevel(t, 0, 0, kCell, kCell, Hex(0x7a5430), Hex(0x3c2818));
    return t;
}

// Springs: a plate on a coil on a base.
Image Spring(const Ramp& plate, int coils, int coilWidth)
{
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        i.FillRect(4, 26, 24, 6, kChrome.tones[1]);
        i.FillRect(4, 26, 24, 1, kChrome.tones[3]);
        i.FillRect(4, 31, 24, 1, kChrome.tones[0]);
    });
    p.Drawn([&](Image& i) {
        // Each turn of the coil: the back half dark, the front half lit.
        double top = 10, bottom = 25, step = (bottom - top) / coils;
        for (int k = 0; k <= coils; ++k) {
            double y = top + k * step;
            for (int a = 0; a < 360; a += 4) {
                double x = 16 + coilWidth * std::cos(a * kPi / 180), yy = y + 1.6 * std::sin(a * kPi / 180);
                Rgb c = std::sin(a * kPi / 180) > 0 ? kChrome.tones[3] : kChrome.tones[1];
                if (std::sin(a * kPi / 180) > 0 && std::cos(a * kPi / 180) > 0.5) c = kChrome.tones[2];
                i.Set(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(yy)), c);
                i.Set(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(yy)) + 1, c);
            }
        }
    });
    p.Drawn([&](Image& i) {
        i.FillRect(2, 3, 28, 6, plate.tones[2]);
        i.FillRect(2, 3, 28, 1, plate.tones[3]);
        i.FillRect(2, 8, 28, 1, plate.tones[0]);
        i.FillRect(3, 4, 4, 1, plate.tones[3]);
    });
    return p.Result();
}

// 'F': the rubble of a fallen block.
Image Rubble()
{
    Picture p(kCell, kCell);
    const double stones[][3] = {{7, 28, 5}, {16, 27, 6}, {25, 28, 5}, {11, 23, 4}, {21, 23, 4}};
    for (const auto& s : stones) {
        p.Drawn([&](Image& i) {
            Mask mask(kCell, kCell);
            mask.AddPolygon({{s[0] - s[2], s[1] + s[2] * 0.6},
                             {s[0] - s[2] * 0.5, s[1] - s[2] * 0.6},
                             {s[0] + s[2] * 0.6, s[1] - s[2] * 0.7},
                             {s[0] + s[2], s[1] + s[2] * 0.6}});
            mask.Shade(i, kSand, 3);
        });
    }
    return p.Result();
}

// 'G': a plank near the bottom of the frame (its top is 26 pixels down).
Image Plank()
{
    Image t(kCell, kCell);
    t.FillRect(0, 26, kCell, 5, kWood.tones[2]);
    t.FillRect(0, 26, kCell, 1, kWood.tones[3]);
    t.FillRect(0, 30, kCell, 1, kWood.tones[0]);
    for (int x = 3; x < kCell; x += 10) t.Set(x, 28, kWood.tones[1]);
    for (int x = 8; x < kCell; x += 10) t.Set(x, 27, kWood.tones[1]);
    t.FillRect(4, 31, 3, 1, kWood.tones[0]);
    t.FillRect(25, 31, 3, 1, kWood.tones[0]);
    return t;
}

// Frame 15: the launch-pad base, a steel block with a glowing ring.
Image LaunchPad()
{
    Image t = Steel();
    Mask ring(kCell, kCell);
    ring.AddEllipse(16, 16, 10, 10);
    ring.SubtractEllipse(16, 16, 6, 6);
    ring.Shade(t, kAmber, 2);
    FillEllipse(t, 16, 16, 6, 6, Hex(0x343c52));
    FillEllipse(t, 16, 16, 3, 3, kAmber.tones[2]);
    return t;
}

// Frame 16: an arrow pointing up.
Image Arrow()
{
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        Mask mask(kCell, kCell);
        mask.AddPolygon({{16, 4}, {27, 16}, {20, 16}, {20, 28}, {12, 28}, {12, 16}, {5, 16}});
        mask.Shade(i, kAmber, 3);
    });
    return p.Result();
}

// Frame 17: a spiked iron ball, the same from every angle.
Image SpikedBall()
{
    const Ramp iron{Hex(0x2e2a3c), Hex(0x545070), Hex(0x8a86a8), Hex(0xd0cee4)};
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        for (int k = 0; k < 8; ++k) {
            double a = k * kPi / 4;
            Point tip{16 + 14.5 * std::cos(a), 16 + 14.5 * std::sin(a)};
            Point l{16 + 6 * std::cos(a - 0.5), 16 + 6 * std::sin(a - 0.5)};
            Point r{16 + 6 * std::cos(a + 0.5), 16 + 6 * std::sin(a + 0.5)};
            FillPolygon(i, {tip, l, r}, k % 2 ? iron.tones[2] : iron.tones[3]);
        }
    });
    p.Drawn([&](Image& i) { ShadeEllipse(i, 16, 16, 8, 8, iron); });
    return p.Result();
}

// Frame 20: a booster pointing right.
Image Booster()
{
    const Ramp base{Hex(0x1e3a3c), Hex(0x2c5a5c), Hex(0x3c7c7c), Hex(0x6cb4b0)};
    Image t(kCell, kCell, base.tones[1]);
    Bevel(t, 0, 0, kCell, kCell, base.tones[3], base.tones[0]);
    Bevel(t, 1, 1, 30, 30, base.tones[2], base.tones[0]);
    for (int k = 0; k < 2; ++k) {
        double x = 6 + k * 11;
        Mask mask(kCell, kCell);
        mask.AddPolygon({{x, 6}, {x + 5, 6}, {x + 13, 16}, {x + 5, 26}, {x, 26}, {x + 8, 16}});
        mask.Shade(t, kAmber, 2);
    }
    return t;
}

// Blinking blocks: a coloured panel with a symbol; the off state is a
// dashed outline.
Image SwitchBlock(const Ramp& ramp, bool circle)
{
    Image t(kCell, kCell, ramp.tones[2]);
    Bevel(t, 0, 0, kCell, kCell, ramp.tones[3], ramp.tones[0]);
    Bevel(t, 1, 1, 30, 30, ramp.tones[3], ramp.tones[1]);
    Bevel(t, 5, 5, 22, 22, ramp.tones[1], ramp.tones[3]);
    if (circle) {
        Mask ring(kCell, kCell);
        ring.AddEllipse(16, 16, 7, 7);
        ring.SubtractEllipse(16, 16, 4, 4);
        ring.Fill(t, ramp.tones[3]);
    } else {
        DrawLine(t, {10.5, 10.5}, {21.5, 21.5}, 3, ramp.tones[3]);
        DrawLine(t, {21.5, 10.5}, {10.5, 21.5}, 3, ramp.tones[3]);
    }
    return t;
}

Image GhostBlock()
{
    const Rgb dash = Hex(0xe8e8f4), dark = Hex(0x5a5a78);
    Image t(kCell, kCell);
    for (int i = 0; i < kCell; ++i) {
        Rgb c = (i / 4) % 2 ? dark : dash;
        t.Set(i, 0, c);
        t.Set(i, 31, c);
        t.Set(0, i, c);
        t.Set(31, i, c);
    }
    return t;
}

std::vector<Image> BlockFrames()
{
    std::vector<Image> f(30, Image(kCell, kCell));
    f[0] = Bricks();
    f[1] = Stone();
    f[2] = Crate();
    f[3] = Steel();
    f[4] = Earth();
    f[5] = GrassEdge();
    f[7] = SpikeTile();
    f[8] = Ice();
    f[10] = CrackedBlock();
    f[11] = Spring({Hex(0x8c1c30), Hex(0xd02c3c), Hex(0xff5a5a), Hex(0xffb0a0)}, 3, 7);
    f[12] = Spring({Hex(0x1c5c30), Hex(0x2c9c4c), Hex(0x5ad070), Hex(0xb0f4b0)}, 5, 10);
    f[13] = Rubble();
    f[14] = Plank();
    f[15] = LaunchPad();
    f[16] = Arrow();
    f[17] = SpikedBall();
    f[20] = Booster();
    f[21] = CrackBacking();
    f[22] = SwitchBlock({Hex(0x7a1c2c), Hex(0xc03040), Hex(0xf05a64), Hex(0xffa8a8)}, true);
    f[23] = SwitchBlock({Hex(0x1c2c7a), Hex(0x3048c0), Hex(0x5a78f0), Hex(0xa8c0ff)}, false);
    f[24] = GhostBlock();
    return f;
}

// A five-pointed star squeezed to `width` (1 = face on) as it turns.
Image Star(double width)
{
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        std::vector<Point> points;
        for (int k = 0; k < 10; ++k) {
            double r = k % 2 ? 5.5 : 13.0;
            double a = -kPi / 2 + k * kPi / 5;
            points.push_back({16 + r * std::cos(a) * width, 17 + r * std::sin(a)});
        }
        Mask mask(kCell, kCell);
        mask.AddPolygon(points);
        mask.Shade(i, kGold, 3);
        if (width > 0.5) {
            i.FillRect(13, 13, 2, 4, Hex(0x5a2c10));
            i.FillRect(18, 13, 2, 4, Hex(0x5a2c10));
        }
    });
    return p.Result();
}

// Frame 5: a row of three broad dark steel spikes with red points on a
// maroon plate, the colours of the spike tiles, so that a bed of them stands
// out from the sky, the clouds and the trees behind a pit.
Image Spikes()
{
    const Ramp point{Hex(0x8c1020), Hex(0xd02030), Hex(0xff5a50), Hex(0xffb0a0)};
    // Darker than the blades of the spike tiles: a pit's backdrop is light.
    const Ramp steel{Hex(0x24222e), Hex(0x45425a), Hex(0x747090), Hex(0xb4b2c8)};
    Picture p(kCell, kCell);
    for (int k = 0; k < 3; ++k) {
        p.Drawn([&](Image& i) {
            double cx = 5.5 + k * 10.5;
            Mask blade(kCell, kCell);
            blade.AddPolygon({{cx, 1}, {cx + 5.2, 26}, {cx - 5.2, 26}});
            blade.Shade(i, steel, 2);
            Mask tip(kCell, kCell);
            tip.AddPolygon({{cx, 1}, {cx + 1.7, 9.5}, {cx - 1.7, 9.5}});
            tip.Shade(i, point, 1);
        });
    }
    p.Drawn([&](Image& i) {
        i.FillRect(0, 25, kCell, 7, Hex(0x4a1e34));
        i.FillRect(0, 25, kCell, 1, Hex(0x7a2e48));
        for (int x = 2; x < kCell; x += 6) i.FillRect(x, 28, 2, 2, Hex(0x7a2e48));
    });
    return p.Result();
}

// Frame 6: a small round creature with stubby horns and a cross face.
Image Critter()
{
    const Ramp body{Hex(0x4a2068), Hex(0x7a3ca0), Hex(0xa866d0), Hex(0xd8a4f4)};
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        FillPolygon(i, {{9, 4}, {13, 11}, {7, 11}}, kHorn.tones[2]);
        FillPolygon(i, {{23, 4}, {25, 11}, {19, 11}}, kHorn.tones[1]);
    });
    p.Drawn([&](Image& i) {
        Mask mask(kCell, kCell);
        mask.AddEllipse(16, 18, 13, 11);
        mask.Shade(i, body, 6);
        FillEllipse(i, 16, 25, 7, 3.5, body.tones[3]);
        // Eyes with angry brows, and a fang.
        i.FillRect(10, 15, 3, 4, Hex(0xffffff));
        i.FillRect(19, 15, 3, 4, Hex(0xffffff));
        i.FillRect(11, 16, 2, 3, Hex(0x1c1228));
        i.FillRect(19, 16, 2, 3, Hex(0x1c1228));
        DrawLine(i, {9, 12.5}, {13.5, 14.5}, 1.2, Hex(0x1c1228));
        DrawLine(i, {23, 12.5}, {18.5, 14.5}, 1.2, Hex(0x1c1228));
        i.FillRect(13, 22, 6, 1, Hex(0x1c1228));
        i.Set(14, 23, Hex(0xffffff));
        i.Set(17, 23, Hex(0xffffff));
    });
    return p.Result();
}

// A round pole, lit on its left, with a golden knob on top.
void FlagPole(Picture& p, int x, int top, int bottom, const Ramp& ramp)
{
    p.Drawn([&](Image& i) {
        i.FillRect(x, top, 3, bottom - top, ramp.tones[2]);
        i.FillRect(x, top, 1, bottom - top, ramp.tones[3]);
        i.FillRect(x + 2, top, 1, bottom - top, ramp.tones[1]);
    });
}

void Knob(Picture& p, double x, double y)
{
    p.Drawn([&](Image& i) { ShadeEllipse(i, x, y, 3, 3, kGold); });
}

// Frame 7: the goal, a chequered flag on a pole with a golden knob.
Image GoalFlag()
{
    Picture p(kCell, kCell);
    FlagPole(p, 6, 4, 31, kChrome);
    p.Drawn([&](Image& i) { i.FillRect(3, 29, 9, 3, kChrome.tones[1]); });
    p.Drawn([&](Image& i) {
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 19; ++x) {
                int wave = static_cast<int>(std::lround(1.5 * std::sin(x * 0.45)));
                bool dark = ((x / 4) + (y / 4)) % 2;
                i.Set(10 + x, 5 + y + wave, dark ? Hex(0x1c1228) : Hex(0xffffff));
            }
        }
    });
    Knob(p, 7.5, 3.5);
    return p.Result();
}

// Frame 8: a swirling vortex that looks the same at any angle.
Image Vortex()
{
    const Ramp swirl{Hex(0x1a0c3c), Hex(0x3c1c80), Hex(0x6c40c8), Hex(0xa884f4), Hex(0xe4d8ff)};
    Image t(kCell, kCell);
    for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kCell; ++x) {
            double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
            double r = std::sqrt(dx * dx + dy * dy);
            if (r > 15) continue;
            double a = std::atan2(dy, dx);
            double arm = std::cos(3 * a + r * 0.45);
            double light = 0.15 + 0.55 * (arm * 0.5 + 0.5) * (r / 15) + (r > 13.5 ? 0.3 : 0);
            if (r < 3) light = 0;
            t.Set(x, y, swirl.At(std::fmin(light, 0.999)));
        }
    }
    Picture p(kCell, kCell);
    p.Layer(t);
    return p.Result();
}

// Frame 9: the checkpoint, a blue pennant on a short post.
Image CheckpointFlag()
{
    Picture p(kCell, kCell);
    FlagPole(p, 14, 6, 31, kWood);
    p.Drawn([&](Image& i) {
        Mask mask(kCell, kCell);
        mask.AddPolygon({{17, 6}, {30, 11}, {17, 17}});
        mask.Shade(i, kBlueCloth, 2);
    });
    Knob(p, 15.5, 5);
    return p.Result();
}

// Frame 10: the dash item, an orange orb with a lightning bolt.
Image DashItem()
{
    const Ramp orb{Hex(0xa03010), Hex(0xe06020), Hex(0xff9a3c), Hex(0xffd890)};
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        ShadeEllipse(i, 16, 16, 13, 13, orb);
        FillPolygon(i, {{18, 4}, {9, 18}, {15, 18}, {12, 29}, {23, 13}, {17, 13}, {21, 4}}, Hex(0xfffce0));
        FillPolygon(i, {{17, 13}, {23, 13}, {12, 29}, {15, 18}}, Hex(0xffe470));
    });
    return p.Result();
}

// Frame 11: the wing item, a round wheel of three soft green leaves about a
// golden core. The gliding hole is drawn with it too, twice the size and
// turned at random every frame: round, green and without points, it reads as
// something that carries her, not as something that hurts.
Image FeatherWheel()
{
    const Ramp leaf{Hex(0x1c6c3c), Hex(0x38a058), Hex(0x6cd478), Hex(0xc0f4b0)};
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        Mask ring(kCell, kCell);
        ring.AddEllipse(16, 16, 15, 15);
        ring.SubtractEllipse(16, 16, 12.5, 12.5);
        ring.Shade(i, leaf, 1.5);
    });
    for (int k = 0; k < 3; ++k) {
        p.Drawn([&](Image& i) {
            // A leaf curls from the core out along the wheel: a lens swept
            // along an arc.
            std::vector<Point> outline;
            const double start = k * 2 * kPi / 3;
            constexpr int kSteps = 12;
            for (int side = 0; side < 2; ++side) {
                for (int s = 0; s <= kSteps; ++s) {
                    const int n = side ? kSteps - s : s;
                    const double t = static_cast<double>(n) / kSteps;
                    const double a = start + t * 1.9;
                    const double r = 4.5 + t * 8.0;
                    const double half = 3.2 * std::sin(t * kPi) + 0.4;
                    const double w = side ? -half : half;
                    outline.push_back({16 + (r + w) * std::cos(a), 16 + (r + w) * std::sin(a)});
                }
            }
            Mask mask(kCell, kCell);
            mask.AddPolygon(outline);
            mask.Shade(i, leaf, 2);
        });
    }
    p.Drawn([&](Image& i) { ShadeEllipse(i, 16, 16, 5, 5, kGold); });
    return p.Result();
}

// Frame 12: one white wing for the heroine's left side, attached at its
// right edge and spreading up and out to the left.
Image Wing()
{
    Picture p(kCell, kCell);
    // Long flight feathers fan out from the root, the lowest drawn last;
    // soft coverts hide their roots.
    const double angles[5] = {222, 203, 184, 166, 149};
    const double lengths[5] = {25, 27, 25, 21, 16};
    const Point root{29, 17};
    for (int k = 0; k < 5; ++k) {
        p.Drawn([&](Image& i) {
            double a = angles[k] * kPi / 180;
            Point d{std::cos(a), std::sin(a)}, n{-d.y, d.x};
            double l = lengths[k];
            auto at = [&](double along, double across) {
                return Point{root.x + d.x * along + n.x * across, root.y + d.y * along + n.y * across};
            };
            Mask mask(kCell, kCell);
            mask.AddPolygon({at(0, 2.6), at(l * 0.75, 2.4), at(l, 0), at(l * 0.75, -2.4), at(0, -2.6)});
            mask.Shade(i, kFeather, 2);
        });
    }
    p.Drawn([&](Image& i) {
        Mask mask(kCell, kCell);
        mask.AddEllipse(25.5, 15.5, 5, 4.5);
        mask.Shade(i, kFeather, 3);
    });
    return p.Result();
}

// Frame 13: the manual-page marker, an open book.
Image Book()
{
    Picture p(kCell, kCell);
    p.Drawn([&](Image& i) {
        FillPolygon(i, {{2, 10}, {16, 13}, {30, 10}, {30, 27}, {16, 30}, {2, 27}}, kBlueCloth.tones[1]);
    });
    p.Drawn([&](Image& i) {
        FillPolygon(i, {{4, 7}, {15.5, 10}, {15.5, 27}, {4, 24}}, Hex(0xffffff));
        FillPolygon(i, {{16.5, 10}, {28, 7}, {28, 24}, {16.5, 27}}, Hex(0xe4e8f4));
        for (int k = 0; k < 4; ++k) {
            DrawLine(i, {6, 12.0 + k * 3}, {13.5, 14.0 + k * 3}, 1.0, Hex(0x8a90b0));
            DrawLine(i, {18.5, 14.0 + k * 3}, {26, 12.0 + k * 3}, 1.0, Hex(0x8a90b0));
        }
    });
    return p.Result();
}

std::vector<Image> ObjectFrames()
{
    std::vector<Image> f(14, Image(kCell, kCell));
    const double widths[4] = {1.0, 0.6, 0.2, 0.6};
    for (int k = 0; k < 4; ++k) f[1 + k] = Star(widths[k]);
    f[5] = Spikes();
    f[6] = Critter();
    f[7] = GoalFlag();
    f[8] = Vortex();
    f[9] = CheckpointFlag();
    f[10] = DashItem();
    f[11] = FeatherWheel();
    f[12] = Wing();
    f[13] = Book();
    return f;
}

}  // namespace

std::vector<Sheet> BuildTileSheets()
{
    return {MakeSheet("block.png", 10, 3, kCell, kCell, BlockFrames()),
            MakeSheet("object.png", 14, 1, kCell, kCell, ObjectFrames())};
}

}  // namespace KyMedia

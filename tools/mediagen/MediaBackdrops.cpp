// The backdrops (back.png, ten pictures of 320 x 240). Pictures 0 to 8 are
// drawn twice side by side, so each repeats every 320 pixels: every shape
// is drawn again one width to the left and right, and every ridge line is a
// sum of waves that fit the width a whole number of times. The light ones
// leave the sky transparent; 1, 5 and 8 are dark and paint their own sky.
// Picture 9 turns about its centre and fades into the colour around it.
#include <algorithm>
#include <cmath>
#include <functional>

#include "MediaPalette.h"
#include "MediaSheets.h"

namespace KyMedia {

namespace {

// Every picture is 320 by 240; Wrapped, Ridge and the loops below use kWidth as the repeat period.
constexpr int kWidth = 320, kHeight = 240;
constexpr double kPi = 3.14159265358979323846;

// Draws a shape at its place and one width to each side.
void Wrapped(const std::function<void(double dx)>& draw)
{
    // The three offsets let a shape that crosses one edge reappear across the other: a cloud
    // centred at x = 310 with radius 20 is also drawn at x = -10, covering columns 0 to 10.
    for (double dx : {-kWidth * 1.0, 0.0, kWidth * 1.0}) draw(dx);
}

struct Wave {
    int cycles;  // whole waves across the picture
    // Amplitude is in pixels, and phase in radians is added to the wave's angle.
    double amplitude, phase;
};

double Ridge(double x, double base, const std::vector<Wave>& waves)
{
    double y = base;
    // Since cycles is a whole number, Ridge(x + 320) equals Ridge(x), so the line joins across the
    // seam. With base 128 and wave {2, 14, 0.5} at x = 80, the angle is pi + 0.5 and the wave adds
    // 14 * sin(pi + 0.5), about -6.7, raising the line to about 121.3; y grows downward.
    for (const Wave& w : waves) y += w.amplitude * std::sin(2 * kPi * w.cycles * x / kWidth + w.phase);
    return y;
}

// Fills everything below a ridge line; the band just under the line is lit
// and the body shaded with a dithered fall-off towards the bottom.
void FillRidge(Image& image, double base, const std::vector<Wave>& waves, const Ramp& ramp, double fade = 60)
{
    for (int x = 0; x < kWidth; ++x) {
        // The line is sampled at each pixel centre, and pixels whose centre lies at or below it
        // are filled.
        double top = Ridge(x + 0.5, base, waves);
        // A central difference over two pixels; a positive slope means the line falls to the
        // right, and those columns get the brightest lit band.
        double slope = Ridge(x + 1.5, base, waves) - Ridge(x - 0.5, base, waves);
        for (int y = 0; y < kHeight; ++y) {
            // Pixels above the line are left as they were, so earlier calls show through and later
            // calls paint over earlier ones: ridges are drawn back to front.
            if (y + 0.5 < top) continue;
            double depth = y + 0.5 - top;
            // Light drops from 0.75 at the line by 0.5 per fade pixels: with fade 60 it is 0.25 at
            // depth 60 and reaches zero at depth 90, where fmax clamps it.
            double light = 0.75 - depth / fade * 0.5;
            // The top 2.5 pixels ignore depth and take 0.999 or 0.8, which draws the lit rim.
            if (depth < 2.5) light = slope > 0 ? 0.999 : 0.8;
            image.Set(x, y, ramp.At(std::fmax(0.0, light), x, y, 0.9));
        }
    }
}

// A vertical gradient through a ramp, dithered, between two rows.
void Gradient(Image& image, int top, int bottom, const Ramp& ramp, bool reverse = false)
{
    for (int y = top; y < bottom; ++y) {
        // t is taken at row centres: for rows 0 to 240, row 0 gets 0.5 / 240 and row 239 gets
        // about 0.998.
        double t = (y - top + 0.5) / (bottom - top);
        // Reversing puts the ramp's last tone at the top row.
        if (reverse) t = 1 - t;
        for (int x = 0; x < kWidth; ++x) image.Set(x, y, ramp.At(std::fmin(t, 0.999), x, y, 1.0));
    }
}

// A puffy cloud: overlapping circles, white on top and grey-blue beneath.
void Cloud(Image& image, double cx, double cy, double size, const Ramp& ramp)
{
    Wrapped([&](double dx) {
        // Each wrapped copy builds its own mask, so the three copies are shaded independently.
        Mask mask(kWidth, kHeight);
        // Each puff is an x offset, a y offset and a radius in units of size; the ellipses are
        // 0.85 as tall as wide.
        const double puffs[][3] = {
            {-1.1, 0.25, 0.55}, {-0.45, -0.15, 0.75}, {0.35, -0.25, 0.85}, {1.05, 0.2, 0.55}, {0.0, 0.3, 0.6}};
        for (const auto& p : puffs)
            mask.AddEllipse(cx + dx + p[0] * size, cy + p[1] * size, p[2] * size, p[2] * size * 0.85);
        // Flat bottom.
        for (int y = static_cast<int>(cy + size * 0.45); y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) mask.Set(x, y, false);
        // Before shading, the rows from cy + 0.45 size downward are cleared: with cy 40 and size
        // 16, everything from row 47 down.
        mask.Shade(image, ramp, size * 0.5, 0.6);
    });
}

// A gabled house standing on `ground`, its left wall at x.
void House(Image& image, double x, double ground, double w, double h, Rgb wall, Rgb wallShade, Rgb roof, Rgb roofShade,
           Rgb window)
{
    Wrapped([&](double dx) {
        // Left wall l, right wall r, and wall top h above ground.
        double l = x + dx, r = l + w, top = ground - h;
        FillPolygon(image, {{l, top}, {r, top}, {r, ground}, {l, ground}}, wall);
        FillPolygon(image, {{r - 3, top}, {r, top}, {r, ground}, {r - 3, ground}}, wallShade);
        // The roof overhangs the walls by 3 pixels on each side and peaks 0.55 h above the wall
        // top, at the centre; the next polygon shades its right half.
        FillPolygon(image, {{l - 3, top + 1}, {l + w / 2, top - h * 0.55}, {r + 3, top + 1}}, roof);
        FillPolygon(image, {{l + w / 2, top - h * 0.55}, {r + 3, top + 1}, {l + w / 2, top + 1}}, roofShade);
        // Windows 4 wide start 3 pixels in and repeat every 8 while they end before r - 2: for w =
        // 26 they sit at l + 3, l + 11 and l + 19, three in all.
        for (double wx = l + 3; wx + 4 < r - 2; wx += 8) {
            FillPolygon(image, {{wx, top + 4}, {wx + 4, top + 4}, {wx + 4, top + 9}, {wx, top + 9}}, window);
        }
        // The door is 5 wide and 8 tall, centred on the ground line.
        FillPolygon(image,
                    {{l + w / 2 - 2.5, ground - 8},
                     {l + w / 2 + 2.5, ground - 8},
                     {l + w / 2 + 2.5, ground},
                     {l + w / 2 - 2.5, ground}},
                    wallShade);
    });
}

// A round-topped tree or a pine on `ground`.
void RoundTree(Image& image, double x, double ground, double size, const Ramp& leaves, Rgb trunk)
{
    Wrapped([&](double dx) {
        // The trunk rises size pixels, 3 wide at the top and 4 at the ground; the crown ellipses
        // drawn next cover its upper end.
        FillPolygon(
            image,
            {{x + dx - 1.5, ground - size}, {x + dx + 1.5, ground - size}, {x + dx + 2, ground}, {x + dx - 2, ground}},
            trunk);
        Mask mask(kWidth, kHeight);
        // One tall ellipse sits above two smaller side lobes, giving a rounded crown 1.6 size
        // wide.
        mask.AddEllipse(x + dx, ground - size * 1.3, size * 0.8, size * 0.9);
        mask.AddEllipse(x + dx - size * 0.45, ground - size * 1.0, size * 0.55, size * 0.5);
        mask.AddEllipse(x + dx + size * 0.45, ground - size * 1.0, size * 0.55, size * 0.5);
        mask.Shade(image, leaves, size * 0.6, 0.7);
    });
}

void Pine(Image& image, double x, double ground, double height, const Ramp& needles, Rgb trunk, bool snow = false)
{
    Wrapped([&](double dx) {
        double cx = x + dx;
        FillPolygon(image, {{cx - 1.5, ground - 6}, {cx + 1.5, ground - 6}, {cx + 1.5, ground}, {cx - 1.5, ground}},
                    trunk);
        // Each tier starts 0.22 height lower and widens. For height 60: tier 0 spans ground - 60
        // to ground - 19.4 with half width 12; tier 1 ground - 46.8 to ground - 12.2, half 16.2;
        // tier 2 ground - 33.6 to ground - 5, half 20.4. Lower tiers are painted over upper ones.
        for (int tier = 0; tier < 3; ++tier) {
            double top = ground - height + tier * height * 0.22;
            double bottom = ground - 5 - (2 - tier) * height * 0.12;
            double half = height * (0.2 + tier * 0.07);
            Mask mask(kWidth, kHeight);
            mask.AddPolygon({{cx, top}, {cx + half, bottom}, {cx - half, bottom}});
            mask.Shade(image, needles, 3, 0.5);
            // The snow cap covers the top 35 percent of each tier's height, matching its slope.
            if (snow) {
                FillPolygon(image,
                            {{cx, top},
                             {cx + half * 0.35, top + (bottom - top) * 0.35},
                             {cx - half * 0.35, top + (bottom - top) * 0.35}},
                            Hex(0xf4f8ff));
            }
        }
    });
}

void Stars(Image& image, Random& random, int count, int top, int bottom, Rgb bright, Rgb dim)
{
    for (int i = 0; i < count; ++i) {
        int x = random.Range(0, kWidth - 1), y = random.Range(top, bottom - 1);
        // Every fourth star, starting with the first, is bright; the rest are dim.
        image.Set(x, y, i % 4 ? dim : bright);
        // Every ninth star gains a dim cross. Its horizontal arms wrap with the modulus so the
        // picture still repeats; the vertical arms do not wrap.
        if (i % 9 == 0) {
            image.Set((x + 1) % kWidth, y, dim);
            image.Set((x + kWidth - 1) % kWidth, y, dim);
            image.Set(x, y - 1, dim);
            image.Set(x, y + 1, dim);
        }
    }
}

// Rock layers: wavy darker seams across a shape, broken here and there.
void Strata(Image& image, const Mask& mask, Rgb seam, int spacing, int phase)
{
    for (int x = 0; x < kWidth; ++x) {
        for (int y = 0; y < kHeight; ++y) {
            // The seam rows wave with the column, and the phase, a peak's x, shifts both the wave
            // and the row count so neighbouring peaks do not line up.
            double wave = 2.0 * std::sin((x + phase) * 0.11) + 1.2 * std::sin((x + phase * 3) * 0.37);
            int row = static_cast<int>(std::floor(y + wave + phase));
            // A seam is drawn only on rows that are a multiple of spacing and only where the pixel
            // and both of its horizontal neighbours are inside the mask, which keeps seams off the
            // shape's sides.
            if (row % spacing || !mask.Get(x, y) || !mask.Get(x - 1, y) || !mask.Get(x + 1, y)) continue;
            // Residues 4 to 12 of 13 are drawn, so 9 of every 13 seam pixels appear and the lines
            // look broken.
            if ((x * 7 + row * 3) % 13 > 3) image.Set(x, y, seam);
        }
    }
}

const Ramp kCloud{Hex(0x9cb4d8), Hex(0xc8d8f0), Hex(0xecf4ff), Hex(0xffffff)};

// 0: the heroine's town under a clear sky.
Image Town()
{
    Image t(kWidth, kHeight);
    // Back to front: clouds, far hills, grass, then trees and houses, then a near strip of grass
    // along the house line.
    Cloud(t, 60, 40, 16, kCloud);
    Cloud(t, 230, 62, 12, kCloud);
    FillRidge(t, 128, {{2, 14, 0.5}, {5, 6, 1.3}, {9, 2, 0.2}},
              {Hex(0x7c8cc0), Hex(0x96a6d4), Hex(0xb0bee4), Hex(0xccd8f4)});
    FillRidge(t, 168, {{3, 6, 2.0}, {7, 3, 0.4}}, kGrass);
    const Rgb walls[3] = {Hex(0xfff0d8), Hex(0xf0e0f0), Hex(0xfaf4c8)};
    const Rgb wallShades[3] = {Hex(0xd8c0a0), Hex(0xc8b0c8), Hex(0xd0c890)};
    const Rgb roofs[3] = {Hex(0xd84848), Hex(0x4870d0), Hex(0x40a060)};
    const Rgb roofShades[3] = {Hex(0x983040), Hex(0x304c98), Hex(0x2c7044)};
    // Each house is its left wall x, width and height; the colour sets cycle every three houses.
    const double houses[][3] = {{12, 26, 20}, {78, 30, 24}, {138, 22, 18}, {196, 34, 26}, {262, 26, 20}};
    for (int k = 0; k < 5; ++k) {
        // The tree stands 8 pixels left of its house, so the house drawn next hides part of it.
        RoundTree(t, houses[k][0] - 8, 200, 12, kGrass, Hex(0x6e4a2c));
        House(t, houses[k][0], 200, houses[k][1], houses[k][2], walls[k % 3], wallShades[k % 3], roofs[k % 3],
              roofShades[k % 3], Hex(0x5a7ab8));
    }
    // With fade 120 the near strip darkens half as fast as the default 60.
    FillRidge(t, 200, {{4, 1.5, 0.0}}, kGrass, 120);
    return t;
}

// 1: the town by night: a deep sky with stars and a moon, dark hills and
// lit windows.
Image Night()
{
    Image t(kWidth, kHeight);
    // The sky gradient covers every row, so this picture has no transparent sky.
    Gradient(t, 0, kHeight, {Hex(0x0c0a24), Hex(0x141438), Hex(0x1c2050), Hex(0x283068)});
    Random random(21);
    Stars(t, random, 90, 0, 150, Hex(0xfff8d0), Hex(0x8088c0));
    // The moon is a shaded disc, and the two darker ellipses over it are its spots.
    ShadeEllipse(t, 250, 50, 18, 18, {Hex(0xc8b878), Hex(0xe8dc98), Hex(0xfff4c0), Hex(0xfffce8)});
    FillEllipse(t, 242, 45, 3, 3, Hex(0xd8cc8c));
    FillEllipse(t, 256, 58, 4, 3, Hex(0xd8cc8c));
    FillRidge(t, 140, {{2, 12, 1.0}, {5, 5, 0.3}}, {Hex(0x141430), Hex(0x1c1c40), Hex(0x262650), Hex(0x30305e)});
    FillRidge(t, 180, {{3, 6, 0.7}, {8, 2, 1.1}}, {Hex(0x0e1a20), Hex(0x14262c), Hex(0x1c3238), Hex(0x244044)});
    const double houses[][3] = {{20, 26, 20}, {92, 30, 24}, {160, 22, 18}, {214, 34, 26}, {280, 24, 20}};
    for (const auto& h : houses)
        House(t, h[0], 206, h[1], h[2], Hex(0x2a2c48), Hex(0x1e2036), Hex(0x3c2c4c), Hex(0x2c2038), Hex(0xffd870));
    FillRidge(t, 206, {{4, 1.5, 0.0}}, {Hex(0x0c1418), Hex(0x101c20), Hex(0x14242a), Hex(0x1a2e34)}, 120);
    return t;
}

// 2: rolling meadows with lone trees, a fence and flowers.
Image Meadow()
{
    Image t(kWidth, kHeight);
    Cloud(t, 40, 30, 14, kCloud);
    Cloud(t, 150, 55, 18, kCloud);
    Cloud(t, 260, 28, 11, kCloud);
    FillRidge(t, 140, {{2, 12, 0.0}, {3, 6, 1.0}}, {Hex(0x5a9c70), Hex(0x70b480), Hex(0x8cc894), Hex(0xacdcac)});
    const std::vector<Wave> hill{{1, 10, 2.0}, {4, 5, 0.5}};
    // Each tree stands 6 pixels below the hill line at its x and is drawn before the hill, so the
    // hill fill covers its lowest 6 pixels.
    for (double x : {70.0, 230.0}) RoundTree(t, x, Ridge(x, 172, hill) + 6, 14, kGrass, Hex(0x6e4a2c));
    FillRidge(t, 172, hill, kGrass);
    // A fence along the hill.
    for (int x = 0; x < kWidth; ++x) {
        // The fence follows its own wave; both rails are one pixel high, 4 pixels apart.
        int top = static_cast<int>(Ridge(x + 0.5, 196, {{2, 3, 0.7}}));
        t.Set(x, top, Hex(0xdca460));
        t.Set(x, top + 4, Hex(0xdca460));
        // A post every 16 columns; 320 is a multiple of 16, so the spacing holds across the seam.
        // Each post runs from 3 above the top rail to 8 below it, with a light tip.
        if (x % 16 == 3)
            for (int y = top - 3; y < top + 9; ++y) t.Set(x, y, y == top - 3 ? Hex(0xdca460) : Hex(0x8c5a2c));
    }
    Random random(22);
    const Rgb petals[4] = {Hex(0xffffff), Hex(0xffe040), Hex(0xff80a0), Hex(0xc080ff)};
    for (int i = 0; i < 90; ++i) {
        // x stops short of the last column so the 2 by 2 flower fits.
        int x = random.Range(0, kWidth - 2);
        int y = static_cast<int>(Ridge(x + 0.5, 172, hill)) + 6 + random.Range(0, 55);
        // Flowers whose lower row would leave the picture are skipped.
        if (y + 1 >= kHeight) continue;
        Rgb petal = petals[i % 4];
        t.Set(x, y, petal);
        t.Set(x + 1, y, petal);
        t.Set(x, y + 1, petal);
        t.Set(x + 1, y + 1, Hex(0xffc040));
    }
    return t;
}

// 3: a forest of round trees and pines.
Image Forest()
{
    Image t(kWidth, kHeight);
    Cloud(t, 110, 30, 13, kCloud);
    const Ramp far{Hex(0x3c7c5c), Hex(0x4c9068), Hex(0x5ea478), Hex(0x74b888)};
    const Ramp near{Hex(0x1c5028), Hex(0x2c7034), Hex(0x3c8c40), Hex(0x5aac50)};
    // Ten pines 32 apart fill exactly 320 pixels. Heights step by 8 through k * 37 % 5: k = 0
    // gives 60, k = 1 gives 76, k = 2 gives 92.
    for (int k = 0; k < 10; ++k) Pine(t, k * 32 + 10, 150, 60 + (k * 37 % 5) * 8, far, Hex(0x4a3c30));
    // This ridge sits two pixels above the pine base and hides the trunks.
    FillRidge(t, 148, {{2, 3, 0.0}}, far, 80);
    for (int k = 0; k < 7; ++k) RoundTree(t, k * 46 + 20, 205, 18 + (k * 13 % 3) * 4, near, Hex(0x5a3c24));
    FillRidge(t, 204, {{5, 2, 0.3}}, {Hex(0x1c4420), Hex(0x245a28), Hex(0x2c6c30), Hex(0x3c8440)}, 100);
    return t;
}

// 4: towering crags above the clouds, where the bird lives.
Image Crags()
{
    Image t(kWidth, kHeight);
    const Ramp rock{Hex(0x6c5444), Hex(0x8c6e58), Hex(0xac8c70), Hex(0xd0b090)};
    const Ramp farRock{Hex(0x9c8ca4), Hex(0xb4a4bc), Hex(0xc8bcd0), Hex(0xdcd4e4)};
    // Each peak is its x, its summit y and its half width at the base.
    const double farPeaks[][3] = {{30, 70, 22}, {110, 50, 28}, {190, 80, 20}, {265, 40, 30}};
    for (const auto& pk : farPeaks) {
        Wrapped([&](double dx) {
            Mask mask(kWidth, kHeight);
            mask.AddPolygon({{pk[0] + dx - pk[2], kHeight},
                             {pk[0] + dx - pk[2] * 0.5, pk[1] + 10},
                             {pk[0] + dx, pk[1]},
                             {pk[0] + dx + pk[2] * 0.6, pk[1] + 14},
                             {pk[0] + dx + pk[2], kHeight}});
            mask.Shade(t, farRock, 6, 0.6);
            // The far rock's second tone is used as its seam colour.
            Strata(t, mask, farRock.tones[1], 14, static_cast<int>(pk[0]));
        });
    }
    // These clouds are drawn after the far peaks and before the near ones, so they float between
    // the two layers.
    Cloud(t, 60, 150, 22, kCloud);
    Cloud(t, 200, 160, 26, kCloud);
    const double peaks[][3] = {{70, 40, 26}, {230, 70, 30}};
    for (const auto& pk : peaks) {
        Wrapped([&](double dx) {
            Mask mask(kWidth, kHeight);
            mask.AddPolygon({{pk[0] + dx - pk[2], kHeight},
                             {pk[0] + dx - pk[2] * 0.8, pk[1] + 20},
                             {pk[0] + dx - pk[2] * 0.3, pk[1]},
                             {pk[0] + dx + pk[2] * 0.4, pk[1] + 6},
                             {pk[0] + dx + pk[2] * 0.8, pk[1] + 30},
                             {pk[0] + dx + pk[2], kHeight}});
            mask.Shade(t, rock, 10, 0.6);
            Strata(t, mask, rock.tones[1], 11, static_cast<int>(pk[0]));
            // A nest of twigs on the taller crag.
            if (pk[1] < 50) {
                FillEllipse(t, pk[0] + dx - 2, pk[1] + 2, 11, 4, Hex(0x7a5430));
                for (int k = 0; k < 6; ++k)
                    DrawLine(t, {pk[0] + dx - 12 + k * 4, pk[1] + 1}, {pk[0] + dx - 8 + k * 4, pk[1] + 4}, 1.0,
                             Hex(0xb08450));
            }
        });
    }
    Cloud(t, 140, 215, 30, kCloud);
    Cloud(t, 300, 222, 24, kCloud);
    return t;
}

// 5: a cave: rock walls, hanging stalactites and glowing crystals.
Image Cave()
{
    Image t(kWidth, kHeight);
    // Reversed, so the lightest tone of the ramp lies at the top.
    Gradient(t, 0, kHeight, {Hex(0x140c14), Hex(0x1e141e), Hex(0x2a1c28), Hex(0x382634)}, true);
    const Ramp rock{Hex(0x1c1218), Hex(0x2e2028), Hex(0x42303a), Hex(0x58424c)};
    // The ceiling: rock above a wavy line, lit along its lower edge.
    const std::vector<Wave> ceiling{{3, 6, 0.0}, {7, 3, 1.0}};
    for (int x = 0; x < kWidth; ++x) {
        double edge = Ridge(x + 0.5, 22, ceiling);
        for (int y = 0; y + 0.5 < edge; ++y)
            t.Set(x, y, rock.At(edge - y < 2.5 ? 0.8 : 0.25 + (y / edge) * 0.3, x, y, 0.9));
    }
    for (int k = 0; k < 9; ++k) {
        // Spacing 35.5 puts nine stalactites over 319.5 pixels. Length is the y of the tip, 40 to
        // 94 by k * 29 % 7, and half is the width at the root.
        double x = k * 35.5 + 8, length = 40 + (k * 29 % 7) * 9, half = 6 + (k % 3) * 3;
        Wrapped([&](double dx) {
            Mask mask(kWidth, kHeight);
            // The shape runs from y = 10 inside the ceiling down to a tip 2 pixels wide.
            mask.AddPolygon({{x + dx - half, 10}, {x + dx + half, 10}, {x + dx + 1, length}, {x + dx - 1, length}});
            mask.Shade(t, rock, 4, 0.6);
        });
    }
    FillRidge(t, 190, {{2, 10, 0.5}, {6, 4, 2.0}}, rock, 80);
    const Ramp crystal{Hex(0x3c2c8c), Hex(0x6048d0), Hex(0x9c84ff), Hex(0xe0d8ff)};
    const double crystals[][3] = {{40, 196, 14}, {128, 188, 10}, {205, 200, 16}, {290, 192, 11}};
    for (const auto& c : crystals) {
        Wrapped([&](double dx) {
            for (int k = -1; k <= 1; ++k) {
                Mask mask(kWidth, kHeight);
                // Each cluster has three prisms: the middle one 1.6 times as tall, the side ones
                // 0.45 size to each side.
                double x = c[0] + dx + k * c[2] * 0.45, h = c[2] * (k == 0 ? 1.6 : 1.0);
                mask.AddPolygon(
                    {{x - 3, c[1]}, {x - 3, c[1] - h + 3}, {x, c[1] - h}, {x + 3, c[1] - h + 3}, {x + 3, c[1]}});
                mask.Shade(t, crystal, 2);
            }
        });
    }
    for (int k = 0; k < 8; ++k) {
        // Eight stalagmites 40 apart fill 320 exactly; each rises h + 20 above the bottom edge.
        double x = k * 40 + 20;
        Wrapped([&](double dx) {
            Mask mask(kWidth, kHeight);
            double h = 14 + (k * 17 % 4) * 6;
            mask.AddPolygon({{x + dx - 6, kHeight}, {x + dx, kHeight - h - 20}, {x + dx + 6, kHeight}});
            mask.Shade(t, rock, 3, 0.6);
        });
    }
    return t;
}

// 6: old ruins and a distant castle by a lake.
Image Ruins()
{
    Image t(kWidth, kHeight);
    Cloud(t, 80, 36, 15, kCloud);
    Cloud(t, 250, 50, 12, kCloud);
    const Ramp stone{Hex(0x6c6c94), Hex(0x8686ac), Hex(0xa2a2c4), Hex(0xc4c4dc)};
    const Ramp farStone{Hex(0x9c9cc0), Hex(0xb0b0d0), Hex(0xc4c4dc), Hex(0xd8d8ec)};
    // Distant castle: towers with pointed roofs.
    Wrapped([&](double dx) {
        double x = 170 + dx;
        Mask mask(kWidth, kHeight);
        // The castle is an 80-wide wall from y 110 to 150 with four towers; the tower at -12 rises
        // to 70, the others to 92, and each gets a pointed roof.
        mask.AddPolygon({{x - 40, 150}, {x - 40, 110}, {x + 40, 110}, {x + 40, 150}});
        for (double tx : {-40.0, -12.0, 20.0, 40.0}) {
            double top = tx == -12.0 ? 70 : 92;
            mask.AddPolygon({{x + tx - 7, 150}, {x + tx - 7, top}, {x + tx + 7, top}, {x + tx + 7, 150}});
            mask.AddPolygon({{x + tx - 9, top + 1}, {x + tx, top - 16}, {x + tx + 9, top + 1}});
        }
        mask.Shade(t, farStone, 4, 0.5);
        // A dark slit window, rows 120 to 127, on each tower.
        for (double tx : {-40.0, -12.0, 20.0, 40.0})
            FillPolygon(t, {{x + tx - 1.5, 120}, {x + tx + 1.5, 120}, {x + tx + 1.5, 127}, {x + tx - 1.5, 127}},
                        Hex(0x6c6c94));
    });
    // Lake.
    Gradient(t, 150, 175, {Hex(0x5a8cc8), Hex(0x74a4dc), Hex(0x90bcec), Hex(0xb4d4f8)}, true);
    for (int k = 0; k < 20; ++k) {
        // Twenty short highlights on the lake, rows 154 to 173, each 8 pixels long and wrapping
        // across the seam.
        int y = 154 + (k * 7) % 20, x = (k * 53) % kWidth;
        for (int i = 0; i < 8; ++i) t.Set((x + i) % kWidth, y, Hex(0xdcecff));
    }
    FillRidge(t, 175, {{3, 3, 0.5}}, {Hex(0x5c5c84), Hex(0x74749c), Hex(0x8c8cb4), Hex(0xa8a8cc)}, 80);
    // Broken columns in front.
    const double columns[][2] = {{30, 60}, {100, 40}, {140, 75}, {240, 52}, {300, 30}};
    for (const auto& c : columns) {
        Wrapped([&](double dx) {
            double x = c[0] + dx, top = 200 - c[1];
            Mask mask(kWidth, kHeight);
            mask.AddPolygon(
                {{x - 7, 200}, {x - 7, top + 3}, {x - 2, top}, {x + 3, top + 4}, {x + 7, top + 1}, {x + 7, 200}});
            // The plinth is a 20-wide block under the shaft, and the three lines drawn after
            // shading are flutes.
            mask.AddPolygon({{x - 10, 200}, {x - 10, 194}, {x + 10, 194}, {x + 10, 200}});
            mask.Shade(t, stone, 5, 0.5);
            for (double fx : {-3.5, 0.5, 3.5}) DrawLine(t, {x + fx, top + 6}, {x + fx, 192}, 1.0, stone.tones[1]);
        });
    }
    FillRidge(t, 199, {{5, 1.5, 0.0}}, {Hex(0x4c4c74), Hex(0x5c5c84), Hex(0x6c6c94), Hex(0x8080a8)}, 100);
    return t;
}

// 7: snowy mountains and snow-laden pines.
Image Snow()
{
    Image t(kWidth, kHeight);
    Cloud(t, 200, 30, 14, kCloud);
    const Ramp far{Hex(0x8ca0d0), Hex(0xa8bce4), Hex(0xc8d8f4), Hex(0xf0f8ff)};
    // Each peak is its x, summit y and half width at y = 170.
    const double peaks[][3] = {{40, 50, 70}, {150, 80, 60}, {250, 40, 80}};
    for (const auto& pk : peaks) {
        Wrapped([&](double dx) {
            Mask mask(kWidth, kHeight);
            mask.AddPolygon({{pk[0] + dx - pk[2], 170}, {pk[0] + dx, pk[1]}, {pk[0] + dx + pk[2], 170}});
            mask.Shade(t, far, 14, 0.6);
            // A jagged snow cap below the summit, its points between 18 and 26 pixels down.
            FillPolygon(t,
                        {{pk[0] + dx, pk[1]},
                         {pk[0] + dx + pk[2] * 0.22, pk[1] + 24},
                         {pk[0] + dx + 4, pk[1] + 18},
                         {pk[0] + dx - 5, pk[1] + 26},
                         {pk[0] + dx - pk[2] * 0.25, pk[1] + 22}},
                        Hex(0xffffff));
        });
    }
    FillRidge(t, 168, {{2, 5, 1.0}, {5, 2, 0.0}}, {Hex(0xa8bce4), Hex(0xc8d8f4), Hex(0xe4eefc), Hex(0xffffff)}, 90);
    const Ramp needles{Hex(0x1c4c48), Hex(0x2c6c60), Hex(0x3c8874), Hex(0x5aa890)};
    // Pines 40 apart fill 320 exactly and carry snow caps.
    for (int k = 0; k < 8; ++k) Pine(t, k * 40 + 14, 212, 44 + (k * 23 % 3) * 8, needles, Hex(0x4a3c30), true);
    FillRidge(t, 210, {{4, 2, 0.3}}, {Hex(0xc8d8f4), Hex(0xe4eefc), Hex(0xf4f8ff), Hex(0xffffff)}, 100);
    return t;
}

// 8: dusk over a town at the foot of the mountain.
Image Dusk()
{
    Image t(kWidth, kHeight);
    Gradient(t, 0, 120, {Hex(0x1c1438), Hex(0x34204c), Hex(0x5c2c58), Hex(0x8c3c5c)});
    // This band starts with the colour that ends the upper band, so the two meet without a step.
    Gradient(t, 120, 170, {Hex(0x8c3c5c), Hex(0xb85050), Hex(0xd8744c), Hex(0xf0a050)});
    Random random(28);
    // Stars only appear in the top 70 rows, where the sky is darkest.
    Stars(t, random, 40, 0, 70, Hex(0xfff0d0), Hex(0x8070a0));
    // The single-cycle wave gives one broad mountain over the whole width.
    FillRidge(t, 96, {{1, 30, 1.6}, {3, 8, 0.2}, {7, 3, 1.0}},
              {Hex(0x1c1430), Hex(0x261a3c), Hex(0x302048), Hex(0x3c2854)}, 90);
    const double houses[][3] = {{10, 22, 16}, {50, 28, 22}, {110, 20, 14}, {150, 30, 24}, {205, 24, 18}, {262, 30, 20}};
    for (const auto& h : houses)
        House(t, h[0], 200, h[1], h[2], Hex(0x2c1c34), Hex(0x201426), Hex(0x3c2038), Hex(0x2a1628), Hex(0xffc860));
    FillRidge(t, 200, {{4, 1.5, 0.0}}, {Hex(0x140c1c), Hex(0x1a1024), Hex(0x22162c), Hex(0x2c1c36)}, 100);
    return t;
}

// 9: a slow spiral of dark purple light with stars, round about its centre
// and fading into (11, 0, 23) before the picture's inscribed circle ends.
Image Spiral()
{
    const Rgb rim{11, 0, 23};
    // The ramp begins with the rim colour, so the dimmest glow matches the background around it.
    const Ramp glow{rim, Hex(0x1c0838), Hex(0x2e1054), Hex(0x481c78), Hex(0x6a34a0), Hex(0x9c64c8)};
    Image t(kWidth, kHeight, rim);
    Random random(29);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Offsets are measured from pixel centres to the picture's centre.
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double r = std::sqrt(dx * dx + dy * dy);
            double a = std::atan2(dy, dx);
            // The term 4a gives four arms, and subtracting r * 0.06 turns each arm as it moves
            // outwards, one radian every 16.7 pixels.
            double arms = 0.5 + 0.5 * std::cos(4 * a - r * 0.06);
            // A broad glow with scale 70 plus a bright core with scale 18. At r = 0 light is at
            // least 0.8; at r = 70 the arms give about 0.09 to 0.33 and the core only about 0.01.
            double light = (0.25 + 0.65 * arms) * std::exp(-r / 70.0) + 0.55 * std::exp(-r / 18.0);
            // Fade towards the rim over the band 80..112, then only the rim colour.
            double fade = std::clamp((r - 80) / 32.0, 0.0, 1.0);
            // From r = 80, fade grows by 1 every 32 pixels, e.g. 0.5 at r = 96, and the dither
            // pattern leaves more pixels at the rim colour as it grows. Nothing is drawn past 112,
            // inside the 120-pixel half height.
            if (fade + Bayer(x, y) * 0.9 > 0.95 || r > 112) continue;
            // Inside the fade band the light is also dimmed by up to 40 percent.
            t.Set(x, y, glow.At(std::fmin(light * (1 - fade * 0.6), 0.999), x, y, 0.9));
        }
    }
    for (int i = 0; i < 110; ++i) {
        // Taking the square root of the draw spreads the stars evenly over the disc's area instead
        // of crowding them at the centre.
        double r = 6 + 100 * std::sqrt(random.Unit()), a = 2 * kPi * random.Unit();
        int x = static_cast<int>(cx + r * std::cos(a)), y = static_cast<int>(cy + r * std::sin(a));
        // Stars beyond 85 fall in the faded band and are dim; inside it every third star, starting
        // with the first, is white and the others lavender.
        Rgb c = r > 85 ? Hex(0x8070b0) : (i % 3 ? Hex(0xd0c0ff) : Hex(0xffffff));
        t.Set(x, y, c);
        // Every tenth star inside radius 85 gains a four-pixel cross.
        if (i % 10 == 0 && r < 85) {
            t.Set(x + 1, y, Hex(0xa090e0));
            t.Set(x - 1, y, Hex(0xa090e0));
            t.Set(x, y + 1, Hex(0xa090e0));
            t.Set(x, y - 1, Hex(0xa090e0));
        }
    }
    return t;
}

}  // namespace

Sheet BuildBackdropSheet()
{
    // The list order gives each picture the number, 0 to 9, used in the comments above.
    return MakeSheet("back.png", 5, 2, kWidth, kHeight,
                     {Town(), Night(), Meadow(), Forest(), Crags(), Cave(), Ruins(), Snow(), Dusk(), Spiral()});
}

}  // namespace KyMedia

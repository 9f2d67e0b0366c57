#!/usr/bin/env python3
"""Lays out the game's 26 stages and writes them as stage files.

A stage is built lane by lane: a cursor walks along a lane (rightwards or
leftwards) and lays pieces (ground, pits, steps, springs, boosters, ...)
one after another; a few cells are then placed by hand. The output is
byte-exact: CR LF line ends, names in Shift-JIS.

    tools/stagegen/stagegen.py [OUT_DIR]             (default: mapdata/)
    tools/stagegen/stagegen.py --overview DIR        (a small picture of each stage's map)
"""
import os
import struct
import sys
import zlib

MARK = {'slam': 0xB1, 'bird': 0xB2, 'bomber': 0xB3, 'rising': 0xB4, 'bouncing': 0xB5,
        'jumper': 0xB6, 'final': 0xB7, 'runner': 0xB8}

# Cells that look the other way on a lane walked leftwards.
MIRROR = {'>': '<', '<': '>', '1': '3', '3': '1', '4': '6', '6': '4', '7': '9', '9': '7'}


class Stage:
    def __init__(self, w=400, h=15, name='', bg=0, music=1, crop=None):
        self.crop = w == 400 if crop is None else crop
        self.w, self.h, self.name, self.bg, self.music = w, h, name, bg, music
        self.g = [[ord('.')] * w for _ in range(h)]
        self.ceil = 0                  # the top row of the lane's room
        self.lane(h - 2, h - 1, 0, 1)

    # -- cells, in stage coordinates
    def set(self, x, y, ch):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.g[y][x] = ord(ch) if isinstance(ch, str) else ch

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            return chr(self.g[y][x])
        return '.'

    def rect(self, x0, y0, x1, y1, ch):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            for x in range(min(x0, x1), max(x0, x1) + 1):
                self.set(x, y, ch)

    def row(self, x0, x1, y, ch):
        self.rect(x0, y, x1, y, ch)

    def column(self, x, y0, y1, ch):
        self.rect(x, y0, x, y1, ch)

    def move_star(self, x, y, nx, ny):
        """A star placed by a piece, moved by hand to a free cell."""
        assert self.get(x, y) == 'c' and self.get(nx, ny) == '.', (x, y, nx, ny)
        self.set(x, y, '.')
        self.set(nx, ny, 'c')

    def enemy(self, x, y, kind=None, side='up'):
        self.set(x, y, 'e')
        if kind:
            dx, dy = {'up': (0, -1), 'down': (0, 1), 'left': (-1, 0), 'right': (1, 0)}[side]
            self.set(x + dx, y + dy, MARK[kind])

    def stars(self, x0, x1, y):
        """Stars on the free cells of a row."""
        for x in range(min(x0, x1), max(x0, x1) + 1):
            if self.get(x, y) == '.':
                self.set(x, y, 'c')

    # -- the lane cursor: forward offsets from the cursor, in the lane's direction
    def lane(self, top, base, x, direction=1):
        """Starts a lane: its ground's surface row, the lowest row its ground
        fills, the cursor's column and the way it is walked."""
        self.top, self.base, self.x, self.dir = top, base, x, direction

    def at(self, i=0):
        """The column i cells ahead of the cursor."""
        return self.x + self.dir * i

    def put(self, i, y, ch):
        if self.dir < 0 and ch in MIRROR:
            ch = MIRROR[ch]
        self.set(self.at(i), y, ch)

    def span(self, i0, i1, y, ch):
        for i in range(i0, i1 + 1):
            self.put(i, y, ch)

    def advance(self, n):
        self.x += self.dir * n
        return self

    # -- pieces
    def run(self, n, top=None, stars=0, ch='L', fill=None):
        """Ground n columns long with its surface at row top, stars over it."""
        if top is not None:
            self.top = top
        for i in range(n):
            self.put(i, self.top, ch)
            for y in range(self.top + 1, self.base + 1):
                self.put(i, y, fill or ('L' if ch in 'Lh><DE' else ch))
        for k in range(min(stars, n)):
            self.put((n - stars) // 2 + k, self.top - 1, 'c')
        return self.advance(n)

    def pit(self, n, arc=0, spikes=None):
        """n columns without ground; an arc of stars over it; spikes at its
        bottom (always on a lane above another)."""
        bottom = spikes or ('^' if self.base < self.h - 1 else None)
        if bottom:
            self.span(0, n - 1, self.base, bottom)
        for k in range(min(arc, n)):
            self.put((n - arc) // 2 + k, self.top - 3 - (1 if 0 < k < arc - 1 else 0), 'c')
        return self.advance(n)

    def spikes(self, n, stars=True, ch='L'):
        """Ground with a bed of spikes on it to jump over."""
        self.run(n, ch=ch)
        self.span(-n, -1, self.top - 1, '^')
        if stars:
            self.span(-n, -1, self.top - 4, 'c')
        return self

    def plank(self, i0, i1, y, ch='G'):
        self.span(i0, i1, y, ch)
        return self

    def item(self, i, ch, up=1):
        """A cell on the ground i columns ahead (or behind, when negative)."""
        self.put(i, self.top - up, ch)
        return self

    def spring(self, big=False, stars=0):
        """A spring cell in the ground; stars in the air above it."""
        self.put(0, self.top, 'E' if big else 'D')
        for y in range(self.base, self.top, -1):
            self.put(0, y, 'L')
        for k in range(stars):
            self.put(0, self.top - 6 - 2 * k, 'c')
        return self.advance(1)

    def booster(self, n=1):
        """Boosters in the ground, pushing the way the lane goes."""
        for i in range(n):
            self.put(i, self.top, '>')
            for y in range(self.top + 1, self.base + 1):
                self.put(i, y, 'L')
        return self.advance(n)

    def crumble(self, i0, i1, y):
        self.span(i0, i1, y, 'B')
        return self

    def platform(self, i0, n, y):
        """A moving platform on a track of n cells: it starts at the track's
        left end."""
        left = min(self.at(i0), self.at(i0 + n))
        self.set(left, y, 'j')
        self.row(left + 1, left + n, y, 'k')
        return self

    def lift(self, i, y, n):
        """A platform moving up and down over n track cells below it."""
        self.put(i, y, 'i')
        for k in range(1, n + 1):
            self.put(i, y + k, 'k')
        return self

    def hang(self, i0, i1, y, y0=None, ch='g'):
        """Spikes hanging from row y0 (the lane's ceiling) down to row y."""
        y0 = self.ceil if y0 is None else y0
        for i in range(i0, i1 + 1):
            for yy in range(y0, y + 1):
                self.put(i, yy, ch)
        return self

    def start(self, x=2):
        """The start, on the ground at column x."""
        y = 0
        while y < self.h - 1 and self.get(x, y + 1) not in 'HIJKLh0':
            y += 1
        self.set(x, y, 'A')

    def finish(self, n=8, goal_at=4):
        self.run(n)
        self.put(goal_at - n, self.top - 1, 'Z')
        return self

    def wall_behind(self, ch, wall='L'):
        """A wall from the top of the stage down to the cell ch's row, on
        every column right of it. On a stage with the dash or the wings she
        cannot turn back: a leap over the goal (or the warp) that landed
        past it would leave her where she can neither reach it nor die. The
        wall stops her right behind it and she comes down on it."""
        x, y = next((x, y) for y in range(self.h) for x in range(self.w) if self.get(x, y) == ch)
        used = max(x + 1 for r in self.g for x, b in enumerate(r) if b != ord('.'))
        for xx in range(x + 1, used):
            for yy in range(0, y + 1):
                if self.get(xx, yy) == '.':
                    self.set(xx, yy, wall)
        return self

    # -- output
    def cropped(self):
        if self.crop:
            used = max(x + 1 for r in self.g for x, b in enumerate(r) if b != ord('.'))
            self.w = max(20, used)
            self.g = [r[:self.w] for r in self.g]
        return self

    def unrepeat(self, width=20):
        """Takes a star out of a screen-wide slice that repeats an earlier
        one, until no slice repeats (slices of one column repeated, such as
        flat ground, are allowed)."""
        while True:
            cols = [bytes(self.g[y][x] for y in range(self.h)) for x in range(self.w)]
            seen, again = {}, None
            for x in range(self.w - width + 1):
                sl = tuple(cols[x:x + width])
                if all(c == sl[0] for c in sl):
                    continue
                first = seen.setdefault(sl, x)
                if x - first >= width:
                    again = x
                    break
            if again is None:
                return self
            star = next(((x, y) for x in range(again + width - 1, again - 1, -1) for y in range(self.h)
                         if self.g[y][x] == ord('c')), None)
            if star is None:
                raise ValueError('%s: columns %d on repeat an earlier slice' % (self.name, again))
            self.set(star[0], star[1], '.')

    def write(self, path):
        out = bytearray()
        out += b'%d\r\n%d\r\n' % (self.w, self.h)
        for r in self.g:
            out += bytes(r) + b'\r\n'
        out += b'%d\r\n%d\r\n' % (self.bg, self.music)
        out += self.name.encode('cp932') + b'\r\n'
        with open(path, 'wb') as f:
            f.write(out)


# ---------------------------------------------------------------- the map pictures

COLOURS = {
    '.': (150, 210, 250), 'H': (170, 80, 60), 'I': (130, 130, 140), 'J': (160, 120, 60), 'K': (90, 100, 120),
    'L': (120, 80, 40), '0': (60, 60, 60), 'h': (170, 240, 255), 'B': (230, 150, 60), 'M': (230, 40, 40),
    'N': (40, 80, 230), 'G': (210, 180, 120), 'a': (120, 80, 40), 'D': (40, 200, 60), 'E': (0, 120, 40),
    '>': (250, 220, 0), '<': (250, 220, 0), 'c': (255, 240, 0), 'd': (255, 255, 255), 'X': (0, 0, 0),
    'Y': (60, 0, 80), 'Z': (255, 0, 255), 'g': (110, 110, 110), '^': (200, 0, 0), 'l': (255, 120, 0),
    'm': (255, 255, 200), '!': (120, 0, 160), '#': (80, 0, 110), 'e': (160, 40, 200), 'k': (200, 200, 200),
    'i': (255, 160, 160), 'j': (255, 160, 160), 'A': (0, 160, 255),
}


def write_overview(s, path, scale=4):
    width, height = s.w * scale, s.h * scale
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            ch = chr(s.g[y // scale][x // scale])
            if ch in '123456789':
                colour = (200, 120, 255)
            elif ch in '+-*/':
                colour = (255, 200, 120)
            elif ord(ch) >= 0xB1:
                colour = (255, 0, 0)
            else:
                colour = COLOURS.get(ch, (255, 0, 128))
            raw += bytes(colour)

    def chunk(kind, data):
        c = kind + data
        return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


# ================================================================ the stages
#
# Every course stage teaches its new thing where a slip costs little (over
# ground, or a short fall), then asks for it over pits and spikes, and mixes
# it with what came before. Boss arenas are built around the bosses' fixed
# coordinates.

# ---------------------------------------------------------------- stage 1: walking and jumping
def stage01():
    s = Stage(name='はじまりの道', bg=0, music=1)
    s.run(12, stars=4)
    s.start(2)
    s.item(-7, '+')                    # the controls
    s.run(8, top=12, stars=4)          # a first step up
    s.pit(2, arc=2)
    s.run(6, stars=3)
    s.run(3, top=11)
    s.run(7, top=10, stars=4)
    s.run(5, top=12)
    s.pit(3, arc=3)
    s.run(7, top=13, stars=3)
    s.item(-4, '-')                    # springs, boosters, ... and spikes
    s.spikes(1)
    s.run(6, stars=2)
    s.pit(3, arc=3)
    s.run(4, top=12)
    s.run(4, top=11)
    s.pit(3, arc=3)
    s.run(8, top=11, stars=3)
    s.item(-6, 'd')
    s.spikes(2, ch='L')
    s.run(5, stars=2)
    s.run(3, top=13)
    # brick stepping stones over a wide pit
    s.pit(2)
    s.plank(0, 1, 11, 'H')
    s.put(0, 10, 'c')
    s.put(1, 10, 'c')
    s.advance(2)
    s.pit(2)
    s.plank(0, 1, 10, 'H')
    s.put(0, 9, 'c')
    s.put(1, 9, 'c')
    s.advance(2)
    s.pit(2)
    s.run(6, top=12, stars=3)
    s.pit(4, arc=4)
    s.run(5, top=12)
    # a hill with a shelf of stars beyond its top
    s.run(3, top=11)
    s.run(3, top=10)
    s.run(5, top=9, stars=3)
    s.row(s.at(0), s.at(3), 6, 'H')    # reached by a leap off the hilltop
    s.stars(s.at(0), s.at(3), 5)
    s.run(3, top=11)
    s.pit(3, arc=3)
    s.run(6, top=12, stars=3)
    s.item(-3, 'd')
    s.spikes(1)
    s.run(3)
    s.pit(2)
    s.run(3)
    s.spikes(2)
    s.run(4, stars=2)
    s.pit(4, arc=4)
    s.run(5, top=11, stars=2)
    s.pit(3, arc=3)
    s.run(4, top=12)
    s.spikes(1)
    s.run(6, top=13, stars=3)
    s.finish(12, goal_at=7)
    return s


# ---------------------------------------------------------------- stage 2: springs and one-way planks
def stage02():
    s = Stage(name='ばねの丘', bg=0, music=2)
    s.run(10, stars=3)
    s.start(2)
    s.item(-5, '*')                    # stars, checkpoints, holes, warp, goal
    # a first spring in front of a wall: a miss only bounces her again
    s.run(3)
    s.spring()
    s.run(2)
    s.run(9, top=9, stars=4)
    s.run(5, top=11)
    s.run(6, top=13, stars=2)
    # one-way planks up to a shelf: she jumps through them from below
    s.plank(1, 3, 10).plank(4, 6, 7)
    s.stars(s.at(1), s.at(3), 9)
    s.run(8)
    s.run(7, top=5, stars=4)
    s.pit(3, arc=3)
    s.run(4, top=7)
    s.run(6, top=10, stars=2)
    s.run(4, top=13)
    # a big spring: stars up in the sky, and a shelf to land on
    s.spring(big=True)
    s.stars(s.at(-1), s.at(-1), 1)
    s.column(s.at(-1), 3, 6, 'c')
    s.run(4)
    s.row(s.at(0), s.at(5), 4, 'H')
    s.stars(s.at(0), s.at(5), 3)
    s.run(8, stars=3)
    s.item(-4, 'd')
    s.pit(2)
    s.run(3, top=12)
    # a spring on the lip of a pit, up to a ledge across it
    s.spring()
    s.pit(3)
    s.run(8, top=8, stars=4)
    s.pit(4, arc=3)
    s.run(5, top=9)
    s.run(5, top=12, stars=2)
    # a bridge of planks with gaps over a pit
    s.pit(14)
    s.plank(-13, -11, 11).plank(-8, -6, 10).plank(-3, -1, 11)
    s.stars(s.at(-13), s.at(-11), 10)
    s.stars(s.at(-8), s.at(-6), 9)
    s.run(6, top=12, stars=2)
    s.item(-2, 'd')
    # spring to spring, higher each time
    s.run(2)
    s.spring()
    s.run(2, top=12)
    s.run(4, top=8)
    s.spring()
    s.run(3, top=8)
    s.run(6, top=4, stars=3)
    s.pit(3, arc=3)
    s.run(4, top=6)
    s.run(3, top=9)
    s.run(5, top=12, stars=2)
    # spikes below, planks above: the high road is the safe one
    s.spikes(5, stars=False)
    s.plank(-5, -1, 9)
    s.stars(s.at(-5), s.at(-1), 8)
    s.run(4, stars=2)
    s.pit(3, arc=3)
    s.run(3, top=11)
    s.spring()
    s.pit(4)
    s.run(8, top=8, stars=3)
    s.run(3, top=11)
    s.pit(4, arc=4)
    s.run(5, top=12)
    s.spikes(2)
    s.run(4, top=12, stars=2)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 3: boosters, then the dash
def stage03():
    s = Stage(name='町はずれの坂道', bg=0, music=3)
    s.run(10, stars=3)
    s.start(2)
    # a booster on flat ground: room to feel the speed
    s.run(4)
    s.booster()
    s.run(16, stars=6)
    s.run(3, top=12)
    # a booster before a wide ditch: a miss lands her in its shallow bottom
    s.booster()
    s.run(2, top=12)
    s.pit(8, arc=5)
    s.row(s.at(-8), s.at(-1), 14, 'L')
    s.run(8, top=12, stars=3)
    s.run(3, top=11)
    s.run(6, top=10, stars=2)
    s.item(-3, 'd')
    s.run(2, top=10)
    s.booster()
    s.pit(9, arc=6)
    s.run(8, top=11, stars=3)
    s.run(3, top=12)
    s.pit(3, arc=3)
    s.run(5, top=12, stars=2)
    # a booster strip up a hill and over spikes
    s.booster(3)
    s.run(3, top=11)
    s.spikes(3, ch='L')
    s.run(4, top=11, stars=2)
    s.pit(5, arc=4)
    s.run(6, top=13, stars=3)
    s.item(-3, 'd')
    s.run(3)
    s.booster(2)
    s.pit(7)
    s.run(3, top=10)
    s.booster()
    s.pit(8, arc=6)
    s.run(8, top=9, stars=3)
    s.run(4, top=11)
    s.run(4, top=13, stars=2)
    s.spikes(2)
    s.run(6, stars=2)
    s.item(-3, 'd')
    # the dash item, with the road ahead in view: flat, and pits she clears
    s.run(4)
    s.item(-2, '/')                    # items, crumbling and blinking blocks
    s.run(6)
    s.item(-2, 'l')
    s.run(18, stars=8)
    s.pit(4, arc=4)
    s.run(14, stars=6)
    s.pit(5, arc=5)
    s.run(12, top=12, stars=5)
    s.pit(5, arc=4)
    s.run(10, top=12)
    s.spikes(2)
    s.run(10, top=12, stars=4)
    s.finish(16, goal_at=10)
    s.wall_behind('Z')
    return s


# ---------------------------------------------------------------- stage 5: crumbling blocks
def stage05():
    s = Stage(name='くずれる足場', bg=2, music=5)
    s.run(10, stars=3)
    s.start(2)
    # a crumbling bridge over a shallow ditch: a fall costs a climb
    s.run(3)
    s.crumble(0, 5, s.top)
    s.stars(s.at(0), s.at(5), s.top - 1)
    s.row(s.at(0), s.at(5), 14, 'L')
    s.advance(6)
    s.run(6, stars=2)
    # stairs of crumbling blocks up to a ledge over a spiked pit: a step
    # lost is a life lost, and the stairs come back with her (over safe
    # ground a lost step would leave her below the ledge for good)
    for k in range(3):
        s.crumble(1 + 3 * k, 2 + 3 * k, s.top - 2 - 2 * k)
        s.put(1 + 3 * k, s.top - 3 - 2 * k, 'c')
    s.pit(10, spikes='^')
    s.run(8, top=6, stars=4)
    s.pit(5, arc=3)
    s.run(4, top=8)
    s.run(4, top=11, stars=2)
    s.item(-2, 'd')
    # bridges over pits: keep moving
    s.crumble(0, 6, s.top)
    s.stars(s.at(0), s.at(6), s.top - 2)
    s.advance(7)
    s.run(5, stars=2)
    s.crumble(0, 3, s.top)
    s.advance(4)
    s.pit(2)
    s.crumble(0, 3, s.top - 1)
    s.stars(s.at(0), s.at(3), s.top - 3)
    s.advance(4)
    s.run(6, top=10, stars=3)
    # a long walk over crumbling blocks above spikes
    s.crumble(0, 9, s.top)
    s.span(0, 9, 14, '^')
    s.stars(s.at(0), s.at(9), s.top - 2)
    s.advance(10)
    s.run(6, stars=2)
    s.item(-3, 'd')
    s.run(3, top=12)
    # single crumbling stepping stones at different heights
    for dy, gap in ((11, 3), (10, 3), (11, 4), (9, 3), (10, 3)):
        s.pit(gap)
        s.crumble(0, 0, dy)
        s.put(0, dy - 1, 'c')
        s.advance(1)
    s.pit(2)
    s.run(6, top=11, stars=2)
    s.spikes(2)
    s.run(5, top=11)
    # a tower of crumbling shelves to climb before they go
    s.pit(1)
    s.crumble(0, 2, 12).crumble(3, 5, 10).crumble(0, 2, 8).crumble(3, 5, 6)
    s.stars(s.at(0), s.at(2), 7)
    s.advance(6)
    s.run(8, top=6, stars=3)
    s.item(-2, 'd')
    s.pit(6, arc=4)
    s.run(3, top=8)
    s.crumble(0, 4, 8)
    s.span(0, 4, 14, '^')
    s.advance(5)
    s.run(3, top=8)
    s.crumble(0, 2, 10)
    s.advance(3)
    s.pit(2)
    s.crumble(0, 2, 12)
    s.span(-2, 2, 14, '^')
    s.advance(3)
    s.run(6, top=12, stars=3)
    s.spikes(1)
    s.run(3, top=12)
    s.crumble(0, 7, 12)
    s.span(0, 7, 14, '^')
    s.hang(2, 5, 8)
    s.stars(s.at(0), s.at(7), 11)
    s.advance(8)
    s.run(6, top=12, stars=2)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 6: ice
def stage06():
    s = Stage(name='こおりの湖', bg=3, music=6)
    s.run(10, stars=3)
    s.start(2)
    # ice on safe ground, ending at a wall
    s.run(12, ch='h', stars=5)
    s.run(4, top=11)
    s.run(6, top=11, stars=2)
    s.run(10, top=12, ch='h', stars=4)
    s.pit(3, arc=3)
    s.run(8, top=12, ch='h', stars=3)
    s.pit(4, arc=4)
    s.run(6, top=11, stars=2)
    s.item(-2, 'd')
    s.run(12, top=11, ch='h', stars=4)
    s.spikes(2, ch='h')
    s.run(6, top=11, ch='h')
    s.pit(4, arc=4)
    s.run(4, top=10)
    s.spring()
    s.run(2, top=10)
    s.run(10, top=6, ch='h', stars=4)
    s.pit(3, arc=3)
    s.run(6, top=7, ch='h', stars=2)
    s.run(4, top=9, ch='h')
    s.run(4, top=11, ch='h')
    s.run(6, top=13, stars=2)
    s.item(-2, 'd')
    # ice shelves over a pit
    s.pit(3)
    s.plank(0, 2, 11, 'h')
    s.stars(s.at(0), s.at(2), 10)
    s.advance(3)
    s.pit(3)
    s.plank(0, 2, 10, 'h')
    s.advance(3)
    s.pit(3)
    s.plank(0, 2, 11, 'h')
    s.advance(3)
    s.pit(3)
    s.run(8, top=12, ch='h', stars=3)
    s.spikes(1, ch='h')
    s.run(4, top=12, ch='h')
    s.spikes(1, ch='h')
    s.run(6, top=12, ch='h', stars=2)
    s.pit(5, arc=5)
    s.run(8, top=11, stars=3)
    s.item(-3, 'd')
    # a frozen slope down and a low ice ceiling
    s.run(4, top=9, ch='h')
    s.run(4, top=10, ch='h')
    s.run(4, top=11, ch='h')
    s.run(12, top=12, ch='h', stars=4)
    s.hang(3, 8, 8, y0=6, ch='K')
    s.spikes(2, ch='h')
    s.run(5, top=12, ch='h')
    s.pit(4)
    s.run(3, top=10, ch='h')
    s.pit(4)
    s.run(3, top=8, ch='h')
    s.pit(5, arc=4)
    s.run(10, top=10, ch='h', stars=3)
    s.spikes(3, ch='h')
    s.run(4, top=10, ch='h')
    s.pit(3, spikes='^')
    s.run(8, top=12, stars=3)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 7: blinking blocks
def stage07():
    s = Stage(name='夜のまたたき', bg=1, music=7)
    s.run(10, stars=3)
    s.start(2)
    # red blocks first, blue in the second half of the clock: a safe ditch first
    s.run(2)
    s.span(0, 3, s.top, 'M')
    s.row(s.at(0), s.at(3), 14, 'L')
    s.advance(4)
    s.run(5, stars=2)
    s.span(0, 3, s.top, 'N')
    s.row(s.at(0), s.at(3), 14, 'L')
    s.advance(4)
    s.run(6, stars=2)
    s.item(-2, 'd')
    # steps that take turns
    for k in range(4):
        s.span(0, 1, s.top - (k % 2), 'M' if k % 2 == 0 else 'N')
        s.put(0, s.top - 2 - (k % 2), 'c')
        s.advance(3)
    s.run(6, stars=2)
    s.run(3)
    s.spring()
    s.run(6, top=9, stars=3)
    s.span(0, 2, 9, 'N')
    s.advance(3)
    s.span(0, 2, 9, 'M')
    s.advance(3)
    s.run(6, top=9, stars=2)
    s.pit(4, arc=4)
    s.run(6, top=11, stars=2)
    s.item(-2, 'd')
    # over spikes
    s.span(0, 2, 11, 'M')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.span(0, 2, 11, 'N')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.run(6, top=11, stars=2)
    # a column of blinking shelves to climb
    s.span(1, 3, 9, 'M')
    s.span(4, 6, 7, 'N')
    s.span(1, 3, 5, 'M')
    s.stars(s.at(1), s.at(3), 4)
    s.advance(7)
    s.run(8, top=5, stars=3)
    s.pit(3, arc=3)
    s.run(3, top=7)
    s.run(3, top=10)
    s.run(6, top=12, stars=2)
    s.item(-3, 'd')
    # a long bridge in two halves
    s.span(0, 4, 12, 'M')
    s.span(5, 9, 12, 'N')
    s.stars(s.at(0), s.at(9), 10)
    s.advance(10)
    s.run(5, top=12)
    s.spikes(2)
    s.run(4, top=12, stars=2)
    # blinking blocks under a low ceiling: a red block closing on her crushes
    s.run(3, top=12)
    s.hang(0, 8, 8, y0=6, ch='K')
    s.span(0, 2, 12, 'N')
    s.span(3, 5, 12, 'M')
    s.span(6, 8, 12, 'N')
    s.span(0, 8, 14, '^')
    s.advance(9)
    s.run(6, top=12, stars=2)
    s.pit(4, arc=4)
    s.run(4, top=10)
    s.span(0, 1, 10, 'M')
    s.advance(2)
    s.pit(2)
    s.span(0, 1, 9, 'N')
    s.advance(2)
    s.pit(2)
    s.span(0, 1, 10, 'M')
    s.advance(2)
    s.run(6, top=10, stars=2)
    s.spikes(2)
    s.run(6, top=10, stars=2)
    # a last run of blinking stones over spiked pits
    gauntlet(s, 5, 3, ['blink', 'bed'])
    s.run(4, top=10)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 9: launch pads
def stage09():
    s = Stage(name='ジャンプ台の谷', bg=4, music=9)
    s.run(10, stars=3)
    s.start(2)
    s.item(-4, '-')                    # springs, boosters, pads, ice, spikes
    # straight up onto a ledge
    s.run(4)
    s.item(-2, '8')
    s.run(3)
    s.run(8, top=6, stars=3)
    s.run(5, top=13)
    # straight across a valley, a star on the pad's line
    s.item(-2, '6')
    s.pit(7)
    s.put(-2, 10, 'c')
    s.run(8, stars=3)
    s.item(-2, 'd')
    s.run(3)
    s.item(-2, '9')                    # up and right onto a high shelf
    s.pit(6)
    s.run(12, top=5, stars=4)
    s.pit(3, arc=3)
    s.run(5, top=5, stars=2)
    s.item(-2, '3')                    # down and right, into the valley's far side
    s.pit(5)
    s.run(8, top=11, stars=3)
    s.spikes(2)
    s.run(5, top=11)
    s.item(-2, 'd')
    # a chain: across, then up
    s.run(2, top=11)
    s.item(-1, '6')
    s.pit(6)
    s.run(3, top=11)
    s.item(-2, '9')
    s.pit(6)
    s.run(10, top=4, stars=4)
    s.pit(4, arc=4)
    s.run(4, top=6)
    s.run(4, top=8)
    s.run(6, top=11, stars=2)
    # a pad that throws her back to a star shelf, and one that sends her on
    s.run(3, top=11)
    s.item(-2, '7')
    s.row(s.at(-9), s.at(-6), 6, 'H')
    s.stars(s.at(-9), s.at(-6), 5)
    s.run(3, top=11)
    s.item(-2, '6')
    s.pit(8, arc=6)
    s.run(6, top=11, stars=2)
    s.item(-3, 'd')
    s.spikes(3)
    s.run(4, top=11)
    s.item(-2, '9')
    s.pit(7)
    s.hang(3, 5, 2)
    s.run(8, top=5, stars=3)
    s.pit(3, arc=3)
    s.run(3, top=6)
    s.item(-2, '6')
    s.pit(8)
    s.span(0, 7, 14, '^')
    s.run(6, top=7, stars=2)
    s.run(4, top=10)
    s.run(8, top=12, stars=3)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 10: moving platforms
def stage10():
    s = Stage(name='ゆれる橋', bg=2, music=10)
    s.run(10, stars=3)
    s.start(2)
    # a platform across a shallow ditch first
    s.platform(1, 7, s.top)
    s.row(s.at(0), s.at(9), 14, 'L')
    s.stars(s.at(3), s.at(8), s.top - 3)
    s.advance(10)
    s.run(8, stars=3)
    s.item(-2, 'd')
    # across a pit, then a lift up to a ledge
    s.platform(1, 9, s.top)
    s.stars(s.at(3), s.at(9), s.top - 3)
    s.advance(12)
    s.run(5, stars=2)
    s.lift(1, 6, 6)
    s.put(1, 5, 'c')
    s.advance(3)
    s.run(8, top=6, stars=3)
    s.pit(3, arc=3)
    s.run(4, top=8)
    s.run(6, top=11, stars=2)
    s.item(-2, 'd')
    # a platform over spikes under a low ceiling
    s.platform(1, 8, 11)
    s.span(0, 10, 14, '^')
    s.hang(3, 7, 6, y0=4, ch='K')
    s.advance(11)
    s.run(6, top=11, stars=2)
    s.pit(4, arc=4)
    s.run(6, top=11)
    # two platforms with a pillar between: wait there for the second
    s.platform(1, 6, 11)
    s.advance(9)
    s.run(2, top=10)
    s.platform(1, 7, 10)
    s.stars(s.at(3), s.at(7), 7)
    s.advance(10)
    s.run(6, top=9, stars=2)
    s.item(-2, 'd')
    s.run(3, top=12)
    s.spikes(2)
    s.run(4, top=12)
    # a lift between spike walls
    s.pit(1)
    s.lift(1, 4, 7)
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.run(8, top=4, stars=3)
    s.pit(5, arc=4)
    s.run(3, top=6)
    s.run(3, top=9)
    s.run(4, top=12, stars=2)
    s.platform(1, 10, 12)
    s.span(0, 12, 14, '^')
    s.advance(13)
    s.run(5, top=12)
    s.spikes(2)
    s.run(6, top=12, stars=2)
    s.item(-2, 'd')
    s.platform(1, 7, 12)
    s.advance(10)
    s.run(2, top=12)
    s.platform(1, 7, 10)
    s.hang(4, 6, 6)
    s.advance(10)
    s.run(6, top=10, stars=2)
    s.pit(4, arc=4)
    s.run(6, top=12, stars=2)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 11: the cave, holes and the warp
def stage11():
    s = Stage(name='においの洞窟', bg=10, music=11)
    s.run(10, stars=3)
    s.start(2)
    s.item(-4, '*')                    # stars, checkpoints, holes, warp, goal
    # a hole in mid-air over the ground: a jump in, a jump out onto a ledge
    # no jump from the ground reaches; a miss drops her back on the ground
    s.run(12)
    s.put(-3, 10, 'X')
    s.put(-3, 8, 'c')
    s.run(10, top=9, stars=4)
    s.run(4, top=11)
    s.run(6, top=13, stars=2)
    s.item(-2, 'd')
    # a hole over a narrow pit, then over a wider one
    s.pit(4)
    s.put(-2, 10, 'X')
    s.stars(s.at(-2), s.at(-2), 7)
    s.run(6, stars=2)
    s.pit(12)
    s.put(-7, 11, 'X')
    s.stars(s.at(-11), s.at(-9), 10)
    # the arc of the leap out of the hole: its top is higher than a star
    # taken on the way down, which would leave her short of the far side
    s.put(-5, 10, 'c')
    s.put(-4, 8, 'c')
    s.put(-3, 10, 'c')
    s.run(8, stars=3)
    s.item(-3, 'd')
    # a gliding hole: she keeps her speed until she jumps
    s.run(4)
    s.pit(14)
    s.put(-12, 9, 'Y')                 # at the top of a jump from the ledge
    s.stars(s.at(-10), s.at(-4), 9)
    s.run(6, top=12, stars=2)
    # the warp: into the swirl, out beyond the rock wall
    s.run(4, top=12)
    s.put(-2, 11, '!')
    s.put(-2, 12, '#')
    s.rect(s.at(0), 1, s.at(3), 14, 'K')
    s.advance(4)
    s.run(10, top=12, stars=4)
    s.put(-8, 3, '#')
    s.rect(s.at(-6), 1, s.at(-1), 2, 'K')
    s.spikes(3)
    s.run(6, top=12, stars=2)
    s.item(-3, 'd')
    # holes as stepping stones over spikes
    s.pit(16, spikes='^')
    s.put(-13, 10, 'X')
    s.put(-6, 9, 'X')
    s.stars(s.at(-13), s.at(-13), 7)
    s.stars(s.at(-6), s.at(-6), 6)
    s.run(6, top=11, stars=2)
    s.spikes(2)
    s.run(4, top=11)
    s.pit(5, arc=4)
    s.run(6, top=12, stars=2)
    s.item(-2, 'd')
    # a glide under a spiked roof: jumping out before its end is fatal
    s.pit(13)
    s.put(-12, 8, 'Y')
    s.hang(-12, -6, 3, y0=1, ch='K')
    s.span(-12, -6, 4, 'g')
    s.run(6, top=11, stars=2)
    s.pit(12)
    s.put(-6, 10, 'X')
    s.stars(s.at(-6), s.at(-6), 7)
    s.run(8, top=10, stars=3)
    # the last holes, over spikes this time
    s.pit(12, spikes='^')
    s.put(-6, 9, 'X')
    s.run(5, top=10, stars=2)
    s.spikes(2)
    s.run(4, top=10)
    s.pit(5, arc=4, spikes='^')
    s.run(4, top=11, stars=2)
    s.pit(12, spikes='^')
    s.put(-6, 10, 'X')
    s.run(6, top=10, stars=2)
    s.finish(8, goal_at=4)
    s.row(0, s.x - 1, 0, 'K')
    return s


# ---------------------------------------------------------------- stage 13: hazards, creatures, checkpoints
def stage13():
    s = Stage(name='とげとげ街道', bg=6, music=13)
    s.run(10, stars=3)
    s.start(2)
    s.spikes(2)
    s.run(6, stars=2)
    s.enemy(s.at(-3), s.top - 1)       # a creature to bounce off
    s.row(s.at(-4), s.at(-1), 7, 'J')
    s.stars(s.at(-4), s.at(-1), 6)
    s.spikes(3)
    s.run(5, stars=2)
    s.item(-2, 'd')
    s.run(4, top=11)
    s.spikes(3, ch='L')
    s.run(4, top=9)
    s.pit(4, arc=4, spikes='^')
    s.run(5, top=9, stars=2)
    # a low gap under a hanging spike wall
    s.run(6, top=12, stars=2)
    s.hang(0, 1, 9)
    s.run(6, stars=2)
    s.item(-2, 'd')
    s.spikes(2)
    s.run(3)
    s.spikes(3)
    s.run(4, stars=2)
    # a bed of spikes too wide to jump: bounce off the creature in it
    s.spikes(10, stars=False)
    s.enemy(s.at(-6), s.top - 2)
    s.stars(s.at(-9), s.at(-2), s.top - 5)
    s.run(6, stars=2)
    s.run(6, top=10, stars=2)
    s.pit(4, arc=4, spikes='^')
    s.run(4, top=10)
    s.item(-2, 'd')
    # spikes above and below
    s.run(10, top=12)
    s.hang(-8, -3, 9)
    s.stars(s.at(-7), s.at(-4), 11)
    s.spikes(2)
    s.run(5)
    s.pit(5, arc=4, spikes='^')
    s.run(3, top=11)
    s.spikes(2)
    s.run(3, top=11)
    s.pit(4, spikes='^')
    s.run(4, top=10, stars=2)
    s.item(-2, 'd')
    s.spikes(4, ch='L')
    s.run(3, top=10)
    s.hang(-2, 2, 6, y0=0, ch='K')
    s.pit(3, spikes='^')
    s.run(8, top=12, stars=2)
    s.spikes(12, stars=False)
    s.enemy(s.at(-9), s.top - 2)
    s.enemy(s.at(-4), s.top - 2)
    # from the first bounce's top she cannot get back left of it and still
    # reach the second creature in time: the row starts over the first
    s.stars(s.at(-9), s.at(0), s.top - 6)
    s.run(6, top=12, stars=2)
    s.pit(4, arc=4, spikes='^')
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 14: the wings
def stage14():
    s = Stage(name='風にのって', bg=7, music=14)
    s.run(10, stars=3)
    s.start(2)
    # spike beds just past low spike roofs on the way to the wings: a jump
    # under a roof hits it, so she leaps from the short stretch between
    for roof, bed, top in ((4, 3, 12), (5, 4, 12), (4, 4, 11)):
        s.run(roof + 3, top=top, stars=2)
        s.hang(-(roof + 2), -3, top - 3)
        s.spikes(bed)
    s.run(5, top=11, stars=2)
    s.item(-2, 'm')                    # the wings: right climbs, left sinks
    s.run(4)
    # pillars of hanging and standing spikes with a gap to fly through; the
    # first gaps are wide and level, later ones narrow and jump about
    gaps = [(8, 4), (8, 4), (7, 4), (9, 4), (6, 4), (9, 3), (7, 4), (6, 3), (8, 4), (10, 3),
            (6, 4), (9, 3), (5, 3)]
    spacing = [12, 12, 12, 11, 11, 12, 11, 11, 10, 11, 10, 10, 10]
    for (g, half), gap in zip(gaps, spacing):
        x = s.at(gap - 1)
        for y in range(0, 15):
            if not (g - half <= y <= g + half):
                s.set(x, y, 'g')
        for k in range(1, 4):
            s.set(x - k - 1, g, 'c')
        s.advance(gap)
    # the last pit has spikes at its bottom: the wings hold her in the stage,
    # and sinking to its bottom she would slip under the goal's ledge
    s.pit(4, spikes='^')
    s.row(s.at(0), s.at(9), 12, 'L')
    s.rect(s.at(0), 13, s.at(9), 14, 'L')
    s.put(5, 11, 'Z')
    s.advance(10)
    s.wall_behind('Z')
    return s


# ---------------------------------------------------------------- stage 15: the rising spikes
def stage15():
    # the spikes start in the rock under the start, just below the first
    # screen: they are not in sight at "GO!"
    h = 138
    s = Stage(w=20, h=h, name='せまりくる棘', bg=5, music=15, crop=False)
    s.rect(0, h - 10, 19, h - 1, 'L')
    s.set(3, h - 11, 'A')
    s.enemy(10, h - 1, 'rising', 'right')

    def planks(y, count, width, ch='G', k=0, spiked=False):
        """Planks up, alternating sides, three rows apart; stars on each;
        spiked, a spike on each plank's outer end."""
        for _ in range(count):
            shift = (0, 1, 1, 0, 2, 1)[k % 6]
            x0 = 10 - shift - width if k % 2 == 0 else 9 + shift
            s.row(x0, x0 + width - 1, y, ch)
            s.stars(x0 + width // 2 - 1, x0 + width // 2, y - 1)
            if spiked:
                s.set(x0 if k % 2 == 0 else x0 + width - 1, y - 1, '^')
            k += 1
            y -= 3
        return y

    def floors(y, count, left):
        """Floors right across with a gap at one end, the ends taking turns:
        she runs the width of the shaft for each one, and the spikes gain."""
        for _ in range(count):
            s.row(0, 19, y, 'H')
            gap = range(0, 3) if left else range(17, 20)
            for x in gap:
                s.set(x, y, '.')
            s.stars(8, 11, y - 1)
            left = not left
            y -= 3
        return y

    # a quick climb first, stars on each plank but none on the start row
    y = planks(h - 13, 9, 9)
    # the shaft narrows to a switchback: the first time the spikes catch up
    y = floors(y, 5, left=True)
    y = planks(y, 6, 7, spiked=True)
    # crumbling planks: no time to stand and look
    y = planks(y, 6, 6, ch='B', k=1)
    y = floors(y, 6, left=True)
    # the last planks, short and spiked at their ends
    y = planks(y, 8, 5, k=1, spiked=True)
    # the summit: a ledge right across, the goal at its end past a low
    # spike roof and a bed of spikes just after it: she runs up from the
    # ledge's left end and leaps from the roof's edge
    y += 1
    s.row(2, 19, y, 'H')
    s.row(4, 7, y, 'G')
    s.rect(9, 0, 9, y - 3, 'g')
    s.row(11, 14, y - 1, '^')
    s.stars(11, 14, y - 4)
    s.set(17, y - 1, 'Z')
    s.stars(2, 3, y - 1)
    return s


# ---------------------------------------------------------------- stage 16: bouncing balls
def stage16():
    s = Stage(name='はねる鉄球', bg=3, music=16)
    s.run(12, stars=4)
    s.start(2)
    # a ball bouncing on its pad, far from anything else and just past the
    # first screen: watch it first
    s.run(14, stars=3)
    s.item(-5, 'g')
    s.enemy(s.at(-5), 3, 'bouncing', 'up')
    s.run(10, stars=3)
    s.item(-3, 'd')
    for k in range(3):
        s.run(7, stars=2)
        s.item(-4, 'g')
        s.enemy(s.at(-4), 3 + k % 2, 'bouncing', 'up')
    s.run(6, stars=2)
    s.item(-2, 'd')
    s.crumble(0, 5, s.top)
    s.row(s.at(0), s.at(5), 14, 'L')
    s.stars(s.at(0), s.at(5), s.top - 2)
    s.advance(6)
    s.run(8, stars=2)
    s.item(-4, 'g')
    s.enemy(s.at(-4), 2, 'bouncing', 'up')
    s.pit(4, arc=4)
    s.run(6, top=11, stars=2)
    s.span(0, 2, 11, 'M')
    s.advance(3)
    s.span(0, 2, 11, 'N')
    s.advance(3)
    s.run(8, top=11, stars=3)
    s.item(-3, 'd')
    s.run(9, top=12)
    s.item(-5, 'g')
    s.enemy(s.at(-5), 3, 'bouncing', 'up')
    s.spikes(2)
    s.run(8, top=12, stars=2)
    s.item(-4, 'g')
    s.enemy(s.at(-4), 2, 'bouncing', 'up')
    s.pit(5, arc=4)
    s.run(10, top=11, stars=3)
    s.item(-6, 'g')
    s.enemy(s.at(-6), 2, 'bouncing', 'up')
    s.run(6, top=11)
    s.item(-2, 'd')
    # ice under the balls: no sudden stops
    s.run(12, top=11, ch='h', stars=3)
    s.item(-8, 'g')
    s.enemy(s.at(-8), 3, 'bouncing', 'up')
    s.pit(3, arc=3)
    s.run(8, top=12, ch='h', stars=2)
    s.item(-3, 'g')
    s.enemy(s.at(-3), 4, 'bouncing', 'up')
    s.spikes(2, ch='h')
    s.run(5, top=12)
    s.spring()
    s.run(2, top=12)
    # the high road over a ball's pad
    s.run(10, top=7, stars=3)
    s.run(6, top=12)
    s.item(-3, 'g')
    s.enemy(s.at(-3), 2, 'bouncing', 'up')
    s.run(8, top=7, stars=2)
    s.pit(4, arc=4)
    s.run(5, top=9)
    s.run(6, top=12, stars=2)
    s.item(-2, 'd')
    s.crumble(0, 4, 12)
    s.span(0, 4, 14, '^')
    s.advance(5)
    s.run(10, top=12, stars=3)
    s.item(-4, 'g')
    s.item(-8, 'g')
    s.enemy(s.at(-4), 3, 'bouncing', 'up')
    s.enemy(s.at(-8), 2, 'bouncing', 'up')
    s.booster()
    s.pit(6, arc=5)
    s.run(8, top=12, stars=2)
    s.item(-4, 'g')
    s.enemy(s.at(-4), 3, 'bouncing', 'up')
    # the last run: a ball over every landing, spiked pits between, and
    # then a spike to hop on each landing too
    for k in range(7):
        s.pit(3 + k % 2, arc=3, spikes='^')
        s.run(6, top=12 - k % 2, stars=2)
        s.item(-3, 'g')
        s.enemy(s.at(-3), 2 + k % 3, 'bouncing', 'up')
        if k >= 3:
            s.spikes(1, stars=False)
            s.run(2 + k % 2)
    s.spikes(2)
    s.run(4, top=12)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 17: the mountain town
def stage17():
    s = Stage(name='山のふもとの町', bg=8, music=8)
    s.run(10, stars=3)
    s.start(2)
    s.run(3)
    s.item(-2, '9')
    s.pit(6)
    s.run(8, top=6, ch='h', stars=4)
    s.pit(4, arc=4)
    s.run(6, top=8, stars=3)
    s.run(4, top=13)
    s.item(-2, 'd')
    s.platform(1, 8, s.top)
    s.advance(12)
    s.run(6, stars=3)
    s.crumble(0, 4, s.top)
    s.advance(5)
    s.run(4)
    s.item(-2, '6')
    s.pit(6, arc=5)
    s.run(8, stars=4)
    s.spikes(2)
    s.run(8, top=11, ch='h', stars=3)
    s.item(-3, 'd')
    # roofs of the town: blinking and crumbling over spikes
    s.span(0, 2, 11, 'M')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.crumble(0, 3, 10)
    s.span(0, 3, 14, '^')
    s.advance(4)
    s.span(0, 2, 11, 'N')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.run(6, top=11, stars=2)
    s.enemy(s.at(-3), s.top - 1)
    s.row(s.at(-5), s.at(-1), 6, 'J')
    s.stars(s.at(-5), s.at(-1), 5)
    s.spikes(3)
    s.run(5, top=11)
    s.spring()
    s.run(2, top=11)
    s.run(8, top=5, stars=3)
    s.pit(3, arc=3)
    s.run(4, top=7, ch='h')
    s.run(4, top=9, ch='h')
    s.run(6, top=12, stars=2)
    s.item(-2, 'd')
    s.platform(1, 9, 12)
    s.span(0, 11, 14, '^')
    s.hang(4, 7, 7)
    s.advance(12)
    s.run(4, top=12)
    s.item(-2, '9')
    s.pit(6)
    s.run(6, top=5, stars=2)
    s.item(-2, '3')
    s.pit(5)
    s.run(8, top=11, ch='h', stars=3)
    s.spikes(2, ch='h')
    s.run(6, top=11)
    # out of town: spike beds, blinking stones and crumbling bridges
    gauntlet(s, 17, 8, ['bed', 'blink', 'crumble', 'roof'])
    s.run(4, top=10)
    s.finish(10, goal_at=6)
    return s


# ---------------------------------------------------------------- stage 18: dash through
def stage18():
    s = Stage(name='駆けぬけろ', bg=6, music=5)
    s.run(8, stars=2)
    s.start(2)
    s.item(-3, 'l')                    # the dash: she runs on her own now
    s.run(12, stars=6)
    steps = [(5, 13, 0), (6, 12, 0), (5, 11, 0), (7, 12, 1), (6, 13, 0), (8, 13, 0), (5, 11, 1),
             (7, 12, 0), (4, 10, 0), (8, 12, 2), (6, 11, 0), (7, 12, 1), (5, 13, 0), (8, 11, 0),
             (6, 12, 2), (7, 13, 0), (5, 12, 1), (6, 10, 0), (8, 12, 0), (6, 13, 2)]
    for gap, top, extra in steps:
        s.pit(gap, arc=min(gap, 5))
        s.run(6 + 2 * extra, top=top, stars=3)
        if extra == 1:
            s.item(-2, '^')
        if extra == 2:
            s.hang(-5, -4, top - 3)
    s.spikes(3)
    s.run(8, stars=4)
    s.finish(14, goal_at=8)
    s.wall_behind('Z')
    return s


# ---------------------------------------------------------------- stage 19: everything at once
def stage19():
    s = Stage(name='最後の試練', bg=7, music=3)
    s.run(10, stars=3)
    s.start(2)
    s.crumble(0, 4, s.top)
    s.span(0, 4, 14, '^')
    s.advance(5)
    s.run(4, stars=2)
    s.spring()
    s.run(1)
    s.run(6, top=9, ch='h', stars=3)
    s.span(0, 2, 9, 'M')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.span(0, 2, 9, 'N')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.run(6, top=9, stars=3)
    s.item(-2, 'd')
    s.run(4, top=13)
    s.platform(1, 9, s.top)
    s.span(0, 11, 14, '^')
    s.advance(12)
    s.run(4)
    s.item(-2, '9')
    s.pit(6)
    s.run(8, top=6, stars=3)
    s.pit(11, spikes='^')
    s.put(-5, 5, 'X')
    s.run(8, top=8, stars=3)
    s.item(-2, 'd')
    s.run(4, top=12)
    s.spikes(3)
    s.run(6, stars=2)
    s.enemy(s.at(-3), s.top - 1)
    s.run(3)
    s.booster()
    s.pit(7, arc=5)
    s.run(8, stars=3)
    s.item(-3, 'd')
    # ice into blinking stones over spikes
    s.run(8, top=11, ch='h', stars=2)
    for k, ch in enumerate('MNMN'):
        s.pit(2, spikes='^')
        s.span(0, 1, 11 - (k % 2), ch)
        s.span(0, 1, 14, '^')
        s.advance(2)
    s.pit(2, spikes='^')
    s.run(6, top=11, stars=2)
    # crumbling stairs under hanging spikes
    s.run(3, top=12)
    s.crumble(0, 2, 10).crumble(4, 6, 8)
    s.span(0, 7, 14, '^')
    s.hang(1, 5, 4)
    s.advance(8)
    s.run(6, top=8, stars=2)
    s.item(-2, 'd')
    s.pit(3)
    s.lift(0, 8, 5)
    s.advance(1)
    s.pit(3)
    s.run(5, top=8, stars=2)
    s.item(-2, '6')
    s.pit(9, arc=5, spikes='^')
    s.run(4, top=8)
    s.run(4, top=10)
    s.spikes(2)
    s.run(4, top=10)
    s.pit(12, spikes='^')
    s.put(-10, 6, 'Y')
    s.run(8, top=10, stars=3)
    # the last stretch: spike beds under a low roof, blinking stones over a
    # spiked pit, a crumbling bridge under hanging spikes
    s.spikes(3)
    s.run(3, top=10)
    s.spikes(2)
    s.run(5, top=10, stars=2)
    s.hang(-4, -2, 6)
    for k, ch in enumerate('NMNM'):
        s.pit(2, spikes='^')
        s.span(0, 1, 10 - (k % 2) * 2, ch)
        s.span(0, 1, 14, '^')
        s.advance(2)
    s.pit(2, spikes='^')
    s.run(5, top=10, stars=2)
    s.crumble(0, 5, 10)
    s.span(0, 5, 14, '^')
    s.hang(1, 4, 6)
    s.advance(6)
    s.run(4, top=10)
    s.enemy(s.at(-2), s.top - 1)
    s.spikes(2)
    s.run(3, top=9)
    s.pit(5, arc=4, spikes='^')
    s.run(6, top=9, stars=2)
    # the last run: the dash item, and leaps at full tilt over spiked pits
    # nearly as wide as the leap, each from a ledge with a spike on its lip:
    # she must leave the ground in the three to five frames between falling
    # short and running into the spike
    s.run(6, top=10, stars=2)
    s.item(-3, 'l')
    s.run(6)
    # (the stars over a pit in a row where every leap of the window passes,
    # which an arc's ends are not)
    s.pit(6, spikes='^')
    s.stars(s.at(-5), s.at(-2), s.top - 4)
    for top, gap in ((10, 11), (11, 11), (12, 11), (13, 9), (12, 11)):
        s.run(4, top=top, stars=2)
        s.spikes(1, stars=False)
        s.pit(gap, spikes='^')
        s.stars(s.at(3 - gap), s.at(-4), top - 4)
    s.run(2, top=13, stars=2)
    s.finish(8, goal_at=5)
    s.wall_behind('Z')
    return s

def arena(name, bg, music, boss, bx, by, w=20, floor=13):
    s = Stage(w=w, name=name, bg=bg, music=music, crop=False)
    s.rect(0, floor, w - 1, 14, 'L')
    s.set(3, floor - 1, 'A')
    s.enemy(bx, by, boss, 'up')
    return s


def stage04():
    s = arena('黒い影', 1, 4, 'slam', 14, 5)
    s.row(0, 1, 9, 'H')
    s.row(18, 19, 9, 'H')
    return s


def stage08():
    return arena('空の主', 4, 8, 'bird', 15, 5)


def stage12():
    return arena('光の玉', 6, 12, 'bomber', 14, 4)


def stage20():
    s = Stage(w=20, name='決着の舞台', bg=9, music=12, crop=False)
    s.rect(4, 13, 15, 14, 'L')
    s.set(5, 12, 'A')
    s.enemy(13, 12, 'jumper', 'up')
    return s


# ---------------------------------------------------------------- stage 21: the chase
def stage21():
    s = Stage(name='追走', bg=9, music=16)
    s.run(12)
    s.start(3)
    s.enemy(8, s.top - 1, 'final', 'up')
    s.run(4)
    # booster strips for her and hurdles the runaway must jump, each stretch
    # its own length
    stretches = [(14, 8, 3, 1), (12, 6, 2, 2), (16, 9, 4, 1), (11, 5, 2, 3), (15, 7, 3, 2), (13, 8, 2, 3),
                 (17, 10, 4, 1), (12, 4, 3, 2), (14, 9, 2, 2), (16, 6, 5, 3), (11, 7, 2, 1), (15, 5, 3, 3),
                 (13, 10, 4, 2), (18, 8, 3, 3)]
    for n, boost, before, lead in stretches:
        s.run(n)
        s.row(s.at(-n + lead), s.at(-n + lead + boost - 1), s.top, '>')
        s.set(s.at(-before), s.top - 1, 'H')
    s.run(40)
    return s


# ---------------------------------------------------------------- the extra stages
def gauntlet(s, seed, count, kinds, ice=False, until=None):
    """count legs on the main lane, each a spiked pit and a ledge followed by
    one piece of kinds (a spike bed, a low spike roof, blinking stones,
    a crumbling bridge, a platform or a creature in a spike bed), drawn from
    a small generator so that no two stretches repeat. A ledge is at most
    two rows above the one before, and the leap up to it shorter. With
    until, the legs stop once the cursor has passed that column."""
    ground = 'h' if ice else 'L'
    for k in range(count):
        if until is not None and s.x >= until:
            break
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        top = s.base - 5 + (seed >> 12) % 4
        rise = max(0, s.top - top)
        gap = min(3 + (seed >> 8) % 4, 6 - rise)
        s.pit(gap, arc=min(gap, 4), spikes='^')
        s.run(3 + (seed >> 16) % 3, top=top, stars=2, ch=ground)
        kind = kinds[(seed >> 20) % len(kinds)]
        if kind == 'bed':
            s.spikes(1 + (seed >> 4) % 2, ch=ground)
            s.run(3, ch=ground)
        elif kind == 'roof':
            s.run(5, ch=ground)
            s.hang(-4, -2, top - 3)
        elif kind == 'blink':
            for j, ch in enumerate('MNM'[:2 + (seed >> 5) % 2]):
                s.pit(2, spikes='^')
                s.span(0, 1, top - (j % 2), ch)
                s.span(0, 1, s.base, '^')
                s.advance(2)
            s.pit(2, spikes='^')
            s.run(3, ch=ground)
        elif kind == 'crumble':
            n = 4 + (seed >> 6) % 3
            s.crumble(0, n - 1, top)
            s.span(0, n - 1, s.base, '^')
            s.advance(n)
            s.run(3, ch=ground)
        elif kind == 'platform':
            s.item(-2, 'd')
            s.platform(1, 8, top)
            s.span(0, 10, s.base, '^')
            s.advance(11)
            s.run(3)
        elif kind == 'creature':
            s.spikes(7, stars=False)
            s.enemy(s.at(-4), s.top - 2)
            s.run(3, ch=ground)
    return s


def lower_lane(s, lay, level=False, landing=4, rock=7):
    """Stage s on top of a second lane, 15 rows tall under rock rows of rock
    (as many as the screen shows under her on the upper lane's floor, so
    that nothing of the lower lane shows up there), that lay(t, until)
    lays out up to about column until, so that its goal comes as far right
    as the upper lane goes: a warp where s's goal was leads down to it. The
    upper lane's bottomless pits get spikes at their bottom, since a fall
    there would now land on the lower lane. The last stretch is a step
    above the lane's floor, or (level) as high as the last leg, for a
    heroine who cannot stop to climb. The landing is landing rows above
    the lane's floor, no more than a jump below the first legs."""
    t = Stage(h=2 * s.h + rock, name=s.name, bg=s.bg, music=s.music)
    used = max(x + 1 for r in s.g for x, b in enumerate(r) if b != ord('.'))
    for y in range(s.h):
        t.g[y] = list(s.g[y])
    t.rect(0, s.h, used - 1, s.h + rock - 1, 'L')
    for x in range(used):
        if t.get(x, s.h - 1) == '.':
            t.set(x, s.h - 1, '^')
    gx, gy = next((x, y) for y in range(s.h) for x in range(s.w) if s.get(x, y) == 'Z')
    t.set(gx, gy, '!')
    t.set(gx, gy + 1, '#')
    # a rock wall at the upper lane's end: the only way on is the warp
    t.rect(used, 0, used + 1, s.h - 1, 'K')
    used += 2
    # out of a pipe in the lower lane's roof, onto ground long enough to
    # land on at any speed
    t.lane(t.h - 2, t.h - 1, 0, 1)
    t.ceil = s.h + rock
    t.rect(1, t.ceil, 6, t.ceil + 2, 'K')
    t.set(3, t.ceil + 3, '#')
    t.run(16, top=t.base - landing, stars=3)
    t.item(-6, 'd')                    # a checkpoint: a miss below costs only the lower lane
    lay(t, used - 24)
    t.run(max(4, used - 14 - t.x), top=t.top if level else t.base - 4)
    t.finish(10, goal_at=6)
    return t


def ex01():
    s = Stage(w=20, name='挑戦者', bg=0, music=10, crop=False)
    s.rect(4, 13, 15, 14, 'L')
    s.set(5, 12, 'A')
    s.enemy(13, 12, 'runner', 'up')
    return s


def ex02():
    """Ice and fire: slippery ledges between spike pits, blinking stones."""
    s = Stage(name='氷と炎', bg=3, music=6)
    s.run(8, stars=3)
    s.start(2)
    s.run(10, ch='h', stars=4)
    for gap, top, n in ((5, 11, 4), (5, 9, 4), (6, 10, 3), (4, 8, 3), (6, 11, 4), (5, 9, 2)):
        s.pit(gap, arc=4, spikes='^')
        s.run(n, top=top, ch='h')
    s.spikes(2, ch='h')
    s.run(4, top=9, ch='h')
    s.item(-2, 'd')
    for k, ch in enumerate('MNMNM'):
        s.pit(2, spikes='^')
        s.span(0, 2, 9 + (k % 2), ch)
        s.span(0, 2, 14, '^')
        s.put(1, 8 + (k % 2), 'c')
        s.advance(3)
    s.pit(2, spikes='^')
    s.run(6, top=10, ch='h', stars=2)
    s.hang(-5, -2, 7)
    s.spikes(1, ch='h')
    s.run(5, top=10, ch='h')
    s.pit(6, arc=4, spikes='^')
    s.run(3, top=8, ch='h')
    s.crumble(0, 5, 8)
    s.span(0, 5, 14, '^')
    s.advance(6)
    s.run(6, top=8, stars=3)
    s.item(-3, 'd')
    s.platform(1, 9, 8)
    s.span(0, 11, 14, '^')
    s.advance(12)
    s.run(4, top=10, ch='h')
    s.spikes(2, ch='h')
    s.run(3, top=10, ch='h')
    s.pit(5, spikes='^')
    s.run(3, top=12, ch='h')
    s.spikes(1, ch='h')
    s.run(3, top=12, ch='h')
    s.pit(6, arc=4, spikes='^')
    s.run(4, top=10)
    s.span(0, 1, 10, 'N')
    s.advance(2)
    s.pit(2, spikes='^')
    s.span(0, 1, 9, 'M')
    s.advance(2)
    s.pit(2, spikes='^')
    s.span(0, 1, 10, 'N')
    s.advance(2)
    s.run(8, top=10, ch='h', stars=3)
    s.item(-3, 'd')
    s.spikes(3, ch='h')
    s.run(4, top=10, ch='h')
    s.pit(7, arc=5, spikes='^')
    s.run(5, top=11, ch='h')
    s.hang(-5, -3, 7)
    s.spikes(2, ch='h')
    s.run(3, top=11, ch='h')
    s.pit(5, spikes='^')
    s.run(6, top=9, stars=2)
    # and on, over ice, fire and blinking stones
    gauntlet(s, 41, 7, ['bed', 'roof', 'blink', 'crumble'], ice=True)
    s.run(4, top=10)
    s.finish(10, goal_at=6)

    def down_there(t, until):
        """Under the fire: more ice and blinking stones."""
        gauntlet(t, 43, 99, ['bed', 'roof', 'blink', 'crumble', 'creature'], ice=True, until=until)
    return lower_lane(s, down_there)


def ex03():
    """The air corridor: launch pads, holes and crumbling ledges high up."""
    s = Stage(name='空中回廊', bg=4, music=9)
    s.run(8, stars=3)
    s.start(2)
    s.run(3)
    s.item(-2, '9')
    s.pit(6)
    s.run(4, top=6, stars=2)
    s.pit(4, arc=4, spikes='^')
    s.crumble(0, 4, 6)
    s.advance(5)
    s.pit(3, spikes='^')
    s.run(3, top=6)
    s.item(-2, '6')
    s.pit(6, arc=5, spikes='^')
    s.run(4, top=6)
    s.pit(12, spikes='^')
    s.put(-6, 5, 'X')
    s.run(6, top=8, stars=3)
    s.item(-3, 'd')
    s.run(3, top=8)
    s.crumble(0, 2, 7).crumble(4, 6, 6).crumble(8, 10, 5)
    s.span(0, 11, 14, '^')
    s.stars(s.at(4), s.at(6), 5)
    s.advance(11)
    s.run(5, top=5, stars=2)
    s.item(-2, '3')
    s.pit(6, spikes='^')
    s.run(4, top=10)
    s.item(-2, '9')
    s.pit(7, spikes='^')
    s.hang(2, 4, 1)
    s.run(6, top=4, stars=3)
    s.pit(14, spikes='^')
    s.put(-11, 4, 'X')
    s.put(-5, 6, 'X')
    s.stars(s.at(-8), s.at(-8), 3)
    s.run(5, top=7)
    s.item(-3, 'd')
    s.platform(1, 10, 7)
    s.span(0, 12, 14, '^')
    s.hang(4, 8, 3)
    s.advance(13)
    s.run(4, top=7, stars=2)
    s.item(-2, '6')
    s.pit(9, spikes='^')
    s.run(3, top=7)
    s.crumble(0, 3, 7)
    s.span(0, 3, 14, '^')
    s.advance(4)
    s.pit(3, spikes='^')
    s.run(4, top=9, stars=2)
    s.pit(12, spikes='^')
    s.put(-10, 5, 'Y')
    s.run(6, top=9)
    s.item(-2, 'd')
    s.spring()
    s.run(2, top=9)
    s.run(6, top=4, stars=3)
    s.pit(4, arc=4, spikes='^')
    s.run(3, top=6)
    s.item(-2, '3')
    s.pit(5, spikes='^')
    s.run(4, top=11)
    s.spikes(2)
    s.run(4, top=11, stars=2)
    s.pit(10, spikes='^')
    s.put(-5, 9, 'X')
    s.run(8, top=9, stars=3)
    # the corridor's far end: crumbling bridges and platforms over spikes
    gauntlet(s, 7, 9, ['crumble', 'platform', 'roof', 'bed'])
    s.run(4, top=10)
    s.finish(8, goal_at=4)

    def down_there(t, until):
        """Under the corridor: bridges, platforms and creatures in spikes."""
        gauntlet(t, 11, 99, ['crumble', 'platform', 'creature', 'roof', 'blink'], until=until)
    return lower_lane(s, down_there)


def dash_legs(s, seed, count, until=None):
    """count legs for a dashing heroine, no two alike: a spiked pit, a
    ledge, and then a spike, a low spike roof or a booster; with until, no
    more once the cursor has passed that column."""
    legs = []
    for k in range(count):
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        top = s.base - 4 + (seed >> 12) % 4
        # a leg up is a shorter leap; so is one right after a spike that is
        # not a leap down, since the hop over the spike must clear it too
        gap = min(5 + (seed >> 8) % 5, 9 - 2 * max(0, (legs[-1][1] if legs else s.top) - top))
        if legs and legs[-1][3] == 1 and top <= legs[-1][1]:
            gap = min(gap, 6)
        n = 4 + (seed >> 16) % 4
        legs.append((gap, top, n, 1 + (k % 3 if k % 7 else (k // 7) % 3)))
    for gap, top, n, kind in legs:
        if until is not None and s.x >= until:
            break
        s.pit(gap, arc=min(gap, 5), spikes='^')
        s.run(n, top=top, stars=2)
        if kind == 1:
            s.spikes(1, stars=False)
            s.run(3)
        elif kind == 2:
            s.hang(-3, -2, top - 3)
            s.run(2)
        elif kind == 3:
            s.booster()
            s.run(2)
    return s


def ex04():
    """The gale: the dash over a long road of spike pits and hurdles, and
    on along a second road below."""
    s = Stage(name='疾風', bg=7, music=14)
    s.run(8, stars=3)
    s.start(2)
    s.run(6)
    s.item(-2, 'l')
    dash_legs(s, 23, 24)
    s.finish(12, goal_at=7)

    def down_there(t, until):
        dash_legs(t, 61, 99, until=until)
    t = lower_lane(s, down_there, level=True, landing=1)
    # A leap at the dash's fixed speed is about 12.5 cells long and does not
    # fit every leg below: there an arc's end lies where no leap that lands
    # safely passes, or the leap from a high ledge clears the stars of a
    # short ledge under it. Those stars move onto the leaps that do.
    for (x, y), (nx, ny) in (((111, 30), (111, 31)), ((117, 33), (117, 31)), ((156, 29), (156, 30)),
                             ((158, 34), (158, 30)), ((159, 34), (159, 30)), ((213, 28), (213, 29)),
                             ((214, 29), (214, 30)), ((281, 34), (281, 31)), ((282, 34), (282, 31)),
                             ((318, 29), (318, 30)), ((327, 30), (327, 29))):
        t.move_star(x, y, nx, ny)
    t.wall_behind('!')
    # the grey rock wall at the upper lane's end stands in that wall now:
    # it becomes the same earth, as the walls behind the goals are
    wx = next(x for x in range(t.w) for y in range(s.h) if t.get(x, y) == '!')
    for x in range(wx + 1, t.w):
        for y in range(s.h):
            if t.get(x, y) == 'K':
                t.set(x, y, 'L')
    t.wall_behind('Z')
    # the rock between the lanes, on over the lower goal's column
    gx = next(x for x in range(t.w) for y in range(t.h) if t.get(x, y) == 'Z')
    t.column(gx, s.h, t.ceil - 1, 'L')
    return t


def ex05():
    """The language of flowers: every mechanic, no rest."""
    s = Stage(name='花言葉', bg=9, music=1)
    s.run(8, stars=3)
    s.start(2)
    s.crumble(0, 5, s.top)
    s.span(0, 5, 14, '^')
    s.advance(6)
    s.run(3)
    s.spring()
    s.run(1)
    s.run(5, top=9, ch='h')
    s.pit(5, arc=4, spikes='^')
    s.run(3, top=9)
    s.platform(1, 8, 9)
    s.span(0, 10, 14, '^')
    s.advance(11)
    s.run(4, top=9)
    s.span(0, 2, 9, 'N')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.span(0, 2, 9, 'M')
    s.span(0, 2, 14, '^')
    s.advance(3)
    s.run(3, top=9)
    s.item(-2, '6')
    s.pit(8, spikes='^')
    s.run(4, top=9, stars=2)
    s.spikes(2)
    s.run(4, top=9)
    s.item(-2, 'd')
    s.enemy(s.at(-1), s.top - 1)
    s.spikes(8, stars=False)
    s.enemy(s.at(-4), s.top - 2)
    s.stars(s.at(-7), s.at(-2), s.top - 5)
    s.run(4, top=9, stars=2)
    s.pit(12, spikes='^')
    s.put(-6, 8, 'X')
    s.run(5, top=10)
    s.booster()
    s.pit(7, arc=5, spikes='^')
    s.run(6, top=10, ch='h', stars=2)
    s.item(-2, 'd')
    s.run(3, top=10)
    s.item(-2, '9')
    s.pit(6, spikes='^')
    s.run(4, top=4, ch='h', stars=2)
    s.crumble(0, 3, 4)
    s.span(0, 3, 14, '^')
    s.advance(4)
    s.pit(2, spikes='^')
    s.crumble(0, 2, 6)
    s.advance(3)
    s.pit(2, spikes='^')
    s.crumble(0, 2, 8)
    s.advance(3)
    s.pit(2, spikes='^')
    s.run(6, top=10, stars=2)
    s.item(-3, 'd')
    s.platform(1, 9, 10)
    s.span(0, 11, 14, '^')
    s.hang(2, 9, 6)
    s.advance(12)
    s.run(3, top=10)
    s.spikes(2)
    s.run(3, top=10)
    for k, ch in enumerate('MNMNMN'):
        s.pit(1, spikes='^')
        s.span(0, 1, 10 - (k % 3), ch)
        s.span(0, 1, 14, '^')
        s.advance(2)
    s.pit(2, spikes='^')
    s.run(6, top=9, ch='h', stars=3)
    s.spikes(2, ch='h')
    s.run(3, top=9, ch='h')
    s.pit(14, spikes='^')
    s.put(-12, 5, 'Y')
    s.run(5, top=10, stars=2)
    s.item(-3, 'd')
    s.run(3, top=10)
    s.crumble(0, 2, 8).crumble(4, 6, 6)
    s.span(0, 7, 14, '^')
    s.hang(1, 6, 2)
    s.advance(8)
    s.run(6, top=6, stars=2)
    s.pit(4, arc=4, spikes='^')
    s.run(3, top=8)
    s.item(-2, '3')
    s.pit(5, spikes='^')
    s.run(4, top=12)
    s.spikes(2)
    s.run(3, top=12)
    s.pit(5, arc=4, spikes='^')
    s.run(4, top=11)
    s.spikes(1)
    s.run(6, top=11, stars=3)
    gauntlet(s, 99, 5, ['bed', 'roof', 'blink', 'crumble', 'platform', 'creature'])
    s.run(4, top=10)
    s.finish(10, goal_at=6)
    return s


STAGES = [('stage%02d' % (i + 1), f) for i, f in enumerate([
    stage01, stage02, stage03, stage04, stage05, stage06, stage07, stage08, stage09, stage10, stage11,
    stage12, stage13, stage14, stage15, stage16, stage17, stage18, stage19, stage20, stage21])] + \
    [('ex%02d' % (i + 1), f) for i, f in enumerate([ex01, ex02, ex03, ex04, ex05])]


def main():
    args = sys.argv[1:]
    overview = None
    if args[:1] == ['--overview']:
        overview = args[1]
        args = args[2:]
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'mapdata')
    only = set(args[1:])
    os.makedirs(overview or out, exist_ok=True)
    for name, make in STAGES:
        if only and name not in only:
            continue
        s = make().cropped().unrepeat()
        if overview:
            write_overview(s, os.path.join(overview, name + '.png'))
        else:
            s.write(os.path.join(out, name + '.txt'))
        stars = sum(r.count(ord('c')) for r in s.g)
        print('%s %dx%d stars %d' % (name, s.w, s.h, stars))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Lays out the game's 26 stages and writes them as stage files.

Each stage is built from a few pieces (ground runs, pits, steps, springs,
boosters, ...) placed left to right by a cursor, then hand-placed extras.
The output is byte-exact: CR LF line ends, names in Shift-JIS.

    tools/stagegen/stagegen.py [OUT_DIR]      (default: mapdata/)
"""
import os
import sys

MARK = {'slam': 0xB1, 'bird': 0xB2, 'bomber': 0xB3, 'rising': 0xB4, 'bouncing': 0xB5,
        'jumper': 0xB6, 'final': 0xB7, 'runner': 0xB8}


class Stage:
    def __init__(self, w=400, h=15, name='', bg=0, music=1, crop=None):
        self.crop = w == 400 if crop is None else crop
        self.w, self.h, self.name, self.bg, self.music = w, h, name, bg, music
        self.g = [[ord('.')] * w for _ in range(h)]
        self.x = 0            # cursor: next free column
        self.top = h - 2      # surface row of the ground under the cursor

    # -- cells
    def set(self, x, y, ch):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.g[y][x] = ord(ch) if isinstance(ch, str) else ch

    def get(self, x, y):
        return chr(self.g[y][x])

    def rect(self, x0, y0, x1, y1, ch):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, ch)

    def row(self, x0, x1, y, ch):
        self.rect(x0, y, x1, y, ch)

    def column(self, x, y0, y1, ch):
        self.rect(x, y0, x, y1, ch)

    def enemy(self, x, y, kind=None, side='up'):
        self.set(x, y, 'e')
        if kind:
            dx, dy = {'up': (0, -1), 'down': (0, 1), 'left': (-1, 0), 'right': (1, 0)}[side]
            self.set(x + dx, y + dy, MARK[kind])

    # -- cursor pieces
    def run(self, n, top=None, stars=0, ch='L'):
        """Ground n columns wide with its surface at row top; stars over it."""
        if top is not None:
            self.top = top
        self.rect(self.x, self.top, self.x + n - 1, self.h - 1, ch)
        if ch == 'L' and self.top < self.h - 1:
            pass
        for i in range(min(stars, n)):
            self.set(self.x + (n - stars) // 2 + i, self.top - 1, 'c')
        self.x += n
        return self

    def pit(self, n, arc=0, bottom=None):
        """n empty columns; an arc of stars over it; hazards at its bottom."""
        if bottom:
            self.row(self.x, self.x + n - 1, self.h - 1, bottom)
        for i in range(min(arc, n)):
            self.set(self.x + (n - arc) // 2 + i, self.top - 3 - (1 if 0 < i < arc - 1 else 0), 'c')
        self.x += n
        return self

    def spikes(self, n, stars=True):
        """Ground with a bed of spikes on it to jump over."""
        self.run(n)
        self.row(self.x - n, self.x - 1, self.top - 1, '^')
        if stars:
            for i in range(n):
                self.set(self.x - n + i, self.top - 4, 'c')
        return self

    def start(self, col=2):
        self.set(col, self.top - 1, 'A')

    def goal(self, col=None):
        col = self.x - 3 if col is None else col
        y = self.top - 1
        while y > 0 and self.get(col, y + 1) not in 'HIJKL0BDEGa><h':
            y += 1
        self.set(col, y, 'Z')

    def finish(self, n=8, goal_at=4):
        self.run(n)
        self.set(self.x - n + goal_at, self.top - 1, 'Z')

    def write(self, path):
        # Cropped to what the pieces used, when they ran right to the end.
        used = max(x + 1 for r in self.g for x, b in enumerate(r) if b != ord('.'))
        if self.crop:
            self.w = max(20, used)
            self.g = [r[:self.w] for r in self.g]
        out = bytearray()
        out += b'%d\r\n%d\r\n' % (self.w, self.h)
        for r in self.g:
            out += bytes(r) + b'\r\n'
        out += b'%d\r\n%d\r\n' % (self.bg, self.music)
        out += self.name.encode('cp932') + b'\r\n'
        with open(path, 'wb') as f:
            f.write(out)


def stars_line(s, x0, x1, y):
    for x in range(x0, x1 + 1):
        if s.get(x, y) == '.':
            s.set(x, y, 'c')


# ---------------------------------------------------------------- stage 1
def stage01():
    s = Stage(name='はじまりの道', bg=0, music=1)
    s.run(14, stars=6)
    s.start(2)
    s.set(5, s.top - 1, '+')          # controls
    s.set(10, s.top - 1, '-')         # springs, boosters, pads, ice
    s.run(8, top=12, stars=4)          # a first step up
    s.run(8, top=11, stars=4)
    s.pit(2, arc=2)
    s.run(10, top=11, stars=6)
    s.run(6, top=13, stars=3)          # step down
    s.pit(3, arc=3)
    s.run(8, stars=4)
    s.spikes(2)
    s.run(8, stars=4)
    s.pit(4, arc=4)
    s.run(6, top=12, stars=3)
    s.run(4, top=11)
    s.pit(4, arc=4)
    s.run(6, top=12, stars=2)
    # a high shelf of stars for the curious: reached from the last step
    s.row(s.x - 3, s.x + 2, 8, 'H')
    stars_line(s, s.x - 3, s.x + 2, 7)
    s.run(8, top=13, stars=3)
    s.finish(12, goal_at=8)
    return s


# ---------------------------------------------------------------- stage 2: springs
def stage02():
    s = Stage(name='ばねの丘', bg=0, music=2)
    s.run(12, stars=5)
    s.start(2)
    s.set(6, s.top - 1, '*')          # stars, checkpoints, holes, warp, goal
    # a spring to a ledge four cells up
    s.run(3)
    s.set(s.x - 2, s.top, 'D')
    s.run(10, top=9, stars=8)
    s.run(4, top=13, stars=2)
    # one-way planks up a wall
    s.run(8, stars=3)
    s.row(s.x - 6, s.x - 4, 10, 'G')
    s.row(s.x - 3, s.x - 1, 7, 'G')
    stars_line(s, s.x - 6, s.x - 4, 9)
    s.run(8, top=7, stars=5)
    s.pit(4, arc=4)
    s.run(6, top=9, stars=3)
    s.run(6, top=13)
    # a big spring: stars up in the sky
    s.set(s.x - 3, s.top, 'E')
    for y in range(2, 7):
        s.set(s.x - 3, y, 'c')
    s.run(10, stars=5)
    s.set(s.x - 2, s.top, 'D')
    s.run(6, top=9, stars=3)
    s.pit(3, arc=3)
    s.run(6, top=10)
    s.set(s.x, 12, 'd')
    s.run(4, top=13)
    s.spikes(3)
    s.run(6, stars=4)
    s.finish(12)
    return s



# ---------------------------------------------------------------- stage 3: boosters, then the dash item
def stage03():
    s = Stage(name='町はずれの坂道', bg=0, music=3)
    s.run(10, stars=4)
    s.start(2)
    s.set(6, s.top - 1, '/')          # items, crumbling and blinking blocks
    s.run(6, stars=3)
    # a booster in the road sends her over a long pit
    s.run(2)
    s.set(s.x - 1, s.top, '>')
    s.run(4, stars=2)
    s.pit(7, arc=5)
    s.run(8, stars=4)
    s.run(6, top=11, stars=3)
    s.run(3, top=11)
    s.set(s.x - 1, s.top, '>')
    s.pit(8, arc=6)
    s.run(8, top=12, stars=4)
    s.set(s.x - 2, s.top, 'D')
    s.row(s.x - 6, s.x - 1, 6, 'I')
    stars_line(s, s.x - 6, s.x - 1, 5)
    s.run(6, top=13, stars=3)
    s.spikes(2)
    s.run(8, stars=3)
    s.set(s.x - 3, s.top - 1, 'd')
    # the dash item: she cannot stop now
    s.run(6)
    s.set(s.x - 2, s.top - 1, 'l')
    s.run(14, stars=8)
    s.pit(5, arc=5)
    s.run(10, stars=6)
    s.run(3, top=12)
    s.pit(6, arc=4)
    s.run(10, top=12, stars=5)
    s.finish(16, goal_at=10)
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


# ---------------------------------------------------------------- stage 5: crumbling blocks
def stage05():
    s = Stage(name='くずれる足場', bg=2, music=5)
    s.run(10, stars=4)
    s.start(2)
    s.run(4)
    # a bridge that falls once crossed
    s.row(s.x, s.x + 5, s.top, 'B')
    stars_line(s, s.x, s.x + 5, s.top - 1)
    s.x += 6
    s.run(6, stars=3)
    # stairs of crumbling blocks up to a ledge
    for i in range(4):
        s.row(s.x + i * 3, s.x + i * 3 + 1, s.top - 2 - i * 2, 'B')
        s.set(s.x + i * 3, s.top - 3 - i * 2, 'c')
    s.x += 12
    s.run(8, top=5, stars=5)
    s.pit(3, arc=3)
    s.run(4, top=7)
    s.run(4, top=9)
    s.run(6, top=11, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    # a long walk over crumbling blocks above spikes
    s.row(s.x, s.x + 9, s.top, 'B')
    s.row(s.x, s.x + 9, 14, '^')
    stars_line(s, s.x, s.x + 9, s.top - 2)
    s.x += 10
    s.run(6, stars=3)
    s.pit(3, arc=3)
    s.run(4, top=12)
    s.row(s.x, s.x + 2, 12, 'B')
    s.x += 3
    s.pit(2)
    s.row(s.x, s.x + 2, 10, 'B')
    s.x += 3
    s.pit(2)
    s.run(10, top=10, stars=6)
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 6: ice
def stage06():
    s = Stage(name='こおりの湖', bg=3, music=6)
    s.run(10, stars=4)
    s.start(2)
    s.run(12, stars=6, ch='h')
    s.pit(4, arc=4)
    s.run(8, stars=4, ch='h')
    s.run(4, top=11)
    s.run(10, top=11, stars=5, ch='h')
    s.pit(5, arc=4)
    s.run(6, top=12, stars=3)
    s.set(s.x - 3, s.top - 1, 'd')
    s.run(3, top=12)
    s.set(s.x - 2, s.top, 'D')
    s.run(10, top=8, stars=5, ch='h')
    s.spikes(2)
    s.run(8, top=8, stars=4, ch='h')
    s.pit(4, arc=4)
    s.run(6, top=10, stars=3)
    s.run(8, top=12, ch='h', stars=4)
    s.pit(3, arc=3, bottom='^')
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 7: blinking blocks
def stage07():
    s = Stage(name='夜のまたたき', bg=1, music=7)
    s.run(10, stars=4)
    s.start(2)
    # M is solid first, N in the second half
    s.row(s.x, s.x + 3, s.top, 'M')
    s.x += 4
    s.run(5, stars=2)
    s.row(s.x, s.x + 3, s.top, 'N')
    s.x += 4
    s.run(6, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    for i in range(4):
        s.row(s.x, s.x + 1, s.top - (i % 2), 'M' if i % 2 == 0 else 'N')
        s.set(s.x, s.top - 2 - (i % 2), 'c')
        s.x += 3
    s.run(6, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(2)
    s.set(s.x - 1, s.top, 'D')
    s.run(6, top=9, stars=4)
    s.row(s.x, s.x + 2, 9, 'N')
    s.x += 3
    s.row(s.x, s.x + 2, 9, 'M')
    s.x += 3
    s.run(6, top=9, stars=3)
    s.pit(4, arc=4)
    s.run(6, top=11, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.row(s.x, s.x + 2, 11, 'M')
    s.row(s.x, s.x + 2, 14, '^')
    s.x += 3
    s.row(s.x, s.x + 2, 11, 'N')
    s.row(s.x, s.x + 2, 14, '^')
    s.x += 3
    s.run(6, top=11, stars=3)
    s.finish(10)
    return s


def stage08():
    return arena('空の主', 4, 8, 'bird', 15, 5)


# ---------------------------------------------------------------- stage 9: launch pads
def stage09():
    s = Stage(name='ジャンプ台の谷', bg=4, music=9)
    s.run(10, stars=4)
    s.start(2)
    s.run(3)
    s.set(s.x - 2, s.top - 1, '6')     # straight across the valley
    s.pit(6, arc=5)
    s.run(8, stars=4)
    s.run(3)
    s.set(s.x - 2, s.top - 1, '9')     # up and right onto a high shelf
    s.pit(6)
    s.run(14, top=6, stars=6)
    s.pit(3, arc=3)
    s.run(6, top=6, stars=3)
    s.run(6, top=13, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(3)
    s.set(s.x - 2, s.top - 1, '9')
    s.pit(6)
    s.run(10, top=7, stars=5)
    s.run(3, top=7)
    s.set(s.x - 2, s.top - 1, '6')
    s.pit(6, arc=5)
    s.run(8, top=7, stars=3)
    s.run(6, top=10)
    s.run(8, top=12, stars=4)
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 10: moving platforms
def stage10():
    s = Stage(name='ゆれる橋', bg=2, music=10)
    s.run(10, stars=4)
    s.start(2)
    # a platform carries her right over a wide pit
    s.set(s.x + 1, s.top, 'j')
    s.row(s.x + 2, s.x + 10, s.top, 'k')
    stars_line(s, s.x + 3, s.x + 9, s.top - 3)
    s.x += 13
    s.run(8, stars=4)
    s.set(s.x - 2, s.top - 1, 'd')
    # a high shelf, then down to the second bridge
    s.run(6, top=10, stars=3)
    s.run(3, top=13)
    s.run(10, top=13, stars=5)
    s.set(s.x + 1, s.top, 'j')
    s.row(s.x + 2, s.x + 8, s.top, 'k')
    s.row(s.x + 1, s.x + 10, 14, '^')
    s.x += 11
    s.run(6, stars=3)
    s.pit(4, arc=4)
    s.run(8, top=11, stars=4)
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 11: the cave, holes and the warp
def stage11():
    s = Stage(name='においの洞窟', bg=10, music=11)
    s.row(0, 150, 0, 'K')
    s.run(10, stars=4)
    s.start(2)
    # a hole in mid-air holds her over a long pit until she jumps
    s.pit(12, arc=0)
    s.set(s.x - 7, s.top - 2, 'X')
    stars_line(s, s.x - 11, s.x - 9, s.top - 3)
    stars_line(s, s.x - 5, s.x - 3, s.top - 3)
    s.run(8, stars=4)
    s.set(s.x - 2, s.top - 1, 'd')
    s.pit(12)
    s.set(s.x - 8, s.top - 2, 'Y')
    s.run(8, stars=4)
    # the warp: into the swirl, out on the far side of the rock wall
    s.run(4)
    s.set(s.x - 2, s.top - 1, '!')
    s.set(s.x - 2, s.top, '#')
    s.rect(s.x, 1, s.x + 3, 14, 'K')
    s.x += 4
    s.run(10, stars=6)
    s.set(s.x - 8, 3, '#')
    s.rect(s.x - 6, 1, s.x - 1, 2, 'K')
    s.spikes(3)
    s.run(8, stars=4)
    s.pit(12)
    s.set(s.x - 6, s.top - 3, 'X')
    stars_line(s, s.x - 6, s.x - 6, s.top - 6)
    s.run(10, stars=4)
    s.finish(8)
    return s


def stage12():
    return arena('光の玉', 6, 12, 'bomber', 14, 4)


# ---------------------------------------------------------------- stage 13: hazards, enemies, checkpoints
def stage13():
    s = Stage(name='とげとげ街道', bg=6, music=13)
    s.run(10, stars=4)
    s.start(2)
    s.spikes(3)
    s.run(6, stars=3)
    s.enemy(s.x - 3, s.top - 1)       # a creature to bounce off
    s.row(s.x - 4, s.x - 1, 7, 'J')
    stars_line(s, s.x - 4, s.x - 1, 6)
    s.spikes(4)
    s.run(6, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(4, top=11)
    s.spikes(3)
    s.run(4, top=9)
    s.pit(4, arc=4, bottom='^')
    s.run(6, top=9, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(6, top=12, stars=3)
    s.rect(s.x, 0, s.x + 1, 9, 'g')    # a low gap under a hanging spike wall
    s.run(6, stars=3)
    s.spikes(2)
    s.run(4)
    s.spikes(2)
    s.run(6, stars=3)
    s.enemy(s.x - 2, s.top - 1)
    s.run(6, top=10, stars=3)
    s.pit(4, arc=4, bottom='^')
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 14: the wing
def stage14():
    s = Stage(name='風にのって', bg=7, music=14)
    s.run(12, stars=4)
    s.start(2)
    s.set(9, s.top - 1, 'm')
    x0 = s.x
    s.x += 110
    # pillars of spikes to weave between
    gaps = [9, 4, 10, 5, 3, 8, 11, 6, 4, 9]
    for i, g in enumerate(gaps):
        x = x0 + 8 + i * 10
        for y in range(0, 15):
            if not (g - 2 <= y <= g + 2):
                s.set(x, y, 'g')
        for k in range(1, 4):
            s.set(x + k, g, 'c')
    s.set(x0 + 106, 8, 'Z')
    return s


# ---------------------------------------------------------------- stage 15: the rising spikes
def stage15():
    h = 60
    s = Stage(w=20, h=h, name='せまりくる棘', bg=5, music=15, crop=False)
    s.rect(0, h - 2, 19, h - 1, 'L')
    s.set(3, h - 3, 'A')
    s.enemy(10, h - 1, 'rising', 'right')
    s.set(10, h - 1, 'e')
    # planks up, alternating sides, with springs now and then
    y = h - 5
    left = True
    while y > 4:
        if left:
            s.row(2, 10, y, 'G')
            s.set(5, y - 1, 'c')
        else:
            s.row(9, 17, y, 'G')
            s.set(14, y - 1, 'c')
        left = not left
        y -= 3
    # the summit: a ledge right across, the goal at its end
    y += 1
    s.row(2, 17, y, 'H')
    s.row(8, 11, y, 'G')
    s.set(16, y - 1, 'Z')
    stars_line(s, 3, 6, y - 1)
    return s


# ---------------------------------------------------------------- stage 16: bouncing balls
def stage16():
    s = Stage(name='はねる鉄球', bg=3, music=16)
    s.run(10, stars=4)
    s.start(2)
    for i in range(4):
        s.run(6, stars=2)
        s.set(s.x - 3, s.top - 1, 'g')
        s.enemy(s.x - 3, 3, 'bouncing', 'up')
    s.set(s.x - 2, s.top - 1, 'd')
    s.row(s.x, s.x + 5, s.top, 'B')
    s.x += 6
    s.run(6, stars=3)
    s.row(s.x, s.x + 2, s.top, 'M')
    s.x += 3
    s.row(s.x, s.x + 2, s.top, 'N')
    s.x += 3
    s.run(8, stars=4)
    s.set(s.x - 4, s.top - 1, 'g')
    s.enemy(s.x - 4, 2, 'bouncing', 'up')
    s.pit(4, arc=4)
    s.run(10, stars=5)
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 17: the mountain town
def stage17():
    s = Stage(name='山のふもとの町', bg=8, music=8)
    s.run(10, stars=4)
    s.start(2)
    s.run(3)
    s.set(s.x - 2, s.top - 1, '9')
    s.pit(6)
    s.run(8, top=6, ch='h', stars=4)
    s.pit(4, arc=4)
    s.run(6, top=8, stars=3)
    s.run(4, top=13)
    s.set(s.x - 2, s.top - 1, 'd')
    s.set(s.x + 1, s.top, 'j')
    s.row(s.x + 2, s.x + 9, s.top, 'k')
    s.x += 12
    s.run(6, stars=3)
    s.row(s.x, s.x + 4, s.top, 'B')
    s.x += 5
    s.run(4)
    s.set(s.x - 2, s.top - 1, '6')
    s.pit(6, arc=5)
    s.run(8, stars=4)
    s.spikes(2)
    s.run(8, top=11, ch='h', stars=4)
    s.finish(10)
    return s


# ---------------------------------------------------------------- stage 18: dash through
def stage18():
    s = Stage(name='駆けぬけろ', bg=6, music=5)
    s.run(8, stars=2)
    s.start(2)
    s.set(5, s.top - 1, 'l')
    s.run(10, stars=6)
    for i, (gap, top) in enumerate([(6, 13), (8, 12), (5, 11), (9, 12), (7, 13), (10, 13)]):
        s.pit(gap, arc=min(gap, 6))
        s.run(8, top=top, stars=4)
        if i % 2 == 1:
            s.set(s.x - 2, s.top, '>')
    s.spikes(3)
    s.run(10, stars=4)
    s.finish(14)
    return s


# ---------------------------------------------------------------- stage 19: everything at once
def stage19():
    s = Stage(name='最後の試練', bg=7, music=3)
    s.run(10, stars=4)
    s.start(2)
    s.row(s.x, s.x + 4, s.top, 'B')
    s.x += 5
    s.run(4, stars=2)
    s.set(s.x - 1, s.top, 'D')
    s.run(6, top=9, ch='h', stars=3)
    s.row(s.x, s.x + 2, 9, 'M')
    s.x += 3
    s.row(s.x, s.x + 2, 9, 'N')
    s.x += 3
    s.run(6, top=9, stars=3)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(4, top=13)
    s.set(s.x + 1, s.top, 'j')
    s.row(s.x + 2, s.x + 9, s.top, 'k')
    s.row(s.x + 1, s.x + 10, 14, '^')
    s.x += 12
    s.run(4)
    s.set(s.x - 2, s.top - 1, '9')
    s.pit(6)
    s.run(8, top=6, stars=4)
    s.pit(12)
    s.set(s.x - 6, 5, 'X')
    s.run(8, top=8, stars=4)
    s.set(s.x - 2, s.top - 1, 'd')
    s.run(4, top=12)
    s.spikes(3)
    s.enemy(s.x + 2, s.top - 1)
    s.run(6, stars=3)
    s.run(3)
    s.set(s.x - 1, s.top, '>')
    s.pit(7, arc=5)
    s.run(8, stars=4)
    s.finish(10)
    return s


def stage20():
    s = Stage(w=20, name='決着の舞台', bg=9, music=12, crop=False)
    s.rect(4, 13, 15, 14, 'L')
    s.set(5, 12, 'A')
    s.enemy(13, 12, 'jumper', 'up')
    return s


def stage21():
    s = Stage(name='追走', bg=9, music=16)
    s.run(12)
    s.start(3)
    s.enemy(8, s.top - 1, 'final', 'up')
    s.set(5, s.top - 1, 'l')
    s.run(4)
    for i in range(14):
        s.run(14)
        s.row(s.x - 13, s.x - 6, s.top, '>')  # a booster strip for her
        s.set(s.x - 3, s.top - 1, 'H')        # a hurdle the runaway must jump
    s.run(40)
    return s


def ex01():
    s = Stage(w=20, name='挑戦者', bg=0, music=10, crop=False)
    s.rect(4, 13, 15, 14, 'L')
    s.set(5, 12, 'A')
    s.enemy(13, 12, 'runner', 'up')
    return s


def ex02():
    s = Stage(name='氷と炎', bg=3, music=6)
    s.run(8, stars=3)
    s.start(2)
    s.run(10, ch='h', stars=4)
    s.pit(5, arc=4, bottom='^')
    s.run(4, top=11, ch='h')
    s.pit(5, arc=4, bottom='^')
    s.run(4, top=9, ch='h')
    s.spikes(2)
    s.run(4, top=9, ch='h')
    s.pit(6, arc=4, bottom='^')
    s.run(6, top=11)
    s.row(s.x, s.x + 2, 11, 'M')
    s.x += 3
    s.row(s.x, s.x + 2, 11, 'N')
    s.x += 3
    s.row(s.x, s.x + 2, 11, 'M')
    s.x += 3
    s.run(6, top=11, stars=3)
    s.finish(8)
    return s


def ex03():
    s = Stage(name='空中回廊', bg=4, music=9)
    s.run(8, stars=3)
    s.start(2)
    s.run(3)
    s.set(s.x - 2, s.top - 1, '9')
    s.pit(6)
    s.run(4, top=6)
    s.pit(4, arc=4, bottom='^')
    s.row(s.x, s.x + 4, 6, 'B')
    s.x += 5
    s.pit(3)
    s.run(3, top=6)
    s.set(s.x - 2, s.top - 1, '6')
    s.pit(6, arc=5, bottom='^')
    s.run(4, top=6)
    s.pit(12, bottom='^')
    s.set(s.x - 6, 5, 'X')
    s.run(8, top=8, stars=4)
    s.finish(8)
    return s


def ex04():
    s = Stage(name='疾風', bg=7, music=14)
    s.run(8, stars=3)
    s.start(2)
    s.set(6, s.top - 1, 'l')
    s.run(6)
    for i, (gap, top) in enumerate([(7, 12), (8, 11), (7, 12), (8, 13), (7, 12), (8, 13)]):
        s.pit(gap, arc=5, bottom='^')
        s.run(6, top=top, stars=3)
        s.spikes(1, stars=False)
        s.run(5, stars=2)
    s.finish(12)
    return s


def ex05():
    s = Stage(name='花言葉', bg=9, music=1)
    s.run(8, stars=3)
    s.start(2)
    s.row(s.x, s.x + 5, s.top, 'B')
    s.row(s.x, s.x + 5, 14, '^')
    s.x += 6
    s.run(3)
    s.set(s.x - 1, s.top, 'D')
    s.run(5, top=9, ch='h')
    s.pit(5, arc=4, bottom='^')
    s.run(3, top=9)
    s.set(s.x + 1, s.top, 'j')
    s.row(s.x + 2, s.x + 9, s.top, 'k')
    s.row(s.x + 1, s.x + 10, 14, '^')
    s.x += 12
    s.run(4, top=9)
    s.row(s.x, s.x + 2, 9, 'N')
    s.x += 3
    s.row(s.x, s.x + 2, 9, 'M')
    s.x += 3
    s.run(3, top=9)
    s.set(s.x - 2, s.top - 1, '6')
    s.pit(6, bottom='^')
    s.run(4, top=9)
    s.spikes(2)
    s.run(4, top=9)
    s.finish(8)
    return s


def top_up_stars(s, target):
    """Stars along the road (on the cell above the ground), every other
    column from the left, until the stage holds target stars."""
    count = sum(r.count(ord('c')) for r in s.g)
    for x in range(6, s.w - 6, 2):
        if count >= target:
            break
        for y in range(1, s.h - 1):
            below = s.get(x, y + 1)
            if below in 'HIJKLh' and s.get(x, y) == '.' and s.get(x, y - 1) == '.':
                s.set(x, y, 'c')
                count += 1
                break


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'mapdata')
    os.makedirs(out, exist_ok=True)
    for name, make in STAGES:
        s = make()
        if name.startswith('stage') and name not in ('stage04', 'stage08', 'stage12', 'stage20', 'stage21'):
            top_up_stars(s, 42)
        s.write(os.path.join(out, name + '.txt'))
        stars = sum(r.count(ord('c')) for r in s.g)
        print('%s %dx%d stars %d' % (name, s.w, s.h, stars))


STAGES = [('stage%02d' % (i + 1), f) for i, f in enumerate([
    stage01, stage02, stage03, stage04, stage05, stage06, stage07, stage08, stage09, stage10, stage11,
    stage12, stage13, stage14, stage15, stage16, stage17, stage18, stage19, stage20, stage21])] + \
    [('ex%02d' % (i + 1), f) for i, f in enumerate([ex01, ex02, ex03, ex04, ex05])]

if __name__ == '__main__':
    main()

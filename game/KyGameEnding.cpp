// The ending after the final boss: the confrontation, the talk in town, the
// staff roll and, the first time through, the challenger screen.
#include <cstdio>
#include <cstring>

#include "KyGame.h"

namespace {

uint32_t Rgb(int r, int g, int b) { return Eng.MakeScreenColor(r, g, b); }
EnemyRecord& Actor(int i) { return G.EnemyGrid[0][i]; }
int Sx(float x) { return static_cast<int>(x - G.CameraX); }
int Sy(float y) { return static_cast<int>(y - G.CameraY); }

void FullRect(uint32_t colour) { Eng.DrawRectShape(0, 0, 640, 480, colour, 1); }

// A dialogue line: grey shadow at (x, y), black text 2 px up and left.
void Line(const char* text, float x, float y)
{
    Eng.DrawFormattedTextWithFont(Sx(x), Sy(y), Rgb(128, 128, 128), G.FontHandles[10], text);
    Eng.DrawFormattedTextWithFont(Sx(x) - 2, Sy(y) - 2, Rgb(0, 0, 0), G.FontHandles[10], text);
}

struct Dialogue {
    int32_t from, to;
    int anchor;  // 0 the heroine, otherwise the actor's number
    float dx, dy;
    const char* text;
};

void DrawDialogues(const Dialogue* lines, size_t count, int32_t c)
{
    for (size_t i = 0; i < count; ++i) {
        const Dialogue& d = lines[i];
        if (c < d.from || c > d.to) continue;
        const float x = d.anchor == 0 ? G.PlayerX : Actor(d.anchor).PosX;
        const float y = d.anchor == 0 ? G.PlayerY : Actor(d.anchor).PosY;
        Line(d.text, x + d.dx, y + d.dy);
    }
}

const Dialogue kFirstPart[] = {
    {361, 539, 1, -50, -55, "私には娘がいたんだ"},
    {861, 1039, 1, -50, -55, "一輪車が大好きな子だった"},
    {1101, 1279, 1, -50, -55, "一輪車で遊んでいたある日、"},
    {1281, 1459, 1, -50, -55, "自転車に轢かれて死んだんだ"},
    {1601, 1779, 1, -50, -55, "私は自転車が憎くなった"},
    {1781, 2169, 1, -70, -75, "全ての自転車を、あの子が好きだった"},
    {1781, 2169, 1, -70, -55, "一輪車に変えてしまおうと思ったんだ"},
    {2171, 2349, 1, -70, -55, "その為の生物まで生み出したのに・・・"},
    {3401, 3799, 0, 0, -75, "嫌いなものを否定しながら生きる"},
    {3401, 3799, 0, 0, -55, "人間は見苦しいよ"},
    {4041, 4219, 1, -70, -55, "ルネアといったな・・・"},
    {4301, 4479, 1, -10, -55, "私の負けだ"},
};

const Dialogue kTalk[] = {
    {5400, 5640, 2, -60, -75, "ルネアさん、"},
    {5400, 5640, 2, -60, -55, "本当にありがとうございました"},
    {5670, 5830, 0, -140, -55, "気にすることはないよ"},
    {5860, 6100, 0, -140, -75, "私はただ盗られたものを"},
    {5860, 6100, 0, -140, -55, "取り返したかっただけさね"},
    {6130, 6430, 0, -140, -75, "一輪を取り返せたのも"},
    {6130, 6430, 0, -140, -55, "みんなの助けのおかげだしね"},
    {6460, 6820, 2, -120, -95, "いえ、私はあなたが引っ張ってくれた"},
    {6460, 6820, 2, -120, -75, "おかげで町民が一体になれたことが"},
    {6460, 6820, 2, -120, -55, "とても嬉しいのです"},
    {6820, 6940, 0, -40, -55, "照れるぜ"},
    {6960, 7360, 2, -50, -75, "ルネアの名に恥じない"},
    {6960, 7360, 2, -50, -55, "素晴らしい活躍でした"},
    {7360, 7460, 0, -40, -55, "名に恥じない？"},
    {7460, 7810, 2, -120, -75, "ルネアさんは瑠音樹(ルネア)の"},
    {7460, 7810, 2, -120, -55, "花言葉をご存じではないですかな？"},
    {7810, 7950, 0, -40, -55, "ええ、教えてくださる？"},
};

void SetSpeech(int32_t id, int32_t frames)
{
    G.SpeechId = id;
    G.SpeechTimer = frames;
}

int HeroineFrame(int first)
{
    const PlayerRecord& p = G.Player;
    if (p.AnimPeriod <= 0 || p.AnimCount <= 0) return first;
    const float t = static_cast<float>(Eng.GetMillisecondClock());
    return first + static_cast<int>(t / (1000.0f / static_cast<float>(p.AnimPeriod))) % p.AnimCount;
}

void Sprite(float x, float y, int graph, double angle = 0.0, int mirror = 0)
{
    Eng.DrawGraphRotated(Sx(x), Sy(y), 1.0, angle, graph, 1, mirror);
}

bool ClickOrDecide() { return (G.MouseLeftHeld && !G.ClickLatch) || (G.DecideHeld && !G.DecideLatch); }

void ReleaseClickLatches()
{
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}

void FirstPartEvents(int32_t c)
{
    PlayerRecord& p = G.Player;
    if (c == 2350) SetSpeech(1037, 120);
    if (c >= 2350 && c <= 2439) {
        p.AnimFirst = 5;
        p.AnimCount = 2;
        G.PlayerX += 2.0f;
    }
    if (c >= 2470 && c <= 2569) {
        G.PlayerX -= 2.0f;
        p.Facing = 1;
        Actor(3).PosX -= 2.0f;
        Actor(3).PosY = G.PlayerY - 40.0f;
    }
    if (c >= 2570 && c <= 2699) {
        p.AnimFirst = 6;
        p.AnimCount = 1;
    }
    if (c == 2600) PlaySound(kSoundHole);
    if (c >= 2600 && c <= 2699) Actor(3).PosY = -100.0f;
    if (c >= 2600 && c <= 2630)
        Eng.DrawCircleShape(Sx(Actor(2).PosX), Sy(Actor(2).PosY), 5 * (c - 2600), Rgb(255, 255, 255), 0, 1);
    if (c == 2760) {
        p.Facing = 0;
        SetSpeech(1038, 180);
    }
    if (c == 3000) SetSpeech(1039, 180);
    if (c == 3180) SetSpeech(1040, 180);
    DrawDialogues(kFirstPart, sizeof(kFirstPart) / sizeof(kFirstPart[0]), c);
}

void FirstPart(int32_t c)
{
    FullRect(Rgb(11, 0, 23));
    G.EndingBackdropAngle += 0.005;
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex <= 9)
        Eng.DrawGraphRotated(320, 240, 3.0, G.EndingBackdropAngle, G.BackFrames[G.BackgroundIndex], 1, 0);
    Eng.SetBlend(1, 128);
    FullRect(Rgb(0, 0, 0));
    Eng.SetBlend(0, 0);
    if (G.StorySkipped == 0) {
        const int ground = static_cast<int>(374.0f - G.CameraY);
        Eng.DrawRectShape(0, ground, 640, 480, Rgb(157, 0, 136), 1);
        Eng.DrawRectShape(-10, ground, 650, 480, Rgb(0, 0, 0), 0);
        Sprite(Actor(0).PosX, Actor(0).PosY + 16.0f, G.EnemyFrames[1], 1.570796251296997, 1);
        Sprite(Actor(3).PosX, Actor(3).PosY + 24.0f, G.CharFrames[9], 3.141592502593994, 1);
        Sprite(Actor(1).PosX, Actor(1).PosY + 16.0f, G.MobCharFrames[3], 1.570796251296997);
        if (c < 2600) {
            Sprite(Actor(2).PosX, Actor(2).PosY, G.CharFrames[9]);
        } else {
            Sprite(Actor(2).PosX, Actor(2).PosY, G.CharFrames[7]);
            Sprite(Actor(2).PosX + 32.0f, Actor(2).PosY, G.CharFrames[8]);
        }
        const int frame = HeroineFrame(G.Player.AnimFirst);
        if (frame >= 0 && frame < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[frame], 0.0, G.Player.Facing);
        DrawSpeechBalloon();
        Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        if (c <= 660) {
            FullRect(Rgb(255, 255, 255));
            G.Player.AnimFirst = 6;
            G.Player.AnimCount = 1;
            G.Player.AnimPeriod = 6;
        }
        FirstPartEvents(c);
    }
    if ((G.MouseRightHeld && !G.RightClickLatch) || (G.DecideHeld && !G.DecideLatch)) {
        G.StorySkipped = 1;
        G.StoryCounter = c > 8390 ? c : 8390;
        G.RightClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseRightHeld, G.RightClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    if (c >= 4600) {
        const int w = 5 * (c - 4600);
        Eng.DrawRectShape(0, 0, w, 480, Rgb(0, 0, 0), 1);
        Eng.DrawRectShape(640 - w, 0, 640, 480, Rgb(0, 0, 0), 1);
    }
    if (c > 4800) {
        Eng.DrawTextWithFont(160, 200, "こうして、奪われた全ての一輪は", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        Eng.DrawTextWithFont(160, 225, "元の持ち主の場所に戻りました", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        G.BackgroundIndex = 0;
        G.CameraX = 5000.0f;
        G.Player.Facing = 1;
        G.PlayerX = 5230.0f;
        Actor(2).PosX = 5380.0f;
    }
}

void DrawEndingTalk(int32_t c)
{
    int v = static_cast<int>(G.CameraX * 0.25f) % 640;
    if (v < 0) v = 0;
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex <= 9) {
        Eng.DrawGraphRotated(320 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
        Eng.DrawGraphRotated(960 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    }
    const int ground = static_cast<int>(374.0f - G.CameraY);
    Eng.DrawRectShape(0, ground, 640, 480, Rgb(192, 192, 192), 1);
    Eng.DrawRectShape(-10, ground, 650, 480, Rgb(0, 0, 0), 0);
    Eng.SetBlend(1, 128);
    FullRect(Rgb(112, 128, 64));
    Eng.SetBlend(0, 0);
    const int k = HeroineFrame(0);
    const int mirror = G.Player.Facing;
    if (4 + k < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[4 + k], 0.0, mirror);
    if (3 + k < 14) Sprite(G.PlayerX + 32.0f, G.PlayerY, G.CharFrames[3 + k], 0.0, mirror);
    Sprite(Actor(2).PosX, Actor(2).PosY, G.MobCharFrames[8]);
    Sprite(Actor(2).PosX + 32.0f, Actor(2).PosY, G.MobCharFrames[9]);
    G.PlayerX -= 2.0f;
    Actor(2).PosX -= 2.0f;
    if (G.CameraX > 0.0f) G.CameraX -= 2.0f;
    if (c >= 8040) FullRect(Rgb(0, 0, 0));
    if (c >= 8100)
        Eng.DrawTextWithFont(130, 200, "「困難に打ち克つ」ですよ", Rgb(255, 255, 255), G.FontHandles[15], 0, 0);
    DrawDialogues(kTalk, sizeof(kTalk) / sizeof(kTalk[0]), c);
}

struct Credit {
    int32_t from, to, y0;
    const char* role;  // null for a continuation line
    const char* name;
};
const Credit kCredits[] = {
    {8640, 9140, 730, "企画", "KY PROJECT"},
    {8740, 9240, 830, "シナリオ", "KY PROJECT"},
    {8840, 9340, 930, "プログラム", "KY ENGINE TEAM"},
    {8940, 9440, 1030, "グラフィック", "KY MEDIA TOOLS"},
    {9040, 9540, 1130, "デバッグ", "KY TEST SUITE"},
    {9140, 9660, 1230, "音楽", "KY MIDI WRITER"},
    {9140, 9660, 1250, nullptr, "KY SOUND FONT PLAYER"},
    {9260, 9850, 1350, "効果音", "KY WAVE SYNTH"},
    {9260, 9850, 1370, nullptr, "KY NOISE"},
    {9260, 9850, 1390, nullptr, "KY SWEEP"},
    {9260, 9850, 1410, nullptr, "KY ENVELOPE"},
    {9260, 9850, 1430, nullptr, "KY MIXER"},
    {9260, 9850, 1450, nullptr, "KY PROJECT"},
};

// The role word padded with full-width spaces to twelve characters, then the name.
void CreditText(const Credit& credit, char* out, size_t size)
{
    const char* space = "　";
    size_t roleChars = credit.role ? std::strlen(credit.role) / 2 : 0;
    std::snprintf(out, size, "%s", credit.role ? credit.role : "");
    for (size_t i = roleChars; i < 12; ++i) std::strncat(out, space, size - std::strlen(out) - 1);
    std::strncat(out, credit.name, size - std::strlen(out) - 1);
}

void DrawStaffRoll(int32_t c)
{
    const int32_t d = c - 8390;
    FullRect(Rgb(0, 0, 0));
    for (TitleBubble& b : G.TitleBubbles) {
        if (b.Y + static_cast<float>(b.Radius) <= 0.0f) {
            b.Radius = static_cast<int16_t>(10 + Eng.RandomUpTo(20));
            b.X = static_cast<float>(Eng.RandomUpTo(640));
            b.Y = static_cast<float>(560 + Eng.RandomUpTo(100));
        }
        if (b.Radius > 0) b.Y -= static_cast<float>(b.Radius / 10);
        Eng.DrawCircleShape(static_cast<int>(b.X), static_cast<int>(b.Y), b.Radius, Rgb(224, 255, 255), 0, 1);
    }
    if (d >= 0 && d <= 760) {
        for (int p = 0; p < 2; ++p) {
            const uint32_t colour = p == 0 ? Rgb(100, 100, 0) : Rgb(255, 255, 0);
            Eng.DrawTextWithFont(130 - 3 * p, 530 - d - 3 * p, "トヴレル物語", colour, G.FontHandles[30], 0, 0);
            Eng.DrawTextWithFont(190 - 3 * p, 630 - d - 3 * p, "～Tovrelle～", colour, G.FontHandles[15], 0, 0);
        }
    }
    const uint32_t white = Rgb(255, 255, 255);
    for (const Credit& credit : kCredits) {
        if (c < credit.from || c > credit.to) continue;
        char text[128];
        CreditText(credit, text, sizeof(text));
        Eng.DrawTextWithFont(100, credit.y0 - d, text, white, G.FontHandles[10], 0, 0);
    }
    if (c >= 9560 && c <= 10060)
        Eng.DrawTextWithFont(140, 1650 - d, "THANK YOU FOR PLAYING!", white, G.FontHandles[10], 0, 0);
    if (c >= 10060 && c <= 10390) {
        G.StoryCounter = 10060;
        Eng.DrawTextWithFont(140, 230, "クリックしてください", white, G.FontHandles[10], 0, 0);
        if (ClickOrDecide()) {
            G.ClickLatch = G.DecideLatch = 1;
            PlaySound(kSoundEnter);
            StopAllMusic();
            if (ExtraUnlocked()) G.GameScene = kSceneTitle;
            else G.StoryCounter = 19880;
        }
        ReleaseClickLatches();
    }
}

void UpdateChallengerScreen(int32_t c)
{
    const int32_t d = c - 20000;
    const int e = 20 * d < 220 ? 20 * d : 220;
    Eng.DrawGraphRotated(320, 240, 2.0, 0.0, G.BackFrames[0], 1, 0);
    Eng.SetBlend(1, 160);
    FullRect(Rgb(255, 255, 255));
    Eng.SetBlend(0, 0);
    if (d % 20 == 0 && d <= 100) PlaySound(kSoundShot);
    if (d == 120) PlaySound(kSoundDash);
    const uint32_t black = Rgb(0, 0, 0);
    Eng.DrawTriangleShape(0, 240 - e, 640, 290 - e, 640, 240 - e, black, 1);
    Eng.DrawRectShape(0, 0, 640, 240 - e, black, 1);
    Eng.DrawTriangleShape(0, e + 190, 0, e + 240, 640, e + 240, black, 1);
    Eng.DrawRectShape(0, e + 240, 640, 480, black, 1);
    if (d <= 120) return;
    const int s = 20 * (d - 120) < 100 ? 20 * (d - 120) : 100;
    for (int p = 0; p < 2; ++p) {
        const uint32_t first = p == 0 ? Rgb(0, 0, 128) : Rgb(255, 0, 0);
        const uint32_t rest = p == 0 ? Rgb(0, 0, 128) : Rgb(255, 255, 255);
        Eng.DrawRectShape(80, 130, 300, 230, black, 1);
        Eng.DrawTextWithFont(s - 3 * p, 140 - 3 * p, "挑戦者", first, G.FontHandles[20], 0, 0);
        Eng.DrawTextWithFont(s + 120 - 3 * p, 140 - 3 * p, "が", rest, G.FontHandles[19], 0, 0);
        Eng.DrawTextWithFont(s - 3 * p, 190 - 3 * p, "現れました", rest, G.FontHandles[19], 0, 0);
    }
    Eng.DrawTextWithFont(60, 300, "CHALLENGER APPROACHING", Rgb(255, 0, 0), G.FontHandles[10], 0, 0);
    Eng.DrawGraphRotated(s + 370, 240, 8.0, 0.0, G.JKFrames[7], 1, 0);
    if (ClickOrDecide()) {
        G.ClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
        G.CurrentStage = 21;
        EnterStagePlay(21, false);
    }
    ReleaseClickLatches();
}

}  // namespace

void UpdateEndingScene()
{
    FullRect(Rgb(255, 255, 255));
    G.StoryCounter += 1;
    const int32_t c = G.StoryCounter;
    if (c < 5280) FirstPart(c);
    const int32_t now = G.StoryCounter;
    if (now >= 5281 && now <= 8389) {
        if (now == 5281) StopAllMusic();
        DrawEndingTalk(now);
    }
    if (now == 8390) PlayStageMusic(0);
    if (now >= 8390) DrawStaffRoll(now);
    if (G.StoryCounter >= 20000 && G.GameScene == kSceneEnding) UpdateChallengerScreen(G.StoryCounter);
}

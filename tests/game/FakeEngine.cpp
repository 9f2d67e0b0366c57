#include "FakeEngine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KyGameEngine.h"

FakeEngine Fake;
GameEngineApi Eng;

namespace {

// Each open handle keeps its own copy of the file's text and its read position; a destroy only
// clears open, so the entry stays and handle numbers never shift.
struct OpenFile {
    std::string data;
    size_t pos = 0;
    bool open = false;
};
// A handle is its entry's index plus one; entries are dropped only by FakeEngineInstall.
std::vector<OpenFile> openFiles;

// Builds "name(a,b,...)" with std::to_string on each argument, e.g. Log("SetClipArea", 0, 0, 640,
// 480) gives "SetClipArea(0,0,640,480)"; colours print in decimal. The cast to void keeps the
// lambda used when there are no arguments.
template <typename... Args>
void Log(const char* name, Args... args)
{
    std::string text = name;
    text += '(';
    bool first = true;
    auto add = [&](auto v) {
        if (!first) text += ',';
        first = false;
        text += std::to_string(v);
    };
    (add(args), ...);
    (void)add;
    text += ')';
    Fake.calls.push_back(text);
}

// %g keeps logged doubles short: a scale of 1 prints "1" and 0.5 prints "0.5", not "1.000000".
std::string Num(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", v);
    return buffer;
}

void LogText(const std::string& text) { Fake.calls.push_back(text); }

int WindowTitleSet(const char* title)
{
    LogText(std::string("WindowTitleSet(") + title + ")");
    return 0;
}
int ChangeWindowMode(int mode)
{
    Log("ChangeWindowMode", mode);
    return 0;
}
int StartupEngineLocked()
{
    Log("StartupEngineLocked");
    return Fake.startupResult;
}
int PumpMessagesLocked()
{
    // Once pumps reaches pumpLimit every later pump fails with -1; onFrame gets the count before
    // it grows, so the first frame sees 0.
    if (Fake.pumps >= Fake.pumpLimit) return -1;
    if (Fake.onFrame) Fake.onFrame(Fake.pumps);
    Fake.pumps += 1;
    return 0;
}
int ShutdownEngineLocked()
{
    Log("ShutdownEngineLocked");
    return 0;
}
int KeyStateQuery(int code) { return Fake.keysDown.count(code) ? 1 : 0; }
int JoypadStateBitsQuery(int type) { return type == 0x1001 ? Fake.padBits : type == 1 ? Fake.pad1Bits : 0; }
int MouseButtonBitsQuery() { return Fake.mouseButtons; }
int PointerPositionQuery(int* x, int* y)
{
    *x = Fake.mouseX;
    *y = Fake.mouseY;
    return 0;
}
int PointerPositionSet(int x, int y)
{
    Log("PointerPositionSet", x, y);
    Fake.mouseX = x;
    Fake.mouseY = y;
    return 0;
}
int CursorVisibilityApply(int flag)
{
    Log("CursorVisibilityApply", flag);
    return 0;
}
int WheelNotchCount(int consume)
{
    int n = Fake.wheelNotches;
    if (consume) Fake.wheelNotches = 0;
    return n;
}
// Kept to 31 bits so the clock never reads negative as an int: now 0x80000005 reads as 5.
uint32_t GetMillisecondClock() { return Fake.now & 0x7FFFFFFFu; }
void SleepMilliseconds(int ms)
{
    Fake.sleeps.push_back(ms);
    Fake.now += static_cast<uint32_t>(ms);
}
// With a 32-bit random value r, r times (n + 1) shifted right by 32 falls in 0..n; e.g. r =
// 0x80000000 and n = 9 give 5.
int32_t RandomUpTo(int32_t n)
{
    uint64_t r = Fake.random();
    return static_cast<int32_t>((r * static_cast<uint64_t>(static_cast<uint32_t>(n) + 1)) >> 32);
}

int FileHandleOpenPath(const char* path, int32_t)
{
    auto it = Fake.files.find(path);
    // An unknown path answers 0, not -1.
    if (it == Fake.files.end()) return 0;
    openFiles.push_back({it->second, 0, true});
    // Opening the same path twice gives two handles, each reading from the start.
    return static_cast<int>(openFiles.size());
}
OpenFile* FileOf(int handle)
{
    // Handle 0, negatives, numbers past the list and closed entries all give null.
    if (handle < 1 || handle > static_cast<int>(openFiles.size()) || !openFiles[handle - 1].open) return nullptr;
    return &openFiles[handle - 1];
}
int FileHandleAtEndQuery(int handle)
{
    OpenFile* f = FileOf(handle);
    if (f == nullptr) return -1;
    // -1 for a bad handle, 1 once the position has reached the end of the text.
    return f->pos >= f->data.size() ? 1 : 0;
}
// A line ends at CR LF, which is not stored; at most size - 1 bytes.
int FileHandleLineRead(char* buffer, int size, int handle)
{
    OpenFile* f = FileOf(handle);
    // -1 only for a bad handle or a file already read to its end; an empty line returns 0.
    if (f == nullptr || f->pos >= f->data.size()) return -1;
    int n = 0;
    // The limit leaves room for the terminator; a longer line is cut and its rest comes back from
    // the next read. A lone LF is kept as data. E.g. "20\r\n7" with size 8 returns "20" (2) and
    // then "7" (1).
    while (f->pos < f->data.size() && n < size - 1) {
        if (f->data.compare(f->pos, 2, "\r\n") == 0) {
            f->pos += 2;
            break;
        }
        buffer[n++] = f->data[f->pos++];
    }
    buffer[n] = 0;
    return n;
}
int HandleDestroyShared(int32_t handle)
{
    OpenFile* f = FileOf(handle);
    if (f == nullptr) return -1;
    f->open = false;
    return 0;
}

int SetScreenMode(int w, int h, int bits, int rate)
{
    Log("SetScreenMode", w, h, bits, rate);
    return 0;
}
int ClearDrawTargetRect(const void* rect)
{
    LogText(rect ? "ClearDrawTargetRect(rect)" : "ClearDrawTargetRect(null)");
    return 0;
}
int SelectDrawTarget(int target)
{
    Log("SelectDrawTarget", target);
    return 0;
}
int SetClipArea(int l, int t, int r, int b)
{
    Log("SetClipArea", l, t, r, b);
    return 0;
}
int ClearDrawTarget()
{
    Log("ClearDrawTarget");
    // Each clear stands for one frame's work: frameWork[frame] while the list lasts, then workMs;
    // with frameWork {5, 30} and workMs 16 the frames take 5, 30, 16, 16 ms.
    Fake.now += Fake.frame < static_cast<int>(Fake.frameWork.size()) ? Fake.frameWork[Fake.frame] : Fake.workMs;
    Fake.frame += 1;
    return 0;
}
int PresentFrame()
{
    Log("PresentFrame");
    return 0;
}
int SetColorKey(int r, int g, int b)
{
    Log("SetColorKey", r, g, b);
    return 0;
}
int LoadSpriteSheet(const char* file, int count, int columns, int rows, int w, int h, int* handles, int flags)
{
    LogText(std::string("LoadSpriteSheet(") + file + "," + std::to_string(count) + "," + std::to_string(columns) + "," +
            std::to_string(rows) + "," + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(flags) +
            ")");
    // The load is logged before the missing check, so a failed load still shows in calls.
    if (Fake.missing.count(file)) return -1;
    // Handles come one after another from nextGraph, e.g. count 3 from 10 gives 10, 11, 12.
    for (int i = 0; i < count; ++i) handles[i] = Fake.nextGraph++;
    return 0;
}
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirror)
{
    LogText("DrawGraphRotated(" + std::to_string(x) + "," + std::to_string(y) + "," + Num(scale) + "," + Num(angle) +
            "," + std::to_string(graph) + "," + std::to_string(transparent) + "," + std::to_string(mirror) + ")");
    return 0;
}
int DrawRectShape(int x1, int y1, int x2, int y2, uint32_t c, int fill)
{
    Log("DrawRectShape", x1, y1, x2, y2, c, fill);
    return 0;
}
int DrawCircleShape(int x, int y, int r, uint32_t c, int fill, int t)
{
    Log("DrawCircleShape", x, y, r, c, fill, t);
    return 0;
}
int DrawEllipseShape(int x, int y, int rx, int ry, uint32_t c, int fill, int t)
{
    Log("DrawEllipseShape", x, y, rx, ry, c, fill, t);
    return 0;
}
int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t c, int t)
{
    Log("DrawLineSegment", x1, y1, x2, y2, c, t);
    return 0;
}
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t c, int fill)
{
    Log("DrawTriangleShape", x1, y1, x2, y2, x3, y3, c, fill);
    return 0;
}
int SetBlend(int mode, int parameter)
{
    Log("SetBlend", mode, parameter);
    return 0;
}
// Packs an opaque ARGB value: 255, 0, 0 gives 0xFF000000 | 0xFF0000, which the log shows as
// 4294901760.
uint32_t MakeScreenColor(int r, int g, int b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

int SetDefaultFontName(const char* face, int charSet)
{
    LogText(std::string("SetDefaultFontName(") + face + "," + std::to_string(charSet) + ")");
    return 0;
}
int CreateFontToHandle(const char* face, int size, int thick, int type, int charSet, int edge, int italic, int handle)
{
    LogText(std::string("CreateFontToHandle(") + face + "," + std::to_string(size) + "," + std::to_string(thick) + "," +
            std::to_string(type) + "," + std::to_string(charSet) + "," + std::to_string(edge) + "," +
            std::to_string(italic) + "," + std::to_string(handle) + ")");
    // The font system holds 40 fonts, the default font among them.
    return size / 2 < 39 ? 500 + size / 2 : -1;
}
int DrawFormattedTextWithFont(int x, int y, uint32_t colour, int font, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogText("DrawFormattedTextWithFont(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(colour) +
            "," + std::to_string(font) + "," + text + ")");
    return 0;
}
int DrawTextWithFont(int x, int y, const char* text, uint32_t colour, int font, uint32_t edge, int vertical)
{
    LogText("DrawTextWithFont(" + std::to_string(x) + "," + std::to_string(y) + "," + text + "," +
            std::to_string(colour) + "," + std::to_string(font) + "," + std::to_string(edge) + "," +
            std::to_string(vertical) + ")");
    return 0;
}

int SoundFileLoad(const char* file, int count, int union_)
{
    LogText(std::string("SoundFileLoad(") + file + "," + std::to_string(count) + "," + std::to_string(union_) + ")");
    if (Fake.missing.count(file)) return -1;
    // Sound handles count up from nextSound; a missing file gives -1 and uses no number.
    return Fake.nextSound++;
}
int SoundPlaybackStart(int h, int type, int top)
{
    Log("SoundPlaybackStart", h, type, top);
    // Only the failed-load handle -1 fails to play.
    return h == -1 ? -1 : 0;
}
int MusicFileLoad(const char* file)
{
    LogText(std::string("MusicFileLoad(") + file + ")");
    if (Fake.missing.count(file)) return -1;
    return Fake.nextMusic++;
}
// 1 while the handle was started and not stopped since; -1 for the failed-load handle.
int MusicHandleIsPlaying(int h) { return h == -1 ? -1 : Fake.musicPlaying.count(h) ? 1 : 0; }
int MusicPlaybackStart(int h, int type)
{
    Log("MusicPlaybackStart", h, type);
    if (h == -1) return -1;
    Fake.musicPlaying.insert(h);
    return 0;
}
int MusicPlaybackStop(int h)
{
    Log("MusicPlaybackStop", h);
    Fake.musicPlaying.erase(h);
    return 0;
}

}  // namespace

namespace KyLib {
// Only the function's name is kept, so tests can check which parts reported themselves as not
// built.
void NotBuiltReport(const char* function, const char*, int) { Fake.notBuilt.push_back(function); }
}  // namespace KyLib

// compare with prefix.size() also works on recorded lines shorter than the prefix, which never
// match.
std::vector<std::string> FakeEngine::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

int FakeEngine::CountCalls(const std::string& prefix) const
{
    return static_cast<int>(CallsStartingWith(prefix).size());
}

void FakeEngineInstall()
{
    // Resets every field and the open files, so nothing from an earlier test carries over.
    Fake = FakeEngine{};
    openFiles.clear();
    // The initialiser is positional: the order must match GameEngineApi's members, or calls reach
    // the wrong fake.
    Eng = GameEngineApi{
        WindowTitleSet,
        ChangeWindowMode,
        StartupEngineLocked,
        PumpMessagesLocked,
        ShutdownEngineLocked,
        KeyStateQuery,
        JoypadStateBitsQuery,
        MouseButtonBitsQuery,
        PointerPositionQuery,
        PointerPositionSet,
        CursorVisibilityApply,
        WheelNotchCount,
        GetMillisecondClock,
        SleepMilliseconds,
        RandomUpTo,
        FileHandleOpenPath,
        FileHandleAtEndQuery,
        FileHandleLineRead,
        HandleDestroyShared,
        SetScreenMode,
        ClearDrawTargetRect,
        SelectDrawTarget,
        SetClipArea,
        ClearDrawTarget,
        PresentFrame,
        SetColorKey,
        LoadSpriteSheet,
        DrawGraphRotated,
        DrawRectShape,
        DrawCircleShape,
        DrawEllipseShape,
        DrawLineSegment,
        DrawTriangleShape,
        SetBlend,
        MakeScreenColor,
        SetDefaultFontName,
        CreateFontToHandle,
        DrawFormattedTextWithFont,
        DrawTextWithFont,
        SoundFileLoad,
        SoundPlaybackStart,
        MusicFileLoad,
        MusicHandleIsPlaying,
        MusicPlaybackStart,
        MusicPlaybackStop,
    };
}

// Lays out a stage file as the fake reads it, each value on a CR LF line: width, height, the rows,
// background, music, name. rows {"ab", "cd"} with 1, 2, "X" gives "2", "2", "ab", "cd", "1", "2",
// "X"; no rows gives width 20.
std::string StageText(const std::vector<std::string>& rows, int background, int music, const std::string& name)
{
    std::string text =
        std::to_string(rows.empty() ? 20 : rows[0].size()) + "\r\n" + std::to_string(rows.size()) + "\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    text += std::to_string(background) + "\r\n" + std::to_string(music) + "\r\n" + name + "\r\n";
    return text;
}

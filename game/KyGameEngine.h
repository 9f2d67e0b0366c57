#pragma once
// The one door between the game and the engine: every engine function the
// game calls, by the engine's own names and signatures, as a table of
// function pointers. The program fills the table with the real engine
// (KyGameEngineBinding.cpp); the game's tests fill it with a recording fake.
#include <cstdint>

struct GameEngineApi {
    // Life cycle, window and pump.
    int (*WindowTitleSet)(const char* title);
    int (*ChangeWindowMode)(int windowMode);
    int (*StartupEngineLocked)();
    int (*PumpMessagesLocked)();
    int (*ShutdownEngineLocked)();

    // Input.
    int (*KeyStateQuery)(int scanCode);
    int (*JoypadStateBitsQuery)(int inputType);
    int (*MouseButtonBitsQuery)();
    int (*PointerPositionQuery)(int* x, int* y);
    int (*PointerPositionSet)(int x, int y);
    int (*CursorVisibilityApply)(int flag);
    int (*WheelNotchCount)(int consume);

    // Clock, sleep and random numbers.
    uint32_t (*GetMillisecondClock)();
    void (*SleepMilliseconds)(int milliseconds);
    int32_t (*RandomUpTo)(int32_t n);

    // Files (stage files).
    int (*FileHandleOpenPath)(const char* path, int32_t asyncRead);
    int (*FileHandleAtEndQuery)(int handle);
    int (*FileHandleLineRead)(char* buffer, int size, int handle);
    int (*HandleDestroyShared)(int32_t handle);

    // Screen, draw target and presentation.
    int (*SetScreenMode)(int width, int height, int colourBits, int refreshRate);
    int (*ClearDrawTargetRect)(const void* rect);
    int (*SelectDrawTarget)(int target);
    int (*SetClipArea)(int left, int top, int right, int bottom);
    int (*ClearDrawTarget)();
    int (*PresentFrame)();

    // Graphs and drawing.
    int (*SetColorKey)(int r, int g, int b);
    int (*LoadSpriteSheet)(const char* file, int count, int columns, int rows, int width, int height, int* handles,
                           int flags);
    int (*DrawGraphRotated)(int x, int y, double scale, double angle, int graph, int transparent, int mirror);
    int (*DrawRectShape)(int x1, int y1, int x2, int y2, uint32_t colour, int fill);
    int (*DrawCircleShape)(int x, int y, int r, uint32_t colour, int fill, int thickness);
    int (*DrawEllipseShape)(int x, int y, int rx, int ry, uint32_t colour, int fill, int thickness);
    int (*DrawLineSegment)(int x1, int y1, int x2, int y2, uint32_t colour, int thickness);
    int (*DrawTriangleShape)(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill);
    int (*SetBlend)(int mode, int parameter);
    uint32_t (*MakeScreenColor)(int r, int g, int b);

    // Fonts and text (narrow text in code page 932).
    int (*SetDefaultFontName)(const char* face, int charSet);
    int (*CreateFontToHandle)(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                              int italic, int handle);
    int (*DrawFormattedTextWithFont)(int x, int y, uint32_t colour, int font, const char* format, ...);
    int (*DrawTextWithFont)(int x, int y, const char* text, uint32_t colour, int font, uint32_t edgeColour,
                            int vertical);

    // Sound and music.
    int (*SoundFileLoad)(const char* file, int bufferCount, int unionHandle);
    int (*SoundPlaybackStart)(int handle, int playType, int fromTop);
    int (*MusicFileLoad)(const char* file);
    int (*MusicHandleIsPlaying)(int handle);
    int (*MusicPlaybackStart)(int handle, int playType);
    int (*MusicPlaybackStop)(int handle);
};

// The table the game calls through; filled before the game runs.
extern GameEngineApi Eng;

// The sound output back end: start-up of XAudio2 (when its switch is on) or
// DirectSound, the reverb presets, the X3DAudio listener, the sound thread
// and the shutdown.
#include "sound/KySoundWin.h"

#include <cmath>
#include <cstring>

#include "base/KySystemDll.h"
#include "log/KyLog.h"
#include "sound/KySound.h"
#include "win/kernel.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyLib {

// One zero-initialised record shared by all back-end code; a non-null output marks a started back
// end.
constinit SoundWinStateRecord SoundWinState{};

// The project's own 30 reverb environments, in I3DL2 terms: wet/dry mix,
// room, room HF (mB), rolloff, decay time (s), decay HF ratio, reflections
// (mB), reflections delay (s), reverb (mB), reverb delay (s), diffusion,
// density (%), HF reference (Hz).
const XAUDIO2FX_REVERB_I3DL2_PARAMETERS ReverbPresetsI3dl2[kReverbPresetCount] = {
    {100, -1100, -2800, 0, 1.40f, 0.50f, -2600, 0.150f, -400, 0.040f, 80, 60, 5000},     // Forest
    {100, -10000, 0, 0, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100, 100, 5000},   // Default
    {100, -1000, -120, 0, 1.40f, 0.85f, -2500, 0.010f, 180, 0.012f, 100, 100, 5000},     // Generic
    {100, -1000, -6200, 0, 0.20f, 0.12f, -1200, 0.001f, 180, 0.002f, 100, 100, 5000},    // Padded cell
    {100, -1000, -500, 0, 0.45f, 0.80f, -1650, 0.002f, 50, 0.003f, 100, 100, 5000},      // Room
    {100, -1000, -1300, 0, 1.45f, 0.55f, -400, 0.007f, 1000, 0.011f, 100, 60, 5000},     // Bathroom
    {100, -1000, -5500, 0, 0.55f, 0.12f, -2400, 0.003f, -1300, 0.004f, 100, 100, 5000},  // Living room
    {100, -1000, -350, 0, 2.20f, 0.60f, -700, 0.012f, 120, 0.017f, 100, 100, 5000},      // Stone room
    {100, -1000, -500, 0, 4.20f, 0.58f, -1400, 0.020f, -300, 0.030f, 100, 100, 5000},    // Auditorium
    {100, -1000, -550, 0, 3.80f, 0.70f, -1250, 0.020f, -150, 0.029f, 100, 100, 5000},    // Concert hall
    {100, -1000, 0, 0, 2.80f, 1.20f, -600, 0.015f, -350, 0.022f, 100, 100, 5000},        // Cave
    {100, -1000, -750, 0, 7.00f, 0.33f, -1600, 0.020f, -250, 0.030f, 100, 100, 5000},    // Arena
    {100, -1000, -1000, 0, 9.50f, 0.25f, -1800, 0.020f, -350, 0.030f, 100, 100, 5000},   // Hangar
    {100, -1000, -4200, 0, 0.28f, 0.10f, -1900, 0.002f, -1900, 0.030f, 100, 100, 5000},  // Carpeted hallway
    {100, -1000, -350, 0, 1.45f, 0.60f, -1800, 0.007f, 50, 0.011f, 100, 100, 5000},      // Hallway
    {100, -1000, -250, 0, 2.60f, 0.75f, -1200, 0.013f, 230, 0.020f, 100, 100, 5000},     // Stone corridor
    {100, -1000, -300, 0, 1.50f, 0.85f, -1000, 0.007f, -150, 0.011f, 100, 100, 5000},    // Alley
    {100, -1000, -800, 0, 1.45f, 0.65f, -2800, 0.007f, -1700, 0.011f, 100, 100, 5000},   // City
    {100, -1000, -2600, 0, 1.40f, 0.21f, -2900, 0.300f, -1600, 0.100f, 30, 100, 5000},   // Mountains
    {100, -1000, -1000, 0, 1.45f, 0.80f, -10000, 0.061f, 450, 0.025f, 100, 100, 5000},   // Quarry
    {100, -1000, -2000, 0, 1.45f, 0.55f, -2500, 0.179f, -2400, 0.100f, 20, 100, 5000},   // Plain
    {100, -1000, 0, 0, 1.60f, 1.00f, -1350, 0.008f, -1200, 0.012f, 100, 100, 5000},      // Parking lot
    {100, -1000, -1000, 0, 2.80f, 0.15f, 300, 0.014f, 700, 0.021f, 80, 60, 5000},        // Sewer pipe
    {100, -1000, -4000, 0, 1.50f, 0.10f, -450, 0.007f, 1600, 0.011f, 100, 100, 5000},    // Underwater
    {100, -1000, -550, 0, 1.10f, 0.85f, -350, 0.005f, 450, 0.010f, 100, 100, 5000},      // Small room
    {100, -1000, -650, 0, 1.30f, 0.80f, -700, 0.010f, 250, 0.015f, 100, 100, 5000},      // Medium room
    {100, -1000, -650, 0, 1.50f, 0.80f, -1100, 0.020f, 10, 0.030f, 100, 100, 5000},      // Large room
    {100, -1000, -650, 0, 1.80f, 0.70f, -1300, 0.015f, -150, 0.030f, 100, 100, 5000},    // Medium hall
    {100, -1000, -650, 0, 1.80f, 0.70f, -2000, 0.030f, -500, 0.060f, 100, 100, 5000},    // Large hall
    {100, -1000, -200, 0, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100, 75, 5000},            // Plate
};

namespace {

// Uses the runtime table's CoCreateInstance when it is set and the system one otherwise, always
// with no outer object.
HRESULT ComCreate(REFCLSID clsid, DWORD context, REFIID iid, void** object)
{
    auto create = RuntimeApiTable.CoCreateInstance ? RuntimeApiTable.CoCreateInstance : &::CoCreateInstance;
    return create(clsid, nullptr, context, iid, object);
}

// Fields with no I3DL2 counterpart get fixed values; the rest are derived from the I3DL2 record
// below.
void ReverbConvert(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* in, XAUDIO2FX_REVERB_PARAMETERS* out)
{
    std::memset(out, 0, sizeof(*out));
    out->RearDelay = 5;
    out->PositionLeft = 6;
    out->PositionRight = 6;
    out->PositionMatrixLeft = 27;
    out->PositionMatrixRight = 27;
    out->RoomSize = 100;
    out->LowEQCutoff = 4;
    out->HighEQCutoff = 6;
    // Hundredths of a decibel become decibels: -1000 gives -10.
    out->RoomFilterMain = static_cast<float>(in->Room) / 100.0f;
    out->RoomFilterHF = static_cast<float>(in->RoomHF) / 100.0f;
    // A DecayHFRatio of 1 or more lowers the low-EQ gain and lengthens the decay; below 1 lowers
    // the high-EQ gain. Ratio 0.5 gives 4 * log10 = -1.2, truncated to -1, so HighEQGain 7; ratio
    // 0.12 gives -3, so 5; ratio 1.2 gives 0, so LowEQGain 8 and DecayTime times 1.2.
    if (in->DecayHFRatio >= 1.0f) {
        int index = static_cast<int>(-4.0 * std::log10(in->DecayHFRatio));
        // The clamp keeps the EQ gain at 0 or above.
        if (index < -8) index = -8;
        out->LowEQGain = static_cast<BYTE>(index < 0 ? index + 8 : 8);
        out->HighEQGain = 8;
        out->DecayTime = in->DecayTime * in->DecayHFRatio;
    } else {
        int index = static_cast<int>(4.0 * std::log10(in->DecayHFRatio));
        if (index < -8) index = -8;
        out->LowEQGain = 8;
        out->HighEQGain = static_cast<BYTE>(index < 0 ? index + 8 : 8);
        out->DecayTime = in->DecayTime;
    }
    // Seconds become milliseconds clamped to 1..299: 0.150 gives 150, 0.001 gives 1.
    float reflectionsDelay = in->ReflectionsDelay * 1000.0f;
    if (reflectionsDelay >= 300.0f) reflectionsDelay = 299.0f;
    if (reflectionsDelay <= 1.0f) reflectionsDelay = 1.0f;
    out->ReflectionsDelay = static_cast<UINT>(reflectionsDelay);
    // Capped at 84 ms, with no lower clamp: 0.040 gives 40.
    float reverbDelay = in->ReverbDelay * 1000.0f;
    if (reverbDelay >= 85.0f) reverbDelay = 84.0f;
    out->ReverbDelay = static_cast<BYTE>(reverbDelay);
    out->ReflectionsGain = static_cast<float>(in->Reflections) / 100.0f;
    out->ReverbGain = static_cast<float>(in->Reverb) / 100.0f;
    // Diffusion 0..100 maps to 0..15: 80 gives 12, 100 gives 15.
    out->EarlyDiffusion = static_cast<BYTE>(15.0f * in->Diffusion / 100.0f);
    out->LateDiffusion = out->EarlyDiffusion;
    out->Density = in->Density;
    out->RoomFilterFreq = in->HFReference;
    out->WetDryMix = in->WetDryMix;
}

// The listener sits at the origin facing +z with +y up; its cone lives in the shared state so the
// pointer stays valid.
void X3DListenerSet()
{
    SoundWinStateRecord& s = SoundWinState;
    s.x3dListenerCone = X3DAUDIO_CONE{2.6179940f, 5.7595868f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
    s.x3dListener = X3DAUDIO_LISTENER{};
    s.x3dListener.OrientFront = {0, 0, 1};
    s.x3dListener.OrientTop = {0, 1, 0};
    s.x3dListener.pCone = &s.x3dListenerCone;
}

const char16_t* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? u"OK" : u"NO"; }

// Returning TRUE keeps the enumeration going; null strings are logged as empty.
BOOL CALLBACK SoundWinDriverLogProc(GUID*, LPCWSTR description, LPCWSTR module, void*)
{
    LogFormatAddWide(u"Module Name : %15s   Description : %s ", module ? module : u"", description ? description : u"");
    return TRUE;
}

// Needs directSound to exist. The DLL is loaded only to enumerate devices and is freed at the end,
// or at once if the lookup fails, in which case module is null and not freed twice.
void DirectSoundDeviceReport()
{
    SoundWinStateRecord& s = SoundWinState;
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    s.directSound->GetCaps(&caps);
    LogIndentUp();
    LogTextAddWide(u"DirectSound デバイスを列挙します\n");
    HMODULE module = LoadLibraryW(u"DSound.DLL");
    if (!module) {
        LogTextAddWide(u"DSOUND.DLL のロードに失敗しました\n");
    } else {
        auto enumerate = reinterpret_cast<HRESULT(WINAPI*)(LPDSENUMCALLBACKW, void*)>(
            GetProcAddress(module, "DirectSoundEnumerateW"));
        if (!enumerate) {
            FreeLibrary(module);
            module = nullptr;
            LogTextAddWide(u"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        } else {
            enumerate(SoundWinDriverLogProc, nullptr);
        }
    }
    LogFormatAddWide(u"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                     caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
    LogFormatAddWide(u"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                     caps.dwFreeHwMemBytes / 1024.0);
    LogTextAddWide(u"利用可能サンプリング精度\n");
    LogFormatAddWide(u"  Primary    16bit = %s  8bit = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                     OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    LogFormatAddWide(u"  Secondary  16bit = %s  8bit = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                     OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    LogTextAddWide(u"利用可能チャンネル\n");
    LogFormatAddWide(u"  Primary    MONO = %s   STEREO = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                     OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    LogFormatAddWide(u"  Secondary  MONO = %s   STEREO = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                     OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    if (module) FreeLibrary(module);
    LogIndentDown();
}

// A 400-byte buffer of 16-bit stereo at 44100 Hz holds 100 frames; it is zeroed and loops until
// SoundWinShutDown. Failures are only logged and leave silentBuffer null.
void DirectSoundSilentBuffer()
{
    SoundWinStateRecord& s = SoundWinState;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = (s.softwareLocation ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC) | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    if (s.directSound->CreateSoundBuffer(&desc, &s.silentBuffer, nullptr) != DS_OK) {
        LogTextAddWide(u"無音バッファの作成に失敗しました");
        s.silentBuffer = nullptr;
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Lock may return the span as two regions; both are zeroed.
    if (s.silentBuffer->Lock(0, 400, &p1, &n1, &p2, &n2, 0) != DS_OK) {
        LogTextAddWide(u"無音バッファのロックに失敗しました");
        s.silentBuffer->Release();
        s.silentBuffer = nullptr;
        return;
    }
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    s.silentBuffer->Unlock(p1, n1, p2, n2);
    s.silentBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

// Returns 0 with the engine, mastering voice, presets, channel data and X3DAudio ready, else -1.
// Partly made objects stay for XAudio2Release, which SoundWinStartUp calls on failure.
int XAudio2Start()
{
    SoundWinStateRecord& s = SoundWinState;
    LogTextAddWide(u"XAudio2 の初期化を行います\n");
    s.xaudio2Module = LoadLibraryW(u"XAudio2_8.dll");
    if (s.xaudio2Module) {
        LogTextAddWide(u"XAudio2_8.dll を使用します\n");
        // Any of these entry points may be null; reverb creation and the 3D calculation check
        // theirs at use.
        s.XAudio2Create = reinterpret_cast<decltype(s.XAudio2Create)>(GetProcAddress(s.xaudio2Module, "XAudio2Create"));
        s.CreateAudioReverb =
            reinterpret_cast<decltype(s.CreateAudioReverb)>(GetProcAddress(s.xaudio2Module, "CreateAudioReverb"));
        s.X3DAudioInitialize =
            reinterpret_cast<decltype(s.X3DAudioInitialize)>(GetProcAddress(s.xaudio2Module, "X3DAudioInitialize"));
        s.X3DAudioCalculate =
            reinterpret_cast<decltype(s.X3DAudioCalculate)>(GetProcAddress(s.xaudio2Module, "X3DAudioCalculate"));
        LogTextAddWide(u"XAudio2 インターフェースの取得と初期化を行います....  ");
        const HRESULT hr = s.XAudio2Create ? s.XAudio2Create(&s.xaudio2, 0, 0xFFFFFFFFu) : E_FAIL;
        if (FAILED(hr) || !s.xaudio2) {
            LogTextAddWide(u"初期化に失敗しました\n");
            LogFormatAddWide(u"エラーコード %x", static_cast<unsigned>(hr));
            return -1;
        }
        LogTextAddWide(u"成功 Ver2.8\n");
        if (FAILED(s.xaudio2->CreateMasteringVoice(&s.masteringVoice, XAUDIO2_DEFAULT_CHANNELS,
                                                   static_cast<UINT>(SoundSystemState.outputRate), 0, nullptr, nullptr,
                                                   AudioCategory_GameEffects))) {
            LogTextAddWide(u"XAudio2MasteringVoiceの作成に失敗しました\n");
            return -1;
        }
        // The presets are converted once here; voice creation and ReverbPresetCopy read
        // reverbPresets.
        for (int i = 0; i < kReverbPresetCount; ++i) ConvertReverbParamNew(&ReverbPresetsI3dl2[i], &s.reverbPresets[i]);
        s.output = s.xaudio2;
        // The tail: the speakers and the 3D calculation.
        DWORD mask = 0;
        s.masteringVoice->GetChannelMask(&mask);
        s.channelMask = mask;
        s.outputChannels = 0;
        // Counts set bits, each m &= m - 1 clearing the lowest: mask 0x3F gives 6.
        for (DWORD m = mask; m; m &= m - 1) ++s.outputChannels;
        // 343.5 is passed as the speed of sound, used for the Doppler factor.
        if (s.X3DAudioInitialize) s.X3DAudioInitialize(mask, 343.5f, s.x3dInstance);
        return 0;
    }
    // Earlier versions come through COM; this system lists XAudio2 2.7.
    LogTextAddWide(u"XAudio2 インターフェースの取得を行います....  ");
    static const GUID kXAudio27 = {0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
    static const GUID kIidXAudio27 = {0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
    void* object = nullptr;
    // This path always ends in -1; any object obtained is released at once.
    if (FAILED(ComCreate(kXAudio27, CLSCTX_ALL, kIidXAudio27, &object)) || !object) {
        LogTextAddWide(u"XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    // No 2.7 class exists on this platform; an object here would be foreign.
    static_cast<IUnknown*>(object)->Release();
    return -1;
}

// The mastering voice goes before the engine and the engine before the module; the entry-point
// pointers are cleared because they point into the unloaded module.
void XAudio2Release()
{
    SoundWinStateRecord& s = SoundWinState;
    if (s.masteringVoice) s.masteringVoice->DestroyVoice();
    s.masteringVoice = nullptr;
    if (s.xaudio2) s.xaudio2->Release();
    s.xaudio2 = nullptr;
    if (s.xaudio2Module) FreeLibrary(s.xaudio2Module);
    s.xaudio2Module = nullptr;
    s.XAudio2Create = nullptr;
    s.CreateAudioReverb = nullptr;
    s.X3DAudioInitialize = nullptr;
    s.X3DAudioCalculate = nullptr;
}

// Returns -1 with directSound and primaryBuffer null on any failure up to the primary buffer;
// later steps only log.
int DirectSoundStart()
{
    SoundWinStateRecord& s = SoundWinState;
    LogTextAddWide(u"DirectSound の初期化を行います\n");
    LogTextAddWide(u"DirectSound インターフェースの取得を行います....  ");
    if (FAILED(ComCreate(CLSID_DirectSound, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&s.directSound))) ||
        !s.directSound) {
        LogTextAddWide(u"DirectSoundインターフェースの取得に失敗しました\n");
        s.directSound = nullptr;
        return -1;
    }
    LogTextAddWide(u"成功\n");
    LogTextAddWide(u"引き続きインターフェースの初期化処理...  ");
    bool failed = false;
    const HRESULT hr = s.directSound->Initialize(nullptr);
    if (FAILED(hr)) {
        LogTextAddWide(u"初期化に失敗しました\n");
        LogFormatAddWide(u"エラーコード %x", static_cast<unsigned>(hr));
        failed = true;
    } else {
        LogTextAddWide(u"成功\n");
        // The priority level is set against the desktop window, with no window of the program's
        // own.
        if (FAILED(s.directSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
            LogTextAddWide(u"DirectSoundの協調レベルの設定に失敗しました\n");
            failed = true;
        }
    }
    if (!failed) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (s.softwareLocation ? DSBCAPS_LOCSOFTWARE : 0u);
        if (FAILED(s.directSound->CreateSoundBuffer(&desc, &s.primaryBuffer, nullptr))) {
            LogTextAddWide(u"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
            failed = true;
        }
    }
    if (failed) {
        if (s.primaryBuffer) s.primaryBuffer->Release();
        s.primaryBuffer = nullptr;
        s.directSound->Release();
        s.directSound = nullptr;
        return -1;
    }
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    s.directSound->GetCaps(&caps);
    WAVEFORMATEX primary{};
    primary.wFormatTag = WAVE_FORMAT_PCM;
    // Trace: stereo 16-bit caps with a 48000 Hz maximum give 44100 Hz, nBlockAlign 4 and 176400
    // bytes a second.
    primary.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    primary.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
    primary.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    primary.nBlockAlign = static_cast<WORD>(primary.nChannels * primary.wBitsPerSample / 8);
    primary.nAvgBytesPerSec = primary.nBlockAlign * primary.nSamplesPerSec;
    // A refused format is only logged; start-up still succeeds.
    if (FAILED(s.primaryBuffer->SetFormat(&primary)))
        LogTextAddWide(u"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    s.output = s.directSound;
    DirectSoundSilentBuffer();
    DirectSoundDeviceReport();
    return 0;
}

void DirectMusicRelease()
{
    SoundWinStateRecord& s = SoundWinState;
    // The performance is stopped and closed down before its release.
    if (s.musicPerformance) {
        s.musicPerformance->Stop(nullptr, nullptr, 0, 0);
        s.musicPerformance->CloseDown();
        s.musicPerformance->Release();
    }
    s.musicPerformance = nullptr;
    if (s.musicLoader) s.musicLoader->Release();
    s.musicLoader = nullptr;
}

// MIDI mode 1: the loader, the performance, the port report and the audio
// start, whose DirectSound object becomes the output. 1 when there is no
// DirectMusic (start over on the sequencer), -1 on a later failure.
int DirectMusicStart()
{
    SoundWinStateRecord& s = SoundWinState;
    s.xaudio2Switch = 0;
    LogTextAddWide(u"DirectSound8 の初期化を行います\n");
    constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
    if (FAILED(ComCreate(CLSID_DirectMusicLoader, kInProcess, IID_IDirectMusicLoader8,
                         reinterpret_cast<void**>(&s.musicLoader))) ||
        !s.musicLoader) {
        s.musicLoader = nullptr;
        LogTextAddWide(u"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
        LogTextAddWide(u"前バージョンでの初期化処理に移ります\n");
        s.midiMode = 0;
        return 1;
    }
    bool failed = false;
    if (FAILED(ComCreate(CLSID_DirectMusicPerformance, kInProcess, IID_IDirectMusicPerformance8,
                         reinterpret_cast<void**>(&s.musicPerformance))) ||
        !s.musicPerformance) {
        s.musicPerformance = nullptr;
        LogTextAddWide(u"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
        failed = true;
    }
    if (!failed) {
        IDirectMusic* music = nullptr;
        IDirectMusic8* music8 = nullptr;
        if (FAILED(ComCreate(CLSID_DirectMusic, CLSCTX_INPROC_SERVER, IID_IDirectMusic,
                             reinterpret_cast<void**>(&music))) ||
            !music) {
            LogTextAddWide(u"DirectMusic オブジェクトの取得に失敗しました\n");
            failed = true;
        } else if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music8))) || !music8) {
            LogTextAddWide(u"DirectMusic8 オブジェクトの取得に失敗しました\n");
            failed = true;
        } else {
            // EnumPort returns S_OK for each port, so the loop ends past the last one.
            for (DWORD index = 0;; ++index) {
                DMUS_PORTCAPS caps{};
                caps.dwSize = sizeof(caps);
                if (music8->EnumPort(index, &caps) != S_OK) break;
                // One extra element so the copied description always ends with a terminator.
                char16_t description[DMUS_MAX_DESCRIPTION + 1] = {};
                std::memcpy(description, caps.wszDescription, sizeof caps.wszDescription);
                LogFormatAddWide(u"%s  Device%d:%s ",
                                 caps.dwClass == DMUS_PC_OUTPUTCLASS ? u"Output port" : u"Input port",
                                 static_cast<int>(index), description);
            }
        }
        if (music8) music8->Release();
        if (music) music->Release();
    }
    if (!failed) {
        DMUS_AUDIOPARAMS params{};
        params.dwSize = sizeof(params);
        params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
        params.dwFeatures = DMUS_AUDIOF_ALL;
        params.dwSampleRate = 44100;
        // InitAudio makes the DirectSound object into s.directSound, which then becomes the
        // output.
        if (FAILED(s.musicPerformance->InitAudio(nullptr, &s.directSound, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB,
                                                 64, DMUS_AUDIOF_ALL, &params)) ||
            !s.directSound) {
            s.directSound = nullptr;
            LogTextAddWide(u"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
            failed = true;
        }
    }
    if (failed) {
        // The sound system's end (nothing of it has started yet), and what
        // this start made.
        SoundSystemShutDown();
        DirectMusicRelease();
        return -1;
    }
    s.output = s.directSound;
    return 0;
}

// Each pass holds the two locks one after the other, never together, then sleeps 10 ms, so at most
// about 100 passes a second. It ends on threadStop 1 or when the system is no longer initialised,
// and sets 2 on exit.
DWORD WINAPI SoundWinThreadMain(void*)
{
    while (SoundWinState.threadStop.load() != 1 && SoundSystemState.initialised.load()) {
        KY_LOCK_ENTER(SoundLock());
        StreamSoundsProcess();
        StoppedSoundsRemove();
        LockLeave(SoundLock());
        KY_LOCK_ENTER(SoftSoundLock());
        SoftPlayersFeed();
        LockLeave(SoftSoundLock());
        Sleep(10);
    }
    SoundWinState.threadStop = 2;
    return 0;
}

}  // namespace

// ReverbConvert has no failure path, so both converters return 0.
int ConvertReverbParamNew(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native)
{
    ReverbConvert(i3dl2, native);
    native->DisableLateField = 0;
    return 0;
}

int ConvertReverbParamOld(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native)
{
    ReverbConvert(i3dl2, native);
    return 0;
}

// -1 unless XAudio2 is in use; a null record returns 0 before the range check; valid presets run 0
// to kReverbPresetCount - 1.
int ReverbPresetCopy(XAUDIO2FX_REVERB_PARAMETERS* record, int preset)
{
    if (!SoundWinState.xaudio2Switch || !SoundWinState.xaudio2) return -1;
    if (!record) return 0;
    if (preset < 0 || preset >= kReverbPresetCount) return -1;
    std::memcpy(record, &SoundWinState.reverbPresets[preset], 52);
    return 0;
}

int SoundBackendReady() { return SoundWinState.output != nullptr ? 1 : 0; }

// Read only by SoundWinStartUp, so a change takes effect at the next start.
int SoundWinXAudio2SwitchSet(int32_t on)
{
    SoundWinState.xaudio2Switch = on ? 1 : 0;
    return 0;
}

int SoundWinMidiModeSet(int32_t mode)
{
    SoundWinState.midiMode = mode;
    return 0;
}

// A started back end refuses a second start. DirectMusicStart returning 1 has already cleared
// midiMode and xaudio2Switch, so it falls straight to DirectSound. A failed XAudio2 start is
// released and the switch cleared before DirectSound is tried; each success sets up the listener.
int SoundWinStartUp()
{
    SoundWinStateRecord& s = SoundWinState;
    if (s.output) return -1;
    if (s.midiMode == 1) {
        const int started = DirectMusicStart();
        if (started < 0) return -1;
        if (started == 0) {
            DirectSoundSilentBuffer();
            DirectSoundDeviceReport();
            X3DListenerSet();
            return 0;
        }
    }
    if (s.xaudio2Switch) {
        if (XAudio2Start() == 0) {
            X3DListenerSet();
            return 0;
        }
        XAudio2Release();
        s.output = nullptr;
        // Clearing the switch makes the thread log and ReverbPresetCopy see DirectSound.
        s.xaudio2Switch = 0;
    }
    if (DirectSoundStart() < 0) return -1;
    X3DListenerSet();
    return 0;
}

int SoundWinThreadStart()
{
    SoundWinStateRecord& s = SoundWinState;
    s.thread = nullptr;
    s.threadStop = 0;
    // The thread exists only when threadSetting is above 1; it is created suspended so its
    // priority is set before it runs. A failed creation still returns 0, with thread null.
    if (MainWindowState.threadSetting > 1) {
        s.thread = CreateThread(nullptr, 0, SoundWinThreadMain, nullptr, CREATE_SUSPENDED, &s.threadId);
        if (s.thread) {
            SetThreadPriority(s.thread, THREAD_PRIORITY_TIME_CRITICAL);
            ResumeThread(s.thread);
        }
    }
    LogTextAddWide(s.xaudio2Switch ? u"XAudio2 の初期化は正常に終了しました\n"
                                   : u"DirectSound の初期化は正常に終了しました\n");
    return 0;
}

int SoundWinThreadStop()
{
    SoundWinStateRecord& s = SoundWinState;
    // -1 when no back end started; 0 when no thread runs.
    if (!SoundBackendReady()) return -1;
    if (!s.thread) return 0;
    s.threadStop = 1;
    // The thread never waits for the main thread: wait for it to end, so
    // that nothing it uses goes away under it.
    WaitForSingleObject(s.thread, INFINITE);
    CloseHandle(s.thread);
    s.thread = nullptr;
    return 0;
}

// DirectMusic goes first, then XAudio2 or the DirectSound buffers, then the device. Clearing
// output makes SoundBackendReady report 0 and lets SoundWinStartUp run again.
int SoundWinShutDown()
{
    SoundWinStateRecord& s = SoundWinState;
    if (s.midiMode == 1) DirectMusicRelease();
    if (s.xaudio2) {
        XAudio2Release();
    } else if (s.directSound) {
        // Each buffer is stopped before its release.
        if (s.primaryBuffer) {
            s.primaryBuffer->Stop();
            s.primaryBuffer->Release();
        }
        if (s.silentBuffer) {
            s.silentBuffer->Stop();
            s.silentBuffer->Release();
        }
        s.primaryBuffer = nullptr;
        s.silentBuffer = nullptr;
        s.directSound->Release();
        s.directSound = nullptr;
        LogTextAddWide(u"DirectSound の終了処理は正常に終了しました\n");
    }
    s.output = nullptr;
    return 0;
}

}  // namespace KyLib

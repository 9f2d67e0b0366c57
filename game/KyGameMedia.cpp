// Start-up: sprite sheets, fonts and the save file; the sound and music
// caches; writing the save file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KyGame.h"

namespace {

const char* const kFontFace = "ＭＳ 明朝";
const char* const kSavePath = "save\\SAVE.dat";
const char* const kSaveTempPath = "save\\SAVE.tmp";

struct SheetEntry {
    const char* file;
    int count, columns, rows, width, height;
    int32_t* handles;
};

const char* const kSoundFiles[kSoundCount] = {
    "sound\\enter.wav",  "sound\\corsor.wav",  "sound\\cancel.wav", "sound\\shot.wav",
    "sound\\out.wav",    "sound\\coin.wav",    "sound\\hole.wav",   "sound\\goal.wav",
    "sound\\BANANA.wav", "sound\\attack.wav",  "sound\\dash.wav",   "sound\\start.wav",
    "sound\\jump.wav",   "sound\\torisan.wav", "sound\\bomb.wav",   "sound\\metalhit.wav",
};

// The save file goes through the C library, which wants '/' between folders.
void NativePath(const char* path, char* out, size_t size)
{
    size_t i = 0;
    for (; path[i] != 0 && i + 1 < size; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = 0;
}

FILE* OpenGameFile(const char* path, const char* mode)
{
    char native[64];
    NativePath(path, native, sizeof(native));
    return std::fopen(native, mode);
}

void PutInt32(unsigned char* out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t GetInt32(const unsigned char* in)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// The save for reading, only when it is a regular file: a folder in its
// place is no save, and a pipe must not hold the start-up waiting for a
// writer (hence the open that does not wait).
FILE* OpenSaveForReading(const char* path)
{
    char native[64];
    NativePath(path, native, sizeof(native));
    const int fd = open(native, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    FILE* file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) close(fd);
    return file;
}

// Makes a rename inside the folder of path last through a power loss.
// Folders that cannot be synced at all (EINVAL) are taken as they are.
int32_t SyncFolderOf(const char* native)
{
    char folder[64];
    std::snprintf(folder, sizeof(folder), "%s", native);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) std::snprintf(folder, sizeof(folder), ".");
    else *slash = 0;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced ? 0 : -1;
}

}  // namespace

int32_t GameInit()
{
    Eng.SetColorKey(255, 0, 255);
    const SheetEntry sheets[] = {
        {"media\\char.png", 14, 14, 1, kCharWidth, kCharHeight, G.CharFrames},
        {"media\\enemy.png", 4, 4, 1, kCharWidth, kCharHeight, G.EnemyFrames},
        {"media\\boss.png", 1, 1, 1, 64, 64, G.BossFrame},
        {"media\\boss2.png", 2, 2, 1, 155, 132, G.Boss2Frames},
        {"media\\boss3.png", 3, 3, 1, 84, 138, G.Boss3Frames},
        {"media\\mobchar.png", 10, 10, 1, kCharWidth, kCharHeight, G.MobCharFrames},
        {"media\\block.png", 30, 10, 3, kCellSize, kCellSize, G.BlockFrames},
        {"media\\object.png", 14, 14, 1, kCellSize, kCellSize, G.ObjectFrames},
        {"media\\manual.png", 4, 1, 4, 540, 250, G.ManualFrames},
        {"media\\JK.png", 8, 8, 1, kCharWidth, kCharHeight, G.JKFrames},
        {"media\\back.png", 10, 5, 2, 320, 240, G.BackFrames},
    };
    for (const SheetEntry& s : sheets) {
        if (Eng.LoadSpriteSheet(s.file, s.count, s.columns, s.rows, s.width, s.height, s.handles, 0) == -1) return -1;
    }
    std::memset(G.MusicHandles, 0, sizeof(G.MusicHandles));
    std::memset(G.SoundHandles, 0, sizeof(G.SoundHandles));
    Eng.SetDefaultFontName(kFontFace, -1);
    for (int i = 0; i < kFontCount; ++i)
        G.FontHandles[i] = Eng.CreateFontToHandle(kFontFace, 2 * i, 30, -1, -1, -1, 0, -1);
    G.MessageTimer = LoadSaveFile();
    return 1;
}

int32_t LoadSaveFile()
{
    FILE* file = OpenSaveForReading(kSavePath);
    if (file == nullptr) return 0;
    unsigned char bytes[12];
    size_t got = std::fread(bytes, 1, sizeof(bytes), file);
    // A save that cannot be read was not loaded.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return 0;
    // A short file fills only the fields it holds whole bytes of.
    int32_t* fields[3] = {&G.SaveData.Progress, &G.SaveData.TotalStars, &G.SaveData.ExtraFlag};
    for (size_t i = 0; i < 3; ++i) {
        size_t start = i * 4;
        if (got >= start + 4) {
            *fields[i] = GetInt32(bytes + start);
        } else if (got > start) {
            unsigned char partial[4];
            PutInt32(partial, *fields[i]);
            std::memcpy(partial, bytes + start, got - start);
            *fields[i] = GetInt32(partial);
        }
    }
    // Loaded values are brought into range before any scene reads them.
    ClampSaveData();
    return -kMessageFrames;
}

int32_t WriteSaveTemp()
{
    FILE* file = OpenGameFile(kSaveTempPath, "wb");
    if (file == nullptr) return -1;
    unsigned char bytes[12];
    PutInt32(bytes, G.SaveData.Progress);
    PutInt32(bytes + 4, G.SaveData.TotalStars);
    PutInt32(bytes + 8, G.SaveData.ExtraFlag);
    bool written = std::fwrite(bytes, sizeof(bytes), 1, file) == 1;
    // On the disk before it takes the save's name.
    bool synced = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    bool closed = std::fclose(file) == 0;
    return written && synced && closed ? 0 : -1;
}

int32_t CommitSaveTemp()
{
    char from[64], to[64];
    NativePath(kSaveTempPath, from, sizeof(from));
    NativePath(kSavePath, to, sizeof(to));
    if (std::rename(from, to) != 0) return -1;
    return SyncFolderOf(to);
}

int32_t WriteSaveFile()
{
    // The old save stays whole until the new one is complete on disk.
    G.MessageTimer = WriteSaveTemp() == 0 && CommitSaveTemp() == 0 ? kMessageFrames : 0;
    return G.MessageTimer == kMessageFrames ? 0 : -1;
}

void ClampSaveData()
{
    if (G.SaveData.Progress > kLastMainStage) G.SaveData.Progress = kLastMainStage;
    if (G.SaveData.Progress < 0) G.SaveData.Progress = 0;
    if (G.SaveData.TotalStars > kMaxTotalStars) G.SaveData.TotalStars = kMaxTotalStars;
}

bool ExtraUnlocked() { return (G.SaveData.ExtraFlag & 0xFF) != 0; }

void SetExtraUnlocked() { G.SaveData.ExtraFlag = (G.SaveData.ExtraFlag & ~0xFF) | 1; }

void PlayStageMusic(int32_t index)
{
    if (index < 0 || index >= kMusicCount) return;
    int32_t& entry = G.MusicHandles[index];
    if (entry == 0) {
        char path[32];
        if (index == 0) std::snprintf(path, sizeof(path), "music\\title.mid");
        else std::snprintf(path, sizeof(path), "music\\music%02d.mid", index);
        entry = Eng.MusicFileLoad(path);
        if (entry == 0) entry = -1;
    }
    if (Eng.MusicHandleIsPlaying(entry) == 0) Eng.MusicPlaybackStart(entry, 3);
}

void StopAllMusic()
{
    for (int32_t handle : G.MusicHandles) Eng.MusicPlaybackStop(handle);
}

void PlaySound(GameSound sound)
{
    int32_t& slot = G.SoundHandles[sound];
    if (slot == 0) {
        slot = Eng.SoundFileLoad(kSoundFiles[sound], 3, -1);
        if (slot == 0) slot = -1;
    }
    Eng.SoundPlaybackStart(slot, 1, 1);
}

void SpawnEffect(EffectShape shape, float x, float y)
{
    for (int i = 0; i < kEffectSlots; ++i) {
        if (G.EffectSize[i] == 0) {
            G.EffectSize[i] = 1;
            G.EffectKind[i] = shape;
            G.EffectPos[i][0] = x;
            G.EffectPos[i][1] = y;
            return;
        }
    }
}

// Archive keys: their preparation, the scrambling XOR and reads that
// unscramble what they read.
#include <cstring>

#include "base/KyLock.h"
#include "base/KyProcessor.h"
#include "file/KyArchive.h"

namespace KyLib {

namespace {

constexpr ArchiveKeySettingsRecord DefaultKeySettings()
{
    ArchiveKeySettingsRecord settings{};
    settings.fillByte = 0x6B;
    settings.transformXor = 0x3D;
    settings.transformMultiplier = 0xA7;
    settings.transformAdd = 0x59;
    settings.alternateByte = 0x2E;
    return settings;
}

}  // namespace

constinit ArchiveKeySettingsRecord ArchiveKeySettings = DefaultKeySettings();

ArchiveKeySettingsRecord ArchiveKeySettingsDefault() { return DefaultKeySettings(); }

void ArchiveKeyPrepare(const char* keyString, uint8_t* key)
{
    const ArchiveKeySettingsRecord& s = ArchiveKeySettings;
    // An empty key string is no key string: it has no byte to repeat.
    const size_t length = keyString ? std::strlen(keyString) : 0;
    for (int i = 0; i < kArchiveKeyBytes; ++i)
        key[i] = length ? static_cast<uint8_t>(keyString[static_cast<size_t>(i) % length]) : s.fillByte;
    const uint8_t multiplier = static_cast<uint8_t>(s.transformMultiplier | 1);
    for (int i = 0; i < kArchiveKeyBytes; ++i)
        key[i] = static_cast<uint8_t>((key[i] ^ s.transformXor) * multiplier + s.transformAdd);
}

void ArchiveKeyAlternate(uint8_t* key) { std::memset(key, ArchiveKeySettings.alternateByte, kArchiveKeyBytes); }

namespace {

// 32 bytes of key run; the XOR of a buffer goes through memcpy, so that any
// alignment is fine, and becomes one vector load, XOR and store.
using KeyVector = uint8_t __attribute__((vector_size(32)));

// The key by reference: a 32-byte vector passed by value would change the
// calling convention between the clones built with and without AVX.
[[gnu::always_inline]] inline void XorVector(uint8_t* bytes, const KeyVector& key)
{
    KeyVector v;
    std::memcpy(&v, bytes, sizeof v);
    v ^= key;
    std::memcpy(bytes, &v, sizeof v);
}

}  // namespace

KY_VECTOR_CLONES void ArchiveKeyXor(void* buffer, int64_t length, int64_t position, const uint8_t* key)
{
    if (length <= 0) return;
    // The key rotated to the first byte's index and repeated over 96 bytes:
    // eight whole runs, held as three vectors that serve every block of 96
    // bytes, and then the shorter rest byte by byte.
    constexpr size_t kRun = 96;
    constexpr auto kKey = static_cast<size_t>(kArchiveKeyBytes);
    const auto first = static_cast<size_t>(((position % kArchiveKeyBytes) + kArchiveKeyBytes) % kArchiveKeyBytes);
    uint8_t run[kRun];
    std::memcpy(run, key + first, kKey - first);
    std::memcpy(run + kKey - first, key, first);
    std::memcpy(run + kKey, run, kKey);
    std::memcpy(run + 2 * kKey, run, 2 * kKey);
    std::memcpy(run + 4 * kKey, run, 4 * kKey);
    KeyVector k0, k1, k2;
    std::memcpy(&k0, run, sizeof k0);
    std::memcpy(&k1, run + 32, sizeof k1);
    std::memcpy(&k2, run + 64, sizeof k2);

    auto* bytes = static_cast<uint8_t*>(buffer);
    auto left = static_cast<uint64_t>(length);
    for (; left >= kRun; bytes += kRun, left -= kRun) {
        XorVector(bytes, k0);
        XorVector(bytes + 32, k1);
        XorVector(bytes + 64, k2);
    }
    for (size_t i = 0; i < left; ++i) bytes[i] ^= run[i];
}

[[gnu::hot]] int64_t ArchiveReadXor(void* buffer, int64_t length, PlainFileRecord* file, const uint8_t* key,
                                    int64_t keyPosition)
{
    if (length <= 0) return 0;
    const int64_t before = PlainFileTell(file);
    // Read in pieces that a 32-bit count holds.
    constexpr int64_t kPiece = 0x40000000;
    int64_t done = 0;
    while (done < length) {
        const auto piece = static_cast<uint32_t>(length - done < kPiece ? length - done : kPiece);
        const uint32_t read = PlainFileRead(static_cast<uint8_t*>(buffer) + done, 1, piece, file);
        done += read;
        if (read < piece) break;
    }
    while (PlainFileIdle(file) == 0) SleepMilliseconds(1);
    ArchiveKeyXor(buffer, done, keyPosition == -1 ? before : keyPosition, key);
    return done;
}

}  // namespace KyLib

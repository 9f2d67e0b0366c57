// Standard MIDI Files: the check every image passes before it is played, and
// the instruments a checked file selects.
#include <algorithm>
#include <cstring>

#include "MidiSynth.h"
#include "win/kymidi.h"

namespace KyPlatform {
namespace {

uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A variable-length number of at most four bytes inside [pos, end).
bool ReadVarLength(const uint8_t* data, size_t end, size_t* pos, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (*pos >= end) return false;
        const uint8_t b = data[(*pos)++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Walks the events of one track, handing every channel message (status and
// its one or two data bytes) to onChannel. False at the first event that
// leaves the track or is malformed.
template <class OnChannel>
bool TrackWalk(const uint8_t* data, size_t pos, size_t end, OnChannel onChannel)
{
    uint8_t running = 0;
    while (pos < end) {
        uint32_t delta;
        if (!ReadVarLength(data, end, &pos, &delta)) return false;
        if (pos >= end) return false;
        uint8_t status = data[pos];
        if (status & 0x80) {
            ++pos;
        } else {
            if (!running) return false;
            status = running;
        }
        if (status == 0xFF) {
            if (pos >= end) return false;
            const uint8_t type = data[pos++];
            uint32_t length;
            if (!ReadVarLength(data, end, &pos, &length) || length > end - pos) return false;
            pos += length;
            if (type == 0x2F) return true;  // end of track
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!ReadVarLength(data, end, &pos, &length) || length > end - pos) return false;
            pos += length;
            running = 0;
        } else if (status >= 0xF0) {
            return false;  // no other system message belongs in a file
        } else {
            running = status;
            const size_t bytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (bytes > end - pos) return false;
            for (size_t i = 0; i < bytes; ++i)
                if (data[pos + i] & 0x80) return false;
            onChannel(status, data[pos], bytes == 2 ? data[pos + 1] : 0);
            pos += bytes;
        }
    }
    return true;  // a track may end without its end-of-track event
}

// Walks every track of a Standard MIDI File; -1 when the file is malformed.
template <class OnChannel>
int SmfWalk(const uint8_t* data, size_t size, OnChannel onChannel)
{
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return -1;
    const uint32_t headerSize = Be32(data + 4);
    if (headerSize < 6 || headerSize > size - 8) return -1;
    const uint16_t format = Be16(data + 8);
    const uint16_t tracks = Be16(data + 10);
    const uint16_t division = Be16(data + 12);
    if (format > 2 || tracks == 0 || division == 0) return -1;
    if (division & 0x8000) {
        // Frames per second (negated) and ticks per frame.
        const int fps = -static_cast<int8_t>(division >> 8);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0) return -1;
    }
    size_t pos = 8 + static_cast<size_t>(headerSize);
    int found = 0;
    while (found < tracks && size - pos >= 8) {
        const uint32_t chunk = Be32(data + pos + 4);
        const size_t body = pos + 8;
        if (chunk > size - body) return -1;
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            if (!TrackWalk(data, body, body + chunk, onChannel)) return -1;
            ++found;
        }
        pos = body + chunk;
    }
    return found == tracks ? 0 : -1;
}

}  // namespace

int MidiImageCheck(const uint8_t* data, size_t size, size_t* smfOffset, size_t* smfSize)
{
    if (!data) return -1;
    size_t offset = 0;
    size_t length = size;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        if (std::memcmp(data + 8, "RMID", 4) != 0) return -1;
        const size_t formEnd = std::min<size_t>(size, 8 + static_cast<size_t>(Le32(data + 4)));
        size_t pos = 12;
        bool found = false;
        while (formEnd >= 8 && pos <= formEnd - 8) {
            const uint32_t chunk = Le32(data + pos + 4);
            if (chunk > formEnd - pos - 8) return -1;
            if (std::memcmp(data + pos, "data", 4) == 0) {
                offset = pos + 8;
                length = chunk;
                found = true;
                break;
            }
            pos += 8 + static_cast<size_t>(chunk) + (chunk & 1);
        }
        if (!found) return -1;
    }
    if (SmfWalk(data + offset, length, [](uint8_t, uint8_t, uint8_t) {}) != 0) return -1;
    if (smfOffset) *smfOffset = offset;
    if (smfSize) *smfSize = length;
    return 0;
}

std::vector<MidiPreset> MidiPresetsUsed(const uint8_t* smf, size_t size)
{
    // Every channel starts on the first instrument of its bank: the drum kit
    // on the percussion channel, the piano elsewhere.
    std::vector<MidiPreset> used = {{0, 0}, {kMidiDrumBank, 0}};
    uint8_t bank[16] = {};
    SmfWalk(smf, size, [&](uint8_t status, uint8_t a, uint8_t b) {
        const int channel = status & 0x0F;
        if ((status & 0xF0) == 0xB0 && a == 0) bank[channel] = b;  // bank select, the synthesizer's default style
        if ((status & 0xF0) != 0xC0) return;
        const MidiPreset preset =
            channel == kMidiDrumChannel ? MidiPreset{kMidiDrumBank, a} : MidiPreset{bank[channel], a};
        if (std::find(used.begin(), used.end(), preset) == used.end()) used.push_back(preset);
    });
    return used;
}

}  // namespace KyPlatform

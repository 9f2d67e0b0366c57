/*
 * Names the stage, replay and star-track files, reads them from the replay folder, and turns input
 * tracks to and from their run-length text.
 */
#include "StageTracks.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "KyGameRules.h"

// ok tells only whether the stream could be opened; the text is read either way.
std::string ReadFileBytes(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = in.good();
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Indices up to kLastMainStage give "stageNN.txt", numbered from 1 (index 0 is stage01.txt). Later
// ones give "exNN.txt", numbered from 1 after kLastMainStage.
std::string StageFileName(int stageIndex)
{
    char name[32];
    if (stageIndex <= kLastMainStage) std::snprintf(name, sizeof(name), "stage%02d.txt", stageIndex + 1);
    else std::snprintf(name, sizeof(name), "ex%02d.txt", stageIndex - kLastMainStage);
    return name;
}

std::string SourceMapdataDir() { return KY_MAPDATA_DIR; }
std::string ReplayDir() { return KY_REPLAY_DIR; }

// Drops the 4 characters of ".txt" and adds the seed, two digits at least: index 0, seed 1 gives
// "stage01.seed01.txt".
std::string ReplayFileName(int stageIndex, uint32_t seed)
{
    std::string name = StageFileName(stageIndex);
    name.resize(name.size() - 4);
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".seed%02u.txt", static_cast<unsigned>(seed));
    return name + suffix;
}

std::string StarTrackFileName(int stageIndex)
{
    std::string name = StageFileName(stageIndex);
    return name.substr(0, name.size() - 4) + ".stars.txt";
}

// Splits the file at each blank line, and each track keeps its own last newline. "3a\n\n5b\n"
// gives "3a\n" then "5b\n": end is moved past the first newline of the pair, and start skips the
// second. A file that could not be opened gives no tracks.
std::vector<std::string> ReadStarTracks(int stageIndex)
{
    bool ok = false;
    const std::string text = ReadFileBytes(ReplayDir() + "/" + StarTrackFileName(stageIndex), &ok);
    std::vector<std::string> tracks;
    size_t start = 0;
    while (ok && start < text.size()) {
        size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        else end += 1;
        tracks.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tracks;
}

std::string ReadReplay(int stageIndex, uint32_t seed)
{
    bool ok = false;
    std::string text = ReadFileBytes(ReplayDir() + "/" + ReplayFileName(stageIndex, seed), &ok);
    // Without a file for this seed, the stage's plain replay name is tried.
    if (!ok) text = ReadFileBytes(ReplayDir() + "/" + StageFileName(stageIndex), &ok);
    return ok ? text : std::string();
}

// Writes each run of equal inputs as its length and the letter 'a' + bits, 16 runs to a line and a
// space between runs: {4,4,4,0} becomes "3e 1a\n". No frames give "".
std::string EncodeTrack(const std::vector<uint8_t>& frames)
{
    std::string out;
    size_t i = 0;
    int perLine = 0;
    while (i < frames.size()) {
        size_t j = i;
        while (j < frames.size() && frames[j] == frames[i]) ++j;
        out += std::to_string(j - i);
        out += static_cast<char>('a' + frames[i]);
        if (++perLine == 16) {
            out += '\n';
            perLine = 0;
        } else {
            out += ' ';
        }
        i = j;
    }
    // A last line of fewer than 16 runs ends in a space; turning it into a newline makes every
    // line end in one.
    if (!out.empty() && out.back() == ' ') out.back() = '\n';
    return out;
}

// Digits build a count, and a letter 'a'..'h' adds that many frames of bits 0..7. It fails on a
// letter with no count, whitespace between a count and its letter, any other character, a count
// left at the end, or a count above 1000000. On failure, frames keeps what was decoded so far.
bool DecodeTrack(const std::string& text, std::vector<uint8_t>* frames)
{
    frames->clear();
    size_t count = 0;
    bool digits = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            count = count * 10 + static_cast<size_t>(ch - '0');
            digits = true;
            // The count is checked as each digit arrives, so it fails before it can grow any
            // further.
            if (count > 1000000) return false;
        } else if (ch >= 'a' && ch <= 'h') {
            if (!digits) return false;
            frames->insert(frames->end(), count, static_cast<uint8_t>(ch - 'a'));
            count = 0;
            digits = false;
        } else if (ch == ' ' || ch == '\n' || ch == '\r') {
            if (digits) return false;
        } else {
            return false;
        }
    }
    return !digits;
}

// The music: each song of the music folder is written as chord symbols and
// melody lines per section; the drums, the bass line and the accompaniment
// come from the named patterns of patterns.txt played over the chords. The
// result is a Standard MIDI File (format 1, General MIDI instruments) that
// ends exactly on its last bar line, so that it loops without a seam.
//
// A song file:
//   file NAME.mid            the file to write
//   gain PERCENT             optional, scales every part's volume
//   tempo BPM / meter 4/4
//   part ROLE PROGRAM [VOLUME [PAN]]   ROLE is melody, counter, harmony,
//                            bass or drums (program "-"); General MIDI
//                            program numbers count from 0
//   form A B A ...           the order the sections play in
//   section NAME [from OTHER]   a section, or a copy of another whose lines
//                            given here replace the copied ones
//     drums|bass|harmony PATTERN, fill PATTERN (drums of the last bar),
//     crash yes, octave melody|counter N
//     chords | C . Am . | F G7 |      one bar between bars marks; the tokens
//                            share the bar evenly, "." keeps the chord
//     melody | E5q G5e A5e G5h | ... notes: name, optional #/b, optional
//                            octave (else the previous one), length w h q e
//                            s or t (triplet eighth), optional "." (dotted)
//                            and "~" (tie); rests: r + length
// Every bar must add up to the metre, and the song must last 45 s to 2 min.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "MediaAudio.h"

namespace KyMedia {

namespace {

// BuildMusic reads the pattern book once. Then, for each song file in sorted order, it parses a
// Song, has an Arranger turn the form's sections into notes per MIDI channel, checks the length in
// seconds and writes the notes into file bytes. Every error is a std::runtime_error whose message
// starts with a path and line, so one bad song stops the whole build. The Arranger keeps two
// things between sections: the notes it has collected and the last harmony voicing, so the form is
// arranged strictly in order. All timing is in ticks at 480 per quarter, and pattern steps are
// sixteenths of 120 ticks.
constexpr int kTicksPerQuarter = 480;
constexpr int kTicksPerStep = kTicksPerQuarter / 4;  // patterns step in sixteenths
// BuildMusic checks the arranged length against these bounds; 32 bars of 4/4 at 120 BPM last
// 32*4*0.5 = 64 s, which is inside them.
constexpr double kShortestSeconds = 45, kLongestSeconds = 120;

// Every parse error goes through here, so the message starts with the location the caller gives: a
// 'path:line' or a section's recorded line.
[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

// Splits on any run of whitespace. A blank line gives an empty vector, which callers skip.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// ---------------------------------------------------------------- chords

struct Chord {
    int root = 0;                // pitch class
    std::vector<int> intervals;  // above the root, root first
    int bass = -1;               // pitch class of a slash bass, or -1
};

// Reads one letter A..G at `at` and an optional single '#' or 'b', and advances `at` past what it
// read. Anything but an upper-case A..G there fails.
int PitchClass(const std::string& text, size_t& at, const std::string& where)
{
    static const int kNatural[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (at >= text.size() || text[at] < 'A' || text[at] > 'G') Fail(where, "expected a note name in '" + text + "'");
    int pc = kNatural[text[at] - 'A'];
    ++at;
    if (at < text.size() && text[at] == '#') {
        ++pc;
        ++at;
    } else if (at < text.size() && text[at] == 'b') {
        --pc;
        ++at;
    }
    // Adding 12 before the modulo keeps a flat from going negative: Cb is 0-1 = -1, and (-1+12)%12
    // = 11.
    return (pc + 12) % 12;
}

// The root comes first. The text up to an optional '/' is looked up as the quality, and an empty
// quality is the major triad. The slash part must be exactly one note name, so 'C/E' sets bass 4
// but 'C/E7' fails.
Chord ParseChord(const std::string& text, const std::string& where)
{
    static const std::map<std::string, std::vector<int>> kQualities = {
        {"", {0, 4, 7}},         {"m", {0, 3, 7}},        {"7", {0, 4, 7, 10}},     {"m7", {0, 3, 7, 10}},
        {"maj7", {0, 4, 7, 11}}, {"dim", {0, 3, 6}},      {"aug", {0, 4, 8}},       {"sus4", {0, 5, 7}},
        {"sus2", {0, 2, 7}},     {"6", {0, 4, 7, 9}},     {"m6", {0, 3, 7, 9}},     {"add9", {0, 4, 7, 14}},
        {"dim7", {0, 3, 6, 9}},  {"m7b5", {0, 3, 6, 10}}, {"7sus4", {0, 5, 7, 10}}, {"madd9", {0, 3, 7, 14}},
    };
    Chord chord;
    size_t at = 0;
    chord.root = PitchClass(text, at, where);
    size_t slash = text.find('/', at);
    // With no slash, substr takes the rest of the text; with one, only what lies between the root
    // and the '/'. For example, 'Am7/G' gives the quality 'm7'.
    std::string quality = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    auto it = kQualities.find(quality);
    if (it == kQualities.end()) Fail(where, "unknown chord '" + text + "'");
    chord.intervals = it->second;
    if (slash != std::string::npos) {
        size_t b = slash + 1;
        chord.bass = PitchClass(text, b, where);
        if (b != text.size()) Fail(where, "unknown chord '" + text + "'");
    }
    return chord;
}

// ---------------------------------------------------------------- patterns

struct Pattern {
    std::string kind;                                       // drums, bass or harmony
    std::vector<std::pair<std::string, std::string>> rows;  // instrument (drums) and steps
    // Every row has this length, because LoadPatterns rejects a row whose length differs from the
    // first row's.
    int Steps() const { return static_cast<int>(rows.front().second.size()); }
};

using PatternBook = std::map<std::string, Pattern>;

// A line starting at column 0 names 'kind NAME', and the indented lines below it are that
// pattern's rows. The key is 'kind NAME', so bass and harmony patterns may share a name. Drum rows
// hold an instrument and a step string; bass and harmony rows hold only the step string.
PatternBook LoadPatterns(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    PatternBook book;
    Pattern* current = nullptr;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number);
        std::vector<std::string> w = Words(line);
        // A blank or comment line ends the current pattern, so an indented row after it fails as
        // being outside a pattern.
        if (w.empty() || w[0][0] == '#') {
            current = nullptr;
            continue;
        }
        // Indentation is judged on the raw line; the line is not empty here because it has words.
        bool indented = line[0] == ' ' || line[0] == '\t';
        if (!indented) {
            if (w.size() != 2 || (w[0] != "drums" && w[0] != "bass" && w[0] != "harmony"))
                Fail(where, "expected 'drums|bass|harmony NAME'");
            std::string key = w[0] + " " + w[1];
            if (book.count(key)) Fail(where, "pattern " + key + " is defined twice");
            // book[key] inserts the entry, and std::map keeps this pointer valid while later
            // patterns are added.
            current = &book[key];
            current->kind = w[0];
            continue;
        }
        if (!current) Fail(where, "pattern row outside a pattern");
        std::string name = current->kind == "drums" ? w.at(0) : "";
        std::string steps = current->kind == "drums" ? (w.size() > 1 ? w[1] : "") : w[0];
        if ((current->kind == "drums" && w.size() != 2) || (current->kind != "drums" && w.size() != 1))
            Fail(where, "bad pattern row");
        // Only the first row sets the length, and each later row must match it.
        if (!current->rows.empty() && steps.size() != current->rows.front().second.size())
            Fail(where, "pattern rows differ in length");
        current->rows.emplace_back(name, steps);
    }
    return book;
}

// Besides the lookup, the pattern's step count must equal the bar's. A 16-step pattern fits 4/4
// (4*16/4 = 16) but fails in 3/4 (12 steps).
const Pattern& FindPattern(const PatternBook& book, const std::string& kind, const std::string& name, int steps,
                           const std::string& where)
{
    auto it = book.find(kind + " " + name);
    if (it == book.end()) Fail(where, "no " + kind + " pattern '" + name + "'");
    if (it->second.Steps() != steps)
        Fail(where, kind + " pattern '" + name + "' has " + std::to_string(it->second.Steps()) +
                        " steps, the bar has " + std::to_string(steps));
    return it->second;
}

// Maps a drum row's instrument name to its percussion key; an unknown name fails the build.
int DrumNote(const std::string& name, const std::string& where)
{
    static const std::map<std::string, int> kDrums = {
        {"kick", 36},  {"rim", 37},  {"snare", 38},   {"clap", 39},   {"tom3", 45},     {"hat", 42},
        {"pedal", 44}, {"open", 46}, {"tom2", 47},    {"tom1", 50},   {"crash", 49},    {"ride", 51},
        {"bell", 53},  {"tamb", 54}, {"cowbell", 56}, {"shaker", 70}, {"triangle", 81}, {"wood", 76},
    };
    auto it = kDrums.find(name);
    if (it == kDrums.end()) Fail(where, "unknown drum '" + name + "'");
    return it->second;
}

// ---------------------------------------------------------------- songs

struct Note {
    // tick and length are in ticks, key is a MIDI note number and velocity a MIDI velocity.
    int tick, length, key, velocity;
};

// Filled by LoadSong. chords, melody and counter hold one entry per bar. The value "none" silences
// a pattern part, and an empty fill means the drums pattern plays every bar. where is the section
// line, used by errors raised while arranging.
struct Section {
    std::string name;
    std::vector<std::vector<std::string>> chords;  // per bar, the chord tokens
    std::vector<std::string> melody, counter;      // per bar, the note text
    std::string drums = "none", bass = "none", harmony = "none", fill;
    bool crash = false;
    // Added to the melody or counter keys at 12 semitones per unit.
    int melodyOctave = 0, counterOctave = 0;
    std::string where;
};

// channel comes from the role, not from the file; volume is scaled by the song's gain when
// written.
struct PartSetup {
    int program = 0, volume = 100, pan = 64, channel = 0;
    bool used = false;
};

struct Song {
    std::string file;
    double tempo = 120;
    // The metre's numerator and denominator, so 6/8 gives beats 6 and unit 8.
    int beats = 4, unit = 4;
    int gain = 100;  // percent, scales every part's volume
    std::map<std::string, PartSetup> parts;
    std::map<std::string, Section> sections;
    std::vector<std::string> form;
    // Sixteenth steps in a bar: 4/4 gives 16, while 3/4 and 6/8 each give 12.
    int StepsPerBar() const { return beats * 16 / unit; }
};

// Splits "| a b | c d |" into the texts between bar lines.
std::vector<std::string> Bars(const std::string& text, const std::string& where)
{
    std::vector<std::string> bars;
    // Text before the first '|' is ignored, and each later '|' closes a bar. '| a | b |' gives " a
    // " and " b ", and '||' gives an empty bar.
    size_t first = text.find('|');
    if (first == std::string::npos) Fail(where, "bars must be written between '|' marks");
    size_t at = first + 1;
    for (size_t next; (next = text.find('|', at)) != std::string::npos; at = next + 1)
        bars.push_back(text.substr(at, next - at));
    // Only whitespace may follow the last '|', so a bar without a closing mark fails instead of
    // being dropped.
    if (text.find_first_not_of(" \t\r", at) != std::string::npos) Fail(where, "text after the last '|'");
    return bars;
}

// Top-level keys set the song. A 'section' line makes that section current, and the section keys
// below it apply to it. A line whose key or word count matches nothing fails. Sections not named
// in the form are parsed but never played.
Song LoadSong(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    Song song;
    // The role fixes the MIDI channel. Drums use channel index 9, the General MIDI percussion
    // channel.
    static const std::map<std::string, int> kChannels = {
        {"melody", 0}, {"counter", 1}, {"harmony", 2}, {"bass", 3}, {"drums", 9}};
    Section* section = nullptr;
    std::set<std::string>* replaced = nullptr;
    // For each section, records which of chords, melody and counter its own lines have started. A
    // section copied with 'from' then clears a copied list only on its first line of that kind,
    // and later lines append.
    std::map<std::string, std::set<std::string>> replacedBy;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number);
        std::vector<std::string> w = Words(line);
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& key = w[0];
        // The raw text after the key, which holds the bar marks for chords, melody and counter.
        std::string rest = line.substr(line.find(key) + key.size());
        if (key == "file" && w.size() == 2) {
            song.file = w[1];
        } else if (key == "gain" && w.size() == 2) {
            // atoi gives 0 for text that is not a number, which silences every part.
            song.gain = std::atoi(w[1].c_str());
        } else if (key == "tempo" && w.size() == 2) {
            song.tempo = std::atof(w[1].c_str());
        } else if (key == "meter" && w.size() == 2 &&
                   std::sscanf(w[1].c_str(), "%d/%d", &song.beats, &song.unit) == 2) {
            // The bar must be whole sixteenths: 6/8 gives 96/8 = 12 steps, while 5/32 gives 80 %
            // 32 = 16 and fails.
            if ((song.beats * 16) % song.unit) Fail(where, "the bar must be whole sixteenths");
        } else if (key == "part" && w.size() >= 3 && kChannels.count(w[1])) {
            PartSetup setup;
            setup.channel = kChannels.at(w[1]);
            // The program value does not matter for drums, because WriteSmf sends no program
            // change on channel 9.
            setup.program = w[2] == "-" ? 0 : std::atoi(w[2].c_str());
            if (w.size() > 3) setup.volume = std::atoi(w[3].c_str());
            if (w.size() > 4) setup.pan = std::atoi(w[4].c_str());
            // If a role is declared twice, the last line wins.
            song.parts[w[1]] = setup;
        } else if (key == "form") {
            song.form.assign(w.begin() + 1, w.end());
        } else if (key == "section" && (w.size() == 2 || (w.size() == 4 && w[2] == "from"))) {
            if (song.sections.count(w[1])) Fail(where, "section " + w[1] + " is defined twice");
            if (w.size() == 4) {
                if (!song.sections.count(w[3])) Fail(where, "no section " + w[3] + " to start from");
                // Copies the whole other section, including its name and where, which the lines
                // below then overwrite.
                song.sections[w[1]] = song.sections[w[3]];
            }
            // std::map keeps this pointer, and the one into replacedBy, valid while more sections
            // are inserted.
            section = &song.sections[w[1]];
            section->name = w[1];
            section->where = where;
            replaced = &replacedBy[w[1]];
        } else if (!section) {
            Fail(where, "unknown line: " + line);
        } else if (key == "chords" || key == "melody" || key == "counter") {
            // A derived section starts its own lines afresh.
            if (replaced->insert(key).second) {
                if (key == "chords") section->chords.clear();
                else if (key == "melody") section->melody.clear();
                else section->counter.clear();
            }
            // Each bar between '|' marks becomes one entry, and further lines of the same kind add
            // bars in order.
            for (const std::string& bar : Bars(rest, where)) {
                if (key == "chords") section->chords.push_back(Words(bar));
                else if (key == "melody") section->melody.push_back(bar);
                else section->counter.push_back(bar);
            }
        } else if ((key == "drums" || key == "bass" || key == "harmony" || key == "fill") && w.size() == 2) {
            (key == "drums"     ? section->drums
             : key == "bass"    ? section->bass
             : key == "harmony" ? section->harmony
                                : section->fill) = w[1];
        } else if (key == "crash" && w.size() == 2) {
            // Any word but "yes" turns the crash off, so a derived section can cancel a copied
            // crash.
            section->crash = w[1] == "yes";
        } else if (key == "octave" && w.size() == 3 && (w[1] == "melody" || w[1] == "counter")) {
            (w[1] == "melody" ? section->melodyOctave : section->counterOctave) = std::atoi(w[2].c_str());
        } else {
            Fail(where, "unknown line: " + line);
        }
    }
    if (song.file.empty() || song.form.empty()) Fail(path, "a song needs 'file' and 'form'");
    for (const std::string& name : song.form)
        if (!song.sections.count(name)) Fail(path, "form names an unknown section " + name);
    return song;
}

// Parses one bar of melody: notes like C5q, Ebe., G#h~ (octave kept from the
// previous note when left out), rests like rq.
void ParseMelodyBar(const std::string& text, int barTick, int barTicks, int octaveShift, int velocity, int& octave,
                    std::vector<Note>& notes, bool& tie, const std::string& where)
{
    // Lengths in ticks at 480 per quarter; 't', the triplet eighth, is two thirds of 240.
    static const std::map<char, int> kLengths = {{'w', 1920}, {'h', 960}, {'q', 480},
                                                 {'e', 240},  {'s', 120}, {'t', 160}};
    int tick = barTick;
    for (const std::string& token : Words(text)) {
        size_t at = 0;
        // A rest has no pitch, so its length letter is at index 1.
        bool rest = token[0] == 'r';
        int key = 0;
        if (rest) {
            at = 1;
        } else {
            int pc = PitchClass(token, at, where);
            // A single digit sets the octave. It stays in `octave` for later tokens and bars,
            // because the caller passes the same variable each time.
            if (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) octave = token[at++] - '0';
            // C4 is key 60: (4+1)*12+0 = 60. octaveShift moves the line by 12 per unit, so E5 with
            // a shift of -1 gives 6*12+4-12 = 64.
            key = (octave + 1) * 12 + pc + 12 * octaveShift;
            // PitchClass wraps B# to 0 and Cb to 11, which would land an octave off. These lines
            // correct that, so B#4 is 72 and Cb5 is 71.
            if (token[0] == 'B' && token.size() > 1 && token[1] == '#') key += 12;
            if (token[0] == 'C' && token.size() > 1 && token[1] == 'b') key -= 12;
        }
        if (at >= token.size() || !kLengths.count(token[at])) Fail(where, "bad note '" + token + "'");
        int length = kLengths.at(token[at++]);
        if (at < token.size() && token[at] == '.') {
            // A dot adds half the length: q. is 480+240 = 720, and e. is 360.
            length += length / 2;
            ++at;
        }
        bool tieNext = at < token.size() && token[at] == '~';
        if (tieNext) ++at;
        if (at != token.size()) Fail(where, "bad note '" + token + "'");
        if (!rest) {
            // A tie extends the previous note only if it has the same key and ends exactly at this
            // tick; otherwise a new note starts. Ties cross bar lines because the caller shares
            // `tie`.
            if (tie && !notes.empty() && notes.back().key == key && notes.back().tick + notes.back().length == tick)
                notes.back().length += length;
            else notes.push_back({tick, length, key, velocity});
        }
        // A rest never leaves a tie pending for the next token.
        tie = tieNext && !rest;
        tick += length;
    }
    // In 4/4 a bar has 1920 ticks, so 'C5q D5q E5h' gives 480+480+960 = 1920 and passes.
    if (tick - barTick != barTicks)
        Fail(where, "a bar of melody lasts " + std::to_string(tick - barTick) + " ticks instead of " +
                        std::to_string(barTicks) + ": " + text);
}

// Chord tones in close position, placed near the previous voicing within
// G3..E5.
std::vector<int> Voice(const Chord& chord, const std::vector<int>& previous)
{
    // The set removes duplicate pitch classes, so add9 (14 mod 12 = 2) is voiced as four distinct
    // notes.
    std::set<int> classes;
    for (int interval : chord.intervals) classes.insert((chord.root + interval) % 12);
    std::vector<int> best;
    int bestCost = 1 << 30;
    // Tries each chord tone between 50 and 66 as the lowest note and stacks the other classes
    // above it within one octave.
    for (int base = 50; base <= 66; ++base) {
        if (!classes.count(base % 12)) continue;
        std::vector<int> notes;
        for (int pc : classes) notes.push_back(base + ((pc - base % 12) + 12) % 12);
        std::sort(notes.begin(), notes.end());
        // Keeps only stacks within keys 55..76.
        if (notes.front() < 55 || notes.back() > 76) continue;
        int cost = 0;
        // With the same number of notes as before, the cost is the total movement of the voices.
        // Otherwise it favours a bottom note near 60. On equal cost the lower base wins, because
        // only a strictly smaller cost replaces the best.
        if (previous.size() == notes.size())
            for (size_t i = 0; i < notes.size(); ++i) cost += std::abs(notes[i] - previous[i]);
        else cost = std::abs(notes.front() - 60) * 2;
        if (cost < bestCost) {
            bestCost = cost;
            best = notes;
        }
    }
    if (best.empty()) throw std::runtime_error("no voicing for a chord");
    return best;
}

// The degree letter picks the tone. R is the root or slash bass and 8 is an octave above it. 3, 5
// and 7 are the chord's second, third and fourth intervals, falling back to 4, 7 and 12. A is a
// semitone below the next chord's bass or root. Any other letter plays the root.
int BassNote(char degree, const Chord& chord, const Chord& next)
{
    int root = chord.bass >= 0 ? chord.bass : chord.root;
    auto tone = [&](size_t index, int fallback) {
        return index < chord.intervals.size() ? chord.root + chord.intervals[index] : chord.root + fallback;
    };
    int pc = root;
    switch (degree) {
    case 'R': pc = root; break;
    case '8': pc = root + 12; break;
    case '3': pc = tone(1, 4); break;
    case '5': pc = tone(2, 7); break;
    case '7': pc = tone(3, 12); break;
    case 'A': pc = (next.bass >= 0 ? next.bass : next.root) - 1; break;
    default: break;
    }
    // Bass register: E1..D#2 for the root, the rest placed above it.
    int low = 28 + ((root - 4) % 12 + 12) % 12;
    // Other tones keep their distance from the root, and anything under 26 is raised by octaves.
    // For example, G approaching C gives low 31, pc -1, 31-8 = 23, raised to 35.
    int note = low + (pc - root);
    while (note < 26) note += 12;
    return note;
}

// Keeps references to the song and pattern book, so both must outlive it. voicing_ carries over
// between bars and sections, and Arrange hands over the collected notes by moving them out.
class Arranger {
public:
    Arranger(const Song& song, const PatternBook& patterns) : song_(song), patterns_(patterns) {}

    // Walks the form in order, placing each section at a running tick; a section named twice in
    // the form is arranged again at its new place. totalTicks ends at the last bar line and
    // becomes every track's end in WriteSmf.
    std::map<int, std::vector<Note>> Arrange(int& totalTicks)
    {
        int stepsPerBar = song_.StepsPerBar();
        int barTicks = stepsPerBar * kTicksPerStep;
        int tick = 0;
        for (const std::string& name : song_.form) {
            const Section& s = song_.sections.at(name);
            int bars = static_cast<int>(s.chords.size());
            if (bars == 0) Fail(s.where, "section " + name + " has no chords");
            if (!s.melody.empty() && static_cast<int>(s.melody.size()) != bars)
                Fail(s.where, "section " + name + " has " + std::to_string(s.melody.size()) + " bars of melody and " +
                                  std::to_string(bars) + " of chords");
            if (!s.counter.empty() && static_cast<int>(s.counter.size()) != bars)
                Fail(s.where, "section " + name + ": counter melody and chords differ in length");
            // The chord at every step of the section.
            std::vector<Chord> steps;
            Chord current;
            bool any = false;
            for (const auto& bar : s.chords) {
                // The tokens must divide the bar's steps evenly. In 4/4 'C . Am .' gives 4 steps
                // each, while 3 tokens fail.
                if (bar.empty() || stepsPerBar % bar.size()) Fail(s.where, "a bar of chords must split evenly");
                int each = stepsPerBar / static_cast<int>(bar.size());
                for (const std::string& token : bar) {
                    // '.' repeats the current chord, even across a bar line. Only the section's
                    // first token must be a real chord.
                    if (token != ".") {
                        current = ParseChord(token, s.where);
                        any = true;
                    }
                    if (!any) Fail(s.where, "a section must start with a chord");
                    for (int k = 0; k < each; ++k) steps.push_back(current);
                }
            }
            // The melody goes to channel 0 at velocity 100 and the counter to channel 1 at 80; an
            // empty list adds nothing.
            Melody(s.melody, 0, tick, barTicks, s.melodyOctave, 100, s.where);
            Melody(s.counter, 1, tick, barTicks, s.counterOctave, 80, s.where);
            for (int bar = 0; bar < bars; ++bar) {
                int barTick = tick + bar * barTicks;
                const std::vector<Chord> barChords(steps.begin() + bar * stepsPerBar,
                                                   steps.begin() + (bar + 1) * stepsPerBar);
                // In the last bar, "after" is the section's own first chord, so a final approach
                // note leads back to the section's start rather than into the next section.
                const Chord& after = bar + 1 < bars ? steps[(bar + 1) * stepsPerBar] : steps.front();
                // The fill replaces the drums only in the section's last bar.
                std::string drumName = bar == bars - 1 && !s.fill.empty() ? s.fill : s.drums;
                if (drumName != "none") Drums(FindPattern(patterns_, "drums", drumName, stepsPerBar, s.where), barTick);
                // The crash is one step long on the drum channel, at the first step of the
                // section's first bar.
                if (s.crash && bar == 0) Add(9, {barTick, kTicksPerStep, 49, 100});
                if (s.bass != "none")
                    Bass(FindPattern(patterns_, "bass", s.bass, stepsPerBar, s.where), barChords, after, barTick);
                if (s.harmony != "none")
                    Harmony(FindPattern(patterns_, "harmony", s.harmony, stepsPerBar, s.where), barChords, barTick);
            }
            tick += bars * barTicks;
        }
        totalTicks = tick;
        return std::move(notes_);
    }

private:
    void Add(int channel, Note n) { notes_[channel].push_back(n); }

    // Each line starts at octave 5 with no tie. Notes are cut 20 ticks short but never below 60
    // ticks, so a sixteenth (120) plays 100 ticks and a triplet eighth plays 140.
    void Melody(const std::vector<std::string>& bars, int channel, int tick, int barTicks, int octaveShift,
                int velocity, const std::string& where)
    {
        int octave = 5;
        bool tie = false;
        std::vector<Note> notes;
        for (size_t i = 0; i < bars.size(); ++i)
            ParseMelodyBar(bars[i], tick + static_cast<int>(i) * barTicks, barTicks, octaveShift, velocity, octave,
                           notes, tie, where);
        for (const Note& n : notes) Add(channel, {n.tick, std::max(60, n.length - 20), n.key, n.velocity});
    }

    // 'X' is accented and 'o' soft; any other sounding step gets the middle velocity.
    static int Velocity(char c) { return c == 'X' ? 112 : c == 'o' ? 58 : 88; }

    // The length of a note that starts at `step`: it lasts while '-' follows.
    static int Held(const std::string& row, int step)
    {
        // For row 'x--.', step 0 gives 3. A run of '-' stops at the end of the bar.
        int length = 1;
        while (step + length < static_cast<int>(row.size()) && row[step + length] == '-') ++length;
        return length;
    }

    void Drums(const Pattern& p, int barTick)
    {
        // Each row is one drum. Every step that is not '.', '-' included, is a separate one-step
        // hit.
        for (const auto& [name, row] : p.rows) {
            int key = DrumNote(name, "drum pattern");
            for (int step = 0; step < static_cast<int>(row.size()); ++step)
                if (row[step] != '.') Add(9, {barTick + step * kTicksPerStep, kTicksPerStep, key, Velocity(row[step])});
        }
    }

    void Bass(const Pattern& p, const std::vector<Chord>& chords, const Chord& after, int barTick)
    {
        // Only the first row is read: '.' is silence and '-' continues the note before it.
        const std::string& row = p.rows.front().second;
        for (int step = 0; step < static_cast<int>(row.size()); ++step) {
            char c = row[step];
            if (c == '.' || c == '-') continue;
            int length = Held(row, step);
            // A note before a chord change approaches the next chord.
            const Chord& next = step + length < static_cast<int>(row.size()) ? chords[step + length] : after;
            // Steps that fall on a beat (every fourth sixteenth) are played louder.
            int velocity = step % 4 == 0 ? 100 : 84;
            // Cutting 24 ticks lets repeated notes separate, so a one-step note lasts 96 ticks.
            Add(3, {barTick + step * kTicksPerStep, length * kTicksPerStep - 24, BassNote(c, chords[step], next),
                    velocity});
        }
    }

    void Harmony(const Pattern& p, const std::vector<Chord>& chords, int barTick)
    {
        const std::string& row = p.rows.front().second;
        for (int step = 0; step < static_cast<int>(row.size()); ++step) {
            char c = row[step];
            if (c == '.' || c == '-') continue;
            int length = Held(row, step);
            // The voicing is recomputed from the previous one at each struck step, and this
            // includes letters that play nothing.
            voicing_ = Voice(chords[step], voicing_);
            int tick = barTick + step * kTicksPerStep, ticks = length * kTicksPerStep - 16;
            int velocity = step % 4 == 0 ? 76 : 64;
            // 'C' strikes the whole voicing. '1'..'8' play one voice counted from the bottom,
            // going up an octave past the top. 'B' plays the lowest voice an octave down. Other
            // letters sound nothing.
            if (c == 'C') {
                for (int key : voicing_) Add(2, {tick, ticks, key, velocity});
            } else if (c >= '1' && c <= '8') {
                int index = c - '1';
                int size = static_cast<int>(voicing_.size());
                // For a triad and '5', the index is 4; 4%3 = 1 and 4/3 = 1, so the middle note
                // plays an octave up.
                Add(2, {tick, ticks, voicing_[index % size] + 12 * (index / size), velocity});
            } else if (c == 'B') {
                // The chord's root an octave below the voicing, for weight.
                Add(2, {tick, ticks, voicing_.front() - 12, velocity});
            }
        }
    }

    const Song& song_;
    const PatternBook& patterns_;
    std::map<int, std::vector<Note>> notes_;
    // Starts empty, so the first voicing of the song favours a bottom note near 60.
    std::vector<int> voicing_;
};

// ---------------------------------------------------------------- the file

void PutVarLen(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes seven bits per byte, most significant group first, with the high bit set on all but
    // the last byte; 200 becomes 0x81 0x48.
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7) bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(bytes[--n]);
}

// Writes the low `bytes` bytes of v, most significant first.
void PutBig(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Event {
    int tick;
    int order;  // at one tick: note-offs, then set-up, then note-ons
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Track(std::vector<Event> events, int endTick)
{
    // A stable sort keeps insertion order for equal tick and order. Note-offs come before note-ons
    // at the same tick, so a repeated key is released before it is struck again.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<uint8_t> body;
    int last = 0;
    for (const Event& e : events) {
        // Each event is preceded by its delta from the previous event.
        PutVarLen(body, static_cast<uint32_t>(e.tick - last));
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        last = e.tick;
    }
    // End-of-track falls on endTick, the last bar line, so all tracks end together.
    PutVarLen(body, static_cast<uint32_t>(endTick - last));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
    // The chunk length counts only the body, not the 8 bytes of 'MTrk' and the length.
    PutBig(chunk, static_cast<uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// Writes a tempo track, then one track for each declared part whose channel got notes, in
// role-name order. Notes on a channel that has no 'part' line are not written.
std::vector<uint8_t> WriteSmf(const Song& song, const std::map<int, std::vector<Note>>& notes, int totalTicks)
{
    std::vector<std::vector<uint8_t>> tracks;
    // Tempo map: tempo, metre and the name.
    {
        std::vector<Event> events;
        // Microseconds per quarter note: 120 BPM gives 500000.
        uint32_t usPerQuarter = static_cast<uint32_t>(std::lround(60000000.0 / song.tempo));
        std::vector<uint8_t> tempo{0xFF, 0x51, 0x03};
        PutBig(tempo, usPerQuarter, 3);
        events.push_back({0, 1, tempo});
        int log2unit = 0;
        while ((1 << log2unit) < song.unit) ++log2unit;
        events.push_back(
            {0, 1, {0xFF, 0x58, 0x04, static_cast<uint8_t>(song.beats), static_cast<uint8_t>(log2unit), 24, 8}});
        tracks.push_back(Track(events, totalTicks));
    }
    for (const auto& [role, setup] : song.parts) {
        auto it = notes.find(setup.channel);
        if (it == notes.end()) continue;
        std::vector<Event> events;
        uint8_t ch = static_cast<uint8_t>(setup.channel);
        if (setup.channel != 9)
            events.push_back({0, 1, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(setup.program)}});
        // Gain scales the volume by integer percent, then clamps it to 0..127. Volume 100 at gain
        // 110 gives 110; at gain 150 it gives 127.
        int volume = std::clamp(setup.volume * song.gain / 100, 0, 127);
        events.push_back({0, 1, {static_cast<uint8_t>(0xB0 | ch), 7, static_cast<uint8_t>(volume)}});
        events.push_back({0, 1, {static_cast<uint8_t>(0xB0 | ch), 10, static_cast<uint8_t>(setup.pan)}});
        // Controller 91 is set lower for drums than for the other parts.
        events.push_back(
            {0, 1, {static_cast<uint8_t>(0xB0 | ch), 91, static_cast<uint8_t>(setup.channel == 9 ? 24 : 40)}});
        for (const Note& n : it->second) {
            // A key outside 0..127 fails the whole song instead of being cut to a byte.
            if (n.key < 0 || n.key > 127) throw std::runtime_error(song.file + ": a note is out of range");
            // A note-off past the end, such as from a held or tied last note, is cut at the last
            // bar line.
            int end = std::min(n.tick + n.length, totalTicks);
            events.push_back(
                {n.tick,
                 2,
                 {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(n.key), static_cast<uint8_t>(n.velocity)}});
            // Order 0 places this note-off before a note-on at the same tick.
            events.push_back({end, 0, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(n.key), 0}});
        }
        tracks.push_back(Track(events, totalTicks));
    }
    // The header has length 6 and format 1, followed by the track count and ticks per quarter.
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    PutBig(out, static_cast<uint32_t>(tracks.size()), 2);
    PutBig(out, kTicksPerQuarter, 2);
    for (const auto& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

}  // namespace

// Every .txt in the folder except patterns.txt is a song. The paths are sorted, so the output
// order does not depend on the directory listing.
std::vector<MediaFile> BuildMusic(const std::string& folder)
{
    namespace fs = std::filesystem;
    PatternBook patterns = LoadPatterns((fs::path(folder) / "patterns.txt").string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt" && entry.path().filename() != "patterns.txt")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<MediaFile> out;
    for (const fs::path& file : files) {
        Song song = LoadSong(file.string());
        int totalTicks = 0;
        Arranger arranger(song, patterns);
        std::map<int, std::vector<Note>> notes = arranger.Arrange(totalTicks);
        // Converts ticks to seconds at the song's tempo. 30720 ticks at 120 BPM is 64 quarters, or
        // 32 s, which fails the minimum.
        double seconds = totalTicks / static_cast<double>(kTicksPerQuarter) * 60.0 / song.tempo;
        if (seconds < kShortestSeconds || seconds > kLongestSeconds)
            Fail(file.string(), "the song lasts " + std::to_string(seconds) + " s");
        out.push_back({song.file, WriteSmf(song, notes, totalTicks)});
    }
    return out;
}

}  // namespace KyMedia

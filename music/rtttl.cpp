// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/rtttl.h"

#include "core/ascii.h"
#include "music/note_names.h"
#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace kiln::music {

namespace {

constexpr std::array<int, 6> Durations = {1, 2, 4, 8, 16, 32};
// The durations in the order a writer of tunes would choose one as the beat.
constexpr std::array<int, 6> DurationPreference = {4, 8, 2, 16, 1, 32};
// Reading takes one octave more at each end than writing does. The range is also spelled out as
// "(3 to 8)" in two error messages, which have to change along with these constants.
constexpr int LowestReadOctave = 3;
constexpr int HighestReadOctave = 8;
// The octaves written: every player takes them.
constexpr int LowestWrittenNote = 12 * (4 + 1);      // c4, MIDI's numbering
// The written range runs from 60 to 107, four whole octaves, so moving a note by twelves from
// either side lands inside it.
constexpr int HighestWrittenNote = 12 * (7 + 2) - 1; // b7
constexpr int DefaultDuration = 4;
constexpr int DefaultOctave = 6;
constexpr int DefaultTempo = 63;
// The semitones above c of the letters a to g.
constexpr std::array<int, 7> LetterSemitones = {9, 11, 0, 2, 4, 5, 7};
constexpr std::array<const char*, 12> NoteSpellings = {"c",  "c#", "d",  "d#", "e",  "f",
                                                       "f#", "g",  "g#", "a",  "a#", "b"};

// The length of a note in clock ticks: a whole note is four beats of 60/tempo seconds, and a
// dot adds half. Worked from the product tempo × duration, so that lengths that are the same
// (half the tempo, twice the note) are the same double, to the last place.
double note_ticks(int tempo_bpm, int duration, bool dotted) {
    // The dot's half is carried as 3 against 2, with the matching 2 in the denominator, so the
    // whole sum stays in integers until the one division. A plain quarter at tempo 120 is 480 /
    // 960, or half a second; dotted it is 720 / 960, or three quarters.
    const std::int64_t numerator = 240 * platform::TimerHz * (dotted ? 3 : 2);
    // An eighth at 60 and a quarter at 120 both have the product 480 here. fitting_tempo compares
    // totals with == and depends on such pairs agreeing exactly.
    const std::int64_t denominator = 2 * platform::CountsPerTick * tempo_bpm * duration;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Thrown from any depth of the reading functions and turned into a TuneError by read_rtttl. The
// offset counts from the start of the whole text, name included.
struct BadText {
    std::size_t offset;
    std::string reason;
};

// Blanks, control bytes and bytes from 127 up come out in hex. Where char is signed, the high
// bytes are negative and fail the first test; where it is unsigned, they fail the second.
std::string shown(char byte) {
    if (byte > ' ' && byte < 127) {
        return std::string("'") + byte + "'";
    }
    return "byte " + hex_byte(static_cast<unsigned char>(byte));
}

// The text after the name, read with its blanks passed over.
class Cursor {
public:
    Cursor(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    // Looking ahead goes through here, so even a query moves the position past blanks. That also
    // lets blanks stand inside a number: "1 6" reads as 16.
    std::size_t offset() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
        return at_;
    }
    bool at_end() { return offset() == text_.size(); }
    // The next byte, letters in lower case; 0 at the end.
    char peek() {
        if (at_end()) {
            return 0;
        }
        return ascii_lower(text_[at_]);
    }
    // Keeps the letter's case, so that an error message quotes the byte as it was written.
    char raw() { return at_end() ? 0 : text_[at_]; }
    // Steps over a single byte with no check for the end and no skipping of blanks. Callers first
    // peek and see a byte they know, which leaves the position exactly on it.
    void take() { ++at_; }
    bool digit_ahead() { return peek() >= '0' && peek() <= '9'; }
    // A whole number of one digit or more; past four digits it stays above any value allowed.
    int number() {
        // With no digit ahead this gives 0, so callers test digit_ahead first when a number is
        // required.
        int value = 0;
        while (digit_ahead()) {
            // The cap keeps the product within an int however long the run of digits is: 99999
            // followed by another 9 gives 999999, cut back to 99999, which each caller's range
            // check then refuses.
            value = std::min(value * 10 + (peek() - '0'), 99999);
            take();
        }
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_;
};

bool is_duration(int value) {
    return std::find(Durations.begin(), Durations.end(), value) != Durations.end();
}

std::string duration_error(int value) {
    return "a duration of " + std::to_string(value) + " (1, 2, 4, 8, 16 or 32)";
}

struct Defaults {
    int duration = DefaultDuration;
    int octave = DefaultOctave;
    int tempo_bpm = DefaultTempo;
};

// The defaults between the two colons: d, o and b, each "=" and a number, a comma between.
Defaults read_defaults(Cursor& cursor) {
    Defaults defaults;
    // A colon straight away, as in "name::c", means that nothing is given and the defaults stand.
    if (cursor.peek() == ':') {
        return defaults;
    }
    // Keys may come in any order, and one given twice keeps its last value. A comma just before
    // the colon is refused, because the colon is then read as a key.
    while (true) {
        const std::size_t key_at = cursor.offset();
        const char key = cursor.peek();
        if (key == 0) {
            throw BadText{key_at, "no colon before the notes"};
        }
        if (key != 'd' && key != 'o' && key != 'b') {
            throw BadText{key_at, shown(cursor.raw()) + " is not a default (d, o or b)"};
        }
        cursor.take();
        if (cursor.peek() != '=') {
            throw BadText{cursor.offset(), std::string("no = after ") + key};
        }
        cursor.take();
        // Noted before number() moves on, so an error points at the first digit rather than past
        // the last.
        const std::size_t value_at = cursor.offset();
        if (!cursor.digit_ahead()) {
            throw BadText{value_at, std::string("no number after ") + key + "="};
        }
        const int value = cursor.number();
        if (key == 'd') {
            if (!is_duration(value)) {
                throw BadText{value_at, duration_error(value)};
            }
            defaults.duration = value;
        } else if (key == 'o') {
            if (value < LowestReadOctave || value > HighestReadOctave) {
                throw BadText{value_at, "an octave of " + std::to_string(value) + " (3 to 8)"};
            }
            defaults.octave = value;
        } else {
            if (value < LowestRtttlTempo || value > HighestRtttlTempo) {
                throw BadText{value_at, "a tempo of " + std::to_string(value) + " (1 to 900)"};
            }
            defaults.tempo_bpm = value;
        }
        const std::size_t after = cursor.offset();
        const char next = cursor.peek();
        // The colon is left untaken here, as in the early return above, and read() takes it in
        // both cases.
        if (next == ':') {
            return defaults;
        }
        if (next == 0) {
            throw BadText{after, "no colon before the notes"};
        }
        if (next != ',') {
            throw BadText{after, shown(cursor.raw()) + " out of place in the defaults"};
        }
        cursor.take();
    }
}

// One note, up to the comma after it.
data::Record read_note(Cursor& cursor, const Defaults& defaults, TuneSummary& summary) {
    const std::size_t note_at = cursor.offset();
    // Tested ahead of the end so that an empty place between commas and a comma with nothing after
    // it get different messages. read() has already ruled out a text with no notes at all.
    if (cursor.peek() == ',') {
        throw BadText{note_at, "no note before this comma"};
    }
    if (cursor.at_end()) {
        throw BadText{note_at, "no note after the last comma"};
    }
    int duration = defaults.duration;
    // Digits before the letter are the duration and a digit after it is the octave; only the
    // position tells them apart.
    if (cursor.digit_ahead()) {
        duration = cursor.number();
        if (!is_duration(duration)) {
            throw BadText{note_at, duration_error(duration)};
        }
    }
    const std::size_t letter_at = cursor.offset();
    const char letter = cursor.peek();
    const bool pause = letter == 'p';
    if (!pause && (letter < 'a' || letter > 'g')) {
        throw BadText{letter_at, letter == 0
                                     ? std::string("no note after its duration")
                                     : shown(cursor.raw()) + " is not a note (a to g, or p)"};
    }
    cursor.take();
    // The pause is tested first because 'p' would index place 15 of a table of seven.
    int semitone = pause ? 0 : LetterSemitones[static_cast<std::size_t>(letter - 'a')];
    if (!pause && cursor.peek() == '#') {
        // No limit is needed at the top of the octave: b# gives 12, which carries into the next
        // one, so b#5 is 12 * 6 + 12 = 84, the same note as c6.
        semitone += 1;
        cursor.take();
    }
    bool dotted = false;
    if (cursor.peek() == '.') {
        dotted = true;
        cursor.take();
    }
    int octave = defaults.octave;
    // A pause takes neither sharp nor octave, so in "p5" the 5 stays unread and read() reports it
    // as out of place.
    if (!pause && cursor.digit_ahead()) {
        const std::size_t octave_at = cursor.offset();
        // An octave is one digit. "c12" is refused for octave 1, and "c55" reads octave 5 and then
        // fails on the second 5.
        octave = cursor.peek() - '0';
        if (octave < LowestReadOctave || octave > HighestReadOctave) {
            throw BadText{octave_at, "an octave of " + std::to_string(octave) + " (3 to 8)"};
        }
        cursor.take();
    }
    // The dot is looked for on both sides of the octave. With no octave between them, "c.."
    // reaches this test with the first dot already counted.
    if (cursor.peek() == '.') {
        if (dotted) {
            throw BadText{cursor.offset(), "a second dot"};
        }
        dotted = true;
        cursor.take();
    }
    const auto ticks = static_cast<float>(note_ticks(defaults.tempo_bpm, duration, dotted));
    if (pause) {
        ++summary.rests;
        return {static_cast<float>(RestBeatHz), ticks};
    }
    ++summary.tones;
    // a4 gives 12 * 5 + 9 = 69, which is zero away from concert pitch; c6 gives 84, fifteen
    // semitones or 150000 hundredths of a cent above it.
    const int note = 12 * (octave + 1) + semitone;
    return {beat_of_hundredths(100 * HundredthsPerCent * (note - ConcertPitchNote)), ticks};
}

Tune read(std::string_view text) {
    // The first colon ends the name, which is otherwise ignored. The cursor still runs over the
    // full text, so its offsets need no correction.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw BadText{text.size(), "no colon after the name"};
    }
    Cursor cursor(text, colon + 1);
    const Defaults defaults = read_defaults(cursor);
    cursor.take(); // the colon before the notes
    Tune tune;
    // Blanks after the second colon count as the end too, so a text that stops there gets its own
    // message instead of the one about a last comma.
    if (cursor.at_end()) {
        throw BadText{cursor.offset(), "no notes"};
    }
    while (true) {
        tune.records.push_back(read_note(cursor, defaults, tune.summary));
        if (cursor.at_end()) {
            return tune;
        }
        if (cursor.peek() != ',') {
            throw BadText{cursor.offset(), shown(cursor.raw()) + " out of place after a note"};
        }
        cursor.take();
    }
}

struct Length {
    int duration;
    bool dotted;
};

// The twelve lengths, longest first.
constexpr std::array<Length, 12> Lengths = {{{1, true},
                                             {1, false},
                                             {2, true},
                                             {2, false},
                                             {4, true},
                                             {4, false},
                                             {8, true},
                                             {8, false},
                                             {16, true},
                                             {16, false},
                                             {32, true},
                                             {32, false}}};

// The length nearest to `ticks` at `tempo_bpm`, and how far from it.
std::pair<Length, double> nearest_length(double ticks, int tempo_bpm) {
    Length best = Lengths[0];
    double best_error = std::abs(ticks - note_ticks(tempo_bpm, best.duration, best.dotted));
    for (const Length& length : Lengths) {
        const double error =
            std::abs(ticks - note_ticks(tempo_bpm, length.duration, length.dotted));
        // Strictly less, so a duration exactly midway between two lengths takes the longer, which
        // comes first in the table. Anything beyond the dotted whole or below the plain 32nd gets
        // that end length, with the excess as its error.
        if (error < best_error) {
            best = length;
            best_error = error;
        }
    }
    return {best, best_error};
}

// The distinct lengths of the notes, each with how many notes have it.
using CountedLengths = std::vector<std::pair<double, std::size_t>>;
// Taken by value because it is sorted here, which brings equal lengths together: 6, 3, 6 becomes 3
// once and 6 twice. fitting_tempo then measures each distinct length once per tempo instead of
// each note.
CountedLengths counted_lengths(std::vector<double> ticks) {
    std::sort(ticks.begin(), ticks.end());
    CountedLengths counted;
    for (const double value : ticks) {
        if (counted.empty() || counted.back().first != value) {
            counted.emplace_back(value, 0);
        }
        ++counted.back().second;
    }
    return counted;
}

// The duration most notes have at `tempo_bpm`, the one earlier in DurationPreference at a
// tie; as its place there.
std::size_t most_common_duration(const CountedLengths& counted, int tempo_bpm) {
    std::array<std::size_t, DurationPreference.size()> counts{};
    for (const auto& [ticks, count] : counted) {
        const int duration = nearest_length(ticks, tempo_bpm).first.duration;
        // The search always finds its place, since both duration tables hold the same six values.
        counts[static_cast<std::size_t>(
            std::find(DurationPreference.begin(), DurationPreference.end(), duration) -
            DurationPreference.begin())] += count;
    }
    // max_element gives the first of equal counts, which is what settles ties by preference. With
    // no notes the counts are all zero and the result is place 0, a quarter.
    return static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) -
                                    counts.begin());
}

// The tempo at which the lengths fit best: the least total difference. Of tempos equally
// good (half the tempo fits as well as twice the note lengths), the one whose commonest
// note is nearest a quarter note, as tunes are mostly written, then the slowest.
int fitting_tempo(const CountedLengths& counted) {
    int best = LowestRtttlTempo;
    double best_total = 0;
    std::size_t best_preference = 0;
    for (int tempo = LowestRtttlTempo; tempo <= HighestRtttlTempo; ++tempo) {
        double total = 0;
        for (const auto& [ticks, count] : counted) {
            total += static_cast<double>(count) * nearest_length(ticks, tempo).second;
        }
        // The first tempo is taken whatever its total, as there is nothing yet to compare with.
        if (tempo == LowestRtttlTempo || total < best_total) {
            best = tempo;
            best_total = total;
            best_preference = most_common_duration(counted, tempo);
        } else if (total == best_total) {
            const std::size_t preference = most_common_duration(counted, tempo);
            // Tempos rise through the loop, so a strict test leaves the slowest in place. Notes of
            // half a second fit as eighths at 60, as quarters at 120 and as dotted quarters at
            // 180: 120 displaces 60 by preference, and 180 is no better than 120.
            if (preference < best_preference) {
                best = tempo;
                best_preference = preference;
            }
        }
    }
    return best;
}

// The octave most notes have, the lowest at a tie.
int most_common_octave(const std::vector<int>& octaves) {
    // Stands when there are no notes to count, as in a tune of pauses.
    int best = DefaultOctave;
    std::ptrdiff_t best_count = 0;
    for (int octave = LowestWrittenNote / 12 - 1; octave <= HighestWrittenNote / 12 - 1; ++octave) {
        const std::ptrdiff_t count = std::count(octaves.begin(), octaves.end(), octave);
        if (count > best_count) {
            best = octave;
            best_count = count;
        }
    }
    return best;
}

} // namespace

TuneReading read_rtttl(std::string_view text) {
    try {
        return read(text);
    } catch (const BadText& bad) {
        return TuneError{bad.offset, bad.reason};
    }
}

// Works in passes: records become notes and pauses, then the tempo is settled, then lengths and
// octaves are chosen at that tempo, and the text comes last because its header needs the commonest
// of both. A tempo passed in is used unchecked and divides in note_ticks, so the caller must keep
// it within the allowed range.
RtttlExport write_rtttl(std::span<const data::Record> records, std::string_view name,
                        std::optional<int> tempo_bpm) {
    struct Item {
        int note; // MIDI's numbering; below 0 for a pause
        double ticks;
    };
    RtttlExport result;
    std::vector<Item> items;
    for (const data::Record& record : records) {
        // Written as a negation so that a NaN duration is skipped as well.
        if (!(record.duration > 0)) {
            continue;
        }
        Item item{-1, record.duration};
        // A beat that is zero, negative or not finite has no logarithm to use, so it keeps the -1
        // and is written as a pause.
        if (!is_rest(record.beat) && record.beat > 0 && std::isfinite(record.beat)) {
            const double semitones =
                ConcertPitchNote + 12 * std::log2(record.beat / ConcertPitchHz);
            item.note = static_cast<int>(std::lround(semitones));
            // Measured against the nearest note before any octave move: 450 Hz lies about 38.9
            // cents above a4.
            result.largest_pitch_error_cents =
                std::max(result.largest_pitch_error_cents, 100 * std::abs(semitones - item.note));
            const int written = item.note;
            // A very low beat can give a negative note number, but this raises it to 60 or more,
            // so it is not mistaken for a pause below. E2, note 40, goes through 52 to 64.
            while (item.note < LowestWrittenNote) {
                item.note += 12;
            }
            while (item.note > HighestWrittenNote) {
                item.note -= 12;
            }
            // Counts the note once, however many octaves it moved.
            result.moved += item.note != written ? 1 : 0;
        }
        items.push_back(item);
    }

    std::vector<double> ticks;
    for (const Item& item : items) {
        ticks.push_back(item.ticks);
    }
    const CountedLengths counted = counted_lengths(std::move(ticks));
    result.tempo_bpm = tempo_bpm       ? *tempo_bpm
                       : items.empty() ? DefaultTempo
                                       : fitting_tempo(counted);

    std::vector<Length> lengths;
    std::vector<int> octaves;
    for (const Item& item : items) {
        // One length is stored per item, pauses included, so that the two vectors share an index
        // when the text is written.
        const auto [length, error] = nearest_length(item.ticks, result.tempo_bpm);
        lengths.push_back(length);
        if (item.note >= 0) {
            octaves.push_back(item.note / 12 - 1);
        }
        // Ticks become timer counts, then seconds, then milliseconds.
        const double error_ms = error * platform::CountsPerTick * 1000 / platform::TimerHz;
        result.largest_timing_error_ms = std::max(result.largest_timing_error_ms, error_ms);
    }
    const int default_duration =
        DurationPreference[most_common_duration(counted, result.tempo_bpm)];
    const int default_octave = most_common_octave(octaves);

    std::string& text = result.text;
    for (const char byte : name) {
        text += byte == ':' ? '_' : byte;
    }
    text += ":d=" + std::to_string(default_duration) + ",o=" + std::to_string(default_octave) +
            ",b=" + std::to_string(result.tempo_bpm) + ":";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) {
            text += ',';
        }
        // A duration or octave is written only where it differs from the header's. With d=4 and
        // o=6, a dotted eighth f# in octave 5 becomes "8f#5.", and a plain quarter in octave 6 is
        // just "f#".
        if (lengths[index].duration != default_duration) {
            text += std::to_string(lengths[index].duration);
        }
        const int note = items[index].note;
        if (note < 0) {
            text += 'p';
        } else {
            text += NoteSpellings[static_cast<std::size_t>(note % 12)];
            if (note / 12 - 1 != default_octave) {
                text += std::to_string(note / 12 - 1);
            }
        }
        if (lengths[index].dotted) {
            text += '.';
        }
    }
    text += '\n';
    return result;
}

} // namespace kiln::music

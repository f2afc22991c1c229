// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/note_names.h"

#include "core/ascii.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kiln::music {

namespace {

// The semitones above C of the seven letters.
constexpr std::array<int, 7> LetterSemitones = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
constexpr std::array<const char*, 12> SemitoneNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};

constexpr int HundredthsPerSemitone = 100 * HundredthsPerCent;
constexpr int HundredthsPerOctave = 12 * HundredthsPerSemitone;
// The names given, in hundredths of a cent from A4: C0 less 50 cents to B11 and 49.99 cents.
constexpr int LowestNamed = (12 * (LowestOctave + 1) - ConcertPitchNote) * HundredthsPerSemitone -
                            HundredthsPerSemitone / 2;
constexpr int HighestNamed = (12 * (HighestOctave + 2) - ConcertPitchNote) * HundredthsPerSemitone -
                             HundredthsPerSemitone / 2 - 1;

// The frequency `half_hundredths` half-hundredths of a cent from A4. exp2 of a double is
// within a unit in the last place on every libm we build with, and each result this program
// rounds to a single, or compares a single with, lies far enough from a rounding boundary (the
// note-name tests check every one) that those last-place differences never show: every
// machine gives the same beat. A whole number of cents divides to the same double in
// hundredths as in cents, so a name's beat does not depend on the unit it is counted in.
double frequency_of_half_hundredths(int half_hundredths) {
    return ConcertPitchHz *
           std::exp2(static_cast<double>(half_hundredths) / (2.0 * HundredthsPerOctave));
}

int floor_divide(int value, int divisor) {
    const int quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The multiple of `step` hundredths nearest to `frequency_hz`, settled against the frequencies
// halfway between two of them, so that the answer depends on one comparison with a boundary
// rather than on log2's last place.
int nearest_multiple(double frequency_hz, double estimate, int step) {
    auto steps = static_cast<int>(std::round(estimate / step));
    while (frequency_hz >= frequency_of_half_hundredths((2 * steps + 1) * step)) {
        ++steps;
    }
    while (frequency_hz < frequency_of_half_hundredths((2 * steps - 1) * step)) {
        --steps;
    }
    return steps * step;
}

// "A#4-50", "D#10+7.83": the nearest semitone and what is left, from -50 to +49.99 cents,
// without the zeros that end the places.
std::string note_name_of(int hundredths_from_a4) {
    const int from_a4 =
        floor_divide(hundredths_from_a4 + HundredthsPerSemitone / 2, HundredthsPerSemitone);
    const int offset = hundredths_from_a4 - from_a4 * HundredthsPerSemitone;
    const int note = ConcertPitchNote + from_a4;
    const int octave = floor_divide(note, 12) - 1;
    const auto semitone = static_cast<std::size_t>(note - 12 * (octave + 1));
    std::string name = std::string(SemitoneNames[semitone]) + std::to_string(octave) +
                       (offset < 0 ? "-" : "+") +
                       std::to_string(std::abs(offset) / HundredthsPerCent);
    if (const int places = std::abs(offset) % HundredthsPerCent; places != 0) {
        name += '.';
        name += static_cast<char>('0' + places / 10);
        if (places % 10 != 0) {
            name += static_cast<char>('0' + places % 10);
        }
    }
    return name;
}

} // namespace

std::variant<int, NoteNameFault> read_note_name(std::string_view text) {
    const auto digit_at = [&](std::size_t at) { return at < text.size() && is_digit(text[at]); };
    const char letter = text.empty() ? '\0' : ascii_lower(text[0]);
    if (letter < 'a' || letter > 'g') {
        return NoteNameFault::Letter;
    }
    int semitone = LetterSemitones[static_cast<std::size_t>(letter - 'a')];
    std::size_t at = 1;
    if (at < text.size() && (text[at] == '#' || text[at] == 'b')) {
        semitone += text[at] == '#' ? 1 : -1;
        ++at;
    }
    int octave = -1;
    for (; digit_at(at); ++at) {
        octave = std::min(std::max(octave, 0) * 10 + (text[at] - '0'), HighestOctave + 1);
    }
    if (octave < LowestOctave || octave > HighestOctave) {
        return NoteNameFault::Octave;
    }
    int offset = 0;
    if (at < text.size()) {
        const char sign = text[at++];
        const std::size_t whole_begin = at;
        int whole = 0;
        for (; digit_at(at) && whole <= LargestCentsOffset; ++at) {
            whole = whole * 10 + (text[at] - '0');
        }
        bool well_formed = (sign == '+' || sign == '-') && at > whole_begin;
        int places = 0;
        if (at < text.size() && text[at] == '.') {
            const std::size_t places_begin = ++at;
            for (int unit = HundredthsPerCent / 10; digit_at(at) && unit > 0; ++at, unit /= 10) {
                places += (text[at] - '0') * unit;
            }
            well_formed = well_formed && at > places_begin;
        }
        if (at < text.size() && ascii_lower(text[at]) == 'c') {
            ++at;
        }
        offset = whole * HundredthsPerCent + places;
        if (!well_formed || at != text.size() || offset > LargestCentsOffset * HundredthsPerCent) {
            return NoteNameFault::Cents;
        }
        offset = sign == '-' ? -offset : offset;
    }
    const int note = 12 * (octave + 1) + semitone; // C4 is 60
    return (note - ConcertPitchNote) * HundredthsPerSemitone + offset;
}

float beat_of_hundredths(int hundredths_from_a4) {
    return static_cast<float>(frequency_of_half_hundredths(2 * hundredths_from_a4));
}

std::string nearest_note_name(double frequency_hz) {
    if (!(frequency_hz > 0) || !std::isfinite(frequency_hz)) {
        return "-";
    }
    const double estimate = HundredthsPerOctave * std::log2(frequency_hz / ConcertPitchHz);
    if (estimate < LowestNamed - HundredthsPerCent || estimate > HighestNamed + HundredthsPerCent) {
        return "-";
    }
    const int finest = nearest_multiple(frequency_hz, estimate, 1);
    if (finest < LowestNamed || finest > HighestNamed) {
        return "-";
    }
    // Whole cents name every beat up to about 1700 Hz; tenths then serve up to about 17 kHz.
    const double sounded_hz = std::nearbyint(frequency_hz);
    for (const int step : {HundredthsPerCent, HundredthsPerCent / 10}) {
        const int hundredths = nearest_multiple(frequency_hz, estimate, step);
        if (hundredths >= LowestNamed && hundredths <= HighestNamed &&
            std::nearbyint(beat_of_hundredths(hundredths)) == sounded_hz) {
            return note_name_of(hundredths);
        }
    }
    return note_name_of(finest);
}

} // namespace kiln::music

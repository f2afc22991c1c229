// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/note_names.h"

#include <array>
#include <cmath>

namespace kiln::music {

namespace {

// The semitones above C of the seven letters.
constexpr std::array<int, 7> LetterSemitones = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
constexpr std::array<const char*, 12> SemitoneNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};

constexpr int CentsPerSemitone = 100;
constexpr int CentsPerOctave = 1200;

// The frequency `half_cents` half-cents from A4. exp2 of a double is within a unit in the last
// place on every libm we build with, and each result this program rounds to a single, or
// compares a single with, lies far enough from a rounding boundary (the note-name tests check
// every one) that those last-place differences never show: every machine gives the same beat.
double frequency_of_half_cents(int half_cents) {
    return ConcertPitchHz * std::exp2(static_cast<double>(half_cents) / (2.0 * CentsPerOctave));
}

int floor_divide(int value, int divisor) {
    const int quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

std::optional<int> cents_of_note_name(std::string_view text) {
    std::size_t at = 0;
    if (text.empty()) {
        return std::nullopt;
    }
    const char letter = static_cast<char>(text[at] | 0x20); // either case
    if (letter < 'a' || letter > 'g') {
        return std::nullopt;
    }
    int semitone = LetterSemitones[static_cast<std::size_t>(letter - 'a')];
    ++at;
    if (at < text.size() && (text[at] == '#' || text[at] == 'b')) {
        semitone += text[at] == '#' ? 1 : -1;
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return std::nullopt;
    }
    const int octave = text[at] - '0';
    ++at;
    int offset = 0;
    if (at < text.size()) {
        if (text[at] != '+' && text[at] != '-') {
            return std::nullopt;
        }
        const bool down = text[at] == '-';
        ++at;
        const std::size_t digits_begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && offset <= 1000) {
            offset = offset * 10 + (text[at] - '0');
            ++at;
        }
        if (at == digits_begin || offset > LargestCentsOffset) {
            return std::nullopt;
        }
        if (at < text.size() && (text[at] == 'c' || text[at] == 'C')) {
            ++at;
        }
        if (at != text.size()) {
            return std::nullopt;
        }
        offset = down ? -offset : offset;
    }
    const int note = 12 * (octave + 1) + semitone; // C4 is 60
    return (note - ConcertPitchNote) * CentsPerSemitone + offset;
}

float beat_of_cents(int cents_from_a4) {
    return static_cast<float>(frequency_of_half_cents(2 * cents_from_a4));
}

std::optional<int> nearest_cents(double frequency_hz) {
    if (!(frequency_hz > 0) || !std::isfinite(frequency_hz)) {
        return std::nullopt;
    }
    // From C0 less 50 cents up to B11 and 49 cents: above the octaves a name may give, where
    // the tone generator's highest beats (up to C11) still have a name to show.
    constexpr int Lowest = (12 * (LowestOctave + 1) - ConcertPitchNote) * CentsPerSemitone - 50;
    constexpr int Highest =
        (12 * (HighestShownOctave + 2) - 1 - ConcertPitchNote) * CentsPerSemitone + 49;
    const double estimate = std::round(CentsPerOctave * std::log2(frequency_hz / ConcertPitchHz));
    if (estimate < Lowest - 1 || estimate > Highest + 1) {
        return std::nullopt;
    }
    // The estimate is settled against the frequencies halfway between whole cents, so that
    // the answer depends on one comparison with a boundary rather than on log2's last place.
    auto cents = static_cast<int>(estimate);
    while (frequency_hz >= frequency_of_half_cents(2 * cents + 1)) {
        ++cents;
    }
    while (frequency_hz < frequency_of_half_cents(2 * cents - 1)) {
        --cents;
    }
    if (cents < Lowest || cents > Highest) {
        return std::nullopt;
    }
    return cents;
}

std::string note_name_of_cents(int cents_from_a4) {
    const int from_a4 = floor_divide(cents_from_a4 + 50, CentsPerSemitone);
    const int offset = cents_from_a4 - from_a4 * CentsPerSemitone;
    const int note = ConcertPitchNote + from_a4;
    const int octave = floor_divide(note, 12) - 1;
    const int semitone = note - 12 * (octave + 1);
    return std::string(SemitoneNames[static_cast<std::size_t>(semitone)]) + std::to_string(octave) +
           (offset < 0 ? "-" : "+") + std::to_string(std::abs(offset));
}

std::string nearest_note_name(double frequency_hz) {
    const std::optional<int> cents = nearest_cents(frequency_hz);
    return cents ? note_name_of_cents(*cents) : std::string("-");
}

} // namespace kiln::music

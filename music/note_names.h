// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Note names for beats, as musicians write them: scientific pitch notation in equal
// temperament, A4 = 440 Hz, middle C = C4 (MIDI note 60), the octave changing between B and C.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kiln::music {

inline constexpr double ConcertPitchHz = 440.0; // A4
inline constexpr int ConcertPitchNote = 69;     // A4 as a MIDI note number
// The octaves a name gives: up to the tone generator's highest beat, C11 less 38 cents.
inline constexpr int LowestOctave = 0;
inline constexpr int HighestOctave = 11;
// How far a name's offset may go either way: a semitone, beyond which another name serves.
inline constexpr int LargestCentsOffset = 100;
// The finest offset a name gives: at the top of the tone generator's range a hertz is a
// twentieth of a cent, and a name must tell whole hertz apart there.
inline constexpr int HundredthsPerCent = 100;

// What makes a text that begins with a letter no note name.
enum class NoteNameFault { Letter, Octave, Cents };

// A note name: a letter A to G in either case, "#" or "b" (one at most), an octave 0 to 11,
// and an optional offset of cents, to the hundredth, with its sign and an optional "c"
// ("A4", "c#5", "Eb3-10c", "A4+25", "D#10+7.83"). Gives the hundredths of a cent from A4, or
// what is wrong with it.
std::variant<int, NoteNameFault> read_note_name(std::string_view text);

// The beat of a tone that many hundredths of a cent from A4: the single nearest to
// 440 × 2^(cents/1200).
float beat_of_hundredths(int hundredths_from_a4);

// The nearest note to `frequency_hz` with its offset from -50 to +49.99 cents, sharps for
// black keys, in the fewest places (none, one or two) with which read_note_name and
// beat_of_hundredths give back a beat of the same whole hertz, ties to even, as the tone
// generator sounds it: "A4+0" for 440 Hz, "D#10+7.9" for 20000 Hz. "-" when the frequency
// has no name (0, negative, below C0-50 or from B11+50 cents).
std::string nearest_note_name(double frequency_hz);

} // namespace kiln::music

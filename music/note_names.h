// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Note names for beats, as musicians write them: scientific pitch notation in equal
// temperament, A4 = 440 Hz, middle C = C4 (MIDI note 60), the octave changing between B and C.

#include <optional>
#include <string>
#include <string_view>

namespace kiln::music {

inline constexpr double ConcertPitchHz = 440.0; // A4
inline constexpr int ConcertPitchNote = 69;     // A4 as a MIDI note number
// The octaves a name may give; note numbers run from Cb0 (11) to B#9 (132).
inline constexpr int LowestOctave = 0;
inline constexpr int HighestOctave = 9;
// The highest octave a nearest note is shown in: the tone generator reaches C11.
inline constexpr int HighestShownOctave = 11;
// How far a name's offset may go either way: a semitone, beyond which another name serves.
inline constexpr int LargestCentsOffset = 100;

// A note name: a letter A to G in either case, "#" or "b" (one at most), an octave 0 to 9,
// and an optional offset of whole cents with its sign and an optional "c" ("A4", "c#5",
// "Eb3-10c", "A4+25"). Gives the cents from A4, or nothing when the text is not one.
std::optional<int> cents_of_note_name(std::string_view text);

// The beat of a tone that many cents from A4: the single nearest to 440 × 2^(cents/1200).
float beat_of_cents(int cents_from_a4);

// The whole number of cents from A4 nearest to `frequency_hz` (above 0), or nothing outside
// the octaves shown (below C0-50 or from B11+50).
std::optional<int> nearest_cents(double frequency_hz);

// A number of cents from A4 as the nearest note and its offset, from -50 to +49, sharps for
// black keys: 0 is "A4+0", -1 "A4-1", 50 "A#4-50", -900 "C4+0".
std::string note_name_of_cents(int cents_from_a4);

// Both: "A4+0" for 440 Hz, or "-" when the frequency has no name (0, negative, out of range).
std::string nearest_note_name(double frequency_hz);

} // namespace kiln::music

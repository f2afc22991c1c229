// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/music_string.h"

#include "core/run_time_error.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kiln::platform {

namespace {

// 139825 thirty-seconds of a tick is 4 minutes: a whole note at one quarter note a minute.
constexpr Counts WholeNoteStepsAtTempoOne = 139825;
constexpr int MinLength = 1;
constexpr int MaxLength = 64;
constexpr int MinTempo = 32;
constexpr int MaxTempo = 255;
constexpr int DefaultLength = 4;
constexpr int DefaultTempo = 120;

// Octave 4 of the PC's note table, a just-intonation scale on C = 1057 Hz: D, E, F and G are
// the ratios 9/8, 5/4, 4/3 and 3/2 as the table held them, A and B are 5/3 and 15/8 rounded.
constexpr std::array<int, 7> OctaveFourHz = {
    1762, // A
    1982, // B
    1057, // C
    1188, // D
    1321, // E
    1409, // F
    1585, // G
};

bool is_blank(char c) {
    return c == ' ';
}

class NoteStringReader {
public:
    explicit NoteStringReader(std::string_view text) : text_(text) {}

    // The next character that is not a blank, upper-cased; 0 at the end.
    char next_command() {
        skip_blanks();
        if (position_ == text_.size()) {
            return 0;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(text_[position_++])));
    }

    // The number after "L" or "T": one or more digits, blanks allowed before it.
    int number_in(int lowest, int highest) {
        skip_blanks();
        long value = 0;
        std::size_t digits = 0;
        while (position_ < text_.size() &&
               std::isdigit(static_cast<unsigned char>(text_[position_])) != 0) {
            // Saturate instead of overflowing: any such number is out of range anyway.
            value = std::min(value * 10 + (text_[position_] - '0'), 1'000'000L);
            ++position_;
            ++digits;
        }
        if (digits == 0 || value < lowest || value > highest) {
            throw RunTimeError(error::IllegalFunctionCall, FailSite::MusicStringNumber);
        }
        return static_cast<int>(value);
    }

private:
    void skip_blanks() {
        while (position_ < text_.size() && is_blank(text_[position_])) {
            ++position_;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

std::vector<MusicNote> parse_music_string(std::string_view notes) {
    std::vector<MusicNote> parsed;
    int length = DefaultLength;
    int tempo = DefaultTempo;
    NoteStringReader reader(notes);
    for (char command = reader.next_command(); command != 0; command = reader.next_command()) {
        if (command == 'L') {
            length = reader.number_in(MinLength, MaxLength);
        } else if (command == 'T') {
            tempo = reader.number_in(MinTempo, MaxTempo);
        } else if (command >= 'A' && command <= 'G') {
            const Counts whole_steps = WholeNoteStepsAtTempoOne / tempo;
            const Counts note_steps = whole_steps / length;
            const Counts silent_steps = note_steps / 8;
            parsed.push_back(MusicNote{OctaveFourHz[static_cast<std::size_t>(command - 'A')],
                                       (note_steps - silent_steps) * CountsPerToneStep,
                                       silent_steps * CountsPerToneStep});
        } else {
            throw RunTimeError(error::IllegalFunctionCall, FailSite::MusicStringCommand);
        }
    }
    return parsed;
}

} // namespace kiln::platform

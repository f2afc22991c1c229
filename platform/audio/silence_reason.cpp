// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/audio/sound_output.h"

#include <algorithm>

namespace kiln::audio {

namespace {

// The words around the device's name: before it, and after it.
std::pair<std::string_view, std::string_view> words_of(SilenceReason::Kind kind) {
    using Kind = SilenceReason::Kind;
    // The views point at string literals, so they stay valid after the return.
    switch (kind) {
    case Kind::NoOutput:
        return {"the sound output could not be set up", ""};
    case Kind::CannotOpen:
        return {"cannot open the sound device '", "'"};
    case Kind::WrongFormat:
        return {"the sound device '", "' does not take 48 kHz mono"};
    case Kind::Lost:
        return {"the sound device '", "' was lost"};
    case Kind::Stalled:
        return {"the sound device '", "' stopped taking sound"};
    case Kind::GivenUp:
        return {"the sound device '", "' did not answer at the end"};
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {"", ""};
}

// `name` in at most `room` characters, its middle left out where it is longer.
std::string shortened(const std::string& name, std::size_t room) {
    constexpr std::string_view Gap = "...";
    if (name.size() <= room) {
        return name;
    }
    if (room <= Gap.size()) {
        return std::string(Gap);
    }
    const std::size_t kept = room - Gap.size();
    // The front gets the odd character: a 20-character name in a room of 10 keeps 7, the first 4
    // and the last 3, which with the gap make 10.
    return name.substr(0, kept - kept / 2) + std::string(Gap) + name.substr(name.size() - kept / 2);
}

} // namespace

std::string no_sound_line(std::string_view program, const SilenceReason& reason) {
    const auto [before, after] = words_of(reason.kind);
    // NoOutput's words have no quotes for a name to stand between.
    const bool named = reason.kind != SilenceReason::Kind::NoOutput;
    std::string line = std::string(program) + ": no sound: " + std::string(before);
    // Counts the closing words before they are appended, so the name leaves room for them.
    const std::size_t fixed = line.size() + after.size();
    if (named) {
        // The sizes are unsigned: without the min, a long program name would wrap the difference
        // to a huge room.
        line += shortened(reason.device, LineColumns - std::min(LineColumns, fixed));
    }
    line += after;
    // The detail goes in whole or not at all: after 60 characters, 2 for the colon and blank leave
    // it 17.
    if (!reason.detail.empty() && line.size() + 2 + reason.detail.size() <= LineColumns) {
        line += ": " + reason.detail;
    }
    return line;
}

} // namespace kiln::audio

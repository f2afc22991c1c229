// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Letter case as file names and option words use it: ASCII only, whatever the locale, so
// that "SOUND.DTA" and ".WAV" are matched the same way on every system.

#include <algorithm>
#include <string>
#include <string_view>

namespace kiln {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return ascii_lower(c); });
    return lowered;
}

constexpr bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

} // namespace kiln

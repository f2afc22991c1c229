// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/tune.h"

#include <cmath>

namespace kiln::music {

bool is_rest(float beat) {
    return std::nearbyint(beat) == static_cast<float>(RestBeatHz); // the default mode: ties to even
}

std::string hex_byte(unsigned char byte) {
    constexpr const char* Digits = "0123456789ABCDEF";
    return std::string("0x") + Digits[byte >> 4] + Digits[byte & 15];
}

} // namespace kiln::music

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/tune.h"

#include <cmath>

namespace kiln::music {

bool is_rest(float beat) {
    return std::nearbyint(beat) == static_cast<float>(RestBeatHz); // the default mode: ties to even
}

} // namespace kiln::music

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"

namespace kiln::platform {

// The real machine's timer: counts since the first call, from the operating system's
// monotonic clock. The terminal backend and the audio output share it, so a tone scheduled
// by the program lands on the same timeline the audio thread renders.
Counts monotonic_now();

} // namespace kiln::platform

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"

#include <ctime>

namespace kiln::platform {

// The real machine's timer: counts since the first call, from the operating system's
// monotonic clock. The terminal backend and the audio output share it, so a tone scheduled
// by the program lands on the same timeline the audio thread renders.
Counts monotonic_now();

// The moment the operating system's monotonic clock (CLOCK_MONOTONIC) reaches when
// monotonic_now() reads `time`: a deadline for a sleep that an interruption does not lengthen
// (clock_nanosleep with TIMER_ABSTIME).
timespec monotonic_deadline(Counts time);

// A wait of `duration` counts as the system's sleeps take it: never negative, seconds and the
// rest apart so that a far deadline does not overflow, and rounded up so that the wait never
// ends a hair before the deadline and spins once more.
timespec to_timespec(Counts duration);

// The wall clock's date and time of day, where the machine is.
LocalTime local_time_now();

} // namespace kiln::platform

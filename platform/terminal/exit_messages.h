// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "core/run_time_error.h"

#include <string>
#include <string_view>

// The lines the program writes on standard error once the terminal is given back, so that a
// user learns what the screen could not say.
namespace kiln::terminal {

// Which file a run-time error concerns and why ("kiln-color: SOUND.DTA: Permission denied");
// empty when the error did not come from a file operation.
std::string file_failure_line(std::string_view program, const RunTimeError& failure);

// That the tones were silent because no sound device could be used, and the reason given.
std::string sound_unavailable_line(std::string_view program, std::string_view reason);

} // namespace kiln::terminal

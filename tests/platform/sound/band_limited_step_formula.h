// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <vector>

namespace kiln::test {

// The band-limited unit step worked out from its definition: a Blackman-windowed sinc,
// integrated and normalised. The program carries the result as a table made once
// (platform/sound/band_limited_step_table.inc); this is what that table is checked against
// and what makes it again (the step-table target).
std::vector<float> band_limited_step_from_formula();

} // namespace kiln::test

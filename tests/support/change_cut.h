// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// A change of the data file cut at one of its changes to the disk, through the fault seam: the
// tests that show a change leaves the old bytes or the whole new ones step through every cut.

#include <cstddef>
#include <functional>

namespace kiln::test {

// How the change is cut: the copy killed before it, or half way through a write (killed before
// the rest), or the change failed with EIO or ENOSPC.
enum class Cut { Stop, HalfWay, FailWithEio, FailWithEnospc };
inline constexpr Cut Cuts[] = {Cut::Stop, Cut::HalfWay, Cut::FailWithEio, Cut::FailWithEnospc};

// How the copy ended: killed; failed with a run-time error; done; done with fewer changes than
// the one it was to be cut at (the cuts past its last change are all the same).
enum class Outcome { Killed, Failed, Done, DoneUncut };

// Runs `change` in a child process cut at change `at` (1 for its first) as `how`. Any other
// failure of the child is a failure of the test.
Outcome run_cut(Cut how, std::size_t at, const std::function<void()>& change);

} // namespace kiln::test

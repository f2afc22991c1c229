// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdio>
#include <optional>

namespace kiln::terminal {

struct ProgramInfo {
    const char* name; // "kiln-color" or "kiln-mono"
    const char* version;
};

// Handles --help (usage: what the program is, its keys, its data file; status 0), --version
// (status 0) and any other argument (a usage message on stderr, status 2). Returns the exit
// status when the program must stop there, nullopt to go on.
std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info);

} // namespace kiln::terminal

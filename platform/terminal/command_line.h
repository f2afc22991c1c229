// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace kiln::terminal {

struct ProgramInfo {
    const char* name; // "kiln-color" or "kiln-mono"
    const char* version;
};

// Handles --help (usage: what the program is, its keys, its data file and options; status 0)
// and --version (status 0), which stand alone (anything beside them: a usage message on
// stderr, status 2). Returns the exit status when the program must stop there, nullopt to go
// on and read the other options.
std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info);
// Writes a usage error, one line naming the argument at fault, on stderr; returns status 2.
int report_usage_error(const ProgramInfo& info, std::string_view message);

} // namespace kiln::terminal

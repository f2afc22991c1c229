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

// Answers --help (usage: what the program is, its keys, its data file and options) and
// --version (the name, version, copyright and licence), which win over any other argument:
// --help first. Returns the exit status when the program must stop there (0, or 1 when
// standard output could not be written), nullopt to go on and read the other options.
std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info);
// Writes a usage error on stderr, one line naming the argument at fault and one pointing to
// --help; returns status 2.
int report_usage_error(const ProgramInfo& info, std::string_view message);

} // namespace kiln::terminal

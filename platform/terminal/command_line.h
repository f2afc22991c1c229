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

// --help: what the program is, its keys, its data file and every option; and --version: the
// name, version, copyright and licence. Each prints on standard output and returns the exit
// status: 0, or 1 with a line on standard error when the text could not be written. Into a
// pipe whose reader has gone the program ends as GNU programs do: killed by SIGPIPE without a
// word, unless SIGPIPE was ignored when it started (then it is a write error like any other).
int print_help(const ProgramInfo& info);
int print_version(const ProgramInfo& info);
// Flushes what a mode wrote on standard output and gives the exit status as print_help does:
// 0, or 1 after "PROGRAM: write error: REASON" on standard error (a standard output that was
// closed when the program started says "Bad file descriptor").
int finish_output(const ProgramInfo& info);
// Writes a usage error on stderr, one line naming the argument at fault and one pointing to
// --help; returns status 2.
int report_usage_error(const ProgramInfo& info, std::string_view message);

} // namespace kiln::terminal

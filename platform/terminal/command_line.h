// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiln::terminal {

struct ProgramInfo {
    const char* name; // "kiln-color" or "kiln-mono"
    const char* version;
};

// --version's text: the name, version, copyright and licence.
std::string version_text(const ProgramInfo& info);
// Writes `text` on standard output (--help's, --version's, a listing's) and flushes it there.
// Gives 0, or the errno of the failure: the program's output must not go missing unsaid. Into
// a pipe whose reader has gone the program ends as GNU programs do, killed by SIGPIPE without
// a word, unless SIGPIPE was ignored when it started (then it is EPIPE like any other
// failure). A standard output closed when the program started gives EBADF.
int write_standard_output(std::string_view text);
// Reads the whole of the file at `path`, or of standard input for "-", into `bytes`: at most
// `most_bytes`, EFBIG beyond. A pipe or a terminal is waited for until it ends, or until an
// ending signal, which throws Interrupted. Gives 0, or the errno of the failure.
int read_input(const std::filesystem::path& path, std::size_t most_bytes, std::string& bytes);

} // namespace kiln::terminal

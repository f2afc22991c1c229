// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <string>

// The terminal's terminfo entry, through ncurses' terminfo layer. Kept apart because ncurses'
// headers define names such as "columns" and "lines" as macros.
namespace kiln::terminal::terminfo {

enum class Loaded {
    Yes,
    NoDatabase,  // no terminfo descriptions were found at all
    UnknownType, // TERM names no entry (errno may say why it could not be read)
};

// Loads the entry that TERM names, for the terminal on `descriptor`.
Loaded load(int descriptor);
void unload();

// A string capability without its padding ("$<5>"), which only terminals of long ago needed
// and which would otherwise be sent as text; empty when the terminal lacks it.
std::string string(const char* name);
bool flag(const char* name);
// -1 when the terminal lacks it.
int number(const char* name);
// A parameterised string (such as "cup") with two parameters filled in.
std::string with_parameters(const std::string& capability, int first, int second);

} // namespace kiln::terminal::terminfo

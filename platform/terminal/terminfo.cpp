// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/terminfo.h"

#include <cstring>
#include <curses.h>
#include <term.h>

namespace kiln::terminal::terminfo {

// Wraps the terminfo calls so that callers get plain strings, flags and numbers instead of the
// library's sentinel values. load() must succeed before the lookups, which read the entry it made
// current, and unload() frees that entry. Passing &status makes setupterm return on failure
// instead of ending the process.
Loaded load(int descriptor) {
    int status = 0;
    if (setupterm(nullptr, descriptor, &status) == OK) {
        return Loaded::Yes;
    }
    return status == -1 ? Loaded::NoDatabase : Loaded::UnknownType;
}

void unload() {
    if (cur_term != nullptr) {
        del_curterm(cur_term);
        cur_term = nullptr;
    }
}

std::string string(const char* name) {
    const char* value = tigetstr(name);
    // tigetstr gives (char*)-1 for a name that is not a string capability, and nullptr for an
    // absent one.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
        return {};
    }
    std::string text;
    for (const char* at = value; *at != '\0'; ++at) {
        if (at[0] == '$' && at[1] == '<') {
            if (const char* end = std::strchr(at, '>'); end != nullptr) {
                // The loop's ++at then steps past the '>'. A "$<" that is never closed is kept as
                // text.
                at = end;
                continue;
            }
        }
        text += *at;
    }
    return text;
}

bool flag(const char* name) {
    return tigetflag(name) > 0;
}

int number(const char* name) {
    const int value = tigetnum(name);
    return value >= 0 ? value : -1;
}

std::string with_parameters(const std::string& capability, int first, int second) {
    const char* result = tiparm(capability.c_str(), first, second);
    return result != nullptr ? result : std::string();
}

} // namespace kiln::terminal::terminfo

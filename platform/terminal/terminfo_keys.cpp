// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/terminfo_keys.h"

#include "platform/terminal/key_codes.h"

#include <curses.h>
#include <string>
#include <term.h>
#include <utility>

namespace kiln::terminal {

namespace {

// terminfo's names of the keys held alone.
constexpr std::pair<const char*, Key> PlainKeys[] = {
    {"kcuu1", Key::Up},     {"kcud1", Key::Down},   {"kcub1", Key::Left}, {"kcuf1", Key::Right},
    {"khome", Key::Home},   {"kend", Key::End},     {"kpp", Key::PageUp}, {"knp", Key::PageDown},
    {"kich1", Key::Insert}, {"kdch1", Key::Delete}, {"kf1", Key::F1},     {"kf2", Key::F2},
    {"kf3", Key::F3},       {"kf4", Key::F4},       {"kf5", Key::F5},     {"kf6", Key::F6},
    {"kf7", Key::F7},       {"kf8", Key::F8},       {"kf9", Key::F9},     {"kf10", Key::F10},
    {"kf11", Key::F11},     {"kf12", Key::F12},
};

// With modifiers, the name is 'k', the key's short name and a suffix: kLFT is Shift-Left, and
// ncurses' extended names add xterm's modifier parameter, kLFT3 Alt-Left and kLFT5 Ctrl-Left.
constexpr std::pair<const char*, Key> ModifiedKeys[] = {
    {"UP", Key::Up},     {"DN", Key::Down},   {"LFT", Key::Left},   {"RIT", Key::Right},
    {"HOM", Key::Home},  {"END", Key::End},   {"PRV", Key::PageUp}, {"NXT", Key::PageDown},
    {"IC", Key::Insert}, {"DC", Key::Delete},
};
constexpr std::pair<const char*, int> ModifierSuffixes[] = {
    {"", modifier::Shift}, {"3", modifier::Alt}, {"5", modifier::Ctrl}};

} // namespace

std::vector<KeySequence> terminfo_keys() {
    std::vector<KeySequence> keys;
    const auto add = [&keys](const std::string& name, Key key, int modifiers) {
        const char* value = tigetstr(name.c_str());
        const auto pc = pc_key(key, modifiers);
        // Absent is nullptr, a name that is not a string capability (char*)-1.
        if (value != nullptr && value != reinterpret_cast<const char*>(-1) && pc) {
            keys.push_back({value, *pc});
        }
    };
    for (const auto& [name, key] : PlainKeys) {
        add(name, key, 0);
    }
    for (const auto& [name, key] : ModifiedKeys) {
        for (const auto& [suffix, modifiers] : ModifierSuffixes) {
            add(std::string("k") + name + suffix, key, modifiers);
        }
    }
    return keys;
}

} // namespace kiln::terminal

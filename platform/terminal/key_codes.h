// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/keyboard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kiln::terminal {

// The keys without a character that terminals send as escape sequences.
// clang-format off
enum class Key : std::uint8_t {
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, KeypadCentre,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// clang-format on

// The modifiers as xterm counts them: its modifier parameter is 1 + these bits, so
// ESC [ 1;5 D is Ctrl-Left. Meta is Alt on most keyboards.
namespace modifier {
inline constexpr int Shift = 1;
inline constexpr int Alt = 2;
inline constexpr int Ctrl = 4;
inline constexpr int Meta = 8;
} // namespace modifier

// A key's scan code on the PC alone and with Shift, Ctrl or Alt held (0: the PC has no code
// for that combination). The gray arrows and the keys above them give the same code with
// Shift as without; the Ctrl and Alt codes are those of the enhanced keyboard.
struct KeyCodes {
    std::uint8_t plain, shift, ctrl, alt;
};

// By Key, in its order.
inline constexpr std::array<KeyCodes, 23> PcCodes = {{
    {72, 72, 141, 152}, // Up
    {80, 80, 145, 160}, // Down
    {75, 75, 115, 155}, // Left
    {77, 77, 116, 157}, // Right
    {71, 71, 119, 151}, // Home
    {79, 79, 117, 159}, // End
    {73, 73, 132, 153}, // Page Up
    {81, 81, 118, 161}, // Page Down
    {82, 82, 146, 162}, // Insert
    {83, 83, 147, 163}, // Delete
    {76, 76, 143, 0},   // the keypad's 5 without Num Lock
    // F1-F10 are a run in each bank; F11 and F12 came later and sit apart.
    {59, 84, 94, 104},    // F1
    {60, 85, 95, 105},    // F2
    {61, 86, 96, 106},    // F3
    {62, 87, 97, 107},    // F4
    {63, 88, 98, 108},    // F5
    {64, 89, 99, 109},    // F6
    {65, 90, 100, 110},   // F7
    {66, 91, 101, 111},   // F8
    {67, 92, 102, 112},   // F9
    {68, 93, 103, 113},   // F10
    {133, 135, 137, 139}, // F11
    {134, 136, 138, 140}, // F12
}};
static_assert(PcCodes[static_cast<std::size_t>(Key::F12)].plain == 134);
static_assert(PcCodes[static_cast<std::size_t>(Key::Delete)].plain == platform::scan::Delete);

// The key as the PC reports it with these modifiers held. With several, Alt wins over Ctrl
// and Ctrl over Shift, as with the BIOS.
constexpr std::optional<platform::PcKey> pc_key(Key key, int modifiers) {
    const KeyCodes& codes = PcCodes[static_cast<std::size_t>(key)];
    const std::uint8_t scan = (modifiers & (modifier::Alt | modifier::Meta)) != 0 ? codes.alt
                              : (modifiers & modifier::Ctrl) != 0                 ? codes.ctrl
                              : (modifiers & modifier::Shift) != 0                ? codes.shift
                                                                                  : codes.plain;
    if (scan == 0) {
        return std::nullopt;
    }
    return platform::PcKey::extended(scan);
}

} // namespace kiln::terminal

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/terminal/key_decoder.h"

#include <vector>

namespace kiln::terminal {

// The sequences the current terminal's terminfo entry (set up by setupterm) defines
// for the keys without a character: the arrows, the editing keys and F1-F12, and the Shift,
// Ctrl and Alt forms of the arrows and editing keys where the entry names them.
// The host gives them to its decoder once setupterm has succeeded:
//     KeyDecoder decoder(escape_timeout_from_escdelay(std::getenv("ESCDELAY")), terminfo_keys());
std::vector<KeySequence> terminfo_keys();

} // namespace kiln::terminal

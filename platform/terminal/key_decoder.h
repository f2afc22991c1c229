// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "platform/keyboard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::terminal {

// The bytes a terminal sends for one key, as its terminfo entry names them.
struct KeySequence {
    std::string bytes;
    platform::PcKey key;
};

// Turns the bytes a terminal sends for key presses into the keys a PC keyboard reports: a
// character, or 0 and the key's scan code. Understands the xterm, VT, rxvt and Linux console
// forms (CSI and SS3 sequences with modifier parameters), Esc before a key as Alt with it, the
// sequences of the terminal's own terminfo entry, and UTF-8 text, which is mapped to code page
// 437 where it has a code there and dropped otherwise.
//
// Esc is both a key and the start of every sequence, so a lone Esc is only known to be a key
// when nothing follows it within the escape timeout. Time is a parameter: the caller says when
// the bytes arrived and asks again at deadline(), so tests decide when a lone Esc becomes a key.
class KeyDecoder {
public:
    // Terminals send a whole sequence in one write, but a slow or busy link may deliver it in
    // pieces; a person cannot type Esc and another key this fast, and the program still
    // reacts to Esc without a noticeable lag. ESCDELAY (milliseconds) chooses another.
    static constexpr platform::Counts EscapeTimeout = platform::TimerHz * 100 / 1000;

    // `terminal_keys` (terminfo_keys()) win over the built-in forms where both know the bytes.
    // Only sequences that start with Esc are taken: a single byte such as DEL named as the
    // Delete key would take that byte from the key that types it (Backspace).
    explicit KeyDecoder(platform::Counts escape_timeout = EscapeTimeout,
                        std::vector<KeySequence> terminal_keys = {});

    // Decodes `bytes`, which arrived at `now`, and returns the keys completed by them. A
    // waiting prefix whose time ran out before these bytes came is settled first.
    std::vector<platform::PcKey> feed(std::string_view bytes, platform::Counts now);
    // Settles a waiting prefix whose time has run out by `now` (a lone Esc becomes the Esc key).
    std::vector<platform::PcKey> expire(platform::Counts now);
    // When an incomplete prefix is waiting: the time at which expire() will settle it.
    std::optional<platform::Counts> deadline() const;

private:
    void decode(bool settle_incomplete, std::vector<platform::PcKey>& keys);

    platform::Counts escape_timeout_;
    std::vector<KeySequence> sequences_;
    std::string pending_;
    platform::Counts last_arrival_ = 0;
};

// The escape timeout for the ESCDELAY environment variable's value (nullptr when it is not
// set): a whole number of milliseconds, 0 or more, in decimal digits alone; EscapeTimeout
// when the value is empty or not such a number.
platform::Counts escape_timeout_from_escdelay(const char* value);

} // namespace kiln::terminal

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"
#include "platform/terminal/colour_mapping.h"
#include "platform/terminal/command_line.h"
#include "platform/terminal/glyphs.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/screen_painter.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <termios.h>

namespace kiln::terminal {

// The console's host on a real terminal: draws the text screen through the terminal's
// terminfo entry (ncurses' terminfo layer), sending only the cells that changed; reads the raw
// key bytes and decodes them itself, taking from the terminal only as many as the keyboard
// buffer has room for; sleeps in ppoll() until a key, a signal or the deadline, and without a
// deadline until a key or a signal (those watch_signals() in ending_signals.h takes, which
// must have been started). While the terminal is ours, standard error goes to /dev/null, so
// nothing a library prints can land on the screen.
//
// The screen needs 80 columns and 24 rows: row 25, which the program never writes, is shown
// only where the terminal has it. A smaller window shows a message asking for a larger one
// while the program goes on underneath, its keys left waiting in the terminal.
class TerminalHost final : public platform::Host {
public:
    // Takes over the terminal. When that cannot be done (standard input or output not a
    // terminal, an unknown terminal type, one that cannot move its cursor, no descriptors
    // left), prints one line on stderr saying why and returns nullptr, leaving the terminal
    // untouched.
    static std::unique_ptr<TerminalHost> open(const ProgramInfo& info);
    ~TerminalHost() override; // gives the terminal back if finish() was not called

    // Gives the terminal back (modes, cursor, attributes, the normal screen, standard error)
    // and writes `last_screen` there, so it stays visible above the shell prompt.
    void finish(const platform::TextScreen& last_screen);

    platform::Counts now() override;
    void present(const platform::TextScreen& screen) override;
    void wait(platform::Counts deadline, Wake wake, platform::KeyBuffer& keys) override;
    platform::LocalTime local_time() override;
    // Sends the terminal's bell (terminfo's bel); a terminal without one shows nothing.
    void ring_bell() override;

    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

private:
    TerminalHost() = default;
    void read_size();
    bool too_small() const;
    int rows_shown() const;
    // Puts the terminal into the program's modes and onto its alternate screen, and back.
    void enter();
    void leave();
    void draw();
    void show_size_message();
    void redraw_after_change();
    // Stops the program for the shell's job control (Ctrl-Z), the terminal given back.
    void suspend();
    // Acts on the signals noted (ending_signals.h): redraws after a resize or a continue,
    // stops for Ctrl-Z, throws Interrupted for a signal that ends the program.
    void take_signals();
    void read_keys(std::size_t room);
    void restore(const ScreenCells& last_screen);

    std::string program_name_;
    int rows_ = 25;
    int columns_ = 80;
    termios user_modes_{};    // as the terminal was before the program
    termios program_modes_{}; // while the program runs
    std::string enter_sequence_;
    std::string leave_sequence_;
    std::string clear_sequence_;
    std::string default_pen_;
    std::string bell_;
    std::function<std::string(int, int)> move_cursor_;
    ColourSupport colour_support_ = ColourSupport::None;
    GlyphSet glyph_set_ = GlyphSet::Ascii;
    std::optional<ScreenPainter> painter_;

    KeyDecoder decoder_;
    // Keys decoded that the keyboard buffer had no room for yet.
    std::deque<platform::PcKey> decoded_;
    // Set when a read may have left bytes in the terminal: when they were there by then.
    std::optional<platform::Counts> backlog_since_;

    ScreenCells latest_{}; // the screen as last presented
    std::uint64_t latest_generation_ = 0;
    bool have_latest_ = false;
    ScreenCells drawn_{};    // what the terminal shows
    bool redraw_all_ = true; // the terminal's contents are unknown (start, resize, message)
    bool message_shown_ = false;
    int saved_stderr_ = -1;
    bool finished_ = false;
};

} // namespace kiln::terminal

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A program run in a pseudo-terminal of a chosen size, with what it draws read back through
// libvterm, the way a user's terminal would show it. For end-to-end tests of the real
// binaries: start one, send it keys and signals, wait for the screen to show something,
// read cells (glyph, colour as a CGA colour number, bold, blink), collect the exit status.
//
//     PtySession session({.program = kiln_binary("kiln-color")});
//     ASSERT_TRUE(session.wait_for_text(24, 20, "Press SPACE BAR to Begin"));
//     session.send(" ");
//     ...
//     session.send("\x1b");
//     const Exit exit = session.wait_for_exit();
namespace kiln::e2e {

using namespace std::chrono_literals;

struct SessionOptions {
    std::string program; // path of the executable
    std::vector<std::string> arguments;
    int rows = 25;
    int columns = 80;
    // Added to (or, with nullopt, removed from) the environment the program starts with:
    // PATH and HOME from the test's own, LANG=C.UTF-8, TERM=xterm-256color, AUDIODEV=null
    // and SDL_AUDIODRIVER=dummy (silent sound, paced like a card's) and nothing else.
    std::map<std::string, std::optional<std::string>> environment;
    // The program's working folder; empty: a fresh temporary folder, removed afterwards.
    std::string working_directory;
    // false: standard input is /dev/null instead of the terminal.
    bool stdin_is_terminal = true;
    // Start the program with standard error closed, as `2>&-` does.
    bool stderr_closed = false;
    // The largest file the program may write (RLIMIT_FSIZE, as `ulimit -f` sets it).
    std::optional<long> file_size_limit_bytes;
    // Let bold brighten the colours 0-7, as 8-colour terminals show them, so cell colours
    // read back as the bright CGA colours the program meant.
    bool bold_is_bright = false;
};

// How the program ended.
struct Exit {
    bool exited = false; // ended by itself, with `code`
    int code = -1;
    int signal = 0; // killed by this signal (exited false)
    bool operator==(const Exit&) const = default;
    friend void PrintTo(const Exit& exit, std::ostream* out) {
        if (exit.exited) {
            *out << "exited with " << exit.code;
        } else {
            *out << "killed by signal " << exit.signal;
        }
    }
};

// Ended by itself with `code`, or killed by `signal_number`.
inline Exit exited_with(int code) {
    return {.exited = true, .code = code};
}
inline Exit killed_by(int signal_number) {
    return {.signal = signal_number};
}

// One cell as the terminal shows it.
struct ScreenCell {
    std::u32string text; // the characters in the cell; a blank cell gives U" "
    // CGA colour numbers 0-15 (the colour the terminal shows, mapped back to the nearest CGA
    // colour), or -1 for the terminal's default colour.
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    // Both colours are exactly CGA colours (an ANSI index, or exact RGB), not merely nearest.
    bool colours_exact = false;

    char32_t glyph() const { return text.empty() ? U' ' : text[0]; }
    // The attribute byte of the PC's text screen (foreground | background << 4 | blink << 7);
    // -1 when a colour is the terminal's default, which the program should never leave.
    int attribute() const;
};

class PtySession {
public:
    explicit PtySession(SessionOptions options);
    ~PtySession(); // kills the program if it is still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Bytes as the keyboard would send them ("\x1b" for Esc, "\x1b[A" for Up).
    void send(std::string_view bytes);
    void send_signal(int signal_number);
    // Changes the terminal's size (and tells the program with SIGWINCH, as a terminal does).
    void resize(int rows, int columns);

    // Reads what the program draws until `condition` holds or `limit` passes; true if it held.
    bool wait_until(const std::function<bool(const PtySession&)>& condition,
                    std::chrono::milliseconds limit = 10s);
    // Waits until row `row` shows `utf8` from column `column` on.
    bool wait_for_text(int row, int column, std::string_view utf8,
                       std::chrono::milliseconds limit = 10s);
    // Reads everything the program still draws and waits for it to end; a program still
    // running at the limit is killed and reported as killed by SIGKILL.
    Exit wait_for_exit(std::chrono::milliseconds limit = 10s);
    // Reads for `duration` without waiting for anything (lets the program settle).
    void pump(std::chrono::milliseconds duration);

    // Rows and columns count from 1.
    ScreenCell cell(int row, int column) const;
    std::string row_text(int row) const; // UTF-8, blanks kept, no trailing newline
    std::string screen_text() const;     // all rows, each ending in '\n'
    // Lines scrolled off the top of the normal screen, oldest first, as UTF-8.
    const std::vector<std::string>& scrollback() const { return scrollback_; }

    bool cursor_visible() const { return cursor_visible_; }
    bool alternate_screen() const { return alternate_screen_; }
    // The pen: true when new text would be written with no attribute and default colours.
    bool pen_is_reset() const;
    // The terminal's palette is as it started (the program may set entries with OSC 4,
    // which this terminal follows, and must reset them with OSC 104 before it ends).
    bool palette_is_default() const;
    // Every byte the program wrote to the terminal, and when the latest of them arrived.
    const std::string& output() const { return output_; }
    // How much of output() had been read when bytes were last sent: what the program wrote in
    // answer to them comes after it.
    std::size_t output_read_at_last_send() const { return read_at_last_send_; }
    std::chrono::steady_clock::time_point last_output_time() const { return last_output_time_; }
    const std::string& working_directory() const { return working_directory_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    pid_t pid() const { return pid_; }

    // libvterm's callbacks reach the session through these.
    void on_terminal_property(int property, bool value);
    void on_scrolled_off(const std::string& line);
    void on_reply(const char* bytes, std::size_t length);
    void on_operating_system_command(std::string_view command);

private:
    void read_available(std::chrono::milliseconds timeout);
    void reap(bool block);

    struct VTermHandles;
    VTermHandles* vterm_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<Exit> exit_;
    int rows_;
    int columns_;
    std::string output_;
    std::size_t read_at_last_send_ = 0;
    std::chrono::steady_clock::time_point last_output_time_{};
    std::vector<std::string> scrollback_;
    // Palette entries the program has set, by index (libvterm keeps only entries 0-15).
    std::map<int, std::array<int, 3>> palette_overrides_;
    bool cursor_visible_ = true;
    bool alternate_screen_ = false;
    std::string working_directory_;
    bool owns_working_directory_ = false;
};

// The path of a program built in this build tree (kiln-color, kiln-mono).
std::string kiln_binary(std::string_view name);

} // namespace kiln::e2e

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/terminal_host.h"

#include "core/interruption.h"
#include "platform/code_page_437.h"
#include "platform/monotonic_clock.h"
#include "platform/terminal/ending_signals.h"
#include "platform/terminal/process_guard.h"
#include "platform/terminal/terminfo.h"
#include "platform/terminal/terminfo_keys.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kiln::terminal {

using platform::Cell;
using platform::Counts;
using platform::TextScreen;

namespace {

constexpr int ScreenRows = TextScreen::Rows;
constexpr int ScreenColumns = TextScreen::Columns;
// The program's screen needs its 24 scrolling rows; row 25 stays blank, and is shown only
// where the terminal has room for it.
constexpr int LeastRows = TextScreen::ScrollingRows;

// The VT100 line-drawing letters the terminal has, and what it is sent for each (acsc lists
// them in pairs).
std::array<char, 128> line_drawing_map(const std::string& acsc) {
    std::array<char, 128> map{};
    for (std::size_t index = 0; index + 1 < acsc.size(); index += 2) {
        const auto letter = static_cast<unsigned char>(acsc[index]);
        if (letter < map.size()) {
            map[letter] = acsc[index + 1];
        }
    }
    return map;
}

// Terminal modes for single keys: no line editing or echo, and Ctrl-S, Ctrl-Q, Ctrl-V and
// Ctrl-O are keys of the program, not flow control. ISIG stays, so Ctrl-C ends the program
// and Ctrl-Z stops it, even while no key is read.
termios program_modes_from(termios modes) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN | ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

const char* terminal_type() {
    const char* term = std::getenv("TERM");
    return term != nullptr ? term : "";
}

} // namespace

std::unique_ptr<TerminalHost> TerminalHost::open(const ProgramInfo& info) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        std::fprintf(stderr, "%s: standard input and output must be a terminal\n", info.name);
        return nullptr;
    }
    termios user_modes{};
    if (tcgetattr(STDIN_FILENO, &user_modes) != 0) {
        std::fprintf(stderr, "%s: cannot use the terminal: %s\n", info.name, std::strerror(errno));
        return nullptr;
    }
    std::setlocale(LC_ALL, "");
    // Without a type the terminfo layer would look for one it calls "unknown" and blame the
    // descriptions; the user is better told what to set.
    if (const char* term = std::getenv("TERM"); term == nullptr || *term == '\0') {
        std::fprintf(stderr,
                     "%s: TERM is %s, so the terminal type is not known; set it to "
                     "the type of this terminal (such as xterm-256color)\n",
                     info.name, term == nullptr ? "not set" : "empty");
        return nullptr;
    }
    errno = 0;
    if (const auto loaded = terminfo::load(STDOUT_FILENO); loaded != terminfo::Loaded::Yes) {
        const int failure = errno;
        if (loaded == terminfo::Loaded::NoDatabase) {
            std::fprintf(stderr, "%s: cannot find the terminal descriptions (terminfo)\n",
                         info.name);
        } else if (failure == EMFILE || failure == ENFILE || failure == ENOMEM) {
            std::fprintf(stderr,
                         "%s: cannot read the description of the terminal type \"%s\": %s\n",
                         info.name, terminal_type(), std::strerror(failure));
        } else {
            std::fprintf(stderr, "%s: unknown terminal type \"%s\"\n", info.name, terminal_type());
        }
        return nullptr;
    }
    const std::string cursor_address = terminfo::string("cup");
    if (cursor_address.empty()) {
        std::fprintf(stderr,
                     "%s: the terminal type \"%s\" cannot move the cursor, which the screen "
                     "needs; set TERM to the type of a terminal that can\n",
                     info.name, terminal_type());
        terminfo::unload();
        return nullptr;
    }
    // From here on a resize, Ctrl-Z and a continue are this host's to act on.
    hold_screen_signals(true);

    std::unique_ptr<TerminalHost> host(new TerminalHost());
    host->program_name_ = info.name;
    host->user_modes_ = user_modes;
    host->program_modes_ = program_modes_from(user_modes);
    // The terminal's own key sequences, from its terminfo entry, beside the common forms; a
    // lone Esc waits as long as ESCDELAY says, as in curses programs.
    host->decoder_ =
        KeyDecoder(escape_timeout_from_escdelay(std::getenv("ESCDELAY")), terminfo_keys());

    // Whatever the sound libraries print from here on would land in the middle of the screen.
    std::fflush(stderr);
    // Only with the real one kept aside: the lines after the end must reach the user.
    host->saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_device =
        host->saved_stderr_ >= 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (null_device >= 0) {
        dup2(null_device, STDERR_FILENO);
        close(null_device);
    }

    const char* no_color = std::getenv("NO_COLOR");
    const char* colorterm = std::getenv("COLORTERM");
    host->colour_support_ = detect_colour_support(
        {colorterm != nullptr ? colorterm : "", no_color != nullptr && *no_color != '\0',
         terminfo::number("colors"),
         terminfo::flag("RGB") || terminfo::flag("Tc") || terminfo::number("RGB") > 0});
    const std::string acsc = terminfo::string("acsc");
    std::string enter_line_drawing = terminfo::string("smacs");
    std::string exit_line_drawing = terminfo::string("rmacs");
    host->glyph_set_ =
        choose_glyph_set(nl_langinfo(CODESET), !acsc.empty() && !enter_line_drawing.empty() &&
                                                   !exit_line_drawing.empty());

    host->move_cursor_ = [cursor_address](int row, int column) {
        return terminfo::with_parameters(cursor_address, row, column);
    };
    const std::string sgr0 = terminfo::string("sgr0");
    host->default_pen_ = sgr0.empty() ? "\x1b[0m" : sgr0;
    std::string clear = terminfo::string("clear");
    if (clear.empty()) {
        clear = host->move_cursor_(0, 0) + terminfo::string("ed");
    }
    host->clear_sequence_ = host->default_pen_ + clear;
    host->bell_ = terminfo::string("bel");
    host->enter_sequence_ =
        terminfo::string("smcup") + terminfo::string("enacs") + terminfo::string("civis");
    host->leave_sequence_ = exit_line_drawing + host->default_pen_ + terminfo::string("cnorm") +
                            terminfo::string("rmcup");
    host->read_size();

    TerminalControls controls;
    controls.move_cursor = host->move_cursor_;
    controls.enter_line_drawing = enter_line_drawing;
    controls.exit_line_drawing = exit_line_drawing;
    controls.line_drawing = line_drawing_map(acsc);
    controls.rows = host->rows_;
    controls.columns = host->columns_;
    controls.last_cell_scrolls = terminfo::flag("am") && !terminfo::flag("xenl");
    host->painter_.emplace(std::move(controls), host->colour_support_, host->glyph_set_);

    host->enter();
    return host;
}

TerminalHost::~TerminalHost() {
    restore(latest_);
}

void TerminalHost::finish(const TextScreen& last_screen) {
    restore(last_screen.cells());
}

Counts TerminalHost::now() {
    return platform::monotonic_now();
}

void TerminalHost::read_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
        return;
    }
    const int lines = terminfo::number("lines");
    const int cols = terminfo::number("cols");
    rows_ = lines > 0 ? lines : ScreenRows;
    columns_ = cols > 0 ? cols : ScreenColumns;
}

bool TerminalHost::too_small() const {
    return rows_ < LeastRows || columns_ < ScreenColumns;
}

int TerminalHost::rows_shown() const {
    return std::min(rows_, ScreenRows);
}

void TerminalHost::enter() {
    tcsetattr(STDIN_FILENO, TCSANOW, &program_modes_);
    arm_terminal_reset(leave_sequence_, user_modes_, saved_stderr_);
    write_all(STDOUT_FILENO, enter_sequence_ + clear_sequence_);
    painter_->forget();
    redraw_all_ = true;
    message_shown_ = false;
}

void TerminalHost::leave() {
    disarm_terminal_reset();
    write_all(STDOUT_FILENO, leave_sequence_);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &user_modes_);
}

void TerminalHost::present(const TextScreen& screen) {
    if (have_latest_ && screen.generation() == latest_generation_ && !redraw_all_) {
        return; // nothing changed since the last wait: the common case at a key poll
    }
    latest_ = screen.cells();
    latest_generation_ = screen.generation();
    have_latest_ = true;
    draw();
}

void TerminalHost::ring_bell() {
    if (!bell_.empty()) {
        write_all(STDOUT_FILENO, bell_);
    }
}

void TerminalHost::draw() {
    if (too_small()) {
        if (!message_shown_) {
            show_size_message();
        }
        redraw_all_ = true;
        return;
    }
    std::string out;
    if (redraw_all_) {
        out = clear_sequence_; // a larger terminal shows blanks beside and below the screen
        painter_->forget();
    }
    painter_->paint(latest_, drawn_, rows_shown(), redraw_all_, out);
    redraw_all_ = false;
    message_shown_ = false;
    write_all(STDOUT_FILENO, out);
}

void TerminalHost::show_size_message() {
    const std::string message = "Kiln needs a terminal of at least " +
                                std::to_string(ScreenColumns) + "x" + std::to_string(LeastRows) +
                                "; this one is " + std::to_string(columns_) + "x" +
                                std::to_string(rows_) + ".";
    const int width = static_cast<int>(message.size());
    const int top = std::max(0, rows_ / 2 - (width > columns_ ? 1 : 0));
    const int left = std::max(0, (columns_ - width) / 2);
    // The terminal wraps it by itself where the window is narrower.
    write_all(STDOUT_FILENO, clear_sequence_ + move_cursor_(top, left) + message);
    painter_->forget();
    message_shown_ = true;
}

void TerminalHost::redraw_after_change() {
    read_size();
    painter_->resize(rows_, columns_);
    redraw_all_ = true;
    message_shown_ = false;
    if (have_latest_ || too_small()) {
        draw();
    }
}

void TerminalHost::suspend() {
    leave();
    // Stopped as Ctrl-Z would have stopped a program without a handler; the continue, noted
    // meanwhile, brings the terminal back when the shell continues the program.
    stop_for_job_control();
}

void TerminalHost::take_signals() {
    ScreenSignals noted;
    const auto take_noted = [&noted] {
        clear_signal_descriptor();
        throw_if_interrupted();
        const ScreenSignals latest = take_screen_signals();
        noted.resized = noted.resized || latest.resized;
        noted.stop = latest.stop;
        noted.continued = noted.continued || latest.continued;
    };
    take_noted();
    while (noted.stop) {
        suspend();
        // The SIGCONT that ended the stop, noted meanwhile, is taken with this drawing, not
        // at the next wait with a second one; so is whatever else came while stopped.
        take_noted();
        noted.continued = true; // in case its note is not there yet
    }
    if (noted.continued) {
        enter();
    }
    if (noted.resized || noted.continued) {
        redraw_after_change();
    }
}

void TerminalHost::read_keys(std::size_t room) {
    // Only as many bytes as the buffer can take keys (each key is at least one byte); the
    // rest waits in the terminal, which holds far more than the PC's fifteen keys did.
    char bytes[platform::KeyBuffer::Capacity];
    const std::size_t wanted = std::min(room, sizeof bytes);
    const ssize_t count = read(STDIN_FILENO, bytes, wanted);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (count <= 0) {
        // The terminal has gone away: the same as being hung up on.
        throw platform::Interrupted{SIGHUP};
    }
    // Bytes left waiting came in when those before them did, as far as anyone can tell: the
    // time they were read must not split an escape sequence.
    const Counts arrival = backlog_since_.value_or(platform::monotonic_now());
    for (const platform::PcKey key :
         decoder_.feed({bytes, static_cast<std::size_t>(count)}, arrival)) {
        decoded_.push_back(key);
    }
    int waiting = 0;
    if (static_cast<std::size_t>(count) == wanted && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 &&
        waiting > 0) {
        backlog_since_ = arrival;
    } else {
        backlog_since_.reset();
    }
}

void TerminalHost::wait(Counts deadline, Wake wake, platform::KeyBuffer& keys) {
    bool delivered = false;
    for (bool first = true;; first = false) {
        if (!too_small()) {
            if (!backlog_since_) {
                for (const platform::PcKey key : decoder_.expire(platform::monotonic_now())) {
                    decoded_.push_back(key);
                }
            }
            while (!decoded_.empty() && keys.push(decoded_.front())) {
                decoded_.pop_front();
                delivered = true;
            }
        }
        if (delivered && wake == Wake::OnKeyOrDeadline) {
            return;
        }
        const Counts now = platform::monotonic_now();
        if (!first && now >= deadline) {
            return;
        }
        // While the window is too small, keys stay in the terminal until it is large enough
        // to show what they do.
        const bool take_keys = !too_small() && decoded_.empty() && keys.size() < keys.Capacity;
        Counts wake_at = deadline;
        if (!too_small() && !backlog_since_) {
            if (const auto escape_deadline = decoder_.deadline()) {
                wake_at = std::min(wake_at, *escape_deadline);
            }
        }
        timespec timeout{};
        const timespec* limit = nullptr; // without a deadline: until a key or a signal
        if (wake_at != platform::NoDeadline) {
            timeout = platform::to_timespec(wake_at - now);
            limit = &timeout;
        }
        // An ending signal noted by now, whoever cleared the descriptor since, ends the wait
        // here; one noted later makes the descriptor readable and ends the ppoll().
        throw_if_interrupted();
        pollfd watched[2] = {{signal_descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ppoll(watched, take_keys ? 2 : 1, limit, nullptr);
        if (ready < 0 && errno != EINTR) {
            throw platform::Interrupted{SIGHUP};
        }
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            take_signals();
            // A stop may lie between: the keys seen ready before it may since have gone to
            // the shell, and a read would then block. The next ppoll looks again.
            continue;
        }
        if (ready > 0 && take_keys && watched[1].revents != 0) {
            read_keys(keys.Capacity - keys.size());
        }
    }
}

platform::LocalTime TerminalHost::local_time() {
    return platform::local_time_now();
}

void TerminalHost::restore(const ScreenCells& last_screen) {
    if (finished_) {
        return;
    }
    finished_ = true;
    leave();
    if (saved_stderr_ >= 0) {
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
        saved_stderr_ = -1;
    }

    // The program's last screen (an error report among it) stays readable on the normal
    // screen, with the shell prompt coming under it. Row 25 stays blank always, so a window
    // of 24 rows does not get it.
    const StyleTable styles = make_style_table(colour_support_);
    const GlyphSet dump_glyphs =
        glyph_set_ == GlyphSet::Unicode ? GlyphSet::Unicode : GlyphSet::Ascii;
    const int visible_columns = std::min(ScreenColumns, columns_);
    const int dumped_rows = rows_ == LeastRows ? LeastRows : ScreenRows;
    std::string out = "\r";
    for (int row = 0; row < dumped_rows; ++row) {
        std::optional<std::uint8_t> current;
        for (int column = 0; column < visible_columns; ++column) {
            const Cell cell = last_screen[row * ScreenColumns + column];
            if (current != cell.attribute.value) {
                out += styles[cell.attribute.value];
                current = cell.attribute.value;
            }
            platform::append_utf8(out, glyph_for(cell.code, dump_glyphs).character);
        }
        out += default_pen_ + "\r\n";
    }
    write_all(STDOUT_FILENO, out);
    hold_screen_signals(false);
    terminfo::unload();
}

} // namespace kiln::terminal

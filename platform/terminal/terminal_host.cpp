#include "platform/terminal/terminal_host.h"

#include "core/interruption.h"

// The wide-character interface of ncursesw (cchar_t, setcchar, mvadd_wch).
#define NCURSES_WIDECHAR 1
#include "platform/code_page_437.h"
#include "platform/monotonic_clock.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kiln::terminal {

using platform::Cell;
using platform::Counts;
using platform::TextScreen;

namespace {

constexpr int ScreenRows = TextScreen::Rows;
constexpr int ScreenColumns = TextScreen::Columns;

// Signals that end the program. Their handlers only note the signal in a pipe; the host
// turns it into Interrupted at its next wait, so the program unwinds and the terminal is
// given back in order. SIGWINCH goes the same way and leads to a redraw.
constexpr std::array<int, 4> EndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct SignalState {
    int pipe_read = -1;
    int pipe_write = -1;
    std::array<struct sigaction, EndingSignals.size()> previous{};
    struct sigaction previous_resize {};
    SCREEN* screen = nullptr;
};
// One terminal, one host: the handlers need the pipe without an object to reach it through.
SignalState signal_state;

extern "C" void note_signal(int signal_number) {
    const int saved_errno = errno;
    if (signal_number != SIGWINCH) {
        // For work that runs without a key poll (a long file operation) to notice.
        note_interruption(signal_number);
    }
    const auto byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a signal to act on, so a lost byte changes nothing.
    if (write(signal_state.pipe_write, &byte, 1) < 0) {
    }
    errno = saved_errno;
}

bool install_signal_handlers() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    signal_state.pipe_read = fds[0];
    signal_state.pipe_write = fds[1];
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < EndingSignals.size(); ++index) {
        sigaction(EndingSignals[index], &action, &signal_state.previous[index]);
    }
    sigaction(SIGWINCH, &action, &signal_state.previous_resize);
    return true;
}

void remove_signal_handlers() {
    for (std::size_t index = 0; index < EndingSignals.size(); ++index) {
        sigaction(EndingSignals[index], &signal_state.previous[index], nullptr);
    }
    sigaction(SIGWINCH, &signal_state.previous_resize, nullptr);
    close(signal_state.pipe_read);
    close(signal_state.pipe_write);
    signal_state.pipe_read = signal_state.pipe_write = -1;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // the terminal is gone (hang-up): nothing more to show anyone
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool capability_present(const char* name) {
    const char* value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<const char*>(-1) && *value != '\0';
}

// Terminal modes beyond ncurses' cbreak: Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-O are keys of the
// program, not flow control or line editing. ISIG stays, so Ctrl-C ends the program.
void take_control_keys() {
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) {
        return;
    }
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN | ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode(); // so ncurses brings these modes back after a suspend
}

void set_up_colours(ColourSupport support) {
    if (support == ColourSupport::None) {
        return;
    }
    if (support == ColourSupport::Direct) {
        // ncurses takes channels in 0-1000 and sends value * 255 / 1000 rounded down, so the
        // value is rounded up here for the exact byte to arrive (0xAA, not 0xA9).
        constexpr int CursesScale = 1000;
        const auto channel = [](int byte) { return (byte * CursesScale + 254) / 255; };
        for (int colour = 0; colour < 16; ++colour) {
            const Rgb rgb = CgaPalette[colour];
            init_extended_color(DirectPaletteBase + colour, channel(rgb.red), channel(rgb.green),
                                channel(rgb.blue));
        }
    }
    for (const PairDefinition& pair : pair_definitions(support)) {
        init_extended_pair(pair.pair, pair.foreground, pair.background);
    }
}

// Seconds and the rest apart, so that a far deadline does not overflow.
timespec to_timespec(Counts duration) {
    const Counts clamped = std::max<Counts>(duration, 0);
    timespec time{};
    time.tv_sec = static_cast<time_t>(clamped / platform::TimerHz);
    // Rounded up, so the wait never ends a hair before the deadline and spins once more.
    time.tv_nsec = static_cast<long>(
        (clamped % platform::TimerHz * 1'000'000'000 + platform::TimerHz - 1) / platform::TimerHz);
    if (time.tv_nsec >= 1'000'000'000) {
        time.tv_sec += 1;
        time.tv_nsec -= 1'000'000'000;
    }
    return time;
}

} // namespace

std::unique_ptr<TerminalHost> TerminalHost::open(const ProgramInfo& info) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        std::fprintf(stderr, "%s: standard input and output must be a terminal\n", info.name);
        return nullptr;
    }
    // Before ncurses starts, which installs its own handlers only where none is set.
    if (!install_signal_handlers()) {
        std::fprintf(stderr, "%s: cannot set up signal handling\n", info.name);
        return nullptr;
    }
    std::setlocale(LC_ALL, "");
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "%s: cannot use the terminal type \"%s\"\n", info.name,
                     term != nullptr ? term : "");
        remove_signal_handlers();
        return nullptr;
    }
    signal_state.screen = screen;
    std::unique_ptr<TerminalHost> host(new TerminalHost());

    // Whatever the sound libraries print from here on would land in the middle of the screen.
    std::fflush(stderr);
    host->saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device >= 0) {
        dup2(null_device, STDERR_FILENO);
        close(null_device);
    }

    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // ncurses would cut a refresh short while keys wait; the keys are ours to read, and a
    // screen drawn only in part would stay so until the next change.
    typeahead(-1);
    leaveok(stdscr, TRUE);
    curs_set(0);
    take_control_keys();

    if (has_colors()) {
        start_color();
        // Pair 0 stays the terminal's own colours, which the screen never uses: light gray on
        // black is drawn as that pair, so the user's theme does not recolour it, and endwin
        // leaves the last row alone.
        use_default_colors();
        const char* colorterm = std::getenv("COLORTERM");
        host->colour_support_ = detect_colour_support(
            {colorterm != nullptr ? colorterm : "", COLORS, COLOR_PAIRS, can_change_color()});
    }
    set_up_colours(host->colour_support_);
    host->glyph_set_ = choose_glyph_set(nl_langinfo(CODESET), capability_present("acsc"));

    erase();
    refresh();
    return host;
}

TerminalHost::~TerminalHost() {
    restore(latest_);
}

void TerminalHost::finish(const TextScreen& last_screen) {
    Cells cells{};
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            cells[(row - 1) * ScreenColumns + (column - 1)] = last_screen.cell(row, column);
        }
    }
    restore(cells);
}

Counts TerminalHost::now() {
    return platform::monotonic_now();
}

void TerminalHost::present(const TextScreen& screen) {
    if (have_latest_ && screen.generation() == latest_generation_ && !redraw_all_) {
        return; // nothing changed since the last wait: the common case at a key poll
    }
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            latest_[(row - 1) * ScreenColumns + (column - 1)] = screen.cell(row, column);
        }
    }
    latest_generation_ = screen.generation();
    have_latest_ = true;
    draw();
}

void TerminalHost::draw() {
    if (LINES < ScreenRows || COLS < ScreenColumns) {
        if (!too_small_) {
            show_size_message(LINES, COLS);
            too_small_ = true;
        }
        redraw_all_ = true;
        return;
    }
    too_small_ = false;
    if (redraw_all_) {
        erase(); // a larger terminal shows blanks beside and below the screen
    }
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            const std::size_t index = (row - 1) * ScreenColumns + (column - 1);
            if (redraw_all_ || latest_[index] != drawn_[index]) {
                draw_cell(row, column, latest_[index]);
                drawn_[index] = latest_[index];
            }
        }
    }
    redraw_all_ = false;
    refresh();
}

void TerminalHost::draw_cell(int row, int column, Cell cell) {
    const CellStyle style = style_for(cell.attribute, colour_support_);
    attr_t attributes = A_NORMAL;
    if (style.bold) {
        attributes |= A_BOLD;
    }
    if (style.dim) {
        attributes |= A_DIM;
    }
    if (style.blink) {
        attributes |= A_BLINK;
    }
    if (style.reverse) {
        attributes |= A_REVERSE;
    }
    const TerminalGlyph glyph = glyph_for(style.blank ? ' ' : cell.code, glyph_set_);
    // The bottom-right cell is drawn, but ncurses reports ERR because the cursor cannot move
    // past it; there is nothing to do about that, so results are not checked.
    if (glyph.line_drawing) {
        mvaddch(row - 1, column - 1,
                NCURSES_ACS(static_cast<char>(glyph.character)) | attributes |
                    static_cast<chtype>(COLOR_PAIR(style.pair)));
        return;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(glyph.character), L'\0'};
    cchar_t character{};
    setcchar(&character, text, attributes, 0, &style.pair);
    mvadd_wch(row - 1, column - 1, &character);
}

void TerminalHost::show_size_message(int rows, int columns) {
    const std::string message = "Kiln needs a terminal of at least " +
                                std::to_string(ScreenColumns) + "x" + std::to_string(ScreenRows) +
                                "; this one is " + std::to_string(columns) + "x" +
                                std::to_string(rows) + ".";
    erase();
    const int width = static_cast<int>(message.size());
    const int top = std::max(0, rows / 2 - (width > columns ? 1 : 0));
    const int left = std::max(0, (columns - width) / 2);
    attrset(A_NORMAL);
    mvaddstr(top, left, message.c_str()); // wraps by itself where the window is narrower
    refresh();
}

void TerminalHost::handle_resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
    clearok(curscr, TRUE); // the terminal may have moved or dropped anything it showed
    redraw_all_ = true;
    too_small_ = false;
    if (have_latest_) {
        draw();
    } else if (LINES < ScreenRows || COLS < ScreenColumns) {
        show_size_message(LINES, COLS);
        too_small_ = true;
    }
}

void TerminalHost::take_signals() {
    unsigned char bytes[16];
    int ending_signal = 0;
    bool resized = false;
    ssize_t count = 0;
    while ((count = read(signal_state.pipe_read, bytes, sizeof bytes)) > 0) {
        for (ssize_t index = 0; index < count; ++index) {
            if (bytes[index] == SIGWINCH) {
                resized = true;
            } else if (ending_signal == 0) {
                ending_signal = bytes[index];
            }
        }
    }
    if (ending_signal != 0) {
        throw platform::Interrupted{ending_signal};
    }
    if (resized) {
        handle_resize();
    }
}

bool TerminalHost::deliver(const std::vector<platform::PcKey>& decoded, platform::KeyBuffer& keys) {
    for (const platform::PcKey key : decoded) {
        keys.push(key); // a full buffer drops the key, as the PC's did
    }
    return !decoded.empty();
}

void TerminalHost::wait(Counts deadline, Wake wake, platform::KeyBuffer& keys) {
    bool key_arrived = false;
    for (;;) {
        const Counts now = platform::monotonic_now();
        key_arrived |= deliver(decoder_.expire(now), keys);
        if (key_arrived && wake == Wake::OnKeyOrDeadline) {
            return;
        }
        const bool deadline_passed = now >= deadline;
        Counts wake_at = deadline;
        if (const auto escape_deadline = decoder_.deadline()) {
            wake_at = std::min(wake_at, *escape_deadline);
        }
        const timespec timeout = to_timespec(deadline_passed ? 0 : wake_at - now);
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_state.pipe_read, POLLIN, 0}};
        const int ready = ppoll(watched, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            throw platform::Interrupted{SIGHUP};
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            take_signals();
        }
        if (ready > 0 && watched[0].revents != 0) {
            char bytes[256];
            const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
            if (count > 0) {
                key_arrived |= deliver(decoder_.feed({bytes, static_cast<std::size_t>(count)},
                                                     platform::monotonic_now()),
                                       keys);
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal has gone away: the same as being hung up on.
                throw platform::Interrupted{SIGHUP};
            }
        }
        if (deadline_passed || (key_arrived && wake == Wake::OnKeyOrDeadline)) {
            return;
        }
    }
}

platform::LocalTime TerminalHost::local_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9};
}

void TerminalHost::restore(const Cells& last_screen) {
    if (finished_) {
        return;
    }
    finished_ = true;
    curs_set(1);
    // endwin resets the modes, the attributes and the palette slots the Direct colours
    // redefined (terminfo "oc"), and leaves the alternate screen.
    endwin();
    std::fflush(stdout);
    if (saved_stderr_ >= 0) {
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
        saved_stderr_ = -1;
    }

    // The program's last screen (an error report among it) stays readable on the normal
    // screen, with the shell prompt coming under it.
    const GlyphSet dump_glyphs =
        glyph_set_ == GlyphSet::Unicode ? GlyphSet::Unicode : GlyphSet::Ascii;
    const int visible_columns = std::min(ScreenColumns, COLS > 0 ? COLS : ScreenColumns);
    std::string out = "\r";
    for (int row = 0; row < ScreenRows; ++row) {
        std::optional<platform::Attribute> current;
        for (int column = 0; column < visible_columns; ++column) {
            const Cell cell = last_screen[row * ScreenColumns + column];
            if (current != cell.attribute) {
                out += sgr_sequence(cell.attribute, colour_support_);
                current = cell.attribute;
            }
            platform::append_utf8(out, glyph_for(cell.code, dump_glyphs).character);
        }
        out += "\x1b[0m\r\n";
    }
    write_all(STDOUT_FILENO, out);

    delscreen(signal_state.screen);
    signal_state.screen = nullptr;
    remove_signal_handlers();
}

} // namespace kiln::terminal

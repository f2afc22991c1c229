// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/support/pty_session.h"

#include "platform/code_page_437.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

namespace kiln::e2e {

namespace {

// The CGA text colours, kept here apart from the program's own table, so that a wrong entry
// there shows up as a wrong colour here.
struct Rgb {
    int red, green, blue;
};
// The position in the table is the colour number: 8 to 15 are the bright forms of 0 to 7. Colour 6
// is brown, with its green halved, and not a dark yellow.
constexpr std::array<Rgb, 16> CgaColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};
// ANSI colour index to CGA colour number: ANSI counts red as 1 and blue as 4.
constexpr std::array<int, 8> CgaOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

std::u32string cell_text(const VTermScreenCell& cell) {
    std::u32string text;
    // A cell may hold a base character and its combining marks. A zero ends the list unless the
    // array is full, so both bounds are tested.
    for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && cell.chars[index] != 0; ++index) {
        if (cell.chars[index] == std::numeric_limits<uint32_t>::max()) {
            break; // the right half of a wide character
        }
        text += static_cast<char32_t>(cell.chars[index]);
    }
    // A cell that was never written, or the right half of a wide character, counts as a blank. So
    // each cell gives at least one character, and row_text keeps its columns in step.
    return text.empty() ? std::u32string(U" ") : text;
}

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        platform::append_utf8(out, c);
    }
    return out;
}

// The CGA colour a terminal colour shows; `exact` tells whether it is that colour exactly.
int cga_colour(const VTermScreen* screen, const std::map<int, std::array<int, 3>>& overrides,
               VTermColor colour, bool& exact) {
    exact = false;
    // The terminal's default colour has no CGA number. The -1 makes ScreenCell::attribute give -1
    // too, so such a cell equals no real attribute byte.
    if ((colour.type & VTERM_COLOR_DEFAULT_MASK) != 0) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        const int index = colour.indexed.idx;
        // Once the program has redefined an entry, its index no longer tells what is seen. The
        // entry is then judged by its new RGB value in the search below, as a direct colour is.
        if (const auto entry = overrides.find(index); entry != overrides.end()) {
            vterm_color_rgb(&colour, static_cast<uint8_t>(entry->second[0]),
                            static_cast<uint8_t>(entry->second[1]),
                            static_cast<uint8_t>(entry->second[2]));
        } else if (index < 16) {
            exact = true;
            // Index 12 gives 12 & 7 = 4, which maps to CGA 1, and 8 more for the bright half: 9,
            // light blue.
            return CgaOfAnsi[index & 7] + (index >= 8 ? 8 : 0);
        }
    }
    // The rest are matched to the nearest CGA colour by squared distance. For AA/50/00 the nearest
    // is colour 6, AA/55/00, at a distance of 25, so `exact` stays false. On a tie the lower
    // number wins.
    vterm_screen_convert_color_to_rgb(screen, &colour);
    int best = 0;
    int best_distance = std::numeric_limits<int>::max();
    for (int index = 0; index < 16; ++index) {
        const int dr = colour.rgb.red - CgaColours[index].red;
        const int dg = colour.rgb.green - CgaColours[index].green;
        const int db = colour.rgb.blue - CgaColours[index].blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    exact = best_distance == 0;
    return best;
}

int on_unrecognised_osc(const char* command, std::size_t length, void* user) {
    // `user` is the session that the constructor handed over with the callbacks. The command
    // arrives with its leading number, which the session needs to tell 4 from 104.
    static_cast<PtySession*>(user)->on_operating_system_command({command, length});
    return 1;
}

// Only operating system commands are taken from what libvterm does not know itself; palette
// changes come in this way.
const VTermParserCallbacks UnrecognisedCallbacks = {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = nullptr,
    .osc = on_unrecognised_osc,
    .dcs = nullptr,
    .resize = nullptr,
};

int on_settermprop(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE || property == VTERM_PROP_ALTSCREEN) {
        static_cast<PtySession*>(user)->on_terminal_property(property, value->boolean != 0);
    }
    return 1;
}

int on_sb_pushline(int columns, const VTermScreenCell* cells, void* user) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
        line += utf8_of(cell_text(cells[column]));
    }
    static_cast<PtySession*>(user)->on_scrolled_off(line);
    return 1;
}

// Called with what the emulated terminal itself has to say, such as the answer to a cursor
// position query.
void on_output(const char* bytes, std::size_t length, void* user) {
    static_cast<PtySession*>(user)->on_reply(bytes, length);
}

const VTermScreenCallbacks ScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_settermprop,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = on_sb_pushline,
    .sb_popline = nullptr,
};

std::vector<std::string> environment_for(const SessionOptions& options) {
    // Later entries replace earlier ones, so a test's own settings win over the defaults. A
    // variable whose entry holds no value is left out of the program's environment altogether.
    std::map<std::string, std::optional<std::string>> variables;
    const char* path = std::getenv("PATH");
    variables["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
    const char* home = std::getenv("HOME");
    variables["HOME"] = home != nullptr ? home : "/tmp";
    variables["LANG"] = "C.UTF-8";
    variables["TERM"] = "xterm-256color";
    // Sound paced like a card's and heard nowhere: ALSA's null device, or SDL's dummy driver.
    variables["AUDIODEV"] = "null";
    variables["SDL_AUDIODRIVER"] = "dummy";
    for (const auto& [name, value] : options.environment) {
        variables[name] = value;
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) {
        if (value) {
            environment.push_back(name + "=" + *value);
        }
    }
    return environment;
}

} // namespace

// The screen and the state belong to the terminal and go with it, so the destructor frees only
// `terminal`.
struct PtySession::VTermHandles {
    VTerm* terminal = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
};

// Packs the cell as a CGA attribute byte: foreground in bits 0 to 3, background in bits 4 to 6,
// blink in bit 7. White (15) on blue (1) gives 0x1F, and 0x9F when it blinks. The background's
// bright bit is masked off, since its place is taken by blink.
int ScreenCell::attribute() const {
    if (foreground < 0 || background < 0) {
        return -1;
    }
    return foreground | ((background & 7) << 4) | (blink ? 0x80 : 0);
}

PtySession::PtySession(SessionOptions options) : rows_(options.rows), columns_(options.columns) {
    working_directory_ = options.working_directory;
    if (working_directory_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiln-e2e-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in `pattern`, so the string is read only
        // afterwards. Only a folder made here is marked as owned, and the destructor removes no
        // other.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        working_directory_ = pattern;
        owns_working_directory_ = true;
    }

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<std::string> arguments = {options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // The pointers lead into the strings of `arguments`, so that vector must be complete before
    // this and stay unchanged until execve. The same holds for `environment` and `envp`.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_for(options);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (pid_ == 0) {
        // Only a session leader without a controlling terminal can take one, so this comes before
        // TIOCSCTTY. With it the program gets the terminal's signals, such as SIGINT for Ctrl-C
        // and SIGWINCH for a new size.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(options.stdin_is_terminal ? slave : null_input, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        // Comes after the dup2 calls, which still need `slave` and `null_input`. It also closes
        // the child's copy of the master side, so the program starts with the three standard
        // descriptors at most.
        close_range(3, ~0U, 0);
        if (options.stderr_closed) {
            close(STDERR_FILENO);
        }
        // A program that crashes on purpose in a test leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.file_size_limit_bytes) {
            const auto bytes = static_cast<rlim_t>(*options.file_size_limit_bytes);
            const rlimit file_size{bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &file_size);
        }
        sigset_t none;
        // The mask of blocked signals survives execve, so a signal blocked in the test would never
        // reach the program.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A signal the test itself runs with ignored (under nohup, or in a script's background
        // job) would stay ignored in the program, which keeps what it inherits ignored.
        for (const int signal_number :
             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH, SIGUSR1, SIGUSR2, SIGALRM,
              SIGXCPU, SIGVTALRM, SIGTSTP, SIGCONT}) {
            ::signal(signal_number, SIG_DFL);
        }
        if (chdir(working_directory_.c_str()) != 0) {
            // 126 and 127 follow the shell's convention, so a test can tell a failed start from
            // the program's own exit codes. _exit leaves alone the output buffers and exit
            // handlers copied from the test.
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held this side open, reading the master would not report that the program
    // had gone.
    close(slave);
    if (null_input >= 0) {
        close(null_input);
    }
    // read_available reads until nothing is left; on a blocking descriptor its last read would
    // hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    vterm_ = new VTermHandles;
    vterm_->terminal = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_->terminal, 1);
    vterm_output_set_callback(vterm_->terminal, on_output, this);
    vterm_->state = vterm_obtain_state(vterm_->terminal);
    vterm_state_set_bold_highbright(vterm_->state, options.bold_is_bright ? 1 : 0);
    vterm_->screen = vterm_obtain_screen(vterm_->terminal);
    // The callbacks are in place before the reset below, so the properties it sets are reported
    // too. The reset must come before the screen is first used.
    vterm_screen_set_callbacks(vterm_->screen, &ScreenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(vterm_->screen, &UnrecognisedCallbacks, this);
    vterm_screen_enable_altscreen(vterm_->screen, 1);
    vterm_screen_reset(vterm_->screen, 1);
}

PtySession::~PtySession() {
    // A program still running is killed and waited for before its folder is removed, so it can't
    // write there any more and leaves no zombie. After wait_for_exit there is nothing left to
    // kill.
    if (!exit_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) {
        close(master_);
    }
    if (vterm_ != nullptr) {
        vterm_free(vterm_->terminal);
        delete vterm_;
    }
    if (owns_working_directory_) {
        std::error_code ignored;
        std::filesystem::remove_all(working_directory_, ignored);
    }
}

void PtySession::send(std::string_view bytes) {
    // Marks where the output stood before the key, so a caller can search only what the program
    // wrote after it.
    read_at_last_send_ = output_.size();
    while (!bytes.empty()) {
        const ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                // The terminal's input queue is full. The program may itself be stuck writing to a
                // full terminal, so its output is drained before the next try; otherwise each side
                // could wait for the other.
                read_available(1ms);
                continue;
            }
            return; // the program has gone
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PtySession::send_signal(int signal_number) {
    // Once the program has been reaped, the system may give its number to another process, which
    // must not get the signal.
    if (!exit_) {
        kill(pid_, signal_number);
    }
}

void PtySession::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    // The emulator takes the new size before the program hears of it, so the redrawing that
    // follows meets a screen of the right size.
    vterm_set_size(vterm_->terminal, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size); // the kernel sends SIGWINCH to the program
}

void PtySession::read_available(std::chrono::milliseconds timeout) {
    pollfd watched{master_, POLLIN, 0};
    // Returns at once on a timeout or an interrupted poll. A hang-up also ends the wait, and then
    // the read below fails and ends the loop.
    if (poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) {
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) {
            return; // EAGAIN: all read; EIO: the program closed the terminal
        }
        last_output_time_ = std::chrono::steady_clock::now();
        output_.append(buffer, static_cast<std::size_t>(count));
        // The emulator gets the same bytes that `output_` keeps. The callbacks run inside this
        // call, so the screen, the scrollback, the palette and the cursor state are up to date
        // when it returns.
        vterm_input_write(vterm_->terminal, buffer, static_cast<std::size_t>(count));
    }
}

void PtySession::reap(bool block) {
    // A child can be waited for only once. Its result stays in `exit_`, and later calls change
    // nothing.
    if (exit_ || pid_ <= 0) {
        return;
    }
    int status = 0;
    const pid_t result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    // With WNOHANG a result of 0 means the program is still running, so `exit_` stays empty and
    // the callers go on polling.
    if (result != pid_) {
        return;
    }
    Exit exit;
    if (WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    exit_ = exit;
}

bool PtySession::wait_until(const std::function<bool(const PtySession&)>& condition,
                            std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the clock, so a limit of zero still looks once, and a condition that
        // already holds costs no wait.
        if (condition(*this)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        read_available(20ms);
        reap(false);
        if (exit_) {
            // The program may have written its last output between the read above and its end.
            // That is fetched before the final look, and the rest of the limit is not waited out.
            read_available(0ms);
            return condition(*this);
        }
    }
}

bool PtySession::wait_for_text(int row, int column, std::string_view utf8,
                               std::chrono::milliseconds limit) {
    return wait_until(
        [&](const PtySession& session) {
            const std::string text = session.row_text(row);
            // Columns count cells, the text bytes: find the byte offset of the column.
            std::size_t offset = 0;
            // For column 3 of a row that begins with "é─x", the loop steps over 2 bytes and then
            // 3, so the comparison starts at byte 5. Bytes of the form 10xxxxxx continue a
            // character and are passed with it.
            for (int cell = 1; cell < column && offset < text.size(); ++cell) {
                do {
                    ++offset;
                } while (offset < text.size() && (text[offset] & 0xC0) == 0x80);
            }
            return text.compare(offset, utf8.size(), utf8) == 0;
        },
        limit);
}

Exit PtySession::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_ && std::chrono::steady_clock::now() < deadline) {
        read_available(20ms);
        reap(false);
    }
    if (!exit_) {
        // A program that outlives the limit is killed, and the result shows SIGKILL as its signal
        // and not an exit code. The blocking reap fills `exit_` before it is read below.
        kill(pid_, SIGKILL);
        reap(true);
    }
    read_available(0ms);
    return *exit_;
}

void PtySession::pump(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Reads for the whole duration even if the program ends early, and looks for its exit only
    // afterwards.
    while (std::chrono::steady_clock::now() < deadline) {
        read_available(10ms);
    }
    reap(false);
}

ScreenCell PtySession::cell(int row, int column) const {
    VTermScreenCell raw{};
    // Rows and columns count from 1 here and from 0 in libvterm.
    vterm_screen_get_cell(vterm_->screen, VTermPos{row - 1, column - 1}, &raw);
    ScreenCell cell;
    cell.text = cell_text(raw);
    bool foreground_exact = false;
    bool background_exact = false;
    cell.foreground = cga_colour(vterm_->screen, palette_overrides_, raw.fg, foreground_exact);
    cell.background = cga_colour(vterm_->screen, palette_overrides_, raw.bg, background_exact);
    // Both colours must be exact CGA colours. A default colour on either side makes this false.
    cell.colours_exact = foreground_exact && background_exact;
    cell.bold = raw.attrs.bold != 0;
    cell.blink = raw.attrs.blink != 0;
    // Reverse is only reported: foreground and background stay as the program set them, not
    // swapped, and attribute() does not take it into account.
    cell.reverse = raw.attrs.reverse != 0;
    return cell;
}

std::string PtySession::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        text += utf8_of(cell(row, column).text);
    }
    return text;
}

std::string PtySession::screen_text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        text += row_text(row) + "\n";
    }
    return text;
}

// Looks at the pen the next character would be drawn with, not at cells already on the screen.
// Both colours must be the terminal's defaults: white on black set by number does not count as
// reset.
bool PtySession::pen_is_reset() const {
    for (const VTermAttr attribute :
         {VTERM_ATTR_BOLD, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
        VTermValue value{};
        vterm_state_get_penattr(vterm_->state, attribute, &value);
        if (value.boolean != 0) {
            return false;
        }
    }
    // Underline is a number, for its style, where the attributes above are booleans, so it is read
    // through another member of the union.
    VTermValue value{};
    vterm_state_get_penattr(vterm_->state, VTERM_ATTR_UNDERLINE, &value);
    if (value.number != 0) {
        return false;
    }
    for (const VTermAttr attribute : {VTERM_ATTR_FOREGROUND, VTERM_ATTR_BACKGROUND}) {
        vterm_state_get_penattr(vterm_->state, attribute, &value);
        if ((value.color.type & VTERM_COLOR_DEFAULT_MASK) == 0) {
            return false;
        }
    }
    return true;
}

void PtySession::on_terminal_property(int property, bool value) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
        cursor_visible_ = value;
    } else if (property == VTERM_PROP_ALTSCREEN) {
        alternate_screen_ = value;
    }
}

bool PtySession::palette_is_default() const {
    return palette_overrides_.empty();
}

// This terminal follows palette changes as xterm does: "4;index;rgb:RR/GG/BB" (one or more
// pairs) sets entries, "104" resets them all.
void PtySession::on_operating_system_command(std::string_view command) {
    if (command == "104") {
        palette_overrides_.clear();
        return;
    }
    if (command.substr(0, 2) != "4;") {
        return;
    }
    const std::string rest(command.substr(2));
    int index = 0;
    unsigned red = 0;
    unsigned green = 0;
    unsigned blue = 0;
    int consumed = 0;
    const char* at = rest.c_str();
    // "1;rgb:AA/00/00;2;rgb:00/AA/00" takes two rounds. %n is not counted in the result, so 4
    // means a whole entry was read, and `consumed` then leads to the semicolon before the next
    // one.
    while (std::sscanf(at, "%d;rgb:%x/%x/%x%n", &index, &red, &green, &blue, &consumed) == 4) {
        // An index outside the 256 entries is passed over, but the pairs after it are still read.
        if (index >= 0 && index < 256) {
            palette_overrides_[index] = {static_cast<int>(red), static_cast<int>(green),
                                         static_cast<int>(blue)};
        }
        at += consumed;
        if (*at != ';') {
            break;
        }
        ++at;
    }
}

void PtySession::on_scrolled_off(const std::string& line) {
    scrollback_.push_back(line);
}

void PtySession::on_reply(const char* bytes, std::size_t length) {
    // Answers to the program's queries go back through the terminal, as a real one's would.
    // Written directly: this runs inside vterm_input_write, which must not be re-entered.
    while (length > 0) {
        const ssize_t written = write(master_, bytes, length);
        if (written <= 0) {
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

std::string kiln_binary(std::string_view name) {
    return std::string(KILN_BINARY_DIR) + "/" + std::string(name);
}

} // namespace kiln::e2e

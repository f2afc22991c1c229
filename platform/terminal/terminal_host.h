#pragma once

#include "platform/host.h"
#include "platform/terminal/colour_mapping.h"
#include "platform/terminal/glyphs.h"
#include "platform/terminal/key_decoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kiln::terminal {

struct ProgramInfo {
    const char* name; // "kiln-color" or "kiln-mono"
    const char* version;
};

// Handles --help (usage: what the program is, its keys, its data file and options; status 0)
// and --version (status 0), which stand alone (anything beside them: a usage message on
// stderr, status 2). Returns the exit status when the program must stop there, nullopt to go
// on and read the other options.
std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info);
// Writes a usage error, one line naming the argument at fault, on stderr; returns status 2.
int report_usage_error(const ProgramInfo& info, std::string_view message);

// The console's host on a real terminal, through ncursesw: draws the text screen, sending
// only the cells that changed; reads the raw key bytes and decodes them itself; sleeps in
// poll() until a key, a signal or the deadline. While the terminal is ours, standard error
// goes to /dev/null, so nothing a library prints can land on the screen.
class TerminalHost final : public platform::Host {
public:
    // Takes over the terminal. When standard input or output is not a terminal (or the
    // terminal type is unknown), prints one line on stderr and returns nullptr, leaving the
    // terminal untouched.
    static std::unique_ptr<TerminalHost> open(const ProgramInfo& info);
    ~TerminalHost() override; // gives the terminal back if finish() was not called

    // Gives the terminal back (modes, cursor, colours, standard error) and writes
    // `last_screen` on the normal screen, so it stays visible above the shell prompt.
    void finish(const platform::TextScreen& last_screen);

    platform::Counts now() override;
    void present(const platform::TextScreen& screen) override;
    void wait(platform::Counts deadline, Wake wake, platform::KeyBuffer& keys) override;
    platform::LocalTime local_time() override;

    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

private:
    using Cells =
        std::array<platform::Cell, platform::TextScreen::Rows * platform::TextScreen::Columns>;

    TerminalHost() = default;
    void draw();
    void draw_cell(int row, int column, platform::Cell cell);
    void show_size_message(int rows, int columns);
    void handle_resize();
    // Reads what the signal pipe holds: redraws after a resize, throws for a signal that ends
    // the program.
    void take_signals();
    // Returns true when at least one key was decoded (even if the full buffer dropped it).
    bool deliver(const std::vector<platform::PcKey>& decoded, platform::KeyBuffer& keys);
    void restore(const Cells& last_screen);

    ColourSupport colour_support_ = ColourSupport::None;
    GlyphSet glyph_set_ = GlyphSet::Ascii;
    KeyDecoder decoder_;
    Cells latest_{}; // the screen as last presented
    std::uint64_t latest_generation_ = 0;
    bool have_latest_ = false;
    Cells drawn_{};          // what the terminal shows
    bool redraw_all_ = true; // the terminal's contents are unknown (start, resize, message)
    bool too_small_ = false;
    int saved_stderr_ = -1;
    bool finished_ = false;
};

} // namespace kiln::terminal

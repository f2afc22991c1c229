#include "platform/terminal/command_line.h"

#include <cstdio>
#include <string_view>

namespace kiln::terminal {

namespace {

void print_usage(std::FILE* stream, const ProgramInfo& info) {
    std::fprintf(stream,
                 "Usage: %s [--help | --version]\n"
                 "\n"
                 "A tone editor for the text terminal: pick a tone's pitch (the beat, in hertz)\n"
                 "and length (the duration, in clock ticks of 1/18.2 s), hear it, and keep it\n"
                 "in the sound data file.\n"
                 "\n"
                 "Keys on the main screen:\n"
                 "  + and -        raise and lower the beat\n"
                 "  Up and Down    raise and lower the duration\n"
                 "  4              play the tone\n"
                 "  2              save the tone at the end of the data file\n"
                 "  3              browse the saved tones (Up, Down, 4 plays, Del deletes)\n"
                 "  1              draw a new random tone\n"
                 "  Alt-H          help pages\n"
                 "  Esc            quit (in the browser: back to the main screen)\n"
                 "\n"
                 "The data file is SOUND.DTA in the current directory.\n",
                 info.name);
}

} // namespace

std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info) {
    if (argc <= 1) {
        return std::nullopt;
    }
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
        print_usage(stdout, info);
        return 0;
    }
    if (argc == 2 && argument == "--version") {
        std::printf("%s %s\n", info.name, info.version);
        return 0;
    }
    // The program takes at most one option; name the first argument that cannot be taken.
    const bool first_is_option =
        argument == "--help" || argument == "-h" || argument == "--version";
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", info.name,
                 first_is_option ? argv[2] : argv[1]);
    print_usage(stderr, info);
    return 2;
}

} // namespace kiln::terminal

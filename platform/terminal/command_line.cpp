#include "platform/terminal/terminal_host.h"

#include <cstdio>
#include <string_view>

namespace kiln::terminal {

namespace {

void print_usage(std::FILE* stream, const ProgramInfo& info) {
    std::fprintf(
        stream,
        "Usage: %s [--file PATH]\n"
        "       %s --export OUT [--file PATH] [--rate HZ] [--force] TONES\n"
        "       %s --play [--file PATH] TONES\n"
        "       %s --help | --version\n"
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
        "The data file is SOUND.DTA in the current directory.\n"
        "\n"
        "Options:\n"
        "  --file PATH           use PATH as the data file instead of SOUND.DTA\n"
        "  --export OUT          write the TONES to the audio file OUT, without the\n"
        "                        screen; .wav, .flac or .ogg chooses the format\n"
        "  --rate HZ             the file's sample rate, 8000 to 192000 (default 48000)\n"
        "  --force               replace OUT if it exists\n"
        "  --play                play the TONES without the screen, then end\n"
        "\n"
        "TONES, back to back in the order given:\n"
        "  --all                 every record of the data file\n"
        "  --record N            record N (1 is the first); may be repeated\n"
        "  --tone BEAT,DURATION  a tone instead of records, such as 440,18 (beat 37 to\n"
        "                        32767 Hz, duration 1 to 67108864 ticks); may be repeated\n",
        info.name, info.name, info.name, info.name);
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
    // Everything but --help and --version is read by the program's own options.
    bool asks_for_help_or_version = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view each = argv[index];
        asks_for_help_or_version |= each == "--help" || each == "-h" || each == "--version";
    }
    if (!asks_for_help_or_version) {
        return std::nullopt;
    }
    // --help and --version stand alone; name the first argument that cannot be taken.
    const bool first_is_option =
        argument == "--help" || argument == "-h" || argument == "--version";
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", info.name,
                 first_is_option ? argv[2] : argv[1]);
    print_usage(stderr, info);
    return 2;
}

int report_usage_error(const ProgramInfo& info, std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\n", info.name, static_cast<int>(message.size()), message.data());
    return 2;
}

} // namespace kiln::terminal

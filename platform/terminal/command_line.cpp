// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
        "Sound goes to the device AUDIODEV names (such as pulse, or hw:1), else default.\n"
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

// --help and --version print on standard output; a program whose output went nowhere (a full
// disk, a closed pipe) must say so and fail, or a script would take the silence for the text.
int finish_output(const ProgramInfo& info) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    const int failure = errno;
    std::fprintf(stderr, "%s: write error: %s\n", info.name, std::strerror(failure));
    return 1;
}

void print_version(const ProgramInfo& info) {
    std::printf("%s (Kiln) %s\n"
                "Copyright (C) 2026 The Kiln authors\n"
                "License MIT: <https://opensource.org/licenses/MIT>\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                info.name, info.version);
}

} // namespace

std::optional<int> handle_command_line(int argc, char** argv, const ProgramInfo& info) {
    // --help wins over everything else on the line, and --version over all but --help: each
    // answers at once, whatever else was given, as GNU programs do.
    bool help = false;
    bool version = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        help |= argument == "--help" || argument == "-h";
        version |= argument == "--version";
    }
    if (help) {
        print_usage(stdout, info);
        return finish_output(info);
    }
    if (version) {
        print_version(info);
        return finish_output(info);
    }
    return std::nullopt;
}

int report_usage_error(const ProgramInfo& info, std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", info.name,
                 static_cast<int>(message.size()), message.data(), info.name);
    return 2;
}

} // namespace kiln::terminal

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/command_line.h"

#include "platform/terminal/process_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kiln::terminal {

namespace {

// Where the package says its makers are reached; there is no web page yet.
constexpr const char* BugReportAddress = "kiln@example.org";

// Fills one format string, joined from adjacent literals, with eight arguments in order: the
// program's name for each of the seven usage lines, then the address for the last line. A usage
// line added or removed needs its name argument added or removed too, and a literal percent sign
// in the text must be written twice. Nothing here looks at whether the write worked; a failure
// stays in the stream's error flag until finish_output() asks.
void print_usage(std::FILE* stream, const ProgramInfo& info) {
    // The ranges, defaults and exit statuses below are plain text, not taken from any constant, so
    // a change to a limit elsewhere has to be repeated here by hand.
    std::fprintf(stream,
                 "Usage: %s [--file PATH]\n"
                 "       %s --export OUT [--type TYPE] [--file PATH] [--rate HZ] [--force] TONES\n"
                 "       %s --play [--file PATH] TONES\n"
                 "       %s --list [--file PATH] [--all | --record N...]\n"
                 "       %s --add BEAT,DURATION... [--file PATH]\n"
                 "       %s --delete N... [--file PATH]\n"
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
                 "Options (long ones may be shortened to any unambiguous beginning):\n"
                 "  --file PATH           use PATH as the data file instead of SOUND.DTA\n"
                 "  --list                print the records, one a line, tab-separated: number,\n"
                 "                        beat, duration, seconds, nearest note and cents\n"
                 "  --add BEAT,DURATION   save a tone at the end of the data file, as key 2\n"
                 "                        does; may be repeated\n"
                 "  --delete N            delete record N, as Del in the browser does; may be\n"
                 "                        repeated (each N is the record's number before any)\n"
                 "  --export OUT          write the TONES to the file OUT, without the screen;\n"
                 "                        .wav, .flac, .ogg or .mid chooses the format;\n"
                 "                        OUT - is standard output (not a terminal)\n"
                 "  --type TYPE           the format: wav, flac, ogg or midi (needed with\n"
                 "                        --export -)\n"
                 "  --rate HZ             an audio file's sample rate, 8000 to 192000\n"
                 "                        (default 48000)\n"
                 "  --force               replace OUT if it exists\n"
                 "  --play                play the TONES without the screen, then end\n"
                 "  -h, --help            show this help and end\n"
                 "  -V, --version         show the version and end\n"
                 "\n"
                 "TONES, back to back in the order given:\n"
                 "  --all                 every record of the data file\n"
                 "  --record N            record N (1 is the first); may be repeated\n"
                 "  --tone BEAT,DURATION  a tone instead of records, such as 440,18 or A4,18;\n"
                 "                        may be repeated\n"
                 "\n"
                 "A BEAT is 37 to 32767 hertz, or a note name: a letter A to G, # or b, an\n"
                 "octave 0 to 9 and cents if wanted (C4 is middle C, A4 is 440 Hz, A4+25c,\n"
                 "Eb3-10c), in equal temperament. A DURATION is 1 to 67108864 ticks.\n"
                 "\n"
                 "Exit status: 0 on success, 1 when a file, the sound or a record fails,\n"
                 "2 for a mistake on the command line.\n"
                 "\n"
                 "Report bugs to the Kiln authors <%s>.\n",
                 info.name, info.name, info.name, info.name, info.name, info.name, info.name,
                 BugReportAddress);
}

} // namespace

// --help and --version print on standard output; a program whose output went nowhere (a full
// disk) must say so and fail, or a script would take the silence for the text. A reader that
// has gone away is the one exception: GNU programs end there at the signal, quietly, and
// so does this one, having ignored SIGPIPE only for the data file's writes.
int finish_output(const ProgramInfo& info) {
    // The flush comes first because a short text may still sit wholly in the buffer: on a full
    // disk the printf succeeds and only the flush fails. The error flag is asked as well because
    // it stays set after an earlier failed write, which a later flush with nothing left to write
    // would not report.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    // Kept before anything else runs, since the calls below may change errno and the message needs
    // the reason the output failed.
    const int failure = errno;
    if (failure == EPIPE) {
        // The order matters: while SIGPIPE is still ignored the raise would do nothing, so the
        // disposition the program was started with is put back first. With the default one the
        // raise ends the program here, and a shell shows status 141 (128 + 13) on Linux.
        restore_inherited_sigpipe();
        std::raise(SIGPIPE); // returns only where SIGPIPE was ignored when the program began
    }
    // Reached for every failure but a broken pipe, and for that one too when the raise returned. A
    // full disk gives "kiln-color: write error: No space left on device".
    std::fprintf(stderr, "%s: write error: %s\n", info.name, std::strerror(failure));
    return 1;
}

int print_help(const ProgramInfo& info) {
    // Help that was asked for is the program's proper output, so it goes to standard output, where
    // it can be piped to a pager.
    print_usage(stdout, info);
    return finish_output(info);
}

int print_version(const ProgramInfo& info) {
    // The result of printf is not looked at; finish_output() finds a failed write through the
    // stream itself.
    std::printf("%s (Kiln) %s\n"
                "Copyright (C) 2026 The Kiln authors\n"
                "License MIT: <https://opensource.org/licenses/MIT>\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                info.name, info.version);
    return finish_output(info);
}

// Only prints and hands back the status: it does not end the program, so the caller must return
// the value from its own run.
int report_usage_error(const ProgramInfo& info, std::string_view message) {
    // A string_view need not end in a null byte, so the length is passed as the precision of %.*s,
    // which has to be an int. The format supplies the line break, so the message should carry
    // none.
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", info.name,
                 static_cast<int>(message.size()), message.data(), info.name);
    // Kept apart from the 1 of a failed write, so a script can tell a mistyped option from a full
    // disk, as the help text promises.
    return 2;
}

} // namespace kiln::terminal

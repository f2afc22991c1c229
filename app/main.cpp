// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// kiln-color and kiln-mono: the tone editor on a real terminal with real sound.
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "app/commands/options.h"
#include "app/program.h"
#include "platform/audio/sound_output.h"
#include "platform/audio_file/audio_stream.h"
#include "platform/console.h"
#include "platform/terminal/command_line.h"
#include "platform/terminal/ending_signals.h"
#include "platform/terminal/process_guard.h"
#include "platform/terminal/screenless_host.h"
#include "platform/terminal/terminal_host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

#if KILN_EDITION_MONO
constexpr const char* ProgramName = "kiln-mono";
#else
constexpr const char* ProgramName = "kiln-color";
#endif

namespace {

using namespace kiln;

int report(const terminal::ProgramInfo& info, const app::CommandFailure& failure) {
    std::fprintf(stderr, "%s: %s\n", info.name, failure.message.c_str());
    return failure.status;
}

// Text for standard output, which must take all of it (a closed one does not).
int print(const terminal::ProgramInfo& info, std::string_view text) {
    const int failure = terminal::write_standard_output(text);
    return failure == 0 ? 0 : report(info, {1, app::write_error(std::strerror(failure))});
}

void report_sound_unavailable(const terminal::ProgramInfo& info,
                              const std::optional<audio::SilenceReason>& reason) {
    if (reason) {
        std::fprintf(stderr, "%s\n", audio::no_sound_line(info.name, *reason).c_str());
    }
}

// The editor, with the terminal taken over: returns the exit status, the terminal given back
// whichever way the run ends. What the screen could not say (which file failed and why, that
// the tones were silent) follows on standard error once the terminal is the shell's again.
int run_editor(const terminal::ProgramInfo& info, std::shared_ptr<files::DataFile> sound_file) {
    // The terminal first: it keeps whatever the sound libraries print off the screen.
    const auto host = terminal::TerminalHost::open(info);
    if (!host) {
        return 2;
    }
    const auto audio = audio::SoundOutput::start();
    platform::Console console(*host, *audio);
    std::optional<RunTimeError> failure;
    std::optional<Interrupted> interrupted;
    int status = 0;
    // The sound output ends before the terminal is given back: nothing of it comes after.
    try {
        status = app::run_program(console, std::move(sound_file), &failure);
    } catch (const platform::Interrupted& signal) {
        interrupted = signal; // ends the program once the terminal is given back
    } catch (...) {
        audio->finish(audio::SoundOutput::Ending::AtOnce);
        host->finish(console.screen());
        throw;
    }
    audio->finish(interrupted ? audio::SoundOutput::Ending::AtOnce
                              : audio::SoundOutput::Ending::PlayingOut);
    host->finish(console.screen());
    for (const std::string& line : files::take_held_notices()) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (failure) {
        if (const std::string line = app::describe_file_failure(*failure); !line.empty()) {
            std::fprintf(stderr, "%s: %s\n", info.name, line.c_str());
        }
    }
    report_sound_unavailable(info, audio->unavailable());
    if (interrupted) {
        throw *interrupted;
    }
    return status;
}

// Runs a command without the screen: its failures become a line on standard error and an exit
// status.
template <typename Command>
int run_reporting_failures(const terminal::ProgramInfo& info, const app::CommandOptions& options,
                           const Command& command) {
    try {
        return command();
    } catch (const app::CommandFailure& failure) {
        return report(info, failure);
    } catch (const RunTimeError& failure) {
        return report(info,
                      {1, app::describe_data_file_error(failure, app::data_file_name(options))});
    }
}

int run_export(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        const app::ToneList tones = app::select_tones(options);
        try {
            const std::string said =
                app::export_tones(options, tones, isatty(STDERR_FILENO) != 0 ? stderr : nullptr);
            if (!said.empty()) {
                std::fprintf(stderr, "%s: %s\n", info.name, said.c_str());
            }
        } catch (const audio_file::ReaderGone&) {
            // `kiln-color --export - ... | head -c 1000` ends as any program in a pipeline:
            // at the signal, quietly, unless SIGPIPE was ignored from the start.
            terminal::restore_inherited_sigpipe();
            std::raise(SIGPIPE);
            throw app::CommandFailure{1, app::write_error("Broken pipe")};
        }
        return 0;
    });
}

int run_list(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        app::list_records(options, [](std::string_view lines) {
            if (const int failure = terminal::write_standard_output(lines); failure != 0) {
                throw app::CommandFailure{1, app::write_error(std::strerror(failure))};
            }
        });
        return 0;
    });
}

int run_add(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        app::add_tones(options);
        return 0;
    });
}

int run_import(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        const std::string source = app::import_source(options.input.string());
        std::string bytes;
        if (const int failure = terminal::read_input(options.input, app::LargestTuneBytes, bytes);
            failure != 0) {
            throw app::CommandFailure{
                1, failure == EFBIG ? app::too_large_for_a_tune(source, app::LargestTuneBytes)
                                    : app::file_failure(source, std::strerror(failure))};
        }
        const music::TuneSummary summary = app::import_tune(options, bytes);
        std::fprintf(stderr, "%s: %s\n", info.name, app::imported(source, summary).c_str());
        return 0;
    });
}

int run_delete(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        app::delete_records(options);
        return 0;
    });
}

int run_play(const terminal::ProgramInfo& info, const app::CommandOptions& options) {
    return run_reporting_failures(info, options, [&] {
        const app::ToneList tones = app::select_tones(options);
        terminal::ScreenlessHost host;
        const auto audio = audio::SoundOutput::start();
        platform::Console console(host, *audio);
        try {
            app::play_tones(console, tones);
        } catch (const Interrupted&) {
            console.silence();
            audio->finish(audio::SoundOutput::Ending::AtOnce);
            report_sound_unavailable(info, audio->unavailable());
            throw;
        }
        audio->finish(audio::SoundOutput::Ending::PlayingOut);
        report_sound_unavailable(info, audio->unavailable());
        return 0;
    });
}

int run(int argc, char** argv, const terminal::ProgramInfo& info) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = app::parse_command_line(arguments);
    if (const auto* usage = std::get_if<app::UsageError>(&parsed)) {
        std::fprintf(stderr, "%s: %s\n%s\n", info.name, usage->message.c_str(),
                     app::usage_hint(info.name).c_str());
        return 2;
    }
    const auto& options = std::get<app::CommandOptions>(parsed);
    switch (options.mode) {
    case app::CommandOptions::Mode::Help:
        return print(info, app::help_text(info.name));
    case app::CommandOptions::Mode::Version:
        return print(info, terminal::version_text(info));
    case app::CommandOptions::Mode::Export:
        return run_export(info, options);
    case app::CommandOptions::Mode::Play:
        return run_play(info, options);
    case app::CommandOptions::Mode::List:
        return run_list(info, options);
    case app::CommandOptions::Mode::Add:
        return run_add(info, options);
    case app::CommandOptions::Mode::Delete:
        return run_delete(info, options);
    case app::CommandOptions::Mode::Import:
        return run_import(info, options);
    case app::CommandOptions::Mode::Editor:
        break;
    }
    return run_editor(info, app::open_data_file(options, files::User::Editor));
}

} // namespace

int main(int argc, char** argv) {
    const terminal::ProgramInfo info{ProgramName, KILN_VERSION};
    if (!terminal::prepare_process()) {
        return 2; // not even /dev/null could be opened: nowhere to say so
    }
    // Before any thread starts (the sound output's), so that every thread has the signals
    // blocked and they reach the program only through the thread that notes them.
    if (const int failure = terminal::watch_signals(); failure != 0) {
        std::fprintf(stderr, "%s: cannot set up signal handling: %s\n", info.name,
                     std::strerror(failure));
        return 2;
    }
    try {
        const int status = run(argc, argv, info);
        // One that came where nothing asked (a command that had no long work) still ends the
        // program by that signal, as it would have without any handling.
        if (const int signal_number = pending_interruption.load(); signal_number != 0) {
            terminal::end_by_signal(signal_number);
        }
        return status;
    } catch (const Interrupted& interrupted) {
        // Everything is given back by now (the terminal, the sound output, the files).
        terminal::end_by_signal(interrupted.signal_number);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", info.name);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", info.name, failure.what());
    }
    return 1;
}

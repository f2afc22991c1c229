// kiln-color and kiln-mono: the tone editor on a real terminal with real sound.
#include "app/program.h"
#include "app/tone_commands.h"
#include "app/tone_options.h"
#include "platform/audio/sdl_audio.h"
#include "platform/console.h"
#include "platform/terminal/screenless_host.h"
#include "platform/terminal/terminal_host.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

int run_editor(const terminal::ProgramInfo& info, data::SoundFile sound_file) {
    // The terminal first: it keeps whatever the sound libraries print off the screen.
    const auto host = terminal::TerminalHost::open(info);
    if (!host) {
        return 2;
    }
    const auto audio = audio::SdlAudio::open();
    platform::Console console(*host, *audio);
    try {
        const int status = app::run_program(console, std::move(sound_file));
        host->finish(console.screen());
        return status;
    } catch (const platform::Interrupted& interrupted) {
        host->finish(console.screen());
        return 128 + interrupted.signal_number;
    }
}

int run_export(const terminal::ProgramInfo& info, const app::ToneOptions& options) {
    const terminal::EndingSignals signals;
    // Past a file size limit the write fails and the export cleans up, rather than the
    // program being killed with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        const app::ToneList tones = app::select_tones(options);
        app::export_tones(options, tones, isatty(STDERR_FILENO) != 0 ? stderr : nullptr);
        return 0;
    } catch (const app::CommandFailure& failure) {
        return report(info, failure);
    } catch (const RunTimeError& failure) {
        return report(info,
                      {1, app::describe_data_file_error(failure, app::data_file_name(options))});
    } catch (const Interrupted& interrupted) {
        return 128 + interrupted.signal_number;
    }
}

// The sound output, with what the sound libraries print while they look for a device kept
// off the user's terminal: the program says in its own words when there is none.
std::unique_ptr<audio::SdlAudio> open_sound_output() {
    std::fflush(stderr);
    const int saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_stderr >= 0 && null_device >= 0) {
        dup2(null_device, STDERR_FILENO);
    }
    if (null_device >= 0) {
        close(null_device);
    }
    auto audio = audio::SdlAudio::open();
    std::fflush(stderr);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
    }
    return audio;
}

int run_play(const terminal::ProgramInfo& info, const app::ToneOptions& options) {
    const terminal::EndingSignals signals;
    try {
        const app::ToneList tones = app::select_tones(options);
        // Before the sound output starts its thread, which takes on the signal mask.
        terminal::ScreenlessHost host;
        const auto audio = open_sound_output();
        if (!audio->audible()) {
            std::fprintf(stderr, "%s: no sound device; playing silently\n", info.name);
        }
        platform::Console console(host, *audio);
        try {
            app::play_tones(console, tones);
        } catch (const Interrupted&) {
            console.silence();
            throw;
        }
        return 0;
    } catch (const app::CommandFailure& failure) {
        return report(info, failure);
    } catch (const RunTimeError& failure) {
        return report(info,
                      {1, app::describe_data_file_error(failure, app::data_file_name(options))});
    } catch (const Interrupted& interrupted) {
        return 128 + interrupted.signal_number;
    }
}

} // namespace

int main(int argc, char** argv) {
    const terminal::ProgramInfo info{ProgramName, KILN_VERSION};
    if (const auto status = terminal::handle_command_line(argc, argv, info)) {
        return *status;
    }
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = app::parse_tone_options(arguments);
    if (const auto* usage = std::get_if<app::UsageError>(&parsed)) {
        return terminal::report_usage_error(info, usage->message);
    }
    const auto& options = std::get<app::ToneOptions>(parsed);
    switch (options.mode) {
    case app::ToneOptions::Mode::Export:
        return run_export(info, options);
    case app::ToneOptions::Mode::Play:
        return run_play(info, options);
    case app::ToneOptions::Mode::Editor:
        break;
    }
    return run_editor(info, options.data_file ? data::SoundFile::named(*options.data_file)
                                              : data::SoundFile());
}

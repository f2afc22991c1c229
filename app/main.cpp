// kiln-color and kiln-mono: the tone editor on a real terminal with real sound.
#include "app/program.h"
#include "platform/audio/sdl_audio.h"
#include "platform/console.h"
#include "platform/terminal/exit_messages.h"
#include "platform/terminal/process_guard.h"
#include "platform/terminal/terminal_host.h"

#include <cstdio>
#include <exception>
#include <new>

#if KILN_EDITION_MONO
constexpr const char* ProgramName = "kiln-mono";
#else
constexpr const char* ProgramName = "kiln-color";
#endif

namespace {

using namespace kiln;

// The run with the terminal taken over: returns the exit status, the terminal given back
// whichever way the run ends.
int run(const terminal::ProgramInfo& info) {
    // The terminal first: it keeps whatever the sound libraries print off the screen.
    const auto host = terminal::TerminalHost::open(info);
    if (!host) {
        return 2;
    }
    const auto audio = audio::SdlAudio::start();
    platform::Console console(*host, *audio);
    std::optional<RunTimeError> failure;
    int status = 0;
    try {
        status = app::run_program(console, ".", &failure);
    } catch (const platform::Interrupted& interrupted) {
        status = 128 + interrupted.signal_number;
    } catch (...) {
        host->finish(console.screen());
        throw;
    }
    host->finish(console.screen());
    if (failure) {
        std::fputs(terminal::file_failure_line(info.name, *failure).c_str(), stderr);
    }
    if (const auto reason = audio->unavailable()) {
        std::fputs(terminal::sound_unavailable_line(info.name, *reason).c_str(), stderr);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const terminal::ProgramInfo info{ProgramName, KILN_VERSION};
    if (!terminal::prepare_process()) {
        return 2; // not even /dev/null could be opened: nowhere to say so
    }
    if (const auto status = terminal::handle_command_line(argc, argv, info)) {
        return *status;
    }
    try {
        return run(info);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", info.name);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", info.name, failure.what());
    }
    return 1;
}

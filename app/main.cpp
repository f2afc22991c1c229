// kiln-color and kiln-mono: the tone editor on a real terminal with real sound.
#include "app/program.h"
#include "platform/audio/sdl_audio.h"
#include "platform/console.h"
#include "platform/terminal/terminal_host.h"

#if KILN_EDITION_MONO
constexpr const char* ProgramName = "kiln-mono";
#else
constexpr const char* ProgramName = "kiln-color";
#endif

int main(int argc, char** argv) {
    using namespace kiln;
    const terminal::ProgramInfo info{ProgramName, KILN_VERSION};
    if (const auto status = terminal::handle_command_line(argc, argv, info)) {
        return *status;
    }
    // The terminal first: it keeps whatever the sound libraries print off the screen.
    const auto host = terminal::TerminalHost::open(info);
    if (!host) {
        return 2;
    }
    const auto audio = audio::SdlAudio::start();
    platform::Console console(*host, *audio);
    try {
        const int status = app::run_program(console);
        host->finish(console.screen());
        return status;
    } catch (const platform::Interrupted& interrupted) {
        host->finish(console.screen());
        return 128 + interrupted.signal_number;
    }
}

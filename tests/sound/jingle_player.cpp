// Plays the intro tune through the real sound output, the way the console does: the notes go
// into the tone queue on the timer clock, and the program waits for the queue to run out.
// With SDL_AUDIODRIVER=disk the output lands in SDL_DISKAUDIOFILE for the recording test.
// Prints the output's sample rate, which the headerless recording does not hold.
#include "platform/audio/sdl_audio.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/music_string.h"
#include "platform/sound/tone_queue.h"

#include <cstdio>
#include <thread>

int main() {
    using namespace kiln::platform;
    const auto audio = kiln::audio::SdlAudio::open();
    std::printf("%d\n", audio->sample_rate_hz());
    std::fflush(stdout);

    ToneQueue queue;
    const Counts now = monotonic_now();
    for (const MusicNote& note : parse_music_string("l4T255CDEFGCDEFG")) {
        queue.add(note.frequency_hz, note.sound, now);
        queue.add(0, note.silence, now);
    }
    audio->publish(queue.schedule());
    while (monotonic_now() < queue.end_of_queue(monotonic_now())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

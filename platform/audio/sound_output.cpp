// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound output's own thread, the same for every library: it runs the device's lifecycle,
// sleeping to the end of each period while the device plays (clock_nanosleep to the deadline
// itself, so that an interruption does not lengthen the sleep; a new schedule is simply there
// when it wakes, under a lock nobody else holds then), and between tones waiting on a
// descriptor that publish and the end make readable.
#include "platform/audio/sound_output.h"

#include "platform/audio/output_state.h"
#include "platform/monotonic_clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kiln::audio {

using platform::Counts;

namespace {

class TimerClock final : public OutputClock {
public:
    Counts now() const override { return platform::monotonic_now(); }
};

void signal_event(int descriptor) {
    const std::uint64_t one = 1;
    // A full counter (never, at one a tone) or an interrupted call loses nothing: the thread
    // only needs the descriptor readable.
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void clear_event(int descriptor) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor, &count, sizeof count);
}

// Whether the thread is ready to run and only waiting for a processor (a busy machine), as the
// kernel shows its state, rather than asleep inside a call that may never come back.
bool waiting_for_processor(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) state ...": the name may hold blanks and brackets itself.
    const std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() &&
           line[after_name + 2] == 'R';
}

} // namespace

struct SoundOutput::State {
    OutputState shared;
    std::unique_ptr<SoundDevice> device = make_sound_device();
    TimerClock clock;
    // Readable once a new schedule was published, and once the program ends.
    const int changed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int ending = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    DeviceLifecycle lifecycle{shared, *device, clock};
    std::thread thread;
    // The output's thread, as the kernel numbers it, and how many steps it has taken: what the
    // end watches to tell an output that is moving from one held inside its library.
    std::atomic<pid_t> thread_id{0};
    std::atomic<std::uint64_t> steps{0};
    std::mutex end_lock;
    std::condition_variable ended_changed;
    bool ended = false;
    bool given_up = false;

    ~State() {
        close(changed);
        close(ending);
    }
    void run();
    void wait_for_change(Counts until);
};

void SoundOutput::State::wait_for_change(Counts until) {
    pollfd watched[] = {{changed, POLLIN, 0}, {ending, POLLIN, 0}};
    const timespec timeout = platform::to_timespec(until - clock.now());
    if (ppoll(watched, 2, &timeout, nullptr) > 0 && (watched[0].revents & POLLIN) != 0) {
        clear_event(changed);
    }
}

void SoundOutput::State::run() {
    // Named, so that top -H and the benchmarks can tell it from the program's thread.
    pthread_setname_np(pthread_self(), "kiln-sound");
    thread_id = gettid();
    while (true) {
        const DeviceLifecycle::Next next = lifecycle.step();
        ++steps;
        if (next.kind == DeviceLifecycle::Next::Kind::Finished) {
            break;
        }
        if (next.kind == DeviceLifecycle::Next::Kind::AwaitChange) {
            wait_for_change(next.until);
        } else if (next.until > clock.now()) {
            const timespec deadline = platform::monotonic_deadline(next.until);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            }
        }
    }
    device->release();
    const std::lock_guard guard(end_lock);
    ended = true;
    ended_changed.notify_all();
}

std::unique_ptr<SoundOutput> SoundOutput::start() {
    auto state = std::make_unique<State>();
    if (state->changed < 0 || state->ending < 0) {
        // Without its descriptors the output cannot wait for the program: no sound this run.
        const std::lock_guard guard(state->shared.lock);
        state->shared.fall_silent({SilenceReason::Kind::NoOutput, "", ""});
        state->ended = true;
    } else {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    }
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(state)));
}

SoundOutput::SoundOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundOutput::~SoundOutput() {
    finish(Ending::AtOnce);
    if (state_->given_up) {
        // The output's thread is still inside the sound library and will touch its state if
        // the library ever comes back: the state stays for the rest of the process.
        static_cast<void>(state_.release());
    }
}

void SoundOutput::finish(Ending ending) {
    if (!state_->thread.joinable()) {
        return;
    }
    state_->shared.stopping_at_once = ending == Ending::AtOnce;
    state_->shared.stopping = true;
    signal_event(state_->ending);
    // The output plays out what is due and ends by itself. Played out, it is waited for while
    // it moves; at once, for EndingBoundMs (it plays for a tenth of a second at most). Either
    // way also while the machine is too busy to let it run: only a thread asleep for that long
    // (in the same call, when playing out) is held by its library.
    constexpr auto Look = std::chrono::milliseconds(10);
    std::unique_lock guard(state_->end_lock);
    std::uint64_t seen = state_->steps.load();
    auto moved = std::chrono::steady_clock::now();
    while (!state_->ended_changed.wait_for(guard, Look, [this] { return state_->ended; })) {
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t steps = state_->steps.load();
        const pid_t thread = state_->thread_id.load();
        // A thread that has not yet run at all has not reached the library either.
        if ((steps != seen && ending == Ending::PlayingOut) || thread == 0 ||
            waiting_for_processor(thread)) {
            moved = now;
        }
        seen = steps;
        if (now - moved >= std::chrono::milliseconds(EndingBoundMs)) {
            guard.unlock();
            {
                const std::lock_guard shared(state_->shared.lock);
                state_->shared.fall_silent(
                    {SilenceReason::Kind::GivenUp, state_->device->name(), ""});
            }
            state_->given_up = true;
            state_->thread.detach();
            return;
        }
    }
    guard.unlock();
    state_->thread.join();
}

void SoundOutput::publish(std::span<const platform::ScheduledTone> schedule) {
    state_->shared.take(schedule);
    signal_event(state_->changed);
}

bool SoundOutput::silent() const {
    return state_->shared.silent.load();
}

std::optional<SilenceReason> SoundOutput::unavailable() const {
    return state_->shared.why_unavailable();
}

} // namespace kiln::audio

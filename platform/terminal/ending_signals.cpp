// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/ending_signals.h"

#include "core/interruption.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#else
#include <sys/resource.h>
#endif

namespace kiln::terminal {

namespace {

constexpr std::array<int, 3> ScreenSignalNumbers = {SIGWINCH, SIGTSTP, SIGCONT};

// Set once by watch_signals(), before the watching thread starts; read-only afterwards.
sigset_t watched;
int descriptor_read = -1;
int descriptor_write = -1;

std::atomic<bool> screen_held{false};
std::atomic<bool> resized{false};
std::atomic<bool> stop_asked{false};
std::atomic<bool> continued{false};

void wake() {
    const char byte = 1;
    // A full pipe is readable already: the byte it could not take changes nothing.
    (void)!write(descriptor_write, &byte, 1);
}

sigset_t only(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    return set;
}

// The signal is blocked in every thread: let it through in this one alone, for the raise.
void stop_this_process() {
    const sigset_t stop = only(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void* take_signals(void*) {
    for (;;) {
        const int signal_number = sigwaitinfo(&watched, nullptr);
        switch (signal_number) {
        case -1:
            break; // EINTR: a debugger stopped and continued the thread
        case SIGWINCH:
        case SIGCONT:
            if (screen_held.load()) {
                (signal_number == SIGWINCH ? resized : continued).store(true);
                wake();
            }
            break;
        case SIGTSTP:
            if (screen_held.load()) {
                stop_asked.store(true); // the terminal is given back first
                wake();
            } else {
                stop_this_process();
            }
            break;
        default:
            note_interruption(signal_number);
            wake();
            break;
        }
    }
    return nullptr;
}

bool ignored_at_start(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

int watch_signals() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return errno;
    }
    descriptor_read = fds[0];
    descriptor_write = fds[1];
    sigemptyset(&watched);
    for (const int signal_number : EndingSignalNumbers) {
        if (!ignored_at_start(signal_number)) {
            sigaddset(&watched, signal_number);
        }
    }
    for (const int signal_number : ScreenSignalNumbers) {
        if (signal_number == SIGTSTP && ignored_at_start(signal_number)) {
            continue; // started where job control is not wanted
        }
        // A resize and a continue are ignored by default anyway; an inherited SIG_IGN must
        // not keep them from being waited for.
        std::signal(signal_number, SIG_DFL);
        sigaddset(&watched, signal_number);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &watched, &before);
    pthread_t thread;
    if (const int failure = pthread_create(&thread, nullptr, take_signals, nullptr);
        failure != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return failure;
    }
    pthread_detach(thread);
    return 0;
}

int signal_descriptor() {
    return descriptor_read;
}

void clear_signal_descriptor() {
    char bytes[64];
    while (read(descriptor_read, bytes, sizeof bytes) > 0) {
    }
}

void hold_screen_signals(bool held) {
    resized.store(false);
    stop_asked.store(false);
    continued.store(false);
    screen_held.store(held);
}

ScreenSignals take_screen_signals() {
    return {resized.exchange(false), stop_asked.exchange(false), continued.exchange(false)};
}

void stop_for_job_control() {
    stop_this_process();
}

void end_by_signal(int signal_number) {
    std::fflush(nullptr);
#if defined(__linux__)
    // Not RLIMIT_CORE, which a core_pattern that pipes the dump to a program disregards.
    prctl(PR_SET_DUMPABLE, 0);
#else
    // prctl is Linux's own; elsewhere a core size of 0 is the portable way to have none.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    std::signal(signal_number, SIG_DFL);
    const sigset_t ending = only(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    raise(signal_number);
    // Only a signal whose default is not to end the program gets here.
    std::_Exit(128 + signal_number);
}

} // namespace kiln::terminal

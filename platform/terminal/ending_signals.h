// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <array>
#include <csignal>

// The program's asynchronous signals, all taken in one place: those that end it, and those the
// terminal host acts on (a resize, Ctrl-Z and the continue after it). They are blocked in
// every thread and taken by one thread of their own with sigwaitinfo(), which notes them; so
// a signal reaches the program whatever it is doing and whichever threads it has started, and
// no signal handler runs anywhere.
//
// An ending signal is noted for all work to see (note_interruption in core/interruption.h):
// the hosts' waits, which then throw Interrupted, and long work without a wait (a lock wait,
// a long copy, an export), which asks between its steps (throw_if_interrupted). Every noted
// signal also makes signal_descriptor() readable, so a wait that includes it in its ppoll()
// cannot sleep through a signal that came between its check and the sleep.
namespace kiln::terminal {

// Ctrl-C, SIGTERM, a hang-up, Ctrl-\, and the user's and the timers' signals, whose default is
// also to end the program. An ending signal the program was started with ignored (a hang-up
// under nohup, Ctrl-C for a shell's background job) stays ignored.
inline constexpr std::array<int, 9> EndingSignalNumbers = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM};

// Blocks the signals in the calling thread and starts the thread that takes them. Called in
// main before any other thread starts, since a thread takes on the blocked set of the one that
// starts it. Returns 0, or the errno of the failure.
int watch_signals();

// Readable while a signal noted since the last clear_signal_descriptor() waits to be acted on.
int signal_descriptor();
// Empties it; call before looking at what was noted, so that nothing noted after the look is
// lost: the note is always made before the descriptor is written.
void clear_signal_descriptor();

// The terminal host's signals, noted since they were last taken.
struct ScreenSignals {
    bool resized = false;
    bool stop = false; // Ctrl-Z: give the terminal back, then stop_for_job_control()
    bool continued = false;
};
// While held (the terminal host has the screen) the screen signals are noted for it, to be
// taken here; otherwise Ctrl-Z stops the program at once, as without any handling, and a
// resize or a continue is ignored. Holding them drops what was noted before.
void hold_screen_signals(bool held);
ScreenSignals take_screen_signals();

// Stops the program as Ctrl-Z would have without any handling, so that the shell sees it
// stopped by SIGTSTP; returns when it is continued.
void stop_for_job_control();

// Ends the program killed by `signal_number`, so that whoever started it sees that signal (a
// shell's $? is 128 + its number, and a shell waiting for it ends too, as for any program
// killed by Ctrl-C). What standard I/O still holds is written first. For the signals whose
// default leaves a core dump it leaves none: the program ended in order, with nothing to
// debug. Call it once everything is given back (the terminal, the sound output).
[[noreturn]] void end_by_signal(int signal_number);

} // namespace kiln::terminal

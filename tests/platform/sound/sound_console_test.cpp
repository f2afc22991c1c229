// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The tone generator as the program sees it: the console's Tone, Music string, Beep, Silence
// and Program end on the simulated platform, checked through its tone log and virtual clock.
#include "core/run_time_error.h"
#include "platform/console.h"
#include "platform/sim/sim_host.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kiln::platform {
namespace {

using sim::SimHost;

// Each queue case pairs a list of console calls with the tone log they must leave. SoundQueue runs
// the calls in order on a fresh Rig, compares the virtual clock with the expected return time
// after each, and compares the log once at the end. The other tests drive a Rig directly to check
// argument ranges, rounding and note strings. Times are in timer counts, and a Step is 1/32 of a
// Tick.
constexpr Counts Step = CountsPerToneStep;
constexpr Counts Tick = CountsPerTick;

// The one simulated host fills both of the console's constructor parameters. It must stay declared
// before the console, since members are initialised in declaration order.
struct Rig {
    Rig() : host(SimHost::Options{}), console(host, host) {}
    SimHost host;
    Console console;
};

// Delay's argument for a whole number of tick changes.
double ticks(int n) {
    // delay takes seconds, so ticks(3) requested at time 0 is expected to return at 3 * Tick.
    return n / DelayTicksPerSecond;
}

struct Call {
    std::function<void(Console&)> run;
    // Absolute, not the length of the call: a tone that returns at once after a three-tick delay
    // still has 3 * Tick here.
    Counts returns_at; // the virtual time when the call hands control back
};

// A ScheduledTone without its id, so that the cases need to state only times and pitch. A
// frequency of 0 is a rest.
struct LoggedTone {
    Counts start;
    Counts end;
    int frequency_hz;
    bool operator==(const LoggedTone&) const = default;
};

struct QueueCase {
    std::string name;
    std::vector<Call> calls;
    std::vector<LoggedTone> log;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type it prints.
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const LoggedTone& t, std::ostream* os) {
    *os << "{" << t.start << ", " << t.end << ", " << t.frequency_hz << " Hz}";
}

// The log also holds tones that have not begun yet, with their scheduled times, so it can be read
// without advancing the clock. A tone that was cut short shows the end it was cut to.
std::vector<LoggedTone> tones_of(const SimHost& host) {
    std::vector<LoggedTone> log;
    for (const ScheduledTone& tone : host.tone_log()) {
        log.push_back({tone.start, tone.end, tone.frequency_hz});
    }
    return log;
}

std::vector<Call> thirty_four_one_tick_tones() {
    std::vector<Call> calls;
    for (int i = 0; i < 34; ++i) {
        // The first sounds at once and 32 wait; the 34th waits until the oldest waiting one
        // (the second) begins, one tick on.
        calls.push_back({[](Console& c) { c.tone(440, 1); }, i < 33 ? 0 : Tick});
    }
    return calls;
}

// The wait in the last call leaves no gap: the 34th tone is queued at Tick but still starts at 33
// * Tick, when the 33rd ends.
std::vector<LoggedTone> thirty_four_one_tick_tones_log() {
    std::vector<LoggedTone> log;
    for (Counts i = 0; i < 34; ++i) {
        log.push_back({i * Tick, (i + 1) * Tick, 440});
    }
    return log;
}

class SoundQueue : public testing::TestWithParam<QueueCase> {};

TEST_P(SoundQueue, SoundsAndReturnsOnTime) {
    Rig rig;
    for (std::size_t i = 0; i < GetParam().calls.size(); ++i) {
        GetParam().calls[i].run(rig.console);
        // The clock runs on from call to call. A mismatch does not stop the loop, so the later
        // calls still run and the log is still compared.
        EXPECT_EQ(rig.host.now(), GetParam().calls[i].returns_at) << "call " << i;
    }
    // Compared only after the last call, because a later call can shorten, move or drop tones
    // queued earlier.
    EXPECT_EQ(tones_of(rig.host), GetParam().log);
}

// In the duration-zero case, 880 Hz was due from tick 10 to 15; cutting 440 Hz at tick 3 moves it
// to 3 to 8 with its length kept. Silence at the same moment drops it instead, so it never appears
// in the log. Program end returns at 2 + 3.25 = 5.25 ticks, when the sound is over, whereas Beep
// returns at tick 8 although its sound ends at 4.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundQueue,
    testing::Values(QueueCase{"BackToBackAndReturningAtOnce",
                              {{[](Console& c) { c.tone(440, 2); }, 0},
                               {[](Console& c) { c.tone(880, 1.5); }, 0},
                               {[](Console& c) { c.tone(37, 1.0 / 32); }, 0}},
                              {{0, 2 * Tick, 440},
                               {2 * Tick, 3 * Tick + Tick / 2, 880},
                               {3 * Tick + Tick / 2, 3 * Tick + Tick / 2 + Step, 37}}},
                    QueueCase{"AToneAfterSilenceStartsWhenRequested",
                              {{[](Console& c) { c.tone(440, 1); }, 0},
                               {[](Console& c) { c.delay(ticks(3)); }, 3 * Tick},
                               {[](Console& c) { c.tone(880, 1); }, 3 * Tick}},
                              {{0, Tick, 440}, {3 * Tick, 4 * Tick, 880}}},
                    QueueCase{"ThirtyTwoWaitAtMost", thirty_four_one_tick_tones(),
                              thirty_four_one_tick_tones_log()},
                    QueueCase{"DurationZeroCutsTheSoundingToneWithoutCheckingTheFrequency",
                              {{[](Console& c) { c.tone(440, 10); }, 0},
                               {[](Console& c) { c.tone(880, 5); }, 0},
                               {[](Console& c) { c.delay(ticks(3)); }, 3 * Tick},
                               {[](Console& c) { c.tone(0, 0); }, 3 * Tick}},
                              {{0, 3 * Tick, 440}, {3 * Tick, 8 * Tick, 880}}},
                    QueueCase{"SilenceStopsTheSoundingToneAndDropsTheWaiting",
                              {{[](Console& c) { c.tone(440, 10); }, 0},
                               {[](Console& c) { c.tone(880, 5); }, 0},
                               {[](Console& c) { c.delay(ticks(3)); }, 3 * Tick},
                               {[](Console& c) { c.silence(); }, 3 * Tick},
                               {[](Console& c) { c.tone(660, 1); }, 3 * Tick}},
                              {{0, 3 * Tick, 440}, {3 * Tick, 4 * Tick, 660}}},
                    QueueCase{"ProgramEndWaitsForTheLastQueuedTone",
                              {{[](Console& c) { c.tone(440, 2); }, 0},
                               {[](Console& c) { c.tone(880, 3.25); }, 0},
                               {[](Console& c) { c.program_end(); }, 5 * Tick + Tick / 4}},
                              {{0, 2 * Tick, 440}, {2 * Tick, 5 * Tick + Tick / 4, 880}}},
                    QueueCase{"BeepIs800HzFor4AndAHalfTicksAndReturnsAfterEightTickChanges",
                              {{[](Console& c) { c.beep(); }, 8 * Tick}},
                              {{0, 4 * Tick + Tick / 2, 800}}}),
    [](const auto& info) { return info.param.name; });

TEST(SoundTone, RangesAndRounding) {
    struct Case {
        int frequency_hz;
        double duration_ticks;
        std::optional<Counts> length; // empty: run-time error 5
    };
    // The accepted limits are tested beside values just outside them: 37 and 32767 Hz, and
    // 67108864 ticks. Lengths round to the nearest step: 1.6 steps past a tick become 2 and 1.4
    // become 1. 1/64 tick is half a step, so the two cases around it come to about 0.47 and 0.53
    // steps, and both give one.
    const Case cases[] = {
        {37, 1, Tick},
        {32767, 1, Tick},
        {36, 1, std::nullopt},
        {32768, 1, std::nullopt},
        {-440, 1, std::nullopt},
        {440, -0.5, std::nullopt},
        {440, 67108864.5, std::nullopt},
        {440, 67108864, 67108864 * Tick},
        {440, 1.0 / 64 - 0.001, Step}, // rounds to no steps: at least one
        {440, 1.0 / 64 + 0.001, Step},
        {440, 1 + 1.6 / 32, Tick + 2 * Step},
        {440, 1 + 1.4 / 32, Tick + Step},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the log down to the single tone under test.
        Rig rig;
        const std::string label =
            std::to_string(c.frequency_hz) + " Hz, " + std::to_string(c.duration_ticks) + " ticks";
        try {
            rig.console.tone(c.frequency_hz, c.duration_ticks);
            // Must come before the length is dereferenced below. A value accepted by mistake ends
            // the whole test here, leaving the remaining cases unrun.
            ASSERT_TRUE(c.length.has_value()) << label << " was accepted";
            const std::vector<LoggedTone> log = tones_of(rig.host);
            ASSERT_EQ(log.size(), 1u) << label;
            EXPECT_EQ(log[0].end - log[0].start, *c.length) << label;
        } catch (const RunTimeError& e) {
            // Reached when the console refuses the tone: the case must have expected that, and the
            // error number must match too.
            EXPECT_FALSE(c.length.has_value()) << label << " failed";
            EXPECT_EQ(e.number(), error::IllegalFunctionCall) << label;
        }
    }
}

TEST(SoundMusicString, TheIntroTunePlaysTenNotesAndReturnsNearItsEnd) {
    Rig rig;
    rig.console.music_string("l4T255CDEFGCDEFG");
    // One pitch for each of C, D, E, F and G; the string plays the five twice, hence note % 5
    // below.
    const int expected_hz[] = {1057, 1188, 1321, 1409, 1585};
    const std::vector<LoggedTone> log = tones_of(rig.host);
    // Each note makes two log entries, its sound and the rest after it, so ten notes give twenty.
    ASSERT_EQ(log.size(), 20u);
    for (Counts note = 0; note < 10; ++note) {
        // A note takes 137 steps: 120 of sound and 17 of rest. Note 1 thus starts at step 137,
        // sounds until 257 and rests until 274, where note 2 begins.
        const Counts start = note * 137 * Step;
        EXPECT_EQ(log[2 * note], (LoggedTone{start, start + 120 * Step, expected_hz[note % 5]}));
        EXPECT_EQ(log[2 * note + 1], (LoggedTone{start + 120 * Step, start + 137 * Step, 0}));
    }
    // All ten take 2.35 s; the call returns when the last note has 10/32 tick of sound left.
    EXPECT_EQ(rig.host.now(), (9 * 137 + 120 - 10) * Step);
    // The same moment checked in seconds: 1343 steps are just under 42 ticks, or about 2.305 s.
    EXPECT_NEAR(counts_to_seconds(rig.host.now()), 2.31, 0.01);
}

TEST(SoundMusicString, ABadNoteStringQueuesNothing) {
    Rig rig;
    // C and D are good notes ahead of the bad X, so the empty log shows that an error leaves none
    // of the string's earlier notes behind.
    EXPECT_THROW(rig.console.music_string("CDX"), RunTimeError);
    EXPECT_TRUE(tones_of(rig.host).empty());
}

// A sound output that goes unheard from a given time on: no device would open, or it was lost.
class SilentFrom final : public SoundSink {
public:
    SilentFrom(SimHost& host, Counts from) : host_(host), from_(from) {}
    void publish(std::span<const ScheduledTone>) override {}
    bool silent() const override { return host_.now() >= from_; }

private:
    SimHost& host_;
    Counts from_;
};

// Where the beep goes unheard, the terminal's bell rings once instead: at once where that is
// known, else at the first tick the output knows it (it learns it as it tries the device for
// this very tone); and not for a beep that is heard. Either way Beep returns after 8 ticks.
TEST(SoundBeep, WhereItGoesUnheardTheTerminalsBellRingsOnceInstead) {
    struct Case {
        const char* name;
        Counts silent_from;
        std::vector<Counts> bells;
    };
    constexpr Counts Never = std::numeric_limits<Counts>::max();
    for (const Case& c :
         {Case{"unheard all along", 0, {0}},
          Case{"found unheard during its wait", 2 * Tick + 100, {3 * Tick}},
          Case{"heard", Never, {}}, Case{"unheard only once it has returned", 8 * Tick, {}}}) {
        SCOPED_TRACE(c.name);
        SimHost host(SimHost::Options{});
        SilentFrom sound(host, c.silent_from);
        Console console(host, sound);
        console.beep();
        EXPECT_EQ(host.now(), 8 * Tick);
        EXPECT_EQ(host.bells(), c.bells);
    }
}

} // namespace
} // namespace kiln::platform

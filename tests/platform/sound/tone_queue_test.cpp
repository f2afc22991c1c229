// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/tone_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::platform {
namespace {

// Drives a ToneQueue with explicit times instead of a clock. The table cases pass through run,
// which applies their operations in order and copies the resulting schedule for comparison; the
// later tests query waiting entries, end times and ids directly. The schedule keeps ended entries
// until they are pruned, so a case's expected list can include tones that are already over. Within
// each case the times never go backwards.
constexpr Counts Step = CountsPerToneStep;

// One operation on the queue at a moment of the timer clock.
struct Operation {
    enum Kind { Add, StopSounding, Silence, Prune } kind;
    Counts now;
    // Zero by default, so that operations other than Add can be written with just a kind and a
    // time.
    int frequency_hz = 0;
    Counts duration = 0;
};

// Start and end are absolute times on the same clock as an operation's now. A frequency of 0 is a
// rest, which takes up time in the queue as a tone does.
struct Entry {
    Counts start;
    Counts end;
    int frequency_hz;
    bool operator==(const Entry&) const = default;
};

struct QueueCase {
    std::string name;
    std::vector<Operation> operations;
    std::vector<Entry> expected; // the schedule afterwards, ids left out
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.start << ", " << e.end << ", " << e.frequency_hz << " Hz}";
}

// The caller owns the queue and it is not reset here, so the result depends on what it already
// held.
std::vector<Entry> run(ToneQueue& queue, const std::vector<Operation>& operations) {
    for (const Operation& op : operations) {
        switch (op.kind) {
        case Operation::Add:
            // The argument order differs from the field order: Operation puts the time right after
            // the kind, add takes it last.
            queue.add(op.frequency_hz, op.duration, op.now);
            break;
        case Operation::StopSounding:
            queue.stop_sounding(op.now);
            break;
        case Operation::Silence:
            queue.silence(op.now);
            break;
        case Operation::Prune:
            queue.prune(op.now);
            break;
        }
    }
    // Read once, after the last operation, since stopping, silencing and pruning all change
    // entries added earlier.
    std::vector<Entry> entries;
    for (const ScheduledTone& tone : queue.schedule()) {
        entries.push_back({tone.start, tone.end, tone.frequency_hz});
    }
    return entries;
}

class ToneQueueSchedule : public testing::TestWithParam<QueueCase> {};

TEST_P(ToneQueueSchedule, Produces) {
    ToneQueue queue;
    EXPECT_EQ(run(queue, GetParam().operations), GetParam().expected);
}

// Stopping at step 3 ends 440 Hz there and moves 880 Hz from 10-15 to 3-8 and 660 Hz from 15-17 to
// 8-10. When the stop falls on a tone's own start, nothing of it is left and its entry goes.
// Silence at step 4 keeps 440 Hz, over since step 2, cuts 880 Hz at 4 and drops 660 Hz. In the
// prune case the first tone ended Retention + 1 counts ago and is removed; the second ended one
// Step later, so it is still within the retention.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneQueueSchedule,
    testing::Values(
        QueueCase{"BackToBackWhileBusy",
                  {{Operation::Add, 100, 440, 32 * Step},
                   {Operation::Add, 150, 880, 5 * Step},
                   {Operation::Add, 200, 0, 3 * Step}},
                  {{100, 100 + 32 * Step, 440},
                   {100 + 32 * Step, 100 + 37 * Step, 880},
                   {100 + 37 * Step, 100 + 40 * Step, 0}}},
        QueueCase{"IdleQueueStartsAtNow",
                  {{Operation::Add, 0, 440, Step}, {Operation::Add, 10 * Step, 880, Step}},
                  {{0, Step, 440}, {10 * Step, 11 * Step, 880}}},
        QueueCase{"EmptyDurationIsNotQueued", {{Operation::Add, 0, 440, 0}}, {}},
        QueueCase{"StopSoundingMovesTheWaitingUp",
                  {{Operation::Add, 0, 440, 10 * Step},
                   {Operation::Add, 0, 880, 5 * Step},
                   {Operation::Add, 0, 660, 2 * Step},
                   {Operation::StopSounding, 3 * Step}},
                  {{0, 3 * Step, 440}, {3 * Step, 8 * Step, 880}, {8 * Step, 10 * Step, 660}}},
        QueueCase{"StopSoundingAtTheFirstMomentForgetsTheTone",
                  {{Operation::Add, 5, 440, 10 * Step},
                   {Operation::Add, 5, 880, Step},
                   {Operation::StopSounding, 5}},
                  {{5, 5 + Step, 880}}},
        QueueCase{"StopSoundingWhenIdleChangesNothing",
                  {{Operation::Add, 0, 440, Step}, {Operation::StopSounding, 2 * Step}},
                  {{0, Step, 440}}},
        QueueCase{"SilenceCutsAndDropsTheWaitingButKeepsWhatEnded",
                  {{Operation::Add, 0, 440, 2 * Step},
                   {Operation::Add, 0, 880, 5 * Step},
                   {Operation::Add, 0, 660, 5 * Step},
                   {Operation::Silence, 4 * Step}},
                  {{0, 2 * Step, 440}, {2 * Step, 4 * Step, 880}}},
        QueueCase{"PruneKeepsEntriesForTheRetention",
                  {{Operation::Add, 0, 440, Step},
                   {Operation::Add, 0, 880, Step},
                   {Operation::Prune, Step + ToneQueue::Retention + 1}},
                  {{Step, 2 * Step, 880}}}),
    [](const auto& info) { return info.param.name; });

TEST(ToneQueue, CountsWaitingEntriesAndKnowsWhenTheOldestStarts) {
    ToneQueue queue;
    queue.add(440, 4 * Step, 0);
    queue.add(880, 4 * Step, 0);
    queue.add(0, 4 * Step, 0);
    // Three entries were added, but the first starts at time 0 and already sounds. The rest counts
    // as waiting just like a tone.
    EXPECT_EQ(queue.waiting(0), 2u);
    EXPECT_EQ(queue.oldest_waiting_start(0), 4 * Step);
    EXPECT_EQ(queue.waiting(4 * Step - 1), 2u);
    // The moment an entry is due it sounds, and no longer waits.
    EXPECT_EQ(queue.waiting(4 * Step), 1u);
    // With 880 Hz now sounding, the oldest waiting entry is the rest, due when that tone ends.
    EXPECT_EQ(queue.oldest_waiting_start(4 * Step), 8 * Step);
    EXPECT_EQ(queue.waiting(8 * Step), 0u);
}

TEST(ToneQueue, EndOfSoundIgnoresTrailingRestsWhileEndOfQueueDoesNot) {
    ToneQueue queue;
    // With nothing queued, both functions give back the time passed in.
    EXPECT_EQ(queue.end_of_sound(7), 7);
    EXPECT_EQ(queue.end_of_queue(7), 7);
    queue.add(440, 4 * Step, 0);
    queue.add(0, 2 * Step, 0);
    // The tone ends at step 4 and the rest runs on to step 6; only the end of the queue includes
    // the rest.
    EXPECT_EQ(queue.end_of_sound(0), 4 * Step);
    EXPECT_EQ(queue.end_of_queue(0), 6 * Step);
    // Once all is over, both are "now".
    EXPECT_EQ(queue.end_of_sound(10 * Step), 10 * Step);
    EXPECT_EQ(queue.end_of_queue(10 * Step), 10 * Step);
}

TEST(ToneQueue, IdsGrowForEveryEntryAdded) {
    ToneQueue queue;
    queue.add(440, Step, 0);
    queue.add(880, Step, 0);
    // Empties the schedule: the first tone is cut at its very start, so nothing of it remains, and
    // the second was still waiting.
    queue.silence(0);
    queue.add(660, Step, 0);
    ASSERT_EQ(queue.schedule().size(), 1u);
    // Ids 1 and 2 went to the dropped tones and are not handed out again, even though the schedule
    // was empty when this one was added.
    EXPECT_EQ(queue.schedule()[0].id, 3u);
}

} // namespace
} // namespace kiln::platform

// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Every crash state of a change, one by one: a copy of the program stopped at each write,
// truncation, sync and rename in turn (and in the middle of each write), then other copies
// working on the file through other names, then the file read by the first name again.

#include "platform/files/sound_file.h"
#include "platform/files/system_calls.h"
#include "sound_file_test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kiln::data {
namespace {

using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

using Records = std::vector<Record>;

// The change the stopped copy stops at (1 for its first), and whether it stops in the middle
// of that change, when it is a write of more than one byte.
std::size_t stop_at = 0;
bool stop_half_way = false;
std::size_t changes_seen = 0;
bool stop_at_next = false;

std::size_t stopping_hook(files::system::Change, std::size_t bytes) {
    if (stop_at_next || ++changes_seen == stop_at) {
        if (!stop_at_next && stop_half_way && bytes > 1) {
            stop_at_next = true; // the rest of this write is the next call
            return bytes / 2;
        }
        ::raise(SIGKILL);
    }
    return bytes;
}

std::string content_of(const Records& records) {
    std::string content;
    for (const Record& record : records) {
        content += record_line(record.beat, record.duration);
    }
    return content;
}

// Runs `change` in a child stopped at change `stop`; whether the child got to the end of it.
bool run_stopped(std::size_t stop, bool half_way, const std::function<void()>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        stop_at = stop;
        stop_half_way = half_way;
        files::system::set_change_hook(stopping_hook);
        try {
            change();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the stopped copy failed instead, at change " << stop;
    return WIFEXITED(status);
}

struct Scenario {
    const char* what;
    std::string before;               // the file's bytes
    Records old_records, new_records; // what it reads as before and after the change
    // Makes the file's names in the folder; gives the first name and the other copy's file.
    std::function<std::pair<std::filesystem::path, std::shared_ptr<files::DataFile>>(
        const TemporaryFolder&)>
        names;
    std::function<void(files::DataFile&)> change;
    bool other_copies_as_nobody = false;
};

// The other copies: each round saves a tone and deletes the first record, as it reads it.
constexpr int OtherRounds = 3;

Record tone_of_round(int round) {
    return {static_cast<float>(900 + round), 9};
}

Records after_other_copies(Records records) {
    for (int round = 0; round < OtherRounds; ++round) {
        records.push_back(tone_of_round(round));
        records.erase(records.begin());
    }
    return records;
}

void other_copies(files::DataFile& file) {
    for (int round = 0; round < OtherRounds; ++round) {
        file.append_record(tone_of_round(round).beat, tone_of_round(round).duration);
        if (file.rewrite_records(1, file.load_records().record(1)) != Deletion::Done) {
            throw std::runtime_error("the first record moved");
        }
    }
}

void enumerate_crashes(const Scenario& scenario) {
    const std::string old_after = content_of(after_other_copies(scenario.old_records));
    const std::string new_after = content_of(after_other_copies(scenario.new_records));
    bool finished = false;
    std::size_t stop = 1;
    for (; !finished; ++stop) {
        for (const bool half_way : {false, true}) {
            SCOPED_TRACE(std::string(scenario.what) + ": stopped at change " +
                         std::to_string(stop) + (half_way ? ", half way through it" : ""));
            const TemporaryFolder folder;
            write_bytes(folder / "first", scenario.before); // named by `names` as it likes
            const auto named = scenario.names(folder);
            const std::filesystem::path first_name = named.first;
            const std::shared_ptr<files::DataFile> other = named.second;
            const auto first = files::open_named_data_file(first_name);
            finished = run_stopped(stop, half_way, [&] { scenario.change(*first); }) || finished;

            // A copy that may only read sees the old or the new records at once, before any
            // copy that may write has finished the change.
            const int seen = test::error_number_in_child(test::drop_privileges, [&] {
                const RecordTable table = files::open_named_data_file(first_name)->load_records();
                Records records;
                for (std::size_t number = 1; number <= table.count(); ++number) {
                    records.push_back(table.record(number));
                }
                if (records != scenario.old_records && records != scenario.new_records) {
                    throw std::runtime_error("neither the old records nor the new ones");
                }
            });
            EXPECT_TRUE(seen == 0 || seen == test::ChildCannotBeSetUp) << "reading: " << seen;
            if (scenario.other_copies_as_nobody) {
                const int number = test::error_number_in_child(test::drop_privileges,
                                                               [&] { other_copies(*other); });
                if (number == test::ChildCannotBeSetUp) {
                    GTEST_SKIP() << "cannot run a child as an ordinary user here";
                }
                ASSERT_EQ(number, 0);
            } else {
                ASSERT_NO_THROW(other_copies(*other));
            }
            const std::size_t count = first->load_records().count();
            const std::string now = read_bytes(first_name);
            ASSERT_TRUE(now == old_after || now == new_after)
                << count << " records, a file of " << now.size() << " bytes:\n"
                << now;
        }
    }
    std::printf("%s: %zu crash states, each whole or half way\n", scenario.what, stop - 2);
}

const Records Old{{440, 5}, {37, 1}, {99, 2}, {500, 3}, {600, 4}};
const Records WithoutSecond{{440, 5}, {99, 2}, {500, 3}, {600, 4}};
const Records WithSaved{{440, 5}, {37, 1}, {99, 2}, {500, 3}, {600, 4}, {300, 3}};

void delete_second(files::DataFile& file) {
    ASSERT_EQ(file.rewrite_records(2, {37, 1}), Deletion::Done);
}

void save(files::DataFile& file) {
    file.append_record(300, 3);
}

// The file as "first/SOUND.DTA", hard-linked as "other/x.dta": rewritten in place.
std::pair<std::filesystem::path, std::shared_ptr<files::DataFile>>
linked_in_two_folders(const TemporaryFolder& folder) {
    std::filesystem::create_directory(folder / "one");
    std::filesystem::create_directory(folder / "two");
    std::filesystem::rename(folder / "first", folder / "one" / "SOUND.DTA");
    std::filesystem::create_hard_link(folder / "one" / "SOUND.DTA", folder / "two" / "x.dta");
    return {folder / "one" / "SOUND.DTA", files::open_named_data_file(folder / "two" / "x.dta")};
}

// The file as "sound.dta", ours, with one name: replaced by a rename. The other copies find
// it by the lookup in any letter case.
std::pair<std::filesystem::path, std::shared_ptr<files::DataFile>>
alone_in_small_letters(const TemporaryFolder& folder) {
    std::filesystem::rename(folder / "first", folder / "sound.dta");
    return {folder / "sound.dta", files::open_data_file(folder.path())};
}

// Nobody's file, open to all, in a folder open to all: root's change is made in place, and
// nobody's copies replace the file by a rename in every round, so that the file system may
// give a later file the number of an earlier one.
std::pair<std::filesystem::path, std::shared_ptr<files::DataFile>>
nobodys(const TemporaryFolder& folder) {
    std::filesystem::rename(folder / "first", folder / "SOUND.DTA");
    ::chmod((folder / "SOUND.DTA").c_str(), 0666);
    test::give_to_unprivileged_user(folder / "SOUND.DTA");
    return {folder / "SOUND.DTA", files::open_data_file(folder.path())};
}

TEST(SoundFileCrash, AnInPlaceDeletionThenCopiesThroughAHardLinkInAnotherFolder) {
    enumerate_crashes({"in place, a hard link", content_of(Old), Old, WithoutSecond,
                       linked_in_two_folders, delete_second});
}

TEST(SoundFileCrash, ADeletionByRenameThenCopiesThroughAnotherLetterCase) {
    enumerate_crashes({"by rename, a letter case", content_of(Old), Old, WithoutSecond,
                       alone_in_small_letters, delete_second});
}

TEST(SoundFileCrash, ASaveInFrontOfATailThenCopiesByAnotherName) {
    const std::string tailed = content_of(Old) + "\r\n\t \x1a"
                                                 "notes kept after the mark";
    enumerate_crashes({"a save by rename", tailed, Old, WithSaved, alone_in_small_letters, save});
    enumerate_crashes({"a save in place", tailed, Old, WithSaved, linked_in_two_folders, save});
}

TEST(SoundFileCrash, ARootCopyStoppedInPlaceThenNobodysCopiesOverSeveralRounds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to run as root, to be another user than nobody";
    }
    enumerate_crashes(
        {"root, then nobody", content_of(Old), Old, WithoutSecond, nobodys, delete_second, true});
    const std::string tailed = content_of(Old) + "\x1a";
    enumerate_crashes({"root's save, then nobody", tailed, Old, WithSaved, nobodys, save, true});
}

} // namespace
} // namespace kiln::data

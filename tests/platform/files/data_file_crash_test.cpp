// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Every crash state of a change, one by one: a copy of the program stopped at each of its
// changes to the disk in turn (and half way through each write), or that change failed with
// EIO or ENOSPC. Then a person works on the file before any copy opens it (nothing, a line
// appended with >>, the first line changed as sed -i changes it, a line put in front), and
// copies read it and change it by other names.

#include "data/record_text.h"
#include "platform/files/data_file.h"
#include "platform/files/system_calls.h"
#include "sound_file_test_support.h"
#include "tests/support/change_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kiln::data {
namespace {

using kiln::test::Cut;
using kiln::test::Cuts;
using kiln::test::Outcome;
using kiln::test::run_cut;
using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

using Records = std::vector<Record>;

enum class Edit { Nothing, Append, ChangeFirstLine, Prepend };

constexpr Edit Edits[] = {Edit::Nothing, Edit::Append, Edit::ChangeFirstLine, Edit::Prepend};
const std::string AppendedLine = "777,7\r\n";
const Record Saved{900, 9}; // what another copy saves afterwards

std::string text_of(const Records& records) {
    std::string text;
    for (const Record& record : records) {
        text += record_line(record.beat, record.duration);
    }
    return text;
}

// What a reading gives, as a text that compares: the records, or the error it stops with.
std::string reading_of(const std::function<RecordTable()>& read) {
    try {
        const RecordTable table = read();
        Records records;
        for (std::size_t number = 1; number <= table.count(); ++number) {
            records.push_back(table.record(number));
        }
        return text_of(records);
    } catch (const RunTimeError& failure) {
        return "error " + std::to_string(failure.number());
    }
}

// The file written anew with `bytes`, as sed -i and editors do: a new file renamed into place,
// with the old one's permissions and owner.
void replace_by_hand(const std::filesystem::path& file, const std::string& bytes) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    const std::filesystem::path temporary = file.parent_path() / "sedXXXX";
    write_bytes(temporary, bytes);
    ASSERT_EQ(::chmod(temporary.c_str(), status.st_mode & 07777), 0);
    ASSERT_EQ(::chown(temporary.c_str(), status.st_uid, status.st_gid), 0);
    std::filesystem::rename(temporary, file);
}

void edit_by_hand(const std::filesystem::path& file, Edit edit) {
    std::string bytes = read_bytes(file);
    switch (edit) {
    case Edit::Nothing:
        break;
    case Edit::Append: {
        const int out = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(out, AppendedLine.data(), AppendedLine.size()),
                  static_cast<ssize_t>(AppendedLine.size()));
        ::close(out);
        break;
    }
    case Edit::ChangeFirstLine:
        bytes[0] = bytes[0] == '5' ? '6' : '5'; // sed -i '1s/^./5/'
        replace_by_hand(file, bytes);
        break;
    case Edit::Prepend:
        replace_by_hand(file, "111,1\r\n" + bytes);
        break;
    }
}

struct Names {
    std::filesystem::path first;                 // the name the cut copy used
    std::shared_ptr<files::DataFile> other_name; // the same file reached another way
};

struct Scenario {
    const char* what;
    std::string before;               // the file's bytes
    Records old_records, new_records; // what it reads as before and after the change
    std::function<Names(const TemporaryFolder&)> names;
    std::function<void(files::DataFile&)> change;
    bool others_as_nobody = false;
};

// A line appended right behind a first write cut in its middle cannot be told from that
// write: it stays behind its byte 26 as it is, where a plain reader does not see it either.
bool hidden_behind_a_cut_write(Edit edit, Cut how, const std::string& seen,
                               const std::string& plain, const std::string& old_text) {
    return edit == Edit::Append && how == Cut::HalfWay && seen == old_text && plain == old_text;
}

// What a person's edit leaves for every copy to read: the records, as the edit left them
// around the old or the new ones; and the plain reading, where the edit touched the front.
void expect_reading(const Scenario& scenario, Edit edit, Cut how, Outcome outcome,
                    const std::string& plain, const std::string& seen) {
    const std::string old_text = text_of(scenario.old_records);
    const std::string new_text = text_of(scenario.new_records);
    switch (edit) {
    case Edit::Nothing:
        EXPECT_TRUE(seen == old_text || seen == new_text) << seen;
        EXPECT_TRUE(outcome != Outcome::Done || seen == new_text) << "done, yet " << seen;
        break;
    case Edit::Append: {
        // Behind the file's own byte 26 (a tail kept after the data), no reader sees it.
        const std::string line =
            scenario.before.find(EndOfDataByte) == std::string::npos ? AppendedLine : "";
        EXPECT_TRUE(seen == old_text + line || seen == new_text + line ||
                    hidden_behind_a_cut_write(edit, how, seen, plain, old_text))
            << seen;
        break;
    }
    case Edit::ChangeFirstLine:
    case Edit::Prepend:
        EXPECT_EQ(seen, plain);
        break;
    }
}

void enumerate_crashes(const Scenario& scenario) {
    std::size_t states = 0;
    for (std::size_t at = 1;; ++at) {
        bool uncut = false;
        for (const Cut how : Cuts) {
            for (const Edit edit : Edits) {
                SCOPED_TRACE(std::string(scenario.what) + ": change " + std::to_string(at) +
                             ", cut " + std::to_string(static_cast<int>(how)) + ", edit " +
                             std::to_string(static_cast<int>(edit)));
                const TemporaryFolder folder;
                write_bytes(folder / "first", scenario.before); // named by `names` as it likes
                const Names names = scenario.names(folder);
                const auto first = files::open_named_data_file(names.first);
                const Outcome outcome = run_cut(how, at, [&] { scenario.change(*first); });
                uncut = uncut || outcome == Outcome::DoneUncut;
                edit_by_hand(names.first, edit);
                const std::string edited = read_bytes(names.first);
                const std::string plain = reading_of([&] { return read_records_from(edited); });

                // A copy that may only read: it sees what every copy sees, and writes nothing.
                const pid_t reader = ::fork();
                if (reader == 0) {
                    const bool ready = test::drop_privileges();
                    const std::string seen = reading_of(
                        [&] { return files::open_named_data_file(names.first)->load_records(); });
                    write_bytes(folder / "seen", ready ? seen : "cannot run as nobody");
                    ::_exit(0);
                }
                ::waitpid(reader, nullptr, 0);
                const std::string seen = read_bytes(folder / "seen");
                if (seen != "cannot run as nobody") {
                    expect_reading(scenario, edit, how, outcome, plain, seen);
                }
                EXPECT_EQ(read_bytes(names.first), edited) << "a reader wrote";
                const std::string by_other_name =
                    reading_of([&] { return names.other_name->load_records(); });
                expect_reading(scenario, edit, how, outcome, plain, by_other_name);

                // Another copy saves by the other name: what was read stays, with the tone
                // after it, and nothing of the cut change is left in the file.
                if (by_other_name.starts_with("error")) {
                    continue;
                }
                const auto save = [&] {
                    names.other_name->append_record(Saved.beat, Saved.duration);
                };
                if (scenario.others_as_nobody) {
                    ASSERT_EQ(test::error_number_in_child(test::drop_privileges, save), 0);
                } else {
                    ASSERT_NO_THROW(save());
                }
                EXPECT_EQ(reading_of([&] { return first->load_records(); }),
                          by_other_name + record_line(Saved.beat, Saved.duration));
                if (!hidden_behind_a_cut_write(edit, how, by_other_name, plain,
                                               text_of(scenario.old_records))) {
                    EXPECT_EQ(read_bytes(names.first).find("Kiln change"), std::string::npos);
                }
                ++states;
            }
        }
        if (uncut) {
            std::printf("%s: %zu changes, %zu states in all\n", scenario.what, at - 1, states);
            return;
        }
    }
}

const Records Old{{440, 5}, {37, 1}, {99, 2}, {500, 3}, {600, 4}};
const Records WithoutSecond{{440, 5}, {99, 2}, {500, 3}, {600, 4}};
const Records WithSaved{{440, 5}, {37, 1}, {99, 2}, {500, 3}, {600, 4}, {300, 3}};
const Records WithThreeSaved{{440, 5}, {37, 1},  {99, 2},  {500, 3},
                             {600, 4}, {300, 3}, {301, 4}, {302, 5}};
const std::string Tailed = text_of(Old) + "\r\n\t \x1a"
                                          "notes kept after the mark";

void delete_second(files::DataFile& file) {
    ASSERT_EQ(file.rewrite_records(2, {37, 1}), Deletion::Done);
}

void save(files::DataFile& file) {
    file.append_record(300, 3);
}

void save_three(files::DataFile& file) {
    const Record records[] = {{300, 3}, {301, 4}, {302, 5}};
    file.append_records(records);
}

// "one/SOUND.DTA", also hard-linked as "two/x.dta": changed in place. The other name is the
// lookup in its folder.
Names hard_linked(const TemporaryFolder& folder) {
    std::filesystem::create_directory(folder / "one");
    std::filesystem::create_directory(folder / "two");
    std::filesystem::rename(folder / "first", folder / "one" / "SOUND.DTA");
    std::filesystem::create_hard_link(folder / "one" / "SOUND.DTA", folder / "two" / "x.dta");
    return {folder / "one" / "SOUND.DTA", files::open_data_file(folder / "one")};
}

// "sound.dta", ours, with one name: replaced by a rename. The other name is the lookup, in
// another letter case.
Names alone_in_small_letters(const TemporaryFolder& folder) {
    std::filesystem::rename(folder / "first", folder / "sound.dta");
    return {folder / "sound.dta", files::open_data_file(folder.path())};
}

// Nobody's file, open to all, in a folder open to all: root's change is made in place, and
// nobody's copy replaces the file by a rename.
Names nobodys(const TemporaryFolder& folder) {
    std::filesystem::rename(folder / "first", folder / "SOUND.DTA");
    ::chmod((folder / "SOUND.DTA").c_str(), 0666);
    test::give_to_unprivileged_user(folder / "SOUND.DTA");
    return {folder / "SOUND.DTA", files::open_data_file(folder.path())};
}

TEST(DataFileCrash, AnInPlaceDeletion) {
    enumerate_crashes({"in place", text_of(Old), Old, WithoutSecond, hard_linked, delete_second});
}

TEST(DataFileCrash, ADeletionByRename) {
    enumerate_crashes(
        {"by rename", text_of(Old), Old, WithoutSecond, alone_in_small_letters, delete_second});
}

TEST(DataFileCrash, ASaveInFrontOfATail) {
    enumerate_crashes({"a save by rename", Tailed, Old, WithSaved, alone_in_small_letters, save});
    enumerate_crashes({"a save in place", Tailed, Old, WithSaved, hard_linked, save});
}

TEST(DataFileCrash, ManyRecordsSavedAsOneChange) {
    enumerate_crashes({"three at the end", text_of(Old), Old, WithThreeSaved,
                       alone_in_small_letters, save_three});
    enumerate_crashes(
        {"three in front of a tail", Tailed, Old, WithThreeSaved, hard_linked, save_three});
}

TEST(DataFileCrash, ARootCopyInPlaceThenNobodysCopy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to run as root, to be another user than nobody";
    }
    enumerate_crashes(
        {"root, then nobody", text_of(Old), Old, WithoutSecond, nobodys, delete_second, true});
    enumerate_crashes(
        {"root's save, then nobody", text_of(Old) + "\x1a", Old, WithSaved, nobodys, save, true});
}

} // namespace
} // namespace kiln::data

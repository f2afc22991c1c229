// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Each error number from a real cause, and the failures of a save or a deletion leaving the
// file exactly as it was.

#include "core/run_time_error.h"
#include "platform/files/data_file.h"
#include "sound_file_test_support.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kiln::data {
namespace {

using test::error_number_in_child;
using test::error_number_of;
using test::names_in;
using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

const std::string ThreeRecords = "440,5\r\n37,1\r\n99,2\r\n";

const Record Second{37, 1};

// Skips the test when the child could not become an ordinary user.
#define EXPECT_ERROR_AS_ORDINARY_USER(action, expected)                                            \
    do {                                                                                           \
        const int number = error_number_in_child(test::drop_privileges, action);                   \
        if (number == test::ChildCannotBeSetUp) {                                                  \
            GTEST_SKIP() << "cannot run a child as an ordinary user here";                         \
        }                                                                                          \
        EXPECT_EQ(number, expected);                                                               \
    } while (false)

TEST(DataFileErrors, MissingFolderIsAPathNotFound) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder / "gone");
    EXPECT_EQ(error_number_of([&] { file->load_records().count(); }), error::PathNotFound);
    EXPECT_EQ(error_number_of([&] { file->load_records(); }), error::PathNotFound);
    EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PathNotFound);
    EXPECT_EQ(error_number_of([&] { file->rewrite_records(1, Second); }), error::PathNotFound);
    // The folder's name taken by a file is a missing path as well.
    write_bytes(folder / "gone", "");
    EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PathNotFound);
}

TEST(DataFileErrors, ALinkIntoAMissingFolderIsAPathNotFound) {
    const TemporaryFolder folder;
    std::filesystem::create_symlink("gone/SOUND.DTA", folder / "SOUND.DTA");
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PathNotFound);
}

TEST(DataFileErrors, AFolderInPlaceOfTheFileRefusesAccess) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "SOUND.DTA");
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(error_number_of([&] { file->load_records().count(); }), error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] { file->rewrite_records(2, Second); }), error::PermissionDenied);
}

TEST(DataFileErrors, ReadOnlyFileRefusesSaveAndDeletionAndStaysWhole) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", ThreeRecords);
    ::chmod((folder / "SOUND.DTA").c_str(), 0444);
    test::give_to_unprivileged_user(folder / "SOUND.DTA");
    test::give_to_unprivileged_user(folder.path());
    const auto file = files::open_data_file(folder.path());

    EXPECT_ERROR_AS_ORDINARY_USER([&] { file->append_record(440, 5); }, error::PermissionDenied);
    // The folder is the user's own, so a rename would work: the file's own mode refuses.
    EXPECT_ERROR_AS_ORDINARY_USER([&] { file->rewrite_records(2, Second); },
                                  error::PermissionDenied);
    EXPECT_ERROR_AS_ORDINARY_USER(
        [&] {
            if (file->load_records().count() != 3) {
                std::abort();
            }
        },
        0);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), ThreeRecords);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
}

// Without reading the file a save cannot know where the data ends: one the user may write but
// not read is refused, whatever it ends with, and stays as it was.
TEST(DataFileErrors, AFileThatMayBeWrittenButNotReadRefusesASave) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to own a file that nobody may only write";
    }
    for (const std::string& before : {std::string("100,1\r\n200,2"), ThreeRecords + "\x1anotes"}) {
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", before);
        ::chmod((folder / "SOUND.DTA").c_str(), 0602);
        const auto file = files::open_data_file(folder.path());
        EXPECT_ERROR_AS_ORDINARY_USER([&] { file->append_record(500, 5); },
                                      error::PermissionDenied);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), before);
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
    }
}

TEST(DataFileErrors, ReadOnlyFolderRewritesInPlaceAndTakesASaveButNoNewFile) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "kept");
    std::filesystem::create_directory(folder / "empty");
    const std::filesystem::path data = folder / "kept" / "SOUND.DTA";
    write_bytes(data, ThreeRecords);
    for (const auto& path : {data, folder / "kept", folder / "empty"}) {
        test::give_to_unprivileged_user(path);
    }
    ::chmod((folder / "kept").c_str(), 0555);
    ::chmod((folder / "empty").c_str(), 0555);
    const auto kept = files::open_data_file(folder / "kept");

    // No new file can be made beside it, but the file itself may be written.
    EXPECT_ERROR_AS_ORDINARY_USER([&] { kept->rewrite_records(2, Second); }, 0);
    EXPECT_EQ(read_bytes(data), "440,5\r\n99,2\r\n");
    EXPECT_ERROR_AS_ORDINARY_USER([&] { kept->append_record(300, 2); }, 0);
    EXPECT_EQ(read_bytes(data), "440,5\r\n99,2\r\n300,2\r\n");
    EXPECT_ERROR_AS_ORDINARY_USER(
        [&] { files::open_data_file(folder / "empty")->append_record(300, 2); },
        error::PermissionDenied);
    EXPECT_EQ(names_in(folder / "kept"), std::set<std::string>{"SOUND.DTA"});
}

// Devices, pipes and sockets hold no records, and writing into one (a disk's first sectors,
// a pipe nobody reads) would lose the tone or destroy what the device holds.
TEST(DataFileErrors, AFileThatIsNotARegularFileIsRefusedUntouched) {
    const TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::filesystem::path target;
    } cases[] = {
        {"a pipe", folder / "pipe"},
        {"a device that never ends", "/dev/zero"},
        {"a full device", "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "SOUND.DTA");
        std::filesystem::create_symlink(c.target, folder / "SOUND.DTA");
        const auto file = files::open_data_file(folder.path());
        EXPECT_EQ(error_number_of([&] { file->load_records().count(); }), error::PermissionDenied);
        EXPECT_EQ(error_number_of([&] { file->load_records(); }), error::PermissionDenied);
        EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PermissionDenied);
        EXPECT_EQ(error_number_of([&] { file->rewrite_records(1, Second); }),
                  error::PermissionDenied);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A child whose files may not grow past `limit_bytes`; the signal is ignored so that the
// write fails with EFBIG or stops short instead of killing the child.
std::function<bool()> file_size_limit(rlim_t limit_bytes) {
    return [limit_bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limit_bytes, limit_bytes};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
}

TEST(DataFileErrors, SaveThatDoesNotFitIsCutBackToTheOldLength) {
    // With an end-of-file mark the line goes in front of it, over bytes that must come back; a
    // tail longer than the line is moved over part of itself.
    for (const std::string& before : {std::string(ThreeRecords), ThreeRecords + "\x1a tail",
                                      ThreeRecords + "\x1a" + "old notes kept after the mark"}) {
        for (const rlim_t room_bytes : {0, 3}) {
            const TemporaryFolder folder;
            write_bytes(folder / "SOUND.DTA", before);
            const auto file = files::open_data_file(folder.path());
            EXPECT_EQ(error_number_in_child(file_size_limit(before.size() + room_bytes),
                                            [&] { file->append_record(440, 5); }),
                      error::DiskFull)
                << room_bytes;
            EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), before) << room_bytes;
        }
    }
}

TEST(DataFileErrors, DeletionThatDoesNotFitLeavesTheOldFileWhole) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", ThreeRecords);
    const auto file = files::open_data_file(folder.path());
    constexpr rlim_t LessThanTwoLinesBytes = 9;
    EXPECT_EQ(error_number_in_child(file_size_limit(LessThanTwoLinesBytes),
                                    [&] { file->rewrite_records(2, Second); }),
              error::DiskFull);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), ThreeRecords);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
}

TEST(DataFileErrors, DeletionInPlaceThatDoesNotFitPutsTheOldContentBack) {
    // A file with a second name is rewritten in place; its records, written in the program's
    // own form, come out longer than they went in, past the file-size limit.
    const TemporaryFolder folder;
    const std::string before = "1e6,5\r\n1e6,5\r\n1e6,5\r\n";
    write_bytes(folder / "SOUND.DTA", before);
    std::filesystem::create_hard_link(folder / "SOUND.DTA", folder / "backup.dta");
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(error_number_in_child(file_size_limit(before.size()),
                                    [&] {
                                        file->rewrite_records(1, {1e6F, 5});
                                    }),
              error::DiskFull);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), before);
}

TEST(DataFileErrors, NoFreeFileHandleIsTooManyFiles) {
    if (test::UnderAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer needs file handles of its own in the child";
    }
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", ThreeRecords);
    const auto file = files::open_data_file(folder.path());
    const auto no_handles = [] {
        const rlimit limit{0, 0};
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    EXPECT_EQ(error_number_in_child(no_handles, [&] { file->load_records().count(); }),
              error::TooManyFiles);
    EXPECT_EQ(error_number_in_child(no_handles, [&] { file->append_record(440, 5); }),
              error::TooManyFiles);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), ThreeRecords);
}

} // namespace
} // namespace kiln::data

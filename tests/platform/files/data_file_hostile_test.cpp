// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The data file as someone else makes it: a link planted where the user saves, a lock held
// and never given back, a huge tail behind an end-of-file mark with little memory to spare.
// Whatever happens, the program ends or refuses in a short while, and nothing outside the
// data file is written.

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "platform/files/data_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kiln::data {
namespace {

using test::error_number_in_child;
using test::error_number_of;
using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

using namespace std::chrono_literals;

// A link another user planted in a shared sticky folder is not followed, as the kernel's
// protection would have it, whatever the machine's setting of that protection.
TEST(DataFileHostile, ALinkPlantedInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant another user's link";
    }
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "shared");
    ::chmod((folder / "shared").c_str(), 01777); // like /tmp
    write_bytes(folder / "elsewhere.txt", "precious\n");
    // Another user plants a link where root is about to save.
    std::filesystem::create_symlink(folder / "elsewhere.txt", folder / "shared" / "SOUND.DTA");
    ASSERT_EQ(::lchown((folder / "shared" / "SOUND.DTA").c_str(), test::UnprivilegedUser,
                       test::UnprivilegedGroup),
              0);
    const auto file = files::open_data_file(folder / "shared");
    EXPECT_EQ(error_number_of([&] { file->append_record(440, 5); }), error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] {
                  file->rewrite_records(1, {440, 5});
              }),
              error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] { file->load_records().count(); }), error::PermissionDenied);
    EXPECT_EQ(read_bytes(folder / "elsewhere.txt"), "precious\n");
}

TEST(DataFileHostile, ASaveInFrontOfAHugeTailNeedsNoMemoryForIt) {
    if (test::UnderAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    }
    constexpr off_t TailBytes = off_t{600} << 20;
    constexpr rlim_t AddressSpaceBytes = rlim_t{256} << 20;
    const TemporaryFolder folder;
    const std::string head = "440,5\r\n\x1a";
    write_bytes(folder / "SOUND.DTA", head);
    // A sparse tail: no disk used until the save moves it along.
    ASSERT_EQ(::truncate((folder / "SOUND.DTA").c_str(), TailBytes), 0);
    const auto file = files::open_data_file(folder.path());

    const int number = error_number_in_child(test::address_space_limit(AddressSpaceBytes),
                                             [&] { file->append_record(300, 2); });
    if (number == test::ChildCannotBeSetUp) {
        GTEST_SKIP() << "an address-space limit is not enforced here";
    }
    EXPECT_EQ(number, 0);

    const std::string line = "300,2\r\n";
    EXPECT_EQ(std::filesystem::file_size(folder / "SOUND.DTA"),
              static_cast<std::uintmax_t>(TailBytes) + line.size());
    std::ifstream in(folder / "SOUND.DTA", std::ios::binary);
    std::string start(head.size() + line.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, "440,5\r\n300,2\r\n\x1a");
    in.seekg(-4, std::ios::end);
    std::string end(4, 'x');
    in.read(end.data(), 4);
    EXPECT_EQ(end, std::string(4, '\0')) << "the tail moved along whole";
}

} // namespace
} // namespace kiln::data

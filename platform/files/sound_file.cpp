// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/sound_file.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/record_text.h"
#include "platform/files/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

// Locking: copies of the program may work on one file, through any folder, link or letter
// case. Every operation holds flock() on the data file itself, shared to read and exclusive
// from the start to change it, so every name of one file shares one lock. A change may
// replace the file by a rename while another copy waits for the old file's lock: once it has
// the lock, that copy looks whether the name still leads to the file it locked, and starts
// again if not.
//
// A change that cannot append and cannot replace the file by a rename (the file has other
// names, is someone else's, or its folder takes no new file) rewrites it in place, and a
// crash in the middle must not leave it part old and part new, whoever opens it next and by
// whatever name. So the rewrite is first written down in the file itself, past its end: a
// byte 26 where the data ends (which ends it for every reader), then the pending rewrite's
// record: a mark, the new bytes, where they go, and a checksum over it all. Only once that is
// on the disk are the new bytes written over the front, a byte 26 after them, and the file cut
// to its new length. Every opening looks at the file's last bytes: a whole record there
// means a rewrite was cut short, and it is finished again (doing it twice does no harm); a
// record cut short itself is past the byte 26, unread, and goes with the next change.

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits on every target");

namespace kiln::files {

namespace {

constexpr std::string_view DataFileName = "SOUND.DTA";
// New files get these permissions, less the umask, as an ordinary program's files do.
constexpr mode_t NewFileMode = 0666;
// How long another copy may hold the lock before we give up, and how often we look again.
constexpr std::chrono::milliseconds LongestLockWait{2000};
constexpr std::chrono::milliseconds LockRetryInterval{10};
// Bytes are copied a piece of this size at a time, so the memory needed never grows with the
// file.
constexpr std::size_t PieceBytes = 1 << 20;
// The most of the data's end a save reads to find where its line goes.
constexpr std::size_t LargestSaveWindow = 16 << 20;
// The pending rewrite's record: a byte 26 and RecordStart, the new bytes, then three numbers
// of 16 hexadecimal digits (where the new bytes go, the file's length with them, the checksum)
// and RecordEnd.
constexpr std::string_view RecordStart = "\r\nKiln pending rewrite\r\n";
constexpr std::string_view RecordEnd = "\r\nKiln pending rewrite end\r\n";
constexpr std::size_t NumberDigits = 16;
constexpr std::size_t FooterBytes = 3 * (NumberDigits + 1) - 1 + RecordEnd.size();

enum class Purpose { Read, Write };

// How the system's failures become the numbers the user sees, the nearest meaning where there
// is no exact counterpart.
int error_number_for(int system_error, Purpose purpose) {
    if (system_error == ENOENT) {
        return purpose == Purpose::Read ? error::FileNotFound : error::PathNotFound;
    }
    static constexpr std::pair<int, int> Numbers[] = {{ENOTDIR, error::PathNotFound},
                                                      {ELOOP, error::PathNotFound},
                                                      {ENAMETOOLONG, error::PathNotFound},
                                                      {ENOSPC, error::DiskFull},
                                                      {EFBIG, error::DiskFull},
                                                      {EDQUOT, error::DiskFull},
                                                      {EACCES, error::PermissionDenied},
                                                      {EPERM, error::PermissionDenied},
                                                      {EISDIR, error::PermissionDenied},
                                                      {ETXTBSY, error::PermissionDenied},
                                                      {EROFS, error::DiskWriteProtected},
                                                      {EMFILE, error::TooManyFiles},
                                                      {ENFILE, error::TooManyFiles},
                                                      {ENXIO, error::DiskNotReady},
                                                      {ENOMEDIUM, error::DiskNotReady},
                                                      {EIO, error::DiskMediaError},
                                                      {ENODEV, error::DeviceIoError},
                                                      {EBUSY, error::DeviceIoError},
                                                      {ETIMEDOUT, error::DeviceIoError},
                                                      {ESTALE, error::DeviceIoError},
                                                      {ENOMEM, error::OutOfMemory}};
    for (const auto& [system, number] : Numbers) {
        if (system == system_error) {
            return number;
        }
    }
    return error::OtherFileSystemFailure;
}

class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~Descriptor() {
        if (valid()) {
            ::close(descriptor_);
        }
    }
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }
    // Closes now, so that a failure the system reports only at close is not lost.
    int close() { return ::close(release()); }

private:
    int descriptor_;
};

Descriptor open_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return Descriptor(descriptor);
}

// Reads up to `size` bytes at `position` into `target`; how many came (fewer at the end of
// the file), or -1 with errno.
ssize_t read_at(int file, char* target, std::size_t size, off_t position) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(file, target + done, size - done, position + static_cast<off_t>(done));
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return got == 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    return static_cast<ssize_t>(done);
}

// Exactly `size` bytes at `position`: 0, or errno (EIO when the file ends before them).
int read_exact(int file, std::string& into, std::size_t size, off_t position) {
    into.resize(size);
    const ssize_t got = read_at(file, into.data(), size, position);
    return got < 0 ? errno : got == static_cast<ssize_t>(size) ? 0 : EIO;
}

bool same_file(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

std::filesystem::path joined(const std::filesystem::path& folder, std::string_view name) {
    return folder.empty() || folder == "." ? std::filesystem::path(name) : folder / name;
}

// One operation on the data file: its path, and the failures that name it.
class Operation {
public:
    Operation(std::string path, Purpose purpose) : path_(std::move(path)), purpose_(purpose) {}
    const std::string& path() const { return path_; }
    Purpose purpose() const { return purpose_; }

    [[noreturn]] void fail(int system_error, FailSite site) const {
        throw RunTimeError(error_number_for(system_error, purpose_), site,
                           FileContext{path_, system_error});
    }
    [[noreturn]] void refuse(std::string reason, FailSite site) const {
        throw RunTimeError(error::PermissionDenied, site,
                           FileContext{path_, 0, 0, std::move(reason)});
    }

private:
    std::string path_;
    Purpose purpose_;
};

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// The existing name in `folder` that is SOUND.DTA in some letter case, if any: SOUND.DTA itself
// first, else the smallest such name in byte order, so that every operation reaches the same
// file. In a folder we may enter but not list, only the exact name can be found.
std::string find_data_file(const std::filesystem::path& folder) {
    const std::string exact = joined(folder, DataFileName);
    struct stat status {};
    if (::lstat(exact.c_str(), &status) == 0) {
        return exact;
    }
    if (errno != ENOENT) {
        Operation(exact, Purpose::Write).fail(errno, FailSite::FileFind);
    }
    std::error_code failure;
    std::optional<std::string> found;
    for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, failure), end;
         !failure && entry != end; entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        if (equals_ignoring_ascii_case(name, DataFileName) && (!found || name < *found)) {
            found = name;
        }
    }
    if (failure && failure.value() != EACCES) {
        // The folder itself not being there is a missing path, even when reading.
        Operation(exact, Purpose::Write).fail(failure.value(), FailSite::FileFind);
    }
    return joined(folder, found.value_or(std::string(DataFileName)));
}

void sleep_for(std::chrono::milliseconds duration) {
    const timespec interval{0, static_cast<long>(duration.count()) * 1'000'000};
    ::nanosleep(&interval, nullptr); // a signal cuts it short, which is what we want
}

// Takes flock() on the open file, waiting a little while another copy holds it. No failure of
// the lock is ever taken for the lock.
void lock(int file, int mode, const Operation& operation) {
    const auto give_up_at = std::chrono::steady_clock::now() + LongestLockWait;
    while (::flock(file, mode | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            operation.fail(errno, FailSite::FileLock);
        }
        throw_if_interrupted();
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("in use by another program", FailSite::FileLockWait);
        }
        sleep_for(LockRetryInterval);
    }
    throw_if_interrupted();
}

// The whole of an open file, read from its start.
std::string whole_file(int file, std::size_t size_hint, const Operation& operation) {
    // One byte more than the file holds, so that its end is seen by the first short read.
    std::string bytes(size_hint + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) { // another program made it longer meanwhile
            bytes.resize(2 * bytes.size());
        }
        const ssize_t got =
            read_at(file, bytes.data() + size, bytes.size() - size, static_cast<off_t>(size));
        if (got < 0) {
            operation.fail(errno, FailSite::FileRead);
        }
        size += static_cast<std::size_t>(got);
        if (size < bytes.size()) {
            bytes.resize(size);
            return bytes;
        }
        throw_if_interrupted();
    }
}

// A 64-bit FNV-1a checksum: enough to tell a whole record from a torn one.
struct Checksum {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(std::string_view bytes) {
        for (const char byte : bytes) {
            value = (value ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
        }
    }
};

std::string hexadecimal(std::uint64_t value) {
    std::string text(NumberDigits, '0');
    for (std::size_t digit = NumberDigits; digit-- > 0; value >>= 4) {
        text[digit] = "0123456789abcdef"[value & 15];
    }
    return text;
}

// A pending rewrite found at a file's end: the new bytes, standing at `content`, go at `from`,
// and the file then ends at `length`; its byte 26 stands at `record`.
struct Pending {
    off_t from = 0;
    off_t length = 0;
    off_t record = 0;
    off_t content() const { return record + 1 + static_cast<off_t>(RecordStart.size()); }
};

// Gives `size` bytes at a position into a string; false when they cannot be had.
using Fetch = std::function<bool(off_t at, std::size_t size, std::string& into)>;

std::optional<Pending> find_pending(off_t size, const Fetch& fetch) {
    std::string piece;
    const auto least = static_cast<off_t>(1 + RecordStart.size() + FooterBytes);
    if (size < least || !fetch(size - static_cast<off_t>(FooterBytes), FooterBytes, piece) ||
        !piece.ends_with(RecordEnd)) {
        return std::nullopt;
    }
    std::uint64_t numbers[3] = {};
    for (std::size_t index = 0; index < 3; ++index) {
        const char* first = piece.data() + index * (NumberDigits + 1);
        const auto read = std::from_chars(first, first + NumberDigits, numbers[index], 16);
        if (read.ptr != first + NumberDigits) {
            return std::nullopt;
        }
    }
    const auto [from, length, sum] = numbers;
    const auto room = static_cast<std::uint64_t>(size - least);
    if (from > length || length - from > room || length > room - (length - from)) {
        return std::nullopt;
    }
    const Pending pending{static_cast<off_t>(from), static_cast<off_t>(length),
                          static_cast<off_t>(room - (length - from))};
    std::string start;
    if (!fetch(pending.record, 1 + RecordStart.size(), start) ||
        start != data::EndOfDataByte + std::string(RecordStart)) {
        return std::nullopt;
    }
    Checksum checksum;
    for (off_t at = 0; at < pending.length - pending.from;) {
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(pending.length - pending.from - at, PieceBytes));
        if (!fetch(pending.content() + at, want, start)) {
            return std::nullopt;
        }
        checksum.add(start);
        at += static_cast<off_t>(want);
    }
    checksum.add(std::string_view(piece).substr(0, 2 * (NumberDigits + 1)));
    return checksum.value == sum ? std::optional(pending) : std::nullopt;
}

// Writes the pending rewrite's bytes over the front, ends the data after them and cuts the
// rest: the whole in-place rewrite once its record is on the disk, and its recovery.
void finish(int file, const Pending& pending, const Operation& operation, FailSite site) {
    std::string piece;
    int failure = 0;
    for (off_t at = pending.from; at < pending.length && failure == 0;) {
        const auto size =
            static_cast<std::size_t>(std::min<off_t>(pending.length - at, PieceBytes));
        failure = read_exact(file, piece, size, pending.content() + (at - pending.from));
        if (failure == 0) {
            failure = system::write_all(file, piece, at);
        }
        at += static_cast<off_t>(size);
    }
    // A byte 26 ends the data right after the new bytes before the old tail is cut off, also
    // for an earlier version of the program, which knows nothing of the record.
    if (failure == 0 && pending.record > pending.length) {
        failure = system::write_all(file, {&data::EndOfDataByte, 1}, pending.length);
    }
    for (const auto& step :
         {std::function<int()>([&] { return system::sync_data(file); }),
          std::function<int()>([&] { return system::truncate(file, pending.length); }),
          std::function<int()>([&] { return system::sync_data(file); })}) {
        failure = failure != 0 ? failure : step();
    }
    if (failure != 0) {
        operation.fail(failure, site);
    }
}

// The data file opened and locked, with the folder of the real file (after every link).
struct OpenedFile {
    Descriptor file; // not valid when the file does not exist
    Descriptor folder;
    std::string real_name;
    struct stat status {};
};

// An earlier version of the program kept an in-place rewrite's new content in a journal
// beside the file, named after its inode: "SIZE-BEFORE SIZE-AFTER", a line end, the content.
// An inode number may have gone to another file since, and a size proves nothing; so a
// journal is taken only where the file shows it was made for it: the new content at its front,
// followed by nothing or by a byte 26. All that is left then is the old tail to cut. Any
// other journal is left as it is, and said once.
void settle_old_journal(OpenedFile& opened, const Operation& operation) {
    const std::string name = ".kiln-" + std::to_string(opened.status.st_ino) + ".jnl";
    const Descriptor saved = open_at(opened.folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (!saved.valid() || ::fstat(saved.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const std::string journal =
        whole_file(saved.get(), static_cast<std::size_t>(status.st_size), operation);
    unsigned long long before = 0;
    unsigned long long after = 0;
    const std::size_t header_end = journal.find('\n');
    const auto size = static_cast<unsigned long long>(opened.status.st_size);
    std::string front;
    const bool proven = header_end != std::string::npos &&
                        std::sscanf(journal.c_str(), "%llu %llu", &before, &after) == 2 &&
                        journal.size() - header_end - 1 == after &&
                        (size == after || (size == before && before > after)) &&
                        read_exact(opened.file.get(), front,
                                   static_cast<std::size_t>(std::min(size, after + 1)), 0) == 0 &&
                        std::string_view(front).substr(0, after) ==
                            std::string_view(journal).substr(header_end + 1) &&
                        (size == after || front.back() == data::EndOfDataByte);
    if (!proven) {
        static std::set<std::string> said;
        if (said.insert(operation.path() + name).second) {
            std::fprintf(stderr,
                         "%s: %s: left alone %s, an earlier version's journal that the file does "
                         "not match\n",
                         program_invocation_short_name, operation.path().c_str(), name.c_str());
        }
        return;
    }
    if (operation.purpose() == Purpose::Write) {
        if (const int failure =
                size > after ? system::truncate(opened.file.get(), static_cast<off_t>(after)) : 0;
            failure != 0 || ::unlinkat(opened.folder.get(), name.c_str(), 0) != 0) {
            operation.fail(failure != 0 ? failure : errno, FailSite::FileRecovery);
        }
        ::fstat(opened.file.get(), &opened.status);
    }
}

// Opens the data file with `flags` and locks it, shared to read and exclusive to change it;
// a change first finishes a rewrite cut short. A file that is not a regular one (a device, a
// pipe, a folder) is refused before anything is read or written: none of them can hold
// records, and writing into a device could destroy what it holds.
OpenedFile open_locked(const Operation& operation, int flags) {
    const std::string& path = operation.path();
    const bool changing = operation.purpose() == Purpose::Write;
    const auto give_up_at = std::chrono::steady_clock::now() + LongestLockWait;
    for (;;) {
        OpenedFile opened;
        struct stat before {};
        if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
        // O_NONBLOCK: should a pipe take the file's place after all, opening it cannot hang.
        opened.file = open_at(AT_FDCWD, path.c_str(), flags | O_NONBLOCK, NewFileMode);
        if (!opened.file.valid()) {
            if (errno == ENOENT && (flags & O_CREAT) == 0) {
                return opened; // no file: the caller decides what that means
            }
            operation.fail(errno, FailSite::FileOpen);
        }
        if (::fstat(opened.file.get(), &opened.status) != 0) {
            operation.fail(errno, FailSite::FileOpen);
        }
        if (!S_ISREG(opened.status.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
        lock(opened.file.get(), changing ? LOCK_EX : LOCK_SH, operation);
        // The folder that holds the file, for a new file in its place and for old journals.
        char real[PATH_MAX];
        struct stat now {};
        const bool resolved = ::realpath(path.c_str(), real) != nullptr;
        if (!resolved && errno != ENOENT) {
            operation.fail(errno, FailSite::FileOpen);
        }
        if (resolved && ::stat(real, &now) == 0 && same_file(now, opened.status)) {
            const std::filesystem::path real_path(real);
            opened.real_name = real_path.filename().string();
            opened.folder =
                open_at(AT_FDCWD, real_path.parent_path().c_str(), O_PATH | O_DIRECTORY);
            if (!opened.folder.valid() || ::fstat(opened.file.get(), &opened.status) != 0) {
                operation.fail(errno, FailSite::FileOpen);
            }
            settle_old_journal(opened, operation);
            const auto pending_here = [&] {
                return find_pending(opened.status.st_size,
                                    [&](off_t at, std::size_t size, std::string& into) {
                                        return read_exact(opened.file.get(), into, size, at) == 0;
                                    });
            };
            std::optional<Pending> pending = pending_here();
            if (pending && !changing) {
                // A reader finishes it too where it may write the file; else it reads the
                // file as the rewrite would leave it (see load).
                Descriptor writable =
                    open_at(opened.folder.get(), opened.real_name.c_str(), O_RDWR | O_NONBLOCK);
                if (!writable.valid() || ::fstat(writable.get(), &now) != 0 ||
                    !same_file(now, opened.status)) {
                    return opened;
                }
                opened.file.close(); // and its shared lock with it
                opened.file = std::move(writable);
                lock(opened.file.get(), LOCK_EX, operation);
                pending = pending_here();
            }
            if (pending) {
                finish(opened.file.get(), *pending, operation, FailSite::FileRecovery);
                ::fstat(opened.file.get(), &opened.status);
            }
            return opened;
        }
        // Replaced or removed while we waited for its lock: the name leads elsewhere now.
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("changed while it was being opened", FailSite::FileChanged);
        }
    }
}

// Where a save's line goes, read a piece at a time, never the whole file unless its last
// record needs it; `data_end` is set to where the data ends.
data::SaveSpot find_save_spot(int file, off_t size, off_t& data_end, const Operation& operation) {
    std::string piece;
    data_end = size;
    for (off_t at = 0; at < size;) {
        throw_if_interrupted();
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, PieceBytes));
        piece.resize(want);
        const ssize_t got = read_at(file, piece.data(), want, at);
        if (got <= 0) {
            if (got < 0) {
                operation.fail(errno, FailSite::FileRead);
            }
            data_end = at; // shorter than it was: cut by a program that takes no lock
            break;
        }
        const std::size_t mark =
            std::string_view(piece.data(), static_cast<std::size_t>(got)).find(data::EndOfDataByte);
        if (mark != std::string_view::npos) {
            data_end = at + static_cast<off_t>(mark);
            break;
        }
        at += got;
    }
    for (std::size_t window = 4096;; window *= 2) {
        const off_t start = std::max<off_t>(0, data_end - static_cast<off_t>(window));
        if (const int failure =
                read_exact(file, piece, static_cast<std::size_t>(data_end - start), start)) {
            operation.fail(failure, FailSite::FileRead);
        }
        if (const auto spot = data::save_spot(piece, start == 0)) {
            return {static_cast<std::size_t>(start) + spot->position, spot->line_end_first};
        }
        if (window >= LargestSaveWindow) {
            // A last record that only the whole of a huge file could place (megabytes without
            // a comma or a line end): the line goes where the data ends, after a line end.
            const bool ended = piece.empty() || piece.back() == '\r' || piece.back() == '\n';
            return {static_cast<std::size_t>(data_end), !ended};
        }
    }
}

// Gives bytes [begin, end) of the file to `sink`, a piece at a time.
void copy_range(int file, off_t begin, off_t end, const data::ContentSink& sink,
                const Operation& operation) {
    std::string piece;
    for (off_t at = begin; at < end;) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end - at, PieceBytes));
        if (const int failure = read_exact(file, piece, size, at); failure != 0) {
            operation.fail(failure, FailSite::FileRead);
        }
        sink(piece);
        at += static_cast<off_t>(size);
    }
}

// Gives the new bytes of a change to the sink; false when there is nothing to write after all.
using Produce = std::function<bool(const data::ContentSink&)>;

// Writes the pending rewrite's record past the larger of the file's old and new lengths, a
// byte 26 at the old end, and syncs; a failure cuts the file back to its old length.
void write_record(int file, off_t old_size, off_t from, off_t length, const Produce& produce,
                  const Operation& operation) {
    off_t at = std::max(old_size, length);
    int failure = system::write_all(file, {&data::EndOfDataByte, 1}, old_size);
    Checksum checksum;
    const auto put = [&](std::string_view bytes) {
        failure = failure != 0 ? failure : system::write_all(file, bytes, at);
        at += static_cast<off_t>(bytes.size());
    };
    try {
        put(data::EndOfDataByte + std::string(RecordStart));
        produce([&](std::string_view piece) {
            throw_if_interrupted();
            checksum.add(piece);
            put(piece);
        });
        const std::string numbers = hexadecimal(static_cast<std::uint64_t>(from)) + " " +
                                    hexadecimal(static_cast<std::uint64_t>(length)) + " ";
        checksum.add(numbers);
        put(numbers + hexadecimal(checksum.value) + std::string(RecordEnd));
        failure = failure != 0 ? failure : system::sync_data(file);
    } catch (...) {
        system::truncate(file, old_size);
        throw;
    }
    if (failure != 0) {
        system::truncate(file, old_size);
        operation.fail(failure, FailSite::FileNewBytes);
    }
}

// Puts the new bytes that `produce` gives in place of the file's from `from` on, keeping the
// bytes before it: by a new file renamed over it where that keeps everything the file is,
// else in the file itself by way of the pending rewrite's record. `length`, when known, is
// the file's new length. False when `produce` found nothing to write.
bool commit_change(const OpenedFile& opened, const Operation& operation, off_t from,
                   std::optional<off_t> length, const Produce& produce) {
    const int file = opened.file.get();
    const struct stat& status = opened.status;
    // A file with other names (hard links), or someone else's, keeps its identity only when it
    // is written in place; so does one in a folder where no new file can be made.
    if (status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        AtomicFile replacement(opened.folder.get(), opened.real_name, S_IRUSR | S_IWUSR);
        if (const int made = replacement.error(); made == 0) {
            int failure = 0;
            const data::ContentSink sink = [&](std::string_view piece) {
                throw_if_interrupted();
                failure = failure != 0 ? failure : replacement.write(piece);
            };
            copy_range(file, 0, from, sink, operation);
            if (!produce(sink)) {
                return false;
            }
            if (failure != 0) {
                operation.fail(failure, FailSite::FileNewBytes);
            }
            // The file is ours (see above); its group may be one we belong to but do not make
            // new files with. A group we may not give it is not a failure: the permission bits
            // are what the user set.
            const int descriptor = replacement.descriptor();
            if (::fchmod(descriptor, status.st_mode & 07777) != 0 ||
                (::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) != 0 &&
                 errno != EPERM)) {
                operation.fail(errno, FailSite::FileReplacement);
            }
            throw_if_interrupted();
            if (const int failed = replacement.commit(true); failed != 0) {
                operation.fail(failed, FailSite::FileReplaceRename);
            }
            return true;
        } else if (made != EACCES && made != EPERM && made != EROFS) {
            operation.fail(made, FailSite::FileReplacement);
        }
    }
    if (!length) {
        off_t counted = from;
        if (!produce(
                [&](std::string_view piece) { counted += static_cast<off_t>(piece.size()); })) {
            return false;
        }
        length = counted;
    }
    write_record(file, status.st_size, from, *length, produce, operation);
    finish(file, Pending{from, *length, std::max(status.st_size, *length)}, operation,
           FailSite::FileRewriteInPlace);
    return true;
}

class DiskFile final : public DataFile {
public:
    DiskFile(std::filesystem::path folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)) {}

    data::RecordTable load_records() override {
        return out_of_memory_is_error_7(FailSite::FileMemory, [&] { return load(); });
    }
    void append_record(float beat, float duration) override {
        out_of_memory_is_error_7(FailSite::FileSaveMemory, [&] { append(beat, duration); });
    }
    data::Deletion rewrite_records(std::size_t number, const data::Record& shown) override {
        return out_of_memory_is_error_7(FailSite::FileDeletionMemory,
                                        [&] { return rewrite(number, shown); });
    }
    bool is_reached_by(const std::filesystem::path& path) const override;

private:
    std::string path() const {
        return name_.empty() ? find_data_file(folder_) : joined(folder_, name_).string();
    }
    data::RecordTable load();
    void append(float beat, float duration);
    data::Deletion rewrite(std::size_t number, const data::Record& shown);

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
};

data::RecordTable DiskFile::load() {
    const Operation operation(path(), Purpose::Read);
    std::string bytes;
    {
        // The lock is let go before the bytes are read as records: that works on this copy
        // alone, and a large file's reading would otherwise keep a save waiting.
        const OpenedFile opened = open_locked(operation, O_RDONLY);
        if (!opened.file.valid()) {
            return data::RecordTable{}; // nothing saved yet
        }
        bytes = whole_file(opened.file.get(), static_cast<std::size_t>(opened.status.st_size),
                           operation);
    }
    // A rewrite cut short is read as finished; the next change finishes it on the disk.
    if (const auto pending = find_pending(
            static_cast<off_t>(bytes.size()), [&](off_t at, std::size_t size, std::string& into) {
                into = bytes.substr(static_cast<std::size_t>(at), size);
                return true;
            })) {
        bytes = bytes.substr(0, static_cast<std::size_t>(pending->from)) +
                bytes.substr(static_cast<std::size_t>(pending->content()),
                             static_cast<std::size_t>(pending->length - pending->from));
    }
    try {
        return data::read_records_from(bytes);
    } catch (const RunTimeError& failure) {
        FileContext context = failure.file().value_or(FileContext{});
        context.path = operation.path();
        throw RunTimeError(failure.number(), failure.site(), std::move(context));
    }
}

bool DiskFile::is_reached_by(const std::filesystem::path& other) const {
    struct stat ours {};
    struct stat theirs {};
    try {
        if (::stat(path().c_str(), &ours) == 0 && ::stat(other.c_str(), &theirs) == 0 &&
            same_file(ours, theirs)) {
            return true;
        }
    } catch (const RunTimeError&) {
        return false; // no folder to find the data file in: nothing there to reach
    }
    // A new file that the lookup would find: SOUND.DTA in any letter case in our folder,
    // reached by whatever path or link.
    const std::filesystem::path target = followed(other);
    return name_.empty() && equals_ignoring_ascii_case(target.filename().string(), DataFileName) &&
           ::stat(folder_.empty() ? "." : folder_.c_str(), &ours) == 0 &&
           ::stat(target.parent_path().c_str(), &theirs) == 0 && same_file(ours, theirs);
}

void DiskFile::append(float beat, float duration) {
    const Operation operation(path(), Purpose::Write);
    std::string line = data::record_line(beat, duration);
    OpenedFile opened;
    bool readable = true;
    try {
        opened = open_locked(operation, O_RDWR | O_CREAT);
    } catch (const RunTimeError& failure) {
        // A file we may write but not read can still take a record, at its end.
        if (!failure.file() || failure.file()->system_error != EACCES) {
            throw;
        }
        opened = open_locked(operation, O_WRONLY | O_CREAT);
        readable = false;
    }
    const int file = opened.file.get();
    off_t old_size = opened.status.st_size;
    off_t data_end = old_size;
    const data::SaveSpot spot = readable
                                    ? find_save_spot(file, old_size, data_end, operation)
                                    : data::SaveSpot{static_cast<std::size_t>(old_size), false};
    if (spot.line_end_first) {
        line.insert(0, data::LineEnd);
    }
    const auto at = static_cast<off_t>(spot.position);
    // A pending rewrite's record cut short by a crash is ours, and no data: it goes first.
    std::string mark;
    if (data_end < old_size && read_exact(file, mark, 1 + RecordStart.size(), data_end) == 0 &&
        mark == data::EndOfDataByte + std::string(RecordStart)) {
        if (const int failure = system::truncate(file, data_end); failure != 0) {
            operation.fail(failure, FailSite::FileSave);
        }
        old_size = data_end;
    }
    if (at == old_size) {
        // Appended by the system at the very end, so that lines another program added since
        // we looked are kept.
        const int status_flags = ::fcntl(file, F_GETFL);
        int failure = status_flags < 0 || ::fcntl(file, F_SETFL, status_flags | O_APPEND) != 0
                          ? errno
                          : system::write_all(file, line);
        failure = failure != 0 ? failure : system::sync_data(file);
        if (failure != 0) {
            // Cut back what of the line went in, so that no half line shifts the pairing of
            // the records after it; only when nothing was added behind it meanwhile.
            const off_t after = ::lseek(file, 0, SEEK_CUR);
            struct stat now {};
            if (after > old_size && ::fstat(file, &now) == 0 && now.st_size == after) {
                system::truncate(file, old_size);
            }
            operation.fail(failure, FailSite::FileSave);
        }
    } else {
        // In front of blank space or a byte 26: the bytes from there on go after the line.
        commit_change(opened, operation, at, old_size + static_cast<off_t>(line.size()),
                      [&](const data::ContentSink& sink) {
                          sink(line);
                          copy_range(file, at, old_size, sink, operation);
                          return true;
                      });
    }
    if (opened.file.close() != 0) {
        operation.fail(errno, FailSite::FileClose);
    }
}

data::Deletion DiskFile::rewrite(std::size_t number, const data::Record& shown) {
    const Operation operation(path(), Purpose::Write);
    // A read-only file refuses the deletion even where the folder would allow the rename: the
    // user made the file read-only to keep it as it is.
    const OpenedFile opened = open_locked(operation, O_RDWR);
    if (!opened.file.valid()) {
        return data::Deletion::RecordMoved; // gone since the browser read it
    }
    const std::string current =
        whole_file(opened.file.get(), static_cast<std::size_t>(opened.status.st_size), operation);
    const bool done =
        commit_change(opened, operation, 0, std::nullopt, [&](const data::ContentSink& sink) {
            return data::write_without_record(current, number, shown, sink) == data::Deletion::Done;
        });
    return done ? data::Deletion::Done : data::Deletion::RecordMoved;
}

} // namespace

std::shared_ptr<DataFile> open_data_file(std::filesystem::path folder) {
    return std::make_shared<DiskFile>(std::move(folder), std::string());
}

std::shared_ptr<DataFile> open_named_data_file(std::filesystem::path path) {
    return std::make_shared<DiskFile>(path.has_parent_path() ? path.parent_path() : ".",
                                      path.filename().string());
}

} // namespace kiln::files

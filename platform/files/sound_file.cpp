// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/sound_file.h"

#include "core/ascii.h"
#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/record_text.h"
#include "platform/files/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Copies of the program may work on one file through any folder, link or letter case. Every
// operation holds flock() on the file itself, shared to read and exclusive from the start to
// change it, so every name of one file shares one lock. A change may replace the file by a
// rename while another copy waits for the old file's lock: once it has the lock, that copy
// looks whether the name still leads to the file it locked, and starts again if not.
//
// A change that cannot append, and cannot replace the file by a rename (it has other names,
// is someone else's, or its folder takes no new file), rewrites it in place. So that a crash
// there leaves nothing half done for whoever opens the file next, by whatever name, the
// rewrite is first written into the file itself, past its end: a byte 26 where the data ends
// (which ends it for every reader), then the pending rewrite's record (a mark, the new bytes,
// where they go, a checksum). Only once that is on the disk are the new bytes written over
// the front, a byte 26 after them, and the file cut to its new length. Every opening looks at
// the file's last bytes: a whole record there is a rewrite cut short, finished again (twice
// does no harm); a record cut short itself stands past a byte 26, unread, and goes with the
// next change.

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits on every target");

namespace kiln::files {

namespace {

constexpr std::string_view DataFileName = "SOUND.DTA";
constexpr mode_t NewFileMode = 0666; // less the umask, as an ordinary program's files
// How long another copy may hold the lock before we give up, and how often we look again.
constexpr std::chrono::milliseconds LongestLockWait{2000};
constexpr timespec LockRetryInterval{0, 10'000'000};
// Bytes are moved a piece at a time, so the memory needed never grows with the file.
constexpr off_t PieceBytes = 1 << 20;
// The most of the data's end a save reads to find where its line goes.
constexpr std::size_t LargestSaveWindow = 16 << 20;
// The pending rewrite's record: a byte 26 and RecordStart, the new bytes, then where they go,
// the file's length with them and the checksum, in hexadecimal, and RecordEnd.
constexpr std::string_view RecordStart = "\x1a\r\nKiln pending rewrite\r\n";
constexpr std::string_view RecordEnd = "\r\nKiln pending rewrite end\r\n";
constexpr std::size_t NumbersBytes = 3 * 17 - 1; // "%016llx %016llx %016llx"
constexpr auto FooterBytes = static_cast<off_t>(NumbersBytes + RecordEnd.size());

enum class Purpose { Read, Write };

// The system's failures as the numbers the user sees, the nearest meaning where there is no
// exact counterpart.
int error_number_for(int system_error, Purpose purpose) {
    if (system_error == ENOENT) {
        return purpose == Purpose::Read ? error::FileNotFound : error::PathNotFound;
    }
    // clang-format off
    static constexpr std::pair<int, int> Numbers[] = {
        {ENOTDIR, error::PathNotFound},     {ELOOP, error::PathNotFound},
        {ENAMETOOLONG, error::PathNotFound}, {ENOSPC, error::DiskFull},
        {EFBIG, error::DiskFull},            {EDQUOT, error::DiskFull},
        {EACCES, error::PermissionDenied},   {EPERM, error::PermissionDenied},
        {EISDIR, error::PermissionDenied},   {ETXTBSY, error::PermissionDenied},
        {EROFS, error::DiskWriteProtected},  {EMFILE, error::TooManyFiles},
        {ENFILE, error::TooManyFiles},       {ENXIO, error::DiskNotReady},
        {ENOMEDIUM, error::DiskNotReady},    {EIO, error::DiskMediaError},
        {ENODEV, error::DeviceIoError},      {EBUSY, error::DeviceIoError},
        {ETIMEDOUT, error::DeviceIoError},   {ESTALE, error::DeviceIoError},
        {ENOMEM, error::OutOfMemory}};
    // clang-format on
    for (const auto& [system, number] : Numbers) {
        if (system == system_error) {
            return number;
        }
    }
    return error::OtherFileSystemFailure;
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() { close(); }
    // Closes now, so that a failure the system reports only at close is not lost.
    int close() { return fd < 0 ? 0 : ::close(std::exchange(fd, -1)); }
};

Descriptor open_at(int folder, const char* name, int flags) {
    return Descriptor(::openat(folder, name, flags | O_CLOEXEC | O_NONBLOCK, NewFileMode));
}

// Up to `size` bytes at `at`; how many came (fewer at the file's end), or -1 with errno.
ssize_t read_at(int file, char* into, std::size_t size, off_t at) {
    std::size_t done = 0;
    for (ssize_t got = 1; done < size && got != 0; done += static_cast<std::size_t>(got)) {
        got = ::pread(file, into + done, size - done, at + static_cast<off_t>(done));
        if (got < 0 && errno != EINTR) {
            return -1;
        }
        got = std::max<ssize_t>(got, 0);
    }
    return static_cast<ssize_t>(done);
}

// Exactly `size` bytes at `at`: 0, or errno (EIO when the file ends before them).
int read_exact(int file, std::string& into, off_t size, off_t at) {
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = read_at(file, into.data(), into.size(), at);
    return got < 0 ? errno : got == size ? 0 : EIO;
}

bool same_file(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    return (folder.empty() || folder == "." ? std::filesystem::path(name) : folder / name);
}

// One operation on the data file: its path, and the failures that name it.
struct Operation {
    std::string path;
    Purpose purpose;

    [[noreturn]] void fail(int system_error, FailSite site) const {
        throw RunTimeError(error_number_for(system_error, purpose), site,
                           FileContext{path, system_error});
    }
    [[noreturn]] void refuse(std::string reason, FailSite site) const {
        throw RunTimeError(error::PermissionDenied, site, FileContext{path, 0, 0, reason});
    }
    void check(int failure, FailSite site) const {
        if (failure != 0) {
            fail(failure, site);
        }
    }
};

// The existing name in `folder` that is SOUND.DTA in some letter case: SOUND.DTA itself first,
// else the smallest such name in byte order, so that every operation reaches the same file.
// In a folder we may enter but not list, only the exact name can be found.
std::string find_data_file(const std::filesystem::path& folder) {
    const std::string exact = joined(folder, DataFileName);
    struct stat status {};
    if (::lstat(exact.c_str(), &status) == 0 || errno != ENOENT) {
        return exact;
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
        Operation{exact, Purpose::Write}.fail(failure.value(), FailSite::FileFind);
    }
    return joined(folder, found.value_or(std::string(DataFileName)));
}

// Takes flock() on the open file, waiting a little while another copy holds it.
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
        ::nanosleep(&LockRetryInterval, nullptr); // a signal cuts it short, as it should
    }
    throw_if_interrupted();
}

// The whole of an open file; `size` is what it held a moment ago.
std::string whole_file(int file, off_t size, const Operation& operation) {
    // One byte more than that, so that its end is seen by the first short read.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    for (std::size_t done = 0;; bytes.resize(2 * bytes.size())) { // longer meanwhile
        const ssize_t got =
            read_at(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        operation.check(got < 0 ? errno : 0, FailSite::FileRead);
        done += static_cast<std::size_t>(got);
        if (done < bytes.size()) {
            bytes.resize(done);
            return bytes;
        }
        throw_if_interrupted();
    }
}

// 64-bit FNV-1a: enough to tell a whole record from a torn one.
std::uint64_t checksum(std::string_view bytes, std::uint64_t sum = 0xcbf29ce484222325ULL) {
    for (const char byte : bytes) {
        sum = (sum ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    return sum;
}

// A rewrite: the new bytes go at `from`, and the file then ends at `length`; its record
// stands at `record`, the new bytes from `content()` on.
struct Pending {
    off_t from = 0;
    off_t length = 0;
    off_t record = 0;
    off_t content() const { return record + static_cast<off_t>(RecordStart.size()); }
};

std::string numbers_of(const Pending& pending, std::uint64_t sum) {
    char text[NumbersBytes + 1];
    std::snprintf(
        text, sizeof text, "%016llx %016llx %016llx", static_cast<unsigned long long>(pending.from),
        static_cast<unsigned long long>(pending.length), static_cast<unsigned long long>(sum));
    return text;
}

// The whole pending rewrite's record at the end of the file's `size` bytes, if there is one.
std::optional<Pending> find_pending(int file, off_t size) {
    std::string footer;
    std::string piece;
    unsigned long long numbers[3] = {};
    const off_t room = size - FooterBytes - static_cast<off_t>(RecordStart.size());
    if (room < 0 || read_exact(file, footer, FooterBytes, size - FooterBytes) != 0 ||
        !footer.ends_with(RecordEnd) ||
        std::sscanf(footer.c_str(), "%16llx %16llx %16llx", &numbers[0], &numbers[1],
                    &numbers[2]) != 3 ||
        numbers[0] > numbers[1] || numbers[1] > static_cast<unsigned long long>(room) ||
        numbers[1] - numbers[0] > static_cast<unsigned long long>(room) - numbers[1]) {
        return std::nullopt;
    }
    const auto from = static_cast<off_t>(numbers[0]);
    const auto length = static_cast<off_t>(numbers[1]);
    const Pending pending{from, length, room - (length - from)};
    if (read_exact(file, piece, static_cast<off_t>(RecordStart.size()), pending.record) != 0 ||
        piece != RecordStart) {
        return std::nullopt;
    }
    std::uint64_t sum = checksum({});
    for (off_t at = 0; at < length - from; at += PieceBytes) {
        if (read_exact(file, piece, std::min(length - from - at, PieceBytes),
                       pending.content() + at) != 0) {
            return std::nullopt;
        }
        sum = checksum(piece, sum);
    }
    return footer == numbers_of(pending, sum) + std::string(RecordEnd) ? std::optional(pending)
                                                                       : std::nullopt;
}

// Writes a pending rewrite's new bytes over the front, ends the data right after them and
// cuts the file there: the in-place rewrite once its record is on the disk, and its recovery.
void finish(int file, const Pending& pending, const Operation& operation, FailSite site) {
    std::string piece;
    int failure = 0;
    for (off_t at = pending.from; at < pending.length && failure == 0; at += PieceBytes) {
        const off_t size = std::min(pending.length - at, PieceBytes);
        failure = read_exact(file, piece, size, pending.content() + (at - pending.from));
        failure = failure != 0 ? failure : system::write_all(file, piece, at);
    }
    // The byte 26 ends the data for an earlier version of the program too, which knows
    // nothing of the record, until the old tail is cut off.
    if (failure == 0 && pending.record > pending.length) {
        failure = system::write_all(file, RecordStart.substr(0, 1), pending.length);
    }
    failure = failure != 0 ? failure : system::sync_data(file);
    failure = failure != 0 ? failure : system::truncate(file, pending.length);
    operation.check(failure != 0 ? failure : system::sync_data(file), site);
}

// The data file opened and locked, with the folder of the real file (after every link).
struct OpenedFile {
    Descriptor file; // not valid when the file does not exist
    Descriptor folder;
    std::string real_name;
    struct stat status {};
    std::optional<Pending> pending; // a rewrite cut short that this copy may not finish
};

// An earlier version kept an in-place rewrite's new content in a journal beside the file,
// named after its inode: "SIZE-BEFORE SIZE-AFTER", a line end, the content. That number may
// belong to another file by now, and a size proves nothing: a journal is taken only where the
// file shows it was made for it, the new content at its front followed by nothing or a byte
// 26. All that is left then is to cut the old tail. Any other is left alone, and said once.
void settle_old_journal(OpenedFile& opened, const Operation& operation) {
    const std::string name = ".kiln-" + std::to_string(opened.status.st_ino) + ".jnl";
    const Descriptor saved = open_at(opened.folder.fd, name.c_str(), O_RDONLY);
    struct stat status {};
    if (saved.fd < 0 || ::fstat(saved.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const std::string journal = whole_file(saved.fd, status.st_size, operation);
    const std::size_t start = journal.find('\n') + 1;
    long long before = 0;
    long long after = 0;
    const off_t size = opened.status.st_size;
    std::string front;
    const bool proven =
        start != 0 && std::sscanf(journal.c_str(), "%lld %lld", &before, &after) == 2 &&
        journal.size() - start == static_cast<unsigned long long>(after) &&
        (size == after || (size == before && before > after)) &&
        read_exact(opened.file.fd, front, std::min<off_t>(size, after + 1), 0) == 0 &&
        front.compare(0, journal.size() - start, journal, start) == 0 &&
        (size == after || front.back() == data::EndOfDataByte);
    static std::set<std::string> said;
    if (!proven && said.insert(operation.path + name).second) {
        std::fprintf(stderr,
                     "%s: %s: %s left as it is: a journal of an earlier version that the file does "
                     "not match\n",
                     program_invocation_short_name, operation.path.c_str(), name.c_str());
    } else if (proven && operation.purpose == Purpose::Write) {
        operation.check(size > after ? system::truncate(opened.file.fd, after) : 0,
                        FailSite::FileRecovery);
        operation.check(::unlinkat(opened.folder.fd, name.c_str(), 0) != 0 ? errno : 0,
                        FailSite::FileRecovery);
        ::fstat(opened.file.fd, &opened.status);
    }
}

// Opens the data file with `flags` and locks it. A file that is not a regular one (a device,
// a pipe, a folder) is refused before anything is read or written: none of them can hold
// records, and writing into a device could destroy what it holds. A rewrite cut short is
// finished where the file may be written.
OpenedFile open_locked(const Operation& operation, int flags) {
    const bool changing = operation.purpose == Purpose::Write;
    const auto give_up_at = std::chrono::steady_clock::now() + LongestLockWait;
    for (;;) {
        OpenedFile opened;
        struct stat now {};
        if (::stat(operation.path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
        // O_NONBLOCK: should a pipe take the file's place after all, opening it cannot hang.
        opened.file = open_at(AT_FDCWD, operation.path.c_str(), flags);
        if (opened.file.fd < 0 && errno == ENOENT && (flags & O_CREAT) == 0) {
            return opened; // no file: the caller decides what that means
        }
        operation.check(opened.file.fd < 0 || ::fstat(opened.file.fd, &opened.status) != 0 ? errno
                                                                                           : 0,
                        FailSite::FileOpen);
        if (!S_ISREG(opened.status.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
        lock(opened.file.fd, changing ? LOCK_EX : LOCK_SH, operation);
        char real[PATH_MAX] = "";
        if (::realpath(operation.path.c_str(), real) == nullptr && errno != ENOENT) {
            operation.fail(errno, FailSite::FileOpen);
        }
        if (::stat(real, &now) == 0 && same_file(now, opened.status)) {
            const std::filesystem::path real_path(real);
            opened.real_name = real_path.filename();
            opened.folder =
                open_at(AT_FDCWD, real_path.parent_path().c_str(), O_PATH | O_DIRECTORY);
            operation.check(
                opened.folder.fd < 0 || ::fstat(opened.file.fd, &opened.status) != 0 ? errno : 0,
                FailSite::FileOpen);
            settle_old_journal(opened, operation);
            std::optional<Pending> pending = find_pending(opened.file.fd, opened.status.st_size);
            if (pending && !changing) {
                // A reader that may write the file finishes it too; one that may not reads it
                // as the rewrite leaves it (see load).
                Descriptor writable = open_at(opened.folder.fd, opened.real_name.c_str(), O_RDWR);
                if (writable.fd < 0 || ::fstat(writable.fd, &now) != 0 ||
                    !same_file(now, opened.status)) {
                    opened.pending = pending;
                    return opened;
                }
                opened.file.close(); // and its shared lock with it
                opened.file = std::move(writable);
                lock(opened.file.fd, LOCK_EX, operation);
                pending = find_pending(opened.file.fd, opened.status.st_size);
            }
            if (pending && (flags & O_ACCMODE) != O_WRONLY) {
                finish(opened.file.fd, *pending, operation, FailSite::FileRecovery);
                ::fstat(opened.file.fd, &opened.status);
            }
            return opened;
        }
        // Replaced or removed while we waited for its lock: the name leads elsewhere now.
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("changed while it was being opened", FailSite::FileChanged);
        }
    }
}

// Where a save's line goes, and where the data ends, read a piece at a time: never the whole
// file unless its last record needs it.
data::SaveSpot find_save_spot(int file, off_t size, off_t& data_end, std::string& piece,
                              const Operation& operation) {
    piece.resize(PieceBytes);
    for (data_end = 0; data_end < size;) {
        throw_if_interrupted();
        const ssize_t got = read_at(file, piece.data(), piece.size(), data_end);
        operation.check(got < 0 ? errno : 0, FailSite::FileRead);
        const std::size_t mark =
            std::string_view(piece.data(), static_cast<std::size_t>(got)).find(data::EndOfDataByte);
        if (got == 0 || mark != std::string_view::npos) { // or cut by a program taking no lock
            data_end += got == 0 ? 0 : static_cast<off_t>(mark);
            break;
        }
        data_end += got;
    }
    data_end = std::min(data_end, size);
    for (std::size_t window = 4096;; window *= 2) {
        const off_t start = std::max<off_t>(0, data_end - static_cast<off_t>(window));
        operation.check(read_exact(file, piece, data_end - start, start), FailSite::FileRead);
        if (const auto spot = data::save_spot(piece, start == 0)) {
            return {static_cast<std::size_t>(start) + spot->position, spot->line_end_first};
        }
        if (window >= LargestSaveWindow) {
            // A last record only the whole of a huge file could place (megabytes without a
            // comma or a line end): the line goes where the data ends, after a line end.
            const bool ended = piece.empty() || piece.back() == '\r' || piece.back() == '\n';
            return {static_cast<std::size_t>(data_end), !ended};
        }
    }
}

// Gives bytes [begin, end) of the file to `sink`, a piece at a time.
void copy_range(int file, off_t begin, off_t end, const data::ContentSink& sink, std::string& piece,
                const Operation& operation) {
    for (off_t at = begin; at < end; at += PieceBytes) {
        operation.check(read_exact(file, piece, std::min(end - at, PieceBytes), at),
                        FailSite::FileRead);
        sink(piece);
    }
}

// Gives a change's new bytes to the sink; false when there is nothing to write after all.
using Produce = std::function<bool(const data::ContentSink&)>;

// Puts the bytes `produce` gives in place of the file's from `from` on: into a new file that
// replaces it by a rename where that keeps all the file is, else in place by way of the
// pending rewrite's record. `length`, when known, is the file's new length.
bool commit_change(const OpenedFile& opened, const Operation& operation, off_t from,
                   std::optional<off_t> length, const Produce& produce) {
    const int file = opened.file.fd;
    const struct stat& status = opened.status;
    int failure = 0;
    // A file with other names (hard links), or someone else's, keeps what it is only when it
    // is written in place; so does one in a folder where no new file can be made.
    if (status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        AtomicFile replacement(opened.folder.fd, opened.real_name, S_IRUSR | S_IWUSR);
        const int made = replacement.error();
        if (made == 0) {
            const data::ContentSink sink = [&](std::string_view piece) {
                throw_if_interrupted();
                failure = failure != 0 ? failure : replacement.write(piece);
            };
            std::string front;
            copy_range(file, 0, from, sink, front, operation);
            if (!produce(sink)) {
                return false;
            }
            operation.check(failure, FailSite::FileNewBytes);
            // Its group may be one we belong to but make no new files with. A group we may
            // not give it is no failure: the permission bits are what the user set.
            const int fd = replacement.descriptor();
            operation.check(
                ::fchmod(fd, status.st_mode & 07777) != 0 ||
                        (::fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0 && errno != EPERM)
                    ? errno
                    : 0,
                FailSite::FileReplacement);
            throw_if_interrupted();
            operation.check(replacement.commit(true), FailSite::FileReplaceRename);
            return true;
        }
        if (made != EACCES && made != EPERM && made != EROFS) {
            operation.fail(made, FailSite::FileReplacement);
        }
    }
    if (!length) {
        length = from;
        if (!produce(
                [&](std::string_view piece) { *length += static_cast<off_t>(piece.size()); })) {
            return false;
        }
    }
    // The record goes past the larger of the old and the new length, so that the new bytes
    // never reach it; a failure before it is whole cuts the file back to what it was.
    const Pending pending{from, *length, std::max(status.st_size, *length)};
    off_t at = pending.record;
    std::uint64_t sum = checksum({});
    const auto put = [&](std::string_view bytes, bool summed) {
        failure = failure != 0 ? failure : system::write_all(file, bytes, at);
        at += static_cast<off_t>(bytes.size());
        sum = summed ? checksum(bytes, sum) : sum;
    };
    try {
        // Where the record starts past the old end, a byte 26 there ends the data before it;
        // where it starts at the old end, its own first byte does, in the same write.
        if (pending.record > status.st_size) {
            failure = system::write_all(file, RecordStart.substr(0, 1), status.st_size);
        }
        put(RecordStart, false);
        produce([&](std::string_view piece) {
            throw_if_interrupted();
            put(piece, true);
        });
        put(numbers_of(pending, sum) + std::string(RecordEnd), false);
        operation.check(failure != 0 ? failure : system::sync_data(file), FailSite::FileNewBytes);
    } catch (...) {
        system::truncate(file, status.st_size);
        throw;
    }
    finish(file, pending, operation, FailSite::FileRewriteInPlace);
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
    bool is_reached_by(const std::filesystem::path& other) const override;

private:
    Operation operation(Purpose purpose) const {
        return {name_.empty() ? find_data_file(folder_) : joined(folder_, name_), purpose};
    }
    data::RecordTable load();
    void append(float beat, float duration);
    data::Deletion rewrite(std::size_t number, const data::Record& shown);

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
};

data::RecordTable DiskFile::load() {
    const Operation reading = operation(Purpose::Read);
    std::string bytes;
    std::optional<Pending> pending;
    {
        // The lock is let go before the bytes are read as records: that works on this copy
        // alone, and a large file's reading would otherwise keep a save waiting.
        const OpenedFile opened = open_locked(reading, O_RDONLY);
        if (opened.file.fd < 0) {
            return data::RecordTable{}; // nothing saved yet
        }
        bytes = whole_file(opened.file.fd, opened.status.st_size, reading);
        pending = opened.pending;
    }
    if (pending) { // read as the rewrite leaves the file
        bytes = bytes.substr(0, static_cast<std::size_t>(pending->from)) +
                bytes.substr(static_cast<std::size_t>(pending->content()),
                             static_cast<std::size_t>(pending->length - pending->from));
    }
    try {
        return data::read_records_from(bytes);
    } catch (const RunTimeError& failure) {
        FileContext context = failure.file().value_or(FileContext{});
        context.path = reading.path;
        throw RunTimeError(failure.number(), failure.site(), std::move(context));
    }
}

bool DiskFile::is_reached_by(const std::filesystem::path& other) const {
    struct stat ours {};
    struct stat theirs {};
    try {
        if (::stat(operation(Purpose::Read).path.c_str(), &ours) == 0 &&
            ::stat(other.c_str(), &theirs) == 0 && same_file(ours, theirs)) {
            return true;
        }
    } catch (const RunTimeError&) {
        return false; // no folder to find the data file in: nothing there to reach
    }
    // A new file the lookup would find: SOUND.DTA in any letter case in our folder.
    const std::filesystem::path target = followed(other);
    return name_.empty() && equals_ignoring_ascii_case(target.filename().string(), DataFileName) &&
           ::stat(folder_.empty() ? "." : folder_.c_str(), &ours) == 0 &&
           ::stat(target.parent_path().c_str(), &theirs) == 0 && same_file(ours, theirs);
}

void DiskFile::append(float beat, float duration) {
    const Operation saving = operation(Purpose::Write);
    std::string line = data::record_line(beat, duration);
    std::string piece; // one buffer for every read, so that the memory is had once
    OpenedFile opened;
    bool readable = true;
    try {
        opened = open_locked(saving, O_RDWR | O_CREAT);
    } catch (const RunTimeError& failure) {
        // A file we may write but not read can still take a record, at its end.
        if (!failure.file() || failure.file()->system_error != EACCES) {
            throw;
        }
        opened = open_locked(saving, O_WRONLY | O_CREAT);
        readable = false;
    }
    const int file = opened.file.fd;
    off_t size = opened.status.st_size;
    off_t data_end = size;
    const data::SaveSpot spot = readable ? find_save_spot(file, size, data_end, piece, saving)
                                         : data::SaveSpot{static_cast<std::size_t>(size), false};
    line.insert(0, spot.line_end_first ? data::LineEnd : "");
    const auto at = static_cast<off_t>(spot.position);
    // A pending rewrite's record that a crash cut short is ours and no data: it goes first.
    std::string mark;
    if (data_end < size && read_exact(file, mark, RecordStart.size(), data_end) == 0 &&
        mark == RecordStart) {
        saving.check(system::truncate(file, data_end), FailSite::FileSave);
        size = data_end;
    }
    if (at == size) {
        // Appended by the system at the very end, so that lines another program added since
        // we looked are kept.
        const int flags = ::fcntl(file, F_GETFL);
        int failure = flags < 0 || ::fcntl(file, F_SETFL, flags | O_APPEND) != 0
                          ? errno
                          : system::write_all(file, line);
        failure = failure != 0 ? failure : system::sync_data(file);
        struct stat now {};
        // No half line may shift the pairing of the records after it: what of it went in is
        // cut back, unless something was added behind it meanwhile.
        if (failure != 0 && ::fstat(file, &now) == 0 && now.st_size == ::lseek(file, 0, SEEK_CUR)) {
            system::truncate(file, size);
        }
        saving.check(failure, FailSite::FileSave);
    } else {
        // In front of blank space or a byte 26: the bytes from there on go after the line.
        commit_change(opened, saving, at, size + static_cast<off_t>(line.size()),
                      [&](const data::ContentSink& sink) {
                          sink(line);
                          copy_range(file, at, size, sink, piece, saving);
                          return true;
                      });
    }
    saving.check(opened.file.close() != 0 ? errno : 0, FailSite::FileClose);
}

data::Deletion DiskFile::rewrite(std::size_t number, const data::Record& shown) {
    const Operation deleting = operation(Purpose::Write);
    // A read-only file refuses the deletion even where the folder would allow the rename: the
    // user made the file read-only to keep it as it is.
    const OpenedFile opened = open_locked(deleting, O_RDWR);
    if (opened.file.fd < 0) {
        return data::Deletion::RecordMoved; // gone since the browser read it
    }
    const std::string current = whole_file(opened.file.fd, opened.status.st_size, deleting);
    return commit_change(opened, deleting, 0, std::nullopt,
                         [&](const data::ContentSink& sink) {
                             return data::write_without_record(current, number, shown, sink) ==
                                    data::Deletion::Done;
                         })
               ? data::Deletion::Done
               : data::Deletion::RecordMoved;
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

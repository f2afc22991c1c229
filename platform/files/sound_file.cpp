// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/sound_file.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/record_text.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

// Locking: copies of the program may work on one file, through any folder, link or letter
// case. Every operation holds flock() on the data file itself (shared to read, exclusive to
// write), so every name of one file shares one lock. A deletion may replace the file by a
// rename while another copy waits for the old file's lock: once it has the lock, that copy
// looks whether the name still leads to the file it locked, and starts again if not.

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits on every target");

namespace kiln::files {

namespace {

constexpr std::string_view DataFileName = "SOUND.DTA";
// New files get these permissions, less the umask, as an ordinary program's files do.
constexpr mode_t NewFileMode = 0666;
// How long another copy may hold the lock before we give up, and how often we look again.
constexpr std::chrono::milliseconds LongestLockWait{2000};
constexpr std::chrono::milliseconds LockRetryInterval{10};
// Moving bytes along the file goes a piece of this size at a time, so the memory needed never
// grows with the file.
constexpr std::size_t PieceBytes = 1 << 20;
// The most of the data's end a save reads to find where its line goes.
constexpr std::size_t LargestSaveWindow = 16 << 20;
// Our temporary files: short, whatever the data file's name, and saying whose they are.
constexpr std::string_view TemporaryPrefix = ".kiln-";
constexpr std::string_view TemporarySuffix = ".tmp";
// A journal names the file it mends by its inode: every copy that reaches the file through
// this folder finds it.
constexpr std::string_view JournalSuffix = ".jnl";

enum class Purpose { Read, Write };

// How the system's failures become the numbers the user sees, the nearest meaning where there
// is no exact counterpart.
int error_number_for(int system_error, Purpose purpose) {
    if (system_error == ENOENT) {
        return purpose == Purpose::Read ? error::FileNotFound : error::PathNotFound;
    }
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
    ~Descriptor() { if (valid()) { ::close(descriptor_); } }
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

// Writes all of `bytes` at `position`, or at the file's offset when it is negative; 0 or
// errno (ENOSPC for a write that stopped short without saying why).
int write_all(int file, std::string_view bytes, off_t position = -1) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written =
            position >= 0 ? ::pwrite(file, bytes.data() + done, bytes.size() - done,
                                     position + static_cast<off_t>(done))
                          : ::write(file, bytes.data() + done, bytes.size() - done);
        if (written == 0 || (written < 0 && errno != EINTR)) {
            return written == 0 ? ENOSPC : errno;
        }
        done += static_cast<std::size_t>(std::max<ssize_t>(written, 0));
    }
    return 0;
}

// Reads `size` bytes at `position` into `target`; gives how many came (fewer at the end of the
// file), or -1 with errno.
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

bool same_file(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

std::pair<std::string, std::string> split_folder_and_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    return folder.empty() || folder == "." ? std::string(name) : (folder / name).string();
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
    return std::ranges::equal(left, right, {}, lower, lower);
}

// Gives every name in `listing` to `visit` and closes it; false when there is no listing.
template <class Visit> bool each_name(DIR* listing, const Visit& visit) {
    if (listing == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(listing)) {
        visit(std::string_view(entry->d_name));
    }
    ::closedir(listing);
    return true;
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
    std::optional<std::string> found;
    if (!each_name(::opendir(folder.empty() ? "." : folder.c_str()), [&](std::string_view name) {
            if (equals_ignoring_ascii_case(name, DataFileName) && (!found || name < *found)) {
                found = std::string(name);
            }
        })) {
        if (errno == EACCES) {
            return exact;
        }
        // The folder itself not being there is a missing path, even when reading.
        Operation(exact, Purpose::Write).fail(errno, FailSite::FileFolderListing);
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

std::string temporary_name() {
    static unsigned serial = 0;
    return std::string(TemporaryPrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(++serial) + std::string(TemporarySuffix);
}

std::string journal_name(const struct stat& file) {
    return std::string(TemporaryPrefix) + std::to_string(file.st_ino) + std::string(JournalSuffix);
}

// The process that made a temporary file, if the name is one of ours.
std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with(TemporaryPrefix) || !name.ends_with(TemporarySuffix)) {
        return std::nullopt;
    }
    name.remove_prefix(TemporaryPrefix.size());
    // Process numbers have at most 7 digits (the kernel's limit is 2^22); anything longer, or
    // 0, which kill() would take for our own process group, is not a name we made.
    const std::size_t dash = std::min(name.find('-'), name.size());
    pid_t owner = 0;
    const auto read = std::from_chars(name.data(), name.data() + dash, owner);
    if (dash == name.size() || dash > 7 || read.ptr != name.data() + dash || owner <= 0) {
        return std::nullopt;
    }
    return owner;
}

// The temporary files of copies that are gone. A folder we may not list keeps them.
void remove_stale_temporaries(int folder) {
    Descriptor listed = open_at(folder, ".", O_RDONLY | O_DIRECTORY);
    DIR* const listing = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
    if (listing != nullptr) {
        listed.release(); // the listing's now
    }
    each_name(listing, [&](std::string_view name) {
        const std::optional<pid_t> owner = temporary_owner(name);
        if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH) {
            ::unlinkat(folder, std::string(name).c_str(), 0);
        }
    });
}

// The data file opened and locked, with the folder of the real file (after every link).
struct OpenedFile {
    Descriptor file; // not valid when the file does not exist
    Descriptor folder;
    std::string real_name;
    struct stat status {};
};

std::string whole_file(int file, std::size_t size_hint, const Operation& operation);

// Puts back the new content a deletion killed in the middle of its rewrite had journalled,
// under the exclusive lock; a journal only exists once it is whole.
void recover(OpenedFile& opened, const Operation& operation) {
    const std::string journal = journal_name(opened.status);
    const Descriptor saved = open_at(opened.folder.get(), journal.c_str(), O_RDONLY);
    if (!saved.valid()) {
        if (errno != ENOENT && errno != EACCES) {
            operation.fail(errno, FailSite::FileRecovery);
        }
        return;
    }
    // The journal begins with the file's sizes before and after the rewrite: a file of any
    // other size is not the one it was made for (its inode number given to a new file since),
    // and the journal is thrown away.
    const std::string journalled = whole_file(saved.get(), 0, operation);
    const std::size_t header_end = journalled.find('\n');
    unsigned long long before = 0;
    unsigned long long after = 0;
    const auto size = static_cast<unsigned long long>(opened.status.st_size);
    if (header_end == std::string::npos ||
        std::sscanf(journalled.c_str(), "%llu %llu", &before, &after) != 2 ||
        size < std::min(before, after) || size > std::max(before, after)) {
        ::unlinkat(opened.folder.get(), journal.c_str(), 0);
        return;
    }
    const std::string_view content = std::string_view(journalled).substr(header_end + 1);
    // A copy that only reads has the file open for reading.
    const Descriptor file = open_at(opened.folder.get(), opened.real_name.c_str(), O_WRONLY);
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        operation.fail(errno, FailSite::FileRecoveryOpen);
    }
    if (!same_file(status, opened.status)) {
        operation.refuse("changed while it was being opened", FailSite::FileChanged);
    }
    if (const int failure = write_all(file.get(), content, 0); failure != 0) {
        operation.fail(failure, FailSite::FileRecoveryWrite);
    }
    if (::ftruncate(file.get(), static_cast<off_t>(content.size())) != 0 ||
        ::fdatasync(file.get()) != 0 ||
        ::unlinkat(opened.folder.get(), journal.c_str(), 0) != 0) {
        operation.fail(errno, FailSite::FileRecoveryEnd);
    }
    ::fstat(opened.file.get(), &opened.status);
}

// Opens the data file with `flags` and locks it. A file that is not a regular one (a device,
// a pipe, a folder) is refused before anything is read or written: none of them can hold
// records, and writing into a device could destroy what it holds.
OpenedFile open_locked(const Operation& operation, int flags) {
    const std::string& path = operation.path();
    const int mode = operation.purpose() == Purpose::Read ? LOCK_SH : LOCK_EX;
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
            operation.fail(errno, FailSite::FileStatus);
        }
        if (!S_ISREG(opened.status.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileOpenedNotRegular);
        }
        lock(opened.file.get(), mode, operation);
        // The folder that holds the file, for a deletion's new file and for a journal.
        char real[PATH_MAX];
        struct stat now {};
        const bool resolved = ::realpath(path.c_str(), real) != nullptr;
        if (!resolved && errno != ENOENT) {
            operation.fail(errno, FailSite::FileRealPath);
        }
        if (resolved && ::stat(real, &now) == 0 && same_file(now, opened.status)) {
            const auto [folder, name] = split_folder_and_name(real);
            opened.real_name = name;
            opened.folder = open_at(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY);
            if (!opened.folder.valid()) {
                operation.fail(errno, FailSite::FileFolderOpen);
            }
            if (::fstat(opened.file.get(), &opened.status) != 0) {
                operation.fail(errno, FailSite::FileStatusLocked);
            }
            if (mode == LOCK_SH && ::faccessat(opened.folder.get(),
                                               journal_name(opened.status).c_str(), F_OK, 0) == 0) {
                lock(opened.file.get(), LOCK_EX, operation);
            }
            recover(opened, operation);
            return opened;
        }
        // Replaced or removed while we waited for its lock: the name leads elsewhere now.
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("changed while it was being opened", FailSite::FileReplacedMeanwhile);
        }
    }
}

// The whole of an open file, read from its start.
std::string whole_file(int file, std::size_t size_hint, const Operation& operation) {
    return out_of_memory_is_error_7(FailSite::FileReadMemory, [&] {
        // One byte more than the file holds, so that its end is seen by the first short read.
        std::string bytes(size_hint + 1, '\0');
        std::size_t size = 0;
        for (;;) {
            if (size == bytes.size()) { // another program made it longer meanwhile
                bytes.resize(2 * bytes.size());
            }
            const ssize_t got = read_at(file, bytes.data() + size, bytes.size() - size,
                                        static_cast<off_t>(size));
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
    });
}

// Where a save's line goes, read a piece at a time from the end of the data backwards, never
// the whole file unless its last record needs it.
data::SaveSpot find_save_spot(int file, off_t size, std::string& piece, const Operation& operation) {
    off_t data_end = size;
    for (off_t at = 0; at < size;) {
        throw_if_interrupted();
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, PieceBytes));
        piece.resize(want);
        const ssize_t got = read_at(file, piece.data(), want, at);
        if (got < 0) {
            operation.fail(errno, FailSite::FileSaveSpot);
        }
        if (got == 0) {
            data_end = at; // shorter than it was: cut by a program that takes no lock
            break;
        }
        const std::size_t mark = std::string_view(piece.data(), static_cast<std::size_t>(got))
                                     .find(data::EndOfDataByte);
        if (mark != std::string_view::npos) {
            data_end = at + static_cast<off_t>(mark);
            break;
        }
        at += got;
    }
    for (std::size_t window = 4096;; window *= 2) {
        const off_t start = std::max<off_t>(0, data_end - static_cast<off_t>(window));
        const auto length = static_cast<std::size_t>(data_end - start);
        piece.resize(length);
        if (read_at(file, piece.data(), length, start) != static_cast<ssize_t>(length)) {
            operation.fail(errno != 0 ? errno : EIO, FailSite::FileSaveSpotTail);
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

// Moves bytes [from, end) of the file to [from + distance, end + distance), last piece first so
// that nothing is overwritten before it is moved. Gives where the part still unmoved ends:
// `from` when all went well; on a failure (with errno set) everything at and after the value
// given has moved.
off_t move_along(int file, off_t from, off_t end, off_t distance, std::string& piece) {
    off_t unmoved_end = end;
    while (unmoved_end > from) {
        if (pending_interruption.load() != 0) {
            errno = EINTR;
            return unmoved_end;
        }
        const off_t start = std::max<off_t>(from, unmoved_end - static_cast<off_t>(PieceBytes));
        const auto size = static_cast<std::size_t>(unmoved_end - start);
        piece.resize(size);
        if (read_at(file, piece.data(), size, start) != static_cast<ssize_t>(size)) {
            errno = errno != 0 ? errno : EIO;
            return unmoved_end;
        }
        if (const int failure = write_all(file, piece, start + distance); failure != 0) {
            // A write that stopped part way may have overwritten this piece's own bytes where
            // it moves less than its length: they go back from memory, so the piece is unmoved.
            write_all(file, piece, start);
            errno = failure;
            return unmoved_end;
        }
        unmoved_end = start;
    }
    return from;
}

// Moves back what move_along moved, from `moved_start` on, first piece first.
void move_back(int file, off_t moved_start, off_t end, off_t distance, std::string& piece) {
    for (off_t at = moved_start; at < end;) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end - at, PieceBytes));
        piece.resize(size);
        if (read_at(file, piece.data(), size, at + distance) != static_cast<ssize_t>(size) ||
            write_all(file, piece, at) != 0) {
            return; // nothing better can be done; the error that brought us here is reported
        }
        at += static_cast<off_t>(size);
    }
}

class DiskFile final : public DataFile {
public:
    DiskFile(std::filesystem::path folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)) {}

    data::RecordTable load_records() override;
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
        return name_.empty() ? find_data_file(folder_) : joined(folder_, name_);
    }
    void append(float beat, float duration);
    data::Deletion rewrite(std::size_t number, const data::Record& shown);

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
};

data::RecordTable DiskFile::load_records() {
    return out_of_memory_is_error_7(FailSite::FileMemory, [&] {
        const Operation operation(path(), Purpose::Read);
        std::string bytes;
        {
            // The lock is let go before the bytes are read as records: that works on this
            // copy alone, and a large file's reading would otherwise keep a save waiting.
            const OpenedFile opened = open_locked(operation, O_RDONLY);
            if (!opened.file.valid()) {
                return data::RecordTable{}; // nothing saved yet
            }
            bytes = whole_file(opened.file.get(), static_cast<std::size_t>(opened.status.st_size),
                               operation);
        }
        try {
            return data::read_records_from(bytes);
        } catch (const RunTimeError& failure) {
            FileContext context = failure.file().value_or(FileContext{});
            context.path = operation.path();
            throw RunTimeError(failure.number(), failure.site(), std::move(context));
        }
    });
}

bool DiskFile::is_reached_by(const std::filesystem::path& other) const {
    struct stat ours {};
    struct stat theirs {};
    try {
        return ::stat(path().c_str(), &ours) == 0 && ::stat(other.c_str(), &theirs) == 0 &&
               same_file(ours, theirs);
    } catch (const RunTimeError&) {
        return false; // no folder to find the data file in: nothing there to reach
    }
}

void DiskFile::append(float beat, float duration) {
    // Everything that needs memory comes first: running out of it stops the save before the
    // file is touched.
    const Operation operation(path(), Purpose::Write);
    std::string line = data::record_line(beat, duration);
    line.reserve(line.size() + data::LineEnd.size());
    std::string piece;
    piece.reserve(PieceBytes);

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
    const off_t old_size = opened.status.st_size;
    const data::SaveSpot spot = readable ? find_save_spot(file, old_size, piece, operation)
                                         : data::SaveSpot{static_cast<std::size_t>(old_size), false};
    if (spot.line_end_first) {
        line.insert(0, data::LineEnd);
    }
    const auto at = static_cast<off_t>(spot.position);
    const auto length = static_cast<off_t>(line.size());
    if (at == old_size) {
        // Appended by the system at the very end, so that lines another program added since
        // we looked are kept.
        const int status_flags = ::fcntl(file, F_GETFL);
        if (status_flags < 0 || ::fcntl(file, F_SETFL, status_flags | O_APPEND) != 0) {
            operation.fail(errno, FailSite::FileSave);
        }
        int failure = write_all(file, line);
        if (failure == 0 && ::fdatasync(file) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            // Cut back what of the line went in, so that no half line shifts the pairing of
            // the records after it; only when nothing was added behind it meanwhile.
            const off_t after = ::lseek(file, 0, SEEK_CUR);
            struct stat now {};
            if (after > old_size && ::fstat(file, &now) == 0 && now.st_size == after &&
                ::ftruncate(file, old_size) != 0) {
                operation.fail(errno, FailSite::FileSaveCutBack);
            }
            operation.fail(failure, FailSite::FileSaveAppend);
        }
    } else {
        // The blank space after the last record, a byte 26 and whatever follows it move along
        // behind the new line.
        const off_t unmoved_end = move_along(file, at, old_size, length, piece);
        const bool moved = unmoved_end == at;
        int failure = moved ? write_all(file, line, at) : errno;
        if (failure == 0 && ::fdatasync(file) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            move_back(file, moved ? at : unmoved_end, old_size, length, piece);
            if (::ftruncate(file, old_size) != 0) {
                operation.fail(errno, FailSite::FileSaveRestore);
            }
            throw_if_interrupted();
            operation.fail(failure, FailSite::FileSaveMove);
        }
    }
    if (opened.file.close() != 0) {
        operation.fail(errno, FailSite::FileClose);
    }
}

data::Deletion DiskFile::rewrite(std::size_t number, const data::Record& shown) {
    const Operation operation(path(), Purpose::Write);
    // A read-only file refuses the deletion even where the folder would allow the rename: the
    // user made the file read-only to keep it as it is.
    OpenedFile opened = open_locked(operation, O_RDWR);
    if (!opened.file.valid()) {
        return data::Deletion::RecordMoved; // gone since the browser read it
    }
    const std::string current =
        whole_file(opened.file.get(), static_cast<std::size_t>(opened.status.st_size), operation);
    const int folder = opened.folder.get();
    remove_stale_temporaries(folder);

    // A file with other names (hard links), or someone else's, keeps its identity only when it
    // is written in place; so does one in a folder where no new file can be made.
    const bool shared = opened.status.st_nlink > 1 || opened.status.st_uid != ::geteuid();
    std::optional<AtomicFile> replacement;
    if (!shared) {
        replacement.emplace(folder, opened.real_name, S_IRUSR | S_IWUSR);
        if (const int failure = replacement->error(); failure != 0) {
            if (failure != EACCES && failure != EPERM && failure != EROFS) {
                operation.fail(failure, FailSite::FileDeletionTemporary);
            }
            replacement.reset();
        }
    }
    if (replacement) {
        int failure = 0;
        const data::Deletion deletion = data::write_without_record(
            current, number, shown, [&](std::string_view piece) {
                throw_if_interrupted();
                if (failure == 0) {
                    failure = replacement->write(piece);
                }
            });
        if (deletion == data::Deletion::RecordMoved) {
            return deletion;
        }
        if (failure != 0) {
            operation.fail(failure, FailSite::FileDeletion);
        }
        const int descriptor = replacement->descriptor();
        // The file is ours (see above); its group may be one we belong to but do not make new
        // files with. A group we may not give it is not a failure: the permission bits are
        // what the user set.
        if (::fchmod(descriptor, opened.status.st_mode & 07777) != 0 ||
            (::fchown(descriptor, static_cast<uid_t>(-1), opened.status.st_gid) != 0 &&
             errno != EPERM)) {
            operation.fail(errno, FailSite::FileDeletionPermissions);
        }
        throw_if_interrupted();
        if (const int failed = replacement->commit(true); failed != 0) {
            operation.fail(failed, FailSite::FileDeletionRename);
        }
        return data::Deletion::Done;
    }

    // In place: everything that can fail before the file is touched is done first, the whole
    // new content made in memory.
    std::string content;
    if (data::write_without_record(current, number, shown,
                                   [&](std::string_view piece) { content += piece; }) ==
        data::Deletion::RecordMoved) {
        return data::Deletion::RecordMoved;
    }
    // The new content goes into a journal beside the file first, renamed into its name only
    // once whole: a copy killed in the rewrite leaves the journal, and the next to open the
    // file writes it in. Where the folder takes no new file, a byte 26 after the new content
    // ends the data there until the old tail is cut off, so that a kill between the two leaves
    // the new records; what a kill in the middle of the write itself would leave is at risk.
    const std::string journal = journal_name(opened.status);
    bool journalled = false;
    {
        AtomicFile saved(folder, journal, S_IRUSR | S_IWUSR);
        if (saved.error() == 0) {
            const std::string sizes =
                std::to_string(current.size()) + " " + std::to_string(content.size()) + "\n";
            if (const int failure = saved.write(sizes + content); failure != 0) {
                operation.fail(failure, FailSite::FileJournal);
            }
            if (const int failure = saved.commit(true); failure != 0) {
                operation.fail(failure, FailSite::FileJournalCommit);
            }
            journalled = true;
        } else if (saved.error() != EACCES && saved.error() != EPERM && saved.error() != EROFS) {
            operation.fail(saved.error(), FailSite::FileJournalCreate);
        }
    }
    const int file = opened.file.get();
    const bool marked = content.size() < current.size();
    int failure = write_all(file, content + (marked ? std::string(1, data::EndOfDataByte) : ""), 0);
    if (failure == 0 && marked && ::fdatasync(file) != 0) {
        failure = errno;
    }
    if (failure == 0 && (::ftruncate(file, static_cast<off_t>(content.size())) != 0 ||
                         ::fdatasync(file) != 0)) {
        failure = errno;
    }
    if (failure != 0) {
        // The old content is still in memory: put it back, so that a failed deletion leaves
        // the file as it was, not part new and part old.
        if (write_all(file, current, 0) == 0) {
            (void)!::ftruncate(file, static_cast<off_t>(current.size()));
        }
        if (journalled) {
            ::unlinkat(folder, journal.c_str(), 0);
        }
        operation.fail(failure, FailSite::FileRewriteInPlace);
    }
    if (journalled && ::unlinkat(folder, journal.c_str(), 0) != 0) {
        operation.fail(errno, FailSite::FileJournalRemove);
    }
    return data::Deletion::Done;
}

} // namespace

SoundFile::SoundFile(std::filesystem::path folder)
    : file_(std::make_shared<DiskFile>(std::move(folder), std::string())) {}

SoundFile SoundFile::named(std::filesystem::path path) {
    return SoundFile(std::make_shared<DiskFile>(
        path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
        path.filename().string()));
}

AtomicFile::AtomicFile(const std::filesystem::path& target, unsigned mode) {
    const auto [folder, name] = split_folder_and_name(target.string());
    target_ = name;
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    make(mode);
}

AtomicFile::AtomicFile(int folder, std::string name, unsigned mode)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), target_(std::move(name)) {
    make(mode);
}

void AtomicFile::make(unsigned mode) {
    if (folder_ < 0) {
        error_ = errno;
        return;
    }
    remove_stale_temporaries(folder_);
    const std::string temporary = temporary_name();
    descriptor_ = open_at(folder_, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL,
                          static_cast<mode_t>(mode))
                      .release();
    if (descriptor_ < 0) {
        error_ = errno;
        return;
    }
    name_ = temporary;
}

AtomicFile::~AtomicFile() {
    if (!name_.empty()) {
        ::unlinkat(folder_, name_.c_str(), 0);
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

int AtomicFile::write(std::string_view bytes) {
    return write_all(descriptor_, bytes);
}

int AtomicFile::commit(bool replace) {
    int failure = ::fsync(descriptor_) != 0 ? errno : 0;
    if (::close(std::exchange(descriptor_, -1)) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0) {
        int renamed = replace
                          ? ::renameat(folder_, name_.c_str(), folder_, target_.c_str())
                          : ::renameat2(folder_, name_.c_str(), folder_, target_.c_str(),
                                        RENAME_NOREPLACE);
        if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without that kind of rename: a hard link fails the same way on a
            // file that is there, and the temporary name then goes.
            renamed = ::linkat(folder_, name_.c_str(), folder_, target_.c_str(), 0);
        }
        if (renamed == 0) {
            name_.clear(); // it is the target now
        } else {
            failure = errno;
        }
    }
    if (!name_.empty()) {
        ::unlinkat(folder_, name_.c_str(), 0);
        name_.clear();
        return failure;
    }
    // The rename is only lasting once the folder is on the disk too; a folder opened only as a
    // path cannot be synced, and then one opened for reading is tried.
    const Descriptor synced = open_at(folder_, ".", O_RDONLY | O_DIRECTORY);
    if (synced.valid() && ::fsync(synced.get()) != 0 && errno != EINVAL) {
        return errno;
    }
    return 0;
}

} // namespace kiln::files

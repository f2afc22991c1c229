// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "data/sound_file.h"

#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/large_pages.h"
#include "data/record_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <utility>

// How the system's failures become the numbers the user sees. The numbers come from the table
// of the data file's failures; where the system has no exact counterpart we take the nearest
// meaning:
//
//   errno                                   number
//   ENOENT opening the file to read         53  file not found
//   ENOENT for the folder, ENOTDIR, ELOOP,
//     ENAMETOOLONG                          76  path not found
//   ENOSPC, EFBIG, EDQUOT, a short write    61  disk full
//   EACCES, EPERM, EISDIR, ETXTBSY          75  access refused; also a data file that is not
//                                               a regular file, and a lock held too long
//   EROFS                                   70  disk write-protected: the file itself may be
//                                               writable, the medium is not, which is what a
//                                               write-protected disk was
//   EMFILE, ENFILE                          67  too many files
//   ENXIO, ENOMEDIUM                        71  disk not ready
//   EIO                                     72  medium fault
//   ENODEV, EBUSY, ETIMEDOUT, ESTALE        57  device failure
//   ENOMEM                                   7  out of memory
//   anything else                           51  internal error
//
// The file is opened by its path as given, and the system follows any symbolic link in it, so
// the system's own protections against planted links hold. Where the folder of the real file
// is needed (for the lock and for a deletion's new file), realpath() tells it, and the file
// then opened is checked to be that one.
//
// Locking: copies of the program may work on one file. Every operation holds flock() on the
// folder that holds the real file (shared to read, exclusive to write) while it works. The
// lock is on the folder, not on the file, because a deletion replaces the file by a rename: a
// lock on the old file's inode would not stop a save that opened the name just before the
// rename from writing into the file that is about to go. A folder lock needs no extra file and
// works in a folder we may only read. Anyone who can read the folder can hold its lock, so the
// wait for it is short and then gives up.

namespace kiln::data {

namespace {

constexpr std::string_view DataFileName = "SOUND.DTA";
// New files get these permissions, less the umask, as an ordinary program's files do.
constexpr mode_t NewFileMode = 0666;
// How long another copy may hold the lock before we give up, and how often we look again.
constexpr std::chrono::milliseconds LongestLockWait{2000};
constexpr std::chrono::milliseconds LockRetryInterval{10};
// Moving bytes along the file and writing a new one go a piece of this size at a time, so
// the memory needed never grows with the file.
constexpr std::size_t PieceBytes = 1 << 20;

enum class Purpose { Read, Write };

int error_number_for(int system_error, Purpose purpose) {
    switch (system_error) {
    case ENOENT:
        return purpose == Purpose::Read ? error::FileNotFound : error::PathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return error::PathNotFound;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return error::DiskFull;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return error::PermissionDenied;
    case EROFS:
        return error::DiskWriteProtected;
    case EMFILE:
    case ENFILE:
        return error::TooManyFiles;
    case ENXIO:
    case ENOMEDIUM:
        return error::DiskNotReady;
    case EIO:
        return error::DiskMediaError;
    case ENODEV:
    case EBUSY:
    case ETIMEDOUT:
    case ESTALE:
        return error::DeviceIoError;
    case ENOMEM:
        return error::OutOfMemory;
    default:
        return error::OtherFileSystemFailure;
    }
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }
    // Closes now, so that a failure the system reports only at close is not lost.
    int close() { return ::close(std::exchange(descriptor_, -1)); }

private:
    int descriptor_ = -1;
};

FileDescriptor open_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return FileDescriptor(descriptor);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(left, right, {}, lower, lower);
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    if (folder.empty() || folder == ".") {
        return std::string(name);
    }
    return (folder / name).string();
}

// One operation on the data file: its path, and the failures that name it.
class Operation {
public:
    Operation(std::string path, Purpose purpose) : path_(std::move(path)), purpose_(purpose) {}

    const std::string& path() const { return path_; }
    Purpose purpose() const { return purpose_; }

    [[noreturn]] void fail(int system_error, FailSite site = FailSite::FileOpen) const {
        throw RunTimeError(error_number_for(system_error, purpose_), site,
                           FileContext{path_, system_error});
    }
    [[noreturn]] void refuse(std::string reason, FailSite site = FailSite::FileNotRegular) const {
        throw RunTimeError(error::PermissionDenied, site, FileContext{path_, 0, 0, std::move(reason)});
    }
    // A reading error from the records, now naming the file too.
    [[noreturn]] void fail_reading(const RunTimeError& failure) const {
        FileContext context = failure.file().value_or(FileContext{});
        context.path = path_;
        throw RunTimeError(failure.number(), failure.site(), std::move(context));
    }

private:
    std::string path_;
    Purpose purpose_;
};

// The existing name in `folder` that is SOUND.DTA in some letter case, if any: SOUND.DTA itself
// first, else the smallest such name in byte order, so that every operation reaches the same
// file.
std::optional<std::string> find_data_file_name(const std::filesystem::path& folder) {
    const std::string folder_path = folder.empty() ? "." : folder.string();
    struct stat status {};
    if (::lstat(joined(folder, DataFileName).c_str(), &status) == 0) {
        return std::string(DataFileName);
    }
    const int error = errno;
    if (error != ENOENT) {
        Operation(joined(folder, DataFileName), Purpose::Write).fail(error);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder_path.c_str()), &::closedir);
    if (!listing) {
        if (errno == EACCES) {
            // A folder we may enter but not list: only the exact name can be found there.
            return std::nullopt;
        }
        // The folder itself not being there is a missing path, even when reading.
        Operation(joined(folder, DataFileName), Purpose::Write).fail(errno);
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (equals_ignoring_ascii_case(name, DataFileName) && (!found || name < *found)) {
            found = std::string(name);
        }
    }
    return found;
}

void sleep_for(std::chrono::milliseconds duration) {
    const timespec interval{0, static_cast<long>(duration.count()) * 1'000'000};
    ::nanosleep(&interval, nullptr); // a signal cuts it short, which is what we want
}

// The data file opened under the lock on its folder.
struct OpenedFile {
    FileDescriptor folder;   // holds the lock while it is open
    std::string real_name;   // the file's name in that folder, after every link
    FileDescriptor file;     // not valid when the file does not exist
    struct stat status {};
};

// Takes flock() on `folder`, waiting a little while another copy holds it.
void lock_folder(const FileDescriptor& folder, const Operation& operation) {
    const int mode = operation.purpose() == Purpose::Read ? LOCK_SH : LOCK_EX;
    const auto give_up_at = std::chrono::steady_clock::now() + LongestLockWait;
    for (;;) {
        if (::flock(folder.get(), mode | LOCK_NB) == 0) {
            return;
        }
        // EBADF: a folder opened only as a path (see below), which cannot be locked.
        if (errno == EBADF) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            operation.fail(errno);
        }
        throw_if_interrupted();
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("in use by another program");
        }
        sleep_for(LockRetryInterval);
        throw_if_interrupted();
    }
}

// A folder we may enter but not read is opened only as a path: it can still be worked in, but
// not listed, locked or synced.
FileDescriptor open_folder(const std::string& path) {
    FileDescriptor folder = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!folder.valid() && errno == EACCES) {
        folder = open_at(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    }
    return folder;
}

std::pair<std::string, std::string> split_folder_and_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the data file with `flags` under the lock on the folder of the real file. A file that
// is not a regular one (a device, a pipe, a folder) is refused before anything is read or
// written: none of them can hold records, and writing into a device could destroy what it
// holds.
OpenedFile open_locked(const Operation& operation, int flags) {
    const std::string& path = operation.path();
    const auto [given_folder, given_name] = split_folder_and_name(path);
    for (int attempt = 0;; ++attempt) {
        OpenedFile opened;
        // realpath() only to find the folder; the file itself is opened by its path below.
        std::string real_folder = given_folder;
        opened.real_name = given_name;
        std::array<char, PATH_MAX> real{};
        if (::realpath(path.c_str(), real.data()) != nullptr) {
            std::tie(real_folder, opened.real_name) = split_folder_and_name(real.data());
        } else if (errno != ENOENT) {
            operation.fail(errno);
        }
        opened.folder = open_folder(real_folder);
        if (!opened.folder.valid()) {
            // The folder not being there is a missing path, even when reading.
            Operation(path, Purpose::Write).fail(errno);
        }
        lock_folder(opened.folder, operation);

        struct stat before {};
        const bool exists = ::stat(path.c_str(), &before) == 0;
        if (!exists && errno != ENOENT) {
            operation.fail(errno);
        }
        if (exists && !S_ISREG(before.st_mode)) {
            operation.refuse("not a regular file");
        }
        // O_NONBLOCK: should a pipe take the file's place after all, opening it cannot hang.
        opened.file = open_at(AT_FDCWD, path.c_str(), flags | O_NONBLOCK, NewFileMode);
        if (!opened.file.valid()) {
            if (errno == ENOENT && (flags & O_CREAT) == 0) {
                return opened; // no file: the caller decides what that means
            }
            operation.fail(errno);
        }
        if (::fstat(opened.file.get(), &opened.status) != 0) {
            operation.fail(errno);
        }
        if (!S_ISREG(opened.status.st_mode)) {
            operation.refuse("not a regular file");
        }
        // The file opened must be the one in the folder we locked; a link changed meanwhile
        // sends us round again.
        struct stat in_folder {};
        if (::fstatat(opened.folder.get(), opened.real_name.c_str(), &in_folder, 0) == 0 &&
            in_folder.st_dev == opened.status.st_dev && in_folder.st_ino == opened.status.st_ino) {
            return opened;
        }
        if (attempt == 3) {
            operation.refuse("changed while it was being opened");
        }
    }
}

// The whole file in memory: one buffer, read with as few calls as the system allows.
struct FileBytes {
    std::unique_ptr<char[]> storage;
    std::size_t size = 0;
    std::string_view view() const { return {storage.get(), size}; }
};

FileBytes read_whole(const OpenedFile& opened, const Operation& operation) {
    // One byte more than the file holds, so that its end is seen by the first short read.
    std::size_t capacity = static_cast<std::size_t>(opened.status.st_size) + 1;
    FileBytes bytes;
    try {
        bytes.storage = std::make_unique_for_overwrite<char[]>(capacity);
        prefer_large_pages(bytes.storage.get(), capacity);
        for (;;) {
            if (bytes.size == capacity) { // another program made it longer meanwhile
                capacity *= 2;
                auto larger = std::make_unique_for_overwrite<char[]>(capacity);
                std::memcpy(larger.get(), bytes.storage.get(), bytes.size);
                bytes.storage = std::move(larger);
            }
            const ssize_t got = ::read(opened.file.get(), bytes.storage.get() + bytes.size,
                                       capacity - bytes.size);
            if (got < 0 && errno == EINTR) {
                throw_if_interrupted();
                continue;
            }
            if (got < 0) {
                operation.fail(errno);
            }
            if (got == 0) {
                return bytes;
            }
            bytes.size += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory, FailSite::FileReadMemory,
                           FileContext{operation.path(), ENOMEM});
    }
}

// Writes all of `bytes` at `position` (or at the file offset when there is none); gives how
// many were written, and sets errno when that is fewer (ENOSPC for a write that stopped short
// without saying why).
std::size_t write_all(int file, std::string_view bytes, std::optional<off_t> position) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            position ? ::pwrite(file, bytes.data() + done, bytes.size() - done,
                                *position + static_cast<off_t>(done))
                     : ::write(file, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            return done;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

// Reads up to `size` bytes at `position`; gives how many came, with errno 0 when the end of
// the file stopped it sooner.
std::size_t read_at(int file, char* target, std::size_t size, off_t position) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file, target + done, size - done,
                                    position + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = 0;
            }
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// What a save needs to know of the file: where the data ends (a byte 26, or the end) and
// whether the byte before that ends a line. Read a piece at a time, never the whole file.
struct DataEnd {
    off_t position = 0;
    bool mark = false;           // a byte 26 stands there
    bool ends_with_line = true; // nothing before it, or a CR or LF
};

DataEnd find_data_end(int file, off_t size, char* piece, const Operation& operation) {
    DataEnd end{size, false, true};
    char last = '\n';
    for (off_t at = 0; at < size;) {
        throw_if_interrupted();
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, PieceBytes));
        const std::size_t got = read_at(file, piece, want, at);
        if (got < want && errno != 0) {
            operation.fail(errno);
        }
        if (got == 0) {
            break; // shorter than it was: cut by a program that takes no lock
        }
        const std::string_view seen(piece, got);
        const std::size_t mark = seen.find(EndOfDataByte);
        if (mark != std::string_view::npos) {
            end.position = at + static_cast<off_t>(mark);
            end.mark = true;
            last = mark > 0 ? seen[mark - 1] : last;
            break;
        }
        last = seen.back();
        at += static_cast<off_t>(got);
    }
    end.ends_with_line = (end.position == 0) || last == '\r' || last == '\n';
    return end;
}

// Moves bytes [from, end) of the file to [from + distance, end + distance), last piece first so
// that nothing is overwritten before it is moved. Gives where the part still unmoved ends:
// `from` when all went well; on a failure (with errno set) everything at and after the value
// given has moved.
off_t move_along(int file, off_t from, off_t end, off_t distance, char* piece) {
    off_t unmoved_end = end;
    while (unmoved_end > from) {
        if (pending_interruption.load() != 0) {
            errno = EINTR;
            return unmoved_end;
        }
        const off_t start = std::max<off_t>(from, unmoved_end - static_cast<off_t>(PieceBytes));
        const auto size = static_cast<std::size_t>(unmoved_end - start);
        if (read_at(file, piece, size, start) != size) {
            if (errno == 0) {
                errno = EIO;
            }
            return unmoved_end;
        }
        if (write_all(file, {piece, size}, start + distance) != size) {
            // A write that stopped part way may have overwritten this piece's own bytes where
            // it moves less than its length: they go back from memory, so the piece is unmoved.
            const int failure = errno != 0 ? errno : EIO;
            write_all(file, {piece, size}, start);
            errno = failure;
            return unmoved_end;
        }
        unmoved_end = start;
    }
    return from;
}

// Moves back what move_along moved, from `moved_start` on, first piece first.
void move_back(int file, off_t moved_start, off_t end, off_t distance, char* piece) {
    for (off_t at = moved_start; at < end;) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end - at, PieceBytes));
        if (read_at(file, piece, size, at + distance) != size ||
            write_all(file, {piece, size}, at) != size) {
            return; // nothing better can be done; the error that brought us here is reported
        }
        at += static_cast<off_t>(size);
    }
}

// Collects the pieces of new content and writes them to `file` a large piece at a time.
class PieceWriter {
public:
    PieceWriter(int file, const Operation& operation) : file_(file), operation_(operation) {
        buffer_.reserve(PieceBytes);
    }

    void add(std::string_view piece) {
        if (buffer_.size() + piece.size() > PieceBytes) {
            flush();
        }
        if (piece.size() >= PieceBytes) {
            write(piece);
        } else {
            buffer_ += piece;
        }
    }
    void flush() {
        write(buffer_);
        buffer_.clear();
    }

private:
    void write(std::string_view bytes) {
        throw_if_interrupted();
        if (write_all(file_, bytes, std::nullopt) != bytes.size()) {
            operation_.fail(errno);
        }
    }

    int file_;
    const Operation& operation_;
    std::string buffer_;
};

// A deletion's new file, beside the real one until it is renamed into its place. The name
// says whose it is: a killed copy leaves one behind, and the next deletion removes it once
// that process is gone.
std::string temporary_prefix(const std::string& real_name) {
    return "." + real_name + "-";
}
constexpr std::string_view TemporarySuffix = ".tmp";

std::string temporary_name(const std::string& real_name) {
    static unsigned serial = 0;
    return temporary_prefix(real_name) + std::to_string(::getpid()) + "-" +
           std::to_string(++serial) + std::string(TemporarySuffix);
}

// The process that made a temporary file, if the name is one of ours.
std::optional<pid_t> temporary_owner(std::string_view name, const std::string& real_name) {
    const std::string prefix = temporary_prefix(real_name);
    if (!name.starts_with(prefix) || !name.ends_with(TemporarySuffix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) {
        return std::nullopt;
    }
    // Process numbers have at most 7 digits (the kernel's limit is 2^22); anything longer, or
    // 0, which kill() would take for our own process group, is not a name we made.
    constexpr std::size_t LongestProcessNumber = 7;
    if (dash > LongestProcessNumber) {
        return std::nullopt;
    }
    pid_t owner = 0;
    for (const char digit : name.substr(0, dash)) {
        if (!is_digit(digit)) {
            return std::nullopt;
        }
        owner = owner * 10 + (digit - '0');
    }
    return owner > 0 ? std::optional<pid_t>(owner) : std::nullopt;
}

// Only under the exclusive lock, when no other copy of the program can be writing one.
void remove_stale_temporaries(const OpenedFile& opened) {
    FileDescriptor listing_descriptor =
        open_at(opened.folder.get(), ".", O_RDONLY | O_DIRECTORY);
    if (!listing_descriptor.valid()) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_descriptor.get()),
                                                       &::closedir);
    if (!listing) {
        return;
    }
    listing_descriptor.release(); // the listing closes it
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::optional<pid_t> owner = temporary_owner(entry->d_name, opened.real_name);
        if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH) {
            ::unlinkat(opened.folder.get(), entry->d_name, 0);
        }
    }
}

} // namespace

SoundFile::SoundFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

SoundFile SoundFile::named(std::filesystem::path path) {
    SoundFile file(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    file.name_ = path.filename().string();
    return file;
}

namespace {

std::string data_file_path(const std::filesystem::path& folder, const std::string& name) {
    if (!name.empty()) {
        return joined(folder, name);
    }
    return joined(folder, find_data_file_name(folder).value_or(std::string(DataFileName)));
}

// Memory running out anywhere in an operation is error 7, like every other failure a number
// the user sees, and never an exception the program does not expect.
template <typename Work>
auto out_of_memory_is_error_7(const Work& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory, FailSite::FileMemory);
    }
}

// The file's bytes as they stand, read under the shared lock. The lock is let go before the
// bytes are read as records: that works on this copy alone, and a large file's reading would
// otherwise keep another copy's save waiting.
FileBytes read_file(const Operation& operation) {
    const OpenedFile opened = open_locked(operation, O_RDONLY);
    // No file yet means nothing saved yet: the browser shows that there are no records.
    return opened.file.valid() ? read_whole(opened, operation) : FileBytes{};
}

} // namespace

RecordTable SoundFile::load_records() const {
    return out_of_memory_is_error_7([&] {
        const Operation operation(data_file_path(folder_, name_), Purpose::Read);
        const FileBytes bytes = read_file(operation);
        try {
            return read_records_from(bytes.view());
        } catch (const RunTimeError& failure) {
            operation.fail_reading(failure);
        }
    });
}

void SoundFile::append_record(float beat, float duration) const {
    out_of_memory_is_error_7([&] { append(beat, duration); });
}

Deletion SoundFile::rewrite_records(std::size_t number, const Record& shown) const {
    return out_of_memory_is_error_7([&] { return rewrite(number, shown); });
}

void SoundFile::append(float beat, float duration) const {
    // Everything that needs memory comes first: running out of it stops the save before the
    // file is touched.
    const Operation operation(data_file_path(folder_, name_), Purpose::Write);
    std::string line = record_line(beat, duration);
    line.reserve(line.size() + LineEnd.size());
    const auto piece = std::make_unique_for_overwrite<char[]>(PieceBytes);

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

    // The line goes where the data ends: after the last byte, or, where the data ends at a
    // byte 26 (the end-of-file mark old editors leave), in front of that mark: behind it the
    // record would never be read again. The mark, and whatever stands after it, move along
    // behind the new line. A last line without its line end gets one first, or "440,5" and
    // "300,2" would make "440,5300,2".
    const DataEnd end = readable ? find_data_end(file, old_size, piece.get(), operation)
                                 : DataEnd{old_size, false, true};
    if (!end.ends_with_line) {
        line.insert(0, LineEnd);
    }
    const auto length = static_cast<off_t>(line.size());

    if (!end.mark) {
        // Appended by the system at the very end, so that lines another program added since
        // we looked are kept.
        const int status_flags = ::fcntl(file, F_GETFL);
        if (status_flags < 0 || ::fcntl(file, F_SETFL, status_flags | O_APPEND) != 0) {
            operation.fail(errno);
        }
        const std::size_t written = write_all(file, line, std::nullopt);
        if (written != line.size() || ::fdatasync(file) != 0) {
            const int failure = errno;
            // Cut back what of the line went in, so that no half line shifts the pairing of
            // the records after it; only when nothing was added behind it meanwhile.
            const off_t after = ::lseek(file, 0, SEEK_CUR);
            struct stat now {};
            if (written > 0 && after >= 0 && ::fstat(file, &now) == 0 && now.st_size == after &&
                ::ftruncate(file, after - static_cast<off_t>(written)) != 0) {
                operation.fail(errno); // the half line stays: say why it could not go
            }
            operation.fail(failure);
        }
    } else {
        const off_t unmoved_end = move_along(file, end.position, old_size, length, piece.get());
        const bool moved = unmoved_end == end.position;
        if (!moved || write_all(file, line, end.position) != line.size() ||
            ::fdatasync(file) != 0) {
            const int failure = errno;
            move_back(file, moved ? end.position : unmoved_end, old_size, length, piece.get());
            if (::ftruncate(file, old_size) != 0) {
                operation.fail(errno);
            }
            throw_if_interrupted();
            operation.fail(failure);
        }
    }
    if (opened.file.close() != 0) {
        operation.fail(errno);
    }
}

Deletion SoundFile::rewrite(std::size_t number, const Record& shown) const {
    const Operation operation(data_file_path(folder_, name_), Purpose::Write);
    // A read-only file refuses the deletion even where the folder would allow the rename: the
    // user made the file read-only to keep it as it is.
    OpenedFile opened = open_locked(operation, O_RDWR);
    if (!opened.file.valid()) {
        return Deletion::RecordMoved; // gone since the browser read it
    }
    const FileBytes current = read_whole(opened, operation);

    // A file with other names (hard links), or someone else's, keeps its identity only when it
    // is written in place; so does one in a folder where no new file can be made.
    const int folder = opened.folder.get();
    const bool shared = opened.status.st_nlink > 1 || opened.status.st_uid != ::geteuid();
    std::string temporary; // set while our new file exists
    FileDescriptor replacement;
    if (!shared) {
        remove_stale_temporaries(opened);
        const std::string name = temporary_name(opened.real_name);
        replacement =
            open_at(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (replacement.valid()) {
            temporary = name;
        } else if (errno != EACCES && errno != EPERM) {
            operation.fail(errno);
        }
    }
    const auto remove_temporary = [&] {
        if (!temporary.empty()) {
            ::unlinkat(folder, temporary.c_str(), 0);
            temporary.clear();
        }
    };

    try {
        if (!replacement.valid()) {
            // Everything that can fail before the file is touched is done first: the whole
            // new content is made in memory.
            std::string content;
            const Deletion deletion = write_without_record(
                current.view(), number, shown, [&](std::string_view piece) { content += piece; });
            if (deletion == Deletion::RecordMoved) {
                return deletion;
            }
            if (write_all(opened.file.get(), content, 0) != content.size() ||
                ::ftruncate(opened.file.get(), static_cast<off_t>(content.size())) != 0 ||
                ::fdatasync(opened.file.get()) != 0) {
                // The old content is still in memory: put it back, so that a failed deletion
                // leaves the file as it was, not part new and part old.
                const int failure = errno;
                if (write_all(opened.file.get(), current.view(), 0) == current.size) {
                    (void)!::ftruncate(opened.file.get(), static_cast<off_t>(current.size));
                }
                operation.fail(failure);
            }
            return Deletion::Done;
        }

        PieceWriter writer(replacement.get(), operation);
        const Deletion deletion = write_without_record(
            current.view(), number, shown, [&](std::string_view piece) { writer.add(piece); });
        if (deletion == Deletion::RecordMoved) {
            remove_temporary();
            return deletion;
        }
        writer.flush();
        if (::fchmod(replacement.get(), opened.status.st_mode & 07777) != 0) {
            operation.fail(errno);
        }
        // The file is ours (see above); its group may be one we belong to but do not make new
        // files with. A group we may not give it is not a failure: the permission bits are what
        // the user set.
        if (::fchown(replacement.get(), static_cast<uid_t>(-1), opened.status.st_gid) != 0 &&
            errno != EPERM) {
            operation.fail(errno);
        }
        throw_if_interrupted();
        if (::fsync(replacement.get()) != 0 || replacement.close() != 0 ||
            ::renameat(folder, temporary.c_str(), folder, opened.real_name.c_str()) != 0) {
            operation.fail(errno);
        }
        temporary.clear(); // it is the data file now
    } catch (...) {
        // Interrupted as much as failed: the old file stays, and no new one is left behind.
        remove_temporary();
        throw;
    }
    // The rename is only lasting once the folder is on the disk too. The new file is in place
    // by now, so a failure here is reported but removes nothing.
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EBADF) {
        operation.fail(errno);
    }
    return Deletion::Done;
}

} // namespace kiln::data

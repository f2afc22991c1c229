#include "data/sound_file.h"

#include "data/side_by_side.h"
#include "data/sound_file_format.h"
#include "core/run_time_error.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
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
//   EACCES, EPERM, EISDIR, ETXTBSY          75  access refused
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
// The name is matched without regard to case. SOUND.DTA is looked up first; failing that, the
// folder is searched for a name that equals it ignoring ASCII case, the smallest such name in
// byte order when there are several, so that all four operations always reach the same file.
// A new file is SOUND.DTA.
//
// Locking: two copies of the program may work in one folder. Every operation holds flock() on
// the folder that holds the data file (shared to read, exclusive to write) while it works. The
// lock is on the folder, not on the file, because a deletion replaces the file by a rename:
// a lock on the old file's inode would not stop a save that opened the name just before the
// rename from writing into the file that is about to go. A folder lock needs no extra file and
// works in a folder we may only read.

namespace kiln::data {

namespace {

constexpr std::string_view DataFileName = "SOUND.DTA";
// Temporary files of a deletion; a kill may leave one behind, and the next deletion removes
// it. The name says whose it is to anyone who finds it.
constexpr std::string_view TemporaryPrefix = ".SOUND.DTA-";
constexpr std::string_view TemporarySuffix = ".tmp";
// As many symbolic links as the system itself follows before giving up.
constexpr int MaxSymbolicLinkHops = 40;
// New files get these permissions, less the umask, as an ordinary program's files do.
constexpr mode_t NewFileMode = 0666;
// What is read first from a file that cannot say its size (a pipe, a device).
constexpr std::size_t UnknownSizeReadBytes = 1 << 16;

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
        return error::InternalError;
    }
}

[[noreturn]] void fail(int system_error, Purpose purpose, int line = __builtin_LINE()) {
    throw RunTimeError(error_number_for(system_error, purpose), line);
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
    // Closes now, so that a failure the system reports only at close is not lost.
    int close() { return ::close(std::exchange(descriptor_, -1)); }

private:
    int descriptor_ = -1;
};

FileDescriptor open_at(int folder, const std::string& name, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return FileDescriptor(descriptor);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(left, right, {}, lower, lower);
}

// The existing name in `folder` that is SOUND.DTA in some letter case, if any.
std::optional<std::string> find_data_file_name(int folder, Purpose purpose) {
    struct stat status {};
    const std::string exact(DataFileName);
    if (::fstatat(folder, exact.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return exact;
    }
    if (errno != ENOENT) {
        fail(errno, purpose);
    }
    const int listing_descriptor = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_descriptor < 0) {
        if (errno == EACCES) {
            // A folder we may enter but not list: only the exact name can be found there.
            return std::nullopt;
        }
        fail(errno, purpose);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_descriptor), &::closedir);
    if (!listing) {
        const int saved = errno;
        ::close(listing_descriptor);
        fail(saved, purpose);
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

std::pair<std::string, std::string> split_folder_and_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where the data file's bytes live: the folder and the name within it, after following
// symbolic links, so that a deletion replaces the file a link points to and not the link.
struct DataFileLocation {
    FileDescriptor folder;
    std::string name;
};

// A folder we may enter but not read is opened only as a path: it can still be worked in, but
// not listed, locked or synced.
FileDescriptor open_folder(int at, const char* path) {
    const int descriptor = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        return FileDescriptor(::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return FileDescriptor(descriptor);
}

DataFileLocation locate(const std::filesystem::path& folder_path, const std::string& given_name,
                        Purpose purpose) {
    DataFileLocation location;
    location.folder = open_folder(AT_FDCWD, folder_path.c_str());
    if (!location.folder.valid()) {
        // The folder itself not being there is a missing path, even when reading.
        fail(errno, Purpose::Write);
    }
    location.name = !given_name.empty() ? given_name
                                        : find_data_file_name(location.folder.get(), purpose)
                                              .value_or(std::string(DataFileName));

    for (int hop = 0;; ++hop) {
        struct stat status {};
        if (::fstatat(location.folder.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            !S_ISLNK(status.st_mode)) {
            return location;
        }
        if (hop == MaxSymbolicLinkHops) {
            fail(ELOOP, purpose);
        }
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(location.folder.get(), location.name.c_str(),
                                            target.data(), target.size());
        if (length < 0) {
            fail(errno, purpose);
        }
        target.resize(static_cast<std::size_t>(length));
        auto [target_folder, target_name] = split_folder_and_name(target);
        FileDescriptor next_folder = open_folder(location.folder.get(), target_folder.c_str());
        if (!next_folder.valid()) {
            fail(errno, Purpose::Write);
        }
        location.folder = std::move(next_folder);
        location.name = std::move(target_name);
    }
}

// Holds flock() on the data file's folder for the lifetime of an operation.
class FolderLock {
public:
    FolderLock(const FileDescriptor& folder, Purpose purpose) {
        const int mode = purpose == Purpose::Read ? LOCK_SH : LOCK_EX;
        while (::flock(folder.get(), mode) != 0) {
            // EBADF: a folder opened only as a path (see open_folder), which cannot be locked.
            if (errno == EBADF) {
                return;
            }
            if (errno != EINTR) {
                fail(errno, purpose);
            }
        }
    }
    // Nothing to undo here: the lock goes when the operation closes the folder's descriptor,
    // which it owns for exactly as long as this object lives.
};

// The whole file in memory, read with as few calls as the system allows.
struct FileBytes {
    std::unique_ptr<char[]> storage;
    std::size_t size = 0;
    std::string_view view() const { return {storage.get(), size}; }
};

// Copying a large file out of the system's cache costs about as much as reading its records
// once in memory, and shares out among threads as well; past a few, the memory sets the pace.
constexpr std::size_t BytesPerReadingThread = 1 << 20;
constexpr std::size_t MostReadingThreads = 4;

// Reads bytes [0, size) of a regular file into `target`, a part on each of `threads` threads.
// True when every byte came; false with errno 0 when the file turned out shorter (changed by
// a program that takes no lock), with the error otherwise.
bool read_in_parts(int file, char* target, std::size_t size, std::size_t threads) {
    struct PartResult {
        bool whole = false;
        int error = 0;
    };
    std::array<PartResult, MostReadingThreads> results{};
    side_by_side(threads, threads, [&](std::size_t part) {
        std::size_t at = size / threads * part;
        const std::size_t end = part + 1 == threads ? size : size / threads * (part + 1);
        while (at < end) {
            const ssize_t got = ::pread(file, target + at, end - at, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                results[part].error = got < 0 ? errno : 0;
                return;
            }
            at += static_cast<std::size_t>(got);
        }
        results[part].whole = true;
    });
    for (std::size_t part = 0; part < threads; ++part) {
        if (!results[part].whole) {
            errno = results[part].error;
            return false;
        }
    }
    return true;
}

FileBytes read_whole(const FileDescriptor& file, Purpose purpose) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail(errno, purpose);
    }
    const bool regular = S_ISREG(status.st_mode);
    // One byte more than the file holds, so that its end is seen by the first short read.
    std::size_t capacity =
        regular ? static_cast<std::size_t>(status.st_size) + 1 : UnknownSizeReadBytes;
    FileBytes bytes;
    try {
        bytes.storage = std::make_unique_for_overwrite<char[]>(capacity);
        const std::size_t threads =
            std::min({capacity / BytesPerReadingThread, processors_for_us(), MostReadingThreads});
        if (regular && threads > 1) {
            if (read_in_parts(file.get(), bytes.storage.get(), capacity - 1, threads)) {
                bytes.size = capacity - 1;
            } else if (errno != 0) {
                fail(errno, purpose);
            }
            // The reading below goes on from there: for whatever was added since, or, when
            // the file came up short, for all of it again.
            if (::lseek(file.get(), static_cast<off_t>(bytes.size), SEEK_SET) < 0) {
                fail(errno, purpose);
            }
        }
        for (;;) {
            if (bytes.size == capacity) {
                capacity *= 2;
                auto larger = std::make_unique_for_overwrite<char[]>(capacity);
                std::memcpy(larger.get(), bytes.storage.get(), bytes.size);
                bytes.storage = std::move(larger);
            }
            const ssize_t got =
                ::read(file.get(), bytes.storage.get() + bytes.size, capacity - bytes.size);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                fail(errno, purpose);
            }
            if (got == 0) {
                return bytes;
            }
            bytes.size += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory);
    }
}

// Writes all of `bytes`, at `position` when one is given (leaving the file offset alone), else
// at the file offset; false with errno set on failure (ENOSPC for a write that stopped short
// without saying why).
bool write_all(int file, std::string_view bytes, std::optional<off_t> position = std::nullopt) {
    while (!bytes.empty()) {
        const ssize_t written = position ? ::pwrite(file, bytes.data(), bytes.size(), *position)
                                         : ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        if (position) {
            *position += written;
        }
    }
    return true;
}

std::string temporary_name() {
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name(TemporaryPrefix);
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(static_cast<unsigned long long>(now) ^ ++serial);
    name += TemporarySuffix;
    return name;
}

bool is_temporary_name(std::string_view name) {
    return name.size() > TemporaryPrefix.size() + TemporarySuffix.size() &&
           name.starts_with(TemporaryPrefix) && name.ends_with(TemporarySuffix);
}

// Removes what killed deletions left behind. Only called under the exclusive lock, when no
// other copy of the program can be writing one.
void remove_stale_temporaries(const FileDescriptor& folder) {
    const int listing_descriptor = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_descriptor < 0) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_descriptor), &::closedir);
    if (!listing) {
        ::close(listing_descriptor);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        if (is_temporary_name(entry->d_name)) {
            ::unlinkat(folder.get(), entry->d_name, 0);
        }
    }
}

// Makes the new content of the file and hands it to a sink in pieces.
using ContentMaker = std::function<void(const ContentSink&)>;

// A file that is not an ordinary file (a device, a pipe) cannot be replaced by a rename
// without putting an ordinary file in its place, so it is written in place.
void write_in_place(const DataFileLocation& location, const ContentMaker& make_content) {
    FileDescriptor file =
        open_at(location.folder.get(), location.name, O_WRONLY | O_TRUNC | O_NONBLOCK);
    if (!file.valid()) {
        fail(errno, Purpose::Write);
    }
    make_content([&](std::string_view piece) {
        if (!write_all(file.get(), piece)) {
            fail(errno, Purpose::Write);
        }
    });
    if (file.close() != 0) {
        fail(errno, Purpose::Write);
    }
}

// Puts the new content in place of the file by writing a temporary file beside it and
// renaming it over the old one. Until the rename the old file is untouched; after it the new
// one is complete. Any failure removes the temporary file.
void replace_atomically(const DataFileLocation& location, const ContentMaker& make_content,
                        const struct stat* old_status) {
    const int folder = location.folder.get();
    std::string name;
    FileDescriptor file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        name = temporary_name();
        file = open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL,
                       old_status != nullptr ? S_IRUSR | S_IWUSR : NewFileMode);
        // A clash of names is the only failure worth another try.
        if (!file.valid() && (errno != EEXIST || attempt == 3)) {
            fail(errno, Purpose::Write);
        }
    }

    try {
        make_content([&](std::string_view piece) {
            if (!write_all(file.get(), piece)) {
                fail(errno, Purpose::Write);
            }
        });
        if (old_status != nullptr) {
            if (::fchmod(file.get(), old_status->st_mode & 07777) != 0) {
                fail(errno, Purpose::Write);
            }
            // Keeping the owner needs privileges we usually lack; the permission bits are
            // what matter to the user, so a refused owner change is not a failure.
            if (::fchown(file.get(), old_status->st_uid, old_status->st_gid) != 0) {
                static_cast<void>(::fchown(file.get(), static_cast<uid_t>(-1), old_status->st_gid));
            }
        }
        if (::fsync(file.get()) != 0 || file.close() != 0 ||
            ::renameat(folder, name.c_str(), folder, location.name.c_str()) != 0) {
            fail(errno, Purpose::Write);
        }
    } catch (...) {
        ::unlinkat(folder, name.c_str(), 0);
        throw;
    }
    // The rename is only lasting once the folder is on the disk too. The new file is in place
    // by now, so a failure here is reported but removes nothing.
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EBADF) {
        fail(errno, Purpose::Write);
    }
}

} // namespace

SoundFile::SoundFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

SoundFile SoundFile::named(std::filesystem::path path) {
    SoundFile file(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    file.name_ = path.filename().string();
    return file;
}

RecordTable SoundFile::load_records() const {
    const DataFileLocation location = locate(folder_, name_, Purpose::Read);
    const FolderLock lock(location.folder, Purpose::Read);
    const FileDescriptor file =
        open_at(location.folder.get(), location.name, O_RDONLY | O_NONBLOCK);
    if (!file.valid()) {
        if (errno == ENOENT) {
            return RecordTable::create(0);
        }
        fail(errno, Purpose::Read);
    }
    const FileBytes bytes = read_whole(file, Purpose::Read);
    const std::size_t count = count_records_in(bytes.view());
    RecordTable table = RecordTable::create(count);
    load_records_from(bytes.view(), count, table);
    return table;
}

std::size_t SoundFile::count_records() const {
    const DataFileLocation location = locate(folder_, name_, Purpose::Read);
    const FolderLock lock(location.folder, Purpose::Read);
    const FileDescriptor file =
        open_at(location.folder.get(), location.name, O_RDONLY | O_NONBLOCK);
    if (!file.valid()) {
        // No file yet means nothing saved yet: the browser shows that there are no records.
        if (errno == ENOENT) {
            return 0;
        }
        fail(errno, Purpose::Read);
    }
    return count_records_in(read_whole(file, Purpose::Read).view());
}

void SoundFile::load_records(std::size_t count, RecordTable& table) const {
    if (count == 0) {
        return;
    }
    const DataFileLocation location = locate(folder_, name_, Purpose::Read);
    const FolderLock lock(location.folder, Purpose::Read);
    const FileDescriptor file =
        open_at(location.folder.get(), location.name, O_RDONLY | O_NONBLOCK);
    if (!file.valid()) {
        fail(errno, Purpose::Read);
    }
    load_records_from(read_whole(file, Purpose::Read).view(), count, table);
}

void SoundFile::append_record(float beat, float duration) const {
    std::string line = record_line(beat, duration);
    const DataFileLocation location = locate(folder_, name_, Purpose::Write);
    const FolderLock lock(location.folder, Purpose::Write);
    const int folder = location.folder.get();
    // No O_APPEND: the line may have to go in front of an end-of-file mark (below), and the
    // folder lock already keeps other copies of the program from writing meanwhile.
    FileDescriptor file =
        open_at(folder, location.name, O_RDWR | O_CREAT | O_NONBLOCK, NewFileMode);
    bool readable = true;
    if (!file.valid() && errno == EACCES) {
        // A file we may write but not read can still take a record.
        file = open_at(folder, location.name, O_WRONLY | O_CREAT | O_NONBLOCK, NewFileMode);
        readable = false;
    }
    if (!file.valid()) {
        fail(errno, Purpose::Write);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail(errno, Purpose::Write);
    }
    const bool regular = S_ISREG(status.st_mode);
    const off_t old_size = status.st_size;

    // The line goes after the last byte, or, where the data ends at a byte 26 (the end-of-file
    // mark old editors leave), in front of that mark: behind it the record would never be read
    // again. The mark, and whatever stands after it, move along behind the new line.
    off_t position = old_size;
    std::string tail;
    if (regular && readable && old_size > 0) {
        const FileBytes bytes = read_whole(file, Purpose::Write);
        const std::string_view content = bytes.view();
        const std::size_t mark = content.find('\x1A');
        const std::size_t data_end = mark == std::string_view::npos ? content.size() : mark;
        if (mark != std::string_view::npos) {
            position = static_cast<off_t>(mark);
            tail = content.substr(mark);
        }
        // A last line without its CR LF would run into the new one ("440,5" and "300,2" make
        // "440,5300,2"), shifting the pairing of every number after it; end it first.
        if (data_end > 0 && content[data_end - 1] != '\r' && content[data_end - 1] != '\n') {
            line.insert(0, "\r\n");
        }
    }

    // One write call for the line (and the tail it moves). If anything goes wrong the file is
    // put back as it was, so no half line is left to shift the pairing of later records.
    const std::string out = line + tail;
    const auto give_up = [&](int system_error) {
        if (regular) {
            static_cast<void>(::ftruncate(file.get(), old_size));
            if (!tail.empty()) {
                static_cast<void>(write_all(file.get(), tail, position));
            }
        }
        fail(system_error, Purpose::Write);
    };
    if (!write_all(file.get(), out, regular ? std::optional(position) : std::nullopt)) {
        give_up(errno);
    }
    // Some file systems report a full disk only when the data reaches it.
    if (regular && ::fdatasync(file.get()) != 0) {
        give_up(errno);
    }
    if (file.close() != 0) {
        fail(errno, Purpose::Write);
    }
}

void SoundFile::rewrite_records(const RecordTable& table, std::size_t count,
                                std::size_t skip) const {
    const DataFileLocation location = locate(folder_, name_, Purpose::Write);
    const FolderLock lock(location.folder, Purpose::Write);
    const int folder = location.folder.get();

    struct stat status {};
    const bool exists = ::fstatat(folder, location.name.c_str(), &status, 0) == 0;
    if (!exists && errno != ENOENT) {
        fail(errno, Purpose::Write);
    }
    try {
        if (exists && !S_ISREG(status.st_mode)) {
            write_in_place(location, [&](const ContentSink& sink) {
                write_rewritten_content(table, count, skip, {}, sink);
            });
            return;
        }

        FileBytes current;
        if (exists) {
            // A read-only file refuses the deletion even where the folder would allow the
            // rename: the user made the file read-only to keep it as it is.
            if (!open_at(folder, location.name, O_WRONLY | O_NONBLOCK).valid()) {
                fail(errno, Purpose::Write);
            }
            // Read again under the lock: another copy may have saved records since our table
            // was loaded, and they are kept.
            const FileDescriptor file = open_at(folder, location.name, O_RDONLY | O_NONBLOCK);
            if (!file.valid()) {
                fail(errno, Purpose::Write);
            }
            current = read_whole(file, Purpose::Write);
        }
        remove_stale_temporaries(location.folder);
        replace_atomically(
            location,
            [&](const ContentSink& sink) {
                write_rewritten_content(table, count, skip, current.view(), sink);
            },
            exists ? &status : nullptr);
    } catch (const std::bad_alloc&) {
        throw RunTimeError(error::OutOfMemory);
    }
}

} // namespace kiln::data

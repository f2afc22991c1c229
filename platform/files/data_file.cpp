// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/data_file.h"

#include "core/ascii.h"
#include "core/interruption.h"
#include "core/run_time_error.h"
#include "data/record_text.h"
#include "platform/files/atomic_file.h"
#include "platform/files/folder_entry.h"
#include "platform/files/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sys/file.h>
#include <unistd.h>

// Copies of the program may work on one file through any folder, link or letter case. Every
// operation holds flock() on the file itself, shared to read and exclusive from the start to
// change it, so every name of one file shares one lock. A change may replace the file by a
// rename while another copy waits for the old file's lock: once it has the lock, that copy
// looks whether the name still leads to the file it locked, and starts again if not.
//
// A change that does not replace the file by a rename writes past the end of the data while it
// works (behind a byte 26, which ends the data for every reader), and what it writes there
// starts with a header: Mark, where the change's own bytes begin (the file's
// length when it began), where its new bytes go, where they end, where its own bytes end,
// and a checksum of these. Two kinds:
//   - a save at the very end: a byte 26 and zeros where its lines go, and the header; then
//     the lines but their first byte; then that byte, which makes them data all at once.
//   - a rewrite in place (a deletion, or a save in front of a tail, in a file that is not
//     to be replaced): the header, the front as it is (the old image), the new bytes, then
//     checksums of what comes before the front and of all that. Once that is on the disk,
//     the new bytes go over the front in order, a byte 26 after them, and the file is cut.
// Every copy reads the file with these applied or taken out (view_of()). A rewrite is applied
// only where the file proves that nothing else touched it since: the bytes before the front
// are as they were, and the front is what writing the new bytes over the old image, in order,
// leaves wherever it stopped. Bytes appended after a change's own are kept after its result.

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits on every target");

namespace kiln::files {

namespace {

using system::Descriptor;
using namespace std::chrono_literals;
using Sink = data::ContentSink;

constexpr std::string_view DataFileName = "SOUND.DTA";
constexpr off_t PieceBytes = static_cast<off_t>(DataPieceBytes);
// A search reads smaller pieces, which stay in the processor's cache while it looks at them.
constexpr off_t SearchBytes = 64 << 10;
// The most of the data's end a save reads to find where its line goes.
constexpr off_t LargestSaveWindow = 16 << 20;
constexpr std::string_view Mark = "\x1a\r\nKiln change ";
constexpr off_t HeaderBytes = static_cast<off_t>(Mark.size()) + 5 * 17 + 1; // 5 fields, CR LF
constexpr off_t TrailerBytes = 2 * 17 + 1;
constexpr std::uint64_t ChecksumStart = 0xcbf29ce484222325ULL;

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

// 64-bit FNV-1a: enough to tell a whole record from a torn or an edited one.
std::uint64_t checksum(std::string_view bytes, std::uint64_t sum = ChecksumStart) {
    for (const char byte : bytes) {
        sum = (sum ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    return sum;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// What a change writes where the file grows by `size` bytes before its header: a byte 26, which
// ends the data there, then zeros.
std::string filler(off_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!bytes.empty()) {
        bytes[0] = data::EndOfDataByte;
    }
    return bytes;
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    return (folder.empty() || folder == "." ? std::filesystem::path(name) : folder / name);
}

std::vector<std::string> held_notices;

// One operation on the data file: its path, its reads, and the failures that name it.
struct Operation {
    std::string path;
    Purpose purpose;
    User user;

    // When a wait for another copy's lock that starts now ends in error 75.
    std::chrono::steady_clock::time_point give_up_at() const {
        return std::chrono::steady_clock::now() + (user == User::Editor ? 10s : 30s);
    }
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
    // Says `what` about the file once in the program's life: on standard error, or kept
    // for the editor to say later.
    void say(const std::string& what) const {
        static std::set<std::string> said;
        const std::string line =
            std::string(program_invocation_short_name) + ": " + path + ": " + what;
        if (said.insert(line).second) {
            user == User::Editor ? held_notices.push_back(line)
                                 : (void)std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    std::string read(int file, off_t at, off_t size) const {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        check(system::read_exact(file, bytes.data(), bytes.size(), at), FailSite::FileRead);
        return bytes;
    }
    // Gives bytes [at, at + size) to `sink` a piece at a time, in one buffer.
    void copy(int file, off_t at, off_t size, const Sink& sink) const {
        std::string piece;
        for (off_t done = 0; done < size; done += PieceBytes) {
            throw_if_interrupted();
            piece.resize(static_cast<std::size_t>(std::min(size - done, PieceBytes)));
            check(system::read_exact(file, piece.data(), piece.size(), at + done),
                  FailSite::FileRead);
            sink(piece);
        }
    }
    std::uint64_t sum(int file, off_t at, off_t size, std::uint64_t sum = ChecksumStart) const {
        copy(file, at, size, [&](std::string_view piece) { sum = checksum(piece, sum); });
        return sum;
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
        Operation{exact, Purpose::Write, User::Command}.fail(failure.value(), FailSite::FileFind);
    }
    return joined(folder, found.value_or(std::string(DataFileName)));
}

// Takes flock() on the open file, waiting while another copy holds it, until `give_up_at`.
// The wait backs off as git's lock does (the tries squared, in milliseconds, give or take a
// quarter), but looks at least every 50 ms, so that it sees the lock free and Ctrl-C, which
// another thread notes, without delay.
void lock(int file, int mode, const Operation& operation,
          std::chrono::steady_clock::time_point give_up_at, bool& said) {
    static std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
    const auto start = std::chrono::steady_clock::now();
    for (long tries = 1; ::flock(file, mode | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            operation.fail(errno, FailSite::FileLock);
        }
        throw_if_interrupted();
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up_at) {
            operation.refuse("in use by another program", FailSite::FileLockWait);
        }
        if (!said && operation.user == User::Command && now - start >= 1s) {
            said = true;
            std::fprintf(stderr, "%s: %s: waiting for another program that is using it\n",
                         program_invocation_short_name, operation.path.c_str());
        }
        const auto quarters = static_cast<long>(750 + jitter() % 500);
        const timespec pause{0, std::min(tries * tries, 50L) * quarters * 1000};
        ::nanosleep(&pause, nullptr);
    }
    throw_if_interrupted();
}

// The data file opened and locked, with the folder of the real file (after every link).
struct OpenedFile {
    Descriptor file; // not valid when the file does not exist
    FolderEntry entry;
    struct stat status {};
};

// Opens the data file with `flags` and locks it. A file that is not a regular one (a device,
// a pipe, a folder) is refused before anything is read or written: none of them can hold
// records, and writing into a device could destroy what it holds.
OpenedFile open_locked(const Operation& operation, int flags) {
    const auto give_up_at = operation.give_up_at();
    bool said = false;
    for (;;) {
        OpenedFile opened{Descriptor(), resolve(operation.path)};
        const int folder = opened.entry.folder.fd();
        const char* name = opened.entry.name.c_str();
        struct stat now {};
        if (opened.entry.error == 0) {
            if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)) {
                operation.refuse("not a regular file", FailSite::FileNotRegular);
            }
            opened.file = Descriptor(system::open_at(folder, name, flags & ~O_CREAT));
            if (opened.file.fd() < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
                // A new file's name lasts only once its folder is on the disk.
                opened.file = Descriptor(system::open_at(folder, name, flags | O_EXCL));
                if (opened.file.fd() < 0 && errno == EEXIST) {
                    continue; // made by another copy a moment ago
                }
                operation.check(opened.file.fd() < 0 ? 0 : system::sync_folder(folder),
                                FailSite::FileOpen);
            }
        }
        const int failure = opened.entry.error != 0 ? opened.entry.error : errno;
        if (opened.file.fd() < 0 && failure == ENOENT && (flags & O_CREAT) == 0) {
            return opened; // no file: the caller decides what that means
        }
        if (opened.file.fd() < 0 && failure == ELOOP && opened.entry.error == 0 &&
            std::chrono::steady_clock::now() < give_up_at) {
            continue; // a link put in its place since it was resolved
        }
        operation.check(opened.file.fd() < 0                             ? failure
                        : ::fstat(opened.file.fd(), &opened.status) != 0 ? errno
                                                                         : 0,
                        FailSite::FileOpen);
        if (!S_ISREG(opened.status.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
        lock(opened.file.fd(), operation.purpose == Purpose::Write ? LOCK_EX : LOCK_SH, operation,
             give_up_at, said);
        if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(now, opened.status)) {
            opened.status = now; // as it is now that no other copy changes it
            return opened;
        }
        // Replaced or removed while we waited for its lock: the name leads elsewhere now.
        if (std::chrono::steady_clock::now() >= give_up_at) {
            operation.refuse("changed while it was being opened", FailSite::FileChanged);
        }
    }
}

// Where the data ends: the first byte 26, or the file's end. Every byte is looked at, so the
// search looks for that byte alone.
off_t data_end(int file, off_t size, const Operation& operation) {
    std::string piece(static_cast<std::size_t>(std::min(size, SearchBytes)), '\0');
    for (off_t at = 0; at < size; at += SearchBytes) {
        throw_if_interrupted();
        const auto length = static_cast<std::size_t>(std::min(size - at, SearchBytes));
        operation.check(system::read_exact(file, piece.data(), length, at), FailSite::FileRead);
        if (const void* mark = std::memchr(piece.data(), data::EndOfDataByte, length)) {
            return at + (static_cast<const char*>(mark) - piece.data());
        }
    }
    return size;
}

// A change's header (see the top of this file).
struct Header {
    off_t own = 0;    // where the change's own bytes begin: the file's length when it began
    off_t from = 0;   // where its new bytes go
    off_t length = 0; // where they end: the file's new length
    off_t end = 0;    // where its own bytes end

    std::string text() const {
        std::string text = std::string(Mark) + hex(static_cast<std::uint64_t>(own)) + " " +
                           hex(static_cast<std::uint64_t>(from)) + " " +
                           hex(static_cast<std::uint64_t>(length)) + " " +
                           hex(static_cast<std::uint64_t>(end)) + " ";
        return text + hex(checksum(text)) + "\r\n";
    }
    // The header `text` is, if it is a whole one.
    static std::optional<Header> parse(std::string_view text) {
        off_t fields[4] = {};
        for (std::size_t field = 0; field < 4 && text.size() == HeaderBytes; ++field) {
            const char* start = text.data() + Mark.size() + 17 * field;
            std::from_chars(start, start + 16, fields[field], 16);
        }
        const Header header{fields[0], fields[1], fields[2], fields[3]};
        return header.from <= header.length && header.own <= header.end && header.text() == text
                   ? std::optional(header)
                   : std::nullopt;
    }
};

// Whether `tail`, which runs to the file's end, is a change's first write cut short: a byte
// 26 and zeros where its lines or new bytes were to go, and the start of its header (two bytes
// at least without the zeros, so that a lone byte 26 is never taken for one).
bool cut_short_header(std::string_view tail) {
    const std::size_t zeros =
        tail.size() > 1 && tail[1] == '\0' ? tail.find_first_not_of('\0', 1) : 0;
    const std::string_view rest = tail.substr(std::min(zeros, tail.size()));
    const std::size_t mark = std::min(rest.size(), Mark.size());
    return (zeros > 0 || mark >= 2) && rest.substr(0, mark) == Mark.substr(0, mark) &&
           rest.find_first_not_of("0123456789abcdef \r\n", mark) == std::string_view::npos;
}

struct Span {
    off_t at = 0;
    off_t size = 0;
};

// The file as every copy reads it: pieces of the file, in order.
struct View {
    std::vector<Span> spans;
    bool unproven = false; // a whole rewrite that the file does not prove its own
    off_t end_of_data = 0; // where the data ends, when the view is the file's bytes as they are
    bool identity(off_t size) const {
        return spans.size() == 1 ? spans[0].at == 0 && spans[0].size == size : size == 0;
    }
};

// Whether the front [from, from + size) is what writing the new bytes, then a byte 26, over
// the old image at `image`, in order, leaves wherever the writing stopped.
bool left_by_rewrite(int file, const Header& rewrite, off_t image, off_t size,
                     const Operation& operation) {
    const off_t fresh = rewrite.length - rewrite.from;
    bool writing = true;
    for (off_t at = 0; at < size; at += PieceBytes) {
        const off_t piece = std::min(size - at, PieceBytes);
        const std::string front = operation.read(file, rewrite.from + at, piece);
        const std::string old = operation.read(file, image + at, piece);
        std::string written = old;
        if (at < fresh) {
            written.replace(0, static_cast<std::size_t>(std::min(piece, fresh - at)),
                            operation.read(file, image + size + at, std::min(piece, fresh - at)));
        }
        if (fresh < size && fresh >= at && fresh < at + piece) {
            written[static_cast<std::size_t>(fresh - at)] = data::EndOfDataByte;
        }
        const auto first = writing
                               ? std::mismatch(front.begin(), front.end(), written.begin()).first
                               : front.begin();
        writing = first == front.end();
        if (!std::equal(first, front.end(), old.begin() + (first - front.begin()))) {
            return false;
        }
    }
    return true;
}

// Reads what changes left past the end of the data: what is theirs there goes, and the last
// whole rewrite is applied where the file proves it.
View view_of(int file, off_t size, off_t end_of_data, const Operation& operation) {
    View view{{}, false, end_of_data};
    std::vector<Span> theirs;
    std::optional<Header> rewrite;
    for (off_t at = end_of_data; at < size;) {
        const std::string piece =
            operation.read(file, at, std::min(size - at, SearchBytes + HeaderBytes));
        const std::size_t found = piece.find(Mark);
        if (found == std::string::npos) {
            at = at + static_cast<off_t>(piece.size()) == size ? size : at + SearchBytes;
            continue;
        }
        const off_t mark = at + static_cast<off_t>(found);
        std::optional<Header> header =
            Header::parse(operation.read(file, mark, std::min(HeaderBytes, size - mark)));
        // A save's header stands where its lines end, a rewrite's past its front: where it
        // stands elsewhere, the bytes before it moved (a line put in front, one taken out),
        // and its fields are read as moved with them.
        const off_t moved = header ? mark - std::max(header->own, header->length) : 0;
        const bool save = header &&
                          header->end - header->own == header->length - header->own + HeaderBytes &&
                          header->from == header->own;
        if (!header) {
            at = mark + 1;
            continue;
        }
        Header& placed = *header;
        placed = {placed.own + moved, placed.from + moved, placed.length + moved,
                  placed.end + moved};
        if (save) { // undone unless its first byte is in place
            const bool done =
                placed.own < at || operation.read(file, placed.own, 1)[0] != data::EndOfDataByte;
            theirs.push_back(done ? Span{mark, HeaderBytes}
                                  : Span{placed.own, placed.end - placed.own});
            at = placed.end;
            continue;
        }
        const off_t front = mark - placed.from;
        const off_t image = mark + HeaderBytes;
        if (placed.end != image + front + placed.length - placed.from + TrailerBytes) {
            at = mark + 1; // not a header this program writes
            continue;
        }
        // Its own bytes run to its end once its first steps made room for them (unwritten
        // ones read as zeros), else to its header: what follows then was appended by hand,
        // unless it is its old image, cut short by hand.
        off_t end = placed.end;
        if (size >= end) {
            const std::string trailer = operation.read(file, end - TrailerBytes, TrailerBytes);
            const std::uint64_t sum =
                operation.sum(file, mark, HeaderBytes + front + placed.length - placed.from);
            if (trailer.substr(17) == hex(sum) + "\r\n") {
                rewrite = moved == 0 ? header : std::nullopt;
                view.unproven = moved != 0;
            } else if (trailer.back() != '\0') {
                at = mark + 1; // not what it says it is: left as it stands
                continue;
            }
        } else {
            const off_t seen = std::min(size - image, front);
            const bool cut = placed.from >= 0 && operation.read(file, image, seen) ==
                                                     operation.read(file, placed.from, seen);
            end = cut ? size : image;
        }
        // Where the file grows, the zeros before the header are the change's own too, until
        // its new bytes are written over them.
        const off_t own =
            placed.own < mark && placed.own >= at &&
                    operation.read(file, placed.own, mark - placed.own) == filler(mark - placed.own)
                ? placed.own
                : mark;
        theirs.push_back({own, end - own});
        at = end;
    }
    // A change's first write cut short at the file's end.
    const off_t kept =
        theirs.empty() || theirs.back().at + theirs.back().size != size ? size : theirs.back().at;
    const off_t tail = std::min(kept - end_of_data, HeaderBytes + 4096);
    const std::string last = operation.read(file, kept - tail, tail);
    for (std::size_t at = last.find(data::EndOfDataByte); at != std::string::npos;
         at = last.find(data::EndOfDataByte, at + 1)) {
        if (cut_short_header(std::string_view(last).substr(at))) {
            theirs.push_back({kept - tail + static_cast<off_t>(at), tail - static_cast<off_t>(at)});
            break;
        }
    }
    std::sort(theirs.begin(), theirs.end(), [](Span a, Span b) { return a.at < b.at; });
    off_t from = 0;
    if (rewrite) {
        const off_t front = std::max(rewrite->own, rewrite->length) - rewrite->from;
        const off_t image = std::max(rewrite->own, rewrite->length) + HeaderBytes;
        if (operation.read(file, rewrite->end - TrailerBytes, 16) ==
                hex(operation.sum(file, 0, rewrite->from)) &&
            left_by_rewrite(file, *rewrite, image, front, operation)) {
            view = {
                {{0, rewrite->from}, {image + front, rewrite->length - rewrite->from}}, false, -1};
            from = rewrite->end;
        } else {
            view.unproven = true;
        }
    }
    for (const Span& span : theirs) {
        if (span.at + span.size > from) {
            view.spans.push_back({from, span.at - from});
            from = span.at + span.size;
        }
    }
    view.spans.push_back({from, size - from});
    std::erase_if(view.spans, [](Span span) { return span.size <= 0; });
    return view;
}

// Whether nothing wrote the file between two looks at it: every write or cut sets the time of
// its last change. (The time of its last change of status is no sign: a rename over its name
// sets that too, and leaves the file read on as it was.)
bool unchanged(const struct stat& now, const struct stat& before) {
    return now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// Gives the bytes of `view` to `sink` a piece at a time. For a reader (`locked`: the file's
// status once it was locked), only those before the first byte 26, each piece read under the
// lock and given with the lock let go, which is taken again for the next.
void give(int file, const View& view, const Sink& sink, const Operation& operation,
          const struct stat* locked = nullptr) {
    bool unlocked = false;
    bool said = false;
    for (const Span& span : view.spans) {
        for (off_t done = 0; done < span.size; done += PieceBytes) {
            throw_if_interrupted();
            if (std::exchange(unlocked, false)) {
                lock(file, LOCK_SH, operation, operation.give_up_at(), said);
                struct stat now {};
                operation.check(::fstat(file, &now) != 0 ? errno : 0, FailSite::FileOpen);
                if (!unchanged(now, *locked)) {
                    operation.refuse("written by another program while it was being read",
                                     FailSite::FileWrittenWhileRead);
                }
            }
            const std::string piece =
                operation.read(file, span.at + done, std::min(span.size - done, PieceBytes));
            const std::size_t mark =
                locked != nullptr ? piece.find(data::EndOfDataByte) : piece.npos;
            unlocked = locked != nullptr && ::flock(file, LOCK_UN) == 0;
            if (mark != 0) {
                sink(std::string_view(piece).substr(0, mark));
            }
            if (mark != piece.npos) {
                return;
            }
        }
    }
}

std::string contents_of(int file, const View& view, const Operation& operation) {
    std::string bytes;
    give(
        file, view, [&](std::string_view piece) { bytes += piece; }, operation);
    return bytes;
}

// Where a save's line goes in data that ends at `end`, read a piece at a time: never the
// whole file unless its last record needs it.
data::SaveSpot find_save_spot(int file, off_t end, const Operation& operation) {
    for (off_t window = 4096;; window *= 2) {
        const off_t start = std::max<off_t>(0, end - window);
        const std::string piece = operation.read(file, start, end - start);
        if (const auto spot = data::save_spot(piece, start == 0)) {
            return {static_cast<std::size_t>(start) + spot->position, spot->line_end_first};
        }
        if (window >= LargestSaveWindow) {
            // A last record only the whole of a huge file could place (megabytes without a
            // comma or a line end): the line goes where the data ends, after a line end.
            const bool ended = piece.empty() || piece.back() == '\r' || piece.back() == '\n';
            return {static_cast<std::size_t>(end), !ended};
        }
    }
}

// Gives a change's new bytes to the sink; false when there is nothing to write after all.
using Produce = std::function<bool(const Sink&)>;

// A rewrite in place (see the top of this file), of a file of `size` bytes: a failure before
// its record is on the disk cuts the file back; one after it leaves the record to be read.
void rewrite_in_place(int file, off_t size, off_t from, off_t length, const Produce& produce,
                      const Operation& operation) {
    const off_t mark = std::max(size, length);
    const Header header{size, from, length,
                        mark + HeaderBytes + (mark - from) + (length - from) + TrailerBytes};
    std::uint64_t sum = checksum(header.text());
    off_t at = mark + HeaderBytes;
    int failure = 0;
    const Sink put = [&](std::string_view bytes) {
        throw_if_interrupted();
        failure = failure != 0 ? failure : system::write_all(file, bytes, at);
        at += static_cast<off_t>(bytes.size());
        sum = checksum(bytes, sum);
    };
    try {
        failure = system::write_all(file, filler(mark - size) + header.text(), size);
        operation.check(failure != 0 ? failure : system::truncate(file, header.end),
                        FailSite::FileNewBytes);
        operation.copy(file, from, mark - from, put);
        produce(put);
        const std::string trailer = hex(operation.sum(file, 0, from)) + " " + hex(sum) + "\r\n";
        put(trailer);
        operation.check(failure != 0 ? failure : system::sync_data(file), FailSite::FileNewBytes);
    } catch (...) {
        system::truncate(file, size);
        throw;
    }
    const off_t fresh = mark + HeaderBytes + (mark - from);
    for (off_t done = 0; done < length - from && failure == 0; done += PieceBytes) {
        const off_t piece = std::min(length - from - done, PieceBytes);
        failure = system::write_all(file, operation.read(file, fresh + done, piece), from + done);
    }
    if (failure == 0 && size > length) {
        failure = system::write_all(file, std::string(1, data::EndOfDataByte), length);
    }
    failure = failure != 0 ? failure : system::sync_data(file);
    failure = failure != 0 ? failure : system::truncate(file, length);
    operation.check(failure != 0 ? failure : system::sync_data(file), FailSite::FileRewriteInPlace);
}

// Puts the bytes `produce` gives in place of the file's from `from` on: into a new file that
// replaces it by a rename where that keeps all the file is, else in place. `length`, when
// known, is the file's new length.
bool commit_change(const OpenedFile& opened, const Operation& operation, off_t from,
                   std::optional<off_t> length, const Produce& produce) {
    const int file = opened.file.fd();
    const struct stat& status = opened.status;
    // A file with other names (hard links), or someone else's, keeps what it is only when it
    // is written in place; so does one in a folder where no new file can be made.
    if (status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        AtomicFile replacement(opened.entry.folder.fd(), opened.entry.name, S_IRUSR | S_IWUSR);
        const int made = replacement.error();
        if (made == 0) {
            int failure = 0;
            const Sink sink = [&](std::string_view piece) {
                throw_if_interrupted();
                failure = failure != 0 ? failure : replacement.write(piece);
            };
            operation.copy(file, 0, from, sink);
            if (!produce(sink)) {
                return false;
            }
            operation.check(failure, FailSite::FileNewBytes);
            // Its group may be one we belong to but make no new files with. A group we may
            // not give it is no failure: the permission bits are what the user set.
            const int fd = replacement.descriptor();
            failure = system::change_mode(fd, status.st_mode & 07777);
            const int grouped = failure != 0 ? 0 : system::change_group(fd, status.st_gid);
            operation.check(failure != 0       ? failure
                            : grouped == EPERM ? 0
                                               : grouped,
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
    struct stat now {};
    operation.check(::fstat(file, &now) != 0 ? errno : 0, FailSite::FileOpen);
    rewrite_in_place(file, now.st_size, from, *length, produce, operation);
    return true;
}

// A save at the very end (see the top of this file): a failure before its lines are on the
// disk cuts the file back; what is left of the header afterwards is dropped by the next change.
void append_in_place(int file, off_t size, const std::string& lines, const Operation& operation) {
    const off_t end = size + static_cast<off_t>(lines.size());
    const Header header{size, size, end, end + HeaderBytes};
    int failure = system::write_all(file, filler(end - size) + header.text(), size);
    failure = failure != 0 ? failure : system::write_all(file, lines.substr(1), size + 1);
    failure = failure != 0 ? failure : system::write_all(file, lines.substr(0, 1), size);
    failure = failure != 0 ? failure : system::sync_data(file);
    if (failure != 0) {
        system::truncate(file, size);
        operation.fail(failure, FailSite::FileSave);
    }
    system::truncate(file, end);
}

class DiskFile final : public DataFile {
public:
    DiskFile(std::filesystem::path folder, std::string name, User user)
        : folder_(std::move(folder)), name_(std::move(name)), user_(user) {}

    data::RecordTable load_records() override;
    void read_data(const Sink& sink) override;
    void append_records(std::span<const data::Record> records) override;
    data::Deletion rewrite_records(std::size_t number, const data::Record& shown) override;
    bool is_reached_by(int folder, const std::string& name) const override;

private:
    Operation operation(Purpose purpose) const {
        return {name_.empty() ? find_data_file(folder_) : joined(folder_, name_), purpose, user_};
    }
    // The file opened with `flags` and locked, and how every copy reads it; with `whole`, all
    // of that read into it.
    OpenedFile open(const Operation& operation, int flags, View& view,
                    std::string* whole = nullptr);

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
    User user_;
};

OpenedFile DiskFile::open(const Operation& operation, int flags, View& view, std::string* whole) {
    OpenedFile opened = open_locked(operation, flags);
    const int file = opened.file.fd();
    const off_t size = opened.status.st_size;
    if (file < 0) {
        return opened;
    }
    if (whole != nullptr) {
        *whole = operation.read(file, 0, size);
    }
    const off_t end =
        whole != nullptr
            ? static_cast<off_t>(std::min(whole->find(data::EndOfDataByte), whole->size()))
            : data_end(file, size, operation);
    view = view_of(file, size, end, operation);
    if (view.unproven) {
        operation.say("a change cut short in it does not fit what the file now holds, so the "
                      "file is read as it stands and the next change drops it");
    }
    if (whole != nullptr && !view.identity(size)) {
        *whole = contents_of(file, view, operation);
    }
    return opened;
}

// Runs `work`, which reads the file's data as records, naming the file in a failure that does
// not name it (error 62 names only the line).
template <typename Work> decltype(auto) naming_the_file(const Operation& operation, Work&& work) {
    try {
        return work();
    } catch (const RunTimeError& failure) {
        FileContext context = failure.file().value_or(FileContext{});
        if (!context.path.empty()) {
            throw;
        }
        context.path = operation.path;
        throw RunTimeError(failure.number(), failure.site(), std::move(context));
    }
}

data::RecordTable DiskFile::load_records() {
    return out_of_memory_is_error_7(FailSite::FileMemory, [&] {
        const Operation reading = operation(Purpose::Read);
        std::string bytes;
        // The lock is let go before the bytes are read as records: that works on this copy
        // alone, and a large file's reading would otherwise keep a save waiting.
        View view;
        open(reading, O_RDONLY, view, &bytes);
        return naming_the_file(reading, [&] { return data::read_records_from(bytes); });
    });
}

void DiskFile::read_data(const Sink& sink) {
    out_of_memory_is_error_7(FailSite::FileMemory, [&] {
        const Operation reading = operation(Purpose::Read);
        View view;
        const OpenedFile opened = open(reading, O_RDONLY, view);
        if (opened.file.fd() >= 0) {
            naming_the_file(reading,
                            [&] { give(opened.file.fd(), view, sink, reading, &opened.status); });
        }
    });
}

bool DiskFile::is_reached_by(int folder, const std::string& name) const {
    struct stat here {};
    struct stat theirs {};
    struct stat ours {};
    std::string path;
    try {
        path = operation(Purpose::Read).path;
    } catch (const RunTimeError&) {
        return false; // no folder to find the data file in: nothing there to reach
    }
    const FolderEntry data = resolve(path);
    const bool in_its_folder = ::fstat(folder, &here) == 0 && data.folder.fd() >= 0 &&
                               ::fstat(data.folder.fd(), &ours) == 0 && same_file(here, ours);
    if ((in_its_folder && name == data.name) ||
        (::fstatat(folder, name.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(data.folder.fd(), data.name.c_str(), &ours, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(theirs, ours))) {
        return true;
    }
    // A new file the lookup would find: SOUND.DTA in any letter case in our folder.
    return name_.empty() && equals_ignoring_ascii_case(name, DataFileName) &&
           ::stat(folder_.empty() ? "." : folder_.c_str(), &ours) == 0 && same_file(here, ours);
}

void DiskFile::append_records(std::span<const data::Record> records) {
    if (records.empty()) {
        return;
    }
    out_of_memory_is_error_7(FailSite::FileSaveMemory, [&] {
        const Operation saving = operation(Purpose::Write);
        std::string lines;
        for (const data::Record& record : records) {
            lines += data::record_line(record.beat, record.duration);
        }
        View view;
        OpenedFile opened = open(saving, O_RDWR | O_CREAT, view);
        const int file = opened.file.fd();
        off_t size = opened.status.st_size;
        // Nothing but what a change cut short left after the file's own bytes: it goes first.
        if (view.spans.size() == 1 && view.spans[0].at == 0 && view.spans[0].size < size) {
            size = view.spans[0].size;
            saving.check(system::truncate(file, size), FailSite::FileRecovery);
        }
        if (view.identity(size)) {
            const data::SaveSpot spot = find_save_spot(file, view.end_of_data, saving);
            lines.insert(0, spot.line_end_first ? data::LineEnd : "");
            const auto at = static_cast<off_t>(spot.position);
            struct stat now {};
            saving.check(::fstat(file, &now) != 0 ? errno : 0, FailSite::FileOpen);
            if (at == size && now.st_size == size) {
                append_in_place(file, size, lines, saving);
            } else {
                // In front of blank space or a byte 26: the bytes from there on go after the line.
                commit_change(opened, saving, at, now.st_size + static_cast<off_t>(lines.size()),
                              [&](const Sink& sink) {
                                  sink(lines);
                                  saving.copy(file, at, now.st_size - at, sink);
                                  return true;
                              });
            }
        } else {
            // Read as a change cut short leaves it, and written whole with the lines in it.
            std::string bytes = contents_of(file, view, saving);
            const std::size_t end = std::min(bytes.find(data::EndOfDataByte), bytes.size());
            const data::SaveSpot spot =
                *data::save_spot(std::string_view(bytes).substr(0, end), true);
            bytes.insert(spot.position,
                         (spot.line_end_first ? std::string(data::LineEnd) : "") + lines);
            commit_change(opened, saving, 0, static_cast<off_t>(bytes.size()),
                          [&](const Sink& sink) {
                              sink(bytes);
                              return true;
                          });
        }
        saving.check(opened.file.close(), FailSite::FileClose);
    });
}

data::Deletion DiskFile::rewrite_records(std::size_t number, const data::Record& shown) {
    return out_of_memory_is_error_7(FailSite::FileDeletionMemory, [&] {
        const Operation deleting = operation(Purpose::Write);
        // A read-only file refuses the deletion even where the folder would allow the rename:
        // the user made the file read-only to keep it as it is.
        View view;
        std::string current;
        const OpenedFile opened = open(deleting, O_RDWR, view, &current);
        if (opened.file.fd() < 0) {
            return data::Deletion::RecordMoved; // gone since the browser read it
        }
        return commit_change(opened, deleting, 0, std::nullopt,
                             [&](const Sink& sink) {
                                 return data::write_without_record(current, number, shown, sink) ==
                                        data::Deletion::Done;
                             })
                   ? data::Deletion::Done
                   : data::Deletion::RecordMoved;
    });
}

} // namespace

std::shared_ptr<DataFile> open_data_file(std::filesystem::path folder, User user) {
    return std::make_shared<DiskFile>(std::move(folder), std::string(), user);
}

std::shared_ptr<DataFile> open_named_data_file(std::filesystem::path path, User user) {
    return std::make_shared<DiskFile>(path.has_parent_path() ? path.parent_path() : ".",
                                      path.filename().string(), user);
}

std::vector<std::string> take_held_notices() {
    return std::exchange(held_notices, {});
}

} // namespace kiln::files

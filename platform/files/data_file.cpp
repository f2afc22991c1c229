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
#include <fcntl.h>
#include <functional>
#include <limits>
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
// works, from where the file ended: where the file is to grow, a byte 26 (which ends the data
// for every reader) and zeros up to its new length; then a header: Mark, the old length, where
// its new bytes go, the new length, where the change's own bytes end, and a checksum of these.
// Two kinds:
//   - a save at the very end: the lines but their first byte over the zeros; then that byte,
//     which makes them data all at once.
//   - a rewrite in place (a deletion, or a save in front of a tail, in a file that is not to
//     be replaced): after the header, the front (from where the new bytes go up to there) as
//     it is (the old image), the new bytes, then checksums of what comes before the front and
//     of all that. Once that is on the disk, the new bytes go over the front in order, a byte
//     26 after them where they are shorter, and the file is cut.
// Every copy reads the file with these taken out (view_of()), the last whole rewrite applied
// where the file proves that nothing else touched it since: the bytes before the front are as
// they were, and the front is what writing the new bytes over the old image, in order, leaves
// wherever it stopped. Bytes appended after a change's own are kept after its result.

static_assert(sizeof(off_t) == 8, "file offsets are 64 bits on every target");

namespace kiln::files {

namespace {

using system::Descriptor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Sink = data::ContentSink;

constexpr std::string_view DataFileName = "SOUND.DTA";
constexpr off_t PieceBytes = static_cast<off_t>(DataPieceBytes);
// A search reads smaller pieces, which stay in the processor's cache while it looks at them.
constexpr off_t SearchBytes = 64 << 10;
// The most of the data's end a save reads to find where its line goes.
constexpr off_t LargestSaveWindow = 16 << 20;
constexpr std::string_view Mark = "\x1a\r\nKiln change ";
constexpr off_t HeaderBytes = static_cast<off_t>(Mark.size()) + 5 * 17 + 1; // 4 fields, a sum
constexpr off_t TrailerBytes = 2 * 17 + 1;
constexpr std::string_view EndOfData(&data::EndOfDataByte, 1);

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

// What a change writes where the file grows by `size` bytes before its header: a byte 26, which
// ends the data there, then zeros.
std::string filler(off_t size) {
    return size == 0
               ? ""
               : std::string(EndOfData) + std::string(static_cast<std::size_t>(size - 1), '\0');
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    return (folder.empty() || folder == "." ? std::filesystem::path(name) : folder / name);
}

std::vector<std::string> held_notices;

// One operation on the data file: its path, the file once it is open and locked, its reads,
// and the failures that name it.
struct Operation {
    std::string path;
    Purpose purpose;
    User user;
    // When a wait for another copy's lock that begins now gives up, and whether it said so.
    Clock::time_point wait_ends() const {
        return Clock::now() + (user == User::Editor ? 10s : 30s);
    }
    Clock::time_point give_up_at = wait_ends();
    bool said_waiting = false;
    FolderEntry entry{}; // where the file is, after every link
    Descriptor file{};   // not valid when there is no file
    struct stat status {};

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
    // Reads `size` bytes from `at` into `bytes`, which a caller may keep for the next piece.
    void read(off_t at, off_t size, std::string& bytes) const {
        bytes.resize(static_cast<std::size_t>(size));
        check(system::read_exact(file.fd(), bytes.data(), bytes.size(), at), FailSite::FileRead);
    }
    std::string read(off_t at, off_t size) const {
        std::string bytes;
        read(at, size, bytes);
        return bytes;
    }
    // Where `what` first stands in the file between `at` and `end`, or `end`.
    off_t find(off_t at, off_t end, std::string_view what) const {
        std::string piece;
        for (; at < end; at += SearchBytes) {
            throw_if_interrupted();
            read(at, std::min(end - at, SearchBytes + static_cast<off_t>(what.size()) - 1), piece);
            if (const std::size_t found = piece.find(what); found != std::string::npos) {
                return at + static_cast<off_t>(found);
            }
        }
        return end;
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

// Takes flock() on the open file, waiting while another copy holds it. The wait backs off as
// git's lock does (the tries squared, in milliseconds, give or take a quarter), but looks at
// least every 50 ms, so that it sees the lock free and Ctrl-C, which another thread notes,
// without delay.
void lock(Operation& operation) {
    static std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
    const int mode = operation.purpose == Purpose::Write ? LOCK_EX : LOCK_SH;
    const auto start = Clock::now();
    for (long tries = 1; ::flock(operation.file.fd(), mode | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            operation.fail(errno, FailSite::FileLock);
        }
        throw_if_interrupted();
        const auto now = Clock::now();
        if (now >= operation.give_up_at) {
            operation.refuse("in use by another program", FailSite::FileLockWait);
        }
        if (!operation.said_waiting && operation.user == User::Command && now - start >= 1s) {
            operation.said_waiting = true;
            std::fprintf(stderr, "%s: %s: waiting for another program that is using it\n",
                         program_invocation_short_name, operation.path.c_str());
        }
        const auto quarters = static_cast<long>(750 + jitter() % 500);
        const timespec pause{0, std::min(tries * tries, 50L) * quarters * 1000};
        ::nanosleep(&pause, nullptr);
    }
    throw_if_interrupted();
}

// Opens the data file with `flags` and locks it; no file, when it does not exist and `flags`
// do not create it. A file that is not a regular one (a device, a pipe, a folder) is refused
// before anything is read or written: none of them can hold records, and writing into a device
// could destroy what it holds.
void open_locked(Operation& operation, int flags) {
    const auto refuse_unless_regular = [&](const struct stat& status) {
        if (!S_ISREG(status.st_mode)) {
            operation.refuse("not a regular file", FailSite::FileNotRegular);
        }
    };
    for (;;) {
        operation.entry = resolve(operation.path);
        const int folder = operation.entry.folder.fd();
        const char* name = operation.entry.name.c_str();
        Descriptor& file = operation.file;
        struct stat now {};
        int failure = operation.entry.error;
        if (failure == 0 && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0) {
            refuse_unless_regular(now);
        }
        if (failure == 0) {
            file = Descriptor(system::open_at(folder, name, flags & ~O_CREAT));
            if (file.fd() < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
                // A new file's name lasts only once its folder is on the disk.
                file = Descriptor(system::open_at(folder, name, flags | O_EXCL));
                if (file.fd() < 0 && errno == EEXIST) {
                    continue; // made by another copy a moment ago
                }
                operation.check(file.fd() < 0 ? 0 : system::sync_folder(folder),
                                FailSite::FileOpen);
            }
            failure = file.fd() < 0 || ::fstat(file.fd(), &operation.status) != 0 ? errno : 0;
        }
        if (failure == ENOENT && (flags & O_CREAT) == 0) {
            return; // no file: the caller decides what that means
        }
        if (failure == ELOOP && operation.entry.error == 0 && Clock::now() < operation.give_up_at) {
            continue; // a link put in its place since it was resolved
        }
        operation.check(failure, FailSite::FileOpen);
        refuse_unless_regular(operation.status);
        lock(operation);
        if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(now, operation.status)) {
            operation.status = now; // as it is now that no other copy changes it
            return;
        }
        // Replaced or removed while we waited for its lock: the name leads elsewhere now.
        if (Clock::now() >= operation.give_up_at) {
            operation.refuse("changed while it was being opened", FailSite::FileChanged);
        }
    }
}

// A change's header (see the top of this file).
struct Header {
    off_t own = 0;    // where the change's own bytes begin: the file's length when it began
    off_t from = 0;   // where its new bytes go
    off_t length = 0; // where they end: the file's length once it is done
    off_t end = 0;    // where its own bytes end

    // Where it stands: past the file as it was and as it is to be.
    off_t mark() const { return std::max(own, length); }
    // Where a rewrite's own bytes end, and so whether it is one; else it is a save.
    off_t rewrite_end() const {
        return 2 * mark() + HeaderBytes - 2 * from + length + TrailerBytes;
    }
    std::string text() const {
        const std::string fields = std::string(Mark) + hex_digits(own) + " " + hex_digits(from) +
                                   " " + hex_digits(length) + " " + hex_digits(end) + " ";
        return fields + hex_digits(checksum(fields)) + "\r\n";
    }
    // The header `text` is, if it is a whole one of a save or a rewrite (with fields far below
    // where the sums made of them would overflow).
    static std::optional<Header> parse(std::string_view text) {
        off_t fields[4] = {};
        for (std::size_t field = 0; field < 4 && text.size() == HeaderBytes; ++field) {
            const char* start = text.data() + Mark.size() + 17 * field;
            std::from_chars(start, start + 16, fields[field], 16);
        }
        const Header header{fields[0], fields[1], fields[2], fields[3]};
        if (header.text() != text || header.mark() >= (off_t{1} << 60) ||
            header.from > std::min(header.own, header.length)) {
            return std::nullopt;
        }
        const bool save = header.from == header.own && header.end == header.length + HeaderBytes;
        return save || header.end == header.rewrite_end() ? std::optional(header) : std::nullopt;
    }
};

struct Span {
    off_t at = 0;
    off_t size = 0;
};

// What the file reads as: pieces of it, in order.
struct View {
    std::vector<Span> spans;
    off_t data_end = 0; // where the data ends in it: its first byte 26, or its end

    // How much of the file, from its start, it is when it is nothing else; else -1.
    off_t prefix() const {
        return spans.empty() ? 0 : spans.size() == 1 && spans[0].at == 0 ? spans[0].size : -1;
    }
    // What it holds from `from` to `to`.
    View part(off_t from, off_t to = std::numeric_limits<off_t>::max()) const {
        View part;
        off_t start = 0; // of the span, in the view
        for (const Span& span : spans) {
            const off_t first = std::clamp<off_t>(from - start, 0, span.size);
            const off_t last = std::clamp<off_t>(to - start, 0, span.size);
            if (first < last) {
                part.spans.push_back({span.at + first, last - first});
            }
            start += span.size;
        }
        return part;
    }
};

View bytes_at(off_t at, off_t size) {
    return {{{at, size}}};
}

// Gives the bytes of `view` to `sink` a piece at a time.
void give(const Operation& operation, const View& view, const Sink& sink) {
    std::string piece;
    for (const Span& span : view.spans) {
        for (off_t done = 0; done < span.size; done += PieceBytes) {
            throw_if_interrupted();
            operation.read(span.at + done, std::min(span.size - done, PieceBytes), piece);
            sink(piece);
        }
    }
}

// The bytes of `view`, read at once.
std::string contents(const Operation& operation, const View& view) {
    std::string bytes;
    for (const Span& span : view.spans) {
        const std::size_t done = bytes.size();
        bytes.resize(done + static_cast<std::size_t>(span.size));
        operation.check(system::read_exact(operation.file.fd(), bytes.data() + done,
                                           bytes.size() - done, span.at),
                        FailSite::FileRead);
    }
    return bytes;
}

// The checksum of the file's `size` bytes from `at` on, as text.
std::string checksum_of(const Operation& operation, off_t at, off_t size) {
    std::uint64_t sum = EmptyChecksum;
    give(operation, bytes_at(at, size),
         [&](std::string_view piece) { sum = checksum(piece, sum); });
    return hex_digits(sum);
}

// Whether the rewrite noted from `at` to `end` is all on the disk: it ends with the checksum
// of the rest.
bool whole(const Operation& operation, off_t at, off_t end) {
    return operation.read(end - TrailerBytes, TrailerBytes).substr(17) ==
           checksum_of(operation, at, end - TrailerBytes - at) + "\r\n";
}

// Whether the bytes before the front of `rewrite` are as they were, and the front, from where
// its new bytes go up to its header, is what writing them (and a byte 26 after them where they
// are shorter) over its old image, in order, leaves wherever the writing stopped.
bool left_by_rewrite(const Operation& operation, const Header& rewrite) {
    if (operation.read(rewrite.end - TrailerBytes, 16) != checksum_of(operation, 0, rewrite.from)) {
        return false;
    }
    const off_t front = rewrite.mark() - rewrite.from;
    const off_t image = rewrite.mark() + HeaderBytes;
    const off_t fresh_bytes = rewrite.length - rewrite.from;
    bool writing = true;
    for (off_t at = 0; at < front; at += PieceBytes) {
        const off_t size = std::min(front - at, PieceBytes);
        const std::string now = operation.read(rewrite.from + at, size);
        const std::string old = operation.read(image + at, size);
        const off_t fresh = std::clamp<off_t>(fresh_bytes - at, 0, size);
        std::string written = operation.read(image + front + at, fresh) + old.substr(fresh);
        if (fresh == fresh_bytes - at && fresh < size) {
            written[static_cast<std::size_t>(fresh)] = data::EndOfDataByte;
        }
        const auto first =
            writing ? std::mismatch(now.begin(), now.end(), written.begin()).first : now.begin();
        writing = first == now.end();
        if (!std::equal(first, now.end(), old.begin() + (first - now.begin()))) {
            return false;
        }
    }
    return true;
}

// Whether `tail`, which ends what the file reads as, is a change's first write cut short: its
// byte 26, zeros where its new bytes were to go, and the start of its header (more of it than
// a byte 26 and a line end, which a file may well end with).
bool cut_short_first_write(std::string_view tail) {
    const auto header_start = [](std::string_view bytes) {
        const std::size_t mark = std::min(bytes.size(), Mark.size());
        return bytes.substr(0, mark) == Mark.substr(0, mark) &&
               bytes.find_first_not_of("0123456789abcdef \r\n", mark) == std::string_view::npos;
    };
    const std::size_t zeros = std::min(tail.find_first_not_of('\0', 1), tail.size());
    return zeros > 1 ? header_start(tail.substr(zeros))
                     : tail.size() > 3 && (header_start(tail) || header_start(tail.substr(1)));
}

// How every copy reads the file whose data ends at `end`: what changes noted past it goes, and
// the last whole rewrite is applied where the file proves it; where it does not, one line says
// so.
View view_of(const Operation& operation, off_t end) {
    const off_t size = operation.status.st_size;
    std::vector<Span> theirs;
    std::optional<Header> rewrite;
    bool unproven = false;
    for (off_t at = operation.find(end, size, Mark); at < size;
         at = operation.find(at, size, Mark)) {
        const auto header = Header::parse(operation.read(at, std::min(HeaderBytes, size - at)));
        if (!header) {
            ++at;
            continue;
        }
        // A header stands past the file as it was and as it is to be: where it stands
        // elsewhere, the bytes before it moved (a line put in front, one taken out), and it is
        // read as moved with them, never to be applied.
        const off_t moved = at - header->mark();
        const Header placed{header->own + moved, header->from + moved, header->length + moved,
                            header->end + moved};
        // A rewrite's own bytes run to its end once its first steps made room for them; before
        // that, what follows its header was appended by hand.
        const bool room = size >= placed.end;
        if (placed.end == placed.rewrite_end() && room && whole(operation, at, placed.end)) {
            rewrite = moved == 0 ? std::optional(placed) : std::nullopt;
            unproven = moved != 0;
        }
        // Where the file grows, the bytes from its old end to the header are the change's own
        // while the first of them is still the byte 26 it wrote: a save's lines become data as
        // their first byte goes there, a rewrite's new bytes as they are written over it.
        const off_t own =
            placed.own >= 0 && operation.read(placed.own, 1) == EndOfData ? placed.own : at;
        at = room ? placed.end : at + HeaderBytes;
        theirs.push_back({own, at - own});
    }
    const bool applied = rewrite && left_by_rewrite(operation, *rewrite);
    if (unproven || (rewrite && !applied)) {
        operation.say("a change cut short in it does not fit what the file now holds, so the "
                      "file is read as it stands and the next change drops it");
    }
    View view;
    off_t from = 0;
    if (applied) {
        const off_t fresh = 2 * rewrite->mark() + HeaderBytes - rewrite->from;
        view.spans = {{0, rewrite->from}, {fresh, rewrite->length - rewrite->from}};
        from = rewrite->end;
    }
    for (const Span& span : theirs) {
        if (span.at + span.size > from) {
            view.spans.push_back({from, span.at - from});
            from = span.at + span.size;
        }
    }
    view.spans.push_back({from, size - from});
    const auto empty = [](Span span) { return span.size <= 0; };
    std::erase_if(view.spans, empty);
    if (!view.spans.empty()) {
        Span& last = view.spans.back();
        const off_t window = std::min(last.size, HeaderBytes + 4096);
        const std::string tail = operation.read(last.at + last.size - window, window);
        for (std::size_t at = tail.find(EndOfData); at != std::string::npos;
             at = tail.find(EndOfData, at + 1)) {
            if (cut_short_first_write(std::string_view(tail).substr(at))) {
                last.size -= window - static_cast<off_t>(at);
                break;
            }
        }
    }
    std::erase_if(view.spans, empty);
    // The file's first byte 26 ends the data where the view begins with the file's own start.
    for (const Span& span : view.spans) {
        const off_t found = span.at == 0
                                ? std::min(end, span.size)
                                : operation.find(span.at, span.at + span.size, EndOfData) - span.at;
        view.data_end += found;
        if (found < span.size) {
            break;
        }
    }
    return view;
}

// The file opened with `flags` and locked, and how every copy reads it.
View open(Operation& operation, int flags) {
    open_locked(operation, flags);
    return operation.file.fd() < 0
               ? View{}
               : view_of(operation, operation.find(0, operation.status.st_size, EndOfData));
}

// Where a save's line goes in what the file reads as, read a piece at a time: never the whole
// file unless its last record needs it.
data::SaveSpot find_save_spot(const Operation& operation, const View& view) {
    const off_t end = view.data_end;
    for (off_t window = 4096;; window *= 2) {
        const off_t start = std::max<off_t>(0, end - window);
        const std::string piece = contents(operation, view.part(start, end));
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

// A save at the very end (see the top of this file): a failure before its lines are on the
// disk cuts the file back; what is left of the header afterwards is dropped by the next change.
void append_in_place(const Operation& operation, const std::string& lines) {
    const int file = operation.file.fd();
    const off_t size = operation.status.st_size;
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

// Gives a change's new bytes to the sink; false when there is nothing to write after all.
using Produce = std::function<bool(const Sink&)>;

// A rewrite in place (see the top of this file) of the bytes from `from` on into `length`
// bytes: a failure before its record is on the disk cuts the file back; one after it leaves
// the record to be read.
void rewrite_in_place(const Operation& operation, off_t from, off_t length,
                      const Produce& produce) {
    const int file = operation.file.fd();
    const off_t size = operation.status.st_size;
    Header header{size, from, length};
    header.end = header.rewrite_end();
    const off_t mark = header.mark();
    std::uint64_t sum = checksum(header.text());
    off_t at = mark + HeaderBytes;
    int failure = 0;
    const Sink put = [&](std::string_view bytes) {
        failure = failure != 0 ? failure : system::write_all(file, bytes, at);
        at += static_cast<off_t>(bytes.size());
        sum = checksum(bytes, sum);
    };
    try {
        failure = system::write_all(file, filler(mark - size) + header.text(), size);
        operation.check(failure != 0 ? failure : system::truncate(file, header.end),
                        FailSite::FileNewBytes);
        give(operation, bytes_at(from, mark - from), put);
        produce(put);
        put(checksum_of(operation, 0, from) + " " + hex_digits(sum) + "\r\n");
        operation.check(failure != 0 ? failure : system::sync_data(file), FailSite::FileNewBytes);
    } catch (...) {
        system::truncate(file, size);
        throw;
    }
    const off_t fresh = 2 * mark + HeaderBytes - from;
    for (off_t done = 0; done < length - from && failure == 0; done += PieceBytes) {
        const off_t piece = std::min(length - from - done, PieceBytes);
        failure = system::write_all(file, operation.read(fresh + done, piece), from + done);
    }
    if (failure == 0 && size > length) {
        failure = system::write_all(file, EndOfData, length);
    }
    failure = failure != 0 ? failure : system::sync_data(file);
    failure = failure != 0 ? failure : system::truncate(file, length);
    operation.check(failure != 0 ? failure : system::sync_data(file), FailSite::FileRewriteInPlace);
}

// Puts the bytes `produce` gives in place of the file's from `from` on: into a new file that
// replaces it by a rename where that keeps all the file is, else in place. False when
// `produce` is.
bool commit_change(const Operation& operation, off_t from, const Produce& produce) {
    const struct stat& status = operation.status;
    // A file with other names (hard links), or someone else's, keeps what it is only when it
    // is written in place; so does one in a folder where no new file can be made.
    if (status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        AtomicFile replacement(operation.entry.folder.fd(), operation.entry.name,
                               S_IRUSR | S_IWUSR);
        const int made = replacement.error();
        if (made == 0) {
            int failure = 0;
            const Sink sink = [&](std::string_view piece) {
                failure = failure != 0 ? failure : replacement.write(piece);
            };
            give(operation, bytes_at(0, from), sink);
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
    off_t length = from;
    if (!produce([&](std::string_view piece) { length += static_cast<off_t>(piece.size()); })) {
        return false;
    }
    rewrite_in_place(operation, from, length, produce);
    return true;
}

class DiskFile final : public DataFile {
public:
    DiskFile(std::filesystem::path folder, std::string name, User user)
        : folder_(std::move(folder)), name_(std::move(name)), user_(user) {}

    data::RecordTable load_records() override {
        return out_of_memory_is_error_7(FailSite::FileMemory, [&] {
            Operation reading = operation(Purpose::Read);
            const View view = open(reading, O_RDONLY);
            const std::string bytes = contents(reading, view.part(0, view.data_end));
            // The lock is let go before the bytes are read as records: that works on this copy
            // alone, and a large file's reading would otherwise keep a save waiting.
            reading.file.close();
            try {
                return data::read_records_from(bytes);
            } catch (const RunTimeError& failure) {
                FileContext context = failure.file().value_or(FileContext{});
                context.path = reading.path;
                throw RunTimeError(failure.number(), failure.site(), std::move(context));
            }
        });
    }

    void read_data(const Sink& sink) override {
        out_of_memory_is_error_7(FailSite::FileMemory, [&] {
            Operation reading = operation(Purpose::Read);
            const View view = open(reading, O_RDONLY);
            // Each piece is given with the lock let go, so that a sink that waits (a pager left
            // open) keeps no other copy's change waiting; the next is read only once the lock
            // is taken again and the file is found as it was. Every write or cut sets the time
            // of the file's last change; a rename over its name does not, and leaves the file
            // read on as it was.
            const struct stat begun = reading.status;
            off_t left = view.data_end;
            give(reading, view.part(0, view.data_end), [&](std::string_view piece) {
                ::flock(reading.file.fd(), LOCK_UN);
                sink(piece);
                if ((left -= static_cast<off_t>(piece.size())) == 0) {
                    return;
                }
                reading.give_up_at = reading.wait_ends();
                lock(reading);
                struct stat now {};
                reading.check(::fstat(reading.file.fd(), &now) != 0 ? errno : 0,
                              FailSite::FileOpen);
                if (now.st_size != begun.st_size || now.st_mtim.tv_sec != begun.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != begun.st_mtim.tv_nsec) {
                    reading.refuse("written by another program while it was being read",
                                   FailSite::FileWrittenWhileRead);
                }
            });
        });
    }

    void append_records(std::span<const data::Record> records) override {
        if (records.empty()) {
            return;
        }
        out_of_memory_is_error_7(FailSite::FileSaveMemory, [&] {
            Operation saving = operation(Purpose::Write);
            std::string lines;
            for (const data::Record& record : records) {
                lines += data::record_line(record.beat, record.duration);
            }
            const View view = open(saving, O_RDWR | O_CREAT);
            off_t& size = saving.status.st_size;
            // Nothing but what a change cut short left after the file's own bytes: it goes
            // first.
            if (view.prefix() >= 0 && view.prefix() < size) {
                size = view.prefix();
                saving.check(system::truncate(saving.file.fd(), size), FailSite::FileRecovery);
            }
            const data::SaveSpot spot = find_save_spot(saving, view);
            lines.insert(0, spot.line_end_first ? data::LineEnd : "");
            const auto at = static_cast<off_t>(spot.position);
            if (view.prefix() == size && at == size) {
                append_in_place(saving, lines);
            } else {
                // In front of blank space or a byte 26, or into what a change cut short leaves
                // finished, which is written whole: the bytes from there on go after the lines.
                const off_t from = view.prefix() == size ? at : 0;
                commit_change(saving, from, [&](const Sink& sink) {
                    give(saving, view.part(from, at), sink);
                    sink(lines);
                    give(saving, view.part(at), sink);
                    return true;
                });
            }
            saving.check(saving.file.close(), FailSite::FileClose);
        });
    }

    data::Deletion rewrite_records(std::size_t number, const data::Record& shown) override {
        return out_of_memory_is_error_7(FailSite::FileDeletionMemory, [&] {
            Operation deleting = operation(Purpose::Write);
            // A read-only file refuses the deletion even where the folder would allow the
            // rename: the user made the file read-only to keep it as it is.
            const View view = open(deleting, O_RDWR);
            const std::string bytes = contents(deleting, view.part(0, view.data_end));
            const auto without_it = [&](const Sink& sink) {
                return data::write_without_record(bytes, number, shown, sink) ==
                       data::Deletion::Done;
            };
            // Nothing is written where the record is no longer there, or the file is gone.
            return deleting.file.fd() >= 0 && commit_change(deleting, 0, without_it)
                       ? data::Deletion::Done
                       : data::Deletion::RecordMoved;
        });
    }

    bool is_reached_by(int folder, const std::string& name) const override {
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

private:
    Operation operation(Purpose purpose) const {
        return {name_.empty() ? find_data_file(folder_) : joined(folder_, name_), purpose, user_};
    }

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
    User user_;
};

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

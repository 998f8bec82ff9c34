#pragma once
// The file-system toolkit: the one door from a path text to the system, whole
// reads and writes on descriptors, and files replaced atomically.
//
// Every output file is written through Replacement, so that a crash or a
// failure never leaves it half written:
//
//     if (auto st = file_io::replace_file(path, text); !st) return st;
//
// or, for content written in pieces (downloads, encoders):
//
//     auto file = TRY(file_io::Replacement::begin(path));
//     TRY(file.write(piece));             // or write to file.fd() directly
//     TRY(file.commit());                 // renamed over the file the path reaches
//
// The temporary file lies beside the target as "<name>.quillmarsh-<pid>-<hex>.tmp".
// One that is not committed is removed when the object goes; one left by a
// process that died is removed by the process's first atomic write into the
// same folder, or by a write there that runs out of space (ENOSPC, EDQUOT),
// which then tries once more; remove_stale_temps lists the folder at once.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

#include "thelib/base/fd_read.h"
#include "thelib/base/result.h"
#include "thelib/base/unique_fd.h"
#include "thelib/text/json.h"

namespace project::thelib::file_io {

// Reads until `size` bytes or the end of the file; the whole rest of it; or
// the rest up to a limit and one byte more (see fd_read.h).
using fd_read::read_all;
using fd_read::read_up_to;
Status write_all(int fd, std::string_view data);

// Opens for reading without blocking on a FIFO or device; only a regular
// file is accepted ("Not a regular file: <path>").
Result<UniqueFd> open_regular_read(const std::string& path);
// Opens (creating, mode 0666 less the umask) and truncates for writing,
// without blocking; an existing path that is not a regular file is refused.
Result<UniqueFd> open_regular_write(const std::string& path);

Result<std::string> read_file(const std::string& path);
// The same for a file that no real one comes near `limit` bytes: refused with
// "<path> is larger than <limit>" (say "1 MiB") once it holds more, however
// short it was when opened. No more than the limit and one byte is read.
Result<std::string> read_file(const std::string& path, std::size_t limit);
// "1 MiB", "64 KiB" or "100 bytes".
std::string size_text(std::size_t bytes);
// A JSON document read whole (a folder answers the system's "Is a directory").
Result<json::Json> load_json_file(const std::filesystem::path& path);
Result<json::Json> load_json_file(const std::string& path);
Result<json::Json> load_json_file(const std::filesystem::path& path, std::size_t limit);

// Removes a file or a link (never a directory).
Status remove_file(const std::string& path);

// The temporary file of a Replacement: made beside the target (or in an
// open directory, never following a link there) and renamed over it.
class AtomicFile {
public:
    static Result<AtomicFile> create(const std::string& target);
    // The entry `name` of the open directory `dir_fd`, whose path text is `dir`.
    static Result<AtomicFile> create_at(int dir_fd, const std::string& dir, const std::string& name, mode_t mode);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    int fd() const { return fd_.get(); }
    const std::string& temp_path() const { return temp_; }
    // Out of space, the folder's leftovers are swept and the rest written once more.
    Status write(std::string_view data);
    // Closes and renames over the target; with Sync::yes the file is flushed
    // to the disk before the rename and its folder after it. On a failure
    // before the rename the temporary file is removed and the target is as it was.
    enum class Sync { yes, no };
    Status commit(Sync sync);

private:
    AtomicFile(int dir_fd, std::string dir, std::string target, std::string temp_at, std::string temp, UniqueFd fd);
    void abandon();
    void sweep() const;
    int dir_fd_;           // AT_FDCWD for the path form
    std::string dir_;      // the folder's path text
    std::string target_;   // relative to dir_fd_
    std::string temp_at_;  // relative to dir_fd_
    std::string temp_;     // its path text
    UniqueFd fd_;
};

// The one writer of output files. The path's links are followed once to the
// file they name (so a link stays a link to the new content); what is there
// must be a regular file. The new content goes to a temporary beside it,
// taking the old file's mode, owner (where the system lets it) and user
// extended attributes, renamed over it at commit. Only where an old file is
// replaced is the file flushed before the rename and its folder after it: a
// new file can be made again. A file with other hard links, or in a folder
// where no file can be made, is truncated and written in place instead, so
// that every name keeps seeing it. Dropped uncommitted, the temporary goes.
class Replacement {
public:
    struct Options {
        const struct stat* source = nullptr;  // a file the target must not be
        bool make_parents = false;            // the missing folders of the file reached are made
        bool append = false;                  // written in place after its end (a download resumed)
    };
    static Result<Replacement> begin(const std::string& path, const Options& options);
    static Result<Replacement> begin(const std::string& path) { return begin(path, Options{}); }
    // The entry `name` of the open directory `dir_fd` (path text `dir`), for
    // writers that must not follow links: a link there is replaced, not
    // followed. `mode` (before the umask) is a new file's.
    static Result<Replacement> begin_at(int dir_fd, const std::string& dir, const std::string& name, mode_t mode);

    int fd() const { return atomic_ ? atomic_->fd() : in_place_.get(); }
    // The file the path reaches.
    const std::string& target() const { return target_; }
    // Whether a file was there before, and whether it is written in place.
    bool replaces() const { return replaces_; }
    bool in_place() const { return !atomic_; }
    Status write(std::string_view data);
    Status commit();

private:
    Replacement(std::string target, bool replaces, std::optional<AtomicFile> atomic, UniqueFd in_place)
        : target_(std::move(target)), replaces_(replaces), atomic_(std::move(atomic)), in_place_(std::move(in_place)) {}
    std::string target_;
    bool replaces_ = false;
    std::optional<AtomicFile> atomic_;
    UniqueFd in_place_;
};

Status replace_file(const std::string& path, std::string_view data);

// A regular file's content copied over a path as a Replacement, with the
// source's permission bits, times and, where the file system allows, its
// extended attributes. The source itself is refused as the destination.
Status copy_file(const std::string& src, const std::string& dst);
// Renamed where the system can; else (across file systems) copied as
// copy_file does and the source removed. A source that cannot be removed
// fails the move with the destination as it was before it.
Status move_file(const std::string& src, const std::string& dst);

// Removes the temporary files of the target that no running writer owns.
void remove_stale_temps(const std::string& target);
// The same in an open directory whose path text is `dir` (a writer's
// Replacement::begin_at); an empty target name stands for every target there.
void remove_stale_temps_at(int dir_fd, const std::string& dir, std::string_view target_name);

}  // namespace project::thelib::file_io

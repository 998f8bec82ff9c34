#include "thelib/fs/file_io.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/os_path.h"
#include "thelib/platform/files.h"
#include "thelib/platform/platform.h"
#include "thelib/text/json.h"

namespace project::thelib::file_io {

namespace {

constexpr std::string_view kTempMark = ".quillmarsh-";
constexpr std::string_view kTempEnd = ".tmp";

// The temporary files this process has open, so that a second writer of the
// same target in this process does not take them for leftovers.
std::mutex g_live_mutex;
std::set<std::string> g_live;

void set_live(const std::string& temp, bool live) {
    std::lock_guard lock(g_live_mutex);
    if (live) g_live.insert(temp);
    else g_live.erase(temp);
}

bool is_live(const std::string& temp) {
    std::lock_guard lock(g_live_mutex);
    return g_live.contains(temp);
}

std::string new_temp_name(std::string_view target_name) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{}{}{}-{:012x}{}", target_name, kTempMark, platform::current_pid(),
                       rng() & 0xFFFFFFFFFFFFull, kTempEnd);
}

// The writer's process id in a temporary file's name.
std::optional<int> temp_owner(std::string_view entry_name, std::string_view target_name) {
    if (!entry_name.starts_with(target_name)) return std::nullopt;
    std::string_view rest = entry_name.substr(target_name.size());
    if (!rest.starts_with(kTempMark) || !rest.ends_with(kTempEnd)) return std::nullopt;
    rest = rest.substr(kTempMark.size(), rest.size() - kTempMark.size() - kTempEnd.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != 12) return std::nullopt;
    for (char c : rest.substr(dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    int pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc{} || end != rest.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

// `refusal`, when given, is the whole text for anything but a regular file.
Status refuse_irregular(const std::string& path, const struct stat& st, const char* refusal = nullptr) {
    if (S_ISREG(st.st_mode)) return {};
    if (refusal) return fail(refusal);
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return fail("Not a regular file: " + path);
}

// `at` relative to dir_fd; `shown` names it in the refusal.
Result<UniqueFd> open_regular_at(int dir_fd, const char* at, const std::string& shown, int flags,
                                 const char* refusal = nullptr) {
    struct stat st {};
    // A FIFO without a reader refuses a non-blocking open for writing: look first.
    if (::fstatat(dir_fd, at, &st, 0) == 0) TRY(refuse_irregular(shown, st, refusal));
    UniqueFd fd(::openat(dir_fd, at, flags | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd) return fail(last_os_error());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    TRY(refuse_irregular(shown, st, refusal));
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return fail(last_os_error());
    return fd;
}

Result<UniqueFd> open_regular(const std::string& path, int flags, const char* refusal = nullptr) {
    return open_regular_at(AT_FDCWD, TRY(os_path::c_str(path)), path, flags, refusal);
}

// Truncated only once it is known to be a regular file, and only when it
// holds something: truncating an empty file makes ext4 write it back at
// close, as if it replaced one.
Result<UniqueFd> truncated(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return fail(last_os_error());
    return fd;
}

// Removes the temporaries of `name` in the listed directory `dir` that no running writer owns.
void remove_stale_in(dir_walk::Dir& listing, const std::string& dir, std::string_view name) {
    const int self = platform::current_pid();
    for (;;) {
        auto entry = listing.next();
        if (!entry || !*entry) return;
        std::string_view target = name;
        if (target.empty()) {
            const auto mark = (*entry)->name.rfind(kTempMark);
            if (mark == std::string_view::npos || mark == 0) continue;
            target = (*entry)->name.substr(0, mark);
        }
        auto owner = temp_owner((*entry)->name, target);
        if (!owner) continue;
        const std::string temp = file_path::join(dir, (*entry)->name);
        const bool stale = *owner == self ? !is_live(temp) : !platform::process_exists(*owner);
        if (stale) ::unlinkat(listing.fd(), (*entry)->name.data(), 0);
    }
}


// A folder's leftovers are swept by the first atomic write into it in the
// process, and again when a write there runs out of space: listing the folder
// at every write costs more than the write of a small file.
constexpr std::size_t kSweptFolders = 4096;
std::mutex g_swept_mutex;
std::set<std::string, std::less<>> g_swept;

void sweep_folder(const std::string& dir) {
    auto listing = dir_walk::Dir::open(dir.empty() ? "." : dir);
    if (listing) remove_stale_in(*listing, dir, {});
}

// The same for a folder open as dir_fd (AT_FDCWD: by its path).
void sweep_dir(int dir_fd, const std::string& dir) {
    if (dir_fd == AT_FDCWD) return sweep_folder(dir);
    if (auto listing = dir_walk::Dir::open_fd(dir_fd)) remove_stale_in(*listing, dir, {});
}

void sweep_once(const std::string& dir) {
    {
        std::lock_guard lock(g_swept_mutex);
        // Forgetting only means a folder is swept once more.
        if (g_swept.size() >= kSweptFolders) g_swept.clear();
        if (!g_swept.insert(dir).second) return;
    }
    sweep_folder(dir);
}

bool out_of_space(int e) { return e == ENOSPC || e == EDQUOT; }

std::string folder_of(const std::string& path) { return file_path::parent_of(path).value_or(""); }

// Writes all of `data`, leaving in it what was not written; 0 or the errno.
int write_some(int fd, std::string_view& data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Status write_all(int fd, std::string_view data) {
    if (const int e = write_some(fd, data)) return fail(os_error_text(e));
    return {};
}

Result<UniqueFd> open_regular_read(const std::string& path) { return open_regular(path, O_RDONLY); }

Result<UniqueFd> open_regular_write(const std::string& path) {
    return truncated(TRY(open_regular(path, O_WRONLY | O_CREAT)));
}

// As read_all(fd) reads: a limit no file reaches.
constexpr std::size_t kNoLimit = SIZE_MAX - 1;

Result<std::string> read_file(const std::string& path) { return read_file(path, kNoLimit); }

Result<std::string> read_file(const std::string& path, std::size_t limit) {
    UniqueFd fd = TRY(open_regular_read(path));
    std::string data = TRY(read_all(fd.get(), limit));
    if (data.size() > limit) return fail(path + " is larger than " + size_text(limit));
    return data;
}

std::string size_text(std::size_t bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Status remove_file(const std::string& path) {
    const char* p = TRY(os_path::c_str(path));
    if (::unlink(p) != 0) return fail(last_os_error());
    return {};
}

AtomicFile::AtomicFile(int dir_fd, std::string dir, std::string target, std::string temp_at, std::string temp, UniqueFd fd)
    : dir_fd_(dir_fd), dir_(std::move(dir)), target_(std::move(target)), temp_at_(std::move(temp_at)),
      temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_fd_(other.dir_fd_), dir_(std::move(other.dir_)), target_(std::move(other.target_)),
      temp_at_(std::move(other.temp_at_)), temp_(std::move(other.temp_)), fd_(std::move(other.fd_)) {
    other.temp_.clear();
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    if (temp_.empty()) return;
    fd_.reset();
    ::unlinkat(dir_fd_, temp_at_.c_str(), 0);
    set_live(temp_, false);
    temp_.clear();
}

void AtomicFile::sweep() const { sweep_dir(dir_fd_, dir_); }

namespace {

struct Temp {
    std::string path;  // its path text
    std::string at;    // relative to the folder's descriptor
    UniqueFd fd;
};

// A fresh temporary for `name` in the folder (dir_fd, dir).
Result<Temp> make_temp(int dir_fd, const std::string& dir, std::string_view name, int flags, mode_t mode) {
    bool swept = false;
    for (int attempt = 0;; ++attempt) {
        Temp temp;
        temp.at = new_temp_name(name);
        temp.path = file_path::join(dir, temp.at);
        if (dir_fd == AT_FDCWD) temp.at = temp.path;
        set_live(temp.path, true);
        temp.fd = UniqueFd(::openat(dir_fd, temp.at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | flags, mode));
        if (temp.fd) return temp;
        const int e = errno;
        set_live(temp.path, false);
        if (out_of_space(e) && !swept) {
            sweep_dir(dir_fd, dir);
            swept = true;
            continue;
        }
        if (e != EEXIST || attempt >= 8) return fail(os_error_text(e));
    }
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& target) {
    TRY(os_path::check(target));
    auto name = file_path::file_name_of(target);
    if (!name) return fail(os_error_text(EISDIR));
    const std::string dir = folder_of(target);
    sweep_once(dir);
    Temp temp = TRY(make_temp(AT_FDCWD, dir, *name, 0, 0666));
    return AtomicFile(AT_FDCWD, dir, target, std::move(temp.at), std::move(temp.path), std::move(temp.fd));
}

Result<AtomicFile> AtomicFile::create_at(int dir_fd, const std::string& dir, const std::string& name, mode_t mode) {
    // A name as long as the system allows still leaves room for the mark.
    Temp temp = TRY(make_temp(dir_fd, dir, std::string_view(name).substr(0, 200), O_NOFOLLOW, mode));
    return AtomicFile(dir_fd, dir, name, std::move(temp.at), std::move(temp.path), std::move(temp.fd));
}

Status AtomicFile::write(std::string_view data) {
    int e = write_some(fd_.get(), data);
    // Leftovers of dead writers may hold the space: swept, the rest is tried once more.
    if (out_of_space(e)) {
        sweep();
        e = write_some(fd_.get(), data);
    }
    if (e) return fail(os_error_text(e));
    return {};
}

Status AtomicFile::commit(Sync sync) {
    if (temp_.empty()) return fail("the file was already committed");
    auto done = [&]() -> Status {
        if (sync == Sync::yes && ::fsync(fd_.get()) != 0) {
            const int e = errno;
            // The data is lost, but the next write may find the space.
            if (out_of_space(e)) sweep();
            return fail(os_error_text(e));
        }
        TRY(fd_.close());
        if (::renameat(dir_fd_, temp_at_.c_str(), dir_fd_, target_.c_str()) != 0) return fail(last_os_error());
        return {};
    }();
    if (!done) {
        abandon();
        return done;
    }
    set_live(temp_, false);
    temp_.clear();
    if (sync == Sync::no) return {};
    // The rename is the folder's change: without this a crash may bring the old name back.
    UniqueFd opened;
    int folder = dir_fd_;
    if (folder == AT_FDCWD) {
        opened = UniqueFd(::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened) return fail(last_os_error());
        folder = opened.get();
    }
    // Some file systems cannot flush a folder; the file itself is whole then.
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS) return fail(last_os_error());
    return {};
}

namespace {

// The file that writing through the path reaches: its chain of links
// followed, once. A missing end (a new file, a dangling link) is where it
// would be made; an existing one answers its status.
struct Reached {
    std::string path;
    std::optional<struct stat> st;
};

Result<Reached> follow_links(const std::string& path) {
    Reached at{path, std::nullopt};
    // The system's own bound on links followed in one lookup.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(at.path.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return fail(last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) {
            at.st = st;
            return at;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.path.c_str(), link.data(), link.size());
        if (n < 0) return fail(last_os_error());
        if (static_cast<std::size_t>(n) == link.size()) continue;  // grew meanwhile: read again
        link.resize(static_cast<std::size_t>(n));
        at.path = link.starts_with('/') ? std::move(link) : file_path::join(folder_of(at.path), link);
    }
    return fail(os_error_text(ELOOP));
}

// The old file of a replacement, in either form.
struct Existing {
    int dir_fd;  // AT_FDCWD for the path form
    const char* at;  // relative to dir_fd
    const std::string& dir;
};

// The old file truncated for writing in place.
Result<UniqueFd> open_in_place(const Existing& old, const std::string& shown) {
    return truncated(TRY(open_regular_at(old.dir_fd, old.at, shown, O_WRONLY | O_NOFOLLOW)));
}

// Whether an existing file is written in place rather than replaced.
Result<bool> stays_in_place(const Existing& old, struct stat& st) {
    // A file that may not be written is not replaced either.
    if (::faccessat(old.dir_fd, old.at, W_OK, 0) != 0) return fail(last_os_error());
    // A link that a killed copy or move kept of the old file is no other
    // name of it: gone with its writer, it leaves the file replaceable.
    if (st.st_nlink > 1) {
        sweep_dir(old.dir_fd, old.dir);
        if (::fstatat(old.dir_fd, old.at, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
    }
    // A folder that is not ours may still hold a file that is.
    const char* folder = old.dir_fd == AT_FDCWD ? (old.dir.empty() ? "." : old.dir.c_str()) : ".";
    return st.st_nlink > 1 || ::faccessat(old.dir_fd, folder, W_OK | X_OK, 0) != 0;
}

// The new file takes the old one's owner, mode and user attributes.
Status keep_attributes(const Existing& old, const struct stat& st, int out) {
    (void)!::fchown(out, st.st_uid, st.st_gid);
    if (::fchmod(out, st.st_mode & 07777) != 0) return fail(last_os_error());
    // A file that may not be read keeps no attributes: they cannot be read either.
    UniqueFd in(::openat(old.dir_fd, old.at, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (in) platform::copy_user_xattrs(in.get(), out);
    return {};
}

// How an existing file is written: in place where it must be, else through a
// temporary from `create` that takes its attributes. `shown` names it.
struct Writing {
    std::optional<AtomicFile> atomic;
    UniqueFd in_place;
};

template <class Create>
Result<Writing> replacing(const Existing& old, struct stat& st, const std::string& shown, Create create) {
    if (TRY(stays_in_place(old, st))) return Writing{std::nullopt, TRY(open_in_place(old, shown))};
    AtomicFile file = TRY(create());
    TRY(keep_attributes(old, st, file.fd()));
    return Writing{std::move(file), UniqueFd()};
}

}  // namespace

Result<Replacement> Replacement::begin(const std::string& path, const Options& options) {
    TRY(os_path::check(path));
    Reached reached = TRY(follow_links(path));
    std::string target = std::move(reached.path);
    const std::string dir = folder_of(target);
    if (!reached.st && options.make_parents) TRY(file_path::make_parent_dirs(target));
    if (options.append) {
        if (reached.st) TRY(refuse_irregular(path, *reached.st));
        UniqueFd fd = TRY(open_regular(target, O_WRONLY | O_CREAT | O_APPEND));
        return Replacement(std::move(target), reached.st.has_value(), std::nullopt, std::move(fd));
    }
    if (reached.st) {
        struct stat& st = *reached.st;
        TRY(refuse_irregular(path, st));
        if (options.source && st.st_dev == options.source->st_dev && st.st_ino == options.source->st_ino)
            return fail("Source and destination are the same file");
        Writing w = TRY(replacing({AT_FDCWD, target.c_str(), dir}, st, path, [&] { return AtomicFile::create(target); }));
        return Replacement(std::move(target), true, std::move(w.atomic), std::move(w.in_place));
    }
    AtomicFile file = TRY(AtomicFile::create(target));
    return Replacement(std::move(target), false, std::move(file), UniqueFd());
}

Result<Replacement> Replacement::begin_at(int dir_fd, const std::string& dir, const std::string& name, mode_t mode) {
    std::string target = file_path::join(dir, name);
    struct stat st {};
    const bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    if (exists) {
        TRY(refuse_irregular(target, st));
        Writing w = TRY(replacing({dir_fd, name.c_str(), dir}, st, target,
                                  [&] { return AtomicFile::create_at(dir_fd, dir, name, mode); }));
        return Replacement(std::move(target), true, std::move(w.atomic), std::move(w.in_place));
    }
    AtomicFile file = TRY(AtomicFile::create_at(dir_fd, dir, name, mode));
    return Replacement(std::move(target), false, std::move(file), UniqueFd());
}

Status Replacement::write(std::string_view data) {
    if (atomic_) return atomic_->write(data);
    return write_all(in_place_.get(), data);
}

Status Replacement::commit() {
    if (atomic_) return atomic_->commit(replaces_ ? AtomicFile::Sync::yes : AtomicFile::Sync::no);
    return in_place_.close();
}

Status replace_file(const std::string& path, std::string_view data) {
    Replacement file = TRY(Replacement::begin(path));
    TRY(file.write(data));
    return file.commit();
}

namespace {

// A file to copy: a regular file, opened without blocking on a FIFO.
struct CopySource {
    UniqueFd fd;
    struct stat st {};
};

Result<CopySource> open_copy_source(const std::string& src) {
    CopySource source{TRY(open_regular(src, O_RDONLY, "The source is not a regular file"))};
    if (::fstat(source.fd.get(), &source.st) != 0) return fail(last_os_error());
    return source;
}

// The copy written, not yet committed.
Result<Replacement> copy_to_replacement(const CopySource& source, const std::string& dst) {
    Replacement out = TRY(Replacement::begin(dst, {.source = &source.st}));
    TRY(platform::copy_content(source.fd.get(), out.fd()));
    TRY(platform::copy_metadata(source.fd.get(), source.st, out.fd()));
    return out;
}

// The file a committed replacement took the place of, kept under a temporary
// name (a link to it) until the replacement is known to stay.
class KeptFile {
public:
    explicit KeptFile(const Replacement& out) : target_(out.target()) {
        if (!out.replaces() || out.in_place()) return;
        auto name = file_path::file_name_of(target_);
        if (!name) return;
        std::string kept = file_path::join(folder_of(target_), new_temp_name(*name));
        set_live(kept, true);
        if (::link(target_.c_str(), kept.c_str()) == 0) kept_ = std::move(kept);
        else set_live(kept, false);
    }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() { forget(); }

    // Puts the kept file back over the target; with none kept, removes a
    // target that did not exist before. A file replaced in place stays as it is.
    void give_back(bool target_was_new) {
        if (!kept_.empty()) {
            if (::rename(kept_.c_str(), target_.c_str()) == 0) {
                set_live(kept_, false);
                kept_.clear();
            }
        } else if (target_was_new) {
            ::unlink(target_.c_str());
        }
    }

private:
    void forget() {
        if (kept_.empty()) return;
        ::unlink(kept_.c_str());
        set_live(kept_, false);
        kept_.clear();
    }
    std::string target_;
    std::string kept_;
};

// Whether the source's folder lets it be removed, looked at before anything is copied.
Status removable(const std::string& path) {
    const std::string dir = folder_of(path);
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) return fail(last_os_error());
    return {};
}

}  // namespace

Status copy_file(const std::string& src, const std::string& dst) {
    const CopySource source = TRY(open_copy_source(src));
    Replacement out = TRY(copy_to_replacement(source, dst));
    return out.commit();
}

Status move_file(const std::string& src, const std::string& dst) {
    TRY(os_path::check(src));
    TRY(os_path::check(dst));
    if (::rename(src.c_str(), dst.c_str()) == 0) return {};
    const CopySource source = TRY(open_copy_source(src));
    TRY(removable(src));
    Replacement out = TRY(copy_to_replacement(source, dst));
    KeptFile kept(out);
    const bool was_new = !out.replaces();
    TRY(out.commit());
    if (::unlink(src.c_str()) == 0) return {};
    const int e = errno;
    kept.give_back(was_new);
    return fail(os_error_text(e));
}

void remove_stale_temps(const std::string& target) {
    auto name = file_path::file_name_of(target);
    if (!name || !os_path::check(target)) return;
    const std::string dir = file_path::parent_of(target).value_or("");
    auto listing = dir_walk::Dir::open(dir.empty() ? "." : dir);
    if (!listing) return;
    remove_stale_in(*listing, dir, *name);
}

void remove_stale_temps_at(int dir_fd, const std::string& dir, std::string_view name) {
    auto listing = dir_walk::Dir::open_fd(dir_fd);
    if (!listing) return;
    remove_stale_in(*listing, dir, name);
}

Result<json::Json> load_json_file(const std::filesystem::path& path) { return load_json_file(path, kNoLimit); }

Result<json::Json> load_json_file(const std::string& path) {
    return load_json_file(std::filesystem::path(path));
}

Result<json::Json> load_json_file(const std::filesystem::path& path, std::size_t limit) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail(os_error_text(EISDIR));
    return json::parse(TRY(read_file(path.string(), limit)));
}

}  // namespace project::thelib::file_io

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

Status refuse_irregular(const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return fail("Not a regular file: " + path);
}

Result<UniqueFd> open_regular(const std::string& path, int flags) {
    const char* p = TRY(os_path::c_str(path));
    struct stat st {};
    // A FIFO without a reader refuses a non-blocking open for writing: look first.
    if (::stat(p, &st) == 0) TRY(refuse_irregular(path, st));
    UniqueFd fd(::open(p, flags | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd) return fail(last_os_error());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    TRY(refuse_irregular(path, st));
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return fail(last_os_error());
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
    // Truncated only once it is known to be a regular file, and only when it
    // holds something: truncating an empty file makes ext4 write it back at
    // close, as if it replaced one.
    UniqueFd fd = TRY(open_regular(path, O_WRONLY | O_CREAT));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return fail(last_os_error());
    return fd;
}

Result<std::string> output_target(const std::string& path) {
    std::string target = path;
    // The system's own bound on links followed in one lookup.
    for (int hops = 0; hops <= 40; ++hops) {
        const char* p = TRY(os_path::c_str(target));
        struct stat st {};
        if (::lstat(p, &st) != 0) {
            if (errno == ENOENT) return target;
            return fail(last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) {
            TRY(refuse_irregular(path, st));
            return target;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p, link.data(), link.size());
        if (n < 0) return fail(last_os_error());
        if (static_cast<std::size_t>(n) >= link.size()) return fail(os_error_text(ENAMETOOLONG));
        link.resize(static_cast<std::size_t>(n));
        if (link.starts_with('/')) target = std::move(link);
        else target = file_path::join(file_path::parent_of(target).value_or(""), link);
    }
    return fail(os_error_text(ELOOP));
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

Status write_file(const std::string& path, std::string_view data) {
    UniqueFd fd = TRY(open_regular_write(path));
    TRY(write_all(fd.get(), data));
    return fd.close();
}

Status remove_file(const std::string& path) {
    const char* p = TRY(os_path::c_str(path));
    if (::unlink(p) != 0) return fail(last_os_error());
    return {};
}

AtomicFile::AtomicFile(std::string target, std::string temp, UniqueFd fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::move(other.fd_)) {
    other.temp_.clear();
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    if (temp_.empty()) return;
    fd_.reset();
    ::unlink(temp_.c_str());
    set_live(temp_, false);
    temp_.clear();
}

Result<AtomicFile> AtomicFile::create(const std::string& target) {
    TRY(os_path::check(target));
    auto name = file_path::file_name_of(target);
    if (!name) return fail(os_error_text(EISDIR));
    const std::string dir = folder_of(target);
    sweep_once(dir);
    bool swept = false;
    for (int attempt = 0;; ++attempt) {
        std::string temp = file_path::join(dir, new_temp_name(*name));
        set_live(temp, true);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return AtomicFile(target, std::move(temp), std::move(fd));
        const int e = errno;
        set_live(temp, false);
        if (out_of_space(e) && !swept) {
            sweep_folder(dir);
            swept = true;
            continue;
        }
        if (e != EEXIST || attempt >= 8) return fail(os_error_text(e));
    }
}

Status AtomicFile::write(std::string_view data) {
    int e = write_some(fd_.get(), data);
    // Leftovers of dead writers may hold the space: swept, the rest is tried once more.
    if (out_of_space(e)) {
        sweep_folder(folder_of(temp_));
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
            if (out_of_space(e)) sweep_folder(folder_of(temp_));
            return fail(os_error_text(e));
        }
        TRY(fd_.close());
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(last_os_error());
        return {};
    }();
    if (!done) {
        abandon();
        return done;
    }
    set_live(temp_, false);
    temp_.clear();
    return {};
}

Status write_file_atomic(const std::string& target, std::string_view data) {
    AtomicFile file = TRY(AtomicFile::create(target));
    TRY(file.write(data));
    return file.commit();
}

namespace {

// The file that writing through the path reaches: its chain of links
// followed. A missing end (a new file, a dangling link) is where it would be made.
Result<std::string> resolve_links(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return fail(last_os_error());
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return fail(last_os_error());
        if (static_cast<std::size_t>(n) == target.size()) continue;  // grew meanwhile: read again
        target.resize(static_cast<std::size_t>(n));
        at = target.starts_with('/') ? target : file_path::join(file_path::parent_of(at).value_or(""), target);
    }
    return fail(os_error_text(ELOOP));
}

}  // namespace

Result<Replacement> Replacement::begin(const std::string& path, const struct stat* source) {
    TRY(os_path::check(path));
    std::string target = TRY(resolve_links(path));
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        TRY(refuse_irregular(path, st));
        if (source && st.st_dev == source->st_dev && st.st_ino == source->st_ino)
            return fail("Source and destination are the same file");
        // A file that may not be written is not replaced either.
        if (::access(target.c_str(), W_OK) != 0) return fail(last_os_error());
        const std::string dir = folder_of(target);
        // A link that a killed copy or move kept of the old file is no other
        // name of it: gone with its writer, it leaves the file replaceable.
        if (st.st_nlink > 1) {
            sweep_folder(dir);
            if (::stat(target.c_str(), &st) != 0) return fail(last_os_error());
        }
        // A folder that is not ours may still hold a file that is.
        if (st.st_nlink > 1 || ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) {
            UniqueFd fd = TRY(open_regular_write(target));
            return Replacement(std::move(target), true, std::nullopt, std::move(fd));
        }
    }
    AtomicFile file = TRY(AtomicFile::create(target));
    if (exists) {
        (void)!::fchown(file.fd(), st.st_uid, st.st_gid);
        if (::fchmod(file.fd(), st.st_mode & 07777) != 0) return fail(last_os_error());
    }
    return Replacement(std::move(target), exists, std::move(file), UniqueFd());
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
    CopySource source;
    source.fd = UniqueFd(::open(TRY(os_path::c_str(src)), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.fd) return fail(last_os_error());
    if (::fstat(source.fd.get(), &source.st) != 0) return fail(last_os_error());
    if (!S_ISREG(source.st.st_mode)) return fail("The source is not a regular file");
    if (::fcntl(source.fd.get(), F_SETFL, ::fcntl(source.fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(last_os_error());
    return source;
}

// The copy written, not yet committed.
Result<Replacement> copy_to_replacement(const CopySource& source, const std::string& dst) {
    Replacement out = TRY(Replacement::begin(dst, &source.st));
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

std::string temp_name(std::string_view target_name) { return new_temp_name(target_name); }

bool is_temp_of(std::string_view entry_name, std::string_view target_name) {
    return temp_owner(entry_name, target_name).has_value();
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

void claim_temp(const std::string& temp, bool claimed) { set_live(temp, claimed); }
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

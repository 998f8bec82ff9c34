/*
 * Extracts a ZIP archive into a directory: each entry name is cut into components, directories are
 * created and opened one level at a time relative to the output directory with links refused, and
 * each file's data streams from the archive's EntryReader into a temporary file that is renamed
 * into place. DirWalker keeps the last directory it opened, so entries in one directory reuse it.
 * The first failing entry stops extraction and its logged message is returned.
 */
#include "thelib/compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "thelib/file_path.h"
#include "thelib/json.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/file_io.h"
#include "thelib/unique_fd.h"
#include "thelib/zip/reader.h"

namespace project::thelib::compress {

namespace {

constexpr std::string_view kTarget = "project::thelib::compress";
constexpr std::size_t kBuffer = 64 * 1024;

std::string failure(std::string_view what, const std::string& path, const std::string& why) {
    std::string text = std::string(what) + " " + json::quoted(path) + ": " + why;
    log::error(kTarget, "{}", text);
    return text;
}

// Builds the path of the first count parts for messages only; the file-system calls go through
// descriptors instead.
std::string joined(const std::string& dir, const std::vector<std::string>& parts, std::size_t count) {
    std::string out = dir;
    for (std::size_t i = 0; i < count; ++i) out = file_path::join(out, parts[i]);
    return out;
}

// The directory below the output directory made of the first `count` parts,
// created as needed; a link or file in the way is refused.
class DirWalker {
public:
    DirWalker(int root, const std::string& dir) : root_(root), dir_(dir) {}

    // The returned descriptor belongs to the walker and stays open only until a call for another
    // path replaces the cached one.
    Result<int> open(const std::vector<std::string>& parts, std::size_t count) {
        if (count == 0) return root_;
        // Consecutive files in one directory, such as a/b/x and a/b/y, reuse the descriptor opened
        // for a/b.
        if (cached_fd_ && count == cached_.size() && std::equal(cached_.begin(), cached_.end(), parts.begin()))
            return cached_fd_.get();
        UniqueFd current;
        int at = root_;
        for (std::size_t i = 0; i < count; ++i) {
            // An existing entry is accepted here; the openat below then rejects it unless it is a
            // real directory.
            if (::mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST)
                return fail(failure("Failed to create directory", joined(dir_, parts, count), last_os_error()));
            // O_NOFOLLOW with O_DIRECTORY makes a symbolic link or a plain file at this component
            // fail instead of being entered.
            UniqueFd next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return fail(failure("Failed to create directory", joined(dir_, parts, count), last_os_error()));
            current = UniqueFd(next.release());
            at = current.get();
        }
        cached_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        cached_fd_ = UniqueFd(current.release());
        return cached_fd_.get();
    }

private:
    int root_;
    // A reference: the string passed in must outlive the walker, as unzip_to's dir does.
    const std::string& dir_;
    std::vector<std::string> cached_;
    UniqueFd cached_fd_;
};

// A temporary file in the entry's directory, renamed over the name once the
// data is complete and checked; removed on any failure.
Status write_entry(int parent, const std::string& name, const std::string& target, zip::EntryReader& reader) {
    struct stat st {};
    // An existing directory at the name is reported as EISDIR before any temporary file is made.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return fail(failure("Failed to create file", target, os_error_text(EISDIR)));
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temp = file_io::temp_name(name.substr(0, 200));
        // O_EXCL with O_NOFOLLOW fails on any existing file or link, so a taken name is retried
        // with another, up to 16 tries; any other error stops at once.
        fd = UniqueFd(::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return fail(failure("Failed to create file", target, last_os_error()));
    auto discard = [&] { ::unlinkat(parent, temp.c_str(), 0); };
    std::vector<char> buf(kBuffer);
    for (;;) {
        auto n = reader.read(buf.data(), buf.size());
        if (!n) {
            discard();
            return fail(failure("Failed to copy file", target, n.error()));
        }
        if (*n == 0) break;
        if (auto w = file_io::write_all(fd.get(), std::string_view(buf.data(), *n)); !w) {
            discard();
            return fail(failure("Failed to copy file", target, w.error()));
        }
    }
    // The close result is checked so that an error reported at close fails the entry too.
    if (auto c = fd.close(); !c) {
        discard();
        return fail(failure("Failed to copy file", target, c.error()));
    }
    if (::renameat(parent, temp.c_str(), parent, name.c_str()) != 0) {
        // Saved first: the unlink in discard may change errno.
        const std::string why = last_os_error();
        discard();
        return fail(failure("Failed to create file", target, why));
    }
    return {};
}

}  // namespace

std::vector<std::string> sanitised_components(std::string_view name) {
    // Names are cut at a NUL, then split on either slash with empty, . and .. parts dropped:
    // "a/../b\c/./d" gives a, b, c and d, and "/etc/x" gives etc and x.
    if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else part.push_back(c);
    }
    flush();
    return parts;
}

Status unzip_to(const std::string& archive, const std::string& dir) {
    log::debug(kTarget, "Unzipping {} to {}", json::quoted(archive), json::quoted(dir));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec) return fail(failure("Failed to create directory", dir, os_error_text(ec)));
    UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(failure("Failed to open file", archive, last_os_error()));
    auto zip = zip::Archive::read(file.get());
    if (!zip) return fail(failure("Failed to read zip archive", archive, zip.error()));
    UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(failure("Failed to create directory", dir, last_os_error()));

    DirWalker dirs(root.get(), dir);
    for (const zip::Entry& entry : zip->entries()) {
        // Every entry is opened before its name is used, so an encrypted or unknown-method entry
        // stops extraction even when it is a directory.
        auto reader = zip->open(entry);
        if (!reader) return fail(reader.error());
        const auto parts = sanitised_components(entry.name);
        if (entry.is_dir()) {
            if (auto d = dirs.open(parts, parts.size()); !d) return fail(d.error());
            continue;
        }
        const std::string target = joined(dir, parts, parts.size());
        // A file entry whose name reduces to nothing, such as "..", fails as a directory.
        if (parts.empty()) return fail(failure("Failed to create file", target, os_error_text(EISDIR)));
        auto parent = dirs.open(parts, parts.size() - 1);
        if (!parent) return fail(parent.error());
        if (auto w = write_entry(*parent, parts.back(), target, **reader); !w) return w;
    }
    return {};
}

}  // namespace project::thelib::compress

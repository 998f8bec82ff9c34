#pragma once
// The pieces every directory walk is made of: an open listing that closes
// itself, and the set of directories the walk is inside, by (device, inode),
// so that a link back to one of them ends the descent instead of looping.
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "thelib/base/result.h"

namespace project::thelib::dir_walk {

struct DirId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const DirId&) const = default;
};

inline DirId dir_id(const struct stat& st) { return DirId{st.st_dev, st.st_ino}; }

// One entry of a listing; the name stays valid until the next read.
struct Entry {
    std::string_view name;
    unsigned char type = DT_UNKNOWN;  // from the listing; DT_UNKNOWN when the file system gives none
};

// What an entry is, links followed.
enum class Kind { file, dir, other };

// An open directory listing; "." and ".." are skipped.
class Dir {
public:
    static Result<Dir> open(const std::string& path);
    // The sub-directory of an open listing, found without a lookup of the whole path.
    static Result<Dir> open_at(const Dir& parent, const Entry& entry);

    // The next entry, nothing at the end; a failed read is the system's text.
    Result<std::optional<Entry>> next();
    // An entry's metadata, links followed or not.
    Result<struct stat> stat(const Entry& entry, bool follow) const;
    // An entry's kind, links followed, as stat(entry, true) tells it and
    // failing where it fails, but read from the listing where that suffices:
    // the metadata of a link, of a DT_UNKNOWN entry and of a directory (whose
    // identity a walk needs; `st` holds it then) is read, and a regular
    // file's only until one of the listing has been read, which shows that
    // the directory can be searched.
    Result<Kind> kind(const Entry& entry, struct stat& st);
    int fd() const;

private:
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    explicit Dir(DIR* d) : dir_(d) {}
    std::unique_ptr<DIR, Closer> dir_;
    bool searchable_ = false;
};

// The directories a walk is inside.
class Inside {
public:
    class Scope {
    public:
        Scope(Inside& owner, DirId id) : owner_(&owner), id_(id) {}
        Scope(Scope&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
        Scope(const Scope&) = delete;
        ~Scope() {
            if (owner_) owner_->ids_.erase(id_);
        }

    private:
        Inside* owner_;
        DirId id_;
    };

    // Nothing when the walk is already inside that directory; else the walk
    // is inside it until the scope ends.
    std::optional<Scope> enter(const struct stat& st) {
        const DirId id = dir_id(st);
        if (!ids_.insert(id).second) return std::nullopt;
        return std::optional<Scope>(std::in_place, *this, id);
    }
    bool contains(const struct stat& st) const { return ids_.contains(dir_id(st)); }

private:
    std::set<DirId> ids_;
};

// Metadata of a path text, links followed or not.
Result<struct stat> stat_path(const std::string& path, bool follow = true);

}  // namespace project::thelib::dir_walk

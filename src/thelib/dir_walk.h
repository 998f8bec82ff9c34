#pragma once
// Pieces shared by the directory walks: an open listing that closes itself,
// and the identity that tells a directory the walk is already inside.
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace project::thelib::dir_walk {

struct DirId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const DirId&) const = default;
};

inline DirId dir_id(const struct stat& st) { return DirId{st.st_dev, st.st_ino}; }

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

}  // namespace project::thelib::dir_walk

#pragma once
// File operations that lean on the system: the kernel's copy path with the
// file's metadata, path resolution and the freedesktop trash.
#include <string>

#include "thelib/result.h"

namespace project::thelib::platform {

// Copies a regular file's content, replacing an existing destination, with
// its permission bits, access and modification times and, where the file
// system allows, its extended attributes (access-control lists included).
// Refuses a destination that is the source itself (same device and inode).
Status copy_file(const std::string& src, const std::string& dst);

// The path with every link and "." or ".." resolved; the path must exist.
Result<std::string> canonical(const std::string& path);

// Moves one file or directory to the user's trash, with the record that
// lets the file manager put it back. Fails with GIO's description.
Status trash(const std::string& path);

}  // namespace project::thelib::platform

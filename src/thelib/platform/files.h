#pragma once
// File operations that lean on the system: the kernel's copy path with the
// file's metadata, path resolution and the freedesktop trash.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "thelib/base/result.h"
#include "thelib/base/unique_fd.h"

namespace project::thelib::platform {

// Gives a copy the source's permission bits, access and modification times
// and, where the file system allows, its extended attributes (access-control
// lists included). `st` is the source's status. Call it once the content is in.
Status copy_metadata(int in, const struct stat& st, int out);
// Gives a file the user.* extended attributes of another, where the file system allows.
void copy_user_xattrs(int in, int out);

// Copies the rest of one open file into another at their positions: in the
// kernel where it can (copy_file_range, then sendfile), else through 128 KiB blocks.
Status copy_content(int in, int out);
// Copies up to `length` bytes of `in` from `offset` into `out` at its position,
// the same way; answers how many were copied (fewer at the end of the file).
Result<std::uint64_t> copy_range(int in, std::uint64_t offset, std::uint64_t length, int out);

// The rest of an open file copied into a memory file that is then sealed:
// its bytes can no longer change, whoever rewrites the source. Positioned at 0.
Result<UniqueFd> sealed_copy(int in);

// Swaps what two existing paths name in one step (renameat2 with
// RENAME_EXCHANGE), so neither path is ever missing. Answers false where the
// file system or kernel cannot exchange (the caller falls back then).
Result<bool> exchange(const std::string& a, const std::string& b);

// The path with every link and "." or ".." resolved; the path must exist.
Result<std::string> canonical(const std::string& path);

// Moves one file or directory to the user's trash, with the record that
// lets the file manager put it back. Fails with GIO's description.
Status trash(const std::string& path);

}  // namespace project::thelib::platform

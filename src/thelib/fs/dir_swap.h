#pragma once
// Puts a freshly unpacked directory in place of another so that the installed
// path always names a whole tree, also when the process is killed midway.
// Where the system can, the two trees are exchanged in one step and the old
// one, now at the fresh path, is removed. Elsewhere the old tree is renamed
// aside ("<target>.old"), the new one renamed in, and only then the old one
// removed; a failure of either rename puts the old tree back, and recover()
// does the same after a kill between the two.
#include <functional>
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::dir_swap {

enum class Step { aside, rename_in, remove_old, put_back };

struct Failure {
    Step step;
    std::string text;  // the system's error text
    std::string from;  // the path the step worked on
    std::string to;    // where it was to go, if anywhere
};

// The failure with its step and paths: "Failed to rename "a" to "b": <text>".
std::string describe(const Failure& failure);

// `warn` hears a failure to remove the old tree (the swap has succeeded then)
// and a leftover of an earlier swap that stays in the way.
// A half-done earlier swap of the same target is recovered first.
std::expected<void, Failure> replace_dir(const std::string& fresh, const std::string& target,
                                         const std::function<void(const Failure&)>& warn = {});

// Where the old tree waits while the new one moves in.
std::string aside_path(const std::string& target);

// After a kill between the renames: the target missing and its aside copy
// present puts that copy back; both present means the swap had finished and
// the aside copy goes. The only copy is never removed.
Status recover(const std::string& target);

// Removes a tree. One that cannot be removed (an immutable file inside) is
// renamed, with a warning, to a free "<path>.stuck-<n>", so that it no longer
// holds a path a later update needs. Fails, naming the path, only when the
// tree can be neither removed nor renamed.
Status discard(const std::string& path);

}  // namespace project::thelib::dir_swap

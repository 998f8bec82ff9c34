/*
 * Replaces a directory tree with a freshly built one, keeping the old tree at "<target>.old" while
 * the swap is under way so an interrupted run can be settled. replace_dir first calls recover to
 * deal with any leftover aside copy, then renames fresh into an empty place, exchanges the two
 * names through platform::exchange, or falls back to moving the target aside and renaming fresh
 * in. The old tree is removed last; a failure there goes to the warn callback and does not fail
 * the replace.
 */
#include "thelib/fs/dir_swap.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "thelib/base/os_error.h"
#include "thelib/platform/files.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"

namespace project::thelib::dir_swap {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "project::thelib::dir_swap";

bool present(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link or any other entry at path counts
    // as present.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A tree that could not be removed goes to a free "<path>.stuck-<n>".
Status move_stuck(const std::string& path, const std::string& why) {
    const std::string text = "Failed to remove " + json::quoted(path) + ": " + why;
    // Takes the first free suffix from 1 to 100; a failed rename stops the search, and a
    // successful one is logged and counts as done.
    for (int n = 1; n <= 100; ++n) {
        const std::string stuck = path + ".stuck-" + std::to_string(n);
        if (present(stuck)) continue;
        if (std::rename(path.c_str(), stuck.c_str()) != 0) break;
        log::warn(kTarget, "{}; it was renamed to {}", text, json::quoted(stuck));
        return {};
    }
    return fail(text);
}

}  // namespace

std::string describe(const Failure& f) {
    const std::string from = json::quoted(f.from), to = json::quoted(f.to);
    switch (f.step) {
        case Step::aside: return "Failed to set " + from + " aside as " + to + ": " + f.text;
        case Step::rename_in: return "Failed to rename " + from + " to " + to + ": " + f.text;
        case Step::remove_old: return "Failed to remove the old copy " + from + ": " + f.text;
        case Step::put_back: return "Failed to put " + from + " back as " + to + ": " + f.text;
    }
    return f.text;
}

std::string aside_path(const std::string& target) {
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t + ".old";
}

Status discard(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return {};
    return move_stuck(path, os_error_text(ec));
}

Status recover(const std::string& target) {
    const std::string aside = aside_path(target);
    // No aside copy means nothing to settle. An aside copy with no target means a swap stopped
    // after setting the old tree aside, so it is put back; with both present the aside copy is a
    // leftover and is discarded.
    if (!present(aside)) return {};
    if (!present(target)) {
        if (std::rename(aside.c_str(), target.c_str()) != 0)
            return fail(describe(Failure{Step::put_back, last_os_error(), aside, target}));
        return {};
    }
    return discard(aside);
}

std::expected<void, Failure> replace_dir(const std::string& fresh, const std::string& target,
                                         const std::function<void(const Failure&)>& warn) {
    // A leftover that stays is in the way only when the aside path is needed.
    if (auto st = recover(target); !st) log::warn(kTarget, "{}", st.error());
    // After recover, a missing target is filled by a plain rename of fresh.
    if (!present(target)) {
        if (std::rename(fresh.c_str(), target.c_str()) != 0)
            return std::unexpected(Failure{Step::rename_in, last_os_error(), fresh, target});
        return {};
    }
    // An error from exchange fails the replace; a true result means the names traded places,
    // leaving the old tree at fresh.
    auto exchanged = platform::exchange(fresh, target);
    if (!exchanged) return std::unexpected(Failure{Step::rename_in, exchanged.error(), fresh, target});
    std::string old = fresh;
    if (!*exchanged) {
        // A false result falls back to two renames; if the second fails, the old tree is moved
        // back to target before the failure is returned, and a failed move back leaves it at the
        // aside path for the next recover.
        old = aside_path(target);
        if (std::rename(target.c_str(), old.c_str()) != 0)
            return std::unexpected(Failure{Step::aside, last_os_error(), target, old});
        if (std::rename(fresh.c_str(), target.c_str()) != 0) {
            Failure f{Step::rename_in, last_os_error(), fresh, target};
            std::rename(old.c_str(), target.c_str());
            return std::unexpected(f);
        }
    }
    // What stays is moved out of the way by the next recover() or discard().
    std::error_code ec;
    fs::remove_all(old, ec);
    // Failure to remove the old tree is only reported through warn; the new tree is already in
    // place.
    if (ec && warn) warn(Failure{Step::remove_old, os_error_text(ec), old, ""});
    return {};
}

}  // namespace project::thelib::dir_swap

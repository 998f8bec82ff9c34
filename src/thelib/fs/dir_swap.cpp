#include "thelib/fs/dir_swap.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "thelib/base/os_error.h"
#include "thelib/platform/files.h"

namespace project::thelib::dir_swap {

namespace fs = std::filesystem;

namespace {

bool present(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string aside_path(const std::string& target) {
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t + ".old";
}

Status recover(const std::string& target) {
    const std::string aside = aside_path(target);
    if (!present(aside)) return {};
    if (!present(target)) {
        if (std::rename(aside.c_str(), target.c_str()) != 0) return fail(last_os_error());
        return {};
    }
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

std::expected<void, Failure> replace_dir(const std::string& fresh, const std::string& target,
                                         const std::function<void(const Failure&)>& warn) {
    if (auto st = recover(target); !st) return std::unexpected(Failure{Step::aside, st.error()});
    if (!present(target)) {
        if (std::rename(fresh.c_str(), target.c_str()) != 0) return std::unexpected(Failure{Step::rename_in, last_os_error()});
        return {};
    }
    auto exchanged = platform::exchange(fresh, target);
    if (!exchanged) return std::unexpected(Failure{Step::rename_in, exchanged.error()});
    std::string old = fresh;
    if (!*exchanged) {
        old = aside_path(target);
        if (std::rename(target.c_str(), old.c_str()) != 0) return std::unexpected(Failure{Step::aside, last_os_error()});
        if (std::rename(fresh.c_str(), target.c_str()) != 0) {
            Failure f{Step::rename_in, last_os_error()};
            std::rename(old.c_str(), target.c_str());
            return std::unexpected(f);
        }
    }
    std::error_code ec;
    fs::remove_all(old, ec);
    if (ec && warn) warn(Failure{Step::remove_old, os_error_text(ec)});
    return {};
}

}  // namespace project::thelib::dir_swap

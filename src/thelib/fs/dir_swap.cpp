#include "thelib/fs/dir_swap.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "thelib/base/os_error.h"

namespace project::thelib::dir_swap {

namespace fs = std::filesystem;

std::string aside_path(const std::string& target) {
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t + ".old";
}

std::expected<void, Failure> replace_dir(const std::string& fresh, const std::string& target,
                                         const std::function<void(const Failure&)>& warn) {
    const std::string aside = aside_path(target);
    std::error_code ec;
    // What an interrupted earlier swap left aside is no installed copy any more.
    fs::remove_all(aside, ec);
    if (ec) return std::unexpected(Failure{Step::aside, os_error_text(ec)});
    const bool had_old = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    if (had_old && std::rename(target.c_str(), aside.c_str()) != 0)
        return std::unexpected(Failure{Step::aside, last_os_error()});
    if (std::rename(fresh.c_str(), target.c_str()) != 0) {
        Failure f{Step::rename_in, last_os_error()};
        if (had_old) std::rename(aside.c_str(), target.c_str());
        return std::unexpected(f);
    }
    if (had_old) {
        fs::remove_all(aside, ec);
        if (ec && warn) warn(Failure{Step::remove_old, os_error_text(ec)});
    }
    return {};
}

}  // namespace project::thelib::dir_swap

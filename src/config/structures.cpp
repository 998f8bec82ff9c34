#include "config/structures.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/resource.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/utf8.h"

namespace project::config::structures {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "project::config::structures";

Status create_parent(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    return {};
}
}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(thelib::last_os_error());
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(thelib::os_error_text(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(thelib::os_error_text(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(thelib::os_error_text(e));
    }
    return {};
}

AppConfig AppConfig::new_(std::string group, std::string name) {
    return AppConfig{std::move(group), std::move(name), Json::object()};
}

Result<fs::path> AppConfig::get_file() const {
    auto dir = app::resource::get_app_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "settings" / group / (name + ".json");
}

Status AppConfig::load_from_file() {
    auto file = get_file();
    if (!file) return fail(file.error());
    std::error_code ec;
    (void)fs::status(*file, ec);
    if (ec) {
        if (!file->has_parent_path()) return fail("Invalid file path, can't get parent");
        if (auto st = create_parent(file->parent_path()); !st) return st;
        if (auto st = write_file_atomic(*file, "{}"); !st) return st;
        data = Json::object();
        return {};
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail(thelib::last_os_error());
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    if (!thelib::utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
    auto parsed = thelib::json::parse(text);
    if (!parsed) return fail(parsed.error());
    data = std::move(*parsed);
    return {};
}

Json AppConfig::get_all() const { return data; }

Result<Json> AppConfig::get(Json keys) const {
    if (!keys.is_array()) return fail("Invalid args, require an array");
    Json result = Json::object();
    for (const auto& key : keys) {
        if (!key.is_string()) continue;
        const auto& k = key.get_ref<const std::string&>();
        if (data.is_object() && data.contains(k)) result[k] = data.at(k);
        else result[k] = nullptr;
    }
    return result;
}

Result<Json> AppConfig::set(Json entries) {
    if (!entries.is_object()) return fail("Invalid args, require an object");
    if (data.is_null()) data = Json::object();
    // A document that is not an object cannot take keys; it becomes one.
    if (!data.is_object()) data = Json::object();
    for (const auto& [key, value] : entries.items()) data[key] = value;
    if (auto st = save_to_file(); !st) return fail(st.error());
    return entries;
}

Result<Json> AppConfig::set_all(Json document) {
    data = std::move(document);
    if (auto st = save_to_file(); !st) return fail(st.error());
    return Json{{"all", "ok"}};
}

Status AppConfig::save_to_file() const {
    const std::string text = thelib::json::dump_pretty(data);
    auto file = get_file();
    if (!file) return fail(file.error());
    if (!file->has_parent_path()) return fail("Invalid file path");
    if (auto st = create_parent(file->parent_path()); !st) return st;
    if (auto st = write_file_atomic(*file, text); !st) return st;
    log::info(kTarget, "Saved {} config to file: {}", name, thelib::json::quoted(file->string()));
    return {};
}

}  // namespace project::config::structures

/*
 * Reads and writes one settings document as a JSON file under the application data folder.
 * load_from_file creates an empty "{}" file when none exists. set and set_all change the data held
 * in memory first and then save the whole document, so a failed save leaves memory ahead of the
 * file.
 */
#include "config/structures.h"

#include "app/resource.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::config::structures {

namespace fs = std::filesystem;
namespace file_io = thelib::file_io;

namespace {
constexpr std::string_view kTarget = "project::config::structures";
}  // namespace

AppConfig AppConfig::new_(std::string group, std::string name) {
    return AppConfig{std::move(group), std::move(name), Json::object()};
}

Result<fs::path> AppConfig::get_file() const {
    const fs::path dir = TRY(app::resource::get_app_data_dir());
    return dir / "settings" / group / (name + ".json");
}

Status AppConfig::load_from_file() {
    const std::string file = TRY(get_file()).string();
    // Left by a save that a crash cut short.
    file_io::remove_stale_temps(file);
    if (!thelib::file_stat::exists(file)) {
        TRY(thelib::file_path::make_parent_dirs(file));
        TRY(file_io::replace_file(file, "{}"));
        data = Json::object();
        return {};
    }
    const std::string text = TRY(file_io::read_file(file));
    // Text that is not valid UTF-8 is refused before parsing; on this failure, or a parse failure,
    // data keeps its earlier value.
    if (!thelib::utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
    data = TRY(thelib::json::parse(text));
    return {};
}

Json AppConfig::get_all() const { return data; }

// Non-text keys are skipped and a missing key maps to null, so ["a", 1, "b"] against {"a": 2}
// gives {"a": 2, "b": null}.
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
    // Each entry adds or overwrites one key, and keys that are not named stay as they were.
    for (const auto& [key, value] : entries.items()) data[key] = value;
    TRY(save_to_file());
    return entries;
}

// Any JSON value is taken as the whole document, even one that is not an object.
Result<Json> AppConfig::set_all(Json document) {
    data = std::move(document);
    TRY(save_to_file());
    return Json{{"all", "ok"}};
}

Status AppConfig::save_to_file() const {
    const std::string text = thelib::json::dump_pretty(data);
    const std::string file = TRY(get_file()).string();
    TRY(thelib::file_path::make_parent_dirs(file));
    TRY(file_io::replace_file(file, text));
    log::info(kTarget, "Saved {} config to file: {}", name, thelib::json::quoted(file));
    return {};
}

}  // namespace project::config::structures

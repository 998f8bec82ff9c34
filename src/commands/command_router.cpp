#include "commands/command_router.h"

#include <functional>
#include <unordered_map>

#include "commands/array_cmd.h"
#include "commands/env_cmd.h"
#include "commands/exif_cmd.h"
#include "commands/file_cmd.h"
#include "commands/font_cmd.h"
#include "commands/http_cmd.h"
#include "commands/i18n_cmd.h"
#include "commands/image_cmd.h"
#include "commands/path_cmd.h"
#include "commands/semver_cmd.h"
#include "commands/shell_cmd.h"
#include "commands/template_cmd.h"
#include "commands/text_cmd.h"
#include "commands/tools_cmd.h"
#include "commands/updater_cmd.h"
#include "commands/url_cmd.h"
#include "commands/zip_cmd.h"
#include "thelib/log.h"

namespace project::commands::command_router {

namespace {

constexpr std::string_view kTarget = "project::commands::command_router";

using Handler = std::function<Result<CommandResult>(const Json&)>;

template <Result<CommandResult> (*F)()>
Result<CommandResult> no_params(const Json&) {
    return F();
}

Result<CommandResult> download_app_windows_installer(const Json&) {
    return unknown_command("updater.download_app_windows_installer");
}

const std::unordered_map<std::string_view, Handler>& table() {
    static const std::unordered_map<std::string_view, Handler> t = {
        {"array.get", array_cmd::get_item},
        {"dir.list", path_cmd::dir_list},
        {"env.app_data_dir", no_params<env_cmd::get_app_data_dir>},
        {"env.arch", no_params<env_cmd::get_arch>},
        {"env.home_dir", no_params<env_cmd::get_home_dir>},
        {"env.is_debug", no_params<env_cmd::is_debug>},
        {"env.platform", no_params<env_cmd::get_platform>},
        {"file.binary.join", file_cmd::join_files_in_bytes},
        {"file.binary.split", file_cmd::split_file_in_bytes},
        {"file.copy", file_cmd::copy_file},
        {"file.count_files", file_cmd::count_files},
        {"file.exif.get", exif_cmd::get_tags},
        {"file.get_extension", file_cmd::get_file_extension},
        {"file.get_name", file_cmd::get_file_name},
        {"file.image.png_optimize", image_cmd::png_optimize},
        {"file.image.remove_background", image_cmd::remove_background},
        {"file.image_to_svg", image_cmd::file_image_to_svg},
        {"file.info.basic", file_cmd::get_basic_info},
        {"file.info.metadata", file_cmd::get_metadata_info},
        {"file.read", file_cmd::read_file},
        {"file.rename", file_cmd::rename_file},
        {"file.svg_to_png", image_cmd::file_svg_to_png},
        {"file.write", file_cmd::write_file},
        {"files.clear", file_cmd::clear_files},
        {"font.list_system_fonts", font_cmd::list_system_fonts},
        {"http.download_file", http_cmd::download_file},
        {"i18n.load.languages", i18n_cmd::load_languages},
        {"i18n.load.translation", i18n_cmd::load_translation},
        {"image.svg_to_png", image_cmd::raw_svg_to_png},
        {"path.absolute.with_home_dir", path_cmd::absolute_with_home_dir},
        {"path.delete", path_cmd::delete_path},
        {"path.exists", path_cmd::is_exists},
        {"path.join", path_cmd::join_path},
        {"path.locate", path_cmd::locate_path},
        {"path.locate.app_data_dir", path_cmd::locate_app_data_dir},
        {"path.make_unused_path", path_cmd::make_unused_file_path},
        {"path.new_temp_file_path", path_cmd::new_temp_file_path},
        {"path.parse_for_task", path_cmd::parse_for_task},
        {"path.read", path_cmd::read_path},
        {"path.relative.with_home_dir", path_cmd::relative_with_home_dir},
        {"path.rename", file_cmd::rename_file},
        {"path.split", path_cmd::split_path},
        {"semver.compare", semver_cmd::compare},
        {"template.get_template_content", template_cmd::get_template_content},
        {"template.list_templates", template_cmd::list_templates},
        {"text.datetime.split", text_cmd::datetime_split},
        {"text.regex.extract", text_cmd::regex_extract},
        {"text.regex.find_all", text_cmd::regex_find_all},
        {"text.regex.match", text_cmd::regex_match},
        {"text.replace", text_cmd::replace_text},
        {"text.replace_words", text_cmd::replace_words},
        {"text.split", text_cmd::split_text},
        {"tool_data.get_all_tools", tools_cmd::get_tools},
        {"tool_data.get_bin_path", tools_cmd::get_tool_bin_path},
        {"updater.download_app_windows_installer", download_app_windows_installer},
        {"updater.update_functions", updater_cmd::update_functions},
        {"updater.update_i18n", updater_cmd::update_i18n},
        {"url.open", url_cmd::open_url},
        {"zip.unzip_file", zip_cmd::unzip_file},
    };
    return t;
}

}  // namespace

// Every occurrence of "shell." goes, not only the leading one.
std::string program_name(std::string_view action) {
    std::string out;
    constexpr std::string_view marker = "shell.";
    std::size_t i = 0;
    while (true) {
        auto j = action.find(marker, i);
        if (j == std::string_view::npos) break;
        out.append(action.substr(i, j - i));
        i = j + marker.size();
    }
    out.append(action.substr(i));
    return out;
}

std::unexpected<std::string> unknown_command(std::string_view command) {
    return fail("Unknown command: " + std::string(command));
}

Result<CommandResult> route(const std::string& command, const Json& params) {
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "route - command: {}, params: {}", command, thelib::json::debug(thelib::json::masked_for_log(params)));
    if (command.starts_with("shell.")) return shell_cmd::execute(program_name(command), params);
    if (command.starts_with("tool.exe.") || command.starts_with("tool.model.")) return unknown_command(command);
    const auto& t = table();
    if (auto it = t.find(command); it != t.end()) return it->second(params);
    return unknown_command(command);
}

}  // namespace project::commands::command_router

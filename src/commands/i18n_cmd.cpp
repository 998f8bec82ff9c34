/*
 * Loads the language list and one language's translations from the i18n directory that the app's
 * resource module reports. load_languages returns languages.json as the content. load_translation
 * reads up to three JSON files from the language's subdirectory into an object keyed by each
 * file's stem. A translation file that fails to load is logged and stands as an empty object
 * instead of failing the command.
 */
#include "commands/i18n_cmd.h"
#include "commands/registry.h"

#include <array>

#include "app/resource.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_stat.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::commands::i18n_cmd {

namespace {

constexpr std::string_view kTarget = "project::commands::i18n_cmd";

using structures::with_content;

// A language code names one directory inside the translations directory;
// anything that could lead elsewhere names no language.
bool is_plain_name(const std::string& code) {
    // ".", "..", any code containing '/' such as "../x", and any code containing a NUL byte are
    // refused.
    return !code.empty() && code != "." && code != ".." && code.find('/') == std::string::npos &&
           code.find('\0') == std::string::npos;
}

}  // namespace

Result<CommandResult> load_languages(const Json&) {
    auto dir = TRY(app::resource::get_i18n_dir_using());
    const auto file = dir / "languages.json";
    log::info(kTarget, "Loading languages from: {}", thelib::json::quoted(thelib::utf8::lossy(file.string())));
    auto value = thelib::file_io::load_json_file(file);
    if (!value) {
        log::error(kTarget, "Failed to load languages: {}", value.error());
        return fail(value.error());
    }
    return with_content(std::move(*value));
}

Result<CommandResult> load_translation(const Json& params) {
    auto dir = TRY(app::resource::get_i18n_dir_using());
    // Params that are not an object are treated like a missing lang_code.
    auto code = params.is_object() ? params.find("lang_code") : params.end();
    if (!params.is_object() || code == params.end()) {
        log::error(kTarget, "fn load_translation: `lang_code` is required");
        return fail("`lang_code` is required");
    }
    if (!code->is_string()) return fail("`lang_code` must be a string");
    const std::string lang_code = code->get<std::string>();

    Json out = Json::object();
    // A refused code gives an empty object rather than a failure.
    if (!is_plain_name(lang_code)) return with_content(std::move(out));
    const auto lang_dir = dir / lang_code;
    static constexpr std::array<std::string_view, 3> kFiles = {"app.json", "file-info.json", "messages.json"};
    for (std::string_view file_name : kFiles) {
        // The key is the text before the first dot: "file-info.json" gives "file-info".
        const std::string key(file_name.substr(0, file_name.find('.')));
        const auto file = lang_dir / file_name;
        // A missing file leaves its key out entirely, so a language with only app.json yields
        // {"app": {...}}.
        if (!thelib::file_stat::exists(file.string())) continue;
        auto value = thelib::file_io::load_json_file(file);
        if (!value) {
            log::error(kTarget, "Failed to load language data: {}", value.error());
            // A file that exists but fails to load still gets its key, holding {}.
            out[key] = Json::object();
            continue;
        }
        out[key] = std::move(*value);
    }
    return with_content(std::move(out));
}

namespace {

const registry::Group kActions("i18n_cmd", {
    {"i18n.load.languages", load_languages},
    {"i18n.load.translation", load_translation},
});

}  // namespace

}  // namespace project::commands::i18n_cmd

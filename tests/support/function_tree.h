#pragma once
// Small file-function trees for the catalogue tests.
#include <filesystem>
#include <string>

#include "config/init.h"
#include "test_env.h"

namespace testsupport {

inline void set_app_version(const std::string& version) {
    project::config::init::APP_STATUS().lock()->version = version;
}

// The versioned functions directory of version 0.7.x under a data home.
inline fs::path versioned_functions_dir(const fs::path& app_data) { return app_data / "functions" / "v0.7"; }

// A definition of type "file" for the given extensions and platforms.
inline Json file_definition(const Json& extensions, const Json& platforms = Json::array({"linux"})) {
    return Json{{"type", "file"},
                {"profile", {{"title", "T"}}},
                {"matches", {{"extensions", extensions}, {"platforms", platforms}}}};
}

inline void write_function_text(const fs::path& functions_dir, const std::string& dirname, const std::string& config,
                                bool with_worker = true) {
    const fs::path dir = functions_dir / "files" / dirname;
    write_file(dir / "config.json", config);
    if (with_worker) write_file(dir / "worker.js", "export function main() {}\n");
    else fs::create_directories(dir);
}

// The definition's text followed by blanks, `size` bytes in all: still valid.
inline std::string padded(const Json& definition, std::size_t size) {
    std::string text = definition.dump();
    text.resize(size, ' ');
    return text;
}

inline void write_function(const fs::path& functions_dir, const std::string& dirname, const Json& config,
                           bool with_worker = true) {
    write_function_text(functions_dir, dirname, config.dump(), with_worker);
}

}  // namespace testsupport

#pragma once
// Small tool trees ("executables", "models") for the catalogue tests.
#include <sys/stat.h>

#include "function_tree.h"

namespace testsupport {

// A program tool whose "bin"."path" is given for every platform.
inline Json exe_definition(const std::string& bin_path, const Json& version_args = Json::array({"--version"})) {
    return Json{{"type", "tool.exe"},
                {"profile", {{"title", "T"}}},
                {"matches", {{"platforms", Json::array({"linux"})}}},
                {"bin", {{"path", {{"*", bin_path}}}, {"version_arguments", version_args}}}};
}

inline Json model_definition(const std::string& bin_path) {
    return Json{{"type", "tool.model"},
                {"profile", {{"title", "M"}}},
                {"matches", {{"platforms", Json::array({"*"})}}},
                {"bin", {{"path", {{"*", bin_path}}}}}};
}

// category is "executables" or "models".
inline void write_tool(const fs::path& functions_dir, const std::string& category, const std::string& dirname,
                       const Json& config, bool with_worker = true) {
    const fs::path dir = functions_dir / category / dirname;
    write_file(dir / "config.json", config.dump());
    if (with_worker) write_file(dir / "worker.js", "function main() {}\n");
    else fs::create_directories(dir);
}

// An executable shell script at path.
inline void write_program(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

}  // namespace testsupport

#include "thelib/proc/exiftool.h"

#include <sys/stat.h>

#include "thelib/proc/shell.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"

namespace project::thelib::exiftool {

namespace {

constexpr std::string_view kTarget = "project::thelib::exiftool";

// Links followed; a text holding a NUL byte names no file.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<json::Json> get_file_metadata(const std::string& path) {
    auto available = tool_lookup::check_tool_available(kToolId);
    if (!available) return fail(available.error());
    if (!*available) {
        const std::string message = std::string("Tool `") + kToolId + "` not available, please install it first.";
        log::error(kTarget, "{}", message);
        return fail(message);
    }
    auto program = tool_lookup::get_bin_path(kToolId);
    if (!program) return fail(program.error());

    // A device or a FIFO would be read for ever.
    if (!is_regular_file(path)) return fail("Not a regular file: " + path);
    auto out = shell::exec_command(*program, {"-j", "-g", path});
    if (!out) return fail(out.error());
    const std::string text = shell::trim_white_space(*out);
    if (text.empty()) return json::Json::object();
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    if (parsed->is_array() && !parsed->empty()) return json::Json((*parsed)[0]);
    return json::Json(nullptr);
}

}  // namespace project::thelib::exiftool

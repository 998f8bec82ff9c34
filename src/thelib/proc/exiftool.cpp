#include "thelib/proc/exiftool.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/proc/shell.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"

namespace project::thelib::exiftool {

namespace {

constexpr std::string_view kTarget = "project::thelib::exiftool";

std::atomic<std::chrono::milliseconds::rep> time_limit_ms{30'000};

// The regular file at the path (links followed), opened for the tool. A
// device or a FIFO would be read for ever, so none is opened: the name is
// looked at first, and the opened file again in case the name changed.
Result<UniqueFd> open_regular(const std::string& path) {
    const std::string refused = "Not a regular file: " + path;
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(refused);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(last_os_error());
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    if (!S_ISREG(st.st_mode)) return fail(refused);
    if (fd.get() <= 2) {
        UniqueFd above(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!above) return fail(last_os_error());
        fd = std::move(above);
    }
    return fd;
}

// The tool named the file by its descriptor: the names in the report are
// put back to those it gives for the path itself.
void name_the_path(json::Json& report, const std::string& path) {
    if (!report.is_object()) return;
    if (report.contains("SourceFile")) report["SourceFile"] = path;
    auto file = report.find("File");
    if (file == report.end() || !file->is_object()) return;
    const auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) dir = "/";
    if (file->contains("FileName")) (*file)["FileName"] = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file->contains("Directory")) (*file)["Directory"] = dir;
}

}  // namespace

void set_time_limit(std::chrono::milliseconds limit) { time_limit_ms = limit.count(); }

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

    // The tool reads the file that was checked, through the descriptor it
    // inherits: a name swapped for a FIFO after the check cannot reach it.
    const UniqueFd file = TRY(open_regular(path));
    process::Options options;
    options.keep_fds = {file.get()};
    options.timeout = std::chrono::milliseconds(time_limit_ms.load());
    options.new_session = true;
    auto out = shell::exec_command(*program, {"-j", "-g", "/proc/self/fd/" + std::to_string(file.get())}, options);
    if (!out) return fail(out.error());
    const std::string text = shell::trim_white_space(*out);
    if (text.empty()) return json::Json::object();
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_array() || parsed->empty()) return json::Json(nullptr);
    json::Json report = (*parsed)[0];
    name_the_path(report, path);
    return report;
}

}  // namespace project::thelib::exiftool

// Deletes the files under the given paths whose name or path matches a pattern.
#include "commands/file_cmd.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/utils.h"
#include "thelib/dir_walk.h"
#include "thelib/file_path.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/regex.h"
#include "thelib/utf8.h"

namespace project::commands::file_cmd {

namespace {

constexpr std::string_view kTarget = "project::commands::file_cmd";

using thelib::dir_walk::DirId;
using thelib::regex::Regex;
namespace json = thelib::json;

Result<std::vector<std::string>> gather_paths(const Json& params) {
    const Json* list = nullptr;
    if (const Json* v = utils::find_param(params, "input_paths")) {
        if (!v->is_array()) return fail("input_paths must be an array");
        list = v;
    }
    if (!list || list->empty()) {
        if (const Json* v = utils::find_param(params, "paths")) {
            if (!v->is_array()) return fail("paths must be an array");
            list = v;
        }
    }
    Json single = Json::array();
    if (!list || list->empty()) {
        if (const Json* v = utils::find_param(params, "input_dir")) single.push_back(*v);
        else if (const Json* f = utils::find_param(params, "input_file")) single.push_back(*f);
        else return fail("Missing parameter `input_paths`");
        list = &single;
    }
    std::vector<std::string> paths;
    for (const auto& p : *list)
        if (p.is_string() && !p.get_ref<const std::string&>().empty()) paths.push_back(p.get<std::string>());
    return paths;
}

Result<std::vector<Regex>> compile_patterns(const Json& includes, const char* key, const std::string& label) {
    std::vector<Regex> out;
    const Json* list = utils::find_param(includes, key);
    if (!list || !list->is_array()) return out;
    for (const auto& p : *list) {
        if (!p.is_string() || p.get_ref<const std::string&>().empty())
            return fail("Invalid include " + label + " patterns:" + json::debug(p));
        auto re = Regex::compile(p.get_ref<const std::string&>());
        if (!re) return fail("Invalid include " + label + " patterns:" + json::debug(p) + ",error:" + re.error());
        out.push_back(std::move(*re));
    }
    return out;
}

class Clearer {
public:
    Clearer(std::vector<Regex> names, std::vector<Regex> paths) : names_(std::move(names)), paths_(std::move(paths)) {}

    std::uint64_t count() const { return count_; }

    // A listed path that is a link to a directory is walked; such a link met
    // inside the walk is matched and removed like a file, never entered.
    Status clear(const std::string& path, bool listed) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        if (S_ISREG(st.st_mode)) return clear_file(path);
        if (!S_ISDIR(st.st_mode)) return {};
        if (!listed) {
            struct stat lst {};
            if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return clear_file(path);
        }
        return clear_dir(path, thelib::dir_walk::dir_id(st));
    }

private:
    Result<bool> matches(const std::string& path) const {
        const std::string name = thelib::file_path::file_name_of(path).value_or("");
        // Name patterns first, then path patterns; the first match decides.
        for (const auto* list : {&names_, &paths_}) {
            const std::string& text = list == &names_ ? name : path;
            for (const auto& re : *list) {
                auto hit = re.is_match(text);
                if (!hit) return fail("pattern error: " + hit.error());
                if (*hit) return true;
            }
        }
        return false;
    }

    Status clear_file(const std::string& path) {
        auto hit = matches(path);
        if (!hit) return fail(hit.error());
        if (!*hit) return {};
        if (::unlink(path.c_str()) != 0) return fail(thelib::last_os_error());
        ++count_;
        return {};
    }

    Status clear_dir(const std::string& path, DirId id) {
        if (!inside_.insert(id).second) return {};  // already being walked: a cycle
        std::vector<std::string> entries;
        {
            thelib::dir_walk::Dir dir(::opendir(path.c_str()));
            if (!dir) {
                log::error(kTarget, "Error reading directory:{},error:{}", json::quoted(path), thelib::last_os_error());
                inside_.erase(id);
                return {};
            }
            while (true) {
                errno = 0;
                dirent* e = ::readdir(dir.get());
                if (!e) {
                    if (errno != 0) log::error(kTarget, "Error reading entry:{}", thelib::last_os_error());
                    break;
                }
                std::string_view name = e->d_name;
                if (name == "." || name == ".." || !thelib::utf8::is_valid(name)) continue;
                entries.push_back(thelib::file_path::join(path, name));
            }
        }
        // The listing is closed before descending, so depth costs no descriptors.
        for (const auto& entry : entries)
            if (auto r = clear(entry, false); !r) return r;
        inside_.erase(id);
        return {};
    }

    std::vector<Regex> names_;
    std::vector<Regex> paths_;
    std::set<DirId> inside_;
    std::uint64_t count_ = 0;
};

}  // namespace

Result<CommandResult> clear_files(const Json& params) {
    auto paths = gather_paths(params);
    if (!paths) return fail(paths.error());
    static const Json no_includes = Json::object();
    const Json* includes = utils::find_param(params, "includes");
    if (!includes || !includes->is_object()) includes = &no_includes;
    auto names = compile_patterns(*includes, "name_patterns", "name");
    if (!names) return fail(names.error());
    auto path_patterns = compile_patterns(*includes, "path_patterns", "path");
    if (!path_patterns) return fail(path_patterns.error());

    // Without patterns nothing can match, so nothing is walked.
    const bool any = !names->empty() || !path_patterns->empty();
    Clearer clearer(std::move(*names), std::move(*path_patterns));
    for (const auto& path : *paths) {
        if (!any) break;
        if (auto r = clearer.clear(path, true); !r) return fail(r.error());
    }

    CommandResult result = CommandResult::default_();
    result.message = std::to_string(clearer.count());
    result.content = clearer.count();
    return result;
}

}  // namespace project::commands::file_cmd

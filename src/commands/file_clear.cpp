// Deletes the files under the given paths whose name or path matches a pattern.
#include "commands/file_clear.h"
#include "commands/registry.h"

#include <sys/stat.h>

#include "commands/utils.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/os_path.h"
#include "thelib/text/log.h"
#include "thelib/text/regex.h"
#include "thelib/text/utf8.h"

namespace project::commands::file_clear {

namespace {

// Its log lines keep the file group's target.
constexpr std::string_view kTarget = "project::commands::file_cmd";

namespace dir_walk = thelib::dir_walk;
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
    Status clear(const std::string& path, bool listed) { return clear(path, listed, DT_UNKNOWN).status; }

private:
    struct Cleared {
        Status status;
        bool stated = false;  // the path's metadata could be read
    };

    // `type` is the entry's type in its parent's listing; DT_UNKNOWN tells nothing.
    Cleared clear(const std::string& path, bool listed, unsigned char type) {
        auto st = dir_walk::stat_path(path);
        // A missing path is passed over; a text that names no path is refused.
        if (!st) return {thelib::os_path::check(path)};
        if (S_ISREG(st->st_mode)) return {clear_file(path), true};
        if (!S_ISDIR(st->st_mode)) return {{}, true};
        if (!listed && type != DT_DIR) {
            auto lst = dir_walk::stat_path(path, false);
            if (lst && S_ISLNK(lst->st_mode)) return {clear_file(path), true};
        }
        return {clear_dir(path, *st), true};
    }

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
        if (!TRY(matches(path))) return {};
        TRY(thelib::file_io::remove_file(path));
        ++count_;
        return {};
    }

    Status clear_dir(const std::string& path, const struct stat& st) {
        const auto scope = inside_.enter(st);
        if (!scope) return {};  // already being walked: a cycle
        std::vector<std::pair<std::string, unsigned char>> entries;
        {
            auto dir = dir_walk::Dir::open(path);
            if (!dir) {
                log::error(kTarget, "Error reading directory:{},error:{}", json::quoted(path), dir.error());
                return {};
            }
            for (;;) {
                auto entry = dir->next();
                if (!entry) {
                    log::error(kTarget, "Error reading entry:{}", entry.error());
                    break;
                }
                if (!*entry) break;
                if (!thelib::utf8::is_valid((*entry)->name)) continue;
                entries.emplace_back(thelib::file_path::join(path, (*entry)->name), (*entry)->type);
            }
        }
        // The listing is closed before descending, so depth costs no descriptors.
        // Once one entry's metadata could be read, the directory can be
        // searched, and the listing's type tells what a regular file or a
        // special file is without reading more.
        bool searchable = false;
        for (const auto& [entry, type] : entries) {
            if (searchable && type == DT_REG) {
                TRY(clear_file(entry));
                continue;
            }
            if (searchable && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
            Cleared done = clear(entry, false, type);
            TRY(std::move(done.status));
            searchable = searchable || done.stated;
        }
        return {};
    }

    std::vector<Regex> names_;
    std::vector<Regex> paths_;
    dir_walk::Inside inside_;
    std::uint64_t count_ = 0;
};

}  // namespace

Result<CommandResult> clear_files(const Json& params) {
    const std::vector<std::string> paths = TRY(gather_paths(params));
    static const Json no_includes = Json::object();
    const Json* includes = utils::find_param(params, "includes");
    if (!includes || !includes->is_object()) includes = &no_includes;
    std::vector<Regex> names = TRY(compile_patterns(*includes, "name_patterns", "name"));
    std::vector<Regex> path_patterns = TRY(compile_patterns(*includes, "path_patterns", "path"));

    // Without patterns nothing can match, so nothing is walked.
    const bool any = !names.empty() || !path_patterns.empty();
    Clearer clearer(std::move(names), std::move(path_patterns));
    for (const auto& path : paths) {
        if (!any) break;
        TRY(clearer.clear(path, true));
    }

    CommandResult result = CommandResult::default_();
    result.message = std::to_string(clearer.count());
    result.content = clearer.count();
    return result;
}

namespace {

const registry::Group kActions("file_clear", {
    {"files.clear", clear_files},
});

}  // namespace

}  // namespace project::commands::file_clear

#include "commands/updater_cmd.h"
#include "commands/registry.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/release.h"
#include "app/resource.h"
#include "commands/http_cmd.h"
#include "commands/zip_cmd.h"
#include "thelib/base/os_error.h"
#include "thelib/crypto/minisign.h"
#include "thelib/fs/dir_swap.h"
#include "thelib/proc/sys.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/unicode.h"

namespace project::commands::updater_cmd {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "project::commands::updater_cmd";

// The names and texts of one kind of package.
struct Kind {
    const char* dir;           // "functions" / "i18n"
    const char* manifest_log;  // "check functions from: {}"
    const char* update_log;
    const char* missing_url;
    const char* unzip_failed;
    const char* remove_failed;
    const char* create_failed;
    const char* success;
    bool log_remote;
    Result<fs::path> (*target)();
    std::atomic<bool>* running;
};

std::atomic<bool> functions_running{false}, i18n_running{false};

const Kind kFunctions{"functions",
                      "check functions from: {}",
                      "Update the functions to version: {}",
                      "Invalid functions.json, missing url",
                      "Failed to unzip the functions.zip: {}",
                      "Failed to remove the existing functions directory: {}",
                      "Failed to create the functions directory: {}",
                      "Functions updated",
                      true,
                      app::resource::get_function_dir_in_app_data,
                      &functions_running};
const Kind kI18n{"i18n",
                 "check i18n from: {}",
                 "Update the i18n to version: {}",
                 "Invalid i18n.json, missing url",
                 "Failed to unzip the i18n.zip: {}",
                 "Failed to remove the existing i18n directory: {}",
                 "Failed to create the i18n directory: {}",
                 "I18N translations updated",
                 false,
                 app::resource::get_i18n_dir_in_app_data,
                 &i18n_running};

class RunOnce {
public:
    explicit RunOnce(std::atomic<bool>& flag) : flag_(flag), owner_(!flag.exchange(true)) {}
    ~RunOnce() {
        if (owner_) flag_ = false;
    }
    bool owner() const { return owner_; }

private:
    std::atomic<bool>& flag_;
    bool owner_;
};

Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(thelib::last_os_error());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail(thelib::last_os_error());
    return buf.str();
}

// Installed "version.txt", trimmed; "0" when there is none.
Result<std::string> installed_version(const fs::path& target) {
    const fs::path file = target / "version.txt";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::string("0");
    auto text = read_text(file);
    if (!text) return fail(text.error());
    return std::string(thelib::unicode::trim(*text));
}

Status download(const std::string& url, const fs::path& file) {
    auto reply = http_cmd::download_file({{"url", url}, {"output_file", file.string()}, {"resume", false}});
    if (!reply) return fail(reply.error());
    if (reply->status != "ok") return fail(reply->message);
    return {};
}

Status verify(const fs::path& archive, const Json& manifest, const app::release::Settings& settings) {
    auto sig = manifest.find("signature");
    if (sig == manifest.end() || !sig->is_string() || sig->get<std::string>().empty())
        return fail("Package signature missing");
    auto key = thelib::minisign::parse_public_key_base64(settings.pubkey);
    auto file = thelib::minisign::base64_decode(sig->get<std::string>());
    Status checked = !key ? Status(fail(key.error()))
                   : !file ? Status(fail(file.error()))
                           : thelib::minisign::verify_file(archive.string(), *file, *key);
    if (!checked) {
        log::error(kTarget, "Package signature of {} is not valid: {}", thelib::json::quoted(archive.string()), checked.error());
        return fail("Package signature is not valid");
    }
    return {};
}

Result<CommandResult> update(const Kind& kind) {
    RunOnce once(*kind.running);
    if (!once.owner()) return fail("An update is already running");

    auto target_path = kind.target();
    if (!target_path) return fail(target_path.error());
    auto data = app::resource::get_app_data_dir();
    if (!data) return fail(data.error());
    auto settings = app::release::settings_from_env();
    if (!settings) return fail(settings.error());
    const std::string target = target_path->string();
    const fs::path downloads = *data / "downloads";
    const std::string ver = thelib::sys::get_app_ver_dirname();

    const std::string manifest_url = settings->server + "/res/" + kind.dir + "/for-app-" + ver + ".json";
    log::info(kTarget, fmt::runtime(kind.manifest_log), manifest_url);
    const fs::path manifest_file = downloads / (std::string("latest-") + kind.dir + ".json");
    if (auto st = download(manifest_url, manifest_file); !st) return fail(st.error());
    auto text = read_text(manifest_file);
    if (!text) return fail("Failed to read the latest data file: " + manifest_file.string() + ", Error:" + text.error());
    auto manifest = thelib::json::parse(*text);
    if (!manifest) return fail("Failed to parse the data json: " + manifest.error());

    const Json* remote_value = manifest->is_object() && manifest->contains("version") ? &(*manifest)["version"] : nullptr;
    const std::string remote = remote_value && remote_value->is_string() ? remote_value->get<std::string>() : "0";
    if (kind.log_remote) log::info(kTarget, "found remote version: {}", remote);
    auto installed = installed_version(*target_path);
    if (!installed) return fail(installed.error());
    // Byte order, as the release notes say: 0.10 sorts below 0.9.
    if (remote.compare(*installed) <= 0) {
        log::info(kTarget, "It's already the latest version: {}", *installed);
        CommandResult r;
        r.status = "ignored";
        r.message = "It's already the latest version";
        r.content = *installed;
        return r;
    }
    log::info(kTarget, fmt::runtime(kind.update_log), remote);
    const Json* url = manifest->contains("url") ? &(*manifest)["url"] : nullptr;
    if (!url || !url->is_string()) return fail(kind.missing_url);
    if (!manifest->contains("signature") || !(*manifest)["signature"].is_string())
        return fail("Package signature missing");

    const fs::path archive = downloads / (std::string(kind.dir) + ".zip");
    if (auto st = download(url->get<std::string>(), archive); !st) return fail(st.error());
    std::error_code ec;
    // Nothing of a refused or failed package stays behind.
    struct Cleanup {
        fs::path archive, unpack;
        bool armed = true;
        ~Cleanup() {
            if (!armed) return;
            std::error_code e;
            fs::remove(archive, e);
            fs::remove_all(unpack, e);
        }
    } cleanup{archive, downloads / (std::string(kind.dir) + "_new")};
    if (auto st = verify(archive, *manifest, *settings); !st) return fail(st.error());

    const fs::path unpack = downloads / (std::string(kind.dir) + "_new");
    fs::remove_all(unpack, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    fs::create_directories(unpack, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    auto unzipped = zip_cmd::unzip_file({{"input_file", archive.string()}, {"output_dir", unpack.string()}});
    if (!unzipped || unzipped->status != "ok") {
        const std::string why = unzipped ? unzipped->message : unzipped.error();
        log::error(kTarget, fmt::runtime(kind.unzip_failed), why);
        return fail(why);
    }

    const fs::path parent = target_path->parent_path();
    if (parent.empty()) return fail("Failed to get the parent dir of the target dir");
    fs::create_directories(parent, ec);
    if (ec) {
        const std::string why = thelib::os_error_text(ec);
        log::error(kTarget, fmt::runtime(kind.create_failed), why);
        return fail(why);
    }
    const std::string fresh = (unpack / kind.dir).string();
    auto swapped = thelib::dir_swap::replace_dir(fresh, target, [&](const thelib::dir_swap::Failure& f) {
        log::error(kTarget, fmt::runtime(kind.remove_failed), f.text);
    });
    if (!swapped) {
        const auto& f = swapped.error();
        if (f.step == thelib::dir_swap::Step::aside) log::error(kTarget, fmt::runtime(kind.remove_failed), f.text);
        else
            log::error(kTarget, "Failed to rename dir: from {} to {}. Error: {}", thelib::json::quoted(fresh),
                       thelib::json::quoted(target), thelib::json::quoted(f.text));
        return fail(f.text);
    }

    cleanup.armed = false;
    fs::remove(archive, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    fs::remove_all(unpack, ec);
    if (ec) return fail(thelib::os_error_text(ec));

    std::string version = "0";
    if (auto v = read_text(*target_path / "version.txt"); v) version = std::string(thelib::unicode::trim(*v));
    else log::error(kTarget, "Failed to read the version file: {}", (*target_path / "version.txt").string());
    CommandResult r;
    r.message = kind.success;
    r.content = version;
    return r;
}

}  // namespace

Result<CommandResult> update_functions() { return update(kFunctions); }
Result<CommandResult> update_i18n() { return update(kI18n); }

Result<CommandResult> download_app_windows_installer(const Json& params) {
    if (!params.is_object() || !params.contains("version")) return fail("`version` is required");
    const Json& version = params["version"];
    if (!version.is_string()) return fail("`version` must be a string");
    auto settings = app::release::settings_from_env();
    if (!settings) return fail(settings.error());
    const std::string v = version.get<std::string>();
    const std::string url = settings->server + "/app/v" + v + "/Quillmarsh_" + v + "_x64-setup.exe";
    auto data = app::resource::get_app_data_dir();
    if (!data) return fail(data.error());
    log::info(kTarget, "download windows installer from: {}", url);
    const std::string file = (*data / "downloads" / "quillmarsh-installer.exe").string();
    if (auto st = download(url, file); !st) return fail(st.error());
    CommandResult r;
    r.message = "Installer downloaded";
    r.content = file;
    return r;
}

namespace {

const registry::Group kActions("updater_cmd", {
    {"updater.update_functions", registry::no_params<update_functions>},
    {"updater.update_i18n", registry::no_params<update_i18n>},
    {"updater.download_app_windows_installer", download_app_windows_installer},
});

}  // namespace

}  // namespace project::commands::updater_cmd

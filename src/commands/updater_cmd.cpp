/*
 * Installs newer releases of the functions and i18n trees, and fetches the desktop installer. An
 * update run takes its kind's running flag through RunOnce and recovers what an interrupted run
 * left. It then fetches a small manifest from the release server and compares its version with the
 * installed version.txt. If the release is newer, it fetches the archive and hands it to the
 * signed-package installer, whose check requires the unpacked tree to carry the manifest's
 * version. recover_installed_copies does the recovery step alone under the same flags, so it never
 * runs against an update in progress.
 */
#include "commands/updater_cmd.h"
#include "commands/registry.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "app/release.h"
#include "app/resource.h"
#include "thelib/base/os_error.h"
#include "thelib/fs/dir_swap.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/net/download.h"
#include "thelib/packages/signed_package.h"
#include "thelib/proc/sys.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"
#include "thelib/text/unicode.h"

namespace project::commands::updater_cmd {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "project::commands::updater_cmd";

// The names and texts of one kind of package.
struct Kind {
    const char* dir;           // "functions" / "i18n"
    // Format strings filled at run time through fmt::runtime, each with at most one "{}".
    const char* manifest_log;  // "check functions from: {}"
    const char* update_log;
    const char* missing_url;
    const char* unzip_failed;
    const char* remove_failed;
    const char* create_failed;
    const char* success;
    // Only the functions kind logs the remote version it found.
    bool log_remote;
    // Gives the installed tree's location; a failure ends the run before anything is touched.
    Result<fs::path> (*target)();
    // One flag per kind, so a functions run and an i18n run may overlap but two runs of the same
    // kind may not.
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
    // exchange returns the old value, so only the caller that found the flag false owns it. A
    // second caller sees true and becomes no owner.
    explicit RunOnce(std::atomic<bool>& flag) : flag_(flag), owner_(!flag.exchange(true)) {}
    ~RunOnce() {
        // Only the owner clears the flag; a refused caller must not release a run still going.
        if (owner_) flag_ = false;
    }
    bool owner() const { return owner_; }

private:
    std::atomic<bool>& flag_;
    bool owner_;
};

constexpr std::uint64_t kMaxManifest = 1 << 20;

// "version.txt" of a tree, trimmed; "0" when there is none. Anything else in
// the way (a folder, an unreadable file) is the system's error.
Result<std::string> tree_version(const fs::path& tree) {
    // A missing file means version "0"; any other stat failure falls through to read_file, which
    // reports it.
    const std::string file = (tree / "version.txt").string();
    // The toolkit's calls leave errno as the system set it.
    if (!thelib::dir_walk::stat_path(file) && errno == ENOENT) return std::string("0");
    const std::string text = TRY(thelib::file_io::read_file(file));
    return std::string(thelib::unicode::trim(text));
}

void remove_file(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing file or a failed removal from being an error.
    fs::remove(path, ec);
}

Result<CommandResult> update(const Kind& kind) {
    // Taken before any work; the destructor releases the flag on every return path.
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
    // For functions these are downloads/functions.zip and the unpack folder
    // downloads/functions_new.
    const fs::path archive = downloads / (std::string(kind.dir) + ".zip");
    const fs::path unpack = downloads / (std::string(kind.dir) + "_new");

    // What a killed run left: a tree set aside, a partial unpack, the archive.
    thelib::signed_package::recover(target, unpack.string());
    thelib::file_io::remove_stale_temps(archive.string());
    remove_file(archive);

    // With server "S" and version folder "V", the functions manifest is
    // "S/res/functions/for-app-V.json".
    const std::string manifest_url = settings->server + "/res/" + kind.dir + "/for-app-" + ver + ".json";
    log::info(kTarget, fmt::runtime(kind.manifest_log), thelib::log_text::url(manifest_url));
    const fs::path manifest_file = downloads / (std::string("latest-") + kind.dir + ".json");
    thelib::signed_package::Fetch manifest_fetch;
    manifest_fetch.url = manifest_url;
    manifest_fetch.path = manifest_file.string();
    manifest_fetch.max_bytes = kMaxManifest;
    manifest_fetch.too_large = std::string("the ") + kind.dir + " manifest is larger than 1 MiB";
    TRY(thelib::signed_package::fetch(manifest_fetch));
    auto text = thelib::file_io::read_file(manifest_file.string());
    if (!text) return fail("Failed to read the latest data file: " + manifest_file.string() + ", Error:" + text.error());
    auto manifest = thelib::json::parse(*text);
    if (!manifest) return fail("Failed to parse the data json: " + manifest.error());

    const Json* remote_value = manifest->is_object() && manifest->contains("version") ? &(*manifest)["version"] : nullptr;
    // A missing or non-text version counts as "0", which is never newer than an installed "0".
    const std::string remote = remote_value && remote_value->is_string() ? remote_value->get<std::string>() : "0";
    if (kind.log_remote) log::info(kTarget, "found remote version: {}", remote);
    const std::string installed = TRY(tree_version(*target_path));
    // Byte order, as the release notes say: 0.10 sorts below 0.9.
    if (remote.compare(installed) <= 0) {
        log::info(kTarget, "It's already the latest version: {}", installed);
        CommandResult r;
        // Equal versions are ignored too, and the reply carries the installed version.
        r.status = "ignored";
        r.message = "It's already the latest version";
        r.content = installed;
        return r;
    }
    log::info(kTarget, fmt::runtime(kind.update_log), remote);
    const Json* url = manifest->contains("url") ? &(*manifest)["url"] : nullptr;
    if (!url || !url->is_string()) return fail(kind.missing_url);
    const Json* signature = manifest->contains("signature") ? &(*manifest)["signature"] : nullptr;
    // An empty or absent signature is refused before the archive is downloaded.
    if (!signature || !signature->is_string() || signature->get<std::string>().empty())
        return fail("Package signature missing");

    thelib::signed_package::Fetch package_fetch;
    package_fetch.url = url->get<std::string>();
    package_fetch.path = archive.string();
    TRY(thelib::signed_package::fetch(package_fetch));

    const fs::path parent = target_path->parent_path();
    if (parent.empty()) return fail("Failed to get the parent dir of the target dir");
    std::error_code ec;
    fs::create_directories(parent, ec);
    // A failure here is only logged; the run still goes on to the install.
    if (ec) log::error(kTarget, fmt::runtime(kind.create_failed), thelib::os_error_text(ec));

    thelib::signed_package::Install install;
    install.archive = archive.string();
    install.signature = {signature->get<std::string>(), settings->pubkey, "Package"};
    install.format = thelib::signed_package::Format::zip;
    install.unpack_dir = unpack.string();
    // The archive must unpack to a folder named after the kind, such as functions_new/functions.
    install.tree = (unpack / kind.dir).string();
    install.target = target;
    // Only the archive is signed, not the manifest: a package relabelled as newer is refused.
    install.check = [&](const std::string& tree) -> Status {
        std::error_code absent;
        if (!fs::is_directory(tree, absent)) return fail(std::string("The package holds no \"") + kind.dir + "\" folder");
        const std::string inside = TRY(tree_version(tree));
        // The check compares versions exactly, so a tree holding "1.2" fails against a manifest
        // saying "1.2.0".
        if (inside != remote) return fail("The package is not version " + remote + ": it holds version " + inside);
        return {};
    };
    install.on_unpack_failure = [&](const std::string& why) { log::error(kTarget, fmt::runtime(kind.unzip_failed), why); };
    install.on_swap = [&](const thelib::dir_swap::Failure& f) {
        // Rename steps are logged with both paths; every other swap step uses the kind's removal
        // text.
        if (f.step == thelib::dir_swap::Step::rename_in || f.step == thelib::dir_swap::Step::aside)
            log::error(kTarget, "Failed to rename dir: from {} to {}. Error: {}", thelib::json::quoted(f.from),
                       thelib::json::quoted(f.to), thelib::json::quoted(f.text));
        else log::error(kTarget, fmt::runtime(kind.remove_failed), f.text);
    };
    if (auto st = thelib::signed_package::install(install); !st) {
        // The archive is removed only when the install fails.
        remove_file(archive);
        return fail(st.error());
    }

    std::string version = "0";
    // The version is read again from the installed tree; a failure there is only logged and "0" is
    // reported.
    if (auto v = tree_version(*target_path); v) version = *v;
    else log::error(kTarget, "Failed to read the version file: {}", (*target_path / "version.txt").string());
    CommandResult r;
    r.message = kind.success;
    r.content = version;
    return r;
}

}  // namespace

void recover_installed_copies() {
    auto data = app::resource::get_app_data_dir();
    if (!data) return;
    for (const Kind* kind : {&kFunctions, &kI18n}) {
        auto target = kind->target();
        if (!target) continue;
        // An update in progress owns its own recovery, so a busy kind is skipped rather than
        // waited for.
        RunOnce once(*kind->running);
        if (!once.owner()) continue;
        // Uses the same unpack folder that update builds, so both recover the same leftovers.
        thelib::signed_package::recover(target->string(), (*data / "downloads" / (std::string(kind->dir) + "_new")).string());
    }
}

Result<CommandResult> update_functions() { return update(kFunctions); }
Result<CommandResult> update_i18n() { return update(kI18n); }

namespace {

// Letters, digits, ".", "-" and "+", starting with a letter or digit: the
// version stays one path component under the installer folder.
bool plain_version(const std::string& v) {
    // A length cap of 64 and a letter or digit first, so "../x" and ".hidden" are refused.
    if (v.empty() || v.size() > 64 || !std::isalnum(static_cast<unsigned char>(v[0]))) return false;
    // Adjacent dots are refused even inside the text, so "1..2" fails while "1.2" passes.
    if (v.find("..") != std::string::npos) return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '+') return false;
    return true;
}

}  // namespace

Result<CommandResult> download_app_windows_installer(const Json& params) {
    if (!params.is_object() || !params.contains("version")) return fail("`version` is required");
    const Json& version = params["version"];
    if (!version.is_string()) return fail("`version` must be a string");
    auto settings = app::release::settings_from_env();
    if (!settings) return fail(settings.error());
    const std::string v = version.get<std::string>();
    if (!plain_version(v)) return fail("`version` must be a plain version text such as 1.2.3");
    // For "1.2.3" the path is "/app/v1.2.3/" followed by the installer name built from the same
    // version.
    const std::string url = settings->server + "/app/v" + v + "/Quillmarsh_" + v + "_x64-setup.exe";
    auto data = app::resource::get_app_data_dir();
    if (!data) return fail(data.error());
    log::info(kTarget, "download windows installer from: {}", thelib::log_text::url(url));
    // Every version is saved to the same file path under the downloads folder.
    const std::string file = (*data / "downloads" / "quillmarsh-installer.exe").string();
    TRY(thelib::download::download_file(url, file, {}, false));
    CommandResult r;
    r.message = "Installer downloaded";
    r.content = file;
    return r;
}

namespace {

// The two update actions take no parameters; only the installer download reads "version".
const registry::Group kActions("updater_cmd", {
    {"updater.update_functions", registry::no_params<update_functions>},
    {"updater.update_i18n", registry::no_params<update_i18n>},
    {"updater.download_app_windows_installer", download_app_windows_installer},
});

}  // namespace

}  // namespace project::commands::updater_cmd

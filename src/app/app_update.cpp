/*
 * Checks a release server for a newer version, downloads and verifies this platform's signed
 * archive, and installs it in place of the tree holding the executable. check fetches the
 * manifest, at most 1 MiB, and read_manifest checks its shape and yields a Release only when its
 * version is newer than the current one. download needs that Release's url and signature, writes
 * the archive to the fixed path in the downloads folder and deletes it when the signature fails.
 * install first restores a tree left aside by an interrupted swap, repeats check_installable, then
 * has signed_package verify, unpack to "<dir>.new", check and swap it in.
 */
#include "app/app_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "app/package.h"
#include "app/resource.h"
#include "thelib/base/os_error.h"
#include "thelib/fs/dir_swap.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/net/http_client.h"
#include "thelib/packages/signed_package.h"
#include "thelib/platform/platform.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"
#include "thelib/text/version.h"

namespace project::app::app_update {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "project::app::app_update";
// 1 << 20 is 1,048,576 bytes, the 1 MiB that kTooLarge names; the two must change together.
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::string_view kTooLarge = "the release manifest is larger than 1 MiB";
// 1 << 30 bytes is the 1 GiB that kArchiveTooLarge names.
constexpr std::uint64_t kMaxArchive = std::uint64_t{1} << 30;
constexpr const char* kArchiveTooLarge = "the release archive is larger than 1 GiB";

std::string quoted(const std::string& s) { return thelib::json::quoted(s); }

// Shared by the manifest fetch and the archive download: redirects may only go to https, at most 5
// of them, and the user agent is the product name, a slash and the version.
thelib::http_client::Options client_options() {
    thelib::http_client::Options o;
    o.redirect_protocols = "https";
    o.max_redirects = 5;
    o.connect_timeout = 10;
    o.user_agent = std::string(app::package::kProductName) + "/" + app::package::kVersion;
    return o;
}

// The release's signature text is checked against the public key from the settings.
thelib::signed_package::Signature signature_of(const Release& release, const release::Settings& settings) {
    return {release.signature, settings.pubkey, "Release"};
}

// Split from the executable's path: "/opt/qm/quillmarsh" gives dir "/opt/qm" and name
// "quillmarsh".
struct Tree {
    std::string dir;   // the installed tree: the executable's folder
    std::string name;  // the executable's file name
};

// Fails when the path has no folder or no file name, or either is empty.
Result<Tree> tree_of(const std::string& exe) {
    auto dir = thelib::file_path::parent_of(exe);
    auto name = thelib::file_path::file_name_of(exe);
    if (!dir || dir->empty() || !name || name->empty()) return fail("Cannot tell the installation folder of " + quoted(exe));
    return Tree{*dir, *name};
}

// Fails when release.json cannot be read, is not JSON, or is not an object.
Result<Json> read_tree_manifest(const std::string& dir) {
    auto text = thelib::file_io::read_file(thelib::file_path::join(dir, kTreeManifest));
    if (!text) return fail(text.error());
    auto doc = thelib::json::parse(*text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail("expected an object");
    return *doc;
}

// The unpacked tree is what the manifest announced and can start.
Status check_new_tree(const std::string& dir, const Tree& tree, const Release& release) {
    // Runs on the unpacked folder before the swap, as the install job's check; any failure here
    // leaves the installed tree in place.
    auto manifest = read_tree_manifest(dir);
    if (!manifest) return fail("The release archive holds no valid " + std::string(kTreeManifest) + ": " + manifest.error());
    const Json& version = (*manifest)["version"];
    const Json& platform = (*manifest)["platform"];
    // The version must equal the announced one as a string, not just compare equal as a version,
    // and the platform must equal this build's key.
    if (!version.is_string() || version.get<std::string>() != release.version)
        return fail("The release archive is not version " + release.version);
    if (!platform.is_string() || platform.get<std::string>() != platform_key())
        return fail("The release archive is not made for " + platform_key());
    struct stat st {};
    const std::string exe = thelib::file_path::join(dir, tree.name);
    // lstat does not follow links, so a symbolic link named like the program fails; it must be a
    // regular file with the owner's execute bit.
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return fail("The release archive holds no program " + quoted(tree.name));
    return {};
}

// access tests with the real user and group IDs; the failure text carries the OS error.
Status writable(const std::string& dir) {
    if (::access(dir.c_str(), W_OK) != 0)
        return fail("The installation folder " + quoted(dir) + " is not writable: " + thelib::last_os_error());
    return {};
}

}  // namespace

// The platform's name and its architecture joined by a dash, the key looked up under "platforms"
// in the manifest.
std::string platform_key() { return thelib::platform::name() + "-" + thelib::platform::arch(); }

// The url and signature stay out of the answer to the interface.
Json Release::to_json() const {
    Json answer = Json::object();
    answer["version"] = version;
    answer["currentVersion"] = current_version;
    answer["notes"] = notes;
    answer["date"] = date;
    return answer;
}

// Fails only on a malformed manifest; a well-formed one whose version is not newer gives an empty
// optional.
Result<std::optional<Release>> read_manifest(const std::string& text, const std::string& current) {
    auto doc = thelib::json::parse(text);
    if (!doc) return fail("invalid release manifest: " + doc.error());
    if (!doc->is_object()) return fail("invalid release manifest: expected an object");
    // A missing or null field comes back as null rather than an error, so only a field of the
    // wrong type fails.
    auto field = [&](const Json& object, const char* name) -> Result<Json> {
        auto it = object.find(name);
        if (it == object.end() || it->is_null()) return Json(nullptr);
        if (!it->is_string()) return fail(std::string("invalid release manifest: `") + name + "` must be a string");
        return *it;
    };
    auto version = field(*doc, "version");
    if (!version) return fail(version.error());
    // The version is the one required field.
    if (version->is_null()) return fail("invalid release manifest: `version` is missing");
    // Notes are a text, or a text per language code.
    Json notes = doc->contains("notes") ? (*doc)["notes"] : Json(nullptr);
    bool notes_ok = notes.is_null() || notes.is_string();
    if (notes.is_object()) {
        notes_ok = true;
        for (const auto& [lang, text] : notes.items()) notes_ok = notes_ok && text.is_string();
    }
    if (!notes_ok) return fail("invalid release manifest: `notes` must be a string or a map of strings");
    auto date = field(*doc, "pub_date");
    if (!date) return fail(date.error());
    // Fails on a version text it cannot compare; an order of 0 or less means the same or an older
    // release, so "1.2.0" against a current "1.2.0" gives no release.
    auto order = thelib::version::compare_versions(version->get<std::string>(), current);
    if (!order) return fail("invalid release manifest: " + order.error());
    if (*order <= 0) return std::optional<Release>{};

    Release r;
    r.version = version->get<std::string>();
    r.current_version = current;
    r.notes = notes;
    r.date = *date;
    // Read only for a newer release. With no "platforms" or no entry for this key, url and
    // signature stay empty and download refuses the release.
    if (auto platforms = doc->find("platforms"); platforms != doc->end() && !platforms->is_null()) {
        if (!platforms->is_object()) return fail("invalid release manifest: `platforms` must be an object");
        if (auto entry = platforms->find(platform_key()); entry != platforms->end() && !entry->is_null()) {
            if (!entry->is_object()) return fail("invalid release manifest: `" + platform_key() + "` must be an object");
            auto url = field(*entry, "url");
            if (!url) return fail(url.error());
            auto signature = field(*entry, "signature");
            if (!signature) return fail(signature.error());
            if (url->is_string()) r.url = url->get<std::string>();
            if (signature->is_string()) r.signature = signature->get<std::string>();
        }
    }
    return std::optional<Release>(std::move(r));
}

// A 204 answer means no update; any other status outside 200 to 299 fails with its number. The 30
// timeout applies to this request only.
Result<std::optional<Release>> check(const release::Settings& settings, const std::string& current) {
    thelib::http_client::Request request;
    request.url = settings.endpoint();
    request.headers = {{"Accept", "application/json"}};
    request.options = client_options();
    request.options.timeout = 30;
    log::info(kTarget, "checking for updates at {}", thelib::log_text::url(request.url));
    // The body is cut at kMaxManifest and flagged too_large instead of failing.
    auto got = thelib::http_client::fetch_text(request, kMaxManifest);
    if (!got) return fail("update check failed: " + got.error());
    if (got->too_large) return fail(std::string(kTooLarge));
    if (got->status == 204) return std::optional<Release>{};
    if (got->status < 200 || got->status >= 300)
        return fail("update check failed: the release server answered HTTP " + std::to_string(got->status));
    return read_manifest(got->body, current);
}

// Missing url or signature and a URL that check_url rejects all fail before anything is fetched.
Result<std::string> download(const release::Settings& settings, const Release& release, const DownloadEvents& events) {
    if (release.url.empty()) return fail("The release " + release.version + " has no archive for " + platform_key());
    if (release.signature.empty()) return fail("Release signature missing");
    TRY(thelib::http_client::check_url(release.url));
    auto data = resource::get_app_data_dir();
    if (!data) return fail(data.error());
    // The path is fixed, so there is one downloaded archive at a time.
    const std::string path = (*data / "downloads" / kArchiveName).string();
    if (auto st = thelib::file_path::make_parent_dirs(path); !st) return fail(st.error());
    log::info(kTarget, "downloading the release {} from {}", release.version, thelib::log_text::url(release.url));

    thelib::signed_package::Fetch fetch;
    fetch.url = release.url;
    fetch.path = path;
    fetch.options = client_options();
    fetch.max_bytes = kMaxArchive;
    fetch.too_large = kArchiveTooLarge;
    // Runs on the response head, before any body arrives: a status outside 200 to 299 stops the
    // fetch, and started receives the content length, which may be absent.
    fetch.on_head = [&](const thelib::http_client::Head& head) -> Status {
        if (head.status < 200 || head.status > 299)
            return fail("the release server answered HTTP " + thelib::http_client::status_text(head.status));
        if (events.started) events.started(head.content_length);
        return {};
    };
    fetch.on_chunk = [&](std::size_t n) {
        if (events.progress) events.progress(n);
    };
    // Set when a redirect is refused; its message then takes the place of the generic failure text
    // below.
    std::optional<std::string> refused;
    fetch.options.refused_redirect = [&](const std::string& target) {
        refused = "The release server redirected to " + thelib::log_text::url(target) + ", which is not allowed";
        return *refused;
    };
    if (auto st = thelib::signed_package::fetch(fetch); !st)
        return fail(refused ? *refused : "Failed to download the release: " + st.error());
    // Verification happens only after the whole file is written; a failing archive is removed, and
    // an error removing it is ignored.
    if (auto st = thelib::signed_package::verify(path, signature_of(release, settings)); !st) {
        std::error_code ec;
        fs::remove(path, ec);
        return fail(st.error());
    }
    // finished fires only for a verified archive.
    if (events.finished) events.finished();
    return path;
}

// A readable release.json marks a tree unpacked from a release archive. The tree and its parent
// must both be writable, since swapping renames entries in the parent.
Status check_installable(const std::string& exe) {
    const Tree tree = TRY(tree_of(exe));
    if (auto m = read_tree_manifest(tree.dir); !m)
        return fail("The installation in " + quoted(tree.dir) + " was not unpacked from a release archive and cannot update itself");
    auto parent = thelib::file_path::parent_of(tree.dir);
    if (!parent || parent->empty()) return fail("Cannot tell the folder that holds " + quoted(tree.dir));
    TRY(writable(tree.dir));
    TRY(writable(*parent));
    return {};
}

Status install(const release::Settings& settings, const Release& release, const std::string& archive,
               const std::string& exe) {
    const Tree tree = TRY(tree_of(exe));
    // A tree set aside by a killed earlier install goes back before anything is judged.
    thelib::signed_package::recover(tree.dir, tree.dir + ".new");
    TRY(check_installable(exe));
    // The archive is checked again as it is unpacked: the file may have changed since its download.
    thelib::signed_package::Install job;
    job.archive = archive;
    job.signature = signature_of(release, settings);
    job.format = thelib::signed_package::Format::tar_gz;
    // Strips the archive's top folder, so its contents land directly in "<dir>.new".
    job.strip = 1;
    job.unpack_dir = tree.dir + ".new";
    job.target = tree.dir;
    // Rejects an unpacked tree of another version or platform, or one without an executable
    // program of the running name.
    job.check = [&](const std::string& dir) { return check_new_tree(dir, tree, release); };
    // Only a failure to remove the old tree is logged as a warning; a failure at any other swap
    // step is logged as an error.
    job.on_swap = [&](const thelib::dir_swap::Failure& f) {
        if (f.step == thelib::dir_swap::Step::remove_old)
            log::warn(kTarget, "Failed to remove the old installation of {}: {}", quoted(tree.dir), f.text);
        else log::error(kTarget, "Failed to put the release in place of {}: {}", quoted(tree.dir), f.text);
    };
    log::info(kTarget, "installing the release {} in {}", release.version, quoted(tree.dir));
    // Any failure of verifying, unpacking, checking or swapping ends the install here with that
    // failure.
    TRY(thelib::signed_package::install(job));
    log::info(kTarget, "installed the release {} in {}", release.version, quoted(tree.dir));
    return {};
}

}  // namespace project::app::app_update

#include "app/app_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "app/package.h"
#include "app/resource.h"
#include "thelib/archive/tar.h"
#include "thelib/base/os_error.h"
#include "thelib/crypto/minisign.h"
#include "thelib/fs/dir_swap.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/net/http_client.h"
#include "thelib/platform/platform.h"
#include "thelib/text/log.h"

namespace project::app::app_update {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "project::app::app_update";
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::string_view kTooLarge = "the release manifest is larger than 1 MiB";
constexpr std::uint64_t kMaxArchive = std::uint64_t{1} << 30;
constexpr std::string_view kArchiveTooLarge = "the release archive is larger than 1 GiB";

struct Version {
    long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

Result<Version> parse_version(std::string text) {
    const std::string original = text;
    auto bad = [&] { return fail("invalid version: " + original); };
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    if (auto plus = text.find('+'); plus != std::string::npos) text.resize(plus);
    std::string pre;
    if (auto dash = text.find('-'); dash != std::string::npos) {
        pre = text.substr(dash + 1);
        text.resize(dash);
        if (pre.empty()) return bad();
    }
    Version v;
    long* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t i = 0;
    for (int f = 0; f < 3; ++f) {
        auto dot = text.find('.', i);
        if ((f < 2) == (dot == std::string::npos)) return bad();
        const std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (!numeric(part) || part.size() > 9 || (part.size() > 1 && part[0] == '0')) return bad();
        *fields[f] = std::stol(part);
        i = dot + 1;
    }
    for (std::size_t j = 0; !pre.empty() && j <= pre.size();) {
        auto dot = pre.find('.', j);
        if (dot == std::string::npos) dot = pre.size();
        const std::string id = pre.substr(j, dot - j);
        if (id.empty()) return bad();
        v.pre.push_back(id);
        j = dot + 1;
    }
    return v;
}

int compare_ids(const std::string& a, const std::string& b) {
    const bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

std::string quoted(const std::string& s) { return thelib::json::quoted(s); }

thelib::http_client::Options client_options() {
    thelib::http_client::Options o;
    o.redirect_protocols = "https";
    o.max_redirects = 5;
    o.connect_timeout = 10;
    o.user_agent = std::string(app::package::kProductName) + "/" + app::package::kVersion;
    return o;
}

Status verify(const std::string& archive, const Release& release, const release::Settings& settings) {
    if (release.signature.empty()) return fail("Release signature missing");
    auto key = thelib::minisign::parse_public_key_base64(settings.pubkey);
    auto file = thelib::minisign::base64_decode(release.signature);
    Status checked = !key ? Status(fail(key.error()))
                   : !file ? Status(fail(file.error()))
                           : thelib::minisign::verify_file(archive, *file, *key);
    if (!checked) {
        log::error(kTarget, "Release signature of {} is not valid: {}", quoted(archive), checked.error());
        return fail("Release signature is not valid");
    }
    return {};
}

struct Tree {
    std::string dir;   // the installed tree: the executable's folder
    std::string name;  // the executable's file name
};

Result<Tree> tree_of(const std::string& exe) {
    auto dir = thelib::file_path::parent_of(exe);
    auto name = thelib::file_path::file_name_of(exe);
    if (!dir || dir->empty() || !name || name->empty()) return fail("Cannot tell the installation folder of " + quoted(exe));
    return Tree{*dir, *name};
}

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
    auto manifest = read_tree_manifest(dir);
    if (!manifest) return fail("The release archive holds no valid " + std::string(kTreeManifest) + ": " + manifest.error());
    const Json& version = (*manifest)["version"];
    const Json& platform = (*manifest)["platform"];
    if (!version.is_string() || version.get<std::string>() != release.version)
        return fail("The release archive is not version " + release.version);
    if (!platform.is_string() || platform.get<std::string>() != platform_key())
        return fail("The release archive is not made for " + platform_key());
    struct stat st {};
    const std::string exe = thelib::file_path::join(dir, tree.name);
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return fail("The release archive holds no program " + quoted(tree.name));
    return {};
}

Status writable(const std::string& dir) {
    if (::access(dir.c_str(), W_OK) != 0)
        return fail("The installation folder " + quoted(dir) + " is not writable: " + thelib::last_os_error());
    return {};
}

}  // namespace

std::string platform_key() { return thelib::platform::name() + "-" + thelib::platform::arch(); }

Json Release::to_json() const {
    Json answer = Json::object();
    answer["version"] = version;
    answer["currentVersion"] = current_version;
    answer["notes"] = notes;
    answer["date"] = date;
    return answer;
}

Result<int> compare_versions(const std::string& a, const std::string& b) {
    auto va = parse_version(a);
    if (!va) return fail(va.error());
    auto vb = parse_version(b);
    if (!vb) return fail(vb.error());
    for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
        if (x != y) return x < y ? -1 : 1;
    // A pre-release sorts before its release.
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_ids(va->pre[i], vb->pre[i]); c != 0) return c;
    if (va->pre.size() == vb->pre.size()) return 0;
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<std::optional<Release>> read_manifest(const std::string& text, const std::string& current) {
    auto doc = thelib::json::parse(text);
    if (!doc) return fail("invalid release manifest: " + doc.error());
    if (!doc->is_object()) return fail("invalid release manifest: expected an object");
    auto field = [&](const Json& object, const char* name) -> Result<Json> {
        auto it = object.find(name);
        if (it == object.end() || it->is_null()) return Json(nullptr);
        if (!it->is_string()) return fail(std::string("invalid release manifest: `") + name + "` must be a string");
        return *it;
    };
    auto version = field(*doc, "version");
    if (!version) return fail(version.error());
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
    auto order = compare_versions(version->get<std::string>(), current);
    if (!order) return fail("invalid release manifest: " + order.error());
    if (*order <= 0) return std::optional<Release>{};

    Release r;
    r.version = version->get<std::string>();
    r.current_version = current;
    r.notes = notes;
    r.date = *date;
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

Result<std::optional<Release>> check(const release::Settings& settings, const std::string& current) {
    thelib::http_client::Request request;
    request.url = settings.endpoint();
    request.headers = {{"Accept", "application/json"}};
    request.options = client_options();
    request.options.timeout = 30;
    log::info(kTarget, "checking for updates at {}", request.url);
    auto got = thelib::http_client::fetch_text(request, kMaxManifest, std::string(kTooLarge));
    if (!got) {
        if (got.error() == kTooLarge) return fail(got.error());
        return fail("update check failed: " + got.error());
    }
    if (got->status == 204) return std::optional<Release>{};
    if (got->status < 200 || got->status >= 300)
        return fail("update check failed: the release server answered HTTP " + std::to_string(got->status));
    return read_manifest(got->body, current);
}

Result<std::string> download(const release::Settings& settings, const Release& release, const DownloadEvents& events) {
    if (release.url.empty()) return fail("The release " + release.version + " has no archive for " + platform_key());
    if (release.signature.empty()) return fail("Release signature missing");
    TRY(thelib::http_client::check_url(release.url));
    auto data = resource::get_app_data_dir();
    if (!data) return fail(data.error());
    const std::string path = (*data / "downloads" / kArchiveName).string();
    if (auto st = thelib::file_path::make_parent_dirs(path); !st) return fail(st.error());
    log::info(kTarget, "downloading the release {} from {}", release.version, release.url);

    auto file = TRY(thelib::file_io::AtomicFile::create(path));
    thelib::http_client::Request request{release.url, {}, std::nullopt, client_options()};
    std::uint64_t received = 0;
    auto response = thelib::http_client::get_with_head(
        request,
        [&](const thelib::http_client::Head& head) -> Status {
            if (head.status < 200 || head.status > 299)
                return fail("the release server answered HTTP " + thelib::http_client::status_text(head.status));
            if (head.content_length && *head.content_length > kMaxArchive) return fail(std::string(kArchiveTooLarge));
            if (events.started) events.started(head.content_length);
            return {};
        },
        [&](std::string_view chunk) -> Status {
            received += chunk.size();
            if (received > kMaxArchive) return fail(std::string(kArchiveTooLarge));
            TRY(file.write(chunk));
            if (events.progress) events.progress(chunk.size());
            return {};
        });
    if (!response) return fail("Failed to download the release: " + response.error());
    TRY(file.commit());
    if (auto st = verify(path, release, settings); !st) {
        std::error_code ec;
        fs::remove(path, ec);
        return fail(st.error());
    }
    if (events.finished) events.finished();
    return path;
}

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
    TRY(check_installable(exe));
    const Tree tree = TRY(tree_of(exe));
    // The file may have changed since it was downloaded.
    TRY(verify(archive, release, settings));

    const std::string fresh = tree.dir + ".new";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    auto cleanup = [&] {
        std::error_code e;
        fs::remove_all(fresh, e);
    };
    log::info(kTarget, "unpacking the release {} to {}", release.version, quoted(fresh));
    if (auto st = thelib::tar::extract_tar_gz(archive, fresh, 1); !st) {
        cleanup();
        return fail(st.error());
    }
    if (auto st = check_new_tree(fresh, tree, release); !st) {
        cleanup();
        return fail(st.error());
    }
    auto swapped = thelib::dir_swap::replace_dir(fresh, tree.dir, [&](const thelib::dir_swap::Failure& f) {
        log::warn(kTarget, "Failed to remove the old installation {}: {}", quoted(thelib::dir_swap::aside_path(tree.dir)), f.text);
    });
    if (!swapped) {
        log::error(kTarget, "Failed to put the release in place of {}: {}", quoted(tree.dir), swapped.error().text);
        cleanup();
        return fail(swapped.error().text);
    }
    fs::remove(archive, ec);
    log::info(kTarget, "installed the release {} in {}", release.version, quoted(tree.dir));
    return {};
}

}  // namespace project::app::app_update

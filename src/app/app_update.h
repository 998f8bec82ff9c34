#pragma once
// Updating the application itself: the release manifest at the release
// server's "/latest/app.json", the signed .tar.gz of the installed tree for
// this platform, and installing it in place of the running tree by renames.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/release.h"
#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::app::app_update {

using thelib::json::Json;

// The file at the root of a release tree: {"platform", "version"}.
inline constexpr const char* kTreeManifest = "release.json";
// Where a downloaded release waits in the data directory's downloads folder.
inline constexpr const char* kArchiveName = "quillmarsh-update.tar.gz";

// The manifest's key for this build: "linux-" and the architecture.
std::string platform_key();

struct Release {
    std::string version;
    std::string current_version;
    Json notes;  // a text, a map from language code to text, or null
    Json date;
    // This platform's archive; empty when the manifest names none.
    std::string url;
    std::string signature;  // Base64 of the ".minisig" text
    // What the check answers the interface: {currentVersion, date, notes, version}.
    Json to_json() const;
};

// The manifest's release when it is newer than `current`.
Result<std::optional<Release>> read_manifest(const std::string& text, const std::string& current);
// Fetches the manifest at the settings' endpoint (http/https only, TLS verified).
Result<std::optional<Release>> check(const release::Settings& settings, const std::string& current);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

// Fetches the release's archive into the downloads folder and verifies its
// signature; answers the archive's path. A refused archive is removed.
Result<std::string> download(const release::Settings& settings, const Release& release, const DownloadEvents& events = {});

// Whether the tree holding the executable can replace itself: it was
// unpacked from a release archive and its folder and parent are writable.
Status check_installable(const std::string& exe);

// Checks the archive's signature again, unpacks it beside the tree of `exe`
// and swaps the trees; on any failure the installed tree stays as it was.
Status install(const release::Settings& settings, const Release& release, const std::string& archive,
               const std::string& exe);

}  // namespace project::app::app_update

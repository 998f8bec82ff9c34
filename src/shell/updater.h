#pragma once
// The updater's settings and its "check": fetch the release manifest and
// answer a newer release, or nothing.
#include <optional>
#include <string>

#include "thelib/json.h"
#include "thelib/result.h"

namespace project::shell::updater {

inline constexpr const char* kServerEnv = "QUILLMARSH_RELEASE_SERVER";
inline constexpr const char* kPubkeyEnv = "QUILLMARSH_UPDATER_PUBKEY";

struct Settings {
    std::string server;  // base address, without a trailing "/"
    std::string pubkey;  // Base64 of a minisign public-key file
    std::string endpoint() const { return server + "/latest/app.json"; }
};

// The compiled-in defaults with the environment's overrides, checked.
Result<Settings> settings_from_env();
// https, or http to a loopback address; answers the address without trailing "/".
Result<std::string> check_server(const std::string& server);
// The Base64 text of a two-line minisign public-key file holding an Ed25519 key.
Status check_pubkey(const std::string& pubkey);

// -1, 0 or 1; fails on a text that is not a semantic version ("v" prefix allowed).
Result<int> compare_versions(const std::string& a, const std::string& b);
// The manifest's newer release as {version, currentVersion, notes, date}, or null.
Result<thelib::json::Json> parse_manifest(const std::string& text, const std::string& current);
// Fetches the manifest at the settings' endpoint (http/https only, TLS verified).
Result<thelib::json::Json> check(const Settings& settings, const std::string& current);

}  // namespace project::shell::updater

#pragma once
// The updater's settings and its "check": fetch the release manifest and
// answer a newer release, or nothing.
#include <optional>
#include <string>

#include "app/release.h"
#include "thelib/json.h"
#include "thelib/result.h"

namespace project::shell::updater {

using app::release::kPubkeyEnv;
using app::release::kServerEnv;
using app::release::Settings;
using app::release::check_pubkey;
using app::release::check_server;
using app::release::settings_from_env;

// -1, 0 or 1; fails on a text that is not a semantic version ("v" prefix allowed).
Result<int> compare_versions(const std::string& a, const std::string& b);
// The manifest's newer release as {version, currentVersion, notes, date}, or null.
Result<thelib::json::Json> parse_manifest(const std::string& text, const std::string& current);
// Fetches the manifest at the settings' endpoint (http/https only, TLS verified).
Result<thelib::json::Json> check(const Settings& settings, const std::string& current);

}  // namespace project::shell::updater
